// vertex_scan.h - the vertex-masks strategy (kVertexMasks): position,
// texture-vertex and normal lines read from masks of their characters, and
// the tables they are read into.
#pragma once

#include "digits.h"
#include "plain_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace facetry::FACETRY_ISA {

// The lines in a row that make a vertex layout's fixed characters.
constexpr int kRunOfLayouts = 4;
// The vertex layouts a table keeps, the last one read among them: lines
// whose signs change take turns at a few.
constexpr int kLayoutsKept = 4;

// Where a number token of a vertex line lies, as its line's masks tell.
struct NumberLayout {
    int first = 0;       // the first digit or point, after a minus sign
    uint64_t below = 0;  // the bytes of the word at first before the point
    uint64_t digits = 0; // the bytes of the merged word that hold digits
    int bits = 0;        // 8 × the digits
    double divisor = 1;  // 10 to the digits after the point
    bool negative = false;
};

// The layout of a vertex line that maskedVertexLine read: its length and
// its number tokens (up to three), which follow from the masks of its
// blanks, points and minus signs before the line feed (the layout's key in
// its Table).
struct VertexLayout {
    // The characters before the line feed, and those before a carriage
    // return right before it (the line's end as splitting sees it).
    int length = -1, content = -1;
    int numbers = 0;
    NumberLayout number[3];
    // Once kRunOfLayouts lines in a row have taken the layout from masks:
    // the characters of the last one at its blanks, points, minus signs,
    // carriage return and line feed (fixed), and where they lie (where: 0xFF there, 0 elsewhere).
    // Lines of changing layouts seldom make them.
#if defined(FACETRY_AVX2)
    // The number tokens as four lanes (see numberLane): where each lies,
    // the bytes of the word there before the point, those that hold
    // digits, the shift that takes them to the word's top, the sign bit and
    // the divisor.
    int laneFirst[4] = {};
    uint64_t laneBelow[4] = {}, laneDigits[4] = {}, laneShift[4] = {}, laneSign[4] = {};
    double laneDivisor[4] = {1, 1, 1, 1};
#endif
    int taken = 0;
    bool fixedKnown = false;
    alignas(32) unsigned char fixed[32] = {};
    alignas(32) unsigned char where[32] = {};
};

// A table the lines of one kind are read into, in file order; count
// entries. Either scratch memory of its own, zeroed, which is a
// texture-vertex table of a mesh of its own (the host allocates its large
// tables in the way that makes them quickest to fill), or a table of the
// mesh.
struct Table {
    // The layouts of the last lines maskedVertexLine read into the table
    // (the last one's current), each with its key: its masks of blanks and
    // points, and of minus signs with its lengths; a key that no line's
    // masks give where the layout is not made.
    VertexLayout layouts[kLayoutsKept];
    alignas(32) uint64_t blankKeys[kLayoutsKept] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0},
                                                    ~uint64_t{0}};
    alignas(32) uint64_t minusKeys[kLayoutsKept] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0},
                                                    ~uint64_t{0}};
    int current = 0, next = 0;
    // The current one.
    VertexLayout *last = &layouts[0];
    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    // Whether maskedVertexLine leaves a line with numbers past its third to
    // the plain reading (where a position line's colour is kept).
    bool threeNumbersOnly = false;
    Mesh store;
    Point3 *entries = nullptr;
    int count = 0;
    int filled = 0;

    bool allocate(int size) {
        count = size;
        if (size == 0) return true;
        store.setNumTVerts(size, 0);
        entries = store.tVerts;
        return store.numTVerts == size && entries != nullptr;
    }
    void borrow(Point3 *table, int size) {
        entries = table;
        count = size;
    }
    // The entries of a borrowed table copied into scratch memory of its own,
    // where the table goes on. Answers false, the table left as it was,
    // when the memory cannot be had.
    bool moveToScratch() {
        Point3 *const borrowed = entries;
        const int size = count;
        if (!allocate(size)) {
            borrow(borrowed, size);
            return false;
        }
        if (filled > 0)
            std::memcpy(static_cast<void *>(entries), borrowed,
                        static_cast<size_t>(filled) * sizeof(Point3));
        return true;
    }
    // Gives the scratch memory back; nothing is read into the table after.
    void release() {
        store.setNumTVerts(0, 0);
        entries = nullptr;
        count = 0;
    }
    void add(const Point3 &p) {
        if (filled < count) entries[filled++] = p;
    }
};

