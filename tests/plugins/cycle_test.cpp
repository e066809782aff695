// The CYC reader and its solid-colour storage, through the loaded module.
#include "plugin_test.h"

#if !defined(_WIN32)
#include "platform/offscreen.h"

#include <sys/stat.h>
#include <thread>
#endif

#include <cstring>
#include <optional>

namespace {

using plugintest::dataFile;
using plugintest::LoadedPlugin;
using plugintest::ScratchDir;

// Tests in a suite share one loaded module, while each test gets its own manager, readers and
// scratch directory, because the framework builds a new fixture object per test. Storages answered
// by a reader are not owned here: a test that gets one must call Release on it before the fixture
// goes away.
class Cycle : public ::testing::Test {
protected:
    // The fixtures derived from this class inherit these two functions, so the module is loaded
    // again for each of their suites. They share the one static pointer, which works because
    // suites run one after another.
    static void SetUpTestSuite() { module_ = new LoadedPlugin(CYCLE_MODULE); }
    // By the time this runs, the suite's fixture objects are destroyed, so no reader held in
    // readers_ outlives the module. The null keeps the pointer from dangling until the next suite
    // loads its own.
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    // A fatal failure in SetUp makes the framework skip the test body, so no test reaches
    // descriptor() on a module that did not load.
    void SetUp() override { ASSERT_TRUE(module_->loaded()) << module_->error(); }

    // A new reader; destroyed with the fixture.
    BitmapIO *reader() {
        // Create must answer an object that really is a BitmapIO, since the static_cast checks
        // nothing. The unique_ptr takes ownership, and callers get a plain pointer they must not
        // delete.
        readers_.emplace_back(static_cast<BitmapIO *>(module_->descriptor()->Create(0)));
        return readers_.back().get();
    }
    // Fills in only what the caller of a reader decides: name, frame and range mode. The size and
    // frame fields keep their defaults until GetImageInfo or Load writes them.
    static BitmapInfo describe(const std::string &path, uint32_t frame = 0, uint16_t mode = 0) {
        BitmapInfo info;
        info.setName(path.c_str());
        info.requestedFrame = frame;
        info.frameRangeMode = mode;
        return info;
    }
    // Loads one frame with a fresh reader; null when Load refuses.
    BitmapStorage *load(const std::string &path, uint32_t frame = 0, uint16_t mode = 0) {
        // Both info and target die when this returns, while the storage lives on in the caller's
        // hands. The storage therefore has to work from its own copy of the description, and from
        // the manager rather than the bitmap.
        BitmapInfo info = describe(path, frame, mode);
        Bitmap target{&manager_};
        return reader()->Load(&info, &target);
    }
    // One pixel is enough to identify a frame, because a CYC frame is a single colour throughout.
    static Pixel64 firstPixel(BitmapStorage *storage) {
        Pixel64 p;
        EXPECT_EQ(storage->GetPixels64(0, 0, 1, &p), 1);
        return p;
    }
    // Scales file components to 16 bits by 256, so 255 becomes 65280 and not 65535. The fourth
    // component is 65535 for every colour.
    static Pixel64 rgb(int r, int g, int b) {
        return {static_cast<uint16_t>(r * 256), static_cast<uint16_t>(g * 256),
                static_cast<uint16_t>(b * 256), 65535};
    }

