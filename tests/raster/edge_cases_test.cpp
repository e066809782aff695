// The documented edge cases of the line and polygon exports: closing
// copies, edge-flag rules, channel arithmetic, depth, short spans and what
// the texture callback is handed.
#include "record_fixture.h"

#include <string>

namespace {

using namespace raster_test;

// Expected values multiply an integer by this float in double precision and then narrow to float;
// the exact comparisons depend on that order.
constexpr float kTex = 1.0f / 65535.0f;

ScreenPoint pt(int x, int y, int z = 0) {
    return {x, y, z};
}

// ---- closing copies and fallbacks ------------------------------------------

TEST(Closing, ClosedShadedChainCopiesElementZeroIntoElementN) {
    Record r(8, 8);
    Recorder rec;
    rec.install(r.w);
    // Three vertices in arrays of four: the last element starts with values of its own and must
    // end as a copy of element 0.
    ScreenPoint p[] = {pt(1, 1, 5), pt(5, 1), pt(3, 4), pt(-7, -7, -7)};
    ColorRGB c[] = {{0.1f, 0.2f, 0.3f}, {1, 1, 1}, {0, 0, 0}, {9, 9, 9}};
    TexUVW t[] = {{0.5f, 0.25f, 2}, {0, 0, 0}, {1, 1, 1}, {9, 9, 9}};
    ctPolyline2d(&r.w, 3, p, c, t, 1, nullptr);
    EXPECT_EQ(p[3].x, 1);
    EXPECT_EQ(p[3].y, 1);
    EXPECT_EQ(p[3].z, 5);
    EXPECT_EQ(std::memcmp(&c[3], &c[0], sizeof c[0]), 0);
    EXPECT_EQ(std::memcmp(&t[3], &t[0], sizeof t[0]), 0);
}

TEST(Closing, OpenChainLeavesElementNAlone) {
    Record r(8, 8);
    ScreenPoint p[] = {pt(1, 1), pt(5, 1), pt(-7, -7, -7)};
    polyline2d(&r.w, 2, p, 0, nullptr);
    EXPECT_EQ(p[2].x, -7);
}

// Without a callback a textured fill is its untextured twin and does not
// close its texture coordinates.
TEST(Closing, TexturedFillsFallBackWithoutTouchingTextureCoordinates) {
    // The two members of a pair must draw the same picture: textured runs with no callback
    // installed, and twin is the export it should fall back to.
    struct Case {
        const char *name;
        void (*textured)(Record &, ScreenPoint *, ColorRGB *, TexUVW *);
        void (*twin)(Record &, ScreenPoint *, ColorRGB *);
    };
    const Case cases[] = {
        {"tPolygon2d",
         [](Record &r, ScreenPoint *p, ColorRGB *, TexUVW *t) { tPolygon2d(&r.w, 3, p, t); },
         [](Record &r, ScreenPoint *p, ColorRGB *) { polygon2d(&r.w, 3, p); }},
        {"ctPolygon2d",
         [](Record &r, ScreenPoint *p, ColorRGB *c, TexUVW *t) { ctPolygon2d(&r.w, 3, p, c, t); },
         [](Record &r, ScreenPoint *p, ColorRGB *c) { cPolygon2d(&r.w, 3, p, c); }},
        {"tPolygon3d",
         [](Record &r, ScreenPoint *p, ColorRGB *, TexUVW *t) { tPolygon3d(&r.w, 3, p, t); },
         [](Record &r, ScreenPoint *p, ColorRGB *) { polygon3d(&r.w, 3, p); }},
        {"ctPolygon3d",
         [](Record &r, ScreenPoint *p, ColorRGB *c, TexUVW *t) { ctPolygon3d(&r.w, 3, p, c, t); },
         [](Record &r, ScreenPoint *p, ColorRGB *c) { cPolygon3d(&r.w, 3, p, c); }},
    };
    for (const Case &k : cases) {
        Record a(12, 8), b(12, 8);
        for (Record *r : {&a, &b})
            setColor(&r->w, 1, 0.3f, 0.6f, 0.9f);
        ScreenPoint pa[] = {pt(0, 0, 0x20000), pt(1, 6, 0x30000), pt(10, 3, 0x40000), {}};
        ScreenPoint pb[4];
        std::memcpy(pb, pa, sizeof pa);
        ColorRGB ca[] = {{0, 0, 0}, {1, 0.5f, 0}, {0.2f, 1, 1}, {}}, cb[4];
        std::memcpy(cb, ca, sizeof ca);
        TexUVW t[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-1, -1, -1}};
        k.textured(a, pa, ca, t);
        k.twin(b, pb, cb);
        EXPECT_EQ(a.frame, b.frame) << k.name;
        EXPECT_EQ(a.depth, b.depth) << k.name;
        // Two blank frames would also compare equal, so this asks for real drawing.
        EXPECT_GT(a.written(), 20) << k.name;
        EXPECT_EQ(t[3].u, -1.0f) << k.name;
        EXPECT_EQ(pa[3].x, 0) << k.name;
    }
}

