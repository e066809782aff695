// choice.cpp - the platform calls of a host program, passed on to the
// backend it chose (see backend_choice.h).
//
// The program exports these definitions (it is linked with -rdynamic), and a
// program's symbols come first when the dynamic linker binds a module's
// references, so the driver and the plug-ins reach them too. Each backend's
// own definition of a call is found by the call's symbol name, which dladdr
// gives for the definition here.
#include "platform/backend_choice.h"

#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

// One list feeds the enum, the address table and the name table below, so their order can't drift
// apart. A new call needs an entry here and a forwarder in namespace plat further down; a
// forwarder without an entry doesn't compile, as its call_ constant is missing. A listed name
// can't be overloaded, because &plat::name has to mean one function.
#define PLATFORM_CALLS(X)                                                                          \
    X(registerClass)                                                                               \
    X(unregisterClass)                                                                             \
    X(adjustWindowRect)                                                                            \
    X(windowInstance)                                                                              \
    X(createWindow)                                                                                \
    X(destroyWindow)                                                                               \
    X(setWindowWord)                                                                               \
    X(getWindowWord)                                                                               \
    X(defWindowProc)                                                                               \
    X(sendMessage)                                                                                 \
    X(getClientRect)                                                                               \
    X(invalidateRect)                                                                              \
    X(validateRect)                                                                                \
    X(updateWindow)                                                                                \
    X(beginPaint)                                                                                  \
    X(endPaint)                                                                                    \
    X(getDc)                                                                                       \
    X(releaseDc)                                                                                   \
    X(createCompatibleDc)                                                                          \
    X(deleteDc)                                                                                    \
    X(selectObject)                                                                                \
    X(deleteObject)                                                                                \
    X(createCompatibleBitmap)                                                                      \
    X(createBitmap)                                                                                \
    X(setBitmapBits)                                                                               \
    X(getBitmapBits)                                                                               \
    X(getBitmapInfo)                                                                               \
    X(createBitmapIndirect)                                                                        \
    X(bitBlt)                                                                                      \
    X(createPalette)                                                                               \
    X(selectPalette)                                                                               \
    X(realizePalette)                                                                              \
    X(unrealizeObject)                                                                             \
    X(getSystemPaletteEntries)                                                                     \
    X(updateColors)                                                                                \
    X(getTextExtent)                                                                               \
    X(textOut)                                                                                     \
    X(stockNullBrush)                                                                              \
    X(stockWhitePen)                                                                               \
    X(setRop2XorPen)                                                                               \
    X(rectangle)                                                                                   \
    X(isPaletteDevice)                                                                             \
    X(setIndexedBits)                                                                              \
    X(messageBox)

namespace {

// Index of a call in each table. The values follow the list from 0, so registerClass is 0,
// unregisterClass 1 and messageBox 43, and kCalls, coming last, is the number of entries, 44.
enum Call : int {
#define PLATFORM_CALL_ID(name) call_##name,
    PLATFORM_CALLS(PLATFORM_CALL_ID)
#undef PLATFORM_CALL_ID
        kCalls
};

// This program's own definitions, whose names the backends share.
void *const kOwn[kCalls] = {
#define PLATFORM_CALL_OWN(name) reinterpret_cast<void *>(&plat::name),
    PLATFORM_CALLS(PLATFORM_CALL_OWN)
#undef PLATFORM_CALL_OWN
};

// Plain names for the messages of broken(). They can't serve for the lookup, since C++ symbols
// carry the namespace and the parameter types in their mangled form.
const char *const kNames[kCalls] = {
#define PLATFORM_CALL_NAME(name) #name,
    PLATFORM_CALLS(PLATFORM_CALL_NAME)
#undef PLATFORM_CALL_NAME
};

// One backend's addresses, indexed by Call. The function types are lost in the void pointers and
// put back by TO, so an entry must be read with the constant of its own call.
struct Backend {
    void *call[kCalls] = {};
};

// Ends the process, so resolve() can go on after each check without handling failure, and a
// finished table has no null entries.
[[noreturn]] void broken(const char *library, const char *what) {
    std::fprintf(stderr, "platform: %s: %s\n", library, what);
    std::abort();
}

// Every call of the backend library (already loaded with the program).
Backend resolve(const char *library) {
    // RTLD_NOLOAD gives a handle just for a library that is already in the process and null
    // otherwise. A wrong library name therefore ends in broken() and doesn't bring in a second
    // backend.
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) broken(library, "not loaded with the program");
    Backend b;
    for (int c = 0; c < kCalls; ++c) {
        Dl_info info{};
        // dladdr reports the nearest exported symbol at or below an address. Without the
        // comparison with dli_saddr, a definition that isn't exported could pass under the name of
        // its neighbour, and the table would get the wrong function.
        if (!dladdr(kOwn[c], &info) || !info.dli_sname || info.dli_saddr != kOwn[c])
            broken(kNames[c], "the program does not export its platform calls (link it with "
                              "-rdynamic)");
        // The search through this handle covers the library and what it depends on, in that order.
        // A lookup in the global scope would find the program's own definition first.
        b.call[c] = dlsym(handle, info.dli_sname);
        // An entry equal to our own definition would make the forwarder call itself without end,
        // so it counts as missing.
        if (!b.call[c] || b.call[c] == kOwn[c]) broken(library, kNames[c]);
    }
    dlclose(handle); // still loaded: the program needs it
    return b;
}

