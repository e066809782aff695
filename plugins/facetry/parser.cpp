// ParseObjFile and its helpers.
//
// The file is read in large blocks (file_source.h), and every line is
// scanned where it lies: nothing is copied per line, and a line is looked at
// once in the first pass (classified and counted) and once in the second
// (numbers and corners read). Lines are cut into the pieces that fgets into
// a 500-byte buffer would give. The common lines are taken by the
// strategies of objparser.h, which read from masks of their characters;
// every other line takes the plain reading (readLine: split into tokens,
// each read on its own), which every strategy equals. One place in each
// pass (countLine, fillLine) decides which strategy reads a line.
#include "objparser.h"

#include "digits.h"
#include "file_source.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace facetry;

// One token of a line: [begin, end).
struct Token {
    const char *begin = nullptr;
    const char *end = nullptr;
    char first() const { return begin < end ? begin[0] : '\0'; }
    char second() const { return end - begin > 1 ? begin[1] : '\0'; }
};

// Splits a line as SplitTokens does, a token per call, without writing into
// it. The line ends at its first NUL, line feed or carriage return.
class Tokenizer {
public:
    explicit Tokenizer(const char *line) : p_(line) {}

    bool next(Token &token) {
        if (ended_) return false;
        while (*p_ == ' ' || *p_ == '\t')
            ++p_;
        if (lineEnd(*p_)) {
            ended_ = true;
            return false;
        }
        if (*p_ == '"') {
            // Up to the closing quote or the line end; "" is an empty token.
            token.begin = ++p_;
            while (*p_ != '"' && !lineEnd(*p_))
                ++p_;
            token.end = p_;
            if (*p_ == '"') ++p_;
        } else {
            token.begin = p_;
            while (!endsToken(*p_))
                ++p_;
            token.end = p_;
        }
        ++count_;
        if (lineEnd(*p_) || count_ == kMaxTokens)
            ended_ = true;
        else
            ++p_; // the separator, or the character after a closing quote
        return true;
    }

    // Where splitting has got to: the character that ended it, or the first
    // one not yet looked at. No line feed lies before it.
    const char *position() const { return p_; }
    int count() const { return count_; }

private:
    const char *p_;
    int count_ = 0;
    bool ended_ = false;
};

const char *findSlash(const char *p, const char *end) {
    while (p < end && *p != '/')
        ++p;
    return p < end ? p : nullptr;
}

// The indices of a face corner as written (one-based, or negative), read
// with atoi. A corner's texture index follows its first slash unless a
// second slash comes right after it (5//2); its normal index follows the
// second slash. That is what walking the corner and counting slashes comes
// to. A slash that ends the corner (5/, 5/7/) gives no index: the walk
// reaches the corner's end before any.
struct CornerText {
    int position = 0, texture = 0, normal = 0;
    bool hasTexture = false, hasNormal = false;
};

// The plain reading of the corner [p, end).
CornerText readCorner(const char *p, const char *end) {
    CornerText corner;
    corner.position = leadingInteger(p, end);
    if (const char *first = findSlash(p, end); first != nullptr) {
        p = first + 1;
        if (p < end && *p != '/') {
            corner.hasTexture = true;
            corner.texture = leadingInteger(p, end);
        }
        if (const char *second = findSlash(p, end); second != nullptr && second + 1 < end) {
            p = second + 1;
            corner.hasNormal = true;
            corner.normal = leadingInteger(p, end);
        }
    }
    return corner;
}

// Turns a one-based (or negative, relative) OBJ index into a table index:
// -1 is the last element read so far. Answers -1 when it names nothing.
int resolveIndex(int zeroBased, int readSoFar) {
    if (zeroBased >= 0) return zeroBased < readSoFar ? zeroBased : -1; // the usual one-based index
    long long raw = static_cast<long long>(zeroBased) + 1;
    long long index = raw > 0 ? raw - 1 : readSoFar + raw;
    if (raw == 0 || index < 0 || index >= readSoFar) return -1;
    return static_cast<int>(index);
}

enum class LineKind { Skipped, Face, Position, TextureVertex, Normal };

// The kind of a line from the first character of its first token and the
// one after it (NUL past the token's end).
LineKind kindOf(char first, char second) {
    if (first == 'f') return LineKind::Face;
    if (first != 'v') return LineKind::Skipped;
    if (second == 't') return LineKind::TextureVertex;
    if (second == 'n') return LineKind::Normal;
    return LineKind::Position;
}

// What the second pass takes from a line: the point of a position,
// texture-vertex or normal line, or the corners of a face line.
struct LineData {
    LineKind kind = LineKind::Skipped;
    Point3 point;
    int corners = 0;
    CornerText corner[kMaxTokens - 1];
};

double scaleOf(LineKind kind) {
    return kind == LineKind::Position ? 20.0 : 1.0;
}

// The plain reading of a line (the piece, NUL-terminated): split into
// tokens, the numbers read with readNumber, the corners with readCorner.
// Answers where it stopped.
const char *readLine(const char *line, LineData &data) {
    Tokenizer split(line);
    Token token;
    data.kind = LineKind::Skipped;
    if (!split.next(token)) return split.position();
    data.kind = kindOf(token.first(), token.second());
    switch (data.kind) {
    case LineKind::Skipped:
        break;
    case LineKind::Face:
        data.corners = 0;
        while (split.next(token))
            data.corner[data.corners++] = readCorner(token.begin, token.end);
        break;
    default: {
        // Up to three numbers; a missing one reads as 0.
        float values[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 3 && split.next(token); ++i)
            values[i] = toFloat(readNumber(token.begin, token.end) * scaleOf(data.kind));
        data.point = {values[0], values[1], values[2]};
        break;
    }
    }
    return split.position();
}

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

// p moved past blanks (space, tab), no further than limit; answers whether
// it stopped before limit.
[[gnu::always_inline]] inline bool skipBlanks(const char *&p, const char *limit) {
    while (p < limit && (*p == ' ' || *p == '\t'))
        ++p;
    return p < limit;
}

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

// The corners of a face line the scan takes: three or four, all of one form
// (5, 5/7, 5//2 or 5/7/2), every index one to seven digits.
struct FaceCorners {
    uint32_t position[4] = {}, texture[4] = {}, normal[4] = {};
    int count = 0;
    bool withTexture = false, withNormal = false;
    // Every corner's texture and normal index, where it has them, its
    // position index.
    bool alike = false;
};

// Where the digits and slashes lie among the 32 characters at p (in the
// read buffer): bit i for the character at p + i.
struct CornerMasks {
    uint32_t digit = 0, slash = 0;
};
[[gnu::always_inline]] inline CornerMasks cornerMasksAt(const char *p) {
    CornerMasks masks;
#if defined(__SSE2__)
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * half));
        // '0' … '9' moved to the lowest ten signed bytes.
        const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
        const __m128i digit = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 10)));
        masks.digit |= static_cast<uint32_t>(_mm_movemask_epi8(digit)) << (16 * half);
        masks.slash |=
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))))
            << (16 * half);
    }
