// The vector loops of span_kernels.h: SSE2, which every x86-64 processor
// has, and AVX2, taken where the processor reports it. The SSE2 strategy
// (strategies/sse2_path.h) calls the SSE2 loops; the AVX2 strategy
// (strategies/avx2_path.h), compiled for AVX2 whole, inlines the AVX2
// ones. Every AVX2 function here carries its target attribute itself, so
// each unit that includes this header compiles it alike. Elsewhere only
// the per-pixel loop exists.
//
// Lane arithmetic is the per-pixel loop's, exactly: the value at pixel
// x + i is start + i * step in wrapping int32, the dither offsets and
// pattern bytes repeat every four pixels, the colour index is formed per
// lane from the shifted sums through the level tables (SSE2: limited to the
// top level, which is what the tables give on levels within 0 ... full
// level), and PaletteMap is looked up per lane. The depth test is a mask: a
// pixel is kept where its depth is not below the stored one and, when
// stippling, where it is one of the drawn pixels.
//
// A run is filled in blocks of the vector width (AVX2 levels: pairs of
// blocks, which share one palette lookup); its last block (pair) is placed
// to end on the run's last pixel and may cover pixels already filled.
// Filling a pixel again gives the same byte and depth (its depth, once
// stored, passes the test again), so the overlap changes nothing. AVX2
// fills a run of up to eight pixels as one eight-pixel block of the row
// (one 32-bit lane a pixel), and a longer run shorter than its sixteen-
// pixel block as one such block, each from the run's first pixel or ending
// on its last, with the lanes outside the run masked off; where the row has
// no room for that it hands the run to the SSE2 loop. Runs shorter than
// kShortestKernelRun, and runs the SSE2 loop gets shorter than its block,
// stay with the per-pixel loop. The colour fills compiled for AVX2 also
// take their rows of up to kAvx2RowBlocks pixels, spans of one to three
// pixels included, straight from the scan tables into eight-pixel blocks
// (avx2ColourRow8); a row of one block tests its depths before it forms
// any colour level, and a row of up to kAvx2HiddenTest pixels that are all
// hidden ends with the depth test of its blocks.
#pragma once

#include "raster.h"
#include "span_kernels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#define RASTRUM_X86_KERNELS 1
#include <immintrin.h>

namespace rastrum {
namespace span_x86 {

inline int32_t wrapAt(int32_t start, int32_t step, int32_t i) {
    return static_cast<int32_t>(static_cast<uint32_t>(start) +
                                static_cast<uint32_t>(i) * static_cast<uint32_t>(step));
}

// The channel values at a block's first pixel, stepped block by block.
struct BlockStart {
    int32_t z, r, g, b;

    BlockStart(const SpanRun &s, int32_t i)
        : z(wrapAt(s.z, s.dz, i)), r(wrapAt(s.r, s.dr, i)), g(wrapAt(s.g, s.dg, i)),
          b(wrapAt(s.b, s.db, i)) {}
};

// The four pattern bytes from column phase c on, as one little-endian word.
inline int32_t patternWord(const uint8_t bytes[4], int32_t c) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    const int shift = 8 * c;
    return static_cast<int32_t>(shift == 0 ? word : (word >> shift) | (word << (32 - shift)));
}

// ---- SSE2: eight pixels a block ----------------------------------------------

constexpr int32_t kSse2Block = 8;

// Lanes 0 ... 3 of a channel: start + j * step for j = first ... first + 3.
inline __m128i sse2Steps(int32_t step, int32_t first) {
    const __m128i d = _mm_set1_epi32(step);
    const __m128i one = _mm_slli_si128(d, 4), two = _mm_slli_si128(one, 4);
    const __m128i ramp = _mm_add_epi32(_mm_add_epi32(one, two), _mm_slli_si128(two, 4));
    return first == 0 ? ramp : _mm_add_epi32(ramp, _mm_set1_epi32(wrapAt(0, step, first)));
}

// What depends on a block's column phase and stipple parity.
struct Sse2Phase {
    __m128i dither[3]; // per channel, lanes j = 0 ... 3 (and so 4 ... 7)
    __m128i pattern;   // eight bytes (and eight more)
    __m128i drawn;     // eight 16-bit lanes, all ones where the pixel may be drawn

    Sse2Phase(const SpanRun &s, int32_t i) {
        const int32_t c = (s.x + i) & 3;
        for (int k = 0; k < 3; ++k) {
            const int32_t *row = s.dither[k];
            dither[k] =
                row ? _mm_setr_epi32(row[c], row[(c + 1) & 3], row[(c + 2) & 3], row[(c + 3) & 3])
                    : _mm_setzero_si128();
        }
        pattern = _mm_set1_epi32(patternWord(s.bytes, c));
        // Lane j is pixel i + j; the run's pixel 0 is a drawn one.
        drawn = !s.stipple     ? _mm_set1_epi16(-1)
                : (i & 1) == 0 ? _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0)
                               : _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    }
};

// Low 16 bits of (z >> 12) for eight lanes.
inline __m128i sse2Depths(__m128i zLo, __m128i zHi) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(zLo, 4), 16),
                           _mm_srai_epi32(_mm_slli_epi32(zHi, 4), 16));
}

// One channel's level, (value + offset) >> 16 limited to `top`, in eight
// 16-bit lanes.
inline __m128i sse2Level(__m128i lo, __m128i hi, __m128i offset, int16_t top) {
    const __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, offset), 16),
                                      _mm_srai_epi32(_mm_add_epi32(hi, offset), 16));
    return _mm_min_epi16(l, _mm_set1_epi16(top));
}

template <bool kDepth, bool kLevels> bool sse2Run(const SpanRun &run) {
    // A copy, which the frame-buffer stores cannot alias.
    const SpanRun s = run;
    if (s.count < kSse2Block) return false; // the per-pixel loop's
    const int32_t last = s.count - kSse2Block;
    const __m128i zStepLo = sse2Steps(s.dz, 0), zStepHi = sse2Steps(s.dz, 4);
    const __m128i rStepLo = sse2Steps(s.dr, 0), rStepHi = sse2Steps(s.dr, 4);
    const __m128i gStepLo = sse2Steps(s.dg, 0), gStepHi = sse2Steps(s.dg, 4);
    const __m128i bStepLo = sse2Steps(s.db, 0), bStepHi = sse2Steps(s.db, 4);
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const Sse2Phase body(s, 0), tail(s, last);

    for (int32_t i = 0;;) {
        const Sse2Phase &phase = i == last ? tail : body;
        const BlockStart at(s, i);
        uint8_t *const frame = s.frame + s.x + i;
        __m128i keep = phase.drawn;
        __m128i depths = _mm_setzero_si128(), stored = _mm_setzero_si128();
        if constexpr (kDepth) {
            const __m128i z = _mm_set1_epi32(at.z);
            depths = sse2Depths(_mm_add_epi32(z, zStepLo), _mm_add_epi32(z, zStepHi));
            stored = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.depth + s.x + i));
            const __m128i hidden =
                _mm_cmpgt_epi16(_mm_xor_si128(stored, bias), _mm_xor_si128(depths, bias));
            keep = _mm_andnot_si128(hidden, keep);
        }
        if (_mm_movemask_epi8(keep) != 0) {
            __m128i bytes;
            if constexpr (kLevels) {
                const __m128i r = _mm_set1_epi32(at.r), g = _mm_set1_epi32(at.g),
                              b = _mm_set1_epi32(at.b);
                const __m128i red = sse2Level(_mm_add_epi32(r, rStepLo), _mm_add_epi32(r, rStepHi),
                                              phase.dither[0], 4);
                const __m128i green = sse2Level(_mm_add_epi32(g, gStepLo),
                                                _mm_add_epi32(g, gStepHi), phase.dither[1], 7);
                const __m128i blue = sse2Level(_mm_add_epi32(b, bStepLo), _mm_add_epi32(b, bStepHi),
                                               phase.dither[2], 4);
                const __m128i index =
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(red, _mm_set1_epi16(40)),
                                                _mm_mullo_epi16(green, _mm_set1_epi16(5))),
                                  blue);
                alignas(16) uint16_t lanes[8];
                _mm_store_si128(reinterpret_cast<__m128i *>(lanes), index);
                uint64_t packed = 0;
                for (int j = 0; j < 8; ++j)
                    packed |= static_cast<uint64_t>(s.map[lanes[j]]) << (8 * j);
                bytes = _mm_cvtsi64_si128(static_cast<long long>(packed));
            } else {
                bytes = phase.pattern;
            }
            const __m128i keepBytes = _mm_packs_epi16(keep, keep);
            const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(frame));
            _mm_storel_epi64(
                reinterpret_cast<__m128i *>(frame),
                _mm_or_si128(_mm_and_si128(keepBytes, bytes), _mm_andnot_si128(keepBytes, old)));
            if constexpr (kDepth) {
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(s.depth + s.x + i),
                    _mm_or_si128(_mm_and_si128(keep, depths), _mm_andnot_si128(keep, stored)));
            }
        }
        if (i == last) break;
        i = std::min(i + kSse2Block, last);
    }
    return true;
}

