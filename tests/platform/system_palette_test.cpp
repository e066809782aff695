// The nearest-entry rule of a palette display, shared by the off-screen and
// the X11 backends: least sum of the absolute component differences, the
// lowest index among equally near entries.
#include <system_palette.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

using plat::PaletteEntry;

TEST(NearestEntry, LeastSumOfDifferencesLowestIndexOnTies) {
    struct Case {
        const char *name;
        std::initializer_list<std::pair<int, PaletteEntry>> placed; // over the static colours
        PaletteEntry colour;
        int nearest;
    } cases[] = {
        {"halfway between two entries",
         {{10, {100, 0, 0, 0}}, {11, {110, 0, 0, 0}}},
         {105, 0, 0, 0},
         10},
        {"halfway, the lower entry placed second",
         {{40, {110, 0, 0, 0}}, {41, {100, 0, 0, 0}}},
         {105, 0, 0, 0},
         40},
        {"an exact match after a near one",
         {{10, {100, 0, 0, 0}}, {11, {104, 0, 0, 0}}},
         {104, 0, 0, 0},
         11},
        // (130,100,100) is 30 away by the sum and by distance; (112,112,112)
        // is 36 by the sum but nearer in space: the sum decides.
        {"the sum of differences, not the distance",
         {{10, {112, 112, 112, 0}}, {11, {130, 100, 100, 0}}},
         {100, 100, 100, 0},
         11},
        {"an equally near static colour comes first", {{20, {128, 0, 2, 0}}}, {128, 0, 1, 0}, 1},
        {"black: the first static entry", {}, {0, 0, 0, 0}, 0},
        {"white: the last static entry", {}, {255, 255, 255, 0}, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PaletteEntry system[256];
        plat::common::staticColours(system);
        // Free entries away from every colour asked for.
        for (int i = plat::common::kFirstFreeEntry; i <= plat::common::kLastFreeEntry; ++i)
            system[i] = PaletteEntry{0, 255, 0, 0};
        for (const auto &[index, entry] : c.placed)
            system[index] = entry;
        EXPECT_EQ(plat::common::nearestEntry(system, c.colour), c.nearest);
    }
}

} // namespace
