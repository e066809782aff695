// line_count.h - the first pass's reading of a line (kCountLines): runs of
// lines classified from their first characters and face lines' tokens
// counted from masks.
#pragma once

#include "digits.h"
#include "file_source.h"
#include "plain_reader.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace facetry::FACETRY_ISA {

// Where the line feeds lie among the 64 characters at p (in the read
// buffer): bit i for the character at p + i.
[[gnu::always_inline]] inline uint64_t feedsAt(const char *p) {
    uint64_t feeds = 0;
#if defined(FACETRY_AVX2)
    const __m256i feed = _mm256_set1_epi8('\n');
    for (int i = 0; i < 2; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        feeds |=
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, feed)))}
            << (32 * i);
    }
#elif defined(__SSE2__)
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

// The number of bits set in a word; without a popcount instruction (not
// one of every x86-64) where the unit is compiled for every processor.
inline int bitCount(uint64_t bits) {
#if defined(FACETRY_AVX2)
    return __builtin_popcountll(bits);
#else
    bits = bits - ((bits >> 1) & 0x5555555555555555u);
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
#endif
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

#if defined(FACETRY_AVX2) || defined(__SSE2__)
// Masks of the 64 characters at p (in the read buffer), bit i for the
// character at p + i: the spaces, and the other characters up to '"' (tab,
// the other control characters, '!' and '"').
[[gnu::always_inline]] inline void spaceMasks(const char *p, uint64_t &spaces, uint64_t &others) {
    spaces = others = 0;
#if defined(FACETRY_AVX2)
    const __m256i space = _mm256_set1_epi8(' '), quote = _mm256_set1_epi8('"');
    for (int i = 0; i < 2; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        const __m256i isSpace = _mm256_cmpeq_epi8(bytes, space);
        const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, quote), bytes);
        spaces |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(isSpace))} << (32 * i);
        others |=
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(isSpace, low)))}
            << (32 * i);
    }
#else
    const __m128i space = _mm_set1_epi8(' '), quote = _mm_set1_epi8('"');
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        const __m128i isSpace = _mm_cmpeq_epi8(bytes, space);
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, quote), bytes);
        spaces |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isSpace)))
                  << (16 * i);
        others |= static_cast<uint64_t>(
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(isSpace, low))))
                  << (16 * i);
    }
#endif
}
#endif

// faceTokens for a line whose characters up to '"' are all spaces: no tab,
// carriage return, NUL or quote, so that the tokens are the runs of other
// characters. The masks of each 64 characters tell that and where the
// spaces lie. Answers faceTokens's count for any other line.
inline int spacedFaceTokens(const char *line, const char *feed) {
#if defined(FACETRY_AVX2) || defined(__SSE2__)
    uint64_t spaceBefore = 1; // the line start counts as a space
    int tokens = 0;
    for (const char *group = line; group < feed; group += 64) {
        uint64_t spaces, others;
        spaceMasks(group, spaces, others);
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
#if defined(FACETRY_AVX2) || defined(__SSE2__)
    // From masks of the first 32 characters when the first corner ends
    // among them.
    uint32_t blanks = 0, slashes = 0;
#if defined(FACETRY_AVX2)
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line));
    blanks = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t')))));
    slashes = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/'))));
#else
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 16 * half));
        blanks |= static_cast<uint32_t>(
                      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))))
                  << (16 * half);
        slashes |=
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))))
            << (16 * half);
    }
#endif
    const auto length = end - line;
    // The line's end as a blank, and nothing after it.
    const uint32_t inLine = length >= 32 ? ~uint32_t{0} : (uint32_t{1} << length) - 1;
    const uint32_t stops = (blanks & inLine) | ~inLine;
    const int keywordEnd = countrZero(stops);
    const int cornerStart =
        keywordEnd < 31 ? countrZero(~stops & ~((uint32_t{2} << keywordEnd) - 1)) : 32;
    if (cornerStart < 32) {
        const uint32_t after = stops & ~((uint32_t{1} << cornerStart) - 1);
        if (after != 0) {
            const int cornerEnd = countrZero(after);
            const uint32_t inCorner = (uint32_t{1} << cornerEnd) - (uint32_t{1} << cornerStart);
            const uint32_t first = slashes & inCorner;
            if (first == 0) return false;
            const int slash = countrZero(first);
            // The character after it is in the line, no slash and no blank.
            return slash + 1 < cornerEnd && (slashes >> (slash + 1) & 1) == 0;
        }
    }
#endif
    const char *p = line;
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    for (; p < end && *p != ' ' && *p != '\t'; ++p)
        if (*p == '/') return p + 1 < end && p[1] != '/' && p[1] != ' ' && p[1] != '\t';
    return false;
}

