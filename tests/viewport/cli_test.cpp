// End-to-end tests of the viewport program: run as a user runs it, with the
// modules it loads from its own directory.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "snapshot_cases.h"
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace viewport_test;

// The tests start this executable as a child process and judge it by its exit status, its two
// output streams and the files it leaves. Most go through run(), which gives each call fresh
// capture files, while the terminal and signal tests fork for themselves. Because the path comes
// from the build, the program does not have to be on the PATH.
const std::string kExe = VIEWPORT_EXE;

// What run() reports about one finished child. The initial exit of -1 stays when run() gives up on
// setting up or filling the pipe, so a test that expects 0, 1 or 2 fails then too.
struct Result {
    int exit = -1;
    std::string out, err;
};

// Replaces the whole file with the bytes of text, embedded NULs included, and closes it on return
// so that a program started next sees all of it. On a FIFO the open waits until a reader has
// opened the other end, so the tests that feed one call this from a second thread.
void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A scratch directory per test, removed afterwards.
class Scratch {
public:
    // mkdtemp writes the unique name over the X's, so the template has to be a writable array and
    // not a string literal. The path lies under /tmp whatever TMPDIR says, which lets tests point
    // TMPDIR elsewhere for the child without moving these directories.
    Scratch() {
        char templ[] = "/tmp/viewport_test.XXXXXX";
        dir_ = mkdtemp(templ);
    }
    // Removes the directory with everything in it. Pass a Scratch by reference, as renderLook
    // does: the destructor of a copy would delete the directory while the original is still in
    // use.
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path &dir() const { return dir_; }
    fs::path operator/(const std::string &name) const { return dir_ / name; }
    // Lists the names directly inside the directory, without descending. Names that start with a
    // dot are included, so a temporary file left behind shows up in the comparisons.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        // Directory iteration has no defined order, so the names are sorted before tests compare
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path dir_;
};

// Runs viewport with args in cwd; stdout and stderr go through files, and
// stderr is not a terminal, so no progress bar appears.
// input: what standard input reads (a file or a FIFO); /dev/null when empty.
// piped: when set, standard input is a pipe that carries this text instead.
Result run(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &input = {},
           const std::string *piped = nullptr) {
    Scratch capture; // outside cwd, which may be the source tree
    // The child writes its output into files instead of pipes, so it can print any amount while
    // the parent does nothing but wait for it.
    fs::path out = capture / "stdout", err = capture / "stderr";
    int pipeEnds[2] = {-1, -1};
    // The pipe has to exist before the fork so that parent and child share its two ends.
    if (piped && pipe(pipeEnds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (piped) {
            // The read end takes the place of descriptor 0. A failed preparation step leaves with
            // 126, which no test expects, so it cannot pass for a result of the program.
            if (dup2(pipeEnds[0], 0) < 0) _exit(126);
            close(pipeEnds[0]);
            // The child must give up its copy of the write end. While any process holds one open,
            // a reader of the pipe gets no end of file, and the program would wait for its own
            // descriptor.
            close(pipeEnds[1]);
        } else if (!std::freopen(input.empty() ? "/dev/null" : input.c_str(), "r", stdin)) {
            _exit(126);
        }
        // The directory changes only after standard input is open, so a relative input path would
        // be taken from the test's own directory and not from cwd. Opening a FIFO as input waits
        // here, in the child, until a writer appears.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        FILE *o = std::freopen(out.c_str(), "w", stdout);
        FILE *e = std::freopen(err.c_str(), "w", stderr);
        if (!o || !e) _exit(126);
        // The argument vector points into kExe and args, which stay alive until execv replaces the
        // process. The casts are there because execv takes pointers to non-const char.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(kExe.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(kExe.c_str(), argv.data());
        // Reached when execv fails, since it does not return on success. _exit skips the exit
        // handlers of the test program, of which this child is still a copy.
        _exit(127);
    }
    if (piped) {
        // The parent does not read from the pipe, so its copy of the read end is closed before the
        // text is written.
        close(pipeEnds[0]);
        // Small texts: the pipe holds them whole.
        if (write(pipeEnds[1], piped->data(), piped->size()) != ssize_t(piped->size())) return {};
        // Closing the last write end gives the child its end of file after the text.
        close(pipeEnds[1]);
    }
    Result r;
    int status = 0;
    // The wait comes before the capture files are read, so they hold the complete output.
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number, as shells do: SIGSEGV,
    // number 11 on Linux, gives 139. A crash therefore cannot be mistaken for the statuses 0, 1
    // and 2 that the tests expect.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

// A decoded picture, three bytes per pixel in red, green, blue order, rows from the top with no
// padding. Both readers fill this form, so PNG pictures and GIF frames can be compared directly.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes through libpng's simplified interface, which expands a palette picture to plain RGB.
// Comparisons thus see colours and not palette indices or compressed bytes. It returns false when
// the file cannot be opened or decoded, and img should not be used then.
bool readPng(const fs::path &path, Image &img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The output format is set between the two read calls. It must also come before
    // PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGB;
    img.width = int(image.width);
    img.height = int(image.height);
    img.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 asks for rows packed without gaps, which is the layout that the index
    // arithmetic in pixel() and inkOf() relies on.
    bool ok = png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Decodes a whole GIF and appends one Image per frame, so callers pass an empty vector. Each frame
// is taken with its own rectangle and is not composed over earlier ones; comparing it with a full
// picture therefore needs frames that cover the whole canvas.
bool readGif(const fs::path &path, std::vector<Image> &frames, int &delay) {
    int err = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK;
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage &s = gif->SavedImages[i];
        // A colour table that belongs to the frame takes precedence over the one shared by the
        // file. With neither, the indices have no colours and the read fails.
        const ColorMapObject *map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) {
            ok = false;
            break;
        }
        Image img;
        img.width = s.ImageDesc.Width;
        img.height = s.ImageDesc.Height;
        for (int p = 0; p < img.width * img.height; ++p) {
            const GifColorType &c = map->Colors[s.RasterBits[p]];
            img.rgb.insert(img.rgb.end(), {c.Red, c.Green, c.Blue});
        }
        frames.push_back(std::move(img));
        GraphicsControlBlock gcb;
        // The delay is in hundredths of a second. Each frame that carries a control block
        // overwrites the value, so the caller gets the last one, or its own initial value if no
        // frame has any.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) delay = gcb.DelayTime;
    }
    // Closing frees the saved frames and colour tables, which is why the pixels were copied out
    // first.
    DGifCloseFile(gif, &err);
    return ok;
}

// Pixels that differ between two pictures of the same size.
int differences(const Image &a, const Image &b) {
    // The loop follows the length of a, so b must be at least as long, and callers check sizes
    // first where they could differ. The match is exact: a pixel counts once whether one component
    // is off by 1 or all three differ.
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2])
            ++n;
    return n;
}

// ---- pictures -------------------------------------------------------------------

TEST(ViewportRender, EveryCaseMatchesItsSnapshot) {
    std::vector<RenderCase> cases = snapshotCases();
    // Guards against a list that came back empty or cut short, with which the loop below would
    // pass without having tested much.
    ASSERT_GE(cases.size(), 5u);
    Scratch tmp;
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The size and the output name are added here for all cases, so each snapshot has to be a
        // 160 x 120 picture.
        args.insert(args.end(), {"--size", "160x120", "-o", c.name + ".png"});
        Result r = run(args, tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The whole error stream is compared, so an unexpected warning fails the case even when
        // the picture is right.
        EXPECT_EQ(r.err, "wrote " + c.name + ".png\n");
        Image got, want;
        ASSERT_TRUE(readPng(tmp / (c.name + ".png"), got));
        ASSERT_TRUE(readPng(kSnapshots / (c.name + ".png"), want))
            << "no snapshot; run tests/viewport/make_snapshots.sh";
        // Sizes are settled before pixels are compared, because differences() walks both buffers
        // by the length of the first.
        ASSERT_EQ(got.width, 160);
        ASSERT_EQ(got.height, 120);
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        EXPECT_EQ(differences(got, want), 0);
    }
}

TEST(ViewportRender, DefaultRenderIsTheSampleSceneInViewportPng) {
    Scratch tmp;
    // No option is given, so this fixes the defaults together: the built-in scene, the name
    // viewport.png and 640 x 480 pixels.
    Result r = run({"render"}, tmp.dir());
    ASSERT_EQ(r.exit, 0) << r.err;
    Image got, docs;
    ASSERT_TRUE(readPng(tmp / "viewport.png", got));
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 480);
    // The README's picture is this render.
    ASSERT_TRUE(readPng(fs::path(VIEWPORT_SOURCE_DIR) / "docs" / "viewport.png", docs));
    ASSERT_EQ(docs.rgb.size(), got.rgb.size());
    EXPECT_EQ(differences(got, docs), 0);
    // The picture must be the single entry, which also rules out a temporary file left next to it.
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"viewport.png"});
}

