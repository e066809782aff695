// What a top-level window of the X11 backend tells the desktop about itself
// (ICCCM and EWMH properties), read back by a second client.
#include <gtest/gtest.h>

#include "x11_client.h"

#include <platform/platform.h>
#include <platform/x11.h>

#include <string>
#include <unistd.h>

namespace {

// Windows are made on the backend's connection and read on other_, so the tests see what the
// server holds, not what the backend remembers.
class Desktop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(x11::openDisplay(nullptr, &error)) << error;
    }
    void SetUp() override {
        other_ = XOpenDisplay(nullptr);
        ASSERT_NE(other_, nullptr);
    }
    void TearDown() override {
        // Also catches a window left by a failed assertion; tests that destroy their own set
        // window_ to null.
        if (window_) plat::destroyWindow(window_);
        if (other_) XCloseDisplay(other_);
    }
    // Overwrites window_, so a test that makes several windows must destroy the previous one
    // first.
    x11test::Described made(const char *title) {
        window_ = x11::createHostWindow(title, plat::kStyleVisible, 0, 0, 64, 48);
        EXPECT_NE(window_, nullptr);
        return read();
    }
    x11test::Described read() {
        // Requests on two connections have no fixed order. Without this wait other_ could read the
        // properties before the backend's changes arrive.
        XSync(static_cast<Display *>(x11::xDisplay()), False);
        return x11test::describe(other_, x11::xWindow(window_));
    }
    Display *other_ = nullptr;
    plat::Window window_ = nullptr;
};

TEST_F(Desktop, TopLevelWindowsTellWhatTheyAreAndWhoMadeThem) {
    char host[256] = {};
    // The zeroed buffer and the byte held back keep the name terminated even when it is cut short.
    gethostname(host, sizeof host - 1);
    struct Case {
        const char *title;
        const char *instance, *className; // as set by the host; null: none set
        const char *wantInstance, *wantClass;
    } cases[] = {
        {"plain", nullptr, nullptr, "x11_desktop_tests", "X11_desktop_tests"},
        {"W\xc3\xbcrfel \xc2\xb7 sc\xc3\xa8ne \xe2\x88\x91", "probe", "Probe", "probe", "Probe"},
        {"", "probe", "Probe", "probe", "Probe"},
    };
    for (const Case &c : cases) {
        // The order of the cases matters: the one that expects the default names runs before any
        // class has been set.
        if (c.instance) x11::setApplicationClass(c.instance, c.className);
        const x11test::Described d = made(c.title);
        // The titles include non-ASCII and empty ones, and both must come back byte for byte from
        // the older properties and the EWMH ones.
        EXPECT_EQ(d.name, c.title);
        EXPECT_EQ(d.iconName, c.title);
        EXPECT_EQ(d.netName, c.title);
        EXPECT_EQ(d.netIconName, c.title);
        EXPECT_TRUE(d.netNamesUtf8) << c.title;
        EXPECT_EQ(d.instance, c.wantInstance) << c.title;
        EXPECT_EQ(d.className, c.wantClass) << c.title;
        EXPECT_EQ(d.machine, host) << c.title;
        EXPECT_EQ(d.pid, static_cast<long>(getpid())) << c.title;
        EXPECT_TRUE(d.takesInput) << c.title;
        EXPECT_EQ(d.minWidth, 1) << c.title;
        EXPECT_EQ(d.minHeight, 1) << c.title;
        plat::destroyWindow(window_);
        // Otherwise TearDown would destroy the last window a second time.
        window_ = nullptr;
    }
}

TEST_F(Desktop, TitleAndSmallestSizeChangeOnBothNames) {
    made("first");
    const char *next = "zweite \xc3\x9c";
    ASSERT_TRUE(x11::setWindowTitle(window_, next));
    ASSERT_TRUE(x11::setMinimumSize(window_, 200, 100));
    // One read after both changes shows that setting the minimum size leaves the new title alone.
    const x11test::Described d = read();
    EXPECT_EQ(d.name, next);
    EXPECT_EQ(d.netName, next);
    EXPECT_EQ(d.netIconName, next);
    EXPECT_EQ(d.minWidth, 200);
    EXPECT_EQ(d.minHeight, 100);
    EXPECT_TRUE(d.takesInput) << "the other hints stay";
    // A width of 0 is refused even though the height is valid.
    EXPECT_FALSE(x11::setMinimumSize(window_, 0, 10));
    plat::Window child = x11::createHostWindow("child", plat::kStyleChild | plat::kStyleVisible, 0,
                                               0, 8, 8, window_);
    EXPECT_FALSE(x11::setMinimumSize(child, 10, 10)) << "a child window has no hints";
    // The child carries no class property either, which describe answers as an empty instance.
    EXPECT_TRUE(x11test::describe(other_, x11::xWindow(child)).instance.empty());
}

} // namespace
