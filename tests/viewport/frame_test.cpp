// Pictures drawn through the driver by the frame code that render and view
// share: a picture taller than the driver's scan tables is drawn in bands,
// and however tall the bands, the picture is the same.
#include "camera.h"
#include "frame.h"
#include "modules.h"
#include "render.h"
#include "screen.h"
#include "textures.h"

#include <platform/platform.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace viewport {
namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(driver_.load(error)) << error;
        ASSERT_TRUE(importScene(besideProgram("scenes/sample.obj"), "sample.obj", scene_, error))
            << error;
    }

    // The frame buffer of a width x height picture of the sample scene,
    // drawn with band windows of bandRows rows (0: no bands).
    std::vector<uint8_t> draw(int32_t width, int32_t height, int32_t bandRows, Mode mode,
                              int32_t config = 0, const Scene *scene = nullptr) {
        if (!scene) scene = &scene_;
        std::string error;
        std::unique_ptr<HostScreen> screen = HostScreen::open(width, height, error);
        EXPECT_TRUE(screen) << error;
        if (!screen) return {};
        const int32_t pos[2] = {0, 0}, size[2] = {width, height};
        DriverWindow *w = driver_.openUp(screen->window(), pos, size,
                                         plat::kStyleChild | plat::kStyleVisible, "test");
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        std::vector<uint8_t> pixels;
        {
            Checker checker;
            FrameSetup setup;
            setup.settings.mode = mode;
            setup.settings.width = width;
            setup.settings.height = height;
            setup.settings.zLow = w->zRangeLow;
            setup.settings.zHigh = w->zRangeHigh;
            setup.config = config;
            setup.checker = mode == Mode::Textured ? &checker : nullptr;
            Bands bands(driver_, screen->window(), bandRows > 0 ? bandRows : kBandRows);
            if (bandRows > 0) {
                EXPECT_TRUE(bands.prepare(width, height, error)) << error;
                setup.bands = &bands;
            }
            const Camera camera = fitCamera(sceneBounds(*scene), CameraPlacement{}, width, height);
            const RenderStats stats = drawFrame(driver_, w, *scene, camera, setup);
            EXPECT_GT(stats.facesDrawn, 0u);
            lastClear_ = w->deviceIndex[RASTRUM_COLOR_CLEAR];
            pixels.assign(w->frameBuffer, w->frameBuffer + size_t(width) * size_t(height));
        }
        driver_.shutDown(w);
        return pixels;
    }

    // The first row that differs, or -1.
    static int32_t firstDifferentRow(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                                     int32_t width) {
        if (a.size() != b.size()) return -2;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return int32_t(i / size_t(width));
        return -1;
    }

    Driver driver_;
    Scene scene_;
    uint8_t lastClear_ = 0;
};

TEST_F(FrameTest, TallPictureIsTheSameInBandsOfAnyHeightAndShowsTheModelBelowRow1024) {
    constexpr int32_t kWidth = 1280, kHeight = 2400;
    const struct {
        const char *name;
        Mode mode;
        int32_t config;
    } cases[] = {
        {"smooth", Mode::Smooth, 0},
        {"textured, stippled", Mode::Textured, RASTRUM_STIPPLE},
        {"flat", Mode::Flat, 0},
        {"wire, thick lines", Mode::Wire, RASTRUM_THICK_LINES},
        {"hidden", Mode::Hidden, RASTRUM_SECONDARY_EDGES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> full = draw(kWidth, kHeight, 1024, c.mode, c.config);
        ASSERT_EQ(full.size(), size_t(kWidth) * kHeight);
        // The model reaches well past the scan tables' last row.
        size_t below = 0;
        for (size_t i = size_t(1100) * kWidth; i < full.size(); ++i)
            below += full[i] != lastClear_;
        EXPECT_GT(below, 1000u);
        for (int32_t rows : {512, 256})
            EXPECT_EQ(
                firstDifferentRow(draw(kWidth, kHeight, rows, c.mode, c.config), full, kWidth), -1)
                << "bands of " << rows << " rows";
    }
}

TEST_F(FrameTest, PictureThatFitsOneWindowIsTheSameDrawnInBands) {
    // Drawn whole into the window against drawn in bands of 64 rows, whose
    // seams cross every part of the model.
    for (Mode mode : {Mode::Smooth, Mode::Wire}) {
        SCOPED_TRACE(mode == Mode::Wire ? "wire" : "smooth");
        const int32_t config = mode == Mode::Wire ? RASTRUM_THICK_LINES : 0;
        const std::vector<uint8_t> whole = draw(640, 480, 0, mode, config);
        EXPECT_EQ(firstDifferentRow(draw(640, 480, 64, mode, config), whole, 640), -1);
    }
}

TEST_F(FrameTest, LinesAreTheSameDrawnInBands) {
    // A square with lines across it, some from outside it, in front of it
    // and behind it, crossing many band seams.
    char dir[] = "/tmp/frame_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/lines.obj";
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n"
               "v -1.5 -1.2 0.1\nv 1.3 1.4 0.1\nv 0.2 -1.5 -0.5\nv -0.3 1.6 -0.5\n"
               "v 1.2 -0.9 0.3\nv -1.1 0.8 0.3\nl 5 6\nl 7 8\nl 9 10 5\n",
               f);
    std::fclose(f);
    Scene lines;
    std::string error;
    ASSERT_TRUE(importScene(path, "lines.obj", lines, error, true)) << error;
    std::remove(path.c_str());
    rmdir(dir);
    for (Mode mode : {Mode::Smooth, Mode::Wire}) {
        SCOPED_TRACE(mode == Mode::Wire ? "wire" : "smooth");
        const int32_t config = mode == Mode::Wire ? RASTRUM_THICK_LINES : 0;
        const std::vector<uint8_t> whole = draw(640, 480, 0, mode, config, &lines);
        EXPECT_EQ(firstDifferentRow(draw(640, 480, 64, mode, config, &lines), whole, 640), -1);
    }
}

