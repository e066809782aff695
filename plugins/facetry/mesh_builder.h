// mesh_builder.h - the mesh of one parse as its second pass builds it:
// index resolution, the marks of what the corners name, the faces, the
// alike mode, and the side tables kept beside the mesh for a host that asks.
#pragma once

#include "digits.h"
#include "face_scan.h"
#include "plain_reader.h"
#include "vertex_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace facetry::FACETRY_ISA {

// Turns a one-based (or negative, relative) OBJ index into a table index:
// -1 is the last element read so far. Answers -1 when it names nothing.
inline int resolveIndex(int zeroBased, int readSoFar) {
    if (zeroBased >= 0) return zeroBased < readSoFar ? zeroBased : -1; // the usual one-based index
    long long raw = static_cast<long long>(zeroBased) + 1;
    long long index = raw > 0 ? raw - 1 : readSoFar + raw;
    if (raw == 0 || index < 0 || index >= readSoFar) return -1;
    return static_cast<int>(index);
}

// What the corners of a file named of a vertex (see MeshBuilder): whether
// one used it (kUsed), 1 + the normal index of the last corner with one,
// and 1 + its texture index (0 for none). Indices stay below 2^31.
struct VertexMark {
    static constexpr uint32_t kUsed = uint32_t{1} << 31;
    uint32_t normal = 0; // kUsed | 1 + normal index
    uint32_t texture = 0;
};

// A table of marks, one per vertex, zeroed. Its memory is a table the host
// allocates as it allocates the mesh's (see Table), its bytes read and
// written as VertexMark records.
class MarkTable {
public:
    bool allocate(int count) {
        release();
        if (count <= 0) return true;
        const size_t bytes = static_cast<size_t>(count) * sizeof(VertexMark);
        const auto entries = static_cast<int>((bytes + sizeof(Point3) - 1) / sizeof(Point3));
        store_.setNumTVerts(entries, 0);
        if (store_.numTVerts != entries || store_.tVerts == nullptr) return false;
        bytes_ = reinterpret_cast<unsigned char *>(store_.tVerts);
        return true;
    }
    void release() {
        store_.setNumTVerts(0, 0);
        bytes_ = nullptr;
    }
    VertexMark get(int v) const {
        VertexMark mark;
        std::memcpy(&mark, bytes_ + static_cast<size_t>(v) * sizeof mark, sizeof mark);
        return mark;
    }
    void put(int v, const VertexMark &mark) {
        std::memcpy(bytes_ + static_cast<size_t>(v) * sizeof mark, &mark, sizeof mark);
    }

private:
    Mesh store_;
    unsigned char *bytes_ = nullptr;
};

// What the second pass keeps of a file beside the mesh, into a MeshExtras
// (see hostapi.h): the lines the mesh skips and the vertices' colours, from
// the plain reading of those lines, and the faces the mesh builder makes,
// with their corners. Off without a record. Memory that cannot be had
// leaves the tables empty (the counts stay); the mesh is read on unchanged.
class ExtrasRecorder {
public:
    explicit ExtrasRecorder(MeshExtras *extras) : extras_(extras) {}
    bool on() const { return extras_ != nullptr; }

    // The colour of the position line read into vertex index of a table of
    // vertices entries.
    void colour(int index, int vertices, const Point3 &rgb) {
        if (index < 0 || index >= vertices) return;
        guard([&] {
            std::vector<Point3> &colours = extras_->vertexColours;
            if (colours.empty()) colours.assign(static_cast<size_t>(vertices), Point3{1, 1, 1});
            colours[static_cast<size_t>(index)] = rgb;
        });
    }

