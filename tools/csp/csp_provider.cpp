#include "csp_provider.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/rsa.h"
#include "csp_pem.h"
#include "platform/csp_key_store.h"
#include "platform/text.h"
#include "wire/byte_order.h"

namespace corvane {

namespace {
enum Kind { kContext = 1, kKey = 2, kHash = 3 };
constexpr uint32_t kAtKeyExchange = 1;
constexpr uint32_t kAtSignature = 2;
constexpr uint32_t kKpAlgid = 7;
constexpr uint32_t kKpBlockLen = 8;
constexpr uint32_t kKpKeyLen = 9;
constexpr uint32_t kKpCertificate = 26;
constexpr uint32_t kKpKeyExchangePin = 32;
constexpr uint32_t kKpSignaturePin = 33;
constexpr uint32_t kPpImpType = 3;
constexpr uint32_t kPpName = 4;
constexpr uint32_t kPpVersion = 5;
constexpr uint32_t kPpContainer = 6;
constexpr uint32_t kPpProvType = 16;
constexpr uint32_t kPpUniqueContainer = 36;
constexpr uint32_t kHpAlgid = 1;
constexpr uint32_t kHpHashVal = 2;
constexpr uint32_t kHpHashSize = 4;
constexpr uint32_t kCalgSha1 = 0x8004;
constexpr uint32_t kCalgRsaKeyx = 0xA400;
constexpr uint32_t kCalgRsaSign = 0x2400;
constexpr uint32_t kPublicKeyBlob = 6;
constexpr uint32_t kCryptNoHashOid = 0x1;
constexpr uint32_t kCryptImplRemovable = 8;
constexpr uint32_t kProviderVersion = 0x0200;
constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
constexpr size_t kSha1Size = 20;
constexpr size_t kMaxKeyFile = 256 * 1024;
constexpr char kProviderName[] = "Tovrel pkcs11 CSP";

std::vector<uint8_t> U32Value(uint32_t v) {
    std::vector<uint8_t> out;
    AppendU32(out, v);
    return out;
}
std::vector<uint8_t> TextValue(std::string_view text) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// A whole file of at most kMaxKeyFile bytes; false when it cannot be read or is longer.
bool ReadSmallFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && bytes.size() <= kMaxKeyFile;
}

bool IsKeySpec(uint32_t keySpec) { return keySpec == kAtKeyExchange || keySpec == kAtSignature; }

// Big-endian component bytes from the RSA engine.
bool ExportComponent(RsaHandle rsa, uint32_t what, std::vector<uint8_t>& out) {
    uint32_t size = 0;
    if (RsaExport(rsa, what, nullptr, &size) != 0 || size == 0 || size > kCspMaxModulusBytes) return false;
    out.resize(size);
    if (RsaExport(rsa, what, out.data(), &size) != 0) return false;
    out.resize(size);
    return true;
}
}  // namespace

uint32_t CopyCspOutput(const std::vector<uint8_t>& value, uint8_t* buffer, uint32_t* length) {
    if (!length) return CspCode::InvalidParameter;
    const uint32_t available = *length;
    *length = static_cast<uint32_t>(value.size());
    if (!buffer) return 0;
    if (available < value.size()) return CspCode::MoreData;
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    return 0;
}

struct CCspProvider::Object {
    int kind = 0;
    uintptr_t context = 0;  // the owning context of a key or hash
    // Context: what its container is.
    bool verifyOnly = false;
    bool phone = false;
    std::string container;
    std::string folder;
    std::string deviceId;
    uint32_t containerHandle = 0;
    // Key: its key spec. Hash: its value once set.
    uint32_t keySpec = 0;
    std::vector<uint8_t> hashValue;
};

struct CCspProvider::PublicKey {
    uint32_t bits = 0;
    std::vector<uint8_t> exponent;  // big-endian
    std::vector<uint8_t> modulus;   // big-endian, (bits + 7) / 8 bytes
};