// Where the blanks (space, tab), line feeds, points and minus signs lie
// among the 32 characters at p (in the read buffer): bit i for the
// character at p + i.
struct CharMasks {
    uint32_t blank = 0, feed = 0, point = 0, minus = 0;
};
[[gnu::always_inline]] inline CharMasks masksAt(const char *p) {
    CharMasks masks;
#if defined(FACETRY_AVX2)
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const auto bits = [](__m256i found) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(found));
    };
    masks.blank = bits(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                                       _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t'))));
    masks.feed = bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')));
    masks.point = bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.')));
    masks.minus = bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-')));
#elif defined(__SSE2__)
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * half));
        const auto bits = [&](__m128i found) {
            return static_cast<uint32_t>(_mm_movemask_epi8(found)) << (16 * half);
        };
        masks.blank |= bits(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        masks.feed |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        masks.point |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
        masks.minus |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
    }
#else
    for (int i = 0; i < 32; ++i) {
        masks.blank |= uint32_t{p[i] == ' ' || p[i] == '\t'} << i;
        masks.feed |= uint32_t{p[i] == '\n'} << i;
        masks.point |= uint32_t{p[i] == '.'} << i;
        masks.minus |= uint32_t{p[i] == '-'} << i;
    }
#endif
    return masks;
}

// The layout of a number token of a vertex line, [start, end) of the 32
// characters whose masks are given: an optional minus sign, and one to eight
// characters other than it and a point, with or without a point among them
// (a second point is no digit, and lets the value down). Answers false for
// any other token.
[[gnu::always_inline]] inline bool numberLayout(const CharMasks &masks, int start, int end,
                                                NumberLayout &number) {
    number.negative = (masks.minus >> start & 1) != 0;
    const int first = start + (number.negative ? 1 : 0);
    const uint32_t inToken = (uint32_t{1} << end) - (uint32_t{1} << first);
    const uint32_t points = masks.point & inToken;
    const int point = points != 0 ? countrZero(points) : end;
    const int digits = end - first - (points != 0 ? 1 : 0);
    if (digits < 1 || digits > 8) return false;
    const int whole = point - first;
    number.first = first;
    number.below = whole >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * whole)) - 1;
    number.digits = digits == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * digits)) - 1;
    number.bits = 8 * digits;
    number.divisor = kExactPowers[digits - whole];
    return true;
}

// The number laid out as number in the line at line, scaled and stored as
// a float: the digits as an integer (exact) divided by a power of ten
// (exact), one rounding, to the double readPlainDecimal gives, and far
// inside the float range once scaled. The point is taken out of the word
// (the characters after it moved down one place over it), so that the
// digits are read as one run. Answers false, having stored nothing, when a
// character the layout holds as a digit is none.
[[gnu::always_inline]] inline bool layoutValue(const char *line, const NumberLayout &number,
                                               double scale, float &out) {
    const char *q = line + number.first;
    const uint64_t values = ((wordAt(q) & number.below) | (wordAt(q + 1) & ~number.below)) - kZeros;
    if ((notDigits(values) & number.digits) != 0) return false;
    const double value = static_cast<double>(runValue(values, number.bits)) / number.divisor;
    out = static_cast<float>((number.negative ? -value : value) * scale);
    return true;
}

// The numbers of the line at line laid out as layout (up to three), into
// point, those it lacks 0. Answers false, point unchanged, when a character
// the layout holds as a digit is none. The coordinates are kept apart until
// the point is whole (no table of three floats written one by one and read
// back as a whole, which the processor cannot forward).
#if defined(FACETRY_AVX2)
// Lane i of layout for the number token [start, end) of the 32 characters
// whose masks are given, as numberLayout lays it out; answers false for any
// token numberLayout refuses.
[[gnu::always_inline]] inline bool numberLane(const CharMasks &masks, int start, int end,
                                              VertexLayout &layout, int i) {
    NumberLayout number;
    if (!numberLayout(masks, start, end, number)) return false;
    layout.laneFirst[i] = number.first;
    layout.laneBelow[i] = number.below;
    layout.laneDigits[i] = number.digits;
    layout.laneShift[i] = static_cast<uint64_t>(64 - number.bits);
    layout.laneSign[i] = number.negative ? uint64_t{1} << 63 : 0;
    layout.laneDivisor[i] = number.divisor;
    return true;
}