    // A line the mesh skips: "mtllib", "usemtl", "o", "g" and "l" lines are
    // kept. positions: the position lines read so far; faces: the faces
    // made so far.
    void other(const char *line, int positions, int faces) {
        // Only those lines' first characters are split further.
        const char *first = line;
        while (*first == ' ' || *first == '\t')
            ++first;
        if (*first == '"') ++first;
        if (*first != 'm' && *first != 'u' && *first != 'o' && *first != 'g' && *first != 'l')
            return;
        guard([&] {
            Tokenizer split(line);
            Token keyword;
            if (!split.next(keyword)) return;
            const std::string_view word(keyword.begin,
                                        static_cast<size_t>(keyword.end - keyword.begin));
            if (word == "l") {
                int last = -1;
                Token token;
                while (split.next(token)) {
                    const char *p = token.begin;
                    const int v = resolveIndex(leadingInteger(p, token.end) - 1, positions);
                    if (v >= 0 && last >= 0) {
                        extras_->lineSegments.push_back(static_cast<uint32_t>(last));
                        extras_->lineSegments.push_back(static_cast<uint32_t>(v));
                    }
                    last = v;
                }
                return;
            }
            if (word != "mtllib" && word != "usemtl" && word != "o" && word != "g") return;
            // The rest of the line, without the blanks around it.
            const char *rest = keyword.end;
            const char *end = rest;
            while (!lineEnd(*end))
                ++end;
            while (rest < end && (*rest == ' ' || *rest == '\t'))
                ++rest;
            while (end > rest && (end[-1] == ' ' || end[-1] == '\t'))
                --end;
            std::string text(rest, static_cast<size_t>(end - rest));
            if (word == "mtllib") {
                extras_->materialLibraries.push_back(std::move(text));
            } else if (word == "usemtl") {
                std::vector<std::string> &materials = extras_->materials;
                auto [found, added] =
                    materialIndex_.try_emplace(text, static_cast<int32_t>(materials.size()));
                if (added) materials.push_back(std::move(text));
                if (extras_->faceMaterial.empty()) {
                    extras_->faceMaterial.reserve(expected_);
                    extras_->faceMaterial.assign(static_cast<size_t>(faces_), -1);
                }
                material_ = found->second;
            } else {
                extras_->groups.push_back(
                    MeshGroup{std::move(text), word == "o", static_cast<uint32_t>(faces)});
            }
        });
    }

    // A face made, with the texture and normal indices of its corners (-1
    // for none), kept where its kind's corner table has started.
    void face(const int texture[3], const int normal[3]) {
        guard([&] {
            if (!extras_->materials.empty()) extras_->faceMaterial.push_back(material_);
            if (cornersKept_[kTextureCorners])
                extras_->cornerTexCoord.insert(extras_->cornerTexCoord.end(),
                                               {texture[0], texture[1], texture[2]});
            if (cornersKept_[kNormalCorners])
                extras_->cornerNormal.insert(extras_->cornerNormal.end(),
                                             {normal[0], normal[1], normal[2]});
            ++faces_;
        });
    }

    // The faces the first pass counted: no table of one entry a face grows
    // past them (once sized, a table is not moved while the file is read).
    void expectFaces(int faces) { expected_ = static_cast<size_t>(std::max(faces, 0)); }

    enum CornerKind { kTextureCorners = 0, kNormalCorners = 1 };
    bool cornersKept(CornerKind kind) const { return cornersKept_[kind]; }
    // Starts the corner table of kind, with the faces made so far: indexOf(f,
    // c) answers corner c of face f (-1 for none).
    template <typename IndexOf> void startCorners(CornerKind kind, IndexOf &&indexOf) {
        if (cornersKept_[kind]) return;
        cornersKept_[kind] = true;
        guard([&] {
            std::vector<int32_t> &table =
                kind == kTextureCorners ? extras_->cornerTexCoord : extras_->cornerNormal;
            table.reserve(3 * std::max(expected_, static_cast<size_t>(faces_)));
            table.resize(3 * static_cast<size_t>(faces_));
            for (int f = 0; f < faces_; ++f)
                for (int c = 0; c < 3; ++c)
                    table[3 * static_cast<size_t>(f) + static_cast<size_t>(c)] = indexOf(f, c);
        });
    }

