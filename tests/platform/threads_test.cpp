// A window belongs to the thread that made it: what the system sends on its
// own account reaches it on that thread, and a thread's paints are those of
// its own windows.
#include "recorder.h"

#include <future>
#include <thread>

namespace {

using namespace testing_platform;

// A thread that makes one recording window, then runs the steps it is given
// one at a time, each on its own thread.
class WindowThread {
public:
    // Returns only once the window exists. The new thread makes it, takes the future for the first
    // step and then signals, so run() can be called as soon as the constructor is done.
    explicit WindowThread(std::function<plat::Window()> make)
        : thread([this, make] {
              window = make();
              auto next = steps.get_future();
              created.set_value();
              for (;;) {
                  const std::function<void()> step = next.get();
                  // An empty function is the signal to stop, sent by the destructor.
                  if (!step) return;
                  step();
                  // A promise can be fulfilled only once, so a new one is put in place for the
                  // next step. This comes before done is set, because the caller may hand over
                  // another step as soon as it wakes.
                  steps = {};
                  next = steps.get_future();
                  done.set_value();
              }
          }) {
        created.get_future().wait();
    }
    ~WindowThread() {
        // The thread is waiting for a step at this point, so it receives the empty function and
        // leaves its loop before the join.
        steps.set_value(nullptr);
        thread.join();
    }
    // Runs f on the window's thread and waits for it.
    void run(std::function<void()> f) {
        // Renewed for each run, and its future is taken before the step is handed over, so the
        // thread finds the right promise when it finishes.
        done = {};
        auto finished = done.get_future();
        steps.set_value(std::move(f));
        finished.wait();
    }

    // Written by the thread before it signals created, so it can be read freely after
    // construction.
    plat::Window window = nullptr;

private:
    std::promise<void> created;
    std::promise<std::function<void()>> steps;
    std::promise<void> done;
    // Declared last so that the promises and the window are already constructed when the thread
    // starts using them.
    std::thread thread;
};

class OwnerThreads : public PlatformTest {};

TEST_F(OwnerThreads, PaletteChangeWaitsForTheWindowsOwnThread) {
    WindowThread other([this] { return make(plat::kStyleOverlappedWindow, 0, 0, 8, 8); });
    const plat::Window frame = make(plat::kStyleOverlappedWindow, 0, 0, 8, 8);
    std::vector<std::thread::id> receivedOn;
    std::vector<uintptr_t> causedBy;
    // Runs on whichever thread delivers the message. The vectors need no lock because run() blocks
    // the test's thread while the other one works.
    handler() = [&](const Message &m) -> intptr_t {
        if (m.msg == plat::kMsgPaletteChanged && m.window == other.window) {
            receivedOn.push_back(std::this_thread::get_id());
            causedBy.push_back(m.wParam);
        }
        return 0;
    };

    const plat::PaletteEntry colours[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    const plat::Palette palette = plat::createPalette(0x300, 3, colours);
    const plat::Dc dc = plat::getDc(frame);
    const plat::Palette previous = plat::selectPalette(dc, palette, false);
    EXPECT_EQ(plat::realizePalette(dc), 3);
    EXPECT_TRUE(receivedOn.empty()) << "held for the window's own thread";

    std::thread::id ownThread;
    other.run([&] {
        ownThread = std::this_thread::get_id();
        // Any result would do here: the call gives the owning thread the occasion to receive the
        // message held for it.
        plat::Rect r{};
        plat::getClientRect(other.window, &r);
    });
    ASSERT_EQ(receivedOn.size(), 1u);
    EXPECT_EQ(receivedOn[0], ownThread);
    // The message names the window whose palette was realized, not the one that receives it.
    EXPECT_EQ(causedBy[0], reinterpret_cast<uintptr_t>(frame));
    other.run([&] { plat::getClientRect(other.window, nullptr); });
    EXPECT_EQ(receivedOn.size(), 1u) << "delivered once";

    // The palette is taken out of the context before it is deleted, and the context is released
    // while its window still exists.
    plat::selectPalette(dc, previous, false);
    plat::releaseDc(frame, dc);
    EXPECT_TRUE(plat::deleteObject(palette));
    plat::destroyWindow(frame);
    // The window is destroyed on its own thread, before the destructor of other ends that thread.
    other.run([&] { plat::destroyWindow(other.window); });
}

TEST_F(OwnerThreads, EachThreadDispatchesThePaintsOfItsOwnWindows) {
    WindowThread other([this] { return make(plat::kStyleOverlappedWindow, 0, 0, 8, 8); });
    const plat::Window frame = make(plat::kStyleOverlappedWindow, 0, 0, 8, 8);
    plat::invalidateRect(frame, nullptr, false);
    plat::invalidateRect(other.window, nullptr, false);
    // Both windows are invalid, but only frame belongs to this thread, so one paint is counted.
    EXPECT_EQ(offscreen::dispatchPendingPaints(), 1);
    EXPECT_TRUE(offscreen::invalidArea(other.window, nullptr));
    int32_t paints = 0;
    other.run([&] { paints = offscreen::dispatchPendingPaints(); });
    EXPECT_EQ(paints, 1);
    // No handler is set, so the default procedure answers the paint and clears the area.
    EXPECT_FALSE(offscreen::invalidArea(other.window, nullptr));
    plat::destroyWindow(frame);
    other.run([&] { plat::destroyWindow(other.window); });
}

} // namespace
