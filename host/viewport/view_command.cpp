// view_command.cpp - `viewport view`: the scene in a window on the X
// display, drawn through the driver as render draws it, turned with the
// mouse and the keys.
#include "commands.h"

#include "frame.h"
#include "image_out.h"
#include "input.h"
#include "modules.h"
#include "screen_x11.h"
#include "textures.h"

#include <platform/backend_choice.h>
#include <platform/platform.h>
#include <platform/x11.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace viewport {

namespace {

using Clock = std::chrono::steady_clock;

// A CYC file's frames follow each other at this pace, as an animated GIF of
// render shows them.
constexpr auto kCyclePeriod = std::chrono::milliseconds(100);
// A drag of 100 pixels turns the camera by 50 degrees.
constexpr double kDragDegreesPerPixel = 0.5;
constexpr double kArrowStep = 5.0;
// Six steps closer divide the distance by about two, since 1.125 to the sixth is 2.03.
constexpr double kZoomStep = 1.125;
constexpr double kMaxElevation = 89.0;

// The help over the picture: keys and what they do.
const char *const kHelp[][2] = {
    {"drag", "orbit"},
    {"wheel + -", "zoom"},
    {"arrows", "orbit by steps"},
    {"1 to 5", "wire hidden flat smooth textured"},
    {"s", "stipple"},
    {"t", "thick lines"},
    {"c", "cycle the CYC colours"},
    {"r", "reset the camera"},
    {"p", "save a PNG"},
    {"h F1", "this help"},
    {"q Esc", "quit"},
};

// A path without a separator comes back whole; one that ends in a separator gives an empty name.
std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// In dir (empty: the current directory), the scene's name without its
// extension, then -N.png for the first N not taken.
std::string snapshotPath(const std::string &dir, const std::string &scenePath) {
    std::string stem = scenePath == "-" ? "stdin" : baseName(scenePath);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string prefix = dir;
    if (!prefix.empty() && std::strchr(kPathSeparators, prefix.back()) == nullptr) prefix += '/';
    for (int n = 1;; ++n) {
        std::string candidate = prefix + stem + "-" + std::to_string(n) + ".png";
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

// What tells that a file has changed.
struct FileStamp {
    bool exists = false;
    int64_t size = 0, seconds = 0, nanoseconds = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const std::string &path) {
    FileStamp f;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.size = st.st_size;
    f.seconds = st.st_mtim.tv_sec;
    f.nanoseconds = st.st_mtim.tv_nsec;
    f.inode = st.st_ino;
    return f;
}

// How often --watch looks at the scene's file.
constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

// A scene read for the viewer, with what render says of it on stderr; scene
// stays as it was when it cannot be read.
// scenePath: the scene as the user named it, for the folder of its own
// files (material libraries, textures).
bool loadScene(const InputFile &input, const std::string &scenePath, Scene &scene,
               std::string &error) {
    Scene loaded;
    if (!importScene(input.path(), input.shown(), loaded, error, true)) return false;
    warnOfScene(input.shown(), loaded.vertexCount(), loaded.faceCount(), loaded.importCounts());
    // With the textures: the window may turn to textured mode at any time.
    std::vector<std::string> lookWarnings;
    attachMaterials(loaded, scenePath, input.shown(), true, lookWarnings);
    for (const std::string &text : lookWarnings)
        warn(text);
    scene = std::move(loaded);
    return true;
}

class Viewer {
public:
    Viewer(const Driver &driver, DriverWindow *window, plat::Window host, Scene &scene,
           const RenderOptions &options, const std::vector<Pixel64> &colours, std::string scenePath,
           std::string shown)
        : d_(driver), w_(window), host_(host), scene_(scene), options_(options), colours_(colours),
          scenePath_(std::move(scenePath)), shown_(std::move(shown)),
          name_(scenePath_ == "-" ? "stdin" : baseName(scenePath_)), placement_(options.camera),
          mode_(options.mode), stipple_(options.stipple), thick_(options.thick),
          bands_(driver, host) {
        sceneChanged();
        if (!colours_.empty()) frame_ = static_cast<size_t>(options.frame);
        notice_ = latestWarningSince_ = latestWarning();
        if (options_.watch) {
            stamp_ = stampOf(scenePath_);
            nextWatch_ = Clock::now() + kWatchPeriod;
        }
    }

    int run() {
        for (;;) {
            if (dirty_) draw();
            int32_t wait = -1;
            auto until = [&](Clock::time_point due) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
                const auto ms = static_cast<int32_t>(std::max<int64_t>(left.count(), 0));
                wait = wait < 0 ? ms : std::min(wait, ms);
            };
            if (cycling_) until(nextTick_);
            if (options_.watch) until(nextWatch_);
            x11::Event e;
            if (x11::nextEvent(&e, wait)) {
                if (!handle(e)) return kExitOk;
            }
            if (!x11::displayOpen()) return kExitFailure;
            if (cycling_ && Clock::now() >= nextTick_) {
                frame_ = (frame_ + 1) % colours_.size();
                // A steady pace: the next frame is due one period after this
                // one was, however long the drawing took.
                nextTick_ += kCyclePeriod;
                if (nextTick_ < Clock::now()) nextTick_ = Clock::now() + kCyclePeriod;
                dirty_ = true;
            }
            if (options_.watch && Clock::now() >= nextWatch_) {
                nextWatch_ = Clock::now() + kWatchPeriod;
                watch();
            }
        }
    }

private:
    void sceneChanged() {
        bounds_ = sceneBounds(scene_);
        open_ = options_.sides == Sides::Auto ? findOpenPieces(scene_) : OpenPieces{};
        said_.clear();
        dirty_ = true;
    }

    // The scene read again when its file has changed and stays unchanged
    // for one look more (a file being written is read once it is whole).
    void watch() {
        const FileStamp now = stampOf(scenePath_);
        if (now == stamp_) {
            if (!pending_) return;
            pending_ = false;
            std::string error;
            if (!now.exists) return;
            InputFile input;
            if (input.prepare(scenePath_, error) && loadScene(input, scenePath_, scene_, error)) {
                sceneChanged();
                notice_ = latestWarningSince_ != latestWarning() ? latestWarning() : "";
                message_ = "read " + name_ + " again";
            } else {
                std::fprintf(stderr, "viewport: %s\n", error.c_str());
                message_ = error + "; showing the scene read before";
            }
            latestWarningSince_ = latestWarning();
            dirty_ = true;
            return;
        }
        stamp_ = now;
        pending_ = true;
    }

    void draw() {
        dirty_ = false;
        const auto start = Clock::now();
        int32_t rows = 0, band = 0;
        if (options_.caption != Caption::None) textBand(d_, w_, w_->height, rows, band);
        FrameSetup setup;
        setup.settings.mode = mode_;
        setup.settings.width = w_->width;
        setup.settings.height = std::max(w_->height - band, 1);
        setup.settings.zLow = w_->zRangeLow;
        setup.settings.zHigh = w_->zRangeHigh;
        setup.config = configFor(mode_, stipple_, thick_);
        applyLookOptions(options_, setup);
        setup.settings.openPieces = &open_;
        setup.labelRows = rows;
        setup.label = captionFor(options_.caption, latin1FromUtf8(name_), scene_.vertexCount(),
                                 scene_.faceCount());
        Checker checker;
        if (mode_ == Mode::Textured) {
            if (!colours_.empty()) {
                const Pixel64 &c = colours_[frame_];
                checker.second[0] = c.r / 65535.0f;
                checker.second[1] = c.g / 65535.0f;
                checker.second[2] = c.b / 65535.0f;
                if (options_.caption == Caption::Full)
                    setup.label += "  frame " + std::to_string(frame_);
            }
            setup.checker = &checker;
        }
        // The picture may be narrower than the buffer by its unshown column.
        plat::Rect client{};
        plat::getClientRect(host_, &client);
        setup.settings.width = std::min(setup.settings.width, std::max<int32_t>(client.right, 1));
        // Zoom steps from the distance that fits the scene, so that as many
        // steps back give the same camera again.
        CameraPlacement placement = placement_;
        placement.distance = 0;
        if (zoom_ != 0)
            placement.distance =
                fitCamera(bounds_, placement, setup.settings.width, setup.settings.height)
                    .distance *
                std::pow(kZoomStep, -zoom_);
        camera_ = fitCamera(bounds_, placement, setup.settings.width, setup.settings.height);
        std::string error;
        if (!bands_.prepare(w_->width, setup.settings.height, error)) {
            std::fprintf(stderr, "viewport: %s\n", error.c_str());
            // What one window holds is still drawn.
            setup.settings.height = std::min(setup.settings.height, bands_.rows());
        } else {
            setup.bands = &bands_;
        }
        const RenderStats stats = drawFrame(d_, w_, scene_, camera_, setup);
        // Each warning of a picture once on stderr, and the latest in the
        // text band.
        for (const std::string &text : pictureWarnings(shown_, scene_.faceCount(), stats, 1)) {
            if (said_.insert(text).second) warn(text);
            notice_ = text;
        }
        // In the text band, instead of the caption: what the last key did,
        // until something else redraws the picture, else the latest warning.
        const std::string said = !message_.empty()  ? message_
                                 : !notice_.empty() ? "warning: " + notice_
                                                    : std::string();
        message_.clear();
        if (rows > 0 && !said.empty()) {
            int32_t box[4] = {0, w_->height - band, w_->width, w_->height};
            d_.clearFb3d(w_, box);
            drawTextLine(d_, w_, 3, w_->height - 2, setup.settings.width, rows,
                         latin1FromUtf8(said));
        }
        if (help_) drawHelp(rows > 0 ? rows : 13);
        d_.setUpdateRect(w_, nullptr);
        d_.updateScreen(w_);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (options_.verbose) std::fprintf(stderr, "viewport: frame drawn in %.1f ms\n", ms);
        // The title names what the user chose: the scene, the mode, the
        // camera and the size.
        char title[256];
        std::snprintf(title, sizeof title, "viewport: %s  %s%s%s  az %.0f el %.0f zoom %d  %dx%d",
                      name_.c_str(), modeName(mode_), stipple_ ? " stipple" : "",
                      thick_ ? " thick" : "", placement_.azimuth, placement_.elevation, zoom_,
                      w_->width, w_->height);
        std::string t = title;
        if (!colours_.empty() && mode_ == Mode::Textured)
            t += "  frame " + std::to_string(frame_) + (cycling_ ? " (cycling)" : "");
        if (t != title_) x11::setWindowTitle(host_, t.c_str());
        title_ = t;
    }

    // rows is the text height. With 13 rows a line takes 15, so the 11 entries need a box from 4
    // to 4 + 165 + 6 = 175; the first baseline is at 22 and the last at 172.
    void drawHelp(int32_t rows) {
        // On a box of the background colour at the top left.
        constexpr int32_t kLeft = 4, kKeys = 84;
        const int32_t line = rows + 2;
        const int32_t count = static_cast<int32_t>(std::size(kHelp));
        int32_t box[4] = {kLeft, kLeft, std::min(w_->width, kLeft + 340),
                          std::min(w_->height, kLeft + count * line + 6)};
        d_.clearFb3d(w_, box);
        int32_t baseline = kLeft + 3 + line;
        for (const auto &entry : kHelp) {
            // In a low window the entries that would start below its edge are left out.
            if (baseline >= w_->height) break;
            drawTextLine(d_, w_, kLeft + 4, baseline, kLeft + kKeys, rows, entry[0]);
            drawTextLine(d_, w_, kLeft + kKeys, baseline, box[2], rows, entry[1]);
            baseline += line;
        }
    }

    void orbit(double azimuth, double elevation) {
        // fmod keeps the sign, so -370 becomes -10 and the azimuth stays between -360 and 360,
        // both excluded.
        placement_.azimuth = std::fmod(azimuth, 360.0);
        placement_.elevation = std::clamp(elevation, -kMaxElevation, kMaxElevation);
        dirty_ = true;
    }

    // Steps closer (positive) or farther (negative).
    void zoom(int steps) {
        // Whole steps are counted, not a running factor, so rounding cannot build up; draw() turns
        // the count into a distance.
        zoom_ += steps;
        dirty_ = true;
    }

    // The window into a new PNG file; what was written, or why not, on
    // stdout or stderr and in the text band.
    void save() {
        Picture picture;
        std::string error;
        const std::string path = snapshotPath(options_.outputDir, scenePath_);
        if (!readWindowRgb(w_->hwnd, picture)) {
            error = "cannot read the window back";
        } else if (!writePng(path, picture, error)) {
            // error says why
        } else {
            std::printf("saved %s\n", path.c_str());
            std::fflush(stdout);
            message_ = "saved " + path;
            dirty_ = true;
            return;
        }
        std::fprintf(stderr, "viewport: %s\n", error.c_str());
        message_ = "not saved: " + error;
        dirty_ = true;
    }

    // false: the viewer ends.
    bool handle(const x11::Event &e) {
        switch (e.kind) {
        case x11::Event::Close:
            return false;
        case x11::Event::Resize:
            // The driver window fills the host window; its size message
            // resizes the buffers, and the picture is drawn again.
            x11::moveWindow(w_->hwnd, 0, 0, e.width, e.height);
            dirty_ = true;
            return true;
        case x11::Event::ButtonDown:
            if (e.button == 1) {
                dragging_ = true;
                dragX_ = e.x;
                dragY_ = e.y;
                // Motion is measured from this saved placement, not from the previous event, so a
                // drag back to its start restores the view even after the elevation hit its limit.
                dragFrom_ = placement_;
            } else if (e.button == 4 || e.button == 5) {
                // X reports the wheel as buttons 4 (up) and 5 (down).
                zoom(e.button == 4 ? 1 : -1);
            }
            return true;
        case x11::Event::ButtonUp:
            if (e.button == 1) dragging_ = false;
            return true;
        case x11::Event::Motion:
            // From azimuth 30, a drag 40 pixels right and 10 down gives azimuth 10 and an
            // elevation 5 degrees higher.
            if (dragging_)
                orbit(dragFrom_.azimuth - (e.x - dragX_) * kDragDegreesPerPixel,
                      dragFrom_.elevation + (e.y - dragY_) * kDragDegreesPerPixel);
            return true;
        case x11::Event::Key:
            return key(e.keysym);
        default:
            return true;
        }
    }

    bool key(unsigned long sym) {
        // Indexed by the digit key minus XK_1, so the order must follow the help text: 3 gives
        // index 2, Flat.
        static constexpr Mode kModes[] = {Mode::Wire, Mode::Hidden, Mode::Flat, Mode::Smooth,
                                          Mode::Textured};
        switch (sym) {
        case XK_q:
        case XK_Q:
        case XK_Escape:
            return false;
        case XK_1:
        case XK_2:
        case XK_3:
        case XK_4:
        case XK_5:
            mode_ = kModes[sym - XK_1];
            // The CYC colours show in textured mode alone, so cycling elsewhere would redraw for
            // nothing.
            if (mode_ != Mode::Textured) cycling_ = false;
            dirty_ = true;
            break;
        case XK_s:
            stipple_ = !stipple_;
            dirty_ = true;
            break;
        case XK_t:
            thick_ = !thick_;
            dirty_ = true;
            break;
        case XK_c:
            if (colours_.size() > 1) {
                cycling_ = !cycling_;
                if (cycling_) {
                    mode_ = Mode::Textured;
                    // Restarts the clock; a deadline left from earlier cycling would fire at once.
                    nextTick_ = Clock::now() + kCyclePeriod;
                }
                dirty_ = true;
            }
            break;
        case XK_r:
            placement_ = options_.camera;
            zoom_ = 0;
            dirty_ = true;
            break;
        case XK_p:
            save();
            break;
        case XK_h:
        case XK_F1:
            help_ = !help_;
            dirty_ = true;
            break;
        case XK_plus:
        // Plus without Shift on many keyboards.
        case XK_equal:
        case XK_KP_Add:
            zoom(1);
            break;
        case XK_minus:
        case XK_KP_Subtract:
            zoom(-1);
            break;
        // Left turns as a drag to the left does; Up raises the elevation, as a drag downward does.
        case XK_Left:
            orbit(placement_.azimuth + kArrowStep, placement_.elevation);
            break;
        case XK_Right:
            orbit(placement_.azimuth - kArrowStep, placement_.elevation);
            break;
        case XK_Up:
            orbit(placement_.azimuth, placement_.elevation + kArrowStep);
            break;
        case XK_Down:
            orbit(placement_.azimuth, placement_.elevation - kArrowStep);
            break;
        default:
            break;
        }
        return true;
    }

    const Driver &d_;
    DriverWindow *w_;
    plat::Window host_;
    Scene &scene_;
    const RenderOptions &options_;
    const std::vector<Pixel64> &colours_;
    std::string scenePath_, shown_, name_;
    OpenPieces open_;
    std::set<std::string> said_;
    std::string notice_;  // the latest warning
    std::string message_; // what the last key or reading did
    std::string title_;
    Bounds bounds_;
    Camera camera_{};
    CameraPlacement placement_, dragFrom_;
    Mode mode_;
    bool stipple_, thick_;
    bool help_ = false, dirty_ = true, dragging_ = false, cycling_ = false;
    int32_t dragX_ = 0, dragY_ = 0;
    int zoom_ = 0;
    size_t frame_ = 0;
    Clock::time_point nextTick_{};
    Bands bands_;
    FileStamp stamp_;
    bool pending_ = false;
    Clock::time_point nextWatch_{};
    std::string latestWarningSince_;
};

} // namespace

// The smallest window the window manager should let the user make.
constexpr int32_t kMinimumWidth = 120, kMinimumHeight = 90;

int runView(const RenderOptions &options) {
    std::string error;
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "viewport: %s\n", message.c_str());
        return kExitFailure;
    };
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fputs("viewport view needs an X display; DISPLAY is not set\n", stderr);
        return kExitFailure;
    }

    const std::string scenePath =
        options.scenes.empty() ? besideProgram("scenes/sample.obj") : options.scenes[0];
    InputFile input, cycInput;
    if (!input.prepare(scenePath, error)) return fail(error);
    std::vector<Pixel64> colours;
    if (!options.cyc.empty()) {
        CycReader cyc;
        if (!cycInput.prepare(options.cyc, error) ||
            !cyc.open(cycInput.path(), cycInput.shown(), error))
            return fail(error);
        const int32_t frames = cyc.info().frames;
        if (options.frame < 0 || options.frame >= frames)
            return fail("frame " + std::to_string(options.frame) + " is out of range: '" +
                        options.cyc + "' has " + std::to_string(frames) + " frames");
        if (!cyc.frameColors(0, frames - 1, colours, error)) return fail(error);
    }

    // Everything from here on, the modules included, draws on the X display.
    if (!platform_choice::useX11(&error)) return fail(error);
    if (!x11::openDisplay(nullptr, &error)) return fail(error);
    struct DisplayCloser {
        ~DisplayCloser() { x11::closeDisplay(); }
    } displayCloser;

    int status = kExitOk;
    {
        Driver driver;
        if (!driver.load(error)) return fail(error);
        // What render says of the scene, view says too.
        Scene scene;
        if (!loadScene(input, scenePath, scene, error)) return fail(error);

        x11::setApplicationClass("viewport", "Viewport");
        plat::Window host =
            x11::createHostWindow("viewport", plat::kStyleOverlappedWindow | plat::kStyleVisible, 0,
                                  0, options.width, options.height);
        if (!host) return fail("cannot create a window on the X display");
        x11::setMinimumSize(host, kMinimumWidth, kMinimumHeight);
        const int32_t pos[2] = {0, 0};
        const int32_t size[2] = {options.width, options.height};
        DriverWindow *w =
            driver.openUp(host, pos, size, plat::kStyleChild | plat::kStyleVisible, "viewport");
        if (!w) {
            plat::destroyWindow(host);
            return fail("the driver cannot open a " + std::to_string(options.width) + "x" +
                        std::to_string(options.height) + " window");
        }
        {
            // Its band windows go before the window they live in.
            Viewer viewer(driver, w, host, scene, options, colours, scenePath, input.shown());
            status = viewer.run();
        }
        driver.shutDown(w);
        plat::destroyWindow(host);
    }
    return status;
}

} // namespace viewport
