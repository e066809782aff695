// compare_bench: rastrum's fills, lines, clears and OBJ import side by side
// with Mesa's llvmpipe, memset and tinyobjloader, from one run on one core.
// The method is in kHelp below (also `compare_bench --help`).
#include "objgen.h"

#include <platform/platform.h>
#include <rastrum.h>

#include "hostrt/hostrt.h"

#if defined(RASTRUM_HAVE_OSMESA)
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times a graphics driver's drawing, clearing, text and mesh import against reference
// implementations and prints the medians as Markdown tables. main pins the process, loads the
// driver and, if built in, a GL context, then builds one set of random work for both sides. Each
// comparison is an item with a run and an untimed prepare step per side; a warm-up round checks
// that pixels appear before the timed repetitions fill the rows. Imports run in child processes
// that report through a pipe. Pinning comes first because threads and children inherit the
// affinity.
extern char **environ;

namespace {

// Printed by --help and again after a bad argument. It spells out defaults, sizes and method that
// the code below holds separately, so a change to Options, Sizes or the order of the measurements
// has to be repeated here.
const char kHelp[] = R"(usage: compare_bench [--quick] [--reps N] [--import-reps N] [--cpu N]
                     [--text-calls N] [--obj FILE] [--no-import]

Prints, as a Markdown table, rastrum against Mesa's llvmpipe (through OSMesa),
memset and tinyobjloader, measured in this one run on one core:
  A  200 half-screen flat triangles, depth test on (polygon3d)
  B  the same triangles Gouraud-shaded (cPolygon3d)
  C  200,000 random Gouraud triangles 10-50 pixels across (cPolygon3d)
  L  100,000 random depth-tested shaded segments (cPolyline3d, 2 points each)
  T  the triangles of C textured (ctPolygon3d), the callback looking up a
     64x64 texture (nearest, wrapping) and modulating it by the base colour;
     Mesa: the same texture, GL_NEAREST, GL_REPEAT, GL_MODULATE
  clearFb2d / clearFb3d of the whole window against memset of the same buffers
  the OBJ import of a generated file through facetry against tinyobjloader
and, in a table of its own, ctPolygon3d with a trivial texture callback over
the triangles of B and of C: the time per callback call against that of the
same number of bare indirect calls of the same callback; and the time of
one text2d of a 1,000,000-character string, of which the window shows a few
characters (the median of 7 repetitions of --text-calls calls, default 50).

Method:
  - The process pins itself to one core (sched_setaffinity; --cpu N, default
    the last core it may run on) and sets LP_NUM_THREADS=0 (and, unless set,
    GALLIUM_DRIVER=llvmpipe) before the first OSMesa call, so llvmpipe
    rasterizes on the calling thread; the table names GL_RENDERER.
  - Equal work: both sides draw the same seeded random vertex data at
    640x480. The driver is loaded from librastrum.so beside this program, as
    a host loads it, and draws through its exports into an off-screen
    platform window, one call a triangle or segment. Mesa draws into an
    OSMesa RGBA buffer with a 16-bit depth buffer, through an orthographic
    projection that puts each vertex on the same pixel (its centre), depth
    test GL_GEQUAL against depths cleared to 0 (the driver's rule: nearer is
    larger, ties pass), client-side vertex arrays and one glDrawArrays a work
    item, finished with glFinish. Flat work uses one colour (GL_FLAT), Gouraud
    work per-vertex colours (GL_SMOOTH); lines are GL_LINES, one pixel wide,
    smooth-shaded and depth-tested, not antialiased.
  - Every repetition clears both sides' buffers (untimed) and times each
    side once; which side goes first alternates from one repetition to the
    next. One untimed round warms both up first (llvmpipe compiles its
    shaders there). The table shows the median rate of the repetitions
    (--reps, default 7). The half-screen triangles come nearer one after
    the other, so every pixel passes the depth test; the other work has
    random depths. Pixel rates count each triangle's area (each
    segment's max(|dx|, |dy|) + 1 pixels), the same figure on both sides.
  - Clears: the whole window, repeated within a repetition; bytes written
    per second (frame buffer, and depth buffer for clearFb3d).
  - Import: a generated grid (1000 x 1000: 1M v, 1M vt, 1M vn, 1,996,002
    triangles with v/vt/vn corners; --obj FILE reads another file instead).
    Every import runs in a fresh process, forked by the small compare_import
    program beside this one: facetry loaded by the host runtime's plug-in
    loader as viewport loads it, tinyobjloader through its ObjReader. The
    time runs inside that process from before the module is loaded to the
    import's return; the peak memory is its ru_maxrss from wait4 (whole
    process: program, libraries, file buffers, the result). Medians of
    --import-reps (default 5) repetitions, the readers alternating.
  - Ratios: rastrum's rate over the other side's, so above 1 rastrum is
    faster; for the import, tinyobjloader's time (memory) over facetry's.
  - Callback calls: the triangles of B and of C with texture coordinates in
    0 ... 1, drawn by ctPolygon3d with a callback that counts its calls and
    answers the base colour. The time of one draw over its calls, against a
    plain loop making the same number of calls of that callback through a
    volatile function pointer with pointers into small arrays of the same
    kinds (base colours and coordinates a pixel apart, two derivatives, a
    result), timed alternately with the draw in every repetition. The ratio
    is the draw's time per call over the bare call's: 1 would mean that
    the call is the whole cost of a textured pixel.
  --quick runs every row on a small input, once or twice, as the test does.
)";

// The defaults stand unless an option overrides them. A cpu of -1 lets pinToOneCore choose, and an
// empty obj makes main generate a grid and delete it afterwards. The counts may arrive as 0 from
// the command line; main raises them to at least 1 before use.
struct Options {
    bool quick = false;
    bool import = true;
    int reps = 7;
    int importReps = 5;
    int cpu = -1;
    int textCalls = 50;
    std::string obj;
};

// ---- sizes ---------------------------------------------------------------------

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

// The quick run in main overwrites this with a plain brace list, so the order of the fields is
// part of the contract: a field inserted in the middle would silently shift the small sizes onto
// the wrong work.
struct Sizes {
    int halfScreenTriangles = 200;
    int smallTriangles = 200000;
    int segments = 100000;
    int clears = 2000;
    int gridSide = 1000;
};

// ---- timing and statistics -----------------------------------------------------

