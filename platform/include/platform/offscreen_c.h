/*
 * offscreen_c.h - the off-screen window system's screen read-back for hosts
 * written in C (C++ hosts have the whole of platform/offscreen.h).
 *
 * The off-screen backend keeps one presented screen image per top-level
 * window: what the window and its children last painted, as colours of the
 * current system palette. A host that opens a driver window without a parent
 * reads that window's picture back here after updateScreen().
 */
#ifndef PLATFORM_OFFSCREEN_C_H
#define PLATFORM_OFFSCREEN_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OFFSCREEN_C_API __attribute__((visibility("default")))

/* The client size of the top-level window that holds window. 1 on success,
 * 0 when window is no window. */
OFFSCREEN_C_API int32_t offscreenScreenSize(void *window, int32_t *width, int32_t *height);

/* Its presented picture as RGB, three bytes a pixel, rows from the top:
 * rgb holds width * height * 3 bytes. 1 on success, 0 when window is no
 * window. */
OFFSCREEN_C_API int32_t offscreenReadScreenRgb(void *window, uint8_t *rgb);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_OFFSCREEN_C_H */
