// facetry's reader of Wavefront .OBJ files into a host mesh.
#pragma once

#include "hostapi/hostapi.h"

#include <cstddef>

// Token slots SplitTokens needs: 24 tokens and the empty text after them.
constexpr int kMaxTokens = 24;
constexpr int kTokenSlots = kMaxTokens + 1;

// Reads the file into mesh in two passes. Answers 1 when both passes ran, 0
// when the file cannot be opened (or its scratch tables cannot be had).
//
// Files that break the format's promises still give a well-formed mesh:
// indices are one-based, or negative counting back from the last element of
// their kind read so far; an index of 0 or one past what has been read names
// nothing, and so does a corner holding one, and a face needing such a corner
// is not built (the face table holds exactly the faces built). A corner
// lacking an index kind its line's first corner has leaves that kind unset.
// When the faces carry texture indices, the texture-vertex table is at least
// as long as the vertex table, since texture vertices land at the corner's
// position index.
int ParseObjFile(const char *fileName, Mesh &mesh);

// The strategies that read the common lines straight from the text, each
// the same as the plain reading (every line split into tokens, each read on
// its own) for the lines it takes and leaving every other line to the next
// strategy, the plain reading last. A bit each, for ObjScanOptions.
enum : unsigned {
    // First pass: runs of lines counted from masks of their characters.
    kCountLines = 1u << 0,
    // Second pass: a vertex line's numbers laid out from masks of its
    // characters, side by side, and a line laid out as the ones before it
    // taken at once.
    kVertexMasks = 1u << 1,
    // Second pass: a face line's corners laid out from masks of their
    // characters.
    kFaceMasks = 1u << 2,
    // Second pass, with kFaceMasks: corners whose indices read alike (5/5/5)
    // compared as words.
    kFaceAlike = 1u << 3,
    // Second pass: while every corner's indices read alike, the texture and
    // normal lines read into the mesh's own tables, where the corners would
    // copy them.
    kAlikeTables = 1u << 4,
    // Second pass: a vertex line the masks leave, of up to 63 characters
    // before its line feed, its numbers (up to 19 digits, exponents) read
    // from places its masks give.
    kVertexWide = 1u << 5,
};
constexpr unsigned kPlainReading = 0;
constexpr unsigned kEveryStrategy = (1u << 6) - 1;

// How ParseObjFile reads, for tests and benchmarks: the bytes asked of the
// file at a time (at least 1), so that the ends of the reads can fall
// anywhere in a line; and the strategies that may read (one alone holds it
// to the plain reading; kPlainReading reads every line the plain way).
struct ObjScanOptions {
    // Large enough that reading costs little per byte, small enough to stay
    // in the processor's cache while it is scanned.
    size_t readBlock = size_t{1} << 18;
    unsigned strategies = kEveryStrategy;
    // Filled with what the file says beside the mesh when given (see
    // MeshExtras); with extrasCountsOnly, only its counts.
    MeshExtras *extras = nullptr;
    bool extrasCountsOnly = false;
    // Called after each read of the file with the pass (1 or 2) and the
    // bytes read so far in it, so that a test can change the file between
    // and during the passes.
    void (*afterRead)(void *context, int pass, size_t bytesRead) = nullptr;
    void *context = nullptr;
    // Read by the code compiled for every processor, even where the
    // processor runs the code compiled for AVX2 (the same reading).
    bool portableCode = false;
};
int ParseObjFileWith(const char *fileName, Mesh &mesh, const ObjScanOptions &options);

// Splits line in place into at most kMaxTokens tokens (the rest of a longer
// line is ignored); tokens has kTokenSlots slots. The slot after the last
// token points at an empty text. Answers the token count.
int SplitTokens(char *line, char **tokens);

// The zero-based texture / normal index of a face corner (5/7, 5/7/2, 5//2):
// answers 1 and writes it, or answers 0 and writes nothing.
int TextureIndexOf(const char *corner, int *index);
int NormalIndexOf(const char *corner, int *index);

// A number as strtod reads it in the "C" locale, whatever the process
// locale (C99 forms: decimal, hex, inf, nan).
double ReadNumber(const char *text);
