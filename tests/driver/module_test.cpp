// Loading the module registers the window class and builds the palette;
// unloading it takes both away again.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <vector>

namespace {

// Finds out whether the class exists by trying to create a window of it, which fails for an
// unregistered class. The probe is destroyed at once, so asking leaves no window behind.
bool classRegistered() {
    plat::Window probe = plat::createWindow("Rastrum", "probe", plat::kStyleOverlappedWindow, 0, 0,
                                            8, 8, nullptr, nullptr);
    if (!probe) return false;
    plat::destroyWindow(probe);
    return true;
}

TEST(Module, LoadAndUnloadRunStartUpAndShutDown) {
    // The class has to be absent at the start; otherwise the check after dlopen could not show
    // that loading registered it.
    ASSERT_FALSE(classRegistered());
    const int32_t objects = offscreen::liveGdiObjects();

    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // module's names out of global lookup, so the exports are fetched with dlsym.
    void *module = dlopen(RASTRUM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_TRUE(classRegistered());
    EXPECT_EQ(offscreen::liveGdiObjects(), objects + 1) << "the palette object";

    using OpenUp =
        DriverWindow *(*)(RastrumHandle, const int32_t *, const int32_t *, uint32_t, const char *);
    using ShutDown = int32_t (*)(DriverWindow *);
    // dlsym gives an untyped pointer, so the compiler cannot check these casts: OpenUp and
    // ShutDown must be kept in step with the declarations in rastrum.h.
    auto open = reinterpret_cast<OpenUp>(dlsym(module, "openUp"));
    auto close = reinterpret_cast<ShutDown>(dlsym(module, "shutDown"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_NE(dlsym(module, "WEP"), nullptr);
    const int32_t pos[2] = {0, 0}, size[2] = {16, 16};
    DriverWindow *w = open(nullptr, pos, size, plat::kStyleOverlappedWindow, "w");
    ASSERT_NE(w, nullptr);
    // A new record already has its clear colour index, before any setColor call.
    EXPECT_EQ(w->colorIndex[RASTRUM_COLOR_CLEAR], 203);
    // The window goes before the module does, because open, close and the code serving the window
    // live in the module and are gone after dlclose.
    close(w);

    // A zero answer says only that the reference was dropped. The two checks that follow show that
    // the shut-down code ran: the class is gone and the object count is back at its value from
    // before the load.
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(offscreen::liveGdiObjects(), objects);
}

// The exports that the shut-down test calls, resolved from a loaded module.
#define WEP_TEST_EXPORTS(X)                                                                        \
    X(WEP)                                                                                         \
    X(openUp)                                                                                      \
    X(shutDown)                                                                                    \
    X(setColor)                                                                                    \
    X(clearFb3d)                                                                                   \
    X(writePixels)                                                                                 \
    X(text2d)                                                                                      \
    X(setUpdateRect)                                                                               \
    X(updateScreen)                                                                                \
    X(polyline2d)                                                                                  \
    X(cPolyline3d)                                                                                 \
    X(polygon2d)                                                                                   \
    X(cPolygon3d)                                                                                  \
    X(ctPolygon3d)                                                                                 \
    X(setTexData)

// Expands WEP_TEST_EXPORTS twice: once to declare a pointer member per export, once to look each
// up by its own name. To call a further export in the test, add it to that list alone. The members
// are null until resolve has run, and dangle once the module is closed.
struct Exports {
// The type comes from the header's declaration, so it cannot drift from it. decltype does not
// evaluate its operand, so this needs no link to the function, and the leading :: selects the
// global function over the member of the same name.
#define WEP_TEST_DECLARE(name) decltype(&::name) name = nullptr;
    WEP_TEST_EXPORTS(WEP_TEST_DECLARE)
#undef WEP_TEST_DECLARE
    bool resolve(void *module) {
        // Stays true only if every name was found. In the macro below the old value stands to the
        // right of &&, so the lookup still runs for the remaining names after one has failed.
        bool ok = true;
#define WEP_TEST_RESOLVE(name)                                                                     \
    ok = (name = reinterpret_cast<decltype(name)>(dlsym(module, #name))) != nullptr && ok;
        WEP_TEST_EXPORTS(WEP_TEST_RESOLVE)
#undef WEP_TEST_RESOLVE
        return ok;
    }
};

// Ignores its inputs and writes 1 to the three result components. It gives ctPolygon3d a working
// callback, so a missing callback cannot be the reason that nothing is drawn.
int32_t whiteTexture(void *, const float *, const float *, const float *, const float *,
                     float *result) {
    result[0] = result[1] = result[2] = 1;
    return 0;
}

// A host may call WEP itself: afterwards no window can be opened, and a
// window still open draws nothing that needs the module's tables, but no
// call on it crashes, and it still closes.
TEST(Module, CallsAfterWepAreSafe) {
    void *module = dlopen(RASTRUM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    Exports x;
    ASSERT_TRUE(x.resolve(module));
    const int32_t pos[2] = {0, 0}, size[2] = {32, 24};
    // This window must be opened before WEP, since openUp answers null from then on.
    DriverWindow *w = x.openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "before");
    ASSERT_NE(w, nullptr);

    // WEP leaves the module loaded, so the pointers in x stay callable until dlclose.
    x.WEP(module);
    EXPECT_EQ(x.openUp(nullptr, pos, size, plat::kStyleOverlappedWindow, "after"), nullptr);
    EXPECT_EQ(x.WEP(module), 0) << "a second WEP finds no class";

    x.setColor(w, RASTRUM_SLOT_LINE, 1, 0, 0);
    x.setColor(w, RASTRUM_SLOT_FILL, 0, 1, 0);
    EXPECT_EQ(w->colorIndex[RASTRUM_COLOR_FILL], 35) << "the colour is kept";
    x.clearFb3d(w, nullptr);
    // Copies the 32 x 24 frame right after the clear. The drawing calls below are compared with
    // this copy, so nothing that may change the frame belongs between them and the comparison
    // except the calls under test.
    const std::vector<uint8_t> cleared(w->frameBuffer, w->frameBuffer + 32 * 24);
    // The triangle lies well inside the window, so clipping cannot explain an unchanged frame.
    // Three points are passed; the fourth record is zero.
    ScreenPoint pts[4] = {{2, 2, 70000}, {20, 2, 70000}, {2, 20, 70000}, {}};
    ColorRGB colors[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}};
    TexUVW tex[4] = {};
    x.setTexData(w, &whiteTexture, nullptr);
    const uint8_t rgbx[8] = {255, 0, 0, 0, 0, 255, 0, 0};
    EXPECT_EQ(x.writePixels(w, 0, 0, 2, rgbx), 0);
    x.polyline2d(w, 3, pts, 1, nullptr);
    x.cPolyline3d(w, 3, pts, colors, 1, nullptr);
    x.polygon2d(w, 3, pts);
    x.cPolygon3d(w, 3, pts, colors);
    x.ctPolygon3d(w, 3, pts, colors, tex);
    EXPECT_TRUE(std::equal(cleared.begin(), cleared.end(), w->frameBuffer))
        << "nothing drawn without the module's tables";
    const int32_t at[2] = {1, 20};
    // Text comes after the frame comparison because it still works in this state and is not
    // required to leave the frame alone.
    EXPECT_GT(x.text2d(w, at, "Hg"), 0) << "text needs no module table";
    x.setUpdateRect(w, nullptr);
    x.updateScreen(w);
    // Activation reaches the window after WEP has run; a negative result would be a failure.
    EXPECT_GE(offscreen::activateWindow(w->hwnd), 0) << "a palette event";
    x.shutDown(w);
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_FALSE(classRegistered());
}

// dlsym matches names exactly, so a C++ mangled export would not be found under its plain name. An
// export added to the module needs its name added to this table to be covered.
TEST(Module, ExportsCarryUndecoratedNames) {
    void *module = dlopen(RASTRUM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const char *names[] = {
        "setColor",     "WEP",           "openUp",        "shutDown",    "setConfigVec",
        "getConfigVec", "setUpdateRect", "updateScreen",  "clearFb2d",   "clearFb3d",
        "getBufSize",   "getBuf",        "setBuf",        "writePixels", "text2d",
        "text3d",       "xorBox",        "getExportData", "setTexData",  "polyline2d",
        "cPolyline2d",  "tPolyline2d",   "ctPolyline2d",  "polyline3d",  "cPolyline3d",
        "tPolyline3d",  "ctPolyline3d",  "polygon2d",     "cPolygon2d",  "tPolygon2d",
        "ctPolygon2d",  "polygon3d",     "cPolygon3d",    "tPolygon3d",  "ctPolygon3d"};
    for (const char *name : names)
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    // The reverse check: this function must not be visible to a host.
    EXPECT_EQ(dlsym(module, "attachModule"), nullptr) << "start-up is internal";
    dlclose(module);
}

} // namespace
