// The CSP stand-in's key store files (key.pem, cert.pem) and its container paths: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csp_pem.h"
#include "platform/csp_key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> der;
    corvane::ReadRsaPrivateKeyPem(text, der);
    corvane::ReadCertificateFile(text, der);
    corvane::DecodePemBlock(text, "CERTIFICATE", der);
    std::u16string path;
    for (size_t i = 0; i + 1 < size; i += 2) path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    corvane::ParseCspContainerPath(path);
    return 0;
}
