// ParseObjFile and its helpers.
#include "objparser.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLineBuffer = 500;

bool lineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// The characters that end an unquoted token: blanks and line ends.
struct TokenEnds {
    bool table[256] = {};
    constexpr TokenEnds() {
        for (unsigned char c : {'\0', '\n', '\r', ' ', '\t'})
            table[c] = true;
    }
    bool operator()(char c) const { return table[static_cast<unsigned char>(c)]; }
};
constexpr TokenEnds endsToken;

bool cSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// atoi without its overflow: leading white space, a sign, digits. The value
// saturates well inside int so that "minus 1" and relative resolution
// cannot overflow; any index that large names nothing anyway.
int leadingInteger(const char *text) {
    constexpr long long kLimit = 1LL << 30;
    while (cSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < kLimit) value = value * 10 + (*text - '0');
    if (value > kLimit) value = kLimit;
    return static_cast<int>(negative ? -value : value);
}

bool digitOf(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// For a number that from_chars found out of range (so its value rounds to
// zero or to infinity): whether it is the large kind. The magnitude is
// estimated from the position of the first nonzero digit and the exponent,
// in decimal digits or, for hex, in bits; the two kinds lie hundreds of
// orders of magnitude apart, so the estimate's sign decides.
bool tooLarge(const char *p, const char *end, bool hex) {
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
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (exponent < (1LL << 40)) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return (hex ? lead * 4 : lead) + exponent > 0;
}

// A double as the nearest float, with IEEE overflow to infinity instead of
// an out-of-range conversion. 0x1.ffffffp127 is FLT_MAX plus half its last
// step: from there on round-to-nearest gives infinity.
float toFloat(double value) {
    if (std::fabs(value) <= FLT_MAX || std::isnan(value)) return static_cast<float>(value);
    return std::copysign(std::fabs(value) >= 0x1.ffffffp127 ? HUGE_VALF : FLT_MAX,
                         static_cast<float>(value > 0 ? 1 : -1));
}

// Turns a one-based (or negative, relative) OBJ index into a table index:
// -1 is the last element read so far. Answers -1 when it names nothing.
int resolveIndex(int zeroBased, int readSoFar) {
    long long raw = static_cast<long long>(zeroBased) + 1;
    long long index = raw > 0 ? raw - 1 : readSoFar + raw;
    if (raw == 0 || index < 0 || index >= readSoFar) return -1;
    return static_cast<int>(index);
}

enum class LineKind { Skipped, Face, Position, TextureVertex, Normal };

LineKind kindOf(const char *first) {
    if (first[0] == 'f') return LineKind::Face;
    if (first[0] != 'v') return LineKind::Skipped;
    if (first[1] == 't') return LineKind::TextureVertex;
    if (first[1] == 'n') return LineKind::Normal;
    return LineKind::Position;
}

// Scratch table of one parse, zeroed; count entries.
struct Table {
    Point3 *entries = nullptr;
    int count = 0;
    int filled = 0;

    bool allocate(int size) {
        count = size;
        entries =
            size > 0 ? static_cast<Point3 *>(std::calloc(static_cast<size_t>(size), sizeof(Point3)))
                     : nullptr;
        return size == 0 || entries != nullptr;
    }
    ~Table() { std::free(entries); }
    void add(const Point3 &p) {
        if (filled < count) entries[filled++] = p;
    }
};

Point3 readPoint(char **tokens, int tokenCount, double scale) {
    float values[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3 && i + 1 < tokenCount; ++i)
        values[i] = toFloat(ReadNumber(tokens[i + 1]) * scale);
    return {values[0], values[1], values[2]};
}

// Reads a text file line by line as fgets into a buffer of kLineBuffer
// bytes would: a line is at most kLineBuffer - 1 characters up to and
// including its line feed, and a longer one comes out in several pieces.
class LineReader {
public:
    explicit LineReader(const char *fileName)
        : file_(fileName != nullptr ? std::fopen(fileName, "r") : nullptr) {}
    ~LineReader() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    bool opened() const { return file_ != nullptr; }

    // Copies the next line into line (NUL-terminated); false at the end.
    bool next(char *line) {
        constexpr size_t kMaxLine = kLineBuffer - 1;
        if (end_ - start_ < kMaxLine && !eof_) refill();
        size_t available = end_ - start_;
        if (available == 0) return false;
        size_t take = available < kMaxLine ? available : kMaxLine;
        const void *feed = std::memchr(block_ + start_, '\n', take);
        if (feed != nullptr) take = static_cast<const char *>(feed) - (block_ + start_) + 1;
        std::memcpy(line, block_ + start_, take);
        line[take] = '\0';
        start_ += take;
        return true;
    }

private:
    void refill() {
        std::memmove(block_, block_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        while (end_ < sizeof block_ && !eof_) {
            size_t got = std::fread(block_ + end_, 1, sizeof block_ - end_, file_);
            end_ += got;
            if (got == 0) eof_ = true;
        }
    }

    FILE *file_;
    char block_[1 << 16];
    size_t start_ = 0, end_ = 0;
    bool eof_ = false;
};

// The kind of a line from its first token, without splitting it: the token
// starts after blanks (and after an opening quote); an empty token or a line
// end gives a skipped line.
LineKind kindOfLine(const char *line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line == '"') ++line;
    return kindOf(line);
}

} // namespace

