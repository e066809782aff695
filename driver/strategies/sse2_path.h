// The SSE2 strategy's entry points into the scan converter: the portable
// walks, the SSE2 loops of span_kernels_x86.h for the runs of the
// untextured fills and the block loop of textured_blocks.h for the
// textured ones. SSE2 is part of every x86-64 processor.
#pragma once

#include "fill.h"
#include "span_kernels_x86.h"
#include "strategies/textured_blocks.h"

#if RASTRUM_X86_KERNELS

namespace rastrum {
namespace fill {
namespace {

struct Sse2Path : ReferencePath {
    static constexpr bool kStepByStep = false;
    static constexpr bool kSpanLoops = true;

    template <bool kHasDepth, bool kLevels> static bool runKernel(const SpanRun &run) {
        return span_x86::sse2Run<kHasDepth, kLevels>(run);
    }
    template <bool kVertexColors, unsigned Mask>
    static bool texturedRun(const spans::TexturedFillByte<kVertexColors> &rule, int32_t y,
                            uint8_t *frameRow, uint16_t *depthRow, int32_t x, int32_t xEnd,
                            bool stipple, const spans::SpanChannels<Mask> &ch,
                            const SpanEdge &start, const SpanEdge &end) {
        return spans::texturedRun<spans::SseArgumentLanes>(rule, y, frameRow, depthRow, x, xEnd,
                                                           stipple, ch, start, end);
    }
};

} // namespace
} // namespace fill
} // namespace rastrum

#endif // RASTRUM_X86_KERNELS