// ---- AVX2: sixteen pixels a block --------------------------------------------
//
// A block's 32-bit lanes are held in two registers, the even pixels
// 0, 2, ... 14 and the odd pixels 1, 3, ... 15: the high halves of the odd
// register, blended with the even register shifted down by 16 bits, are
// the sixteen 16-bit results in pixel order. The dither offsets repeat with
// the lanes, so they are added to the lane steps once per run.

#define RASTRUM_AVX2 __attribute__((target("avx2")))
#define RASTRUM_AVX2_ALWAYS __attribute__((target("avx2"), always_inline))
#define RASTRUM_AVX2_INLINE RASTRUM_AVX2_ALWAYS inline

constexpr int32_t kAvx2Block = 16;

// Lanes j of the even (odd) register: 2j (2j + 1) times the step.
struct Avx2Steps {
    __m256i z[2], r[2], g[2], b[2]; // [even, odd]

    RASTRUM_AVX2_INLINE explicit Avx2Steps(const SpanRun &s) {
        set(z, s.dz);
        set(r, s.dr);
        set(g, s.dg);
        set(b, s.db);
    }

private:
    RASTRUM_AVX2_INLINE static void set(__m256i (&lanes)[2], int32_t step) {
        const __m256i d = _mm256_set1_epi32(step);
        lanes[0] = _mm256_mullo_epi32(d, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
        lanes[1] = _mm256_add_epi32(lanes[0], d);
    }
};

// Entry 4 m + c: the offsets of dither matrix row m at columns c and
// c + 2 (mod 4), as one little-endian pair.
constexpr std::array<uint64_t, 16> kDitherPairs = [] {
    std::array<uint64_t, 16> pairs{};
    for (size_t m = 0; m < 4; ++m)
        for (size_t c = 0; c < 4; ++c)
            pairs[4 * m + c] =
                static_cast<uint32_t>(kDitherMatrix[m][c]) |
                static_cast<uint64_t>(static_cast<uint32_t>(kDitherMatrix[m][(c + 2) & 3])) << 32;
    return pairs;
}();

// Which row of kDitherMatrix `row` is.
inline size_t ditherRowIndex(const int32_t *row) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(&kDitherMatrix[0][0]);
    return (reinterpret_cast<uintptr_t>(row) - first) / sizeof(kDitherMatrix[0]);
}

// The dither offsets of the even (odd) pixels of a block whose first pixel
// is in column phase c: columns c and c + 2 (c + 1 and c + 3) alternating.
// `row` is a row of kDitherMatrix (DitherRow).
RASTRUM_AVX2_INLINE __m256i avx2Offsets(const int32_t *row, int32_t c) {
    return _mm256_set1_epi64x(
        static_cast<long long>(kDitherPairs[4 * ditherRowIndex(row) + static_cast<size_t>(c & 3)]));
}

// What depends on a block's column phase and stipple parity: the lane
// steps with the dither offsets added, the pattern bytes and the pixels
// drawn.
struct Avx2Phase {
    __m256i z[2], r[2], g[2], b[2]; // [even, odd]
    __m128i pattern;                // sixteen bytes
    __m256i drawn;                  // sixteen 16-bit lanes

    RASTRUM_AVX2_INLINE Avx2Phase(const SpanRun &s, const Avx2Steps &steps, int32_t i) {
        const int32_t c = (s.x + i) & 3;
        for (int odd = 0; odd < 2; ++odd) {
            z[odd] = steps.z[odd];
            r[odd] = withOffsets(steps.r[odd], s.dither[0], c + odd);
            g[odd] = withOffsets(steps.g[odd], s.dither[1], c + odd);
            b[odd] = withOffsets(steps.b[odd], s.dither[2], c + odd);
        }
        pattern = _mm_set1_epi32(patternWord(s.bytes, c));
        const __m256i even = _mm256_set1_epi32(0x0000FFFF);
        drawn = !s.stipple     ? _mm256_set1_epi16(-1)
                : (i & 1) == 0 ? even
                               : _mm256_xor_si256(even, _mm256_set1_epi16(-1));
    }

private:
    RASTRUM_AVX2_INLINE static __m256i withOffsets(__m256i steps, const int32_t *row, int32_t c) {
        return row ? _mm256_add_epi32(steps, avx2Offsets(row, c)) : steps;
    }
};

// Bits 16 ... 31 of every lane of the even and the odd register, in pixel
// order.
RASTRUM_AVX2_INLINE __m256i avx2HighHalves(__m256i even, __m256i odd) {
    return _mm256_blend_epi16(_mm256_srli_epi32(even, 16), odd, 0xAA);
}

// Low 16 bits of (z >> 12), bits 12 ... 27 of z.
RASTRUM_AVX2_INLINE __m256i avx2Depths(__m256i even, __m256i odd) {
    return avx2HighHalves(_mm256_slli_epi32(even, 4), _mm256_slli_epi32(odd, 4));
}

// Dithered levels (value + offset) >> 16, which lie in 0 ... 5 (red, blue)
// and 0 ... 8 (green), to their parts of the colour index: the level tables
// as byte shuffles (the high byte of every 16-bit lane is 0, and entry 0 of
// each table is 0).
RASTRUM_AVX2_INLINE __m256i avx2IndexPart(__m256i levels, const __m256i &table) {
    return _mm256_shuffle_epi8(table, levels);
}

// PaletteMap of 32 colour indices, all within pieces first ... last of the
// map (16 bytes each, the thirteenth ending at byte 207 of 217): each piece
// is looked up by the low four bits of the indices whose high four bits
// name it. A shuffle index with bit 7 set selects zero.
RASTRUM_AVX2_INLINE __m256i avx2Palette(const uint8_t *map, __m256i index, int32_t first,
                                        int32_t last) {
    __m256i bytes = _mm256_setzero_si256();
    const __m256i toSeven = _mm256_set1_epi8(0x70);
    __m256i key = _mm256_set1_epi8(static_cast<char>(16 * first));
    for (int32_t k = first; k <= last; ++k) {
        const __m256i piece = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(map + 16 * k)));
        // Below 16 (and so bit 7 clear after adding 0x70) only in piece k.
        const __m256i local = _mm256_adds_epu8(_mm256_xor_si256(index, key), toSeven);
        bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(piece, local));
        key = _mm256_add_epi8(key, _mm256_set1_epi8(16));
    }
    return bytes;
}

// start + lane steps for a channel's even and odd registers.
RASTRUM_AVX2_INLINE void avx2Lanes(__m256i (&lanes)[2], int32_t start, const __m256i (&steps)[2]) {
    const __m256i v = _mm256_set1_epi32(start);
    lanes[0] = _mm256_add_epi32(v, steps[0]);
    lanes[1] = _mm256_add_epi32(v, steps[1]);
}

// The level tables, entry i at byte i of both 128-bit halves.
constexpr uint8_t kRedParts[16] = {0, 40, 80, 120, 160, 160};
constexpr uint8_t kGreenParts[16] = {0, 5, 10, 15, 20, 25, 30, 35, 35};
constexpr uint8_t kBlueParts[16] = {0, 1, 2, 3, 4, 4};

struct Avx2LevelTables {
    __m256i red, green, blue;

    RASTRUM_AVX2_INLINE Avx2LevelTables()
        : red(broadcast(kRedParts)), green(broadcast(kGreenParts)), blue(broadcast(kBlueParts)) {}

private:
    RASTRUM_AVX2_INLINE static __m256i broadcast(const uint8_t (&table)[16]) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
    }
};

