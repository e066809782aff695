// windows.cpp - window classes, windows, messages and presentation of the
// off-screen window system, and its host-side controls.
#include "state.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace offscreen::detail {

// Runs inside the first call of state(), so it works on its own members only. Calling state() or
// taking a Lock here would re-enter the initialization of the static that is being made.
State::State() {
    // Has to come first, as the default palette below copies its colours out of system.
    resetSystemEntries(system);
    // The default bitmap of every memory context: one black monochrome pixel.
    bitmaps[kStockBitmap] = BitmapObj{1, 1, 2, 1, std::vector<uint8_t>(2, 0), 0};
    // The default palette: the 20 static colours.
    PaletteObj defaults;
    // Entries 0 to 9 and 246 to 255 are packed together, so logical entry 10 of the default
    // palette is system entry 246.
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

namespace {

// Palette changes held for windows of the calling thread.
void deliverHeldMessages() {
    // The caller holds the mutex with lockDepth already at 1 or more, so the locks taken while
    // these messages are handled do not start a second delivery.
    State &s = state();
    if (s.pendingMessages == 0) return;
    const std::thread::id self = std::this_thread::get_id();
    // Collected first and sent afterwards, because a procedure may make or destroy windows and so
    // change the map this loop walks.
    std::vector<std::pair<uintptr_t, uintptr_t>> due;
    for (auto &[id, w] : s.windows) {
        if (!w.paletteChangedPending || w.owner != self) continue;
        due.emplace_back(id, w.paletteChangedBy);
        // The flag and pendingMessages change together. The counter is the number of flagged
        // windows, and the early return above relies on it.
        w.paletteChangedPending = false;
        --s.pendingMessages;
    }
    // A procedure may destroy a window that comes later in the list. Its id is then not found, and
    // sendMessage answers 0.
    for (const auto &[id, by] : due)
        plat::sendMessage(toHandle(id), plat::kMsgPaletteChanged, by, 0);
}

} // namespace

// Only the thread holding the mutex touches lockDepth, so it counts that
// thread's nested locks.
Lock::Lock() {
    State &s = state();
    // The mutex comes before lockDepth is read. The depth is raised before the delivery, so that
    // nested locks see a count above 0.
    s.mutex.lock();
    if (s.lockDepth++ == 0) deliverHeldMessages();
}

Lock::~Lock() {
    State &s = state();
    // Lowered while the mutex is still held; after the unlock another thread could already be
    // counting its own locks.
    --s.lockDepth;
    s.mutex.unlock();
}

void notifyPaletteChanged(uintptr_t id, uintptr_t by) {
    WindowObj *w = findWindow(id);
    if (!w) return;
    // The procedure may destroy the window, so w is not used after the message has been sent.
    if (w->owner == std::this_thread::get_id()) {
        plat::sendMessage(toHandle(id), plat::kMsgPaletteChanged, by, 0);
        return;
    }
    // Held changes merge into one message per window. If windows A and then B cause a change
    // before the owner calls in, the counter rises once and the message names B.
    if (!w->paletteChangedPending) ++state().pendingMessages;
    w->paletteChangedPending = true;
    w->paletteChangedBy = by;
}

// The pointer stays good while other windows come and go, since a map does not move its elements,
// but it dies with its own window. Look the id up again after a procedure has run.
WindowObj *findWindow(uintptr_t id) {
    auto &w = state().windows;
    const auto it = w.find(id);
    return it == w.end() ? nullptr : &it->second;
}

// The climb stops at the first window that is not a child, so an owned window is its own root
// although its parent field is set. Answers 0 for an unknown id.
uintptr_t rootOf(uintptr_t id) {
    const WindowObj *w = findWindow(id);
    while (w && w->child) {
        id = w->parent;
        w = findWindow(id);
    }
    return w ? id : 0;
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

// Appends to out without clearing it. Owned windows are included, because createWindow enters
// every window that has a parent in that parent's children.
void collectTree(uintptr_t id, std::vector<uintptr_t> &out) {
    const WindowObj *w = findWindow(id);
    if (!w) return;
    out.push_back(id);
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t c : children)
        collectTree(c, out);
}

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

// Ids only grow and the map is sorted by id, which gives the order of creation. A window with a
// live owner is listed under that owner. The result is a snapshot, so callers that run procedures
// must expect ids that no longer exist.
std::vector<uintptr_t> allWindowsInTreeOrder() {
    std::vector<uintptr_t> out;
    for (const auto &[id, w] : state().windows)
        if (!w.parent || !findWindow(w.parent)) collectTree(id, out);
    return out;
}

} // namespace offscreen::detail

