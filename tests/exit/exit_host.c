/*
 * A host written in C that loads the driver at run time, as most hosts do,
 * and ends its process in one of the ways a process can end. Each way is its
 * own process; a clean end is exit status 0, and anything else (a crash in
 * the module's shut-down, an abort, a hang cut off by the test's timeout)
 * fails the test.
 *
 * Usage: exit_host MODULE CASE (exit_host_x11: the same on the X11 backend,
 * on $DISPLAY)
 *   loaded             load the module, use nothing, return from main
 *   window-left-open   open a window, draw into it, return without shutDown
 *   window-shut        open, draw, shut the window, return
 *   unloaded           open, draw, shut, unload the module, return
 *   exit-call          open, draw, leave the window open, call exit()
 *   exit-other-thread  open and draw on the main thread; a second thread
 *                      opens and draws too, then ends the process while
 *                      the main thread waits for it
 *   drawn-on-thread    load on the main thread; a second thread opens,
 *                      draws and shuts a window and ends; main returns
 *   loaded-on-thread   a second thread loads the module and opens a window
 *                      that stays open; the thread ends, main returns
 */
#include "rastrum.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Any function, converted to its real type where it is called. */
typedef void (*AnyFn)(void);

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Module;
static Module loadModule(const char *path) {
    return LoadLibraryA(path);
}
static AnyFn symbol(Module m, const char *name) {
    return (AnyFn)GetProcAddress(m, name);
}
static int unloadModule(Module m) {
    return FreeLibrary(m) ? 0 : -1;
}
static void endProcess(int status) {
    ExitProcess((UINT)status);
}
/* A crash anywhere ends the process with the exception's code rather than
 * starting a debugger, which would end it with status 0. */
