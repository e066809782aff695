// frame.cpp - one picture of a scene drawn into a driver window's buffers.
#include "frame.h"

#include "textures.h"

#include <algorithm>
#include <cmath>

#include <platform/platform.h>

namespace viewport {

namespace {

// Draws one picture of a scene into a driver window's buffers. drawFrame sets colours and clears,
// then renderScene hands polygons and lines to a sink. For a picture that fits one window the sink
// draws straight into it; for a taller one it draws into each band window a shape reaches, and
// joinBands then copies the bands into the main window. The text line goes on last. Both sinks
// share drawPolygon and one FrameTextures, which must outlive them, and Bands::prepare must have
// succeeded for the picture's size before drawFrame runs.
constexpr ColorRGB kTextColor{1.0f, 1.0f, 1.0f};
// Lines: orange, which leaves the secondary colour (halfway to white) a
// clearly different light tan.
constexpr ColorRGB kLineColor{1.0f, 0.75f, 0.2f};
// Rows of text the band under the picture is made for: the height of the
// off-screen display's default font (Windows' system font has 16).
constexpr int32_t kLabelRows = 17;
// Squares of the checker per unit of u and of v.
constexpr float kCheckerCells = 8.0f;

int32_t checkerCallback(void *data, const float *base, const float *uvw, const float *,
                        const float *, float *result) {
    // The cell's column plus row decides the colour, which then multiplies the face's own. With 8
    // cells a unit, u = 0.3 and v = 0.2 fall in cells 2 and 1; the sum 3 is odd, so the second
    // colour is used.
    const auto *checker = static_cast<const Checker *>(data);
    // floor, not a cast to int: a cast would put both -0.4 and 0.4 in cell 0 and make the squares
    // beside zero twice as wide.
    double u = std::floor(double(uvw[0]) * kCheckerCells);
    double v = std::floor(double(uvw[1]) * kCheckerCells);
    // fmod keeps the sign of its first argument, so without abs a sum of -1 would give -1.0 and
    // count as even.
    bool odd = std::fmod(std::abs(u + v), 2.0) == 1.0;
    const float *c = odd ? checker->second : checker->first;
    for (int k = 0; k < 3; ++k)
        result[k] = std::clamp(base[k] * c[k], 0.0f, 1.0f);
    return 0;
}

// The texture callbacks of a frame: a sampler for each texture slot of the
// scene, and the checker for faces without one.
class FrameTextures {
public:
    FrameTextures(const FrameSetup &setup, const SceneTextures *textures)
        : checker_(setup.checker) {
        if (setup.settings.mode != Mode::Textured || !textures) return;
        // Samplers are stored in slot order, so a face's slot number is its index here. use()
        // hands out addresses of these elements, so the vector must not grow after construction.
        for (const SceneTextures::Slot &slot : textures->slots)
            samplers_.push_back({&textures->images[slot.image], slot.map, setup.filter});
    }

    // Gives w the callback of a face's texture slot, unless it has it.
    void use(const Driver &d, DriverWindow *w, int32_t slot) {
        TexCallback callback = nullptr;
        void *data = nullptr;
        // A slot that is negative or past the end, as happens when no textures were loaded, falls
        // back to the checker, or to no callback when there is none.
        if (slot >= 0 && size_t(slot) < samplers_.size()) {
            callback = textureCallback;
            data = &samplers_[size_t(slot)];
        } else if (checker_) {
            callback = checkerCallback;
            data = checker_;
        }
        // Compared with the window's own fields, not with a remembered last slot: in a banded
        // picture successive calls can be for different windows, each with its own callback.
        if (w->texCallback != callback || w->texData != data) d.setTexData(w, callback, data);
    }

private:
    Checker *checker_;
    std::vector<TextureSampler> samplers_;
};

void drawPolygon(const Driver &d, DriverWindow *w, Mode mode, FrameTextures &textures, Polygon &p) {
    switch (mode) {
    case Mode::Wire:
    case Mode::Hidden:
        // The outline is closed: n corners make n edges, and edgeFlags holds one flag for each,
        // the last for the edge back to the first corner.
        d.polyline3d(w, p.n, p.points, 1, p.edgeFlags);
        break;
    case Mode::Flat:
        // The fill colour is window state, so it is set again before each flat polygon.
        d.setColor(w, RASTRUM_SLOT_FILL, p.faceColor.r, p.faceColor.g, p.faceColor.b);
        d.polygon3d(w, p.n, p.points);
        break;
    case Mode::Smooth:
        d.cPolygon3d(w, p.n, p.points, p.colors);
        break;
    case Mode::Textured:
        textures.use(d, w, p.texture);
        d.ctPolygon3d(w, p.n, p.points, p.colors, p.tex);
        break;
    }
}

class DriverSink final : public PolygonSink {
public:
    DriverSink(const Driver &driver, DriverWindow *window, Mode mode, FrameTextures &textures)
        : d_(driver), w_(window), mode_(mode), textures_(textures) {}