// Pieces of PaletteMap that the colour indices of pixels from..to of a run
// can reach: the levels lie between the values at the two pixels, and a
// dither offset adds less than one level.
struct PieceRange {
    int32_t first, last;

    PieceRange(const SpanRun &s, int32_t from, int32_t to) {
        int32_t low = 0, high = 0;
        const int32_t weights[3] = {40, 5, 1}, tops[3] = {4, 7, 4};
        const int32_t starts[3] = {s.r, s.g, s.b}, steps[3] = {s.dr, s.dg, s.db};
        for (int k = 0; k < 3; ++k) {
            const int32_t a = wrapAt(starts[k], steps[k], from);
            const int32_t b = wrapAt(starts[k], steps[k], to);
            low += weights[k] * std::min(std::min(a, b) >> 16, tops[k]);
            high += weights[k] * std::min((std::max(a, b) + 65535) >> 16, tops[k]);
        }
        first = low >> 4;
        last = high >> 4;
    }
};

// The lookup of avx2Palette where every index lies in the five pieces from
// `first` on (first at most 8): each piece's shuffle of the indices' low
// four bits replaces the result where the index reaches the piece.
RASTRUM_AVX2_INLINE __m256i avx2PaletteWindow(const uint8_t *map, __m256i index, int32_t first) {
    const auto piece = [&](int32_t k) RASTRUM_AVX2_ALWAYS {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(map + 16 * (first + k))));
    };
    // 0 ... 79, so bit 7 is clear and a signed comparison orders them.
    const __m256i local = _mm256_sub_epi8(index, _mm256_set1_epi8(static_cast<char>(16 * first)));
    __m256i bytes = _mm256_shuffle_epi8(piece(0), local);
#pragma GCC unroll 4
    for (int32_t k = 1; k < 5; ++k) {
        const __m256i reached =
            _mm256_cmpgt_epi8(local, _mm256_set1_epi8(static_cast<char>(16 * k - 1)));
        bytes = _mm256_blendv_epi8(bytes, _mm256_shuffle_epi8(piece(k), local), reached);
    }
    return bytes;
}

// PaletteMap of the indices of pixels from ... to of a run: the five-piece
// window where they stay near one colour, otherwise every piece they reach.
RASTRUM_AVX2_INLINE __m256i avx2RunPalette(const SpanRun &s, __m256i index, int32_t from,
                                           int32_t to) {
    const PieceRange near(s, from, to);
    return near.last - near.first < 5 ? avx2PaletteWindow(s.map, index, std::min(near.first, 8))
                                      : avx2Palette(s.map, index, near.first, near.last);
}

// One block up to its bytes: the pixels kept, their depths and the depths
// stored, and (levels) the colour indices.
struct Avx2Block {
    __m256i keep, depths, stored;
    __m128i index;
};

// Answers whether the block at pixel i keeps any pixel.
template <bool kDepth, bool kLevels>
RASTRUM_AVX2_INLINE bool avx2Prepare(const SpanRun &s, const Avx2LevelTables &tables,
                                     const Avx2Phase &phase, int32_t i, Avx2Block &block) {
    const BlockStart at(s, i);
    block.keep = phase.drawn;
    block.index = _mm_setzero_si128();
    if constexpr (kDepth) {
        __m256i z[2];
        avx2Lanes(z, at.z, phase.z);
        block.depths = avx2Depths(z[0], z[1]);
        block.stored = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.depth + s.x + i));
        const __m256i passes =
            _mm256_cmpeq_epi16(_mm256_max_epu16(block.stored, block.depths), block.depths);
        block.keep = _mm256_and_si256(block.keep, passes);
    }
    if (_mm256_testz_si256(block.keep, block.keep)) return false;
    if constexpr (kLevels) {
        __m256i r[2], g[2], b[2];
        avx2Lanes(r, at.r, phase.r);
        avx2Lanes(g, at.g, phase.g);
        avx2Lanes(b, at.b, phase.b);
        const __m256i index = _mm256_add_epi16(
            _mm256_add_epi16(avx2IndexPart(avx2HighHalves(r[0], r[1]), tables.red),
                             avx2IndexPart(avx2HighHalves(g[0], g[1]), tables.green)),
            avx2IndexPart(avx2HighHalves(b[0], b[1]), tables.blue));
        block.index =
            _mm_packus_epi16(_mm256_castsi256_si128(index), _mm256_extracti128_si256(index, 1));
    }
    return true;
}

// Writes the kept pixels of the block at pixel i.
template <bool kDepth>
RASTRUM_AVX2_INLINE void avx2Commit(const SpanRun &s, int32_t i, const Avx2Block &block,
                                    __m128i bytes) {
    uint8_t *const frame = s.frame + s.x + i;
    if (_mm256_testc_si256(block.keep, _mm256_set1_epi16(-1))) {
        // Every pixel kept: nothing of the old contents stays.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(frame), bytes);
        if constexpr (kDepth)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.depth + s.x + i), block.depths);
        return;
    }
    const __m128i keepBytes = _mm_packs_epi16(_mm256_castsi256_si128(block.keep),
                                              _mm256_extracti128_si256(block.keep, 1));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(frame), _mm_blendv_epi8(old, bytes, keepBytes));
    if constexpr (kDepth) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.depth + s.x + i),
                            _mm256_blendv_epi8(block.stored, block.depths, block.keep));
    }
}

// A run shorter than a block, as one block of its row placed at pixel i of
// the run (i <= 0, the block inside the row): the lanes outside the run are
// left as they are.
template <bool kDepth, bool kLevels>
RASTRUM_AVX2_INLINE bool avx2Short(const SpanRun &s, int32_t i) {
    const Avx2Steps steps(s);
    Avx2Phase phase(s, steps, i);
    const __m256i lane =
        _mm256_add_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm256_set1_epi16(static_cast<int16_t>(i)));
    const __m256i inRun = _mm256_andnot_si256(
        _mm256_cmpgt_epi16(_mm256_setzero_si256(), lane),
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(s.count)), lane));
    phase.drawn = _mm256_and_si256(phase.drawn, inRun);
    const Avx2LevelTables tables;
    Avx2Block block;
    if (!avx2Prepare<kDepth, kLevels>(s, tables, phase, i, block)) return true;
    if constexpr (kLevels) {
        const __m256i bytes =
            avx2RunPalette(s, _mm256_castsi128_si256(block.index), 0, s.count - 1);
        avx2Commit<kDepth>(s, i, block, _mm256_castsi256_si128(bytes));
    } else {
        avx2Commit<kDepth>(s, i, block, phase.pattern);
    }
    return true;
}

// ---- AVX2: runs of up to eight pixels as one eight-pixel block --------------
//
// One 32-bit lane a pixel, a register a channel: half the work of a
// sixteen-pixel block for the short runs of small polygons.

constexpr int32_t kAvx2ShortBlock = 8;

// Entry 4 m + c: dither matrix row m from column c on (mod 4), four lanes.
struct DitherRotations {
    alignas(16) int32_t lanes[16][4];
};
constexpr DitherRotations kDitherRotations = [] {
    DitherRotations t{};
    for (size_t m = 0; m < 4; ++m)
        for (size_t c = 0; c < 4; ++c)
            for (size_t j = 0; j < 4; ++j)
                t.lanes[4 * m + c][j] = kDitherMatrix[m][(c + j) & 3];
    return t;
}();

// The offsets of dither matrix row m for eight pixels from column phase c
// on.
RASTRUM_AVX2_INLINE __m256i avx2Offsets8(size_t m, int32_t c) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(
        kDitherRotations.lanes[4 * m + static_cast<size_t>(c & 3)])));
}

// The eight low bytes of the eight 32-bit lanes, in lane order.
RASTRUM_AVX2_INLINE __m128i avx2LowBytes8(__m256i v) {
    const __m256i gathered = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                            12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(gathered),
                              _mm256_extracti128_si256(gathered, 1));
}

