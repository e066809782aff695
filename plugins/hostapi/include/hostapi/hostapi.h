/*
 * hostapi.h - the host interface of the plug-in modules, everything a host
 * or a plug-in needs.
 *
 * A plug-in module (cycle, facetry) is a shared library that exports four C
 * functions and hands out one static ClassDescriptor whose Create() makes the
 * plug-in object. The plug-in classes derive from the host base classes
 * declared here (BitmapIO, BitmapStorage, SceneImporter) and override their
 * virtual operations; the order of the virtual operations in every class is
 * the binding between a host and a module built separately, so it must never
 * change. Operations whose meaning the host keeps to itself carry neutral
 * names (Reserved..., Query...).
 *
 * What the plug-ins call back (base constructors and destructors,
 * BMMGetFullFilename, BitmapInfo, BitmapManager, TriObject, Mesh, Face,
 * Matrix3) lives in the host runtime library hostrt (librastrum-hostrt.so.1 /
 * rastrum-hostrt.dll). The runtime's own scene (hostrt::Scene, hostrt::Node) and its
 * module loader (hostrt::loadPlugin, hostrt::openModule) are declared in
 * <hostrt/hostrt.h>; a plug-in needs neither.
 *
 * How a host imports an OBJ file:
 *
 *     hostrt::Plugin plugin;
 *     if (!hostrt::loadPlugin("libfacetry.so", &plugin)) puts(plugin.error);
 *     ClassDescriptor *cd = plugin.LibClassDesc(0);
 *     auto *importer = static_cast<SceneImporter *>(cd->Create(0));
 *     hostrt::Scene scene;
 *     if (importer->Import("model.obj", &scene)) {
 *         for (size_t i = 0; i < scene.nodeCount(); ++i) {
 *             hostrt::Node *node = scene.node(i);   // name "WaveObj"
 *             Mesh &mesh = node->object()->mesh;    // verts, faces, ...
 *             const Matrix3 &tm = node->transform();
 *         }
 *     }
 *     delete importer;          // the scene keeps (and later frees) its nodes
 *     hostrt::unloadPlugin(&plugin);   // after every plug-in object is gone
 *
 * How a host reads a bitmap (cycle):
 *
 *     auto *io = static_cast<BitmapIO *>(cd->Create(0));
 *     BitmapInfo info;                       // zeroed, name empty
 *     info.setName("colours.cyc");
 *     if (io->GetImageInfo(&info) == 0) { ... info.width, info.lastFrame ... }
 *     info.requestedFrame = 2;
 *     BitmapManager manager;
 *     Bitmap target{&manager};
 *     BitmapStorage *storage = io->Load(&info, &target);   // null on failure
 *     if (storage) {
 *         Pixel64 row[64];
 *         storage->GetPixels64(0, 0, info.width, row);      // one row
 *         storage->Release();                              // last user frees it
 *     }
 *     delete io;
 *
 * Load works once per reader object; make a new reader for the next frame.
 * A storage the host shares counts its users with AddReference()/Release().
 * Objects made by a plug-in must be destroyed before its module is unloaded:
 * their code lives in the module.
 */
#ifndef HOSTAPI_HOSTAPI_H
#define HOSTAPI_HOSTAPI_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- visibility -------------------------------------------------------------
// HOSTRT_API marks what the host runtime exports; HOSTAPI_PLUGIN_EXPORT marks
// the four functions a plug-in module exports. The project builds with hidden
// visibility, so nothing else leaves a module.
#if defined(_WIN32)
#if defined(HOSTRT_BUILDING)
#define HOSTRT_API __declspec(dllexport)
#else
#define HOSTRT_API __declspec(dllimport)
#endif
#define HOSTAPI_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define HOSTRT_API __attribute__((visibility("default")))
#define HOSTAPI_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A window of the platform (HWND; an off-screen window elsewhere).
using HostWindow = void *;

// ---- geometry ---------------------------------------------------------------