// Lane i of layout past its numbers: read as 0.
inline void emptyLane(VertexLayout &layout, int i) {
    layout.laneFirst[i] = 0;
    layout.laneBelow[i] = ~uint64_t{0};
    layout.laneDigits[i] = 0;
    layout.laneShift[i] = 64;
    layout.laneSign[i] = 0;
    layout.laneDivisor[i] = 1;
}

// layoutValues with the numbers side by side in the lanes of a vector: the
// same digits, the same integer, the same division, sign, scaling and
// rounding to a float in each.
[[gnu::always_inline]] inline bool laneValues(const char *line, const VertexLayout &layout,
                                              double scale, Point3 &point) {
    const int *first = layout.laneFirst;
    const __m256i at = _mm256_set_epi64x(static_cast<long long>(wordAt(line + first[3])),
                                         static_cast<long long>(wordAt(line + first[2])),
                                         static_cast<long long>(wordAt(line + first[1])),
                                         static_cast<long long>(wordAt(line + first[0])));
    const __m256i after = _mm256_set_epi64x(static_cast<long long>(wordAt(line + first[3] + 1)),
                                            static_cast<long long>(wordAt(line + first[2] + 1)),
                                            static_cast<long long>(wordAt(line + first[1] + 1)),
                                            static_cast<long long>(wordAt(line + first[0] + 1)));
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(layout.laneBelow));
    const __m256i values = _mm256_sub_epi8(
        _mm256_or_si256(_mm256_and_si256(at, below), _mm256_andnot_si256(below, after)),
        _mm256_set1_epi8('0'));
    // A byte holds a digit when, less '0', it is at most 9.
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i notDigit =
        _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(values, nine), nine),
                         _mm256_set1_epi8(static_cast<char>(0xFF)));
    if (!_mm256_testz_si256(
            notDigit, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(layout.laneDigits))))
        return false;
    // The digits at the top of each lane, then paired, in fours, in eights.
    const __m256i top = _mm256_sllv_epi64(
        values, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(layout.laneShift)));
    const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    const __m256i eights = _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)),
                                            _mm256_srli_epi64(fours, 32));
    const __m128i integers = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(eights, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    const __m256d quotients =
        _mm256_div_pd(_mm256_cvtepi32_pd(integers), _mm256_loadu_pd(layout.laneDivisor));
    const __m256d signed_ =
        _mm256_xor_pd(quotients, _mm256_castsi256_pd(_mm256_loadu_si256(
                                     reinterpret_cast<const __m256i *>(layout.laneSign))));
    float out[4];
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_mul_pd(signed_, _mm256_set1_pd(scale))));
    point = {out[0], out[1], out[2]};
    return true;
}
#endif

[[gnu::always_inline]] inline bool layoutValues(const char *line, const VertexLayout &layout,
                                                double scale, Point3 &point) {
#if defined(FACETRY_AVX2)
    return laneValues(line, layout, scale, point);
#else
    float x = 0.0f, y = 0.0f, z = 0.0f;
    const int numbers = layout.numbers;
    if (numbers > 0 && !layoutValue(line, layout.number[0], scale, x)) return false;
    if (numbers > 1 && !layoutValue(line, layout.number[1], scale, y)) return false;
    if (numbers > 2 && !layoutValue(line, layout.number[2], scale, z)) return false;
    point = {x, y, z};
    return true;
#endif
}

// The vertex-masks strategy (kVertexMasks): the position, texture-vertex
// or normal line at line (in the read buffer) read into table, for a line of
// fewer than 32 characters before its line feed whose number tokens
// numberLayout takes, the tokens found from masks of the line: the numbers
// are read side by side, as the plain reading reads them. A line whose blanks,
// points and minus signs lie where the last line's taken into the table did
// (fixed-width numbers of one sign do) takes that line's layouts. Answers
// the character after the line feed, or null, having stored nothing.
template <LineKind kind>
const char *maskedVertexLine(const char *line, const char *limit, Table &table) {
    constexpr int keyword = kind == LineKind::Position ? 1 : 2;
    constexpr double scale = kind == LineKind::Position ? 20.0 : 1.0;
    VertexLayout *layout = table.last;
#if defined(FACETRY_AVX2) || defined(__SSE2__)
    // A line with the last one's characters where they are fixed, and its
    // first line feed where the layout's is, takes its layout without the
    // other masks: the layout's digits are then checked as it is read, and
    // what follows its third number is not read.
    if (layout->fixedKnown && line + layout->length < limit && table.filled < table.count) {
        uint32_t same = 0, feeds = 0;
#if defined(FACETRY_AVX2)
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line));
        same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
            _mm256_and_si256(bytes,
                             _mm256_load_si256(reinterpret_cast<const __m256i *>(layout->where))),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(layout->fixed)))));
        feeds = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
