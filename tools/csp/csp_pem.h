// The key store's files as the provider stand-in reads them: key.pem holds the container's RSA
// key as PEM ("RSA PRIVATE KEY", or "PRIVATE KEY" wrapping an RSA key), cert.pem its certificate
// as PEM ("CERTIFICATE") or DER. Files come from whoever filled the store: every length is
// checked before it is read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane {

// The base64 body of the first "-----BEGIN <label>-----" ... "-----END <label>-----" block,
// decoded. False when there is no such block or its body is not base64.
bool DecodePemBlock(std::string_view text, std::string_view label, std::vector<uint8_t>& der);

// The DER RSAPrivateKey of key.pem. False for anything else (another algorithm, malformed DER).
bool ReadRsaPrivateKeyPem(std::string_view text, std::vector<uint8_t>& rsaPrivateKey);

// The DER certificate of cert.pem: its PEM block, or the file itself when it is one DER
// SEQUENCE and nothing more.
bool ReadCertificateFile(std::string_view bytes, std::vector<uint8_t>& der);

}  // namespace corvane
