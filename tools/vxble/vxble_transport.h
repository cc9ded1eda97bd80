// How the BLE library stand-in reaches its phones: the socket it listens on for their passive
// channels and signal streams, the connection it opens for a phone's active channel, and whether
// a radio is there. Two transports: Unix-domain sockets under the state root (Linux, the default
// there) and loopback TCP (vxble.dll; libvxble.so when $CORVANE_BLE_LINK_PORT names a port).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vxble_net.h"

namespace corvane::vxble {

class ILinkTransport {
public:
    virtual ~ILinkTransport() = default;
    // The listening socket for phones, or kNoSocket.
    virtual LinkSocket Listen() = 0;
    // Called once the listening socket is closed: removes what Listen left behind.
    virtual void Unlisten() = 0;
    // A connection toward the phone `id` for its active channel; `port` is the phone's own
    // loopback port from its introduction (0: it named none). kNoSocket when it cannot be reached.
    virtual LinkSocket ConnectPhone(const std::string& id, uint16_t port) = 0;
    virtual bool RadioPresent() = 0;
};

// Loopback TCP on `port`; the radio is there while `radio` says so.
std::unique_ptr<ILinkTransport> MakeTcpLinkTransport(uint16_t port, std::function<bool()> radio);
#if !defined(_WIN32)
// Unix-domain sockets under the state root `root`, with its simulated radio.
std::unique_ptr<ILinkTransport> MakeUnixLinkTransport(const std::string& root);
#endif
// The transport of this build: on Windows loopback TCP on the registry's LinkPort with a radio
// while the library runs; on Linux the state root's Unix sockets, or loopback TCP on
// $CORVANE_BLE_LINK_PORT with the state root's simulated radio.
std::unique_ptr<ILinkTransport> MakeDefaultLinkTransport();

}  // namespace corvane::vxble
