// The simulated system palette: static colours, foreground and background
// realization, and the palette messages.
#include "recorder.h"

namespace {

using namespace testing_platform;

// Compares the colour alone; the entry's flags are left out on purpose of these checks, while
// systemBytes includes them.
bool same(const plat::PaletteEntry &e, int r, int g, int b) {
    return e.red == r && e.green == g && e.blue == b;
}

// The system palette as bytes, so that two states compare directly.
std::vector<uint8_t> systemBytes() {
    plat::PaletteEntry s[256];
    offscreen::systemPalette(s);
    std::vector<uint8_t> out;
    // Four bytes an entry, 1024 in all, flags included. A vector brings its own comparison, so a
    // test can hold one state and check that nothing moved.
    for (const auto &e : s)
        out.insert(out.end(), {e.red, e.green, e.blue, e.flags});
    return out;
}

std::vector<plat::PaletteEntry> systemNow() {
    std::vector<plat::PaletteEntry> s(256);
    offscreen::systemPalette(s.data());
    return s;
}

// count distinct colours that match no static colour: (i, 1, 2).
std::vector<plat::PaletteEntry> ramp(int count, uint8_t green = 1) {
    // Different values of green give sets that share no colour, so a test can tell whose palette
    // is in place. The index becomes one byte, so the colours are distinct for a count up to 256.
    std::vector<plat::PaletteEntry> e(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        e[static_cast<size_t>(i)] = plat::PaletteEntry{static_cast<uint8_t>(i), green, 2, 0};
    return e;
}

class Palettes : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Two separate window trees, with child inside the second. The order of creation matters:
        // the announcement tests expect messages to other before those to child.
        frame = make(plat::kStyleOverlappedWindow, 0, 0, 16, 16);
        other = make(plat::kStyleOverlappedWindow, 0, 0, 16, 16);
        child = make(plat::kStyleChild, 0, 0, 8, 8, other);
        // Emptied last, so that a test counts only the messages its own calls cause.
        messages().clear();
    }
    // Undoes the setup in the order the objects depend on each other. Palettes are selected out
    // while the window contexts still exist, then deleted while nothing holds them, and only then
    // do the windows go.
    void TearDown() override {
        for (auto &[dc, previous] : selections)
            plat::selectPalette(dc, previous, false);
        for (plat::Palette p : made)
            EXPECT_TRUE(plat::deleteObject(p));
        plat::destroyWindow(frame);
        plat::destroyWindow(other);
        PlatformTest::TearDown();
    }
    // The palette is noted in made and deleted in TearDown, which expects that to succeed. A test
    // that deletes its palette itself must therefore call createPalette directly.
    plat::Palette create(const std::vector<plat::PaletteEntry> &entries) {
        plat::Palette p =
            plat::createPalette(0x300, static_cast<uint16_t>(entries.size()), entries.data());
        made.push_back(p);
        return p;
    }
    // Selects palette into dc, remembering the first one dc held.
    void select(plat::Dc dc, plat::Palette palette, bool background = false) {
        plat::Palette previous = plat::selectPalette(dc, palette, background);
        // In a helper, a failed assertion leaves only the helper; the test itself runs on.
        ASSERT_NE(previous, nullptr);
        // Only the first palette a context held is worth restoring. Later ones are the test's own,
        // and putting one back would leave it selected when TearDown deletes it.
        for (const auto &s : selections)
            if (s.first == dc) return;
        selections.emplace_back(dc, previous);
    }

    plat::Window frame = nullptr, other = nullptr, child = nullptr;
    std::vector<plat::Palette> made;
    // Each context appears once, with the palette to give back to it. A context deleted before
    // TearDown has to be taken out of this list first.
    std::vector<std::pair<plat::Dc, plat::Palette>> selections;
};

