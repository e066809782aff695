// state.h - the off-screen window system's own state, shared by its sources.
//
// Every handle given out is a number from one counter, never reused, looked
// up in the table of its kind; a stale, foreign or made-up handle is simply
// not found. Everything runs on the caller's thread, and window procedures
// are called synchronously from inside it, so every lookup is repeated after
// a procedure has run.
//
// Threads: every entry point holds the state's lock (a recursive one) for
// its whole run, window procedures included, so calls from several threads
// take turns. A window belongs to the thread that made it: messages the
// system sends on its own account (palette changes) reach a window of
// another thread only when that thread next calls in, and the pending
// paints one thread dispatches are those of its own windows, as a message
// loop would.
#pragma once

#include "platform/offscreen.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace offscreen::detail {

// Win32 messages sent by the system that platform.h does not name.
constexpr uint32_t kMsgDestroy = 0x0002;

// Window styles that shape the frame.
constexpr uint32_t kStyleDlgFrame = 0x00400000u;

// Largest client width or height kept (WM_SIZE carries 16 bits each).
constexpr int32_t kMaxExtent = 16384;

// Raster modes of setRop2XorPen.
constexpr int32_t kRopCopyPen = 13;
constexpr int32_t kRopXorPen = 7;

// Palette entry flags (PC_RESERVED, PC_EXPLICIT, PC_NOCOLLAPSE).
constexpr uint8_t kPcReserved = 0x01;
constexpr uint8_t kPcExplicit = 0x02;
constexpr uint8_t kPcNoCollapse = 0x04;

// Stock objects: fixed small ids, never counted, never deleted.
constexpr uintptr_t kStockNullBrush = 0x10;
constexpr uintptr_t kStockWhitePen = 0x11;
constexpr uintptr_t kStockBlackPen = 0x12;
constexpr uintptr_t kStockWhiteBrush = 0x13;
constexpr uintptr_t kStockPalette = 0x14;
constexpr uintptr_t kStockBitmap = 0x15;
constexpr uintptr_t kFirstId = 0x100;