    static LoadedPlugin *module_;
    BitmapManager manager_;
    // Declared after manager_ and so destroyed before it, as members go in reverse order.
    std::vector<std::unique_ptr<BitmapIO>> readers_;
    ScratchDir dir_;
};

LoadedPlugin *Cycle::module_ = nullptr;

TEST_F(Cycle, ReaderSlotsAnswerTheirConstants) {
    BitmapIO *io = reader();
    EXPECT_EQ(io->ExtensionCount(), 1);
    EXPECT_STREQ(io->Extension(0), "cyc");
    // The index is ignored: 5 lies past the single extension, yet the answer is the same string.
    EXPECT_STREQ(io->Extension(5), "cyc");
    EXPECT_STREQ(io->LongDescription(), "Cycling Image File");
    EXPECT_STREQ(io->ShortDescription(), "Cycling");
    // Only non-emptiness is required of these two texts, so their wording can change without
    // touching the test.
    EXPECT_NE(io->Author()[0], '\0');
    EXPECT_NE(io->LegalNotice()[0], '\0');
    EXPECT_EQ(io->Version(), 100u);
    EXPECT_EQ(io->Capabilities(), 25);
    EXPECT_EQ(io->ShowControl(nullptr, 0), 0);
    EXPECT_EQ(io->ReservedQuery12(), 0);
    EXPECT_EQ(io->ReservedQuery13(nullptr), 0);
    EXPECT_EQ(io->ReservedQuery14(nullptr), 0);
    EXPECT_EQ(io->ReservedQuery20(nullptr, nullptr), 0);
    EXPECT_EQ(io->ReservedQuery21(nullptr), 0);
    EXPECT_EQ(io->ReservedQuery22(nullptr), 0);
    BitmapInfo info = describe("x.cyc");
    EXPECT_EQ(io->ValidatePiData(&info), 1);
    char name[kMaxPath];
    EXPECT_EQ(io->GetImageName(&info, name), 1);
    EXPECT_STREQ(name, "x.cyc");
}

#if !defined(_WIN32)
TEST_F(Cycle, AboutBoxGoesThroughThePlatformMessageBox) {
    // Compared as a difference, because other tests in the same process may have shown boxes
    // already.
    int before = offscreen::messageBoxCount();
    // An arbitrary value rather than a real window. It is only compared below, to show that the
    // parent handle reaches the platform call unchanged.
    auto *parent = reinterpret_cast<HostWindow>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(reader()->ShowAboutBox(parent), plat::kIdOk);
    EXPECT_EQ(offscreen::messageBoxCount(), before + 1);
    offscreen::MessageBoxRecord box = offscreen::lastMessageBox();
    EXPECT_EQ(box.parent, parent);
    EXPECT_EQ(box.text, "Quill's .CYC Loader About Box");
    EXPECT_EQ(box.caption, "About CYC.BMI");
    EXPECT_EQ(box.type, plat::kMbOk);
}
#endif

TEST_F(Cycle, ImageInfoDescribesTheFile) {
    BitmapInfo info = describe(dataFile("rgb.cyc"));
    // Preset to a value the reader does not use, so that the 8 checked below must have been
    // written by GetImageInfo.
    info.typeCode = -1;
    // GetImageInfo answers 0 for success and 1 for failure, the reverse of slots such as
    // ValidatePiData and GetImageName.
    ASSERT_EQ(reader()->GetImageInfo(&info), 0);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.firstFrame, 0);
    // The last frame is the colour count minus one: three colours give frames 0 to 2.
    EXPECT_EQ(info.lastFrame, 2);
    EXPECT_EQ(info.aspect, 1.0f);
    EXPECT_EQ(info.gamma, 1.0f);
    EXPECT_EQ(info.typeCode, 8);
}

// The two outcomes are kept apart because GetImageInfo stops at the three header numbers, while
// Load also reads the colours. A row can therefore have imageInfo 0 and still no frame0.
struct HeaderCase {
    const char *label;
    const char *text;
    uint8_t imageInfo;             // GetImageInfo's answer
    int width, height, lastFrame;  // when it succeeds
    std::optional<Pixel64> frame0; // what Load gives frame 0, none: refused
};

class CycHeaders : public Cycle, public ::testing::WithParamInterface<HeaderCase> {};

// Writes the row's text to a scratch file and gives it to two fresh readers, one for GetImageInfo
// and one inside load(). Sizes are compared only on success, since refused rows carry plain zeros
// there.
TEST_P(CycHeaders, GetImageInfoAndLoadAgree) {
    const HeaderCase &c = GetParam();
    std::string path = dir_.write("case.cyc", c.text);
    BitmapInfo info = describe(path);
    ASSERT_EQ(reader()->GetImageInfo(&info), c.imageInfo);
    if (c.imageInfo == 0) {
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.lastFrame, c.lastFrame);
    }
    BitmapStorage *storage = load(path);
    // Has to be a fatal check: the dereference of c.frame0 below relies on the storage and the
    // expected colour being present together.
    ASSERT_EQ(storage != nullptr, c.frame0.has_value());
    if (storage != nullptr) {
        EXPECT_EQ(firstPixel(storage), *c.frame0);
        storage->Release();
    }
}