// The rows and columns that hold anything but the background.
struct Ink {
    // The edges are inclusive, and -1 means that no ink was found. The first ink pixel sets all
    // four, so testing one of them is enough to tell an empty picture.
    int top = -1, bottom = -1, left = -1, right = -1;
    std::vector<int> rowWidth; // ink pixels per row
};

// Takes the top left pixel as the background and records where other colours appear. The model
// must therefore stay clear of that corner, and a caption counts as ink, so tests that measure the
// model's shape ask for no caption.
Ink inkOf(const Image &img) {
    Ink ink;
    ink.rowWidth.assign(size_t(img.height), 0);
    const uint8_t *bg = img.rgb.data(); // the top left corner
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t *p = img.rgb.data() + 3 * (size_t(y) * size_t(img.width) + size_t(x));
            if (p[0] == bg[0] && p[1] == bg[1] && p[2] == bg[2]) continue;
            ++ink.rowWidth[size_t(y)];
            // Rows are visited from the top, so the first row with ink stays the top and the
            // latest one becomes the bottom. Columns start again on each row and need a real
            // minimum and maximum.
            if (ink.top < 0) ink.top = y;
            ink.bottom = y;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            ink.right = std::max(ink.right, x);
        }
    return ink;
}

TEST(ViewportRender, TallPictureOfTheGuideIsWhatItsCommandDraws) {
    // docs/viewport.md names the command.
    Scratch tmp;
    Result r =
        run({"render", "--size", "720x1400", "--camera", "20,60,150", "-o", "tall.png"}, tmp.dir());
    ASSERT_EQ(r.exit, 0) << r.err;
    Image got, docs;
    ASSERT_TRUE(readPng(tmp / "tall.png", got));
    ASSERT_TRUE(readPng(fs::path(VIEWPORT_SOURCE_DIR) / "docs" / "viewport-tall.png", docs));
    // The stored picture must have the same number of bytes before the pixel comparison, which
    // would otherwise run past the shorter buffer.
    ASSERT_EQ(docs.rgb.size(), got.rgb.size());
    EXPECT_EQ(differences(got, docs), 0);
    // A 4K picture: the model spans rows on both sides of row 1,024.
    r = run(
        {"render", "--size", "3840x2160", "--camera", "35,60", "--caption", "none", "-o", "4k.png"},
        tmp.dir());
    ASSERT_EQ(r.exit, 0) << r.err;
    Image big;
    ASSERT_TRUE(readPng(tmp / "4k.png", big));
    EXPECT_EQ(big.width, 3840);
    EXPECT_EQ(big.height, 2160);
    const Ink ink = inkOf(big);
    // Together these two limits prove that the model really crosses row 1,024: its ink starts
    // above row 900 and reaches below row 1,200. Without them a smaller model could pass and leave
    // that boundary untested.
    EXPECT_LT(ink.top, 900);
    EXPECT_GT(ink.bottom, 1200);
}

TEST(ViewportRender, ModesDrawDifferentPictures) {
    // A mode that silently fell back to another would still match a
    // snapshot taken the same way; the pictures this build draws must differ
    // pairwise.
    Scratch tmp;
    std::vector<Image> images;
    for (const char *name : {"wire", "hidden", "flat", "smooth", "textured"}) {
        const std::string out = std::string(name) + ".png";
        Result r = run({"render", "--mode", name, "--size", "160x120", "-o", out}, tmp.dir());
        ASSERT_EQ(r.exit, 0) << name << ": " << r.err;
        Image img;
        ASSERT_TRUE(readPng(tmp / out, img)) << name;
        images.push_back(img);
    }
    // Five pictures make ten pairs, each compared once because j starts after i. More than 50 of
    // the 19,200 pixels must differ, so a few stray pixels do not count as another mode.
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_GT(differences(images[i], images[j]), 50) << i << " " << j;
}

