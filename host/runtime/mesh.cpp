// Mesh and geometry library of the host runtime.
#include "hostapi/hostapi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// The tables live in blocks of their own, each with a small header before
// the entries. A table of several MiB is a mapping of its own, in the
// system's small pages: where the system has given idle memory back to the
// machine it runs on, backing a fresh huge page costs more than faulting in
// its small pages. A table that its caller writes whole (Fill::kWhole) is
// faulted in at once when made, one call instead of a fault per page; the
// others fault as they are written. Every table is zeroed when made.
//
// The mapping of a table freed while a mesh is being resized (a scratch
// table given back, a table replaced) is kept as a spare, and the next
// large table made takes a spare before fresh memory: memory already backed
// is zeroed far more cheaply than fresh memory is faulted in. Fresh memory
// is mapped only where no spare is held besides the one grown into the new
// table, so that the spares never raise the process's peak. They go back to
// the system when buildNormals has made its tables and when a mesh is
// destroyed, so that they never outlive the building of a mesh.
struct TableHeader {
    size_t mapped;   // length of the mapping, or 0 for a block from calloc
    size_t capacity; // bytes for entries
};
constexpr size_t kHeader = sizeof(TableHeader);

// How a table's caller fills it: every entry (kWhole) or maybe only some.
enum class Fill { kWhole, kSome };

TableHeader *headerOf(void *table) {
    return reinterpret_cast<TableHeader *>(static_cast<char *>(table) - kHeader);
}

#if defined(__linux__)
// Below this a table is not worth a mapping of its own.
constexpr size_t kMappedTable = size_t{4} << 20;
constexpr size_t kPage = 4096;
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

// Faults in length bytes at start for writing. Where the system cannot
// (before Linux 5.14, or short of memory), the pages fault as written.
void populate(char *start, size_t length) {
    if (length > 0) madvise(start, length, MADV_POPULATE_WRITE);
}

// The mappings of freed tables, for the next tables made.
class Spares {
public:
    // Keeps the mapping at start, or gives it back when there is no room.
    void keep(char *start, size_t length) {
        std::lock_guard<std::mutex> hold(lock_);
        if (count_ == kMost) {
            munmap(start, length);
            return;
        }
        spares_[count_++] = {start, length};
    }

    // A mapping of length bytes (a multiple of the page size) made of a
    // spare, its first hot bytes already backed and holding old data, the
    // rest fresh; or null when there is no spare.
    char *take(size_t length, size_t &hot) {
        std::lock_guard<std::mutex> hold(lock_);
        if (count_ == 0) return nullptr;
        // The smallest spare that holds the table, else the largest, grown.
        int best = -1, largest = 0;
        for (int i = 0; i < count_; ++i) {
            if (spares_[i].length >= length &&
                (best < 0 || spares_[i].length < spares_[best].length))
                best = i;
            if (spares_[i].length > spares_[largest].length) largest = i;
        }
        const int chosen = best >= 0 ? best : largest;
        const Spare spare = spares_[chosen];
        spares_[chosen] = spares_[--count_];
        if (spare.length >= length) {
            // What the table does not need stays a spare.
            if (const size_t rest = spare.length - length; rest > 0)
                spares_[count_++] = {spare.start + length, rest};
            hot = length;
            return spare.start;
        }
        // Fresh memory is mapped only where no other spare is held, so that
        // the spares never raise the process's peak.
        releaseLocked();
        void *grown = mremap(spare.start, spare.length, length, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {
            munmap(spare.start, spare.length);
            return nullptr;
        }
        hot = spare.length;
        return static_cast<char *>(grown);
    }

    // Gives every spare back to the system.
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        releaseLocked();
    }

private:
    void releaseLocked() {
        while (count_ > 0) {
            const Spare &spare = spares_[--count_];
            munmap(spare.start, spare.length);
        }
    }

    struct Spare {
        char *start;
        size_t length;
    };
    static constexpr int kMost = 8;
    std::mutex lock_;
    Spare spares_[kMost] = {};
    int count_ = 0;
};

Spares &spares() {
    static Spares kept;
    return kept;
}

void *mapTable(size_t bytes, Fill fill) {
    const size_t mapped = (bytes + kHeader + kPage - 1) & ~(kPage - 1);
    size_t hot = 0;
    char *start = spares().take(mapped, hot);
    if (start != nullptr) {
        std::memset(start, 0, hot);
    } else {
        void *got =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (got == MAP_FAILED) return nullptr;
        start = static_cast<char *>(got);
    }
    if (fill == Fill::kWhole) populate(start + hot, mapped - hot);
    auto *header = reinterpret_cast<TableHeader *>(start);
    header->mapped = mapped;
    header->capacity = bytes;
    return start + kHeader;
}
#endif