    // The positions of the "l" lines' vertices (see MeshExtras::linePoints)
    // from the mesh's vertex table while it still holds every position line.
    void linePoints(const Point3 *verts, int count) {
        guard([&] {
            std::vector<Point3> &points = extras_->linePoints;
            points.reserve(extras_->lineSegments.size());
            for (const uint32_t v : extras_->lineSegments)
                points.push_back(v < static_cast<uint32_t>(count) ? verts[v] : Point3{});
        });
    }

    // The file's texture vertices and normals in order, where the corners
    // name them per corner, and the faces made.
    void finish(const Point3 *textures, int textureCount, const Point3 *normals, int normalCount,
                int faces) {
        guard([&] {
            if (cornersKept_[kTextureCorners])
                extras_->texCoords.assign(textures, textures + std::max(textureCount, 0));
            if (cornersKept_[kNormalCorners])
                extras_->normals.assign(normals, normals + std::max(normalCount, 0));
        });
        if (failed_ || faces != faces_) {
            const ImportCounts counts = extras_->counts;
            *extras_ = MeshExtras{};
            extras_->counts = counts;
        }
    }

private:
    template <typename Work> void guard(Work &&work) {
        if (failed_) return;
        try {
            work();
        } catch (const std::bad_alloc &) {
            failed_ = true;
        } catch (const std::length_error &) {
            failed_ = true;
        }
    }
    MeshExtras *extras_;
    std::unordered_map<std::string, int32_t> materialIndex_;
    int32_t material_ = -1;
    int faces_ = 0;
    size_t expected_ = 0;
    bool cornersKept_[2] = {false, false};
    bool failed_ = false;
};

// The mesh of one parse as its second pass builds it: the lines of each
// kind read into their tables, index resolution, the marks of what the
// corners name, the faces, and the alike mode.
//
// Corners do not copy as they are read. Each corner that names something
// records in a side table of marks, one per vertex, what it would copy (see
// VertexMark). After the pass every used entry is copied once. Entries read
// never change, so this gives what copying at each corner gives, the last
// corner deciding.
//
// While the corners read alike (the texture and normal index of each, where
// it has them, its position index), the normal and texture-vertex lines are
// read into the mesh's normal and texture-vertex tables instead, at their
// own index, which is where the copying would put them, and a byte of its
// own per vertex records which of them stay there (kUsed, kOwnNormal,
// kOwnTexture). The first corner that reads otherwise moves the lines read
// so far into scratch tables and the bytes into the marks, for the rest of
// the file.
//
// With a recorder on, each face made is handed to it with its corners'
// texture and normal indices. Its corner tables of a kind start only at the
// first corner that names other than what every corner of its vertex named
// before (another index, or one where they named none, or none where they
// named one): until then the mesh's own tables say what they would, and the
// faces made so far take their vertices' marks.
class MeshBuilder {
public:
    MeshBuilder(Mesh &mesh, ExtrasRecorder &recorder)
        : mesh_(mesh), recorder_(recorder), recording_(recorder.on()) {
        edgesOfTriangle_.setEdgeVisFlags(1, 1, 1);
        edgesOfFirstHalf_.setEdgeVisFlags(1, 1, 0);
        edgesOfSecondHalf_.setEdgeVisFlags(0, 1, 1);
    }

