// core.h - the object model of the window systems that platform.h serves
// itself (off-screen, X11), written once: handles and their tables, the
// class registry, the window tree, window storage, invalid areas and paint,
// the contexts' and GDI objects' bookkeeping, and the delivery of messages
// to the thread that made a window. A backend keeps its own data beside
// these (its surfaces, its server's windows and pixmaps) in types derived
// from the ones here, and implements the calls that touch its display.
//
// Every rule here is the one USER32 and GDI32 follow where platform.h's
// callers can see it; the contract table in tests/platform holds each
// backend to Win32's answers.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat::core {

// Win32 messages sent by the system that platform.h does not name.
constexpr uint32_t kMsgDestroy = 0x0002;

// Raster modes of setRop2XorPen.
constexpr int32_t kRopCopyPen = 13;
constexpr int32_t kRopXorPen = 7;

// Largest client width or height kept (WM_SIZE carries 16 bits each).
constexpr int32_t kMaxExtent = 16384;

// Stock objects: fixed small ids, never counted, never deleted. Every
// other handle is a number from one counter, never reused, looked up in the
// table of its kind, so that a stale, foreign or made-up handle is simply
// not found.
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
inline bool isStockPen(uintptr_t id) {
    return id == kStockWhitePen || id == kStockBlackPen;
}
inline bool isStockBrush(uintptr_t id) {
    return id == kStockNullBrush || id == kStockWhiteBrush;
}

// ---- the lock ------------------------------------------------------------------

// What every entry point holds for its whole run, window procedures
// included, so that calls from several threads take turns. It is recursive:
// a procedure calls back in. A backend's lock delivers what is held for the
// calling thread's windows when it enters (outermost) and may wake waiting
// threads when it leaves (outermost).
class EntryLock {
public:
    // Locks; true when this is the calling thread's outermost hold.
    bool enter() {
        mutex_.lock();
        return depth_++ == 0;
    }
    // Whether the calling thread, which holds it, leaves its outermost hold
    // next. Only the holding thread touches the depth.
    bool leavingOutermost() const { return depth_ == 1; }
    void leave() {
        --depth_;
        mutex_.unlock();
    }

private:
    std::recursive_mutex mutex_;
    int32_t depth_ = 0;
};

// ---- window classes ---------------------------------------------------------

struct WindowClass {
    std::string name;
    uint32_t style = 0;
    WindowProc proc = nullptr;
    int32_t extraBytes = 0;
    Instance instance = nullptr;
    bool global() const { return (style & kClassGlobal) != 0; }
};

// Class names compare as Win32 compares them: ASCII letters in either case.
bool sameClassName(const std::string &a, const char *b);

// Win32's registry: a name names at most one local class per instance and
// at most one global class; a window's class is the local one of its
// instance (any instance's, for a null instance) before a global one.
class ClassRegistry {
public:
    // The most per-window extra bytes a class may ask for.
    static constexpr int32_t kMaxWindowBytes = 4096;

    bool add(const char *name, uint32_t style, WindowProc proc, int32_t extraBytes,
             Instance instance);
    const WindowClass *find(const char *name, Instance instance) const;
    // The class registered under instance, unless a window still uses it
    // (inUse(class) answers that).
    template <class InUse> bool remove(const char *name, Instance instance, InUse inUse) {
        if (!name) return false;
        for (auto it = classes_.begin(); it != classes_.end(); ++it) {
            if (it->instance != instance || !sameClassName(it->name, name)) continue;
            if (inUse(*it)) return false;
            classes_.erase(it);
            return true;
        }
        return false;
    }

private:
    std::vector<WindowClass> classes_;
};

// ---- regions ----------------------------------------------------------------

// An area as disjoint rectangles, right and lower edges exclusive.
class Region {
public:
    void add(const Rect &r);
    void subtract(const Rect &r);
    void intersect(const Rect &r);
    void clear() { rects_.clear(); }
    bool empty() const { return rects_.empty(); }
    Rect bounds() const; // (0, 0, 0, 0) when empty
    const std::vector<Rect> &rects() const { return rects_; }

private:
    std::vector<Rect> rects_;
};

// ---- windows ----------------------------------------------------------------

// A window's extra storage as Win32 keeps it: bytes, of which a
// pointer-sized value may be read or written at any offset that leaves
// room for it.
class WindowBytes {
public:
    explicit WindowBytes(int32_t size = 0) : bytes_(size > 0 ? static_cast<size_t>(size) : 0, 0) {}
    bool set(int32_t offset, intptr_t value);
    intptr_t get(int32_t offset) const;

private:
    bool fits(int32_t offset) const;
    std::vector<uint8_t> bytes_;
    // Each value written whole, while its bytes stay as written, also as one
    // aligned word: a record whose address only a window holds (at an
    // offset such as 4) stays visibly referenced, to leak checkers among
    // others.
    std::map<int32_t, intptr_t> whole_;
};