// Written out as 255 * 256 because rgb() is a protected member of the fixture and cannot be called
// at namespace scope.
const Pixel64 kRed = {65280, 0, 0, 65535};

// The header text must be followed by white space; after it, line breaks and spaces separate
// numbers alike. Width and height are cut to 16 bits before the zero check: -1 becomes 65535 and
// 65537 becomes 1, but 65536 becomes 0 and is refused. The count is not cut, so 2147483647 gives
// last frame 2147483646. Load needs every announced colour, each within 0 to 255: with a count of
// 2 and one colour present, even frame 0 is refused.
const HeaderCase kHeaderCases[] = {
    {"Plain", "CYC FILE 1.0 HEADER\n2 3 1\n255 0 0\n", 0, 2, 3, 0, kRed},
    {"SpacesAfterHeader", "CYC FILE 1.0 HEADER   \n2 3 1\n255 0 0\n", 0, 2, 3, 0, kRed},
    {"CarriageReturn", "CYC FILE 1.0 HEADER\r\n2 3 1\r\n255 0 0\r\n", 0, 2, 3, 0, kRed},
    {"NumbersOnHeaderLine", "CYC FILE 1.0 HEADER 2 3 1 255 0 0", 0, 2, 3, 0, kRed},
    {"OneNumberPerLine", "CYC FILE 1.0 HEADER\n2\n3\n1\n255\n0\n0\n", 0, 2, 3, 0, kRed},
    {"TrailingTextIgnored", "CYC FILE 1.0 HEADER\n2 3 1\n255 0 0 junk\nmore", 0, 2, 3, 0, kRed},
    {"LetterAfterHeader", "CYC FILE 1.0 HEADERX\n2 3 1\n255 0 0\n", 1, 0, 0, 0, std::nullopt},
    {"WrongHeader", "CYC FILE 1.1 HEADER\n2 3 1\n255 0 0\n", 1, 0, 0, 0, std::nullopt},
    {"ShortHeader", "CYC FILE\n", 1, 0, 0, 0, std::nullopt},
    {"Empty", "", 1, 0, 0, 0, std::nullopt},
    {"NumbersMissing", "CYC FILE 1.0 HEADER\n2 3\n", 1, 0, 0, 0, std::nullopt},
    {"CountZero", "CYC FILE 1.0 HEADER\n2 3 0\n", 1, 0, 0, 0, std::nullopt},
    {"CountNegative", "CYC FILE 1.0 HEADER\n2 3 -4\n", 1, 0, 0, 0, std::nullopt},
    {"Width65536", "CYC FILE 1.0 HEADER\n65536 3 1\n255 0 0\n", 1, 0, 0, 0, std::nullopt},
    {"HeightZero", "CYC FILE 1.0 HEADER\n2 0 1\n255 0 0\n", 1, 0, 0, 0, std::nullopt},
    {"WidthMinusOne", "CYC FILE 1.0 HEADER\n-1 3 1\n255 0 0\n", 0, 65535, 3, 0, kRed},
    {"Width65537", "CYC FILE 1.0 HEADER\n65537 3 1\n255 0 0\n", 0, 1, 3, 0, kRed},
    {"ColourMissing", "CYC FILE 1.0 HEADER\n2 3 2\n255 0 0\n", 0, 2, 3, 1, std::nullopt},
    {"ColourAbove255", "CYC FILE 1.0 HEADER\n2 3 1\n256 0 0\n", 0, 2, 3, 0, std::nullopt},
    {"ColourBelow0", "CYC FILE 1.0 HEADER\n2 3 1\n0 -1 0\n", 0, 2, 3, 0, std::nullopt},
    {"ColourNotANumber", "CYC FILE 1.0 HEADER\n2 3 1\n0 x 0\n", 0, 2, 3, 0, std::nullopt},
    // A count far beyond what the file holds fails without the memory.
    {"HugeCount", "CYC FILE 1.0 HEADER\n2 3 2147483647\n255 0 0\n", 0, 2, 3, 2147483646,
     std::nullopt},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, CycHeaders, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(Cycle, MissingOrUnresolvableFileFails) {
    // Each name goes through both entry points with a fresh reader each time, because a reader
    // that has tried one Load refuses the next.
    for (std::string name : {dir_.path("absent.cyc"), std::string()}) {
        BitmapInfo info = describe(name);
        EXPECT_EQ(reader()->GetImageInfo(&info), 1) << name;
        EXPECT_EQ(load(name), nullptr) << name;
    }
}

#if !defined(_WIN32)
// A stream whose length the reader cannot ask for: a named pipe fed by a
// writer thread.
TEST_F(Cycle, StreamedFilesAllocateOnlyWhatArrives) {
    struct Case {
        const char *text;
        bool loads;
    };
    // The first row announces 2147483647 colours but delivers two, so room must not be reserved
    // from the count alone. The third announces three and delivers one. Only the middle row holds
    // everything it promises.
    const Case cases[] = {
        {"CYC FILE 1.0 HEADER\n4 4 2147483647\n1 2 3\n4 5 6\n", false},
        {"CYC FILE 1.0 HEADER\n4 4 3\n10 20 30\n40 50 60\n70 80 90\n", true},
        {"CYC FILE 1.0 HEADER\n4 4 3\n10 20 30\n", false},
    };
    for (const auto &c : cases) {
        const std::string fifo = dir_.path("stream.cyc");
        // The rows reuse one name, and mkfifo fails when the name already exists.
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opening a pipe for writing blocks until someone opens it for reading, so the writer
        // needs its own thread or the test would hang before Load. When the lambda ends, the
        // stream closes, and that gives the reader the end of file that reveals missing colours.
        std::thread writer([&] {
            std::ofstream out(fifo, std::ios::binary);
            out << c.text;
        });
        // Frame 2 is the last of the three colours, so a correct answer shows that the whole
        // stream was read.
        BitmapStorage *storage = load(fifo, 2);
        // The thread holds c and fifo by reference, so it must finish before this round's
        // variables go. Destroying a thread that was not joined would also end the process.
        writer.join();
        EXPECT_EQ(storage != nullptr, c.loads) << c.text;
        if (storage) {
            EXPECT_EQ(firstPixel(storage), rgb(70, 80, 90));
            storage->Release();
        }
    }
}
#endif

struct FrameCase {
    uint32_t requested;
    uint16_t mode;
    int expectedColour; // index into the file's colours, -1: refused
};

class CycFrames : public Cycle, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CycFrames, RequestedFrameWrapsOrFailsByMode) {
    const FrameCase &c = GetParam();
    const Pixel64 colours[] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    BitmapInfo info = describe(dataFile("rgb.cyc"), c.requested, c.mode);
    Bitmap target{&manager_};
    BitmapStorage *storage = reader()->Load(&info, &target);
    if (c.expectedColour < 0) {
        EXPECT_EQ(storage, nullptr);
        // A refused frame must leave nothing registered with the manager that the target carries.
        EXPECT_EQ(manager_.storageCount(), 0u);
        return;
    }
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(firstPixel(storage), colours[c.expectedColour]);
    // The caller's description and the storage's own are both filled.
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.lastFrame, 2);
    EXPECT_EQ(info.typeCode, 8);
    EXPECT_EQ(storage->info.width, 64);
    EXPECT_EQ(storage->info.height, 48);
    // The request is stored as it was made, not wrapped: asking for frame 3 shows colour 0, but
    // the field still says 3.
    EXPECT_EQ(storage->info.requestedFrame, c.requested);
    EXPECT_EQ(storage->openMode, 1);
    EXPECT_TRUE(manager_.holds(storage));
    storage->Release();
}

