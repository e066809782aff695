// The CYC reader's memory follows the colours it reads, not the count its
// header announces. Every C++ allocation of this program goes through the
// counting operators below; the program exports them, so the loaded module
// binds to them too, and each case measures the most memory held at once
// during one Load.
#include "plugin_test.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

// Bytes currently held through operator new, and the most held since the
// last reset. Each block carries its size in front of it.
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void *counted(size_t size) {
    auto *block = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<size_t *>(block) = size;
    const size_t now = liveBytes += size;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void uncounted(void *p) {
    if (p == nullptr) return;
    auto *block = static_cast<unsigned char *>(p) - kHeader;
    liveBytes -= *reinterpret_cast<size_t *>(block);
    std::free(block);
}

} // namespace

// Visible to the loaded module although the program builds with hidden
// visibility.
#define EXPORTED __attribute__((visibility("default")))

EXPORTED void *operator new(size_t size) {
    if (void *p = counted(size)) return p;
    throw std::bad_alloc();
}
EXPORTED void *operator new[](size_t size) {
    if (void *p = counted(size)) return p;
    throw std::bad_alloc();
}
EXPORTED void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return counted(size);
}
EXPORTED void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return counted(size);
}
EXPORTED void operator delete(void *p) noexcept {
    uncounted(p);
}
EXPORTED void operator delete[](void *p) noexcept {
    uncounted(p);
}
EXPORTED void operator delete(void *p, size_t) noexcept {
    uncounted(p);
}
EXPORTED void operator delete[](void *p, size_t) noexcept {
    uncounted(p);
}
EXPORTED void operator delete(void *p, const std::nothrow_t &) noexcept {
    uncounted(p);
}
EXPORTED void operator delete[](void *p, const std::nothrow_t &) noexcept {
    uncounted(p);
}

namespace {

using plugintest::LoadedPlugin;
using plugintest::ScratchDir;

struct Measured {
    bool loaded;
    size_t peakExtra; // most bytes held at once during Load beyond those before it
};

Measured measureLoad(ClassDescriptor *descriptor, const std::string &path) {
    auto *io = static_cast<BitmapIO *>(descriptor->Create(0));
    BitmapInfo info;
    info.setName(path.c_str());
    BitmapManager manager;
    Bitmap target{&manager};
    const size_t before = liveBytes.load();
    peakBytes = before;
    BitmapStorage *storage = io->Load(&info, &target);
    const Measured m{storage != nullptr, peakBytes.load() - before};
    if (storage) storage->Release();
    delete io;
    return m;
}

std::string colourLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i % 256) + " " + std::to_string(i / 256 % 256) + " 7\n";
    return text;
}

class CycMemory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module_.loaded()) << module_.error(); }
    LoadedPlugin module_{CYCLE_MODULE};
    ScratchDir dir_;
};

constexpr size_t kMiB = 1 << 20;

// The counter sees the module's table: 10,000 colours of three bytes each.
TEST_F(CycMemory, ATableOfReadColoursIsCounted) {
    const std::string path =
        dir_.write("many.cyc", "CYC FILE 1.0 HEADER\n8 8 10000\n" + colourLines(10000));
    const Measured m = measureLoad(module_.descriptor(), path);
    EXPECT_TRUE(m.loaded);
    EXPECT_GE(m.peakExtra, 30000u);
    EXPECT_LT(m.peakExtra, kMiB);
}

// A header announcing 2^31 - 1 colours: refused at the first missing or bad
// colour, holding no more than the colours before it.
TEST_F(CycMemory, AHugeCountCostsOnlyTheColoursRead) {
    const struct {
        const char *label;
        std::string text;
    } cases[] = {
        {"colours run out", "CYC FILE 1.0 HEADER\n4 4 2147483647\n" + colourLines(3)},
        {"bad colour", "CYC FILE 1.0 HEADER\n4 4 2147483647\n" + colourLines(2) + "1 2 300\n"},
        {"header only", "CYC FILE 1.0 HEADER 4 4 2147483647"},
    };
    for (const auto &c : cases) {
        const Measured m = measureLoad(module_.descriptor(), dir_.write("huge.cyc", c.text));
        EXPECT_FALSE(m.loaded) << c.label;
        EXPECT_LT(m.peakExtra, kMiB) << c.label;
    }
}

// The same header on an 11 GB sparse file (zero bytes after the header),
// large enough to hold that many colours.
TEST_F(CycMemory, AHugeCountOnAHugeSparseFileIsRefusedWithoutTheMemory) {
    const std::string path = dir_.write("sparse.cyc", "CYC FILE 1.0 HEADER\n4 4 2147483647\n");
    std::error_code error;
    std::filesystem::resize_file(path, 11ull << 30, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
    const Measured m = measureLoad(module_.descriptor(), path);
    EXPECT_FALSE(m.loaded);
    EXPECT_LT(m.peakExtra, kMiB);
}

} // namespace
