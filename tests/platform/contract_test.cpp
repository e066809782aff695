// The contract of platform.h as one table of calls and their answers, run
// unchanged against every backend: the off-screen one, X11 on an 8-bit and a
// 24-bit display, and Win32 (whose answers are those of USER32 and GDI32).
// Each row makes what it needs, answers one number, and cleans up after
// itself; the expected answer is the one real Win32 gives.
#include "contract_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- what the rows share -----------------------------------------------

// Messages seen by the windows of the test class, for the rows that look at
// delivery.
struct Seen {
    // Guards the log, and countingProc also holds it while it adds to sizes(), because windows on
    // two threads can report at the same time.
    std::mutex mutex;
    // One entry per message, in order of arrival: the message and the thread the window procedure
    // ran on.
    std::vector<std::pair<uint32_t, std::thread::id>> log;
    void clear() {
        const std::lock_guard<std::mutex> guard(mutex);
        log.clear();
    }
    int count(uint32_t msg) {
        const std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto &[m, t] : log)
            n += m == msg;
        return n;
    }
    // Also true when msg was never seen, so a caller must check count() as well before it reads
    // this as proof of delivery.
    bool onlyOn(uint32_t msg, std::thread::id thread) {
        const std::lock_guard<std::mutex> guard(mutex);
        for (const auto &[m, t] : log)
            if (m == msg && t != thread) return false;
        return true;
    }
};

Seen &seen() {
    static Seen s;
    return s;
}

// The lParam of every WM_SIZE the test class's windows heard (under the
// lock of seen()).
std::vector<intptr_t> &sizes() {
    static std::vector<intptr_t> list;
    return list;
}

// Window procedure of every class the rows register. It notes the message and its thread, then
// leaves the answer to the backend's default handling. The inner block drops the lock before
// defWindowProc: the mutex is not recursive, so a message sent back to this procedure from in
// there would otherwise lock it twice.
intptr_t countingProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    {
        Seen &s = seen();
        const std::lock_guard<std::mutex> guard(s.mutex);
        s.log.emplace_back(msg, std::this_thread::get_id());
        if (msg == plat::kMsgSize) sizes().push_back(lParam);
    }
    return plat::defWindowProc(window, msg, wParam, lParam);
}

// Asks the display once, through a throwaway 8 x 8 host window, and keeps the answer for the whole
// run. The first call must come after Environment::SetUp has started the backend, which holds as
// long as only running tests call it.
bool paletteDisplay() {
    static const bool palette = [] {
        plat::Window w = contract::hostWindow(8, 8);
        const plat::Dc dc = plat::getDc(w);
        const bool p = plat::isPaletteDevice(dc);
        plat::releaseDc(w, dc);
        contract::destroyHostWindow(w);
        return p;
    }();
    return palette;
}

