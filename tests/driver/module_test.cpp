// Loading the module registers the window class and builds the palette;
// unloading it takes both away again.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Registration is probed by use: a window of the class can be created only while the class is
// registered. A probe that does open is destroyed at once, so asking leaves no window behind.
bool classRegistered() {
    plat::Window probe = plat::createWindow("Rastrum", "probe", plat::kStyleOverlappedWindow, 0, 0,
                                            8, 8, nullptr, nullptr);
    if (!probe) return false;
    plat::destroyWindow(probe);
    return true;
}

TEST(Module, LoadAndUnloadRunStartUpAndShutDown) {
    // The module must not be loaded yet. With an earlier handle still open, dlopen would only
    // raise the reference count and start-up would not run here.
    ASSERT_FALSE(classRegistered());
    const int32_t objects = offscreen::liveGdiObjects();

    void *module = dlopen(RASTRUM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_TRUE(classRegistered());
    EXPECT_EQ(offscreen::liveGdiObjects(), objects + 1) << "the palette object";

    using OpenUp =
        DriverWindow *(*)(RastrumHandle, const int32_t *, const int32_t *, uint32_t, const char *);
    using ShutDown = int32_t (*)(DriverWindow *);
    // dlsym returns an untyped pointer, so the compiler cannot check these casts. The two aliases
    // must be kept equal to the exported signatures by hand.
    auto open = reinterpret_cast<OpenUp>(dlsym(module, "openUp"));
    auto close = reinterpret_cast<ShutDown>(dlsym(module, "shutDown"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_NE(dlsym(module, "WEP"), nullptr);
    const int32_t pos[2] = {0, 0}, size[2] = {16, 16};
    DriverWindow *w = open(nullptr, pos, size, plat::kStyleOverlappedWindow, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->colorIndex[RASTRUM_COLOR_CLEAR], 203);
    // The window is shut before dlclose, because after the unload both the code behind this
    // pointer and the driver's window handling may be gone.
    close(w);

    ASSERT_EQ(dlclose(module), 0);
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(offscreen::liveGdiObjects(), objects);
}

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
    // EXPECT rather than ASSERT lets the loop go on after a missing export, so one run names them
    // all.
    for (const char *name : names)
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    // The lookup must fail here: a null result means that the symbol is not exported.
    EXPECT_EQ(dlsym(module, "attachModule"), nullptr) << "start-up is internal";
    dlclose(module);
}

} // namespace