    // Sizes the mesh's tables and the scratch tables from the first pass's
    // counts; alike: whether the file's first corner reads alike and the
    // mode may be used. Answers false when scratch memory cannot be had.
    bool prepare(int positions, int textureVertices, int normals, int faces, int textureTable,
                 bool alike) {
        recorder_.expectFaces(faces);
        // A file whose first corner reads alike is read in the alike mode
        // from the start, where the tables are long enough.
        alike_ = alike && positions > 0 && normals <= positions && textureVertices <= textureTable;
        if (!alike_ && (!textures_.allocate(textureVertices) || !normals_.allocate(normals)))
            return false;
        mesh_.setNumVerts(positions, 0);
        mesh_.setNumTVerts(textureTable, 0);
        mesh_.setNumFaces(faces, 0);
        // Positions are read straight into the vertex table, at their own
        // index; those no corner uses are zeroed after the pass. Without a
        // vertex table no corner names anything, and the positions are only
        // counted.
        positions_.borrow(mesh_.verts, mesh_.numVerts);
        if (alike_) {
            ownMarks_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(positions)]());
            alike_ = ownMarks_ != nullptr && mesh_.numVerts == positions &&
                     mesh_.numTVerts == textureTable;
            if (alike_) {
                textures_.borrow(mesh_.tVerts, textureVertices);
                normals_.borrow(mesh_.normals, normals);
            } else if (!textures_.allocate(textureVertices) || !normals_.allocate(normals)) {
                return false;
            }
        }
        if (!alike_ && !allocateMarks()) return false;
        // Faces are taken from the strategies only where every table has
        // the size counted.
        takesFaces_ = mesh_.numVerts == positions && mesh_.numTVerts == textureTable &&
                      mesh_.numFaces == faces;
        return true;
    }

    Table &positions() { return positions_; }
    Table &textures() { return textures_; }
    Table &normals() { return normals_; }
    bool alike() const { return alike_; }
    int built() const { return built_; }
    bool takesFaces() const { return takesFaces_; }
    // Whether scratch memory ran out in the pass.
    bool failed() const { return scratchLacking_; }

    // The corners of a face line as the plain reading gives them: every
    // corner copies, and the first four make faces. The corner forms are
    // decided once, on the first corner. Answers whether a corner that makes
    // a face names nothing.
    bool addCorners(const CornerText *corners, int count) {
        if (count == 0) return false;
        const bool withTexture = corners[0].hasTexture;
        const bool withNormal = corners[0].hasNormal;
        bool missing = false;
        for (int c = 0; c < count; ++c) {
            int t = -1, n = -1;
            const int v = useCorner(corners[c], withTexture, withNormal, t, n);
            if (c < 4) {
                vertexOf_[c] = v;
                textureOf_[c] = t;
                normalOf_[c] = n;
                missing = missing || v < 0;
            }
        }
        if (count == 3) {
            addFace(0, 1, 2, 1, 1, 1);
        } else if (count > 3) {
            addFace(0, 1, 2, 1, 1, 0);
            addFace(0, 2, 3, 0, 1, 1);
        }
        return missing && count >= 3;
    }

    // A face line a strategy read (three or four corners of one form, see
    // FaceCorners): stored, if every index names something read so far and
    // its faces fit, as addCorners would store it. Answers false, having
    // stored nothing, for any other line.
    bool takeFace(const FaceCorners &face) {
        return recording_ ? takeFaceOf<true>(face) : takeFaceOf<false>(face);
    }

    // takeFace, recording or not.
    template <bool recording> bool takeFaceOf(const FaceCorners &face) {
        const int corners = face.count;
        const bool withTexture = face.withTexture, withNormal = face.withNormal;
        const uint32_t *const position = face.position;
        const uint32_t *const texture = face.texture;
        const uint32_t *const normal = face.normal;
        const int faceCount = corners == 3 ? 1 : 2;
        if (built_ + faceCount > mesh_.numFaces) return false;
        // Every index names something read so far (one-based: 0 names
        // nothing), and texture vertices land inside their table.
        const auto positionsRead = static_cast<uint32_t>(positions_.filled);
        const auto texturesRead = static_cast<uint32_t>(textures_.filled);
        const auto normalsRead = static_cast<uint32_t>(normals_.filled);
        const auto textureTableSize = static_cast<uint32_t>(mesh_.numTVerts);
        if (face.alike) {
            // Then the corner's position bounds each of its indices.
            uint32_t bound = positionsRead;
            if (withTexture) bound = std::min({bound, texturesRead, textureTableSize});
            if (withNormal) bound = std::min(bound, normalsRead);
            for (int c = 0; c < corners; ++c)
                if (position[c] - 1 >= bound) return false;
        } else {
            for (int c = 0; c < corners; ++c) {
                if (position[c] - 1 >= positionsRead) return false;
                if (withTexture &&
                    (texture[c] - 1 >= texturesRead || position[c] - 1 >= textureTableSize))
                    return false;
                if (withNormal && normal[c] - 1 >= normalsRead) return false;
            }
            if (alike_) stopAlike();
        }
        const unsigned char own =
            kUsed | (withNormal ? kOwnNormal : 0) | (withTexture ? kOwnTexture : 0);
        if (recording && alike_)
            for (int c = 0; c < corners; ++c)
                if (ownDiffers(static_cast<int>(position[c] - 1), own)) {
                    stopAlike();
                    break;
                }
        if (alike_) {
            for (int c = 0; c < corners; ++c)
                ownMarks_[position[c] - 1] |= own;
        } else {
            for (int c = 0; c < corners; ++c) {
                const int v = static_cast<int>(position[c] - 1);
                VertexMark mark = marks_.get(v);
                if constexpr (recording)
                    watchCorner(mark, withTexture ? static_cast<int>(texture[c]) - 1 : -1,
                                withNormal ? static_cast<int>(normal[c]) - 1 : -1, true);
                mark.normal = VertexMark::kUsed | (withNormal ? normal[c] : mark.normal);
                if (withTexture) mark.texture = texture[c];
                marks_.put(v, mark);
            }
        }
        Face *made = mesh_.faces + built_;
        made[0].setVerts(position[0] - 1, position[1] - 1, position[2] - 1);
        if (corners == 3) {
            made[0].flags = edgesOfTriangle_.flags;
        } else {
            made[0].flags = edgesOfFirstHalf_.flags;
            made[1].setVerts(position[0] - 1, position[2] - 1, position[3] - 1);
            made[1].flags = edgesOfSecondHalf_.flags;
        }
        built_ += faceCount;
        if constexpr (recording) {
            int t[4] = {-1, -1, -1, -1}, n[4] = {-1, -1, -1, -1};
            for (int c = 0; c < corners; ++c) {
                if (withTexture) t[c] = static_cast<int>(texture[c]) - 1;
                if (withNormal) n[c] = static_cast<int>(normal[c]) - 1;
            }
            recordFace(t, n, 0, 1, 2);
            if (corners == 4) recordFace(t, n, 0, 2, 3);
        }
        return true;
    }

    // After the pass: what the corners named copied into the mesh, and
    // what no corner uses zeroed.
    void copyCorners() {
        if (alike_) {
            // What no corner keeps of the lines read in place goes, eight
            // vertices of which every corner kept everything at a time.
            constexpr uint64_t kKeptByEight =
                0x0101010101010101u * (kUsed | kOwnNormal | kOwnTexture);
            const unsigned char *const own = ownMarks_.get();
            const int texturesHeld = textures_.filled, normalsHeld = normals_.filled;
            for (int v = 0; v < mesh_.numVerts;) {
                if (v + 8 <= mesh_.numVerts) {
                    uint64_t eight;
                    std::memcpy(&eight, own + v, sizeof eight);
                    if (eight == kKeptByEight) {
                        v += 8;
                        continue;
                    }
                }
                for (const int stop = std::min(v + 8, mesh_.numVerts); v < stop; ++v) {
                    const unsigned char kept = own[v];
                    if ((kept & kUsed) == 0) mesh_.verts[v] = Point3{};
                    if ((kept & kOwnNormal) == 0 && v < normalsHeld) mesh_.normals[v] = Point3{};
                    if ((kept & kOwnTexture) == 0 && v < texturesHeld) mesh_.tVerts[v] = Point3{};
                }
            }
            for (int v = mesh_.numVerts; v < texturesHeld; ++v)
                mesh_.tVerts[v] = Point3{};
            ownMarks_.reset();
        } else {
            for (int v = 0; v < mesh_.numVerts; ++v) {
                const VertexMark mark = marks_.get(v);
                if ((mark.normal & VertexMark::kUsed) == 0) {
                    mesh_.verts[v] = Point3{};
                    continue;
                }
                if (const uint32_t normal = mark.normal & ~VertexMark::kUsed; normal != 0)
                    mesh_.normals[v] = normals_.entries[normal - 1];
                if (mark.texture != 0) mesh_.tVerts[v] = textures_.entries[mark.texture - 1];
            }
            marks_.release();
        }
    }

    // The faces made, the normals and the bounds. The scratch tables'
    // memory goes back before the normals are built, which can take it
    // again.
    void finish() {
        textures_.release();
        normals_.release();
        if (built_ < mesh_.numFaces) mesh_.setNumFaces(built_, 1);
        mesh_.buildNormals();
        mesh_.buildBoundingBox();
        mesh_.InvalidateEdgeList();
    }

