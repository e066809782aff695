// calls.h - the calls of platform.h that the object model answers, written
// once for the backends that are window systems of their own.
//
// A backend includes this in one source file, after its state.h and a
// using-directive for its detail namespace, with `hostns` an alias of the
// namespace of its host-side controls. Its detail namespace provides the
// state and lock (state(), Lock, WindowObj, DcObj, BitmapObj, PaletteObj)
// and, through state_lookups.h, the object model's lookups and the
// declarations of these hooks, which the backend defines: the only places
// where a backend's display comes in:
//
//   bool displayReady();                    calls that make things fail without one
//   void clientSizeOf(uint32_t style, int32_t width, int32_t height,
//                     int32_t *clientWidth, int32_t *clientHeight);
//   bool nativeCreate(uintptr_t id);        a window entered in the tables: make it
//                                           on the display (false: it is dropped)
//   void nativeDestroy(uintptr_t id, WindowObj &w, bool topOfTree);
//                                           before a window leaves the tables
//   void nativeTreeGone(uintptr_t parentId);
//                                           after a tree of windows went
//   void nativeFlush();                     what was drawn goes to the display
//   void nativeFreeDc(DcObj &d);            before a context leaves the tables
//   bool foregroundAllowed();               whether this client may take the
//                                           system palette now
//   bool hasSystemPalette();
//   void systemEntries(PaletteEntry out[256]);
//                                           the system palette as the screen shows it
//   int32_t placeForeground(PaletteObj &p, std::vector<uint8_t> &mapping);
//                                           a foreground realization: the system
//                                           palette entries that changed
//   void remapWindow(uintptr_t dcId, const uint8_t table[256]);
//                                           a window's presented pixels through table
//   void messageHeld();                     a message waits for another thread
#pragma once

#include <core.h>
#include <system_palette.h>
#include <text_render.h>

#include <algorithm>
#include <utility>

namespace plat {

// ---- classes ---------------------------------------------------------------

bool registerClass(const char *className, uint32_t classStyle, WindowProc proc,
                   int32_t windowExtraBytes, Instance instance) {
    const Lock lock;
    return state().classes.add(className, classStyle, proc, windowExtraBytes, instance);
}

bool unregisterClass(const char *className, Instance instance) {
    const Lock lock;
    return state().classes.remove(className, instance, [](const core::WindowClass &c) {
        for (const auto &[id, w] : state().windows)
            if (w.className == c.name && w.classInstance == c.instance) return true;
        return false;
    });
}

// ---- windows and their tree --------------------------------------------------

Instance windowInstance(Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    return w ? w->instance : nullptr;
}

Window createWindow(const char *className, const char *name, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, Window parent, Instance instance) {
    const Lock lock;
    auto &s = state();
    if (!displayReady()) return nullptr;
    const core::WindowClass *cls = s.classes.find(className, instance);
    if (!cls) return nullptr;
    const uintptr_t parentId = core::idOf(parent);
    if (parent && !findWindow(parentId)) return nullptr;
    if ((style & kStyleChild) && !parent) return nullptr;

    WindowObj w;
    w.proc = cls->proc;
    w.className = cls->name;
    w.classInstance = cls->instance;
    w.words = core::WindowBytes(cls->extraBytes);
    w.name = name ? name : "";
    w.style = style;
    w.instance = instance;
    w.parent = parentId;
    w.child = (style & kStyleChild) != 0;
    w.owner = std::this_thread::get_id();
    w.x = x;
    w.y = y;
    clientSizeOf(style, width, height, &w.clientWidth, &w.clientHeight);

    const uintptr_t id = s.newId();
    s.windows.emplace(id, std::move(w));
    // Children and owned windows alike go with their parent or owner.
    if (WindowObj *p = findWindow(parentId)) p->children.push_back(id);
    if (!nativeCreate(id)) {
        s.eraseWindow(id);
        return nullptr;
    }
    WindowObj *made = findWindow(id);
    const auto size =
        static_cast<intptr_t>((static_cast<uint32_t>(made->clientWidth) & 0xFFFFu) |
                              ((static_cast<uint32_t>(made->clientHeight) & 0xFFFFu) << 16));
    sendMessage(core::toHandle(id), kMsgSize, 0, size);
    // A procedure may have destroyed its window already.
    return findWindow(id) ? core::toHandle(id) : nullptr;
}

namespace core_calls {

// Window id and what is left under it leave the tables, children first.
inline void forgetTree(uintptr_t id, uintptr_t top) {
    WindowObj *w = findWindow(id);
    if (!w) return;
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t c : children)
        forgetTree(c, top);
    w = findWindow(id);
    if (!w) return;
    nativeDestroy(id, *w, id == top || !w->child);
    if (DcObj *d = findDc(w->dc)) {
        nativeFreeDc(*d);
        state().dcs.erase(w->dc);
    }
    state().eraseWindow(id);
}

} // namespace core_calls

