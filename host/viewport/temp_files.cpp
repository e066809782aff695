// temp_files.cpp - a fixed table of temporary files and the interrupt
// handler that removes them.
#include "temp_files.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#endif

namespace viewport {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathRoom = 4096;

struct Slot {
    std::atomic<bool> active{false};
    std::atomic<int> fd{-1};
    char path[kPathRoom];
};
Slot g_slots[kSlots];
std::atomic<bool> g_claimed[kSlots];

void removeAll() {
    for (Slot &s : g_slots) {
        if (!s.active.exchange(false)) continue;
#if defined(_WIN32)
        // Windows removes no file that is still open; there the handler runs
        // on a thread of its own while the writer stands still.
        if (s.fd.load() >= 0) close(s.fd.load());
#endif
        unlink(s.path);
    }
}

extern "C" void onInterrupt(int sig) {
    removeAll();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A library that ends the process itself (Xlib when the display's
// connection is lost) does so through exit, which runs this but none of the
// destructors that would have removed the files.
extern "C" void onExit() {
    removeAll();
}

} // namespace

int rememberTemp(const char *path, int fd) {
    const size_t length = std::strlen(path);
    if (length >= kPathRoom) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_claimed[i].compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].path, path, length + 1);
        g_slots[i].fd.store(fd);
        g_slots[i].active.store(true);
        return i;
    }
    return -1;
}

void tempClosed(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].fd.store(-1);
}

void forgetTemp(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_slots[slot].active.store(false);
    g_slots[slot].fd.store(-1);
    g_claimed[slot].store(false);
}

void installInterruptCleanup() {
    std::atexit(onExit);
    // The ways the process is ended from outside.
    for (int sig : {SIGINT, SIGTERM})
        std::signal(sig, onInterrupt);
#if !defined(_WIN32)
    for (int sig : {SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(sig, onInterrupt);
#endif
}

} // namespace viewport
