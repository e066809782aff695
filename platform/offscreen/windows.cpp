// windows.cpp - window classes, windows, messages and presentation of the
// off-screen window system, and its host-side controls.
#include "state.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace offscreen::detail {

State::State() {
    resetSystemEntries(system);
    // The default bitmap of every memory context: one black monochrome pixel.
    BitmapObj stock;
    stock.width = stock.height = 1;
    stock.widthBytes = 2;
    stock.bitsPixel = 1;
    stock.bits.assign(2, 0);
    bitmaps[kStockBitmap] = std::move(stock);
    // The default palette: the 20 static colours.
    PaletteObj defaults;
    for (int i = 0; i < 256; ++i)
        if (i < 10 || i >= 246) defaults.entries.push_back(system[i]);
    palettes[kStockPalette] = std::move(defaults);
}

// Safe to call before the mutex is held, as Lock does: the language initializes a local static
// once even when several threads arrive together.
State &state() {
    // Made on first use and never destroyed. Modules run their shut-down
    // from their own destructors, and at process exit those run after every
    // static object's destructor, so the state has to outlive them all; the
    // library itself is never unloaded (see CMakeLists.txt), so the state
    // stays reachable to the end.
    static State *const s = new State;
    return *s;
}

Lock::Lock() {
    State &s = state();
    if (s.lock.enter()) s.deliverHeld();
}

Lock::~Lock() {
    state().lock.leave();
}

namespace {

// The width of the left, right and bottom frame edges; either of the two style bits is enough.
int32_t frameLeft(uint32_t style) {
    return (style & (plat::kStyleBorder | kStyleDlgFrame)) ? kFrameBorder : 0;
}

// The caption height counts only when every bit of kStyleCaption is set. With just some of them,
// the top edge is as wide as the sides.
int32_t frameTop(uint32_t style) {
    const int32_t caption =
        (style & plat::kStyleCaption) == plat::kStyleCaption ? kFrameCaption : 0;
    return frameLeft(style) + caption;
}

} // namespace

bool clientPlacement(uintptr_t id, int32_t *originX, int32_t *originY, plat::Rect *clip) {
    // Walk up to the top-level window, then back down accumulating offsets
    // and narrowing the clip; coordinates in 64 bits so that far-off child
    // positions cannot overflow.
    std::vector<const WindowObj *> chain;
    const WindowObj *w = findWindow(id);
    while (w) {
        chain.push_back(w);
        if (!w->child) break;
        w = findWindow(w->parent);
    }
    // w is null here when the id is unknown or an ancestor is gone; the outputs are then left
    // untouched.
    if (!w || chain.empty()) return false;
    const WindowObj *top = chain.back();
    int64_t ox = 0, oy = 0;
    int64_t left = 0, topEdge = 0, right = top->clientWidth, bottom = top->clientHeight;
    // Starts one below the top-level window, whose client area is the image itself. For example, a
    // frameless 50 x 40 child at (10, 20) in a 40 x 100 top-level window gets origin (10, 20) and
    // clip (10, 20, 40, 60).
    for (size_t i = chain.size() - 1; i-- > 0;) {
        const WindowObj *c = chain[i];
        ox += static_cast<int64_t>(c->x) + frameLeft(c->style);
        oy += static_cast<int64_t>(c->y) + frameTop(c->style);
        left = std::max(left, ox);
        topEdge = std::max(topEdge, oy);
        right = std::min(right, ox + c->clientWidth);
        bottom = std::min(bottom, oy + c->clientHeight);
    }
    // A child wholly outside its ancestors gives crossed edges, such as left 200 and right 100.
    // Moving right to 200 turns that into an empty clip instead of a negative width.
    if (right < left) right = left;
    if (bottom < topEdge) bottom = topEdge;
    // Origins beyond the image are kept in range; nothing is drawn there
    // anyway, as the clip is empty or excludes them.
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30));
    };
    *originX = narrow(ox);
    *originY = narrow(oy);
    *clip = plat::Rect{narrow(left), narrow(topEdge), narrow(right), narrow(bottom)};
    return true;
}

} // namespace offscreen::detail

