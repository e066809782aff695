// The encoders that need no picture library (PNG on zlib, the plain GIF
// writer), read back with libpng and giflib.
#include "image_codecs.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using viewport::Picture;

// Fills a picture with pixels picked from a table of `colours` random 24-bit values. Two table
// entries may coincide, so `colours` is an upper bound on the distinct colours, and it must be at
// least 1 for the modulo below. The fixed seed makes each run produce the same picture.
Picture noise(int32_t width, int32_t height, int colours, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> table(static_cast<size_t>(colours));
    for (uint32_t &c : table)
        c = rng() & 0xFFFFFF;
    Picture p;
    p.width = width;
    p.height = height;
    for (int32_t i = 0; i < width * height; ++i) {
        const uint32_t c = table[rng() % table.size()];
        // Splits 0xRRGGBB into bytes in red, green, blue order: 0x123456 gives 0x12, 0x34, 0x56.
        p.rgb.insert(p.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    return p;
}

// Encodes into a temporary file and reads the result back. The length comes from ftell, so the
// encoder has to leave the file position at the end of what it wrote. The checks are EXPECT
// because ASSERT can't be used in a function that returns a value.
std::vector<uint8_t> pngBytes(const Picture &p) {
    FILE *f = std::tmpfile();
    std::string error;
    EXPECT_TRUE(viewport::encodePngWithZlib(f, p, error)) << error;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

TEST(ZlibPng, LibpngReadsBackEveryPixel) {
    // One pixel; an odd width; a noisy picture whose stream fills several
    // output buffers and so several IDAT chunks.
    const Picture cases[] = {noise(1, 1, 1, 1), noise(3, 2, 6, 2), noise(401, 300, 1 << 20, 3)};
    for (const Picture &p : cases) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
        const std::vector<uint8_t> bytes = pngBytes(p);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // libpng checks every chunk's CRC and the zlib stream's checksum.
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            << image.message;
        // Beginning the read fills in the file's own format; overwriting it asks libpng to convert
        // to three bytes a pixel. This has to come before PNG_IMAGE_SIZE, which computes the
        // buffer size from the format.
        image.format = PNG_FORMAT_RGB;
        EXPECT_EQ(image.width, png_uint_32(p.width));
        EXPECT_EQ(image.height, png_uint_32(p.height));
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        // A row stride of 0 means rows packed without padding, which is how Picture keeps them: 3
        // x 2 pixels make 18 bytes.
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
            << image.message;
        EXPECT_TRUE(rgb == p.rgb);
    }
}

TEST(ZlibPng, IndexedPictureIsColourTypeThreeWithItsPalette) {
    // The RGB of an indexed picture is what its indices show through the
    // palette; the file holds the indices, a third of the samples.
    Picture p = noise(97, 31, 1, 4);
    p.palette.resize(768);
    std::mt19937 rng(5);
    for (uint8_t &b : p.palette)
        b = uint8_t(rng());
    // The call to noise served only to set the size; its pixels are replaced by ones looked up in
    // the palette.
    p.rgb.clear();
    for (int32_t i = 0; i < p.width * p.height; ++i) {
        const uint8_t index = uint8_t(rng());
        p.indices.push_back(index);
        // Entry i starts at byte 3 * i, so index 5 copies palette bytes 15, 16 and 17.
        p.rgb.insert(p.rgb.end(), p.palette.begin() + 3 * index, p.palette.begin() + 3 * index + 3);
    }
    const std::vector<uint8_t> bytes = pngBytes(p);
    ASSERT_GT(bytes.size(), 26u);
    // Offset 25 is 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width, 4 of
    // height and 1 of bit depth.
    EXPECT_EQ(bytes[25], 3); // IHDR colour type
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        << image.message;
    EXPECT_EQ(image.colormap_entries, 256u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_TRUE(rgb == p.rgb);
}

TEST(ZlibPng, RefusesAnEmptyPicture) {
    FILE *f = std::tmpfile();
    std::string error;
    EXPECT_FALSE(viewport::encodePngWithZlib(f, Picture{}, error));
    EXPECT_FALSE(error.empty());
    std::fclose(f);
}

// A read position over a byte vector it does not own; the vector must outlive the decoding.
struct Memory {
    const std::vector<uint8_t> *bytes;
    size_t at = 0;
};

// The read callback given to giflib. It copies what is left when fewer than n bytes remain, and
// giflib takes a short count as a read error. Since `at` never passes the size, the subtraction
// can't wrap.
int readMemory(GifFileType *gif, GifByteType *out, int n) {
    auto *m = static_cast<Memory *>(gif->UserData);
    const size_t k = std::min(size_t(n), m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->data() + m->at, k);
    m->at += k;
    return int(k);
}

// The two lists run in step: rgb[i] and delays[i] belong to frame i. Delays are in hundredths of a
// second, as GIF stores them.
struct GifFrames {
    std::vector<std::vector<uint8_t>> rgb;
    std::vector<int> delays;
};

// Decodes with giflib; false when giflib refuses the stream.
bool decodeGif(const std::vector<uint8_t> &bytes, int32_t width, int32_t height, GifFrames &out) {
    Memory m{&bytes};
    int err = 0;
    GifFileType *gif = DGifOpen(&m, readMemory, &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->SWidth == width && gif->SHeight == height;
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage &s = gif->SavedImages[i];
        // Looks only at the frame's own colour table, so a frame relying on the global one makes
        // the decoding fail.
        const ColorMapObject *map = s.ImageDesc.ColorMap;
        ok = map && s.ImageDesc.Width == width && s.ImageDesc.Height == height;
        std::vector<uint8_t> rgb;
        for (int p = 0; ok && p < width * height; ++p) {
            const int index = s.RasterBits[p];
            // Checked before the lookup, so an index past the table ends in false instead of a
            // read beyond it.
            ok = index < map->ColorCount;
            if (ok) {
                const GifColorType &c = map->Colors[index];
                rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
            }
        }
        GraphicsControlBlock gcb{};
        // Fails for a frame without a graphics control block, so each frame must carry its delay.
        ok = ok && DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
        // Runs for a failed frame too, so `out` means something only when the function returns
        // true.
        out.rgb.push_back(rgb);
        out.delays.push_back(gcb.DelayTime);
    }
    DGifCloseFile(gif, &err);
    return ok;
}

TEST(PlainGif, GiflibReadsBackEveryFrame) {
    // Two colours (the smallest table); 256 colours over far more pixels than
    // one run between clears; a frame of 254 + 1 pixels, one past a run.
    const Picture frames[][2] = {
        {noise(7, 5, 2, 4), noise(7, 5, 1, 5)},
        {noise(300, 200, 256, 6), noise(300, 200, 200, 7)},
        {noise(255, 1, 256, 8), noise(255, 1, 3, 9)},
    };
    for (const auto &pair : frames) {
        const int32_t w = pair[0].width, h = pair[0].height;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> bytes;
        viewport::appendGifHeader(bytes, w, h);
        // The frames have different delays, so swapped or shared ones would show up in the
        // comparison below.
        viewport::appendGifFrame(bytes, viewport::indexColours(pair[0]), w, h, 10);
        viewport::appendGifFrame(bytes, viewport::indexColours(pair[1]), w, h, 25);
        viewport::appendGifTrailer(bytes);
        GifFrames got;
        ASSERT_TRUE(decodeGif(bytes, w, h, got));
        ASSERT_EQ(got.rgb.size(), 2u);
        EXPECT_TRUE(got.rgb[0] == pair[0].rgb);
        EXPECT_TRUE(got.rgb[1] == pair[1].rgb);
        EXPECT_EQ(got.delays, (std::vector<int>{10, 25}));
    }
}

TEST(PlainGif, ColoursBeyond256TakeTheNearestEarlierOne) {
    Picture p;
    p.width = 257;
    p.height = 1;
    for (int i = 0; i < 256; ++i)
        p.rgb.insert(p.rgb.end(), {uint8_t(i), 0, 0});
    p.rgb.insert(p.rgb.end(), {200, 3, 0}); // the 257th colour
    const viewport::IndexedFrame f = viewport::indexColours(p);
    EXPECT_EQ(f.palette.size(), 256u * 3);
    // (200, 3, 0) differs from entry 200 by 3 in green alone; entries 199 and 201 are off by 1 in
    // red as well.
    EXPECT_EQ(f.indices[256], 200);
    // Entries are numbered in the order the colours first appear, so red 17 is entry 17.
    EXPECT_EQ(f.indices[17], 17);
}

} // namespace