using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is adjusted, so a difference taken across a
// long repetition stays meaningful.
double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Takes its argument by value because it sorts, which leaves the caller's samples in the order
// they were measured. An odd count gives the middle sample, an even one the mean of the middle
// two: {4, 1, 2, 3} gives 2.5. An empty vector gives 0 instead of reading out of bounds.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- the machine ---------------------------------------------------------------

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            // Only the first matching line counts, since the file repeats it for each logical
            // processor. The value starts at the first non-blank character after the colon; a line
            // with nothing there gives an empty string, and a file without such a line gives
            // "unknown".
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = line.find_first_not_of(" \t", colon + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            }
        }
    return "unknown";
}

// Pins the process (and so its children) to one core; answers the core.
int pinToOneCore(int wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = wanted;
    // Without a requested core the scan runs downward from the top of the set, so it stops at the
    // highest core the process may use. With an allowed set of 0 to 7 that is core 7.
    if (cpu < 0)
        for (int c = CPU_SETSIZE - 1; c >= 0; --c)
            if (CPU_ISSET(c, &allowed)) {
                cpu = c;
                break;
            }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // A requested core is not checked against the allowed set beforehand; the kernel's refusal
    // here is what reports it. The caller treats the -1 as fatal, because unpinned timings would
    // not match the method in the help text.
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "compare_bench: cannot pin to core %d: %s\n", cpu,
                     std::strerror(errno));
        return -1;
    }
    return cpu;
}

// Finds files by the location of the running executable, so the benchmark works from any current
// directory: for /opt/b/compare_bench it answers /opt/b/ plus the file name.
std::string besideProgram(const std::string &file) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the length it returns bounds the string. On failure
    // the path is empty, no slash is found, and the result falls back to the current directory,
    // "./" plus the file name.
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + file;
}

// ---- the work ------------------------------------------------------------------

// Room for the closing copy of vertex 0 behind the last vertex.
struct Triangle {
    // Three vertices are filled in; the fourth slot stays zero until a draw call uses it. The
    // methods of Driver take these by mutable reference, as the arrays are handed to the driver as
    // they are and not copied first.
    ScreenPoint p[4];
    ColorRGB c[4];
    TexUVW t[4]; // for the callback table only
};

struct Segment {
    ScreenPoint p[2];
    ColorRGB c[2];
};

// The same work in the form Mesa takes it: positions (x, y, depth in 0 ... 1)
// at pixel centres and colours, three floats each.
struct GlArrays {
    std::vector<float> position, color, texcoord;
    void add(const ScreenPoint *p, const ColorRGB *c, int count, const TexUVW *t = nullptr) {
        for (int i = 0; i < count; ++i) {
            // Half a pixel is added because GL samples at pixel centres: pixel 10 becomes 10.5.
            // The depth is divided by 2 to the 28th in double and only then narrowed, so 134217728
            // becomes exactly 0.5, and the order of near and far is the same for both sides.
            position.insert(position.end(), {float(p[i].x) + 0.5f, float(p[i].y) + 0.5f,
                                             float(double(p[i].z) / 268435456.0)});
            color.insert(color.end(), {c[i].r, c[i].g, c[i].b});
            // Texture coordinates are appended only when given, so texcoord is either empty or two
            // floats for each vertex. The third coordinate is dropped, since the GL side reads
            // pairs.
            if (t) texcoord.insert(texcoord.end(), {t[i].u, t[i].v});
        }
    }
};

// The texture of T: 64 x 64 texels, RGB, as bytes for Mesa and as floats
// for the callback.
constexpr int kTexSide = 64;
struct Texture {
    // Both vectors have their full size before the constructor body runs, so it can assign by
    // index. The fixed seed makes the picture the same in each run, and dividing by 255 gives the
    // callback the value GL derives from the same byte in a normalized RGB8 texture.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kTexSide) * kTexSide * 3);
    std::vector<float> texels = std::vector<float>(size_t(kTexSide) * kTexSide * 3);
    uint64_t calls = 0;
    Texture() {
        std::mt19937 rng(64);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(rng());
            texels[i] = float(bytes[i]) / 255.0f;
        }
    }
};

// Holds each set of primitives twice, once for the driver and once as flat arrays for GL, in the
// same order. The pixel totals are computed from the integer coordinates and serve as the
// numerator of the rate on both sides, so they cancel in the ratio.
struct Work {
    std::vector<Triangle> halfScreen, small;
    std::vector<Segment> segments;
    GlArrays glHalfScreen, glSmall, glSegments, glSmallTextured;
    double halfScreenPixels = 0, segmentPixels = 0;
};

// Twice the signed area; negative for the driver's winding (counter-clockwise
// on a screen whose y runs downward).
int64_t cross(const ScreenPoint &a, const ScreenPoint &b, const ScreenPoint &c) {
    // The factors are widened to 64 bits before multiplying. For (0,0), (0,479), (639,479) the
    // result is 0 * 479 - 479 * 639 = -306081, twice the area of half the screen, with the sign
    // the driver's winding needs.
    return int64_t(b.x - a.x) * (c.y - a.y) - int64_t(b.y - a.y) * (c.x - a.x);
}

