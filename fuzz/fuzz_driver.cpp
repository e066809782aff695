// libFuzzer target: any bytes as a stream of calls a host could make on a
// small driver window of the off-screen display (and a second one beside
// it), arguments in and far out of the contract.
//
// The first bytes give the window's size; then each call takes an opcode
// byte and its arguments from the bytes after it (missing bytes read as 0):
// the sixteen drawing exports (counts, coordinates huge and negative, colours
// and texture coordinates NaN and infinite, edge flags, the callback on or
// off and answering anything), colours, flags and the record's scale fields,
// clears, getBuf/setBuf of any size and rectangle, writePixels, text of any
// bytes, xorBox, getExportData, resizes (to 0 included), palette events,
// paints and a second window. Every array handed over is a heap block of
// exactly the documented size (n + 1 elements for the closing copy), so that
// AddressSanitizer sees any access beyond it.
//
// After every call: each frame-buffer byte must be one that PaletteMap can
// produce (or 0, the cleared buffer), a drawing call must leave the record as
// it was, and the buffer services must answer as documented. A watchdog
// aborts with the call's description when one call takes more CPU time than
// FUZZ_DRIVER_CALL_LIMIT_MS (default 1000); the slowest call so far is
// reported as it grows, on stderr and in FUZZ_DRIVER_SLOWEST_LOG if set;
// FUZZ_DRIVER_TRACE=1 reports every call with its time.
#include "drawing_exports.h"
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"
#include "tables.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <pthread.h>
#include <time.h>

// The index of the first byte that allowed does not hold, or -1.
int64_t firstUnmapped(const uint8_t *bytes, int64_t count, const bool allowed[256]);