TEST(ViewportRender, UpAxisStandsTheModelUpright) {
    // A pyramid on the z = 0 plane with its apex up the z axis.
    Scratch tmp;
    // The base is a square of side 1 and the apex is 3 above it, so the upright model is about
    // three times as tall as it is wide. The test below asks for more than twice, which leaves
    // room for perspective and rounding.
    writeFile(tmp / "spire.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 3\n"
                                 "f 1 4 3 2\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n");
    // With Z up the spire stands, with -Z it stands on its apex, and with the X and Y axes it lies
    // on its side. apexAbove is checked just for the upright rows, so its value in the others has
    // no effect.
    const struct {
        const char *up;
        bool upright;   // taller than wide
        bool apexAbove; // the widest row in the lower half
    } cases[] = {
        {"+Y", false, false}, {"Z", true, true},   {"+z", true, true},
        {"-Z", true, false},  {"X", false, false}, {"-Y", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.up);
        Result r = run({"render", "spire.obj", "--up", c.up, "--camera", "90,0", "--caption",
                        "none", "--size", "200x200", "-o", "up.png"},
                       tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        Image img;
        ASSERT_TRUE(readPng(tmp / "up.png", img));
        const Ink ink = inkOf(img);
        // Stops if nothing was drawn, since the subtraction below would otherwise measure the -1
        // markers.
        ASSERT_GE(ink.top, 0);
        const int tall = ink.bottom - ink.top, wide = ink.right - ink.left;
        EXPECT_EQ(tall > 2 * wide, c.upright) << tall << " rows, " << wide << " columns";
        if (c.upright) {
            // The widest row belongs to the base. Row numbers grow downwards, so a base in the
            // lower half means that the apex points up, and one in the upper half that the model
            // is upside down.
            const auto widest = std::max_element(ink.rowWidth.begin(), ink.rowWidth.end());
            const int row = int(widest - ink.rowWidth.begin());
            EXPECT_EQ(row > (ink.top + ink.bottom) / 2, c.apexAbove) << "widest row " << row;
        }
    }
}

TEST(ViewportRender, CaptionFullNameOrNone) {
    Scratch tmp;
    writeFile(tmp / "dot.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Ink in the rows of the text band.
    std::map<std::string, int> band;
    for (const char *caption : {"full", "name", "none"}) {
        // The camera is put 400 away to keep the model small and out of the bottom rows. The
        // "none" case confirms it, because any part of the model in the band would make its count
        // nonzero.
        Result r = run({"render", "dot.obj", "--caption", caption, "--camera", "0,0,400", "--size",
                        "320x240", "-o", "c.png"},
                       tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        Image img;
        ASSERT_TRUE(readPng(tmp / "c.png", img));
        const Ink ink = inkOf(img);
        // Adds up the ink of the last 20 of the 240 rows. The full caption must leave more ink
        // than the name alone, the name must leave some, and no caption must leave none.
        band[caption] = std::accumulate(ink.rowWidth.end() - 20, ink.rowWidth.end(), 0);
    }
    EXPECT_GT(band["full"], band["name"]);
    EXPECT_GT(band["name"], 0);
    EXPECT_EQ(band["none"], 0);
}

TEST(ViewportRender, AllFramesMakeAnAnimatedGifOfTheSingleFrames) {
    Scratch tmp;
    // The path is made from kData and passed whole because the program runs in the scratch
    // directory, where a bare file name would not be found.
    const std::string cyc = (kData / "three.cyc").string();
    Result r = run({"render", "--cyc", cyc, "--frames", "all", "--size", "96x72"}, tmp.dir());
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<Image> frames;
    int delay = 0;
    ASSERT_TRUE(readGif(tmp / "viewport.gif", frames, delay));
    // The count is asserted and not just expected, because the loop below indexes three frames.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(delay, 0);
    // Each GIF frame must equal, pixel for pixel, the PNG that --frame draws for the same number.
    // This covers the order of the frames as well as the colours in the GIF's palette.
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        std::string name = "f" + std::to_string(f) + ".png";
        ASSERT_EQ(run({"render", "--cyc", cyc, "--frame", std::to_string(f), "--size", "96x72",
                       "-o", name},
                      tmp.dir())
                      .exit,
                  0);
        Image single;
        ASSERT_TRUE(readPng(tmp / name, single));
        ASSERT_EQ(frames[f].rgb.size(), single.rgb.size());
        EXPECT_EQ(differences(frames[f], single), 0);
    }
    // Keeps the comparison above from passing emptily: if frame numbers were ignored in both
    // commands, all pictures would agree with each other and this check would fail.
    EXPECT_GT(differences(frames[0], frames[1]), 50);
}

TEST(ViewportRender, SceneArgumentAndMalformedFilesStillRender) {
    Scratch tmp;
    // The contents cover a file with no data, face corners that are too large, zero, negative or
    // too few, and coordinates that are enormous or not a number. Each must still end with status
    // 0 and a readable picture, in one line mode and one filled mode.
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty.obj", ""},
        {"indices.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\nf 0 1 2\nf -1 -2 -3\nf 1\n"},
        {"huge.obj", "v 1e30 0 0\nv -1e30 1 0\nv 0 1e30 0\nv nan 0 0\nf 1 2 3\nf 1 2 4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(tmp / c.name, c.content);
        for (const char *mode : {"wire", "textured"}) {
            Result r = run({"render", c.name, "--mode", mode, "--size", "64x48", "-o", "x.png"},
                           tmp.dir());
            EXPECT_EQ(r.exit, 0) << r.err;
            Image img;
            EXPECT_TRUE(readPng(tmp / "x.png", img));
        }
    }
}

// ---- where pictures go ------------------------------------------------------------

bool isPng(const std::string &bytes) {
    // Looks for the eight signature bytes at the start. rfind with position 0 can match at the
    // very beginning and nowhere else, so it works as a prefix test without searching the rest of
    // the data.
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

TEST(ViewportOutput, EveryKindOfTargetGetsThePictureAndKeepsWhatItIs) {
    Scratch tmp;
    // The list ends in -o, so each case just appends its target as the value.
    const std::vector<std::string> small = {"render", "--size", "64x48", "-o"};
    Result reference = run({"render", "--size", "64x48", "-o", "ref.png"}, tmp.dir());
    ASSERT_EQ(reference.exit, 0) << reference.err;
    // The other targets are compared with these bytes and not with decoded pixels, so two renders
    // of the same scene have to give identical files.
    const std::string want = readFile(tmp / "ref.png");
    ASSERT_TRUE(isPng(want));

    struct Case {
        const char *name;
        // Prepares the target before the run. Creating a device node usually needs privileges, so
        // a false result skips the case instead of failing it.
        std::function<bool(const fs::path &)> make; // false: cannot here (skipped)
        fs::file_type kind;                         // what the target is afterwards
    } cases[] = {
        {"new file", [](const fs::path &) { return true; }, fs::file_type::regular},
        {"existing file",
         [](const fs::path &p) {
             // The file gets permissions 0600 in advance; the check near the end of the loop
             // proves that writing the picture kept them.
             writeFile(p, "earlier");
             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
             return true;
         },
         fs::file_type::regular},
        {"symlink",
         [](const fs::path &p) {
             // The link holds a relative name, which is resolved from the link's own directory, so
             // it points to the file next to it.
             writeFile(p.parent_path() / "real.png", "earlier");
             fs::create_symlink("real.png", p);
             return true;
         },
         fs::file_type::symlink},
        {"FIFO", [](const fs::path &p) { return mkfifo(p.c_str(), 0600) == 0; },
         fs::file_type::fifo},
        {"device",
         [](const fs::path &p) {
             // A character device like /dev/null (1, 3): takes what is written.
             return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         },
         fs::file_type::character},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind gets its own directory, so the search for leftover files sees nothing from
        // another case.
        Scratch dir;
        const fs::path target = dir / "out.png";
        if (!c.make(target)) {
            std::printf("skipped: %s cannot be made here\n", c.name);
            continue;
        }
        std::string fromFifo;
        std::thread reader;
        // Opening a FIFO for writing waits for a reader and the reverse, while run() blocks this
        // thread until the child ends. The reading therefore has to happen in a second thread.
        if (c.kind == fs::file_type::fifo)
            reader = std::thread([&] { fromFifo = readFile(target); });
        std::vector<std::string> args = small;
        args.push_back(target.string());
        Result r = run(args, dir.dir());
        // The join comes before fromFifo is examined: until then the reader thread may still be
        // writing to it.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "wrote " + target.string() + "\n");
        // symlink_status looks at the link itself. If the program had replaced the link, FIFO or
        // device with a new file, the type found here would be regular.
        EXPECT_EQ(fs::symlink_status(target).type(), c.kind);
        if (c.kind == fs::file_type::regular || c.kind == fs::file_type::symlink) {
            EXPECT_EQ(readFile(target), want);
        }
        if (c.kind == fs::file_type::symlink) {
            // The link must still hold its old text, and the picture must have arrived in the file
            // that it points to.
            EXPECT_EQ(fs::read_symlink(target), "real.png");
            EXPECT_EQ(readFile(dir / "real.png"), want);
        }
        if (c.kind == fs::file_type::fifo) {
            EXPECT_EQ(fromFifo, want);
        }
        if (std::string(c.name) == "existing file") {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // No temporary file left beside it.
        for (const auto &e : fs::directory_iterator(dir.dir()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }

    // "-": the standard output.
    Result out = run({"render", "--size", "64x48", "-o", "-"}, tmp.dir());
    EXPECT_EQ(out.exit, 0) << out.err;
    EXPECT_EQ(out.out, want);
    // With the picture on standard output there is no "wrote" message, and the error stream stays
    // empty.
    EXPECT_EQ(out.err, "");
}

TEST(ViewportOutput, StandardOutputOnATerminalIsRefused) {
    // run() sends standard output to a file, so this test builds a pseudo-terminal and forks for
    // itself. O_NOCTTY keeps the terminal from becoming the controlling terminal of the test
    // program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other side of the pair can be opened only after it has been granted and unlocked, so
    // both calls come before the fork.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a pointer to a static buffer, so the name is copied at once.
    const std::string terminal = ptsname(master);
    Scratch tmp;
    const fs::path err = tmp / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        const int slave = open(terminal.c_str(), O_RDWR);
        // The terminal becomes standard output while errors go to a file, which keeps the message
        // readable for the test after the child has ended.
        if (slave < 0 || dup2(slave, 1) < 0 || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
        execl(kExe.c_str(), kExe.c_str(), "render", "-o", "-", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The master side stays open until the child has ended; closing it earlier would hang up the
    // terminal under the child.
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFile(err), "viewport: will not write a picture to the terminal: redirect the "
                             "standard output or give -o FILE\n");
}

TEST(ViewportOutput, FormatsFollowTheNameOrTheFormatOption) {
    Scratch tmp;
    // The rows cover the ways to choose a format: the extension, --format for a name without one,
    // PNG when nothing decides, and GIF when --turntable asks for several frames. They also cover
    // the spellings -oNAME and --output=NAME. The frames count is used for GIF rows only.
    struct Case {
        std::vector<std::string> args;
        std::string file;
        bool png;
        size_t frames; // of a GIF
    } cases[] = {
        {{"-o", "a.png"}, "a.png", true, 0},
        {{"-ob.gif"}, "b.gif", false, 1},
        {{"-o", "c", "--format", "gif"}, "c", false, 1},
        {{"--output=d"}, "d", true, 0},
        {{"--turntable", "3", "-o", "e"}, "e", false, 3},
        {{"--turntable", "5"}, "viewport.gif", false, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"render", "--size", "64x48"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args, tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "wrote " + c.file + "\n");
        const std::string bytes = readFile(tmp / c.file);
        if (c.png) {
            ASSERT_TRUE(isPng(bytes));
            // A palette display's picture: indexed, the system palette as PLTE.
            EXPECT_EQ(bytes[25], 3);
            // The header chunk takes 8 + 4 + 4 + 13 + 4 = 33 bytes including the signature. The
            // next chunk has its length at 33 and its type at 37, so the palette must come
            // directly after the header.
            EXPECT_EQ(bytes.substr(37, 4), "PLTE");
            continue;
        }
        std::vector<Image> frames;
        int delay = 0;
        ASSERT_TRUE(readGif(tmp / c.file, frames, delay));
        EXPECT_EQ(frames.size(), c.frames);
        if (frames.size() > 1) {
            // Checks that the turntable really turns, since a GIF that repeats one view would
            // still have the right number of frames.
            EXPECT_GT(differences(frames[0], frames[1]), 50);
        }
    }
}

TEST(ViewportOutput, SeveralScenesGoToTheOutputDirectory) {
    Scratch tmp;
    const std::string sample =
        readFile(fs::path(VIEWPORT_SOURCE_DIR) / "host/viewport/scenes/sample.obj");
    writeFile(tmp / "a.obj", sample);
    writeFile(tmp / "b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The length is given because the text contains NUL bytes, at which a plain conversion from a
    // literal would stop. The 8 bytes of the vertex line, 2 NULs and 6 letters make 16, and the
    // literal's own terminator is the 17th.
    writeFile(tmp / "binary.obj", std::string("v 0 0 0\n\0\0binary", 17));
    fs::create_directory(tmp / "out");
    // A scene that fails is reported, the others are still drawn, and the
    // status tells that one failed.
    struct Case {
        // A case gives the arguments, the exit status, the files that must exist and the error
        // text. That text may leave out "wrote" lines, which the loop adds from the list of files.
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> written;
        std::string err;
    } cases[] = {
        {{"a.obj", "b.obj", "-o", "out/"}, 0, {"out/a.png", "out/b.png"}, ""},
        {{"a.obj", "-o", "out"}, 0, {"out/a.png"}, ""},
        {{"a.obj", "b.obj", "--turntable", "2", "-o", "out"}, 0, {"out/a.gif", "out/b.gif"}, ""},
        {{"a.obj", "missing.obj", "binary.obj", "b.obj", "-o", "out/"},
         1,
         {"out/a.png", "out/b.png"},
         "viewport: cannot open 'missing.obj': No such file or directory\n"
         "wrote out/a.png\n"
         "viewport: cannot read 'binary.obj': not a text file\n"},
        {{"missing.obj", "gone.obj", "-o", "out/"},
         1,
         {},
         "viewport: cannot open 'missing.obj': No such file or directory\n"
         "viewport: cannot open 'gone.obj': No such file or directory\n"},
    };
    for (const Case &c : cases) {
        // The directory is emptied before each case, so the count of files at the end belongs to
        // this run alone.
        fs::remove_all(tmp / "out");
        fs::create_directory(tmp / "out");
        std::vector<std::string> args = {"render", "--size", "64x48", "--two-sided"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args, tmp.dir());
        EXPECT_EQ(r.exit, c.exit) << r.err;
        // Builds the expected error stream. "wrote" lines already present in err keep their place
        // between the errors, and the others are added at the end: in the row with four scenes,
        // out/a.png is already there and out/b.png is appended.
        std::string said = c.err;
        for (const std::string &w : c.written) {
            if (said.find("wrote " + w) == std::string::npos) said += "wrote " + w + "\n";
            EXPECT_TRUE(fs::exists(tmp / w)) << w;
        }
        EXPECT_EQ(r.err, said);
        // Counting the entries catches a file that nobody asked for, which the existence checks
        // above would miss.
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(tmp / "out"), {})), c.written.size());
    }
    // The same picture as a single render of the scene.
    ASSERT_EQ(
        run({"render", "a.obj", "--size", "64x48", "--two-sided", "-o", "one.png"}, tmp.dir()).exit,
        0);
    // Renders the same scene as the first of two, to show that drawing several scenes in one
    // process does not change the picture.
    run({"render", "a.obj", "b.obj", "--size", "64x48", "--two-sided", "-o", "out/"}, tmp.dir());
    Image one, many;
    ASSERT_TRUE(readPng(tmp / "one.png", one));
    ASSERT_TRUE(readPng(tmp / "out/a.png", many));
    EXPECT_EQ(differences(one, many), 0);
}

// ---- what comes in ------------------------------------------------------------------

TEST(ViewportInput, EveryKindOfInputReadsAsTheFileItself) {
    Scratch tmp;
    const std::string text = readFile(kData / "quad.obj");
    writeFile(tmp / "quad.obj", text);
    // One expected document serves all the cases, so the output may not depend on the name, the
    // encoding or the kind of the input.
    const std::string want = readFile(kData / "quad.json");
    // UTF-16 with its byte-order mark, little- and big-endian.
    std::string le = "\xff\xfe", be = "\xfe\xff";
    // Widens each byte to a 16-bit unit by adding a zero byte after it for little-endian and
    // before it for big-endian: 'v', 0x76, becomes 76 00 and 00 76. This is correct for ASCII
    // text, whose codes are the same in UTF-16.
    for (char c : text) {
        le += {c, '\0'};
        be += {'\0', c};
    }
    writeFile(tmp / "le.obj", le);
    writeFile(tmp / "be.obj", be);
    // UTF-8 with a byte-order mark in front of the first vertex line.
    writeFile(tmp / "bom.obj", "\xef\xbb\xbf" + text.substr(text.find('\n') + 1));
    // One FIFO serves all cases that need it: it holds no data once both sides have closed, so the
    // next case starts with it empty.
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        fs::path input; // standard input
        bool feedFifo;  // a writer feeds the FIFO
    } cases[] = {
        {"file", {"inspect", "quad.obj", "--json"}, {}, false},
        {"no extension", {"inspect", "fifo", "--json"}, {}, true},
        {"-", {"inspect", "-", "--json"}, tmp / "quad.obj", false},
        {"/dev/stdin from a FIFO", {"inspect", "/dev/stdin", "--json"}, tmp / "fifo", true},
        {"UTF-16 LE", {"inspect", "le.obj", "--json"}, {}, false},
        {"UTF-16 BE", {"inspect", "be.obj", "--json"}, {}, false},
        {"UTF-8 with byte-order mark", {"inspect", "bom.obj", "--json"}, {}, false},
        {"UTF-8 with byte-order mark, standard input",
         {"inspect", "-", "--json"},
         tmp / "bom.obj",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::thread writer;
        // The writer needs its own thread because its open waits for the program to open the FIFO,
        // and this thread is busy inside run().
        if (c.feedFifo) writer = std::thread([&] { writeFile(tmp / "fifo", text); });
        Result r = run(c.args, tmp.dir(), c.input);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
    }
    // A scene from a pipe or a FIFO renders as the file does; the private
    // copy is gone afterwards.
    ASSERT_EQ(run({"render", "quad.obj", "--size", "64x48", "-o", "file.png"}, tmp.dir()).exit, 0);
    Image a;
    ASSERT_TRUE(readPng(tmp / "file.png", a));
    Scratch temp;
    // Set in this process because the child inherits its environment. A separate directory for
    // temporary files means that anything found there afterwards was left by the program.
    setenv("TMPDIR", temp.dir().c_str(), 1);
    struct Piped {
        std::vector<std::string> args;
        fs::path input;
    } piped[] = {
        {{"render", "-", "--size", "64x48", "-o", "pipe.png"}, tmp / "fifo"},
        {{"render", "fifo", "--size", "64x48", "-o", "pipe.png"}, {}},
    };
    for (const Piped &p : piped) {
        SCOPED_TRACE(p.args[1]);
        // Fed both ways, the FIFO as standard input and the FIFO named on the command line, the
        // program must draw what it draws from the regular file.
        std::thread writer([&] { writeFile(tmp / "fifo", text); });
        Result r = run(p.args, tmp.dir(), p.input);
        writer.join();
        EXPECT_EQ(r.exit, 0) << r.err;
        Image b;
        ASSERT_TRUE(readPng(tmp / "pipe.png", b));
        EXPECT_EQ(differences(a, b), 0);
    }
    // An anonymous pipe, as `cat quad.obj | viewport render /dev/stdin`.
    for (const char *name : {"/dev/stdin", "-"}) {
        SCOPED_TRACE(name);
        // The last argument makes run() connect a real pipe holding the text, which takes
        // precedence over the empty input path.
        Result r = run({"render", name, "--size", "64x48", "-o", "pipe.png"}, tmp.dir(), {}, &text);
        EXPECT_EQ(r.exit, 0) << r.err;
        Image b;
        ASSERT_TRUE(readPng(tmp / "pipe.png", b));
        EXPECT_EQ(differences(a, b), 0);
    }
    // Environment changes last beyond the test, so the variable is removed again. The directory
    // must be empty after all four renders.
    unsetenv("TMPDIR");
    EXPECT_TRUE(temp.entries().empty());
    // The CYC kind from the content.
    writeFile(tmp / "colours", readFile(kData / "three.cyc"));
    Result cyc = run({"inspect", "colours", "--json"}, tmp.dir());
    EXPECT_EQ(cyc.out, readFile(kData / "three.json"));
}

TEST(ViewportInput, AnInterruptRemovesThePrivateCopy) {
    // The copy of a FIFO's text is being made while the writer holds it
    // open; each way of ending the process from outside then leaves no file
    // behind.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        Scratch tmp, temp;
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
        // TMPDIR is set before the fork so that the child inherits it, and removed from the parent
        // right afterwards.
        setenv("TMPDIR", temp.dir().c_str(), 1);
        // run() returns only after the program has ended, so this test forks for itself to be able
        // to send a signal in the middle of the work.
        pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
            execl(kExe.c_str(), kExe.c_str(), "render", (tmp / "fifo").c_str(), "-o",
                  (tmp / "x.png").c_str(), nullptr);
            _exit(127);
        }
        unsetenv("TMPDIR");
        // This open returns once the program has opened the FIFO for reading, which orders the two
        // processes without a delay.
        std::ofstream writer(tmp / "fifo", std::ios::binary);
        // One line is sent and the stream stays open. Without an end of file the program has to
        // keep waiting for more, so the signal arrives while the copy is unfinished.
        writer << "v 0 0 0\n" << std::flush;
        // Waits until the private copy exists. A signal sent earlier would find nothing to remove
        // and the test would prove nothing.
        while (temp.entries().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The process must be seen to die of that same signal. Cleaning up and then exiting with
        // an ordinary status would not satisfy this, since callers such as shells tell the two
        // apart.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_TRUE(temp.entries().empty());
        EXPECT_FALSE(fs::exists(tmp / "x.png"));
    }
}

TEST(ViewportInput, EndlessInputIsCutOffWithOneClearError) {
    Scratch tmp, temp;
    std::string lines;
    // Each line has 8 bytes, so 393,216 of them make exactly 3 MiB, well past the limit of 1 MiB
    // set below.
    while (lines.size() < (3u << 20))
        lines += "v 0 0 0\n";
    writeFile(tmp / "long.obj", lines);
    setenv("TMPDIR", temp.dir().c_str(), 1);
    // The limit is counted in MiB. With a low value the test can reach it with a small file.
    setenv("VIEWPORT_INPUT_LIMIT", "1", 1);
    // The same file is given through standard input, where the limit applies, and then by name,
    // where it does not. The second run must succeed although the limit is still set.
    Result r = run({"render", "-", "-o", "x.png"}, tmp.dir(), tmp / "long.obj");
    // A regular file is read where it is, whatever its size.
    Result file = run({"render", "long.obj", "-o", "y.png"}, tmp.dir());
    // Both variables are removed before the checks, so that later tests in this process run with
    // the defaults.
    unsetenv("VIEWPORT_INPUT_LIMIT");
    unsetenv("TMPDIR");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "viewport: cannot read 'standard input': it goes on past 1 MiB, the most "
                     "viewport copies (VIEWPORT_INPUT_LIMIT sets another, in MiB)\n");
    EXPECT_TRUE(temp.entries().empty());
    EXPECT_FALSE(fs::exists(tmp / "x.png"));
    EXPECT_EQ(file.exit, 0) << file.err;
}

TEST(ViewportOutput, FullDiskGivesOneClearError) {
    Scratch tmp;
    // /dev/full accepts being opened and fails each write with "no space left". The three commands
    // send a PNG, a single GIF frame and an animation to it, so each way of writing must notice
    // the failure.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"render", "-o", "/dev/full"},
          std::vector<std::string>{"render", "-o", "/dev/full", "--format", "gif"},
          std::vector<std::string>{"render", "-o", "/dev/full", "--turntable", "2", "--format",
                                   "gif"}}) {
        SCOPED_TRACE(args.back());
        Result r = run(args, tmp.dir());
        EXPECT_EQ(r.exit, 1);
        // Exactly one newline means one message, even if several writes fail along the way.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("viewport: cannot write '/dev/full': ", 0), 0u) << r.err;
        // Two wordings are accepted, because the reason may be the system's error text or a
        // message of another origin.
        EXPECT_TRUE(r.err.find("No space left on device") != std::string::npos ||
                    r.err.find("disk full") != std::string::npos)
            << r.err;
    }
}

TEST(ViewportInput, WarningsCountWhatThePictureDoesNotShowAndStrictFails) {
    Scratch tmp;
    // Six corners of two unit squares side by side: 1 to 4 at (0,0), (1,0), (0,1) and (1,1), then
    // 5 at (2,1) and 6 at (2,0). Corners 1, 2 and 6 lie on one line, and 1 3 2 runs clockwise when
    // seen from +z.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\nv 2 0 0\n";
    // In the last row, 9 and 0 name no vertex, and -7 counts back past the first of six, which
    // makes three lines with missing vertices. The line ending in 99 has five corners and is
    // counted for that alone, since its fifth corner is dropped before it could be missed.
    struct Case {
        const char *file;
        std::string content;
        std::vector<std::string> warnings; // after "viewport: warning: "
        // The default lets a row end after its warnings when it needs no further options.
        std::vector<std::string> options = {};
    } cases[] = {
        {"fine.obj", tri + "f 1 2 3\n", {}},
        {"empty.obj", "", {"'empty.obj' has no faces to draw (0 vertices)"}},
        {"points.obj", tri, {"'points.obj' has no faces to draw (6 vertices)"}},
        // Open: seen from behind and drawn.
        {"away.obj", tri + "f 1 3 2\nf 2 3 4\n", {}},
        {"away.obj",
         tri + "f 1 3 2\nf 2 3 4\n",
         {"no face of 'away.obj' was drawn: 2 facing away from the camera (try --two-sided)"},
         {"--cull"}},
        {"flat.obj",
         tri + "f 1 2 3\nf 1 2 2\nf 1 2 6\n",
         {"2 faces of 'flat.obj' have no area (corners repeated or in one line) and cannot be "
          "drawn"}},
        {"dot.obj",
         tri + "f 1 2 3\nf 2 6 5\n",
         {"no face of 'dot.obj' was drawn: 2 smaller than a pixel or seen edge-on (try a larger "
          "--size or a nearer --camera)"},
         {"--size", "1x1"}},
        {"long.obj",
         tri + "f 1 2 4 3\nf 1 2 5 4 3\nf 1 6 5 4 3 2\n",
         {"2 face lines of 'long.obj' have more than four corners: facetry keeps the first four "
          "of each"}},
        {"missing.obj",
         tri + "f 1 2 3\nf 1 2 9\nf 1 2 3 0\nf 4 5 -7\nf 1 2 3 4 99\n",
         {"1 face line of 'missing.obj' has more than four corners: facetry keeps the first four "
          "of each",
          "3 face lines of 'missing.obj' name vertices that do not exist: their faces are left "
          "out"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(tmp / c.file, c.content);
        std::string expected;
        for (const std::string &w : c.warnings)
            expected += "viewport: warning: " + w + "\n";
        // Both runs must print the same text and still write the picture; --strict changes the
        // exit status to 1, and does so only when there was a warning.
        for (bool strict : {false, true}) {
            std::vector<std::string> args = {"render", c.file,  "--camera", "0,0",
                                             "--size", "64x48", "-o",       "x.png"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (strict) args.push_back("--strict");
            Result r = run(args, tmp.dir());
            EXPECT_EQ(r.exit, strict && !c.warnings.empty() ? 1 : 0);
            EXPECT_EQ(r.err, expected + "wrote x.png\n");
        }
    }
    // Two-sided draws what faced away, as the default does for an open mesh,
    // and says nothing.
    Result two = run({"render", "away.obj", "--camera", "0,0", "--two-sided", "--size", "64x48",
                      "-o", "two.png"},
                     tmp.dir());
    EXPECT_EQ(two.err, "wrote two.png\n");
    ASSERT_EQ(run({"render", "away.obj", "--camera", "0,0", "--size", "64x48", "-o", "auto.png"},
                  tmp.dir())
                  .exit,
              0);
    Image culled, drawn, byDefault;
    ASSERT_TRUE(readPng(tmp / "auto.png", byDefault));
    ASSERT_TRUE(
        run({"render", "away.obj", "--camera", "0,0", "--cull", "--size", "64x48", "-o", "one.png"},
            tmp.dir())
            .exit == 0);
    ASSERT_TRUE(readPng(tmp / "one.png", culled));
    ASSERT_TRUE(readPng(tmp / "two.png", drawn));
    // The culled picture shows no faces and the two-sided one shows both, so more than 200 of the
    // 3,072 pixels must differ. This also proves that the equality below does not compare two
    // empty pictures.
    EXPECT_GT(differences(culled, drawn), 200);
    EXPECT_EQ(differences(byDefault, drawn), 0);
}

TEST(ViewportInput, CaptionIsLatin1WithAQuestionMarkForTheRest) {
    Scratch tmp;
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // The same scene under names that differ in one character.
    const char *names[] = {"b\xc3\xb5x.obj", "b\xc3\x83\xc2\xb5x.obj", "b\xe2\x82\xacx.obj",
                           "b?x.obj"};
    std::vector<Image> pictures;
    // The names go straight to the program without a shell, so the question mark in the last one
    // is an ordinary character. The pictures keep the order of the names for the comparisons
    // below.
    for (const char *name : names) {
        writeFile(tmp / name, tri);
        ASSERT_EQ(run({"render", name, "--size", "160x90", "-o", "x.png"}, tmp.dir()).exit, 0);
        Image img;
        ASSERT_TRUE(readPng(tmp / "x.png", img));
        pictures.push_back(img);
    }
    EXPECT_GT(differences(pictures[0], pictures[1]), 0); // õ is one character, not Ã and µ
    EXPECT_EQ(differences(pictures[2], pictures[3]), 0); // € has no Latin-1 code
}

// ---- inspect --------------------------------------------------------------------

TEST(ViewportInspect, JsonDocumentsOfSmallFiles) {
    struct Case {
        const char *file;
        const char *expected;
    } cases[] = {
        {"quad.obj", "quad.json"},
        {"nonfinite.obj", "nonfinite.json"},
        {"three.cyc", "three.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = run({"inspect", (kData / c.file).string(), "--json"}, kData);
        EXPECT_EQ(r.exit, 0) << r.err;
        // The document is compared byte for byte, so the order of the fields, the spacing and the
        // number format are all part of what is fixed here.
        EXPECT_EQ(r.out, readFile(kData / c.expected));
        EXPECT_EQ(r.err, "");
    }
}

TEST(ViewportInspect, TextListsCountsBoundsAndFrameColours) {
    // The program runs inside the data directory with a bare file name, because the output repeats
    // the name as it was given.
    Result obj = run({"inspect", "quad.obj"}, kData);
    EXPECT_EQ(obj.exit, 0);
    EXPECT_EQ(obj.out, "quad.obj: 1 node\n"
                       "node \"WaveObj\": 5 vertices, 5 texture vertices, 3 faces\n"
                       "  bounding box (-10, 0, -5) to (10, 40, 55)\n");
    Result cyc = run({"inspect", "three.cyc"}, kData);
    EXPECT_EQ(cyc.exit, 0);
    EXPECT_EQ(cyc.out, "three.cyc: 64 x 48, 3 frames\n"
                       "frame 0: 65280 0 0 65535\n"
                       "frame 1: 0 65280 0 65535\n"
                       "frame 2: 0 0 65280 65535\n");
}

// ---- help and errors ------------------------------------------------------------

TEST(ViewportCommandLine, HelpAndVersion) {
    Scratch tmp;
    struct Case {
        std::vector<std::string> args;
        // Just the beginning is compared, so help texts can grow and the minor version can change
        // without touching the test.
        const char *starts;
    } cases[] = {
        {{"--help"}, "usage: viewport COMMAND"},
        {{"render", "--help"}, "usage: viewport render"},
        {{"render", "scene.obj", "--mode", "wire", "-h"}, "usage: viewport render"},
        {{"inspect", "--help"}, "usage: viewport inspect"},
        {{"--version"}, "viewport 1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(c.args, tmp.dir());
        EXPECT_EQ(r.exit, 0);
        // The first match must be at position 0, which makes this a prefix test. One row names a
        // scene that does not exist and still gets help, so -h has to be acted on before any file
        // is opened.
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(tmp.entries().empty());
}

TEST(ViewportCommandLine, EveryErrorIsOneLineWithItsExitCodeAndNoOutputFile) {
    Scratch tmp;
    // These files each break one rule of the format: a different header, a component above 255,
    // fewer colours than promised, a frame count of 0, and a width of 65536, whose low 16 bits are
    // 0. Colours are counted from 0, so the 300 on the second colour line is reported as colour 1.
    writeFile(tmp / "bad-header.cyc", "CYC FILE 1.1 HEADER\n4 4 1\n1 2 3\n");
    writeFile(tmp / "bad-colour.cyc", "CYC FILE 1.0 HEADER\n4 4 2\n1 2 3\n1 300 3\n");
    writeFile(tmp / "short.cyc", "CYC FILE 1.0 HEADER\n4 4 3\n1 2 3\n");
    writeFile(tmp / "no-frames.cyc", "CYC FILE 1.0 HEADER\n4 4 0\n");
    writeFile(tmp / "wide.cyc", "CYC FILE 1.0 HEADER\n65536 4 1\n1 2 3\n");
    writeFile(tmp / "empty.cyc", "");
    writeFile(tmp / "notes.txt", "hello\n");
    // The explicit length keeps the bytes after the first NUL: 15 up to the newline, 2 NULs, 6
    // letters and the terminator make 24.
    writeFile(tmp / "binary.obj", std::string("\x01\x02\xff\xfe v f f 1 2\n\0\0binary", 24));
    fs::create_directory(tmp / "folder");
    // Has the same file name as notes.txt one level up, so that both scenes would be drawn to the
    // same picture and the program has to refuse them.
    writeFile(tmp / "folder" / "notes.txt", "hello\n");
    const std::string three = (kData / "three.cyc").string();
    // Status 2 is for a command line that is wrong in itself, and those messages end by pointing
    // to the help. Status 1 is for a request that was understood but could not be carried out,
    // such as a missing file or a frame out of range. A new row should keep to this division.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{}, 2, "no command given (see 'viewport --help')"},
        {{"draw"}, 2, "unknown command 'draw' (see 'viewport --help')"},
        {{"--fast"}, 2, "unknown option '--fast' (see 'viewport --help')"},
        {{"render", "--fast"},
         2,
         "unknown option '--fast' for render (see 'viewport render --help')"},
        {{"render", "a.obj"}, 1, "cannot open 'a.obj': No such file or directory"},
        {{"render", "-o", "x.jpg"},
         2,
         "cannot tell the picture format of 'x.jpg': viewport writes PNG (.png) and GIF (.gif); "
         "name one, or give --format png|gif (see 'viewport render --help')"},
        {{"render", "-ox.gif", "--format", "png"},
         2,
         "'x.gif' names a GIF picture, but --format asks for png (see 'viewport render --help')"},
        {{"render", "--format", "bmp"},
         2,
         "--format takes png or gif, not 'bmp' (see 'viewport render --help')"},
        {{"render", "--turntable", "0"},
         2,
         "--turntable wants a number of frames from 1 to 3600, not '0' (see 'viewport render "
         "--help')"},
        {{"render", "--turntable", "8", "-o", "spin.png"},
         2,
         "--turntable writes an animated GIF: give -o a name ending in .gif (see 'viewport "
         "render --help')"},
        {{"render", "--background", "1,2"},
         2,
         "--background wants RED,GREEN,BLUE from 0 to 255, such as 51,51,51, not '1,2' (see "
         "'viewport render --help')"},
        {{"render", "--light", "up"},
         2,
         "--light wants AZIMUTH,ELEVATION in degrees, such as -35,40, not 'up' (see 'viewport "
         "render --help')"},
        {{"render", "a.obj", "b.obj", "-o", "-"},
         2,
         "several scenes need an output directory, not the standard output (see 'viewport "
         "render --help')"},
        {{"render", "-", "-", "-o", "out/"},
         2,
         "the standard input can be read only once (see 'viewport render --help')"},
        {{"render", "binary.obj"}, 1, "cannot read 'binary.obj': not a text file"},
        {{"inspect", "binary.obj"}, 1, "cannot read 'binary.obj': not a text file"},
        {{"render", "notes.txt", "folder/notes.txt"},
         1,
         "'notes.txt' and 'folder/notes.txt' would both go to './notes.png'"},
        {{"render", "--mode", "shiny"},
         2,
         "unknown mode 'shiny' (wire, hidden, flat, smooth or textured) (see 'viewport render "
         "--help')"},
        {{"render", "--mode"}, 2, "option --mode needs a value (see 'viewport render --help')"},
        {{"render", "--size", "640"},
         2,
         "--size wants WIDTHxHEIGHT in whole pixels, such as 640x480, not '640' (see 'viewport "
         "render --help')"},
        {{"render", "--size", "0x10"},
         2,
         "--size wants WIDTHxHEIGHT in whole pixels, such as 640x480, not '0x10' (see "
         "'viewport render --help')"},
        {{"render", "--size=800x65536"},
         2,
         "size 800x65536 is too tall: a window is at most 65535 pixels high (see 'viewport "
         "render --help')"},
        {{"render", "--size=9000x8000"},
         2,
         "size 9000x8000 is too large: a picture has at most 67108864 pixels (8192x8192) (see "
         "'viewport render --help')"},
        {{"render", "--up", "W"},
         2,
         "--up takes an axis, +X, -X, +Y, -Y, +Z or -Z, not 'W' (see 'viewport render --help')"},
        {{"render", "--caption", "long"},
         2,
         "--caption takes full, name or none, not 'long' (see 'viewport render --help')"},
        {{"render", "--cull", "--two-sided"},
         2,
         "--two-sided and --cull exclude each other (see 'viewport render --help')"},
        {{"render", "--watch"},
         2,
         "unknown option '--watch' for render (see 'viewport render --help')"},
        {{"view", "-", "--watch"},
         2,
         "--watch reads the scene's file again, and the standard input has none (see 'viewport "
         "view --help')"},
        {{"render", "--camera", "10"},
         2,
         "--camera wants AZIMUTH,ELEVATION[,DISTANCE] in degrees (and a distance above 0), such "
         "as 35,25, not '10' (see 'viewport render --help')"},
        {{"render", "--camera", "10,20,-5"},
         2,
         "--camera wants AZIMUTH,ELEVATION[,DISTANCE] in degrees (and a distance above 0), such "
         "as 35,25, not '10,20,-5' (see 'viewport render --help')"},
        {{"render", "--frame", "1"},
         2,
         "--frame needs --cyc FILE.cyc (see 'viewport render --help')"},
        {{"render", "--frames", "some", "--cyc", three},
         2,
         "--frames takes only 'all', not 'some' (use --frame N for one) (see 'viewport render "
         "--help')"},
        {{"render", "--cyc", three, "--frame", "1", "--frames", "all"},
         2,
         "--frame and --frames all exclude each other (see 'viewport render --help')"},
        {{"render", "--cyc", three, "--mode", "flat"},
         2,
         "--cyc colours the checker texture and needs --mode textured (see 'viewport render "
         "--help')"},
        {{"render", "--cyc", three, "--frames", "all", "-o", "anim.png"},
         2,
         "--frames all writes an animated GIF: give -o a name ending in .gif (see 'viewport "
         "render --help')"},
        {{"inspect"}, 2, "inspect needs a FILE (see 'viewport inspect --help')"},
        {{"inspect", "a.obj", "--yaml"},
         2,
         "unknown option '--yaml' for inspect (see 'viewport inspect --help')"},
        {{"render", "missing.obj"}, 1, "cannot open 'missing.obj': No such file or directory"},
        {{"render", "folder"}, 1, "cannot read 'folder': Is a directory"},
        {{"render", "-o", "nowhere/"},
         1,
         "cannot write 'nowhere/sample.png': No such file or directory"},
        {{"render", "-o", "nowhere/out.png"},
         1,
         "cannot write 'nowhere/out.png': No such file or directory"},
        {{"render", "--cyc", "missing.cyc"},
         1,
         "cannot open 'missing.cyc': No such file or directory"},
        {{"render", "--cyc", "bad-header.cyc"},
         1,
         "cycle refuses 'bad-header.cyc': header text differs"},
        {{"render", "--cyc", "empty.cyc"}, 1, "cycle refuses 'empty.cyc': the file is empty"},
        {{"render", "--cyc", "no-frames.cyc"},
         1,
         "cycle refuses 'no-frames.cyc': frame count 0 is below 1"},
        {{"render", "--cyc", "wide.cyc"},
         1,
         "cycle refuses 'wide.cyc': width 65536 is 0 in 16 bits"},
        {{"render", "--cyc", "bad-colour.cyc", "--frame", "1"},
         1,
         "cycle refuses 'bad-colour.cyc': colour 1 has a component outside 0 to 255"},
        {{"render", "--cyc", "short.cyc", "--frames", "all"},
         1,
         "cycle refuses 'short.cyc': colour 1 of 3 missing"},
        {{"render", "--cyc", three, "--frame", "3"},
         1,
         "frame 3 is out of range: '" + three + "' has 3 frames (0 to 2)"},
        {{"render", "--cyc", three, "--frame", "-1"},
         1,
         "frame -1 is out of range: '" + three + "' has 3 frames (0 to 2)"},
        {{"inspect", "missing.obj"}, 1, "cannot open 'missing.obj': No such file or directory"},
        {{"inspect", "bad-header.cyc"}, 1, "cycle refuses 'bad-header.cyc': header text differs"},
        {{"inspect", "short.cyc", "--json"}, 1, "cycle refuses 'short.cyc': colour 1 of 3 missing"},
    };
    for (const Case &c : cases) {
        // Joins the arguments for the trace, since a failure inside the loop would otherwise not
        // tell which row it belongs to.
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        Result r = run(c.args, tmp.dir());
        EXPECT_EQ(r.exit, c.exit);
        // The whole stream must be this one line, which rules out a second message or a warning
        // before it.
        EXPECT_EQ(r.err, "viewport: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Nothing written: no picture, no temporary file.
    EXPECT_EQ(tmp.entries(), (std::vector<std::string>{
                                 "bad-colour.cyc", "bad-header.cyc", "binary.obj", "empty.cyc",
                                 "folder", "no-frames.cyc", "notes.txt", "short.cyc", "wide.cyc"}));
}

TEST(ViewportCommandLine, FailedRenderKeepsAnEarlierPicture) {
    Scratch tmp;
    writeFile(tmp / "viewport.png", "earlier");
    // The frame number is beyond the three in the file, so the run fails after the output name is
    // settled. The earlier picture must keep its content, so the target may not be truncated
    // before a new picture is ready.
    Result r = run({"render", "--cyc", (kData / "three.cyc").string(), "--frame", "7"}, tmp.dir());
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(readFile(tmp / "viewport.png"), "earlier");
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"viewport.png"});
}

// ---- materials, textures, vertex colours and lines -------------------------------

const fs::path kLook = kData / "look";

// Pixel (x, y) of a picture.
struct Rgb {
    // Plain ints, so that differences between components can be negative and comparisons with
    // margins do not wrap around.
    int r, g, b;
};
Rgb pixel(const Image &img, int x, int y) {
    // Rows are packed with three bytes per pixel: in a picture 160 wide, pixel (2, 1) starts at
    // (160 + 2) * 3 = 486. Nothing checks the range here, so callers keep x and y inside the
    // picture.
    const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * 3;
    return {img.rgb[at], img.rgb[at + 1], img.rgb[at + 2]};
}

// Where the model lies: the box of pixels unlike the background (the
// corner pixel) above the caption's band.
struct Box {
    // The box starts inside out, so the first model pixel sets all four sides. If there is none,
    // x1 stays -1 and the width is negative, and the checks for a minimum size fail as they
    // should.
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
// Leaves out the lowest 24 rows by default, because the caption there would stretch the box. The
// result is inclusive on all sides.
Box modelBox(const Image &img, int band = 24) {
    const Rgb bg = pixel(img, 0, 0);
    Box b;
    for (int y = 0; y < img.height - band; ++y)
        for (int x = 0; x < img.width; ++x) {
            const Rgb p = pixel(img, x, y);
            if (p.r == bg.r && p.g == bg.g && p.b == bg.b) continue;
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

// Counts the pixels whose colour is mostly of one primary (0 red, 1 green,
// 2 blue): that component well lit, the other two dark.
int primaryPixels(const Image &img, int which) {
    int n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        const int c[3] = {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
        // The gap between 100 and 40 sorts out mixed colours: (120, 30, 40) counts as red, while
        // white, grey and yellow count for no primary.
        bool ok = c[which] >= 100;
        for (int k = 0; k < 3; ++k)
            if (k != which && c[k] > 40) ok = false;
        n += ok;
    }
    return n;
}

// Renders a scene of the look directory to out.png in tmp and decodes it into img. The file is
// overwritten by the next call, so tests that need two pictures keep them in separate Image
// objects.
Result renderLook(const std::string &scene, const std::vector<std::string> &extra,
                  const Scratch &tmp, Image &img) {
    std::vector<std::string> args = {"render", (kLook / scene).string(), "--size", "160x120", "-o",
                                     "out.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = run(args, tmp.dir());
    // A success without a readable picture becomes -2, so a caller that checks the exit status has
    // checked the picture as well. After a failed run img keeps its former content.
    if (r.exit == 0 && !readPng(tmp / "out.png", img)) r.exit = -2;
    return r;
}

TEST(ViewportLook, TexturesShowTheirOwnTexelsInEachFace) {
    // The 2 x 2 texture (red, green over blue, white), read nearest: each
    // quarter of the square shows its texel; the two squares that share an
    // edge across a seam each show their own island (the left square the
    // right column, the right square the left one).
    struct Probe {
        // Positions are fractions of the model's box and not pixels, so they do not depend on
        // where the camera places the model.
        float fx, fy; // within the model's box, from its upper left
        Rgb want;
    };
    struct Case {
        const char *scene;
        std::vector<Probe> probes;
    };
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    const Case cases[] = {
        {"textured_quad.obj",
         {{0.25f, 0.25f, red}, {0.75f, 0.25f, green}, {0.25f, 0.75f, blue}, {0.75f, 0.75f, white}}},
        {"seam_pair.obj",
         {{0.2f, 0.25f, green},
          {0.2f, 0.75f, white},
          {0.3f, 0.25f, green},
          {0.8f, 0.25f, red},
          {0.7f, 0.75f, blue},
          {0.6f, 0.25f, red}}},
    };
    Scratch tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scene);
        Image img;
        // Nearest filtering keeps the texels from blending. The camera and the light both come
        // from straight ahead, so shading changes the colours little.
        Result r = renderLook(
            c.scene,
            {"--mode", "textured", "--filter", "nearest", "--camera", "0,0", "--light", "0,0"}, tmp,
            img);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "wrote out.png\n");
        const Box b = modelBox(img);
        // A box this wide proves that the model was drawn and that neighbouring probes fall on
        // different pixels.
        ASSERT_GT(b.x1 - b.x0, 20);
        for (const Probe &p : c.probes) {
            // For a box from 40 to 120, a fraction of 0.25 gives 40 + int(0.25 * 80) = 60.
            const int x = b.x0 + int(p.fx * float(b.x1 - b.x0));
            const int y = b.y0 + int(p.fy * float(b.y1 - b.y0));
            const Rgb got = pixel(img, x, y);
            // The tolerance of 40 absorbs shading and the rounding to palette colours, and still
            // separates the four texels, whose components are 0 or 255.
            EXPECT_NEAR(got.r, p.want.r, 40) << x << "," << y;
            EXPECT_NEAR(got.g, p.want.g, 40) << x << "," << y;
            EXPECT_NEAR(got.b, p.want.b, 40) << x << "," << y;
        }
    }
}

TEST(ViewportLook, MaterialAndVertexColoursReachThePicture) {
    struct Case {
        const char *scene;
        std::vector<std::string> args;
        // False is a requirement too: that primary must be practically absent. The last row uses
        // this to show that flat mode leaves the vertex colours out.
        bool red, green, blue;
    };
    const Case cases[] = {
        {"two_materials_cube.obj", {}, true, false, true},
        {"two_materials_cube.obj", {"--mode", "flat"}, true, false, true},
        {"two_materials_cube.obj", {"--mode", "textured"}, true, false, true},
        {"vertex_colours.obj", {"--camera", "0,0"}, true, true, true},
        {"vertex_colours.obj", {"--camera", "0,0", "--mode", "flat"}, false, false, false},
    };
    Scratch tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + (c.args.empty() ? "" : c.args.back()));
        Image img;
        Result r = renderLook(c.scene, c.args, tmp, img);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "wrote out.png\n");
        const bool want[3] = {c.red, c.green, c.blue};
        for (int k = 0; k < 3; ++k) {
            // More than 40 pixels count as present and fewer than 5 as absent. A count in between
            // fails either way, so a borderline picture is not accepted.
            if (want[k])
                EXPECT_GT(primaryPixels(img, k), 40) << k;
            else
                EXPECT_LT(primaryPixels(img, k), 5) << k;
        }
    }
}

TEST(ViewportLook, LinesAreDrawnAndHiddenBehindFaces) {
    // The same square without its lines: what differs is the lines, in one
    // colour: the one in front of the square (in its upper half), and the
    // one behind it (in its lower half) only where no face hides it.
    Scratch tmp;
    // bare receives the lines of the scene that do not start with "l ", each ended by a newline,
    // so the two scenes differ just in their line elements.
    std::string text = readFile(kLook / "lines.obj"), bare;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("l ", 0) != 0) bare += line + "\n";
    writeFile(tmp / "bare.obj", bare);
    struct Case {
        const char *mode;
        bool behindShown;
    };
    // Wire mode fills no faces, so nothing hides the line at the back and it must show there. In
    // the two filled modes it must be covered completely.
    for (const Case c : {Case{"smooth", false}, Case{"flat", false}, Case{"wire", true}}) {
        const char *mode = c.mode;
        SCOPED_TRACE(mode);
        Image with, without;
        Result r = renderLook("lines.obj", {"--camera", "0,0", "--mode", mode}, tmp, with);
        ASSERT_EQ(r.exit, 0) << r.err;
        r = run({"render", "bare.obj", "--size", "160x120", "-o", "bare.png", "--camera", "0,0",
                 "--mode", mode},
                tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        ASSERT_TRUE(readPng(tmp / "bare.png", without));
        // The box is measured in the picture without lines, because a line that reaches past the
        // square would move its edges and its middle.
        const Box square = modelBox(without);
        const int middle = (square.y0 + square.y1) / 2;
        int above = 0, below = 0;
        std::set<std::tuple<int, int, int>> colours;
        // The caption rows are left out because the two files have different names, and their
        // captions differ for that reason alone.
        for (int y = 0; y < with.height - 24; ++y)
            for (int x = 0; x < with.width; ++x) {
                const Rgb a = pixel(with, x, y), b = pixel(without, x, y);
                if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
                // The conditional picks one of the two counters and increments it: rows above the
                // middle belong to the line in front, the others to the line behind.
                ++(y < middle ? above : below);
                colours.insert({a.r, a.g, a.b});
            }
        EXPECT_GT(above, 40);
        if (c.behindShown)
            EXPECT_GT(below, 40);
        else
            EXPECT_EQ(below, 0);
        // The colours are taken from the picture with lines. One single value means that the lines
        // are drawn in a uniform colour and that the faces around them did not change.
        EXPECT_EQ(colours.size(), 1u);
    }

    // Lines that come only after the first 64 KiB of the file are drawn too.
    std::string padded = bare;
    // Comments fill the file to at least 80,000 bytes, past the 65,536 of the first 64 KiB, before
    // any line element appears.
    while (padded.size() < 80000)
        padded += "# a comment to push the lines further down the file\n";
    // The search finds the newline before the first line element, and adding 1 steps over it,
    // since the padding already ends with one.
    padded += text.substr(text.find("\nl ") + 1);
    writeFile(tmp / "late.obj", padded);
    Image late, early;
    ASSERT_EQ(run({"render", "late.obj", "--size", "160x120", "-o", "late.png", "--camera", "0,0"},
                  tmp.dir())
                  .exit,
              0);
    ASSERT_EQ(renderLook("lines.obj", {"--camera", "0,0"}, tmp, early).exit, 0);
    ASSERT_TRUE(readPng(tmp / "late.png", late));
    // Above the caption, which names the file, the pictures are the same.
    int differing = 0;
    // Compared pixel by pixel and not with differences(), which would include the captions with
    // their different file names.
    for (int y = 0; y < late.height - 24; ++y)
        for (int x = 0; x < late.width; ++x) {
            const Rgb a = pixel(late, x, y), b = pixel(early, x, y);
            differing += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(differing, 0);
}

TEST(ViewportLook, MissingFilesAreOneWarningEachAndTheSceneIsDrawn) {
    struct Case {
        const char *scene;
        std::vector<std::string> args;
        const char *names; // what the one warning names
    };
    const Case cases[] = {
        {"missing_library.obj", {}, "material library 'nothere.mtl'"},
        {"missing_library.obj", {"--mode", "textured"}, "material library 'nothere.mtl'"},
        {"missing_texture.obj", {"--mode", "textured"}, "texture 'textures/nothere.png'"},
    };
    Scratch tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scene);
        Image img;
        Result r = renderLook(c.scene, c.args, tmp, img);
        ASSERT_EQ(r.exit, 0) << r.err;
        // Two newlines are one warning and the "wrote" message, so the same missing file may not
        // be reported once for each face or material that uses it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.err.rfind("viewport: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("wrote out.png\n"), std::string::npos) << r.err;
        // x1 is above 0 only if pixels other than the background were found, which shows that the
        // scene was drawn in spite of the warning.
        EXPECT_GT(modelBox(img).x1, 0);
        std::vector<std::string> strict = c.args;
        strict.push_back("--strict");
        // With --strict the same warning turns the exit status into 1.
        EXPECT_EQ(renderLook(c.scene, strict, tmp, img).exit, 1);
    }
    // Outside textured mode no texture is read, so none is missed.
    Image img;
    Result r = renderLook("missing_texture.obj", {}, tmp, img);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "wrote out.png\n");

    // Materials that the libraries read do not define are one warning; a
    // file that names no library ("usemtl Default", as many exporters
    // write) gets none.
    const std::string square = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nf 1 2 3\n";
    // The library is copied next to the scenes, because mtllib names it without a directory.
    writeFile(tmp / "look.mtl", readFile(kLook / "look.mtl"));
    // Of the three materials used here, "red" must not appear in the warning; the other two are
    // counted and named in the order of their use.
    writeFile(tmp / "undefined.obj",
              "mtllib look.mtl\nusemtl red\nusemtl nothere\nusemtl gone\n" + square);
    writeFile(tmp / "nolibrary.obj", "usemtl Default\n" + square);
    r = run({"render", "undefined.obj", "-o", "u.png"}, tmp.dir());
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "viewport: warning: 2 materials of 'undefined.obj' are not defined in its "
                     "material libraries ('nothere', 'gone'): drawn in the default colour\n"
                     "wrote u.png\n");
    r = run({"render", "nolibrary.obj", "-o", "n.png"}, tmp.dir());
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "wrote n.png\n");
}

