// The provider stand-in "Tovrel pkcs11 CSP" behind its CryptoAPI entry points, free of Windows
// so that it is tested on every platform: contexts on container paths, the user key, its
// certificate and public key, the PINs, SHA-1 hash objects whose value is set directly, and
// signatures with the container's key. A network phone's container is a folder of the key store
// (key.pem, cert.pem; platform/csp_key_store.h); a Bluetooth phone's is reached through the
// service (csp_phone_link.h). Handles are opaque non-zero numbers; a handle of another kind, of
// another context or one already destroyed is refused with the CryptoAPI error, never followed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/random_source.h"
#include "csp_phone_link.h"

namespace corvane {

namespace CspCode {
constexpr uint32_t NteBadUid = 0x80090001;     // not a context of this provider
constexpr uint32_t NteBadHash = 0x80090002;
constexpr uint32_t NteBadKey = 0x80090003;
constexpr uint32_t NteBadData = 0x80090005;
constexpr uint32_t NteBadSignature = 0x80090006;
constexpr uint32_t NteBadFlags = 0x80090009;
constexpr uint32_t NteBadType = 0x8009000A;
constexpr uint32_t NteBadHashState = 0x8009000B;
constexpr uint32_t NteNoKey = 0x8009000D;
constexpr uint32_t NteNoMemory = 0x8009000E;
constexpr uint32_t NteBadAlgid = 0x80090008;
constexpr uint32_t NteNotFound = 0x80090011;
constexpr uint32_t NteBadKeyset = 0x80090016;
constexpr uint32_t NteFail = 0x80090020;
constexpr uint32_t ENotImpl = 0x80004001;      // E_NOTIMPL: an entry point this stand-in does not offer
constexpr uint32_t MoreData = 234;             // ERROR_MORE_DATA
constexpr uint32_t InvalidParameter = 87;      // ERROR_INVALID_PARAMETER
}  // namespace CspCode

// CryptoAPI's output rule: a null buffer asks for the size; a buffer smaller than the value gets
// ERROR_MORE_DATA and the size; otherwise the value is copied and its size stored.
uint32_t CopyCspOutput(const std::vector<uint8_t>& value, uint8_t* buffer, uint32_t* length);

class CCspProvider {
public:
    static constexpr uint32_t kVerifyContext = 0xF0000000;  // CRYPT_VERIFYCONTEXT
    static constexpr uint32_t kNewKeyset = 0x8;              // CRYPT_NEWKEYSET
    static constexpr uint32_t kDeleteKeyset = 0x10;          // CRYPT_DELETEKEYSET

    // `storeDir`: the key store's folder; `separator` joins its paths; `phones` may be null (no
    // Bluetooth phones then); `random` fills blinding values and CPGenRandom.
    CCspProvider(std::string storeDir, char separator, ICspPhoneLink* phones, RandomSource random);
    ~CCspProvider();
    CCspProvider(const CCspProvider&) = delete;
    CCspProvider& operator=(const CCspProvider&) = delete;

    uint32_t AcquireContext(std::string_view container, uint32_t flags, uintptr_t& prov);
    uint32_t ReleaseContext(uintptr_t prov);
    uint32_t GetUserKey(uintptr_t prov, uint32_t keySpec, uintptr_t& key);
    uint32_t GetKeyParam(uintptr_t prov, uintptr_t key, uint32_t param, std::vector<uint8_t>& value);
    uint32_t SetKeyParam(uintptr_t prov, uintptr_t key, uint32_t param, const uint8_t* value);
    uint32_t ExportKey(uintptr_t prov, uintptr_t key, uint32_t blobType, std::vector<uint8_t>& blob);
    uint32_t DestroyKey(uintptr_t prov, uintptr_t key);
    uint32_t GetProvParam(uintptr_t prov, uint32_t param, std::vector<uint8_t>& value);
    uint32_t CreateHash(uintptr_t prov, uint32_t algorithm, uintptr_t key, uintptr_t& hash);
    uint32_t SetHashParam(uintptr_t prov, uintptr_t hash, uint32_t param, const uint8_t* value);
    uint32_t GetHashParam(uintptr_t prov, uintptr_t hash, uint32_t param, std::vector<uint8_t>& value);
    // The signature least significant byte first, as CryptoAPI hands signatures out.
    uint32_t SignHash(uintptr_t prov, uintptr_t hash, uint32_t keySpec, uint32_t flags, std::vector<uint8_t>& signature);
    uint32_t DestroyHash(uintptr_t prov, uintptr_t hash);
    uint32_t GenRandom(uintptr_t prov, uint8_t* buffer, uint32_t length);

private:
    struct Object;
    struct PublicKey;
    uintptr_t Add(std::unique_ptr<Object> object);
    // A copy of the object of `handle` when it has `kind` and belongs to `prov` (contexts: to
    // themselves); false otherwise.
    bool Get(uintptr_t handle, int kind, uintptr_t prov, Object& copy);
    uint32_t Remove(uintptr_t handle, int kind, uintptr_t prov, uint32_t badHandle);
    uint32_t ReadKeyFile(const Object& context, std::vector<uint8_t>& rsaPrivateKey);
    uint32_t ReadPublicKey(const Object& context, uint32_t keySpec, PublicKey& key);
    uint32_t PhoneCall(const Object& context, uint16_t subOpcode, uint32_t keySpec, const std::vector<uint8_t>& extra,
                       std::vector<uint8_t>& reply);
    uint32_t SignBlock(const Object& context, uint32_t keySpec, const std::vector<uint8_t>& data,
                       std::vector<uint8_t>& signature);

    std::string m_storeDir;
    char m_separator;
    ICspPhoneLink* m_phones;
    RandomSource m_random;
    std::mutex m_mutex;
    uintptr_t m_nextHandle = 0x1000;
    std::map<uintptr_t, std::unique_ptr<Object>> m_objects;
};

}  // namespace corvane
