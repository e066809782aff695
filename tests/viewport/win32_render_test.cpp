// viewport.exe on Windows, run as a user runs it: on a palette display and on
// a true-colour one it writes the pictures the native build writes, apart
// from the text line, whose font is the system's.
#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "snapshot_cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace viewport_test;

// Every snapshot is 160 x 120; the band under the picture is made
// for 17 rows of text and has 4 more.
constexpr int kWidth = 160, kHeight = 120, kBand = 21;

// GetModuleFileNameA returns the length without the terminator, so the string takes exactly n
// characters and none of the zero padding after them.
fs::path programDir() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return fs::path(std::string(path, n)).parent_path();
}

// Anchored to the test program's directory, so the working directory of the test run does not
// matter.
const fs::path kExe = programDir() / "viewport.exe";

// Runs viewport.exe with args and answers its exit code (-1: not started, and
// why is said on stderr).
int run(const std::vector<std::string> &args) {
    // Each word is quoted so that a path with spaces stays one argument: render and C:\a b\x.png
    // become "render" "C:\a b\x.png". Quotes inside an argument are not escaped, so callers pass
    // none.
    std::string line = "\"" + kExe.string() + "\"";
    for (const std::string &a : args)
        line += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcess takes its command line as a writable, terminated buffer. With a null
    // application name it finds the program in the first quoted word.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    if (!CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        std::fprintf(stderr, "CreateProcess failed: error %lu\n", GetLastError());
        return -1;
    }
    // The exit code is final once the process has ended; asked earlier, it would read as
    // STILL_ACTIVE. There is no time limit, so a hanging program hangs the test.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Pixels lie row by row from the top without padding, three bytes each: pixel (x, y) starts at 3 *
