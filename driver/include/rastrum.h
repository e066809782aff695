/*
 * rastrum.h - the rastrum software display driver, everything a host needs.
 *
 * rastrum draws a host's viewports for a 256-colour palette display. A host
 * opens one driver window per viewport with openUp(), sets colours
 * (setColor), drawing flags (setConfigVec) and a texture callback
 * (setTexData), clears and draws into the window's frame buffer of device
 * palette indices and its 16-bit depth buffer, and presents the result with
 * setUpdateRect() + updateScreen(). shutDown() closes the window and frees
 * its record.
 *
 * Colours are float components in 0 ... 1. Every colour is reduced to a fixed
 * 217-colour logical palette (a 5 x 8 x 5 cube, indices 0 ... 199, and a
 * 17-step grey ramp, 200 ... 216) and stored as the nearest system palette
 * entry. Shaded polygons are ordered-dithered onto the cube; lines are not.
 *
 * Caller's contract (the driver validates nothing it need not):
 *  - line vertices lie inside the buffer; polygon vertices have
 *    0 <= x < width and 0 <= y <= 1023, and polygons are convex and
 *    counter-clockwise on the screen (x to the right, y downward);
 *  - every per-vertex array passed to a closing export has room for n + 1
 *    elements: element 0 is copied into element n before drawing;
 *  - 3D vertex z lies in zRangeLow ... zRangeHigh of the record (20.12 fixed
 *    point; the depth buffer keeps z >> 12, 0 is the farthest value, ties
 *    pass the depth test);
 *  - texture coordinates and their differences stay within +-32767.
 * Input outside the contract never reads or writes outside a buffer or table.
 *
 * Null pointers: a call given a null record, or a null array or pointer
 * where it needs one (the vertex, colour and texture arrays, pos and size
 * of openUp, out of getBufSize, dst and src of getBuf and setBuf, rgbx of
 * writePixels, pos, p and s of the text calls), does nothing and answers 0,
 * as a drawing export that draws nothing does; openUp and getExportData
 * answer null. The optional pointers stay optional: rect of the clears,
 * setUpdateRect and setBuf, edgeFlags of the lines, callback and data of
 * setTexData, parent and name of openUp; shutDown(null) does nothing.
 *
 * Text costs what the 128 x 32 text image can hold, not the string's
 * length: the string is read only as far as the characters that can reach
 * the image (at most 1024 characters when they do not move the pen).
 *
 * Work per call: coordinates up to +-2^20 (1048576) are drawn, primitives
 * reaching beyond that are dropped. A segment is walked only over its
 * pixels inside the buffer, and a polygon edge only over the rows of the
 * buffer (at most 1024) and the columns of the buffer that it crosses,
 * however far outside the buffer its vertices lie. A polyline therefore
 * costs in proportion to its vertex count plus the pixels it can write. A
 * convex polygon crosses each row with two edges at most, so it costs its
 * vertex count plus twice the rows it covers plus its pixels; a polygon
 * outside the contract (not convex) can cost up to its vertex count times
 * the buffer's rows plus columns.
 *
 * Drawing changes only memory; the window shows the frame buffer when it
 * paints. A texture callback must not start another polygon fill.
 *
 * Answers. openUp() answers the record or null; WEP, getConfigVec,
 * updateScreen, getBufSize, getBuf, setBuf, text2d, text3d and
 * getExportData answer what their comments below say. Every other export
 * (the sixteen drawing exports, setColor, setTexData, setConfigVec,
 * setUpdateRect, the clears, writePixels, xorBox, shutDown) answers 0,
 * which means neither success nor failure: those calls report nothing, and
 * cannot fail for arguments inside the contract.
 *
 * Reading the picture back. The frame buffer holds device palette indices;
 * the colours the window shows are those of the system palette:
 *  - on the off-screen window system (Linux), offscreenReadScreenRgb() of
 *    <platform/offscreen_c.h> gives what the top-level window that holds
 *    the driver window last presented, as RGB rows from the top, after
 *    setUpdateRect() + updateScreen(); link the platform library too
 *    (pkg-config rastrum-platform, CMake rastrum::platform);
 *  - on Win32, getExportData(w, 0) gives a device bitmap of the picture as
 *    last painted, which GetDIBits() turns into RGB (BGR order, rows from
 *    the bottom unless the height asked for is negative);
 *  - on the X11 window system (a host that chooses it, as viewport's view
 *    command does) the X server shows the window; XGetImage() reads it.
 * getBuf() gives the raw frame buffer (palette indices) on every platform.
 * examples/c-host/main.c does each of these in a few lines.
 *
 * Threads:
 *  - openUp() and shutDown() may be called from any thread, on several
 *    threads at the same time.
 *  - A window is used by one thread at a time: calls that name the same
 *    window must not overlap; the host orders them (a lock of its own, or
 *    one thread per window).
 *  - The thread that opens a window is the window's own thread. On Win32
 *    the window's messages (painting, palette events, and the private
 *    message of shutDown) are handled on it, so shutDown(), updateScreen(),
 *    xorBox() and getExportData() are called on that thread or while it
 *    dispatches messages, and a window not shut before its thread ends is
 *    destroyed with the thread. On the off-screen and X11 window systems
 *    any thread may make these calls too, but what the window system sends
 *    on its own account (paints, palette events, on X11 a size the user
 *    gave) still reaches the window on its own thread, when that thread
 *    next calls in or reads its events. The other calls for a window
 *    (setColor, setConfigVec, setTexData, setUpdateRect, the clears, buffer
 *    services, text and the sixteen drawing exports) may come from any
 *    thread, one at a time.
 *  - Drawing on different windows from different threads is safe, polygon
 *    fills included: each window gets the picture it would get alone. A
 *    texture callback is called on the drawing thread, during the call.
 *  - The map from colour indices to device colours is shared by all
 *    windows; a palette event rebuilds it on the thread of the window that
 *    handles it. Pixels keep the device colour they were drawn with, so a
 *    picture drawn while the system palette changes may mix old and new
 *    device colours.
 *
 * Process exit: a host need not shut its windows or unload the module
 * (dlclose, FreeLibrary) before the process ends, and may end it from any
 * thread; the module's shut-down is safe at unload and at exit alike (on
 * Win32, at process exit it calls nothing and leaves the process's memory
 * and window-system objects to the system). Do not end the process while
 * another thread is inside a call of the driver, and shut every window
 * before unloading the module: a window left open keeps the module's window
 * procedure, which unloading takes away.
 */
