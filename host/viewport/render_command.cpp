// render_command.cpp - `viewport render`: import, draw through the driver,
// read the screen back, write the picture.
#include "commands.h"

#include "frame.h"
#include "image_out.h"
#include "modules.h"
#include "progress.h"
#include "render.h"
#include "screen.h"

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

std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

bool checkWritableDir(const std::string &output, std::string &error) {
    struct stat st {};
    const bool endsInSeparator = std::strchr(kPathSeparators, output.back()) != nullptr;
    if (endsInSeparator || (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        error = "cannot write " + quoted(output) + ": " + std::strerror(EISDIR);
        return false;
    }
    size_t slash = output.find_last_of(kPathSeparators);
    std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    if (access(dir.c_str(), W_OK) != 0) {
        error = "cannot write " + quoted(output) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

struct FrameJob {
    const Driver &driver;
    DriverWindow *window;
    HostScreen &screen;
    const Scene &scene;
    const Camera &camera;
    const RenderSettings &settings;
    int32_t labelRows; // 0: no text line
    int32_t config;
    Progress &progress;
};

// Draws one picture and reads back what the screen shows. done and share:
// where this frame lies in the whole job, for the progress bar.
bool presentFrame(FrameJob &job, Checker *checker, const std::string &label, double done,
                  double share, Picture &picture, std::string &error) {
    FrameSpec spec{job.settings, job.config, checker, job.labelRows, label};
    Progress &progress = job.progress;
    drawFrame(job.driver, job.window, job.scene, job.camera, spec, [&](size_t n, size_t total) {
        progress.update(done + share * (total ? double(n) / double(total) : 1.0));
    });
    job.driver.setUpdateRect(job.window, nullptr);
    job.driver.updateScreen(job.window);
    if (!job.screen.readRgb(picture.rgb, picture.width, picture.height)) {
        error = "cannot read the screen back";
        return false;
    }
    return true;
}

} // namespace

int runRender(const RenderOptions &options) {
    std::string error;
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "viewport: %s\n", message.c_str());
        return kExitFailure;
    };

    const std::string scenePath =
        options.scene.empty() ? besideProgram("scenes/sample.obj") : options.scene;
    const std::string output = !options.output.empty()
                                   ? options.output
                                   : (options.allFrames ? "viewport.gif" : "viewport.png");
    if (!checkReadable(scenePath, error)) return fail(error);
    if (!checkWritableDir(output, error)) return fail(error);

    // The CYC file first: it is quick to read and often what is wrong.
    CycReader cyc;
    std::vector<Pixel64> colours;
    if (!options.cyc.empty()) {
        if (!cyc.open(options.cyc, error)) return fail(error);
        const int32_t frames = cyc.info().frames;
        if (!options.allFrames && (options.frame < 0 || options.frame >= frames))
            return fail(
                "frame " + std::to_string(options.frame) +
                " is out of range: " + quoted(options.cyc) + " has " + std::to_string(frames) +
                (frames == 1 ? " frame (0)" : " frames (0 to " + std::to_string(frames - 1) + ")"));
        int32_t first = options.allFrames ? 0 : static_cast<int32_t>(options.frame);
        int32_t last = options.allFrames ? frames - 1 : first;
        if (!cyc.frameColors(first, last, colours, error)) return fail(error);
    }

    Driver driver;
    if (!driver.load(error)) return fail(error);

    Progress progress(stderrIsTerminal());
    const std::string name = baseName(scenePath);
    Scene scene;
    bool imported = false;
    progress.whileRunning("importing " + name,
                          [&] { imported = importScene(scenePath, scene, error); });
    progress.end();
    if (!imported) return fail(error);

    std::unique_ptr<HostScreen> screen = HostScreen::open(options.width, options.height, error);
    if (!screen) return fail(error);
    const int32_t pos[2] = {0, 0};
    const int32_t size[2] = {options.width, options.height};
    DriverWindow *w = driver.openUp(screen->window(), pos, size,
                                    plat::kStyleChild | plat::kStyleVisible, "viewport");
    if (!w)
        return fail("the driver cannot open a " + std::to_string(options.width) + "x" +
                    std::to_string(options.height) + " window");
    struct Closer {
        const Driver &d;
        DriverWindow *w;
        ~Closer() { d.shutDown(w); }
    } closer{driver, w};

    // The text line takes a band at the bottom.
    int32_t rows = 0, band = 0;
    textBand(driver, w, options.height, rows, band);

    RenderSettings settings;
    settings.mode = options.mode;
    settings.width = std::min(options.width, w->width);
    settings.height = std::min(options.height, w->height) - band;
    settings.zLow = w->zRangeLow;
    settings.zHigh = w->zRangeHigh;
    const Camera camera =
        fitCamera(sceneBounds(scene), options.camera, settings.width, settings.height);

    const int32_t config = configFor(options.mode, options.stipple, options.thick);

    std::string label = name + "  " + std::to_string(scene.vertexCount()) + " vertices  " +
                        std::to_string(scene.faceCount()) + " faces";
    FrameJob job{driver, w, *screen, scene, camera, settings, rows, config, progress};
    Checker checker;
    Checker *texture = options.mode == Mode::Textured ? &checker : nullptr;
    Picture picture;
    progress.begin("rendering " + name);

    if (!options.allFrames) {
        if (!colours.empty()) {
            const Pixel64 &c = colours[0];
            checker.second[0] = c.r / 65535.0f;
            checker.second[1] = c.g / 65535.0f;
            checker.second[2] = c.b / 65535.0f;
            label += "  frame " + std::to_string(options.frame);
        }
        if (!presentFrame(job, texture, label, 0, 1, picture, error)) return fail(error);
        progress.end();
        if (!writePng(output, picture, error)) return fail(error);
        return kExitOk;
    }

    GifWriter gif;
    const size_t frames = colours.size();
    for (size_t f = 0; f < frames; ++f) {
        const Pixel64 &c = colours[f];
        checker.second[0] = c.r / 65535.0f;
        checker.second[1] = c.g / 65535.0f;
        checker.second[2] = c.b / 65535.0f;
        std::string frameLabel = label + "  frame " + std::to_string(f);
        if (!presentFrame(job, texture, frameLabel, double(f) / double(frames),
                          1.0 / double(frames), picture, error))
            return fail(error);
        if (f == 0 && !gif.start(output, picture.width, picture.height, 10, error))
            return fail(error);
        if (!gif.add(picture, error)) return fail(error);
    }
    progress.end();
    if (!gif.finish(error)) return fail(error);
    return kExitOk;
}

} // namespace viewport
