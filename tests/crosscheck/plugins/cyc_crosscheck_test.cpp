// The cycle module against the reference CYC reader: descriptor answers, the
// documented header and frame cases, and generated files, valid and
// malformed, through GetImageInfo, Load and the storage's row reads.
#include "cyc_model.h"
#include "modules.h"

#include <climits>
#include <cstring>
#include <random>

namespace xcheck {
namespace {

// Loads plug-in modules and drives their objects as a host would, comparing each answer with
// constants or with a model that reads the same file. Most of the reader checks run through
// crossCheck, which asks for the description, loads a frame, reads rows from the storage, releases
// it and tries a second load. The named tables also hold the model to written-out answers, so an
// error shared by model and module can still show. The last test feeds crossCheck with files from
// a seeded generator, half of them put through random damage.
const char *const kCycle = CROSSCHECK_CYCLE_MODULE;
const char *const kFacetry = CROSSCHECK_FACETRY_MODULE;

struct DescriptorCase {
    const char *module;
    const char *description;
    const char *className;
    uint32_t superClass;
    ClassID classId;
    const char *category;
};

TEST(Descriptors, ExportsAndSlots) {
    const DescriptorCase cases[] = {
        {kCycle, "CYC File I/O DLL", "Cycling Color", 2864, {2, 0}, "Bitmap I/O"},
        {kFacetry, ".OBJ Import DLL", "Wavefront .OBJ", 2576, {1, 0}, "Scene Import"},
    };
    for (const DescriptorCase &c : cases) {
        SCOPED_TRACE(c.module);
        hostrt::Plugin &p = module(c.module);
        // The fatal checks guard pointers that the lines after them call through; the other checks
        // let the remaining answers be compared after a mismatch.
        ASSERT_NE(p.LibClassDesc, nullptr);
        EXPECT_STREQ(p.LibDescription(), c.description);
        EXPECT_EQ(p.LibNumberClasses(), 1);
        EXPECT_EQ(p.LibVersion(), 1u);
        EXPECT_EQ(p.LibClassDesc(1), nullptr);
        EXPECT_EQ(p.LibClassDesc(-1), nullptr);
        ClassDescriptor *cd = p.LibClassDesc(0);
        ASSERT_NE(cd, nullptr);
        // Asking twice must give the same object, so a host may keep the pointer and compare it.
        EXPECT_EQ(p.LibClassDesc(0), cd);
        EXPECT_EQ(cd->IsPublic(), 1);
        EXPECT_EQ(cd->ReservedQuery3(7), 0);
        EXPECT_EQ(cd->ReservedQuery4(7), 0);
        EXPECT_STREQ(cd->ClassName(), c.className);
        EXPECT_EQ(cd->SuperClassId(), c.superClass);
        EXPECT_EQ(cd->ClassId(), c.classId);
        EXPECT_STREQ(cd->Category(), c.category);
        EXPECT_EQ(cd->ReservedQuery9(7), 1);
    }
}

// Answers null when the module gives no descriptor. The caller owns the reader and deletes it.
BitmapIO *newReader() {
    ClassDescriptor *cd = descriptor(kCycle);
    return cd ? static_cast<BitmapIO *>(cd->Create(0)) : nullptr;
}

// The floats are compared exactly, which holds because they are either set to 1.0 or carried over
// unchanged from the request.
bool sameInfo(const BitmapInfo &a, const BitmapInfo &b) {
    return a.width == b.width && a.height == b.height && a.aspect == b.aspect &&
           a.gamma == b.gamma && a.firstFrame == b.firstFrame && a.lastFrame == b.lastFrame &&
           a.typeCode == b.typeCode && a.requestedFrame == b.requestedFrame &&
           a.frameRangeMode == b.frameRangeMode && std::strcmp(a.name, b.name) == 0;
}

// info as GetImageInfo and Load fill it from the model's header.
BitmapInfo filled(BitmapInfo info, const CycModel &m) {
    // info is a by-value copy of the request, so the name, requested frame and range mode keep the
    // caller's values; only the fields set here may differ after a successful call.
    info.width = m.width;
    info.height = m.height;
    info.aspect = 1.0f;
    info.gamma = 1.0f;
    info.typeCode = 8;
    info.firstFrame = 0;
    info.lastFrame = m.count - 1;
    return info;
}

// A byte is widened by 256, so 255 becomes 65280 and not 65535; only alpha reaches full scale.
Pixel64 pixelOf(const std::array<uint8_t, 3> &c) {
    return {static_cast<uint16_t>(c[0] * 256), static_cast<uint16_t>(c[1] * 256),
            static_cast<uint16_t>(c[2] * 256), 65535};
}

// The mean is taken after widening, which keeps the fraction: {1, 0, 0} gives 256 / 3 = 85, where
// averaging the bytes first would give 0.
uint16_t greyOf(const std::array<uint8_t, 3> &c) {
    return static_cast<uint16_t>((c[0] * 256 + c[1] * 256 + c[2] * 256) / 3);
}

// One row request against the storage: answer and written pixels of the
// three row reads, and nothing written past the run.
void checkRun(BitmapStorage *s, const std::array<uint8_t, 3> &color, int width, int height, int x,
              int y, int count) {
    SCOPED_TRACE(::testing::Message() << "run x=" << x << " y=" << y << " count=" << count);
    // The sum is formed in long long because count may be INT_MAX, which would overflow int for x
    // = 1. A zero or negative count inside the image is served, yet writes nothing.
    const bool served =
        x >= 0 && x < width && y >= 0 && y < height && static_cast<long long>(x) + count <= width;
    const size_t written = served && count > 0 ? static_cast<size_t>(count) : 0;
    const Pixel64 sentinel{1, 2, 3, 4};
    // Two entries more than the width keep their sentinels unless a read runs past its count, and
    // a refused read must leave every entry alone.
    std::vector<Pixel64> px(static_cast<size_t>(width) + 2, sentinel);
    std::vector<Pixel64> px2(px);
    std::vector<uint16_t> grey(static_cast<size_t>(width) + 2, 7);
    EXPECT_EQ(s->GetPixels64(x, y, count, px.data()), served ? 1 : 0);
    EXPECT_EQ(s->GetPixels(x, y, count, px2.data()), served ? 1 : 0);
    EXPECT_EQ(s->GetGrayPixels(x, y, count, grey.data()), served ? 1 : 0);
    // The first bad pixel ends the loop, so one wrong run yields one message instead of one per
    // pixel.
    for (size_t i = 0; i < px.size(); ++i) {
        const Pixel64 want = i < written ? pixelOf(color) : sentinel;
        if (!(px[i] == want) || !(px2[i] == want) || grey[i] != (i < written ? greyOf(color) : 7)) {
            ADD_FAILURE() << "pixel " << i << ": got " << px[i].r << "," << px[i].g << ","
                          << px[i].b << "," << px[i].a << " grey " << grey[i];
            break;
        }
    }
}

struct Outcome {
    uint8_t infoAnswer = 0;
    bool loaded = false;
};

// Runs one reader over path as a host would and compares every answer with
// the model. Answers what the reader did, for the named cases below.
Outcome crossCheck(const std::string &path, uint32_t requested, uint16_t rangeMode,
                   std::mt19937 *rng = nullptr) {
    Outcome o;
    const CycModel m = modelReadCyc(path);
    BitmapIO *io = newReader();
    if (!io) {
        ADD_FAILURE() << "no reader";
        return o;
    }
    EXPECT_EQ(io->openMode, 0);
    BitmapInfo request;
    request.setName(path.c_str());
    request.requestedFrame = requested;
    request.frameRangeMode = rangeMode;

    // A second round shows that asking does not change the reader's answer. Each round starts from
    // the untouched request, so a refused header must leave the description exactly as it was
    // passed in.
    for (int round = 0; round < 2; ++round) {
        BitmapInfo info = request;
        o.infoAnswer = io->GetImageInfo(&info);
        EXPECT_EQ(o.infoAnswer, m.headerOk ? 0 : 1);
        EXPECT_TRUE(sameInfo(info, m.headerOk ? filled(request, m) : request))
            << "GetImageInfo description: " << info.width << "x" << info.height << " frames "
            << info.firstFrame << ".." << info.lastFrame << " code " << info.typeCode;
        if (m.headerOk) {
            EXPECT_EQ(io->info.width, m.width);
            EXPECT_EQ(io->info.height, m.height);
            EXPECT_EQ(io->info.lastFrame, m.count - 1);
        }
    }

    BitmapManager manager;
    Bitmap target{&manager};
    BitmapInfo info = request;
    BitmapStorage *s = io->Load(&info, &target);
    EXPECT_EQ(io->openMode, 1);
    const auto frame = modelFrame(m, requested, rangeMode);
    o.loaded = s != nullptr;
    // Load must succeed exactly when the model has a frame to give; a readable header alone is not
    // enough, since the colours and the requested frame count too.
    EXPECT_EQ(s != nullptr, frame.has_value())
        << "colours " << (m.colorsOk ? "readable" : "unreadable") << ", frame " << requested
        << " of " << m.count << ", mode " << rangeMode;
    if (s && frame) {
        const BitmapInfo want = filled(request, m);
        EXPECT_TRUE(sameInfo(info, want)) << "Load description";
        EXPECT_TRUE(sameInfo(s->info, want)) << "storage description";
        EXPECT_EQ(s->openMode, 1);
        EXPECT_EQ(s->manager, &manager);
        EXPECT_TRUE(manager.holds(s));
        EXPECT_EQ(io->storage, s);
        const auto &color = m.colors[*frame];
        const int w = m.width, h = m.height;
        // The runs cover the full row, the last pixel, one pixel too many, each side of the image
        // just missed, a count that would overflow when added to x, and the empty and negative
        // counts.
        std::vector<std::array<int, 3>> runs = {
            {0, 0, w},  {w - 1, h - 1, 1}, {0, h - 1, w + 1}, {w, 0, 1}, {-1, 0, 1},
            {0, -1, 1}, {0, h, 1},         {1, 0, INT_MAX},   {0, 0, 0}, {0, 0, -3}};
        if (rng) {
            const int x = static_cast<int>((*rng)() % static_cast<unsigned>(w));
            // The count ranges from 0 to w - x inclusive, so this run always fits its row and must
            // be served.
            runs.push_back({x, static_cast<int>((*rng)() % static_cast<unsigned>(h)),
                            static_cast<int>((*rng)() % static_cast<unsigned>(w - x + 1))});
        }
        for (const auto &r : runs)
            checkRun(s, color, w, h, r[0], r[1], r[2]);

        const int users = s->useCount;
        // AddReference answers 1 both times, so the answer is not the count; useCount carries it,
        // and after two additions and one release it stands one above the start.
        EXPECT_EQ(s->AddReference(), 1);
        EXPECT_EQ(s->AddReference(), 1);
        EXPECT_EQ(s->Release(), 1);
        EXPECT_EQ(s->useCount, users + 1);
        // The manager is asked first because the storage may be gone after a Release, and useCount
        // must not be read from it then. If the count reaches zero while the manager still holds
        // the storage, one more Release follows.
        while (manager.holds(s) && s->useCount > 0)
            s->Release();
        if (manager.holds(s)) s->Release();
        EXPECT_FALSE(manager.holds(s)) << "storage outlived its last Release";
    } else if (s) {
        // The mismatch has already been reported; the storage is still released so that it does
        // not outlive the manager.
        while (manager.holds(s))
            s->Release();
    } else if (!m.colorsOk) {
        // The description is compared only when the colours were unreadable. A load refused just
        // for its frame number makes no promise here about info.
        EXPECT_TRUE(sameInfo(info, request)) << "failed Load changed the description";
    }
    BitmapInfo again = request;
    // This holds whether or not the first Load succeeded, so each reader serves for one Load and
    // every call of crossCheck makes its own.
    EXPECT_EQ(io->Load(&again, &target), nullptr) << "second Load on one reader";
    delete io;
    return o;
}

struct NamedCase {
    const char *name;
    // A string_view carries its own length, which lets a case contain a NUL.
    std::string_view text;
    uint8_t infoAnswer;
    uint16_t width, height;
    int32_t lastFrame;
    bool loads; // frame 1, mode 0
};

// An array, so that sizeof gives the full length; the case subtracts 1 for the terminator. Passed
// as a plain C string, the text would end at the NUL inside the header.
constexpr char kNulHeader[] = "CYC FILE\0 1.0 HEADER\n2 2 2\n1 2 3\n4 5 6\n";

// The documented header, size and colour cases, with the answers written out
// (so they check the model as well as the module).
TEST(CycReader, DocumentedCases) {
    // Width and height are cut to 16 bits before they are judged: -1 becomes 65535 and loads,
    // 65537 becomes 1, while 65536 becomes 0 and is refused. GetImageInfo looks only at the header
    // and size line, so a bad or missing colour still answers 0 there and shows up as a failed
    // load. The count is not cut: 2147483647 gives last frame 2147483646.
    const NamedCase cases[] = {
        {"example", "CYC FILE 1.0 HEADER\n64 48 3\n255 0 0\n0 255 0\n0 0 255\n", 0, 64, 48, 2,
         true},
        {"spaces_and_cr", "CYC FILE 1.0 HEADER   \r\n2 2 2\r\n1 2 3\r\n4 5 6\r\n", 0, 2, 2, 1,
         true},
        {"letter_after_header", "CYC FILE 1.0 HEADERx 2 2 2\n1 2 3\n4 5 6\n", 1, 0, 0, 0, false},
        {"numbers_on_header_line", "CYC FILE 1.0 HEADER 2 3 2 1 2 3 4 5 6", 0, 2, 3, 1, true},
        {"digits_glued_to_header", "CYC FILE 1.0 HEADER7 8 2\n0 0 0\n1 1 1\n", 0, 7, 8, 1, true},
        {"one_number_per_line", "CYC FILE 1.0 HEADER\n5\n6\n2\n1\n2\n3\n4\n5\n6\n", 0, 5, 6, 1,
         true},
        {"component_256", "CYC FILE 1.0 HEADER\n2 2 2\n1 2 3\n1 2 256\n", 0, 2, 2, 1, false},
        {"component_negative", "CYC FILE 1.0 HEADER\n2 2 2\n1 -1 3\n1 2 3\n", 0, 2, 2, 1, false},
        {"colour_missing", "CYC FILE 1.0 HEADER\n2 2 3\n1 2 3\n1 2 3\n", 0, 2, 2, 2, false},
        {"colour_not_a_number", "CYC FILE 1.0 HEADER\n2 2 2\n1 2 3\n1 x 3\n", 0, 2, 2, 1, false},
        {"width_65536", "CYC FILE 1.0 HEADER\n65536 2 2\n1 2 3\n1 2 3\n", 1, 0, 0, 0, false},
        {"width_minus_one", "CYC FILE 1.0 HEADER\n-1 2 2\n1 2 3\n1 2 3\n", 0, 65535, 2, 1, true},
        {"height_65537", "CYC FILE 1.0 HEADER\n3 65537 2\n1 2 3\n1 2 3\n", 0, 3, 1, 1, true},
        {"height_zero", "CYC FILE 1.0 HEADER\n3 0 2\n1 2 3\n1 2 3\n", 1, 0, 0, 0, false},
        {"count_zero", "CYC FILE 1.0 HEADER\n3 3 0\n", 1, 0, 0, 0, false},
        {"count_negative", "CYC FILE 1.0 HEADER\n3 3 -2\n1 2 3\n", 1, 0, 0, 0, false},
        {"count_huge", "CYC FILE 1.0 HEADER\n3 3 2147483647\n1 2 3\n4 5 6\n", 0, 3, 3, 2147483646,
         false},
        {"numbers_missing", "CYC FILE 1.0 HEADER\n3 3\n", 1, 0, 0, 0, false},
        {"header_only", "CYC FILE 1.0 HEADER", 1, 0, 0, 0, false},
        {"empty", "", 1, 0, 0, 0, false},
        {"lower_case", "cyc file 1.0 header\n2 2 2\n1 2 3\n4 5 6\n", 1, 0, 0, 0, false},
        {"short_header", "CYC FILE 1.0 HEADE\n2 2 2\n1 2 3\n4 5 6\n", 1, 0, 0, 0, false},
        {"leading_space", " CYC FILE 1.0 HEADER\n2 2 2\n1 2 3\n4 5 6\n", 1, 0, 0, 0, false},
        {"nul_in_header", {kNulHeader, sizeof kNulHeader - 1}, 1, 0, 0, 0, false},
        {"trailing_text", "CYC FILE 1.0 HEADER\n2 2 2\n1 2 3\n4 5 6\nnot read 999 -4\n", 0, 2, 2, 1,
         true},
    };
    for (const NamedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(std::string(c.name) + ".cyc");
        file.write(c.text);
        // The model is held to the written answers before the module is, so the "model" label
        // tells which of the two is wrong. Refused cases carry zeros for the sizes, and these are
        // not compared.
        const CycModel m = modelReadCyc(file.path());
        EXPECT_EQ(m.headerOk ? 0 : 1, c.infoAnswer) << "model";
        if (m.headerOk) {
            EXPECT_EQ(m.width, c.width) << "model";
            EXPECT_EQ(m.height, c.height) << "model";
            EXPECT_EQ(m.count - 1, c.lastFrame) << "model";
        }
        const Outcome o = crossCheck(file.path(), 1, 0);
        EXPECT_EQ(o.infoAnswer, c.infoAnswer);
        EXPECT_EQ(o.loaded, c.loads);
    }
}

TEST(CycReader, FrameWrapAndRangeMode) {
    ScratchFile file("three.cyc");
    file.write("CYC FILE 1.0 HEADER\n4 3 3\n10 20 30\n40 50 60\n70 80 90\n");
    // Mode 0 takes the frame modulo the count as an unsigned number: with 3 colours, 4 gives 1,
    // 0xFFFFFFFF gives 0 and 0x80000000 gives 2. In a nonzero mode a frame inside the range is
    // used as it is, and one beyond it gives no storage.
    struct {
        uint32_t frame;
        uint16_t mode;
        int expected; // colour index, -1 for no storage
    } cases[] = {{0, 0, 0},           {2, 0, 2},           {2, 1, 2},           {3, 0, 0},
                 {4, 0, 1},           {4, 1, -1},          {4, 0xFFFF, -1},     {0xFFFFFFFFu, 0, 0},
                 {0xFFFFFFFEu, 0, 2}, {0x80000000u, 0, 2}, {0x80000000u, 2, -1}};
    const CycModel m = modelReadCyc(file.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " mode " << c.mode);
        const auto f = modelFrame(m, c.frame, c.mode);
        EXPECT_EQ(f ? static_cast<int>(*f) : -1, c.expected) << "model";
        // The outcome is not needed: the model's frame was pinned just above, and crossCheck
        // compares the module with that model.
        crossCheck(file.path(), c.frame, c.mode);
    }
}

TEST(CycReader, NamesThatDoNotResolve) {
    for (const char *name : {"", "/nonexistent/dir/x.cyc", CROSSCHECK_TMP_DIR}) {
        SCOPED_TRACE(name);
        BitmapIO *io = newReader();
        ASSERT_NE(io, nullptr);
        BitmapInfo info;
        info.setName(name);
        EXPECT_EQ(io->GetImageInfo(&info), 1);
        BitmapManager manager;
        Bitmap target{&manager};
        EXPECT_EQ(io->Load(&info, &target), nullptr);
        // A refused Load must leave no storage registered with the manager, since the caller got
        // no pointer through which to release one.
        EXPECT_EQ(manager.storageCount(), 0u);
        delete io;
    }
}

// The storage's fixed answers, palette bounds and one-colour pixel ops.
TEST(CycStorage, FixedAnswersAndPalette) {
    ScratchFile file("one.cyc");
    file.write("CYC FILE 1.0 HEADER\n5 2 1\n1 0 0\n");
    BitmapIO *io = newReader();
    ASSERT_NE(io, nullptr);
    BitmapInfo info;
    info.setName(file.path().c_str());
    BitmapManager manager;
    Bitmap target{&manager};
    BitmapStorage *s = io->Load(&info, &target);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->MaxColorLevel(), 255);
    EXPECT_EQ(s->MaxAlphaLevel(), 255);
    EXPECT_EQ(s->IsReady(), 1);
    uint16_t grey = 0;
    EXPECT_EQ(s->GetGrayPixels(0, 0, 1, &grey), 1);
    EXPECT_EQ(grey, 85);
    // Two indices are requested but only the first is written; the second must keep its 9 although
    // the call answers 1.
    uint8_t index[2] = {9, 9};
    EXPECT_EQ(s->GetIndexPixels(0, 0, 2, index), 1);
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 9);
    Pixel64 filtered{};
    // The answer is 0, yet the pixel is filled in, so both are checked.
    EXPECT_EQ(s->GetFilteredPixel(0, 0, 1, 1, &filtered), 0);
    EXPECT_EQ(filtered, (Pixel64{256, 0, 0, 65535}));
    const Pixel64 put[1] = {{1, 1, 1, 1}};
    EXPECT_EQ(s->PutPixels64(0, 0, 1, put), 0);
    EXPECT_EQ(s->PutPixels(0, 0, 1, put), 0);
    Pixel64 px{};
    // Reading the row again shows that the two refused writes left the colour alone.
    EXPECT_EQ(s->GetPixels64(0, 0, 1, &px), 1);
    EXPECT_EQ(px, (Pixel64{256, 0, 0, 65535}));

    // The channels rise at different rates, so a copy that starts at the wrong entry or swaps
    // channels cannot match. The largest value, 765, fits 16 bits.
    for (int i = 0; i < 256; ++i)
        s->palette[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i * 2),
                         static_cast<uint16_t>(i * 3)};
    // A range is served when first is not negative and first + count is at most 256: 200 + 56
    // passes, 200 + 57 does not. A count of zero answers 1 and copies nothing.
    struct {
        int first, count, answer;
    } cases[] = {{0, 256, 1}, {255, 1, 1}, {256, 1, 0},  {1, 256, 0}, {-1, 1, 0},
                 {10, 0, 1},  {0, 0, 1},   {200, 56, 1}, {200, 57, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "palette " << c.first << "+" << c.count);
        // The output is longer than the largest served copy, 256, so writes past the end show up.
        // After a refusal all 258 entries must still be 7.
        std::vector<BMM_Color_48> out(258, BMM_Color_48{7, 7, 7});
        EXPECT_EQ(s->GetPalette(c.first, c.count, out.data()), c.answer);
        for (int i = 0; i < 258; ++i) {
            const bool copied = c.answer == 1 && i < c.count;
            const BMM_Color_48 want = copied ? s->palette[c.first + i] : BMM_Color_48{7, 7, 7};
            ASSERT_TRUE(out[i].r == want.r && out[i].g == want.g && out[i].b == want.b)
                << "entry " << i;
        }
    }
    // A storage nobody referenced goes with its first Release.
    EXPECT_EQ(s->useCount, 0);
    EXPECT_EQ(s->Release(), 1);
    EXPECT_FALSE(manager.holds(s));
    delete io;
}