#ifndef RASTRUM_H
#define RASTRUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(RASTRUM_BUILDING)
#define RASTRUM_API __declspec(dllexport)
#else
#define RASTRUM_API __declspec(dllimport)
#endif
#else
#define RASTRUM_API __attribute__((visibility("default")))
#endif

/* Platform handles (HWND, HDC, HBITMAP, HGDIOBJ, HPALETTE, HINSTANCE on
 * Win32; objects of the off-screen window system elsewhere). */
typedef void *RastrumHandle;

/* A vertex in frame-buffer pixels; z is 20.12 fixed-point depth (3D only). */
typedef struct ScreenPoint {
    int32_t x, y, z;
} ScreenPoint;

/* A per-vertex colour, each component in 0 ... 1. */
typedef struct ColorRGB {
    float r, g, b;
} ColorRGB;

/* Per-vertex texture coordinates; only the host's callback gives them a
 * meaning. */
typedef struct TexUVW {
    float u, v, w;
} TexUVW;

/*
 * Called once per textured pixel about to be written, after the depth and
 * stipple tests. base: the untextured colour (r, g, b); uvw: the coordinate
 * at the pixel; dx, dy: change of u, v, w to the next pixel of the span and
 * to the next scan line (both null for lines); result: the pixel's colour,
 * which the callback must fill completely. The return value is ignored.
 */
typedef int32_t (*TexCallback)(void *data, const float *base, const float *uvw, const float *dx,
                               const float *dy, float *result);

/* Colour slots of setColor(). */
enum {
    RASTRUM_SLOT_LINE = 0,
    RASTRUM_SLOT_FILL = 1,
    RASTRUM_SLOT_TEXT = 2,
    RASTRUM_SLOT_CLEAR = 3
};

