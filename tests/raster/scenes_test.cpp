// Small fixed scenes compared with reference images worked out by hand
// from the documented walks (tests/raster/ref/*.txt: colour indices, '.'
// for an untouched pixel).
#include "record_fixture.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace raster_test;

// Runs each drawing scene on a fresh Record and compares the whole frame with an image loaded from
// a text file. The table pairs a reference name and size with a function that sets the window up
// and calls the exports. The test checks the loaded size first, then turns each index into its
// device byte and gathers all mismatches into one message. Adding a scene takes a table entry and
// a reference file of the same size.
struct Image {
    int width = 0, height = 0;
    std::vector<int> index; // -1: untouched
};

// Blank lines and lines starting with # are skipped only before the size line; after it come
// whitespace-separated tokens, where std::stoi throws on anything that is not a number. A file
// that cannot be opened yields a 0 by 0 image, which the test's size check rejects.
Image loadReference(const std::string &name) {
    std::ifstream in(std::string(RASTER_REF_DIR) + "/" + name);
    Image img;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream header(line);
        header >> img.width >> img.height;
        break;
    }
    std::string token;
    // -1 keeps an untouched pixel apart from colour index 0.
    while (in >> token)
        img.index.push_back(token == "." ? -1 : std::stoi(token));
    return img;
}

// The size repeats the one in the reference file so that a mismatch is noticed before drawing.
struct Scene {
    const char *reference;
    int width, height;
    std::function<void(Record &)> draw;
};

ScreenPoint pt(int x, int y, int z = 0) {
    return {x, y, z};
}

