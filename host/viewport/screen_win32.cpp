// screen_win32.cpp - HostScreen on Windows: a top-level frame window of the
// program's own class, and what its client area shows read back through its
// device context.
#include "screen.h"

#include <windows.h>

namespace viewport {

namespace {

constexpr const char *kHostClass = "ViewportHost";

bool registerHostClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kHostClass;
        return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

class Win32Screen final : public HostScreen {
public:
    explicit Win32Screen(HWND w) : window_(w) {}
    ~Win32Screen() override { DestroyWindow(window_); }

    void *window() const override { return window_; }

    bool readRgb(std::vector<uint8_t> &rgb, int32_t &width, int32_t &height) override {
        RECT r{};
        if (!GetClientRect(window_, &r)) return false;
        width = r.right - r.left;
        height = r.bottom - r.top;
        if (width <= 0 || height <= 0) return false;
        // The client area is copied into a 32-bit DIB section: the copy turns
        // what the device holds (palette indices on a palette display) into
        // the colours shown, as the system palette has them now.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        const HDC dc = GetDC(window_);
        if (!dc) return false;
        void *bits = nullptr;
        const HBITMAP copy = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const HDC mem = copy ? CreateCompatibleDC(dc) : nullptr;
        bool ok = false;
        if (mem) {
            const HGDIOBJ old = SelectObject(mem, copy);
            ok = bits && BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY);
            GdiFlush();
            if (ok) {
                const auto *px = static_cast<const uint8_t *>(bits); // blue, green, red, unused
                const size_t count = size_t(width) * size_t(height);
                rgb.resize(count * 3);
                for (size_t i = 0; i < count; ++i) {
                    rgb[3 * i] = px[4 * i + 2];
                    rgb[3 * i + 1] = px[4 * i + 1];
                    rgb[3 * i + 2] = px[4 * i];
                }
            }
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        if (copy) DeleteObject(copy);
        ReleaseDC(window_, dc);
        return ok;
    }

private:
    HWND window_;
};

} // namespace

std::unique_ptr<HostScreen> HostScreen::open(int32_t width, int32_t height, std::string &error) {
    if (!registerHostClass()) {
        error = "cannot register the host window class";
        return nullptr;
    }
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    const HWND w =
        CreateWindowExA(0, kHostClass, "viewport", style, 0, 0, r.right - r.left, r.bottom - r.top,
                        nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!w) {
        error = "cannot create a host window";
        return nullptr;
    }
    ShowWindow(w, SW_SHOWNORMAL);
    UpdateWindow(w);
    RECT client{};
    GetClientRect(w, &client);
    if (client.right != width || client.bottom != height) {
        DestroyWindow(w);
        error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                " host window on this display";
        return nullptr;
    }
    return std::make_unique<Win32Screen>(w);
}

} // namespace viewport
