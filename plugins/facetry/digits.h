// digits.h - facetry's digit and number primitives: character classes,
// digits read eight at a time from a word of characters, and numbers as
// strtod reads them in the "C" locale. The readers of text in the read
// buffer may read a word, or 32 bytes, past what they are given (see
// kReadAhead).
#pragma once

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The namespace of the reading's code, one for each instruction set the
// parser is compiled for (parser.cpp; parser_avx2.cpp, for processors with
// AVX2), so that no unit links to the copies of another.
// The unit compiled for AVX2 also defines FACETRY_AVX2, having included
// <immintrin.h>: the headers' loops over 32 characters at a time.
#ifndef FACETRY_ISA
#define FACETRY_ISA portable
#endif

namespace facetry::FACETRY_ISA {

// std::countr_zero, written here so that each unit's copy is its own (a
// template of the standard library instantiated in the unit compiled for
// AVX2 would be compiled for it, under a name other units may link to).
inline int countrZero(uint32_t bits) {
    return bits == 0 ? 32 : __builtin_ctz(bits);
}
inline int countrZero(uint64_t bits) {
    return bits == 0 ? 64 : __builtin_ctzll(bits);
}

// Character classes, one table lookup each.
enum : unsigned char { kLineEnd = 1, kBlank = 2, kSpace = 4 };
struct CharClasses {
    unsigned char table[256] = {};
    constexpr CharClasses() {
        for (unsigned char c : {'\0', '\n', '\r'})
            table[c] |= kLineEnd;
        for (unsigned char c : {' ', '\t'})
            table[c] |= kBlank;
        // isspace in the "C" locale.
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            table[c] |= kSpace;
    }
};
constexpr CharClasses charClasses;

inline unsigned char classOf(char c) {
    return charClasses.table[static_cast<unsigned char>(c)];
}
inline bool lineEnd(char c) {
    return (classOf(c) & kLineEnd) != 0;
}
// The characters that end an unquoted token: blanks and line ends.
inline bool endsToken(char c) {
    return (classOf(c) & (kLineEnd | kBlank)) != 0;
}
inline bool cSpace(char c) {
    return (classOf(c) & kSpace) != 0;
}
inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Digits at p as a value, p left after them. The value saturates well
// inside int so that "minus 1" and relative resolution cannot overflow; any
// index that large names nothing anyway. The text must be followed by a
// character that is no digit (every token is).
inline int readDigits(const char *&p) {
    constexpr long long kLimit = 1LL << 30;
    long long value = 0;
    for (; isDigit(*p); ++p)
        if (value < kLimit) value = value * 10 + (*p - '0');
    return static_cast<int>(value < kLimit ? value : kLimit);
}

// The buffer the file is read into has this many bytes after its end, so
// that the scan may read a word, or 32 bytes, from any of its characters on.
constexpr size_t kReadAhead = 64;

// The eight characters at p (in the read buffer) as a word, the first in
// the lowest byte.
inline uint64_t wordAt(const char *p) {
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i)
            word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return word;
}