using namespace offscreen::detail;

namespace {

// Takes 64 bits so that callers can subtract frame sizes without overflow. Negative sizes become
// 0, and 20000 becomes 16384.
int32_t clampExtent(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kMaxExtent));
}

// Width in the low 16 bits, height in the high 16: 320 x 200 gives 0x00C80140. kMaxExtent keeps
// both halves from being cut off.
intptr_t sizeParam(const WindowObj &w) {
    return static_cast<intptr_t>((static_cast<uint32_t>(w.clientWidth) & 0xFFFFu) |
                                 ((static_cast<uint32_t>(w.clientHeight) & 0xFFFFu) << 16));
}

// Call it after the new client size is stored. The old size is passed in because the old width is
// the row length of the existing image. Child windows hold no image, as they draw into their
// top-level window's.
void resizeScreen(WindowObj &w, int32_t oldWidth, int32_t oldHeight) {
    if (w.child) {
        w.screen.clear();
        return;
    }
    // Starts as all zeros, one byte per pixel. Going from 100 x 50 to 80 x 60 keeps the upper-left
    // 80 x 50 pixels and leaves the last ten rows at index 0.
    std::vector<uint8_t> fresh(static_cast<size_t>(w.clientWidth) *
                               static_cast<size_t>(w.clientHeight));
    const int32_t cw = std::min(oldWidth, w.clientWidth);
    const int32_t ch = std::min(oldHeight, w.clientHeight);
    // A zero width on either side leaves nothing to keep (and one of the
    // images without storage).
    if (cw > 0 && ch > 0 && !w.screen.empty())
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(fresh.data() + static_cast<size_t>(y) * static_cast<size_t>(w.clientWidth),
                        w.screen.data() + static_cast<size_t>(y) * static_cast<size_t>(oldWidth),
                        static_cast<size_t>(cw));
    w.screen = std::move(fresh);
}

} // namespace

// The hooks of the calls the object model answers (calls.h).
namespace offscreen::detail {

bool displayReady() {
    return true;
}

void clientSizeOf(uint32_t style, int32_t width, int32_t height, int32_t *clientWidth,
                  int32_t *clientHeight) {
    *clientWidth = clampExtent(static_cast<int64_t>(width) - 2 * frameLeft(style));
    *clientHeight = clampExtent(static_cast<int64_t>(height) - frameTop(style) - frameLeft(style));
}

bool nativeCreate(uintptr_t id) {
    resizeScreen(*findWindow(id), 0, 0);
    return true;
}

void nativeDestroy(uintptr_t, WindowObj &, bool) {}

void nativeTreeGone(uintptr_t) {}

void nativeFlush() {}

void nativeFreeDc(DcObj &) {}

} // namespace offscreen::detail

namespace hostns = offscreen;
#include <calls.h>

namespace plat {

// Turns a client rectangle into the outer one by adding the same frame that createWindow takes
// off. It needs no lock, as it touches no shared state.
void adjustWindowRect(Rect *rect, uint32_t style) {
    if (!rect) return;
    const int32_t side = frameLeft(style);
    // Edges at the ends of the int32 range stay there.
    auto moved = [](int32_t edge, int32_t by) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{edge} + by, INT32_MIN, INT32_MAX));
    };
    rect->left = moved(rect->left, -side);
    rect->right = moved(rect->right, side);
    rect->top = moved(rect->top, -frameTop(style));
    rect->bottom = moved(rect->bottom, side);
}

int32_t messageBox(Window parent, const char *text, const char *caption, uint32_t type) {
    const Lock lock;
    State &s = state();
    // Nothing is shown and nobody is waited for: the call is counted, its text kept until the next
    // box, and the answer is always kIdOk.
    ++s.messageBoxes;
    s.lastBox = offscreen::MessageBoxRecord{parent, text ? text : "", caption ? caption : "", type};
    return kIdOk;
}

} // namespace plat