// What a row made, undone in reverse order when the row ends.
class Ctx {
public:
    // Reverse order takes dependants down first. After child() the window goes, then its class,
    // which cannot be unregistered while a window uses it, and last the host window.
    ~Ctx() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
            (*it)();
    }
    // A class name no other row uses.
    std::string name(const char *what) {
        // Counts on across rows, so names run Contract1Child, Contract2Probe and so on, and a
        // class left behind by one row cannot collide with the next. The counter has no lock: call
        // this from the test's own thread only.
        static int counter = 0;
        return std::string("Contract") + std::to_string(++counter) + what;
    }
    // Registers a class with countingProc and 12 extra window bytes by default. Only a successful
    // call is undone, so a refused duplicate does not unregister the class that was there first.
    // The undo step holds its own copy of the name, since the row's string is gone when ~Ctx runs.
    bool reg(const std::string &cls, plat::Instance instance, int32_t extra = 12,
             uint32_t style = plat::kClassOwnDc) {
        const bool ok = plat::registerClass(cls.c_str(), style, countingProc, extra, instance);
        if (ok)
            undo_.emplace_back([cls, instance] { plat::unregisterClass(cls.c_str(), instance); });
        return ok;
    }
    // A window of the class: a child of a host window unless parent says
    // otherwise, 64 x 32, visible.
    plat::Window window(const std::string &cls, plat::Instance instance, plat::Window parent,
                        uint32_t style = plat::kStyleChild | plat::kStyleVisible) {
        // The window's undo step lands after the class's own, so it runs earlier. A row that
        // destroys its window itself calls plat::createWindow directly instead, or the window
        // would be destroyed a second time here.
        plat::Window w =
            plat::createWindow(cls.c_str(), "contract", style, 0, 0, 64, 32, parent, instance);
        if (w) undo_.emplace_back([w] { plat::destroyWindow(w); });
        return w;
    }
    // Keep the default size for windows that greyAt reads, as it asks for exactly 64 x 32 pixels.
    plat::Window host(int32_t width = 64, int32_t height = 32) {
        plat::Window w = contract::hostWindow(width, height);
        if (w) undo_.emplace_back([w] { contract::destroyHostWindow(w); });
        return w;
    }
    // A registered class and a visible child window of it in a host window.
    plat::Window child() {
        // The final validateRect makes rows start with an empty invalid area, so what boundsCode
        // reports later is the row's own doing. Null when the class or the window could not be
        // made.
        plat::Window top = host();
        const std::string cls = name("Child");
        if (!reg(cls, contract::firstInstance())) return nullptr;
        plat::Window w = window(cls, contract::firstInstance(), top);
        if (w) plat::validateRect(w, nullptr);
        return w;
    }
    void later(std::function<void()> f) { undo_.push_back(std::move(f)); }
    plat::Dc memoryDc() {
        const plat::Dc dc = plat::createCompatibleDc(nullptr);
        if (dc) later([dc] { plat::deleteDc(dc); });
        return dc;
    }
    // Takes over a GDI object and hands it back, so a create call can be wrapped in place; null
    // passes through with nothing to undo. The object must be out of its context by the end of the
    // row, because it is deleted before contexts made earlier.
    plat::Gdi object(plat::Gdi g) {
        if (g) later([g] { plat::deleteObject(g); });
        return g;
    }
    // Red climbs by 3 per entry and green falls by 2, while seed shifts red and fills blue. Entry
    // 63 with seed 7 is (196, 129, 7). Rows that realize a palette pass different seeds, so no
    // entry of one equals an entry of another.
    plat::Palette palette(uint16_t count = 64, uint8_t seed = 0) {
        std::vector<plat::PaletteEntry> e(count);
        for (uint16_t i = 0; i < count; ++i)
            e[i] = plat::PaletteEntry{static_cast<uint8_t>(i * 3 + seed),
                                      static_cast<uint8_t>(255 - i * 2), static_cast<uint8_t>(seed),
                                      0};
        return object(plat::createPalette(0x300, count, e.data()));
    }

private:
    std::vector<std::function<void()>> undo_;
};

