// options.h - the command line of viewport.
#pragma once

#include "camera.h"
#include "materials.h"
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

// The largest picture: a window's size travels in 16 bits, and the buffers
// of a picture (with its bands, and its copy read back) stay within a few
// hundred megabytes.
constexpr int32_t kMaxRows = 65535;
constexpr int32_t kMaxColumns = 65535;
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

enum class PictureFormat { Auto, Png, Gif };

// The text under the picture: the scene's name and counts, the name alone,
// or no text (and no band for it).
enum class Caption { Full, Name, None };

struct RenderOptions {
    std::vector<std::string> scenes; // empty: the sample scene; "-": standard input
    // Empty: viewport.png (viewport.gif for an animation); with several
    // scenes, or naming a directory: the directory the pictures go to.
    std::string output;
    PictureFormat format = PictureFormat::Auto;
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
    Sides sides = Sides::Auto;
    TextureFilter filter = TextureFilter::Bilinear;
    bool backgroundGiven = false;
    uint8_t background[3] = {51, 51, 51};
    bool lightGiven = false;
    double lightAzimuth = 0, lightElevation = 0;
    int32_t turntable = 0; // frames around the model; 0: none
    bool strict = false;   // warnings make the exit status 1
    Caption caption = Caption::Full;
    // view: where p saves the window (empty: the current directory), and
    // whether the scene is read again when its file changes.
    std::string outputDir;
    bool watch = false;
    bool verbose = false; // view: each frame's drawing time on stderr

    // Several pictures in one animated GIF.
    bool animated() const { return allFrames || turntable > 0; }
};

struct InspectOptions {
    std::string file;
    bool json = false;
    bool strict = false;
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

// Walks the arguments of one command: options with values (as "--opt value",
// "--opt=value" or "-oVALUE") and positional arguments.
class ArgWalker {
public:
    ArgWalker(const std::vector<std::string> &args, size_t first) : args_(args), i_(first) {}

    bool done() const { return i_ >= args_.size(); }
    // The next argument; sets name (and inline value after '=') for options.
    void next();
    bool skip() const { return skip_; }
    bool positional() const { return positional_; }
    const std::string &name() const { return name_; }
    bool value(std::string &out, std::string &error);
    bool hasInlineValue() const { return value_.has_value(); }

private:
    const std::vector<std::string> &args_;
    size_t i_;
    std::string name_;
    std::optional<std::string> value_;
    bool positional_ = false;
    bool afterDashes_ = false;
    bool skip_ = false;
};

// The options of render that say how a scene is drawn (everything but the
// scenes and where the pictures go), for every command that draws: when
// the walker's current option is one of them, handled is set and the
// answer says whether its value was good (error set when not).
bool parseDrawingOption(ArgWalker &w, RenderOptions &o, bool &handled, std::string &error);
// The checks between drawing options, once all are read.
bool checkDrawingOptions(RenderOptions &o, std::string &error);

// The format of a picture written to path ("-" for standard output): from
// its extension, else --format, else PNG (GIF for an animation). A known
// extension that --format or an animation contradicts, or an extension of
// another format without --format, is refused with error set.
bool pictureFormatFor(const std::string &path, const RenderOptions &o, PictureFormat &format,
                      std::string &error);

const char *helpText(const std::string &topic);

const char *modeName(Mode mode);

} // namespace viewport