    void draw(Polygon &p) override { drawPolygon(d_, w_, mode_, textures_, p); }
    void line(ScreenPoint (&points)[2]) override { d_.polyline3d(w_, 2, points, 0, nullptr); }

private:
    const Driver &d_;
    DriverWindow *w_;
    Mode mode_;
    FrameTextures &textures_;
};

// Each polygon into every band window whose rows it reaches, its rows moved
// up by the band's first one.
class BandSink final : public PolygonSink {
public:
    BandSink(const Driver &driver, const Bands &bands, size_t count, Mode mode,
             FrameTextures &textures)
        : d_(driver), bands_(bands), count_(count), mode_(mode), textures_(textures) {}

    void draw(Polygon &p) override {
        int32_t ymin = p.points[0].y, ymax = ymin;
        for (int32_t i = 1; i < p.n; ++i) {
            ymin = std::min(ymin, p.points[i].y);
            ymax = std::max(ymax, p.points[i].y);
        }
        const int32_t step = bands_.step();
        // Band k's window holds rows k * step ... (k + 1) * step + 3.
        size_t first = ymin > Bands::kOverlap ? size_t((ymin - Bands::kOverlap) / step) : 0;
        for (size_t k = first; k < count_; ++k) {
            const int32_t top = bands_.top(k);
            // Band tops rise with k, so once one starts below the shape no later band can hold it.
            if (top > ymax) break;
            if (top + bands_.rows() <= ymin) continue;
            // A fresh copy for each band, so that its top is taken from the original rows and not
            // from rows already moved. Row 1500 becomes row 480 in band 1, whose top is 1020.
            moved_ = p;
            for (int32_t i = 0; i < p.n; ++i)
                moved_.points[i].y -= top;
            drawPolygon(d_, bands_.windows()[k], mode_, textures_, moved_);
        }
    }

