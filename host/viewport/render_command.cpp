// render_command.cpp - `viewport render`: import, draw through the driver,
// read the screen back, write the picture.
#include "commands.h"
#include "frame.h"

#include "image_out.h"
#include "input.h"
#include "modules.h"
#include "progress.h"
#include "render.h"
#include "screen.h"
#include "textures.h"

#include <platform/platform.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace viewport {

namespace {

// Keeps what follows the last separator. A path without one comes back whole, and a path that ends
// in one gives an empty name.
std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// Draws one picture and reads back what the screen shows. done and share:
// where this frame lies in the whole job, for the progress bar.
bool presentFrame(const Driver &driver, DriverWindow *window, HostScreen &screen,
                  const Scene &scene, const Camera &camera, const FrameSetup &setup,
                  Progress &progress, double done, double share, Picture &picture,
                  RenderStats &stats, std::string &error) {
    // drawFrame's own count is scaled into this frame's slice of the bar: with done 0.25 and share
    // 0.25, 50 of 100 gives 0.375. A total of zero counts as a finished frame, which avoids
    // dividing by zero.
    stats = drawFrame(driver, window, scene, camera, setup, [&](size_t n, size_t total) {
        progress.update(done + share * (total ? double(n) / double(total) : 1.0));
    });
    // The window has to be updated before the read below, since read() takes what the screen
    // shows.
    driver.setUpdateRect(window, nullptr);
    driver.updateScreen(window);
    if (!screen.read(picture)) {
        error = "cannot read the screen back";
        return false;
    }
    return true;
}

// What a picture goes out as.
struct Target {
    std::string scene;  // as given ("-": standard input)
    std::string output; // as given or made in the output directory
    PictureFormat format = PictureFormat::Png;
};

// Only the last extension is cut: "a.b.obj" gives "a.b". A dot in first place stays, so ".obj"
// does not become an empty name.
std::string stemOf(const std::string &scene) {
    if (scene == "-") return "stdin";
    std::string base = baseName(scene);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that does not exist
// gives false, and planTargets then takes it for a file name.
bool isDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pictures to make: one per scene, into the output directory when
// there are several scenes or the output names a directory.
bool planTargets(const RenderOptions &o, std::vector<Target> &targets, std::string &error) {
    std::vector<std::string> scenes = o.scenes;
    if (scenes.empty()) scenes.push_back(besideProgram("scenes/sample.obj"));
    const std::string &out = o.output;
    // A trailing separator is enough to mean a directory, even when nothing exists there yet;
    // without it the directory must already exist. "-" is never looked up on disk.
    const bool directory = scenes.size() > 1 ||
                           (!out.empty() && std::strchr(kPathSeparators, out.back()) != nullptr) ||
                           (!out.empty() && out != "-" && isDirectory(out));
    if (!directory) {
        Target t;
        t.scene = scenes[0];
        t.output = !out.empty() ? out : (o.animated() ? "viewport.gif" : "viewport.png");
        // With a single file the name is settled first and the format is found for it. In the
        // directory case below the format comes first and decides the extension.
        if (!pictureFormatFor(t.output, o, t.format, error)) return false;
        targets.push_back(t);
        return true;
    }
    std::string dir = out.empty() ? "." : out;
    if (std::strchr(kPathSeparators, dir.back()) == nullptr) dir += '/';
    const PictureFormat format = o.format != PictureFormat::Auto ? o.format
                                 : o.animated()                  ? PictureFormat::Gif
                                                                 : PictureFormat::Png;
    for (const std::string &scene : scenes) {
        Target t;
        t.scene = scene;
        // With dir "out/" and PNG, "models/cube.obj" goes to "out/cube.png".
        t.output = dir + stemOf(scene) + (format == PictureFormat::Gif ? ".gif" : ".png");
        t.format = format;
        // The scene's directory is dropped from the output name, so "a/cube.obj" and "b/cube.obj"
        // collide, as does a scene given twice. Refusing here keeps a later picture from
        // overwriting an earlier one.
        for (const Target &other : targets)
            if (other.output == t.output) {
                error = quoted(other.scene) + " and " + quoted(scene) + " would both go to " +
                        quoted(t.output);
                return false;
            }
        targets.push_back(t);
    }
    return true;
}

// What all scenes of a run have in common: one driver window and one screen serve them in turn.
// Nothing is owned here; the references point at locals of runRender, which must outlive the job.
// labelRows and band are both 0 when there is no caption.
struct SharedJob {
    const RenderOptions &options;
    const Driver &driver;
    DriverWindow *window;
    HostScreen &screen;
    int32_t labelRows;
    int32_t band;
    const std::vector<Pixel64> &colours;
    Progress &progress;
    Bands &bands;
};

// Maps 16-bit channels onto 0 to 1: 65535 becomes 1.0 and 13107 becomes 0.2. The checker's other
// colour is left alone.
void setCheckerColour(Checker &checker, const Pixel64 &c) {
    checker.second[0] = c.r / 65535.0f;
    checker.second[1] = c.g / 65535.0f;
    checker.second[2] = c.b / 65535.0f;
}

// Imports, draws and writes one scene; warnings counts what was warned of.
bool renderTarget(SharedJob &job, const Target &target, size_t &warnings, std::string &error) {
    const RenderOptions &options = job.options;
    const Driver &driver = job.driver;
    DriverWindow *w = job.window;

    InputFile input;
    if (!input.prepare(target.scene, error)) return false;
    const std::string name = target.scene == "-" ? "stdin" : baseName(target.scene);
    Scene scene;
    bool imported = false;
    std::vector<std::string> lookWarnings;
    job.progress.whileRunning("importing " + name, [&] {
        imported = importScene(input.path(), input.shown(), scene, error, true);
        // Textures are read only where they are drawn.
        if (imported)
            attachMaterials(scene, target.scene, input.shown(), options.mode == Mode::Textured,
                            lookWarnings);
    });
    // Ended before the result is looked at, so that a failed import does not leave the progress
    // display open when runRender prints the error.
    job.progress.end();
    if (!imported) return false;

    FrameSetup setup;
    RenderSettings &settings = setup.settings;
    settings.mode = options.mode;
    // The scene never gets more room than the driver window has, and the caption's band comes off
    // the height: a window 480 high with a band of 16 leaves 464 rows to draw in.
    settings.width = std::min(options.width, w->width);
    settings.height = std::min(options.height, w->height) - job.band;
    settings.zLow = w->zRangeLow;
    settings.zHigh = w->zRangeHigh;
    applyLookOptions(options, setup);
    setup.config = configFor(options.mode, options.stipple, options.thick);
    setup.labelRows = job.labelRows;
    if (!job.bands.prepare(w->width, settings.height, error)) return false;
    setup.bands = &job.bands;
    const Bounds bounds = sceneBounds(scene);
    // Found once for every frame.
    const OpenPieces open = settings.sides == Sides::Auto ? findOpenPieces(scene) : OpenPieces{};
    // Only the address is kept, so open must live until the last frame is drawn. It is set even
    // when sides is not Auto; the pieces are then simply empty.
    settings.openPieces = &open;

    // The caption in the driver's 8-bit text.
    const std::string label =
        captionFor(options.caption, latin1FromUtf8(name), scene.vertexCount(), scene.faceCount());
    // setup keeps a pointer to this, so a colour set inside the frame loop reaches drawFrame
    // without touching setup again.
    Checker checker;
    setup.checker = options.mode == Mode::Textured ? &checker : nullptr;

    // The frames: one, every CYC colour, or the camera around the scene.
    const size_t frames = options.allFrames       ? job.colours.size()
                          : options.turntable > 0 ? size_t(options.turntable)
                                                  : 1;
    Picture picture;
    GifWriter gif;
    RenderStats total;
    job.progress.begin("rendering " + name);
    for (size_t f = 0; f < frames; ++f) {
        CameraPlacement placement = options.camera;
        // The last frame stops one step short of the full circle, so a looping picture does not
        // show the start twice: 8 frames turn by 45 degrees each and end at 315. With allFrames
        // set as well, the turn is spread over the colours.
        if (options.turntable > 0) placement.azimuth += 360.0 * double(f) / double(frames);
        const Camera camera = fitCamera(bounds, placement, settings.width, settings.height);
        // Started afresh for each frame, because the frame number is appended below and would
        // otherwise pile up.
        setup.label = label;
        if (!job.colours.empty()) {
            // With allFrames the list starts at CYC frame 0 and f indexes it directly. Otherwise
            // runRender loaded just the chosen frame, so frame 7 sits at index 0 while the caption
            // still says 7.
            setCheckerColour(checker, job.colours[options.allFrames ? f : 0]);
            if (options.caption == Caption::Full)
                setup.label +=
                    "  frame " + std::to_string(options.allFrames ? int64_t(f) : options.frame);
        }
        RenderStats st;
        if (!presentFrame(driver, w, job.screen, scene, camera, setup, job.progress,
                          double(f) / double(frames), 1.0 / double(frames), picture, st, error))
            return false;
        total += st;
        if (target.format == PictureFormat::Gif) {
            // The GIF can only be started once the first picture is read back, as its size comes
            // from that picture and not from the options.
            if (f == 0 && !gif.start(target.output, picture.width, picture.height, 10, error))
                return false;
            if (!gif.add(picture, error)) return false;
        }
    }
    job.progress.end();

    // What the picture does not show, said once each.
    const size_t faces = scene.faceCount();
    warnings += warnOfScene(input.shown(), scene.vertexCount(), faces, scene.importCounts());
    // Gathered during the import and held back until the progress display has ended.
    for (const std::string &text : lookWarnings)
        warn(text);
    warnings += lookWarnings.size();
    for (const std::string &text : pictureWarnings(input.shown(), faces, total, frames)) {
        warn(text);
        ++warnings;
    }

    // The GIF already has its frames and only needs closing. A PNG is written from whatever
    // picture holds after the loop, which is the last frame drawn.
    if (target.format == PictureFormat::Gif) {
        if (!gif.finish(error)) return false;
    } else if (!writePng(target.output, picture, error)) {
        return false;
    }
    if (target.output != "-") std::fprintf(stderr, "wrote %s\n", target.output.c_str());
    return true;
}

} // namespace

// Runs the cheap checks first, then loads the driver and opens the windows, then draws the scenes
// one by one. A bad output, CYC file, driver or window ends the run at once; a bad scene only
// turns the exit status into a failure.
int runRender(const RenderOptions &options) {
    std::string error;
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "viewport: %s\n", message.c_str());
        return kExitFailure;
    };

    std::vector<Target> targets;
    if (!planTargets(options, targets, error)) return fail(error);
    // What can be checked before the work: the pictures can be written, and
    // the scenes are there. A scene that is not is reported and the others
    // are still drawn.
    for (const Target &t : targets) {
        // The resolved place is not used further; the call matters for its result alone.
        ResolvedOutput where;
        if (!resolveOutput(t.output, where, error)) return fail(error);
    }
    int status = kExitOk;
    std::vector<Target> readable;
    for (const Target &t : targets) {
        if (t.scene != "-" && !checkReadable(t.scene, error))
            status = fail(error);
        else
            readable.push_back(t);
    }
    // planTargets gives at least one target, so an empty list means each was refused and status
    // already holds the failure.
    if (readable.empty()) return status;

    // The CYC file first: it is quick to read and often what is wrong.
    CycReader cyc;
    InputFile cycInput;
    std::vector<Pixel64> colours;
    if (!options.cyc.empty()) {
        if (!cycInput.prepare(options.cyc, error)) return fail(error);
        if (!cyc.open(cycInput.path(), cycInput.shown(), error)) return fail(error);
        const int32_t frames = cyc.info().frames;
        // Valid frames run from 0 to frames - 1: of 5 frames, 4 is the last one accepted. The
        // check also bounds the number before it is cast to 32 bits below.
        if (!options.allFrames && (options.frame < 0 || options.frame >= frames))
            return fail(
                "frame " + std::to_string(options.frame) +
                " is out of range: " + quoted(cycInput.shown()) + " has " + std::to_string(frames) +
                (frames == 1 ? " frame (0)" : " frames (0 to " + std::to_string(frames - 1) + ")"));
        int32_t first = options.allFrames ? 0 : static_cast<int32_t>(options.frame);
        int32_t last = options.allFrames ? frames - 1 : first;
        if (!cyc.frameColors(first, last, colours, error)) return fail(error);
    }

    Driver driver;
    if (!driver.load(error)) return fail(error);
    std::unique_ptr<HostScreen> screen = HostScreen::open(options.width, options.height, error);
    if (!screen) return fail(error);
    const int32_t pos[2] = {0, 0};
    const int32_t size[2] = {options.width, options.height};
    DriverWindow *w = driver.openUp(screen->window(), pos, size,
                                    plat::kStyleChild | plat::kStyleVisible, "viewport");
    if (!w)
        return fail("the driver cannot open a " + std::to_string(options.width) + "x" +
                    std::to_string(options.height) + " window");
    // Shuts the driver window down on every return from here on. Locals are destroyed in reverse
    // order, so being declared after driver and screen it runs while both still exist.
    struct Closer {
        const Driver &d;
        DriverWindow *w;
        ~Closer() { d.shutDown(w); }
    } closer{driver, w};

    // The text line takes a band at the bottom.
    int32_t rows = 0, band = 0;
    if (options.caption != Caption::None) textBand(driver, w, options.height, rows, band);

    Progress progress(stderrIsTerminal());
    Bands bands(driver, screen->window());
    SharedJob job{options, driver, w, *screen, rows, band, colours, progress, bands};
    size_t warnings = 0;
    for (const Target &t : readable) {
        // A failed scene does not stop the loop, and warnings adds up over all scenes.
        if (!renderTarget(job, t, warnings, error)) status = fail(error);
    }
    // Strict mode acts only now, after the pictures are written: warnings change the exit status,
    // not the output.
    if (status == kExitOk && options.strict && warnings > 0) status = kExitFailure;
    return status;
}

} // namespace viewport
