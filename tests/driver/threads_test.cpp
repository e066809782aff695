// Several host threads at once, each opening, using and shutting its own
// windows, while the module-wide palette tables and the window system's
// shared state serve them all: every window gets the picture it gets when
// it is alone, and everything made is given back. Run it in a
// ThreadSanitizer build to see the sharing race-free.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 30;
constexpr int kThreads = 4;
constexpr int kRounds = 12;

DriverWindow *openWindow(plat::Window parent) {
    const int32_t pos[2] = {2, 3}, size[2] = {kWidth, kHeight};
    const uint32_t style =
        parent ? plat::kStyleChild | plat::kStyleVisible : plat::kStyleOverlappedWindow;
    return openUp(parent, pos, size, style, "thread");
}

// Colours, clears, lines, polygon fills, text, true-colour pixels and a
// buffer round trip; `round` varies the picture.
void drawScene(DriverWindow *w, int round) {
    const float shade = static_cast<float>(round % 5) / 4.0f;
    setColor(w, RASTRUM_SLOT_CLEAR, 0.1f, 0.2f, shade);
    setColor(w, RASTRUM_SLOT_LINE, shade, 1.0f - shade, 0.5f);
    setColor(w, RASTRUM_SLOT_TEXT, 1.0f, shade, 0.0f);
    setConfigVec(w, round % 2 ? RASTRUM_THICK_LINES : 0);
    clearFb3d(w, nullptr);
    ScreenPoint line[5] = {
        {1, 1, 0x10000}, {30 - round, 5, 0x20000}, {20, 25, 0x30000}, {3, 20, 0}};
    polyline2d(w, 4, line, 1, nullptr);
    ColorRGB colours[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {shade, shade, 1}};
    cPolyline3d(w, 4, line, colours, 1, nullptr);
    ScreenPoint quad[5] = {
        {4, 4, 0x40000}, {6 + round, 26, 0x50000}, {36, 24, 0x60000}, {30, 3, 0}};
    ColorRGB quadColours[5] = {{shade, 0, 1}, {1, shade, 0}, {0, 1, shade}, {1, 1, 1}};
    cPolygon3d(w, 4, quad, quadColours);
    polygon2d(w, 4, quad);
    const int32_t at[2] = {2 + round, 28};
    text2d(w, at, "thread");
    std::vector<uint8_t> pixels(4 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(round) * 11);
    writePixels(w, 5, 10, 16, pixels.data());
    int32_t bytes = 0;
    getBufSize(w, 1, &bytes);
    std::vector<uint8_t> depth(static_cast<size_t>(bytes));
    getBuf(w, 1, bytes, depth.data());
    setBuf(w, 1, bytes, depth.data(), nullptr);
    setUpdateRect(w, nullptr);
    updateScreen(w);
}

std::vector<uint8_t> frameOf(DriverWindow *w) {
    std::vector<uint8_t> frame(static_cast<size_t>(w->width) * static_cast<size_t>(w->height));
    getBuf(w, 0, static_cast<int32_t>(frame.size()), frame.data());
    return frame;
}

TEST(Threads, WindowsOnSeveralThreadsEachGetTheirOwnPicture) {
    const int32_t windows = offscreen::liveWindows();
    const int32_t objects = offscreen::liveGdiObjects();

    // The pictures each round gives on a window alone.
    std::vector<std::vector<uint8_t>> expected;
    for (int round = 0; round < kRounds; ++round) {
        DriverWindow *w = openWindow(nullptr);
        ASSERT_NE(w, nullptr);
        drawScene(w, round);
        expected.push_back(frameOf(w));
        shutDown(w);
    }

    // From the static colours again, so that the threads' first windows
    // realize the palette at the same time.
    offscreen::resetSystemPalette();
    plat::Window host =
        offscreen::createHostWindow("host", plat::kStyleOverlappedWindow, 0, 0, 200, 150);
    ASSERT_NE(host, nullptr);

    std::atomic<int> ready{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Odd threads draw into children of the shared host window.
                DriverWindow *w = openWindow(t % 2 ? host : nullptr);
                if (!w) {
                    failures[t] = "openUp failed";
                    return;
                }
                drawScene(w, round);
                if (frameOf(w) != expected[static_cast<size_t>(round)])
                    failures[t] += "frame differs in round " + std::to_string(round) + "; ";
                if (t % 2 == 0) {
                    std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * kHeight);
                    offscreen::readScreenIndices(w->hwnd, screen.data());
                    if (screen != expected[static_cast<size_t>(round)])
                        failures[t] += "screen differs in round " + std::to_string(round) + "; ";
                }
                shutDown(w);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;

    plat::destroyWindow(host);
    EXPECT_EQ(offscreen::liveWindows(), windows);
    EXPECT_EQ(offscreen::liveGdiObjects(), objects);
}

} // namespace