#else
    for (int i = 0; i < 32; ++i) {
        masks.digit |= uint32_t{isDigit(p[i])} << i;
        masks.slash |= uint32_t{p[i] == '/'} << i;
    }
#endif
    return masks;
}

// The value of the length digits (1 … 8) at p (in the read buffer).
[[gnu::always_inline]] inline uint32_t indexValue(const char *p, int length) {
    return static_cast<uint32_t>(runValue(wordAt(p) - kZeros, 8 * length));
}

// Where a corner's indices lie: the lengths of its three (or fewer)
// indices, where the second starts, and its form (0: 5, 1: 5/7, 2: 5//2,
// 3: 5/7/2). They follow from its digits and slashes up to the first
// character that is neither, which key holds: a bit for each digit there,
// and one for that character. The first layout is a lone digit's. Where
// the last corner of this layout, of the form 5/7/2 with indices of one
// length, read its three indices alike: that length (alike) and the bytes of
// a word it covers (alikeBytes), else 0.
struct CornerLayout {
    uint64_t key = 0b11;
    int first = 1, second = 0, third = 0, end = 1, shape = 0;
    int alike = 0;
    uint64_t alikeBytes = 0;
};

// A corner at p (in the read buffer) of the form 5/5/5 whose three indices
// are the same length digits, alike character by character: followed by a
// blank or the line feed, which the caller checks, a corner that
// maskedFaceLine lays out as the form 5/7/2 with indices of that length and
// reads alike; mine holds the bytes of a word that length covers. Answers
// true with its index, p left after it, or false, p unchanged, for any other
// corner.
[[gnu::always_inline]] inline bool alikeCorner(const char *&p, int length, uint64_t mine,
                                               uint32_t &index) {
    const uint64_t word = wordAt(p);
    const char *const second = p + length + 1, *const third = second + length + 1;
    // One test of the digits, the two other indices and the slashes.
    const uint64_t differ =
        ((notDigits(word - kZeros) | (wordAt(second) ^ word) | (wordAt(third) ^ word)) & mine) |
        static_cast<unsigned char>(second[-1] ^ '/') | static_cast<unsigned char>(third[-1] ^ '/');
    if (differ != 0) return false;
    index = static_cast<uint32_t>(runValue(word - kZeros, 8 * length));
    p = third + length;
    return true;
}

// Whether the line ends at p (in the read buffer): a line feed, or a
// carriage return right before one, which splitting takes for the line's
// end; p is left at the line feed.
[[gnu::always_inline]] inline bool atFeed(const char *&p) {
    if (*p == '\r' && p[1] == '\n') ++p;
    return *p == '\n';
}

// The face-masks strategy (kFaceMasks, with kFaceAlike for alike): the
// face line at line (in the read buffer), "f", blanks and three or four
// corners of one form whose indices have one to eight digits, each corner's
// indices found from masks of its 32 characters, so that the corners are
// read side by side; a corner laid out as the last one found
// (known) takes its layout. With alike, a corner after one of the form
// 5/5/5 whose indices read alike is first tried as alikeCorner, and the
// face tells whether its corners' indices are alike; without, the face
// says they are not. Answers the line feed, or null for any other line.
template <bool alike>
[[gnu::always_inline]] inline const char *maskedFaceLine(const char *line, const char *limit,
                                                         FaceCorners &face, CornerLayout &known) {
    if (line[1] != ' ' && line[1] != '\t') return nullptr;
    const char *p = line + 2;
    if (!skipBlanks(p, limit)) return nullptr;
    if constexpr (alike) {
        // The commonest line on its own: three corners like the last one
        // read alike, one space between them, what the loop below reads
        // from them.
        const int length = known.alike;
        const uint64_t mine = known.alikeBytes;
        const char *q = p;
        if (length != 0 && alikeCorner(q, length, mine, face.position[0]) && *q == ' ' &&
            ++q < limit && alikeCorner(q, length, mine, face.position[1]) && *q == ' ' &&
            ++q < limit && alikeCorner(q, length, mine, face.position[2]) && atFeed(q) &&
            q < limit) {
            for (int c = 0; c < 3; ++c)
                face.texture[c] = face.normal[c] = face.position[c];
            face.count = 3;
            face.withTexture = face.withNormal = true;
            face.alike = true;
            return q;
        }
    }
    // 0: 5, 1: 5/7, 2: 5//2, 3: 5/7/2; every corner has the first's form.
    int form = 0;
    int c = 0;
    uint32_t otherwise = 0; // nonzero once a corner's indices are not alike
    for (;;) {
        if (c == 4 || p >= limit) return nullptr;
        // After a corner of the form 5/5/5 whose indices read alike, the
        // next is first tried as one of that layout whose indices read alike
        // too: a few words, no masks.
        if (alike && known.alike != 0 && (c == 0 || form == 3) &&
            alikeCorner(p, known.alike, known.alikeBytes, face.position[c])) {
            face.texture[c] = face.normal[c] = face.position[c];
            form = 3;
        } else {
            const CornerMasks masks = cornerMasksAt(p);
            // The rest of the 32 characters has no say in the layout.
            const uint64_t span = std::countr_zero(~(masks.digit | masks.slash));
            const uint64_t key = (masks.digit & ((uint64_t{1} << span) - 1)) | uint64_t{1} << span;
            if (key != known.key) {
                // The runs of digits and the slashes between them.
                const int first = std::countr_zero(~masks.digit);
                if (first == 0 || first > 8) return nullptr;
                int end = first;
                int shape = 0;
                if ((masks.slash >> first & 1) != 0) {
                    if ((masks.slash >> (first + 1) & 1) != 0) {
                        shape = 2; // 5//2
                        end = first + 2;
                    } else {
                        shape = 1; // 5/7, perhaps 5/7/2
                        end = first + 1;
                    }
                }
                int second = 0, third = 0;
                if (shape != 0) {
                    second = std::countr_zero(~masks.digit >> end);
                    if (second == 0 || second > 8) return nullptr;
                    if (shape == 1 && (masks.slash >> (end + second) & 1) != 0) {
                        shape = 3; // 5/7/2
                        third = std::countr_zero(~masks.digit >> (end + second + 1));
                        if (third == 0 || third > 8) return nullptr;
                    }
                }
                known = {key, first, second, third, end, shape, 0, 0};
            }
            const int first = known.first, second = known.second, third = known.third;
            const int end = known.end, shape = known.shape;
            if (c == 0) form = shape;
            if (shape != form) return nullptr;
            const uint32_t position = indexValue(p, first);
            face.position[c] = position;
            const char *after = p + end + second;
            if (shape == 1) {
                const uint32_t texture = indexValue(p + end, second);
                face.texture[c] = texture;
                if constexpr (alike) otherwise |= texture ^ position;
            } else if (shape == 2) {
                const uint32_t normal = indexValue(p + end, second);
                face.normal[c] = normal;
                if constexpr (alike) otherwise |= normal ^ position;
            } else if (shape == 3) {
                // The three indices often read alike (5/5/5): then one value.
                const uint64_t mine = first == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * first)) - 1;
                if (first == second && first == third &&
                    (((wordAt(p) ^ wordAt(p + end)) | (wordAt(p) ^ wordAt(after + 1))) & mine) ==
                        0) {
                    face.texture[c] = face.normal[c] = position;
                    if constexpr (alike) {
                        known.alike = first;
                        known.alikeBytes = mine;
                    }
                } else {
                    const uint32_t texture = indexValue(p + end, second);
                    const uint32_t normal = indexValue(after + 1, third);
                    face.texture[c] = texture;
                    face.normal[c] = normal;
                    if constexpr (alike) {
                        otherwise |= (texture ^ position) | (normal ^ position);
                        known.alike = 0;
                    }
                }
                after += 1 + third;
            }
            p = after;
        }
        ++c;
        if (atFeed(p)) break;
        if (*p != ' ' && *p != '\t') return nullptr;
        ++p;
        if (!skipBlanks(p, limit)) return nullptr;
        if (atFeed(p)) break;
    }
    if (c < 3 || p >= limit) return nullptr;
    face.count = c;
    face.withTexture = (form & 1) != 0;
    face.withNormal = form >= 2;
    face.alike = alike && otherwise == 0;
    return p;
}