bool destroyWindow(Window window) {
    const Lock lock;
    const uintptr_t id = core::idOf(window);
    WindowObj *w = findWindow(id);
    if (!w || w->destroying) return false;
    const uintptr_t parentId = w->parent;
    std::vector<uintptr_t> tree;
    collectTree(id, tree);
    for (uintptr_t t : tree)
        if (WindowObj *tw = findWindow(t)) tw->destroying = true;
    // Parents hear of it before their children, as Win32 sends WM_DESTROY.
    for (uintptr_t t : tree)
        sendMessage(core::toHandle(t), core::kMsgDestroy, 0, 0);
    core_calls::forgetTree(id, id);
    // Anything a procedure made under a dying window during WM_DESTROY has
    // gone with it.
    for (uintptr_t t : tree)
        core_calls::forgetTree(t, t);
    nativeTreeGone(parentId);
    return true;
}

void setWindowWord(Window window, int32_t byteOffset, intptr_t value) {
    const Lock lock;
    if (WindowObj *w = findWindow(core::idOf(window))) w->words.set(byteOffset, value);
}

intptr_t getWindowWord(Window window, int32_t byteOffset) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    return w ? w->words.get(byteOffset) : 0;
}

intptr_t defWindowProc(Window window, uint32_t msg, uintptr_t, intptr_t) {
    const Lock lock;
    if (msg == kMsgPaint && findWindow(core::idOf(window))) {
        beginPaint(window);
        endPaint(window);
    }
    return 0;
}

intptr_t sendMessage(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    if (!w || !w->proc) return 0;
    const WindowProc proc = w->proc;
    return proc(window, msg, wParam, lParam);
}

bool getClientRect(Window window, Rect *rect) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    if (!w || !rect) return false;
    *rect = w->clientRect();
    return true;
}

// ---- invalid areas and paint ---------------------------------------------------

bool invalidateRect(Window window, const Rect *rect, bool) {
    const Lock lock;
    WindowObj *w = findWindow(core::idOf(window));
    if (!w) return false;
    w->invalidate(rect);
    return true;
}

bool validateRect(Window window, const Rect *rect) {
    const Lock lock;
    WindowObj *w = findWindow(core::idOf(window));
    if (!w) return false;
    w->validate(rect);
    return true;
}

bool updateWindow(Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    if (!w) return false;
    if (!w->invalid.empty()) sendMessage(window, kMsgPaint, 0, 0);
    nativeFlush();
    return true;
}

Dc beginPaint(Window window) {
    const Lock lock;
    if (!findWindow(core::idOf(window))) return nullptr;
    const Dc dc = getDc(window);
    WindowObj *w = findWindow(core::idOf(window));
    DcObj *d = findDc(core::idOf(dc));
    if (!w || !d) return nullptr;
    d->painting = true;
    d->paintClip = w->invalid;
    w->invalid.clear();
    return dc;
}

void endPaint(Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(core::idOf(window));
    if (!w) return;
    if (DcObj *d = findDc(w->dc)) d->painting = false;
    nativeFlush();
}

} // namespace plat

// ---- host-side controls ----------------------------------------------------------

int32_t hostns::dispatchPendingPaints() {
    const Lock lock;
    int32_t paints = 0;
    const std::thread::id self = std::this_thread::get_id();
    for (uintptr_t id : allWindowsInTreeOrder()) {
        const WindowObj *w = findWindow(id);
        if (!w || w->invalid.empty() || w->owner != self) continue;
        plat::sendMessage(plat::core::toHandle(id), plat::kMsgPaint, 0, 0);
        ++paints;
    }
    return paints;
}

bool hostns::invalidArea(plat::Window window, plat::Rect *rect) {
    const Lock lock;
    const WindowObj *w = findWindow(plat::core::idOf(window));
    if (!w || w->invalid.empty()) return false;
    if (rect) *rect = w->invalid.bounds();
    return true;
}

