// face_scan.h - the face-masks strategy (kFaceMasks, with kFaceAlike): face
// lines of three or four corners of one form read from masks of their
// characters.
#pragma once

#include "digits.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace facetry::FACETRY_ISA {

// p moved past blanks (space, tab), no further than limit; answers whether
// it stopped before limit.
[[gnu::always_inline]] inline bool skipBlanks(const char *&p, const char *limit) {
    while (p < limit && (*p == ' ' || *p == '\t'))
        ++p;
    return p < limit;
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
#if defined(FACETRY_AVX2)
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    // '0' … '9' moved to the lowest ten signed bytes.
    const __m256i moved = _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80 - '0')));
    masks.digit = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 10)), moved)));
    masks.slash = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/'))));
#elif defined(__SSE2__)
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

#if defined(FACETRY_AVX2)
// The three indices of a corner laid out as known at p (in the read
// buffer), those its shape lacks read as 0, side by side in the lanes of a
// vector: each index's digits moved to the top of its lane, then paired, in
// fours and in eights, as indexValue reads one.
[[gnu::always_inline]] inline void cornerValues(const char *p, const CornerLayout &known,
                                                uint32_t values[4]) {
    const char *const second = p + known.end;
    const char *const third = second + known.second + 1;
    const __m256i words =
        _mm256_sub_epi8(_mm256_set_epi64x(0, static_cast<long long>(wordAt(third)),
                                          static_cast<long long>(wordAt(second)),
                                          static_cast<long long>(wordAt(p))),
                        _mm256_set1_epi8('0'));
    const __m256i shifts =
        _mm256_set_epi64x(64, 64 - 8 * known.third, 64 - 8 * known.second, 64 - 8 * known.first);
    const __m256i top = _mm256_sllv_epi64(words, shifts);
    const __m256i pairs = _mm256_maddubs_epi16(top, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    const __m256i eights = _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)),
                                            _mm256_srli_epi64(fours, 32));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(values),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                         eights, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0))));
}
#endif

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

// Corner c of a face line, at p (in the read buffer), read from masks of
// its 32 characters as maskedFaceLine reads a corner (see there), with what
// the line's corners before it left in form, otherwise and known. Answers
// the character after it, or null for a corner the scan does not take.
template <bool alike>
[[gnu::always_inline]] inline const char *maskedCorner(const char *p, int c, int &form,
                                                       uint32_t &otherwise, FaceCorners &face,
                                                       CornerLayout &known) {
    const CornerMasks masks = cornerMasksAt(p);
    // The rest of the 32 characters has no say in the layout.
    const uint64_t span = countrZero(~(masks.digit | masks.slash));
    const uint64_t key = (masks.digit & ((uint64_t{1} << span) - 1)) | uint64_t{1} << span;
    if (key != known.key) {
        // The runs of digits and the slashes between them.
        const int first = countrZero(~masks.digit);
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
            second = countrZero(~masks.digit >> end);
            if (second == 0 || second > 8) return nullptr;
            if (shape == 1 && (masks.slash >> (end + second) & 1) != 0) {
                shape = 3; // 5/7/2
                third = countrZero(~masks.digit >> (end + second + 1));
                if (third == 0 || third > 8) return nullptr;
            }
        }
        known = {key, first, second, third, end, shape, 0, 0};
    }
    const int first = known.first, second = known.second, third = known.third;
    const int end = known.end, shape = known.shape;
    if (c == 0) form = shape;
    if (shape != form) return nullptr;
    const char *after = p + end + second;
#if defined(FACETRY_AVX2)
    if (shape == 0) {
        face.position[c] = indexValue(p, first);
    } else {
        uint32_t values[4];
        cornerValues(p, known, values);
        const uint32_t position = values[0];
        face.position[c] = position;
        if (shape == 1) {
            face.texture[c] = values[1];
            if constexpr (alike) otherwise |= values[1] ^ position;
        } else if (shape == 2) {
            face.normal[c] = values[1];
            if constexpr (alike) otherwise |= values[1] ^ position;
        } else if (shape == 3) {
            face.texture[c] = values[1];
            face.normal[c] = values[2];
            if constexpr (alike) {
                // Indices of one length and one value read alike.
                if (first == second && first == third && values[1] == position &&
                    values[2] == position) {
                    known.alike = first;
                    known.alikeBytes = first == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * first)) - 1;
                } else {
                    otherwise |= (values[1] ^ position) | (values[2] ^ position);
                    known.alike = 0;
                }
            }
            after += 1 + third;
        }
    }
#else
    {
        const uint32_t position = indexValue(p, first);
        face.position[c] = position;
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
                (((wordAt(p) ^ wordAt(p + end)) | (wordAt(p) ^ wordAt(after + 1))) & mine) == 0) {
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
    }
#endif
    return after;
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
        // The commonest lines on their own: three or four corners like the
        // last one read alike, one space between them, what the loop below
        // reads from them.
        const int length = known.alike;
        const uint64_t mine = known.alikeBytes;
        const char *q = p;
        if (length != 0 && alikeCorner(q, length, mine, face.position[0]) && *q == ' ' &&
            ++q < limit && alikeCorner(q, length, mine, face.position[1]) && *q == ' ' &&
            ++q < limit && alikeCorner(q, length, mine, face.position[2])) {
            int corners = 3;
            if (const char *r = q + 1;
                *q == ' ' && r < limit && alikeCorner(r, length, mine, face.position[3])) {
                q = r;
                corners = 4;
            }
            if (atFeed(q) && q < limit) {
                for (int c = 0; c < corners; ++c)
                    face.texture[c] = face.normal[c] = face.position[c];
                face.count = corners;
                face.withTexture = face.withNormal = true;
                face.alike = true;
                return q;
            }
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
            p = maskedCorner<alike>(p, c, form, otherwise, face, known);
            if (p == nullptr) return nullptr;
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

} // namespace facetry::FACETRY_ISA
