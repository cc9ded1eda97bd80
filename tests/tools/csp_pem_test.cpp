// The key store's files as the provider stand-in reads them: key.pem in both PEM forms of an
// RSA key, cert.pem as PEM or DER, and everything else refused without reading past the input.
#include <gtest/gtest.h>

#include "csp_pem.h"
#include "csp_test_keys.h"

namespace corvane {
namespace {

using test::Pem;

const std::vector<uint8_t> kSequence = {0x30, 0x03, 0x02, 0x01, 0x05};

TEST(CspPem, RsaKeyIsReadFromEitherPemForm) {
    test::TestRsaKey key(11);
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"PKCS#1", Pem("RSA PRIVATE KEY", key.der)},
        {"PKCS#8", Pem("PRIVATE KEY", test::Pkcs8(key.der))},
        {"PKCS#8 after other text", "a comment\n" + Pem("PRIVATE KEY", test::Pkcs8(key.der))},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> der;
        EXPECT_TRUE(ReadRsaPrivateKeyPem(c.text, der)) << c.label;
        EXPECT_EQ(der, key.der) << c.label;
    }
}

TEST(CspPem, MalformedKeyFilesAreRefused) {
    test::TestRsaKey key(12);
    std::vector<uint8_t> truncated(key.der.begin(), key.der.end() - 1);
    std::vector<uint8_t> trailing = key.der;
    trailing.push_back(0);
    std::vector<uint8_t> overlong = key.der;
    overlong[1] = 0x84;  // a length field that claims more than there is
    std::string noEnd = Pem("RSA PRIVATE KEY", key.der);
    noEnd.resize(noEnd.find("-----END"));
    std::string badDigit = Pem("RSA PRIVATE KEY", key.der);
    badDigit[40] = '*';
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no PEM block", "MIIB"},
        {"no END line", noEnd},
        {"a character outside Base64", badDigit},
        {"DER cut short", Pem("RSA PRIVATE KEY", truncated)},
        {"DER with a byte after it", Pem("RSA PRIVATE KEY", trailing)},
        {"DER with an overlong length", Pem("RSA PRIVATE KEY", overlong)},
        {"PKCS#8 of another algorithm", Pem("PRIVATE KEY", test::Pkcs8(key.der, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}))},
        {"PKCS#8 holding no SEQUENCE", Pem("PRIVATE KEY", test::Pkcs8({0x04, 0x00}))},
        {"a certificate block", Pem("CERTIFICATE", key.der)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> der;
        EXPECT_FALSE(ReadRsaPrivateKeyPem(c.text, der)) << c.label;
        EXPECT_TRUE(der.empty()) << c.label;
    }
}

TEST(CspPem, CertificateFileIsPemOrOneDerSequence) {
    const std::string der(kSequence.begin(), kSequence.end());
    struct Case {
        const char* label;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"PEM", Pem("CERTIFICATE", kSequence), true},
        {"DER", der, true},
        {"DER and a byte more", der + '\0', false},
        {"DER cut short", der.substr(0, 4), false},
        {"PEM of no SEQUENCE", Pem("CERTIFICATE", {0x04, 0x00}), false},
        {"text", "not a certificate", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(ReadCertificateFile(c.bytes, out), c.taken) << c.label;
        if (c.taken) {
            EXPECT_EQ(out, kSequence) << c.label;
        }
    }
}

}  // namespace
}  // namespace corvane