inline void *toHandle(uintptr_t id) {
    return reinterpret_cast<void *>(id);
}
inline uintptr_t idOf(const void *handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

struct WindowClass {
    std::string name;
    uint32_t style = 0;
    plat::WindowProc proc = nullptr;
    int32_t extraBytes = 0;
    plat::Instance instance = nullptr;
};

struct WindowObj {
    plat::WindowProc proc = nullptr;
    std::string className;
    plat::Instance classInstance = nullptr;
    // One pointer-sized slot per valid byte offset of the extra storage.
    std::vector<intptr_t> words;
    std::string name;
    uint32_t style = 0;
    plat::Instance instance = nullptr;
    uintptr_t parent = 0; // parent or owner
    bool child = false;   // WS_CHILD with a parent: drawn inside its top-level window
    std::vector<uintptr_t> children;
    int32_t x = 0, y = 0; // outer top-left, in the parent's client coordinates
    int32_t clientWidth = 0, clientHeight = 0;
    bool invalid = false;
    plat::Rect invalidRect{};
    uintptr_t dc = 0;            // the window's own context, made on first use
    std::vector<uint8_t> screen; // top-level windows: the presented image
    bool destroying = false;
    std::thread::id owner;              // the thread that made the window
    bool paletteChangedPending = false; // held for the owner's next call
    uintptr_t paletteChangedBy = 0;     // the window that caused it
};

enum class DcKind { Window, Memory };

struct DcObj {
    DcKind kind = DcKind::Memory;
    uintptr_t window = 0;
    uintptr_t bitmap = kStockBitmap;
    uintptr_t palette = kStockPalette;
    bool forceBackground = false;
    uintptr_t pen = kStockBlackPen;
    uintptr_t brush = kStockWhiteBrush;
    int32_t rop2 = kRopCopyPen;
    bool painting = false;
    plat::Rect paintClip{}; // client coordinates, while painting
};

struct BitmapObj {
    int32_t width = 0, height = 0, widthBytes = 0;
    uint16_t bitsPixel = 8;
    std::vector<uint8_t> bits;
    uintptr_t selectedIn = 0;
};

struct PaletteObj {
    std::vector<plat::PaletteEntry> entries;
    std::vector<uint8_t> mapping; // logical entry -> system palette index
    bool realized = false;
    bool foreground = false;
    uint64_t generation = 0; // system palette generation of the realization
};

struct State {
    State();
    uintptr_t nextId = kFirstId;
    std::vector<WindowClass> classes;
    std::map<uintptr_t, WindowObj> windows;
    std::map<uintptr_t, DcObj> dcs;
    std::map<uintptr_t, BitmapObj> bitmaps;
    std::map<uintptr_t, PaletteObj> palettes;
    plat::PaletteEntry system[256]{};
    uint64_t paletteGeneration = 1;
    int32_t broadcasting = 0;
    uintptr_t active = 0;
    int32_t messageBoxes = 0;
    MessageBoxRecord lastBox{};
    bool hostClassRegistered = false;
    int32_t pendingMessages = 0; // windows with a held palette change
    std::recursive_mutex mutex;
    int32_t lockDepth = 0; // nested Locks of the thread holding mutex

    uintptr_t newId() { return nextId++; }
};

State &state();

// Held by every entry point for its whole run. The outermost lock a thread
// takes first delivers what is held for that thread's windows.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// WM_PALETTECHANGED to window id, caused by window `by`: sent now when id
// belongs to the calling thread, otherwise held for its own thread.
void notifyPaletteChanged(uintptr_t id, uintptr_t by);

WindowObj *findWindow(uintptr_t id);
DcObj *findDc(uintptr_t id);
BitmapObj *findBitmap(uintptr_t id);
PaletteObj *findPalette(uintptr_t id);

// The top-level window that holds window id (itself when it is one).
uintptr_t rootOf(uintptr_t id);
// Window id and its descendants, parents before children.
void collectTree(uintptr_t id, std::vector<uintptr_t> &out);
// Every live window: top-level windows in the order they were made, each
// followed by its descendants.
std::vector<uintptr_t> allWindowsInTreeOrder();
// Where the client area of window id lies in its top-level window's image,
// and the part of that image it may draw on (its client area within every
// ancestor's and within the image).
bool clientPlacement(uintptr_t id, int32_t *originX, int32_t *originY, plat::Rect *clip);

// Fill the 20 static colours, the free entries black.
void resetSystemEntries(plat::PaletteEntry system[256]);

// A drawing surface: the bits of a bitmap or of a top-level window's image.
// Values are palette indices for 8-bit surfaces, 0 or 1 for 1-bit ones.
struct Surface {
    uint8_t *bits = nullptr;
    int32_t stride = 0;
    uint16_t bitsPixel = 8;
    int32_t originX = 0, originY = 0; // surface position of the context's (0, 0)
    plat::Rect clip{};                // surface coordinates; never beyond the surface

    uint8_t get(int32_t sx, int32_t sy) const {
        const uint8_t *row = bits + static_cast<size_t>(sy) * static_cast<size_t>(stride);
        if (bitsPixel == 1) return (row[sx >> 3] >> (7 - (sx & 7))) & 1u;
        return row[sx];
    }
    void put(int32_t sx, int32_t sy, uint8_t value) {
        uint8_t *row = bits + static_cast<size_t>(sy) * static_cast<size_t>(stride);
        if (bitsPixel == 1) {
            const auto mask = static_cast<uint8_t>(0x80u >> (sx & 7));
            row[sx >> 3] = static_cast<uint8_t>(value ? row[sx >> 3] | mask : row[sx >> 3] & ~mask);
        } else {
            row[sx] = value;
        }
    }
    // White and black in this surface's values.
    uint8_t white() const { return bitsPixel == 1 ? 1 : 255; }
    bool inside(int64_t sx, int64_t sy) const {
        return sx >= clip.left && sx < clip.right && sy >= clip.top && sy < clip.bottom;
    }
};

// The surface a context draws on; false when it has none.
bool surfaceOf(uintptr_t dcId, Surface *out);

// Text (text.cpp): the cell of the first len characters, and drawing them
// with the cell's top-left corner at context position (x, y).
bool measureText(const char *text, int32_t len, plat::Size *size);
bool drawText(Surface &surface, int32_t x, int32_t y, const char *text, int32_t len);

} // namespace offscreen::detail
