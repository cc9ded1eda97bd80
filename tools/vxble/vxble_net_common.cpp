#include "vxble_net.h"

namespace corvane::vxble {

bool ReceiveAll(LinkSocket s, uint8_t* out, size_t size, int ms) {
    size_t done = 0;
    while (done < size) {
        if (WaitReadable(s, ms) <= 0) return false;
        const long n = ReceiveSome(s, out + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(LinkSocket s, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const long n = SendSome(s, data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace corvane::vxble