int32_t hostns::liveWindows() {
    const Lock lock;
    return static_cast<int32_t>(state().windows.size());
}

int32_t hostns::liveGdiObjects() {
    const Lock lock;
    const auto &s = state();
    // A window's own context goes with the window; stock objects are not
    // counted.
    int32_t n = 0;
    for (const auto &[id, d] : s.dcs)
        if (d.kind == plat::core::DcKind::Memory) ++n;
    for (const auto &[id, b] : s.bitmaps)
        if (id >= plat::core::kFirstId) ++n;
    for (const auto &[id, p] : s.palettes)
        if (id >= plat::core::kFirstId) ++n;
    return n;
}

// ---- contexts and objects ---------------------------------------------------------

namespace plat {

Dc getDc(Window window) {
    const Lock lock;
    auto &s = state();
    WindowObj *w = findWindow(core::idOf(window));
    if (!w || !displayReady()) return nullptr;
    if (!findDc(w->dc)) {
        const uintptr_t id = s.newId();
        DcObj d;
        d.kind = core::DcKind::Window;
        d.window = core::idOf(window);
        s.dcs.emplace(id, std::move(d));
        w->dc = id;
    }
    return core::toHandle(w->dc);
}

int32_t releaseDc(Window window, Dc dc) {
    const Lock lock;
    const DcObj *d = findDc(core::idOf(dc));
    return d && d->kind == core::DcKind::Window && d->window == core::idOf(window) ? 1 : 0;
}

Dc createCompatibleDc(Dc dc) {
    const Lock lock;
    if (!displayReady() || (dc && !findDc(core::idOf(dc)))) return nullptr;
    const uintptr_t id = state().newId();
    state().dcs.emplace(id, DcObj{});
    return core::toHandle(id);
}

bool deleteDc(Dc dc) {
    const Lock lock;
    DcObj *d = findDc(core::idOf(dc));
    if (!d || d->kind != core::DcKind::Memory) return false;
    nativeFreeDc(*d);
    return state().deleteMemoryDc(core::idOf(dc));
}

Gdi selectObject(Dc dc, Gdi object) {
    const Lock lock;
    const uintptr_t dcId = core::idOf(dc);
    DcObj *d = findDc(dcId);
    const uintptr_t id = core::idOf(object);
    if (!d || !object) return nullptr;
    if (core::isStockPen(id)) return core::toHandle(std::exchange(d->pen, id));
    if (core::isStockBrush(id)) return core::toHandle(std::exchange(d->brush, id));
    return core::toHandle(state().selectBitmap(dcId, id));
}

bool deleteObject(Gdi object) {
    const Lock lock;
    return state().deleteObject(core::idOf(object));
}

bool getTextExtent(Dc dc, const char *text, int32_t len, Size *size) {
    const Lock lock;
    if (!findDc(core::idOf(dc)) || !size || len < 0 || (!text && len > 0)) return false;
    return common::measureText(text, len, size);
}

bool getBitmapInfo(Bitmap bitmap, BitmapInfo *info) {
    const Lock lock;
    const BitmapObj *b = findBitmap(core::idOf(bitmap));
    if (!b || !info) return false;
    *info = BitmapInfo{b->width, b->height, b->widthBytes, 1, b->bitsPixel};
    return true;
}

Gdi stockNullBrush() {
    return core::toHandle(core::kStockNullBrush);
}

Gdi stockWhitePen() {
    return core::toHandle(core::kStockWhitePen);
}

int32_t setRop2XorPen(Dc dc) {
    const Lock lock;
    DcObj *d = findDc(core::idOf(dc));
    if (!d) return 0;
    return std::exchange(d->rop2, core::kRopXorPen);
}

bool isPaletteDevice(Dc dc) {
    const Lock lock;
    return findDc(core::idOf(dc)) && hasSystemPalette();
}

// ---- palettes and their realization ---------------------------------------------
//
// A palette realized in a window's context is realized in the foreground
// unless it was selected with forceBackground, another window tree is the
// active one, this client may not take the system palette now
// (foregroundAllowed), or a WM_PALETTECHANGED is being delivered (its
// receivers are the background windows). Memory contexts realize in the
// background. Foreground: the backend places the palette in the system
// palette and answers the number of entries that changed; when that is not
// 0 every other window receives WM_PALETTECHANGED (wParam: the realizing
// window). Background: each logical entry maps onto the nearest system
// entry; the answer is the number of entries whose mapping changed.
// Realizing a palette whose realization still holds answers 0.

Palette createPalette(uint16_t version, uint16_t count, const PaletteEntry *entries) {
    const Lock lock;
    if (version != 0x300 || count == 0 || !entries) return nullptr;
    PaletteObj p;
    p.entries.assign(entries, entries + count);
    const uintptr_t id = state().newId();
    state().palettes.emplace(id, std::move(p));
    return core::toHandle(id);
}

Palette selectPalette(Dc dc, Palette palette, bool forceBackground) {
    const Lock lock;
    return core::toHandle(
        state().selectPalette(core::idOf(dc), core::idOf(palette), forceBackground));
}

namespace core_calls {

inline bool isForeground(const DcObj &d) {
    auto &s = state();
    if (d.kind != core::DcKind::Window || d.forceBackground || s.broadcasting > 0 ||
        !foregroundAllowed())
        return false;
    if (!s.active || !findWindow(s.active)) return true;
    return rootOf(d.window) == s.active;
}

} // namespace core_calls

int32_t realizePalette(Dc dc) {
    const Lock lock;
    auto &s = state();
    DcObj *d = findDc(core::idOf(dc));
    if (!d) return -1;
    PaletteObj *p = findPalette(d->palette);
    if (!p) return d->palette == core::kStockPalette ? 0 : -1;
    if (!hasSystemPalette()) {
        p->realized = true;
        return 0;
    }
    const bool foreground = core_calls::isForeground(*d);
    // A background mapping does not stand in for a foreground realization.
    if (p->realized && p->generation == s.paletteGeneration && (p->foreground || !foreground))
        return 0;

    std::vector<uint8_t> mapping(p->entries.size(), 0);
    const uintptr_t window = d->window;
    int32_t result = 0;
    if (foreground) {
        result = placeForeground(*p, mapping);
        if (result > 0) ++s.paletteGeneration;
    } else {
        PaletteEntry system[256];
        systemEntries(system);
        for (size_t i = 0; i < mapping.size(); ++i) {
            mapping[i] = common::nearestEntry(system, p->entries[i]);
            if (!p->realized || i >= p->mapping.size() || p->mapping[i] != mapping[i]) ++result;
        }
    }
    p->realize(std::move(mapping));
    p->foreground = foreground;
    p->generation = s.paletteGeneration;
    d->realized = d->palette;

    if (foreground && result > 0) {
        ++s.broadcasting;
        for (uintptr_t id : allWindowsInTreeOrder())
            if (id != window && s.deliver(id, kMsgPaletteChanged, window, 0)) messageHeld();
        --s.broadcasting;
    }
    return result;
}

bool unrealizeObject(Gdi object) {
    const Lock lock;
    const uintptr_t id = core::idOf(object);
    if (PaletteObj *p = findPalette(id)) {
        p->realized = false;
        return true;
    }
    return core::isStockBrush(id);
}

uint32_t getSystemPaletteEntries(Dc dc, uint32_t first, uint32_t count, PaletteEntry *out) {
    const Lock lock;
    if (!findDc(core::idOf(dc)) || !hasSystemPalette()) return 0;
    if (!out) return 256;
    if (first >= 256) return 0;
    PaletteEntry system[256];
    systemEntries(system);
    const uint32_t n = std::min<uint32_t>(count, 256 - first);
    std::copy(system + first, system + first + n, out);
    return n;
}

bool updateColors(Dc dc) {
    const Lock lock;
    // A window's presented pixels are system palette indices: those of the
    // palette last realized in the context move to the indices its colours
    // now have, once for each realization.
    const uintptr_t dcId = core::idOf(dc);
    DcObj *d = findDc(dcId);
    if (!d) return false;
    const PaletteObj *p = findPalette(d->realized);
    uint8_t table[256];
    if (d->kind != core::DcKind::Window || !hasSystemPalette() || !p ||
        d->recoloured == p->realizations)
        return true;
    d->recoloured = p->realizations;
    if (p->remapTable(table)) remapWindow(dcId, table);
    return true;
}

} // namespace plat

void hostns::systemPalette(plat::PaletteEntry out[256]) {
    const Lock lock;
    if (out) systemEntries(out);
}