// A host window whose client area is filled with one colour through a
// device bitmap, the way the driver paints; answers the window.
bool fill(plat::Dc target, int32_t width, int32_t height, uint8_t grey) {
    const plat::Dc mem = plat::createCompatibleDc(target);
    const plat::Bitmap bmp = plat::createCompatibleBitmap(target, width, height);
    const plat::Gdi old = plat::selectObject(mem, bmp);
    // Every pixel is index 0 into a one-entry colour table, which gives a solid area of the wanted
    // grey.
    std::vector<uint8_t> idx(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const plat::PaletteEntry colours[1] = {{grey, grey, grey, 0}};
    // setIndexedBits answers the number of rows it took; anything short of the full height counts
    // as failure and skips the blit.
    const bool ok = plat::setIndexedBits(mem, width, height, idx.data(), colours, 1) == height &&
                    plat::bitBlt(target, 0, 0, width, height, mem, 0, 0);
    // The bitmap has to leave the context before it is deleted, and the context goes last.
    plat::selectObject(mem, old);
    plat::deleteObject(bmp);
    plat::deleteDc(mem);
    return ok;
}

// The grey level the screen shows at (x, y) of a host window; -1 on failure.
int64_t greyAt(plat::Window top, int32_t x, int32_t y) {
    std::vector<uint8_t> rgb;
    if (!contract::readRgb(top, 64, 32, rgb)) return -1;
    // Three bytes per pixel, rows of 64: (20, 10) is at (10 * 64 + 20) * 3 = 1980. The red byte
    // alone will do, since fill paints equal red, green and blue. x must stay below 64 and y below
    // 32.
    return rgb[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 3];
}

// Paint of a host window after `before` has happened to it: the whole client
// area is painted white in the paint context; answers whether (x, y) became
// white (1) or stayed black (0).
int64_t paintReaches(Ctx &c, const std::function<void(plat::Window)> &before, int32_t x,
                     int32_t y) {
    plat::Window top = c.host();
    const plat::Dc own = plat::getDc(top);
    const bool black = fill(own, 64, 32, 0);
    plat::releaseDc(top, own);
    // Clears whatever the black fill or the creation left invalid, so the paint context below is
    // limited by what `before` does and nothing else.
    plat::validateRect(top, nullptr);
    // Without a black start a pixel that stays black would prove nothing, so the row fails with -1
    // instead.
    if (!black) return -1;
    before(top);
    const plat::Dc dc = plat::beginPaint(top);
    // The result is ignored on purpose: only the pixel on the screen tells whether the clipping
    // let the white through.
    fill(dc, 64, 32, 255);
    plat::endPaint(top);
    const int64_t g = greyAt(top, x, y);
    // Anything above 128 counts as white, so the display need not show exactly 255.
    return g < 0 ? -1 : g > 128;
}

int64_t boundsCode(plat::Window w) {
    // Packs the bounds into one number that a row can expect: {10, 20, 30, 30} becomes 10203030,
    // and {2, 3, 30, 12} becomes 2033012 because the leading zero drops. 0 stands for nothing
    // invalid.
    plat::Rect r{};
    if (!contract::invalidArea(w, &r)) return 0;
    // Four edges of at most 99 each, in decimal digits pairs.
    return int64_t{r.left} * 1000000 + r.top * 10000 + r.right * 100 + r.bottom;
}

// ---- the table -----------------------------------------------------------

enum class Display { Any, Palette, TrueColour };

// A marker outside the range of real answers. Zero could not serve, as SystemPaletteEntries really
// expects 0 on a true-colour display.
constexpr int64_t kAsOnPalette = INT64_MIN;

// run is a plain function pointer, so a row's lambda cannot capture and gets what it shares
// through Ctx or the functions above. The name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct Row {
    const char *name;
    Display display;
    int64_t (*run)(Ctx &);
    int64_t expected;
    // Where a true-colour display answers otherwise.
    int64_t expectedTrueColour = kAsOnPalette;
};

plat::Instance A() {
    return contract::firstInstance();
}
plat::Instance B() {
    return contract::secondInstance();
}