#else
        const auto *fixed = reinterpret_cast<const __m128i *>(layout->fixed);
        const auto *where = reinterpret_cast<const __m128i *>(layout->where);
        for (int half = 0; half < 2; ++half) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 16 * half));
            same |= static_cast<uint32_t>(_mm_movemask_epi8(
                        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_load_si128(where + half)),
                                       _mm_load_si128(fixed + half))))
                    << (16 * half);
            feeds |=
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))
                << (16 * half);
        }
#endif
        Point3 point;
        if (same == ~uint32_t{0} && countrZero(feeds) == layout->length &&
            layoutValues(line, *layout, scale, point)) {
            table.entries[table.filled++] = point;
            return line + layout->length + 1;
        }
    }
#endif
    const CharMasks masks = masksAt(line);
    if (masks.feed == 0 || (masks.blank >> keyword & 1) == 0) return nullptr;
    const int length = countrZero(masks.feed);
    if (line + length >= limit || table.filled >= table.count) return nullptr;
    const int content = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    const uint32_t inLine = (uint32_t{1} << content) - 1;
    const uint32_t blank = masks.blank & inLine, point = masks.point & inLine,
                   minus = masks.minus & inLine;
    const uint64_t key[2] = {blank | uint64_t{point} << 32,
                             minus | uint64_t(length) << 32 | uint64_t(content) << 40};
    int at = table.current;
    if (key[0] != table.blankKeys[at] || key[1] != table.minusKeys[at]) {
#if defined(FACETRY_AVX2)
        static_assert(kLayoutsKept == 4, "the keys are compared as the lanes of a vector");
        const __m256i found = _mm256_and_si256(
            _mm256_cmpeq_epi64(
                _mm256_load_si256(reinterpret_cast<const __m256i *>(table.blankKeys)),
                _mm256_set1_epi64x(static_cast<long long>(key[0]))),
            _mm256_cmpeq_epi64(
                _mm256_load_si256(reinterpret_cast<const __m256i *>(table.minusKeys)),
                _mm256_set1_epi64x(static_cast<long long>(key[1]))));
        const auto hits = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(found)));
        at = hits != 0 ? countrZero(hits) : -1;
#else
        at = -1;
        for (int i = 0; i < kLayoutsKept; ++i)
            if (key[0] == table.blankKeys[i] && key[1] == table.minusKeys[i]) at = i;
#endif
    }
    Point3 read;
    if (at < 0) {
        // Laid out anew in the layout kept longest, which is kept only once
        // the line has been taken.
        at = table.next;
        table.next = (at + 1) % kLayoutsKept;
        layout = &table.layouts[at];
        table.blankKeys[at] = table.minusKeys[at] = ~uint64_t{0};
        layout->taken = 0;
        layout->fixedKnown = false;
        const uint32_t ends = blank | (uint32_t{1} << content);
        uint32_t starts = ~ends & (ends << 1) & inLine; // the keyword's start is not one
        int numbers = 0;
        for (; numbers < 3 && starts != 0; ++numbers) {
            const int start = countrZero(starts);
            starts &= starts - 1;
            const int end = start + countrZero(ends >> start);
#if defined(FACETRY_AVX2)
            if (!numberLane(masks, start, end, *layout, numbers)) return nullptr;
#else
            if (!numberLayout(masks, start, end, layout->number[numbers])) return nullptr;
#endif
        }
        if (starts != 0 && table.threeNumbersOnly) return nullptr;
        layout->numbers = numbers;
#if defined(FACETRY_AVX2)
        for (int i = numbers; i < 4; ++i)
            emptyLane(*layout, i);
#endif
        if (!layoutValues(line, *layout, scale, read)) return nullptr;
        layout->length = length;
        layout->content = content;
        table.blankKeys[at] = key[0];
        table.minusKeys[at] = key[1];
    } else {
        layout = &table.layouts[at];
        if (!layoutValues(line, *layout, scale, read)) return nullptr;
        if (!layout->fixedKnown && ++layout->taken == kRunOfLayouts) {
            std::memset(layout->fixed, 0, sizeof layout->fixed);
            std::memset(layout->where, 0, sizeof layout->where);
            for (uint32_t fixed =
                     blank | point | minus | uint32_t{1} << content | uint32_t{1} << length;
                 fixed != 0; fixed &= fixed - 1) {
                const int i = countrZero(fixed);
                layout->fixed[i] = static_cast<unsigned char>(line[i]);
                layout->where[i] = 0xFF;
            }
            layout->fixedKnown = true;
        }
    }
    table.current = at;
    table.last = layout;
    table.entries[table.filled++] = read;
    return line + length + 1;
}

