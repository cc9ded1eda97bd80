#include "csp_store_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/text.h"

namespace corvane {

std::string CspStoreFolder() {
    PWSTR folder = nullptr;
    std::string result = "C:\\ProgramData";
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder) {
        result = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(folder)));
    }
    ::CoTaskMemFree(folder);
    return result + "\\Corvane\\csp";
}

}  // namespace corvane