// Where the line feeds lie among the 64 characters at p (in the read
// buffer): bit i for the character at p + i.
[[gnu::always_inline]] inline uint64_t feedsAt(const char *p) {
    uint64_t feeds = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        feeds |= static_cast<uint64_t>(
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))))
                 << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i)
        feeds |= uint64_t{p[i] == '\n'} << i;
#endif
    return feeds;
}

// The number of bits set in a word, without a popcount instruction (not
// one of every x86-64).
inline int bitCount(uint64_t bits) {
    bits = bits - ((bits >> 1) & 0x5555555555555555u);
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// The first pass's count of the tokens of the line [line, feed) (in the read
// buffer), up to six or more: the runs of characters other than blanks, from masks
// of sixteen characters at a time, gathered 64 at a time. Answers -1 for
// the plain splitting: a quote, a NUL or a carriage return in the line (or
// no SSE2).
inline int faceTokens(const char *line, const char *feed) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    const __m128i ret = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi8('"');
    uint64_t blankBefore = 1; // the line start counts as a blank
    int tokens = 0;
    for (const char *group = line; group < feed; group += 64) {
        uint64_t blanks = 0, others = 0;
        const auto length = static_cast<size_t>(feed - group);
        const int chunks = length >= 64 ? 4 : static_cast<int>((length + 15) / 16);
        for (int i = 0; i < chunks; ++i) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(group + 16 * i));
            blanks |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                          _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)))))
                      << (16 * i);
            others |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                          _mm_or_si128(_mm_cmpeq_epi8(bytes, ret), _mm_cmpeq_epi8(bytes, nul)),
                          _mm_cmpeq_epi8(bytes, quote)))))
                      << (16 * i);
        }
        const uint64_t inLine = length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
        if ((others & inLine) != 0) return -1;
        tokens += bitCount(~blanks & inLine & ((blanks << 1) | blankBefore));
        if (tokens > 5) return tokens;
        blankBefore = blanks >> 63;
    }
    return tokens;
#else
    (void)line;
    (void)feed;
    return -1;
#endif
}

// faceTokens for a line whose characters up to '"' are all spaces: no tab,
// carriage return, NUL or quote, so that the tokens are the runs of other
// characters. Two comparisons of each sixteen characters tell that and
// where the spaces lie, and a line of up to 64 characters takes one group
// of masks. Answers faceTokens's count for any other line.
inline int spacedFaceTokens(const char *line, const char *feed) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), quote = _mm_set1_epi8('"');
    uint64_t spaceBefore = 1; // the line start counts as a space
    int tokens = 0;
    for (const char *group = line; group < feed; group += 64) {
        uint64_t spaces = 0, others = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(group + 16 * i));
            const __m128i isSpace = _mm_cmpeq_epi8(bytes, space);
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, quote), bytes);
            spaces |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isSpace)))
                      << (16 * i);
            others |= static_cast<uint64_t>(
                          static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(isSpace, low))))
                      << (16 * i);
        }
        const auto length = static_cast<size_t>(feed - group);
        const uint64_t inLine = length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
        if ((others & inLine) != 0) return faceTokens(line, feed);
        tokens += bitCount(~spaces & inLine & ((spaces << 1) | spaceBefore));
        if (tokens > 5) return tokens;
        spaceBefore = spaces >> 63;
    }
    return tokens;
#else
    return faceTokens(line, feed);
#endif
}

// Whether the first corner of the face line [line, end) has a texture
// index (see readCorner), for a line without quotes, NULs or carriage
// returns, whose tokens are the runs of characters other than blanks.
inline bool firstCornerTextured(const char *line, const char *end) {
    const char *p = line;
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    for (; p < end && *p != ' ' && *p != '\t'; ++p)
        if (*p == '/') return p + 1 < end && p[1] != '/' && p[1] != ' ' && p[1] != '\t';
    return false;
}

template <LineKind kind> using KindTag = std::integral_constant<LineKind, kind>;

// What the corners of a file named of a vertex (see MeshBuilder): whether
// one used it (kUsed), 1 + the normal index of the last corner with one,
// and 1 + its texture index (0 for none). Indices stay below 2^31.
struct VertexMark {
    static constexpr uint32_t kUsed = uint32_t{1} << 31;
    uint32_t normal = 0; // kUsed | 1 + normal index
    uint32_t texture = 0;
};

// A table of marks, one per vertex, zeroed. Its memory is a table the host
// allocates as it allocates the mesh's (see Table), its bytes read and
// written as VertexMark records.
class MarkTable {
public:
    bool allocate(int count) {
        release();
        if (count <= 0) return true;
        const size_t bytes = static_cast<size_t>(count) * sizeof(VertexMark);
        const auto entries = static_cast<int>((bytes + sizeof(Point3) - 1) / sizeof(Point3));
        store_.setNumTVerts(entries, 0);
        if (store_.numTVerts != entries || store_.tVerts == nullptr) return false;
        bytes_ = reinterpret_cast<unsigned char *>(store_.tVerts);
        return true;
    }
    void release() {
        store_.setNumTVerts(0, 0);
        bytes_ = nullptr;
    }
    VertexMark get(int v) const {
        VertexMark mark;
        std::memcpy(&mark, bytes_ + static_cast<size_t>(v) * sizeof mark, sizeof mark);
        return mark;
    }
    void put(int v, const VertexMark &mark) {
        std::memcpy(bytes_ + static_cast<size_t>(v) * sizeof mark, &mark, sizeof mark);
    }

private:
    Mesh store_;
    unsigned char *bytes_ = nullptr;
};