// ---- edge flags -------------------------------------------------------------

TEST(EdgeFlags, TexturedLineUsesTheFlatRuleOnlyWhenFallingBack) {
    Record r(8, 4);
    setColor(&r.w, 0, 0, 0, 0); // secondary line colour: cube index 97
    setConfigVec(&r.w, 0x4000);
    ScreenPoint p[] = {pt(0, 1), pt(5, 1)};
    TexUVW t[] = {{0, 0, 0}, {1, 1, 1}};
    // Flag 2 with 0x4000 set is where the two rules part. The flat rule switches to the secondary
    // line colour, index 97; the textured line with a callback ignores that and shows the
    // callback's red, index 160.
    const int32_t flags[] = {2};
    tPolyline2d(&r.w, 2, p, t, 0, flags);
    for (int x = 0; x <= 5; ++x)
        EXPECT_EQ(r.at(x, 1), device(97)) << x;

    Recorder rec;
    rec.answer(1, 0, 0);
    rec.install(r.w);
    tPolyline2d(&r.w, 2, p, t, 0, flags);
    EXPECT_EQ(rec.calls.size(), 6u);
    for (int x = 0; x <= 5; ++x)
        EXPECT_EQ(r.at(x, 1), device(160)) << x;
}

TEST(EdgeFlags, FlatAndShadedRulesPerFlag) {
    struct Case {
        int32_t flag;
        bool secondaryEdges;
        int flatIndex; // -1: skipped
        bool shadedDrawn;
    };
    // Flat lines draw flag 1 in the line colour, and 2, 3 and -1 only with 0x4000, in the
    // secondary colour 177. Shaded lines draw odd flags either way and 2 only with 0x4000, keeping
    // their vertex colours. Flag 0 skips both kinds even with 0x4000.
    const Case cases[] = {{0, true, -1, false},  {1, false, 160, true}, {2, false, -1, false},
                          {2, true, 177, true},  {3, false, -1, true},  {3, true, 177, true},
                          {-1, false, -1, true}, {-1, true, 177, true}};
    for (const Case &k : cases) {
        Record flat(8, 2), shaded(8, 2);
        for (Record *r : {&flat, &shaded}) {
            setColor(&r->w, 0, 1, 0, 0);
            setConfigVec(&r->w, k.secondaryEdges ? 0x4000 : 0);
        }
        ScreenPoint p[] = {pt(0, 0), pt(3, 0)};
        // Green vertices against a red line colour: index 35 shows that the shaded line used its
        // vertices, since the line colour would give 160.
        ColorRGB c[] = {{0, 1, 0}, {0, 1, 0}};
        polyline2d(&flat.w, 2, p, 0, &k.flag);
        cPolyline2d(&shaded.w, 2, p, c, 0, &k.flag);
        const std::string what = "flag " + std::to_string(k.flag);
        EXPECT_EQ(flat.at(1, 0), k.flatIndex < 0 ? 0 : device(k.flatIndex)) << what;
        EXPECT_EQ(shaded.at(1, 0), k.shadedDrawn ? device(35) : 0) << what;
    }
}

