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

namespace facetry {

// The lines in a row that make a vertex layout's fixed characters.
constexpr int kRunOfLayouts = 4;

// Where a number token of a vertex line lies, as its line's masks tell.
struct NumberLayout {
    int first = 0;       // the first digit or point, after a minus sign
    uint64_t below = 0;  // the bytes of the word at first before the point
    uint64_t digits = 0; // the bytes of the merged word that hold digits
    int bits = 0;        // 8 × the digits
    double divisor = 1;  // 10 to the digits after the point
    bool negative = false;
};

// The layout of a vertex line that maskedVertexLine read: the masks of its
// blanks, points and minus signs before the line feed, its length, and its
// number tokens (up to three).
struct VertexLayout {
    uint32_t blank = 0, point = 0, minus = 0;
    // The characters before the line feed, and those before a carriage
    // return right before it (the line's end as splitting sees it).
    int length = -1, content = -1;
    int numbers = 0;
    NumberLayout number[3];
    // Once kRunOfLayouts lines in a row have taken the layout from masks:
    // the characters of the last one at its blanks, points, minus signs,
    // carriage return and line feed (fixed), and where they lie (where: 0xFF there, 0 elsewhere).
    // Lines of changing layouts seldom make them.
    int taken = 0;
    bool fixedKnown = false;
    alignas(16) unsigned char fixed[32] = {};
    alignas(16) unsigned char where[32] = {};
};

// A table the lines of one kind are read into, in file order; count
// entries. Either scratch memory of its own, zeroed, which is a
// texture-vertex table of a mesh of its own (the host allocates its large
// tables in the way that makes them quickest to fill), or a table of the
// mesh.
struct Table {
    // The layout of the last line maskedVertexLine read into the table.
    VertexLayout layout;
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
#if defined(__SSE2__)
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
    const int point = points != 0 ? std::countr_zero(points) : end;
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
[[gnu::always_inline]] inline bool layoutValues(const char *line, const VertexLayout &layout,
                                                double scale, Point3 &point) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    const int numbers = layout.numbers;
    if (numbers > 0 && !layoutValue(line, layout.number[0], scale, x)) return false;
    if (numbers > 1 && !layoutValue(line, layout.number[1], scale, y)) return false;
    if (numbers > 2 && !layoutValue(line, layout.number[2], scale, z)) return false;
    point = {x, y, z};
    return true;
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
    VertexLayout &layout = table.layout;
#if defined(__SSE2__)
    // A line with the last one's characters where they are fixed, and its
    // first line feed where the layout's is, takes its layout without the
    // other masks: the layout's digits are then checked as it is read, and
    // what follows its third number is not read.
    if (layout.fixedKnown && line + layout.length < limit && table.filled < table.count) {
        const auto *fixed = reinterpret_cast<const __m128i *>(layout.fixed);
        const auto *where = reinterpret_cast<const __m128i *>(layout.where);
        uint32_t same = 0, feeds = 0;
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
        Point3 point;
        if (same == ~uint32_t{0} && std::countr_zero(feeds) == layout.length &&
            layoutValues(line, layout, scale, point)) {
            table.entries[table.filled++] = point;
            return line + layout.length + 1;
        }
    }
#endif
    const CharMasks masks = masksAt(line);
    if (masks.feed == 0 || (masks.blank >> keyword & 1) == 0) return nullptr;
    const int length = std::countr_zero(masks.feed);
    if (line + length >= limit || table.filled >= table.count) return nullptr;
    const int content = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    const uint32_t inLine = (uint32_t{1} << content) - 1;
    const uint32_t blank = masks.blank & inLine, point = masks.point & inLine,
                   minus = masks.minus & inLine;
    Point3 read;
    if (blank != layout.blank || point != layout.point || minus != layout.minus ||
        length != layout.length || content != layout.content) {
        // Laid out anew, and kept only once the line has been taken.
        layout.length = -1;
        layout.taken = 0;
        layout.fixedKnown = false;
        const uint32_t ends = blank | (uint32_t{1} << content);
        uint32_t starts = ~ends & (ends << 1) & inLine; // the keyword's start is not one
        int numbers = 0;
        for (; numbers < 3 && starts != 0; ++numbers) {
            const int start = std::countr_zero(starts);
            starts &= starts - 1;
            const int end = start + std::countr_zero(ends >> start);
            if (!numberLayout(masks, start, end, layout.number[numbers])) return nullptr;
        }
        if (starts != 0 && table.threeNumbersOnly) return nullptr;
        layout.numbers = numbers;
        if (!layoutValues(line, layout, scale, read)) return nullptr;
        layout.blank = blank;
        layout.point = point;
        layout.minus = minus;
        layout.length = length;
        layout.content = content;
    } else {
        if (!layoutValues(line, layout, scale, read)) return nullptr;
        if (!layout.fixedKnown && ++layout.taken == kRunOfLayouts) {
            std::memset(layout.fixed, 0, sizeof layout.fixed);
            std::memset(layout.where, 0, sizeof layout.where);
            for (uint32_t at =
                     blank | point | minus | uint32_t{1} << content | uint32_t{1} << length;
                 at != 0; at &= at - 1) {
                const int i = std::countr_zero(at);
                layout.fixed[i] = static_cast<unsigned char>(line[i]);
                layout.where[i] = 0xFF;
            }
            layout.fixedKnown = true;
        }
    }
    table.entries[table.filled++] = read;
    return line + length + 1;
}

} // namespace facetry
