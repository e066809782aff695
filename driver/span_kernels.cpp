// The exact division table of span_kernels.h and the strategy that lines
// and fills use: the fastest the processor has, or the one a test or a
// benchmark forces.
#include "span_kernels.h"
#include "span_kernels_x86.h"

#include <array>
#include <atomic>

namespace rastrum {

namespace {

constexpr std::array<uint64_t, kReciprocalCounts> reciprocalTable() {
    std::array<uint64_t, kReciprocalCounts> m{};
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

constexpr std::array<uint64_t, kReciprocalCounts> countReciprocals = reciprocalTable();
constexpr std::array<double, kRampReciprocals> rampReciprocals = rampTable();

#if RASTRUM_X86_KERNELS

namespace {

using namespace span_x86;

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

// The span loops of a strategy, and whether it exists here: the vector ones
// where the build has them and the processor runs them.
bool kernelsOf(Strategy strategy, const SpanKernels **kernels) {
    *kernels = nullptr;
#if RASTRUM_X86_KERNELS
    static const bool avx2 = hasAvx2();
    switch (strategy) {
    case Strategy::kAuto:
        *kernels = avx2 ? &kAvx2Kernels : &kSse2Kernels;
        return true;
    case Strategy::kSse2:
        *kernels = &kSse2Kernels;
        return true;
    case Strategy::kAvx2:
        *kernels = avx2 ? &kAvx2Kernels : nullptr;
        return avx2;
    case Strategy::kReference:
    case Strategy::kPortable:
        return true;
    }
    return false;
#else
    return strategy == Strategy::kAuto || strategy == Strategy::kReference ||
           strategy == Strategy::kPortable;
#endif
}

const SpanKernels *autoKernels() {
    const SpanKernels *kernels = nullptr;
    kernelsOf(Strategy::kAuto, &kernels);
    return kernels;
}

std::atomic<const SpanKernels *> activeKernels{autoKernels()};
std::atomic<bool> reference{false};

} // namespace

const char *strategyName(Strategy strategy) {
    switch (strategy) {
    case Strategy::kAuto:
        return "auto";
    case Strategy::kReference:
        return "reference";
    case Strategy::kPortable:
        return "portable";
    case Strategy::kSse2:
        return "sse2";
    case Strategy::kAvx2:
        return "avx2";
    }
    return "?";
}

bool strategyAvailable(Strategy strategy) {
    const SpanKernels *kernels = nullptr;
    return kernelsOf(strategy, &kernels);
}

bool forceStrategy(Strategy strategy) {
    const SpanKernels *kernels = nullptr;
    if (!kernelsOf(strategy, &kernels)) return false;
    activeKernels.store(kernels, std::memory_order_relaxed);
    reference.store(strategy == Strategy::kReference, std::memory_order_relaxed);
    return true;
}

const SpanKernels *activeSpanKernels() {
    return activeKernels.load(std::memory_order_relaxed);
}

bool referenceWalks() {
    return reference.load(std::memory_order_relaxed);
}

} // namespace rastrum