// What the plain reading of the second pass keeps of a file beside the
// mesh, into a MeshExtras (see hostapi.h). Off without a record. Memory that
// cannot be had leaves the tables empty (the counts stay); the mesh is read
// on unchanged.
class ExtrasRecorder {
public:
    explicit ExtrasRecorder(MeshExtras *extras) : extras_(extras) {}
    bool on() const { return extras_ != nullptr; }

    // A position line (the piece at line) read into vertex index of a table
    // of vertices entries: its fifth to seventh numbers, where it has them,
    // are the vertex's colour.
    void position(const char *line, int index, int vertices) {
        guard([&] {
            Tokenizer split(line);
            Token tokens[7];
            int count = 0;
            while (count < 7 && split.next(tokens[count]))
                ++count;
            if (count < 7 || index < 0 || index >= vertices) return;
            std::vector<Point3> &colours = extras_->vertexColours;
            if (colours.empty()) colours.assign(static_cast<size_t>(vertices), Point3{1, 1, 1});
            float rgb[3];
            for (int k = 0; k < 3; ++k)
                rgb[k] = toFloat(readNumber(tokens[4 + k].begin, tokens[4 + k].end));
            colours[static_cast<size_t>(index)] = {rgb[0], rgb[1], rgb[2]};
        });
    }

    // A line the mesh skips: "mtllib", "usemtl", "o", "g" and "l" lines are
    // kept. positions: the position lines read so far; faces: the faces
    // made so far.
    void other(const char *line, int positions, int faces) {
        guard([&] {
            Tokenizer split(line);
            Token keyword;
            if (!split.next(keyword)) return;
            const std::string_view word(keyword.begin,
                                        static_cast<size_t>(keyword.end - keyword.begin));
            if (word == "l") {
                int last = -1;
                Token token;
                while (split.next(token)) {
                    const char *p = token.begin;
                    const int v = resolveIndex(leadingInteger(p, token.end) - 1, positions);
                    if (v >= 0 && last >= 0) {
                        extras_->lineSegments.push_back(static_cast<uint32_t>(last));
                        extras_->lineSegments.push_back(static_cast<uint32_t>(v));
                    }
                    last = v;
                }
                return;
            }
            if (word != "mtllib" && word != "usemtl" && word != "o" && word != "g") return;
            // The rest of the line, without the blanks around it.
            const char *rest = keyword.end;
            const char *end = rest;
            while (!lineEnd(*end))
                ++end;
            while (rest < end && (*rest == ' ' || *rest == '\t'))
                ++rest;
            while (end > rest && (end[-1] == ' ' || end[-1] == '\t'))
                --end;
            std::string text(rest, static_cast<size_t>(end - rest));
            if (word == "mtllib") {
                extras_->materialLibraries.push_back(std::move(text));
            } else if (word == "usemtl") {
                std::vector<std::string> &materials = extras_->materials;
                auto [found, added] =
                    materialIndex_.try_emplace(text, static_cast<int32_t>(materials.size()));
                if (added) materials.push_back(std::move(text));
                if (extras_->faceMaterial.empty())
                    extras_->faceMaterial.assign(static_cast<size_t>(faces_), -1);
                material_ = found->second;
            } else {
                extras_->groups.push_back(
                    MeshGroup{std::move(text), word == "o", static_cast<uint32_t>(faces)});
            }
        });
    }

    // A face made, with the texture and normal indices of its corners (-1
    // for none), kept where its kind's corner table has started.
    void face(const int texture[3], const int normal[3]) {
        guard([&] {
            if (!extras_->materials.empty()) extras_->faceMaterial.push_back(material_);
            if (cornersKept_[kTextureCorners])
                extras_->cornerTexCoord.insert(extras_->cornerTexCoord.end(),
                                               {texture[0], texture[1], texture[2]});
            if (cornersKept_[kNormalCorners])
                extras_->cornerNormal.insert(extras_->cornerNormal.end(),
                                             {normal[0], normal[1], normal[2]});
            ++faces_;
        });
    }

    enum CornerKind { kTextureCorners = 0, kNormalCorners = 1 };
    bool cornersKept(CornerKind kind) const { return cornersKept_[kind]; }
    // Starts the corner table of kind, with the faces made so far: indexOf(f,
    // c) answers corner c of face f (-1 for none).
    template <typename IndexOf> void startCorners(CornerKind kind, IndexOf &&indexOf) {
        if (cornersKept_[kind]) return;
        cornersKept_[kind] = true;
        guard([&] {
            std::vector<int32_t> &table =
                kind == kTextureCorners ? extras_->cornerTexCoord : extras_->cornerNormal;
            table.resize(3 * static_cast<size_t>(faces_));
            for (int f = 0; f < faces_; ++f)
                for (int c = 0; c < 3; ++c)
                    table[3 * static_cast<size_t>(f) + static_cast<size_t>(c)] = indexOf(f, c);
        });
    }

    // The positions of the "l" lines' vertices (see MeshExtras::linePoints)
    // from the mesh's vertex table while it still holds every position line.
    void linePoints(const Point3 *verts, int count) {
        guard([&] {
            std::vector<Point3> &points = extras_->linePoints;
            points.reserve(extras_->lineSegments.size());
            for (const uint32_t v : extras_->lineSegments)
                points.push_back(v < static_cast<uint32_t>(count) ? verts[v] : Point3{});
        });
    }

    // The file's texture vertices and normals in order, where the corners
    // name them per corner, and the faces made.
    void finish(const Point3 *textures, int textureCount, const Point3 *normals, int normalCount,
                int faces) {
        guard([&] {
            if (cornersKept_[kTextureCorners])
                extras_->texCoords.assign(textures, textures + std::max(textureCount, 0));
            if (cornersKept_[kNormalCorners])
                extras_->normals.assign(normals, normals + std::max(normalCount, 0));
        });
        if (failed_ || faces != faces_) {
            const ImportCounts counts = extras_->counts;
            *extras_ = MeshExtras{};
            extras_->counts = counts;
        }
    }

private:
    template <typename Work> void guard(Work &&work) {
        if (failed_) return;
        try {
            work();
        } catch (const std::bad_alloc &) {
            failed_ = true;
        } catch (const std::length_error &) {
            failed_ = true;
        }
    }
    MeshExtras *extras_;
    std::unordered_map<std::string, int32_t> materialIndex_;
    int32_t material_ = -1;
    int faces_ = 0;
    bool cornersKept_[2] = {false, false};
    bool failed_ = false;
};

