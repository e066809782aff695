/*
 * Turns a Wavefront OBJ text file into indexed triangles plus tables of points, texture
 * coordinates and normals. The file is read twice: the first pass counts lines by kind to size the
 * tables, the second parses numbers and fills slots through the face corners. Both passes use the
 * same splitter and classifier, and their counts must agree because corners write into the
 * presized tables. Indices resolve only against elements read so far, so a face must follow what
 * it names.
 */
#include "obj_model.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace xcheck {
namespace {

constexpr int kMaxTokens = 24;
// fgets stores at most 499 characters, so a longer line arrives in pieces that are each split and
// classified on their own. Sharing this size keeps the counts of both passes equal.
constexpr int kLineBuffer = 500;

char emptyText[1] = {'\0'};

bool lineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// Splits line in place; keeps the first 24 tokens and sets the slot after
// the last one to the empty text.
int splitTokens(char *line, char *tokens[kMaxTokens + 1]) {
    int count = 0;
    char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (lineEnd(*p)) {
            *p = '\0';
            break;
        }
        char *start;
        if (*p == '"') {
            start = p + 1;
            if (p[1] == '"') {
                p[1] = '\0';
                p += 2;
            } else {
                p = start;
                while (!lineEnd(*p) && *p != '"')
                    ++p;
                if (*p == '"') *p++ = '\0';
            }
        } else {
            start = p;
            while (!lineEnd(*p) && *p != ' ' && *p != '\t')
                ++p;
        }
        // Later tokens are still cut but not stored, so count stops at 24 and tokens[24] stays
        // free for the end marker.
        if (count < kMaxTokens) tokens[count++] = start;
        if (lineEnd(*p)) {
            *p = '\0';
            break;
        }
        *p++ = '\0';
    }
    tokens[count] = emptyText;
    return count;
}

enum class Kind { Skip, Face, Position, Texture, Normal };

Kind kindOf(int count, char *const tokens[]) {
    // Only the first one or two characters decide: any word starting with f is a face, and v
    // followed by anything but t or n is a position.
    if (count == 0) return Kind::Skip;
    const char *t = tokens[0];
    if (t[0] == 'f') return Kind::Face;
    if (t[0] != 'v') return Kind::Skip;
    if (t[1] == 't') return Kind::Texture;
    if (t[1] == 'n') return Kind::Normal;
    return Kind::Position;
}

// What atoi reads, as a wide value: white space, a sign, leading digits;
// saturated far beyond any table size so that huge texts stay huge.
long long leadingInteger(const char *s) {
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long value = 0;
    // Stops at the first non-digit, so 5/7/2 gives 5; text without digits gives 0, which resolve
    // rejects. Below 2^40 one more digit still fits, so neither this step nor a later negation
    // overflows.
    for (; *s >= '0' && *s <= '9'; ++s)
        if (value < (1LL << 40)) value = value * 10 + (*s - '0');
    return negative ? -value : value;
}

// The text after the first single slash (5/7, 5/7/2), or null; null too
// when the corner ends there (5/).
const char *textureText(const char *corner) {
    int slashes = 0;
    for (const char *p = corner; *p; ++p) {
        if (*p != '/') continue;
        if (++slashes == 1 && p[1] != '/') return p[1] != '\0' ? p + 1 : nullptr;
    }
    return nullptr;
}

// The text after the second slash (5/7/2, 5//2), or null; null too when
// the corner ends there (5//, 5/7/).
const char *normalText(const char *corner) {
    int slashes = 0;
    for (const char *p = corner; *p; ++p)
        if (*p == '/' && ++slashes == 2) return p[1] != '\0' ? p + 1 : nullptr;
    return nullptr;
}

// A one-based or relative index against the elements of its kind read so
// far; false when it names nothing.
bool resolve(long long index, size_t readSoFar, size_t &out) {
    const auto n = static_cast<long long>(readSoFar);
    if (index >= 1 && index <= n) {
        out = static_cast<size_t>(index - 1);
        return true;
    }
    // With 3 elements read, -1 gives slot 2 and -3 gives slot 0; 0 and -4 fall through and leave
    // out untouched.
    if (index < 0 && -index <= n) {
        out = static_cast<size_t>(n + index);
        return true;
    }
    return false;
}

Point3 readNumbers(int count, char *const tokens[], double scale) {
    double n[3] = {0.0, 0.0, 0.0};
    // Missing numbers stay 0 and extra ones are ignored: v 1.5 2 at scale 20 gives (30, 40, 0).
    for (int i = 0; i < 3; ++i)
        if (i + 1 < count) {
            // A text strtod reads nothing of is the number 0 (some C
            // libraries answer -0 for a lone sign).
            char *end = nullptr;
            const double value = std::strtod(tokens[i + 1], &end);
            n[i] = end == tokens[i + 1] ? 0.0 : value;
        }
    return {static_cast<float>(n[0] * scale), static_cast<float>(n[1] * scale),
            static_cast<float>(n[2] * scale)};
}