CCspProvider::CCspProvider(std::string storeDir, char separator, ICspPhoneLink* phones, RandomSource random)
    : m_storeDir(std::move(storeDir)), m_separator(separator), m_phones(phones), m_random(std::move(random)) {}
CCspProvider::~CCspProvider() = default;

uintptr_t CCspProvider::Add(std::unique_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t handle = m_nextHandle++;
    m_objects.emplace(handle, std::move(object));
    return handle;
}

bool CCspProvider::Get(uintptr_t handle, int kind, uintptr_t prov, Object& copy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end() || it->second->kind != kind) return false;
    if (kind != kContext && it->second->context != prov) return false;
    copy = *it->second;
    return true;
}

uint32_t CCspProvider::Remove(uintptr_t handle, int kind, uintptr_t prov, uint32_t badHandle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end() || it->second->kind != kind || (kind != kContext && it->second->context != prov)) {
        return badHandle;
    }
    m_objects.erase(it);
    return 0;
}

uint32_t CCspProvider::AcquireContext(std::string_view container, uint32_t flags, uintptr_t& prov) {
    prov = 0;
    // Containers are filled by whoever made the store or by the phone: none is made or deleted here.
    if (flags & (kNewKeyset | kDeleteKeyset)) return CspCode::NteBadFlags;
    auto object = std::make_unique<Object>();
    object->kind = kContext;
    object->container = std::string(container);
    if ((flags & kVerifyContext) == kVerifyContext) {
        object->verifyOnly = true;
        prov = Add(std::move(object));
        return 0;
    }
    const CspContainerPath path = ParseCspContainerPath(Utf8ToUtf16(container));
    if (path.kind == CspContainerPath::Network) {
        object->folder = CspContainerFolder(m_storeDir, path, m_separator);
        std::error_code error;
        if (!std::filesystem::is_directory(object->folder, error)) return CspCode::NteBadKeyset;
    } else if (path.kind == CspContainerPath::Phone) {
        if (!m_phones) return CspCode::NteBadKeyset;
        std::vector<uint8_t> request(path.name.begin(), path.name.end());
        request.push_back(0);
        std::vector<uint8_t> reply;
        if (uint32_t rc = m_phones->Exchange(path.deviceId, kCspFindContainerByName, request, reply)) return rc;
        // The handle alone, or the handle followed by the name and its NUL.
        if (reply.size() < 4 || (reply.size() > 4 && reply.back() != 0)) return CspCode::NteBadData;
        object->phone = true;
        object->deviceId = path.deviceId;
        object->containerHandle = ReadU32(reply.data());
    } else {
        return CspCode::NteBadKeyset;
    }
    prov = Add(std::move(object));
    return 0;
}

uint32_t CCspProvider::ReleaseContext(uintptr_t prov) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(prov);
    if (it == m_objects.end() || it->second->kind != kContext) return CspCode::NteBadUid;
    m_objects.erase(it);
    // What the context owned goes with it.
    for (auto object = m_objects.begin(); object != m_objects.end();) {
        object = object->second->context == prov ? m_objects.erase(object) : std::next(object);
    }
    return 0;
}

uint32_t CCspProvider::ReadKeyFile(const Object& context, std::vector<uint8_t>& rsaPrivateKey) {
    std::string text;
    if (!ReadSmallFile(context.folder + m_separator + "key.pem", text)) return CspCode::NteNoKey;
    return ReadRsaPrivateKeyPem(text, rsaPrivateKey) ? 0 : CspCode::NteNoKey;
}

uint32_t CCspProvider::PhoneCall(const Object& context, uint16_t subOpcode, uint32_t keySpec,
                                 const std::vector<uint8_t>& extra, std::vector<uint8_t>& reply) {
    std::vector<uint8_t> request;
    AppendU32(request, context.containerHandle);
    AppendU32(request, keySpec);
    request.insert(request.end(), extra.begin(), extra.end());
    return m_phones->Exchange(context.deviceId, subOpcode, request, reply);
}