TEST(ViewportLook, TheDocsPictureOfTheTexturedModelIsWhatItsCommandDraws) {
    Scratch tmp;
    // The program runs in the source tree so that the command has the relative path of the
    // documentation. The absolute output path keeps the picture out of that tree.
    const fs::path out = tmp / "house.png";
    Result r = run({"render", "docs/scenes/house.obj", "--mode", "textured", "-o", out.string()},
                   VIEWPORT_SOURCE_DIR);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "wrote " + out.string() + "\n");
    Image got, docs;
    ASSERT_TRUE(readPng(out, got));
    ASSERT_TRUE(readPng(fs::path(VIEWPORT_SOURCE_DIR) / "docs" / "viewport-materials.png", docs));
    ASSERT_EQ(docs.rgb.size(), got.rgb.size());
    EXPECT_EQ(differences(got, docs), 0);
    // Red of the bricks and tiles, green of the lawn's colour.
    int reddish = 0, greenish = 0;
    // Counts pixels in which one component clearly leads: (150, 80, 70) is reddish, because 150
    // exceeds both 80 + 60 and 70 + 60. This looks at the content itself, so a stored picture that
    // had been regenerated without its materials would still fail.
    for (size_t i = 0; i + 2 < got.rgb.size(); i += 3) {
        const int red = got.rgb[i], green = got.rgb[i + 1], blue = got.rgb[i + 2];
        reddish += red > green + 60 && red > blue + 60;
        greenish += green > red + 40 && green > blue + 40;
    }
    EXPECT_GT(reddish, 5000);
    EXPECT_GT(greenish, 5000);
}

} // namespace
