// image_out.h - writing pictures: PNG, GIF (one frame, or an animation),
// to a file or to standard output.
//
// Where a picture goes depends on what the path names now:
// - "-": standard output (never a terminal);
// - a new file, or an existing regular file: a temporary file in the same
//   directory, renamed over the target when complete, so that a failure (or
//   an interrupt) never leaves a partial file behind and the file's mode
//   stays;
// - a symbolic link: the file it finally names, replaced the same way; the
//   link stays;
// - anything else that exists (a device, a FIFO): written in place, never
//   renamed over.
#pragma once

#include "image_codecs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace viewport {

enum class OutputKind { Replace, InPlace, Stream };

struct ResolvedOutput {
    std::string path; // as given
    std::string file; // the file written (links followed)
    OutputKind kind = OutputKind::Replace;
    int existingMode = -1; // of the regular file replaced
};

// Where path leads, and whether it can be written there; error says why not.
bool resolveOutput(const std::string &path, ResolvedOutput &out, std::string &error);

// One output opened for writing.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards a temporary file not committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool open(const std::string &path, std::string &error);
    int fd() const { return fd_; }
    // The descriptor now belongs to someone else, who closes it.
    void released();
    // Closes the descriptor (if still held) and puts the file in place.
    bool commit(std::string &error);
    void discard();
    const std::string &path() const { return where_.path; }

private:
    ResolvedOutput where_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
};

bool writePng(const std::string &path, const Picture &picture, std::string &error);

// A GIF, written frame by frame (one frame, or an animation that loops);
// each frame carries its own colour table (a frame read from a 256-colour
// screen has at most 256 colours).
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

} // namespace viewport