// In mode 0 the frame is taken modulo the three colours: 4 gives 1, and 0xFFFFFFFF, which is 3 *
// 1431655765, gives 0 when treated as unsigned. In modes 1 and 7 a frame past the end is refused,
// while frame 2 in mode 1 is in range and loads.
INSTANTIATE_TEST_SUITE_P(Frames, CycFrames,
                         ::testing::Values(FrameCase{0, 0, 0}, FrameCase{2, 0, 2},
                                           FrameCase{2, 1, 2}, FrameCase{3, 0, 0},
                                           FrameCase{4, 0, 1}, FrameCase{4, 1, -1},
                                           FrameCase{4, 7, -1}, FrameCase{0xFFFFFFFFu, 0, 0}));

TEST_F(Cycle, LoadWorksOncePerReaderEvenAfterAFailure) {
    BitmapIO *io = reader();
    Bitmap target{&manager_};
    BitmapInfo missing = describe(dir_.path("absent.cyc"));
    EXPECT_EQ(io->Load(&missing, &target), nullptr);
    // The failed attempt already leaves openMode at 1, and the next Load on this reader is refused
    // although its file is good.
    EXPECT_EQ(io->openMode, 1);
    BitmapInfo good = describe(dataFile("rgb.cyc"));
    EXPECT_EQ(io->Load(&good, &target), nullptr);
    // GetImageInfo keeps working.
    EXPECT_EQ(io->GetImageInfo(&good), 0);

    // The same description loads through a new reader, so the refusal belongs to the used reader
    // and not to the file or the description.
    BitmapIO *fresh = reader();
    BitmapStorage *storage = fresh->Load(&good, &target);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(fresh->storage, storage);
    // A second Load answers null, not the storage the reader already has in its storage field.
    EXPECT_EQ(fresh->Load(&good, &target), nullptr);
    storage->Release();
}

