// The platform interface on Windows: each call forwards to the USER32 or
// GDI32 function it is named after, with the arguments as documented in
// platform.h. Nothing is cached here except the paint structures between
// beginPaint and endPaint, kept under a lock of their own.
#include "platform/platform.h"

#include <windows.h>

#include <cstring>
#include <vector>

#if !defined(_WIN64)
#error                                                                                             \
    "the window procedure is passed to USER32 as it is, which needs the 64-bit calling convention"
#endif

namespace plat {
namespace {

// Handles cross the interface as untyped pointers. These casts carry the same value in both
// directions and check nothing, so null stays null and a wrong kind of handle still compiles.
HWND hwnd(Window w) {
    return static_cast<HWND>(w);
}
HDC hdc(Dc d) {
    return static_cast<HDC>(d);
}

// Palette entries are passed to GDI by reinterpret_cast and memcpy, so the layouts must agree. The
// assertion sees only the size; the order of the fields has to be kept by hand. Rect is converted
// field by field instead.
static_assert(sizeof(PaletteEntry) == sizeof(PALETTEENTRY));
static_assert(sizeof(Rect) == sizeof(RECT));
// A window procedure is registered without an adapter, so its message parameters and its result
// must be as wide as USER32's own.
static_assert(sizeof(intptr_t) == sizeof(LRESULT) && sizeof(uintptr_t) == sizeof(WPARAM) &&
              sizeof(intptr_t) == sizeof(LPARAM));

RECT toRect(const Rect &r) {
    return RECT{r.left, r.top, r.right, r.bottom};
}

// BeginPaint hands out a PAINTSTRUCT that EndPaint needs back; one per window
// being painted (a paint handler may paint another window meanwhile, and
// windows of different threads paint at the same time, so the list has a
// lock: a slim one, which needs no set-up and no tear-down).
struct Painting {
    HWND window;
    PAINTSTRUCT paint;
};
// Callers take a PaintingsGuard first and hold it as long as they use the list or an iterator into
// it, since a push_back on another thread may move the elements.
std::vector<Painting> &paintings() {
    static std::vector<Painting> list;
    return list;
}
SRWLOCK paintingsLock = SRWLOCK_INIT;

// Holds the lock for one scope. A slim lock is not recursive, so nothing that can run a window
// procedure, such as BeginPaint or EndPaint, may be called while a guard exists.
class PaintingsGuard {
public:
    PaintingsGuard() { AcquireSRWLockExclusive(&paintingsLock); }
    ~PaintingsGuard() { ReleaseSRWLockExclusive(&paintingsLock); }
    PaintingsGuard(const PaintingsGuard &) = delete;
    PaintingsGuard &operator=(const PaintingsGuard &) = delete;
};

} // namespace

// Fails, among other cases, when the class name is already registered for this instance; the class
// atom is reduced to success or failure.
bool registerClass(const char *className, uint32_t classStyle, WindowProc proc,
                   int32_t windowExtraBytes, Instance instance) {
    WNDCLASSA wc{};
    // Fields not set here stay zero: the class has no icon, cursor or background brush, so erasing
    // is left to the window procedure.
    wc.style = classStyle;
    // On x64 the window procedure's calling convention is the ordinary one
    // and the parameter types have the sizes asserted above.
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void (*)()>(proc));
    wc.cbClsExtra = 0;
    // This is the room that setWindowWord and getWindowWord address by byte offset. Each value
    // takes 8 bytes, so two values need 16 and sit at offsets 0 and 8.
    wc.cbWndExtra = windowExtraBytes;
    wc.hInstance = static_cast<HINSTANCE>(instance);
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

bool unregisterClass(const char *className, Instance instance) {
    return UnregisterClassA(className, static_cast<HINSTANCE>(instance)) != 0;
}

void adjustWindowRect(Rect *rect, uint32_t style) {
    RECT r = toRect(*rect);
    // The rectangle goes in as the client area and comes out as the outer one. It grows outwards,
    // so a rectangle starting at 0,0 can return with a negative left and top. FALSE means no menu
    // bar is counted.
    AdjustWindowRect(&r, style, FALSE);
    *rect = Rect{r.left, r.top, r.right, r.bottom};
}

Instance windowInstance(Window window) {
    if (!window) return nullptr;
    return reinterpret_cast<Instance>(GetWindowLongPtrA(hwnd(window), GWLP_HINSTANCE));
}

// The window procedure already runs for the creation messages before this returns, so it sees them
// before the caller has the handle. The creation parameter it receives is null.
Window createWindow(const char *className, const char *name, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, Window parent, Instance instance) {
    return CreateWindowExA(0, className, name, style, x, y, width, height, hwnd(parent), nullptr,
                           static_cast<HINSTANCE>(instance), nullptr);
}

bool destroyWindow(Window window) {
    return DestroyWindow(hwnd(window)) != 0;
}

void setWindowWord(Window window, int32_t byteOffset, intptr_t value) {
    SetWindowLongPtrA(hwnd(window), byteOffset, value);
}

// Zero is returned for a stored zero and for a failure alike.
intptr_t getWindowWord(Window window, int32_t byteOffset) {
    return GetWindowLongPtrA(hwnd(window), byteOffset);
}

intptr_t defWindowProc(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return DefWindowProcA(hwnd(window), msg, wParam, lParam);
}

intptr_t sendMessage(Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return SendMessageA(hwnd(window), msg, wParam, lParam);
}

// On failure the caller's rectangle is left untouched.
bool getClientRect(Window window, Rect *rect) {
    RECT r{};
    if (!GetClientRect(hwnd(window), &r)) return false;
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

// A null rectangle means the whole client area and has to be passed on as null, because toRect
// dereferences its argument.
bool invalidateRect(Window window, const Rect *rect, bool erase) {
    if (!rect) return InvalidateRect(hwnd(window), nullptr, erase) != 0;
    const RECT r = toRect(*rect);
    return InvalidateRect(hwnd(window), &r, erase) != 0;
}

bool validateRect(Window window, const Rect *rect) {
    if (!rect) return ValidateRect(hwnd(window), nullptr) != 0;
    const RECT r = toRect(*rect);
    return ValidateRect(hwnd(window), &r) != 0;
}

bool updateWindow(Window window) {
    return UpdateWindow(hwnd(window)) != 0;
}

// BeginPaint runs before the lock is taken because it can send erase and frame messages to the
// window procedure, which may itself start a paint.
Dc beginPaint(Window window) {
    Painting p{hwnd(window), {}};
    const HDC dc = BeginPaint(p.window, &p.paint);
    const PaintingsGuard guard;
    paintings().push_back(p);
    return dc;
}

// Searches from the newest record backwards, so nested paints of one window end in reverse order
// of their start. Without a matching beginPaint nothing happens.
void endPaint(Window window) {
    Painting p{};
    {
        const PaintingsGuard guard;
        auto &list = paintings();
        auto it = list.rbegin();
        while (it != list.rend() && it->window != hwnd(window))
            ++it;
        if (it == list.rend()) return;
        // Copied out so that EndPaint can run after the lock is released and the record is gone
        // from the list.
        p = *it;
        // A reverse iterator's base lies one element further on, hence the step. With three
        // records and a match on the last, base is index 3 and the stepped base is index 2, the
        // record to erase.
        list.erase(std::next(it).base());
    }
    EndPaint(p.window, &p.paint);
}

Dc getDc(Window window) {
    return GetDC(hwnd(window));
}

int32_t releaseDc(Window window, Dc dc) {
    return ReleaseDC(hwnd(window), hdc(dc));
}

Dc createCompatibleDc(Dc dc) {
    return CreateCompatibleDC(hdc(dc));
}

bool deleteDc(Dc dc) {
    return DeleteDC(hdc(dc)) != 0;
}

// Returns the object that was selected before. The caller keeps it to select it back before
// deleting the new object or the context.
Gdi selectObject(Dc dc, Gdi object) {
    return SelectObject(hdc(dc), static_cast<HGDIOBJ>(object));
}

bool deleteObject(Gdi object) {
    return DeleteObject(static_cast<HGDIOBJ>(object)) != 0;
}

Bitmap createCompatibleBitmap(Dc dc, int32_t width, int32_t height) {
    return CreateCompatibleBitmap(hdc(dc), width, height);
}

Bitmap createBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel,
                    const void *bits) {
    return CreateBitmap(width, height, planes, bitsPerPixel, bits);
}

int32_t setBitmapBits(Bitmap bitmap, uint32_t bytes, const void *bits) {
    return SetBitmapBits(static_cast<HBITMAP>(bitmap), bytes, bits);
}

int32_t getBitmapBits(Bitmap bitmap, int32_t bytes, void *bits) {
    return GetBitmapBits(static_cast<HBITMAP>(bitmap), bytes, bits);
}

bool getBitmapInfo(Bitmap bitmap, BitmapInfo *info) {
    BITMAP bm{};
    // GetObjectA returns the number of bytes it stored, so null or an object that is not a bitmap
    // fails here and info stays unchanged.
    if (GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof bm, &bm) != sizeof bm) return false;
    *info = BitmapInfo{bm.bmWidth, bm.bmHeight, bm.bmWidthBytes, bm.bmPlanes, bm.bmBitsPixel};
    return true;
}