// Everything but the texture coordinates comes from one generator, so the data depends on the
// exact order of the draws: an extra call anywhere changes all work made after it. Braced lists
// evaluate their elements from left to right, which keeps the order of components and coordinates
// defined.
Work makeWork(const Sizes &sizes) {
    std::mt19937 rng(20261222);
    auto uniform = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    auto component = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
    auto depth = [&] { return uniform(65536, 268365825); };
    auto colour = [&] { return ColorRGB{component(), component(), component()}; };
    Work work;

    // The four halves of the screen cut along one diagonal or the other.
    const int32_t r = kWidth - 1, b = kHeight - 1;
    // Each of the four is listed so that cross gives -306081. A new entry must keep that sign,
    // because unlike the small triangles these are not reordered afterwards.
    const ScreenPoint halves[4][3] = {{{0, 0, 0}, {0, b, 0}, {r, b, 0}},
                                      {{0, 0, 0}, {r, b, 0}, {r, 0, 0}},
                                      {{0, b, 0}, {r, b, 0}, {r, 0, 0}},
                                      {{0, 0, 0}, {0, b, 0}, {r, 0, 0}}};
    // Each one nearer than the one before, in a band of depths of its own, so
    // that every pixel passes the depth test and is written.
    const int32_t band = (268365825 - 65536) / std::max(sizes.halfScreenTriangles, 1);
    for (int i = 0; i < sizes.halfScreenTriangles; ++i) {
        Triangle t{};
        for (int k = 0; k < 3; ++k) {
            t.p[k] = halves[i % 4][k];
            t.p[k].z = 65536 + i * band + uniform(0, band / 2);
            t.c[k] = colour();
        }
        work.halfScreen.push_back(t);
        work.glHalfScreen.add(t.p, t.c, 3);
        // cross is twice the area, hence the halving: 306081 / 2 = 153040.5 pixels a triangle, or
        // 30608100 for the default 200.
        work.halfScreenPixels += double(std::llabs(cross(t.p[0], t.p[1], t.p[2]))) / 2;
    }

    // Loops on the number accepted and not on the number tried, because degenerate triangles are
    // thrown away below. The count that main divides by is therefore exact.
    while (work.small.size() < size_t(sizes.smallTriangles)) {
        const int32_t side = uniform(10, 50);
        // The corner is limited by the side, so no vertex needs clipping: with a side of 50, x0 is
        // at most 589 and the largest x is 639. The side bounds the box; the three random points
        // in it may span less.
        const int32_t x0 = uniform(0, kWidth - 1 - side), y0 = uniform(0, kHeight - 1 - side);
        Triangle t{};
        for (int k = 0; k < 3; ++k) {
            t.p[k] = {x0 + uniform(0, side), y0 + uniform(0, side), depth()};
            t.c[k] = colour();
        }
        const int64_t area2 = cross(t.p[0], t.p[1], t.p[2]);
        // Three points in a line have no area and no winding. They are dropped before either list
        // sees them, so both sides still hold the same triangles.
        if (area2 == 0) continue;
        // Exchanging two vertices flips the sign of the area and so the winding. The colours move
        // with their points; otherwise the driver's winding would be right but the shading would
        // differ from the data drawn.
        if (area2 > 0) std::swap(t.p[1], t.p[2]), std::swap(t.c[1], t.c[2]);
        work.small.push_back(t);
        work.glSmall.add(t.p, t.c, 3);
    }

    for (int i = 0; i < sizes.segments; ++i) {
        Segment s{};
        for (int k = 0; k < 2; ++k) {
            s.p[k] = {uniform(0, kWidth - 1), uniform(0, kHeight - 1), depth()};
            s.c[k] = colour();
        }
        work.segments.push_back(s);
        work.glSegments.add(s.p, s.c, 2);
        // A one-pixel line steps once along its longer axis and includes both ends: from (0, 0) to
        // (10, 4) it counts 10 + 1 = 11 pixels. A segment whose ends coincide counts 1.
        work.segmentPixels +=
            std::max(std::abs(s.p[1].x - s.p[0].x), std::abs(s.p[1].y - s.p[0].y)) + 1;
    }

    // Texture coordinates from a generator of their own, which leaves the
    // rest of the work as it was.
    std::mt19937 texRng(7);
    // Coordinates are given out after the winding swap above, so they need no swapping themselves.
    // Three are drawn for each vertex although GL uses two; the half-screen set comes first, so
    // its size decides which values the small triangles get.
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto *set : {&work.halfScreen, &work.small})
        for (Triangle &t : *set)
            for (int k = 0; k < 3; ++k)
                t.t[k] = {unit(texRng), unit(texRng), unit(texRng)};
    // Repeats positions and colours with the coordinates added, in the order of work.small, so the
    // textured row draws the same triangles in the same sequence as the untextured one. It has to
    // follow the loop above, which fills in the coordinates.
    for (Triangle &t : work.small)
        work.glSmallTextured.add(t.p, t.c, 3, t.t);
    return work;
}

// ---- rastrum through its exports -------------------------------------------------

#define COMPARE_DRIVER_EXPORTS(X)                                                                  \
    X(openUp)                                                                                      \
    X(shutDown)                                                                                    \
    X(setColor)                                                                                    \
    X(clearFb2d)                                                                                   \
    X(clearFb3d)                                                                                   \
    X(polygon3d)                                                                                   \
    X(cPolygon3d)                                                                                  \
    X(ctPolygon3d)                                                                                 \
    X(setTexData)                                                                                  \
    X(cPolyline3d)                                                                                 \
    X(text2d)

// Owns the loaded module and the one window opened from it. The function pointers carry the names
// of the exports, so the methods read like direct calls; they are null until load succeeds, and no
// drawing method may be called before that.
struct Driver {
// The leading :: makes decltype look up the global declaration from the header and not the member
// being declared. Each pointer thus follows the header's signature, and a changed export shows up
// as a compile error at its call.
#define COMPARE_DECLARE(name) decltype(&::name) name = nullptr;
    COMPARE_DRIVER_EXPORTS(COMPARE_DECLARE)
#undef COMPARE_DECLARE
    void *module = nullptr;
    DriverWindow *w = nullptr;

    ~Driver() {
        // The window goes before the module, because shutDown is itself code inside the module and
        // would be unmapped after closeModule. A load that failed before opening the window leaves
        // w null and skips this step.
        if (w) shutDown(w);
        hostrt::closeModule(module);
    }

    // Opens the module, resolves the exports, then opens the window, and answers false with a
    // message on stderr at the first stage that fails. What was acquired up to then is left to the
    // destructor.
    bool load() {
        const std::string path = besideProgram("librastrum.so");
        char error[512];
        module = hostrt::openModule(path.c_str(), error, sizeof error);
        if (!module) {
            std::fprintf(stderr, "compare_bench: %s\n", error);
            return false;
        }
        // A missing export only clears this flag, so one run lists each name that cannot be found
        // before load gives up.
        bool ok = true;
        auto resolve = [&](const char *name, auto &fn) {
            void *symbol = hostrt::moduleSymbol(module, name, error, sizeof error);
            if (!symbol) {
                std::fprintf(stderr, "compare_bench: %s: %s\n", path.c_str(), error);
                ok = false;
                return;
            }
            static_assert(sizeof symbol == sizeof fn);
            // The symbol arrives as an object pointer, and C++ does not promise a cast from that
            // to a function pointer. Copying the bytes avoids the cast; the assertion above makes
            // sure both have the same size.
            std::memcpy(&fn, &symbol, sizeof fn);
        };
#define COMPARE_RESOLVE(name) resolve(#name, name);
        COMPARE_DRIVER_EXPORTS(COMPARE_RESOLVE)
#undef COMPARE_RESOLVE
        if (!ok) return false;
        const int32_t pos[2] = {0, 0}, size[2] = {kWidth, kHeight};
        w = openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "compare_bench");
        if (!w) {
            std::fprintf(stderr, "compare_bench: the driver opens no %dx%d window\n", kWidth,
                         kHeight);
            return false;
        }
        // The fill and clear colours are the same numbers that Mesa::draw and Mesa::open use, so
        // flat work and background match on both sides. A change here needs the same change there.
        setColor(w, RASTRUM_SLOT_FILL, 0.4f, 0.6f, 0.8f);
        setColor(w, RASTRUM_SLOT_CLEAR, 0.2f, 0.2f, 0.2f);
        return true;
    }

    // Prepares each drawing repetition. The depth buffer has to be reset too: the half-screen
    // triangles come ever nearer, so without it the early ones of a second repetition would lie
    // behind the last depths of the first, fail the test and cost less time.
    void clear() {
        clearFb3d(w, nullptr);
    }
    void flat(std::vector<Triangle> &ts) {
        for (Triangle &t : ts)
            polygon3d(w, 3, t.p);
    }
    void gouraud(std::vector<Triangle> &ts) {
        for (Triangle &t : ts)
            cPolygon3d(w, 3, t.p, t.c);
    }
    void textured(std::vector<Triangle> &ts) {
        for (Triangle &t : ts)
            ctPolygon3d(w, 3, t.p, t.c, t.t);
    }
    // A text at the middle of the window, `calls` times.
    void text(const std::string &s, int calls) {
        const int32_t at[2] = {kWidth / 2, kHeight / 2};
        for (int i = 0; i < calls; ++i)
            text2d(w, at, s.c_str());
    }
    void lines(std::vector<Segment> &ss) {
        for (Segment &s : ss)
            cPolyline3d(w, 2, s.p, s.c, 0, nullptr);
    }
    // Pixels that differ from the clear colour.
    size_t drawn() const {
        // The frame buffer holds one byte a pixel, an index, so the background is a single byte
        // value. A pixel drawn in a colour that shares this index goes uncounted, which makes the
        // result a lower bound; main only asks whether it is 0.
        const uint8_t background = w->deviceIndex[RASTRUM_COLOR_CLEAR];
        return size_t(kWidth * kHeight) -
               size_t(std::count(w->frameBuffer, w->frameBuffer + kWidth * kHeight, background));
    }
};