// ---- line channels and the zero-length segment ------------------------------

TEST(LineChannels, SegmentEndsOnStartPlusTruncatedChange) {
    // Red 0.3 -> 0.7 in one step: the last pixel shows start + trunc of the
    // change, one unit below trunc(0.7 * 327675).
    Record r(4, 1);
    Recorder rec;
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 0), pt(1, 0)};
    ColorRGB c[] = {{0.3f, 0, 0}, {0.7f, 0, 0}};
    TexUVW t[] = {{0, 0, 0}, {0, 0, 0}};
    ctPolyline2d(&r.w, 2, p, c, t, 0, nullptr);
    ASSERT_EQ(rec.calls.size(), 2u);
    // As floats, 0.3 scales to 98302 and the change to 0.7 scales to 131069, so the segment ends
    // on 229371, while 0.7 converted directly gives 229372.
    const auto endRed = static_cast<int32_t>(static_cast<double>(0.3f) * 327675.0) +
                        static_cast<int32_t>((static_cast<double>(0.7f) - 0.3f) * 327675.0);
    // Confirms that the chosen inputs tell the two formulas apart; where both agree, the next
    // check would show nothing.
    EXPECT_EQ(endRed + 1, static_cast<int32_t>(static_cast<double>(0.7f) * 327675.0));
    EXPECT_EQ(rec.calls[1].base[0],
              static_cast<float>(endRed * static_cast<double>(1.0f / 327675.0f)));
}

TEST(LineChannels, FirstPixelUsesLevelsButZeroLengthUsesTheCubeIndex) {
    Record r(6, 2);
    ScreenPoint p[] = {pt(0, 0), pt(4, 0)};
    // 0.81 sits where the two conversions disagree: times 327675 it is 265416, above 4 * 65536 =
    // 262144, so level 4; times 4.9 it is 3.969, so level 3.
    ColorRGB c[] = {{0.81f, 0, 0}, {0.81f, 0, 0}};
    cPolyline2d(&r.w, 2, p, c, 0, nullptr);
    EXPECT_EQ(r.at(0, 0), device(160)); // (0.81 * 327675) >> 16 = 4
    ScreenPoint q[] = {pt(2, 1), pt(2, 1)};
    setConfigVec(&r.w, 0x400);
    cPolyline2d(&r.w, 2, q, c, 0, nullptr);
    EXPECT_EQ(r.at(2, 1), device(120)); // trunc(0.81 * 4.9) = 3
    // This pixel still holds the first line's 160; a thick pixel over (2, 1) would have replaced
    // it with 120.
    EXPECT_EQ(r.at(2, 0), device(160)); // no thick pixel above
}

// One vertex drawn closed makes a segment from the vertex to its own copy in element 1, which is
// how these cases get zero length and why their arrays have two elements.
TEST(LineChannels, ZeroLengthSegmentsAndThickPixels) {
    struct Case {
        const char *name;
        void (*draw)(Record &, ScreenPoint *);
        bool thickPixel;
    };
    const Case cases[] = {
        {"polyline2d", [](Record &r, ScreenPoint *p) { polyline2d(&r.w, 1, p, 1, nullptr); }, true},
        {"polyline3d", [](Record &r, ScreenPoint *p) { polyline3d(&r.w, 1, p, 1, nullptr); },
         false},
        {"cPolyline2d",
         [](Record &r, ScreenPoint *p) {
             ColorRGB c[] = {{1, 1, 1}, {}};
             cPolyline2d(&r.w, 1, p, c, 1, nullptr);
         },
         false},
    };
    for (const Case &k : cases) {
        Record r(4, 4);
        setConfigVec(&r.w, 0x400);
        ScreenPoint p[] = {pt(2, 2, 0x10000), {}};
        k.draw(r, p);
        EXPECT_NE(r.at(2, 2), 0) << k.name;
        EXPECT_EQ(r.at(2, 1) != 0, k.thickPixel) << k.name;
        EXPECT_EQ(r.written(), k.thickPixel ? 2 : 1) << k.name;
    }
    Record r(4, 4);
    setConfigVec(&r.w, 0x400);
    ScreenPoint top[] = {pt(1, 0), {}};
    polyline2d(&r.w, 1, top, 1, nullptr);
    EXPECT_EQ(r.written(), 1); // y = 0: no pixel above
    // An open chain of one vertex has no segment, and a count of zero draws nothing even when
    // closed, so the total stays at 1.
    ScreenPoint none[] = {pt(1, 1), {}};
    polyline2d(&r.w, 1, none, 0, nullptr);
    polyline2d(&r.w, 0, none, 1, nullptr);
    EXPECT_EQ(r.written(), 1);
}

