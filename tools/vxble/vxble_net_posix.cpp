#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vxble_net.h"

namespace corvane::vxble {

namespace {

int Fd(LinkSocket s) { return static_cast<int>(s); }

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool UnixAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}
}  // namespace

bool NetStartup() { return true; }

void CloseSocket(LinkSocket s) {
    if (s != kNoSocket) ::close(Fd(s));
}

void ShutSocket(LinkSocket s) { ::shutdown(Fd(s), SHUT_RDWR); }

int WaitReadable(LinkSocket s, int ms) {
    pollfd p {Fd(s), POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 ? 1 : rc;
}

long ReceiveSome(LinkSocket s, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::recv(Fd(s), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == ECONNRESET ? kLinkReset : -1;
    return static_cast<long>(n);
}

long SendSome(LinkSocket s, const void* data, size_t size) {
    ssize_t n;
    do {
        n = ::send(Fd(s), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EPIPE || errno == ECONNRESET ? kLinkReset : -1;
    return static_cast<long>(n);
}

LinkSocket AcceptOne(LinkSocket listener) {
    const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

LinkSocket ListenLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = Loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

LinkSocket ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    const sockaddr_in addr = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

uint16_t LocalPort(LinkSocket s) {
    sockaddr_in addr {};
    socklen_t size = sizeof addr;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) return 0;
    return ntohs(addr.sin_port);
}

LinkSocket ListenUnix(const std::string& path) {
    sockaddr_un addr;
    if (!UnixAddress(path, addr)) return kNoSocket;
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

LinkSocket ConnectUnix(const std::string& path) {
    sockaddr_un addr;
    if (!UnixAddress(path, addr)) return kNoSocket;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

}  // namespace corvane::vxble