TEST_F(Palettes, StartsWithTheTwentyStaticColours) {
    const auto s = systemNow();
    // A sample from both ends of the table: the static colours fill entries 0 ... 9 and 246 ...
    // 255.
    const struct {
        int index, r, g, b;
    } statics[] = {{0, 0, 0, 0},         {1, 128, 0, 0},       {7, 192, 192, 192},
                   {8, 192, 220, 192},   {9, 166, 202, 240},   {246, 255, 251, 240},
                   {247, 160, 160, 164}, {248, 128, 128, 128}, {249, 255, 0, 0},
                   {252, 0, 0, 255},     {255, 255, 255, 255}};
    for (const auto &c : statics)
        EXPECT_TRUE(same(s[static_cast<size_t>(c.index)], c.r, c.g, c.b)) << c.index;
    // The 236 entries between the static ones are free and start out black.
    for (int i = 10; i < 246; ++i)
        EXPECT_TRUE(same(s[static_cast<size_t>(i)], 0, 0, 0)) << i;

    plat::PaletteEntry out[256] = {};
    plat::Dc dc = plat::getDc(frame);
    EXPECT_EQ(plat::getSystemPaletteEntries(dc, 0, 256, out), 256u);
    EXPECT_TRUE(same(out[255], 255, 255, 255));
    // Asked for 100 from entry 250 on, it delivers the six that are left, so out[5] is entry 255.
    EXPECT_EQ(plat::getSystemPaletteEntries(dc, 250, 100, out), 6u);
    EXPECT_TRUE(same(out[5], 255, 255, 255));
    EXPECT_EQ(plat::getSystemPaletteEntries(dc, 256, 1, out), 0u);
    // Without a buffer the call still answers how many entries it would have copied, but without a
    // context it answers 0.
    EXPECT_EQ(plat::getSystemPaletteEntries(dc, 0, 256, nullptr), 256u);
    EXPECT_EQ(plat::getSystemPaletteEntries(nullptr, 0, 256, out), 0u);
}

TEST_F(Palettes, ForegroundRealizationPlacesColoursInTheFreeEntries) {
    plat::Palette p = create({{1, 2, 3, 0},
                              {255, 255, 255, 0}, // a static colour: shares entry 255
                              {1, 2, 3, 0},       // placed already: shares entry 10
                              {1, 2, 3, 0x04},    // PC_NOCOLLAPSE: an entry of its own
                              {0, 0, 0, 0x04},    // black into a black entry: no change
                              {9, 9, 9, 0}});
    plat::Dc dc = plat::getDc(frame);
    select(dc, p);
    // In the foreground, the count is of system entries that changed: 10, 11 and 13. Entry 12 was
    // taken for the black colour, but it was black before.
    EXPECT_EQ(plat::realizePalette(dc), 3);
    const auto s = systemNow();
    EXPECT_TRUE(same(s[10], 1, 2, 3));
    EXPECT_TRUE(same(s[11], 1, 2, 3));
    EXPECT_TRUE(same(s[12], 0, 0, 0));
    EXPECT_TRUE(same(s[13], 9, 9, 9));
    EXPECT_TRUE(same(s[14], 0, 0, 0));
    EXPECT_EQ(plat::realizePalette(dc), 0) << "realized already";
    // Forgets where the palette's colours went. The next call works the places out again, finds
    // the same ones, and so changes nothing.
    EXPECT_TRUE(plat::unrealizeObject(p));
    EXPECT_EQ(plat::realizePalette(dc), 0) << "placed again, in the same entries";
    EXPECT_TRUE(same(systemNow()[13], 9, 9, 9));
    // The first realization is the only one that changed anything. Neither of the two that
    // answered 0 sent a message.
    EXPECT_EQ(messagesOf(plat::kMsgPaletteChanged).size(), 2u) << "one change, two other windows";
}

TEST_F(Palettes, MoreColoursThanFreeEntriesTakeTheNearest) {
    auto entries = ramp(250);
    plat::Dc dc = plat::getDc(frame);
    select(dc, create(entries));
    // Of 250 colours, the first 236 fill entries 10 ... 245 in order. The other 14 find no free
    // entry and must not push out a static colour.
    EXPECT_EQ(plat::realizePalette(dc), 236) << "every free entry, and entry 10 was black";
    const auto s = systemNow();
    for (int i = 0; i < 236; ++i)
        EXPECT_TRUE(same(s[static_cast<size_t>(10 + i)], i, 1, 2)) << i;
    EXPECT_TRUE(same(s[246], 255, 251, 240)) << "static colours stay";
}

