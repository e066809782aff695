// text_render.cpp - text through FreeType in a font found by fontconfig.
//
// Glyphs are hinted and rendered monochrome (no anti-aliasing), so a text
// always gives the same pixels for the same font file. A text's cell is the
// sum of its characters' advances wide and ascender + descender of the face
// at the pixel size high; drawing fills the cell with white (opaque
// background) and sets the glyph pixels inside it black. Characters are
// single bytes taken as Latin-1 code points.
#include "text_render.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// The default font names one family (from fonts-dejavu-core), so that the
// same text gives the same pixels whatever else is installed.
constexpr const char *kDefaultPattern = "DejaVu Sans Mono";
constexpr const char *kFallbackPattern = "monospace";
constexpr int32_t kDefaultPixelSize = 13;
constexpr int32_t kMaxPixelSize = 512;

struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int32_t ascent = 0, descent = 0;
    bool triedDefault = false;
    bool fontconfig = false;

    ~Font() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
        // Fontconfig's configuration and caches go too, so that a leak check
        // at exit sees none of them.
        if (fontconfig) FcFini();
    }
};

// Made on first use and released by the library's destructor, which runs
// after the destructors of every module that uses the library (at process
// exit, or when the backend holding it is unloaded), rather than at exit
// among the static objects, before modules that still draw text from their
// own destructors.
Font *currentFont = nullptr;

Font &font() {
    if (!currentFont) currentFont = new Font;
    return *currentFont;
}

__attribute__((destructor)) void releaseFont() {
    delete currentFont;
    currentFont = nullptr;
}

std::string lower(const char *s) {
    std::string out = s ? s : "";
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isGenericFamily(const std::string &family) {
    static const char *const kGeneric[] = {"monospace", "mono",      "sans-serif", "sans",
                                           "serif",     "system-ui", "cursive",    "fantasy"};
    return std::any_of(std::begin(kGeneric), std::end(kGeneric),
                       [&](const char *g) { return family == g; });
}

// The font file fontconfig gives for pattern: false when the pattern names
// families and the match is none of them (fontconfig's last-resort
// substitute), unless a family is a generic one.
bool matchFont(const char *pattern, std::string *file, int *index) {
    if (!FcInit()) return false;
    font().fontconfig = true;
    FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
    if (!pat) return false;
    std::vector<std::string> asked;
    FcChar8 *family = nullptr;
    for (int i = 0; FcPatternGetString(pat, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        asked.push_back(lower(reinterpret_cast<const char *>(family)));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    bool ok = asked.empty() || std::any_of(asked.begin(), asked.end(), isGenericFamily);
    for (int i = 0; !ok && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        ok = std::find(asked.begin(), asked.end(), lower(reinterpret_cast<const char *>(family))) !=
             asked.end();
    FcChar8 *path = nullptr;
    if (ok && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        *file = reinterpret_cast<const char *>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    } else {
        ok = false;
    }
    FcPatternDestroy(match);
    return ok;
}

bool loadFont(const char *pattern, int32_t pixelSize) {
    Font &f = font();
    if (!pattern || pixelSize <= 0 || pixelSize > kMaxPixelSize) return false;
    if (!f.library && FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        return false;
    }
    std::string file;
    int index = 0;
    if (!matchFont(pattern, &file, &index)) return false;
    FT_Face face = nullptr;
    if (FT_New_Face(f.library, file.c_str(), index, &face) != 0) return false;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        FT_Done_Face(face);
        return false;
    }
    if (f.face) FT_Done_Face(f.face);
    f.face = face;
    // 26.6 fixed point, rounded outward to whole pixels.
    f.ascent = static_cast<int32_t>((face->size->metrics.ascender + 63) >> 6);
    f.descent = static_cast<int32_t>((-face->size->metrics.descender + 63) >> 6);
    return true;
}

FT_Face currentFace() {
    Font &f = font();
    if (!f.face && !f.triedDefault) {
        f.triedDefault = true;
        if (!loadFont(kDefaultPattern, kDefaultPixelSize))
            loadFont(kFallbackPattern, kDefaultPixelSize);
    }
    return f.face;
}

// Loads and renders one character; its advance in whole pixels, or -1.
int32_t loadGlyph(FT_Face face, char c) {
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return -1;
    if (face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_MONO &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
        return -1;
    return static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
}

} // namespace

namespace plat::common {

namespace {

void put(const TextTarget &t, int64_t sx, int64_t sy, bool white) {
    uint8_t *row = t.bits + static_cast<size_t>(sy) * static_cast<size_t>(t.stride);
    if (t.bitsPixel == 1) {
        const auto mask = static_cast<uint8_t>(0x80u >> (sx & 7));
        row[sx >> 3] = static_cast<uint8_t>(white ? row[sx >> 3] | mask : row[sx >> 3] & ~mask);
    } else {
        row[sx] = white ? 255 : 0;
    }
}

} // namespace

bool measureText(const char *text, int32_t len, Size *size) {
    FT_Face face = currentFace();
    if (!face) return false;
    int64_t width = 0;
    for (int32_t i = 0; i < len; ++i) {
        const int32_t advance = loadGlyph(face, text[i]);
        if (advance < 0) return false;
        width += advance;
    }
    size->cx = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    size->cy = font().ascent + font().descent;
    return true;
}

bool drawText(const TextTarget &surface, int32_t x, int32_t y, const char *text, int32_t len) {
    FT_Face face = currentFace();
    if (!face) return false;
    Size cell{};
    if (!measureText(text, len, &cell)) return false;
    // The cell in surface coordinates, within the clip.
    const int64_t cellLeft = int64_t{x} + surface.originX;
    const int64_t cellTop = int64_t{y} + surface.originY;
    const int64_t left = std::max<int64_t>(cellLeft, surface.clip.left);
    const int64_t top = std::max<int64_t>(cellTop, surface.clip.top);
    const int64_t right = std::min<int64_t>(cellLeft + cell.cx, surface.clip.right);
    const int64_t bottom = std::min<int64_t>(cellTop + cell.cy, surface.clip.bottom);
    if (right <= left || bottom <= top) return true;
    for (int64_t sy = top; sy < bottom; ++sy)
        for (int64_t sx = left; sx < right; ++sx)
            put(surface, sx, sy, true);

    const int64_t baseline = cellTop + font().ascent;
    int64_t pen = cellLeft;
    for (int32_t i = 0; i < len && pen < right; ++i) {
        const int32_t advance = loadGlyph(face, text[i]);
        if (advance < 0) return false;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bm = slot->bitmap;
        for (unsigned row = 0; row < bm.rows; ++row) {
            const int64_t sy = baseline - slot->bitmap_top + row;
            if (sy < top || sy >= bottom) continue;
            const unsigned char *bits = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                if (!((bits[col >> 3] >> (7 - (col & 7))) & 1u)) continue;
                const int64_t sx = pen + slot->bitmap_left + col;
                if (sx < left || sx >= right) continue;
                put(surface, sx, sy, false);
            }
        }
        pen += advance;
    }
    return true;
}

bool setFont(const char *fontconfigPattern, int32_t pixelSize) {
    return loadFont(fontconfigPattern, pixelSize);
}

} // namespace plat::common