namespace offscreen {

namespace {

constexpr const char *kHostClass = "OffscreenHost";

intptr_t hostProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return plat::defWindowProc(window, msg, wParam, lParam);
}

} // namespace

plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                              int32_t width, int32_t height, plat::Window parent) {
    const Lock lock;
    State &s = state();
    // The host class is registered once, on first use; if that fails, the flag stays false and the
    // next call tries again.
    if (!s.hostClassRegistered)
        s.hostClassRegistered = plat::registerClass(
            kHostClass, plat::kClassGlobal | plat::kClassOwnDc, hostProc, 0, nullptr);
    // A host window with a parent always becomes a child, so it is drawn into its top-level
    // window's image.
    if (parent) style |= plat::kStyleChild;
    // The caller gives a client size. The frame added here is taken off again in createWindow, so
    // 300 x 200 comes out as a 300 x 200 client area.
    plat::Rect outer{0, 0, std::max(width, 0), std::max(height, 0)};
    plat::adjustWindowRect(&outer, style);
    return plat::createWindow(kHostClass, title, style, x, y, outer.right - outer.left,
                              outer.bottom - outer.top, parent, nullptr);
}

bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                int32_t clientHeight) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return false;
    const int32_t oldWidth = w->clientWidth, oldHeight = w->clientHeight;
    const bool moved = w->x != x || w->y != y;
    w->x = x;
    w->y = y;
    w->resized(clampExtent(clientWidth), clampExtent(clientHeight));
    const bool resized = w->clientWidth != oldWidth || w->clientHeight != oldHeight;
    if (resized) resizeScreen(*w, oldWidth, oldHeight);
    if (moved || resized) w->invalidate(nullptr);
    plat::sendMessage(window, plat::kMsgSize, 0, sizeParam(*w));
    return true;
}

intptr_t activateWindow(plat::Window window) {
    const Lock lock;
    const uintptr_t id = idOf(window);
    if (!findWindow(id)) return 0;
    // Set before the messages, so that a palette realized in answer to them already counts as
    // foreground. The root becomes active, but only the given window and its descendants are
    // asked.
    state().active = rootOf(id);
    std::vector<uintptr_t> tree;
    collectTree(id, tree);
    intptr_t sum = 0;
    for (uintptr_t t : tree)
        sum += plat::sendMessage(toHandle(t), plat::kMsgQueryNewPalette, 0, 0);
    return sum;
}

bool screenSize(plat::Window window, int32_t *width, int32_t *height) {
    const Lock lock;
    // Any window of the tree will do. For an unknown one rootOf answers 0, which no window has as
    // its id.
    const WindowObj *top = findWindow(rootOf(idOf(window)));
    if (!top) return false;
    if (width) *width = top->clientWidth;
    if (height) *height = top->clientHeight;
    return true;
}

bool readScreenIndices(plat::Window window, uint8_t *indices) {
    const Lock lock;
    const WindowObj *top = findWindow(rootOf(idOf(window)));
    if (!top || !indices) return false;
    // The buffer must hold width times height bytes as given by screenSize; rows run from the top
    // without padding.
    std::copy(top->screen.begin(), top->screen.end(), indices);
    return true;
}

bool readScreenRgb(plat::Window window, uint8_t *rgb) {
    const Lock lock;
    const WindowObj *top = findWindow(rootOf(idOf(window)));
    if (!top || !rgb) return false;
    // Colours come from the system palette as it is now, so a palette change alters the result
    // without a repaint. The buffer needs three bytes per pixel, red first.
    const plat::PaletteEntry *system = state().system;
    for (const uint8_t index : top->screen) {
        *rgb++ = system[index].red;
        *rgb++ = system[index].green;
        *rgb++ = system[index].blue;
    }
    return true;
}

int32_t messageBoxCount() {
    const Lock lock;
    return state().messageBoxes;
}

MessageBoxRecord lastMessageBox() {
    const Lock lock;
    // Returned by value, so a later box does not change what the caller holds.
    return state().lastBox;
}

} // namespace offscreen