TEST_F(Cycle, LoadWithoutAManagerRegistersNowhere) {
    BitmapInfo info = describe(dataFile("crlf.cyc"));
    // A bitmap built without a manager. The storage must then carry a null manager, and both
    // reading and the final Release have to work without one.
    Bitmap target;
    BitmapStorage *storage = reader()->Load(&info, &target);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->manager, nullptr);
    EXPECT_EQ(firstPixel(storage), rgb(10, 20, 30));
    storage->Release();
}

// ---- the storage ------------------------------------------------------------------

class CycStorageTest : public Cycle {
protected:
    void SetUp() override {
        Cycle::SetUp();
        // 4 x 2 pixels; frame 0 is (10, 20, 30), frame 1 is (1, 0, 0).
        storage_ = load(dataFile("crlf.cyc"));
        ASSERT_NE(storage_, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the storage is released while manager_
    // still exists. It also runs when SetUp failed, hence the null check. A test that gives up the
    // last reference itself must set storage_ to null.
    void TearDown() override {
        if (storage_ != nullptr) storage_->Release();
    }
    BitmapStorage *storage_ = nullptr;
};

// The answer and the number of pixels written are separate, because a run of zero or fewer pixels
// succeeds without writing.
struct RunCase {
    int x, y, count;
    int answer;
    int written;
};

TEST_F(CycStorageTest, RowReadsStayInsideTheImage) {
    // The image is 4 x 2. A run may end exactly at the right edge (1 + 3 = 4), but one pixel more
    // refuses the whole run instead of shortening it. In the last row 1 + 0x7FFFFFFF does not fit
    // an int, so the bounds check cannot rely on a plain sum.
    const RunCase cases[] = {
        {0, 0, 4, 1, 4}, {1, 1, 3, 1, 3},  {3, 0, 1, 1, 1},          {0, 0, 5, 0, 0},
        {4, 0, 1, 0, 0}, {-1, 0, 1, 0, 0}, {0, 2, 1, 0, 0},          {0, -1, 1, 0, 0},
        {2, 0, 0, 1, 0}, {2, 0, -3, 1, 0}, {1, 0, 0x7FFFFFFF, 0, 0},
    };
    const Pixel64 colour = rgb(10, 20, 30);
    // 60 * 256 / 3 = 5120.
    const auto grey = static_cast<uint16_t>((10 + 20 + 30) * 256 / 3);
    for (const RunCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " count " << c.count);
        Pixel64 wide[8], viaGetPixels[8];
        uint16_t greys[8];
        // Differs from the frame's colour in each component, so an entry that was not written can
        // be told from one that was.
        const Pixel64 untouched = {1, 2, 3, 4};
        std::fill(std::begin(wide), std::end(wide), untouched);
        std::fill(std::begin(viaGetPixels), std::end(viaGetPixels), untouched);
        std::fill(std::begin(greys), std::end(greys), uint16_t{7});
        EXPECT_EQ(storage_->GetPixels64(c.x, c.y, c.count, wide), c.answer);
        EXPECT_EQ(storage_->GetPixels(c.x, c.y, c.count, viaGetPixels), c.answer);
        EXPECT_EQ(storage_->GetGrayPixels(c.x, c.y, c.count, greys), c.answer);
        for (int i = 0; i < 8; ++i) {
            // Checks all eight entries, not just the run, so a refused read that wrote some pixels
            // first, or a run that went too far, shows up.
            bool inRun = i < c.written;
            EXPECT_EQ(wide[i], inRun ? colour : untouched) << i;
            EXPECT_EQ(viaGetPixels[i], wide[i]) << i;
            EXPECT_EQ(greys[i], inRun ? grey : 7) << i;
        }
    }
}

TEST_F(CycStorageTest, GreyValueAveragesTheScaledComponents) {
    // The sum is scaled by 256 before the division by 3. For 1 0 0 that is 256 / 3 = 85, where
    // dividing first would give 0; for 0 1 1 it is 512 / 3 = 170.
    struct {
        const char *colour;
        uint16_t grey;
    } const cases[] = {{"1 0 0", 85}, {"0 0 0", 0}, {"255 255 255", 65280}, {"0 1 1", 170}};
    for (const auto &c : cases) {
        std::string path =
            dir_.write("grey.cyc", std::string("CYC FILE 1.0 HEADER\n1 1 1\n") + c.colour + "\n");
        BitmapStorage *storage = load(path);
        ASSERT_NE(storage, nullptr) << c.colour;
        // Starts at 1 so that the 0 expected for black has to be written.
        uint16_t grey = 1;
        EXPECT_EQ(storage->GetGrayPixels(0, 0, 1, &grey), 1);
        EXPECT_EQ(grey, c.grey) << c.colour;
        storage->Release();
    }
}

TEST_F(CycStorageTest, PaletteReadsStayInsideTheTable) {
    // The offsets of 0, 1000 and 2000 make each component tell both its entry and its channel.
    for (int i = 0; i < 256; ++i)
        storage_->palette[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1000),
                                static_cast<uint16_t>(i + 2000)};
    // A start of 256 is refused even for zero entries, while zero entries from 10 succeed. A
    // negative count is refused here, unlike in the pixel reads, where it succeeds and writes
    // nothing.
    struct {
        int first, count, answer;
    } const cases[] = {{255, 1, 1}, {256, 0, 0}, {256, 1, 0}, {0, 256, 1},         {1, 256, 0},
                       {-1, 1, 0},  {10, 0, 1},  {10, -1, 0}, {200, 0x7FFFFFFF, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " count " << c.count);
        // 256 entries plus a guard at each end. Reads go to out.data() + 1, so out[0] catches a
        // write before the run and the entry after the copied ones catches a write past it.
        std::vector<BMM_Color_48> out(258, BMM_Color_48{9, 9, 9});
        EXPECT_EQ(storage_->GetPalette(c.first, c.count, out.data() + 1), c.answer);
        int copied = c.answer == 1 ? c.count : 0;
        EXPECT_EQ(out[0].r, 9);
        for (int i = 0; i < copied; ++i)
            ASSERT_EQ(out[1 + i].g, c.first + i + 1000) << i;
        EXPECT_EQ(out[1 + copied].r, 9) << "nothing past the run";
    }
    EXPECT_EQ(storage_->ClosestColor(255, 1255, 2255), 255);
    // Entry 3 is (3, 1003, 2003), one step away in a single component; entry 4 is (4, 1004, 2004)
    // and differs in two.
    EXPECT_EQ(storage_->ClosestColor(BMM_Color_48{3, 1003, 2004}), 3);
}

