// frame.h - one picture of a scene drawn into a driver window's buffers, the
// same for every command that draws one (render, view).
#pragma once

#include "materials.h"
#include "modules.h"
#include "options.h"
#include "render.h"

#include <cstdint>
#include <string>
#include <vector>

namespace viewport {

// Squares of the checker texture: white and, by default, dark grey; a CYC
// file's frame colours the second ones.
struct Checker {
    float first[3] = {1.0f, 1.0f, 1.0f};
    float second[3] = {0.3f, 0.3f, 0.3f};
};

// The driver's drawing flags for the options: stipple, thick lines, and the
// secondary edges that hidden mode shows.
int32_t configFor(Mode mode, bool stipple, bool thick);

// The text band at the bottom of a window: the rows of the driver's text
// (0: no text line) and the height the band takes from the picture. It is
// made for text of up to a fixed number of rows whatever the font, so the
// picture above it has the same size, and so the same camera, on every
// display; only a taller font widens it.
void textBand(const Driver &driver, DriverWindow *window, int32_t height, int32_t &rows,
              int32_t &band);

// A line of the driver's text with its last row at baseline - 1, starting at
// column x: the driver draws at most 128 pixels a call, so the line goes in
// pieces, each placed after the ink of the one before. Answers the column
// after the last piece.
int32_t drawTextLine(const Driver &driver, DriverWindow *window, int32_t x, int32_t baseline,
                     int32_t width, int32_t rows, const std::string &text);

// The rows of the driver's scan tables: a polygon fills rows 0 ... 1023 of
// its window and no further.
constexpr int32_t kBandRows = 1024;

// Driver windows beside the one shown, for pictures taller than a band. The
// picture is drawn in one pass of the pipeline: each polygon goes to every
// band it reaches, moved up by the band's first row, and the bands are then
// copied together into the window shown. A band's first row is a multiple of
// 4, so the dither pattern joins without a seam, and each band window
// reaches 4 rows below the rows it gives the picture, so that the second
// pixel a thick line puts in the row above a line pixel of the next band's
// first row is drawn in this one too. The driver walks a polygon's
// edges across rows outside its tables as it walks those inside, so a
// polygon drawn into a band fills each row exactly as one tall pass would.
class Bands {
public:
    // rows: each band window's height, a multiple of 4 from 8 to kBandRows.
    Bands(const Driver &driver, void *parent, int32_t rows = kBandRows)
        : d_(driver), parent_(parent), rows_(rows) {}
    ~Bands();
    Bands(const Bands &) = delete;
    Bands &operator=(const Bands &) = delete;

    // A picture of height rows fits one window: no bands needed.
    bool fits(int32_t height) const { return height <= rows_; }
    // Band windows for a picture of width x height; error says why not.
    bool prepare(int32_t width, int32_t height, std::string &error);

    // Rows each band gives the picture, and where band k's window starts.
    int32_t step() const { return rows_ - kOverlap; }
    int32_t top(size_t k) const { return int32_t(k) * step(); }
    int32_t rows() const { return rows_; }
    const std::vector<DriverWindow *> &windows() const { return windows_; }

    static constexpr int32_t kOverlap = 4;

private:
    void release();

    const Driver &d_;
    void *parent_;
    int32_t rows_;
    int32_t width_ = 0;
    std::vector<DriverWindow *> windows_;
};

// The caption of a scene as --caption asks for it ("" for none); name in
// the driver's 8-bit text.
std::string captionFor(Caption caption, const std::string &name, size_t vertices, size_t faces);

// The background unless one is chosen: dark grey.
constexpr ColorRGB kDefaultBackground{0.2f, 0.2f, 0.2f};

struct FrameSetup {
    RenderSettings settings;
    ColorRGB background = kDefaultBackground;
    int32_t config = 0;
    Checker *checker = nullptr; // textured mode: where a face has no texture
    TextureFilter filter = TextureFilter::Bilinear;
    int32_t labelRows = 0; // 0: no text line
    std::string label;
    // For a picture taller than one band (null: the picture must fit one).
    Bands *bands = nullptr;
};

// The options that change how a scene looks (two-sided, light, background)
// set in setup.
void applyLookOptions(const RenderOptions &options, FrameSetup &setup);

// What the pictures of a scene do not show, one line each, each naming its
// cause: faces without area, and, when no face was drawn, why the faces
// were not (facing away, outside the picture, smaller than a pixel). stats:
// summed over frames pictures of the scene; shown: the scene's name.
std::vector<std::string> pictureWarnings(const std::string &shown, size_t faces,
                                         const RenderStats &stats, size_t frames);

// Sets the colours and flags, clears, draws the scene and the text line into
// the window's buffers; nothing is presented. A picture taller than a band
// is drawn through setup.bands, which must be prepared for it.
RenderStats drawFrame(const Driver &driver, DriverWindow *window, const Scene &scene,
                      const Camera &camera, const FrameSetup &setup,
                      const ProgressFn &progress = {});

} // namespace viewport
