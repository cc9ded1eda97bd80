// How the provider stand-in reaches a Bluetooth phone's token: one token command at a time,
// relayed by the service's stream channel (0x5101) to the phone. 0 with the reply's payload, or
// the error (the reply's status, NTE_PROVIDER_DLL_FAIL when the service cannot be reached).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

class ICspPhoneLink {
public:
    virtual ~ICspPhoneLink() = default;
    virtual uint32_t Exchange(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                              std::vector<uint8_t>& reply) = 0;
};

}  // namespace corvane