// A zeroed table of bytes (more than 0), or null.
void *newTable(size_t bytes, Fill fill) {
#if defined(__linux__)
    if (bytes >= kMappedTable) return mapTable(bytes, fill);
#endif
    (void)fill;
    auto *header = static_cast<TableHeader *>(std::calloc(1, bytes + kHeader));
    if (header == nullptr) return nullptr;
    header->mapped = 0;
    header->capacity = bytes;
    return reinterpret_cast<char *>(header) + kHeader;
}

// Frees a table (null too); a mapping is kept as a spare when asked.
void freeTable(void *table, bool spare) {
    if (table == nullptr) return;
    TableHeader *header = headerOf(table);
#if defined(__linux__)
    if (header->mapped != 0) {
        if (spare)
            spares().keep(reinterpret_cast<char *>(header), header->mapped);
        else
            munmap(header, header->mapped);
        return;
    }
#endif
    (void)spare;
    std::free(header);
}

void releaseSpares() {
#if defined(__linux__)
    spares().release();
#endif
}

template <typename T> T *newEntries(int count, Fill fill) {
    return count > 0 ? static_cast<T *>(newTable(static_cast<size_t>(count) * sizeof(T), fill))
                     : nullptr;
}
// Frees a table; spare: keep its mapping for the next table made.
template <typename T> void freeEntries(T *&table, bool spare) {
    freeTable(table, spare);
    table = nullptr;
}

// Resizes a table. On failure (or a negative count) the table is freed and
// the count set to 0.
template <typename T>
bool resizeTable(T *&table, int &count, int wanted, int keep, Fill fill = Fill::kWhole) {
    if (wanted < 0) {
        freeEntries(table, true);
        count = 0;
        return false;
    }
    const size_t bytes = static_cast<size_t>(wanted) * sizeof(T);
    if (keep == 0 || table == nullptr || wanted == 0) {
        freeEntries(table, true);
        table = newEntries<T>(wanted, fill);
    } else if (bytes <= headerOf(table)->capacity) {
        // Kept in place; entries past the old count are zeroed (a table that
        // shrank earlier may hold old entries there).
        if (wanted > count)
            std::memset(static_cast<void *>(table + count), 0,
                        static_cast<size_t>(wanted - count) * sizeof(T));
    } else {
        T *grown = newEntries<T>(wanted, fill);
        if (grown != nullptr)
            std::memcpy(static_cast<void *>(grown), table, static_cast<size_t>(count) * sizeof(T));
        freeEntries(table, true);
        table = grown;
    }
    if (wanted > 0 && table == nullptr) {
        count = 0;
        return false;
    }
    count = wanted;
    return true;
}

Point3 cross(const Point3 &a, const Point3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Point3 normalised(const Point3 &p) {
    float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return length > 0.0f ? p * (1.0f / length) : Point3{};
}

#if defined(__SSE2__)
// A point in the three lowest lanes of a register, the fourth 0.
__m128 load3(const Point3 &p) {
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(&p));
    return _mm_movelh_ps(xy, _mm_load_ss(&p.z));
}
// A point and the four bytes after it (lane 3), which must be readable.
__m128 load4(const Point3 &p) {
    return _mm_loadu_ps(&p.x);
}
void store3(Point3 &p, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(&p), v);
    _mm_store_ss(&p.z, _mm_movehl_ps(v, v));
}
// Four points in a row, their coordinates a register each (a lane a point),
// and back.
void loadFour(const Point3 *four, __m128 &x, __m128 &y, __m128 &z) {
    const float *p = &four[0].x;
    const __m128 a = _mm_loadu_ps(p);     // x0 y0 z0 x1
    const __m128 b = _mm_loadu_ps(p + 4); // y1 z1 x2 y2
    const __m128 c = _mm_loadu_ps(p + 8); // z2 x3 y3 z3
    x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                       _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
    z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                       _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
}
void storeFour(Point3 *four, __m128 x, __m128 y, __m128 z) {
    float *p = &four[0].x;
    const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);
    _mm_storeu_ps(p, _mm_shuffle_ps(xy01, _mm_shuffle_ps(z, x, _MM_SHUFFLE(1, 1, 0, 0)),
                                    _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(_mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 1, 1)), xy23,
                                        _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_storeu_ps(p + 8, _mm_shuffle_ps(_mm_shuffle_ps(z, x, _MM_SHUFFLE(3, 3, 2, 2)),
                                        _mm_shuffle_ps(y, z, _MM_SHUFFLE(3, 3, 3, 3)),
                                        _MM_SHUFFLE(2, 0, 2, 0)));
}
// normalised for four points, a lane each: the same operations, each
// rounded as the scalar one is. A length that is not above 0 (0 or NaN)
// gives the zero point.
void normalised4(__m128 &x, __m128 &y, __m128 &z) {
    const __m128 length =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    const __m128 positive = _mm_cmpgt_ps(length, _mm_setzero_ps());
    const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), length);
    x = _mm_and_ps(_mm_mul_ps(x, scale), positive);
    y = _mm_and_ps(_mm_mul_ps(y, scale), positive);
    z = _mm_and_ps(_mm_mul_ps(z, scale), positive);
}
#endif

