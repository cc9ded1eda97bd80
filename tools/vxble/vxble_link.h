// How the BLE library stand-in and the phone stand-in meet. On Linux by default: Unix-domain
// sockets under the state root. The library listens on <root>/run/corvane/ble/host.sock while its
// BLE service runs; a phone listens on .../phone-<id>.sock. Over loopback TCP instead (vxble.dll
// always, libvxble.so when $CORVANE_BLE_LINK_PORT names a port): the library listens on
// 127.0.0.1:<link port> and a phone on a loopback port of its own, which it names in its
// introduction. Every connection starts with a 48-byte introduction: the magic "VXB1", a kind
// byte, a zero byte, the phone's own TCP port (u16 little-endian, 0 when it has none), and the
// phone's 40-byte device ID (NUL-padded).
//   'P' phone -> library: the phone's passive channel (the phone connects)
//   'S' phone -> library: signal samples, one little-endian i16 dBm value per sample
//   'A' library -> phone: the computer opens its active channel to the phone
//   'C' tool -> phone: a command from the command line (see tools/phone)
// After the introduction the bytes of a channel are the channel's bytes, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace corvane::vxble {

inline constexpr size_t kIntroSize = 48;
inline constexpr size_t kIntroPortOffset = 6;
inline constexpr size_t kIntroIdOffset = 8;
inline constexpr size_t kIntroIdSize = 40;
// One signal sample: a little-endian i16 dBm value.
inline constexpr size_t kSignalSampleSize = 2;
// The loopback TCP port of the library when the registry names none.
inline constexpr uint16_t kDefaultLinkPort = 45470;
inline constexpr char kKindPassive = 'P';
inline constexpr char kKindSignal = 'S';
inline constexpr char kKindActive = 'A';
inline constexpr char kKindCommand = 'C';

inline std::string LinkDir(const std::string& root) { return root + "/run/corvane/ble"; }
inline std::string HostSocketPath(const std::string& root) { return LinkDir(root) + "/host.sock"; }
// The ID with every character outside [A-Za-z0-9._-] replaced, so that it makes a file name.
inline std::string PhoneSocketPath(const std::string& root, const std::string& id) {
    std::string safe;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        safe.push_back(plain ? c : '_');
    }
    return LinkDir(root) + "/phone-" + safe + ".sock";
}

struct Intro {
    char kind = 0;
    uint16_t port = 0;  // the phone's own loopback TCP port; 0: none
    std::string id;
};

inline void BuildIntro(uint8_t* out, char kind, const std::string& id, uint16_t port = 0) {
    std::memset(out, 0, kIntroSize);
    std::memcpy(out, "VXB1", 4);
    out[4] = static_cast<uint8_t>(kind);
    out[kIntroPortOffset] = static_cast<uint8_t>(port & 0xFF);
    out[kIntroPortOffset + 1] = static_cast<uint8_t>(port >> 8);
    std::memcpy(out + kIntroIdOffset, id.data(), id.size() < kIntroIdSize ? id.size() : kIntroIdSize - 1);
}

// False when the `size` bytes are no whole introduction. An ID that fills its 40 bytes ends there.
inline bool ParseIntro(const uint8_t* in, size_t size, Intro& out) {
    if (!in || size < kIntroSize || std::memcmp(in, "VXB1", 4) != 0) return false;
    out.kind = static_cast<char>(in[4]);
    out.port = static_cast<uint16_t>(in[kIntroPortOffset] | (in[kIntroPortOffset + 1] << 8));
    const char* slot = reinterpret_cast<const char*>(in + kIntroIdOffset);
    size_t length = 0;
    while (length < kIntroIdSize && slot[length] != 0) ++length;
    out.id.assign(slot, length);
    return true;
}

// The signal value of one sample, as the library hands it to the service (the i16 in the low
// half); false when fewer than kSignalSampleSize bytes are given.
inline bool DecodeSignalSample(const uint8_t* in, size_t size, uint32_t& rssi) {
    if (!in || size < kSignalSampleSize) return false;
    rssi = static_cast<uint32_t>(in[0] | (in[1] << 8));
    return true;
}

// The link port from the registry value LinkPort: a REG_DWORD from 1 to 65535 is used as it is;
// a missing value, another type or a number out of range gives the default.
inline uint16_t LinkPortFromValue(bool found, bool isDword, uint32_t value) {
    if (!found || !isDword || value == 0 || value > 0xFFFF) return kDefaultLinkPort;
    return static_cast<uint16_t>(value);
}

}  // namespace corvane::vxble