// Rows that check several things give each its own decimal digits, so a wrong answer shows which
// part differed: 101 reads as yes, no, yes. Where a row answers -1 its preparation failed, and no
// row expects that value.
const Row kRows[] = {
    // Classes: names are case-insensitive; a class belongs to an instance.
    {"ClassNameInOtherCaseUnderTheSameInstance", Display::Any,
     [](Ctx &c) -> int64_t {
         // The second name is the first in lower case. The expected 10 means the original
         // registers and its twin is refused as a duplicate. The cast to unsigned char matters
         // because tolower is undefined for negative char values.
         const std::string n = c.name("ProbeClass");
         std::string lower = n;
         for (char &ch : lower)
             ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return c.reg(n, A()) * 10 + c.reg(lower, A());
     },
     10},
    {"SameClassNameUnderAnotherInstance", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("ProbeClass");
         return c.reg(n, A()) * 10 + c.reg(n, B());
     },
     11},
    {"WindowOfAClassNamedInOtherCase", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("ProbeClass");
         std::string upper = n;
         for (char &ch : upper)
             ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         if (!c.reg(n, A())) return -1;
         // Creation has to find the class by a name in capitals that was never registered in that
         // form.
         return c.window(upper, A(), c.host()) != nullptr;
     },
     1},
    {"EmptyClassName", Display::Any, [](Ctx &c) -> int64_t { return c.reg("", A()); }, 0},
    {"ClassWithOneMebibyteOfWindowBytes", Display::Any,
     [](Ctx &c) -> int64_t { return c.reg(c.name("Big"), A(), 1 << 20); }, 0},
    {"ClassWithNegativeWindowBytes", Display::Any,
     [](Ctx &c) -> int64_t { return c.reg(c.name("Negative"), A(), -4); }, 0},
    {"LocalClassBesideAGlobalOneOfTheSameName", Display::Any,
     [](Ctx &c) -> int64_t {
         // The two classes sit under different instances, and the global one does not block the
         // local one: both digits are 1.
         const std::string n = c.name("Global");
         return c.reg(n, A(), 12, plat::kClassGlobal) * 10 + c.reg(n, B());
     },
     11},
    {"UnregisterWhileAWindowUsesTheClassThenAfter", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("InUse");
         // Registered without c.reg, because the row unregisters the class itself. The first
         // attempt must fail while the window lives and the second succeed once it is gone: 1 *
         // 100 + 0 * 10 + 1 = 101.
         if (!plat::registerClass(n.c_str(), 0, countingProc, 12, A())) return -1;
         plat::Window w =
             plat::createWindow(n.c_str(), "", plat::kStyleChild, 0, 0, 8, 8, c.host(), A());
         const bool during = plat::unregisterClass(n.c_str(), A());
         plat::destroyWindow(w);
         const bool after = plat::unregisterClass(n.c_str(), A());
         return (w != nullptr) * 100 + during * 10 + after;
     },
     101},
    {"UnregisterUnderAnotherInstance", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("Other");
         if (!c.reg(n, A())) return -1;
         // B does not own the class, so this must be refused. The class stays registered under A
         // until Ctx removes it.
         return plat::unregisterClass(n.c_str(), B());
     },
     0},
    {"WindowOfAnUnknownClass", Display::Any,
     [](Ctx &c) -> int64_t { return c.window(c.name("Unknown"), A(), c.host()) != nullptr; }, 0},

    // Windows and their tree.
    {"ChildStyleWithoutAParent", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("Orphan");
         if (!c.reg(n, A())) return -1;
         return c.window(n, A(), nullptr) != nullptr;
     },
     0},
    {"WindowWordsWithinAndBeyondTheExtraBytes", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child(); // 12 extra bytes
         if (!w) return -1;
         // Window words are as wide as a pointer. With 8-byte pointers, offset 4 covers bytes 4 to
         // 11 and just fits the 12 extra bytes, while offset 8 would run to byte 15. That write
         // must leave nothing to read back, hence 10.
         plat::setWindowWord(w, 4, 0x5151);
         plat::setWindowWord(w, 8, 0x7777);
         return (plat::getWindowWord(w, 4) == 0x5151) * 10 + (plat::getWindowWord(w, 8) != 0);
     },
     10},
    {"CreationSendsTheClientSize", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window top = c.host();
         const std::string n = c.name("Sized");
         if (!c.reg(n, A())) return -1;
         // Cleared after the host exists and right before the creation, so that only the new
         // window's messages are counted.
         seen().clear();
         sizes().clear();
         if (!c.window(n, A(), top)) return -1;
         const std::vector<intptr_t> got = sizes();
         // The count goes above the size, so a second WM_SIZE would show. WM_SIZE carries the
         // width in the low 16 bits and the height above them: 64 + 32 * 65536 = 2097216, and one
         // message makes 102097216.
         return static_cast<int64_t>(got.size()) * 100000000 + (got.empty() ? 0 : got.back());
     },
     100000000 + (64 | 32 << 16)},
    {"OverlappingWindowWordsShareTheirBytes", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child(); // 12 extra bytes
         if (!w) return -1;
         const auto a = static_cast<intptr_t>(0x0102030405060708),
                    b = static_cast<intptr_t>(0x1112131415161718);
         // The order of the two writes matters. Bytes 4 to 7 first hold 0x01020304, the high half
         // of a, and the second write replaces them with 0x15161718. Both values need an 8-byte
         // intptr_t.
         plat::setWindowWord(w, 0, a);
         plat::setWindowWord(w, 4, b);
         // Little-endian: the low half of a, then the low half of b.
         return (plat::getWindowWord(w, 0) == static_cast<intptr_t>(0x1516171805060708)) * 10 +
                (plat::getWindowWord(w, 4) == b);
     },
     11},
    {"ClientRectOfAChild", Display::Any,
     [](Ctx &c) -> int64_t {
         // Starts at -1 so that a call that answers true without filling the rectangle cannot
         // pass. A 64 x 32 child gives {0, 0, 64, 32}, which packs to 6432.
         plat::Rect r{-1, -1, -1, -1};
         plat::Window w = c.child();
         if (!w || !plat::getClientRect(w, &r)) return -1;
         return int64_t{r.left} * 1000000 + r.top * 10000 + r.right * 100 + r.bottom;
     },
     6432},
    {"InstanceOfAWindow", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         return w ? plat::windowInstance(w) == A() : -1;
     },
     1},
    {"DestroyingAParentDestroysItsChildren", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("Tree");
         if (!c.reg(n, A())) return -1;
         // Made without c.host(), since the row destroys this window itself.
         plat::Window top = contract::hostWindow(64, 32);
         plat::Window mid =
             plat::createWindow(n.c_str(), "", plat::kStyleChild, 0, 0, 32, 16, top, A());
         plat::Window leaf =
             plat::createWindow(n.c_str(), "", plat::kStyleChild, 0, 0, 8, 8, mid, A());
         contract::destroyHostWindow(top);
         plat::Rect r{};
         // The handles of the child and the grandchild are used after the host is gone, and
         // getClientRect must refuse both: 100.
         return (mid && leaf) * 100 + plat::getClientRect(mid, &r) * 10 +
                plat::getClientRect(leaf, &r);
     },
     100},
    {"DestroyingTwice", Display::Any,
     [](Ctx &c) -> int64_t {
         const std::string n = c.name("Twice");
         if (!c.reg(n, A())) return -1;
         // Made without c.window(), so that no further destroy follows when the row ends.
         plat::Window w =
             plat::createWindow(n.c_str(), "", plat::kStyleChild, 0, 0, 8, 8, c.host(), A());
         return plat::destroyWindow(w) * 10 + plat::destroyWindow(w);
     },
     10},

    // Invalid areas and paint.
    {"InvalidAreaIsClippedToTheClientArea", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // Right and bottom lie beyond the 64 x 32 client area and are cut back to it: {50, 20,
         // 64, 32}.
         const plat::Rect r{50, 20, 90, 60};
         plat::invalidateRect(w, &r, false);
         return boundsCode(w);
     },
     50206432},
    {"InvalidAreaWhollyOutsideIsNothing", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // Begins past the right edge at 64 and the bottom edge at 32, so clipping leaves nothing.
         const plat::Rect r{70, 40, 90, 60};
         plat::invalidateRect(w, &r, false);
         return boundsCode(w);
     },
     0},
    {"InvalidAreasAddUp", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // The bounds take the smallest left and top and the largest right and bottom: {2, 3, 30,
         // 12}.
         const plat::Rect a{2, 3, 10, 10}, b{20, 5, 30, 12};
         plat::invalidateRect(w, &a, false);
         plat::invalidateRect(w, &b, false);
         return boundsCode(w);
     },
     2033012},
    {"ValidatingABandAcrossTheInvalidAreaShrinksIt", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // The band spans the full width down to 20, so it takes the upper half of the area and
         // leaves {10, 20, 30, 30}.
         const plat::Rect inv{10, 10, 30, 30}, band{0, 0, 64, 20};
         plat::invalidateRect(w, &inv, false);
         plat::validateRect(w, &band);
         return boundsCode(w);
     },
     10203030},
    {"ValidatingTheMiddleOfTheInvalidAreaKeepsItsBounds", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // What stays invalid is a ring around the middle, no longer a rectangle, yet its outer
         // bounds are unchanged.
         const plat::Rect inv{10, 10, 30, 30}, middle{15, 15, 25, 25};
         plat::invalidateRect(w, &inv, false);
         plat::validateRect(w, &middle);
         return boundsCode(w);
     },
     10103030},
    {"ValidatingOneOfTwoInvalidRectangles", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // v covers a completely and does not touch b, so the bounds shrink to those of b.
         const plat::Rect a{2, 2, 10, 10}, b{20, 20, 30, 30}, v{0, 0, 12, 12};
         plat::invalidateRect(w, &a, false);
         plat::invalidateRect(w, &b, false);
         plat::validateRect(w, &v);
         return boundsCode(w);
     },
     20203030},
    {"ValidatingEverything", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         plat::invalidateRect(w, nullptr, false);
         const int64_t before = boundsCode(w);
         plat::validateRect(w, nullptr);
         // The whole client area packs to 6432 beforehand; times 10 plus a last digit of 0 for
         // nothing left gives 64320.
         return before * 10 + (boundsCode(w) != 0);
     },
     64320},
    {"BeginPaintTakesTheInvalidArea", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         plat::invalidateRect(w, nullptr, false);
         plat::beginPaint(w);
         // Measured between beginPaint and endPaint: the area must be empty as soon as painting
         // begins, not only when it ends.
         const int64_t during = boundsCode(w);
         plat::endPaint(w);
         return during;
     },
     0},
    {"UpdateWindowPaintsOnlyWhatIsInvalid", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         // child() returns with nothing invalid, and clearing the log drops the creation messages,
         // so the first updateWindow must add no paint.
         seen().clear();
         plat::updateWindow(w);
         const int idle = seen().count(plat::kMsgPaint);
         plat::invalidateRect(w, nullptr, false);
         plat::updateWindow(w);
         // The count is cumulative. No paint at first and one after invalidating gives 0 * 10 + 1;
         // a paint too early would show in both digits.
         return idle * 10 + seen().count(plat::kMsgPaint);
     },
     1},
    {"PaintWithNothingInvalidDrawsNothing", Display::Any,
     [](Ctx &c) -> int64_t {
         return paintReaches(
             c, [](plat::Window) {}, 20, 10);
     },
     0},
    {"PaintDrawsInsideTheInvalidArea", Display::Any,
     [](Ctx &c) -> int64_t {
         return paintReaches(
             c,
             [](plat::Window w) {
                 // The probe (4, 4) lies inside this corner and must turn white. The next row
                 // invalidates the same corner and probes (20, 10), which must stay black.
                 const plat::Rect r{0, 0, 8, 8};
                 plat::invalidateRect(w, &r, false);
             },
             4, 4);
     },
     1},
    {"PaintDrawsNothingOutsideTheInvalidArea", Display::Any,
     [](Ctx &c) -> int64_t {
         return paintReaches(
             c,
             [](plat::Window w) {
                 const plat::Rect r{0, 0, 8, 8};
                 plat::invalidateRect(w, &r, false);
             },
             20, 10);
     },
     0},
    {"PaintDrawsNothingInAValidatedHole", Display::Any,
     [](Ctx &c) -> int64_t {
         return paintReaches(
             c,
             [](plat::Window w) {
                 const plat::Rect hole{20, 10, 30, 20};
                 // Invalidate first, then cut the hole. The probe (25, 15) is inside the hole, so
                 // the clip has to follow the exact shape and not merely its bounds.
                 plat::invalidateRect(w, nullptr, false);
                 plat::validateRect(w, &hole);
             },
             25, 15);
     },
     0},

    // Contexts and bitmaps.
    {"ABitmapInOneContextAtATime", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Dc a = c.memoryDc(), b = c.memoryDc();
         const plat::Bitmap bmp = plat::createBitmap(16, 16, 1, 1, nullptr);
         const plat::Gdi oldA = plat::selectObject(a, bmp);
         // The bitmap is still selected into a, so b must refuse it with null. Then a gets its
         // former bitmap back, which leaves this one free to be deleted: 101.
         const plat::Gdi inB = plat::selectObject(b, bmp);
         plat::selectObject(a, oldA);
         const bool deleted = plat::deleteObject(bmp);
         return (oldA != nullptr) * 100 + (inB != nullptr) * 10 + deleted;
     },
     101},
    {"DeletingASelectedBitmapWaitsForItsContext", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Dc dc = c.memoryDc();
         const plat::Bitmap bmp = plat::createBitmap(8, 8, 1, 1, nullptr);
         const plat::Gdi old = plat::selectObject(dc, bmp);
         plat::BitmapInfo info{};
         // Deleting a selected bitmap is accepted at once, but the bitmap must still be
         // describable until the context lets go of it, and gone afterwards: 110.
         const bool deleted = plat::deleteObject(bmp);
         const bool during = plat::getBitmapInfo(bmp, &info);
         plat::selectObject(dc, old);
         const bool after = plat::getBitmapInfo(bmp, &info);
         // Only for a backend that refused the first delete, so that a failing row does not leak
         // the bitmap.
         if (!deleted) plat::deleteObject(bmp);
         return deleted * 100 + during * 10 + after;
     },
     110},
    {"MonochromeBitmapDescription", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Bitmap bmp = c.object(plat::createBitmap(128, 32, 1, 1, nullptr));
         plat::BitmapInfo info{};
         if (!plat::getBitmapInfo(bmp, &info)) return -1;
         // 128 pixels at one bit each take 16 bytes a row, so the code is 128, 32, 16 and 1:
         // 128321601.
         return int64_t{info.width} * 1000000 + info.height * 10000 + info.widthBytes * 100 +
                info.bitsPixel;
     },
     128321601},
    {"MonochromeBitsRoundTrip", Display::Any,
     [](Ctx &c) -> int64_t {
         std::vector<uint8_t> in(512), out(512, 0);
         // 7 is odd, so 256 consecutive bytes all differ, and swapped or shifted bytes show up.
         // The 512 bytes are 32 rows of 16, and 5121 means that all were copied and match.
         for (size_t i = 0; i < in.size(); ++i)
             in[i] = static_cast<uint8_t>(i * 7 + 1);
         const plat::Bitmap bmp = c.object(plat::createBitmap(128, 32, 1, 1, in.data()));
         const int32_t n = plat::getBitmapBits(bmp, 512, out.data());
         return n * 10 + (in == out);
     },
     5121},
    {"DeviceBitmapOfAPaletteDisplay", Display::Palette,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         const plat::Dc dc = plat::getDc(w);
         const plat::Bitmap bmp = c.object(plat::createCompatibleBitmap(dc, 10, 4));
         plat::releaseDc(w, dc);
         plat::BitmapInfo info{};
         if (!plat::getBitmapInfo(bmp, &info)) return -1;
         // 10 pixels at 8 bits take 10 bytes a row: 10 * 100 + 8 = 1008.
         return info.widthBytes * 100 + info.bitsPixel;
     },
     1008},
    {"RasterModeAnswersThePreviousOne", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Dc dc = c.memoryDc();
         return plat::setRop2XorPen(dc) * 100 + plat::setRop2XorPen(dc);
     },
     1307},
    {"ReleasingTheWindowsOwnContext", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         const plat::Dc dc = plat::getDc(w);
         // child() registers its class with kClassOwnDc, so asking again must give the very same
         // context, and releasing it still answers true.
         const plat::Dc again = plat::getDc(w);
         return (dc == again) * 10 + plat::releaseDc(w, dc);
     },
     11},

    // Palettes and their realization.
    {"SelectingAPaletteAnswersThePreviousOne", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Dc dc = c.memoryDc();
         const plat::Palette p = c.palette();
         const plat::Palette first = plat::selectPalette(dc, p, false);
         // Puts the original palette back and must answer p. That also frees p from the context
         // before Ctx deletes it.
         const plat::Palette second = plat::selectPalette(dc, first, false);
         return (first != nullptr && first != p) * 10 + (second == p);
     },
     11},
    {"DeletingASelectedPalette", Display::Any,
     [](Ctx &c) -> int64_t {
         const plat::Dc dc = c.memoryDc();
         const plat::Palette p =
             plat::createPalette(0x300, 1, std::vector<plat::PaletteEntry>{{1, 2, 3, 0}}.data());
         const plat::Palette old = plat::selectPalette(dc, p, false);
         // Unlike c.palette(), nothing is queued to delete p, because the row deletes it here
         // while it is still selected; the later delete runs only if this one was refused.
         const bool deleted = plat::deleteObject(p);
         plat::selectPalette(dc, old, false);
         if (!deleted) plat::deleteObject(p);
         return deleted;
     },
     1},
    {"RealizingInTheForegroundTwice", Display::Palette,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         const plat::Dc dc = plat::getDc(w);
         const plat::Palette p = c.palette(64, 7);
         const plat::Palette old = plat::selectPalette(dc, p, false);
         const int32_t first = plat::realizePalette(dc);
         // Nothing has changed since the first call, so no entry needs remapping and the answer
         // must be 0. How many the first call changed depends on the display, so only "more than
         // zero" is checked.
         const int32_t second = plat::realizePalette(dc);
         plat::unrealizeObject(p);
         plat::selectPalette(dc, old, false);
         plat::releaseDc(w, dc);
         return (first > 0) * 10 + second;
     },
     10},
    {"RealizingOnATrueColourDisplay", Display::TrueColour,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         const plat::Dc dc = plat::getDc(w);
         const plat::Palette p = c.palette(64, 9);
         const plat::Palette old = plat::selectPalette(dc, p, false);
         const int32_t n = plat::realizePalette(dc);
         plat::selectPalette(dc, old, false);
         plat::releaseDc(w, dc);
         return n;
     },
     0},
    {"SystemPaletteEntries", Display::Any,
     [](Ctx &c) -> int64_t {
         plat::Window w = c.child();
         const plat::Dc dc = plat::getDc(w);
         plat::PaletteEntry e[256];
         const uint32_t n = plat::getSystemPaletteEntries(dc, 0, 256, e);
         // Asks for 20 entries from 250, but only 250 to 255 exist, so 6 come back: 256 * 1000 + 6
         // = 256006. A true-colour display answers 0 to both calls.
         const uint32_t tail = plat::getSystemPaletteEntries(dc, 250, 20, e);
         plat::releaseDc(w, dc);
         return n * 1000 + tail;
     },
     256006, 0},

    // Messages to the thread that made a window.
    {"PaletteChangeReachesAWindowOnItsOwnThread", Display::Palette,
     [](Ctx &c) -> int64_t {
         // A top-level window of a thread of its own, which pumps; this
         // thread changes the system palette.
         const std::string n = c.name("Thread");
         if (!c.reg(n, A())) return -1;
         std::atomic<bool> ready{false}, done{false};
         std::thread::id owner;
         // Must happen before the thread starts, or messages its window has already logged would
         // be lost.
         seen().clear();
         std::thread t([&] {
             owner = std::this_thread::get_id();
             // Created on this thread because a window's messages go to the thread that made it.
             // Without a parent it is a top-level window.
             plat::Window w = plat::createWindow(n.c_str(), "thread", plat::kStyleVisible, 0, 0, 32,
                                                 32, nullptr, A());
             ready = true;
             // The deadline turns a message that never comes into a failed row instead of a hang.
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             while (!done && std::chrono::steady_clock::now() < until &&
                    seen().count(plat::kMsgPaletteChanged) == 0)
                 contract::pump(10);
             // Destroyed by the thread that made it, and before join() returns, so the class is
             // free when Ctx unregisters it.
             plat::destroyWindow(w);
         });
         // The palette must not change until the other window exists, or there would be nobody to
         // tell.
         while (!ready)
             std::this_thread::yield();
         plat::Window top = c.host();
         const plat::Dc dc = plat::getDc(top);
         const plat::Palette p = c.palette(64, 11);
         const plat::Palette old = plat::selectPalette(dc, p, false);
         const int32_t changed = plat::realizePalette(dc);
         plat::selectPalette(dc, old, false);
         plat::releaseDc(top, dc);
         // owner and the log are read only after this, when the other thread can no longer write
         // to them.
         t.join();
         done = true;
         const int got = seen().count(plat::kMsgPaletteChanged);
         // Three digits: the realization changed entries, the message arrived, and it arrived on
         // the owner's thread alone. onlyOn is also true for no message at all, which is why got >
         // 0 is checked beside it.
         return (changed > 0) * 100 + (got > 0) * 10 +
                seen().onlyOn(plat::kMsgPaletteChanged, owner);
     },
     111},
};