// The writing half of avx2BlockOf8, once its depth test is done: the
// pixels keep16 keeps (16-bit lanes) get their bytes and (kDepth) their
// depths (the others keep their bytes and the depths `stored`). inRun: the
// block's lanes in its run (32-bit), which alone are looked up in
// PaletteMap.
template <bool kDepth, bool kLevels, class Channel>
RASTRUM_AVX2_INLINE void avx2CommitOf8(uint8_t *frame, uint16_t *depth, int32_t c,
                                       const Channel &channel, const size_t (&dither)[3],
                                       const uint8_t *map, const uint8_t *pattern, __m256i inRun,
                                       __m128i keep16, __m128i depths, __m128i stored) {
    __m128i bytes;
    if constexpr (kLevels) {
        const Avx2LevelTables tables;
        const auto part = [&](int k, const __m256i &table) RASTRUM_AVX2_ALWAYS {
            const __m256i level =
                _mm256_srli_epi32(_mm256_add_epi32(channel(k), avx2Offsets8(dither[k - 1], c)), 16);
            return _mm256_shuffle_epi8(table, level);
        };
        const __m256i index = _mm256_add_epi32(
            _mm256_add_epi32(part(1, tables.red), part(2, tables.green)), part(3, tables.blue));
        // PaletteMap gathered at the run's indices (all within 0 ... 199:
        // levels within range, offsets below one level; 0 outside the run),
        // four bytes from each, of which the first is the pixel's.
        const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int *>(map),
                                                     _mm256_and_si256(index, inRun), 1);
        bytes = avx2LowBytes8(words);
    } else {
        (void)dither, (void)map;
        bytes = _mm_set1_epi32(patternWord(pattern, c));
    }
    const __m128i keepBytes = _mm_packs_epi16(keep16, keep16);
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(frame));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(frame), _mm_blendv_epi8(old, bytes, keepBytes));
    if constexpr (kDepth)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(depth),
                         _mm_blendv_epi8(stored, depths, keep16));
}

// One eight-pixel block of a run of `count` pixels, placed at pixel i of
// the run (i <= 0, the block inside the row; frame and depth point at the
// block's first pixel, in column phase c): the lanes outside the run, and
// with stipple its odd pixels, are left as they are. `start` holds the
// channel values z, r, g, b at the run's first pixel (levels within
// 0 ... full level), `step` their steps per pixel, `dither` the matrix rows
// of red, green and blue. kLevels false: the pattern bytes instead.
// avx2Block8 with the channel values of the eight lanes given by
// channel(k), k = 0 ... 3 for z, r, g, b.
template <bool kDepth, bool kLevels, class Channel>
RASTRUM_AVX2_INLINE void avx2BlockOf8(uint8_t *frame, uint16_t *depth, int32_t count, int32_t i,
                                      int32_t c, bool stipple, const Channel &channel,
                                      const size_t (&dither)[3], const uint8_t *map,
                                      const uint8_t *pattern) {
    const __m256i lane = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                          _mm256_set1_epi32(i)); // pixel of the run
    // 32-bit lanes all ones where the pixel is in the run.
    const __m256i inRun = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), lane),
                                              _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
    __m256i keep = inRun;
    if (stipple) // the even pixels
        keep = _mm256_andnot_si256(_mm256_srai_epi32(_mm256_slli_epi32(lane, 31), 31), keep);
    // The same mask in eight 16-bit lanes.
    __m128i keep16 =
        _mm_packs_epi32(_mm256_castsi256_si128(keep), _mm256_extracti128_si256(keep, 1));
    __m128i depths = _mm_setzero_si128(), stored = _mm_setzero_si128();
    if constexpr (kDepth) {
        // Low 16 bits of (z >> 12), bits 12 ... 27 of z, as signed 16-bit
        // values after an arithmetic shift.
        const __m256i z = _mm256_srai_epi32(_mm256_slli_epi32(channel(0), 4), 16);
        depths = _mm_packs_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
        stored = _mm_loadu_si128(reinterpret_cast<const __m128i *>(depth));
        keep16 = _mm_and_si128(keep16, _mm_cmpeq_epi16(_mm_max_epu16(stored, depths), depths));
    }
    if (_mm_testz_si128(keep16, keep16)) return;
    avx2CommitOf8<kDepth, kLevels>(frame, depth, c, channel, dither, map, pattern, inRun, keep16,
                                   depths, stored);
}

template <bool kDepth, bool kLevels>
RASTRUM_AVX2_INLINE void avx2Block8(uint8_t *frame, uint16_t *depth, int32_t count, int32_t i,
                                    int32_t c, bool stipple, __m128i start, __m128i step,
                                    const size_t (&dither)[3], const uint8_t *map,
                                    const uint8_t *pattern) {
    const __m256i lane =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(i));
    const auto channel = [&](int k) RASTRUM_AVX2_ALWAYS {
        const __m256i which = _mm256_set1_epi32(k);
        const __m256i s = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(start), which);
        const __m256i d = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(step), which);
        return _mm256_add_epi32(s, _mm256_mullo_epi32(d, lane));
    };
    avx2BlockOf8<kDepth, kLevels>(frame, depth, count, i, c, stipple, channel, dither, map,
                                  pattern);
}

// A run of at most eight pixels as one block placed at pixel i of the run.
template <bool kDepth, bool kLevels>
RASTRUM_AVX2_INLINE bool avx2Short8(const SpanRun &s, int32_t i) {
    size_t dither[3] = {};
    if constexpr (kLevels)
        for (int k = 0; k < 3; ++k)
            dither[k] = ditherRowIndex(s.dither[k]);
    avx2Block8<kDepth, kLevels>(s.frame + s.x + i, kDepth ? s.depth + s.x + i : nullptr, s.count, i,
                                (s.x + i) & 3, s.stipple, _mm_setr_epi32(s.z, s.r, s.g, s.b),
                                _mm_setr_epi32(s.dz, s.dr, s.dg, s.db), dither, s.map, s.bytes);
    return true;
}

template <bool kDepth, bool kLevels> RASTRUM_AVX2 bool avx2Run(const SpanRun &run) {
    if (run.count <= kAvx2ShortBlock) {
        // One eight-pixel block from the run's first pixel, or ending on its
        // last.
        if (run.room >= kAvx2ShortBlock) return avx2Short8<kDepth, kLevels>(run, 0);
        if (run.x + run.count >= kAvx2ShortBlock)
            return avx2Short8<kDepth, kLevels>(run, run.count - kAvx2ShortBlock);
    }
    if (run.count < kAvx2Block) {
        // One block from the run's first pixel, or ending on its last.
        if (run.room >= kAvx2Block) return avx2Short<kDepth, kLevels>(run, 0);
        if (run.x + run.count >= kAvx2Block)
            return avx2Short<kDepth, kLevels>(run, run.count - kAvx2Block);
        return sse2Run<kDepth, kLevels>(run);
    }
    const SpanRun s = run;
    const int32_t last = s.count - kAvx2Block;
    const Avx2Steps steps(s);
    const Avx2Phase body(s, steps, 0), tail(s, steps, last);
    const Avx2LevelTables tables;
    int32_t i = 0;
    if constexpr (kLevels) {
        // Two blocks at pixel `at` share one palette lookup, over the pieces
        // that their pixels can reach.
        const auto pair = [&](int32_t at, const Avx2Phase &phase) RASTRUM_AVX2_ALWAYS {
            Avx2Block first, second;
            const bool a = avx2Prepare<kDepth, true>(s, tables, phase, at, first);
            const bool b = avx2Prepare<kDepth, true>(s, tables, phase, at + kAvx2Block, second);
            if (!a && !b) return;
            const __m256i index = _mm256_set_m128i(second.index, first.index);
            const __m256i bytes = avx2RunPalette(s, index, at, at + 2 * kAvx2Block - 1);
            if (a) avx2Commit<kDepth>(s, at, first, _mm256_castsi256_si128(bytes));
            if (b)
                avx2Commit<kDepth>(s, at + kAvx2Block, second, _mm256_extracti128_si256(bytes, 1));
        };
        for (; i + 2 * kAvx2Block <= s.count; i += 2 * kAvx2Block)
            pair(i, body);
        // The rest as one more pair ending on the last pixel; it starts 16
        // pixels before the last block, in the same phase.
        if (i < s.count && s.count >= 2 * kAvx2Block) {
            pair(last - kAvx2Block, tail);
            i = s.count;
        }
        for (; i < s.count; i += kAvx2Block) {
            const int32_t at = std::min(i, last);
            Avx2Block block;
            if (!avx2Prepare<kDepth, true>(s, tables, at == last ? tail : body, at, block))
                continue;
            const __m256i bytes =
                avx2RunPalette(s, _mm256_castsi128_si256(block.index), at, at + kAvx2Block - 1);
            avx2Commit<kDepth>(s, at, block, _mm256_castsi256_si128(bytes));
        }
    } else {
        for (; i < s.count; i += kAvx2Block) {
            const int32_t at = std::min(i, last);
            const Avx2Phase &phase = at == last ? tail : body;
            Avx2Block block;
            if (avx2Prepare<kDepth, false>(s, tables, phase, at, block))
                avx2Commit<kDepth>(s, at, block, phase.pattern);
        }
    }
    return true;
}

