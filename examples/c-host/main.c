/* A minimal C host: opens an off-screen driver window, draws a few shaded
 * polygons with depth and writes the screen out as a PPM picture.
 * Usage: c_host [OUT.ppm]  (default c_host.ppm) */
#include <rastrum.h>

#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <platform/offscreen_c.h>
#endif

enum { W = 160, H = 120 };

/* The picture the window last painted, as RGB rows from the top. */
static int readScreen(DriverWindow *w, unsigned char *rgb) {
#ifdef _WIN32
    HBITMAP bitmap = (HBITMAP)getExportData(w, 0);
    BITMAPINFO info;
    ZeroMemory(&info, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = W;
    info.bmiHeader.biHeight = -H; /* rows from the top */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    HDC dc = GetDC(NULL);
    int rows = bitmap ? GetDIBits(dc, bitmap, 0, H, rgb, &info, DIB_RGB_COLORS) : 0;
    ReleaseDC(NULL, dc);
    DeleteObject(bitmap);
    for (int i = 0; i < W * H * 3; i += 3) { /* BGR to RGB; rows need no padding */
        unsigned char b = rgb[i];
        rgb[i] = rgb[i + 2];
        rgb[i + 2] = b;
    }
    return rows == H;
#else
    return offscreenReadScreenRgb(w->hwnd, rgb);
#endif
}

int main(int argc, char **argv) {
    const int32_t pos[2] = {0, 0}, size[2] = {W, H};
    /* A visible top-level window with a frame on Win32; on Linux the
     * off-screen window system keeps its picture either way. */
    DriverWindow *w =
        openUp(NULL, pos, size, RASTRUM_STYLE_OVERLAPPEDWINDOW | RASTRUM_STYLE_VISIBLE, "c_host");
    if (!w) return 1;
    setColor(w, RASTRUM_SLOT_CLEAR, 0.1f, 0.1f, 0.2f);
    clearFb3d(w, NULL);
    /* Counter-clockwise on the screen; each array has room for n + 1. */
    ScreenPoint quad[5] = {
        {10, 10, 0x100000}, {10, 100, 0x100000}, {100, 100, 0x800000}, {100, 10, 0x800000}};
    ColorRGB quadColors[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    ScreenPoint tri[4] = {{60, 20, 0x400000}, {40, 110, 0x400000}, {150, 60, 0x400000}};
    ColorRGB triColors[4] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    cPolygon3d(w, 4, quad, quadColors);
    cPolygon3d(w, 3, tri, triColors);
    setUpdateRect(w, NULL);
    updateScreen(w);

    unsigned char *rgb = malloc(W * H * 3);
    int ok = rgb && readScreen(w, rgb);
    const char *path = argc > 1 ? argv[1] : "c_host.ppm";
    FILE *out = ok ? fopen(path, "wb") : NULL;
    if (out) {
        fprintf(out, "P6\n%d %d\n255\n", W, H);
        ok = fwrite(rgb, 3, W * H, out) == W * H;
        ok = fclose(out) == 0 && ok;
    }
    free(rgb);
    shutDown(w);
    if (!out || !ok) fprintf(stderr, "c_host: cannot write %s\n", path);
    return out && ok ? 0 : 1;
}
