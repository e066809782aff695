// render_command.cpp - `viewport render`: import, draw through the driver,
// read the screen back, write the picture.
#include "commands.h"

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

constexpr ColorRGB kBackground{0.2f, 0.2f, 0.2f};
constexpr ColorRGB kTextColor{1.0f, 1.0f, 1.0f};
// Lines: orange, which leaves the secondary colour (halfway to white) a
// clearly different light tan.
constexpr ColorRGB kLineColor{1.0f, 0.75f, 0.2f};
// Rows of text the band under the picture is made for: the height of the
// off-screen display's default font (Windows' system font has 16).
constexpr int32_t kLabelRows = 17;
// Squares of the checker per unit of u and of v.
constexpr float kCheckerCells = 8.0f;

struct Checker {
    float first[3] = {1.0f, 1.0f, 1.0f};
    float second[3] = {0.3f, 0.3f, 0.3f};
};

int32_t checkerCallback(void *data, const float *base, const float *uvw, const float *,
                        const float *, float *result) {
    const auto *checker = static_cast<const Checker *>(data);
    double u = std::floor(double(uvw[0]) * kCheckerCells);
    double v = std::floor(double(uvw[1]) * kCheckerCells);
    bool odd = std::fmod(std::abs(u + v), 2.0) == 1.0;
    const float *c = odd ? checker->second : checker->first;
    for (int k = 0; k < 3; ++k)
        result[k] = std::clamp(base[k] * c[k], 0.0f, 1.0f);
    return 0;
}

class DriverSink final : public PolygonSink {
public:
    DriverSink(const Driver &driver, DriverWindow *window, Mode mode)
        : d_(driver), w_(window), mode_(mode) {}

    void draw(Polygon &p) override {
        switch (mode_) {
        case Mode::Wire:
        case Mode::Hidden:
            d_.polyline3d(w_, p.n, p.points, 1, p.edgeFlags);
            break;
        case Mode::Flat:
            d_.setColor(w_, RASTRUM_SLOT_FILL, p.faceColor.r, p.faceColor.g, p.faceColor.b);
            d_.polygon3d(w_, p.n, p.points);
            break;
        case Mode::Smooth:
            d_.cPolygon3d(w_, p.n, p.points, p.colors);
            break;
        case Mode::Textured:
            d_.ctPolygon3d(w_, p.n, p.points, p.colors, p.tex);
            break;
        }
    }

private:
    const Driver &d_;
    DriverWindow *w_;
    Mode mode_;
};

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

// The rightmost column in rows top ... lower, columns left ... right - 1,
// that is not the clear colour; left - 1 when there is none.
int32_t inkRight(const DriverWindow *w, int32_t left, int32_t right, int32_t top, int32_t lower) {
    const uint8_t clear = w->deviceIndex[RASTRUM_COLOR_CLEAR];
    int32_t found = left - 1;
    top = std::max(top, 0);
    lower = std::min(lower, w->height - 1);
    right = std::min(right, w->width);
    for (int32_t y = top; y <= lower; ++y) {
        const uint8_t *row = w->frameBuffer + size_t(y) * size_t(w->width);
        for (int32_t x = right - 1; x > found; --x)
            if (row[x] != clear) {
                found = x;
                break;
            }
    }
    return found;
}

// The text line under the picture. The driver draws at most 128 pixels of
// text a call, so the line goes in pieces, each placed after the ink of the
// one before.
void drawLabel(const Driver &d, DriverWindow *w, int32_t width, int32_t height, int32_t rows,
               const std::string &text) {
    constexpr size_t kPiece = 10; // characters a call, well inside 128 pixels
    const int32_t baseline = height - 2;
    const int32_t wordGap = std::max(4, rows / 2);
    int32_t x = 3;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        for (size_t p = i; p < end; p += kPiece) {
            if (x >= width - 2) return;
            std::string piece = text.substr(p, std::min(kPiece, end - p));
            const int32_t pos[2] = {x, baseline};
            d.text2d(w, pos, piece.c_str());
            int32_t right = inkRight(w, x, std::min(width, x + 128), baseline - rows, baseline - 1);
            x = (right >= x ? right : x + rows / 2) + 2;
        }
        x += wordGap - 2;
        i = end;
    }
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
bool drawFrame(FrameJob &job, Checker *checker, const std::string &label, double done, double share,
               Picture &picture, std::string &error) {
    const Driver &d = job.driver;
    DriverWindow *w = job.window;
    const ColorRGB &base = job.settings.base;
    d.setConfigVec(w, job.config);
    d.setColor(w, RASTRUM_SLOT_CLEAR, kBackground.r, kBackground.g, kBackground.b);
    d.setColor(w, RASTRUM_SLOT_LINE, kLineColor.r, kLineColor.g, kLineColor.b);
    d.setColor(w, RASTRUM_SLOT_FILL, base.r, base.g, base.b);
    d.setColor(w, RASTRUM_SLOT_TEXT, kTextColor.r, kTextColor.g, kTextColor.b);
    if (checker)
        d.setTexData(w, checkerCallback, checker);
    else
        d.setTexData(w, nullptr, nullptr);
    d.clearFb3d(w, nullptr);

    DriverSink sink(d, w, job.settings.mode);
    Progress &progress = job.progress;
    renderScene(job.scene, job.camera, job.settings, sink, [&](size_t n, size_t total) {
        progress.update(done + share * (total ? double(n) / double(total) : 1.0));
    });
    if (job.labelRows > 0) drawLabel(d, w, job.settings.width, w->height, job.labelRows, label);

    d.setUpdateRect(w, nullptr);
    d.updateScreen(w);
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

    // The text line takes a band at the bottom; a text at row 0 draws
    // nothing but tells its height. The band is made for text of up to
    // kLabelRows rows whatever the font, so that the picture above it has the
    // same size, and so the same camera, on every display; only a taller
    // font widens it.
    const int32_t probe[2] = {0, 0};
    int32_t rows = driver.text2d(w, probe, "Mg");
    int32_t band = std::max(rows, kLabelRows) + 4;
    if (rows <= 0 || band > options.height / 3) rows = band = 0;

    RenderSettings settings;
    settings.mode = options.mode;
    settings.width = std::min(options.width, w->width);
    settings.height = std::min(options.height, w->height) - band;
    settings.zLow = w->zRangeLow;
    settings.zHigh = w->zRangeHigh;
    const Camera camera =
        fitCamera(sceneBounds(scene), options.camera, settings.width, settings.height);

    int32_t config = 0;
    if (options.stipple) config |= RASTRUM_STIPPLE;
    if (options.thick) config |= RASTRUM_THICK_LINES;
    if (options.mode == Mode::Hidden) config |= RASTRUM_SECONDARY_EDGES;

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
        if (!drawFrame(job, texture, label, 0, 1, picture, error)) return fail(error);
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
        if (!drawFrame(job, texture, frameLabel, double(f) / double(frames), 1.0 / double(frames),
                       picture, error))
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