/* Order of the five entries of colorIndex and deviceIndex. */
enum {
    RASTRUM_COLOR_LINE = 0,
    RASTRUM_COLOR_SECONDARY = 1,
    RASTRUM_COLOR_FILL = 2,
    RASTRUM_COLOR_TEXT = 3,
    RASTRUM_COLOR_CLEAR = 4
};

/* setConfigVec() bits; every other bit is kept (getConfigVec) and has no
 * effect. */
enum {
    RASTRUM_THICK_LINES = 0x400,     /* lines two pixels wide */
    RASTRUM_STIPPLE = 0x800,         /* fills draw only the pixels with x + y odd */
    RASTRUM_SECONDARY_EDGES = 0x4000 /* polyline segments flagged secondary are drawn */
};

/*
 * openUp()'s style: the window style of the platform, passed through to the
 * window system as Win32 defines it. The client area is always the size
 * asked for; a frame lies outside it (openUp() computes the outer size).
 *
 *   RASTRUM_STYLE_CHILD    a child window inside parent, at pos in the
 *                          parent's client area. Without a parent, openUp()
 *                          answers null on Win32 and off-screen; X11 makes a
 *                          top-level window.
 *   RASTRUM_STYLE_VISIBLE  shown at once: Win32 shows the window, X11 maps
 *                          it on the display. Off-screen nothing is shown,
 *                          and the picture is kept with or without it.
 *   RASTRUM_STYLE_BORDER   a thin frame: drawn by Win32; off-screen one pixel
 *                          around the client area; none on X11, where the
 *                          window manager frames top-level windows.
 *   RASTRUM_STYLE_CAPTION  a title bar and a thin frame: drawn by Win32;
 *                          off-screen a bar above the client area; none on
 *                          X11 (the window manager's).
 *   RASTRUM_STYLE_OVERLAPPEDWINDOW  a top-level window with title bar,
 *                          sizing frame and window-menu buttons on Win32;
 *                          off-screen as CAPTION; on X11 the window
 *                          manager's frame.
 *
 * 0 is a top-level window without a frame, hidden: what a host wants for an
 * off-screen picture on Linux. A Win32 top-level window that is to be seen
 * takes RASTRUM_STYLE_OVERLAPPEDWINDOW | RASTRUM_STYLE_VISIBLE; a viewport
 * inside a host window takes RASTRUM_STYLE_CHILD | RASTRUM_STYLE_VISIBLE on
 * every platform. Other Win32 style bits are passed on unchanged and mean on
 * Win32 what they mean there; the other window systems ignore them.
 */
#define RASTRUM_STYLE_CHILD 0x40000000u
#define RASTRUM_STYLE_VISIBLE 0x10000000u
#define RASTRUM_STYLE_BORDER 0x00800000u
#define RASTRUM_STYLE_CAPTION 0x00C00000u
#define RASTRUM_STYLE_OVERLAPPEDWINDOW 0x00CF0000u

/* The private message that shutDown() sends to the driver window. */
#define RASTRUM_MSG_DESTROY 3025

/*
 * The per-window record. openUp() creates it and the host passes it back to
 * every call; the host may read its fields. The driver writes zRangeLow and
 * zRangeHigh for the host and never reads them.
 */