struct Corner {
    // True only when the position index and any texture or normal index taken from the corner all
    // resolve; v may be used only then.
    bool named = false;
    size_t v = 0;
};

} // namespace

bool modelReadObj(const std::string &path, ModelMesh &out) {
    out = ModelMesh{};
    char line[kLineBuffer];
    char *tokens[kMaxTokens + 1];

    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    size_t positionLines = 0, textureLines = 0, normalLines = 0;
    bool facesCarryTextures = false;
    while (std::fgets(line, kLineBuffer, f)) {
        const int count = splitTokens(line, tokens);
        switch (kindOf(count, tokens)) {
        case Kind::Face:
            if (count >= 2 && textureText(tokens[1])) facesCarryTextures = true;
            break;
        case Kind::Position:
            ++positionLines;
            break;
        case Kind::Texture:
            ++textureLines;
            break;
        case Kind::Normal:
            ++normalLines;
            break;
        case Kind::Skip:
            break;
        }
    }
    std::fclose(f);

    std::vector<Point3> positions, textures, normals;
    out.verts.assign(positionLines, Point3{});
    out.normals.assign(positionLines, Point3{});
    // Texture coordinates are stored under the position's slot, so once faces carry them the table
    // must reach every position: 8 positions with 4 texture lines need 8 slots.
    out.tverts.assign(facesCarryTextures && textureLines < positionLines ? positionLines
                                                                         : textureLines,
                      Point3{});

    f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    while (std::fgets(line, kLineBuffer, f)) {
        const int count = splitTokens(line, tokens);
        const Kind kind = kindOf(count, tokens);
        if (kind == Kind::Position) positions.push_back(readNumbers(count, tokens, 20.0));
        if (kind == Kind::Texture) textures.push_back(readNumbers(count, tokens, 1.0));
        if (kind == Kind::Normal) normals.push_back(readNumbers(count, tokens, 1.0));
        if (kind != Kind::Face || count < 2) continue;

        // The first corner decides for the whole face: in f 1 2/5 3/6 the texture parts are
        // ignored. A later corner lacking the part leaves its slot as it was.
        const bool withTextures = textureText(tokens[1]) != nullptr;
        const bool withNormals = normalText(tokens[1]) != nullptr;
        std::vector<Corner> corners;
        for (int i = 1; i < count; ++i) {
            const char *corner = tokens[i];
            Corner c;
            size_t t = 0, n = 0;
            bool hasT = false, hasN = false;
            c.named = resolve(leadingInteger(corner), positions.size(), c.v);
            if (withTextures) {
                if (const char *text = textureText(corner)) {
                    hasT = true;
                    c.named = resolve(leadingInteger(text), textures.size(), t) && c.named;
                }
            }
            if (withNormals) {
                if (const char *text = normalText(corner)) {
                    hasN = true;
                    c.named = resolve(leadingInteger(text), normals.size(), n) && c.named;
                }
            }
            // One slot per position means the last corner wins: 1/1 followed by 1/2 leaves the
            // second texture coordinate in slot 0. Positions that no resolved corner names keep
            // their default value.
            if (c.named) {
                out.verts[c.v] = positions[c.v];
                if (hasT) out.tverts[c.v] = textures[t];
                if (hasN) out.normals[c.v] = normals[n];
            }
            // Unresolved corners are kept too, so the numbering below still matches the face's
            // order.
            corners.push_back(c);
        }
        auto addFace = [&](int a, int b, int c, bool va, bool vb, bool vc) {
            if (!corners[a].named || !corners[b].named || !corners[c].named) return;
            out.faces.push_back(
                {{static_cast<uint32_t>(corners[a].v), static_cast<uint32_t>(corners[b].v),
                  static_cast<uint32_t>(corners[c].v)},
                 {va, vb, vc}});
        };
        if (corners.size() == 3) {
            addFace(0, 1, 2, true, true, true);
        } else if (corners.size() >= 4) {
            // The quad splits along the diagonal 0-2; reading the flags as sides ab, bc, ca, the
            // false ones fall on that shared side. If only corner 3 is unresolved, the first
            // triangle is still added.
            addFace(0, 1, 2, true, true, false);
            addFace(0, 2, 3, false, true, true);
        }
    }
    std::fclose(f);
    return true;
}

} // namespace xcheck
