// The exact division table of span_kernels.h and the choice of the vector
// loops (span_kernels_x86.h) that fills use: the fastest the processor has,
// or the one a test forces.
#include "span_kernels.h"
#include "span_kernels_x86.h"

#include <array>
#include <atomic>

namespace rastrum {

namespace {

// Builds two reciprocal tables at compile time and holds one process-wide pointer to the vector
// loops in use. The pointer starts at the automatic choice, forceSpanPath replaces it and
// activeSpanKernels reads it; null means the per-pixel loop.
constexpr std::array<uint64_t, kReciprocalCounts> reciprocalTable() {
    std::array<uint64_t, kReciprocalCounts> m{};
    // Starts at 2 because the entry for 1 would wrap to 0. For n = 3 the entry is
    // 0x5555555555555556, and three times that is 2^64 + 2.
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

// The extern declarations in the header give these constants external linkage, which constexpr
// alone would not.
constexpr std::array<uint64_t, kReciprocalCounts> countReciprocals = reciprocalTable();
constexpr std::array<double, kRampReciprocals> rampReciprocals = rampTable();

#if RASTRUM_X86_KERNELS

namespace {

using namespace span_x86;

// The first template argument selects depth, the second levels, in the field order of SpanKernels.
constexpr SpanKernels kSse2Kernels{&sse2Run<false, false>, &sse2Run<true, false>,
                                   &sse2Run<false, true>, &sse2Run<true, true>, false};

constexpr SpanKernels kAvx2Kernels{&avx2Run<false, false>, &avx2Run<true, false>,
                                   &avx2Run<false, true>, &avx2Run<true, true>, true};

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

#endif // RASTRUM_X86_KERNELS

namespace {

const SpanKernels *kernelsOf(SpanPath path) {
#if RASTRUM_X86_KERNELS
    // A local static is set on first use, so it is ready when activeKernels is initialized below.
    static const bool avx2 = hasAvx2();
    switch (path) {
    case SpanPath::kAuto:
        return avx2 ? &kAvx2Kernels : &kSse2Kernels;
    case SpanPath::kSse2:
        return &kSse2Kernels;
    case SpanPath::kAvx2:
        // Null here means unavailable, but for kScalar it is the valid choice, so
        // spanPathAvailable tests kScalar by name.
        return avx2 ? &kAvx2Kernels : nullptr;
    case SpanPath::kScalar:
        return nullptr;
    }
#else
    (void)path;
#endif
    return nullptr;
}

std::atomic<const SpanKernels *> activeKernels{kernelsOf(SpanPath::kAuto)};

} // namespace

bool spanPathAvailable(SpanPath path) {
    return path == SpanPath::kAuto || path == SpanPath::kScalar || kernelsOf(path) != nullptr;
}

bool forceSpanPath(SpanPath path) {
    // A refused path leaves the current choice in place.
    if (!spanPathAvailable(path)) return false;
    activeKernels.store(kernelsOf(path), std::memory_order_relaxed);
    return true;
}

const SpanKernels *activeSpanKernels() {
    return activeKernels.load(std::memory_order_relaxed);
}

} // namespace rastrum
