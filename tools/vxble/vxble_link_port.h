// Where vxble.dll reads its loopback TCP port: HKLM\SOFTWARE\Tovrel\BleStandIn, value LinkPort
// (REG_DWORD; kDefaultLinkPort when absent or unusable).
#pragma once

#include <cstdint>

namespace corvane::vxble {

inline constexpr const wchar_t* kLinkPortKey = L"SOFTWARE\\Tovrel\\BleStandIn";
inline constexpr const wchar_t* kLinkPortValue = L"LinkPort";

// The port under HKLM\`key` (the library is 64-bit, so the 64-bit view), by LinkPortFromValue.
uint16_t ReadLinkPort(const wchar_t* key = kLinkPortKey);

}  // namespace corvane::vxble