// Where the blanks (space, tab), line feeds and digits lie among the 64
// characters at p (in the read buffer): bit i for the character at p + i.
struct WideMasks {
    uint64_t blank = 0, feed = 0, digit = 0;
};
[[gnu::always_inline]] inline WideMasks wideMasksAt(const char *p) {
    WideMasks masks;
#if defined(FACETRY_AVX2)
    for (int half = 0; half < 2; ++half) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * half));
        const auto bits = [&](__m256i found) {
            return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(found))} << (32 * half);
        };
        masks.blank |= bits(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                                            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t'))));
        masks.feed |= bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')));
        // '0' … '9' moved to the lowest ten signed bytes.
        const __m256i moved =
            _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80 - '0')));
        masks.digit |=
            bits(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 10)), moved));
    }
#elif defined(__SSE2__)
    for (int quarter = 0; quarter < 4; ++quarter) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * quarter));
        const auto bits = [&](__m128i found) {
            return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(found))} << (16 * quarter);
        };
        masks.blank |= bits(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        masks.feed |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        // '0' … '9' moved to the lowest ten signed bytes.
        const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
        masks.digit |= bits(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 10))));
    }
#else
    for (int i = 0; i < 64; ++i) {
        masks.blank |= uint64_t{p[i] == ' ' || p[i] == '\t'} << i;
        masks.feed |= uint64_t{p[i] == '\n'} << i;
        masks.digit |= uint64_t{isDigit(p[i])} << i;
    }
#endif
    return masks;
}

// The powers of ten up to 10^16 as integers.
constexpr uint64_t kIntegerPowers[] = {1u,
                                       10u,
                                       100u,
                                       1000u,
                                       10000u,
                                       100000u,
                                       1000000u,
                                       10000000u,
                                       100000000u,
                                       1000000000u,
                                       10000000000u,
                                       100000000000u,
                                       1000000000000u,
                                       10000000000000u,
                                       100000000000000u,
                                       1000000000000000u,
                                       10000000000000000u};

