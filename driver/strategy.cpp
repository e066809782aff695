// The one place that chooses how lines and fills are drawn: the fastest
// strategy the build has and the processor runs, or the one a test or a
// benchmark forces. A call reads the choice once, when it begins.
#include "strategy.h"

#include <atomic>

namespace rastrum {

namespace {

#if defined(__x86_64__) && defined(__SSE2__)
constexpr bool kVectorStrategies = true;

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
constexpr bool kVectorStrategies = false;

bool processorHasAvx2() {
    return false;
}
#endif

// kAuto resolved to what it names here.
Strategy fastest() {
    static const bool avx2 = processorHasAvx2();
    if (avx2) return Strategy::kAvx2;
    return kVectorStrategies ? Strategy::kSse2 : Strategy::kPortable;
}

Strategy resolved(Strategy strategy) {
    return strategy == Strategy::kAuto ? fastest() : strategy;
}

FillEntry fillOf(Strategy strategy) {
    switch (strategy) {
    case Strategy::kReference:
        return &fillByReference;
    case Strategy::kSse2:
        return &fillBySse2;
    case Strategy::kAvx2:
        return &fillByAvx2;
    case Strategy::kAuto:
    case Strategy::kPortable:
        break;
    }
    return &fillByPortable;
}

std::atomic<Strategy> active{fastest()};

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
    switch (strategy) {
    case Strategy::kAuto:
    case Strategy::kReference:
    case Strategy::kPortable:
        return true;
    case Strategy::kSse2:
        return kVectorStrategies;
    case Strategy::kAvx2:
        return fastest() == Strategy::kAvx2;
    }
    return false;
}

bool forceStrategy(Strategy strategy) {
    if (!strategyAvailable(strategy)) return false;
    active.store(resolved(strategy), std::memory_order_relaxed);
    return true;
}

Strategy activeStrategy() {
    return active.load(std::memory_order_relaxed);
}

bool referenceWalks() {
    return activeStrategy() == Strategy::kReference;
}

FillEntry fillEntry() {
    return fillOf(activeStrategy());
}

} // namespace rastrum