double ReadNumber(const char *text) {
    // strtod's forms in the "C" locale: white space, a sign, then a decimal
    // or "0x" hex number, "inf", "infinity" or "nan"; from_chars reads the
    // same forms without the sign and the hex prefix, and never looks at
    // the process locale.
    const char *p = text;
    while (cSpace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p == '-' || *p == '+') return 0.0;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const char *digits = hex ? p + 2 : p;
    double value = 0.0;
    auto [end, error] = std::from_chars(digits, digits + std::strlen(digits), value,
                                        hex ? std::chars_format::hex : std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        value = tooLarge(digits, end, hex) ? HUGE_VAL : 0.0;
    } else if (error != std::errc()) {
        // No number: strtod answers +0, but for "0x" it has read the "0".
        if (!hex) return 0.0;
        value = 0.0;
    }
    return negative ? -value : value;
}

int SplitTokens(char *line, char **tokens) {
    int count = 0;
    char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!lineEnd(*p)) {
            if (*p == '"') {
                ++p;
                tokens[count++] = p;
                if (*p == '"') {
                    *p++ = '\0';
                } else {
                    while (*p != '"' && !lineEnd(*p))
                        ++p;
                    if (*p == '"') *p++ = '\0';
                }
            } else {
                tokens[count++] = p;
                while (!endsToken(*p))
                    ++p;
            }
        }
        if (lineEnd(*p) || count == kMaxTokens) {
            *p = '\0';
            tokens[count] = p;
            return count;
        }
        *p++ = '\0';
    }
}

// A corner's texture index follows its first slash unless a second slash
// comes right after it (5//2); its normal index follows the second slash.
// That is what walking the corner and counting slashes comes to.
int TextureIndexOf(const char *corner, int *index) {
    const char *slash = std::strchr(corner, '/');
    if (slash == nullptr || slash[1] == '/') return 0;
    *index = leadingInteger(slash + 1) - 1;
    return 1;
}

int NormalIndexOf(const char *corner, int *index) {
    const char *slash = std::strchr(corner, '/');
    if (slash != nullptr) slash = std::strchr(slash + 1, '/');
    if (slash == nullptr) return 0;
    *index = leadingInteger(slash + 1) - 1;
    return 1;
}