// A message held for a window's own thread.
struct HeldMessage {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct WindowCore {
    WindowProc proc = nullptr;
    std::string className;
    Instance classInstance = nullptr;
    WindowBytes words;
    std::string name;
    uint32_t style = 0;
    Instance instance = nullptr;
    uintptr_t parent = 0; // parent or owner
    bool child = false;   // WS_CHILD with a parent: inside it; otherwise top-level
    std::vector<uintptr_t> children;
    int32_t x = 0, y = 0; // outer top-left, in the parent's client coordinates
    int32_t clientWidth = 0, clientHeight = 0;
    Region invalid;   // client coordinates, within the client area
    uintptr_t dc = 0; // the window's own context, made on first use
    bool destroying = false;
    std::thread::id owner;         // the thread that made the window
    std::vector<HeldMessage> held; // for the owner's next call, oldest first

    Rect clientRect() const { return Rect{0, 0, clientWidth, clientHeight}; }
    // InvalidateRect / ValidateRect (null: the whole client area).
    void invalidate(const Rect *r);
    void validate(const Rect *r);
    // A new client size: what was invalid outside it is no longer.
    void resized(int32_t width, int32_t height);
};

// ---- contexts and objects ----------------------------------------------------

enum class DcKind { Window, Memory };

struct DcCore {
    DcKind kind = DcKind::Memory;
    uintptr_t window = 0;
    uintptr_t bitmap = kStockBitmap;
    uintptr_t palette = kStockPalette;
    bool forceBackground = false;
    uintptr_t pen = kStockBlackPen;
    uintptr_t brush = kStockWhiteBrush;
    int32_t rop2 = kRopCopyPen;
    bool painting = false;
    Region paintClip;        // client coordinates, while painting: what was invalid
    uintptr_t realized = 0;  // the palette last realized in it
    uint64_t recoloured = 0; // the realization of it UpdateColors last applied
};

struct BitmapCore {
    int32_t width = 0, height = 0, widthBytes = 0;
    uint16_t bitsPixel = 8;
    uintptr_t selectedIn = 0;
    bool deleted = false; // deleted while selected: goes when it is selected out
};

struct PaletteCore {
    std::vector<PaletteEntry> entries;
    std::vector<uint8_t> mapping;         // logical entry -> system palette index
    std::vector<uint8_t> previousMapping; // the mapping before the last realization
    bool realized = false;
    bool foreground = false;
    uint64_t generation = 0; // system palette generation of the realization
    bool deleted = false;    // deleted while selected: goes when no context holds it

    uint64_t realizations = 0; // counts them, for UpdateColors

