// state.h - the off-screen window system's state, shared by its sources:
// the object model of platform/core, with this backend's own data (the
// presented images, the simulated system palette) beside it.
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

#include <core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace offscreen::detail {

using namespace plat::core;

// Window styles that shape the frame.
constexpr uint32_t kStyleDlgFrame = 0x00400000u;

// Palette entry flags (PC_RESERVED, PC_EXPLICIT, PC_NOCOLLAPSE).
constexpr uint8_t kPcReserved = 0x01;
constexpr uint8_t kPcExplicit = 0x02;
constexpr uint8_t kPcNoCollapse = 0x04;

struct WindowObj : WindowCore {
    std::vector<uint8_t> screen; // top-level windows: the presented image
};

struct DcObj : DcCore {};

struct BitmapObj : BitmapCore {
    std::vector<uint8_t> bits;
};

struct PaletteObj : PaletteCore {};

struct State : Objects<WindowObj, DcObj, BitmapObj, PaletteObj> {
    State();
    plat::PaletteEntry system[256]{};
    int32_t messageBoxes = 0;
    MessageBoxRecord lastBox{};
    bool hostClassRegistered = false;
    EntryLock lock;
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

// The object model's lookups and the hooks of calls.h.
#include <state_lookups.h>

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

// The surface a context draws on; false when it has none. A window's
// context that is painting draws only on what was invalid: on piece, one
// rectangle of that area (client coordinates), when given, otherwise within
// the area's bounds.
bool surfaceOf(uintptr_t dcId, Surface *out, const plat::Rect *piece = nullptr);
// Calls draw with each surface a context draws on: one, or one for each
// rectangle of the invalid area it paints (copies to the window take this
// road). False when it has none.
template <class Draw> bool forEachSurface(uintptr_t dcId, Draw draw) {
    const DcObj *d = findDc(dcId);
    if (!d) return false;
    if (d->kind != DcKind::Window || !d->painting) {
        Surface s;
        if (!surfaceOf(dcId, &s)) return false;
        draw(s);
        return true;
    }
    const std::vector<plat::Rect> pieces = d->paintClip.rects();
    Surface s;
    const plat::Rect none{0, 0, 0, 0};
    if (!surfaceOf(dcId, &s, &none)) return false;
    for (const plat::Rect &piece : pieces)
        if (surfaceOf(dcId, &s, &piece)) draw(s);
    return true;
}

// Text (text.cpp): the first len characters drawn with their cell's
// top-left corner at context position (x, y).
bool drawText(Surface &surface, int32_t x, int32_t y, const char *text, int32_t len);

} // namespace offscreen::detail
