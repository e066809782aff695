// Window classes, windows, window words, messages and the paint cycle of the
// off-screen window system.
#include "recorder.h"

namespace {

using namespace testing_platform;

// One row of the table: the style bits and the outer rectangle expected for them.
struct FrameCase {
    uint32_t style;
    plat::Rect outer; // for the client rectangle (0, 0, 100, 50)
};

TEST(AdjustWindowRect, AddsTheFrameOfTheStyle) {
    // The names b and c keep the rows short. A border adds b on all four sides; a caption brings
    // the border with it and adds c at the top alone, so the outer height of a captioned window is
    // 50 + 2b + c.
    constexpr int32_t b = offscreen::kFrameBorder, c = offscreen::kFrameCaption;
    const FrameCase cases[] = {
        {0, {0, 0, 100, 50}},
        {plat::kStyleChild, {0, 0, 100, 50}},
        {plat::kStyleBorder, {-b, -b, 100 + b, 50 + b}},
        {plat::kStyleCaption, {-b, -b - c, 100 + b, 50 + b}},
        {plat::kStyleOverlappedWindow, {-b, -b - c, 100 + b, 50 + b}},
        {plat::kStyleChild | plat::kStyleBorder, {-b, -b, 100 + b, 50 + b}},
    };
    for (const auto &k : cases) {
        plat::Rect r{0, 0, 100, 50};
        plat::adjustWindowRect(&r, k.style);
        EXPECT_EQ(r.left, k.outer.left) << std::hex << k.style;
        EXPECT_EQ(r.top, k.outer.top) << std::hex << k.style;
        EXPECT_EQ(r.right, k.outer.right) << std::hex << k.style;
        EXPECT_EQ(r.bottom, k.outer.bottom) << std::hex << k.style;
    }
    // A null rectangle has no result to check; the call just has to return.
    plat::adjustWindowRect(nullptr, plat::kStyleCaption);
}

using Windows = PlatformTest;

// make() adds the frame to the wanted client size before it calls createWindow, so 101 by 37 comes
// back only if the window takes the same frame off again, whichever style it has.
TEST_F(Windows, CreationGivesTheClientSizeAndSendsSize) {
    const uint32_t styles[] = {plat::kStyleOverlappedWindow, plat::kStyleBorder, 0};
    for (uint32_t style : styles) {
        // Drops what the previous round logged, including its window's destruction, so that the
        // count of size messages below belongs to this creation.
        messages().clear();
        plat::Window w = make(style, 5, 6, 101, 37);
        ASSERT_NE(w, nullptr);
        plat::Rect client{};
        ASSERT_TRUE(plat::getClientRect(w, &client));
        EXPECT_EQ(client.left, 0);
        EXPECT_EQ(client.top, 0);
        EXPECT_EQ(client.right, 101);
        EXPECT_EQ(client.bottom, 37);
        const auto sizes = messagesOf(plat::kMsgSize);
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0].window, w);
        // The width sits in the low 16 bits and the height above them: 101 + 37 * 65536 = 2424933.
        EXPECT_EQ(sizes[0].lParam, 101 | (37 << 16));
        int32_t sw = 0, sh = 0;
        ASSERT_TRUE(offscreen::screenSize(w, &sw, &sh));
        EXPECT_EQ(sw, 101);
        EXPECT_EQ(sh, 37);
        EXPECT_TRUE(plat::destroyWindow(w));
    }
}