// ---- Mesa through OSMesa ---------------------------------------------------------

#if defined(RASTRUM_HAVE_OSMESA)
struct Mesa {
    // The context draws into rgba, which this struct owns. The destructor body runs before the
    // members are destroyed, so the context is gone before its buffer is freed. Neither the
    // vector's size nor its storage may change while the context is current.
    OSMesaContext context = nullptr;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    std::string renderer, version;

    ~Mesa() {
        if (context) OSMesaDestroyContext(context);
    }

    bool open() {
        // llvmpipe on the calling thread only; chosen before the first call.
        setenv("LP_NUM_THREADS", "0", 1);
        // The last argument differs from the line above on purpose: the thread count is always
        // overwritten, while a driver already chosen in the environment is kept. The renderer
        // string read below then tells which one was really used.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
        if (!context ||
            !OSMesaMakeCurrent(context, rgba.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
            std::fprintf(stderr, "compare_bench: OSMesa gives no %dx%d context\n", kWidth, kHeight);
            return false;
        }
        auto text = [](GLenum name) {
            const GLubyte *s = glGetString(name);
            return s ? std::string(reinterpret_cast<const char *>(s)) : std::string("?");
        };
        renderer = text(GL_RENDERER);
        version = text(GL_VERSION);
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        // glOrtho multiplies the current matrix, so the projection has to be the identity first.
        // Its near 0 and far -1 give a normalized depth of 2z - 1, which the default depth range
        // maps back to z: 0.25 becomes -0.5 and then 0.25 again.
        glLoadIdentity();
        // x, y in pixels with y downward; z 0 ... 1 straight to window depth.
        glOrtho(0, kWidth, kHeight, 0, 0, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        // Depths are cleared to 0 and larger is nearer, the reverse of GL's defaults. Comparison
        // and clear value belong together; with the default clear depth of 1 nearly nothing would
        // pass.
        glDepthFunc(GL_GEQUAL);
        glClearDepth(0.0);
        glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
        glEnableClientState(GL_VERTEX_ARRAY);
        // GL keeps an error until it is asked for, so this one check covers the set-up calls
        // above.
        return glGetError() == GL_NO_ERROR;
    }

    void clear() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }
    void draw(GLenum mode, const GlArrays &a, bool shaded) {
        // A stride of 0 means tightly packed. GL only stores the address here and reads the vector
        // during glDrawArrays, so the arrays must not grow or go away in between.
        glVertexPointer(3, GL_FLOAT, 0, a.position.data());
        if (shaded) {
            glShadeModel(GL_SMOOTH);
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(3, GL_FLOAT, 0, a.color.data());
        } else {
            // Colour array and shade model are context state left over from the previous item, so
            // each branch sets both. The current colour is set again each time because drawing
            // with a colour array leaves it undefined.
            glShadeModel(GL_FLAT);
            glDisableClientState(GL_COLOR_ARRAY);
            glColor3f(0.4f, 0.6f, 0.8f);
        }
        glDrawArrays(mode, 0, GLsizei(a.position.size() / 3));
        // Waits until the pixels are written. Without it the clock could stop while rendering was
        // still queued, and drawn could read an unfinished buffer.
        glFinish();
    }
    // Triangles with per-vertex colours modulating the 64 x 64 texture.
    bool loadTexture(const Texture &t) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The texels are packed without padding at the end of a row. An alignment of 1 keeps that
        // right for any side length; the present rows of 64 * 3 = 192 bytes would also satisfy the
        // default of 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kTexSide, kTexSide, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     t.bytes.data());
        // The default minifying filter expects mipmaps. As only level 0 is uploaded, the texture
        // would count as incomplete and have no effect if this line were missing.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        return glGetError() == GL_NO_ERROR;
    }
    void drawTextured(const GlArrays &a) {
        // Texturing is switched on just for this draw and off again afterwards, because the
        // untextured rows share the context. Left enabled, it would slow them down and modulate
        // their colours in the next repetition.
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, a.texcoord.data());
        draw(GL_TRIANGLES, a, true);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
    }
    GLuint texture = 0;
    size_t drawn() const {
        size_t n = 0;
        // Four bytes a pixel, alpha ignored. The clear colour 0.2 is stored as 0.2 * 255 = 51 in
        // each channel, so a pixel counts as drawn as soon as one channel differs.
        for (size_t i = 0; i < rgba.size(); i += 4)
            n += rgba[i] != 51 || rgba[i + 1] != 51 || rgba[i + 2] != 51;
        return n;
    }
};
#endif

// ---- the texture callback --------------------------------------------------------

// The trivial callback: counts its calls and answers the base colour.
struct CallCount {
    uint64_t calls = 0;
};

// Does as little as a callback can while still giving a usable colour, so that the draw's time
// over its calls shows the cost around the callback. The counter is the only way main learns how
// many calls a draw makes.
int32_t trivialTexture(void *data, const float *base, const float *, const float *, const float *,
                       float *result) {
    ++static_cast<CallCount *>(data)->calls;
    result[0] = base[0];
    result[1] = base[1];
    result[2] = base[2];
    return 0;
}