// ---- the callback on lines ----------------------------------------------------

TEST(LineCallback, CalledOncePerPixelWithNullDerivatives) {
    Record r(8, 4);
    setColor(&r.w, 0, 0.25f, 0.5f, 0.75f);
    setConfigVec(&r.w, 0x400);
    Recorder rec;
    rec.answer(1, 1, 1);
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 1), pt(4, 3), pt(4, 3), pt(7, 3)};
    TexUVW t[] = {{0.1f, 0.2f, 0.3f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}};
    // The third flag, 0, skips the segment from (4, 3) to (7, 3); the check that pixel (6, 3)
    // stays empty relies on it.
    const int32_t flags[] = {1, 1, 0};
    tPolyline2d(&r.w, 4, p, t, 0, flags);
    ASSERT_EQ(rec.calls.size(), 6u); // five for the segment, one for the zero-length one
    for (const CallRecord &c : rec.calls) {
        EXPECT_FALSE(c.hasDx);
        EXPECT_FALSE(c.hasDy);
        // Compared as a pointer: a line without vertex colours hands over the window's own line
        // colour, not a copy. Textured fills without vertex colours use slot 1 instead.
        EXPECT_EQ(c.basePtr, r.w.colorFloats[0]);
    }
    EXPECT_EQ(rec.calls[0].uvw[0], 0.1f); // the start vertex as passed
    // Call 5 belongs to the segment that starts at vertex 1, so it carries t[1] rather than the
    // 0.5 of t[2].
    EXPECT_EQ(rec.calls[5].uvw[0], 1.0f);
    // (1, 1, 1) is cube index 199, not the grey 216; the thick pixel
    // reuses the byte.
    EXPECT_EQ(r.at(0, 1), device(199));
    EXPECT_EQ(r.at(0, 0), device(199));
    EXPECT_EQ(r.at(6, 3), 0);
}

TEST(LineCallback, ShadedLineHandsOverInterpolatedColoursInYMajorSegments) {
    Record r(4, 8);
    Recorder rec;
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 0), pt(1, 4)};
    ColorRGB c[] = {{0, 0, 0}, {1, 1, 1}};
    TexUVW t[] = {{0, 0, 0}, {0, 0, 0}};
    ctPolyline2d(&r.w, 2, p, c, t, 0, nullptr);
    ASSERT_EQ(rec.calls.size(), 5u);
    // Red over 4 steps: 0, 81919, 163838, 245756, 327675.
    const int32_t red[] = {0, 81919, 163838, 245756, 327675};
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(rec.calls[static_cast<size_t>(i)].base[0],
                  static_cast<float>(red[i] * static_cast<double>(1.0f / 327675.0f)))
            << i;
}

// ---- depth-tested lines --------------------------------------------------------

TEST(LineDepth, DepthStepsOnePerPixelBothWays) {
    Record r(20, 2);
    // z rises by 0x10000 over 16 steps, 0x1000 each, which is one depth unit because the buffer
    // keeps z / 4096. Row 0 therefore goes from 16 to 32.
    ScreenPoint p[] = {pt(0, 0, 0x10000), pt(16, 0, 0x20000)};
    polyline3d(&r.w, 2, p, 0, nullptr);
    // This line runs from right to left, so depth 16 belongs at x = 16 and 32 at x = 0; stepping
    // in the wrong direction would show.
    ScreenPoint q[] = {pt(16, 1, 0x10000), pt(0, 1, 0x20000)};
    polyline3d(&r.w, 2, q, 0, nullptr);
    for (int x = 0; x <= 16; ++x) {
        EXPECT_EQ(r.depthAt(x, 0), 16 + x);
        EXPECT_EQ(r.depthAt(x, 1), 32 - x);
    }
}

