// recorder.h - a window class whose procedure records every message, for the
// tests of the off-screen window system.
#pragma once

#include "platform/offscreen.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace testing_platform {

struct Message {
    plat::Window window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

inline std::vector<Message> &messages() {
    static std::vector<Message> log;
    return log;
}

// Called for every message after it is recorded; its answer is the result.
inline std::function<intptr_t(const Message &)> &handler() {
    static std::function<intptr_t(const Message &)> h;
    return h;
}

inline intptr_t recordingProc(plat::Window window, uint32_t msg, uintptr_t wParam,
                              intptr_t lParam) {
    const Message m{window, msg, wParam, lParam};
    messages().push_back(m);
    if (handler()) return handler()(m);
    return plat::defWindowProc(window, msg, wParam, lParam);
}

inline std::vector<Message> messagesOf(uint32_t msg) {
    std::vector<Message> out;
    for (const auto &m : messages())
        if (m.msg == msg) out.push_back(m);
    return out;
}

constexpr const char *kRecorderClass = "Recorder";
constexpr int32_t kRecorderExtra = 8;

// Registers the recording class for the test and checks on the way out that
// every window and object made was also destroyed.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreen::resetSystemPalette();
        windowsBefore = offscreen::liveWindows();
        objectsBefore = offscreen::liveGdiObjects();
        messages().clear();
        handler() = nullptr;
        ASSERT_TRUE(plat::registerClass(kRecorderClass, plat::kClassOwnDc | plat::kClassGlobal,
                                        recordingProc, kRecorderExtra, nullptr));
    }
    void TearDown() override {
        handler() = nullptr;
        EXPECT_EQ(offscreen::liveWindows(), windowsBefore);
        EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore);
        EXPECT_TRUE(plat::unregisterClass(kRecorderClass, nullptr));
    }
    // A recording window with the given client size.
    plat::Window make(uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                      plat::Window parent = nullptr) {
        plat::Rect outer{0, 0, width, height};
        plat::adjustWindowRect(&outer, style);
        return plat::createWindow(kRecorderClass, "test", style, x, y, outer.right - outer.left,
                                  outer.bottom - outer.top, parent, nullptr);
    }
    std::vector<uint8_t> screen(plat::Window window) {
        int32_t w = 0, h = 0;
        EXPECT_TRUE(offscreen::screenSize(window, &w, &h));
        std::vector<uint8_t> s(static_cast<size_t>(w) * static_cast<size_t>(h));
        EXPECT_TRUE(offscreen::readScreenIndices(window, s.data()));
        return s;
    }

    int32_t windowsBefore = 0;
    int32_t objectsBefore = 0;
};

} // namespace testing_platform
