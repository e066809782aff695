// file_source.h - the file as facetry reads it: blocks read into a buffer
// and cut into the pieces fgets into a 500-byte buffer would give, scanned
// where they lie.
#pragma once

#include "digits.h"
#include "objparser.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace facetry::FACETRY_ISA {

// fgets into a buffer of kLineBuffer bytes reads at most kMaxPiece
// characters, so a longer line comes out in several pieces.
constexpr int kLineBuffer = 500;
constexpr size_t kMaxPiece = kLineBuffer - 1;

// The read buffer of one parse: a block read from the file at a time, the
// unread rest of the block before it, a byte for the end mark, and
// kReadAhead bytes for the scan's words.
struct ReadBuffer {
    std::unique_ptr<char[]> bytes;
    size_t block = 0;

    bool allocate(size_t readBlock) {
        block = readBlock > 0 ? readBlock : 1;
        bytes.reset(new (std::nothrow) char[block + kMaxPiece + 1 + kReadAhead]());
        return bytes != nullptr;
    }
};

// The first line feed in [p, limit) of the read buffer, or null.
inline const char *findFeed(const char *p, const char *limit) {
#if defined(FACETRY_AVX2)
    const __m256i feed = _mm256_set1_epi8('\n');
    for (; p < limit; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        if (const auto found =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, feed)));
            found != 0) {
            p += countrZero(found);
            return p < limit ? p : nullptr;
        }
    }
    return nullptr;
#elif defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (; p < limit; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (const unsigned found =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
            found != 0) {
            p += countrZero(found);
            return p < limit ? p : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(limit - p)));
#endif
}

// Calls piece(line) for every piece of the file, in order: the characters
// fgets into a buffer of kLineBuffer bytes would read, up to and including a
// line feed, with a NUL after the last that is in place only for the call.
// piece answers how far it looked, having passed no line feed; the piece
// ends at the first line feed from there, or at its longest.
//
// With direct, a piece is first offered to line(piece, limit): limit is the
// end of what the buffer holds, and a piece is taken only if its line feed
// lies before it and it is a whole line, its line feed among its first
// kMaxPiece characters; line may take the pieces after it too, up to
// limit. line answers the character after the line feed of the last piece
// it took, having done for each what piece would do, or null, having taken
// none. It reads no more than kReadAhead bytes past limit.
//
// The file is read in blocks into the buffer, where the pieces are scanned
// in place; nothing of the file is mapped, so a file that shrinks, grows or
// is replaced meanwhile only ends the reading where its reads end. A read
// that fails ends it too, as it ends fgets (a directory opens, and reads
// nothing). Answers false when the file cannot be opened.
template <typename Line, typename Piece>
bool forEachPiece(const char *fileName, ReadBuffer &buffer, const ObjScanOptions &options, int pass,
                  bool direct, Line &&line, Piece &&piece) {
    FILE *file = fileName != nullptr ? std::fopen(fileName, "r") : nullptr;
    if (file == nullptr) return false;
    // The blocks go straight into our buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    char *data = buffer.bytes.get();
    size_t start = 0, end = 0, read = 0;
    bool eof = false;
    for (;;) {
        // A piece lies wholly in the buffer: keep at least its longest.
        if (end - start < kMaxPiece && !eof) {
            std::memmove(data, data + start, end - start);
            end -= start;
            start = 0;
            while (end < kMaxPiece && !eof) {
                size_t got = std::fread(data + end, 1, buffer.block, file);
                end += got;
                read += got;
                if (got == 0) eof = true;
                if (options.afterRead != nullptr) options.afterRead(options.context, pass, read);
            }
        }
        if (start == end) break;
        if (direct) {
            const char *s = data + start;
            const char *const stop = data + end;
            while (s < stop) {
                const char *next = line(s, stop);
                if (next == nullptr) break;
                s = next;
            }
            start = static_cast<size_t>(s - data);
            // The rest of the buffer may hold no whole piece.
            if (start == end || (end - start < kMaxPiece && !eof)) continue;
        }
        char *text = data + start;
        char *limit = text + std::min(end - start, kMaxPiece);
        const char kept = *limit; // the next piece's first character, or free
        *limit = '\0';
        const char *stop = piece(static_cast<const char *>(text));
        const char *feed = *stop == '\n' ? stop : findFeed(stop, limit);
        *limit = kept;
        start = static_cast<size_t>((feed != nullptr ? feed + 1 : limit) - data);
    }
    std::fclose(file);
    return true;
}

} // namespace facetry::FACETRY_ISA