uint32_t CCspProvider::ReadPublicKey(const Object& context, uint32_t keySpec, PublicKey& key) {
    if (context.phone) {
        std::vector<uint8_t> reply;
        if (uint32_t rc = PhoneCall(context, kCspGetPublicKey, keySpec, {}, reply)) return rc;
        // u32 key spec, u32 bits, u32 exponent, then the modulus.
        if (reply.size() < 12) return CspCode::NteBadData;
        key.bits = ReadU32(reply.data() + 4);
        if (key.bits == 0) return CspCode::NteNoKey;
        const size_t modulusBytes = (static_cast<size_t>(key.bits) + 7) / 8;
        if (modulusBytes > kCspMaxModulusBytes || reply.size() != 12 + modulusBytes) return CspCode::NteBadData;
        const uint32_t e = ReadU32(reply.data() + 8);
        key.exponent = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
                        static_cast<uint8_t>(e)};
        key.modulus.assign(reply.begin() + 12, reply.end());
        return 0;
    }
    std::vector<uint8_t> der;
    if (uint32_t rc = ReadKeyFile(context, der)) return rc;
    RsaHandle rsa = nullptr;
    uint32_t bits = 0;
    if (RsaImport(&rsa, &bits, RsaFormat::PrivateKey, der.data(), static_cast<uint32_t>(der.size())) != 0) {
        return CspCode::NteNoKey;
    }
    const bool ok = bits != 0 && ExportComponent(rsa, RsaFormat::Modulus, key.modulus) &&
                    ExportComponent(rsa, RsaFormat::PublicExponent, key.exponent);
    RsaDestroy(rsa);
    if (!ok) return CspCode::NteNoKey;
    key.bits = bits;
    // The modulus at its full length, leading zeros included.
    const size_t modulusBytes = (static_cast<size_t>(bits) + 7) / 8;
    if (key.modulus.size() > modulusBytes) return CspCode::NteNoKey;
    key.modulus.insert(key.modulus.begin(), modulusBytes - key.modulus.size(), 0);
    return 0;
}

uint32_t CCspProvider::GetUserKey(uintptr_t prov, uint32_t keySpec, uintptr_t& key) {
    key = 0;
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (context.verifyOnly) return CspCode::NteNoKey;
    if (!IsKeySpec(keySpec)) return CspCode::NteBadKey;
    // The key exists when its public part can be told.
    PublicKey publicKey;
    if (uint32_t rc = ReadPublicKey(context, keySpec, publicKey)) return rc;
    auto object = std::make_unique<Object>();
    object->kind = kKey;
    object->context = prov;
    object->keySpec = keySpec;
    key = Add(std::move(object));
    return 0;
}

uint32_t CCspProvider::GetKeyParam(uintptr_t prov, uintptr_t key, uint32_t param, std::vector<uint8_t>& value) {
    value.clear();
    Object context;
    Object object;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!Get(key, kKey, prov, object)) return CspCode::NteBadKey;
    if (param == kKpAlgid) {
        value = U32Value(object.keySpec == kAtSignature ? kCalgRsaSign : kCalgRsaKeyx);
        return 0;
    }
    if (param == kKpKeyLen || param == kKpBlockLen) {
        PublicKey publicKey;
        if (uint32_t rc = ReadPublicKey(context, object.keySpec, publicKey)) return rc;
        value = U32Value(publicKey.bits);
        return 0;
    }
    if (param != kKpCertificate) return CspCode::NteBadType;
    if (context.phone) {
        if (uint32_t rc = PhoneCall(context, kCspReadCertificate, object.keySpec, {}, value)) return rc;
        return value.empty() ? CspCode::NteNotFound : 0;
    }
    std::string bytes;
    if (!ReadSmallFile(context.folder + m_separator + "cert.pem", bytes)) return CspCode::NteNotFound;
    return ReadCertificateFile(bytes, value) ? 0 : CspCode::NteNotFound;
}