// GoogleTest finds this by its name and argument type, and prints the row's name instead of its
// raw bytes.
void PrintTo(const Row &row, std::ostream *out) {
    *out << row.name;
}

class Contract : public testing::TestWithParam<Row> {};

// A row's second answer applies only if it was set and the display is not a palette one; otherwise
// both kinds of display share the first.
int64_t expectedOf(const Row &row) {
    if (row.expectedTrueColour != kAsOnPalette && !paletteDisplay()) return row.expectedTrueColour;
    return row.expected;
}

TEST_P(Contract, Answers) {
    const Row &row = GetParam();
    if (row.display == Display::Palette && !paletteDisplay())
        GTEST_SKIP() << "a palette display only";
    if (row.display == Display::TrueColour && paletteDisplay())
        GTEST_SKIP() << "a true-colour display only";
    int64_t answer = 0;
    {
        // The block ends Ctx before the comparison, so clean-up is complete whether or not the
        // answer matches.
        Ctx c;
        answer = row.run(c);
    }
    EXPECT_EQ(answer, expectedOf(row)) << contract::backendName() << ": " << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Contract, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &row) {
                             // Gives names such as Rows/Contract.Answers/EmptyClassName, so a
                             // single row can be picked with a test filter.
                             return std::string(row.param.name);
                         });

class Environment : public testing::Environment {
public:
    void SetUp() override {
        std::string why;
        // Runs before the first test. A fatal failure here keeps GoogleTest from running the rows
        // against a display that is not there.
        if (!contract::start(&why)) FAIL() << why;
    }
};
// The initializer registers the environment before main runs. GoogleTest owns the object from then
// on, so it must not be deleted here.
const auto *const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

} // namespace
