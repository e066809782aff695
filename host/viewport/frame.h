// frame.h - one picture of a scene drawn into a driver window's buffers, the
// same for every command that draws one (render, view).
#pragma once

#include "materials.h"
#include "modules.h"
#include "options.h"
#include "render.h"

#include <cstdint>
#include <string>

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
};

// The options that change how a scene looks (two-sided, light, background)
// set in setup.
void applyLookOptions(const RenderOptions &options, FrameSetup &setup);

// Sets the colours and flags, clears, draws the scene and the text line into
// the window's buffers; nothing is presented.
RenderStats drawFrame(const Driver &driver, DriverWindow *window, const Scene &scene,
                      const Camera &camera, const FrameSetup &setup,
                      const ProgressFn &progress = {});

} // namespace viewport