// Resolved at the first call that needs it, once, even if several threads arrive together: C++
// makes the others wait for the static to be set up. A program that calls useX11 before any
// platform call doesn't resolve this table.
const Backend &offscreenBackend() {
    static const Backend b = resolve(PLATFORM_OFFSCREEN_LIBRARY);
    return b;
}

// Kept apart from the off-screen table, so that its address can stand for the choice in useX11 and
// usingX11.
const Backend &x11Backend() {
    static const Backend b = resolve(PLATFORM_X11_LIBRARY);
    return b;
}

// Null means that no choice was made and the off-screen backend serves. Otherwise it points at the
// static table in x11Backend, which isn't changed once built, so readers need no lock.
std::atomic<const Backend *> chosen{nullptr};

// Looks at the choice again on each call, so a switch takes effect with the next one. The acquire
// pairs with the release in useX11: a thread that sees the pointer also sees the filled table.
// Both arms of the conditional are references to a table, so nothing is copied.
void *target(Call c) {
    const Backend *b = chosen.load(std::memory_order_acquire);
    return (b ? *b : offscreenBackend()).call[c];
}

} // namespace

namespace platform_choice {

// The table is resolved before the pointer is stored, so no thread can be sent to a half-filled
// one. A library that can't be resolved ends the process in broken(); the result is true whenever
// the call returns, and the string isn't touched. Windows and handles made earlier aren't carried
// over, so the choice belongs before the first platform call.
bool useX11(std::string *) {
    chosen.store(&x11Backend(), std::memory_order_release);
    return true;
}

// The comparison needs the X11 table's address, so asking resolves that table too, even in a
// program that stays off-screen. The X11 library must be loaded for this as well.
bool usingX11() {
    return chosen.load(std::memory_order_acquire) == &x11Backend();
}

} // namespace platform_choice

// Casts the entry back to the exact type of the forwarder of the same name. The lookup by mangled
// name fails if a backend's parameters differ, but the return type of an ordinary function isn't
// part of that name, so a change there must be made in the backends by hand.
#define TO(name) reinterpret_cast<decltype(&plat::name)>(target(call_##name))