    // A new realization's mapping.
    void realize(std::vector<uint8_t> next) {
        previousMapping = std::move(mapping);
        mapping = std::move(next);
        realized = true;
        ++realizations;
    }
    // UpdateColors' table: for each system palette index the previous
    // realization gave a logical entry, the index the last one gives it (the
    // entry listed first where several shared one); every other index stays.
    // False when nothing moves.
    bool remapTable(uint8_t table[256]) const;
};

// The tables of one window system. W, D, B and P are the backend's window,
// context, bitmap and palette types, derived from the cores above.
template <class W, class D, class B, class P> struct Objects {
    uintptr_t nextId = kFirstId;
    ClassRegistry classes;
    std::map<uintptr_t, W> windows;
    std::map<uintptr_t, D> dcs;
    std::map<uintptr_t, B> bitmaps;
    std::map<uintptr_t, P> palettes;
    uint64_t paletteGeneration = 1;
    int32_t broadcasting = 0; // WM_PALETTECHANGED being delivered: its receivers are background
    uintptr_t active = 0;     // the top-level window that has the focus
    size_t heldMessages = 0;  // held for windows' own threads, all told

    uintptr_t newId() { return nextId++; }

    template <class T> static T *find(std::map<uintptr_t, T> &table, uintptr_t id) {
        const auto it = table.find(id);
        return it == table.end() ? nullptr : &it->second;
    }
    W *findWindow(uintptr_t id) { return find(windows, id); }
    D *findDc(uintptr_t id) { return find(dcs, id); }
    B *findBitmap(uintptr_t id) { return find(bitmaps, id); }
    P *findPalette(uintptr_t id) { return find(palettes, id); }

    // The top-level window that holds window id (itself when it is one); 0
    // for an unknown window.
    uintptr_t rootOf(uintptr_t id) {
        const W *w = findWindow(id);
        while (w && w->child) {
            id = w->parent;
            w = findWindow(id);
        }
        return w ? id : 0;
    }
    // Window id and its descendants, parents before children.
    void collectTree(uintptr_t id, std::vector<uintptr_t> &out) {
        const W *w = findWindow(id);
        if (!w) return;
        out.push_back(id);
        const std::vector<uintptr_t> children = w->children;
        for (uintptr_t c : children)
            collectTree(c, out);
    }
    // Every live window: those without a parent or owner in the order they
    // were made, each followed by its descendants and owned windows.
    std::vector<uintptr_t> allWindowsInTreeOrder() {
        std::vector<uintptr_t> out;
        for (const auto &[id, w] : windows)
            if (!w.parent || !findWindow(w.parent)) collectTree(id, out);
        return out;
    }

    // Message msg to window id: sent now when id belongs to the calling
    // thread, otherwise held for its own thread (a later message of the same
    // kind replaces one still held). Answers whether it was held.
    bool deliver(uintptr_t id, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        W *w = findWindow(id);
        if (!w) return false;
        if (w->owner == std::this_thread::get_id()) {
            sendMessage(toHandle(id), msg, wParam, lParam);
            return false;
        }
        for (HeldMessage &m : w->held)
            if (m.msg == msg) {
                m = HeldMessage{msg, wParam, lParam};
                return true;
            }
        w->held.push_back(HeldMessage{msg, wParam, lParam});
        ++heldMessages;
        return true;
    }
    // What is held for windows of the calling thread, delivered in order. A
    // palette change arrives as it would have at the time: realized in the
    // background.
    void deliverHeld() {
        if (heldMessages == 0) return;
        const std::thread::id self = std::this_thread::get_id();
        std::vector<std::pair<uintptr_t, HeldMessage>> due;
        for (auto &[id, w] : windows) {
            if (w.owner != self || w.held.empty()) continue;
            for (const HeldMessage &m : w.held)
                due.emplace_back(id, m);
            heldMessages -= w.held.size();
            w.held.clear();
        }
        for (const auto &[id, m] : due) {
            if (!findWindow(id)) continue;
            const bool change = m.msg == kMsgPaletteChanged;
            if (change) ++broadcasting;
            sendMessage(toHandle(id), m.msg, m.wParam, m.lParam);
            if (change) --broadcasting;
        }
    }
    // Forgets window id (its own context goes with it).
    void eraseWindow(uintptr_t id) {
        W *w = findWindow(id);
        if (!w) return;
        if (W *p = findWindow(w->parent)) std::erase(p->children, id);
        if (active == id) active = 0;
        heldMessages -= w->held.size();
        windows.erase(id);
    }

    // What the backend lets go of on its display when a bitmap goes.
    void (*releaseBitmap)(B &) = nullptr;

    // SelectObject of a bitmap into a memory context: answers the bitmap
    // selected before, or 0 when the bitmap cannot go there (it is in
    // another context, or was deleted).
    uintptr_t selectBitmap(uintptr_t dcId, uintptr_t id) {
        D *d = findDc(dcId);
        B *b = findBitmap(id);
        if (!d || d->kind != DcKind::Memory) return 0;
        if (id != kStockBitmap && (!b || b->deleted)) return 0;
        if (d->bitmap == id) return id;
        // A bitmap lives in one context at a time; the default one in any.
        if (id != kStockBitmap && b->selectedIn) return 0;
        const uintptr_t previous = d->bitmap;
        if (b && id != kStockBitmap) b->selectedIn = dcId;
        d->bitmap = id;
        selectedOut(previous);
        return previous;
    }
    // A bitmap left its context: one deleted meanwhile goes now.
    void selectedOut(uintptr_t id) {
        B *b = findBitmap(id);
        if (!b || id == kStockBitmap) return;
        b->selectedIn = 0;
        if (b->deleted) eraseBitmap(id);
    }
    void eraseBitmap(uintptr_t id) {
        B *b = findBitmap(id);
        if (!b) return;
        if (releaseBitmap) releaseBitmap(*b);
        bitmaps.erase(id);
    }
    // A palette left a context: one deleted meanwhile goes when no context
    // holds it any more.
    void paletteSelectedOut(uintptr_t id) {
        P *p = findPalette(id);
        if (!p || !p->deleted) return;
        for (const auto &[dcId, d] : dcs)
            if (d.palette == id) return;
        palettes.erase(id);
    }
    // DeleteObject: false for what is not a live object; a selected bitmap
    // or palette is marked and goes once selected out, as GDI defers it.
    bool deleteObject(uintptr_t id) {
        if (id < kFirstId) return id >= kStockNullBrush && id <= kStockBitmap;
        if (B *b = findBitmap(id)) {
            if (b->deleted) return false;
            b->deleted = true;
            if (!b->selectedIn) eraseBitmap(id);
            return true;
        }
        if (P *p = findPalette(id)) {
            if (p->deleted) return false;
            p->deleted = true;
            paletteSelectedOut(id);
            return true;
        }
        return false;
    }
    // DeleteDC of a memory context: its bitmap and palette are selected out.
    bool deleteMemoryDc(uintptr_t dcId) {
        D *d = findDc(dcId);
        if (!d || d->kind != DcKind::Memory) return false;
        const uintptr_t bmp = d->bitmap, pal = d->palette;
        dcs.erase(dcId);
        selectedOut(bmp);
        paletteSelectedOut(pal);
        return true;
    }
    // SelectPalette: answers the palette selected before, or 0.
    uintptr_t selectPalette(uintptr_t dcId, uintptr_t id, bool forceBackground) {
        D *d = findDc(dcId);
        P *p = findPalette(id);
        if (!d || (id != kStockPalette && (!p || p->deleted))) return 0;
        const uintptr_t previous = findPalette(d->palette) ? d->palette : kStockPalette;
        d->palette = id;
        d->forceBackground = forceBackground;
        paletteSelectedOut(previous);
        return previous;
    }
};

} // namespace plat::core
