// End-to-end tests of the viewport program: run as a user runs it, with the
// modules it loads from its own directory.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "reference_cases.h"
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace viewport_test;

const std::string kExe = VIEWPORT_EXE;

struct Result {
    int exit = -1;
    std::string out, err;
};

void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A scratch directory per test, removed afterwards.
class Scratch {
public:
    Scratch() {
        char templ[] = "/tmp/viewport_test.XXXXXX";
        dir_ = mkdtemp(templ);
    }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path &dir() const { return dir_; }
    fs::path operator/(const std::string &name) const { return dir_ / name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path dir_;
};

// Runs viewport with args in cwd; stdout and stderr go through files, and
// stderr is not a terminal, so no progress bar appears.
Result run(const std::vector<std::string> &args, const fs::path &cwd) {
    Scratch capture; // outside cwd, which may be the source tree
    fs::path out = capture / "stdout", err = capture / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        FILE *o = std::freopen(out.c_str(), "w", stdout);
        FILE *e = std::freopen(err.c_str(), "w", stderr);
        if (!o || !e) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(kExe.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kExe.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool readPng(const fs::path &path, Image &img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    img.width = int(image.width);
    img.height = int(image.height);
    img.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool readGif(const fs::path &path, std::vector<Image> &frames, int &delay) {
    int err = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK;
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage &s = gif->SavedImages[i];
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
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) delay = gcb.DelayTime;
    }
    DGifCloseFile(gif, &err);
    return ok;
}

// Pixels that differ between two pictures of the same size.
int differences(const Image &a, const Image &b) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2])
            ++n;
    return n;
}

// ---- pictures -------------------------------------------------------------------

TEST(ViewportRender, EveryCaseMatchesItsReferencePicture) {
    std::vector<RenderCase> cases = referenceCases();
    ASSERT_GE(cases.size(), 5u);
    Scratch tmp;
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--size", "160x120", "-o", c.name + ".png"});
        Result r = run(args, tmp.dir());
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        Image got, want;
        ASSERT_TRUE(readPng(tmp / (c.name + ".png"), got));
        ASSERT_TRUE(readPng(kReference / (c.name + ".png"), want))
            << "no reference; run tests/viewport/make_references.sh";
        ASSERT_EQ(got.width, 160);
        ASSERT_EQ(got.height, 120);
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        EXPECT_EQ(differences(got, want), 0);
    }
}

TEST(ViewportRender, DefaultRenderIsTheSampleSceneInViewportPng) {
    Scratch tmp;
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
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"viewport.png"});
}

TEST(ViewportRender, ModesDrawDifferentPictures) {
    // A mode that silently fell back to another would still match a
    // reference made the same way; the pictures must differ pairwise.
    std::vector<Image> images;
    for (const char *name : {"wire", "hidden", "flat", "smooth", "textured"}) {
        Image img;
        ASSERT_TRUE(readPng(kReference / (std::string(name) + ".png"), img)) << name;
        images.push_back(img);
    }
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            EXPECT_GT(differences(images[i], images[j]), 50) << i << " " << j;
}

TEST(ViewportRender, AllFramesMakeAnAnimatedGifOfTheSingleFrames) {
    Scratch tmp;
    const std::string cyc = (kData / "three.cyc").string();
    Result r = run({"render", "--cyc", cyc, "--frames", "all", "--size", "96x72"}, tmp.dir());
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<Image> frames;
    int delay = 0;
    ASSERT_TRUE(readGif(tmp / "viewport.gif", frames, delay));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(delay, 0);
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
    EXPECT_GT(differences(frames[0], frames[1]), 50);
}

TEST(ViewportRender, SceneArgumentAndMalformedFilesStillRender) {
    Scratch tmp;
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty.obj", ""},
        {"garbage.obj", std::string("\x01\x02\xff\xfe v f f 1 2\n\0\0binary", 24)},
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
        EXPECT_EQ(r.out, readFile(kData / c.expected));
        EXPECT_EQ(r.err, "");
    }
}

TEST(ViewportInspect, TextListsCountsBoundsAndFrameColours) {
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
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(tmp.entries().empty());
}

TEST(ViewportCommandLine, EveryErrorIsOneLineWithItsExitCodeAndNoOutputFile) {
    Scratch tmp;
    writeFile(tmp / "bad-header.cyc", "CYC FILE 1.1 HEADER\n4 4 1\n1 2 3\n");
    writeFile(tmp / "bad-colour.cyc", "CYC FILE 1.0 HEADER\n4 4 2\n1 2 3\n1 300 3\n");
    writeFile(tmp / "short.cyc", "CYC FILE 1.0 HEADER\n4 4 3\n1 2 3\n");
    writeFile(tmp / "no-frames.cyc", "CYC FILE 1.0 HEADER\n4 4 0\n");
    writeFile(tmp / "wide.cyc", "CYC FILE 1.0 HEADER\n65536 4 1\n1 2 3\n");
    writeFile(tmp / "empty.cyc", "");
    writeFile(tmp / "notes.txt", "hello\n");
    fs::create_directory(tmp / "folder");
    const std::string three = (kData / "three.cyc").string();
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
        {{"render", "a.obj", "b.obj"},
         2,
         "render takes one scene, and 'b.obj' is a second (see 'viewport render --help')"},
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
        {{"render", "--size=800x1025"},
         2,
         "size 800x1025 is too tall: the driver serves at most 1024 rows (see 'viewport render "
         "--help')"},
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
        {{"render", "-o", "folder"}, 1, "cannot write 'folder': Is a directory"},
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
        {{"inspect", "notes.txt"},
         1,
         "cannot tell what 'notes.txt' is: inspect reads .obj and .cyc files"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        Result r = run(c.args, tmp.dir());
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, "viewport: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Nothing written: no picture, no temporary file.
    EXPECT_EQ(tmp.entries(),
              (std::vector<std::string>{"bad-colour.cyc", "bad-header.cyc", "empty.cyc", "folder",
                                        "no-frames.cyc", "notes.txt", "short.cyc", "wide.cyc"}));
}

TEST(ViewportCommandLine, FailedRenderKeepsAnEarlierPicture) {
    Scratch tmp;
    writeFile(tmp / "viewport.png", "earlier");
    Result r = run({"render", "--cyc", (kData / "three.cyc").string(), "--frame", "7"}, tmp.dir());
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(readFile(tmp / "viewport.png"), "earlier");
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"viewport.png"});
}

} // namespace