// The callback of T: the texel nearest to (u, v), the texture repeating,
// times the base colour.
int32_t textureLookup(void *data, const float *base, const float *uvw, const float *, const float *,
                      float *result) {
    auto &t = *static_cast<Texture *>(data);
    ++t.calls;
    // The mask replaces a modulo and needs kTexSide to be a power of two. A coordinate of 0.5
    // gives texel 32, and 1.0 gives 64, which wraps to 0.
    const int u = int(uvw[0] * kTexSide) & (kTexSide - 1);
    const int v = int(uvw[1] * kTexSide) & (kTexSide - 1);
    // Rows follow one another with three floats a texel, the layout also uploaded to GL. Texel u =
    // 1, v = 2 starts at 3 * (2 * 64 + 1) = 387.
    const float *texel = t.texels.data() + 3 * (size_t(v) * kTexSide + size_t(u));
    result[0] = base[0] * texel[0];
    result[1] = base[1] * texel[1];
    result[2] = base[2] * texel[2];
    return 0;
}

// The same callback called `calls` times from a plain loop, through a
// pointer the compiler cannot see through, with pointers into arrays like
// those a span hands over.
void bareCalls(uint64_t calls, CallCount &count) {
    // Because the pointer itself is volatile it is loaded again for each call, so the compiler can
    // neither inline the callback nor collapse the loop into a single addition.
    TexCallback volatile callback = &trivialTexture;
    constexpr size_t kPixels = 64;
    static float bases[3 * kPixels], uvws[3 * kPixels];
    float dx[3] = {1e-3f, 0, 0}, dy[3] = {0, 1e-3f, 0}, result[3];
    for (size_t i = 0; i < 3 * kPixels; ++i)
        bases[i] = uvws[i] = float(i) / (3 * kPixels);
    for (uint64_t i = 0; i < calls; ++i) {
        // Walks over 64 neighbouring pixels and starts again, so the arguments move as along a
        // span while the data stays in cache: call 65 uses k = 3.
        const size_t k = 3 * (i % kPixels);
        callback(&count, bases + k, uvws + k, dx, dy, result);
    }
    // Tells the compiler that the memory behind result may be read here, so the stores into it
    // count as used.
    asm volatile("" ::"r"(result) : "memory");
}

// ---- one row of the table --------------------------------------------------------

struct Row {
    // The samples are kept as plain rates per second and divided by scale only for printing. An
    // empty other means that the table's header already names the opponent; hasOther false, or no
    // samples in theirs, prints dashes.
    std::string work;
    std::string unit; // of the rates
    double scale = 1; // rate divisor for printing
    std::string other;
    std::vector<double> ours, theirs; // rates
    bool hasOther = false;
};

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Three significant digits, at least none after the point.
std::string figure(double v) {
    // Picks the decimals by size: 123.4 prints as 123, 12.34 as 12.3 and 1.234 as 1.23. Below 1 it
    // stays at three decimals, so 0.0123 prints as 0.012.
    int digits = v >= 100 ? 0 : v >= 10 ? 1 : v >= 1 ? 2 : 3;
    return fixed(v, digits);
}

std::string ratio(double r) {
    return fixed(r, 2) + "×";
}

// ---- the import ----------------------------------------------------------------

struct ImportRun {
    // Becomes true only when the child exited with 0 and printed the four expected numbers. The
    // other fields mean nothing while it is false.
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    long long vertices = 0, faces = 0;
};

// Starts one import in a fresh process and collects its report from standard output, so memory use
// and warm caches inside the process cannot carry over from one reader to the next. Messages the
// child writes to stderr still reach the terminal. The child inherits the pinned core.
ImportRun runImport(const std::string &program, const char *reader, const std::string &file) {
    ImportRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: the write end is first copied onto the child's standard output, and only
    // then are both original descriptors closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // posix_spawn wants an array of mutable char pointers, so the strings are copied into locals
    // that live until the call returns.
    std::string argv0 = program, arg1 = reader, arg2 = file;
    char *argv[] = {argv0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end before reading. While it stays open the pipe never
    // reports end of file, and the loop below would hang after the child had exited.
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buf[256];
        ssize_t n;
        // Reads to the end of the output before waiting for the child. The other way round, a
        // child that filled the pipe would block on writing while the parent blocked on its exit.
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
    }
    close(out[0]);
    if (spawned != 0) {
        // posix_spawn returns the error number as its result, so the message is made from that
        // value and not from errno.
        std::fprintf(stderr, "compare_bench: cannot start %s: %s\n", program.c_str(),
                     std::strerror(spawned));
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    double peakKiB = 0;
    // The output is parsed only after a normal exit with status 0. The fields come in the order
    // seconds, vertices, faces, peak in KiB; fewer than four make the run fail.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             std::sscanf(text.c_str(), "%lf %lld %lld %lf", &run.seconds, &run.vertices, &run.faces,
                         &peakKiB) == 4;
    run.peakMiB = peakKiB / 1024.0;
    return run;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument and accepts it only if it is wholly a decimal number from 0
        // to 1000000; "7x" or "-1" is refused. On false, out keeps its old value and main prints
        // the usage and exits with 2.
        auto number = [&](int &out) {
            if (i + 1 >= argc) return false;
            char *end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 1000000) return false;
            out = int(v);
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--quick") {
            options.quick = true;
        } else if (a == "--no-import") {
            options.import = false;
        } else if (a == "--obj" && i + 1 < argc) {
            options.obj = argv[++i];
        } else if (!((a == "--reps" && number(options.reps)) ||
                     (a == "--import-reps" && number(options.importReps)) ||
                     (a == "--cpu" && number(options.cpu)) ||
                     (a == "--text-calls" && number(options.textCalls)))) {
            std::fprintf(stderr, "compare_bench: bad argument %s\n%s", a.c_str(), kHelp);
            return 2;
        }
    }
    Sizes sizes;
    if (options.quick) {
        // The values follow the field order of Sizes: 4 half-screen triangles, 2000 small ones,
        // 1000 segments, 20 clears and a grid side of 40. Four half-screen triangles still use
        // each of the four shapes once.
        sizes = {4, 2000, 1000, 20, 40};
        // Lowers the count but never raises it: the default 7 becomes 2, while an explicit 1 stays
        // 1.
        options.reps = std::min(options.reps, 2);
        options.importReps = std::min(options.importReps, 2);
    }
    options.reps = std::max(options.reps, 1);
    options.importReps = std::max(options.importReps, 1);

    // Done before the driver and GL are loaded, so threads they might start inherit the
    // restriction, as do the import processes later on.
    const int cpu = pinToOneCore(options.cpu);
    if (cpu < 0) return 1;

    Driver driver;
    if (!driver.load()) return 1;