uint32_t CCspProvider::SetKeyParam(uintptr_t prov, uintptr_t key, uint32_t param, const uint8_t* value) {
    Object context;
    Object object;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!Get(key, kKey, prov, object)) return CspCode::NteBadKey;
    if (param != kKpKeyExchangePin && param != kKpSignaturePin) return CspCode::NteBadType;
    if (!value) return CspCode::InvalidParameter;
    // The store's keys and a phone's token need no PIN from here: any PIN is taken.
    return 0;
}

uint32_t CCspProvider::ExportKey(uintptr_t prov, uintptr_t key, uint32_t blobType, std::vector<uint8_t>& blob) {
    blob.clear();
    Object context;
    Object object;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!Get(key, kKey, prov, object)) return CspCode::NteBadKey;
    if (blobType != kPublicKeyBlob) return CspCode::NteBadType;
    PublicKey publicKey;
    if (uint32_t rc = ReadPublicKey(context, object.keySpec, publicKey)) return rc;
    const auto firstDigit = std::find_if(publicKey.exponent.begin(), publicKey.exponent.end(),
                                         [](uint8_t b) { return b != 0; });
    if (publicKey.exponent.end() - firstDigit > 4) return CspCode::NteBadKey;
    uint32_t exponent = 0;
    for (auto it = firstDigit; it != publicKey.exponent.end(); ++it) exponent = exponent << 8 | *it;
    // BLOBHEADER, RSAPUBKEY, then the modulus least significant byte first.
    blob = {static_cast<uint8_t>(kPublicKeyBlob), 2, 0, 0};
    AppendU32(blob, object.keySpec == kAtSignature ? kCalgRsaSign : kCalgRsaKeyx);
    AppendU32(blob, kRsa1Magic);
    AppendU32(blob, publicKey.bits);
    AppendU32(blob, exponent);
    blob.insert(blob.end(), publicKey.modulus.rbegin(), publicKey.modulus.rend());
    return 0;
}

uint32_t CCspProvider::DestroyKey(uintptr_t prov, uintptr_t key) {
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    return Remove(key, kKey, prov, CspCode::NteBadKey);
}

uint32_t CCspProvider::GetProvParam(uintptr_t prov, uint32_t param, std::vector<uint8_t>& value) {
    value.clear();
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    switch (param) {
        case kPpName: value = TextValue(kProviderName); return 0;
        case kPpContainer:
        case kPpUniqueContainer: value = TextValue(context.container); return 0;
        case kPpProvType: value = U32Value(1); return 0;
        case kPpImpType: value = U32Value(kCryptImplRemovable); return 0;
        case kPpVersion: value = U32Value(kProviderVersion); return 0;
        default: return CspCode::NteBadType;
    }
}

uint32_t CCspProvider::CreateHash(uintptr_t prov, uint32_t algorithm, uintptr_t key, uintptr_t& hash) {
    hash = 0;
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (key != 0) return CspCode::NteBadKey;
    if (algorithm != kCalgSha1) return CspCode::NteBadAlgid;
    auto object = std::make_unique<Object>();
    object->kind = kHash;
    object->context = prov;
    hash = Add(std::move(object));
    return 0;
}

uint32_t CCspProvider::SetHashParam(uintptr_t prov, uintptr_t hash, uint32_t param, const uint8_t* value) {
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(hash);
    if (it == m_objects.end() || it->second->kind != kHash || it->second->context != prov) return CspCode::NteBadHash;
    if (param != kHpHashVal) return CspCode::NteBadType;
    if (!value) return CspCode::InvalidParameter;
    // The value is as long as the algorithm's hash: CryptoAPI passes no length.
    it->second->hashValue.assign(value, value + kSha1Size);
    return 0;
}

