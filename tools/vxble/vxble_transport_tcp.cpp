#include "vxble_transport.h"

namespace corvane::vxble {

namespace {

class CTcpLinkTransport final : public ILinkTransport {
public:
    CTcpLinkTransport(uint16_t port, std::function<bool()> radio) : m_port(port), m_radio(std::move(radio)) {}
    LinkSocket Listen() override { return ListenLoopback(m_port); }
    void Unlisten() override {}
    LinkSocket ConnectPhone(const std::string&, uint16_t port) override {
        return port == 0 ? kNoSocket : ConnectLoopback(port);
    }
    bool RadioPresent() override { return !m_radio || m_radio(); }

private:
    uint16_t m_port;
    std::function<bool()> m_radio;
};

}  // namespace

std::unique_ptr<ILinkTransport> MakeTcpLinkTransport(uint16_t port, std::function<bool()> radio) {
    return std::make_unique<CTcpLinkTransport>(port, std::move(radio));
}

}  // namespace corvane::vxble
