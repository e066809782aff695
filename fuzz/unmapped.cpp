// The frame-buffer check of fuzz_driver, in a file of its own so that it can
// be built without comparison tracing: it runs over every pixel after every
// call, and traced it cost more than the calls themselves.
#include <cstdint>

int64_t firstUnmapped(const uint8_t *bytes, int64_t count, const bool allowed[256]) {
    for (int64_t i = 0; i < count; ++i)
        if (!allowed[bytes[i]]) return i;
    return -1;
}
