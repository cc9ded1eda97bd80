// Sockets of the phone stand-in: connecting to the BLE library stand-in (over its Unix-domain
// socket, or over loopback TCP with --link), its own listening sockets, and framed messages
// (8-byte header, then `length` payload bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::phone {

// A connected socket with the 48-byte introduction sent, or -1.
int ConnectWithIntro(const std::string& path, char kind, const std::string& id);
// A loopback TCP connection to 127.0.0.1:`port` with the introduction sent (naming `ownPort`,
// where the phone takes the library's active channel), or -1.
int ConnectTcpWithIntro(uint16_t port, char kind, const std::string& id, uint16_t ownPort);
// A listening socket on 127.0.0.1 at a free port, which lands in `port`; or -1.
int ListenLoopback(uint16_t& port);
// A listening socket at `path`, or -1. A socket file left by a process that is gone is replaced;
// one where a process still listens is not (bind then fails with EADDRINUSE).
int ListenAt(const std::string& path);
// Removes the socket file at `path` when nothing listens on it any more; true when removed.
bool RemoveStaleSocket(const std::string& path);
bool SendAll(int fd, const void* data, size_t size);
// Exactly `size` bytes; waits at most `ms` for each part (-1: no limit). False on EOF, error or
// time-out.
bool ReadExact(int fd, void* out, size_t size, int ms);
// One framed message (header and payload), or false.
bool ReadMessage(int fd, std::vector<uint8_t>& message, int ms);

}  // namespace corvane::phone