TEST(LineDepth, HiddenPixelsCostNoCallButChannelsKeepStepping) {
    Record hidden(12, 2), visible(12, 2);
    Recorder rh, rv;
    rh.install(hidden.w);
    rv.install(visible.w);
    // The greater depth wins, and the line reaches only 0x30000 / 4096 = 48, so 60000 hides its
    // first six pixels.
    for (int x = 0; x < 6; ++x)
        hidden.depth[hidden.index(x, 0)] = 60000;
    ScreenPoint p[] = {pt(0, 0, 0x10000), pt(10, 0, 0x30000)};
    ColorRGB c[] = {{0, 0, 1}, {1, 0.5f, 0}};
    TexUVW t[] = {{0, 0, 0}, {3, 2, 1}};
    ctPolyline3d(&hidden.w, 2, p, c, t, 0, nullptr);
    ctPolyline3d(&visible.w, 2, p, c, t, 0, nullptr);
    ASSERT_EQ(rh.calls.size(), 5u);
    ASSERT_EQ(rv.calls.size(), 11u);
    // Call i of the hidden line is for column i + 6. The calls match only if colours and
    // coordinates advance across the hidden pixels; starting them at the first visible one would
    // give the values of vertex 0.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(rh.calls[i] == rv.calls[i + 6]) << i;
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(hidden.at(x, 0), 0);
        EXPECT_EQ(hidden.depthAt(x, 0), 60000);
    }
    for (int x = 6; x <= 10; ++x)
        EXPECT_EQ(hidden.at(x, 0), visible.at(x, 0));
}

TEST(LineDepth, TiesPassAndThickPixelsIgnoreDepth) {
    Record r(8, 3);
    setConfigVec(&r.w, 0x400);
    // The line's own depth is 0x10000 / 4096 = 16, a tie with this fill.
    r.fillDepth(16);
    r.depth[r.index(2, 2)] = 17;    // hides (2, 2), and with it its thick pixel
    r.depth[r.index(3, 1)] = 60000; // under a thick pixel: drawn over, depth kept
    ScreenPoint p[] = {pt(0, 2, 0x10000), pt(4, 2, 0x10000)};
    polyline3d(&r.w, 2, p, 0, nullptr);
    for (int x = 0; x <= 4; ++x) {
        EXPECT_EQ(r.at(x, 2) != 0, x != 2) << x;
        EXPECT_EQ(r.at(x, 1) != 0, x != 2) << x;
        EXPECT_EQ(r.depthAt(x, 1), x == 3 ? 60000 : 16) << x;
    }
}

// ---- 2D fills --------------------------------------------------------------------

TEST(Fill, SmallPolygons) {
    struct Case {
        const char *name;
        std::vector<ScreenPoint> points;
        int pixels;
    };
    // The square covers 0 to 10 inclusive both ways, 11 * 11 = 121, so its right and bottom edges
    // are filled. Two vertices give four pixels, as many as the rows from 1 to 4, where a line
    // would need nine for its columns.
    const Case cases[] = {
        {"square", {pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}, 121},
        {"one vertex", {pt(5, 3)}, 1},
        {"no vertex", {}, 0},
        {"two vertices", {pt(1, 1), pt(9, 4)}, 4},
    };
    for (const Case &k : cases) {
        Record r(12, 12);
        std::vector<ScreenPoint> p = k.points;
        // The extra element is the slot for the closing copy; it also gives the empty case a real
        // address to pass.
        p.push_back({});
        polygon2d(&r.w, static_cast<int32_t>(k.points.size()), p.data());
        EXPECT_EQ(r.written(), k.pixels) << k.name;
    }
    Record r(12, 12);
    ScreenPoint one[] = {pt(5, 3), {}};
    polygon2d(&r.w, 1, one);
    EXPECT_NE(r.at(5, 3), 0);
}

