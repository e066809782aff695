// viewport view on a real X server, as a user sees it: the program runs in
// a window of its own, this test is a second client that drives it with
// synthetic input (XTest) and reads back what the window shows, compared
// pixel for pixel with the picture `viewport render` makes of the same
// scene, mode and camera. The program runs once at depth 8 and once at
// depth 24; with VIEWPORT_SCREENSHOTS set to a folder it leaves a picture
// of the window there (view-depthN.png) for the guide.
#include <gtest/gtest.h>

#include "x11_client.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the viewport program as a child process and judges it from outside, by its window's title
// and pixels, the files it writes and its exit status. A test calls start(), which leaves the
// child in pid_ and its window in top_, then sends input with key(), pointerTo() or drag(). Input
// is handled asynchronously, so tests poll the title, the pixels or a file until the effect shows
// before they compare. Reference pictures come from separate runs of the same program through
// rendered(), which passes them through a PNG in tmp_.
extern char **environ;

namespace fs = std::filesystem;
using x11test::Rgb;
using x11test::Shot;

namespace {

// Rows lie top to bottom with no padding, so pixel i is at column i % width, row i / width.
struct Image {
    int32_t width = 0, height = 0;
    std::vector<Rgb> rgb;
};

// The begin call reads the header and fills in the size; setting the format before the finish call
// makes libpng convert whatever the file holds to 8-bit RGB. The pixels go straight into the
// vector's memory, so Rgb has to be exactly three packed bytes.
bool readPng(const fs::path &path, Image &img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    img.width = static_cast<int32_t>(image.width);
    img.height = static_cast<int32_t>(image.height);
    img.rgb.resize(size_t(img.width) * size_t(img.height));
    // A row stride of 0 means tightly packed rows, which matches the buffer sized above.
    const bool ok = png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool writePng(const fs::path &path, const Shot &s) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(s.width);
    image.height = static_cast<png_uint_32>(s.height);
    image.format = PNG_FORMAT_RGB;
    // The first 0 asks for no conversion to 8 bits, as the samples are 8-bit already; the second
    // is the stride of packed rows.
    return png_image_write_to_file(&image, path.c_str(), 0, s.rgb.data(), 0, nullptr) != 0;
}

// Runs a program to its end; its exit status, -1 when it could not run.
int run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    // These pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn. args[0] has to be a path, because posix_spawn does not search PATH.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    std::vector<char *> envp;
    // A non-empty env replaces the whole environment instead of adding to it, so it must carry
    // everything the program needs, DISPLAY included.
    if (!env.empty()) {
        for (auto &e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(),
                    env.empty() ? environ : envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1 too, the same as one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X display";
        int event = 0, error = 0, major = 0, minor = 0;
        // All input is sent through the XTest extension, so a server without it ends the test
        // here.
        ASSERT_TRUE(XTestQueryExtension(dpy_, &event, &error, &major, &minor));
        // Process id and test name together keep the folders of simultaneous runs apart.
        tmp_ = fs::temp_directory_path() /
               ("x11_view_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(tmp_);
    }

    void TearDown() override {
        // pid_ is still positive when exitStatus() has not collected the child, for instance after
        // a failed assertion. A survivor must go, since findWindow() in a later test could pick
        // its window by name.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the connection may be
        // null.
        if (dpy_) XCloseDisplay(dpy_);
        fs::remove_all(tmp_);
    }

    // Starts viewport view, its stderr into a file (errors()), and waits for
    // its first frame.
    void start(std::vector<std::string> args, const fs::path &cwd = {},
               const fs::path &input = {}) {
        args.insert(args.begin(), {VIEWPORT_EXE, "view"});
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (tmp_ / "view-stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        if (!input.empty())
            posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        ASSERT_TRUE(waitFor([&] {
            return findWindow() && title().find("  az ") != std::string::npos;
        })) << "no window with a drawn frame";
    }

    // Looks only at direct children of the root, so a window manager that wraps windows in frames
    // of its own would hide the program's window from it. top_ is reset on each call and keeps no
    // stale id.
    bool findWindow() {
        Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return false;
        top_ = 0;
        for (unsigned i = 0; i < n && !top_; ++i) {
            char *name = nullptr;
            if (XFetchName(dpy_, children[i], &name) && name) {
                // With position 0, rfind can match only at the start, which makes this a prefix
                // test.
                if (std::string(name).rfind("viewport", 0) == 0) top_ = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return top_ != 0;
    }

    // Empty while there is no window or no name, so a caller searching it simply polls on.
    std::string title() {
        char *name = nullptr;
        std::string t;
        if (top_ && XFetchName(dpy_, top_, &name) && name) {
            t = name;
            XFree(name);
        }
        return t;
    }

    // What the viewer has written on stderr so far.
    std::string errors() const {
        std::ifstream in(tmp_ / "view-stderr.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Until ready() holds, or five seconds.
    static bool waitFor(const std::function<bool()> &ready) {
        for (int i = 0; i < 500; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ready();
    }

    bool waitTitle(const std::string &part) {
        return waitFor([&] { return title().find(part) != std::string::npos; });
    }

    // The exit status once the program has ended by itself.
    int exitStatus() {
        // Polling with WNOHANG lets a program that hangs fail the test after about five seconds
        // instead of blocking it.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once collected, the process id may be reused, so TearDown must not signal it.
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still running: -2 differs from any real status and from the -1 of a signal, and pid_
        // stays set for TearDown to kill.
        return -2;
    }

    // Takes the size the window has now and reads it at once, so callers first wait for the
    // program to catch up.
    Shot shot() {
        XWindowAttributes a{};
        EXPECT_TRUE(XGetWindowAttributes(dpy_, top_, &a));
        Shot s;
        EXPECT_TRUE(x11test::grab(dpy_, top_, a.width, a.height, s));
        return s;
    }

    // Coordinates are the screen's, not the window's; the tests count on the window covering the
    // points they use. XSync returns when the server has processed the motion, not when the
    // program has reacted.
    void pointerTo(int x, int y) {
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, 0);
        XSync(dpy_, False);
    }

    // Key events follow the input focus, so the focus is set on the window before each press.
    void key(KeySym sym) {
        pointerTo(20, 20);
        XSetInputFocus(dpy_, top_, RevertToParent, CurrentTime);
        // Only a keycode is sent, with no modifier held: XK_plus on a US layout arrives as the
        // unshifted press of that key.
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, 0);
        XTestFakeKeyEvent(dpy_, code, False, 0);
        XSync(dpy_, False);
    }

    void drag(int x0, int y0, int x1, int y1) {
        pointerTo(x0, y0);
        XTestFakeButtonEvent(dpy_, 1, True, 0);
        XSync(dpy_, False);
        // Multiplying before dividing lands the last step exactly on the end: from 100 to 140 the
        // x positions are 110, 120, 130, 140.
        for (int i = 1; i <= 4; ++i)
            pointerTo(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
        XTestFakeButtonEvent(dpy_, 1, False, 0);
        XSync(dpy_, False);
    }

    // The picture viewport render makes with these options.
    Image rendered(std::vector<std::string> args) {
        // Each call overwrites the same file, so the picture is loaded before returning.
        const fs::path out = tmp_ / "render.png";
        args.insert(args.begin(), {VIEWPORT_EXE, "render", "-o", out.string()});
        EXPECT_EQ(run(args), 0);
        Image img;
        EXPECT_TRUE(readPng(out, img));
        return img;
    }

    // The window shows what render draws, every pixel.
    void expectShows(const Image &want, const std::string &what) {
        const Shot s = shot();
        ASSERT_EQ(s.width, want.width) << what;
        ASSERT_EQ(s.height, want.height) << what;
        size_t differ = 0, first = 0;
        // The increment runs only on a mismatch, so first keeps the index of the earliest one. At
        // width 320, index 645 is reported as 5,2. The size checks above keep both indexes in
        // range.
        for (size_t i = 0; i < want.rgb.size(); ++i)
            if (!(s.rgb[i] == want.rgb[i]) && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0u) << what << ": first at " << first % size_t(want.width) << ","
                              << first / size_t(want.width);
    }

    // Serves only to name the screenshot; 0 when the variable is unset.
    static int depth() {
        const char *d = std::getenv("RASTRUM_X11_DEPTH");
        return d ? std::atoi(d) : 0;
    }

    Display *dpy_ = nullptr;
    Window top_ = 0;
    pid_t pid_ = 0;
    fs::path tmp_;
};

TEST_F(ViewTest, ShowsWhatRenderDrawsInEveryModeAndQuitsWithQ) {
    start({"--size", "320x240"});
    expectShows(rendered({"--size", "320x240"}), "first frame");
    struct Case {
        KeySym key;
        const char *title;
        std::vector<std::string> render;
    };
    // The order matters, as settings pile up: s turns stipple on, 4 changes the mode and keeps it,
    // t adds thick lines, and the last 1 returns to wire with both still on. Smooth is render's
    // default, so those rows pass no mode.
    const Case cases[] = {
        {XK_1, "wire", {"--mode", "wire"}},
        {XK_2, "hidden", {"--mode", "hidden"}},
        {XK_3, "flat", {"--mode", "flat"}},
        {XK_5, "textured", {"--mode", "textured"}},
        {XK_s, "textured stipple", {"--mode", "textured", "--stipple"}},
        {XK_4, "smooth stipple", {"--stipple"}},
        {XK_t, "smooth stipple thick", {"--stipple", "--thick"}},
        {XK_1, "wire stipple thick", {"--mode", "wire", "--stipple", "--thick"}},
    };
    for (const Case &c : cases) {
        key(c.key);
        // The double spaces on both sides make the match exact: "wire" alone would also be found
        // in "wire stipple thick".
        ASSERT_TRUE(waitTitle(std::string("  ") + c.title + "  ")) << c.title << ": " << title();
        std::vector<std::string> args = c.render;
        args.insert(args.end(), {"--size", "320x240"});
        expectShows(rendered(args), c.title);
    }
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

// With VIEWPORT_SCREENSHOTS set (scripts/view-screenshots.sh): the window at
// its default size, help over the picture, for the guide.
TEST_F(ViewTest, ScreenshotForTheGuide) {
    const char *dir = std::getenv("VIEWPORT_SCREENSHOTS");
    if (!dir) GTEST_SKIP() << "VIEWPORT_SCREENSHOTS names no folder";
    start({"--mode", "textured"});
    expectShows(rendered({"--mode", "textured"}), "first frame");
    const Shot first = shot();
    key(XK_h);
    // The test waits on the pixels here, comparing with the picture taken before the key.
    ASSERT_TRUE(waitFor([&] { return shot().rgb != first.rgb; }));
    const fs::path out = fs::path(dir) / ("view-depth" + std::to_string(depth()) + ".png");
    EXPECT_TRUE(writePng(out, shot())) << out;
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

// The window tells the desktop what it is, so that window managers, task
// bars and tools that find windows by class or process find it; its title
// names the scene, the mode and the camera and stays as it is while those do.
TEST_F(ViewTest, TellsTheDesktopWhatItIs) {
    start({"--size", "320x240", "--mode", "flat", "--camera", "10,20"});
    const x11test::Described d = x11test::describe(dpy_, top_);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(d.instance, "viewport");
    EXPECT_EQ(d.className, "Viewport");
    EXPECT_EQ(d.pid, static_cast<long>(pid_));
    EXPECT_EQ(d.machine, host);
    EXPECT_TRUE(d.takesInput);
    EXPECT_EQ(d.minWidth, 120);
    EXPECT_EQ(d.minHeight, 90);
    EXPECT_EQ(d.name, "viewport: sample.obj  flat  az 10 el 20 zoom 0  320x240");
    EXPECT_EQ(d.netName, d.name);
    EXPECT_EQ(d.netIconName, d.name);
    EXPECT_TRUE(d.netNamesUtf8);
    // A redraw that changes neither leaves the title alone.
    const Shot before = shot();
    key(XK_h);
    ASSERT_TRUE(waitFor([&] { return shot().rgb != before.rgb; })) << "help over the picture";
    EXPECT_EQ(title(), d.name);
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

// Lines of a file that hold text.
size_t linesWith(const fs::path &file, const std::string &text) {
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

bool installed(Display *dpy, Colormap cmap) {
    int n = 0;
    Colormap *list = XListInstalledColormaps(dpy, DefaultRootWindow(dpy), &n);
    bool found = false;
    for (int i = 0; i < n; ++i)
        found = found || list[i] == cmap;
    if (list) XFree(list);
    return found;
}

// On a palette display another client installs a colormap of its own and
// takes the focus; the view redraws meanwhile (against that colormap), then
// the focus comes back: the window shows the right colours at once, before
// anything is drawn again.
TEST_F(ViewTest, WindowThatGetsItsColormapBackShowsTheRightColoursAtOnce) {
    if (depth() != 8) GTEST_SKIP() << "a palette display only";
    const fs::path errors = tmp_ / "view-stderr.txt";
    start({"--size", "320x240", "--verbose"});
    const Image want = rendered({"--size", "320x240"});
    expectShows(want, "first frame");
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(dpy_, top_, &a));
    const Colormap ours = a.colormap;

    // The other client's colours: ours, each moved 100 cells on.
    std::vector<XColor> cells(256);
    for (int i = 0; i < 256; ++i)
        cells[size_t(i)].pixel = static_cast<unsigned long>(i);
    XQueryColors(dpy_, ours, cells.data(), 256);
    std::vector<XColor> moved(256);
    for (int i = 0; i < 256; ++i) {
        moved[size_t(i)] = cells[size_t((i + 100) % 256)];
        moved[size_t(i)].pixel = static_cast<unsigned long>(i);
        moved[size_t(i)].flags = DoRed | DoGreen | DoBlue;
    }
    const Window root = DefaultRootWindow(dpy_);
    const Colormap theirs = XCreateColormap(dpy_, root, a.visual, AllocAll);
    XStoreColors(dpy_, theirs, moved.data(), 256);
    XSetWindowAttributes attributes{};
    attributes.colormap = theirs;
    const Window other = XCreateWindow(dpy_, root, 400, 0, 100, 100, 0, 8, InputOutput, a.visual,
                                       CWColormap, &attributes);
    XMapWindow(dpy_, other);
    XSync(dpy_, False);
    XInstallColormap(dpy_, theirs);
    XSetInputFocus(dpy_, other, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(waitFor([&] { return installed(dpy_, theirs) && !installed(dpy_, ours); }));

    // A redraw in the background: r, sent to the view without the focus.
    const size_t frames = linesWith(errors, "frame drawn");
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = dpy_;
    e.xkey.window = top_;
    e.xkey.root = root;
    e.xkey.keycode = XKeysymToKeycode(dpy_, XK_r);
    e.xkey.same_screen = True;
    XSendEvent(dpy_, top_, False, KeyPressMask, &e);
    XSync(dpy_, False);
    ASSERT_TRUE(waitFor([&] { return linesWith(errors, "frame drawn") > frames; }));

    // The focus returns; the view's colormap is installed again.
    const size_t redrawn = linesWith(errors, "frame drawn");
    XSetInputFocus(dpy_, top_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(waitFor([&] { return installed(dpy_, ours); }));
    ASSERT_TRUE(waitFor([&] { return shot().rgb == want.rgb; }));
    expectShows(want, "with its colormap back");
    EXPECT_EQ(linesWith(errors, "frame drawn"), redrawn) << "shown without drawing again";

    XDestroyWindow(dpy_, other);
    XFreeColormap(dpy_, theirs);
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

// The camera starts at azimuth 35, elevation 25. Dragging 40 pixels right takes off 20 degrees and
// 20 pixels down adds 10, giving 15 and 35. Left then adds 5 to the azimuth, and Down takes 5 from
// the elevation, the opposite of dragging down.
TEST_F(ViewTest, DragAndArrowsOrbitTheCamera) {
    start({"--size", "320x240"});
    const Shot before = shot();
    // Right and down by 40 and 20 pixels: half a degree a pixel.
    drag(100, 100, 140, 120);
    ASSERT_TRUE(waitTitle("az 15 el 35")) << title();
    EXPECT_NE(shot().rgb, before.rgb);
    expectShows(rendered({"--size", "320x240", "--camera", "15,35"}), "after the drag");
    key(XK_Left);
    ASSERT_TRUE(waitTitle("az 20 el 35")) << title();
    key(XK_Down);
    ASSERT_TRUE(waitTitle("az 20 el 30")) << title();
    expectShows(rendered({"--size", "320x240", "--camera", "20,30"}), "after the arrows");
    key(XK_r);
    ASSERT_TRUE(waitTitle("az 35 el 25")) << title();
    expectShows(rendered({"--size", "320x240"}), "after r");
    key(XK_Escape);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, ZoomAndHelpChangeThePictureAndComeBack) {
    start({"--size", "320x240"});
    const Shot first = shot();
    key(XK_plus);
    // The trailing space keeps "zoom 1" from matching a number such as 10.
    ASSERT_TRUE(waitTitle("zoom 1 ")) << title();
    EXPECT_NE(shot().rgb, first.rgb);
    key(XK_minus);
    ASSERT_TRUE(waitTitle("zoom 0 ")) << title();
    // The wheel: down two steps farther, up one closer.
    pointerTo(50, 50);
    // X reports the wheel as buttons 4 and 5. The zoom goes 0, -1, -2, -1, so the wait below may
    // already end at the first step; the r key is still queued behind all three clicks.
    for (unsigned button : {5u, 5u, 4u}) {
        XTestFakeButtonEvent(dpy_, button, True, 0);
        XTestFakeButtonEvent(dpy_, button, False, 0);
        XSync(dpy_, False);
    }
    ASSERT_TRUE(waitTitle("zoom -1 ")) << title();
    key(XK_r);
    ASSERT_TRUE(waitTitle("zoom 0 ")) << title();
    EXPECT_EQ(shot().rgb, first.rgb);
    key(XK_h);
    ASSERT_TRUE(waitFor([&] { return shot().rgb != first.rgb; })) << "help over the picture";
    key(XK_F1);
    ASSERT_TRUE(waitFor([&] { return shot().rgb == first.rgb; })) << "help gone";
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, ResizeGoesThroughTheDriver) {
    start({"--size", "320x240"});
    XResizeWindow(dpy_, top_, 401, 300);
    XSync(dpy_, False);
    // The buffers' size in the title is the driver record's, after its
    // resize: the width rounded up to even.
    ASSERT_TRUE(waitTitle("402x300")) << title();
    // The shot spans the window's 401 columns, not the 402 of the buffers.
    expectShows(rendered({"--size", "401x300"}), "after the resize");
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, CycColoursChangeAtASteadyPaceOverTheSamePicture) {
    const std::string cyc = std::string(VIEWPORT_TEST_DATA) + "/three.cyc";
    start({"--size", "200x150", "--cyc", cyc});
    expectShows(rendered({"--size", "200x150", "--cyc", cyc}), "frame 0");
    key(XK_c);
    // Each frame shown is render's picture of that frame: the same
    // picture, only the colours of the checker's second squares change.
    std::vector<bool> seen(3, false);
    for (int round = 0; round < 40 && !(seen[0] && seen[1] && seen[2]); ++round) {
        ASSERT_TRUE(waitTitle("(cycling)")) << title();
        const std::string t = title();
        const size_t at = t.find("frame ");
        ASSERT_NE(at, std::string::npos);
        // Skips the six characters of "frame "; atoi stops at the first non-digit. The number
        // indexes seen, so the data file has to give frames 0 to 2.
        const int frame = std::atoi(t.c_str() + at + 6);
        const Shot s = shot();
        // The same title before and after the shot ties the pixels to that frame number.
        const bool steady = title() == t;
        // Waiting for the title to move on shows that the cycling is alive and keeps the next
        // round from reading the same moment again.
        ASSERT_TRUE(waitFor([&] { return title() != t; })) << "stays at frame " << frame;
        if (!steady || seen[size_t(frame)]) continue; // moved on while reading
        const Image want =
            rendered({"--size", "200x150", "--cyc", cyc, "--frame", std::to_string(frame)});
        // The shot was taken earlier, so the program may cycle on while render runs.
        ASSERT_EQ(s.rgb, want.rgb) << "frame " << frame;
        seen[size_t(frame)] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    key(XK_c);
    ASSERT_TRUE(waitFor([&] { return title().find("(cycling)") == std::string::npos; }));
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, WindowTallerThanTheScanTablesShowsTheWholePicture) {
    start({"--size", "320x240"});
    XResizeWindow(dpy_, top_, 400, 1200);
    XSync(dpy_, False);
    ASSERT_TRUE(waitTitle("400x1200")) << title();
    expectShows(rendered({"--size", "400x1200"}), "after the resize");
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, SaysWhatRenderSaysOnStderrAndTheLatestInTheTextBand) {
    // An open pair of faces seen from behind, culled on request, and a face
    // line naming a vertex that does not exist.
    const fs::path scene = tmp_ / "away.obj";
    {
        std::ofstream out(scene);
        out << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\n"
               "f 1 3 2\nf 2 3 4\nf 1 2 9\n";
    }
    const std::vector<std::string> args = {scene.string(), "--camera", "0,0",
                                           "--cull",       "--size",   "320x240"};
    const fs::path renderErr = tmp_ / "render-stderr.txt";
    std::string cmd = std::string(VIEWPORT_EXE) + " render -o " + (tmp_ / "r.png").string();
    for (const std::string &a : args)
        cmd += " " + a;
    std::system((cmd + " 2>" + renderErr.string()).c_str());
    std::ifstream in(renderErr);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(said.find("warning: 1 face line"), std::string::npos) << said;
    ASSERT_NE(said.find("do not exist"), std::string::npos) << said;
    ASSERT_NE(said.find("warning: no face of"), std::string::npos) << said;
    said = said.substr(0, said.find("wrote "));

    start(args);
    ASSERT_TRUE(waitFor([&] { return errors() == said; })) << errors();
    // The picture is render's but for the band at the bottom, which tells
    // the latest warning beside the caption.
    const Image want = rendered(args);
    const Shot s = shot();
    ASSERT_EQ(s.rgb.size(), want.rgb.size());
    const size_t band = size_t(want.width) * 200;
    EXPECT_TRUE(std::equal(want.rgb.begin(), want.rgb.begin() + band, s.rgb.begin()));
    EXPECT_FALSE(std::equal(want.rgb.begin() + band, want.rgb.end(), s.rgb.begin() + band));
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(errors(), said);
}

TEST_F(ViewTest, PSavesTheWindowIntoTheCurrentOrOutputDirectoryAndSaysSo) {
    const fs::path scene = tmp_ / "box.obj";
    fs::copy_file(fs::path(VIEWPORT_EXE).parent_path() / "scenes" / "sample.obj", scene);
    const fs::path here = tmp_ / "here", out = tmp_ / "out", missing = tmp_ / "missing";
    for (const fs::path &d : {here, out})
        fs::create_directory(d);
    const Image want = rendered({scene.string(), "--size", "160x120"});
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::vector<fs::path> saved; // by the first p and the second
    } cases[] = {
        {"current directory", {}, {here / "box-1.png", here / "box-2.png"}},
        {"output directory",
         {"--output-dir", out.string()},
         {out / "box-1.png", out / "box-2.png"}},
        {"missing directory", {"--output-dir", missing.string()}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {scene.string(), "--size", "160x120"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        start(args, here);
        key(XK_p);
        if (c.saved.empty()) {
            // One line on stderr, and the text band tells it too.
            ASSERT_TRUE(waitFor([&] { return errors().find("viewport: ") == 0; })) << errors();
            const std::string err = errors();
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            ASSERT_TRUE(waitFor([&] { return !(shot().rgb == want.rgb); }));
        } else {
            ASSERT_TRUE(waitFor([&] { return fs::exists(c.saved[0]); }));
            // The band says what was written: the window is no longer the
            // picture of render alone.
            ASSERT_TRUE(waitFor([&] { return !(shot().rgb == want.rgb); }));
            key(XK_p);
            ASSERT_TRUE(waitFor([&] { return fs::exists(c.saved[1]); }));
        }
        key(XK_q);
        EXPECT_EQ(exitStatus(), 0);
        if (!c.saved.empty()) {
            Image saved;
            ASSERT_TRUE(readPng(c.saved[0], saved));
            EXPECT_EQ(saved.width, want.width);
            EXPECT_TRUE(saved.rgb == want.rgb);
        }
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(tmp_ / "box-1.png"));
}

TEST_F(ViewTest, WatchReadsTheSceneAgainWhenItsFileChanges) {
    const fs::path scene = tmp_ / "changing.obj";
    const std::string sample =
        (fs::path(VIEWPORT_EXE).parent_path() / "scenes" / "sample.obj").string();
    fs::copy_file(sample, scene);
    start({scene.string(), "--size", "160x120", "--caption", "none", "--watch"});
    expectShows(rendered({sample, "--size", "160x120", "--caption", "none"}), "first");
    const fs::path other = tmp_ / "other.obj";
    {
        std::ofstream out(other);
        out << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    }
    const Image want = rendered({other.string(), "--size", "160x120", "--caption", "none"});
    fs::rename(other, scene);
    ASSERT_TRUE(waitFor([&] { return shot().rgb == want.rgb; })) << "not read again";
    // A file that cannot be read leaves the last scene shown.
    {
        std::ofstream out(scene, std::ios::binary);
        out << std::string("\0\0\0binary", 9);
    }
    ASSERT_TRUE(waitFor([&] { return errors().find("not a text file") != std::string::npos; }))
        << errors();
    expectShows(want, "after a bad file");
    key(XK_q);
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(ViewTest, LostDisplayLeavesNoCopyOfTheStandardInput) {
    const fs::path temp = tmp_ / "temp";
    fs::create_directory(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    start({"-", "--size", "160x120"}, {},
          fs::path(VIEWPORT_EXE).parent_path() / "scenes" / "sample.obj");
    unsetenv("TMPDIR");
    ASSERT_FALSE(fs::is_empty(temp)); // the copy the importer reads
    // The server drops the viewer's connection, as when the display goes.
    XKillClient(dpy_, top_);
    XSync(dpy_, False);
    EXPECT_NE(exitStatus(), 0);
    EXPECT_TRUE(fs::is_empty(temp));
}

// Each command goes through the shell, which splits the arguments and sends the error output to a
// file. The whole file is compared, so one extra line fails the case. A missing display gives
// status 1, wrong arguments give 2.
TEST_F(ViewTest, ErrorsAreOneLineWithTheirStatus) {
    struct Case {
        const char *args;
        const char *env;
        int status;
        const char *message;
    };
    // The env column is a command prefix: "env -u DISPLAY" removes the variable for that run,
    // plain "env" changes nothing.
    const Case cases[] = {
        {"view", "env -u DISPLAY", 1, "viewport view needs an X display; DISPLAY is not set\n"},
        {"view --frames all --cyc x.cyc", "env", 2,
         "viewport: view shows its pictures in a window: --frames is for render (see 'viewport "
         "view --help')\n"},
        {"view a.obj b.obj", "env", 2,
         "viewport: view shows one scene, and 'b.obj' is a second (see 'viewport view --help')\n"},
    };
    for (const Case &c : cases) {
        const fs::path err = tmp_ / "err.txt";
        const std::string cmd =
            std::string(c.env) + " " + VIEWPORT_EXE + " " + c.args + " 2>" + err.string();
        EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), c.status) << c.args;
        std::ifstream in(err);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(all, c.message) << c.args;
    }
}

} // namespace
