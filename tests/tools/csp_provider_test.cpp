// The provider stand-in behind its CryptoAPI entry points: a network phone's container of the
// key store signs what the service's RSA code verifies, a Bluetooth phone's container is reached
// through the relay, and bad handles, short buffers and bad files answer CryptoAPI errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "csp_pem.h"
#include "csp_provider.h"
#include "csp_test_keys.h"
#include "pki/rsa_signature.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
constexpr uint32_t kKpCertificate = 26;
constexpr uint32_t kKpKeyExchangePin = 32;
constexpr uint32_t kPpName = 4;
constexpr uint32_t kHpHashVal = 2;
constexpr uint32_t kCalgSha1 = 0x8004;
constexpr uint32_t kPublicKeyBlob = 6;
const std::vector<uint8_t> kCertificate = {0x30, 0x03, 0x02, 0x01, 0x07};
const char kAnna[] = "\\\\?\\{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}\\anna";

class FakePhoneLink final : public ICspPhoneLink {
public:
    uint32_t Exchange(const std::string& deviceId, uint16_t subOpcode, const std::vector<uint8_t>& data,
                      std::vector<uint8_t>& reply) override {
        requests.push_back({deviceId, subOpcode, data});
        auto it = replies.find(subOpcode);
        if (it == replies.end()) return 0x80090029;
        reply = it->second;
        return 0;
    }
    struct Request {
        std::string deviceId;
        uint16_t subOpcode;
        std::vector<uint8_t> data;
    };
    std::vector<Request> requests;
    std::map<uint16_t, std::vector<uint8_t>> replies;
};

class CspProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = fs::temp_directory_path() /
                  ("corvane-csp-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_store);
        m_folder = m_store / "{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}" / "anna";
        fs::create_directories(m_folder);
        test::WriteFile(m_folder / "key.pem", test::Pem("RSA PRIVATE KEY", m_key.der));
        test::WriteFile(m_folder / "cert.pem", std::string(kCertificate.begin(), kCertificate.end()));
        m_provider = std::make_unique<CCspProvider>(m_store.string(), kSeparator, &m_phone, test::SeededRandom(3));
    }
    void TearDown() override {
        m_provider.reset();
        std::error_code ignored;
        fs::remove_all(m_store, ignored);
    }
    // The public key of the test key as RSAPublicKey DER, for the service's verifier.
    std::vector<uint8_t> PublicKeyDer() {
        uint32_t size = 0;
        RsaExport(m_key.handle, RsaFormat::PublicKey, nullptr, &size);
        std::vector<uint8_t> der(size);
        RsaExport(m_key.handle, RsaFormat::PublicKey, der.data(), &size);
        return der;
    }

    test::TestRsaKey m_key {21};
    fs::path m_store;
    fs::path m_folder;
    FakePhoneLink m_phone;
    std::unique_ptr<CCspProvider> m_provider;
};

TEST_F(CspProviderTest, SignatureOfTheContainersKeyVerifiesWithTheServicesRsaCode) {
    uintptr_t prov = 0, key = 0, hash = 0;
    ASSERT_EQ(m_provider->AcquireContext(kAnna, 0x40, prov), 0u);
    ASSERT_EQ(m_provider->GetUserKey(prov, 1, key), 0u);
    std::vector<uint8_t> cert;
    ASSERT_EQ(m_provider->GetKeyParam(prov, key, kKpCertificate, cert), 0u);
    EXPECT_EQ(cert, kCertificate);
    const uint8_t pin[1] = {0};
    EXPECT_EQ(m_provider->SetKeyParam(prov, key, kKpKeyExchangePin, pin), 0u);

    uint8_t challenge[128];
    for (size_t i = 0; i < sizeof challenge; ++i) challenge[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(m_provider->CreateHash(prov, kCalgSha1, 0, hash), 0u);
    ASSERT_EQ(m_provider->SetHashParam(prov, hash, kHpHashVal, challenge), 0u);
    std::vector<uint8_t> signature;
    ASSERT_EQ(m_provider->SignHash(prov, hash, 1, 0x1, signature), 0u);
    ASSERT_EQ(signature.size(), m_key.bits / 8);

    std::reverse(signature.begin(), signature.end());
    std::vector<uint8_t> block;
    ASSERT_EQ(RsaPublicBlock(PublicKeyDer(), signature.data(), signature.size(), block), 0u);
    EXPECT_TRUE(IsPkcs1Type1Block(block, challenge, 20));
    EXPECT_EQ(m_provider->DestroyHash(prov, hash), 0u);
    EXPECT_EQ(m_provider->DestroyKey(prov, key), 0u);
    EXPECT_EQ(m_provider->ReleaseContext(prov), 0u);
}

TEST_F(CspProviderTest, PublicKeyBlobCarriesTheModulusLeastSignificantByteFirst) {
    uintptr_t prov = 0, key = 0;
    ASSERT_EQ(m_provider->AcquireContext(kAnna, 0, prov), 0u);
    ASSERT_EQ(m_provider->GetUserKey(prov, 1, key), 0u);
    std::vector<uint8_t> blob;
    ASSERT_EQ(m_provider->ExportKey(prov, key, kPublicKeyBlob, blob), 0u);
    const std::vector<uint8_t> header = {6, 2, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '1', 0x00, 0x04, 0, 0,
                                         0x01, 0x00, 0x01, 0x00};
    ASSERT_EQ(blob.size(), header.size() + m_key.bits / 8);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 20), header);
    uint32_t size = 0;
    RsaExport(m_key.handle, RsaFormat::Modulus, nullptr, &size);
    std::vector<uint8_t> modulus(size);
    RsaExport(m_key.handle, RsaFormat::Modulus, modulus.data(), &size);
    EXPECT_TRUE(std::equal(modulus.rbegin(), modulus.rend(), blob.begin() + 20));
}

