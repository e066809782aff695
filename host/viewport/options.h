// options.h - the command line of viewport.
#pragma once

#include "camera.h"
#include "render.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace viewport {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // a file, a module or the output failed
constexpr int kExitUsage = 2;   // the command line is wrong

// The largest picture: the driver's scan tables hold 1024 rows, and a
// window's size travels in 16 bits.
constexpr int32_t kMaxRows = 1024;
constexpr int32_t kMaxColumns = 65535;

struct RenderOptions {
    std::string scene;  // empty: the sample scene
    std::string output; // empty: viewport.png (viewport.gif for --frames all)
    int32_t width = 640, height = 480;
    Mode mode = Mode::Smooth;
    bool modeGiven = false;
    CameraPlacement camera;
    std::string cyc;
    int64_t frame = 0;
    bool frameGiven = false;
    bool allFrames = false;
    bool stipple = false;
    bool thick = false;
};

struct InspectOptions {
    std::string file;
    bool json = false;
};

enum class Command { Help, Version, Render, Inspect, View };

struct CommandLine {
    Command command = Command::Help;
    std::string helpTopic; // "render", "inspect", "view" or empty for the overview
    RenderOptions render;  // render and view
    InspectOptions inspect;
};

// Parses argv; on a wrong command line answers false with error set (one
// line, without the program name).
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error);

const char *helpText(const std::string &topic);

const char *modeName(Mode mode);

} // namespace viewport
