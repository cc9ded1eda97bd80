// The provider stand-in's way to a Bluetooth phone on Windows: one loopback TCP connection to
// the service's stream channel per token command, carrying the 0x5101 relay request.
#pragma once

#include <cstdint>

#include "csp_phone_link.h"

namespace corvane {

class CCspWinsockLink final : public ICspPhoneLink {
public:
    static constexpr uint16_t kDefaultPort = 45451;
    static constexpr int kTimeoutMs = 30000;

    explicit CCspWinsockLink(uint16_t port = kDefaultPort) : m_port(port) {}
    uint32_t Exchange(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                      std::vector<uint8_t>& reply) override;

private:
    uint16_t m_port;
};

}  // namespace corvane
