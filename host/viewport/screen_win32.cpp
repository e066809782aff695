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

    bool read(Picture &picture) override {
        RECT r{};
        if (!GetClientRect(window_, &r)) return false;
        const int32_t width = r.right - r.left;
        const int32_t height = r.bottom - r.top;
        if (width <= 0 || height <= 0) return false;
        picture.width = width;
        picture.height = height;
        picture.indices.clear();
        picture.palette.clear();
        const HDC dc = GetDC(window_);
        if (!dc) return false;
        const bool ok = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0
                            ? readIndexed(dc, picture)
                            : readTrueColour(dc, width, height, picture.rgb);
        ReleaseDC(window_, dc);
        return ok;
    }

private:
    // On a palette display the client area is copied into a compatible
    // (device) bitmap, whose bytes are system palette indices, and each index
    // shows the system palette's colour for it. Converting the copy to RGB
    // in GDI is no shortcut: that conversion need not go through the system
    // palette as it is now.
    static bool readIndexed(HDC dc, Picture &picture) {
        const int32_t width = picture.width, height = picture.height;
        PALETTEENTRY system[256] = {};
        if (GetSystemPaletteEntries(dc, 0, 256, system) != 256) return false;
        const HBITMAP copy = CreateCompatibleBitmap(dc, width, height);
        if (!copy) return false;
        bool ok = false;
        BITMAP bm{};
        const HDC mem = CreateCompatibleDC(dc);
        if (mem && GetObjectA(copy, sizeof bm, &bm) == sizeof bm && bm.bmBitsPixel == 8) {
            const HGDIOBJ old = SelectObject(mem, copy);
            ok = BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY) != 0;
            SelectObject(mem, old);
            // Device bitmap rows are padded to a whole number of 16-bit words.
            const size_t stride = size_t(bm.bmWidthBytes);
            std::vector<uint8_t> indices(stride * size_t(height));
            ok = ok && GetBitmapBits(copy, static_cast<LONG>(indices.size()), indices.data()) ==
                           static_cast<LONG>(indices.size());
            if (ok) {
                picture.palette.resize(768);
                for (int i = 0; i < 256; ++i) {
                    picture.palette[3 * i] = system[i].peRed;
                    picture.palette[3 * i + 1] = system[i].peGreen;
                    picture.palette[3 * i + 2] = system[i].peBlue;
                }
                picture.rgb.resize(size_t(width) * size_t(height) * 3);
                picture.indices.resize(size_t(width) * size_t(height));
                uint8_t *out = picture.rgb.data();
                uint8_t *index = picture.indices.data();
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        const uint8_t i = indices[size_t(y) * stride + size_t(x)];
                        const PALETTEENTRY &e = system[i];
                        *index++ = i;
                        *out++ = e.peRed;
                        *out++ = e.peGreen;
                        *out++ = e.peBlue;
                    }
            }
        }
        if (mem) DeleteDC(mem);
        DeleteObject(copy);
        return ok;
    }

    // On a true-colour display the client area is copied into a 32-bit DIB
    // section, which holds the colours shown.
    static bool readTrueColour(HDC dc, int32_t width, int32_t height, std::vector<uint8_t> &rgb) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        const HBITMAP copy = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!copy) return false;
        bool ok = false;
        const HDC mem = CreateCompatibleDC(dc);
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
        DeleteObject(copy);
        return ok;
    }

private:
    HWND window_;
};

} // namespace

std::unique_ptr<HostScreen> HostScreen::open(int32_t width, int32_t height, std::string &error) {
    // What lies off the screen shows nothing and so cannot be read back.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (width > screenWidth || height > screenHeight) {
        error = "a " + std::to_string(width) + "x" + std::to_string(height) +
                " picture does not fit on this " + std::to_string(screenWidth) + "x" +
                std::to_string(screenHeight) + " screen";
        return nullptr;
    }
    if (!registerHostClass()) {
        error = "cannot register the host window class";
        return nullptr;
    }
    // A frameless pop-up: the window system gives a framed window a smallest
    // and a largest size, and a picture may be smaller or larger than those.
    const DWORD style = WS_POPUP | WS_VISIBLE;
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
