// The host-side controls of offscreen.h on a real Windows display (or Wine),
// for the test programs: frame windows of a plain host class, moves and
// activation by messages, the screen read back through the window's device
// context, message boxes answered by a thread hook. Only programs that call
// one of these functions link this file, so the modules never carry it.
#include "platform/offscreen.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace offscreen {
namespace {

constexpr const char *kHostClass = "RastrumTestHost";

HWND hwnd(plat::Window w) {
    return static_cast<HWND>(w);
}

struct BoxLog {
    int32_t count = 0;
    MessageBoxRecord last{};
};
BoxLog &boxLog() {
    static BoxLog log;
    return log;
}

std::string windowText(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The button set of a message box, read back from its dialog.
uint32_t boxType(HWND box) {
    const bool yes = GetDlgItem(box, IDYES) != nullptr;
    const bool no = GetDlgItem(box, IDNO) != nullptr;
    const bool cancel = GetDlgItem(box, IDCANCEL) != nullptr;
    const bool retry = GetDlgItem(box, IDRETRY) != nullptr;
    if (yes && no) return cancel ? MB_YESNOCANCEL : MB_YESNO;
    if (retry) return cancel ? MB_RETRYCANCEL : MB_ABORTRETRYIGNORE;
    return cancel ? MB_OKCANCEL : MB_OK;
}

// Every message box of the thread is recorded and answered with OK (or the
// first button there is) as soon as it is activated.
LRESULT CALLBACK answerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        char cls[16] = {};
        GetClassNameA(box, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") == 0) {
            BoxLog &log = boxLog();
            ++log.count;
            log.last.parent = GetWindow(box, GW_OWNER);
            log.last.caption = windowText(box);
            log.last.text = windowText(GetDlgItem(box, 0xFFFF));
            log.last.type = boxType(box);
            const int button = GetDlgItem(box, IDOK)    ? IDOK
                               : GetDlgItem(box, IDYES) ? IDYES
                                                        : IDCANCEL;
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct Host {
    HHOOK hook = nullptr;
    Host() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kHostClass;
        RegisterClassA(&wc);
        hook = SetWindowsHookExA(WH_CBT, answerBoxes, nullptr, GetCurrentThreadId());
    }
    ~Host() {
        if (hook) UnhookWindowsHookEx(hook);
    }
};
// Installed when the program starts, before any test can show a box.
const Host host;

// Outer size for a client size, with the window's own style and menu-less.
SIZE outerSize(HWND window, int32_t clientWidth, int32_t clientHeight) {
    RECT r{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    return SIZE{r.right - r.left, r.bottom - r.top};
}

BOOL CALLBACK collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(window);
    return TRUE;
}

// The thread's windows and all their descendants, IME helpers left out.
std::vector<HWND> threadWindows() {
    std::vector<HWND> tops;
    EnumThreadWindows(GetCurrentThreadId(), collect, reinterpret_cast<LPARAM>(&tops));
    std::vector<HWND> all;
    for (HWND top : tops) {
        char cls[32] = {};
        GetClassNameA(top, cls, sizeof cls);
        if (std::strcmp(cls, "IME") == 0) continue;
        all.push_back(top);
        EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&all));
    }
    return all;
}

// The client area of window as 32-bit BGRX pixels, through its device context.
bool readClient(HWND window, int32_t *width, int32_t *height, std::vector<uint32_t> &pixels) {
    RECT r{};
    if (!window || !GetClientRect(window, &r)) return false;
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC dc = GetDC(window);
    void *bits = nullptr;
    const HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC mem = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(mem, dib);
    const bool ok = bits && BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    GdiFlush();
    if (ok)
        pixels.assign(static_cast<const uint32_t *>(bits),
                      static_cast<const uint32_t *>(bits) + static_cast<size_t>(w) * h);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(window, dc);
    *width = w;
    *height = h;
    return ok;
}

void toRgb(const std::vector<uint32_t> &pixels, uint8_t *rgb) {
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
}

} // namespace

plat::Window createHostWindow(const char *title, uint32_t style, int32_t x, int32_t y,
                              int32_t width, int32_t height, plat::Window parent) {
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    const HWND window = CreateWindowExA(0, kHostClass, title, style | WS_VISIBLE, x, y,
                                        r.right - r.left, r.bottom - r.top, hwnd(parent), nullptr,
                                        GetModuleHandleA(nullptr), nullptr);
    if (window) UpdateWindow(window);
    return window;
}