namespace plat {

// Like the forwarders after it, this passes its arguments on unchanged and unchecked: what a null
// pointer or a bad handle does is up to the backend. Here target() reads entry 0 of the chosen
// table.
bool registerClass(const char *className, uint32_t classStyle, WindowProc proc,
                   int32_t windowExtraBytes, Instance instance) {
    return TO(registerClass)(className, classStyle, proc, windowExtraBytes, instance);
}
bool unregisterClass(const char *className, Instance instance) {
    return TO(unregisterClass)(className, instance);
}
void adjustWindowRect(Rect *rect, uint32_t style) {
    TO(adjustWindowRect)(rect, style);
}
Instance windowInstance(Window window) {
    return TO(windowInstance)(window);
}
// The handle comes from the backend in effect now and is handed out as it is, with no note of
// which backend made it.
Window createWindow(const char *className, const char *name, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, Window parent, Instance instance) {
    return TO(createWindow)(className, name, style, x, y, width, height, parent, instance);
}
bool destroyWindow(Window window) {
    return TO(destroyWindow)(window);
}
void setWindowWord(Window window, int32_t byteOffset, intptr_t value) {
    TO(setWindowWord)(window, byteOffset, value);
}
intptr_t getWindowWord(Window window, int32_t byteOffset) {
    return TO(getWindowWord)(window, byteOffset);
}
intptr_t defWindowProc(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return TO(defWindowProc)(window, msg, wParam, lParam);
}
// No lock is held while the backend runs, so a window procedure reached from here can call any
// platform function again.
intptr_t sendMessage(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return TO(sendMessage)(window, msg, wParam, lParam);
}
bool getClientRect(Window window, Rect *rect) {
    return TO(getClientRect)(window, rect);
}
bool invalidateRect(Window window, const Rect *rect, bool erase) {
    return TO(invalidateRect)(window, rect, erase);
}
bool validateRect(Window window, const Rect *rect) {
    return TO(validateRect)(window, rect);
}
bool updateWindow(Window window) {
    return TO(updateWindow)(window);
}
Dc beginPaint(Window window) {
    return TO(beginPaint)(window);
}
void endPaint(Window window) {
    TO(endPaint)(window);
}
Dc getDc(Window window) {
    return TO(getDc)(window);
}
int32_t releaseDc(Window window, Dc dc) {
    return TO(releaseDc)(window, dc);
}
Dc createCompatibleDc(Dc dc) {
    return TO(createCompatibleDc)(dc);
}
bool deleteDc(Dc dc) {
    return TO(deleteDc)(dc);
}
Gdi selectObject(Dc dc, Gdi object) {
    return TO(selectObject)(dc, object);
}
// Goes to the backend in effect at this moment, not to the one that made the object.
bool deleteObject(Gdi object) {
    return TO(deleteObject)(object);
}
Bitmap createCompatibleBitmap(Dc dc, int32_t width, int32_t height) {
    return TO(createCompatibleBitmap)(dc, width, height);
}
Bitmap createBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel,
                    const void *bits) {
    return TO(createBitmap)(width, height, planes, bitsPerPixel, bits);
}
int32_t setBitmapBits(Bitmap bitmap, uint32_t bytes, const void *bits) {
    return TO(setBitmapBits)(bitmap, bytes, bits);
}
int32_t getBitmapBits(Bitmap bitmap, int32_t bytes, void *bits) {
    return TO(getBitmapBits)(bitmap, bytes, bits);
}
bool getBitmapInfo(Bitmap bitmap, BitmapInfo *info) {
    return TO(getBitmapInfo)(bitmap, info);
}
Bitmap createBitmapIndirect(const BitmapInfo *info) {
    return TO(createBitmapIndirect)(info);
}
bool bitBlt(Dc dst, int32_t x, int32_t y, int32_t width, int32_t height, Dc src, int32_t srcX,
            int32_t srcY) {
    return TO(bitBlt)(dst, x, y, width, height, src, srcX, srcY);
}
Palette createPalette(uint16_t version, uint16_t count, const PaletteEntry *entries) {
    return TO(createPalette)(version, count, entries);
}
Palette selectPalette(Dc dc, Palette palette, bool forceBackground) {
    return TO(selectPalette)(dc, palette, forceBackground);
}
int32_t realizePalette(Dc dc) {
    return TO(realizePalette)(dc);
}
bool unrealizeObject(Gdi object) {
    return TO(unrealizeObject)(object);
}
uint32_t getSystemPaletteEntries(Dc dc, uint32_t first, uint32_t count, PaletteEntry *out) {
    return TO(getSystemPaletteEntries)(dc, first, count, out);
}
bool updateColors(Dc dc) {
    return TO(updateColors)(dc);
}
bool getTextExtent(Dc dc, const char *text, int32_t len, Size *size) {
    return TO(getTextExtent)(dc, text, len, size);
}
bool textOut(Dc dc, int32_t x, int32_t y, const char *text, int32_t len) {
    return TO(textOut)(dc, x, y, text, len);
}
// With no handle among the arguments, the current choice alone decides whose object is returned.
Gdi stockNullBrush() {
    return TO(stockNullBrush)();
}
Gdi stockWhitePen() {
    return TO(stockWhitePen)();
}
int32_t setRop2XorPen(Dc dc) {
    return TO(setRop2XorPen)(dc);
}
bool rectangle(Dc dc, int32_t left, int32_t top, int32_t right, int32_t lower) {
    return TO(rectangle)(dc, left, top, right, lower);
}
bool isPaletteDevice(Dc dc) {
    return TO(isPaletteDevice)(dc);
}
int32_t setIndexedBits(Dc dc, int32_t width, int32_t height, const uint8_t *indices,
                       const PaletteEntry *colours, uint32_t colourCount) {
    return TO(setIndexedBits)(dc, width, height, indices, colours, colourCount);
}
int32_t messageBox(Window parent, const char *text, const char *caption, uint32_t type) {
    return TO(messageBox)(parent, text, caption, type);
}

} // namespace plat