Bitmap createBitmapIndirect(const BitmapInfo *info) {
    BITMAP bm{};
    bm.bmWidth = info->width;
    bm.bmHeight = info->height;
    bm.bmWidthBytes = info->widthBytes;
    bm.bmPlanes = info->planes;
    bm.bmBitsPixel = info->bitsPixel;
    bm.bmBits = nullptr;
    return CreateBitmapIndirect(&bm);
}

bool bitBlt(Dc dst, int32_t x, int32_t y, int32_t width, int32_t height, Dc src, int32_t srcX,
            int32_t srcY) {
    return BitBlt(hdc(dst), x, y, width, height, hdc(src), srcX, srcY, SRCCOPY) != 0;
}

Palette createPalette(uint16_t version, uint16_t count, const PaletteEntry *entries) {
    // LOGPALETTE declares one entry; the others follow it in the same block.
    std::vector<unsigned char> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * count);
    auto *lp = reinterpret_cast<LOGPALETTE *>(block.data());
    lp->palVersion = version;
    lp->palNumEntries = count;
    // With a count of zero, entries may be null. For 256 entries the block is 8 + 1024 bytes, one
    // entry more than needed, because LOGPALETTE already contains the first.
    if (count) std::memcpy(lp->palPalEntry, entries, sizeof(PALETTEENTRY) * count);
    return CreatePalette(lp);
}

