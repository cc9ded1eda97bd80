#include "csp_winsock_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/csp_key_store.h"

namespace corvane {

namespace {
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kNteBadLen = 0x80090004;
constexpr uint32_t kNteProviderDllFail = 0x8009001D;

class Connection {
public:
    Connection() { m_started = ::WSAStartup(MAKEWORD(2, 2), &m_wsa) == 0; }
    ~Connection() {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
        if (m_started) ::WSACleanup();
    }
    bool Open(uint16_t port) {
        if (!m_started) return false;
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET) return false;
        const DWORD timeout = CCspWinsockLink::kTimeoutMs;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(port);
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        return ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool SendAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            const int n = ::send(m_socket, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool ReceiveExact(uint8_t* data, size_t size) {
        while (size > 0) {
            const int n = ::recv(m_socket, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    WSADATA m_wsa {};
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
};
}  // namespace

uint32_t CCspWinsockLink::Exchange(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                                   std::vector<uint8_t>& reply) {
    reply.clear();
    std::vector<uint8_t> request;
    if (!EncodeCspRelayRequest(deviceId, subOpcode, data, request)) return kNteBadLen;
    Connection connection;
    if (!connection.Open(m_port) || !connection.SendAll(request.data(), request.size())) return kNteProviderDllFail;
    uint8_t header[kHeaderSize];
    if (!connection.ReceiveExact(header, sizeof header)) return kNteProviderDllFail;
    const uint16_t length = static_cast<uint16_t>(header[2] | header[3] << 8);
    std::vector<uint8_t> payload(length);
    if (length && !connection.ReceiveExact(payload.data(), length)) return kNteProviderDllFail;
    const uint16_t code = static_cast<uint16_t>(header[0] | header[1] << 8);
    const uint32_t status = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                            static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
    if (uint32_t rc = CspRelayReplyStatus(subOpcode, code, status)) return rc;
    reply = std::move(payload);
    return 0;
}

}  // namespace corvane