// The mesh of one parse as its second pass builds it: the lines of each
// kind read into their tables, index resolution, the marks of what the
// corners name, the faces, and the alike mode.
//
// Corners do not copy as they are read. Each corner that names something
// records in a side table of marks, one per vertex, what it would copy (see
// VertexMark). After the pass every used entry is copied once. Entries read
// never change, so this gives what copying at each corner gives, the last
// corner deciding.
//
// While the corners read alike (the texture and normal index of each, where
// it has them, its position index), the normal and texture-vertex lines are
// read into the mesh's normal and texture-vertex tables instead, at their
// own index, which is where the copying would put them, and a byte of its
// own per vertex records which of them stay there (kUsed, kOwnNormal,
// kOwnTexture). The first corner that reads otherwise moves the lines read
// so far into scratch tables and the bytes into the marks, for the rest of
// the file.
//
// With a recorder on, each face made is handed to it with its corners'
// texture and normal indices. Its corner tables of a kind start only at the
// first corner that names other than what every corner of its vertex named
// before (another index, or one where they named none, or none where they
// named one): until then the mesh's own tables say what they would, and the
// faces made so far take their vertices' marks.
class MeshBuilder {
public:
    MeshBuilder(Mesh &mesh, ExtrasRecorder &recorder)
        : mesh_(mesh), recorder_(recorder), recording_(recorder.on()) {
        edgesOfTriangle_.setEdgeVisFlags(1, 1, 1);
        edgesOfFirstHalf_.setEdgeVisFlags(1, 1, 0);
        edgesOfSecondHalf_.setEdgeVisFlags(0, 1, 1);
    }

    // Sizes the mesh's tables and the scratch tables from the first pass's
    // counts; alike: whether the file's first corner reads alike and the
    // mode may be used. Answers false when scratch memory cannot be had.
    bool prepare(int positions, int textureVertices, int normals, int faces, int textureTable,
                 bool alike) {
        // A file whose first corner reads alike is read in the alike mode
        // from the start, where the tables are long enough.
        alike_ = alike && positions > 0 && normals <= positions && textureVertices <= textureTable;
        if (!alike_ && (!textures_.allocate(textureVertices) || !normals_.allocate(normals)))
            return false;
        mesh_.setNumVerts(positions, 0);
        mesh_.setNumTVerts(textureTable, 0);
        mesh_.setNumFaces(faces, 0);
        // Positions are read straight into the vertex table, at their own
        // index; those no corner uses are zeroed after the pass. Without a
        // vertex table no corner names anything, and the positions are only
        // counted.
        positions_.borrow(mesh_.verts, mesh_.numVerts);
        if (alike_) {
            ownMarks_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(positions)]());
            alike_ = ownMarks_ != nullptr && mesh_.numVerts == positions &&
                     mesh_.numTVerts == textureTable;
            if (alike_) {
                textures_.borrow(mesh_.tVerts, textureVertices);
                normals_.borrow(mesh_.normals, normals);
            } else if (!textures_.allocate(textureVertices) || !normals_.allocate(normals)) {
                return false;
            }
        }
        if (!alike_ && !allocateMarks()) return false;
        // Faces are taken from the strategies only where every table has
        // the size counted.
        takesFaces_ = mesh_.numVerts == positions && mesh_.numTVerts == textureTable &&
                      mesh_.numFaces == faces;
        return true;
    }

    Table &positions() { return positions_; }
    Table &textures() { return textures_; }
    Table &normals() { return normals_; }
    bool alike() const { return alike_; }
    int built() const { return built_; }
    bool takesFaces() const { return takesFaces_; }
    // Whether scratch memory ran out in the pass.
    bool failed() const { return scratchLacking_; }

    // The corners of a face line as the plain reading gives them: every
    // corner copies, and the first four make faces. The corner forms are
    // decided once, on the first corner. Answers whether a corner that makes
    // a face names nothing.
    bool addCorners(const CornerText *corners, int count) {
        if (count == 0) return false;
        const bool withTexture = corners[0].hasTexture;
        const bool withNormal = corners[0].hasNormal;
        bool missing = false;
        for (int c = 0; c < count; ++c) {
            int t = -1, n = -1;
            const int v = useCorner(corners[c], withTexture, withNormal, t, n);
            if (c < 4) {
                vertexOf_[c] = v;
                textureOf_[c] = t;
                normalOf_[c] = n;
                missing = missing || v < 0;
            }
        }
        if (count == 3) {
            addFace(0, 1, 2, 1, 1, 1);
        } else if (count > 3) {
            addFace(0, 1, 2, 1, 1, 0);
            addFace(0, 2, 3, 0, 1, 1);
        }
        return missing && count >= 3;
    }

    // A face line a strategy read (three or four corners of one form, see
    // FaceCorners): stored, if every index names something read so far and
    // its faces fit, as addCorners would store it. Answers false, having
    // stored nothing, for any other line.
    bool takeFace(const FaceCorners &face) {
        const int corners = face.count;
        const bool withTexture = face.withTexture, withNormal = face.withNormal;
        const uint32_t *const position = face.position;
        const uint32_t *const texture = face.texture;
        const uint32_t *const normal = face.normal;
        const int faceCount = corners == 3 ? 1 : 2;
        if (built_ + faceCount > mesh_.numFaces) return false;
        // Every index names something read so far (one-based: 0 names
        // nothing), and texture vertices land inside their table.
        const auto positionsRead = static_cast<uint32_t>(positions_.filled);
        const auto texturesRead = static_cast<uint32_t>(textures_.filled);
        const auto normalsRead = static_cast<uint32_t>(normals_.filled);
        const auto textureTableSize = static_cast<uint32_t>(mesh_.numTVerts);
        if (face.alike) {
            // Then the corner's position bounds each of its indices.
            uint32_t bound = positionsRead;
            if (withTexture) bound = std::min({bound, texturesRead, textureTableSize});
            if (withNormal) bound = std::min(bound, normalsRead);
            for (int c = 0; c < corners; ++c)
                if (position[c] - 1 >= bound) return false;
        } else {
            for (int c = 0; c < corners; ++c) {
                if (position[c] - 1 >= positionsRead) return false;
                if (withTexture &&
                    (texture[c] - 1 >= texturesRead || position[c] - 1 >= textureTableSize))
                    return false;
                if (withNormal && normal[c] - 1 >= normalsRead) return false;
            }
            if (alike_) stopAlike();
        }
        const unsigned char own =
            kUsed | (withNormal ? kOwnNormal : 0) | (withTexture ? kOwnTexture : 0);
        if (alike_ && recording_)
            for (int c = 0; c < corners; ++c)
                if (ownDiffers(static_cast<int>(position[c] - 1), own)) {
                    stopAlike();
                    break;
                }
        if (alike_) {
            for (int c = 0; c < corners; ++c)
                ownMarks_[position[c] - 1] |= own;
        } else {
            for (int c = 0; c < corners; ++c) {
                const int v = static_cast<int>(position[c] - 1);
                VertexMark mark = marks_.get(v);
                if (recording_)
                    watchCorner(mark, withTexture ? static_cast<int>(texture[c]) - 1 : -1,
                                withNormal ? static_cast<int>(normal[c]) - 1 : -1, true);
                mark.normal = VertexMark::kUsed | (withNormal ? normal[c] : mark.normal);
                if (withTexture) mark.texture = texture[c];
                marks_.put(v, mark);
            }
        }
        Face *made = mesh_.faces + built_;
        made[0].setVerts(position[0] - 1, position[1] - 1, position[2] - 1);
        if (corners == 3) {
            made[0].flags = edgesOfTriangle_.flags;
        } else {
            made[0].flags = edgesOfFirstHalf_.flags;
            made[1].setVerts(position[0] - 1, position[2] - 1, position[3] - 1);
            made[1].flags = edgesOfSecondHalf_.flags;
        }
        built_ += faceCount;
        if (recording_) {
            int t[4] = {-1, -1, -1, -1}, n[4] = {-1, -1, -1, -1};
            for (int c = 0; c < corners; ++c) {
                if (withTexture) t[c] = static_cast<int>(texture[c]) - 1;
                if (withNormal) n[c] = static_cast<int>(normal[c]) - 1;
            }
            recordFace(t, n, 0, 1, 2);
            if (corners == 4) recordFace(t, n, 0, 2, 3);
        }
        return true;
    }

    // After the pass: what the corners named copied into the mesh, and
    // what no corner uses zeroed.
    void copyCorners() {
        if (alike_) {
            // What no corner keeps of the lines read in place goes, eight
            // vertices of which every corner kept everything at a time.
            constexpr uint64_t kKeptByEight =
                0x0101010101010101u * (kUsed | kOwnNormal | kOwnTexture);
            const unsigned char *const own = ownMarks_.get();
            const int texturesHeld = textures_.filled, normalsHeld = normals_.filled;
            for (int v = 0; v < mesh_.numVerts;) {
                if (v + 8 <= mesh_.numVerts) {
                    uint64_t eight;
                    std::memcpy(&eight, own + v, sizeof eight);
                    if (eight == kKeptByEight) {
                        v += 8;
                        continue;
                    }
                }
                for (const int stop = std::min(v + 8, mesh_.numVerts); v < stop; ++v) {
                    const unsigned char kept = own[v];
                    if ((kept & kUsed) == 0) mesh_.verts[v] = Point3{};
                    if ((kept & kOwnNormal) == 0 && v < normalsHeld) mesh_.normals[v] = Point3{};
                    if ((kept & kOwnTexture) == 0 && v < texturesHeld) mesh_.tVerts[v] = Point3{};
                }
            }
            for (int v = mesh_.numVerts; v < texturesHeld; ++v)
                mesh_.tVerts[v] = Point3{};
            ownMarks_.reset();
        } else {
            for (int v = 0; v < mesh_.numVerts; ++v) {
                const VertexMark mark = marks_.get(v);
                if ((mark.normal & VertexMark::kUsed) == 0) {
                    mesh_.verts[v] = Point3{};
                    continue;
                }
                if (const uint32_t normal = mark.normal & ~VertexMark::kUsed; normal != 0)
                    mesh_.normals[v] = normals_.entries[normal - 1];
                if (mark.texture != 0) mesh_.tVerts[v] = textures_.entries[mark.texture - 1];
            }
            marks_.release();
        }
    }

    // The faces made, the normals and the bounds. The scratch tables'
    // memory goes back before the normals are built, which can take it
    // again.
    void finish() {
        textures_.release();
        normals_.release();
        if (built_ < mesh_.numFaces) mesh_.setNumFaces(built_, 1);
        mesh_.buildNormals();
        mesh_.buildBoundingBox();
        mesh_.InvalidateEdgeList();
    }