TEST(Fill, FullAndZeroComponentsGiveTopAndBottomLevelsEverywhere) {
    Record r(8, 8);
    ScreenPoint p[] = {pt(0, 0), pt(0, 7), pt(7, 7), pt(7, 0), {}};
    // Full red contributes 160 to the cube index, full green 35 and full blue 4, so red with blue
    // is 164 and white is 199.
    ColorRGB c[] = {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {}};
    cPolygon2d(&r.w, 4, p, c);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(r.at(x, y), device(164)) << x << "," << y;
}

// ---- textured fills ------------------------------------------------------------------

TEST(FillCallback, RectangleHandsOverCoordinatesAndDerivatives) {
    Record r(6, 6);
    Recorder rec;
    rec.answer(1, 1, 1);
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 0), pt(0, 4), pt(3, 4), pt(3, 0), {}};
    TexUVW t[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}};
    tPolygon2d(&r.w, 4, p, t);
    ASSERT_EQ(rec.calls.size(), 20u);
    // The step across a row divides the change by the four pixels of the span, not by the distance
    // of 3: 65535 / 4 = 16383. Column 3 therefore gets 49149 and does not reach 65535.
    const int q = 65535 / 4;
    const float zero[3] = {0, 0, 0};
    for (int y = 0; y <= 4; ++y) {
        // The expected v derivative is not constant down the rectangle: 16384 on row 0, 16383 on
        // rows 1 and 2, and 0 on rows 3 and 4.
        const int dv = y == 0 ? q + 1 : (y <= 2 ? q : 0);
        for (int x = 0; x < 4; ++x) {
            const CallRecord &c = rec.calls[static_cast<size_t>(y * 4 + x)];
            EXPECT_EQ(c.basePtr, r.w.colorFloats[1]);
            EXPECT_EQ(c.uvw[0], static_cast<float>(x * q * static_cast<double>(kTex))) << x;
            EXPECT_EQ(c.dx[0], static_cast<float>(q * static_cast<double>(kTex)));
            EXPECT_EQ(c.dx[1], 0.0f);
            EXPECT_EQ(c.dy[0], 0.0f);
            EXPECT_EQ(c.dy[1], static_cast<float>(dv * static_cast<double>(kTex))) << y;
            // A byte comparison rejects -0.0, which EXPECT_EQ with 0.0f would accept.
            EXPECT_EQ(std::memcmp(c.dy + 2, zero, sizeof(float)), 0);
            EXPECT_EQ(r.at(x, y), device(199));
        }
    }
}

TEST(FillCallback, StippleAndConstantCoordinates) {
    Record r(8, 6);
    setConfigVec(&r.w, 0x800);
    Recorder rec;
    rec.answer(0, 0, 0);
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 0), pt(0, 5), pt(7, 5), pt(7, 0), {}};
    ColorRGB c[] = {
        {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {}};
    TexUVW t[] = {
        {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {}};
    ctPolygon2d(&r.w, 4, p, c, t);
    // Stippling keeps the pixels whose x + y is odd, 24 of the 48, and the callback runs only for
    // those.
    ASSERT_EQ(rec.calls.size(), 24u);
    // 0.3f * 65535 is just over 19660.5 and is cut to 19660. With equal coordinates at the
    // vertices, interpolation must not move the value at any pixel.
    const auto u = static_cast<float>(static_cast<int32_t>(static_cast<double>(0.3f) * 65535.0) *
                                      static_cast<double>(kTex));
    for (const CallRecord &k : rec.calls) {
        EXPECT_EQ(k.uvw[1], u);
        EXPECT_EQ(k.dx[2], 0.0f);
        EXPECT_EQ(k.dy[0], 0.0f);
    }
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(r.at(x, y), (x + y) % 2 ? device(0) : 0) << x << "," << y;
}

TEST(FillCallback, OneVertexFillIsOneCall) {
    Record r(4, 2);
    Recorder rec;
    rec.install(r.w);
    ScreenPoint p[] = {pt(2, 0), {}};
    TexUVW t[] = {{0.5f, 0.5f, 0.5f}, {}};
    tPolygon2d(&r.w, 1, p, t);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].dx[0], 0.0f);
    EXPECT_EQ(rec.calls[0].uvw[0], static_cast<float>(32767 * static_cast<double>(kTex)));
}

