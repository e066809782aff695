// The exact division tables of span_kernels.h.
#include "span_kernels.h"

#include <array>

namespace rastrum {

namespace {

constexpr std::array<uint64_t, kReciprocalCounts> reciprocalTable() {
    std::array<uint64_t, kReciprocalCounts> m{};
    // Starting at 2 avoids dividing by zero, and for n = 1 the sum would wrap to 0; divideByCount
    // answers a count of 1 before reading the table.
    for (int32_t n = 2; n < kReciprocalCounts; ++n)
        m[static_cast<size_t>(n)] = ~uint64_t{0} / static_cast<uint64_t>(n) + 1;
    return m;
}

constexpr std::array<double, kRampReciprocals> rampTable() {
    std::array<double, kRampReciprocals> r{};
    for (int32_t n = 1; n < kRampReciprocals; ++n)
        r[static_cast<size_t>(n)] = 4294967296.0 / n;
    return r;
}

} // namespace

// The header's extern declarations give these constexpr tables external linkage.
constexpr std::array<uint64_t, kReciprocalCounts> countReciprocals = reciprocalTable();
constexpr std::array<double, kRampReciprocals> rampReciprocals = rampTable();

} // namespace rastrum
