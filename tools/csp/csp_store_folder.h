// The key store of the provider stand-in on Windows: "Corvane\csp" under the program-data
// folder (C:\ProgramData\Corvane\csp), one folder per device id, one per container in it.
#pragma once

#include <string>

namespace corvane {

std::string CspStoreFolder();

}  // namespace corvane