// ---- depth-tested fills ----------------------------------------------------------------

struct SpanCase {
    const char *name;
    int xEnd; // span from x = 0 to xEnd on row 0
    bool stipple;
    std::vector<int> depths; // per column, -1: unwritten
};

TEST(Fill3d, ShortSpansTakeTheirEndValues) {
    // The vertices have depths 16 and 48. Plain spans of two or three pixels meet both, with 32
    // halfway. The stippled span and the span of four divide the change by the pixel count
    // instead: 65536 + 131072 / 3 is 109226, depth 26, and steps of 8 stop at 40.
    const SpanCase cases[] = {
        {"three", 2, false, {16, 32, 48}},
        {"three stippled", 2, true, {-1, 26, -1}},
        {"four", 3, false, {16, 24, 32, 40}},
        {"two", 1, false, {16, 48}},
    };
    for (const SpanCase &k : cases) {
        Record r(6, 2);
        setConfigVec(&r.w, k.stipple ? 0x800 : 0);
        ScreenPoint p[] = {pt(0, 0, 65536), pt(k.xEnd, 0, 196608), {}};
        polygon3d(&r.w, 2, p);
        for (size_t x = 0; x < k.depths.size(); ++x) {
            const int want = k.depths[x] < 0 ? 0 : k.depths[x];
            EXPECT_EQ(r.depthAt(static_cast<int>(x), 0), want) << k.name << " x " << x;
        }
    }
    Record r(6, 2);
    ScreenPoint one[] = {pt(3, 1, 65536), {}};
    polygon3d(&r.w, 1, one);
    EXPECT_EQ(r.depthAt(3, 1), 16);
}

TEST(Fill3d, TexturedSpansStepEvenWhenShort) {
    Record r(6, 2);
    Recorder rec;
    rec.install(r.w);
    ScreenPoint p[] = {pt(0, 0, 65536), pt(2, 0, 196608), {}};
    ColorRGB c[] = {{0, 0, 0}, {1, 1, 1}, {}};
    TexUVW t[] = {{0, 0, 0}, {1, 1, 1}, {}};
    ctPolygon3d(&r.w, 2, p, c, t);
    // Steps of 131072 / 3 = 43690 give z 109226 and 152916, depths 26 and 37, so the last pixel
    // stays short of its vertex's 48. The untextured fill would give 16, 32 and 48 here.
    EXPECT_EQ(r.depthAt(0, 0), 16);
    EXPECT_EQ(r.depthAt(1, 0), 26);
    EXPECT_EQ(r.depthAt(2, 0), 37);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0].base[0], 0.0f);
    EXPECT_EQ(rec.calls[1].base[0], 1.0f / 3.0f);
    EXPECT_EQ(rec.calls[2].base[1], 2.0f / 3.0f);

    Record hidden(6, 2);
    // 30 lies between 26 and 37, so only the third pixel passes. Its call equals the third call of
    // the full draw, which shows that stepping went on under the hidden pixels.
    hidden.fillDepth(30);
    Recorder rh;
    rh.install(hidden.w);
    ctPolygon3d(&hidden.w, 2, p, c, t);
    ASSERT_EQ(rh.calls.size(), 1u);
    EXPECT_TRUE(rh.calls[0] == rec.calls[2]);
    EXPECT_EQ(hidden.depthAt(0, 0), 30);
    EXPECT_EQ(hidden.depthAt(1, 0), 30);
    EXPECT_EQ(hidden.at(1, 0), 0);
    EXPECT_EQ(hidden.depthAt(2, 0), 37);

    // Depth 32 is greater than the 26 left by the textured draw, so it passes the test and
    // replaces it.
    cPolygon3d(&r.w, 2, p, c);
    EXPECT_EQ(r.depthAt(1, 0), 32); // the short-span rule of the untextured fill
}

