// image_out.h - writing pictures: PNG, and animated GIF for a sequence.
//
// Files are written to a temporary file in the target's directory and
// renamed over the target when complete, so that a failure (or an
// interrupt) never leaves a partial file behind.
#pragma once

#include "image_codecs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace viewport {

bool writePng(const std::string &path, const Picture &picture, std::string &error);

// An animated GIF, written frame by frame; each frame carries its own colour
// table (a frame read from a 256-colour screen has at most 256 colours).
class GifWriter {
public:
    GifWriter();
    ~GifWriter(); // removes the temporary file unless finish() succeeded
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // delay: time each frame shows, in hundredths of a second.
    bool start(const std::string &path, int32_t width, int32_t height, int delay,
               std::string &error);
    bool add(const Picture &frame, std::string &error);
    bool finish(std::string &error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Removes any temporary output file when the process is interrupted.
void installInterruptCleanup();

} // namespace viewport
