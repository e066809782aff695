// image_codecs.h - picture encoders that need no picture library: PNG on
// zlib alone, and GIF with a plain LZW stream. The Windows build, which has
// neither libpng nor giflib, writes its pictures through these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace viewport {

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // three bytes a pixel, rows from the top
    // Read from a palette display, the same picture as system palette
    // indices (one byte a pixel) and the system palette (256 entries of
    // three bytes) it was shown through; empty otherwise.
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;

    bool indexed() const {
        return palette.size() == 768 && indices.size() == size_t(width) * size_t(height);
    }
};

// A PNG of picture, written to out: indexed (colour type 3, the palette as
// PLTE) when the picture is indexed, else 8-bit RGB. On failure error says why
// (a write failure leaves ferror(out) set for the caller to report).
bool encodePngWithZlib(FILE *out, const Picture &picture, std::string &error);

// A frame as palette indices: colours in order of first appearance, at most
// 256 (further colours take the nearest one already there), the table padded
// with black to a power of two of at least 2 entries.
struct IndexedFrame {
    std::vector<uint8_t> palette; // three bytes an entry
    std::vector<uint8_t> indices; // one a pixel
};
IndexedFrame indexColours(const Picture &frame);

// The pieces of an animated GIF89a that loops for ever: the header with the
// logical screen, one frame (its own colour table, delay in hundredths of a
// second), and the trailer.
void appendGifHeader(std::vector<uint8_t> &out, int32_t width, int32_t height);
void appendGifFrame(std::vector<uint8_t> &out, const IndexedFrame &frame, int32_t width,
                    int32_t height, int delay);
void appendGifTrailer(std::vector<uint8_t> &out);

} // namespace viewport