using namespace offscreen::detail;

namespace {

// Ignores case. The casts matter because tolower is undefined for negative char values. b must not
// be null.
bool sameName(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A class registered for instance, or a global one, in that order.
const WindowClass *lookupClass(const char *name, plat::Instance instance) {
    // The result points into the classes vector and holds only until a class is added or removed.
    // createWindow copies what it needs before any procedure runs.
    for (const auto &c : state().classes)
        if (!(c.style & plat::kClassGlobal) && c.instance == instance && sameName(c.name, name))
            return &c;
    for (const auto &c : state().classes)
        if ((c.style & plat::kClassGlobal) && sameName(c.name, name)) return &c;
    return nullptr;
}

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

// Intersection of r with the client area of w; false when empty.
bool clipToClient(const WindowObj &w, const plat::Rect &r, plat::Rect *out) {
    plat::Rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w.clientWidth),
                 std::min(r.bottom, w.clientHeight)};
    // Right and bottom are exclusive, so equal edges are empty. out is not written in that case,
    // and moveWindow relies on its rectangle staying zero.
    if (c.right <= c.left || c.bottom <= c.top) return false;
    *out = c;
    return true;
}

void addInvalid(WindowObj &w, const plat::Rect &r) {
    plat::Rect c{};
    if (!clipToClient(w, r, &c)) return;
    // While invalid is false, invalidRect holds an old value, so it is replaced here and not
    // joined.
    if (!w.invalid) {
        w.invalid = true;
        w.invalidRect = c;
        return;
    }
    // Only the bounding rectangle is kept: (0, 0, 10, 10) joined with (90, 90, 100, 100) becomes
    // (0, 0, 100, 100).
    w.invalidRect.left = std::min(w.invalidRect.left, c.left);
    w.invalidRect.top = std::min(w.invalidRect.top, c.top);
    w.invalidRect.right = std::max(w.invalidRect.right, c.right);
    w.invalidRect.bottom = std::max(w.invalidRect.bottom, c.bottom);
}

// Removes the windows from the tables without sending messages, children before parents. An id
// that is already gone is ignored, so destroyWindow can call it again for the same tree.
void destroyTree(uintptr_t id) {
    WindowObj *w = findWindow(id);
    if (!w) return;
    // A copy, because each destroyed child erases itself from w->children.
    const std::vector<uintptr_t> children = w->children;
    for (uintptr_t c : children)
        destroyTree(c);
    w = findWindow(id);
    if (!w) return;
    if (w->dc) state().dcs.erase(w->dc);
    if (WindowObj *p = findWindow(w->parent)) std::erase(p->children, id);
    // With no active window, isForeground no longer holds a window back for being in another tree.
    if (state().active == id) state().active = 0;
    // A held message dies with its window. Without this the counter would never return to 0, and
    // every outermost lock would search all windows.
    if (w->paletteChangedPending) --state().pendingMessages;
    state().windows.erase(id);
}

} // namespace

namespace plat {

bool registerClass(const char *className, uint32_t classStyle, WindowProc proc,
                   int32_t windowExtraBytes, Instance instance) {
    const Lock lock;
    if (!className || !*className || !proc || windowExtraBytes < 0 || windowExtraBytes > 4096)
        return false;
    // A name may be used twice only by two classes that are both not global and belong to
    // different instances.
    for (const auto &c : state().classes)
        if (sameName(c.name, className) &&
            (c.instance == instance || ((c.style | classStyle) & kClassGlobal)))
            return false;
    state().classes.push_back(WindowClass{className, classStyle, proc, windowExtraBytes, instance});
    return true;
}

bool unregisterClass(const char *className, Instance instance) {
    const Lock lock;
    if (!className) return false;
    auto &classes = state().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (!sameName(it->name, className) || it->instance != instance) continue;
        // Refused while a window of the class is alive; a global class, too, is removed only by
        // the instance that registered it.
        for (const auto &[id, w] : state().windows)
            if (sameName(w.className, className) && w.classInstance == instance) return false;
        classes.erase(it);
        return true;
    }
    return false;
}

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

Instance windowInstance(Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    return w ? w->instance : nullptr;
}