// Fill scenes end their point and colour arrays with an empty entry, the slot n for the closing
// vertex. Scenes without setColor or setConfigVec depend on the state a new Record has.
const Scene kScenes[] = {
    {"flat_chain.txt", 9, 9,
     [](Record &r) {
         setColor(&r.w, 0, 1, 0, 0);
         setConfigVec(&r.w, 0x4000);
         // The first segment covers (1,1), (2,2), (3,2), (4,3), (5,3), the second (5,3), (6,4),
         // (6,5), (7,6), (7,7). The shared pixel (5,3) ends in the second segment's colour.
         ScreenPoint p[] = {pt(1, 1), pt(5, 3), pt(7, 7)};
         const int32_t flags[] = {1, 2};
         polyline2d(&r.w, 3, p, 0, flags);
     }},
    {"flat_chain_no_secondary.txt", 9, 9,
     [](Record &r) {
         setColor(&r.w, 0, 1, 0, 0);
         // Same chain without the setConfigVec call: while secondaryEdges is off, the segment
         // flagged 2 is left out.
         ScreenPoint p[] = {pt(1, 1), pt(5, 3), pt(7, 7)};
         const int32_t flags[] = {1, 2};
         polyline2d(&r.w, 3, p, 0, flags);
     }},
    {"flat_chain_thick.txt", 9, 9,
     [](Record &r) {
         setColor(&r.w, 0, 1, 0, 0);
         setConfigVec(&r.w, 0x4000 | 0x400 | 0x800);
         // With thick lines the x-major segment grows upward and the y-major one to the left, so
         // the second repaints (4,3), a pixel of the first.
         ScreenPoint p[] = {pt(1, 1), pt(5, 3), pt(7, 7)};
         const int32_t flags[] = {1, 2};
         polyline2d(&r.w, 3, p, 0, flags);
     }},
    {"directions.txt", 10, 6,
     [](Record &r) {
         // One line down-right, one up-left and one y-major, all with slopes that hit the tie in
         // the walk.
         ScreenPoint a[] = {pt(0, 0), pt(4, 2)}, b[] = {pt(4, 5), pt(0, 3)},
                     c[] = {pt(6, 0), pt(8, 4)};
         setColor(&r.w, 0, 1, 0, 0);
         polyline2d(&r.w, 2, a, 0, nullptr);
         setColor(&r.w, 0, 0, 1, 0);
         polyline2d(&r.w, 2, b, 0, nullptr);
         setColor(&r.w, 0, 0, 0, 1);
         polyline2d(&r.w, 2, c, 0, nullptr);
     }},
    {"color_ramps.txt", 12, 2,
     [](Record &r) {
         // At a full red of 327675 the five pixels have levels 0 to 4, indices 0, 40, 80, 120,
         // 160. The green ramp has 11 pixels for 8 levels, so some levels repeat.
         ScreenPoint a[] = {pt(0, 0), pt(4, 0)}, b[] = {pt(0, 1), pt(10, 1)};
         ColorRGB ca[] = {{0, 0, 0}, {1, 0, 0}}, cb[] = {{0, 0, 0}, {0, 1, 0}};
         cPolyline2d(&r.w, 2, a, ca, 0, nullptr);
         cPolyline2d(&r.w, 2, b, cb, 0, nullptr);
     }},
    {"triangle.txt", 10, 6,
     [](Record &r) {
         // Shallow edges keep their rightmost x per row: rows 0 to 4 end at 1, 5, 8, 5, 1.
         ScreenPoint p[] = {pt(0, 0), pt(0, 4), pt(8, 2), {}};
         polygon2d(&r.w, 3, p);
     }},
    {"stipple_rect.txt", 16, 8,
     [](Record &r) {
         setColor(&r.w, 1, 0, 0, 1);
         setConfigVec(&r.w, 0x800);
         // Each 12-pixel row keeps the 6 pixels with odd x + y, starting at x 3 on even rows and x
         // 2 on odd ones.
         ScreenPoint p[] = {pt(2, 0), pt(2, 7), pt(13, 7), pt(13, 0), {}};
         polygon2d(&r.w, 4, p);
     }},
    {"color_rect.txt", 4, 2,
     [](Record &r) {
         // The red ramp is divided by 4 pixels, so full red is never reached before dithering.
         ScreenPoint p[] = {pt(0, 0), pt(0, 1), pt(3, 1), pt(3, 0), {}};
         ColorRGB c[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}};
         cPolygon2d(&r.w, 4, p, c);
     }},
    {"grey3d.txt", 4, 4,
     [](Record &r) {
         setColor(&r.w, 1, 0.5f, 0.5f, 0.5f);
         // Four by four pixels cover the dither matrix exactly once.
         ScreenPoint p[] = {
             pt(0, 0, 0x10000), pt(0, 3, 0x10000), pt(3, 3, 0x10000), pt(3, 0, 0x10000), {}};
         polygon3d(&r.w, 4, p);
     }},
    {"grey3d_stipple.txt", 4, 4,
     [](Record &r) {
         setColor(&r.w, 1, 0.5f, 0.5f, 0.5f);
         setConfigVec(&r.w, 0x800);
         ScreenPoint p[] = {
             pt(0, 0, 0x10000), pt(0, 3, 0x10000), pt(3, 3, 0x10000), pt(3, 0, 0x10000), {}};
         polygon3d(&r.w, 4, p);
     }},
    {"grey2d.txt", 4, 4,
     [](Record &r) {
         setColor(&r.w, 1, 0.5f, 0.5f, 0.5f);
         // Flat fills without depth write one device byte undithered, in contrast to the same grey
         // with depth.
         ScreenPoint p[] = {pt(0, 0), pt(0, 3), pt(3, 3), pt(3, 0), {}};
         polygon2d(&r.w, 4, p);
     }},
    {"clipped_rows.txt", 8, 32,
     [](Record &r) {
         // The rectangle runs to row 40 but the window ends at row 31, so 12 rows of 5 pixels
         // remain.
         ScreenPoint p[] = {pt(2, 20), pt(2, 40), pt(6, 40), pt(6, 20), {}};
         polygon2d(&r.w, 4, p);
     }},
    {"wrong_winding.txt", 12, 12,
     [](Record &r) {
         // Rows 0 to 9 have their end left of their start. In row 10 the bottom edge resets the
         // start to 0 before the last edge sets the end to 0, so the walk in model.h leaves one
         // pixel at (0,10).
         ScreenPoint p[] = {pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10), {}};
         polygon2d(&r.w, 4, p);
     }},
    {"depth_thick.txt", 18, 2,
     [](Record &r) {
         setConfigVec(&r.w, 0x400);
         r.fillDepth(24);
         // Depth rises by one per pixel from 16, so over a stored 24 the line shows from x 8 on,
         // and its copies in row 0 begin there too.
         ScreenPoint p[] = {pt(0, 1, 0x10000), pt(16, 1, 0x20000)};
         polyline3d(&r.w, 2, p, 0, nullptr);
     }},
};

class ReferenceScene : public ::testing::TestWithParam<Scene> {};

TEST_P(ReferenceScene, MatchesTheHandDerivedImage) {
    const Scene &scene = GetParam();
    const Image ref = loadReference(scene.reference);
    // The size checks must stop the test, since the loop below indexes ref.index by them.
    ASSERT_EQ(ref.width, scene.width);
    ASSERT_EQ(ref.height, scene.height);
    ASSERT_EQ(ref.index.size(), static_cast<size_t>(ref.width * ref.height));
    Record r(scene.width, scene.height);
    scene.draw(r);
    std::ostringstream diff;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const int want = ref.index[static_cast<size_t>(y * ref.width + x)];
            // Untouched pixels are expected to be 0, which relies on a new Record's frame starting
            // out zeroed.
            const int wantByte = want < 0 ? 0 : device(want);
            if (r.at(x, y) != wantByte)
                diff << " (" << x << "," << y << "): byte " << int(r.at(x, y)) << ", want "
                     << wantByte << " (index " << want << ")\n";
        }
    EXPECT_TRUE(diff.str().empty()) << scene.reference << "\n" << diff.str();
}

INSTANTIATE_TEST_SUITE_P(Scenes, ReferenceScene, ::testing::ValuesIn(kScenes),
                         [](const auto &param) {
                             std::string name = param.param.reference;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so the extension is cut and no two
                             // scenes may share a reference name.
                             return name.substr(0, name.find('.'));
                         });

} // namespace
