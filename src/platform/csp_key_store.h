// What the companion CSP's stand-ins share, whatever the platform: the container paths they take
// (a network phone's "\\?\{device id}\{name}", a folder of the key store; a Bluetooth phone's
// "\\B\{device id}\{name}", reached through the service), the PKCS#1 v1.5 type-1 block a
// signature is made on, and the framing of the 0x5101 relay request that carries one token
// command to a phone. The transports and the key arithmetic are each stand-in's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct CspContainerPath {
    enum Kind { None, Network, Phone };
    Kind kind = None;
    std::string deviceId;  // UTF-8
    std::string name;      // UTF-8; for a phone, empty asks for its default container
};

// The token commands a stand-in sends a phone through the relay, and the largest modulus it takes
// from a phone's public key.
inline constexpr uint16_t kCspFindContainerByName = 0x2003;
inline constexpr uint16_t kCspGetPublicKey = 0x2022;
inline constexpr uint16_t kCspRsaPrivate = 0x2024;
inline constexpr uint16_t kCspReadCertificate = 0x2032;
inline constexpr size_t kCspMaxModulusBytes = 2048;

// The DER DigestInfo prefix of a SHA-1 digest, put before the hash unless CRYPT_NOHASHOID.
inline constexpr uint8_t kCspSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// The longest device id the relay request holds, and the longest container name taken.
inline constexpr size_t kCspRelayDeviceIdSize = 40;
inline constexpr size_t kCspMaxContainerName = 255;

// A device id or container name that becomes one folder name of the key store, never a path.
bool IsPlainCspName(std::string_view name);

// The kind and parts of a container path; kind None for anything else, including a network
// phone's path whose parts are not plain names.
CspContainerPath ParseCspContainerPath(std::u16string_view path);

// The folder of a network phone's container under `storeDir`, joined with `separator`.
std::string CspContainerFolder(const std::string& storeDir, const CspContainerPath& path, char separator);

// 00 01, at least eight FF, 00, then `data`, `modulusBytes` long; empty when the data does not fit.
std::vector<uint8_t> BuildPkcs1Type1Block(size_t modulusBytes, const uint8_t* data, size_t length);

// The 0x5101 request: header (code, length, status 0), the device id in 40 bytes, then the inner
// message whose code is the sub-opcode. False when the id or the data do not fit one request.
bool EncodeCspRelayRequest(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                           std::vector<uint8_t>& request);

// The answer carried by a reply of `code` and `status` to `subOpcode`: 0 when it is the
// operation's successful reply, the reply's status when that is not 0, else NTE_BAD_DATA.
uint32_t CspRelayReplyStatus(uint16_t subOpcode, uint16_t code, uint32_t status);

}  // namespace corvane