// The rows build on one another, starting from the child's creation at (3, 4) with 10 by 10. Row
// one repeats that geometry and row three repeats row two: a size message still arrives, but
// nothing becomes invalid. Row two changes the size and row four only x, from 3 to 9, and both
// invalidate.
TEST_F(Windows, MoveWindowSendsSizeEveryTime) {
    plat::Window frame = make(plat::kStyleOverlappedWindow, 0, 0, 40, 30);
    plat::Window child = make(plat::kStyleChild, 3, 4, 10, 10, frame);
    struct Move {
        int32_t x, width, height;
        bool invalidates;
    } moves[] = {{3, 10, 10, false},
                 {3, 12, 7, true},
                 {3, 12, 7, false},
                 {9, 12, 7, true},
                 {9, 0, 0, false}}; // a 0 x 0 area has nothing to paint
    for (const auto &m : moves) {
        messages().clear();
        ASSERT_TRUE(offscreen::moveWindow(child, m.x, 4, m.width, m.height));
        const auto sizes = messagesOf(plat::kMsgSize);
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0].lParam, m.width | (m.height << 16));
        EXPECT_EQ(offscreen::invalidArea(child, nullptr), m.invalidates) << m.x << " " << m.width;
        // Clears the mark this row may have left; otherwise the area invalidated by row two would
        // still be there when row three expects none.
        plat::validateRect(child, nullptr);
    }
    // A top-level window's image follows its client size.
    ASSERT_TRUE(offscreen::moveWindow(frame, 0, 0, 64, 20));
    int32_t sw = 0, sh = 0;
    // The question goes to the child, yet the answer is the 64 by 20 of the frame, because a child
    // draws into the image of its top-level window.
    ASSERT_TRUE(offscreen::screenSize(child, &sw, &sh));
    EXPECT_EQ(sw, 64);
    EXPECT_EQ(sh, 20);
    EXPECT_FALSE(offscreen::moveWindow(nullptr, 0, 0, 1, 1));
    // Destroys the child as well, which the live window count in TearDown depends on.
    plat::destroyWindow(frame);
}

// The class reserves kRecorderExtra = 8 bytes per window. With 8-byte pointers a value fits at
// offset 0 alone: at 1 it would end at byte 9, at 4 at byte 12. Writes elsewhere are ignored and
// reads there give 0.
TEST_F(Windows, WindowWordsHoldPointersAtValidOffsets) {
    plat::Window w = make(0, 0, 0, 8, 8);
    // A real address rather than a small number, so a word cut to 32 bits shows up wherever the
    // address needs more.
    const intptr_t big = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(&messages()));
    struct Slot {
        int32_t offset;
        bool valid;
    } slots[] = {{0, true}, {4, false}, {-1, false}, {1, false}, {8, false}, {1 << 30, false}};
    for (const auto &s : slots) {
        plat::setWindowWord(w, s.offset, big);
        EXPECT_EQ(plat::getWindowWord(w, s.offset), s.valid ? big : 0) << s.offset;
    }
    // A value needs room for all of its bytes: a write that does not fit
    // changes nothing.
    plat::setWindowWord(w, 0, 11);
    // Bytes 4 to 7 belong to the word at offset 0, so storing just the part that fits would change
    // the 11 read back below.
    plat::setWindowWord(w, 4, big);
    EXPECT_EQ(plat::getWindowWord(w, 0), 11);
    EXPECT_EQ(plat::getWindowWord(w, 4), 0);
    plat::setWindowWord(nullptr, 4, 1);
    EXPECT_EQ(plat::getWindowWord(nullptr, 4), 0);
    plat::destroyWindow(w);
    EXPECT_EQ(plat::getWindowWord(w, 4), 0) << "a destroyed window's handle is not reused";
}