// The normals of faces from … to - 1 of mesh, face by face; faces naming a
// vertex outside the table are skipped.
void addFaceNormals(Mesh &mesh, int from, int to) {
    const auto limit = static_cast<uint32_t>(mesh.numVerts);
    for (int f = from; f < to; ++f) {
        const Face &face = mesh.faces[f];
        if (face.v[0] >= limit || face.v[1] >= limit || face.v[2] >= limit) continue;
        // The cross product's length is twice the face's area, so summing the
        // raw products weights each face by its area.
        const Point3 *verts = mesh.verts;
        Point3 n = cross(verts[face.v[1]] - verts[face.v[0]], verts[face.v[2]] - verts[face.v[0]]);
        mesh.faceNormals[f] = normalised(n);
        for (uint32_t corner : face.v)
            mesh.vertexNormals[corner] = mesh.vertexNormals[corner] + n;
    }
}

} // namespace

void Matrix3::IdentityMatrix() {
    std::memset(m, 0, sizeof m);
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

bool Matrix3::isIdentity() const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

void Face::setEdgeVisFlags(int a, int b, int c) {
    flags = (a != 0 ? 1u : 0u) | (b != 0 ? 2u : 0u) | (c != 0 ? 4u : 0u);
}

Mesh::Mesh() = default;

Mesh::~Mesh() {
    freeEntries(verts, false);
    freeEntries(tVerts, false);
    freeEntries(faces, false);
    freeEntries(normals, false);
    freeEntries(faceNormals, false);
    freeEntries(vertexNormals, false);
    releaseSpares();
}

bool Mesh::setNumVerts(int count, int keep) {
    int normalCount = numVerts;
    bool done = resizeTable(verts, numVerts, count, keep);
    // The explicit normals are written only where a file gives them.
    if (done && !resizeTable(normals, normalCount, numVerts, keep, Fill::kSome)) {
        // Without room for the normals the vertex table goes too, so that
        // both always hold numVerts entries.
        resizeTable(verts, numVerts, -1, 0);
        done = false;
    }
    if (!done) resizeTable(normals, normalCount, -1, 0);
    int stale = 0;
    resizeTable(vertexNormals, stale, -1, 0);
    return done;
}

bool Mesh::setNumTVerts(int count, int keep) {
    return resizeTable(tVerts, numTVerts, count, keep);
}

bool Mesh::setNumFaces(int count, int keep) {
    int stale = 0;
    resizeTable(faceNormals, stale, -1, 0);
    return resizeTable(faces, numFaces, count, keep);
}

void Mesh::setNormal(int index, const Point3 &normal) {
    if (index >= 0 && index < numVerts && normals != nullptr) normals[index] = normal;
}

void Mesh::buildNormals() {
    freeEntries(faceNormals, true);
    freeEntries(vertexNormals, true);
    // The smaller table first: a spare is likelier to hold it whole.
    if (numVerts <= numFaces) {
        vertexNormals = newEntries<Point3>(numVerts, Fill::kWhole);
        faceNormals = newEntries<Point3>(numFaces, Fill::kWhole);
    } else {
        faceNormals = newEntries<Point3>(numFaces, Fill::kWhole);
        vertexNormals = newEntries<Point3>(numVerts, Fill::kWhole);
    }
    releaseSpares();
    if ((numFaces > 0 && faceNormals == nullptr) || (numVerts > 0 && vertexNormals == nullptr)) {
        freeEntries(faceNormals, false);
        freeEntries(vertexNormals, false);
        return;
    }
    const auto limit = static_cast<uint32_t>(numVerts);
    int f = 0;
#if defined(__SSE2__)
    // Four faces at a time, a lane each: the same operations lane by lane,
    // each rounded as the scalar one is, with one square root and one
    // division for the four. Their products are then added to the vertex
    // normals face by face, in order. A corner's point is loaded with the
    // four bytes after it, so the faces' highest corner must not be the
    // table's last vertex.
    for (; f + 4 <= numFaces; f += 4) {
        const Face *four = faces + f;
        uint32_t highest = 0;
        for (int i = 0; i < 4; ++i)
            highest = std::max({highest, four[i].v[0], four[i].v[1], four[i].v[2]});
        if (highest >= limit || highest == limit - 1) {
            addFaceNormals(*this, f, f + 4);
            continue;
        }
        // Lanes x, y, z of corner k of the four faces.
        __m128 x[3], y[3], z[3];
        for (int k = 0; k < 3; ++k) {
            __m128 p0 = load4(verts[four[0].v[k]]), p1 = load4(verts[four[1].v[k]]);
            __m128 p2 = load4(verts[four[2].v[k]]), p3 = load4(verts[four[3].v[k]]);
            _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
            x[k] = p0;
            y[k] = p1;
            z[k] = p2;
        }
        const __m128 ax = _mm_sub_ps(x[1], x[0]), ay = _mm_sub_ps(y[1], y[0]),
                     az = _mm_sub_ps(z[1], z[0]);
        const __m128 bx = _mm_sub_ps(x[2], x[0]), by = _mm_sub_ps(y[2], y[0]),
                     bz = _mm_sub_ps(z[2], z[0]);
        __m128 nx = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
        __m128 ny = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
        __m128 nz = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
        __m128 ux = nx, uy = ny, uz = nz, nw = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(nx, ny, nz, nw);
        const __m128 sum[4] = {nx, ny, nz, nw};
        for (int i = 0; i < 4; ++i)
            for (uint32_t corner : four[i].v)
                store3(vertexNormals[corner], _mm_add_ps(load3(vertexNormals[corner]), sum[i]));
        normalised4(ux, uy, uz);
        storeFour(faceNormals + f, ux, uy, uz);
    }
#endif
    addFaceNormals(*this, f, numFaces);
    int v = 0;
#if defined(__SSE2__)
    for (; v + 4 <= numVerts; v += 4) {
        __m128 x, y, z;
        loadFour(vertexNormals + v, x, y, z);
        normalised4(x, y, z);
        storeFour(vertexNormals + v, x, y, z);
    }
#endif
    for (; v < numVerts; ++v)
        vertexNormals[v] = normalised(vertexNormals[v]);
}

namespace {

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// std::fmin and std::fmax, which are only called where they decide: a NaN,
// or zeros of both signs (the C library's choice). Elsewhere the answer is
// plain.
float lowerOf(float bound, float value) {
    if (value < bound) return value;
    if (value > bound || (value == bound && sameBits(value, bound))) return bound;
    return std::fmin(bound, value);
}
float upperOf(float bound, float value) {
    if (value > bound) return value;
    if (value < bound || (value == bound && sameBits(value, bound))) return bound;
    return std::fmax(bound, value);
}

// The bounds after vertex p, coordinate by coordinate.
void widenBounds(Point3 &low, Point3 &high, const Point3 &p) {
    low = {lowerOf(low.x, p.x), lowerOf(low.y, p.y), lowerOf(low.z, p.z)};
    high = {upperOf(high.x, p.x), upperOf(high.y, p.y), upperOf(high.z, p.z)};
}

#if defined(__SSE2__)
// The lanes where value and bound are equal but not alike bit for bit.
__m128 unlikeEquals(__m128 value, __m128 bound) {
    const __m128i alike = _mm_cmpeq_epi32(_mm_castps_si128(value), _mm_castps_si128(bound));
    return _mm_andnot_ps(_mm_castsi128_ps(alike), _mm_cmpeq_ps(value, bound));
}
#endif

} // namespace

void Mesh::buildBoundingBox() {
    boundsValid = numVerts > 0;
    boundsMin = boundsMax = boundsValid ? verts[0] : Point3{};
    int v = 1;
#if defined(__SSE2__)
    // Where no NaN and no equal values of other bits meet, lowerOf and
    // upperOf are the plain comparisons, which minps and maxps make lane by
    // lane (the bound unless the value is below, or above, it); any other
    // vertex takes them.
    __m128 low = load3(boundsMin), high = load3(boundsMax);
    for (; v < numVerts; ++v) {
        const __m128 p = load3(verts[v]);
        const __m128 odd = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(p, low), _mm_cmpunord_ps(p, high)),
                                     _mm_or_ps(unlikeEquals(p, low), unlikeEquals(p, high)));
        if (_mm_movemask_ps(odd) == 0) {
            low = _mm_min_ps(p, low);
            high = _mm_max_ps(p, high);
            continue;
        }
        store3(boundsMin, low);
        store3(boundsMax, high);
        widenBounds(boundsMin, boundsMax, verts[v]);
        low = load3(boundsMin);
        high = load3(boundsMax);
    }
    store3(boundsMin, low);
    store3(boundsMax, high);
#endif
    for (; v < numVerts; ++v)
        widenBounds(boundsMin, boundsMax, verts[v]);
}

void Mesh::InvalidateEdgeList() {
    edgeListValid = false;
}

TriObject::TriObject() = default;

TriObject::~TriObject() = default;
