// read_passes.h - the two passes of a parse: the first pass's count of the
// lines (LineCounter), the second's reading of them into the mesh builder
// (LineFiller), and readFile, which runs them. LineCounter::lines and
// LineFiller::oneLine are the one place of each pass that picks a line's
// reader.
#pragma once

#include "digits.h"
#include "face_scan.h"
#include "file_source.h"
#include "line_count.h"
#include "mesh_builder.h"
#include "objparser.h"
#include "plain_reader.h"
#include "vertex_scan.h"

#include <cstdint>
#include <type_traits>

namespace facetry::FACETRY_ISA {

template <LineKind kind> using KindTag = std::integral_constant<LineKind, kind>;

// The second pass's reading of the lines into the mesh builder and the
// recorder: the plain reading of a piece (piece), and the strategies for
// the lines that lie in the buffer with their line feed (lines; oneLine is
// the one place that decides which strategy reads a line, or leaves it to
// piece).
class LineFiller {
public:
    LineFiller(MeshBuilder &builder, ExtrasRecorder &recorder, unsigned strategies)
        : builder_(builder), recorder_(recorder), strategies_(strategies) {
        builder_.positions().threeNumbersOnly = recorder_.on();
    }

    // Face lines a corner of which names nothing (ImportCounts).
    uint64_t missingVertexLines() const { return missing_; }

    const char *piece(const char *line) {
        // The kind of a line follows from its first token's first character:
        // a line the mesh skips, and the recorder does not keep, is not
        // split further (a comment may be hundreds of megabytes long).
        const char *first = line;
        while (*first == ' ' || *first == '\t')
            ++first;
        if (*first == '"') ++first;
        if (*first != 'v' && *first != 'f' &&
            !(recorder_.on() &&
              (*first == 'm' || *first == 'u' || *first == 'o' || *first == 'g' || *first == 'l')))
            return first;
        const char *stop = readLine(line, data_, recorder_.on());
        switch (data_.kind) {
        case LineKind::Position: {
            Table &positions = builder_.positions();
            positions.add(data_.point);
            if (data_.coloured)
                recorder_.colour(positions.filled - 1, positions.count, data_.colour);
            break;
        }
        case LineKind::TextureVertex:
            builder_.textures().add(data_.point);
            break;
        case LineKind::Normal:
            builder_.normals().add(data_.point);
            break;
        case LineKind::Skipped:
            if (recorder_.on())
                recorder_.other(line, builder_.positions().filled, builder_.built());
            break;
        case LineKind::Face:
            if (builder_.addCorners(data_.corner, data_.corners)) ++missing_;
            break;
        }
        return stop;
    }

    // The lines from line on that end in their line feed before limit, as
    // many as the strategies take in turn (see oneLine). Answers the
    // character after the last line feed taken, or null.
    const char *lines(const char *line, const char *limit) {
        const char *s = line;
        while (s < limit) {
            // A line longer than a piece is read piece by piece.
            const char *const pieceLimit =
                static_cast<size_t>(limit - s) > kMaxPiece ? s + kMaxPiece : limit;
            const char *const next = oneLine(s, pieceLimit);
            if (next == nullptr) break;
            s = next;
        }
        return s != line ? s : nullptr;
    }

private:
    // The one place that decides which strategy reads the line at line,
    // whose line feed must lie before limit: answers the character after
    // it, or null, having read nothing, for the plain reading.
    const char *oneLine(const char *line, const char *limit) {
        const char first = line[0];
        if (first == 'v') {
            switch (kindOf(first, line[1])) {
            case LineKind::TextureVertex:
                return vertexLine(KindTag<LineKind::TextureVertex>{}, line, limit,
                                  builder_.textures());
            case LineKind::Normal:
                return vertexLine(KindTag<LineKind::Normal>{}, line, limit, builder_.normals());
            default:
                return vertexLine(KindTag<LineKind::Position>{}, line, limit, builder_.positions());
            }
        }
        if (first == 'f') {
            if (!allowed(kFaceMasks) || !builder_.takesFaces()) return nullptr;
            FaceCorners face;
            // The alike corners only while the lines are read in place.
            const char *feed = builder_.alike() && allowed(kFaceAlike)
                                   ? maskedFaceLine<true>(line, limit, face, corner_)
                                   : maskedFaceLine<false>(line, limit, face, corner_);
            return feed != nullptr && builder_.takeFace(face) ? feed + 1 : nullptr;
        }
        if (first == ' ' || first == '\t' || first == '"') return nullptr;
        // The lines the recorder keeps (see ExtrasRecorder::other).
        if (recorder_.on() &&
            (first == 'm' || first == 'u' || first == 'o' || first == 'g' || first == 'l'))
            return nullptr;
        const char *feed = findFeed(line, limit);
        return feed != nullptr ? feed + 1 : nullptr;
    }