private:
    enum : unsigned char { kUsed = 1, kOwnNormal = 2, kOwnTexture = 4 };

    bool allocateMarks() { return marks_.allocate(mesh_.numVerts); }

    // Leaves the alike mode: the lines read in place move to scratch tables.
    void stopAlike() {
        if (!allocateMarks() || !textures_.moveToScratch() || !normals_.moveToScratch()) {
            // The file cannot be read; the rest goes on as it was, unused.
            scratchLacking_ = true;
            return;
        }
        alike_ = false;
        if (textures_.filled > 0)
            std::memset(static_cast<void *>(mesh_.tVerts), 0,
                        static_cast<size_t>(textures_.filled) * sizeof(Point3));
        if (normals_.filled > 0)
            std::memset(static_cast<void *>(mesh_.normals), 0,
                        static_cast<size_t>(normals_.filled) * sizeof(Point3));
        for (int v = 0; v < mesh_.numVerts; ++v) {
            const unsigned char own = ownMarks_[static_cast<size_t>(v)];
            const uint32_t self = static_cast<uint32_t>(v) + 1;
            marks_.put(v, {((own & kUsed) != 0 ? VertexMark::kUsed : 0) |
                               ((own & kOwnNormal) != 0 ? self : 0),
                           (own & kOwnTexture) != 0 ? self : 0});
        }
        ownMarks_.reset();
    }

    // A corner names nothing when its position, or an index of a kind the
    // line carries, names no element read so far; a corner that simply
    // lacks such an index leaves that kind unset. Answers the vertex, or -1,
    // and the texture and normal index (-1 for none).
    int useCorner(const CornerText &corner, bool withTexture, bool withNormal, int &t, int &n) {
        t = n = -1;
        const int v = resolveIndex(corner.position - 1, positions_.filled);
        if (v < 0 || v >= mesh_.numVerts) return -1;
        if (withTexture && corner.hasTexture) {
            t = resolveIndex(corner.texture - 1, textures_.filled);
            if (t < 0) return -1;
        }
        if (withNormal && corner.hasNormal) {
            n = resolveIndex(corner.normal - 1, normals_.filled);
            if (n < 0) return -1;
        }
        if (alike_ && ((t >= 0 && t != v) || (n >= 0 && n != v) ||
                       (recording_ &&
                        ownDiffers(v, static_cast<unsigned char>(kUsed | (n >= 0 ? kOwnNormal : 0) |
                                                                 (t >= 0 ? kOwnTexture : 0))))))
            stopAlike();
        if (alike_) {
            // t == v lies inside the texture-vertex table, as texture lines
            // read so far do.
            ownMarks_[static_cast<size_t>(v)] |=
                kUsed | (n >= 0 ? kOwnNormal : 0) | (t >= 0 ? kOwnTexture : 0);
            return v;
        }
        VertexMark mark = marks_.get(v);
        if (recording_) watchCorner(mark, t, n, v < mesh_.numTVerts);
        mark.normal = VertexMark::kUsed | (n >= 0 ? static_cast<uint32_t>(n) + 1 : mark.normal);
        if (t >= 0 && v < mesh_.numTVerts) mark.texture = static_cast<uint32_t>(t) + 1;
        marks_.put(v, mark);
        return v;
    }

    // The face of corners a, b, c of the line (see addCorners), with its
    // edge flags, when all three name a vertex and the face table has room.
    void addFace(int a, int b, int c, int va, int vb, int vc) {
        const int v[3] = {vertexOf_[a], vertexOf_[b], vertexOf_[c]};
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= mesh_.numVerts || v[1] >= mesh_.numVerts ||
            v[2] >= mesh_.numVerts || built_ >= mesh_.numFaces)
            return;
        Face &face = mesh_.faces[built_++];
        face.setVerts(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                      static_cast<uint32_t>(v[2]));
        face.setEdgeVisFlags(va, vb, vc);
        if (recording_) recordFace(textureOf_, normalOf_, a, b, c);
    }

    void recordFace(const int *texture, const int *normal, int a, int b, int c) {
        const int t[3] = {texture[a], texture[b], texture[c]};
        const int n[3] = {normal[a], normal[b], normal[c]};
        recorder_.face(t, n);
    }

    // Whether a corner that keeps own (kUsed and kOwnNormal, kOwnTexture
    // for the kinds it names) of vertex v, in the alike mode, names kinds
    // other than the corners of v before it did.
    bool ownDiffers(int v, unsigned char own) const {
        const unsigned char before = ownMarks_[static_cast<size_t>(v)];
        return (before & kUsed) != 0 && ((before ^ own) & (kOwnNormal | kOwnTexture)) != 0;
    }

    // Starts the recorder's corner tables of the kinds in which a corner
    // naming texture index t and normal index n (-1 for none) differs from
    // what its vertex's mark says the corners before it named; lands: whether
    // the mesh has a texture vertex for it. Called before the mark takes the
    // corner, so that the faces made so far take the marks as they were.
    void watchCorner(const VertexMark &mark, int t, int n, bool lands) {
        const bool used = (mark.normal & VertexMark::kUsed) != 0;
        const uint32_t texture = t >= 0 ? static_cast<uint32_t>(t) + 1 : 0;
        const uint32_t normal = n >= 0 ? static_cast<uint32_t>(n) + 1 : 0;
        if ((t >= 0 && !lands) || (used && mark.texture != texture))
            startCorners(ExtrasRecorder::kTextureCorners);
        if (used && (mark.normal & ~VertexMark::kUsed) != normal)
            startCorners(ExtrasRecorder::kNormalCorners);
    }

    void startCorners(ExtrasRecorder::CornerKind kind) {
        if (recorder_.cornersKept(kind)) return;
        recorder_.startCorners(kind, [&](int f, int c) {
            const VertexMark mark = marks_.get(static_cast<int>(mesh_.faces[f].v[c]));
            const uint32_t index = kind == ExtrasRecorder::kTextureCorners
                                       ? mark.texture
                                       : mark.normal & ~VertexMark::kUsed;
            return static_cast<int>(index) - 1;
        });
    }

    Mesh &mesh_;
    ExtrasRecorder &recorder_;
    const bool recording_;
    Table positions_, textures_, normals_;
    MarkTable marks_;
    std::unique_ptr<unsigned char[]> ownMarks_;
    bool alike_ = false, takesFaces_ = false, scratchLacking_ = false;
    int built_ = 0;
    // The corners of the face line being read: vertex, texture and normal
    // index, -1 for none.
    int vertexOf_[4] = {}, textureOf_[4] = {}, normalOf_[4] = {};
    // The edge flags of a triangle and of a quad's two halves, as the host's
    // Face::setEdgeVisFlags sets them; the strategies' faces copy them.
    Face edgesOfTriangle_, edgesOfFirstHalf_, edgesOfSecondHalf_;
};

