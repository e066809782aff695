// progress.cpp - the stderr progress bar.
#include "progress.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace viewport {

namespace {

// Steps shorter than this draw nothing. In whileRunning the wake-ups at about 80, 160 and 240 ms
// stay silent, and the marker first shows at about 320 ms.
constexpr auto kQuietFor = std::chrono::milliseconds(250);
constexpr auto kRedrawEvery = std::chrono::milliseconds(80);
constexpr int kBarWidth = 30;

} // namespace

bool stderrIsTerminal() {
#if defined(_WIN32)
    // A console, not just any character device (the null device is one).
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

Progress::Progress(bool enabled) : enabled_(enabled) {
#if defined(_WIN32)
    // The bar is redrawn with terminal control sequences, which a console
    // obeys only when asked to.
    if (enabled_) {
        const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        // Fails when stderr is not a console, and the mode is then left alone; otherwise the bit
        // is added to those already set.
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

Progress::~Progress() {
    end();
}

void Progress::begin(const std::string &label) {
    label_ = label;
    start_ = std::chrono::steady_clock::now();
    // Backdated by one interval, so only kQuietFor can hold back the first draw of a step.
    last_ = start_ - kRedrawEvery;
}

void Progress::update(double fraction) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < kQuietFor || now - last_ < kRedrawEvery) return;
    last_ = now;
    draw(fraction, false);
}

void Progress::draw(double fraction, bool spinning) {
    char bar[kBarWidth + 1];
    if (spinning) {
        // A three-cell marker bouncing between the ends.
        int span = kBarWidth - 3, pos = tick_++ % (2 * span);
        // Folds the second half of the cycle back. With 30 cells span is 27, so tick 27 is the
        // right end and tick 30 gives 54 - 30 = 24.
        if (pos > span) pos = 2 * span - pos;
        for (int i = 0; i < kBarWidth; ++i)
            bar[i] = (i >= pos && i < pos + 3) ? '=' : ' ';
    } else {
        // Rounds to the nearest cell: 0.25 gives 7.5 + 0.5, so 8 cells.
        int filled = static_cast<int>(fraction * kBarWidth + 0.5);
        for (int i = 0; i < kBarWidth; ++i)
            bar[i] = i < filled ? '=' : ' ';
    }
    bar[kBarWidth] = '\0';
    // The carriage return and erase sequence replace the previous bar, and no newline is sent, so
    // the next draw lands on the same line.
    if (spinning)
        std::fprintf(stderr, "\r\033[K%s [%s]", label_.c_str(), bar);
    else
        std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", label_.c_str(), bar,
                     static_cast<int>(fraction * 100 + 0.5));
    std::fflush(stderr);
    shown_ = true;
}

// With the bar enabled, work must not let an exception escape, since that would end the program
// from the second thread. Drawing stays on the calling thread.
void Progress::whileRunning(const std::string &label, const std::function<void()> &work) {
    begin(label);
    if (!enabled_) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        work();
        // Setting done under the mutex keeps the wake-up from slipping in between the waiter's
        // test and its sleep.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, kRedrawEvery, [&] { return done; })) {
            if (std::chrono::steady_clock::now() - start_ >= kQuietFor) draw(0, true);
        }
    }
    // The worker uses m, cv and done by reference, so it must finish before they go out of scope.
    worker.join();
}

void Progress::end() {
    // Without a drawn bar nothing is written, so end can be called repeatedly.
    if (enabled_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    shown_ = false;
}

} // namespace viewport