// The bytes of a word of characters less '0' (a digit gives 0 … 9), and the
// high nibbles of the bytes that hold no digit: borrows and carries run
// only into the bytes after the first byte that is no digit.
constexpr uint64_t kZeros = 0x3030303030303030u;
inline uint64_t notDigits(uint64_t values) {
    return (values | (values + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
}
// The value of the first count digits of values (each byte less '0'),
// given as 8 × count bits (8 … 56).
inline uint64_t runValue(uint64_t values, int bits) {
    values <<= 64 - bits;
    values = values * 10 + (values >> 8);
    return ((values & 0x000000FF000000FFu) * 0x000F424000000064u +
            ((values >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u) >>
           32;
}

// atoi of [p, end) without its overflow: leading white space, a sign,
// digits; p is left after them.
inline int leadingInteger(const char *&p, const char *end) {
    while (p < end && cSpace(*p))
        ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const int value = p < end ? readDigits(p) : 0;
    return negative ? -value : value;
}

inline bool digitOf(char c, bool hex) {
    return isDigit(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// For a number that from_chars found out of range (so its value rounds to
// zero or to infinity): whether it is the large kind. The magnitude is
// estimated from the position of the first nonzero digit and the exponent,
// in decimal digits or, for hex, in bits; the two kinds lie hundreds of
// orders of magnitude apart, so the estimate's sign decides.
inline bool tooLarge(const char *p, const char *end, bool hex) {
    long long lead = 0;
    bool found = false;
    for (; p < end && digitOf(*p, hex); ++p) {
        if (found)
            ++lead;
        else if (*p != '0')
            found = true;
    }
    if (p < end && *p == '.') {
        long long position = 0;
        for (++p; p < end && digitOf(*p, hex); ++p) {
            ++position;
            if (!found && *p != '0') {
                found = true;
                lead = -position;
            }
        }
    }
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P')) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        for (; p < end && isDigit(*p); ++p)
            if (exponent < (1LL << 40)) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return (hex ? lead * 4 : lead) + exponent > 0;
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;

// Digits at p appended to mantissa, and how many.
inline int appendDigits(const char *&p, uint64_t &mantissa) {
    int count = 0;
    for (; isDigit(*p); ++p, ++count)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return count;
}

// A plain decimal number at p: digits with at most one point, at least one
// digit and at most 19, and an optional exponent. Answers false unless its
// value is an integer of at most 53 bits times a power of ten in 1e-22 …
// 1e22; both factors are then exact doubles, so one multiplication or
// division rounds it correctly, to the double from_chars gives. p is left
// after the number. The text must be followed by a character that cannot
// continue a number (every token is). Past 19 digits the mantissa wraps, but
// is then not used.
inline bool readPlainDecimal(const char *&p, double *value) {
    uint64_t mantissa = 0;
    int digits = appendDigits(p, mantissa), power = 0;
    if (*p == '.') {
        ++p;
        power = -appendDigits(p, mantissa);
        digits -= power;
    }
    if (digits == 0 || digits > 19 || mantissa > (uint64_t{1} << 53)) return false;
    if (*p == 'e' || *p == 'E') {
        // An exponent without digits is not part of the number.
        const char *q = p + 1;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (isDigit(*q)) {
            int exponent = 0;
            for (; isDigit(*q); ++q)
                if (exponent < 1000) exponent = exponent * 10 + (*q - '0');
            power += negative ? -exponent : exponent;
            p = q;
        }
    }
    if (power < -kMaxExactPower || power > kMaxExactPower) return false;
    const auto m = static_cast<double>(mantissa);
    *value = power < 0 ? m / kExactPowers[-power] : m * kExactPowers[power];
    return true;
}

// The number at the start of [text, end) as strtod reads it in the "C"
// locale, whatever the process locale: white space, a sign, then a decimal
// or "0x" hex number, "inf", "infinity" or "nan". from_chars reads the same
// forms without the sign and the hex prefix, and never looks at the process
// locale; the plain decimals take a shorter exact road first. The character
// at end cannot continue a number.
inline double readNumber(const char *text, const char *end) {
    const char *p = text;
    while (p < end && cSpace(*p))
        ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p < end && (*p == '-' || *p == '+')) return 0.0;
    const bool hex = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    double value = 0.0;
    if (const char *q = p; !hex && readPlainDecimal(q, &value) && q <= end)
        return negative ? -value : value;
    const char *digits = hex ? p + 2 : p;
    auto [stop, error] = std::from_chars(digits, end, value,
                                         hex ? std::chars_format::hex : std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        value = tooLarge(digits, stop, hex) ? HUGE_VAL : 0.0;
    } else if (error != std::errc()) {
        // No number: strtod answers +0, but for "0x" it has read the "0".
        if (!hex) return 0.0;
        value = 0.0;
    }
    return negative ? -value : value;
}

// A double as the nearest float, with IEEE overflow to infinity instead of
// an out-of-range conversion. 0x1.ffffffp127 is FLT_MAX plus half its last
// step: from there on round-to-nearest gives infinity.
inline float toFloat(double value) {
    if (std::fabs(value) <= FLT_MAX || std::isnan(value)) return static_cast<float>(value);
    return std::copysign(std::fabs(value) >= 0x1.ffffffp127 ? HUGE_VALF : FLT_MAX,
                         static_cast<float>(value > 0 ? 1 : -1));
}

} // namespace facetry::FACETRY_ISA