// What the look needs beside the mesh is drawn wherever it first appears
// in the file, also past a long head of other lines: vertex colours, a
// material's colour, texture coordinates on both sides of a seam, a line;
// with and without the line (whose count alone once asked for the rest).
TEST(SceneLook, WhatFirstAppearsPastTheFileHeadIsDrawn) {
    for (bool withLine : {false, true}) {
        SCOPED_TRACE(withLine ? "with a line" : "without a line");
        char dir[] = "/tmp/frame_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/late.obj";
        const std::string library = std::string(dir) + "/late.mtl";
        std::string text = "v -1 -1 0\n";
        while (text.size() < (size_t{1} << 16) + 1000)
            text += "# a comment line that pads the head of the file out\n";
        // Vertex 1 again (it is overwritten), then a red quad with a UV seam
        // along its diagonal, a blue triangle, and a line.
        text += "mtllib late.mtl\n"
                "v -1 -1 0 1 0 0\nv 1 -1 0 1 0 0\nv 1 1 0 1 0 0\nv -1 1 0 1 0 0\n"
                "v 2 -1 0\nv 3 -1 0\nv 3 1 0\n"
                "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0.6 0\nvt 1 1\nvt 0.6 1\n"
                "f 2/1 3/2 4/3\nf 2/4 4/5 5/6\n"
                "usemtl blue\nf 6 7 8\n";
        if (withLine) text += "l 6 8\n";
        {
            std::FILE *f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(text.c_str(), f);
            std::fclose(f);
            f = std::fopen(library.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("newmtl blue\nKd 0 0 1\n", f);
            std::fclose(f);
        }
        Scene scene;
        std::string error;
        const bool imported = importScene(path, "late.obj", scene, error, true);
        std::vector<std::string> warnings;
        if (imported) attachMaterials(scene, path, "late.obj", false, warnings);
        std::remove(path.c_str());
        std::remove(library.c_str());
        rmdir(dir);
        ASSERT_TRUE(imported) << error;
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        ASSERT_EQ(scene.nodes.size(), 1u);

        struct Sink final : PolygonSink {
            std::vector<Polygon> polygons;
            size_t lines = 0;
            void draw(Polygon &p) override { polygons.push_back(p); }
            void line(ScreenPoint (&)[2]) override { ++lines; }
        };
        const Camera camera = fitCamera(sceneBounds(scene), CameraPlacement{0, 0, 0}, 320, 240);
        for (Mode mode : {Mode::Smooth, Mode::Textured}) {
            SCOPED_TRACE(mode == Mode::Smooth ? "smooth" : "textured");
            RenderSettings settings;
            settings.mode = mode;
            settings.width = 320;
            settings.height = 240;
            Sink sink;
            renderScene(scene, camera, settings, sink);
            ASSERT_EQ(sink.polygons.size(), 3u);
            EXPECT_EQ(sink.lines, withLine ? 1u : 0u);
            for (int k = 0; k < 3; ++k) {
                const ColorRGB &red = sink.polygons[0].colors[k],
                               &blue = sink.polygons[2].colors[k];
                EXPECT_GT(red.r, 0.1f);
                EXPECT_EQ(red.g + red.b, 0.0f);
                EXPECT_GT(blue.b, 0.1f);
                EXPECT_EQ(blue.r + blue.g, 0.0f);
            }
            if (mode == Mode::Textured) {
                // The diagonal's vertices have coordinates of their own in each
                // half; the mesh alone keeps the second half's (0.6, 1).
                EXPECT_FLOAT_EQ(sink.polygons[0].tex[0].u, 0.0f);
                EXPECT_FLOAT_EQ(sink.polygons[1].tex[0].u, 0.6f);
                EXPECT_FLOAT_EQ(sink.polygons[0].tex[2].u, 0.5f);
                EXPECT_FLOAT_EQ(sink.polygons[1].tex[1].u, 1.0f);
            }
        }
    }
}

} // namespace
} // namespace viewport