// ---- AVX2: the edge ramps of a colour fill, set up four lanes at once -------

// truncToInt32 of four doubles: NaN gives 0, and clamping to the int32
// range first makes the truncating conversion saturate as it does.
RASTRUM_AVX2_INLINE __m128i avx2TruncToInt32(__m256d d) {
    // The plain conversion gives INT32_MIN for NaN and for values out of
    // range; where no lane is INT32_MIN it is the answer.
    const __m128i plain = _mm256_cvttpd_epi32(d);
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(plain, _mm_set1_epi32(INT32_MIN)))) == 0)
        return plain;
    const __m256d number = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_ORD_Q));
    const __m256d inRange = _mm256_min_pd(_mm256_max_pd(number, _mm256_set1_pd(-2147483648.0)),
                                          _mm256_set1_pd(2147483647.0));
    return _mm256_cvttpd_epi32(inRange);
}

// Four uint32 lanes as doubles, exactly.
RASTRUM_AVX2_INLINE __m256d avx2U32ToDouble(__m128i u) {
    const __m128i signedLanes = _mm_xor_si128(u, _mm_set1_epi32(INT32_MIN));
    return _mm256_add_pd(_mm256_cvtepi32_pd(signedLanes), _mm256_set1_pd(2147483648.0));
}

// Whole doubles 0 ... 2^32 - 1 as uint32 lanes.
RASTRUM_AVX2_INLINE __m128i avx2WholeToU32(__m256d whole) {
    const __m128i shifted = _mm256_cvttpd_epi32(_mm256_sub_pd(whole, _mm256_set1_pd(2147483648.0)));
    return _mm_xor_si128(shifted, _mm_set1_epi32(INT32_MIN));
}

// Four ramps' lanes as ChannelRamp::setup takes them: where each starts,
// how far it goes and whether it goes down (all ones where decreasing).
struct RampLanes {
    __m128i start, magnitude, decreasing;
};

// The lanes of four channels going from a to e, each scaled to its level
// (scale), as ChannelSet's setup forms them: truncated start and |change|.
RASTRUM_AVX2_INLINE RampLanes avx2RampLanes(__m128 a, __m128 e, __m256d scale) {
    const __m256d ad = _mm256_cvtps_pd(a), ed = _mm256_cvtps_pd(e);
    const __m256d change = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(ed, ad)); // fabs
    return {avx2TruncToInt32(_mm256_mul_pd(ad, scale)),
            avx2TruncToInt32(_mm256_mul_pd(change, scale)), _mm_castps_si128(_mm_cmplt_ps(e, a))};
}

// lanes with lane 0 the depth going from `from` to `to`.
RASTRUM_AVX2_INLINE RampLanes avx2DepthInLaneZero(RampLanes lanes, const Vertex &from,
                                                  const Vertex &to) {
    const int64_t dz = static_cast<int64_t>(to.p->z) - from.p->z;
    return {_mm_insert_epi32(lanes.start, from.p->z, 0),
            _mm_insert_epi32(lanes.magnitude,
                             static_cast<int32_t>(static_cast<uint32_t>(dz < 0 ? -dz : dz)), 0),
            _mm_insert_epi32(lanes.decreasing, dz < 0 ? -1 : 0, 0)};
}

// ChannelRamp::setup of four lanes into ramps; false (ramps left as they
// are) where a lane's remainder is too large for the exact fraction, for
// the scalar setup to take.
RASTRUM_AVX2_INLINE bool avx2SetupRampLanes(PackedRamps &ramps, const RampLanes &lanes,
                                            int32_t steps) {
    const __m128i start = lanes.start, magnitude = lanes.magnitude, decreasing = lanes.decreasing;
    // ChannelRamp::setup, lane by lane.
    const double recip = rampReciprocal(steps);
    const __m256d perStep = _mm256_set1_pd(recip * (1.0 / 4294967296.0));
    // Magnitudes below 2^31 (the usual case) convert as signed lanes, and
    // so do their quotients, which the conversion truncates.
    const bool small = _mm_movemask_ps(_mm_castsi128_ps(magnitude)) == 0;
    const __m128i whole =
        small ? _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(magnitude), perStep))
              : avx2WholeToU32(_mm256_round_pd(_mm256_mul_pd(avx2U32ToDouble(magnitude), perStep),
                                               _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m128i rest = _mm_sub_epi32(magnitude, _mm_mullo_epi32(whole, _mm_set1_epi32(steps)));
    if (!_mm_testz_si128(rest, _mm_set1_epi32(static_cast<int32_t>(0xFFF00000u)))) return false;
    // rest * recip < 2^52: its truncation, added to 2^52, is the low bits
    // of the double.
    const __m256d scaledRest =
        _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(rest), _mm256_set1_pd(recip)),
                        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000);
    const __m256i fraction = _mm256_add_epi64(
        _mm256_sub_epi64(
            _mm256_castpd_si256(_mm256_add_pd(scaledRest, _mm256_castsi256_pd(twoTo52))), twoTo52),
        _mm256_set1_epi64x(2));
    const __m256i up =
        _mm256_add_epi64(_mm256_slli_epi64(_mm256_cvtepu32_epi64(whole), 32), fraction);
    const __m256i down = _mm256_cvtepi32_epi64(decreasing); // all ones where decreasing
    const __m256i inc = _mm256_sub_epi64(_mm256_xor_si256(up, down), down);
    const __m256i acc =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(_mm256_cvtepu32_epi64(start), 32),
                                          _mm256_set1_epi64x(0x80000000)),
                         down);
    ramps.zr = _mm256_castsi256_si128(acc);
    ramps.gb = _mm256_extracti128_si256(acc, 1);
    ramps.zrInc = _mm256_castsi256_si128(inc);
    ramps.gbInc = _mm256_extracti128_si256(inc, 1);
    return true;
}

// PackedRamps::setup with the four channels z, r, g, b in the lanes of one
// vector, every step of ChannelSet's and ChannelRamp's setup done in the
// same double-precision operations: the same accumulators and increments.
// ChannelRamp's fraction is formed exactly while the remainder stays below
// 2^20 (it is below twice the steps); otherwise the scalar setup runs.
// Not always_inline: its callers are the edge walk's templates, which the
// AVX2 fills (strategies/avx2_fills.cpp) compile for AVX2 and inline it
// into.
RASTRUM_AVX2 inline void avx2SetupPackedRamps(PackedRamps &ramps, const Vertex &from,
                                              const Vertex &to, int32_t steps, const Scales &s) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    // clampUnit: max with 0 first turns NaN into 0.
    const __m128 a =
        _mm_min_ps(_mm_max_ps(_mm_setr_ps(0.0f, from.c->r, from.c->g, from.c->b), zero), one);
    const __m128 e =
        _mm_min_ps(_mm_max_ps(_mm_setr_ps(0.0f, to.c->r, to.c->g, to.c->b), zero), one);
    const RampLanes lanes = avx2DepthInLaneZero(
        avx2RampLanes(a, e, _mm256_setr_pd(0.0, s.red, s.green, s.blue)), from, to);
    if (!avx2SetupRampLanes(ramps, lanes, steps)) ramps.setup(from, to, steps, s);
}

// DepthTexPackedRamps::setup in the same way: z in lane 0 as above, u, v,
// w (unclamped, scaled by the texture scale) in lanes 1 ... 3.
RASTRUM_AVX2 inline void avx2SetupDepthTexPackedRamps(DepthTexPackedRamps &ramps,
                                                      const Vertex &from, const Vertex &to,
                                                      int32_t steps, const Scales &s) {
    const RampLanes lanes =
        avx2DepthInLaneZero(avx2RampLanes(_mm_setr_ps(0.0f, from.t->u, from.t->v, from.t->w),
                                          _mm_setr_ps(0.0f, to.t->u, to.t->v, to.t->w),
                                          _mm256_setr_pd(0.0, s.tex, s.tex, s.tex)),
                            from, to);
    if (!avx2SetupRampLanes(ramps.zuvw, lanes, steps)) ramps.setup(from, to, steps, s);
}