// A redraw meets its own depths everywhere: every pixel passes again (the
// textured fills call the callback again for each, as before), and the
// frame and the depths come out the same.
TEST(Fill3d, TiesPassSoARedrawChangesNothing) {
    ScreenPoint p[] = {pt(1, 1, 0x123456), pt(2, 8, 0x234567), pt(8, 5, 0x345678), {}};
    ColorRGB c[] = {{0.9f, 0.1f, 0.4f}, {0.2f, 0.8f, 0.6f}, {0.5f, 0.5f, 0.1f}, {}};
    TexUVW t[] = {{0.1f, 0.2f, 0.0f}, {0.9f, 0.3f, 0.5f}, {0.4f, 0.8f, 1.0f}, {}};
    using Draw = void (*)(DriverWindow *, ScreenPoint *, ColorRGB *, TexUVW *);
    const struct {
        const char *name;
        Draw draw;
    } fills[] = {
        {"cPolygon3d", [](DriverWindow *w, ScreenPoint *ps, ColorRGB *cs,
                          TexUVW *) { cPolygon3d(w, 3, ps, cs); }},
        {"ctPolygon3d", [](DriverWindow *w, ScreenPoint *ps, ColorRGB *cs,
                           TexUVW *ts) { ctPolygon3d(w, 3, ps, cs, ts); }},
        {"tPolygon3d", [](DriverWindow *w, ScreenPoint *ps, ColorRGB *,
                          TexUVW *ts) { tPolygon3d(w, 3, ps, ts); }},
    };
    for (const auto &fill : fills) {
        Record r(10, 10);
        Recorder rec;
        rec.install(r.w);
        fill.draw(&r.w, p, c, t);
        const auto frame = r.frame;
        const auto depth = r.depth;
        const auto calls = rec.calls;
        // Only the frame is cleared. The depths stay, so a pixel comes back only if it passes a
        // tie with its own earlier depth; clearing them too would leave ties untested.
        std::fill(r.frame.begin(), r.frame.end(), 0);
        rec.calls.clear();
        fill.draw(&r.w, p, c, t);
        EXPECT_EQ(r.frame, frame) << fill.name;
        EXPECT_EQ(r.depth, depth) << fill.name;
        EXPECT_TRUE(rec.calls == calls)
            << fill.name << ": " << rec.calls.size() << " calls, not " << calls.size();
    }
}

TEST(Fill3d, TexturedWithoutVertexColoursUsesTheFillColour) {
    Record r(8, 8);
    setColor(&r.w, 1, 0.2f, 0.4f, 0.6f);
    r.fillDepth(40);
    Recorder rec;
    rec.install(r.w);
    // Depth rises from 30 on row 0 to 50 on row 5, four per row. Against a buffer of 40 the rows
    // at 30, 34 and 38 are hidden and those from 42 on are drawn.
    ScreenPoint p[] = {
        pt(0, 0, 30 << 12), pt(0, 5, 50 << 12), pt(5, 5, 50 << 12), pt(5, 0, 30 << 12), {}};
    TexUVW t[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}};
    tPolygon3d(&r.w, 4, p, t);
    ASSERT_FALSE(rec.calls.empty());
    for (const CallRecord &c : rec.calls)
        EXPECT_EQ(c.basePtr, r.w.colorFloats[1]);
    // With a callback installed the texture coordinates do get their closing copy, unlike in the
    // fallback case.
    EXPECT_EQ(std::memcmp(&t[4], &t[0], sizeof t[0]), 0);
    for (int y = 0; y <= 5; ++y)
        for (int x = 0; x <= 5; ++x)
            EXPECT_EQ(r.depthAt(x, y) >= 40, true); // nothing nearer overwritten
    EXPECT_EQ(r.at(0, 0), 0);                       // depth 30 is behind 40
    EXPECT_NE(r.at(0, 5), 0);
}

} // namespace
