// The provider DLL as advapi32 meets it: every entry point a provider must export, the output
// rule of CryptoAPI, and bad handles answered with errors. Loaded from beside the test program.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <string>

namespace {

using AcquireFn = BOOL(WINAPI*)(HCRYPTPROV*, LPSTR, DWORD, void*);
using ReleaseFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
using GetProvParamFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD);
using GetUserKeyFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD, HCRYPTKEY*);
using GetKeyParamFn = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD);
using DestroyHashFn = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTHASH);
using GenKeyFn = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);

class CspDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dll = ::LoadLibraryW(L"TovrelCsp.dll");
        ASSERT_NE(m_dll, nullptr) << ::GetLastError();
    }
    void TearDown() override {
        if (m_dll) ::FreeLibrary(m_dll);
    }
    template <typename Fn>
    Fn Entry(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_dll, name)));
    }
    HMODULE m_dll = nullptr;
};

TEST_F(CspDllTest, ExportsEveryProviderEntryPoint) {
    const char* const names[] = {"CPAcquireContext", "CPReleaseContext", "CPGenKey", "CPDeriveKey", "CPDestroyKey",
                                 "CPSetKeyParam", "CPGetKeyParam", "CPSetProvParam", "CPGetProvParam",
                                 "CPSetHashParam", "CPGetHashParam", "CPExportKey", "CPImportKey", "CPEncrypt",
                                 "CPDecrypt", "CPCreateHash", "CPHashData", "CPHashSessionKey", "CPSignHash",
                                 "CPDestroyHash", "CPVerifySignature", "CPGenRandom", "CPGetUserKey"};
    for (const char* name : names) EXPECT_NE(::GetProcAddress(m_dll, name), nullptr) << name;
}

TEST_F(CspDllTest, ProviderParamFollowsTheOutputRule) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(Entry<AcquireFn>("CPAcquireContext")(&prov, nullptr, CRYPT_VERIFYCONTEXT, nullptr));
    auto getProvParam = Entry<GetProvParamFn>("CPGetProvParam");
    const std::string name = "Tovrel pkcs11 CSP";
    DWORD size = 0;
    ASSERT_TRUE(getProvParam(prov, PP_NAME, nullptr, &size, 0));
    EXPECT_EQ(size, name.size() + 1);
    char buffer[64] = {};
    size = 4;
    EXPECT_FALSE(getProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(buffer), &size, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, name.size() + 1);
    size = sizeof buffer;
    ASSERT_TRUE(getProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(buffer), &size, 0));
    EXPECT_EQ(std::string(buffer), name);
    EXPECT_TRUE(Entry<ReleaseFn>("CPReleaseContext")(prov, 0));
}

TEST_F(CspDllTest, BadHandlesAndMissingContainersAnswerErrors) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(Entry<AcquireFn>("CPAcquireContext")(&prov, nullptr, CRYPT_VERIFYCONTEXT, nullptr));
    HCRYPTKEY key = 0;
    HCRYPTPROV none = 0;
    char missing[] = "\\\\?\\{00000000-0000-0000-0000-000000000000}\\nobody";
    DWORD size = 0;
    auto getUserKey = Entry<GetUserKeyFn>("CPGetUserKey");
    auto getKeyParam = Entry<GetKeyParamFn>("CPGetKeyParam");
    auto destroyHash = Entry<DestroyHashFn>("CPDestroyHash");
    auto acquire = Entry<AcquireFn>("CPAcquireContext");
    auto genKey = Entry<GenKeyFn>("CPGenKey");
    struct Case {
        const char* label;
        std::function<BOOL()> call;
        HRESULT error;
    } cases[] = {
        {"user key of no context", [&] { return getUserKey(0x7777, AT_KEYEXCHANGE, &key); }, NTE_BAD_UID},
        {"key param of no key", [&] { return getKeyParam(prov, 0x7777, KP_CERTIFICATE, nullptr, &size, 0); },
         NTE_BAD_KEY},
        {"destroy no hash", [&] { return destroyHash(prov, 0x7777); }, NTE_BAD_HASH},
        {"missing container", [&] { return acquire(&none, missing, CRYPT_SILENT, nullptr); }, NTE_BAD_KEYSET},
        {"an entry point the stand-in does not offer", [&] { return genKey(prov, CALG_RSA_KEYX, 0, &key); },
         E_NOTIMPL},
    };
    for (const Case& c : cases) {
        ::SetLastError(0);
        EXPECT_FALSE(c.call()) << c.label;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(c.error)) << c.label;
    }
    EXPECT_TRUE(Entry<ReleaseFn>("CPReleaseContext")(prov, 0));
}

}  // namespace
