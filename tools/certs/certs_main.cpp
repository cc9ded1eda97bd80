// corvane-certs: the machine's Root and NTAuth certificate stores through CryptoAPI, for the
// Windows smoke run and for an administrator who trusts a phone's issuing authority.
//   corvane-certs add root|ntauth FILE   adds the certificate of FILE (PEM or DER)
//   corvane-certs list root|ntauth       one line per certificate: subject, then SHA-1 thumbprint
// Exit code 0 on success, 1 when a CryptoAPI call fails (its error is printed), 2 for bad use.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "csp_pem.h"
#include "platform/text.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-certs add root|ntauth FILE\n"
    "       corvane-certs list root|ntauth\n";

const wchar_t* StoreName(const char* which) {
    if (std::strcmp(which, "root") == 0) return L"Root";
    if (std::strcmp(which, "ntauth") == 0) return L"NTAuth";
    return nullptr;
}

int Failed(const char* what) {
    std::fprintf(stderr, "corvane-certs: %s failed: 0x%08lX\n", what, ::GetLastError());
    return 1;
}

HCERTSTORE OpenStore(const wchar_t* name) {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
}

int Add(const wchar_t* name, const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-certs: cannot read %s\n", file);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> der;
    if (!corvane::ReadCertificateFile(bytes, der)) {
        std::fprintf(stderr, "corvane-certs: %s holds no certificate (PEM or DER)\n", file);
        return 1;
    }
    HCERTSTORE store = OpenStore(name);
    if (!store) return Failed("CertOpenStore");
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added) {
        ::SetLastError(error);
        return Failed("CertAddEncodedCertificateToStore");
    }
    return 0;
}

int List(const wchar_t* name) {
    HCERTSTORE store = OpenStore(name);
    if (!store) return Failed("CertOpenStore");
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
        wchar_t subject[512] = {};
        ::CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, 0, nullptr, subject, 512);
        BYTE thumbprint[20] = {};
        DWORD size = sizeof thumbprint;
        std::string hex;
        if (::CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, thumbprint, &size)) {
            char digit[3];
            for (DWORD i = 0; i < size; ++i) {
                std::snprintf(digit, sizeof digit, "%02X", thumbprint[i]);
                hex += digit;
            }
        }
        std::printf("%s %s\n", corvane::Utf16ToUtf8(reinterpret_cast<const char16_t*>(subject)).c_str(), hex.c_str());
    }
    ::CertCloseStore(store, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const wchar_t* name = argc >= 3 ? StoreName(argv[2]) : nullptr;
    if (name && argc == 4 && std::strcmp(argv[1], "add") == 0) return Add(name, argv[3]);
    if (name && argc == 3 && std::strcmp(argv[1], "list") == 0) return List(name);
    std::fputs(kUsage, stderr);
    return 2;
}
