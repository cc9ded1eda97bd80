#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/sim_radio.h"
#include "vxble_link.h"
#include "vxble_transport.h"

namespace corvane::vxble {

namespace {

void MakeDirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0755);
    }
}

class CUnixLinkTransport final : public ILinkTransport {
public:
    explicit CUnixLinkTransport(std::string root) : m_root(std::move(root)) {}
    LinkSocket Listen() override {
        MakeDirs(LinkDir(m_root));
        return ListenUnix(HostSocketPath(m_root));
    }
    void Unlisten() override { ::unlink(HostSocketPath(m_root).c_str()); }
    LinkSocket ConnectPhone(const std::string& id, uint16_t) override {
        return ConnectUnix(PhoneSocketPath(m_root, id));
    }
    bool RadioPresent() override { return posix::SimRadioPresent(m_root); }

private:
    std::string m_root;
};

// $CORVANE_BLE_LINK_PORT as a port from 1 to 65535, or 0.
uint16_t LinkPortFromEnvironment() {
    const char* text = std::getenv("CORVANE_BLE_LINK_PORT");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == 0 && value >= 1 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

std::unique_ptr<ILinkTransport> MakeUnixLinkTransport(const std::string& root) {
    return std::make_unique<CUnixLinkTransport>(root);
}

std::unique_ptr<ILinkTransport> MakeDefaultLinkTransport() {
    const std::string root = posix::SimStateRootFromEnvironment();
    if (const uint16_t port = LinkPortFromEnvironment()) {
        return MakeTcpLinkTransport(port, [root] { return posix::SimRadioPresent(root); });
    }
    return MakeUnixLinkTransport(root);
}

}  // namespace corvane::vxble