TEST_F(CspProviderTest, BadHandlesAnswerTheirErrors) {
    uintptr_t prov = 0, other = 0, key = 0, hash = 0;
    ASSERT_EQ(m_provider->AcquireContext(kAnna, 0, prov), 0u);
    ASSERT_EQ(m_provider->AcquireContext(kAnna, 0, other), 0u);
    ASSERT_EQ(m_provider->GetUserKey(prov, 1, key), 0u);
    ASSERT_EQ(m_provider->CreateHash(prov, kCalgSha1, 0, hash), 0u);
    uintptr_t gone = 0;
    ASSERT_EQ(m_provider->CreateHash(prov, kCalgSha1, 0, gone), 0u);
    ASSERT_EQ(m_provider->DestroyHash(prov, gone), 0u);
    std::vector<uint8_t> value;
    const uint8_t data[20] = {};
    uintptr_t out = 0;
    struct Case {
        const char* label;
        uint32_t rc;
        uint32_t expected;
    } cases[] = {
        {"user key of no context", m_provider->GetUserKey(0x7777, 1, out), CspCode::NteBadUid},
        {"a key handle as context", m_provider->GetUserKey(key, 1, out), CspCode::NteBadUid},
        {"key param of no key", m_provider->GetKeyParam(prov, 0x7777, kKpCertificate, value), CspCode::NteBadKey},
        {"key of another context", m_provider->GetKeyParam(other, key, kKpCertificate, value), CspCode::NteBadKey},
        {"a hash handle as key", m_provider->SetKeyParam(prov, hash, kKpKeyExchangePin, data), CspCode::NteBadKey},
        {"export of no key", m_provider->ExportKey(prov, 0, kPublicKeyBlob, value), CspCode::NteBadKey},
        {"hash param of a destroyed hash", m_provider->SetHashParam(prov, gone, kHpHashVal, data), CspCode::NteBadHash},
        {"sign with a key handle", m_provider->SignHash(prov, key, 1, 1, value), CspCode::NteBadHash},
        {"sign before the value is set", m_provider->SignHash(prov, hash, 1, 1, value), CspCode::NteBadHashState},
        {"hash of another context", m_provider->DestroyHash(other, hash), CspCode::NteBadHash},
        {"destroy a destroyed hash", m_provider->DestroyHash(prov, gone), CspCode::NteBadHash},
        {"key spec 3", m_provider->GetUserKey(prov, 3, out), CspCode::NteBadKey},
        {"hash of another algorithm", m_provider->CreateHash(prov, 0x8003, 0, out), CspCode::NteBadAlgid},
        {"provider param of no context", m_provider->GetProvParam(0, kPpName, value), CspCode::NteBadUid},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.label;
    // Releasing a context takes its keys and hashes with it.
    EXPECT_EQ(m_provider->ReleaseContext(prov), 0u);
    EXPECT_EQ(m_provider->ReleaseContext(prov), CspCode::NteBadUid);
    EXPECT_EQ(m_provider->GetKeyParam(prov, key, kKpCertificate, value), CspCode::NteBadUid);
    EXPECT_EQ(m_provider->ReleaseContext(other), 0u);
}

TEST_F(CspProviderTest, ContainersThatCannotBeUsedAreRefused) {
    fs::create_directories(m_store / "{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}" / "bad");
    test::WriteFile(m_store / "{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}" / "bad" / "key.pem", "-----BEGIN RSA PRIVATE KEY-----\n");
    struct Case {
        const char* label;
        std::string container;
        uint32_t acquire;
        uint32_t userKey;
    } cases[] = {
        {"missing container", "\\\\?\\{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}\\nobody", CspCode::NteBadKeyset, 0},
        {"a path out of the store", "\\\\?\\..\\anna", CspCode::NteBadKeyset, 0},
        {"no container name", "\\\\?\\{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}", CspCode::NteBadKeyset, 0},
        {"not a container path", "anna", CspCode::NteBadKeyset, 0},
        {"a key file that is no key", "\\\\?\\{5E1E9A8C-1D2B-4C3D-8E4F-A0B1C2D3E4F5}\\bad", 0, CspCode::NteNoKey},
    };
    for (const Case& c : cases) {
        uintptr_t prov = 0, key = 0;
        EXPECT_EQ(m_provider->AcquireContext(c.container, 0, prov), c.acquire) << c.label;
        if (c.acquire == 0) {
            EXPECT_EQ(m_provider->GetUserKey(prov, 1, key), c.userKey) << c.label;
            m_provider->ReleaseContext(prov);
        }
    }
    uintptr_t prov = 0;
    EXPECT_EQ(m_provider->AcquireContext(kAnna, CCspProvider::kNewKeyset, prov), CspCode::NteBadFlags);
}

TEST_F(CspProviderTest, PhoneContainerIsReachedThroughTheRelay) {
    // The phone's container 9, its 1024-bit key, its certificate and a signature it makes.
    m_phone.replies[0x2003] = {9, 0, 0, 0};
    std::vector<uint8_t> publicKey = {1, 0, 0, 0, 0x00, 0x04, 0, 0, 0x01, 0x00, 0x01, 0x00};
    publicKey.resize(12 + 128, 0xC5);
    m_phone.replies[0x2022] = publicKey;
    m_phone.replies[0x2032] = kCertificate;
    std::vector<uint8_t> phoneSignature(128);
    for (size_t i = 0; i < phoneSignature.size(); ++i) phoneSignature[i] = static_cast<uint8_t>(i);
    m_phone.replies[0x2024] = phoneSignature;

    uintptr_t prov = 0, key = 0, hash = 0;
    ASSERT_EQ(m_provider->AcquireContext("\\\\B\\PHONE-1\\work", 0, prov), 0u);
    ASSERT_EQ(m_provider->GetUserKey(prov, 1, key), 0u);
    std::vector<uint8_t> cert;
    ASSERT_EQ(m_provider->GetKeyParam(prov, key, kKpCertificate, cert), 0u);
    EXPECT_EQ(cert, kCertificate);
    uint8_t value[20];
    std::fill(std::begin(value), std::end(value), 0xAB);
    ASSERT_EQ(m_provider->CreateHash(prov, kCalgSha1, 0, hash), 0u);
    ASSERT_EQ(m_provider->SetHashParam(prov, hash, kHpHashVal, value), 0u);
    std::vector<uint8_t> signature;
    ASSERT_EQ(m_provider->SignHash(prov, hash, 1, 1, signature), 0u);
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), phoneSignature.rbegin()));

    const auto& sign = m_phone.requests.back();
    EXPECT_EQ(sign.deviceId, "PHONE-1");
    EXPECT_EQ(sign.subOpcode, 0x2024);
    ASSERT_EQ(sign.data.size(), 8u + 128);
    EXPECT_EQ(std::vector<uint8_t>(sign.data.begin(), sign.data.begin() + 8), (std::vector<uint8_t> {9, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(IsPkcs1Type1Block(std::vector<uint8_t>(sign.data.begin() + 8, sign.data.end()), value, 20));
    EXPECT_EQ(m_phone.requests.front().data, (std::vector<uint8_t> {'w', 'o', 'r', 'k', 0}));

    // A phone that answers with a modulus of another length than it claims.
    m_phone.replies[0x2022].pop_back();
    EXPECT_EQ(m_provider->GetUserKey(prov, 1, key), CspCode::NteBadData);
    m_provider->ReleaseContext(prov);
}

TEST(CspOutput, CopiesOrTellsTheSize) {
    const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
    uint8_t buffer[8] = {};
    struct Case {
        const char* label;
        bool withBuffer;
        uint32_t length;
        uint32_t rc;
    } cases[] = {
        {"size asked", false, 0, 0},
        {"buffer one short", true, 4, CspCode::MoreData},
        {"buffer exact", true, 5, 0},
        {"buffer larger", true, 8, 0},
    };
    for (const Case& c : cases) {
        uint32_t length = c.length;
        EXPECT_EQ(CopyCspOutput(value, c.withBuffer ? buffer : nullptr, &length), c.rc) << c.label;
        EXPECT_EQ(length, 5u) << c.label;
    }
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), value);
    EXPECT_EQ(CopyCspOutput(value, buffer, nullptr), CspCode::InvalidParameter);
}

}  // namespace
}  // namespace corvane
