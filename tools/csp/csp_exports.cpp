// The provider's CryptoAPI entry points, as advapi32 calls a provider DLL named by its "Image
// Path": the 23 CP functions, each a thin call into CCspProvider. advapi32 passes the handles the
// provider gave out (its own handles wrap them); an error is SetLastError and FALSE. The entry
// points the service never calls answer E_NOTIMPL.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>

#include <memory>
#include <mutex>
#include <vector>

#include "csp_provider.h"
#include "csp_store_folder.h"
#include "csp_winsock_link.h"

namespace {

// advapi32 hands the provider its function table for image checks and the caller's window; the
// stand-in has no use for either and never reads it.
using ProviderTable = void*;

using corvane::CCspProvider;
using corvane::CopyCspOutput;
namespace CspCode = corvane::CspCode;

// The provider object of this process, made on the first call (never at load: DllMain may not
// start Windows Sockets or read the known folders).
struct ProviderState {
    std::once_flag once;
    std::unique_ptr<corvane::CCspWinsockLink> link;
    std::unique_ptr<CCspProvider> provider;
};
ProviderState g_state;

uint32_t FillRandom(uint8_t* buffer, size_t size) {
    while (size > 0) {
        const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (::BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return CspCode::NteFail;
        buffer += chunk;
        size -= chunk;
    }
    return 0;
}

CCspProvider& Provider() {
    std::call_once(g_state.once, [] {
        g_state.link = std::make_unique<corvane::CCspWinsockLink>();
        g_state.provider = std::make_unique<CCspProvider>(corvane::CspStoreFolder(), '\\', g_state.link.get(), FillRandom);
    });
    return *g_state.provider;
}

BOOL Answer(uint32_t rc) {
    if (rc == 0) return TRUE;
    ::SetLastError(rc);
    return FALSE;
}

BOOL Output(uint32_t rc, const std::vector<uint8_t>& value, BYTE* buffer, DWORD* length) {
    if (rc != 0) return Answer(rc);
    static_assert(sizeof(DWORD) == sizeof(uint32_t));
    return Answer(CopyCspOutput(value, buffer, reinterpret_cast<uint32_t*>(length)));
}

BOOL NotOffered() { return Answer(CspCode::ENotImpl); }

}  // namespace

extern "C" {

BOOL WINAPI CPAcquireContext(HCRYPTPROV* phProv, LPSTR szContainer, DWORD dwFlags, ProviderTable) {
    if (!phProv) return Answer(CspCode::InvalidParameter);
    uintptr_t prov = 0;
    const uint32_t rc = Provider().AcquireContext(szContainer ? szContainer : "", dwFlags, prov);
    *phProv = prov;
    return Answer(rc);
}

BOOL WINAPI CPReleaseContext(HCRYPTPROV hProv, DWORD) { return Answer(Provider().ReleaseContext(hProv)); }

BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    if (!phUserKey) return Answer(CspCode::InvalidParameter);
    uintptr_t key = 0;
    const uint32_t rc = Provider().GetUserKey(hProv, dwKeySpec, key);
    *phUserKey = key;
    return Answer(rc);
}

BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
    std::vector<uint8_t> value;
    return Output(Provider().GetKeyParam(hProv, hKey, dwParam, value), value, pbData, pdwDataLen);
}

BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD) {
    return Answer(Provider().SetKeyParam(hProv, hKey, dwParam, pbData));
}

BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags,
                        BYTE* pbData, DWORD* pdwDataLen) {
    if (hPubKey != 0) return Answer(CspCode::NteBadKey);
    if (dwFlags != 0) return Answer(CspCode::NteBadFlags);
    std::vector<uint8_t> blob;
    return Output(Provider().ExportKey(hProv, hKey, dwBlobType, blob), blob, pbData, pdwDataLen);
}

BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey) { return Answer(Provider().DestroyKey(hProv, hKey)); }

BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
    std::vector<uint8_t> value;
    return Output(Provider().GetProvParam(hProv, dwParam, value), value, pbData, pdwDataLen);
}

BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (!phHash) return Answer(CspCode::InvalidParameter);
    if (dwFlags != 0) return Answer(CspCode::NteBadFlags);
    uintptr_t hash = 0;
    const uint32_t rc = Provider().CreateHash(hProv, Algid, hKey, hash);
    *phHash = hash;
    return Answer(rc);
}

BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD) {
    return Answer(Provider().SetHashParam(hProv, hHash, dwParam, pbData));
}

BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
    std::vector<uint8_t> value;
    return Output(Provider().GetHashParam(hProv, hHash, dwParam, value), value, pbData, pdwDataLen);
}

BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR, DWORD dwFlags, BYTE* pbSignature,
                       DWORD* pdwSigLen) {
    std::vector<uint8_t> signature;
    return Output(Provider().SignHash(hProv, hHash, dwKeySpec, dwFlags, signature), signature, pbSignature, pdwSigLen);
}

BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) { return Answer(Provider().DestroyHash(hProv, hHash)); }

BOOL WINAPI CPGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    return Answer(Provider().GenRandom(hProv, pbBuffer, dwLen));
}

BOOL WINAPI CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*) { return NotOffered(); }
BOOL WINAPI CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*) { return NotOffered(); }
BOOL WINAPI CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD) { return NotOffered(); }
BOOL WINAPI CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*) { return NotOffered(); }
BOOL WINAPI CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD) { return NotOffered(); }
BOOL WINAPI CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*) { return NotOffered(); }
BOOL WINAPI CPHashData(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD) { return NotOffered(); }
BOOL WINAPI CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) { return NotOffered(); }
BOOL WINAPI CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
    return NotOffered();
}
BOOL WINAPI CPDuplicateHash(HCRYPTPROV, HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH*) { return NotOffered(); }
BOOL WINAPI CPDuplicateKey(HCRYPTPROV, HCRYPTKEY, DWORD*, DWORD, HCRYPTKEY*) { return NotOffered(); }

}  // extern "C"
