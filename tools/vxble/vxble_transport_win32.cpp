#include <windows.h>

#include "vxble_link.h"
#include "vxble_link_port.h"
#include "vxble_transport.h"

namespace corvane::vxble {

uint16_t ReadLinkPort(const wchar_t* key) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key, kLinkPortValue, RRF_RT_ANY,
                                      &type, &value, &size);
    return LinkPortFromValue(rc == ERROR_SUCCESS, type == REG_DWORD && size == sizeof value, value);
}

// There is no simulated radio on Windows: the library's radio is there while it runs.
std::unique_ptr<ILinkTransport> MakeDefaultLinkTransport() { return MakeTcpLinkTransport(ReadLinkPort(), nullptr); }

}  // namespace corvane::vxble
