// The calls of the Bluetooth API stand-in and their parameter blocks, laid out as the system
// library's (the size fields are checked).
#pragma once

#include <windows.h>

#include <cstdint>

#define BTSTANDIN_EXPORT extern "C" __declspec(dllexport)

struct BtFindRadioParams {
    DWORD dwSize;  // 4
};

struct BtRadioInfo {
    DWORD dwSize;  // 520
    uint64_t address;
    WCHAR szName[248];
    ULONG ulClassofDevice;
    USHORT lmpSubversion;
    USHORT manufacturer;
};
static_assert(sizeof(BtFindRadioParams) == 4);
static_assert(sizeof(BtRadioInfo) == 520);

BTSTANDIN_EXPORT HANDLE WINAPI BluetoothFindFirstRadio(const BtFindRadioParams* params, HANDLE* radio);
BTSTANDIN_EXPORT BOOL WINAPI BluetoothFindNextRadio(HANDLE find, HANDLE* radio);
BTSTANDIN_EXPORT BOOL WINAPI BluetoothFindRadioClose(HANDLE find);
BTSTANDIN_EXPORT DWORD WINAPI BluetoothGetRadioInfo(HANDLE radio, BtRadioInfo* info);
