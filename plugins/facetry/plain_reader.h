// plain_reader.h - the plain reading of a line, the reference every reading
// strategy equals: the line split into tokens as SplitTokens splits it, its
// kind told by its first token, its numbers read as strtod reads them and
// its corners' indices as atoi reads them.
#pragma once

#include "digits.h"
#include "objparser.h"

#include <cstdint>

namespace facetry::FACETRY_ISA {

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

inline const char *findSlash(const char *p, const char *end) {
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
inline CornerText readCorner(const char *p, const char *end) {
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

enum class LineKind { Skipped, Face, Position, TextureVertex, Normal };

// The kind of a line from the first character of its first token and the
// one after it (NUL past the token's end).
inline LineKind kindOf(char first, char second) {
    if (first == 'f') return LineKind::Face;
    if (first != 'v') return LineKind::Skipped;
    if (second == 't') return LineKind::TextureVertex;
    if (second == 'n') return LineKind::Normal;
    return LineKind::Position;
}

// What the second pass takes from a line: the point of a position,
// texture-vertex or normal line (and a position's colour), or the corners of
// a face line.
struct LineData {
    LineKind kind = LineKind::Skipped;
    Point3 point;
    bool coloured = false;
    Point3 colour;
    int corners = 0;
    CornerText corner[kMaxTokens - 1];
};

inline double scaleOf(LineKind kind) {
    return kind == LineKind::Position ? 20.0 : 1.0;
}

// The plain reading of a line (the piece, NUL-terminated): split into
// tokens, the numbers read with readNumber, the corners with readCorner.
// With colours, a position line's three numbers after its position, where
// it has all three, are its colour (unscaled). Answers where it stopped.
inline const char *readLine(const char *line, LineData &data, bool colours = false) {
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
        int i = 0;
        for (; i < 3 && split.next(token); ++i)
            values[i] = toFloat(readNumber(token.begin, token.end) * scaleOf(data.kind));
        data.point = {values[0], values[1], values[2]};
        data.coloured = false;
        if (colours && i == 3 && data.kind == LineKind::Position) {
            float rgb[3];
            int k = 0;
            for (; k < 3 && split.next(token); ++k)
                rgb[k] = toFloat(readNumber(token.begin, token.end));
            if (k == 3) {
                data.coloured = true;
                data.colour = {rgb[0], rgb[1], rgb[2]};
            }
        }
        break;
    }
    }
    return split.position();
}

} // namespace facetry::FACETRY_ISA