typedef struct DriverWindow {
    RastrumHandle hwnd;      /* the driver window */
    int32_t zRangeLow;       /* 65536: lowest vertex z (depth 16) */
    int32_t zRangeHigh;      /* 268365825 = 4095 * 65535: highest vertex z (depth 65519) */
    float redScale;          /* 327675 = 5 * 65535: red -> 16.16 cube level */
    float greenScale;        /* 524280 = 8 * 65535: green -> 16.16 cube level */
    float blueScale;         /* 327675: blue -> 16.16 cube level */
    float texScale;          /* 65535: texture coordinate -> 16.16 */
    TexCallback texCallback; /* null: texturing off */
    void *texData;           /* handed to texCallback */
    int32_t width;           /* buffer width (even), also the row length of both buffers */
    int32_t height;          /* buffer height */
    uint8_t *frameBuffer;    /* width * height device palette indices, row 0 at the top */
    uint16_t *depthBuffer;   /* width * height depths, 0 = cleared (farthest) */
    RastrumHandle memDC;     /* memory context holding memBitmap */
    RastrumHandle memBitmap; /* 8-bit device bitmap the frame buffer is painted through */
    RastrumHandle oldMemBitmap;
    uint8_t *textBits; /* 128 x 32 one-bit text image, 16 bytes a row, MSB leftmost */
    RastrumHandle textDC;
    RastrumHandle textBitmap;
    RastrumHandle oldTextBitmap;
    RastrumHandle savedPalette;
    int32_t configVec;         /* last setConfigVec() value */
    int32_t stipple;           /* configVec & 0x800: fills draw only pixels with x + y odd */
    int32_t thickLines;        /* configVec & 0x400: lines two pixels wide */
    int32_t secondaryEdges;    /* configVec & 0x4000: draw segments flagged secondary */
    int32_t resetOnResize;     /* set to 0 by every buffer resize */
    int32_t colorIndex[5];     /* line, secondary line, fill, text, clear: colour index 0 ... 216 */
    uint8_t deviceIndex[5];    /* same order: device palette index */
    int32_t colorLevels[4][3]; /* slots 0 ... 3: 16.16 cube levels r, g, b */
    float colorFloats[4][3];   /* slots 0 ... 3: components as given to setColor */
} DriverWindow;

/* ---- module ---------------------------------------------------------- */

/* Module shut-down, run by the module itself when it is unloaded or the
 * process ends (hosts need not call it); answers 1 when the window class
 * was unregistered, 0 when not. Windows still open are not closed.
 * After it, until the module is loaded again, the module's tables are gone:
 * openUp answers null; on windows still open, the line and polygon exports
 * and writePixels draw nothing, setColor keeps the colour with device index
 * 0, palette events change nothing, the other calls work as before, and
 * shutDown closes them. A second call answers 0. */
RASTRUM_API int32_t WEP(RastrumHandle module);

/* ---- windows ---------------------------------------------------------- */

/* Opens a driver window under parent (null: a top-level window). pos: outer
 * top-left corner in the parent (or on the screen); size: wanted client
 * size (the buffers' width is rounded up to even); style: RASTRUM_STYLE_*
 * bits, above; name: the window's title. Answers the record, with cleared
 * buffers, line, fill and text colour white and clear colour grey 0.2; null
 * when the record, the window (a child style without a parent), its buffers
 * or its bitmaps cannot be made. */
RASTRUM_API DriverWindow *openUp(RastrumHandle parent, const int32_t pos[2], const int32_t size[2],
                                 uint32_t style, const char *name);
/* Destroys the window and frees the record (null: no effect). Answers 0. */
RASTRUM_API int32_t shutDown(DriverWindow *w);
/* Sets the drawing flags (RASTRUM_THICK_LINES, RASTRUM_STIPPLE,
 * RASTRUM_SECONDARY_EDGES). Answers 0. */
RASTRUM_API int32_t setConfigVec(DriverWindow *w, int32_t value);
/* Answers the last value given to setConfigVec(), 0 after openUp(). */
RASTRUM_API int32_t getConfigVec(DriverWindow *w);
/* Marks rect (left, top, right, lower; right and lower exclusive), or the
 * whole window for null, as needing paint. Answers 0. */
RASTRUM_API int32_t setUpdateRect(DriverWindow *w, const int32_t *rect);
/* Paints the invalid area now, if there is one. Answers 1 when the window
 * system did (or had nothing to paint), 0 when it failed. */
RASTRUM_API int32_t updateScreen(DriverWindow *w);
/* slot 1 fill, 2 text, 3 clear, anything else the line colour (which also
 * sets the secondary line colour halfway to white); components are clamped
 * to 0 ... 1. Answers 0. */
RASTRUM_API int32_t setColor(DriverWindow *w, int32_t slot, float r, float g, float b);
/* Sets the texture callback and its data (null callback: the textured
 * exports draw as their untextured forms). Answers 0. */
RASTRUM_API int32_t setTexData(DriverWindow *w, TexCallback callback, void *data);

/* ---- buffer services -------------------------------------------------- */

/* Clear to the clear colour, whole (null) or rect (right and lower
 * exclusive; the clipped rectangle is written back). clearFb3d also sets
 * the cleared depths to 0. Both answer 0. */