// TexturedPackedRamps::setup in the same way: z, r, g, b as above, and
// u, v, w (unclamped, scaled by the texture scale) in lanes 0 ... 2.
RASTRUM_AVX2 inline void avx2SetupTexturedPackedRamps(TexturedPackedRamps &ramps,
                                                      const Vertex &from, const Vertex &to,
                                                      int32_t steps, const Scales &s) {
    avx2SetupPackedRamps(ramps.zrgb, from, to, steps, s);
    const RampLanes lanes = avx2RampLanes(_mm_setr_ps(from.t->u, from.t->v, from.t->w, 0.0f),
                                          _mm_setr_ps(to.t->u, to.t->v, to.t->w, 0.0f),
                                          _mm256_setr_pd(s.tex, s.tex, s.tex, 0.0));
    if (!avx2SetupRampLanes(ramps.uvw, lanes, steps)) {
        ChannelSet<kTexture, ChannelRamp> tex;
        tex.setup(from, to, steps, s);
        ramps.uvw.set(tex.u, tex.v, tex.w, ChannelRamp{0, 0});
    }
}

// ---- AVX2: a span's steps, four channels at once ----------------------------

// SpanChannels::at for z, r, g, b: the row's values, the levels brought
// within 0 ... full level.
RASTRUM_AVX2_INLINE __m128i avx2SpanValues(const SpanEdge &e) {
    static_assert(offsetof(SpanEdge, r) == offsetof(SpanEdge, z) + 4 &&
                  offsetof(SpanEdge, b) == offsetof(SpanEdge, z) + 12);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
        reinterpret_cast<const unsigned char *>(&e) + offsetof(SpanEdge, z)));
    const __m128i low = _mm_max_epi32(v, _mm_setr_epi32(INT32_MIN, 0, 0, 0));
    return _mm_min_epi32(low, _mm_setr_epi32(INT32_MAX, kFullRed, kFullGreen, kFullBlue));
}

// spanStep of the four lanes, for a count of 2 ... 4095 (the counts with a
// reciprocal): the change in 64-bit lanes and
// floor(|change| * m(count) / 2^64) from 32-bit products.
RASTRUM_AVX2_INLINE __m128i avx2SpanStep(__m128i s, __m128i t, int64_t count) {
    const __m256i change = _mm256_sub_epi64(_mm256_cvtepi32_epi64(t), _mm256_cvtepi32_epi64(s));
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), change);
    const __m256i magnitude = _mm256_sub_epi64(_mm256_xor_si256(change, negative), negative);
    const uint64_t m = countReciprocals[static_cast<size_t>(count)];
    const __m256i low = _mm256_srli_epi64(
        _mm256_mul_epu32(magnitude, _mm256_set1_epi64x(static_cast<long long>(m & 0xFFFFFFFFu))),
        32);
    const __m256i high =
        _mm256_mul_epu32(magnitude, _mm256_set1_epi64x(static_cast<long long>(m >> 32)));
    const __m256i quotient = _mm256_srli_epi64(_mm256_add_epi64(high, low), 32);
    const __m256i signedQuotient = _mm256_sub_epi64(_mm256_xor_si256(quotient, negative), negative);
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(signedQuotient, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The steps of z, r, g, b across a span of `count` pixels (2 ... 4095)
// between two scan-table rows: spanStep of the clamped values.
// Not always_inline, for the reason given at avx2SetupPackedRamps.
RASTRUM_AVX2 inline void avx2SpanSteps(const SpanEdge &start, const SpanEdge &end, int64_t count,
                                       int32_t (&steps)[4]) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(steps),
                     avx2SpanStep(avx2SpanValues(start), avx2SpanValues(end), count));
}

// The steps of u, v, w across a span of `count` pixels (2 ... 4095)
// between two scan-table rows: spanStep of the row's values (lanes 0 ... 2
// of `steps`; lane 3 is b's unclamped change, unused). Not always_inline,
// as avx2SpanSteps.
RASTRUM_AVX2 inline void avx2TexSpanSteps(const SpanEdge &start, const SpanEdge &end, int64_t count,
                                          int32_t (&steps)[4]) {
    static_assert(offsetof(SpanEdge, u) == offsetof(SpanEdge, b) + 4 &&
                  offsetof(SpanEdge, w) == offsetof(SpanEdge, b) + 12);
    // b, u, v, w, turned to u, v, w, b: the load stays within the row.
    const auto uvw = [](const SpanEdge &e) {
        return _mm_shuffle_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                reinterpret_cast<const unsigned char *>(&e) + offsetof(SpanEdge, b))),
            0x39);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(steps), avx2SpanStep(uvw(start), uvw(end), count));
}

// Spans up to this long are filled by avx2ColourRow8.
constexpr int32_t kAvx2RowBlocks = 64;