TEST_F(Windows, ClassesAreFoundByNameAndInstance) {
    // An instance is only compared as a pointer here, so the addresses of two locals serve as two
    // distinct modules.
    int moduleA = 0, moduleB = 0;
    plat::Instance a = &moduleA, b = &moduleB;
    ASSERT_TRUE(plat::registerClass("Local", 0, recordingProc, 0, a));
    EXPECT_FALSE(plat::registerClass("local", 0, recordingProc, 0, a)) << "names ignore case";
    EXPECT_FALSE(plat::registerClass(kRecorderClass, plat::kClassGlobal, recordingProc, 0, b))
        << "a global class keeps its name from other global ones";
    EXPECT_TRUE(plat::registerClass(kRecorderClass, 0, recordingProc, 0, b))
        << "a local class may share a global class's name";
    // Removes the local class of b and leaves the global one of the same name, which the window g
    // below and TearDown still need.
    EXPECT_TRUE(plat::unregisterClass(kRecorderClass, b));
    // A class without a procedure and one with a negative number of extra bytes are both refused,
    // so neither needs unregistering.
    EXPECT_FALSE(plat::registerClass("NoProc", 0, nullptr, 0, a));
    EXPECT_FALSE(plat::registerClass("Negative", 0, recordingProc, -4, a));

    EXPECT_EQ(plat::createWindow("Local", "", 0, 0, 0, 8, 8, nullptr, b), nullptr)
        << "a local class serves its own instance only";
    EXPECT_EQ(plat::createWindow("Missing", "", 0, 0, 0, 8, 8, nullptr, a), nullptr);
    // The lookup ignores case as registration does, and a null title is accepted.
    plat::Window w = plat::createWindow("LOCAL", nullptr, 0, 0, 0, 8, 8, nullptr, a);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(plat::windowInstance(w), a);
    EXPECT_EQ(plat::windowInstance(nullptr), nullptr);
    // A global class serves every instance.
    plat::Window g = plat::createWindow(kRecorderClass, "", 0, 0, 0, 8, 8, nullptr, b);
    ASSERT_NE(g, nullptr);
    // The instance is the one given to createWindow, not the null one the class was registered
    // with.
    EXPECT_EQ(plat::windowInstance(g), b);

    // The order matters: the class cannot go while w is open, nor through instance b, which did
    // not register it. Once w is destroyed it goes exactly once.
    EXPECT_FALSE(plat::unregisterClass("Local", a)) << "a window of the class is open";
    EXPECT_FALSE(plat::unregisterClass("Local", b));
    plat::destroyWindow(w);
    plat::destroyWindow(g);
    EXPECT_TRUE(plat::unregisterClass("Local", a));
    EXPECT_FALSE(plat::unregisterClass("Local", a));
}

TEST_F(Windows, MessagesAreDeliveredSynchronously) {
    plat::Window w = make(0, 0, 0, 8, 8);
    // The sum of both parameters proves that each reached the procedure, and getting 42 back from
    // sendMessage proves that the procedure ran before the call returned.
    handler() = [](const Message &m) -> intptr_t {
        return m.msg == plat::kMsgDestroyWindowState ? static_cast<intptr_t>(m.wParam) + m.lParam
                                                     : 0;
    };
    messages().clear();
    EXPECT_EQ(plat::sendMessage(w, plat::kMsgDestroyWindowState, 40, 2), 42);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].window, w);
    EXPECT_EQ(messages()[0].msg, plat::kMsgDestroyWindowState);
    // A null handle, and further down a destroyed one, gives 0; had the handler been reached, the
    // answer would be 42 again.
    EXPECT_EQ(plat::sendMessage(nullptr, plat::kMsgDestroyWindowState, 40, 2), 0);
    plat::destroyWindow(w);
    EXPECT_EQ(plat::sendMessage(w, plat::kMsgDestroyWindowState, 40, 2), 0);
}