bool moveWindow(plat::Window window, int32_t x, int32_t y, int32_t clientWidth,
                int32_t clientHeight) {
    RECT before{};
    GetClientRect(hwnd(window), &before);
    const SIZE outer = outerSize(hwnd(window), clientWidth, clientHeight);
    if (!MoveWindow(hwnd(window), x, y, outer.cx, outer.cy, TRUE)) return false;
    // MoveWindow reports a size only when the client size changed; the
    // documented control reports it always.
    if (before.right == clientWidth && before.bottom == clientHeight)
        SendMessageA(hwnd(window), WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(clientWidth), static_cast<WORD>(clientHeight)));
    return true;
}

intptr_t activateWindow(plat::Window window) {
    std::vector<HWND> order{hwnd(window)};
    EnumChildWindows(hwnd(window), collect, reinterpret_cast<LPARAM>(&order));
    intptr_t sum = 0;
    for (HWND w : order)
        sum += SendMessageA(w, WM_QUERYNEWPALETTE, 0, 0);
    return sum;
}

int32_t dispatchPendingPaints() {
    int32_t paints = 0;
    for (HWND w : threadWindows()) {
        if (!GetUpdateRect(w, nullptr, FALSE)) continue;
        UpdateWindow(w);
        ++paints;
    }
    return paints;
}

bool invalidArea(plat::Window window, plat::Rect *rect) {
    RECT r{};
    if (!GetUpdateRect(hwnd(window), &r, FALSE)) return false;
    if (rect) *rect = plat::Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool screenSize(plat::Window window, int32_t *width, int32_t *height) {
    const HWND top = GetAncestor(hwnd(window), GA_ROOT);
    RECT r{};
    if (!top || !GetClientRect(top, &r)) return false;
    *width = r.right;
    *height = r.bottom;
    return true;
}

bool readScreenRgb(plat::Window window, uint8_t *rgb) {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (!readClient(GetAncestor(hwnd(window), GA_ROOT), &w, &h, pixels)) return false;
    toRgb(pixels, rgb);
    return true;
}

bool readScreenIndices(plat::Window window, uint8_t *indices) {
    const HWND top = GetAncestor(hwnd(window), GA_ROOT);
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (!readClient(top, &w, &h, pixels)) return false;
    plat::PaletteEntry system[256];
    const HDC dc = GetDC(top);
    const bool palette = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
    ReleaseDC(top, dc);
    if (!palette) return false; // no palette indices on a true-colour display
    systemPalette(system);
    // Each colour becomes the lowest system entry that shows it exactly, or
    // the nearest one.
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int r = static_cast<int>((pixels[i] >> 16) & 0xFF);
        const int g = static_cast<int>((pixels[i] >> 8) & 0xFF);
        const int b = static_cast<int>(pixels[i] & 0xFF);
        int best = 1 << 30, index = 0;
        for (int s = 0; s < 256 && best != 0; ++s) {
            const int d = std::abs(r - system[s].red) + std::abs(g - system[s].green) +
                          std::abs(b - system[s].blue);
            if (d < best) best = d, index = s;
        }
        indices[i] = static_cast<uint8_t>(index);
    }
    return true;
}

bool readBitmapRgb(plat::Bitmap bitmap, uint8_t *rgb) {
    BITMAP bm{};
    if (GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof bm, &bm) != sizeof bm) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
    const HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, static_cast<UINT>(bm.bmHeight),
                               pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (rows != bm.bmHeight) return false;
    toRgb(pixels, rgb);
    return true;
}

void systemPalette(plat::PaletteEntry out[256]) {
    std::memset(out, 0, 256 * sizeof(plat::PaletteEntry));
    const HDC dc = GetDC(nullptr);
    GetSystemPaletteEntries(dc, 0, 256, reinterpret_cast<PALETTEENTRY *>(out));
    ReleaseDC(nullptr, dc);
}

void resetSystemPalette() {
    // A real display keeps its palette; the closest thing to a fresh start
    // is the default palette realized in the foreground.
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old =
        SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    RealizePalette(dc);
    SelectPalette(dc, static_cast<HPALETTE>(old), FALSE);
    ReleaseDC(nullptr, dc);
}

int32_t messageBoxCount() {
    return boxLog().count;
}

MessageBoxRecord lastMessageBox() {
    return boxLog().last;
}

int32_t liveWindows() {
    return static_cast<int32_t>(threadWindows().size());
}

int32_t liveGdiObjects() {
    return static_cast<int32_t>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

bool setFont(const char *, int32_t) {
    return false;
}

} // namespace offscreen