// Lane j: value + j * step, in int32 (wrapping).
RASTRUM_AVX2_INLINE __m256i avx2LaneRamp(int32_t value, int32_t step) {
    return _mm256_add_epi32(
        _mm256_set1_epi32(value),
        _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// The middle pixel's value of a span of two or three pixels from s to e:
// the end value, or the mean (s + e) / 2 in int32, truncating toward zero.
inline int32_t shortSpanMiddle(int32_t s, int32_t e, int32_t count) {
    return count == 2 ? e : wrapAdd(s, e) / 2;
}

// The depth test of eight pixels against the eight depths stored from
// `depth` on (ties pass): their depths, the low 16 bits of (z >> 12) (bits
// 12 ... 27 of the z lanes), the depths stored, and the pixels that pass,
// all ones in their 16-bit lanes.
struct Avx2DepthTest {
    __m128i depths, stored, passes;
};

RASTRUM_AVX2_INLINE Avx2DepthTest avx2DepthTest(const uint16_t *depth, __m256i z) {
    const __m256i bits = _mm256_srai_epi32(_mm256_slli_epi32(z, 4), 16);
    Avx2DepthTest t;
    t.depths = _mm_packs_epi32(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    t.stored = _mm_loadu_si128(reinterpret_cast<const __m128i *>(depth));
    t.passes = _mm_cmpeq_epi16(_mm_max_epu16(t.stored, t.depths), t.depths);
    return t;
}

// Spans up to this long are tested for all pixels hidden before anything
// else: longer ones, whose pixels pass more often, would pay for the test
// more than it saves.
constexpr int32_t kAvx2HiddenTest = 4 * kAvx2ShortBlock;

// Whether a span of more than kAvx2ShortBlock pixels from z value zs to ze
// hides every pixel behind the depths stored from `depth` on: its blocks
// from its first pixel on, the last one ending on its last pixel, with the
// depths zs + j * spanStep that fillSpan forms.
RASTRUM_AVX2_INLINE bool avx2BlocksHidden(const uint16_t *depth, int32_t count, int32_t zs,
                                          int32_t ze) {
    const int32_t dz = spanStep(zs, ze, count);
    const __m256i first = avx2LaneRamp(zs, dz);
    const int32_t shift = count - kAvx2ShortBlock;
    const auto passes = [&](int32_t at) RASTRUM_AVX2_ALWAYS {
        return avx2DepthTest(depth + at,
                             _mm256_add_epi32(first, _mm256_set1_epi32(wrapMul(at, dz))))
            .passes;
    };
    __m128i kept = passes(shift);
    for (int32_t at = 0; at < shift; at += kAvx2ShortBlock)
        kept = _mm_or_si128(kept, passes(at));
    return _mm_testz_si128(kept, kept);
}

// Whether the n >= 1 pixels x ... x + n - 1 of a row `width` >=
// kAvx2ShortBlock pixels wide, at depths z + i * dz (wrapping), all fail
// the depth test against the depths stored from `depth` on: in blocks of
// eight from x, the last block ending on the last pixel, up to the first
// block with a pixel that passes; a run shorter
// than a block is tested in the block of the row that holds it, its lanes
// outside the run masked off.
RASTRUM_AVX2 inline bool avx2RowHidden(const uint16_t *depth, int32_t width, int32_t x, int32_t n,
                                       int32_t z, int32_t dz) {
    const auto passes = [&](int32_t at) RASTRUM_AVX2_ALWAYS {
        return avx2DepthTest(depth + x + at, avx2LaneRamp(wrapAdd(z, wrapMul(at, dz)), dz)).passes;
    };
    if (n < kAvx2ShortBlock) {
        // Pixel x + i in lane x - first + i.
        const int32_t first = std::min(x, width - kAvx2ShortBlock);
        const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i from = _mm_set1_epi16(static_cast<int16_t>(x - first));
        const __m128i to = _mm_set1_epi16(static_cast<int16_t>(x - first + n));
        const __m128i inRun =
            _mm_andnot_si128(_mm_cmpgt_epi16(from, lane), _mm_cmpgt_epi16(to, lane));
        const __m128i kept = _mm_and_si128(passes(first - x), inRun);
        return _mm_testz_si128(kept, kept);
    }
    // From the first block on, ending at the first that has a pixel passing.
    for (int32_t at = 0; at < n - kAvx2ShortBlock; at += kAvx2ShortBlock) {
        const __m128i kept = passes(at);
        if (!_mm_testz_si128(kept, kept)) return false;
    }
    const __m128i kept = passes(n - kAvx2ShortBlock);
    return _mm_testz_si128(kept, kept);
}

// The depth test of a span of 1 ... kAvx2ShortBlock pixels from z value zs
// to ze against the depths stored from `depth` on (room for
// kAvx2ShortBlock of them), its depths those that fillSpan forms: the end
// values and their mean for one to three pixels, zs + j * spanStep beyond.
// Only the lanes in the span pass.
RASTRUM_AVX2_INLINE Avx2DepthTest avx2SpanDepthTest(const uint16_t *depth, int32_t count,
                                                    int32_t zs, int32_t ze) {
    __m256i z;
    if (count >= 4) {
        const int32_t dz = spanStep(zs, ze, count);
        z = avx2LaneRamp(zs, dz);
    } else {
        z = _mm256_zextsi128_si256(_mm_setr_epi32(zs, shortSpanMiddle(zs, ze, count), ze, 0));
    }
    Avx2DepthTest t = avx2DepthTest(depth, z);
    const __m128i inSpan = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count)),
                                           _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    t.passes = _mm_and_si128(t.passes, inSpan);
    return t;
}

// Whether avx2ColourRow8 fills the span of `count` pixels from column x to
// endX of a row `width` pixels wide (otherwise it answers false).
inline bool avx2ColourRowFits(int32_t x, int32_t count, int32_t endX, int32_t width) {
    if (count < 1 || count > kAvx2RowBlocks || x < 0 || endX >= width) return false;
    return x + kAvx2ShortBlock <= width || x + count - kAvx2ShortBlock >= 0;
}

// The span of a depth-tested colour fill's row y from start.x to end.x, when
// it has 1 ... kAvx2RowBlocks pixels, lies inside the row, the window does
// not stipple and the row has room for an eight-pixel block at its first or
// its last pixel: what fillSpan writes, as eight-pixel blocks, the last one
// ending on the span's last pixel (pixels filled twice get the same byte
// and depth again). Spans of one to three pixels take the end values and
// their mean, as fillSpan's short spans do. Answers false, having written
// nothing, for any other span.
RASTRUM_AVX2 inline bool avx2ColourRow8(uint8_t *frameRow, uint16_t *depthRow, int32_t width,
                                        int32_t y, const SpanEdge &start, const SpanEdge &end,
                                        const uint8_t *map) {
    const int32_t x = start.x, count = end.x - start.x + 1;
    // Most short rows of small polygons have every pixel hidden: found with
    // the fewest operations, and nothing to write.
    // A span of one block from its first pixel keeps that test for its
    // pixels that pass.
    bool tested = false;
    Avx2DepthTest test{};
    if (x >= 0 && x <= width - kAvx2ShortBlock) {
        if (static_cast<uint32_t>(count - 1) < static_cast<uint32_t>(kAvx2ShortBlock)) {
            test = avx2SpanDepthTest(depthRow + x, count, start.z, end.z);
            if (_mm_testz_si128(test.passes, test.passes)) return true;
            tested = true;
        } else if (count > kAvx2ShortBlock && count <= kAvx2HiddenTest && end.x < width) {
            if (avx2BlocksHidden(depthRow + x, count, start.z, end.z)) return true;
        }
    }
    if (!avx2ColourRowFits(x, count, end.x, width)) return false;
    // The block of a short span ends on its last pixel where the row has
    // no room for it from the first.
    const int32_t i = x + kAvx2ShortBlock > width ? count - kAvx2ShortBlock : 0;
    const size_t dither[3] = {static_cast<size_t>(y & 3), static_cast<size_t>((y + 1) & 3),
                              static_cast<size_t>((y + 2) & 3)};
    uint8_t *const frame = frameRow + x + i;
    uint16_t *const depth = depthRow + x + i;
    if (count > kAvx2ShortBlock) {
        const __m128i s = avx2SpanValues(start), e = avx2SpanValues(end);
        const __m128i step = avx2SpanStep(s, e, count);
        for (int32_t at = 0;; at += kAvx2ShortBlock) {
            const int32_t block = std::min(at, count - kAvx2ShortBlock);
            avx2Block8<true, true>(frameRow + x + block, depthRow + x + block, count, block,
                                   (x + block) & 3, false, s, step, dither, map, nullptr);
            if (block == count - kAvx2ShortBlock) return true;
        }
    }
    // One block. Its depths come first, from the scalar step of z (the
    // lane value that the four-lane step would give); the colour levels,
    // their clamping and their steps only once a pixel passes the test.
    const auto commitBlock = [&](const auto &channel) RASTRUM_AVX2_ALWAYS {
        if (tested) {
            // The block from the first pixel (i = 0), tested above.
            const __m256i inRun = _mm256_cmpgt_epi32(_mm256_set1_epi32(count),
                                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            avx2CommitOf8<true, true>(frame, depth, x & 3, channel, dither, map, nullptr, inRun,
                                      test.passes, test.depths, test.stored);
        } else {
            avx2BlockOf8<true, true>(frame, depth, count, i, (x + i) & 3, false, channel, dither,
                                     map, nullptr);
        }
    };
    if (count >= 4) {
        const __m256i lane =
            _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(i));
        const int32_t dz = spanStep(start.z, end.z, count);
        const auto channel = [&](int k) RASTRUM_AVX2_ALWAYS {
            if (k == 0) return avx2LaneRamp(wrapAdd(start.z, wrapMul(i, dz)), dz);
            const __m128i s = avx2SpanValues(start);
            const __m128i step = avx2SpanStep(s, avx2SpanValues(end), count);
            const __m256i which = _mm256_set1_epi32(k);
            const __m256i sk = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(s), which);
            const __m256i dk = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(step), which);
            return _mm256_add_epi32(sk, _mm256_mullo_epi32(dk, lane));
        };
        commitBlock(channel);
        return true;
    }
    // Pixels 0, 1, 2 of the span: the start values, then the end values
    // (two pixels) or the mean (s + e) / 2 in int32, truncating toward zero,
    // and the end values (three pixels). Lane j of the block is pixel i + j.
    const __m256i shift =
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(i));
    const auto inPlace = [&](__m128i pixels) RASTRUM_AVX2_ALWAYS {
        const __m256i l = _mm256_zextsi128_si256(pixels);
        return i != 0 ? _mm256_permutevar8x32_epi32(l, shift) : l;
    };
    const auto channel = [&](int k) RASTRUM_AVX2_ALWAYS {
        if (k == 0) {
            return inPlace(
                _mm_setr_epi32(start.z, shortSpanMiddle(start.z, end.z, count), end.z, 0));
        }
        const __m128i s = avx2SpanValues(start), e = avx2SpanValues(end);
        const __m128i sum = _mm_add_epi32(s, e);
        const __m128i mean = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
        const __m128i second = count == 2 ? e : mean;
        // Channel k of pixels 0, 1, 2 in lanes 0, 1, 2: s, second and e
        // transposed.
        const __m128i low = _mm_unpacklo_epi32(s, second), high = _mm_unpackhi_epi32(s, second);
        const __m128i pixels = k == 1   ? _mm_unpackhi_epi64(low, _mm_slli_si128(e, 4))
                               : k == 2 ? _mm_unpacklo_epi64(high, _mm_srli_si128(e, 8))
                                        : _mm_unpackhi_epi64(high, _mm_srli_si128(e, 4));
        return inPlace(pixels);
    };
    commitBlock(channel);
    return true;
}