    // A line into every band window whose rows it reaches, moved up as a
    // polygon is: the driver walks it whole and leaves out the pixels
    // outside the window.
    void line(ScreenPoint (&points)[2]) override {
        const int32_t ymin = std::min(points[0].y, points[1].y);
        const int32_t ymax = std::max(points[0].y, points[1].y);
        for (size_t k = 0; k < count_; ++k) {
            const int32_t top = bands_.top(k);
            if (top > ymax) break;
            if (top + bands_.rows() <= ymin) continue;
            ScreenPoint moved[2] = {points[0], points[1]};
            moved[0].y -= top;
            moved[1].y -= top;
            d_.polyline3d(bands_.windows()[k], 2, moved, 0, nullptr);
        }
    }

private:
    const Driver &d_;
    const Bands &bands_;
    size_t count_;
    Mode mode_;
    FrameTextures &textures_;
    Polygon moved_;
};

// The rightmost column in rows top ... lower, columns left ... right - 1,
// that is not the clear colour; left - 1 when there is none.
int32_t inkRight(const DriverWindow *w, int32_t left, int32_t right, int32_t top, int32_t lower) {
    const uint8_t clear = w->deviceIndex[RASTRUM_COLOR_CLEAR];
    // Starting at left - 1 makes an empty area answer left - 1, which drawTextLine tells from ink
    // by testing right >= x.
    int32_t found = left - 1;
    // Rows and the right edge are clipped to the window, but left is not: it must be 0 or more.
    top = std::max(top, 0);
    lower = std::min(lower, w->height - 1);
    right = std::min(right, w->width);
    for (int32_t y = top; y <= lower; ++y) {
        const uint8_t *row = w->frameBuffer + size_t(y) * size_t(w->width);
        // Each row is searched from the right and only down to the best column so far, since ink
        // further left cannot change the answer.
        for (int32_t x = right - 1; x > found; --x)
            if (row[x] != clear) {
                found = x;
                break;
            }
    }
    return found;
}

} // namespace

int32_t configFor(Mode mode, bool stipple, bool thick) {
    int32_t config = 0;
    if (stipple) config |= RASTRUM_STIPPLE;
    if (thick) config |= RASTRUM_THICK_LINES;
    // Pairs with FaceStage::face, which marks a face's invisible edges as secondary in hidden mode
    // and as skipped in wire mode.
    if (mode == Mode::Hidden) config |= RASTRUM_SECONDARY_EDGES;
    return config;
}

void textBand(const Driver &driver, DriverWindow *window, int32_t height, int32_t &rows,
              int32_t &band) {
    // A text at row 0 draws nothing but tells its height.
    const int32_t probe[2] = {0, 0};
    rows = driver.text2d(window, probe, "Mg");
    band = std::max(rows, kLabelRows) + 4;
    // The text may take at most a third of the height. A 16-row font gives a band of max(16, 17) +
    // 4 = 21, which fits a height of 63 but not 62; then both results are 0 and there is no text
    // line.
    if (rows <= 0 || band > height / 3) rows = band = 0;
}

int32_t drawTextLine(const Driver &d, DriverWindow *w, int32_t x, int32_t baseline, int32_t width,
                     int32_t rows, const std::string &text) {
    constexpr size_t kPiece = 10; // characters a call, well inside 128 pixels
    const int32_t wordGap = std::max(4, rows / 2);
    size_t i = 0;
    while (i < text.size()) {
        // A run of spaces is skipped whole, so two spaces between words leave the same gap as one.
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        // Long words are cut: 23 characters go out as pieces of 10, 10 and 3.
        for (size_t p = i; p < end; p += kPiece) {
            if (x >= width - 2) return x;
            std::string piece = text.substr(p, std::min(kPiece, end - p));
            const int32_t pos[2] = {x, baseline};
            d.text2d(w, pos, piece.c_str());
            // The width of a piece is measured from the pixels it left, so the area to the right
            // of x must still hold the clear colour.
            int32_t right = inkRight(w, x, std::min(width, x + 128), baseline - rows, baseline - 1);
            // The next piece starts two columns past the ink: ink up to column 40 gives x = 42. A
            // piece that left no ink still advances by half the text height.
            x = (right >= x ? right : x + rows / 2) + 2;
        }
        // The last piece has already added 2 columns, so the whole gap comes to wordGap.
        x += wordGap - 2;
        i = end;
    }
    return x;
}

std::string captionFor(Caption caption, const std::string &name, size_t vertices, size_t faces) {
    switch (caption) {
    case Caption::None:
        return "";
    case Caption::Name:
        return name;
    case Caption::Full:
        break;
    }
    return name + "  " + std::to_string(vertices) + " vertices  " + std::to_string(faces) +
           " faces";
}

void applyLookOptions(const RenderOptions &options, FrameSetup &setup) {
    setup.settings.sides = options.sides;
    setup.filter = options.filter;
    // Light and background replace what setup holds only when the user gave them; sides and filter
    // are always overwritten.
    if (options.lightGiven)
        setup.settings.light = lightFromAngles(options.lightAzimuth, options.lightElevation);
    if (options.backgroundGiven)
        setup.background = {options.background[0] / 255.0f, options.background[1] / 255.0f,
                            options.background[2] / 255.0f};
}

Bands::~Bands() {
    release();
}

void Bands::release() {
    for (DriverWindow *w : windows_)
        d_.shutDown(w);
    windows_.clear();
    width_ = 0;
}

bool Bands::prepare(int32_t width, int32_t height, std::string &error) {
    if (fits(height)) return true;
    // Rounded up: with a step of 1020, a height of 2500 gives (2500 + 1019) / 1020 = 3 bands.
    const size_t count = size_t((height + step() - 1) / step());
    // Open windows are reused only at the same width. The release must come before width_ is
    // stored, because it sets width_ to 0.
    if (width != width_) release();
    width_ = width;
    const int32_t pos[2] = {0, 0};
    const int32_t size[2] = {width, rows_};
    // Windows are only added, so after a taller picture more may be open than this one needs;
    // drawFrame therefore works out its own count. On failure those already opened stay in
    // windows_ until release().
    while (windows_.size() < count) {
        // Never shown: the band's pixels reach the screen through the
        // window the picture is shown in.
        DriverWindow *w = d_.openUp(parent_, pos, size, plat::kStyleChild, "viewport band");
        if (!w) {
            error = "the driver cannot open a " + std::to_string(width) + "x" +
                    std::to_string(rows_) + " window for a band of the picture";
            return false;
        }
        windows_.push_back(w);
    }
    return true;
}

namespace {

// Colours, flags and texture of the setup in w, and its buffers cleared.
void prepareWindow(const Driver &d, DriverWindow *w, const FrameSetup &setup) {
    const ColorRGB &base = setup.settings.base;
    d.setConfigVec(w, setup.config);
    d.setColor(w, RASTRUM_SLOT_CLEAR, setup.background.r, setup.background.g, setup.background.b);
    d.setColor(w, RASTRUM_SLOT_LINE, kLineColor.r, kLineColor.g, kLineColor.b);
    d.setColor(w, RASTRUM_SLOT_FILL, base.r, base.g, base.b);
    d.setColor(w, RASTRUM_SLOT_TEXT, kTextColor.r, kTextColor.g, kTextColor.b);
    // Also drops a callback left from an earlier picture, whose data may point into that picture's
    // FrameTextures, which is gone by now.
    if (setup.checker)
        d.setTexData(w, checkerCallback, setup.checker);
    else
        d.setTexData(w, nullptr, nullptr);
    // Comes after the colours, so that the buffers are cleared to this picture's background.
    d.clearFb3d(w, nullptr);
}

// The band windows' rows into the frame buffer of w, which holds the
// cleared picture.
void joinBands(const Driver &d, DriverWindow *w, const Bands &bands, size_t count, int32_t height) {
    const size_t width = size_t(w->width);
    std::vector<uint8_t> picture(width * size_t(w->height)), band;
    // Starts from the main window's own pixels, so rows the bands do not supply, such as those
    // under the picture, keep their contents.
    if (!d.getBuf(w, 0, int32_t(picture.size()), picture.data())) return;
    height = std::min(height, w->height);
    for (size_t k = 0; k < count; ++k) {
        const DriverWindow *b = bands.windows()[k];
        band.resize(size_t(b->width) * size_t(b->height));
        // A band that cannot be read is passed over and its rows stay as cleared.
        if (!d.getBuf(bands.windows()[k], 0, int32_t(band.size()), band.data())) continue;
        const int32_t first = bands.top(k);
        // Leaves out the overlap rows: with a step of 1020, band 0 supplies rows 0 to 1019 and
        // band 1 starts at 1020. The last band stops at the picture's height.
        const int32_t last = std::min({first + bands.step(), height, first + b->height});
        const size_t columns = std::min(width, size_t(b->width));
        for (int32_t y = first; y < last; ++y)
            std::copy_n(band.data() + size_t(y - first) * size_t(b->width), columns,
                        picture.data() + size_t(y) * width);
    }
    d.setBuf(w, 0, int32_t(picture.size()), picture.data(), nullptr);
}

} // namespace

std::vector<std::string> pictureWarnings(const std::string &shown, size_t faces,
                                         const RenderStats &stats, size_t frames) {
    std::vector<std::string> out;
    if (frames == 0 || faces == 0) return out;
    // Sums over all frames become a count per picture, rounded down: 24 faces over 8 frames are
    // reported as 3.
    auto count = [frames](size_t n) { return n / frames; };
    auto some = [](size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const std::string name = "'" + shown + "'";
    const size_t degenerate = count(stats.facesDegenerate);
    if (degenerate > 0)
        out.push_back(some(degenerate, "face", "faces") + " of " + name +
                      (degenerate == 1 ? " has" : " have") +
                      " no area (corners repeated or in one line) and cannot be drawn");
    // facesDrawn is not divided, so a single face drawn in one frame is enough to keep this line
    // out. It is also left out when degenerate and skipped faces already account for the whole
    // scene.
    if (stats.facesDrawn == 0 && degenerate + count(stats.facesSkipped) < faces) {
        std::string why;
        auto add = [&](size_t n, const std::string &what) {
            if (n == 0) return;
            // The first cause follows a colon and later ones a semicolon, as in "no face of 'cube'
            // was drawn: 6 facing away from the camera (try --two-sided); 6 outside the picture
            // (try --camera)".
            why += (why.empty() ? ": " : "; ") + std::to_string(n) + " " + what;
        };
        add(count(stats.facesBackFacing), "facing away from the camera (try --two-sided)");
        add(count(stats.facesOutside), "outside the picture (try --camera)");
        add(count(stats.facesTiny),
            "smaller than a pixel or seen edge-on (try a larger --size or a nearer --camera)");
        out.push_back("no face of " + name + " was drawn" + why);
    }
    return out;
}

RenderStats drawFrame(const Driver &d, DriverWindow *w, const Scene &scene, const Camera &camera,
                      const FrameSetup &setup, const ProgressFn &progress) {
    prepareWindow(d, w, setup);
    FrameTextures textures(setup, scene.textures.get());
    RenderStats stats;
    const int32_t height = setup.settings.height;
    if (setup.bands && !setup.bands->fits(height)) {
        Bands &bands = *setup.bands;
        // The same rounding as in Bands::prepare, so the first count windows are the ones opened
        // for this height.
        const size_t count = size_t((height + bands.step() - 1) / bands.step());
        // Each band window has its own colours, flags and buffers, so each needs the same setup as
        // the main one; a band left uncleared would bring an earlier picture's pixels into this
        // one.
        for (size_t k = 0; k < count; ++k)
            prepareWindow(d, bands.windows()[k], setup);
        BandSink sink(d, bands, count, setup.settings.mode, textures);
        stats = renderScene(scene, camera, setup.settings, sink, progress);
        joinBands(d, w, bands, count, height);
    } else {
        DriverSink sink(d, w, setup.settings.mode, textures);
        stats = renderScene(scene, camera, setup.settings, sink, progress);
    }
    if (setup.labelRows > 0)
        drawTextLine(d, w, 3, w->height - 2, setup.settings.width, setup.labelRows, setup.label);
    return stats;
}

} // namespace viewport