static LONG WINAPI crashed(EXCEPTION_POINTERS *e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
static void watchForCrashes(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
}
/* Whether the driver's window class is registered for its module. */
static int classRegistered(Module m) {
    WNDCLASSA wc;
    return GetClassInfoA(m, "Rastrum", &wc) != 0;
}
#else
#include <dlfcn.h>
#include <pthread.h>
typedef void *Module;
static Module loadModule(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static AnyFn symbol(Module m, const char *name) {
    AnyFn f;
    /* The POSIX way to take a function from dlsym. */
    *(void **)&f = dlsym(m, name);
    return f;
}
static int unloadModule(Module m) {
    return dlclose(m);
}
static void endProcess(int status) {
    exit(status);
}
static void watchForCrashes(void) {}
#endif

typedef DriverWindow *(*OpenUpFn)(RastrumHandle, const int32_t *, const int32_t *, uint32_t,
                                  const char *);
typedef int32_t (*WindowFn)(DriverWindow *);
typedef int32_t (*SetColorFn)(DriverWindow *, int32_t, float, float, float);
typedef int32_t (*ClearFn)(DriverWindow *, int32_t *);
typedef int32_t (*PolygonFn)(DriverWindow *, int32_t, ScreenPoint *);
typedef int32_t (*Text2dFn)(DriverWindow *, const int32_t *, const char *);
typedef int32_t (*SetUpdateRectFn)(DriverWindow *, const int32_t *);

#if defined(EXIT_HOST_X11)
int exitHostUseX11(void); /* x11_backend.cpp */
#endif

static const char *modulePath;
static Module module;

static void fail(const char *what) {
    fprintf(stderr, "exit_host: %s\n", what);
    fflush(stderr);
    endProcess(2);
}

static AnyFn need(const char *name) {
    AnyFn p = symbol(module, name);
    if (!p) fail(name);
    return p;
}

static void load(void) {
    module = loadModule(modulePath);
    if (!module) fail("cannot load the module");
}

/* Opens a window and draws a cleared frame, a triangle and a text into it,
 * then paints it: every kind of platform object the driver makes is live. */
static DriverWindow *openAndDraw(void) {
    OpenUpFn openUp = (OpenUpFn)need("openUp");
    SetColorFn setColor = (SetColorFn)need("setColor");
    ClearFn clearFb2d = (ClearFn)need("clearFb2d");
    PolygonFn polygon2d = (PolygonFn)need("polygon2d");
    Text2dFn text2d = (Text2dFn)need("text2d");
    SetUpdateRectFn setUpdateRect = (SetUpdateRectFn)need("setUpdateRect");
    WindowFn updateScreen = (WindowFn)need("updateScreen");

    const int32_t pos[2] = {10, 10}, size[2] = {64, 48};
    /* WS_OVERLAPPEDWINDOW, a top-level window. */
    DriverWindow *w = openUp(NULL, pos, size, 0x00CF0000u, "exit host");
    if (!w) fail("openUp failed");
    setColor(w, RASTRUM_SLOT_FILL, 1.0f, 0.0f, 0.0f);
    clearFb2d(w, NULL);
    ScreenPoint tri[4] = {{4, 4, 0}, {4, 40, 0}, {50, 20, 0}, {0, 0, 0}};
    polygon2d(w, 3, tri);
    const int32_t at[2] = {2, 46};
    text2d(w, at, "exit");
    setUpdateRect(w, NULL);
    updateScreen(w);
    return w;
}

static void shut(DriverWindow *w) {
    WindowFn shutDown = (WindowFn)need("shutDown");
    shutDown(w);
}

#if defined(_WIN32)
static DWORD WINAPI exitingThread(LPVOID unused) {
    (void)unused;
    openAndDraw();
    endProcess(0);
    return 0;
}
static DWORD WINAPI drawingThread(LPVOID unused) {
    (void)unused;
    shut(openAndDraw());
    return 0;
}
static DWORD WINAPI loadingThread(LPVOID unused) {
    (void)unused;
    load();
    openAndDraw();
    return 0;
}
static void runThread(LPTHREAD_START_ROUTINE body) {
    HANDLE t = CreateThread(NULL, 0, body, NULL, 0, NULL);
    if (!t) fail("cannot start a thread");
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
#define EXITING_THREAD exitingThread
#define DRAWING_THREAD drawingThread
#define LOADING_THREAD loadingThread
#else
static void *exitingThread(void *unused) {
    (void)unused;
    openAndDraw();
    endProcess(0);
    return NULL;
}
static void *drawingThread(void *unused) {
    (void)unused;
    shut(openAndDraw());
    return NULL;
}
static void *loadingThread(void *unused) {
    (void)unused;
    load();
    openAndDraw();
    return NULL;
}
static void runThread(void *(*body)(void *)) {
    pthread_t t;
    if (pthread_create(&t, NULL, body, NULL) != 0) fail("cannot start a thread");
    pthread_join(t, NULL);
}
#define EXITING_THREAD exitingThread
#define DRAWING_THREAD drawingThread
#define LOADING_THREAD loadingThread
#endif

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: exit_host MODULE CASE\n");
        return 2;
    }
    modulePath = argv[1];
    const char *c = argv[2];
    watchForCrashes();
#if defined(EXIT_HOST_X11)
    if (!exitHostUseX11()) return 2;
#endif
    if (strcmp(c, "loaded") == 0) {
        load();
        return 0;
    }
    if (strcmp(c, "window-left-open") == 0) {
        load();
        openAndDraw();
        return 0;
    }
    if (strcmp(c, "window-shut") == 0) {
        load();
        shut(openAndDraw());
        return 0;
    }
    if (strcmp(c, "unloaded") == 0) {
        load();
        shut(openAndDraw());
#if defined(_WIN32)
        /* The loader keeps faults in a module's detach to itself: what the
         * shut-down did is checked instead. */
        if (!classRegistered(module)) fail("no window class while loaded");
        const Module unloaded = module;
#endif
        if (unloadModule(module) != 0) fail("cannot unload the module");
#if defined(_WIN32)
        if (classRegistered(unloaded)) fail("window class left after unloading");
#endif
        return 0;
    }
    if (strcmp(c, "exit-call") == 0) {
        load();
        openAndDraw();
        endProcess(0);
        return 3;
    }
    if (strcmp(c, "exit-other-thread") == 0) {
        load();
        openAndDraw();
        runThread(EXITING_THREAD);
        /* The other thread ended the process; getting here is a failure. */
        return 3;
    }
    if (strcmp(c, "drawn-on-thread") == 0) {
        load();
        runThread(DRAWING_THREAD);
        return 0;
    }
    if (strcmp(c, "loaded-on-thread") == 0) {
        runThread(LOADING_THREAD);
        return 0;
    }
    fprintf(stderr, "exit_host: unknown case %s\n", c);
    return 2;
}