// ---- generated files ------------------------------------------------------

std::string pick(std::mt19937 &rng, std::initializer_list<const char *> options) {
    // Options are drawn evenly, so listing one twice doubles its chance. The list must not be
    // empty.
    return *(options.begin() + rng() % options.size());
}

std::string ws(std::mt19937 &rng) {
    return pick(rng, {" ", " ", "\n", "\t", "  ", "\r\n", " \n"});
}

std::string sizeText(std::mt19937 &rng) {
    // One size in six is an edge value. After the cut to 16 bits none becomes zero (-65535 and
    // 65537 both give 1), so the file stays loadable.
    if (rng() % 6 == 0) return pick(rng, {"65535", "-1", "65537", "-65535", "1", "+12"});
    return std::to_string(1 + rng() % 700);
}

std::string validCyc(std::mt19937 &rng, int count) {
    std::string s = "CYC FILE 1.0 HEADER";
    s += pick(rng, {"\n", "\n", "\r\n", "   \n", " ", "\t", "\n\n", ""});
    // The text ends in 'R' only when the empty separator was picked. A bare digit from 1 to 9 then
    // follows, which covers numbers glued to the header.
    if (s.back() == 'R')
        s += std::to_string(1 + rng() % 9); // glued to the header
    else
        s += sizeText(rng);
    s += ws(rng) + sizeText(rng) + ws(rng) + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        s += pick(rng, {"\n", "\n", "\r\n", " ", "\n\n"});
        for (int k = 0; k < 3; ++k)
            s += (k ? ws(rng) : "") + std::to_string(rng() % 256);
    }
    // These endings start with a newline, so they cannot lengthen the last colour number; being
    // behind the final colour, they must not affect the result.
    if (rng() % 4 == 0) s += pick(rng, {"\n", "\nEND 300 -1\n", "\n1 2", "\n\x01\xff garbage"});
    return s;
}

