// The CSP stand-in's reading of a Bluetooth phone's relayed replies (container handle, public key,
// certificate, signature): each Exchange answers the next reply of the input, a u16 length
// (least significant byte first) and then that many bytes, and a provider call walks the whole
// path of a phone container with them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csp_phone_link.h"
#include "csp_provider.h"

namespace {

class ReplayLink final : public corvane::ICspPhoneLink {
public:
    ReplayLink(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t Exchange(const std::string&, uint16_t, const std::vector<uint8_t>&, std::vector<uint8_t>& reply) override {
        if (m_size - m_at < 2) return 0x80090029;  // no more replies: the phone is gone
        size_t length = static_cast<size_t>(m_data[m_at] | m_data[m_at + 1] << 8);
        m_at += 2;
        if (length > m_size - m_at) length = m_size - m_at;
        reply.assign(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplayLink link(data, size);
    uint32_t counter = 0;
    corvane::CCspProvider provider("", '/', &link, [&counter](uint8_t* buffer, size_t length) {
        for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(++counter | 1);
        return 0u;
    });
    uintptr_t prov = 0;
    if (provider.AcquireContext("\\\\B\\phone-1\\anna", 0, prov) != 0) return 0;
    uintptr_t key = 0;
    if (provider.GetUserKey(prov, 1, key) == 0) {
        std::vector<uint8_t> value;
        provider.GetKeyParam(prov, key, 26, value);  // KP_CERTIFICATE
        provider.ExportKey(prov, key, 6, value);     // PUBLICKEYBLOB
        uintptr_t hash = 0;
        if (provider.CreateHash(prov, 0x8004, 0, hash) == 0) {  // CALG_SHA1
            const uint8_t digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
            provider.SetHashParam(prov, hash, 2, digest);  // HP_HASHVAL
            std::vector<uint8_t> signature;
            provider.SignHash(prov, hash, 1, 0, signature);
            provider.DestroyHash(prov, hash);
        }
        provider.DestroyKey(prov, key);
    }
    provider.ReleaseContext(prov);
    return 0;
}
