// frame.cpp - one picture of a scene drawn into a driver window's buffers.
#include "frame.h"

#include "textures.h"

#include <algorithm>
#include <cmath>

namespace viewport {

namespace {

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
    DriverSink(const Driver &driver, DriverWindow *window, const FrameSetup &setup,
               const SceneTextures *textures)
        : d_(driver), w_(window), mode_(setup.settings.mode), checker_(setup.checker) {
        if (mode_ != Mode::Textured || !textures) return;
        for (const SceneTextures::Slot &slot : textures->slots)
            samplers_.push_back({&textures->images[slot.image], slot.map, setup.filter});
    }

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
            useTexture(p.texture);
            d_.ctPolygon3d(w_, p.n, p.points, p.colors, p.tex);
            break;
        }
    }

    void line(ScreenPoint (&points)[2]) override { d_.polyline3d(w_, 2, points, 0, nullptr); }

private:
    // The callback for a face's texture slot: its sampler, or the checker.
    void useTexture(int32_t slot) {
        if (slot < 0 || size_t(slot) >= samplers_.size()) slot = -1;
        if (slot == current_) return;
        current_ = slot;
        if (slot >= 0)
            d_.setTexData(w_, textureCallback, &samplers_[size_t(slot)]);
        else if (checker_)
            d_.setTexData(w_, checkerCallback, checker_);
        else
            d_.setTexData(w_, nullptr, nullptr);
    }

    const Driver &d_;
    DriverWindow *w_;
    Mode mode_;
    Checker *checker_;
    std::vector<TextureSampler> samplers_;
    int32_t current_ = -1;
};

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

} // namespace

int32_t configFor(Mode mode, bool stipple, bool thick) {
    int32_t config = 0;
    if (stipple) config |= RASTRUM_STIPPLE;
    if (thick) config |= RASTRUM_THICK_LINES;
    if (mode == Mode::Hidden) config |= RASTRUM_SECONDARY_EDGES;
    return config;
}

void textBand(const Driver &driver, DriverWindow *window, int32_t height, int32_t &rows,
              int32_t &band) {
    // A text at row 0 draws nothing but tells its height.
    const int32_t probe[2] = {0, 0};
    rows = driver.text2d(window, probe, "Mg");
    band = std::max(rows, kLabelRows) + 4;
    if (rows <= 0 || band > height / 3) rows = band = 0;
}

int32_t drawTextLine(const Driver &d, DriverWindow *w, int32_t x, int32_t baseline, int32_t width,
                     int32_t rows, const std::string &text) {
    constexpr size_t kPiece = 10; // characters a call, well inside 128 pixels
    const int32_t wordGap = std::max(4, rows / 2);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        for (size_t p = i; p < end; p += kPiece) {
            if (x >= width - 2) return x;
            std::string piece = text.substr(p, std::min(kPiece, end - p));
            const int32_t pos[2] = {x, baseline};
            d.text2d(w, pos, piece.c_str());
            int32_t right = inkRight(w, x, std::min(width, x + 128), baseline - rows, baseline - 1);
            x = (right >= x ? right : x + rows / 2) + 2;
        }
        x += wordGap - 2;
        i = end;
    }
    return x;
}

void applyLookOptions(const RenderOptions &options, FrameSetup &setup) {
    setup.settings.twoSided = options.twoSided;
    setup.filter = options.filter;
    if (options.lightGiven)
        setup.settings.light = lightFromAngles(options.lightAzimuth, options.lightElevation);
    if (options.backgroundGiven)
        setup.background = {options.background[0] / 255.0f, options.background[1] / 255.0f,
                            options.background[2] / 255.0f};
}

RenderStats drawFrame(const Driver &d, DriverWindow *w, const Scene &scene, const Camera &camera,
                      const FrameSetup &setup, const ProgressFn &progress) {
    const ColorRGB &base = setup.settings.base;
    d.setConfigVec(w, setup.config);
    d.setColor(w, RASTRUM_SLOT_CLEAR, setup.background.r, setup.background.g, setup.background.b);
    d.setColor(w, RASTRUM_SLOT_LINE, kLineColor.r, kLineColor.g, kLineColor.b);
    d.setColor(w, RASTRUM_SLOT_FILL, base.r, base.g, base.b);
    d.setColor(w, RASTRUM_SLOT_TEXT, kTextColor.r, kTextColor.g, kTextColor.b);
    if (setup.checker)
        d.setTexData(w, checkerCallback, setup.checker);
    else
        d.setTexData(w, nullptr, nullptr);
    d.clearFb3d(w, nullptr);

    DriverSink sink(d, w, setup, scene.textures.get());
    const RenderStats stats = renderScene(scene, camera, setup.settings, sink, progress);
    if (setup.labelRows > 0)
        drawTextLine(d, w, 3, w->height - 2, setup.settings.width, setup.labelRows, setup.label);
    return stats;
}

} // namespace viewport