int ParseObjFile(const char *fileName, Mesh &mesh) {
    char line[kLineBuffer];
    char *tokens[kTokenSlots];

    int faces = 0, positions = 0, textureVertices = 0, normals = 0;
    bool texturedFaces = false;
    {
        LineReader reader(fileName);
        if (!reader.opened()) return 0;
        while (reader.next(line)) {
            switch (kindOfLine(line)) {
            case LineKind::Face: {
                int count = SplitTokens(line, tokens);
                faces += count > 4 ? 2 : 1;
                int unused = 0;
                if (count > 1 && TextureIndexOf(tokens[1], &unused) != 0) texturedFaces = true;
                break;
            }
            case LineKind::Position:
                ++positions;
                break;
            case LineKind::TextureVertex:
                ++textureVertices;
                break;
            case LineKind::Normal:
                ++normals;
                break;
            case LineKind::Skipped:
                break;
            }
        }
    }

    Table tempPositions, tempTexture, tempNormals;
    if (!tempPositions.allocate(positions) || !tempTexture.allocate(textureVertices) ||
        !tempNormals.allocate(normals))
        return 0;

    // Texture vertices land at their corner's position index, so a file
    // with fewer texture-vertex lines than positions still needs a table as
    // long as the vertex table.
    int textureTable = textureVertices;
    if (texturedFaces && positions > textureTable) textureTable = positions;
    mesh.setNumVerts(positions, 0);
    mesh.setNumTVerts(textureTable, 0);
    mesh.setNumFaces(faces, 0);

    LineReader reader(fileName);
    if (!reader.opened()) return 0;
    int built = 0;
    while (reader.next(line)) {
        if (kindOfLine(line) == LineKind::Skipped) continue;
        int count = SplitTokens(line, tokens);
        if (count == 0) continue;
        switch (kindOf(tokens[0])) {
        case LineKind::Position:
            tempPositions.add(readPoint(tokens, count, 20.0));
            continue;
        case LineKind::TextureVertex:
            tempTexture.add(readPoint(tokens, count, 1.0));
            continue;
        case LineKind::Normal:
            tempNormals.add(readPoint(tokens, count, 1.0));
            continue;
        case LineKind::Skipped:
            continue;
        case LineKind::Face:
            break;
        }
        if (count < 2) continue;
        int index = 0;
        const bool withTexture = TextureIndexOf(tokens[1], &index) != 0;
        const bool withNormal = NormalIndexOf(tokens[1], &index) != 0;
        int corners[4] = {-1, -1, -1, -1};
        for (int c = 1; c < count; ++c) {
            // A corner names nothing when its position, or an index of a kind
            // the line carries, names no element read so far; a corner that
            // simply lacks such an index leaves that kind unset.
            const char *corner = tokens[c];
            int v = resolveIndex(leadingInteger(corner) - 1, tempPositions.filled);
            bool names = v >= 0 && v < mesh.numVerts;
            int t = -1, n = -1;
            const char *first = names ? std::strchr(corner, '/') : nullptr;
            if (first != nullptr) {
                const char *second = std::strchr(first + 1, '/');
                if (withTexture && first[1] != '/') {
                    t = resolveIndex(leadingInteger(first + 1) - 1, tempTexture.filled);
                    names = t >= 0;
                }
                if (names && withNormal && second != nullptr) {
                    n = resolveIndex(leadingInteger(second + 1) - 1, tempNormals.filled);
                    names = n >= 0;
                }
            }
            if (c <= 4) corners[c - 1] = names ? v : -1;
            if (!names) continue;
            mesh.verts[v] = tempPositions.entries[v];
            if (t >= 0 && v < mesh.numTVerts) mesh.tVerts[v] = tempTexture.entries[t];
            if (n >= 0) mesh.setNormal(v, tempNormals.entries[n]);
        }
        const int cornerCount = count - 1;
        if (cornerCount < 3) continue;
        auto addFace = [&](int a, int b, int c, int va, int vb, int vc) {
            if (a < 0 || b < 0 || c < 0 || a >= mesh.numVerts || b >= mesh.numVerts ||
                c >= mesh.numVerts || built >= mesh.numFaces)
                return;
            Face &face = mesh.faces[built++];
            face.setVerts(static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                          static_cast<uint32_t>(c));
            face.setEdgeVisFlags(va, vb, vc);
        };
        if (cornerCount == 3) {
            addFace(corners[0], corners[1], corners[2], 1, 1, 1);
        } else {
            addFace(corners[0], corners[1], corners[2], 1, 1, 0);
            addFace(corners[0], corners[2], corners[3], 0, 1, 1);
        }
    }
    if (built < mesh.numFaces) mesh.setNumFaces(built, 1);
    mesh.buildNormals();
    mesh.buildBoundingBox();
    mesh.InvalidateEdgeList();
    return 1;
}