RASTRUM_API int32_t clearFb2d(DriverWindow *w, int32_t *rect);
RASTRUM_API int32_t clearFb3d(DriverWindow *w, int32_t *rect);
/* Writes the byte size of a buffer to out and answers 1. sel 0: frame
 * buffer (width * height bytes); any other: depth buffer (width * height *
 * 2 bytes). */
RASTRUM_API int32_t getBufSize(DriverWindow *w, int32_t sel, int32_t *out);
/* Copies the buffer sel into dst. Answers 1 when copied, 0 when size is
 * not the buffer's size (nothing is copied). */
RASTRUM_API int32_t getBuf(DriverWindow *w, int32_t sel, int32_t size, void *dst);
/* src is a whole-buffer image; rect (inclusive edges) limits what is
 * copied. 1 when copied or rect lies wholly outside, 0 on a wrong size. */
RASTRUM_API int32_t setBuf(DriverWindow *w, int32_t sel, int32_t size, const void *src,
                           const int32_t *rect);
/* count pixels of four bytes (r, g, b, unused) from (x, y) on, continuing
 * on the next row; quantized to the cube without dithering. Answers 0. */
RASTRUM_API int32_t writePixels(DriverWindow *w, int32_t x, int32_t y, int32_t count,
                                const uint8_t *rgbx);
/* Text in the text colour, standing on pos: its last row is pos[1] - 1.
 * Answers the number of text rows scanned. */
RASTRUM_API int32_t text2d(DriverWindow *w, const int32_t pos[2], const char *s);
/* As text2d, drawn where the stored depth <= p->z (z in depth units,
 * not shifted), storing the low 16 bits of z. */
RASTRUM_API int32_t text3d(DriverWindow *w, const ScreenPoint *p, const char *s);
/* Inverting one-pixel rectangle outline straight on the window. Answers 0. */
RASTRUM_API int32_t xorBox(DriverWindow *w, int32_t left, int32_t top, int32_t right,
                           int32_t lower);
/* kind 0: a new platform bitmap holding the picture as last painted (the
 * caller owns it and deletes it: DeleteObject on Win32); null for any other
 * kind or when the bitmap cannot be made. */
RASTRUM_API RastrumHandle getExportData(DriverWindow *w, int32_t kind);

/* ---- lines: Bresenham, never dithered or stippled; each answers 0 ------ */
/* closed != 0 closes the chain (room for n + 1 elements in every array).
 * edgeFlags: one per segment or null. Flat lines: 0 skips, 1 line colour,
 * other values the secondary line colour when secondaryEdges is set.
 * Shaded lines: 0 skips, 2 only with secondaryEdges, others draw. */

RASTRUM_API int32_t polyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, int32_t closed,
                               const int32_t *edgeFlags);
RASTRUM_API int32_t cPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                int32_t closed, const int32_t *edgeFlags);
RASTRUM_API int32_t tPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex,
                                int32_t closed, const int32_t *edgeFlags);
RASTRUM_API int32_t ctPolyline2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                 TexUVW *tex, int32_t closed, const int32_t *edgeFlags);
RASTRUM_API int32_t polyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, int32_t closed,
                               const int32_t *edgeFlags);
RASTRUM_API int32_t cPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                int32_t closed, const int32_t *edgeFlags);
RASTRUM_API int32_t tPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex,
                                int32_t closed, const int32_t *edgeFlags);
RASTRUM_API int32_t ctPolyline3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                 TexUVW *tex, int32_t closed, const int32_t *edgeFlags);

/* ---- polygons: convex, counter-clockwise, always closed; each answers 0 */

RASTRUM_API int32_t polygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts);
RASTRUM_API int32_t cPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors);
RASTRUM_API int32_t tPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex);
RASTRUM_API int32_t ctPolygon2d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex);
RASTRUM_API int32_t polygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts);
RASTRUM_API int32_t cPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors);
RASTRUM_API int32_t tPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, TexUVW *tex);
RASTRUM_API int32_t ctPolygon3d(DriverWindow *w, int32_t n, ScreenPoint *pts, ColorRGB *colors,
                                TexUVW *tex);

#ifdef __cplusplus
}
#endif

#endif /* RASTRUM_H */