TEST_F(CycStorageTest, FixedSlotsAnswerTheirConstants) {
    EXPECT_EQ(storage_->MaxColorLevel(), 255);
    EXPECT_EQ(storage_->MaxAlphaLevel(), 255);
    EXPECT_EQ(storage_->IsReady(), 1);
    int type = -1;
    EXPECT_EQ(storage_->GetStoragePtr(&type), nullptr);
    uint8_t bytes[2] = {7, 7};
    // Two pixels are asked for and the answer is 1, but only the first byte is set.
    EXPECT_EQ(storage_->GetIndexPixels(0, 0, 2, bytes), 1);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 7);
    Pixel64 p;
    // The answer is 0 even though the pixel is filled in, so a caller cannot tell from it whether
    // p was written.
    EXPECT_EQ(storage_->GetFilteredPixel(0, 0, 1, 1, &p), 0);
    EXPECT_EQ(p, rgb(10, 20, 30));
    Pixel64 in[1];
    uint16_t g[1] = {};
    BMM_Color_48 pal[1];
    // The write slots answer 0, and the read at the end shows the colour as it was before them.
    EXPECT_EQ(storage_->PutPixels64(0, 0, 1, in), 0);
    EXPECT_EQ(storage_->PutPixels(0, 0, 1, in), 0);
    EXPECT_EQ(storage_->PutGrayPixels(0, 0, 1, g), 0);
    EXPECT_EQ(storage_->PutIndexPixels(0, 0, 1, bytes), 0);
    EXPECT_EQ(storage_->PutPalette(0, 1, pal), 0);
    EXPECT_EQ(storage_->ReservedPixelOp13(0, 0, nullptr), 0);
    EXPECT_EQ(storage_->ReservedPixelOp14(0, 0, 0, nullptr), 0);
    EXPECT_EQ(storage_->ReservedPixelOp15(0, 0, nullptr), 0);
    EXPECT_EQ(storage_->ReservedPixelOp16(0, 0, nullptr), 0);
    EXPECT_EQ(storage_->ReservedPixelOp17(0, 0, 0, nullptr), 0);
    // A colour that was never in the pixel data is still read as one colour.
    EXPECT_EQ(firstPixel(storage_), rgb(10, 20, 30));
}

