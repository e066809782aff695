// Several host threads at once, each opening, using and shutting its own
// windows, while the module-wide palette tables and the window system's
// shared state serve them all: every window gets the picture it gets when
// it is alone, and everything made is given back. Run it in a
// ThreadSanitizer build to see the sharing race-free.
#include "platform/offscreen.h"
#include "platform/platform.h"
#include "rastrum.h"
#include "thread_scene.h"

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

TEST(Threads, WindowsOnSeveralThreadsEachGetTheirOwnPicture) {
    const int32_t windows = offscreen::liveWindows();
    const int32_t objects = offscreen::liveGdiObjects();

    // The pictures each round gives on a window alone.
    std::vector<std::vector<uint8_t>> expected;
    for (int round = 0; round < kRounds; ++round) {
        DriverWindow *w = openWindow(nullptr);
        ASSERT_NE(w, nullptr);
        threadscene::draw(w, round, 28);
        expected.push_back(threadscene::frameOf(w));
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
                threadscene::draw(w, round, 28);
                if (threadscene::frameOf(w) != expected[static_cast<size_t>(round)])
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