#if defined(RASTRUM_HAVE_OSMESA)
    Mesa mesa;
    if (!mesa.open()) return 1;
    const bool haveMesa = true;
#else
    const bool haveMesa = false;
#endif

    std::fprintf(stderr, "compare_bench: preparing the work\n");
    Work work = makeWork(sizes);

    // The rows are filled by position, in the field order of Row. The GL rows leave other empty,
    // and their hasOther follows whether GL was built in; the two clear rows compare with memset
    // and always have an opponent.
    Row rowA{"A: " + std::to_string(sizes.halfScreenTriangles) +
                 " half-screen flat triangles, depth on (`polygon3d`)",
             "Mpixel/s",
             1e6,
             "",
             {},
             {},
             haveMesa};
    Row rowB{"B: the same, Gouraud (`cPolygon3d`)", "Mpixel/s", 1e6, "", {}, {}, haveMesa};
    Row rowC{"C: " + std::to_string(sizes.smallTriangles) +
                 " random 10–50 px Gouraud triangles (`cPolygon3d`)",
             "M tri/s",
             1e6,
             "",
             {},
             {},
             haveMesa};
    Row rowL{std::to_string(sizes.segments) + " random `cPolyline3d` segments",
             "Mpixel/s",
             1e6,
             "",
             {},
             {},
             haveMesa};
    Row rowT{"T: the triangles of C textured, 64 × 64 texture, nearest (`ctPolygon3d`)",
             "M tri/s",
             1e6,
             "",
             {},
             {},
             haveMesa};
    Row row2d{
        "`clearFb2d` (against memset of the frame buffer)", "GB/s", 1e9, "memset", {}, {}, true};
    Row row3d{"`clearFb3d` (against memset of frame and depth buffer)",
              "GB/s",
              1e9,
              "memset",
              {},
              {},
              true};

    // One comparison: work is the amount done by one run, in the unit of its row. The functions
    // capture the driver, the work and the texture by reference, so those have to outlive the
    // list. Where theirs is set, prepareTheirs must be set as well, because calling an empty
    // std::function throws.
    struct Item {
        Row *row;
        double work;
        std::function<void()> ours, theirs, prepareOurs, prepareTheirs;
    };
    bool drewNothing = false;

    // One timed run of a side: prepare (untimed), run, answer work / seconds.
    auto timed = [](const std::function<void()> &prepare, const std::function<void()> &run,
                    double amount) {
        prepare();
        // The clock starts after prepare, which keeps the clears out of the result. The answer is
        // a rate: 30608100 pixels in 0.1 s give 306081000 a second, printed as 306 Mpixel/s.
        // Callers that want time per unit take its reciprocal.
        Clock::time_point start = Clock::now();
        run();
        return amount / seconds(start, Clock::now());
    };

    const size_t frameBytes = size_t(kWidth) * kHeight;
    std::vector<Item> items;
    auto noop = [] {};
    auto driverClear = [&] { driver.clear(); };
    items.push_back(
        {&rowA, work.halfScreenPixels, [&] { driver.flat(work.halfScreen); }, {}, driverClear, {}});
    items.push_back({&rowB,
                     work.halfScreenPixels,
                     [&] { driver.gouraud(work.halfScreen); },
                     {},
                     driverClear,
                     {}});
    items.push_back({&rowC,
                     double(work.small.size()),
                     [&] { driver.gouraud(work.small); },
                     {},
                     driverClear,
                     {}});
    items.push_back(
        {&rowL, work.segmentPixels, [&] { driver.lines(work.segments); }, {}, driverClear, {}});
    Texture texture;
    DriverWindow *w = driver.w;
    // The callback is set before each run and not just once, because the callback table later
    // installs trivialTexture on the same window. Otherwise the timed repetitions of this row
    // would use the wrong callback.
    items.push_back({&rowT,
                     double(work.small.size()),
                     [&] { driver.textured(work.small); },
                     {},
                     [&] {
                         driver.clear();
                         driver.setTexData(w, &textureLookup, &texture);
                     },
                     {}});
    // The first five items draw pictures; the clears appended further down do not. The GL sides
    // are attached by index and the check for drawn pixels stops at this number, so a new drawing
    // item belongs before this line, together with a new count.
    constexpr size_t kDrawingItems = 5;
#if defined(RASTRUM_HAVE_OSMESA)
    auto mesaClear = [&] { mesa.clear(); };
    items[0].theirs = [&] { mesa.draw(GL_TRIANGLES, work.glHalfScreen, false); };
    items[1].theirs = [&] { mesa.draw(GL_TRIANGLES, work.glHalfScreen, true); };
    items[2].theirs = [&] { mesa.draw(GL_TRIANGLES, work.glSmall, true); };
    items[3].theirs = [&] { mesa.draw(GL_LINES, work.glSegments, true); };
    if (!mesa.loadTexture(texture)) {
        std::fprintf(stderr, "compare_bench: Mesa takes no 64x64 texture\n");
        return 1;
    }
    items[4].theirs = [&] { mesa.drawTextured(work.glSmallTextured); };
    for (size_t i = 0; i < kDrawingItems; ++i)
        items[i].prepareTheirs = mesaClear;