namespace {

// Turns the input into driver calls and checks the result of each step. A Stream decodes the
// bytes, and Session::one picks an operation, writes its description into callText and runs it
// through timed, which publishes the start time for the watchdog thread. After each step the frame
// buffers of both windows are compared with the set of bytes in Mapped, which grows as the palette
// map changes. Window and object counts taken once at start-up are compared again after both
// windows of an input are shut down.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int kMaxCallsPerInput = 200;
constexpr int32_t kMaxCount = 2048;     // vertices of one drawing call
constexpr int32_t kMaxPixels = 1 << 17; // a resize's width x height
constexpr int32_t kMaxBlock = 1 << 19;  // bytes of a getBuf/setBuf image

// ---- exactly sized heap blocks ------------------------------------------------

template <typename T> class Block {
public:
    // A default block holds null, which is how an absent rectangle or flag array reaches the
    // exports.
    Block() = default;
    // A negative count gives an empty block, so a call made with n = -1000 has no element it may
    // touch.
    explicit Block(int64_t count) : count_(std::max<int64_t>(count, 0)) {
        data_ = static_cast<T *>(std::malloc(static_cast<size_t>(count_) * sizeof(T)));
        // malloc may answer null for zero bytes, so null counts as a failure just for a positive
        // count.
        if (data_ == nullptr && count_ > 0) std::abort();
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    // The source gives up its pointer, so one destructor frees the memory.
    Block(Block &&o) noexcept : data_(o.data_), count_(o.count_) { o.data_ = nullptr; }
    // Swapping hands the old memory to the source, whose destructor frees it.
    Block &operator=(Block &&o) noexcept {
        std::swap(data_, o.data_);
        std::swap(count_, o.count_);
        return *this;
    }
    ~Block() { std::free(data_); }
    T *data() const { return data_; }
    int64_t size() const { return count_; }
    // There is no bounds check here; an index past the end is left for AddressSanitizer to catch.
    T &operator[](int64_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
    int64_t count_ = 0;
};

// ---- the byte stream ------------------------------------------------------------

class Stream {
public:
    Stream(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // The first byte is the most significant: 00 01 00 00 reads as 65536. Bytes missing at the end
    // become zero low bytes.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool flag() { return byte() & 1; }

    // Mostly near the buffer, sometimes anywhere an int32 reaches.
    int32_t coordinate(int32_t extent) {
        static const int32_t kSpecial[] = {kMin, kMax,  -(1 << 20), 1 << 20, -1,
                                           0,    1023,  1024,       1025,    -1024,
                                           4095, 65535, kMin + 1,   kMax - 1};
        // Half of the modes lead to the near-buffer case, so that many calls do draw something.
        const uint8_t mode = byte();
        switch (mode % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            // For an extent of 10 the remainder is 0 to 12 and the result -1 to 11, which steps
            // over both edges. One byte is read, so a large extent is reached up to 254 at most.
            // The extent must not be negative enough to make the divisor zero.
            return static_cast<int32_t>(byte() % static_cast<uint32_t>(extent + 3)) - 1;
        case 4:
            return static_cast<int8_t>(byte());
        case 5:
            // Gives -1048576 to 1048575, far outside a buffer but with room left in 32-bit sums.
            return static_cast<int32_t>(u32() % (2u << 20)) - (1 << 20);
        case 6:
            return i32();
        default:
            return kSpecial[byte() % std::size(kSpecial)];
        }
    }
    int32_t depth() {
        switch (byte() % 4) {
        case 0:
            // Gives depths from 65536 to 268365825.
            return 0x10000 + static_cast<int32_t>(u32() % 268300290u);
        case 1:
            // Steps of 4096 from 65536 to 1110016; with 256 possible values, equal depths come up
            // often.
            return 0x10000 + (byte() << 12);
        case 2:
            return i32();
        default:
            return byte() % 2 ? kMax : kMin;
        }
    }
    float real() {
        static const float kSpecial[] = {0.0f,
                                         1.0f,
                                         0.5f,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         1e30f,
                                         -1e30f,
                                         -1.0f,
                                         2.0f,
                                         32767.0f,
                                         -32768.0f,
                                         std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::max(),
                                         1.0000001f,
                                         0.99999994f};
        const uint8_t mode = byte();
        // Maps 0 to 127 onto 0 to 1 with both ends included: 127 gives exactly 1.
        if (mode < 128) return static_cast<float>(mode) / 127.0f;
        // The 64 modes from 128 to 191 spread evenly over the 16 special values, four modes for
        // each.
        if (mode < 192) return kSpecial[mode % std::size(kSpecial)];
        // The upper 16 bits, read as signed sixteenths, give -2048 to 2047.9375.
        if (mode < 224) return static_cast<float>(static_cast<int16_t>(u32() >> 16)) / 16.0f;
        // Takes any bit pattern, so NaNs with odd payloads and denormals can turn up as well.
        return std::bit_cast<float>(u32());
    }
    int32_t count() {
        const uint8_t mode = byte();
        // Most modes give a small count of 0 to 23, which costs little input; the next 40 modes go
        // up to kMaxCount and the last 16 are negative.
        if (mode < 200) return mode % 24;
        if (mode < 240) return static_cast<int32_t>(u32() % (kMaxCount + 1));
        static const int32_t kOdd[] = {-1, -2, -1000, kMin, kMin + 1, -(1 << 20)};
        return kOdd[mode % std::size(kOdd)];
    }
    // Sizes of a window or a resize: 0 and the scan-table limit included.
    int32_t extent() {
        static const int32_t kSizes[] = {0,  1,  2,  3,  4,   5,   7,    8,    10,   16,  31,
                                         32, 33, 63, 64, 100, 127, 1023, 1024, 1025, 1100};
        return kSizes[byte() % std::size(kSizes)];
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// ---- watchdog and timing -------------------------------------------------------

char callText[512];                  // the call that runs now
std::atomic<int64_t> callStarted{0}; // its start on the caller's CPU clock in ns, 0 between calls
int64_t callLimitNs = 1'000'000'000;
double slowestMs = 0.0;
const char *slowestLog = nullptr; // FUZZ_DRIVER_SLOWEST_LOG: a file the slowest calls go to too
bool traceCalls = false;          // FUZZ_DRIVER_TRACE: every call and its time on stderr

// Calls are timed on the CPU clock of the thread that makes them, so that a
// busy machine, which only delays the thread, does not make a call look slow.
clockid_t callerClock = CLOCK_THREAD_CPUTIME_ID;

// At first callerClock means the thread that asks. LLVMFuzzerInitialize replaces it with the clock
// of the fuzzing thread, so the watchdog reads that thread's time and not its own.
int64_t cpuNs() {
    timespec t{};
    clock_gettime(callerClock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Aborting makes libFuzzer keep the input, and callText tells which call was running or had just
// finished.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_driver: %s\n  during: %s\n", what, callText);
    std::abort();
}

void watchdog() {
    for (;;) {
        // The polling interval is wall time while the limit is CPU time, so a thread that sleeps
        // or waits does not use up its limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The acquire pairs with the release store in timed: a start time seen here brings the
        // callText written before it.
        const int64_t started = callStarted.load(std::memory_order_acquire);
        if (started != 0 && cpuNs() - started > callLimitNs) {
            std::fprintf(stderr,
                         "fuzz_driver: one call has taken more than %lld ms of CPU time "
                         "(watchdog)\n  call: %s\n",
                         static_cast<long long>(callLimitNs / 1'000'000), callText);
            std::abort();
        }
    }
}

// Must come before timed, because the watchdog may print the text while the call runs. Longer text
// is cut to 511 characters.
#define describe(...) std::snprintf(callText, sizeof callText, __VA_ARGS__)

// Runs one call under the watchdog and times it.
template <typename F> void timed(F &&call) {
    const int64_t start = cpuNs();
    // Publishes the start time after describe has filled callText; the watchdog ignores the value
    // 0 and so begins to measure here.
    callStarted.store(start, std::memory_order_release);
    call();
    const int64_t elapsed = cpuNs() - start;
    // Cleared before any reporting, so that slow output is not held against the call.
    callStarted.store(0, std::memory_order_release);
    const double ms = static_cast<double>(elapsed) / 1e6;
    if (traceCalls) std::fprintf(stderr, "fuzz_driver: %.3f ms: %s\n", ms, callText);
    // A new record must beat the old one by a quarter and reach 5 ms: after 8 ms the next report
    // needs more than 10 ms. This keeps small variations out of the log.
    if (ms > slowestMs * 1.25 && ms >= 5.0) {
        slowestMs = ms;
        std::fprintf(stderr, "fuzz_driver: slowest call so far: %.1f ms: %s\n", ms, callText);
        if (slowestLog != nullptr) {
            // Opened for appending and closed each time, so the line is in the file even if a
            // later call aborts the process.
            if (FILE *log = std::fopen(slowestLog, "a")) {
                std::fprintf(log, "slowest call so far: %.1f ms: %s\n", ms, callText);
                std::fclose(log);
            }
        }
    }
}

// ---- the host side --------------------------------------------------------------

plat::Window host = nullptr;  // the driver windows' parent
plat::Window other = nullptr; // a second top-level window that realizes palettes
int32_t baseWindows = 0, baseObjects = 0;

// The texture callback: answers a fixed colour or the coordinate itself (NaN,
// huge and negative values pass straight through), after reading every
// argument it was given.
struct Callback {
    int mode = 0;
    float fixed[3] = {0, 0, 0};
    int64_t calls = 0;

    static int32_t call(void *data, const float *base, const float *uvw, const float *dx,
                        const float *dy, float *result) {
        auto &self = *static_cast<Callback *>(data);
        ++self.calls;
        // The volatile sink keeps the compiler from dropping the reads, so that AddressSanitizer
        // sees each argument being touched.
        volatile float sink = base[0] + base[1] + base[2] + uvw[0] + uvw[1] + uvw[2];
        // The derivative pointers may be null, so each is tested before use.
        if (dx) sink = sink + dx[0] + dx[1] + dx[2];
        if (dy) sink = sink + dy[0] + dy[1] + dy[2];
        (void)sink;
        switch (self.mode) {
        case 0:
            std::memcpy(result, self.fixed, sizeof self.fixed);
            break;
        case 1:
            std::memcpy(result, uvw, 3 * sizeof(float));
            break;
        default:
            // Pushes the base colour out of range at both ends: 0 becomes -1 and 1 becomes 2,
            // while 0.5 stays as it is.
            result[0] = base[0] * 3.0f - 1.0f;
            result[1] = uvw[1] * 1e30f;
            result[2] = dx ? dx[0] * 1e6f : -1.0f;
            break;
        }
        return 0;
    }
};

// Bytes that PaletteMap has given since the window was opened, and 0.
struct Mapped {
    bool byte[256];
    // Zero is allowed from the start because openUp and resizes give zero-filled frame buffers.
    void reset() {
        std::fill(std::begin(byte), std::end(byte), false);
        byte[0] = true;
        add();
    }
    // Adds the current map without removing older entries, since pixels drawn before a palette
    // change keep the byte they were given then.
    void add() {
        for (int c = 0; c < rastrum::kLogicalColors; ++c)
            byte[rastrum::paletteMap[c]] = true;
    }
    // Searches upwards from the wanted byte and wraps at 256: with just 0 and 7 allowed, 250 runs
    // through 255 and ends at 0. After reset the search finds at least 0.
    uint8_t pick(uint8_t any) const {
        for (int k = 0; k < 256; ++k) {
            const auto b = static_cast<uint8_t>(any + k);
            if (byte[b]) return b;
        }
        return 0;
    }
};

// These two windows are opened once and stay open across inputs, so they are part of the counts
// that the final leak check compares with.
void openHostWindows() {
    host = offscreen::createHostWindow("host", plat::kStyleOverlappedWindow, 0, 0, 320, 240);
    other = offscreen::createHostWindow("other", plat::kStyleOverlappedWindow, 400, 0, 32, 32);
    if (!host || !other) std::abort();
}

DriverWindow *openWindow(int32_t width, int32_t height) {
    // Heap blocks of exactly two elements, so that a read past pos or size in openUp is noticed.
    Block<int32_t> pos(2), size(2);
    pos[0] = 4;
    pos[1] = 4;
    size[0] = width;
    size[1] = height;
    return openUp(host, pos.data(), size.data(), plat::kStyleChild | plat::kStyleVisible, "view");
}

struct Session {
    Stream &in;
    DriverWindow *w = nullptr;     // the window the calls go to
    DriverWindow *spare = nullptr; // a second window, sharing the module's tables
    Callback callback;
    Mapped mapped;

    int64_t pixels() const { return static_cast<int64_t>(w->width) * w->height; }

    // The index is turned back into a position for the message: 25 in a window 10 wide is column
    // 5, row 2.
    void checkFrameBuffer(const DriverWindow *window) {
        const int64_t n = static_cast<int64_t>(window->width) * window->height;
        if (const int64_t i = firstUnmapped(window->frameBuffer, n, mapped.byte); i >= 0) {
            char what[160];
            std::snprintf(what, sizeof what,
                          "frame-buffer byte %d at (%lld, %lld) is no PaletteMap entry",
                          window->frameBuffer[i], static_cast<long long>(i % window->width),
                          static_cast<long long>(i / window->width));
            fail(what);
        }
    }
    void checkFrameBuffers() {
        // The call just made may have rebuilt the map, so its new entries must be allowed before
        // any byte is judged.
        mapped.add();
        checkFrameBuffer(w);
        // The spare window is checked too, because the palette map is shared and a call on one
        // window must not spoil the other's pixels.
        if (spare) checkFrameBuffer(spare);
    }

    Block<int32_t> rectangle() {
        Block<int32_t> r(4);
        for (int k = 0; k < 4; ++k)
            r[k] = in.coordinate(k % 2 ? w->height : w->width);
        return r;
    }

    void draw(int id) {
        const drawing::DrawingExport &e = drawing::kDrawingExports[id];
        drawing::Args a;
        a.n = in.count();
        // Polygons take no closed argument. For lines half the calls stay open; the others pass 1
        // or any odd number, as or-ing in the low bit keeps the value from being zero.
        a.closed = e.polygon ? 0 : (in.flag() ? (in.flag() ? 1 : in.i32() | 1) : 0);
        // Held in 64 bits because n - 1 below would overflow an int32 when the count is kMin.
        const int64_t n = a.n;
        // Polygons and closed lines need room for the closing copy: n = 4 gives five elements, an
        // open line four.
        const int64_t elements = e.polygon || a.closed != 0 ? n + 1 : n;
        Block<ScreenPoint> points(elements);
        Block<ColorRGB> colours(e.arrays & drawing::kColours ? elements : 0);
        Block<TexUVW> texture(e.arrays & drawing::kTexture ? elements : 0);
        const bool shared = in.flag(); // all vertices alike after the first few bytes
        for (int64_t i = 0; i < points.size(); ++i) {
            // From the fourth vertex on, the first three repeat in turn, so vertex 5 equals vertex
            // 2. A few input bytes can fill a long call this way.
            if (shared && i > 2) {
                points[i] = points[i % 3];
                continue;
            }
            points[i] = {in.coordinate(w->width), in.coordinate(w->height), in.depth()};
        }
        for (int64_t i = 0; i < colours.size(); ++i)
            colours[i] =
                shared && i > 2 ? colours[i % 3] : ColorRGB{in.real(), in.real(), in.real()};
        for (int64_t i = 0; i < texture.size(); ++i)
            texture[i] = shared && i > 2 ? texture[i % 3] : TexUVW{in.real(), in.real(), in.real()};
        Block<int32_t> flags;
        if (!e.polygon && in.flag()) {
            // An open line through five points has four edges, a closed one five, and there is one
            // flag per edge.
            flags = Block<int32_t>(a.closed != 0 ? n : n - 1);
            static const int32_t kFlags[] = {0, 1, 2, 3, -1, kMin};
            for (int64_t i = 0; i < flags.size(); ++i)
                flags[i] = kFlags[in.byte() % std::size(kFlags)];
            a.edgeFlags = flags.data();
        }
        a.points = points.data();
        a.colours = colours.data();
        a.texture = texture.data();
        // An array the export does not take is passed as null, because an empty block may still
        // hold a non-null pointer.
        if (!(e.arrays & drawing::kColours)) a.colours = nullptr;
        if (!(e.arrays & drawing::kTexture)) a.texture = nullptr;

        describe("%s n=%d closed=%d flags=%s on %dx%d, config %#x, callback %s, points (%d, %d, "
                 "%d) (%d, %d, %d)...",
                 e.name, a.n, a.closed, a.edgeFlags ? "yes" : "null", w->width, w->height,
                 w->configVec, w->texCallback ? "on" : "off", points.size() > 0 ? points[0].x : 0,
                 points.size() > 0 ? points[0].y : 0, points.size() > 0 ? points[0].z : 0,
                 points.size() > 1 ? points[1].x : 0, points.size() > 1 ? points[1].y : 0,
                 points.size() > 1 ? points[1].z : 0);
        // The snapshot is a raw byte copy, padding included, so the memcmp after the call reports
        // real changes alone.
        DriverWindow before;
        std::memcpy(&before, w, sizeof before);
        timed([&] { e.call(w, a); });
        if (std::memcmp(&before, w, sizeof before) != 0) fail("a drawing call changed the record");
    }

    void setBuffer() {
        const int32_t sel = in.flag() ? 0 : (in.flag() ? 1 : in.i32());
        // The expected size in bytes: one per pixel for selector 0, two per pixel of the depth
        // buffer for any other selector.
        const int64_t right = sel == 0 ? pixels() : pixels() * 2;
        int64_t size = right;
        // Two of the six cases keep the right size; the others are one off, doubled or arbitrary.
        switch (in.byte() % 6) {
        case 0:
            size = right + 1;
            break;
        case 1:
            size = right - 1;
            break;
        case 2:
            size = in.i32();
            break;
        case 3:
            size = right * 2;
            break;
        default:
            break;
        }
        const bool read = in.flag();
        // The cap leaves room for a correct image, as kMaxPixels at two bytes each is half of
        // kMaxBlock. A larger claimed size comes with a shorter block, so the export must refuse
        // it without touching the image.
        Block<uint8_t> image(std::min<int64_t>(size, kMaxBlock));
        // Frame-buffer images are limited to allowed bytes, because setBuf may copy them in and
        // checkFrameBuffers would then report them. Depth images may hold anything.
        for (int64_t i = 0; i < image.size(); ++i)
            image[i] = sel == 0 ? mapped.pick(in.byte()) : in.byte();
        const auto size32 = static_cast<int32_t>(size);
        const int32_t want = size32 == right ? 1 : 0;
        if (read) {
            describe("getBuf sel=%d size=%d on %dx%d", sel, size32, w->width, w->height);
            int32_t got = 0;
            timed([&] { got = getBuf(w, sel, size32, image.data()); });
            if (got != want) fail("getBuf answered wrongly");
            return;
        }
        Block<int32_t> rect;
        if (in.flag()) rect = rectangle();
        // True when the rectangle lies wholly off the buffer: on a 10 x 10 buffer a left edge of
        // 10 is outside and one of 9 is not.
        const bool outside =
            rect.size() == 4 &&
            (rect[2] < 0 || rect[3] < 0 || rect[0] > w->width - 1 || rect[1] > w->height - 1);
        describe("setBuf sel=%d size=%d rect %s (%d, %d, %d, %d) on %dx%d", sel, size32,
                 rect.size() ? "yes" : "null", rect.size() ? rect[0] : 0, rect.size() ? rect[1] : 0,
                 rect.size() ? rect[2] : 0, rect.size() ? rect[3] : 0, w->width, w->height);
        int32_t got = 0;
        timed([&] { got = setBuf(w, sel, size32, image.data(), rect.data()); });
        // A rectangle wholly outside is expected to answer 1 even when the size is wrong;
        // otherwise the size decides.
        if (got != (outside ? 1 : want)) fail("setBuf answered wrongly");
    }

    void text() {
        const bool deep = in.flag();
        // Up to 47 bytes plus the terminator. A zero among them ends the string early, which makes
        // empty and short texts common.
        const int length = in.byte() % 48;
        Block<char> s(length + 1);
        for (int i = 0; i < length; ++i)
            s[i] = static_cast<char>(in.byte());
        s[length] = '\0';
        if (deep) {
            Block<ScreenPoint> p(1);
            // text3d compares z with 16-bit stored depths, so the random shift brings many values
            // down to that range: 0x800000 shifted by 8 is 0x8000.
            p[0] = {in.coordinate(w->width), in.coordinate(w->height),
                    in.depth() >> (in.byte() % 32)};
            describe("text3d at (%d, %d, %d), %d bytes, on %dx%d", p[0].x, p[0].y, p[0].z, length,
                     w->width, w->height);
            timed([&] { text3d(w, p.data(), s.data()); });
        } else {
            Block<int32_t> p(2);
            p[0] = in.coordinate(w->width);
            p[1] = in.coordinate(w->height);
            describe("text2d at (%d, %d), %d bytes, on %dx%d", p[0], p[1], length, w->width,
                     w->height);
            timed([&] { text2d(w, p.data(), s.data()); });
        }
    }

    void resize() {
        int32_t cw = in.extent(), ch = in.extent();
        // Cuts the height to keep the area bounded: 1100 x 1100 becomes 1100 x 119.
        if (static_cast<int64_t>(cw) * ch > kMaxPixels) ch = kMaxPixels / std::max(cw, 1);
        // moveWindow goes through the platform's own window handling, whereas the bare message
        // changes the record's buffers without moving the window, so the two sizes may differ.
        if (in.flag()) {
            describe("moveWindow to a %dx%d client area", cw, ch);
            timed([&] { offscreen::moveWindow(w->hwnd, 4, 4, cw, ch); });
        } else {
            describe("WM_SIZE %dx%d", cw, ch);
            timed([&] {
                plat::sendMessage(w->hwnd, plat::kMsgSize, 0,
                                  static_cast<intptr_t>(static_cast<uint32_t>(cw) |
                                                        static_cast<uint32_t>(ch) << 16));
            });
        }
        // Must hold for a 0 x 0 request as well, since resizeBuffers puts 10 in place of a zero
        // side.
        if (w->width <= 0 || w->height <= 0 || !w->frameBuffer || !w->depthBuffer)
            fail("a resize left the record without buffers");
    }

    void palette() {
        switch (in.byte() % 5) {
        case 0:
            describe("WM_QUERYNEWPALETTE");
            timed([&] { plat::sendMessage(w->hwnd, plat::kMsgQueryNewPalette, 0, 0); });
            break;
        case 1:
            // windowProc skips the realization when the sender is the window itself; this
            // exercises that path.
            describe("WM_PALETTECHANGED from the window itself");
            timed([&] {
                plat::sendMessage(w->hwnd, plat::kMsgPaletteChanged,
                                  reinterpret_cast<uintptr_t>(w->hwnd), 0);
            });
            break;
        case 2:
            describe("activating the host window");
            timed([&] { offscreen::activateWindow(host); });
            break;
        case 3: {
            // Another application realizes a palette of its own.
            const int count = 1 + in.byte();
            Block<plat::PaletteEntry> entries(count);
            for (int i = 0; i < count; ++i)
                entries[i] = {in.byte(), in.byte(), in.byte(), static_cast<uint8_t>(in.byte() & 7)};
            describe("another window realizes %d colours, then WM_PALETTECHANGED", count);
            timed([&] {
                const plat::Palette p =
                    plat::createPalette(0x300, static_cast<uint16_t>(count), entries.data());
                const plat::Dc dc = plat::getDc(other);
                const plat::Palette old = plat::selectPalette(dc, p, false);
                plat::realizePalette(dc);
                // The old palette goes back before the new one is deleted, because an object still
                // selected into a DC cannot be deleted cleanly.
                plat::selectPalette(dc, old, false);
                plat::releaseDc(other, dc);
                plat::deleteObject(p);
                plat::sendMessage(w->hwnd, plat::kMsgPaletteChanged,
                                  reinterpret_cast<uintptr_t>(other), 0);
            });
            break;
        }
        default:
            describe("system palette back to the static colours, then WM_PALETTECHANGED");
            timed([&] {
                // Gives up the colours realized so far, so that the following message makes the
                // driver map its palette again.
                offscreen::resetSystemPalette();
                plat::sendMessage(w->hwnd, plat::kMsgPaletteChanged,
                                  reinterpret_cast<uintptr_t>(other), 0);
            });
            break;
        }
    }

    void paint() {
        Block<int32_t> rect;
        if (in.flag()) rect = rectangle();
        const bool later = in.flag();
        describe("setUpdateRect %s + %s", rect.size() ? "rect" : "null",
                 later ? "pending paints" : "updateScreen");
        timed([&] {
            setUpdateRect(w, rect.data());
            // The same update region reaches the window either through the pending paints or at
            // once through updateScreen.
            if (later)
                offscreen::dispatchPendingPaints();
            else
                updateScreen(w);
        });
    }

    void one() {
        const uint8_t op = in.byte();
        // The opcodes below 112 draw; the remaining 144 spread evenly over the sixteen cases
        // below, nine for each.
        if (op < 112) {
            draw(op % drawing::kDrawingExportCount);
            return;
        }
        switch (op % 16) {
        case 0: {
            const int32_t slot = in.flag() ? in.byte() % 5 : in.i32();
            const float r = in.real(), g = in.real(), b = in.real();
            describe("setColor slot %d (%g, %g, %g)", slot, r, g, b);
            timed([&] { setColor(w, slot, r, g, b); });
            break;
        }
        case 1: {
            static const int32_t kBits[] = {0, 0x400, 0x800, 0x4000, 0x4C00, 0xC00, 1, kMin, -1};
            const int32_t v = in.flag() ? kBits[in.byte() % std::size(kBits)] : in.i32();
            describe("setConfigVec %#x", v);
            timed([&] { setConfigVec(w, v); });
            // The value must come back bit for bit, including bits that have no meaning to the
            // driver.
            if (getConfigVec(w) != v) fail("getConfigVec differs from setConfigVec");
            break;
        }
        case 2: {
            const bool on = in.flag();
            callback.mode = in.byte() % 3;
            for (float &f : callback.fixed)
                f = in.real();
            describe("setTexData %s", on ? "on" : "off");
            // The driver is given a pointer to the session's callback, so the session must outlive
            // both windows. The same object serves both, and a new mode therefore changes the
            // answers for either window.
            timed([&] { setTexData(w, on ? &Callback::call : nullptr, &callback); });
            break;
        }
        case 3: {
            // The host may write the scale fields of the record.
            float *fields[] = {&w->redScale, &w->greenScale, &w->blueScale, &w->texScale};
            const bool defaults = in.flag();
            const float kDefaults[] = {327675.0f, 524280.0f, 327675.0f, 65535.0f};
            // Without the defaults each field gets its own value, which may be NaN, infinite,
            // negative or scaled up by a million.
            for (int k = 0; k < 4; ++k)
                *fields[k] = defaults ? kDefaults[k] : (in.flag() ? in.real() * 1e6f : in.real());
            break;
        }
        case 4:
        case 5: {
            Block<int32_t> rect;
            if (in.flag()) rect = rectangle();
            const bool deep = op % 16 == 5;
            describe("%s rect %s", deep ? "clearFb3d" : "clearFb2d", rect.size() ? "yes" : "null");
            timed([&] { (deep ? clearFb3d : clearFb2d)(w, rect.data()); });
            break;
        }
        case 6: {
            const int32_t sel = in.flag() ? 0 : in.i32();
            Block<int32_t> out(1);
            describe("getBufSize sel=%d", sel);
            timed([&] { getBufSize(w, sel, out.data()); });
            // The answer is in bytes, so any selector other than 0 doubles the pixel count.
            if (out[0] != static_cast<int32_t>(sel == 0 ? pixels() : pixels() * 2))
                fail("getBufSize answered wrongly");
            break;
        }
        case 7:
            setBuffer();
            break;
        case 8: {
            const int32_t x = in.coordinate(w->width), y = in.coordinate(w->height);
            const int32_t count = in.flag() ? in.byte() : in.coordinate(kMaxBlock / 8);
            // The block bounds the call: a negative count becomes 0 pixels and a large one at most
            // 131072. The call below takes its count from the block, so the two agree.
            Block<uint8_t> rgbx(std::min<int64_t>(count, kMaxBlock / 4) * 4);
            for (int64_t i = 0; i < rgbx.size(); ++i)
                rgbx[i] = in.byte();
            describe("writePixels at (%d, %d), %d pixels, on %dx%d", x, y, count, w->width,
                     w->height);
            timed(
                [&] { writePixels(w, x, y, static_cast<int32_t>(rgbx.size() / 4), rgbx.data()); });
            break;
        }
        case 9:
            text();
            break;
        case 10: {
            const int32_t l = in.coordinate(w->width), t = in.coordinate(w->height);
            const int32_t r = in.coordinate(w->width), b = in.coordinate(w->height);
            describe("xorBox (%d, %d, %d, %d)", l, t, r, b);
            timed([&] { xorBox(w, l, t, r, b); });
            break;
        }
        case 11: {
            const int32_t kind = in.flag() ? 0 : in.i32();
            RastrumHandle bitmap = nullptr;
            describe("getExportData %d", kind);
            timed([&] { bitmap = getExportData(w, kind); });
            if (kind != 0 && bitmap != nullptr) fail("getExportData made a bitmap of kind != 0");
            // The caller owns the returned bitmap; keeping it would fail the object count at the
            // end of the input.
            if (bitmap) plat::deleteObject(bitmap);
            break;
        }
        case 12:
            resize();
            break;
        case 13:
            palette();
            break;
        case 14:
            paint();
            break;
        default:
            windows();
            break;
        }
    }

    // A second window: opened, made the one the calls go to, or shut.
    void windows() {
        switch (in.byte() % 3) {
        case 0:
            if (!spare) {
                // The remainder keeps sides within 0 to 128: a table entry of 1024 becomes 121.
                const int32_t cw = in.extent() % 129, ch = in.extent() % 129;
                describe("openUp a second window %dx%d", cw, ch);
                timed([&] { spare = openWindow(cw, ch); });
            }
            break;
        case 1:
            // Swapping needs an existing spare, so w stays non-null for the calls that follow.
            if (spare) std::swap(w, spare);
            break;
        default:
            describe("shutDown %s", spare ? "the other window" : "null");
            // With no spare this passes null, which shutDown must accept.
            timed([&] { shutDown(spare); });
            spare = nullptr;
            break;
        }
    }
};

} // namespace

// Runs once before the inputs: reads the settings, opens the lasting windows, takes the baseline
// counts and starts the watchdog.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *limit = std::getenv("FUZZ_DRIVER_CALL_LIMIT_MS"))
        callLimitNs = std::atoll(limit) * 1'000'000;
    slowestLog = std::getenv("FUZZ_DRIVER_SLOWEST_LOG");
    traceCalls = std::getenv("FUZZ_DRIVER_TRACE") != nullptr;
    openHostWindows();
    // The first text loads the font; do it here, not inside a timed call.
    if (DriverWindow *w = openWindow(64, 64)) {
        const int32_t pos[2] = {2, 30};
        text2d(w, pos, "warm");
        shutDown(w);
    }
    // Counted after the warm-up window has gone, so whatever the platform keeps from the first
    // text belongs to the baseline.
    baseWindows = offscreen::liveWindows();
    baseObjects = offscreen::liveGdiObjects();
    // The watchdog reads this thread's clock from its own thread.
    if (pthread_getcpuclockid(pthread_self(), &callerClock) != 0) std::abort();
    // Started last, once callerClock names this thread's clock. It is detached because its loop
    // has no end.
    std::thread(watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream in(data, size);
    // Palette state would otherwise carry over from the previous input, and a failing input might
    // not fail again when run alone.
    offscreen::resetSystemPalette();
    const int32_t width = in.extent() % 129, height = in.extent() % 129;
    describe("openUp %dx%d", width, height);
    DriverWindow *w = nullptr;
    timed([&] { w = openWindow(width, height); });
    if (w == nullptr) return 0;
    Session s{in, w, nullptr, {}, {}};
    // Comes after openWindow because openUp builds the palette map that reset copies from.
    s.mapped.reset();
    for (int calls = 0; calls < kMaxCallsPerInput && !in.empty(); ++calls) {
        s.one();
        s.checkFrameBuffers();
    }
    describe("shutDown");
    timed([&] {
        shutDown(s.w);
        // The spare may be null here, and after a swap it may be the window opened first; both are
        // shut either way.
        shutDown(s.spare);
    });
    // Both counts must return to the baseline, which also covers bitmaps and palettes made by the
    // calls above.
    if (offscreen::liveWindows() != baseWindows || offscreen::liveGdiObjects() != baseObjects)
        fail("windows or platform objects left behind after shutDown");
    return 0;
}
