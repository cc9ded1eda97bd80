// Feeds the BLE link's introduction and signal-sample checks with any bytes, as a phone or any
// local program may send them to the library stand-in or to a phone. Besides the sanitizers it
// checks their promises: nothing shorter than a whole introduction or sample is taken, a taken
// ID is at most 40 bytes without a NUL, and an introduction built from what was read reads the
// same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vxble_link.h"

using namespace corvane::vxble;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the input's end is a read past the heap block.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* in = bytes.empty() ? nullptr : bytes.data();
    Intro intro;
    if (ParseIntro(in, bytes.size(), intro)) {
        if (bytes.size() < kIntroSize || intro.id.size() > kIntroIdSize) std::abort();
        if (intro.id.find('\0') != std::string::npos) std::abort();
        if (intro.id.size() < kIntroIdSize) {
            uint8_t again[kIntroSize];
            BuildIntro(again, intro.kind, intro.id, intro.port);
            Intro reread;
            if (!ParseIntro(again, sizeof again, reread) || reread.kind != intro.kind || reread.port != intro.port ||
                reread.id != intro.id) {
                std::abort();
            }
        }
    } else if (bytes.size() >= kIntroSize && std::memcmp(bytes.data(), "VXB1", 4) == 0) {
        std::abort();
    }
    uint32_t rssi = 0;
    if (DecodeSignalSample(in, bytes.size(), rssi) != (bytes.size() >= kSignalSampleSize)) std::abort();
    if (rssi > 0xFFFF) std::abort();
    return 0;
}
