// image_codecs.cpp - PNG through zlib's deflate, GIF with a code table that
// is cleared before it grows.
#include "image_codecs.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace viewport {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// One chunk: length, type, data, and the CRC of type and data.
bool writeChunk(FILE *out, const char type[4], const uint8_t *data, size_t size) {
    std::vector<uint8_t> head;
    put32(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, head.data() + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::vector<uint8_t> tail;
    put32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, out) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
}

// Codes are packed into bytes from the lowest bit up.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    void put(uint32_t code, int width) {
        bits_ |= code << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void flush() {
        if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
        bits_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t> &bytes_;
    uint32_t bits_ = 0;
    int count_ = 0;
};

void put16le(std::vector<uint8_t> &out, int32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

bool encodePngWithZlib(FILE *out, const Picture &picture, std::string &error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() < size_t(picture.width) * size_t(picture.height) * 3) {
        error = "no picture to write";
        return false;
    }
    const bool indexed = picture.indexed();
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(picture.width));
    put32(header, static_cast<uint32_t>(picture.height));
    // 8 bits a sample, colour type 3 (palette indices) or 2 (RGB), deflate,
    // adaptive filters, no interlace.
    header.insert(header.end(), {8, uint8_t(indexed ? 3 : 2), 0, 0, 0});
    if (std::fwrite(kSignature, 1, sizeof kSignature, out) != sizeof kSignature ||
        !writeChunk(out, "IHDR", header.data(), header.size()) ||
        (indexed && !writeChunk(out, "PLTE", picture.palette.data(), picture.palette.size())))
        return false;

    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error = "zlib cannot start";
        return false;
    }
    std::vector<uint8_t> buffer(1 << 16);
    const size_t stride = size_t(picture.width) * (indexed ? 1 : 3);
    const uint8_t *pixels = indexed ? picture.indices.data() : picture.rgb.data();
    std::vector<uint8_t> row(stride + 1, 0); // filter type 0 (none), then the row
    bool ok = true;
    // Each IDAT chunk holds one full output buffer of the compressed stream.
    auto drain = [&](int flush) {
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                error = "zlib failed";
                return false;
            }
            const size_t made = buffer.size() - z.avail_out;
            if (made > 0 && !writeChunk(out, "IDAT", buffer.data(), made)) return false;
        } while (z.avail_out == 0);
        return true;
    };
    for (int32_t y = 0; ok && y < picture.height; ++y) {
        const uint8_t *src = pixels + size_t(y) * stride;
        std::copy(src, src + stride, row.begin() + 1);
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        ok = drain(Z_NO_FLUSH);
    }
    if (ok) ok = drain(Z_FINISH);
    deflateEnd(&z);
    return ok && writeChunk(out, "IEND", nullptr, 0);
}

IndexedFrame indexColours(const Picture &frame) {
    IndexedFrame result;
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<uint8_t> &colours = result.palette;
    const size_t pixels = size_t(frame.width) * size_t(frame.height);
    result.indices.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *p = &frame.rgb[3 * i];
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        auto it = index.find(key);
        if (it == index.end()) {
            const size_t count = colours.size() / 3;
            if (count < 256) {
                it = index.emplace(key, static_cast<uint8_t>(count)).first;
                colours.insert(colours.end(), {p[0], p[1], p[2]});
            } else {
                int best = 0, bestDist = 1 << 30;
                for (size_t c = 0; c < count; ++c) {
                    const int dr = colours[3 * c] - p[0], dg = colours[3 * c + 1] - p[1],
                              db = colours[3 * c + 2] - p[2];
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestDist) {
                        bestDist = d;
                        best = int(c);
                    }
                }
                it = index.emplace(key, static_cast<uint8_t>(best)).first;
            }
        }
        result.indices[i] = it->second;
    }
    size_t tableSize = 2;
    while (tableSize < colours.size() / 3)
        tableSize *= 2;
    colours.resize(3 * tableSize, 0);
    return result;
}

void appendGifHeader(std::vector<uint8_t> &out, int32_t width, int32_t height) {
    const char *magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    put16le(out, width);
    put16le(out, height);
    // No global colour table, 8 bits of colour resolution, no background,
    // square pixels.
    out.insert(out.end(), {0x70, 0, 0});
    // Loop for ever.
    static const uint8_t kLoop[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                    'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    out.insert(out.end(), kLoop, kLoop + sizeof kLoop);
}

void appendGifFrame(std::vector<uint8_t> &out, const IndexedFrame &frame, int32_t width,
                    int32_t height, int delay) {
    // Graphic control: keep the frame, no transparency.
    out.insert(out.end(), {0x21, 0xF9, 4, 0x04});
    put16le(out, delay);
    out.insert(out.end(), {0, 0});
    // Image descriptor with a local colour table of 2^(n + 1) entries.
    out.push_back(0x2C);
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, width);
    put16le(out, height);
    const size_t entries = frame.palette.size() / 3;
    int n = 0;
    while ((size_t(2) << n) < entries)
        ++n;
    out.push_back(static_cast<uint8_t>(0x80 | n));
    out.insert(out.end(), frame.palette.begin(), frame.palette.end());

    // Image data with a minimum code size of 8: codes start 9 bits wide,
    // 256 clears the table and 257 ends the data. A decoder adds one table
    // entry for every code after the first that follows a clear, from 258
    // on, and widens its codes once entry 511 is made; a clear after every
    // 254 pixel codes keeps the table below that, so every code is 9 bits
    // and each stands for one pixel.
    constexpr int kMinCodeSize = 8;
    constexpr uint32_t kClear = 1u << kMinCodeSize, kEnd = kClear + 1;
    constexpr int kWidth = kMinCodeSize + 1;
    constexpr int kRun = (1 << kMinCodeSize) - 2;
    std::vector<uint8_t> data;
    CodeWriter codes(data);
    codes.put(kClear, kWidth);
    int run = 0;
    for (uint8_t index : frame.indices) {
        if (run == kRun) {
            codes.put(kClear, kWidth);
            run = 0;
        }
        codes.put(index, kWidth);
        ++run;
    }
    codes.put(kEnd, kWidth);
    codes.flush();
    out.push_back(kMinCodeSize);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t block = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(block));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + block));
    }
    out.push_back(0);
}

void appendGifTrailer(std::vector<uint8_t> &out) {
    out.push_back(0x3B);
}

} // namespace viewport