private:
    enum : unsigned char { kUsed = 1, kOwnNormal = 2, kOwnTexture = 4 };

    bool allocateMarks() { return marks_.allocate(mesh_.numVerts); }

    // Leaves the alike mode: the lines read in place move to scratch tables.
    void stopAlike() {
        if (!allocateMarks() || !textures_.moveToScratch() || !normals_.moveToScratch()) {
            // The file cannot be read; the rest goes on as it was, unused.
            scratchLacking_ = true;
            return;
        }
        alike_ = false;
        if (textures_.filled > 0)
            std::memset(static_cast<void *>(mesh_.tVerts), 0,
                        static_cast<size_t>(textures_.filled) * sizeof(Point3));
        if (normals_.filled > 0)
            std::memset(static_cast<void *>(mesh_.normals), 0,
                        static_cast<size_t>(normals_.filled) * sizeof(Point3));
        for (int v = 0; v < mesh_.numVerts; ++v) {
            const unsigned char own = ownMarks_[static_cast<size_t>(v)];
            const uint32_t self = static_cast<uint32_t>(v) + 1;
            marks_.put(v, {((own & kUsed) != 0 ? VertexMark::kUsed : 0) |
                               ((own & kOwnNormal) != 0 ? self : 0),
                           (own & kOwnTexture) != 0 ? self : 0});
        }
        ownMarks_.reset();
    }

    // A corner names nothing when its position, or an index of a kind the
    // line carries, names no element read so far; a corner that simply
    // lacks such an index leaves that kind unset. Answers the vertex, or -1,
    // and the texture and normal index (-1 for none).
    int useCorner(const CornerText &corner, bool withTexture, bool withNormal, int &t, int &n) {
        t = n = -1;
        const int v = resolveIndex(corner.position - 1, positions_.filled);
        if (v < 0 || v >= mesh_.numVerts) return -1;
        if (withTexture && corner.hasTexture) {
            t = resolveIndex(corner.texture - 1, textures_.filled);
            if (t < 0) return -1;
        }
        if (withNormal && corner.hasNormal) {
            n = resolveIndex(corner.normal - 1, normals_.filled);
            if (n < 0) return -1;
        }
        if (alike_ && ((t >= 0 && t != v) || (n >= 0 && n != v) ||
                       (recording_ &&
                        ownDiffers(v, static_cast<unsigned char>(kUsed | (n >= 0 ? kOwnNormal : 0) |
                                                                 (t >= 0 ? kOwnTexture : 0))))))
            stopAlike();
        if (alike_) {
            // t == v lies inside the texture-vertex table, as texture lines
            // read so far do.
            ownMarks_[static_cast<size_t>(v)] |=
                kUsed | (n >= 0 ? kOwnNormal : 0) | (t >= 0 ? kOwnTexture : 0);
            return v;
        }
        VertexMark mark = marks_.get(v);
        if (recording_) watchCorner(mark, t, n, v < mesh_.numTVerts);
        mark.normal = VertexMark::kUsed | (n >= 0 ? static_cast<uint32_t>(n) + 1 : mark.normal);
        if (t >= 0 && v < mesh_.numTVerts) mark.texture = static_cast<uint32_t>(t) + 1;
        marks_.put(v, mark);
        return v;
    }

    // The face of corners a, b, c of the line (see addCorners), with its
    // edge flags, when all three name a vertex and the face table has room.
    void addFace(int a, int b, int c, int va, int vb, int vc) {
        const int v[3] = {vertexOf_[a], vertexOf_[b], vertexOf_[c]};
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= mesh_.numVerts || v[1] >= mesh_.numVerts ||
            v[2] >= mesh_.numVerts || built_ >= mesh_.numFaces)
            return;
        Face &face = mesh_.faces[built_++];
        face.setVerts(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                      static_cast<uint32_t>(v[2]));
        face.setEdgeVisFlags(va, vb, vc);
        if (recording_) recordFace(textureOf_, normalOf_, a, b, c);
    }

    void recordFace(const int *texture, const int *normal, int a, int b, int c) {
        const int t[3] = {texture[a], texture[b], texture[c]};
        const int n[3] = {normal[a], normal[b], normal[c]};
        recorder_.face(t, n);
    }

    // Whether a corner that keeps own (kUsed and kOwnNormal, kOwnTexture
    // for the kinds it names) of vertex v, in the alike mode, names kinds
    // other than the corners of v before it did.
    bool ownDiffers(int v, unsigned char own) const {
        const unsigned char before = ownMarks_[static_cast<size_t>(v)];
        return (before & kUsed) != 0 && ((before ^ own) & (kOwnNormal | kOwnTexture)) != 0;
    }

    // Starts the recorder's corner tables of the kinds in which a corner
    // naming texture index t and normal index n (-1 for none) differs from
    // what its vertex's mark says the corners before it named; lands: whether
    // the mesh has a texture vertex for it. Called before the mark takes the
    // corner, so that the faces made so far take the marks as they were.
    void watchCorner(const VertexMark &mark, int t, int n, bool lands) {
        const bool used = (mark.normal & VertexMark::kUsed) != 0;
        const uint32_t texture = t >= 0 ? static_cast<uint32_t>(t) + 1 : 0;
        const uint32_t normal = n >= 0 ? static_cast<uint32_t>(n) + 1 : 0;
        if ((t >= 0 && !lands) || (used && mark.texture != texture))
            startCorners(ExtrasRecorder::kTextureCorners);
        if (used && (mark.normal & ~VertexMark::kUsed) != normal)
            startCorners(ExtrasRecorder::kNormalCorners);
    }

    void startCorners(ExtrasRecorder::CornerKind kind) {
        if (recorder_.cornersKept(kind)) return;
        recorder_.startCorners(kind, [&](int f, int c) {
            const VertexMark mark = marks_.get(static_cast<int>(mesh_.faces[f].v[c]));
            const uint32_t index = kind == ExtrasRecorder::kTextureCorners
                                       ? mark.texture
                                       : mark.normal & ~VertexMark::kUsed;
            return static_cast<int>(index) - 1;
        });
    }

    Mesh &mesh_;
    ExtrasRecorder &recorder_;
    const bool recording_;
    Table positions_, textures_, normals_;
    MarkTable marks_;
    std::unique_ptr<unsigned char[]> ownMarks_;
    bool alike_ = false, takesFaces_ = false, scratchLacking_ = false;
    int built_ = 0;
    // The corners of the face line being read: vertex, texture and normal
    // index, -1 for none.
    int vertexOf_[4] = {}, textureOf_[4] = {}, normalOf_[4] = {};
    // The edge flags of a triangle and of a quad's two halves, as the host's
    // Face::setEdgeVisFlags sets them; the strategies' faces copy them.
    Face edgesOfTriangle_, edgesOfFirstHalf_, edgesOfSecondHalf_;
};

} // namespace facetry::FACETRY_ISA