struct Point3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Point3() = default;
    constexpr Point3(float px, float py, float pz) : x(px), y(py), z(pz) {}
    constexpr Point3 operator+(const Point3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Point3 operator-(const Point3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr bool operator==(const Point3 &o) const = default;
};

// A 4 x 3 affine transform: rows 0 to 2 are the axes, row 3 the translation.
class HOSTRT_API Matrix3 {
public:
    float m[4][3] = {};

    void IdentityMatrix();
    bool isIdentity() const;
};

// ---- class descriptor and module exports ------------------------------------

// A class identifier: two 32-bit words, returned by value.
struct ClassID {
    uint32_t partA = 0, partB = 0;
    constexpr bool operator==(const ClassID &o) const = default;
};

// The static object through which a host makes a plug-in's objects. Not
// destroyed through this interface (it is a module-wide static).
class ClassDescriptor {
public:
    virtual int IsPublic() = 0;                   // 1: answers 1
    virtual void *Create(int loading) = 0;        // 2: a new plug-in object or null
    virtual int ReservedQuery3(int argument) = 0; // 3: answers 0
    virtual int ReservedQuery4(int argument) = 0; // 4: answers 0
    virtual const char *ClassName() = 0;          // 5
    virtual uint32_t SuperClassId() = 0;          // 6
    virtual ClassID ClassId() = 0;                // 7
    virtual const char *Category() = 0;           // 8
    virtual int ReservedQuery9(int argument) = 0; // 9: answers 1

protected:
    ~ClassDescriptor() = default;
};

// The four exports of a plug-in module, with C linkage.
using LibDescriptionFn = const char *(*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDescriptor *(*)(int);
using LibVersionFn = uint32_t (*)();

#if defined(HOSTAPI_PLUGIN)
HOSTAPI_PLUGIN_EXPORT const char *LibDescription();
HOSTAPI_PLUGIN_EXPORT int LibNumberClasses();
HOSTAPI_PLUGIN_EXPORT ClassDescriptor *LibClassDesc(int i);
HOSTAPI_PLUGIN_EXPORT uint32_t LibVersion();
#endif

// Super class identifiers the host knows.
constexpr uint32_t kBitmapIoSuperClass = 2864;
constexpr uint32_t kSceneImportSuperClass = 2576;

// ---- bitmap library -----------------------------------------------------------

constexpr size_t kMaxPath = 260;

// Resolves name to the absolute path of an existing file and writes it
// (NUL-terminated) to path, a buffer of kMaxPath bytes. Answers 0, leaving
// path an empty text, when the name is null or empty, no such file exists, or
// the path does not fit.
extern "C" HOSTRT_API int BMMGetFullFilename(const char *name, char *path);

// One palette entry: three 16-bit components.
struct BMM_Color_48 {
    uint16_t r = 0, g = 0, b = 0;
};
static_assert(sizeof(BMM_Color_48) == 6);

// One pixel: red, green, blue, alpha, 16 bits each.
struct Pixel64 {
    uint16_t r = 0, g = 0, b = 0, a = 0;
    constexpr bool operator==(const Pixel64 &o) const = default;
};
static_assert(sizeof(Pixel64) == 8);

// The description of a bitmap. A plain record: copy it freely.
class HOSTRT_API BitmapInfo {
public:
    uint16_t width = 0, height = 0;
    float aspect = 0.0f, gamma = 0.0f;
    int32_t firstFrame = 0, lastFrame = 0;
    int32_t typeCode = 0;
    uint32_t requestedFrame = 0;
    // 0: a requested frame past the last wraps to the start; otherwise an error.
    uint16_t frameRangeMode = 0;
    char name[kMaxPath] = {};

    // Nonzero when the description can back a storage: width and height not
    // 0 and firstFrame <= lastFrame.
    int Validate() const;
    // Copies every member of source.
    void CopyImageInfo(const BitmapInfo *source);
    // Sets name (cut to kMaxPath - 1 characters).
    void setName(const char *text);
};

class BitmapStorage;

// Keeps the storages registered with it. A storage unregisters itself when it
// is destroyed.
class HOSTRT_API BitmapManager {
public:
    BitmapManager();
    ~BitmapManager();
    BitmapManager(const BitmapManager &) = delete;
    BitmapManager &operator=(const BitmapManager &) = delete;

    // Registers storage (once); answers 1.
    int AddStorage(BitmapStorage *storage);
    // Forgets storage; answers 1 when it was registered.
    int RemoveStorage(BitmapStorage *storage);
    size_t storageCount() const;
    bool holds(const BitmapStorage *storage) const;

private:
    std::vector<BitmapStorage *> storages_;
};

// The host's bitmap that a loader fills; a reader uses only its manager.
struct Bitmap {
    BitmapManager *manager = nullptr;
};

// Pixel memory of a loaded bitmap. Row reads take (x, y, count, destination):
// count pixels of row y from column x on.
class HOSTRT_API BitmapStorage {
public:
    int openMode = 0;
    int useCount = 0;
    BitmapManager *manager = nullptr;
    BMM_Color_48 palette[256];
    BitmapInfo info;

    BitmapStorage();
    BitmapStorage(const BitmapStorage &) = delete;
    BitmapStorage &operator=(const BitmapStorage &) = delete;

    virtual ~BitmapStorage();                                                       // 1
    virtual int MaxColorLevel() = 0;                                                // 2
    virtual int MaxAlphaLevel() = 0;                                                // 3
    virtual void *GetStoragePtr(int *type);                                         // 4
    virtual int GetGrayPixels(int x, int y, int count, uint16_t *destination) = 0;  // 5
    virtual int PutGrayPixels(int x, int y, int count, const uint16_t *source) = 0; // 6
    virtual int GetPixels64(int x, int y, int count, Pixel64 *destination) = 0;     // 7
    virtual int PutPixels64(int x, int y, int count, const Pixel64 *source) = 0;    // 8
    virtual int GetPixels(int x, int y, int count, Pixel64 *destination) = 0;       // 9
    virtual int PutPixels(int x, int y, int count, const Pixel64 *source) = 0;      // 10
    virtual int GetIndexPixels(int x, int y, int count, uint8_t *destination) = 0;  // 11
    virtual int PutIndexPixels(int x, int y, int count, const uint8_t *source) = 0; // 12
    virtual int ReservedPixelOp13(int x, int y, void *data) = 0;                    // 13
    virtual int ReservedPixelOp14(int x, int y, int count, void *data) = 0;         // 14
    virtual int ReservedPixelOp15(int x, int y, void *data) = 0;                    // 15
    virtual int ReservedPixelOp16(int x, int y, void *data) = 0;                    // 16
    virtual int ReservedPixelOp17(int x, int y, int count, void *data) = 0;         // 17
    // Copies palette entries first ... first + count - 1 to destination.
    virtual int GetPalette(int first, int count, BMM_Color_48 *destination) = 0;          // 18
    virtual int PutPalette(int first, int count, const BMM_Color_48 *source) = 0;         // 19
    virtual int GetFilteredPixel(int x, int y, int du, int dv, Pixel64 *destination) = 0; // 20
    virtual int Allocate(BitmapInfo *description, BitmapManager *owner, int mode) = 0;    // 21
    virtual int AddReference() = 0;                                                       // 22
    virtual int Release() = 0;                                                            // 23
    virtual int IsReady() = 0;                                                            // 24
    // The palette entry nearest (in squared distance) to the 16-bit colour.
    virtual int ClosestColor(int r, int g, int b); // 25
    virtual int ClosestColor(BMM_Color_48 color);  // 26
};

// A bitmap reader. The base keeps the storage of the last Load, the open mode
// (0 until the first Load) and the reader's own description.
class HOSTRT_API BitmapIO {
public:
    BitmapStorage *storage = nullptr;
    int openMode = 0;
    BitmapInfo info;

    BitmapIO();
    BitmapIO(const BitmapIO &) = delete;
    BitmapIO &operator=(const BitmapIO &) = delete;

    virtual ~BitmapIO();                             // 1
    virtual int ExtensionCount() = 0;                // 2
    virtual const char *Extension(int i) = 0;        // 3
    virtual const char *LongDescription() = 0;       // 4
    virtual const char *ShortDescription() = 0;      // 5
    virtual const char *Author() = 0;                // 6
    virtual const char *LegalNotice() = 0;           // 7
    virtual unsigned int Version() = 0;              // 8
    virtual int Capabilities() = 0;                  // 9
    virtual int ShowAboutBox(HostWindow parent) = 0; // 10
    // Base: no control panel; answers 0.
    virtual int ShowControl(HostWindow parent, unsigned int flag); // 11
    virtual int ReservedQuery12() = 0;                             // 12
    virtual int ReservedQuery13(void *argument) = 0;               // 13
    virtual int ReservedQuery14(void *argument) = 0;               // 14
    // Base: nothing to check; answers 1.
    virtual int ValidatePiData(BitmapInfo *description); // 15
    // Base: no dialogue; answers 0 and changes nothing.
    virtual int GetImageInfoDlg(HostWindow parent, BitmapInfo *description,
                                const char *fileName); // 16
    // 0 success, 1 failure.
    virtual uint8_t GetImageInfo(BitmapInfo *description) = 0; // 17
    // Base: copies the description's name to fileName (kMaxPath bytes); answers 1.
    virtual int GetImageName(BitmapInfo *description, char *fileName);        // 18
    virtual BitmapStorage *Load(BitmapInfo *description, Bitmap *target) = 0; // 19
    virtual int ReservedQuery20(void *first, void *second) = 0;               // 20
    virtual int ReservedQuery21(void *argument) = 0;                          // 21
    virtual int ReservedQuery22(void *argument) = 0;                          // 22
};

// ---- mesh library -------------------------------------------------------------

// A triangle: three zero-based vertex indices and edge-visibility flags.
class HOSTRT_API Face {
public:
    uint32_t v[3] = {0, 0, 0};
    uint32_t flags = 0; // bit i: edge from corner i to corner (i + 1) % 3 visible

    void setVerts(uint32_t a, uint32_t b, uint32_t c) {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    // Makes the three edges visible (nonzero) or hidden (0).
    void setEdgeVisFlags(int a, int b, int c);
    bool edgeVisible(int edge) const { return edge >= 0 && edge < 3 && (flags >> edge & 1u) != 0; }
};

// A triangle mesh. The tables are written directly after setNum...; each
// holds exactly getNum... entries.
class HOSTRT_API Mesh {
public:
    Mesh();
    ~Mesh();
    Mesh(const Mesh &) = delete;
    Mesh &operator=(const Mesh &) = delete;

    int numVerts = 0;
    Point3 *verts = nullptr;
    int numTVerts = 0;
    Point3 *tVerts = nullptr;
    int numFaces = 0;
    Face *faces = nullptr;
    // One explicit normal per vertex (set by setNormal), zero until set.
    Point3 *normals = nullptr;
    // Built by buildNormals: one per face, one per vertex (the normalised sum
    // of the area-weighted normals of the faces that use the vertex).
    Point3 *faceNormals = nullptr;
    Point3 *vertexNormals = nullptr;
    Point3 boundsMin, boundsMax; // built by buildBoundingBox
    bool boundsValid = false;
    bool edgeListValid = false;

    // Resize a table to count entries. keep != 0 keeps the entries that stay;
    // otherwise every entry is zeroed. A negative count, or one that cannot be
    // allocated, empties the table and answers false.
    bool setNumVerts(int count, int keep = 0);
    bool setNumTVerts(int count, int keep = 0);
    bool setNumFaces(int count, int keep = 0);
    int getNumVerts() const { return numVerts; }
    int getNumTVerts() const { return numTVerts; }
    int getNumFaces() const { return numFaces; }

    // Out-of-range indices are ignored.
    void setNormal(int index, const Point3 &normal);
    const Point3 &getNormal(int index) const { return normals[index]; }

    // Faces naming a vertex outside the table are skipped.
    void buildNormals();
    void buildBoundingBox();
    void InvalidateEdgeList();
};

// A triangle-mesh object of the scene; owns its mesh. Destroy with delete.
class HOSTRT_API TriObject {
public:
    TriObject();
    virtual ~TriObject();
    TriObject(const TriObject &) = delete;
    TriObject &operator=(const TriObject &) = delete;

    Mesh mesh;
};

// ---- scene import ---------------------------------------------------------------

// A node of the host's scene, as an importer fills it.
class SceneNode {
public:
    virtual void SetObject(TriObject *object) = 0;              // 1: takes ownership
    virtual void SetTransform(int time, Matrix3 transform) = 0; // 2
    virtual void ObjectChanged() = 0;                           // 3
    virtual void SetName(const char *name) = 0;                 // 4

protected:
    ~SceneNode() = default;
};

// What the host hands to an import.
class ImportInterface {
public:
    virtual SceneNode *CreateNode() = 0; // 1: a new node, or null
    virtual void ImportDone() = 0;       // 2: last step of a successful import

protected:
    ~ImportInterface() = default;
};

// The base of a scene importer.
class SceneImporter {
public:
    virtual ~SceneImporter() = default;
    virtual int ExtensionCount() = 0;                                     // 1
    virtual const char *Extension(int i) = 0;                             // 2
    virtual const char *LongDescription() = 0;                            // 3
    virtual const char *ShortDescription() = 0;                           // 4
    virtual const char *Author() = 0;                                     // 5
    virtual const char *LegalNotice() = 0;                                // 6
    virtual const char *OtherMessage1() = 0;                              // 7
    virtual const char *OtherMessage2() = 0;                              // 8
    virtual unsigned int Version() = 0;                                   // 9
    virtual int ShowAboutBox(HostWindow parent) = 0;                      // 10
    virtual int Import(const char *fileName, ImportInterface *scene) = 0; // 11
};

// ---- what an import keeps beside the mesh --------------------------------------
// What an OBJ file says that the mesh's own tables cannot hold, and counts of what
// the import read, for hosts that ask (hostrt::Scene::keepExtras). Indices are
// zero-based; -1 stands for none.
struct ImportCounts {
    uint64_t vertexLines = 0, textureVertexLines = 0, normalLines = 0;
    // Every "f" line.
    uint64_t faceLines = 0;
    // Face lines with more than four corners (faces made of the first four).
    uint64_t longFaceLines = 0;
    // Face lines a corner of which (one that makes a face) names an element
    // that does not exist.
    uint64_t missingVertexLines = 0;
    // "l" and "p" lines.
    uint64_t lineLines = 0, pointLines = 0;
};
struct MeshGroup {
    // As written after "o" / "g" (the rest of the line, trimmed).
    std::string name;
    // "o" (true) or "g" (false).
    bool object = false;
    // The first mesh face made after the line.
    uint32_t firstFace = 0;
};
struct MeshExtras {
    // Always filled when extras are kept.
    ImportCounts counts;
    // Each "mtllib" file name as written, in file order.
    std::vector<std::string> materialLibraries;
    // Each "usemtl" name, in order of first use.
    std::vector<std::string> materials;
    // One per mesh face, index into materials or -1; empty when no usemtl.
    std::vector<int32_t> faceMaterial;
    // The file's "vt" lines in order (u, v, w) where cornerTexCoord is
    // filled; else empty.
    std::vector<Point3> texCoords;
    // The file's "vn" lines in order where cornerNormal is filled; else empty.
    std::vector<Point3> normals;
    // 3 per mesh face (corner order of Face::v), into texCoords or -1 for a
    // corner without one. Empty when the mesh's own texture-vertex table says
    // it all: every corner of each vertex names the same texture vertex, or
    // none does (a file without UV seams).
    std::vector<int32_t> cornerTexCoord;
    // 3 per mesh face, into normals or -1. Empty when every corner of each
    // vertex names the same normal, or none does: the mesh's own normals
    // (Mesh::normals) then say it all.
    std::vector<int32_t> cornerNormal;
    // One per mesh vertex (r, g, b as written, usually 0..1) when any "v"
    // line has six numbers; else empty (missing ones: 1, 1, 1).
    std::vector<Point3> vertexColours;
    // "l" lines as pairs of mesh vertex indices, one pair per segment.
    std::vector<uint32_t> lineSegments;
    // "o" and "g" lines in file order.
    std::vector<MeshGroup> groups;
    // One per entry of lineSegments: that vertex's position as the mesh holds
    // the positions (scaled by 20), also where no face uses the vertex (the
    // mesh's own entry is then left unset).
    std::vector<Point3> linePoints;
};

// How much of the extras a host asked an import to keep
// (ImportKeepsExtras): nothing, everything, or only the counts (the tables
// left empty; the cheapest, for a host that only reports what was read).
enum : int { kKeepNoExtras = 0, kKeepAllExtras = 1, kKeepExtraCounts = 2 };

// What an importer calls, exported by the host runtime so that a plug-in
// needs no run-time type information across modules.
//
// Nonzero when the host asked scene to keep extras (a hostrt::Scene told
// keepExtras(true), kKeepAllExtras, or only keepCounts(true),
// kKeepExtraCounts); 0 for any other ImportInterface.
extern "C" HOSTRT_API int ImportKeepsExtras(ImportInterface *scene);
// A new, empty record for SetNodeExtras (allocated by the host runtime,
// which also frees it), or null when memory runs out.
extern "C" HOSTRT_API MeshExtras *NewMeshExtras();
// Hands node the extras of its object; the node takes ownership of the
// record made by NewMeshExtras. For a node not made by the host runtime the
// record is freed and nothing else happens.
extern "C" HOSTRT_API void SetNodeExtras(SceneNode *node, MeshExtras *extras);

#endif // HOSTAPI_HOSTAPI_H
