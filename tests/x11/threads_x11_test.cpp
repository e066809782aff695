// The X11 backend serving several host threads at once: each thread opens,
// draws into, paints and shuts its own windows (top-level ones, and children
// of one shared host window), and every window shows what the same round
// shows on one thread alone, read back by a second client. What the server
// sends about a window (its paints, a size another client gave it, the
// host's events, palette changes) reaches the window's own thread, whichever
// thread reads it. Run it in a ThreadSanitizer build to see the sharing
// race-free.
// GoogleTest first: Xlib's macros (None, Status) would rename its names.
#include <gtest/gtest.h>

#include "thread_scene.h"
#include "x11_client.h"

#include <platform/platform.h>
#include <platform/x11.h>
#include <rastrum.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using x11test::Rgb;
using x11test::Shot;

namespace {

constexpr int32_t kWidth = 40, kHeight = 30;
constexpr int kThreads = 4;
constexpr int kRounds = 6;

// Until ready() holds, handling the calling thread's events; false after
// about two seconds.
bool pumpUntil(const std::function<bool()> &ready) {
    for (int i = 0; i < 200; ++i) {
        if (ready()) return true;
        x11::Event e;
        while (x11::nextEvent(&e, 10)) {
        }
    }
    return ready();
}

void pump() {
    x11::Event e;
    while (x11::nextEvent(&e, 0)) {
    }
}

bool viewable(Display *other, plat::Window window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(other, x11::xWindow(window), &a) && a.map_state == IsViewable;
}

// One round on a window of its own: opened where nothing else lies, drawn,
// painted once the server shows it, read back; empty on failure.
struct Round {
    std::vector<uint8_t> frame;
    std::vector<Rgb> screen;
};

Round runRound(Display *other, plat::Window parent, int32_t x, int32_t y, int round,
               std::string *failure) {
    const int32_t pos[2] = {x, y}, size[2] = {kWidth, kHeight};
    const uint32_t style = parent ? plat::kStyleChild | plat::kStyleVisible
                                  : plat::kStyleOverlappedWindow | plat::kStyleVisible;
    DriverWindow *w = openUp(parent, pos, size, style, "thread");
    if (!w) {
        *failure += "openUp failed; ";
        return {};
    }
    Round r;
    if (!pumpUntil([&] { return viewable(other, w->hwnd); })) {
        *failure += "window never shown; ";
    } else {
        threadscene::draw(w, round, 18);
        pump();
        XSync(static_cast<Display *>(x11::xDisplay()), False);
        r.frame = threadscene::frameOf(w);
        Shot s;
        if (x11test::grab(other, x11::xWindow(w->hwnd), kWidth, kHeight, s))
            r.screen = s.rgb;
        else
            *failure += "no picture read back; ";
    }
    shutDown(w);
    return r;
}

class X11Threads : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(x11::openDisplay(nullptr, &error)) << error;
        other_ = XOpenDisplay(nullptr);
        ASSERT_NE(other_, nullptr);
        windows_ = x11::liveWindows();
        objects_ = x11::liveGdiObjects();
    }
    void TearDown() override {
        EXPECT_EQ(x11::liveWindows(), windows_);
        EXPECT_EQ(x11::liveGdiObjects(), objects_);
        if (other_) XCloseDisplay(other_);
        x11::closeDisplay();
    }

    Display *other_ = nullptr;
    int32_t windows_ = 0, objects_ = 0;
};

TEST_F(X11Threads, WindowsOnSeveralThreadsEachShowTheirOwnPicture) {
    // What each round shows on one thread alone.
    std::vector<Round> expected;
    for (int round = 0; round < kRounds; ++round) {
        std::string failure;
        expected.push_back(runRound(other_, nullptr, 0, 0, round, &failure));
        ASSERT_EQ(failure, "") << "round " << round;
        ASSERT_FALSE(expected.back().screen.empty());
    }

    // Odd threads draw into children of one host window, each in a place of
    // its own; even threads into top-level windows side by side. Nothing
    // overlaps, so what a window shows is all its own.
    plat::Window host =
        x11::createHostWindow("host", plat::kStyleOverlappedWindow | plat::kStyleVisible, 0, 200,
                              kThreads * (kWidth + 10), kHeight + 10);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return viewable(other_, host); }));

    std::atomic<int> ready{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Display *reader = XOpenDisplay(nullptr);
            ++ready;
            if (!reader) {
                failures[size_t(t)] = "no second connection";
                return;
            }
            while (ready.load() < kThreads)
                std::this_thread::yield();
            const bool child = t % 2 != 0;
            for (int round = 0; round < kRounds; ++round) {
                std::string &failure = failures[size_t(t)];
                const Round got =
                    child ? runRound(reader, host, t * (kWidth + 10), 5, round, &failure)
                          : runRound(reader, nullptr, t * (kWidth + 10), 0, round, &failure);
                if (got.frame != expected[size_t(round)].frame)
                    failure += "frame differs in round " + std::to_string(round) + "; ";
                if (got.screen != expected[size_t(round)].screen)
                    failure += "screen differs in round " + std::to_string(round) + "; ";
            }
            XCloseDisplay(reader);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[size_t(t)], "") << "thread " << t;
    plat::destroyWindow(host);
}