int parse(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    ReadBuffer buffer;
    if (!buffer.allocate(options.readBlock)) return 0;

    const unsigned strategies = options.strategies;
    auto allowed = [strategies](unsigned strategy) { return (strategies & strategy) != 0; };
    // The extras beyond the counts: the faces' by the mesh builder, the
    // lines the mesh skips and the vertex colours by the plain reading of
    // those lines in the second pass.
    MeshExtras *const extras = options.extras;
    const bool recordTables = extras != nullptr && !options.extrasCountsOnly;
    const bool fillInPlace = allowed(kVertexMasks | kFaceMasks);
    int faces = 0, positions = 0, textureVertices = 0, normals = 0;
    uint64_t faceLines = 0, longFaceLines = 0, lineLines = 0, pointLines = 0;
    bool texturedFaces = false;
    // A vertex line of kind `second` (the character after its 'v').
    auto countVertex = [&](char second) {
        switch (kindOf('v', second)) {
        case LineKind::TextureVertex:
            ++textureVertices;
            break;
        case LineKind::Normal:
            ++normals;
            break;
        default:
            ++positions;
            break;
        }
    };
    // A face's first corner tells whether the faces carry texture indices,
    // and the file's first face line whether its corners' indices read alike
    // (5/5/5, 5/5, 5//5), as those of files written from one table of
    // corners do; split reads the face line from its start.
    bool cornerSeen = false, alikeCorners = false;
    auto noteFirstCorner = [&](Tokenizer &split) {
        Token token;
        split.next(token);
        if (!split.next(token)) return;
        CornerText corner = readCorner(token.begin, token.end);
        texturedFaces = corner.hasTexture;
        if (cornerSeen) return;
        // The file's first face line: whether all its corners read alike.
        cornerSeen = true;
        alikeCorners = true;
        for (;;) {
            alikeCorners = alikeCorners &&
                           (!corner.hasTexture || corner.texture == corner.position) &&
                           (!corner.hasNormal || corner.normal == corner.position);
            if (!split.next(token)) break;
            corner = readCorner(token.begin, token.end);
        }
    };
    auto count = [&](const char *line) -> const char * {
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        const bool quoted = *p == '"';
        if (quoted) ++p;
        if (*p == 'v') {
            countVertex(p[1]);
            return p + 1;
        }
        if ((*p == 'l' || *p == 'p') && (endsToken(p[1]) || (quoted && p[1] == '"')))
            ++(*p == 'l' ? lineLines : pointLines);
        if (*p != 'f') return p;
        // A face counts two triangles from four corners on.
        Tokenizer split(line);
        Token token;
        if (!texturedFaces) noteFirstCorner(split);
        while (split.count() <= 5 && split.next(token)) {
        }
        const int tokens = split.count();
        const char *stop = split.position();
        faces += tokens > 4 ? 2 : 1;
        ++faceLines;
        if (tokens > 5) ++longFaceLines;
        return stop;
    };
    // The same for the pieces from line on that end in their line feed
    // before limit, as many as it can take in turn: vertex lines are counted
    // from their first two characters, face lines' tokens from masks.
    auto countLine = [&](const char *line, const char *limit) -> const char * {
        const char *s = line;
        const char *block = line;
        uint64_t feeds = feedsAt(block);
        for (;;) {
            while (feeds == 0) {
                block += 64;
                if (block >= limit) return s != line ? s : nullptr;
                feeds = feedsAt(block);
            }
            const char *const feed = block + std::countr_zero(feeds);
            if (feed >= limit) return s != line ? s : nullptr;
            feeds &= feeds - 1;
            const char first = s[0];
            if (first == 'f') {
                // A carriage return right before the line feed ends the line
                // there too.
                const char *const end = feed[-1] == '\r' ? feed - 1 : feed;
                const int tokens = spacedFaceTokens(s, end);
                if (tokens < 0) return s != line ? s : nullptr;
                if (!texturedFaces) {
                    if (cornerSeen) {
                        texturedFaces = firstCornerTextured(s, end);
                    } else {
                        Tokenizer split(s);
                        noteFirstCorner(split);
                    }
                }
                faces += tokens > 4 ? 2 : 1;
                ++faceLines;
                if (tokens > 5) ++longFaceLines;
            } else if (first == 'v') {
                countVertex(s[1]);
            } else if ((first == 'l' || first == 'p') && endsToken(s[1])) {
                ++(first == 'l' ? lineLines : pointLines);
            } else if (first == ' ' || first == '\t' || first == '"') {
                return s != line ? s : nullptr;
            }
            s = feed + 1;
        }
    };
    if (!forEachPiece(fileName, buffer, options, 1, allowed(kCountLines), countLine, count))
        return 0;
    uint64_t missingVertexLines = 0;
    ExtrasRecorder recorder(recordTables ? extras : nullptr);

    // Texture vertices land at their corner's position index, so a file
    // with fewer texture-vertex lines than positions still needs a table as
    // long as the vertex table.
    int textureTable = textureVertices;
    if (texturedFaces && positions > textureTable) textureTable = positions;
    MeshBuilder builder(mesh, recorder);
    if (!builder.prepare(positions, textureVertices, normals, faces, textureTable,
                         allowed(kAlikeTables) && alikeCorners))
        return 0;
    Table &meshPositions = builder.positions();
    meshPositions.threeNumbersOnly = recordTables;
    Table &tempTexture = builder.textures();
    Table &tempNormals = builder.normals();

    // The plain reading of a piece.
    LineData data;
    auto fill = [&](const char *line) -> const char * {
        const char *stop = readLine(line, data);
        switch (data.kind) {
        case LineKind::Position:
            meshPositions.add(data.point);
            if (recorder.on()) recorder.position(line, meshPositions.filled - 1, mesh.numVerts);
            break;
        case LineKind::TextureVertex:
            tempTexture.add(data.point);
            break;
        case LineKind::Normal:
            tempNormals.add(data.point);
            break;
        case LineKind::Skipped:
            if (recorder.on()) recorder.other(line, meshPositions.filled, builder.built());
            break;
        case LineKind::Face:
            if (builder.addCorners(data.corner, data.corners)) ++missingVertexLines;
            break;
        }
        return stop;
    };
    // The strategies, for a line that lies in the buffer with its line
    // feed: the one place that decides which reads it, or leaves it to fill.
    CornerLayout corner;
    auto readVertexLine = [&](auto kindTag, const char *line, const char *limit,
                              Table &table) -> const char * {
        constexpr LineKind kind = decltype(kindTag)::value;
        return allowed(kVertexMasks) ? maskedVertexLine<kind>(line, limit, table) : nullptr;
    };
    auto fillLine = [&](const char *line, const char *limit) -> const char * {
        const char first = line[0];
        if (first == 'v') {
            switch (kindOf(first, line[1])) {
            case LineKind::TextureVertex:
                return readVertexLine(KindTag<LineKind::TextureVertex>{}, line, limit, tempTexture);
            case LineKind::Normal:
                return readVertexLine(KindTag<LineKind::Normal>{}, line, limit, tempNormals);
            default:
                return readVertexLine(KindTag<LineKind::Position>{}, line, limit, meshPositions);
            }
        }
        if (first == 'f') {
            if (!allowed(kFaceMasks) || !builder.takesFaces()) return nullptr;
            FaceCorners face;
            // The alike corners only while the lines are read in place.
            const char *feed = builder.alike() && allowed(kFaceAlike)
                                   ? maskedFaceLine<true>(line, limit, face, corner)
                                   : maskedFaceLine<false>(line, limit, face, corner);
            return feed != nullptr && builder.takeFace(face) ? feed + 1 : nullptr;
        }
        if (first == ' ' || first == '\t' || first == '"') return nullptr;
        // The lines the recorder keeps (see ExtrasRecorder::other).
        if (recordTables &&
            (first == 'm' || first == 'u' || first == 'o' || first == 'g' || first == 'l'))
            return nullptr;
        const char *feed = findFeed(line, limit);
        return feed != nullptr ? feed + 1 : nullptr;
    };
    if (!forEachPiece(fileName, buffer, options, 2, fillInPlace, fillLine, fill) ||
        builder.failed())
        return 0;

    if (extras != nullptr && recorder.on()) recorder.linePoints(mesh.verts, mesh.numVerts);
    builder.copyCorners();
    if (extras != nullptr) {
        ImportCounts &counts = extras->counts;
        counts.vertexLines = static_cast<uint64_t>(positions);
        counts.textureVertexLines = static_cast<uint64_t>(textureVertices);
        counts.normalLines = static_cast<uint64_t>(normals);
        counts.faceLines = faceLines;
        counts.longFaceLines = longFaceLines;
        counts.missingVertexLines = missingVertexLines;
        counts.lineLines = lineLines;
        counts.pointLines = pointLines;
        if (recorder.on())
            recorder.finish(tempTexture.entries, tempTexture.filled, tempNormals.entries,
                            tempNormals.filled, builder.built());
    }
    buffer.bytes.reset();
    builder.finish();
    return 1;
}

} // namespace

double ReadNumber(const char *text) {
    return readNumber(text, text + std::strlen(text));
}

int SplitTokens(char *line, char **tokens) {
    Tokenizer split(line);
    Token token;
    int count = 0;
    // Each token ends in a NUL written where it stopped; splitting has
    // always moved past that place already.
    while (split.next(token)) {
        tokens[count++] = line + (token.begin - line);
        line[token.end - line] = '\0';
    }
    char *rest = line + (split.position() - line);
    *rest = '\0';
    tokens[count] = rest;
    return count;
}

int TextureIndexOf(const char *corner, int *index) {
    const CornerText text = readCorner(corner, corner + std::strlen(corner));
    if (!text.hasTexture) return 0;
    *index = text.texture - 1;
    return 1;
}

int NormalIndexOf(const char *corner, int *index) {
    const CornerText text = readCorner(corner, corner + std::strlen(corner));
    if (!text.hasNormal) return 0;
    *index = text.normal - 1;
    return 1;
}

int ParseObjFile(const char *fileName, Mesh &mesh) {
    return parse(fileName, mesh, ObjScanOptions{});
}

int ParseObjFileWith(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    return parse(fileName, mesh, options);
}