#endif
    const int clears = sizes.clears;
    // The amount is the bytes written: 640 * 480 = 307200 a clear. Both sides fill with the same
    // index, which is read once outside the loop.
    items.push_back({&row2d, double(frameBytes) * clears,
                     [&] {
                         for (int i = 0; i < clears; ++i)
                             driver.clearFb2d(w, nullptr);
                     },
                     [&] {
                         const uint8_t background = w->deviceIndex[RASTRUM_COLOR_CLEAR];
                         for (int i = 0; i < clears; ++i) {
                             std::memset(w->frameBuffer, background, frameBytes);
                             // An empty barrier that claims to read memory. Without it the
                             // compiler could see that each memset overwrites the one before and
                             // keep only the last.
                             asm volatile("" ::: "memory");
                         }
                     },
                     noop, noop});
    // Three bytes a pixel, one of frame buffer and two of depth, which is why the second memset
    // covers frameBytes * 2. The default 2000 clears make 1843200000 bytes.
    items.push_back({&row3d, double(frameBytes) * 3 * clears,
                     [&] {
                         for (int i = 0; i < clears; ++i)
                             driver.clearFb3d(w, nullptr);
                     },
                     [&] {
                         const uint8_t background = w->deviceIndex[RASTRUM_COLOR_CLEAR];
                         for (int i = 0; i < clears; ++i) {
                             std::memset(w->frameBuffer, background, frameBytes);
                             std::memset(w->depthBuffer, 0, frameBytes * 2);
                             asm volatile("" ::: "memory");
                         }
                     },
                     noop, noop});

    // Warm-up round, which also checks that both sides draw.
    for (size_t i = 0; i < items.size(); ++i) {
        Item &item = items[i];
        // The driver's result is checked before the other side runs. A side without pixels only
        // sets a flag here, so the round names each failing item before main gives up.
        item.prepareOurs();
        item.ours();
        if (i < kDrawingItems && driver.drawn() == 0) {
            std::fprintf(stderr, "compare_bench: rastrum drew nothing for %s\n",
                         item.row->work.c_str());
            drewNothing = true;
        }
        // Empty for the drawing items when GL is not built in; they are then timed on the driver's
        // side alone.
        if (item.theirs) {
            item.prepareTheirs();
            item.theirs();
#if defined(RASTRUM_HAVE_OSMESA)
            if (i < kDrawingItems && mesa.drawn() == 0) {
                std::fprintf(stderr, "compare_bench: Mesa drew nothing for %s\n",
                             item.row->work.c_str());
                drewNothing = true;
            }
#endif
        }
    }
    if (drewNothing) return 1;

    // The callback table: the draw's calls counted once in the warm-up,
    // and checked in every repetition.
    struct CallItem {
        std::string work;
        std::vector<Triangle> *triangles;
        uint64_t calls = 0;
        std::vector<double> draw, bare; // seconds per call
    };
    CallCount count;
    const auto trivialSetUp = [&] {
        driver.clear();
        driver.setTexData(w, &trivialTexture, &count);
    };
    // The list of items has left textureLookup installed. This one call serves both counting draws
    // below; the timed ones go through trivialSetUp.
    driver.setTexData(w, &trivialTexture, &count);
    std::vector<CallItem> callItems = {
        {"B: the " + std::to_string(sizes.halfScreenTriangles) + " half-screen triangles",
         &work.halfScreen,
         0,
         {},
         {}},
        {"C: the " + std::to_string(sizes.smallTriangles) + " random 10–50 px triangles",
         &work.small,
         0,
         {},
         {}}};
    for (CallItem &item : callItems) {
        driver.clear();
        // The counter is shared with bareCalls, which ends each pass of this loop by adding to it,
        // so it is reset right before the draw that is to be counted.
        count.calls = 0;
        driver.textured(*item.triangles);
        item.calls = count.calls;
        if (item.calls == 0) {
            std::fprintf(stderr, "compare_bench: ctPolygon3d made no callback call for %s\n",
                         item.work.c_str());
            return 1;
        }
        // Runs the plain loop once untimed, so it starts the repetitions as warm as the draw does.
        bareCalls(item.calls, count);
    }

    // The text: a string far longer than the window can show.
    std::string longText(1000000, ' ');
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<char>('!' + i % 94);
    // A quick run makes 2 calls whatever --text-calls says. Otherwise 0 is raised to 1, since the
    // time is divided by this number.
    const int textCalls = options.quick ? 2 : std::max(options.textCalls, 1);
    std::vector<double> textTimes; // seconds per call
    // Clears away the textured triangles of the previous check, so the pixels counted after the
    // call come from the text.
    driver.clear();
    driver.text(longText, 1);
    if (driver.drawn() == 0) {
        std::fprintf(stderr, "compare_bench: text2d drew nothing\n");
        return 1;
    }

    std::fprintf(stderr, "compare_bench: %d repetitions of the drawing on core %d\n", options.reps,
                 cpu);
    for (int rep = 0; rep < options.reps; ++rep)
        for (Item &item : items) {
            // Alternating the order spreads slow drifts, such as a change in clock speed, over
            // both sides. In repetition 0 side 0 is the driver; in repetition 1 the comparison
            // below is false for side 0, so the other side goes first.
            const bool oursFirst = rep % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == oursFirst;
                if (ours)
                    item.row->ours.push_back(timed(item.prepareOurs, item.ours, item.work));
                else if (item.theirs)
                    item.row->theirs.push_back(timed(item.prepareTheirs, item.theirs, item.work));
            }
        }
    for (int rep = 0; rep < options.reps; ++rep)
        for (CallItem &item : callItems) {
            const bool drawFirst = rep % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const double calls = double(item.calls);
                if ((side == 0) == drawFirst) {
                    // Needed because the bare loop in between has raised the same counter. timed
                    // returns calls per second, and the reciprocal stored below is seconds per
                    // call.
                    count.calls = 0;
                    item.draw.push_back(
                        1 / timed(
                                trivialSetUp, [&] { driver.textured(*item.triangles); }, calls));
                    // The same triangles over a freshly cleared depth buffer must cause the same
                    // number of calls. If the count changed, dividing by item.calls would give a
                    // wrong time, so the run stops.
                    if (count.calls != item.calls) {
                        std::fprintf(stderr,
                                     "compare_bench: ctPolygon3d made %llu callback calls for "
                                     "%s, not %llu\n",
                                     static_cast<unsigned long long>(count.calls),
                                     item.work.c_str(),
                                     static_cast<unsigned long long>(item.calls));
                        return 1;
                    }
                } else {
                    item.bare.push_back(1 /
                                        timed(
                                            noop, [&] { bareCalls(item.calls, count); }, calls));
                }
            }
        }

    // One clear precedes the whole batch, and the later calls draw over the same characters. With
    // 50 calls in 1 ms, timed gives 50000 a second and the stored time is 20 µs a call.
    for (int rep = 0; rep < options.reps; ++rep)
        textTimes.push_back(1 /
                            timed(
                                driverClear, [&] { driver.text(longText, textCalls); }, textCalls));

    // The import, each run in a process of its own.
    std::string importLine, importError;
    bool importFailed = false;
    if (options.import) {
        const std::string program = besideProgram("compare_import");
        std::string file = options.obj;
        bench::GridCounts counts;
        // Decides two things below: whether the counts can be checked, as only a generated grid
        // has known ones, and whether the file is removed. A file given with --obj is never
        // deleted.
        bool generated = false;
        if (file.empty()) {
            // The process id in the name keeps two benchmarks running at the same time from
            // writing to the same file.
            file = (std::filesystem::temp_directory_path() /
                    ("rastrum-compare-" + std::to_string(getpid()) + ".obj"))
                       .string();
            std::fprintf(stderr, "compare_bench: writing a %dx%d grid to %s\n", sizes.gridSide,
                         sizes.gridSide, file.c_str());
            if (!bench::writeGridObj(file, sizes.gridSide, bench::GridFaces::Triangles, &counts)) {
                std::fprintf(stderr, "compare_bench: cannot write %s\n", file.c_str());
                return 1;
            }
            generated = true;
        }
        std::error_code ec;
        const double fileMB = double(std::filesystem::file_size(file, ec)) / 1e6;
        // The position in this list is also the index into runs, and the medians rely on it: 0 is
        // facetry and 1, if built in, tinyobjloader.
        std::vector<const char *> readers = {"facetry"};
#if defined(RASTRUM_HAVE_TINYOBJ)
        readers.push_back("tinyobjloader");
#endif
        std::vector<std::vector<ImportRun>> runs(readers.size());
        std::fprintf(stderr, "compare_bench: %d repetitions of the import\n", options.importReps);
        for (int rep = 0; rep < options.importReps && !importFailed; ++rep)
            for (size_t k = 0; k < readers.size() && !importFailed; ++k) {
                // Odd repetitions go through the readers backwards: with two of them, k = 0 gives
                // reader 1 and k = 1 gives reader 0. With a single reader the index stays 0.
                const size_t r = rep % 2 == 0 ? k : readers.size() - 1 - k;
                ImportRun run = runImport(program, readers[r], file);
                if (!run.ok) {
                    std::fprintf(stderr, "compare_bench: the %s import failed\n", readers[r]);
                    // Ends both loops through their conditions and does not return, so the
                    // generated file is still removed and the drawing results are still printed.
                    // The exit status reports the failure at the end.
                    importFailed = true;
                } else if (generated &&
                           (run.vertices != counts.vertices || run.faces != counts.faces)) {
                    std::fprintf(stderr,
                                 "compare_bench: %s read %lld vertices and %lld faces, not "
                                 "%lld and %lld\n",
                                 readers[r], run.vertices, run.faces,
                                 static_cast<long long>(counts.vertices),
                                 static_cast<long long>(counts.faces));
                    importFailed = true;
                }
                runs[r].push_back(run);
            }
        if (generated) std::remove(file.c_str());
        if (!importFailed) {
            // Takes a pointer to a member, so one helper serves both time and memory. It is
            // reached only if no import failed, so each reader has a sample from each repetition
            // and runs[0][0] exists.
            auto med = [&](size_t r, double ImportRun::*field) {
                std::vector<double> v;
                for (const ImportRun &run : runs[r])
                    v.push_back(run.*field);
                return median(v);
            };
            const double ourTime = med(0, &ImportRun::seconds);
            const double ourPeak = med(0, &ImportRun::peakMiB);
            std::string what = "OBJ import, " + fixed(fileMB, 0) + " MB file (" +
                               std::to_string(runs[0][0].vertices) + " v, vt, vn; " +
                               std::to_string(runs[0][0].faces) + " triangles `f a/b/c`)";
            // Built here but printed after the other rows, as a last line with the same four
            // columns.
            importLine = "| " + what + " | " + fixed(ourTime, 2) + " s, " + fixed(ourPeak, 0) +
                         " MiB peak | ";
            if (readers.size() > 1) {
                const double theirTime = med(1, &ImportRun::seconds);
                const double theirPeak = med(1, &ImportRun::peakMiB);
                // These are times and sizes, where smaller is better, so the ratio is turned round
                // against the rate rows: 6 s against 2 s gives 3.00×, again with values above 1 in
                // rastrum's favour.
                importLine += "tinyobjloader " + fixed(theirTime, 2) + " s, " +
                              fixed(theirPeak, 0) + " MiB peak | " + ratio(theirTime / ourTime) +
                              " (memory " + ratio(theirPeak / ourPeak) + ") |";
            } else {
                importLine += "tinyobjloader not built in | – |";
            }
        }
    }

    // The table.
    std::printf("Machine: %s, one core (cpu %d), %dx%d, medians of %d interleaved repetitions "
                "(import: %d)\n",
                cpuModel().c_str(), cpu, kWidth, kHeight, options.reps, options.importReps);
