// The unsigned type twice as wide as a limb of a big number, for a limb product with its carry.
#pragma once

#include <cstdint>

namespace corvane {

template <typename Word>
struct WideWord;
template <>
struct WideWord<uint32_t> {
    using Type = uint64_t;
};
#if defined(__SIZEOF_INT128__)
template <>
struct WideWord<uint64_t> {
    __extension__ typedef unsigned __int128 Type;
};
#endif

}  // namespace corvane
