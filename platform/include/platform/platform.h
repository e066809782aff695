// platform.h - the narrow window-system interface of the driver and plug-ins.
//
// Everything the driver and the plug-ins need from a window system, in the
// shape of the Win32 USER32/GDI32 calls they are written for. Two backends
// implement it: platform/win32 forwards to the real calls, and
// platform/offscreen is a small in-process window system that behaves as a
// 256-colour palette display (see offscreen.h for its host-side controls).
//
// Handles are opaque pointers. Rectangles are left, top, right, lower with
// right and lower exclusive. Calls that Win32 defines with a BOOL answer
// non-zero for success.
#pragma once

#include <cstddef>
#include <cstdint>

// The backend is one shared library; its entry points stay visible when the
// rest of the project builds with hidden visibility.
#if defined(__GNUC__) && !defined(_WIN32)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

namespace plat {

using Handle = void *;   // any window-system object
using Window = void *;   // HWND
using Dc = void *;       // HDC
using Gdi = void *;      // HGDIOBJ: a bitmap, palette, pen or brush
using Bitmap = void *;   // HBITMAP
using Palette = void *;  // HPALETTE
using Instance = void *; // HINSTANCE: a module

using WindowProc = intptr_t (*)(Window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Messages the driver handles (Win32 values).
constexpr uint32_t kMsgSize = 0x0005;              // WM_SIZE: lParam = width | height << 16
constexpr uint32_t kMsgPaint = 0x000F;             // WM_PAINT
constexpr uint32_t kMsgQueryNewPalette = 0x030F;   // WM_QUERYNEWPALETTE
constexpr uint32_t kMsgPaletteChanged = 0x0311;    // WM_PALETTECHANGED: wParam = causing window
constexpr uint32_t kMsgDestroyWindowState = 3025;  // the driver's private message

// Class styles (Win32 values).
constexpr uint32_t kClassVRedraw = 0x0001;
constexpr uint32_t kClassHRedraw = 0x0002;
constexpr uint32_t kClassDblClks = 0x0008;
constexpr uint32_t kClassOwnDc = 0x0020;
constexpr uint32_t kClassGlobal = 0x4000;

// Window styles used by hosts and tests (Win32 values).
constexpr uint32_t kStyleChild = 0x40000000u;
constexpr uint32_t kStyleVisible = 0x10000000u;
constexpr uint32_t kStyleBorder = 0x00800000u;
constexpr uint32_t kStyleCaption = 0x00C00000u;
constexpr uint32_t kStyleOverlappedWindow = 0x00CF0000u;

struct Rect {
    int32_t left, top, right, bottom;
};

// One palette entry: red, green, blue, flags (PALETTEENTRY).
struct PaletteEntry {
    uint8_t red, green, blue, flags;
};

struct Size {
    int32_t cx, cy;
};

// Monochrome bitmap description for copyBitmap / createBitmapIndirect.
struct BitmapInfo {
    int32_t width, height, widthBytes;
    uint16_t planes, bitsPixel;
};

// ---- window class and windows (USER32) ----------------------------------
// RegisterClassA with the given styles, procedure, per-window extra bytes,
// no icon, cursor, brush or menu.
PLATFORM_API bool registerClass(const char *className, uint32_t classStyle, WindowProc proc,
                                int32_t windowExtraBytes, Instance instance);
PLATFORM_API bool unregisterClass(const char *className, Instance instance);
// AdjustWindowRect(rect, style, no menu).
PLATFORM_API void adjustWindowRect(Rect *rect, uint32_t style);
// GetWindowLongA(window, GWL_HINSTANCE); null window gives null.
PLATFORM_API Instance windowInstance(Window window);
// CreateWindowExA(0, className, name, style, x, y, w, h, parent, no menu,
// instance, no creation data).
PLATFORM_API Window createWindow(const char *className, const char *name, uint32_t style, int32_t x,
                                 int32_t y, int32_t width, int32_t height, Window parent,
                                 Instance instance);
PLATFORM_API bool destroyWindow(Window window);
// SetWindowLongA / GetWindowLongA at a byte offset into the window's extra
// storage; the value is pointer-sized so that a record address fits.
PLATFORM_API void setWindowWord(Window window, int32_t byteOffset, intptr_t value);
PLATFORM_API intptr_t getWindowWord(Window window, int32_t byteOffset);
PLATFORM_API intptr_t defWindowProc(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Synchronous delivery to the window procedure.
PLATFORM_API intptr_t sendMessage(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
PLATFORM_API bool getClientRect(Window window, Rect *rect);

// ---- presentation -------------------------------------------------------
PLATFORM_API bool invalidateRect(Window window, const Rect *rect,
                                 bool erase);                    // null rect: whole client
PLATFORM_API bool validateRect(Window window, const Rect *rect); // null rect: whole client
PLATFORM_API bool updateWindow(Window window); // paints the invalid area now, if any
// BeginPaint / EndPaint; beginPaint answers the paint context.
PLATFORM_API Dc beginPaint(Window window);
PLATFORM_API void endPaint(Window window);

// ---- device contexts and objects (GDI32) --------------------------------
PLATFORM_API Dc getDc(Window window); // the window's own context (CS_OWNDC)
PLATFORM_API int32_t releaseDc(Window window, Dc dc);
PLATFORM_API Dc createCompatibleDc(Dc dc); // null: compatible with the screen
PLATFORM_API bool deleteDc(Dc dc);
PLATFORM_API Gdi selectObject(Dc dc, Gdi object); // answers the object selected before
PLATFORM_API bool deleteObject(Gdi object);

// ---- bitmaps --------------------------------------------------------------
// A device bitmap compatible with dc: on a palette display 8 bits a pixel,
// rows of exactly width bytes when width is even, first row at the top.
PLATFORM_API Bitmap createCompatibleBitmap(Dc dc, int32_t width, int32_t height);
// CreateBitmap(width, height, planes, bitsPerPixel, bits or null).
PLATFORM_API Bitmap createBitmap(int32_t width, int32_t height, uint32_t planes,
                                 uint32_t bitsPerPixel, const void *bits);
PLATFORM_API int32_t setBitmapBits(Bitmap bitmap, uint32_t bytes, const void *bits);
PLATFORM_API int32_t getBitmapBits(Bitmap bitmap, int32_t bytes, void *bits);
// GetObjectA on a bitmap: its description (bits pointer not reported).
PLATFORM_API bool getBitmapInfo(Bitmap bitmap, BitmapInfo *info);
// CreateBitmapIndirect from a description, no bits.
PLATFORM_API Bitmap createBitmapIndirect(const BitmapInfo *info);
// BitBlt with SRCCOPY, no colour translation between 8-bit contexts.
PLATFORM_API bool bitBlt(Dc dst, int32_t x, int32_t y, int32_t width, int32_t height, Dc src,
                         int32_t srcX, int32_t srcY);

// ---- palettes -------------------------------------------------------------
// CreatePalette from a LOGPALETTE: version, entry count, entries.
PLATFORM_API Palette createPalette(uint16_t version, uint16_t count, const PaletteEntry *entries);
// SelectPalette(dc, palette, forceBackground); answers the previous palette.
PLATFORM_API Palette selectPalette(Dc dc, Palette palette, bool forceBackground);
// RealizePalette: number of system palette entries changed, or -1 on error.
PLATFORM_API int32_t realizePalette(Dc dc);
PLATFORM_API bool unrealizeObject(Gdi object);
// GetSystemPaletteEntries(dc, first, count, out): entries copied.
PLATFORM_API uint32_t getSystemPaletteEntries(Dc dc, uint32_t first, uint32_t count,
                                              PaletteEntry *out);
PLATFORM_API bool updateColors(Dc dc);

// ---- text and overlays ------------------------------------------------------
// The text cell of the first len characters in the context's font.
PLATFORM_API bool getTextExtent(Dc dc, const char *text, int32_t len, Size *size);
// TextOutA with the context's defaults: black text on an opaque white
// background into the selected bitmap.
PLATFORM_API bool textOut(Dc dc, int32_t x, int32_t y, const char *text, int32_t len);
// GetStockObject(NULL_BRUSH) / GetStockObject(WHITE_PEN).
PLATFORM_API Gdi stockNullBrush();
PLATFORM_API Gdi stockWhitePen();
// SetROP2(dc, R2_XORPEN); answers the previous mode.
PLATFORM_API int32_t setRop2XorPen(Dc dc);
// Rectangle(dc, left, top, right, lower) with the selected pen and brush.
PLATFORM_API bool rectangle(Dc dc, int32_t left, int32_t top, int32_t right, int32_t lower);

// ---- true-colour displays ---------------------------------------------------
// Whether dc's device has a system palette (GetDeviceCaps RASTERCAPS has
// RC_PALETTE). On a device without one, device bitmaps hold colours rather
// than palette indices, so 8-bit pictures go through setIndexedBits.
PLATFORM_API bool isPaletteDevice(Dc dc);
// SetDIBitsToDevice: draws an 8-bit top-down picture of width x height bytes,
// rows of exactly width bytes, at (0, 0) of dc (typically a memory context
// holding a device bitmap); byte values index colours[0 .. colourCount - 1]
// (at most 256). Answers the number of rows drawn.
PLATFORM_API int32_t setIndexedBits(Dc dc, int32_t width, int32_t height, const uint8_t *indices,
                                    const PaletteEntry *colours, uint32_t colourCount);

// ---- message box ------------------------------------------------------------
constexpr uint32_t kMbOk = 0x0;
constexpr int32_t kIdOk = 1;
// MessageBoxA(parent, text, caption, type); answers the button pressed.
PLATFORM_API int32_t messageBox(Window parent, const char *text, const char *caption,
                                uint32_t type);

} // namespace plat
