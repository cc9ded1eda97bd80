// The few socket calls of the BLE library stand-in, on POSIX sockets or on Windows Sockets, so
// that the library's own code is one source for libvxble.so and vxble.dll. Every call answers
// plainly (a socket or kNoSocket, a count or -1) and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::vxble {

using LinkSocket = intptr_t;
inline constexpr LinkSocket kNoSocket = -1;

// Windows Sockets start-up (a no-op on POSIX); true when sockets can be used.
bool NetStartup();

void CloseSocket(LinkSocket s);
// Ends both directions, so that a thread blocked in a read of `s` returns.
void ShutSocket(LinkSocket s);
// 1 when readable (or closed by the peer), 0 after `ms` (-1: no limit), -1 on an error.
int WaitReadable(LinkSocket s, int ms);
// What ReceiveSome and SendSome answer when the peer has reset or closed the link under them,
// told apart from any other error (-1). The answer itself carries it: the library keeps no
// per-thread error state.
inline constexpr long kLinkReset = -2;
// Bytes read, 0 when the peer has closed, kLinkReset or -1 on an error.
long ReceiveSome(LinkSocket s, void* buffer, size_t size);
// Bytes taken, or kLinkReset or -1 on an error; never raises SIGPIPE.
long SendSome(LinkSocket s, const void* data, size_t size);
LinkSocket AcceptOne(LinkSocket listener);

// TCP on 127.0.0.1 only: a listener on `port` (0: any free port), and a connection to `port`.
LinkSocket ListenLoopback(uint16_t port);
LinkSocket ConnectLoopback(uint16_t port);
// The port a socket is bound to, or 0.
uint16_t LocalPort(LinkSocket s);

#if !defined(_WIN32)
// Unix-domain stream sockets at a path; a leftover file at `path` is replaced by the listener.
LinkSocket ListenUnix(const std::string& path);
LinkSocket ConnectUnix(const std::string& path);
#endif

// Exactly `size` bytes, each part waited for at most `ms`; false on end, error or time-out.
bool ReceiveAll(LinkSocket s, uint8_t* out, size_t size, int ms);
bool SendAll(LinkSocket s, const uint8_t* data, size_t size);

}  // namespace corvane::vxble