    bool allowed(unsigned strategy) const { return (strategies_ & strategy) != 0; }

    template <LineKind kind>
    const char *vertexLine(KindTag<kind>, const char *line, const char *limit, Table &table) {
        if (allowed(kVertexMasks))
            if (const char *next = maskedVertexLine<kind>(line, limit, table)) return next;
        return allowed(kVertexWide) ? wideVertexLine<kind>(line, limit, table) : nullptr;
    }

    MeshBuilder &builder_;
    ExtrasRecorder &recorder_;
    const unsigned strategies_;
    LineData data_;
    CornerLayout corner_;
    uint64_t missing_ = 0;
};

inline int readFile(const char *fileName, Mesh &mesh, const ObjScanOptions &options) {
    ReadBuffer buffer;
    if (!buffer.allocate(options.readBlock)) return 0;
    const unsigned strategies = options.strategies;
    auto allowed = [strategies](unsigned strategy) { return (strategies & strategy) != 0; };

    LineCounter counter;
    if (!forEachPiece(
            fileName, buffer, options, 1, allowed(kCountLines),
            [&](const char *line, const char *limit) { return counter.lines(line, limit); },
            [&](const char *line) { return counter.piece(line); }))
        return 0;
    const FileCounts &counted = counter.counts();

    // The extras beyond the counts: the faces' by the mesh builder, the
    // lines the mesh skips and the vertex colours by the plain reading of
    // those lines in the second pass.
    MeshExtras *const extras = options.extras;
    ExtrasRecorder recorder(extras != nullptr && !options.extrasCountsOnly ? extras : nullptr);
    // Texture vertices land at their corner's position index, so a file
    // with fewer texture-vertex lines than positions still needs a table as
    // long as the vertex table.
    int textureTable = counted.textureVertices;
    if (counted.texturedFaces && counted.positions > textureTable) textureTable = counted.positions;
    MeshBuilder builder(mesh, recorder);
    if (!builder.prepare(counted.positions, counted.textureVertices, counted.normals, counted.faces,
                         textureTable, allowed(kAlikeTables) && counted.alikeCorners))
        return 0;
    LineFiller filler(builder, recorder, strategies);
    if (!forEachPiece(
            fileName, buffer, options, 2, allowed(kVertexMasks | kVertexWide | kFaceMasks),
            [&](const char *line, const char *limit) { return filler.lines(line, limit); },
            [&](const char *line) { return filler.piece(line); }) ||
        builder.failed())
        return 0;

    if (recorder.on()) recorder.linePoints(mesh.verts, mesh.numVerts);
    builder.copyCorners();
    if (extras != nullptr) {
        ImportCounts &counts = extras->counts;
        counts.vertexLines = static_cast<uint64_t>(counted.positions);
        counts.textureVertexLines = static_cast<uint64_t>(counted.textureVertices);
        counts.normalLines = static_cast<uint64_t>(counted.normals);
        counts.faceLines = counted.faceLines;
        counts.longFaceLines = counted.longFaceLines;
        counts.missingVertexLines = filler.missingVertexLines();
        counts.lineLines = counted.lineLines;
        counts.pointLines = counted.pointLines;
        if (recorder.on())
            recorder.finish(builder.textures().entries, builder.textures().filled,
                            builder.normals().entries, builder.normals().filled, builder.built());
    }
    buffer.bytes.reset();
    builder.finish();
    return 1;
}

} // namespace facetry::FACETRY_ISA