// ---- AVX2: triangles that the depth buffer hides -----------------------------

// Triangles up to this many rows and columns are tested by avx2TriangleShownFrom.
constexpr int32_t kHiddenTriangleExtent = 64;

// The rows of a depth-tested fill of the triangle p[0 ... 2] from which a
// pixel may pass the depth test: from the first row of the vertices'
// bounding box on whose stored depths are not all greater than the bound
// below. Answers kShownFromAnyRow for triangles it does not test, and
// kHiddenWhole where no row has such a depth (every pixel hidden, so that
// the triangle can be left out). The rows before the answer are hidden
// whole: a fill may leave them out as it leaves out a hidden triangle.
//
// Every pixel that the fill draws lies within the vertices' bounding box,
// clipped to the buffer: each scan-table row that the row loop reads is
// written by the triangle's own edges in both tables (the closed chain
// crosses every row between its lowest and its highest vertex on an edge
// going down, which feeds the starts, and on one going up, which feeds the
// ends; a horizontal edge feeds both), and an edge's walk stays between
// its ends. Every pixel's z lies between the least and the greatest
// vertex z: an edge's ramp stays between its ends' values, and a span's
// z_j = zs + j * trunc((ze - zs) / count), j < count, or for one to three
// pixels the ends and their mean, between its ends'. With every vertex z
// in 0 ... 2^28 - 1 nothing wraps and the depth, z >> 12, grows with z, so
// no pixel's depth exceeds that of the greatest vertex z. A pixel is
// hidden when the depth stored is greater than its own (ties pass): every
// pixel of a row is, when every depth stored in the box's row is greater
// than that bound. Nothing is written on such rows.
//
// Triangles that reach row 0 are not tested: a later polygon wholly above
// the buffer fills row 0 from the tables as they were left (its range of
// rows ends there), so those rows must be walked.
//
// A call of its own: the fills it would be inlined into keep their span
// loops compiled as without it (the textured fill's callback loop costs
// more per call where this test grows the function around it).
[[gnu::noinline]] RASTRUM_AVX2 inline int32_t
avx2TriangleShownFrom(const uint16_t *depth, int32_t width, int32_t height, const ScreenPoint *p) {
    constexpr uint32_t kZLimit = uint32_t{1} << 28;
    for (int k = 0; k < 3; ++k)
        if (static_cast<uint32_t>(p[k].z) >= kZLimit || !withinCoordLimit(p[k]))
            return kShownFromAnyRow;
    const int32_t x0 = std::max(std::min({p[0].x, p[1].x, p[2].x}), 0);
    const int32_t x1 = std::min(std::max({p[0].x, p[1].x, p[2].x}), width - 1);
    const int32_t y0 = std::min({p[0].y, p[1].y, p[2].y});
    const int32_t y1 = std::min(std::max({p[0].y, p[1].y, p[2].y}), height - 1);
    if (y0 < 1 || x0 > x1 || y0 > y1 || x1 - x0 >= kHiddenTriangleExtent ||
        y1 - y0 >= kHiddenTriangleExtent || width < kAvx2ShortBlock)
        return kShownFromAnyRow;
    // The bound, as the stored depths compare with it: a lane passes when
    // max(stored, bound) == bound.
    const __m128i bound =
        _mm_set1_epi16(static_cast<int16_t>(depthOf(std::max({p[0].z, p[1].z, p[2].z}))));
    // Blocks of eight columns from x0 on, the last one ending on x1; a box
    // narrower than a block reads the block from x0 (or the row's last
    // block where the row has no room for it), the columns outside the box
    // raised to 0xFFFF, which no depth exceeds.
    const int32_t columns = x1 - x0 + 1;
    const bool narrow = columns < kAvx2ShortBlock;
    const int32_t first = narrow && x0 + kAvx2ShortBlock > width ? width - kAvx2ShortBlock : x0;
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i outside =
        narrow
            ? _mm_or_si128(_mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(x0 - first))),
                           _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(x1 - first))))
            : _mm_setzero_si128();
    const int32_t last = narrow ? first : x1 + 1 - kAvx2ShortBlock;
    if (columns >= 2 * kAvx2ShortBlock) {
        // Sixteen columns at a time from x0 on, the last sixteen ending on x1.
        const __m256i wideBound = _mm256_broadcastsi128_si256(bound);
        const int32_t lastWide = x1 + 1 - 2 * kAvx2ShortBlock;
        for (int32_t y = y0; y <= y1; ++y) {
            const uint16_t *row = depth + static_cast<size_t>(y) * static_cast<size_t>(width);
            const auto block = [&](int32_t x) RASTRUM_AVX2_ALWAYS {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x));
            };
            __m256i least = block(lastWide);
            for (int32_t x = x0; x < lastWide; x += 2 * kAvx2ShortBlock)
                least = _mm256_min_epu16(least, block(x));
            const __m256i passes =
                _mm256_cmpeq_epi16(_mm256_max_epu16(least, wideBound), wideBound);
            if (!_mm256_testz_si256(passes, passes)) return y;
        }
        return kHiddenWhole;
    }
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t *row = depth + static_cast<size_t>(y) * static_cast<size_t>(width);
        const auto block = [&](int32_t x) RASTRUM_AVX2_ALWAYS {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        };
        __m128i least = _mm_or_si128(block(last), outside);
        for (int32_t x = first; x < last; x += kAvx2ShortBlock)
            least = _mm_min_epu16(least, block(x));
        const __m128i passes = _mm_cmpeq_epi16(_mm_max_epu16(least, bound), bound);
        if (!_mm_testz_si128(passes, passes)) return y;
    }
    return kHiddenWhole;
}

// ---- textured spans ------------------------------------------------------------

// The callback's arguments of a textured run, three floats a pixel, formed
// sixteen pixels at a time: lane k of vector j holds channel (8 j + k) % 3
// of pixel (8 j + k) / 3 of the next eight, the channel's start plus the
// pixel's number times its step in wrapping int32, times its reciprocal.
// That is the per-pixel value stepped pixel by pixel, converted as the
// SSE2 loop converts it. Not always_inline (as avx2SpanSteps): the
// textured loop that calls these is compiled for AVX2 only as part of the
// fills compiled for AVX2, which inline them.
struct Avx2TexLanes {
    __m256i value[3], step8[3];
    __m256 scale[3];

    Avx2TexLanes() = default;
    // Lanes 0 ... 2 of `start`, `step` and `reciprocal` are the three
    // channels' values at the run's first pixel, steps and reciprocals.
    RASTRUM_AVX2 Avx2TexLanes(__m128i start, __m128i step, __m128 reciprocal) {
        const __m256i channel[3] = {_mm256_setr_epi32(0, 1, 2, 0, 1, 2, 0, 1),
                                    _mm256_setr_epi32(2, 0, 1, 2, 0, 1, 2, 0),
                                    _mm256_setr_epi32(1, 2, 0, 1, 2, 0, 1, 2)};
        const __m256i pixel[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2),
                                  _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                                  _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
        for (int j = 0; j < 3; ++j) {
            const __m256i s =
                _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(start), channel[j]);
            const __m256i d = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(step), channel[j]);
            value[j] = _mm256_add_epi32(s, _mm256_mullo_epi32(pixel[j], d));
            step8[j] = _mm256_slli_epi32(d, 3);
            scale[j] = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(reciprocal), channel[j]);
        }
    }

    // The next sixteen pixels' floats from `out` on (48 of them).
    RASTRUM_AVX2 void form16(float *out) {
        for (int half = 0; half < 2; ++half)
            for (int j = 0; j < 3; ++j) {
                _mm256_storeu_ps(out + 24 * half + 8 * j,
                                 _mm256_mul_ps(_mm256_cvtepi32_ps(value[j]), scale[j]));
                value[j] = _mm256_add_epi32(value[j], step8[j]);
            }
    }

    // Over the next sixteen pixels, forming nothing.
    RASTRUM_AVX2 void skip16() {
        for (int j = 0; j < 3; ++j)
            value[j] = _mm256_add_epi32(value[j], _mm256_slli_epi32(step8[j], 1));
    }
};

} // namespace span_x86
} // namespace rastrum

#endif // x86-64 with SSE2
