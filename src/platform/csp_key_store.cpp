#include "platform/csp_key_store.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace corvane {

namespace {
constexpr uint16_t kPhoneRelay = 0x5101;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxPayload = 0xFFFF;
constexpr uint32_t kNteBadDataCode = 0x80090005;  // NTE_BAD_DATA

void PutU16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

bool IsPlainCspName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kCspMaxContainerName) return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

CspContainerPath ParseCspContainerPath(std::u16string_view path) {
    constexpr std::u16string_view kNetworkPrefix = u"\\\\?\\";
    constexpr std::u16string_view kPhonePrefix = u"\\\\B\\";
    CspContainerPath result;
    CspContainerPath::Kind kind = CspContainerPath::None;
    if (path.substr(0, kNetworkPrefix.size()) == kNetworkPrefix) {
        kind = CspContainerPath::Network;
    } else if (path.substr(0, kPhonePrefix.size()) == kPhonePrefix) {
        kind = CspContainerPath::Phone;
    } else {
        return result;
    }
    const std::u16string_view rest = path.substr(4);
    const size_t split = rest.find(u'\\');
    if (split == std::u16string_view::npos) return result;
    std::string id = Utf16ToUtf8(rest.substr(0, split));
    std::string name = Utf16ToUtf8(rest.substr(split + 1));
    if (kind == CspContainerPath::Network) {
        if (!IsPlainCspName(id) || !IsPlainCspName(name)) return result;
    } else {
        // The id fills at most the relay request's id field; an empty name asks for the default container.
        if (id.empty() || id.size() > kCspRelayDeviceIdSize || name.size() > kCspMaxContainerName) return result;
        if (name.find('\0') != std::string::npos || id.find('\0') != std::string::npos) return result;
    }
    result.kind = kind;
    result.deviceId = std::move(id);
    result.name = std::move(name);
    return result;
}

std::string CspContainerFolder(const std::string& storeDir, const CspContainerPath& path, char separator) {
    if (path.kind != CspContainerPath::Network) return {};
    return storeDir + separator + path.deviceId + separator + path.name;
}

std::vector<uint8_t> BuildPkcs1Type1Block(size_t modulusBytes, const uint8_t* data, size_t length) {
    std::vector<uint8_t> block;
    if (modulusBytes < length + 11) return block;
    block.assign(modulusBytes, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[modulusBytes - length - 1] = 0x00;
    if (length) std::memcpy(block.data() + modulusBytes - length, data, length);
    return block;
}

bool EncodeCspRelayRequest(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                           std::vector<uint8_t>& request) {
    request.clear();
    if (deviceId.empty() || deviceId.size() > kCspRelayDeviceIdSize) return false;
    if (data.size() > kMaxPayload - kCspRelayDeviceIdSize - kHeaderSize) return false;
    const size_t outerLength = kCspRelayDeviceIdSize + kHeaderSize + data.size();
    request.assign(kHeaderSize + outerLength, 0);
    PutU16(request.data(), kPhoneRelay);
    PutU16(request.data() + 2, static_cast<uint16_t>(outerLength));
    std::memcpy(request.data() + kHeaderSize, deviceId.data(), deviceId.size());
    uint8_t* inner = request.data() + kHeaderSize + kCspRelayDeviceIdSize;
    PutU16(inner, subOpcode);
    PutU16(inner + 2, static_cast<uint16_t>(data.size()));
    if (!data.empty()) std::memcpy(inner + kHeaderSize, data.data(), data.size());
    return true;
}

uint32_t CspRelayReplyStatus(uint16_t subOpcode, uint16_t code, uint32_t status) {
    if (code != (subOpcode | 0x8000)) return status != 0 ? status : kNteBadDataCode;
    return status;
}

}  // namespace corvane