TEST_F(CycStorageTest, ReferenceCountingDestroysOnTheLastRelease) {
    ASSERT_TRUE(manager_.holds(storage_));
    // A loaded storage starts with a count of 0: the caller of Load is not counted.
    EXPECT_EQ(storage_->useCount, 0);
    EXPECT_EQ(storage_->AddReference(), 1);
    // The answer stays 1 and is not the new count, which has to be read from useCount.
    EXPECT_EQ(storage_->AddReference(), 1);
    EXPECT_EQ(storage_->useCount, 2);
    EXPECT_EQ(storage_->Release(), 1);
    EXPECT_TRUE(manager_.holds(storage_)) << "one user left";
    EXPECT_EQ(storage_->useCount, 1);
    // Release answers 1 whether or not it destroys the storage, so the manager is asked to find
    // out.
    EXPECT_EQ(storage_->Release(), 1);
    EXPECT_FALSE(manager_.holds(storage_)) << "destroyed at zero";
    // The storage is gone, and TearDown would otherwise release it a second time.
    storage_ = nullptr;

    // Release on a storage nobody counted destroys it too.
    BitmapStorage *other = load(dataFile("rgb.cyc"));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(manager_.storageCount(), 1u);
    // With the count still at 0, one Release is enough. That is why the other tests can end with a
    // single Release and no AddReference.
    EXPECT_EQ(other->Release(), 1);
    EXPECT_EQ(manager_.storageCount(), 0u);
}

TEST_F(CycStorageTest, AllocateRefusesAnInvalidDescription) {
    BitmapInfo bad;
    BitmapManager other;
    // The description was never filled in, so Allocate must refuse before it changes anything: the
    // other manager stays empty, and openMode and the width of 4 remain as Load left them.
    EXPECT_EQ(storage_->Allocate(&bad, &other, 5), 0);
    EXPECT_EQ(other.storageCount(), 0u);
    EXPECT_EQ(storage_->openMode, 1);
    EXPECT_EQ(storage_->info.width, 4);
}

} // namespace