Window createWindow(const char *className, const char *name, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, Window parent, Instance instance) {
    const Lock lock;
    if (!className) return nullptr;
    const WindowClass *cls = lookupClass(className, instance);
    if (!cls) return nullptr;
    const uintptr_t parentId = idOf(parent);
    // A parent that is given but not found is an error, not a request for a top-level window.
    if (parent && !findWindow(parentId)) return nullptr;
    if ((style & kStyleChild) && !parent) return nullptr;

    WindowObj w;
    w.proc = cls->proc;
    w.className = cls->name;
    w.classInstance = cls->instance;
    w.words.assign(static_cast<size_t>(cls->extraBytes), 0);
    w.name = name ? name : "";
    w.style = style;
    w.instance = instance;
    w.parent = parentId;
    // Without the child style the parent is only an owner: the window gets its own image, but is
    // still destroyed with its owner.
    w.child = (style & kStyleChild) && parent;
    w.owner = std::this_thread::get_id();
    w.x = x;
    w.y = y;
    // Width and height are outer sizes. A size smaller than the frame gives an empty client area.
    w.clientWidth = clampExtent(static_cast<int64_t>(width) - 2 * frameLeft(style));
    w.clientHeight = clampExtent(static_cast<int64_t>(height) - frameTop(style) - frameLeft(style));
    resizeScreen(w, 0, 0);

    const uintptr_t id = state().newId();
    const intptr_t size = sizeParam(w);
    state().windows.emplace(id, std::move(w));
    // Linked before the first message, so a procedure that destroys the parent takes this window
    // with it.
    if (WindowObj *p = findWindow(parentId)) p->children.push_back(id);
    sendMessage(toHandle(id), kMsgSize, 0, size);
    // A procedure may have destroyed its window already.
    return findWindow(id) ? toHandle(id) : nullptr;
}

bool destroyWindow(Window window) {
    const Lock lock;
    const uintptr_t id = idOf(window);
    WindowObj *w = findWindow(id);
    // Also false for a window already being destroyed, which stops a procedure from starting the
    // destruction again during its own WM_DESTROY.
    if (!w || w->destroying) return false;
    std::vector<uintptr_t> tree;
    collectTree(id, tree);
    // The whole tree is marked before the first message, so a parent's procedure cannot destroy a
    // child separately before the child has heard of it.
    for (uintptr_t t : tree)
        if (WindowObj *tw = findWindow(t)) tw->destroying = true;
    // Parents hear of it before their children, as Win32 sends WM_DESTROY.
    for (uintptr_t t : tree)
        sendMessage(toHandle(t), offscreen::detail::kMsgDestroy, 0, 0);
    destroyTree(id);
    // Anything a procedure made under a dying window during WM_DESTROY has
    // gone with it; owned windows go with their owner.
    for (uintptr_t t : tree)
        destroyTree(t);
    return true;
}

void setWindowWord(Window window, int32_t byteOffset, intptr_t value) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    // The offset counts bytes and four of them must fit: with 8 extra bytes, 4 is the last valid
    // offset and 5 is refused. Each offset has its own slot, so values at overlapping offsets do
    // not disturb each other.
    if (!w || byteOffset < 0 || static_cast<size_t>(byteOffset) + 4 > w->words.size()) return;
    w->words[static_cast<size_t>(byteOffset)] = value;
}

intptr_t getWindowWord(Window window, int32_t byteOffset) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    // The 0 for a bad window or offset looks the same as a slot that was never set.
    if (!w || byteOffset < 0 || static_cast<size_t>(byteOffset) + 4 > w->words.size()) return 0;
    return w->words[static_cast<size_t>(byteOffset)];
}

intptr_t defWindowProc(Window window, uint32_t msg, uintptr_t, intptr_t) {
    const Lock lock;
    // Beginning and ending a paint clears the invalid area without drawing. Otherwise
    // dispatchPendingPaints would send the same window a paint on every call.
    if (msg == kMsgPaint && findWindow(idOf(window))) {
        beginPaint(window);
        endPaint(window);
    }
    return 0;
}

intptr_t sendMessage(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    if (!w || !w->proc) return 0;
    // Copied out because the procedure may destroy the window; w is not touched after the call.
    // The recursive lock stays held, so the procedure can call back into the system.
    const WindowProc proc = w->proc;
    return proc(window, msg, wParam, lParam);
}

bool getClientRect(Window window, Rect *rect) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    if (!w || !rect) return false;
    *rect = Rect{0, 0, w->clientWidth, w->clientHeight};
    return true;
}

bool invalidateRect(Window window, const Rect *rect, bool) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return false;
    // A null rectangle means the whole client area. The answer is true even when the rectangle
    // lies outside it and nothing is marked.
    addInvalid(*w, rect ? *rect : Rect{0, 0, w->clientWidth, w->clientHeight});
    return true;
}