// The damaged text may still be valid, for instance after a change in trailing text. No verdict is
// returned; the model decides what each file should give.
std::string malformCyc(std::mt19937 &rng, std::string s) {
    const int mutations = 1 + static_cast<int>(rng() % 2);
    for (int m = 0; m < mutations; ++m) {
        // The position may equal the length, so inserting at the very end is possible and an empty
        // string is handled.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 9) {
        case 0:
            s.resize(at);
            break;
        case 1:
            // The loop runs down to zero, so 1 to 40 random bytes go in.
            for (int i = static_cast<int>(rng() % 40); i >= 0; --i)
                s.insert(s.begin() + static_cast<long>(at), static_cast<char>(rng() & 0xff));
            break;
        case 2:
            if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng() & 0xff);
            break;
        case 3:
            // These numbers lie at or beyond the limits of a colour byte and of 32-bit integers,
            // or are spelled unusually, such as -0 and +7.
            s.insert(at, pick(rng, {" 256", " -1", " 99999999999", " x", " 300", " -0", " +7",
                                    " 2147483648", " -2147483649"}));
            break;
        case 4:
            // The fifth character is the NUL written in the literal, so index 4 is a real choice.
            s.insert(at, 1, "\n\r\t\x1a\0"[rng() % 5]);
            break;
        case 5:
            // A new beginning is put before the tail of the old text. The tail may supply the
            // missing numbers, so the same prefix can end in different results.
            s = pick(rng, {"CYC FILE 1.0 HEADER\n", "CYC FILE 1.0 HEADER\n4 4 ",
                           "CYC FILE 1.0 HEADER\n0 4 1\n1 1 1\n", "CYC FILE 1.0 HEADER\n4 4 0\n",
                           "CYC FILE 1.0 HEADER\n4 4 2147483647\n1 2 3\n",
                           "CYC FILE 1.0 HEADER\n4 4 1000000\n1 2 3\n",
                           "CYC FILE 1.0 HEADER\n131072 4 1\n1 2 3\n",
                           "CYC FILE 1.0 HEADER\n4294967297 4 1\n1 2 3\n"}) +
                s.substr(std::min(s.size(), at));
            break;
        case 6: // one header character changed
            // 19 is the length of "CYC FILE 1.0 HEADER". The mask is never zero, so the chosen
            // character does change.
            if (s.size() > 19) s[rng() % 19] ^= static_cast<char>(1 + rng() % 127);
            break;
        case 7:
            // Inserted directly behind the header text, or at the end of a shorter string.
            s.insert(std::min<size_t>(19, s.size()), pick(rng, {"x", "Z", "!", "."}));
            break;
        default:
            s.erase(at, rng() % 8);
            break;
        }
    }
    return s;
}