#if defined(RASTRUM_HAVE_OSMESA)
    // getenv cannot return null here, since Mesa::open has set the variable by this point.
    std::printf("Mesa: GL_RENDERER \"%s\", GL_VERSION \"%s\", LP_NUM_THREADS=%s\n",
                mesa.renderer.c_str(), mesa.version.c_str(), std::getenv("LP_NUM_THREADS"));
#else
    std::printf("Mesa: not compared (OSMesa was not found when this program was built)\n");
#endif
    if (options.quick) std::printf("Quick run: small inputs, not a measurement\n");
    std::printf("\n| work | rastrum | %s | ratio |\n|---|---|---|---|\n",
                haveMesa ? "Mesa llvmpipe, one thread / memset / tinyobjloader"
                         : "memset / tinyobjloader");
    for (Row *row : {&rowA, &rowB, &rowC, &rowL, &rowT, &row2d, &row3d}) {
        const double ours = median(row->ours) / row->scale;
        std::printf("| %s | %s %s | ", row->work.c_str(), figure(ours).c_str(), row->unit.c_str());
        // Asks for samples as well as for the flag, so the ratio is never formed from the 0 that
        // median gives for an empty vector.
        if (row->hasOther && !row->theirs.empty()) {
            const double theirs = median(row->theirs) / row->scale;
            std::printf("%s%s%s %s | %s |\n", row->other.c_str(), row->other.empty() ? "" : " ",
                        figure(theirs).c_str(), row->unit.c_str(), ratio(ours / theirs).c_str());
        } else {
            std::printf("– | – |\n");
        }
    }
    if (!importLine.empty()) std::printf("%s\n", importLine.c_str());

    std::printf("\n`ctPolygon3d` with a trivial texture callback, time per callback call\n\n"
                "| triangles | callback calls | `ctPolygon3d` | bare indirect calls | ratio |\n"
                "|---|---|---|---|---|\n");
    for (const CallItem &item : callItems) {
        // Seconds per call turned into nanoseconds. The ratio below divides times, not rates, so
        // here a larger value means a costlier draw, unlike in the first table.
        const double draw = median(item.draw) * 1e9, bare = median(item.bare) * 1e9;
        std::printf("| %s | %llu | %s ns | %s ns | %s |\n", item.work.c_str(),
                    static_cast<unsigned long long>(item.calls), figure(draw).c_str(),
                    figure(bare).c_str(), ratio(draw / bare).c_str());
    }
    std::printf("\n`text2d` of a %zu-character string at the middle of the window: %s µs a "
                "call\n",
                longText.size(), figure(median(textTimes) * 1e6).c_str());
    // Only a failed import reaches this point as an error; the earlier checks have already
    // returned 1 without printing a table.
    return importFailed ? 1 : 0;
}