uint32_t CCspProvider::GetHashParam(uintptr_t prov, uintptr_t hash, uint32_t param, std::vector<uint8_t>& value) {
    value.clear();
    Object context;
    Object object;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!Get(hash, kHash, prov, object)) return CspCode::NteBadHash;
    switch (param) {
        case kHpAlgid: value = U32Value(kCalgSha1); return 0;
        case kHpHashSize: value = U32Value(kSha1Size); return 0;
        case kHpHashVal:
            if (object.hashValue.empty()) return CspCode::NteBadHashState;
            value = object.hashValue;
            return 0;
        default: return CspCode::NteBadType;
    }
}

uint32_t CCspProvider::SignBlock(const Object& context, uint32_t keySpec, const std::vector<uint8_t>& data,
                                 std::vector<uint8_t>& signature) {
    if (context.phone) {
        PublicKey publicKey;
        if (uint32_t rc = ReadPublicKey(context, keySpec, publicKey)) return rc;
        const std::vector<uint8_t> block = BuildPkcs1Type1Block(publicKey.modulus.size(), data.data(), data.size());
        if (block.empty()) return CspCode::NteBadSignature;
        std::vector<uint8_t> reply;
        if (uint32_t rc = PhoneCall(context, kCspRsaPrivate, keySpec, block, reply)) return rc;
        if (reply.size() != block.size()) return CspCode::NteBadData;
        signature.assign(reply.rbegin(), reply.rend());
        return 0;
    }
    std::vector<uint8_t> der;
    if (uint32_t rc = ReadKeyFile(context, der)) return rc;
    RsaHandle rsa = nullptr;
    uint32_t bits = 0;
    if (RsaImport(&rsa, &bits, RsaFormat::PrivateKey, der.data(), static_cast<uint32_t>(der.size())) != 0) {
        return CspCode::NteNoKey;
    }
    const size_t k = (static_cast<size_t>(bits) + 7) / 8;
    const std::vector<uint8_t> block = BuildPkcs1Type1Block(k, data.data(), data.size());
    uint32_t rc = CspCode::NteBadSignature;
    if (!block.empty()) {
        signature.resize(k);
        if (RsaPrivateBlinded(rsa, block.data(), static_cast<uint32_t>(k), signature.data(), m_random) == 0) {
            std::reverse(signature.begin(), signature.end());
            rc = 0;
        } else {
            signature.clear();
            rc = CspCode::NteFail;
        }
    }
    RsaDestroy(rsa);
    std::fill(der.begin(), der.end(), 0);
    return rc;
}

uint32_t CCspProvider::SignHash(uintptr_t prov, uintptr_t hash, uint32_t keySpec, uint32_t flags,
                                std::vector<uint8_t>& signature) {
    signature.clear();
    Object context;
    Object object;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!Get(hash, kHash, prov, object)) return CspCode::NteBadHash;
    if (object.hashValue.empty()) return CspCode::NteBadHashState;
    if (flags & ~kCryptNoHashOid) return CspCode::NteBadFlags;
    if (context.verifyOnly || !IsKeySpec(keySpec)) return CspCode::NteNoKey;
    std::vector<uint8_t> data;
    if (!(flags & kCryptNoHashOid)) data.assign(std::begin(kCspSha1DigestInfo), std::end(kCspSha1DigestInfo));
    data.insert(data.end(), object.hashValue.begin(), object.hashValue.end());
    return SignBlock(context, keySpec, data, signature);
}

uint32_t CCspProvider::DestroyHash(uintptr_t prov, uintptr_t hash) {
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    return Remove(hash, kHash, prov, CspCode::NteBadHash);
}

uint32_t CCspProvider::GenRandom(uintptr_t prov, uint8_t* buffer, uint32_t length) {
    Object context;
    if (!Get(prov, kContext, 0, context)) return CspCode::NteBadUid;
    if (!buffer && length) return CspCode::InvalidParameter;
    if (length == 0) return 0;
    return m_random && m_random(buffer, length) == 0 ? 0 : CspCode::NteFail;
}

}  // namespace corvane