TEST_F(Windows, DestroyTakesChildrenAndOwnedWindows) {
    plat::Window frame = make(plat::kStyleOverlappedWindow, 0, 0, 50, 50);
    plat::Window child = make(plat::kStyleChild, 1, 1, 10, 10, frame);
    plat::Window grandChild = make(plat::kStyleChild, 1, 1, 4, 4, child);
    // Without the child style the parent argument makes frame the owner, so this window is
    // top-level but still goes down with it.
    plat::Window owned = make(plat::kStyleOverlappedWindow, 0, 0, 10, 10, frame);
    ASSERT_NE(grandChild, nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(offscreen::liveWindows(), windowsBefore + 4);
    messages().clear();
    EXPECT_TRUE(plat::destroyWindow(frame));
    EXPECT_EQ(offscreen::liveWindows(), windowsBefore);
    // Four windows give four of these messages. Just the first is tied to a window; the order of
    // the others is left open.
    const auto destroyed = messagesOf(0x0002);
    ASSERT_EQ(destroyed.size(), 4u);
    EXPECT_EQ(destroyed[0].window, frame) << "the parent hears of it first";
    for (plat::Window w : {frame, child, grandChild, owned})
        EXPECT_FALSE(plat::getClientRect(w, nullptr));
    EXPECT_FALSE(plat::destroyWindow(frame));
    EXPECT_FALSE(plat::destroyWindow(nullptr));
    EXPECT_EQ(plat::createWindow(kRecorderClass, "", plat::kStyleChild, 0, 0, 8, 8, frame, nullptr),
              nullptr)
        << "no window under a destroyed parent";
    EXPECT_EQ(
        plat::createWindow(kRecorderClass, "", plat::kStyleChild, 0, 0, 8, 8, nullptr, nullptr),
        nullptr)
        << "a child needs a parent";
}

// recordingProc passes the handler its own local copy of the message, so m.window stays valid
// while the destruction sends further messages through the same procedure and the log grows.
TEST_F(Windows, AWindowMayDestroyItselfInItsProcedure) {
    plat::Window w = make(0, 0, 0, 8, 8);
    handler() = [](const Message &m) -> intptr_t {
        if (m.msg != plat::kMsgDestroyWindowState) return 0;
        EXPECT_TRUE(plat::destroyWindow(m.window));
        // The handle is already dead inside the running procedure, so a second destruction fails.
        EXPECT_FALSE(plat::destroyWindow(m.window));
        return 1;
    };
    // The procedure's answer still reaches the sender although its window is gone.
    EXPECT_EQ(plat::sendMessage(w, plat::kMsgDestroyWindowState, 0, 0), 1);
    EXPECT_EQ(offscreen::liveWindows(), windowsBefore);
}

TEST_F(Windows, PaintCycle) {
    plat::Window w = make(0, 0, 0, 40, 30);
    plat::Rect r{};
    EXPECT_FALSE(offscreen::invalidArea(w, &r)) << "creation leaves nothing to paint";

    // Marked areas add up to their bounding rectangle, within the client.
    const plat::Rect a{5, 5, 10, 10}, b{20, -4, 60, 8};
    EXPECT_TRUE(plat::invalidateRect(w, &a, false));
    EXPECT_TRUE(plat::invalidateRect(w, &b, true));
    // The second rectangle is cut to the client first, from (20, -4, 60, 8) to (20, 0, 40, 8).
    // Joined with (5, 5, 10, 10) it gives (5, 0, 40, 10).
    ASSERT_TRUE(offscreen::invalidArea(w, &r));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 10);

    // The paint handler has to go through beginPaint and endPaint, which clear the invalid area;
    // the checks after updateWindow and the second dispatch below rely on it.
    handler() = [](const Message &m) -> intptr_t {
        if (m.msg != plat::kMsgPaint) return 0;
        EXPECT_NE(plat::beginPaint(m.window), nullptr);
        plat::endPaint(m.window);
        return 0;
    };
    messages().clear();
    EXPECT_TRUE(plat::updateWindow(w));
    EXPECT_EQ(messagesOf(plat::kMsgPaint).size(), 1u);
    EXPECT_FALSE(offscreen::invalidArea(w, nullptr));
    // Having nothing to paint still counts as success. The log is not cleared in between, so the
    // count staying at 1 shows that no second paint was sent.
    EXPECT_TRUE(plat::updateWindow(w));
    EXPECT_EQ(messagesOf(plat::kMsgPaint).size(), 1u) << "nothing invalid, nothing painted";

    // Validating a band shrinks the area; validating a hole in it does not.
    plat::invalidateRect(w, nullptr, false);
    // The area is one rectangle, (0, 0, 40, 30) at this point. The band spans its full width at
    // the top and leaves (0, 10, 40, 30); taking the hole out would not leave a rectangle, so
    // nothing changes.
    const plat::Rect band{0, 0, 40, 10}, hole{10, 15, 20, 20};
    plat::validateRect(w, &band);
    plat::validateRect(w, &hole);
    ASSERT_TRUE(offscreen::invalidArea(w, &r));
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.bottom, 30);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 40);
    EXPECT_TRUE(plat::validateRect(w, nullptr));
    EXPECT_FALSE(offscreen::invalidArea(w, nullptr));

    // A host's message loop paints every window that needs it.
    plat::Window other = make(0, 0, 0, 8, 8);
    plat::invalidateRect(w, nullptr, false);
    plat::invalidateRect(other, nullptr, false);
    messages().clear();
    // The result is the number of windows painted. The handler set above validates both, hence 0
    // on the second call.
    EXPECT_EQ(offscreen::dispatchPendingPaints(), 2);
    EXPECT_EQ(offscreen::dispatchPendingPaints(), 0);

    // Left equals right, so the width is 0 although the height is 10.
    const plat::Rect empty{10, 10, 10, 20};
    plat::invalidateRect(w, &empty, false);
    EXPECT_FALSE(offscreen::invalidArea(w, nullptr)) << "an empty rectangle marks nothing";
    plat::destroyWindow(other);
    plat::destroyWindow(w);
}