TEST_F(Palettes, ChangesAreAnnouncedToEveryOtherWindow) {
    plat::Dc dc = plat::getDc(frame);
    select(dc, create(ramp(20)));
    // Nothing before the realization is to count among the messages checked below.
    messages().clear();
    EXPECT_EQ(plat::realizePalette(dc), 20);
    const auto changed = messagesOf(plat::kMsgPaletteChanged);
    ASSERT_EQ(changed.size(), 2u);
    // frame made the change and so gets no message; the others are told in the order they were
    // made.
    EXPECT_EQ(changed[0].window, other);
    EXPECT_EQ(changed[1].window, child);
    for (const auto &m : changed)
        EXPECT_EQ(m.wParam, reinterpret_cast<uintptr_t>(frame));

    // Another window's different palette changes them back.
    plat::Dc childDc = plat::getDc(child);
    // Green is 7 instead of 1, so none of these colours is in the system palette yet and all 20
    // entries must change.
    select(childDc, create(ramp(20, 7)));
    messages().clear();
    EXPECT_EQ(plat::realizePalette(childDc), 20);
    EXPECT_TRUE(same(systemNow()[10], 0, 7, 2));
    ASSERT_EQ(messagesOf(plat::kMsgPaletteChanged).size(), 2u);
    // Now child is the one left out, and frame comes first.
    EXPECT_EQ(messagesOf(plat::kMsgPaletteChanged)[0].window, frame);

    // No change, no message.
    messages().clear();
    EXPECT_EQ(plat::realizePalette(childDc), 0);
    EXPECT_TRUE(messagesOf(plat::kMsgPaletteChanged).empty());
}

TEST_F(Palettes, ReceiversOfTheChangeRealizeInTheBackground) {
    // Both top-level windows take their own palette back whenever they hear
    // of a change; the one that changed the palette keeps it.
    plat::Dc frameDc = plat::getDc(frame), otherDc = plat::getDc(other);
    plat::Palette mine = create(ramp(30, 5)), theirs = create(ramp(30, 6));
    select(frameDc, mine);
    select(otherDc, theirs);
    int32_t answered = 0;
    handler() = [&](const Message &m) -> intptr_t {
        // The child has no palette of its own in this test. It still receives the message and so
        // counts in the total at the end.
        if (m.msg != plat::kMsgPaletteChanged || m.window == child) return 0;
        plat::Dc dc = plat::getDc(m.window);
        // Without this, a mapping made earlier could still hold and realizePalette would have
        // nothing to do.
        plat::unrealizeObject(m.window == frame ? mine : theirs);
        // This runs inside the realization of frameDc, and so in the background: it maps the
        // colours without touching the system palette. Otherwise it would announce another change,
        // and the two windows could go on answering each other.
        answered = plat::realizePalette(dc);
        return 0;
    };
    EXPECT_EQ(plat::realizePalette(frameDc), 30);
    EXPECT_EQ(answered, 30) << "every entry mapped afresh";
    // Green 5 marks the palette of frame, so the answer from other has not replaced it.
    EXPECT_TRUE(same(systemNow()[10], 0, 5, 2));
    EXPECT_EQ(messagesOf(plat::kMsgPaletteChanged).size(), 2u);
}