bool validateRect(Window window, const Rect *rect) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return false;
    if (!w->invalid) return true;
    if (!rect) {
        w->invalid = false;
        return true;
    }
    // The invalid area is kept as one rectangle: it shrinks only where the
    // validated rectangle covers a whole side of it.
    Rect &r = w->invalidRect;
    const Rect &v = *rect;
    // With (0, 0, 100, 100) invalid, validating (0, 0, 100, 30) leaves (0, 30, 100, 100).
    // Validating (20, 20, 40, 40), or a strip across the middle, changes nothing.
    const bool spansX = v.left <= r.left && v.right >= r.right;
    const bool spansY = v.top <= r.top && v.bottom >= r.bottom;
    if (spansX && spansY) {
        w->invalid = false;
    } else if (spansX && v.top <= r.top && v.bottom > r.top) {
        r.top = v.bottom;
    } else if (spansX && v.bottom >= r.bottom && v.top < r.bottom) {
        r.bottom = v.top;
    } else if (spansY && v.left <= r.left && v.right > r.left) {
        r.left = v.right;
    } else if (spansY && v.right >= r.right && v.left < r.right) {
        r.right = v.left;
    }
    return true;
}

bool updateWindow(Window window) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    if (!w) return false;
    // Sent once. Clearing the invalid area is up to the procedure, through beginPaint or
    // validateRect.
    if (w->invalid) sendMessage(window, kMsgPaint, 0, 0);
    return true;
}

Dc beginPaint(Window window) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return nullptr;
    const Dc dc = getDc(window);
    DcObj *d = findDc(idOf(dc));
    w = findWindow(idOf(window));
    if (!d || !w) return nullptr;
    d->painting = true;
    // The clip is a copy of the invalid area, and empty when nothing was invalid.
    d->paintClip = w->invalid ? w->invalidRect : Rect{0, 0, 0, 0};
    // Cleared at the start, so whatever is invalidated during the paint stays pending for the next
    // one.
    w->invalid = false;
    return dc;
}

void endPaint(Window window) {
    const Lock lock;
    WindowObj *w = findWindow(idOf(window));
    if (!w) return;
    // The context lives on with its window. paintClip keeps its old value, which counts only while
    // painting is set.
    if (DcObj *d = findDc(w->dc)) d->painting = false;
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
    w->clientWidth = clampExtent(clientWidth);
    w->clientHeight = clampExtent(clientHeight);
    const bool resized = w->clientWidth != oldWidth || w->clientHeight != oldHeight;
    if (resized) {
        resizeScreen(*w, oldWidth, oldHeight);
        // Cuts the pending area to the new size. This matters when the new client area is empty:
        // addInvalid then adds nothing, and the old mark would still ask for a paint.
        if (w->invalid) {
            plat::Rect kept{};
            w->invalid = clipToClient(*w, w->invalidRect, &kept);
            w->invalidRect = kept;
        }
    }
    if (moved || resized) addInvalid(*w, plat::Rect{0, 0, w->clientWidth, w->clientHeight});
    // Sent even when neither position nor size has changed.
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

int32_t dispatchPendingPaints() {
    const Lock lock;
    int32_t paints = 0;
    const std::thread::id self = std::this_thread::get_id();
    // The list is fixed at the start, so a window gets at most one paint per call. Parents come
    // before children, so children draw over them.
    for (uintptr_t id : allWindowsInTreeOrder()) {
        const WindowObj *w = findWindow(id);
        if (!w || !w->invalid || w->owner != self) continue;
        plat::sendMessage(toHandle(id), plat::kMsgPaint, 0, 0);
        ++paints;
    }
    return paints;
}

bool invalidArea(plat::Window window, plat::Rect *rect) {
    const Lock lock;
    const WindowObj *w = findWindow(idOf(window));
    if (!w || !w->invalid) return false;
    if (rect) *rect = w->invalidRect;
    return true;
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

int32_t liveWindows() {
    const Lock lock;
    return static_cast<int32_t>(state().windows.size());
}

int32_t liveGdiObjects() {
    const Lock lock;
    const State &s = state();
    int32_t n = 0;
    // Window contexts are left out, as they belong to their windows and go in destroyTree.
    for (const auto &[id, d] : s.dcs)
        if (d.kind == DcKind::Memory) ++n;
    // Stock objects have ids below kFirstId and always exist, so they are not counted here or
    // among the palettes.
    for (const auto &[id, b] : s.bitmaps)
        if (id >= kFirstId) ++n;
    for (const auto &[id, p] : s.palettes)
        if (id >= kFirstId) ++n;
    return n;
}

} // namespace offscreen
