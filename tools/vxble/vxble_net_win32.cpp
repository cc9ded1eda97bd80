#include <winsock2.h>
#include <ws2tcpip.h>

#include "vxble_net.h"

namespace corvane::vxble {

namespace {
SOCKET Sock(LinkSocket s) { return static_cast<SOCKET>(s); }
LinkSocket Wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<LinkSocket>(s); }

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A failed call's answer: kLinkReset when the peer reset or closed the link, else -1.
long FailedCall() {
    const int error = ::WSAGetLastError();
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ? kLinkReset : -1;
}

int Clamp(size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }
}  // namespace

bool NetStartup() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void CloseSocket(LinkSocket s) {
    if (s != kNoSocket) ::closesocket(Sock(s));
}

void ShutSocket(LinkSocket s) { ::shutdown(Sock(s), SD_BOTH); }

int WaitReadable(LinkSocket s, int ms) {
    WSAPOLLFD p {};
    p.fd = Sock(s);
    p.events = POLLRDNORM;
    const int rc = ::WSAPoll(&p, 1, ms);
    return rc > 0 ? 1 : rc == 0 ? 0 : -1;
}

long ReceiveSome(LinkSocket s, void* buffer, size_t size) {
    const int n = ::recv(Sock(s), static_cast<char*>(buffer), Clamp(size), 0);
    if (n == SOCKET_ERROR) return FailedCall();
    return n;
}

long SendSome(LinkSocket s, const void* data, size_t size) {
    const int n = ::send(Sock(s), static_cast<const char*>(data), Clamp(size), 0);
    if (n == SOCKET_ERROR) return FailedCall();
    return n;
}

LinkSocket AcceptOne(LinkSocket listener) { return Wrap(::accept(Sock(listener), nullptr, nullptr)); }

LinkSocket ListenLoopback(uint16_t port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Another process must not take the port over while the library listens on it.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in addr = Loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return Wrap(s);
}

LinkSocket ConnectLoopback(uint16_t port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    const sockaddr_in addr = Loopback(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return Wrap(s);
}

uint16_t LocalPort(LinkSocket s) {
    sockaddr_in addr {};
    int size = sizeof addr;
    if (::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace corvane::vxble
