// corvane-keyproof: the service's own key proof on one container of the companion CSP, through
// the Win32 seams, as the remote session handlers run it; for the Windows smoke run and for an
// administrator who checks a phone's certificate and key on this computer.
//   corvane-keyproof CONTAINER UPN         the certificate's principal name and the whole proof
//                                          for that user: prints status=0x%08X upn=<the name read>
//   corvane-keyproof --possession CONTAINER  only the proof of possession: prints status=0x%08X
// Exit code 0 when the status is 0, 1 otherwise, 2 for bad use.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pki/certificate_upn.h"
#include "pki/crl_cache.h"
#include "pki/device_key_proof.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-keyproof CONTAINER UPN\n"
    "       corvane-keyproof --possession CONTAINER\n"
    "CONTAINER is a container path of the companion CSP, e.g. \\\\?\\{device id}\\name.\n";

int Finish(uint32_t status) { return status == 0 ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    const bool possession = argc == 3 && std::strcmp(argv[1], "--possession") == 0;
    if (argc != 3 || (!possession && std::strncmp(argv[1], "--", 2) == 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    auto native = CreateNativePlatform();
    Platform& platform = native->Get();
    CCrlCache crls(platform);
    CDeviceKeyProof proof(platform, crls);
    const std::u16string container = Utf8ToUtf16(argv[possession ? 2 : 1]);

    if (possession) {
        const uint32_t status = proof.ProvePossession(container, kAtKeyExchange);
        std::printf("status=0x%08X\n", status);
        return Finish(status);
    }
    // The name as the remote session handlers read it: the certificate stored with the key.
    std::vector<uint8_t> cert;
    std::u16string upn;
    uint32_t status = ReadContainerCertificate(*platform.cspContainers, container, kAtKeyExchange, cert);
    if (status == 0) status = GetCertificateUpn(*platform.certificates, cert.data(), cert.size(), upn);
    if (status == 0) status = proof.VerifyDeviceKey(container, kAtKeyExchange, Utf8ToUtf16(argv[2]), nullptr, 0);
    std::printf("status=0x%08X upn=%s\n", status, Utf16ToUtf8(upn).c_str());
    return Finish(status);
}