// What the first pass counts of a file.
struct FileCounts {
    int faces = 0, positions = 0, textureVertices = 0, normals = 0;
    uint64_t faceLines = 0, longFaceLines = 0, lineLines = 0, pointLines = 0;
    // Whether a face line's first corner has a texture index.
    bool texturedFaces = false;
    // Whether the corners of the file's first face line read alike (5/5/5,
    // 5/5, 5//5), as those of files written from one table of corners do.
    bool alikeCorners = false;
};

// The first pass's reading of the lines: the plain reading of a piece
// (piece), and the count of the lines that lie in the buffer with their
// line feed (lines, the kCountLines strategy).
class LineCounter {
public:
    const FileCounts &counts() const { return counts_; }

    const char *piece(const char *line) {
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        const bool quoted = *p == '"';
        if (quoted) ++p;
        if (*p == 'v') {
            vertex(p[1]);
            return p + 1;
        }
        if ((*p == 'l' || *p == 'p') && (endsToken(p[1]) || (quoted && p[1] == '"')))
            ++(*p == 'l' ? counts_.lineLines : counts_.pointLines);
        if (*p != 'f') return p;
        // A face counts two triangles from four corners on.
        Tokenizer split(line);
        Token token;
        if (!counts_.texturedFaces) firstCorner(split);
        while (split.count() <= 5 && split.next(token)) {
        }
        face(split.count());
        return split.position();
    }

    // The same for the pieces from line on that end in their line feed
    // before limit, as many as it can take in turn: vertex lines are counted
    // from their first two characters, face lines' tokens from masks.
    // Answers the character after the last line feed taken, or null.
    const char *lines(const char *line, const char *limit) {
        const char *s = line;
        const char *block = line;
        uint64_t feeds = feedsAt(block);
        for (;;) {
            while (feeds == 0) {
                block += 64;
                // A line longer than a piece is read piece by piece.
                if (block >= limit || static_cast<size_t>(block - s) >= kMaxPiece)
                    return s != line ? s : nullptr;
                feeds = feedsAt(block);
            }
            const char *const feed = block + countrZero(feeds);
            if (feed >= limit || static_cast<size_t>(feed - s) >= kMaxPiece)
                return s != line ? s : nullptr;
            feeds &= feeds - 1;
            const char first = s[0];
            if (first == 'f') {
                // A carriage return right before the line feed ends the line
                // there too.
                const char *const end = feed[-1] == '\r' ? feed - 1 : feed;
                const int tokens = spacedFaceTokens(s, end);
                if (tokens < 0) return s != line ? s : nullptr;
                if (!counts_.texturedFaces) {
                    if (cornerSeen_) {
                        counts_.texturedFaces = firstCornerTextured(s, end);
                    } else {
                        Tokenizer split(s);
                        firstCorner(split);
                    }
                }
                face(tokens);
            } else if (first == 'v') {
                vertex(s[1]);
            } else if ((first == 'l' || first == 'p') && endsToken(s[1])) {
                ++(first == 'l' ? counts_.lineLines : counts_.pointLines);
            } else if (first == ' ' || first == '\t' || first == '"') {
                return s != line ? s : nullptr;
            }
            s = feed + 1;
        }
    }

private:
    // A vertex line of kind `second` (the character after its 'v').
    void vertex(char second) {
        switch (kindOf('v', second)) {
        case LineKind::TextureVertex:
            ++counts_.textureVertices;
            break;
        case LineKind::Normal:
            ++counts_.normals;
            break;
        default:
            ++counts_.positions;
            break;
        }
    }
    // A face line of tokens tokens (up to six or more).
    void face(int tokens) {
        counts_.faces += tokens > 4 ? 2 : 1;
        ++counts_.faceLines;
        if (tokens > 5) ++counts_.longFaceLines;
    }
    // A face's first corner tells whether the faces carry texture indices,
    // and the file's first face line whether its corners read alike; split
    // reads the face line from its start.
    void firstCorner(Tokenizer &split) {
        Token token;
        split.next(token);
        if (!split.next(token)) return;
        CornerText corner = readCorner(token.begin, token.end);
        counts_.texturedFaces = corner.hasTexture;
        if (cornerSeen_) return;
        cornerSeen_ = true;
        bool alike = true;
        for (;;) {
            alike = alike && (!corner.hasTexture || corner.texture == corner.position) &&
                    (!corner.hasNormal || corner.normal == corner.position);
            if (!split.next(token)) break;
            corner = readCorner(token.begin, token.end);
        }
        counts_.alikeCorners = alike;
    }

    FileCounts counts_;
    bool cornerSeen_ = false;
};

} // namespace facetry::FACETRY_ISA
