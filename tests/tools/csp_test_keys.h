// Keys and files for the tests of the provider stand-in: an RSA key of the service's own engine
// as PEM (PKCS#1 or wrapped in PKCS#8), and a key store folder with one container.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "../crypto/rsa_test_util.h"

namespace corvane::test {

inline std::string Base64(const std::vector<uint8_t>& data) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t b = static_cast<uint32_t>(data[i]) << 16 |
                           (i + 1 < data.size() ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (i + 2 < data.size() ? data[i + 2] : 0);
        out += kDigits[b >> 18 & 63];
        out += kDigits[b >> 12 & 63];
        out += i + 1 < data.size() ? kDigits[b >> 6 & 63] : '=';
        out += i + 2 < data.size() ? kDigits[b & 63] : '=';
        if ((i / 3 + 1) % 16 == 0) out += '\n';
    }
    return out;
}

inline std::string Pem(const std::string& label, const std::vector<uint8_t>& der) {
    return "-----BEGIN " + label + "-----\n" + Base64(der) + "\n-----END " + label + "-----\n";
}

// A generated key pair: the DER RSAPrivateKey and its handle (for the public operation).
struct TestRsaKey {
    RsaHandle handle = nullptr;
    std::vector<uint8_t> der;
    uint32_t bits = 0;
    explicit TestRsaKey(uint64_t seed, uint32_t modulusBits = 1024) {
        RsaGenerate(&handle, modulusBits, 65537, SeededRandom(seed));
        uint32_t size = 0;
        RsaExport(handle, RsaFormat::PrivateKey, nullptr, &size);
        der.resize(size);
        RsaExport(handle, RsaFormat::PrivateKey, der.data(), &size);
        der.resize(size);
        bits = modulusBits;
    }
    ~TestRsaKey() { RsaDestroy(handle); }
    TestRsaKey(const TestRsaKey&) = delete;
    TestRsaKey& operator=(const TestRsaKey&) = delete;
};

// PKCS#8 PrivateKeyInfo around an RSAPrivateKey, with the given algorithm OID bytes.
inline std::vector<uint8_t> Pkcs8(const std::vector<uint8_t>& rsaKey,
                                  const std::vector<uint8_t>& oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                                     0x01}) {
    Bytes algorithm = DerElement(0x06, oid);
    algorithm.insert(algorithm.end(), {0x05, 0x00});
    Bytes info = DerElement(0x02, {0x00});
    const Bytes algorithmSeq = DerElement(0x30, algorithm);
    info.insert(info.end(), algorithmSeq.begin(), algorithmSeq.end());
    const Bytes key = DerElement(0x04, rsaKey);
    info.insert(info.end(), key.begin(), key.end());
    return DerElement(0x30, info);
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvane::test