Palette selectPalette(Dc dc, Palette palette, bool forceBackground) {
    return SelectPalette(hdc(dc), static_cast<HPALETTE>(palette), forceBackground);
}

int32_t realizePalette(Dc dc) {
    const UINT n = RealizePalette(hdc(dc));
    // GDI_ERROR is the all-ones value. Zero is a success that changed no entry.
    return n == GDI_ERROR ? -1 : static_cast<int32_t>(n);
}

bool unrealizeObject(Gdi object) {
    return UnrealizeObject(static_cast<HGDIOBJ>(object)) != 0;
}

uint32_t getSystemPaletteEntries(Dc dc, uint32_t first, uint32_t count, PaletteEntry *out) {
    return GetSystemPaletteEntries(hdc(dc), first, count, reinterpret_cast<PALETTEENTRY *>(out));
}

bool updateColors(Dc dc) {
    return UpdateColors(hdc(dc)) != 0;
}

bool getTextExtent(Dc dc, const char *text, int32_t len, Size *size) {
    SIZE s{};
    if (!GetTextExtentPointA(hdc(dc), text, len, &s)) return false;
    *size = Size{s.cx, s.cy};
    return true;
}

bool textOut(Dc dc, int32_t x, int32_t y, const char *text, int32_t len) {
    return TextOutA(hdc(dc), x, y, text, len) != 0;
}

Gdi stockNullBrush() {
    return GetStockObject(NULL_BRUSH);
}

Gdi stockWhitePen() {
    return GetStockObject(WHITE_PEN);
}

int32_t setRop2XorPen(Dc dc) {
    return SetROP2(hdc(dc), R2_XORPEN);
}

bool rectangle(Dc dc, int32_t left, int32_t top, int32_t right, int32_t lower) {
    return Rectangle(hdc(dc), left, top, right, lower) != 0;
}

bool isPaletteDevice(Dc dc) {
    return (GetDeviceCaps(hdc(dc), RASTERCAPS) & RC_PALETTE) != 0;
}

int32_t setIndexedBits(Dc dc, int32_t width, int32_t height, const uint8_t *indices,
                       const PaletteEntry *colours, uint32_t colourCount) {
    // The upper limit guards the fixed table of 256 colours below; a rejected call reports zero
    // rows, as a failed one does.
    if (width <= 0 || height <= 0 || colourCount > 256) return 0;
    // Header and colour table must lie directly behind each other, as in a BITMAPINFO with a full
    // table, since GDI reads both through one pointer.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD table[256];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = width;
    info.header.biHeight = -height; // top-down, as the picture is stored
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = colourCount;
    for (uint32_t i = 0; i < colourCount; ++i)
        info.table[i] = RGBQUAD{colours[i].blue, colours[i].green, colours[i].red, 0};

    // DIB rows are padded to four bytes; the picture's rows are not.
    const size_t rowBytes = static_cast<size_t>(width);
    // Rounds up to a multiple of four: a width of 5 gives 8, a width of 8 stays 8 and the caller's
    // rows are used without a copy.
    const size_t dibRowBytes = (rowBytes + 3) & ~static_cast<size_t>(3);
    const void *bits = indices;
    std::vector<uint8_t> padded;
    if (dibRowBytes != rowBytes) {
        padded.assign(dibRowBytes * static_cast<size_t>(height), 0);
        for (size_t y = 0; y < static_cast<size_t>(height); ++y)
            std::memcpy(&padded[y * dibRowBytes], indices + y * rowBytes, rowBytes);
        bits = padded.data();
    }
    return SetDIBitsToDevice(hdc(dc), 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height),
                             0, 0, 0, static_cast<UINT>(height), bits,
                             reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS);
}

// Does not return until the box is answered. Meanwhile it runs a message loop, so window
// procedures of this thread can be entered.
int32_t messageBox(Window parent, const char *text, const char *caption, uint32_t type) {
    return MessageBoxA(hwnd(parent), text, caption, type);
}

} // namespace plat