TEST_F(Palettes, BackgroundRealizationLeavesTheSystemPalette) {
    const auto before = systemBytes();
    plat::Palette p = create(ramp(12));
    // Forced to the background, or in a memory context.
    plat::Dc dc = plat::getDc(frame);
    select(dc, p, true);
    // In the background, the count is of the palette's own entries that got a new mapping, all 12
    // here, although no system entry changes.
    EXPECT_EQ(plat::realizePalette(dc), 12);
    EXPECT_EQ(plat::realizePalette(dc), 0) << "the mapping still holds";
    plat::Dc memory = plat::createCompatibleDc(nullptr);
    select(memory, p);
    // Both contexts hold the same palette, whose mapping is still valid from dc. It has to be
    // forgotten for the memory context to map all 12 again.
    plat::unrealizeObject(p);
    EXPECT_EQ(plat::realizePalette(memory), 12);
    EXPECT_EQ(systemBytes(), before);
    EXPECT_TRUE(messagesOf(plat::kMsgPaletteChanged).empty());
    // The memory context goes before TearDown runs, so its palette is given back here and its
    // entry dropped. It is the last in the list because it was selected last.
    plat::selectPalette(memory, selections.back().second, false);
    selections.pop_back();
    plat::deleteDc(memory);
    // The default palette holds the static colours only.
    EXPECT_EQ(plat::realizePalette(plat::getDc(other)), 0);
}

TEST_F(Palettes, ActivationAsksForTheNewPalette) {
    // Each window answers 1 to the query, and the activation of a window with one child adds up to
    // 2.
    handler() = [](const Message &m) -> intptr_t {
        return m.msg == plat::kMsgQueryNewPalette ? 1 : 0;
    };
    EXPECT_EQ(offscreen::activateWindow(other), 2) << "the window and its child";
    const auto asked = messagesOf(plat::kMsgQueryNewPalette);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].window, other);
    EXPECT_EQ(asked[1].window, child);

    // While another window tree is active, a window realizes in the background.
    const auto before = systemBytes();
    plat::Dc dc = plat::getDc(frame);
    select(dc, create(ramp(12)));
    // Mapped as a background palette: 12 entries get a place, yet the system palette compares
    // equal afterwards.
    EXPECT_EQ(plat::realizePalette(dc), 12);
    EXPECT_EQ(systemBytes(), before);
    plat::Dc childDc = plat::getDc(child);
    select(childDc, create(ramp(12, 9)));
    // child was not activated itself, but it belongs to the tree of other, and that is enough for
    // the foreground.
    EXPECT_EQ(plat::realizePalette(childDc), 12);
    EXPECT_TRUE(same(systemNow()[10], 0, 9, 2)) << "the active tree realizes in the foreground";
}

TEST_F(Palettes, SelectedPalettesStayAndBadCallsFail) {
    const auto entries = ramp(4);
    // One wrong argument each: a version other than 0x300, no entries, and no table.
    EXPECT_EQ(plat::createPalette(0x200, 4, entries.data()), nullptr);
    EXPECT_EQ(plat::createPalette(0x300, 0, entries.data()), nullptr);
    EXPECT_EQ(plat::createPalette(0x300, 4, nullptr), nullptr);
    // Made without create, since this test deletes the palette itself and TearDown would expect to
    // do so again.
    plat::Palette p = plat::createPalette(0x300, 4, entries.data());
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore + 1);
    plat::Dc dc = plat::getDc(frame);
    plat::Palette previous = plat::selectPalette(dc, p, false);
    EXPECT_TRUE(plat::deleteObject(p)) << "a selected palette goes when selected out";
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore + 1) << "still selected";
    EXPECT_FALSE(plat::deleteObject(p)) << "already deleted";
    // Still answers the deleted palette, and this call is what frees it: the count of live objects
    // drops only now.
    EXPECT_EQ(plat::selectPalette(dc, previous, false), p);
    EXPECT_EQ(offscreen::liveGdiObjects(), objectsBefore);
    EXPECT_EQ(plat::selectPalette(dc, p, false), nullptr);
    EXPECT_EQ(plat::selectPalette(nullptr, previous, false), nullptr);
    EXPECT_EQ(plat::selectObject(dc, previous), nullptr) << "palettes go through selectPalette";
    // Failure is -1, because 0 already means that nothing had to change.
    EXPECT_EQ(plat::realizePalette(nullptr), -1);
    EXPECT_FALSE(plat::unrealizeObject(p));
    EXPECT_TRUE(plat::updateColors(dc));
    EXPECT_FALSE(plat::updateColors(nullptr));
}