// The value of the first count digits (0 … 8) of values (each byte less
// '0'), without a branch on count.
[[gnu::always_inline]] inline uint64_t shortRunValue(uint64_t values, int count) {
    const uint64_t top = (values << ((64 - 8 * count) & 63)) & (uint64_t{0} - (count != 0));
    const uint64_t pairs = top * 10 + (top >> 8);
    return ((pairs & 0x000000FF000000FFu) * 0x000F424000000064u +
            ((pairs >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u) >>
           32;
}

// The value of the count digits (0 … 16) at p (in the read buffer).
[[gnu::always_inline]] inline uint64_t digitsValue(const char *p, int count) {
    const int low = count < 8 ? count : 8, high = count - low;
    return shortRunValue(wordAt(p) - kZeros, low) * kIntegerPowers[high] +
           shortRunValue(wordAt(p + 8) - kZeros, high);
}

// The number token [start, end) of the vertex line at line (in the read
// buffer) as readNumber reads it, when it is a plain decimal that
// readPlainDecimal takes whole: an optional sign, digits with at most one
// point (one to 19 of them, at most 16 on either side of the point, their
// value at most 2^53), an optional exponent of one to three digits after
// an optional sign, and nothing else. others: the line's characters that
// are neither digits nor blanks; where the sign, point and exponent lie
// follows from them, so that every digit is read from a place known in
// advance. Answers false, out unchanged, for any other token.
[[gnu::always_inline]] inline bool wideNumber(const char *line, int start, int end, uint64_t others,
                                              double scale, float &out) {
    uint64_t odd = others & ((uint64_t{1} << end) - (uint64_t{1} << start));
    int first = start;
    bool negative = false;
    if ((odd >> start & 1) != 0) {
        negative = line[start] == '-';
        if (!negative && line[start] != '+') return false;
        ++first;
        odd &= odd - 1;
    }
    int point = -1, exponent = end;
    if (odd != 0) {
        int at = countrZero(odd);
        if (line[at] == '.') {
            point = at;
            odd &= odd - 1;
            at = odd != 0 ? countrZero(odd) : end;
        }
        if (odd != 0) {
            if ((line[at] | 0x20) != 'e') return false;
            exponent = at;
            odd &= odd - 1;
        }
    }
    const int wholeEnd = point >= 0 ? point : exponent;
    const int fractionStart = point >= 0 ? point + 1 : exponent;
    const int wholeDigits = wholeEnd - first, fractionDigits = exponent - fractionStart;
    const int digits = wholeDigits + fractionDigits;
    if (wholeDigits > 16 || fractionDigits > 16 || digits == 0 || digits > 19) return false;
    int power = -fractionDigits;
    if (exponent < end) {
        int q = exponent + 1;
        bool down = false;
        if (odd != 0) {
            if (countrZero(odd) != q || (line[q] != '-' && line[q] != '+')) return false;
            down = line[q] == '-';
            ++q;
            odd &= odd - 1;
        }
        const int length = end - q;
        if (odd != 0 || length < 1 || length > 3) return false;
        const int value = static_cast<int>(shortRunValue(wordAt(line + q) - kZeros, length));
        power += down ? -value : value;
    }
    uint64_t mantissa;
    if (digits <= 8) {
        // The digits as one run: those after the point moved down one place
        // over it.
        const uint64_t below =
            wholeDigits == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * wholeDigits)) - 1;
        const char *q = line + first;
        mantissa = runValue(((wordAt(q) & below) | (wordAt(q + 1) & ~below)) - kZeros, 8 * digits);
    } else if (digits <= 16) {
        // The same over two words.
        const char *q = line + first;
        uint64_t low = wordAt(q), high = wordAt(q + 9);
        if (wholeDigits >= 8) {
            const uint64_t below =
                wholeDigits == 16 ? ~uint64_t{0} : (uint64_t{1} << (8 * (wholeDigits - 8))) - 1;
            high = (wordAt(q + 8) & below) | (high & ~below);
        } else {
            const uint64_t below = (uint64_t{1} << (8 * wholeDigits)) - 1;
            low = (low & below) | (wordAt(q + 1) & ~below);
        }
        mantissa = runValue(low - kZeros, 64) * kIntegerPowers[digits - 8] +
                   runValue(high - kZeros, 8 * (digits - 8));
    } else {
        mantissa = digitsValue(line + first, wholeDigits) * kIntegerPowers[fractionDigits] +
                   digitsValue(line + fractionStart, fractionDigits);
    }
    if (mantissa > (uint64_t{1} << 53) || power < -kMaxExactPower || power > kMaxExactPower)
        return false;
    const auto m = static_cast<double>(mantissa);
    const double value = power < 0 ? m / kExactPowers[-power] : m * kExactPowers[power];
    out = toFloat((negative ? -value : value) * scale);
    return true;
}

// The wide vertex strategy (kVertexWide): the position, texture-vertex or
// normal line at line (in the read buffer) read into table, for a line of
// fewer than 64 characters before its line feed whose first three number
// tokens (found from masks of its blanks) wideNumber takes, those it lacks
// 0. With threeNumbersOnly, a line with a fourth token is left to the plain
// reading. Answers the character after the line feed, or null, having
// stored nothing.
template <LineKind kind>
const char *wideVertexLine(const char *line, const char *limit, Table &table) {
    constexpr int keyword = kind == LineKind::Position ? 1 : 2;
    constexpr double scale = kind == LineKind::Position ? 20.0 : 1.0;
    const WideMasks masks = wideMasksAt(line);
    if (masks.feed == 0 || (masks.blank >> keyword & 1) == 0) return nullptr;
    const int length = countrZero(masks.feed);
    if (line + length >= limit || table.filled >= table.count) return nullptr;
    const int content = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    const uint64_t inLine = (uint64_t{1} << content) - 1;
    const uint64_t ends = (masks.blank & inLine) | (uint64_t{1} << content);
    uint64_t starts = ~ends & (ends << 1) & inLine; // the keyword's start is not one
    const uint64_t others = ~(masks.digit | ends);
    float values[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 && starts != 0; ++i) {
        const int start = countrZero(starts);
        starts &= starts - 1;
        const int end = start + countrZero(ends >> start);
        if (!wideNumber(line, start, end, others, scale, values[i])) return nullptr;
    }
    if (starts != 0 && table.threeNumbersOnly) return nullptr;
    table.entries[table.filled++] = {values[0], values[1], values[2]};
    return line + length + 1;
}

} // namespace facetry::FACETRY_ISA
