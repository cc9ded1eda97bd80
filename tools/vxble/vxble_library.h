// What a test may do to the BLE library stand-in beyond its nine calls.
#pragma once

#include <memory>

#include "vxble_transport.h"

namespace corvane::vxble {

// Replaces the link transport while the library's BLE service is stopped; false while it runs.
bool UseLinkTransport(std::unique_ptr<ILinkTransport> transport);

}  // namespace corvane::vxble