TEST_F(Windows, DefaultProcedureValidatesOnPaint) {
    // The size given here is the client size: the caption does not reduce the 20 by 10 read back.
    plat::Window host = offscreen::createHostWindow("host", plat::kStyleCaption, 0, 0, 20, 10);
    ASSERT_NE(host, nullptr);
    plat::Rect client{};
    ASSERT_TRUE(plat::getClientRect(host, &client));
    EXPECT_EQ(client.right, 20);
    EXPECT_EQ(client.bottom, 10);
    plat::invalidateRect(host, nullptr, false);
    // The test never calls beginPaint for this window, so the area can only be cleared by the
    // procedure that the host window came with.
    EXPECT_EQ(offscreen::dispatchPendingPaints(), 1);
    EXPECT_FALSE(offscreen::invalidArea(host, nullptr));
    plat::destroyWindow(host);
}

// Runs without the fixture, as it needs neither a class nor a window. The second handle is the
// address of an int, so the calls have to recognise a window without reading through the pointer.
TEST(UnknownHandles, FailCleanly) {
    int notAHandle = 0;
    for (plat::Window bad :
         {static_cast<plat::Window>(nullptr), static_cast<plat::Window>(&notAHandle)}) {
        plat::Rect r{0, 0, 1, 1};
        EXPECT_FALSE(plat::getClientRect(bad, &r));
        EXPECT_FALSE(plat::invalidateRect(bad, &r, false));
        EXPECT_FALSE(plat::validateRect(bad, nullptr));
        EXPECT_FALSE(plat::updateWindow(bad));
        EXPECT_EQ(plat::beginPaint(bad), nullptr);
        plat::endPaint(bad);
        EXPECT_EQ(plat::getDc(bad), nullptr);
        EXPECT_FALSE(offscreen::invalidArea(bad, &r));
        EXPECT_EQ(offscreen::activateWindow(bad), 0);
        int32_t w = 0, h = 0;
        EXPECT_FALSE(offscreen::screenSize(bad, &w, &h));
        uint8_t pixel = 0;
        EXPECT_FALSE(offscreen::readScreenIndices(bad, &pixel));
        EXPECT_FALSE(offscreen::readScreenRgb(bad, &pixel));
        EXPECT_EQ(plat::defWindowProc(bad, plat::kMsgPaint, 0, 0), 0);
    }
}

} // namespace
