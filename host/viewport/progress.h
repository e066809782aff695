// progress.h - a progress bar on stderr, shown only when stderr is a
// terminal and only once a step has taken a moment (small scenes stay quiet).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace viewport {

class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress();

    bool enabled() const { return enabled_; }
    // Starts a step; the bar shows label.
    void begin(const std::string &label);
    // Determinate: part of the step done, 0 ... 1.
    void update(double fraction);
    // Runs work on a second thread while the bar shows a moving marker;
    // without a terminal it simply runs work.
    void whileRunning(const std::string &label, const std::function<void()> &work);
    // Clears the line.
    void end();

private:
    void draw(double fraction, bool spinning);

    bool enabled_;
    bool shown_ = false;
    std::string label_;
    std::chrono::steady_clock::time_point start_, last_;
    int tick_ = 0;
};

bool stderrIsTerminal();

} // namespace viewport