// (y * width + x).
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// PNG stores numbers with the high byte first: 00 00 00 A0 is 160. Widening before the shift keeps
// a high top byte out of the sign bit of an int.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An 8-bit RGB, RGBA or indexed, non-interlaced PNG, read as RGB; false for
// anything else or a damaged file.
bool readPng(const fs::path &path, Image &img) {
    const std::string file = readFile(path);
    const auto *d = reinterpret_cast<const uint8_t *>(file.data());
    if (file.size() < 8 || std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    std::vector<uint8_t> packed, palette;
    int channels = 0;
    bool indexed = false;
    // A chunk is a length, a type, the data and a CRC, 12 bytes besides the data. The loop
    // condition guarantees those 12, so the subtraction in the size check below cannot wrap.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t size = be32(d + at);
        if (size > file.size() - at - 12) return false;
        const std::string type(file.data() + at + 4, 4);
        const uint8_t *data = d + at + 8;
        // The CRC covers the type and the data but not the length, hence the start at at + 4 and
        // the size + 4 bytes.
        if (be32(data + size) != crc32(crc32(0, nullptr, 0), d + at + 4, size + 4)) return false;
        if (type == "IHDR") {
            if (size != 13 || data[8] != 8 || data[12] != 0) return false;
            img.width = int(be32(data));
            img.height = int(be32(data + 4));
            indexed = data[9] == 3;
            // Channels are the bytes per pixel in the packed rows: 3 for RGB, 4 for RGBA, 1 for a
            // palette index. Other colour types give 0 and are refused.
            channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : indexed ? 1 : 0;
            if (channels == 0) return false;
        } else if (type == "PLTE") {
            palette.assign(data, data + size);
        } else if (type == "IDAT") {
            // Several IDAT chunks form one zlib stream, so they are joined before unpacking.
            packed.insert(packed.end(), data, data + size);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + size;
    }
    // Zero channels here means that no header was found. A size beyond the range of int has turned
    // negative and is refused as well.
    if (channels == 0 || img.width <= 0 || img.height <= 0) return false;
    const size_t stride = size_t(img.width) * size_t(channels);
    // A filter byte precedes each row: 160 RGB pixels make a stride of 480, so 120 rows unpack to
    // 481 * 120 = 57720 bytes.
    std::vector<uint8_t> raw((stride + 1) * size_t(img.height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) !=
            Z_OK ||
        rawSize != raw.size())
        return false;
    // Undo each row's filter (none, sub, up, average, Paeth), byte by byte.
    std::vector<uint8_t> prev(stride, 0), row(stride);
    // Rows are appended below, so an Image that is read into a second time must start empty.
    img.rgb.clear();
    for (int y = 0; y < img.height; ++y) {
        const uint8_t *in = raw.data() + size_t(y) * (stride + 1);
        for (size_t x = 0; x < stride; ++x) {
            // a, b and c are the same channel of the pixels to the left, above and above left.
            // Neighbours outside the picture count as 0.
            const int a = x >= size_t(channels) ? row[x - size_t(channels)] : 0;
            const int b = prev[x];
            const int c = x >= size_t(channels) ? prev[x - size_t(channels)] : 0;
            int predictor = 0;
            switch (in[0]) {
            case 0:
                break;
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4: {
                // Paeth picks the neighbour nearest to a + b - c. With a = 10, b = 20, c = 12, p
                // is 18 and the distances are 8, 2 and 6, so b is taken. Ties go to a, then b.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                return false;
            }
            // The sum wraps at 256, as the filters require: 250 + 10 gives 4.
            row[x] = static_cast<uint8_t>(in[1 + x] + predictor);
        }
        for (size_t x = 0; x < stride; x += size_t(channels)) {
            if (indexed) {
                // An index past the end of the palette, or a missing palette, makes the file
                // damaged.
                const size_t entry = size_t(row[x]) * 3;
                if (entry + 3 > palette.size()) return false;
                img.rgb.insert(img.rgb.end(), palette.begin() + std::ptrdiff_t(entry),
                               palette.begin() + std::ptrdiff_t(entry + 3));
            } else {
                img.rgb.insert(img.rgb.end(), row.begin() + std::ptrdiff_t(x),
                               row.begin() + std::ptrdiff_t(x + 3));
            }
        }
        // The next row's filters refer to restored bytes, not to the filtered ones in raw.
        prev = row;
    }
    return true;
}

// Pixels that differ in the rows above the text band.
int pictureDifferences(const Image &a, const Image &b) {
    // Compares the first 160 * 99 pixels. Both images must be at least that large, since their
    // sizes are not looked at here.
    int n = 0;
    for (size_t i = 0; i < size_t(kWidth) * (kHeight - kBand); ++i)
        n += std::memcmp(&a.rgb[3 * i], &b.rgb[3 * i], 3) != 0;
    return n;
}

// One pure white pixel in the band is enough: the glyph shapes depend on the system font, so they
// cannot be compared.
bool bandHasText(const Image &img) {
    for (size_t i = size_t(kWidth) * (kHeight - kBand); i < size_t(kWidth) * kHeight; ++i)
        if (img.rgb[3 * i] == 255 && img.rgb[3 * i + 1] == 255 && img.rgb[3 * i + 2] == 255)
            return true;
    return false;
}

// Output files in a directory of the test's own, removed afterwards.
class Scratch {
public:
    // The process id in the name keeps test programs that run at the same time apart.
    Scratch() {
        dir_ =
            fs::temp_directory_path() / ("viewport_win32_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir_);
    }
    ~Scratch() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string &name) const { return dir_ / name; }
    size_t entries() const {
        return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

private:
    fs::path dir_;
};

TEST(ViewportWin32, EveryCaseMatchesTheNativePictureAboveTheTextLine) {
    const std::vector<RenderCase> cases = snapshotCases();
    // An empty or shortened table would otherwise let the loop pass with little or nothing
    // checked.
    ASSERT_GE(cases.size(), 5u);
    Scratch tmp;
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fs::path out = tmp / (c.name + ".png");
        args.insert(args.end(), {"--size", "160x120", "-o", out.string()});
        ASSERT_EQ(run(args), 0);
        Image got, want;
        ASSERT_TRUE(readPng(out, got));
        ASSERT_TRUE(readPng(kSnapshots / (c.name + ".png"), want));
        // The sizes are asserted before the comparison, which indexes both pictures by the fixed
        // snapshot size.
        ASSERT_EQ(got.width, kWidth);
        ASSERT_EQ(got.height, kHeight);
        ASSERT_EQ(want.width, kWidth);
        ASSERT_EQ(want.height, kHeight);
        EXPECT_EQ(pictureDifferences(got, want), 0);
        EXPECT_TRUE(bandHasText(got)) << "the text line is drawn";
    }
}

TEST(ViewportWin32, ARenderReplacesAnEarlierPictureAndAFailureKeepsIt) {
    Scratch tmp;
    const std::string out = (tmp / "view.png").string();
    // The first picture is in another mode, so a match with the flat snapshot shows that the
    // second render replaced it.
    ASSERT_EQ(run({"render", "--mode", "wire", "--size", "160x120", "-o", out}), 0);
    ASSERT_EQ(run({"render", "--mode", "flat", "--size", "160x120", "-o", out}), 0);
    Image got, want;
    ASSERT_TRUE(readPng(out, got));
    ASSERT_TRUE(readPng(kSnapshots / "flat.png", want));
    EXPECT_EQ(pictureDifferences(got, want), 0);

    // The input does not exist but the output path is the earlier picture's, which must still read
    // as the flat one afterwards.
    EXPECT_EQ(run({"render", (tmp / "missing.obj").string(), "-o", out}), 1);
    ASSERT_TRUE(readPng(out, got));
    EXPECT_EQ(pictureDifferences(got, want), 0);
    EXPECT_EQ(tmp.entries(), 1u) << "no temporary file is left behind";
}

TEST(ViewportWin32, APictureWiderThanTheScreenIsRefused) {
    // Off the screen nothing is shown, so nothing could be read back there.
    Scratch tmp;
    // One pixel more than the primary screen: on a screen 1920 wide the size is 1921x100.
    const std::string size = std::to_string(GetSystemMetrics(SM_CXSCREEN) + 1) + "x100";
    EXPECT_EQ(run({"render", "--size", size, "-o", (tmp / "wide.png").string()}), 1);
    EXPECT_EQ(tmp.entries(), 0u);
}

TEST(ViewportWin32, AllFramesWriteAGif) {
    Scratch tmp;
    const fs::path out = tmp / "cycle.gif";
    ASSERT_EQ(run({"render", "--cyc", (kData / "three.cyc").string(), "--frames", "all", "--size",
                   "64x48", "-o", out.string()}),
              0);
    const std::string gif = readFile(out);
    ASSERT_GT(gif.size(), 6u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    // The trailer byte that closes a GIF; finding it last shows that the file was written to its
    // end.
    EXPECT_EQ(gif.back(), '\x3B');
    EXPECT_EQ(tmp.entries(), 1u);
}

} // namespace
