#include "csp_pem.h"

#include <algorithm>
#include <string>

#include "crypto/der_reader.h"
#include "pki/crl_file.h"

namespace corvane {

namespace {
// 1.2.840.113549.1.1.1, rsaEncryption.
constexpr uint8_t kRsaEncryptionOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// Exactly one DER element of `tag` fills [p, end).
bool IsOneElement(const uint8_t* p, const uint8_t* end, int tag) {
    CDerReader reader(p, end);
    const uint8_t* value = nullptr;
    size_t length = 0;
    return reader.Element(tag, value, length) && reader.AtEnd();
}
}  // namespace

bool DecodePemBlock(std::string_view text, std::string_view label, std::vector<uint8_t>& der) {
    der.clear();
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t at = text.find(begin);
    if (at == std::string_view::npos) return false;
    const size_t bodyAt = at + begin.size();
    const size_t endAt = text.find(end, bodyAt);
    if (endAt == std::string_view::npos) return false;
    auto body = DecodeBase64Text(text.substr(bodyAt, endAt - bodyAt));
    if (!body) return false;
    der = std::move(*body);
    return true;
}

bool ReadRsaPrivateKeyPem(std::string_view text, std::vector<uint8_t>& rsaPrivateKey) {
    rsaPrivateKey.clear();
    std::vector<uint8_t> der;
    if (DecodePemBlock(text, "RSA PRIVATE KEY", der)) {
        if (!IsOneElement(der.data(), der.data() + der.size(), 0x30)) return false;
        rsaPrivateKey = std::move(der);
        return true;
    }
    if (!DecodePemBlock(text, "PRIVATE KEY", der)) return false;
    // PrivateKeyInfo: SEQUENCE { INTEGER version, SEQUENCE { OID, parameters }, OCTET STRING key, ... }
    CDerReader outer(der.data(), der.data() + der.size());
    const uint8_t* info = nullptr;
    size_t infoLength = 0;
    if (!outer.Element(0x30, info, infoLength) || !outer.AtEnd()) return false;
    CDerReader fields(info, info + infoLength);
    const uint8_t* value = nullptr;
    size_t length = 0;
    if (!fields.Integer(value, length)) return false;
    const uint8_t* algorithm = nullptr;
    size_t algorithmLength = 0;
    if (!fields.Element(0x30, algorithm, algorithmLength)) return false;
    CDerReader algorithmFields(algorithm, algorithm + algorithmLength);
    const uint8_t* oid = nullptr;
    size_t oidLength = 0;
    if (!algorithmFields.Element(0x06, oid, oidLength) || oidLength != sizeof kRsaEncryptionOid ||
        !std::equal(oid, oid + oidLength, kRsaEncryptionOid)) {
        return false;
    }
    const uint8_t* key = nullptr;
    size_t keyLength = 0;
    if (!fields.Element(0x04, key, keyLength) || !IsOneElement(key, key + keyLength, 0x30)) return false;
    rsaPrivateKey.assign(key, key + keyLength);
    return true;
}

bool ReadCertificateFile(std::string_view bytes, std::vector<uint8_t>& der) {
    der.clear();
    if (DecodePemBlock(bytes, "CERTIFICATE", der)) {
        if (IsOneElement(der.data(), der.data() + der.size(), 0x30)) return true;
        der.clear();
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!IsOneElement(p, p + bytes.size(), 0x30)) return false;
    der.assign(p, p + bytes.size());
    return true;
}

}  // namespace corvane