// A thread that makes its windows, then runs the steps it is given one at a
// time, each on its own thread.
class WindowThread {
public:
    WindowThread()
        : thread_([this] {
              for (;;) {
                  std::function<void()> step = next_.get_future().get();
                  if (!step) return;
                  step();
                  next_ = {};
                  std::promise<void> done = std::move(done_);
                  done.set_value();
              }
          }) {}
    ~WindowThread() {
        next_.set_value(nullptr);
        thread_.join();
    }
    void run(std::function<void()> f) {
        done_ = {};
        std::future<void> finished = done_.get_future();
        next_.set_value(std::move(f));
        finished.wait();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::promise<std::function<void()>> next_;
    std::promise<void> done_;
    std::thread thread_;
};

struct Heard {
    uint32_t msg;
    std::thread::id on;
};
std::vector<Heard> heard;

intptr_t recordingProc(plat::Window window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == plat::kMsgSize || msg == plat::kMsgPaint || msg == plat::kMsgPaletteChanged)
        heard.push_back(Heard{msg, std::this_thread::get_id()});
    return plat::defWindowProc(window, msg, wParam, lParam);
}

TEST_F(X11Threads, WhatTheServerSendsReachesTheWindowsOwnThread) {
    ASSERT_TRUE(plat::registerClass("Recording", 0, recordingProc, 0, nullptr));
    WindowThread owner;
    plat::Window window = nullptr;
    owner.run([&] {
        window = plat::createWindow("Recording", "owned",
                                    plat::kStyleOverlappedWindow | plat::kStyleVisible, 0, 0,
                                    kWidth, kHeight, nullptr, nullptr);
    });
    ASSERT_NE(window, nullptr);
    // Creation itself tells the window its size, on the thread that made it.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].msg, plat::kMsgSize);
    EXPECT_EQ(heard[0].on, owner.id());
    heard.clear();
    // The server shows it and another client resizes it; this thread reads
    // all of it, and hears none of it.
    ASSERT_TRUE(pumpUntil([&] { return viewable(other_, window); }));
    XResizeWindow(other_, x11::xWindow(window), kWidth + 7, kHeight + 3);
    XSync(other_, False);
    pump();
    XSync(static_cast<Display *>(x11::xDisplay()), False);
    pump();
    EXPECT_TRUE(heard.empty()) << heard.size() << " messages on the wrong thread";
    plat::Rect r{};
    ASSERT_TRUE(plat::getClientRect(window, &r));
    EXPECT_EQ(r.right, kWidth + 7) << "the size is known at once";

    // The window's own thread hears them when it next calls in: its size,
    // its paint, and the host's resize event.
    x11::Event event;
    std::vector<x11::Event> events;
    owner.run([&] {
        while (x11::nextEvent(&event, 0))
            events.push_back(event);
    });
    bool sized = false, painted = false;
    for (const Heard &h : heard) {
        EXPECT_EQ(h.on, owner.id()) << "message " << h.msg;
        sized |= h.msg == plat::kMsgSize;
        painted |= h.msg == plat::kMsgPaint;
    }
    EXPECT_TRUE(sized);
    EXPECT_TRUE(painted);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, x11::Event::Resize);
    EXPECT_EQ(events[0].width, kWidth + 7);

    // A palette change this thread makes reaches the other window on its own
    // thread (a palette display only).
    heard.clear();
    if (x11::depth() == 8) {
        plat::Window here = x11::createHostWindow("here", plat::kStyleOverlappedWindow, 0, 0, 8, 8);
        const plat::PaletteEntry colours[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
        const plat::Palette palette = plat::createPalette(0x300, 3, colours);
        const plat::Dc dc = plat::getDc(here);
        const plat::Palette previous = plat::selectPalette(dc, palette, false);
        EXPECT_GT(plat::realizePalette(dc), 0);
        EXPECT_TRUE(heard.empty()) << "held for the window's own thread";
        owner.run([&] { pump(); });
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].msg, plat::kMsgPaletteChanged);
        EXPECT_EQ(heard[0].on, owner.id());
        plat::selectPalette(dc, previous, false);
        plat::deleteObject(palette);
        plat::destroyWindow(here);
    }
    owner.run([&] { plat::destroyWindow(window); });
    EXPECT_TRUE(plat::unregisterClass("Recording", nullptr));
}

} // namespace
