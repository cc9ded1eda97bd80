// A stand-in for the system's Bluetooth API library, BluetoothApis.dll, for a Windows without a
// Bluetooth radio of its own (Wine): it offers one radio, there for as long as the library is
// loaded, through the radio enumeration calls the service makes. Installed in the system folder
// and loaded in place of the system's own library (under Wine: WINEDLLOVERRIDES bluetoothapis=n).
#include <windows.h>

#include <cstring>
#include <new>

#include "bluetooth_apis.h"

namespace {

// The enumeration handle: one radio, handed out by the first call.
struct RadioFind {
    uint32_t magic;
};
constexpr uint32_t kFindMagic = 0x52414449;  // "RADI"

bool IsFind(HANDLE find) {
    return find != nullptr && find != INVALID_HANDLE_VALUE && static_cast<RadioFind*>(find)->magic == kFindMagic;
}

}  // namespace

BTSTANDIN_EXPORT HANDLE WINAPI BluetoothFindFirstRadio(const BtFindRadioParams* params, HANDLE* radio) {
    if (!params || !radio || params->dwSize != sizeof(BtFindRadioParams)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A real handle, so that the caller's CloseHandle on it succeeds.
    HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handle) return nullptr;
    auto* find = new (std::nothrow) RadioFind {kFindMagic};
    if (!find) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *radio = handle;
    return find;
}

BTSTANDIN_EXPORT BOOL WINAPI BluetoothFindNextRadio(HANDLE find, HANDLE* radio) {
    if (!IsFind(find) || !radio) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BTSTANDIN_EXPORT BOOL WINAPI BluetoothFindRadioClose(HANDLE find) {
    if (!IsFind(find)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* f = static_cast<RadioFind*>(find);
    f->magic = 0;
    delete f;
    return TRUE;
}

BTSTANDIN_EXPORT DWORD WINAPI BluetoothGetRadioInfo(HANDLE radio, BtRadioInfo* info) {
    if (!radio || radio == INVALID_HANDLE_VALUE || !info) return ERROR_INVALID_PARAMETER;
    if (info->dwSize != sizeof(BtRadioInfo)) return ERROR_REVISION_MISMATCH;
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof(BtRadioInfo);
    info->address = 0x00C0FFEE0001ULL;
    static constexpr wchar_t kName[] = L"Corvane stand-in radio";
    std::memcpy(info->szName, kName, sizeof kName);
    return ERROR_SUCCESS;
}