TEST_F(Palettes, ResetKeepsObjectsAndRestoresTheStatics) {
    plat::Dc dc = plat::getDc(frame);
    plat::Palette p = create(ramp(5));
    select(dc, p);
    EXPECT_EQ(plat::realizePalette(dc), 5);
    offscreen::resetSystemPalette();
    EXPECT_TRUE(same(systemNow()[10], 0, 0, 0));
    // The reset drops the mapping along with the colours. Had it been kept, this call would answer
    // 0 and the entries would stay black.
    EXPECT_EQ(plat::realizePalette(dc), 5) << "placed again after the reset";
}

} // namespace

namespace {

// A window's pixels drawn while its palette was realized in the background
// show the colours they were drawn in again once the palette is realized in
// the foreground and UpdateColors moves them to where those colours now are.
TEST_F(Palettes, UpdateColorsMovesPixelsToTheirColoursNewEntries) {
    // The other window takes entries 10 ... 14; the last four hold the
    // colours of this window's palette.
    std::vector<plat::PaletteEntry> others = ramp(1, 90);
    // Four colours that nobody else uses. The other palette has one more colour in front of them,
    // which puts them one entry further on than this palette alone would.
    const std::vector<plat::PaletteEntry> mine = ramp(4, 200);
    others.insert(others.end(), mine.begin(), mine.end());
    const plat::Palette theirs = create(others), ours = create(mine);
    // Makes frame a background window, so its palette can only be matched against what is already
    // there.
    offscreen::activateWindow(other);
    const plat::Dc otherDc = plat::getDc(other), dc = plat::getDc(frame);
    select(otherDc, theirs);
    ASSERT_EQ(plat::realizePalette(otherDc), 5);
    // In the background, the window's colours are entries 11 ... 14; its
    // pixels are drawn so.
    select(dc, ours);
    // All four colours are found exactly, at 11 ... 14, so drawing with them loses nothing.
    ASSERT_EQ(plat::realizePalette(dc), 4);
    const std::vector<uint8_t> pixels = {0, 1, 2, 3};
    // The picture's colour table is the palette itself, so index 0 is drawn as entry 11 and index
    // 3 as entry 14.
    ASSERT_EQ(plat::setIndexedBits(dc, 4, 1, pixels.data(), mine.data(), 4), 1);
    std::vector<uint8_t> before(16 * 16);
    ASSERT_TRUE(offscreen::readScreenIndices(frame, before.data()));
    EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + 4),
              (std::vector<uint8_t>{11, 12, 13, 14}));

    // In the foreground its colours take entries 10 ... 13.
    offscreen::activateWindow(frame);
    // The background mapping would otherwise still hold, and the colours would not be placed anew.
    plat::unrealizeObject(ours);
    ASSERT_GT(plat::realizePalette(dc), 0);
    // Each pixel moves from its colour's old entry to the new one: 11 becomes 10, 12 becomes 11.
    // The pixels must move in one pass; one step after another could take a 12 to 11 and then on
    // to 10.
    EXPECT_TRUE(plat::updateColors(dc));
    std::vector<uint8_t> after(16 * 16);
    ASSERT_TRUE(offscreen::readScreenIndices(frame, after.data()));
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 4),
              (std::vector<uint8_t>{10, 11, 12, 13}));
    // Covers the rest of the 16 x 16 image, which was never drawn on.
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), before.begin() + 4))
        << "pixels of no colour of the palette stay";
    // Entries 11 ... 13 are both old and new places: moved once, they stay.
    EXPECT_TRUE(plat::updateColors(dc));
    std::vector<uint8_t> again(16 * 16);
    ASSERT_TRUE(offscreen::readScreenIndices(frame, again.data()));
    // A second move by the same mapping would turn the 11 into 10, so the old places must be
    // forgotten once they are used.
    EXPECT_EQ(again, after);
}

} // namespace