TEST(CycReader, GeneratedFilesMatchModel) {
    // The fixed seed repeats the same sequence on each run, so a failing file can be found again
    // by its number.
    std::mt19937 rng(20240611);
    int loaded = 0, refused = 0;
    const int filesBefore = openFiles();
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i);
        // One file in five may have up to 300 colours, the others at most 12.
        const int count = 1 + static_cast<int>(rng() % (rng() % 5 == 0 ? 300 : 12));
        std::string text = validCyc(rng, count);
        // Odd-numbered files are damaged, even ones stay as generated.
        if (i % 2) text = malformCyc(rng, text);
        ScratchFile file("gen" + std::to_string(i) + ".cyc");
        file.write(text);
        uint32_t frame;
        // Frames cover the first, the last, the first one past the end, the top of the 32-bit
        // range and a random spread up to three times the count. They follow the count before
        // damage, so a damaged file may see them differently.
        switch (rng() % 5) {
        case 0:
            frame = 0;
            break;
        case 1:
            frame = static_cast<uint32_t>(count - 1);
            break;
        case 2:
            frame = static_cast<uint32_t>(count);
            break;
        case 3:
            frame = 0xFFFFFFFFu - rng() % 4;
            break;
        default:
            frame = rng() % static_cast<uint32_t>(3 * count + 1);
            break;
        }
        // About two thirds of the files use mode 0, where frames wrap; the rest draw a nonzero
        // mode and may be refused for the frame alone.
        const uint16_t mode = rng() % 3 == 0 ? static_cast<uint16_t>(1 + rng() % 0xFFFF) : 0;
        const Outcome o = crossCheck(file.path(), frame, mode, &rng);
        (o.loaded ? loaded : refused)++;
        // Stopping at the first failing file keeps its messages from being buried by later ones.
        if (::testing::Test::HasFailure()) break;
    }
    // Checked after the loop, so a handle leaked by either a loaded or a refused file shows up
    // here.
    EXPECT_EQ(openFiles(), filesBefore) << "files left open";
    // The generator must exercise both sides.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
} // namespace xcheck
