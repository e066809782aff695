// options.cpp - parsing the command line, and the help texts.
#include "options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace viewport {

namespace {

// helpText() falls back on this text for a topic other than render, inspect and view, so it has to
// make sense without a command having been named.
const char kOverview[] =
    "usage: viewport COMMAND [OPTIONS]\n"
    "\n"
    "Renders Wavefront .OBJ scenes through the rastrum display driver, and\n"
    "shows what the facetry and cycle plug-ins make of .OBJ and .CYC files.\n"
    "\n"
    "commands:\n"
    "  render [SCENE.obj ...] [OPTIONS]  draw scenes into PNG or GIF pictures\n"
    "  inspect FILE [--json]             list what a plug-in reads from FILE\n"
    "  view [SCENE.obj] [OPTIONS]        show a scene in a window on the X display\n"
    "\n"
    "  viewport COMMAND --help           options of a command\n"
    "  viewport --version                program version\n"
    "\n"
    "exit status: 0 done, 1 a file, module or output failed (or, with --strict,\n"
    "a warning), 2 wrong command line\n";

// The defaults and limits quoted here are plain text that no code checks against the option
// parsing below. A change to a default, a range or an accepted word has to be made in both places,
// and often in an error message as well.
const char kRenderHelp[] =
    "usage: viewport render [SCENE.obj ...] [OPTIONS]\n"
    "\n"
    "Imports each SCENE.obj through facetry and draws it through rastrum.\n"
    "Without SCENE it draws the sample scene that ships with viewport; '-'\n"
    "reads a scene from the standard input.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     picture to write (default viewport.png; for an\n"
    "                        animation, viewport.gif); '-' for the standard\n"
    "                        output. With several scenes, or naming a\n"
    "                        directory (DIR/): each picture goes there as\n"
    "                        SCENE.png (SCENE.gif)\n"
    "  --format png|gif      picture format where the name does not tell it\n"
    "                        (.png and .gif do)\n"
    "  --size WxH            picture size in pixels (default 640x480; at most\n"
    "                        8192x8192 pixels in all)\n"
    "  --mode MODE           wire     visible edges as lines\n"
    "                        hidden   also the hidden quad diagonals, in the\n"
    "                                 secondary line colour\n"
    "                        flat     one lit colour per face\n"
    "                        smooth   colours lit at the vertices, blended\n"
    "                                 (default)\n"
    "                        textured smooth, with the materials' textures\n"
    "                                 (a checker where a face has none)\n"
    "  --camera AZ,EL[,DIST] camera azimuth and elevation in degrees (default\n"
    "                        35,25) and distance from the centre of the scene\n"
    "                        (default: the whole scene in view)\n"
    "  --up AXIS             the scene's axis that points up: +X, -X, +Y, -Y,\n"
    "                        +Z or -Z (default +Y)\n"
    "  --caption full|name|none\n"
    "                        text under the picture: name and counts\n"
    "                        (default), the name alone, or none\n"
    "  --two-sided           draw every face seen from behind, lit from its own\n"
    "                        side (default: only those of pieces of the mesh\n"
    "                        that are open or inconsistently wound)\n"
    "  --cull                draw no face seen from behind\n"
    "  --filter bilinear|nearest\n"
    "                        how textures are read between their texels\n"
    "                        (default bilinear)\n"
    "  --background R,G,B    background colour, 0 to 255 each (default\n"
    "                        51,51,51)\n"
    "  --light AZ,EL         direction of the light in degrees, seen from the\n"
    "                        camera: 0,0 comes from the camera, positive\n"
    "                        azimuths from the right (default: upper left)\n"
    "  --turntable N         N frames around the scene: an animated GIF\n"
    "  --cyc FILE.cyc        colour of the checker's second squares from a CYC\n"
    "                        file (implies --mode textured)\n"
    "  --frame N             which CYC frame (default 0)\n"
    "  --frames all          every CYC frame: an animated GIF, one frame each\n"
    "  --stipple             fill only every other pixel of each polygon\n"
    "  --thick               lines two pixels wide\n"
    "  --strict              exit with status 1 when there was a warning\n"
    "  -h, --help            this text\n"
    "\n"
    "Warnings (one line each on stderr) tell of a scene without faces, faces\n"
    "without area, a picture in which no face was drawn (and why: facing away,\n"
    "outside the picture, smaller than a pixel), face lines of more than four\n"
    "corners (facetry keeps the first four) and face lines naming vertices\n"
    "that do not exist. The path of each picture written is printed on\n"
    "stderr. A scene that cannot be read or drawn is reported and the others\n"
    "are still drawn; the exit status is then 1.\n";

// The four options named here as missing are the ones parseCommandLine() turns down after
// parseRender() has accepted them. The three extra ones are accepted by parseRender() only when
// its command is "view".
const char kViewHelp[] =
    "usage: viewport view [SCENE.obj] [OPTIONS]\n"
    "\n"
    "Shows SCENE.obj (default: the sample scene) in a window on the X display\n"
    "named by DISPLAY, drawn through rastrum as render draws it, and redrawn\n"
    "when something changes; the title names the scene, the mode and the camera.\n"
    "\n"
    "options: those of render that say how the scene is drawn (--size, --mode,\n"
    "--camera, --up, --caption, --two-sided, --cull, --filter, --background,\n"
    "--light, --cyc, --frame, --stipple, --thick), but no --output, --format,\n"
    "--frames or --turntable; and\n"
    "  --output-dir DIR      where p saves the window (default: the current\n"
    "                        directory)\n"
    "  --watch               read the scene again whenever its file changes\n"
    "  --verbose             the time each frame took to draw, on stderr\n"
    "\n"
    "Warnings are those of render, on stderr; the latest also takes the place\n"
    "of the caption in the text band, as does what p saved.\n"
    "\n"
    "in the window:\n"
    "  drag with the left button   orbit the camera\n"
    "  wheel, + and -              zoom\n"
    "  arrow keys                  orbit by steps\n"
    "  1 2 3 4 5                   wire, hidden, flat, smooth, textured\n"
    "  s, t                        stipple, thick lines on and off\n"
    "  c                           play or pause the --cyc colours\n"
    "  r                           back to the first camera\n"
    "  p                           save the window as SCENE-N.png in the current\n"
    "                              directory (or --output-dir)\n"
    "  h, F1                       help over the picture\n"
    "  q, Escape                   quit\n";

// parseInspect() itself knows only --json and --strict; -h and --help are caught by wantsHelp()
// before it runs.
const char kInspectHelp[] =
    "usage: viewport inspect FILE [--json] [--strict]\n"
    "\n"
    "Shows what a plug-in makes of FILE ('-': the standard input), a .cyc\n"
    "file or else an .obj file (a file named otherwise is a CYC file when it\n"
    "begins with the CYC header):\n"
    "  .obj  through facetry: every node's name, vertex, texture-vertex and\n"
    "        face counts and bounding box\n"
    "  .cyc  through cycle: width, height, frame count, and the colour of each\n"
    "        frame as its pixels answer it (16 bits a component)\n"
    "\n"
    "options:\n"
    "  --json       one JSON document instead:\n"
    "               .obj {\"nodes\":[{\"name\":..,\"transform\":[[..],[..],[..],[..]],\n"
    "                     \"vertices\":[[x,y,z],..],\"tvertices\":[[u,v,w],..],\n"
    "                     \"faces\":[[a,b,c],..],\"edges\":[[ab,bc,ca],..]}]}\n"
    "               .cyc {\"width\":..,\"height\":..,\"frames\":[[r,g,b,a],..]}\n"
    "               Numbers read back to the same 32-bit floats; a value that is\n"
    "               not a finite number is written as null.\n"
    "  --strict     exit with status 1 when there was a warning\n"
    "  -h, --help   this text\n";

// Succeeds only when the whole string is one decimal integer that fits 64 bits: "12" and "-3"
// pass, while "12px", " 12", "+12" and "" fail. On "12px" from_chars has already stored 12 when
// the p == e test refuses the rest, so out means nothing after a false return.
bool parseInt(const std::string &s, int64_t &out) {
    const char *b = s.data(), *e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && !s.empty();
}

// Unlike parseInt() this admits a leading '+', which from_chars does not take by itself, so "+35"
// gives 35. The b != e test refuses a lone "+" and an empty string.
bool parseDouble(const std::string &s, double &out) {
    const char *b = s.data(), *e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    // from_chars also reads "inf" and "nan" as valid numbers; isfinite() keeps them out, so
    // callers can compare and calculate without handling them.
    return ec == std::errc() && p == e && b != e && std::isfinite(out);
}

// Splits at the first x or X: for "640x480" that is index 3, giving "640" and "480". "640x" leaves
// an empty second half and "1x2x3" leaves "2x3", both of which parseInt() refuses. w and h are
// written only when every check has passed, so a refused size leaves them as they were.
bool parseSize(const std::string &s, int32_t &w, int32_t &h, std::string &error) {
    size_t x = s.find_first_of("xX");
    int64_t a = 0, b = 0;
    if (x == std::string::npos || !parseInt(s.substr(0, x), a) || !parseInt(s.substr(x + 1), b) ||
        a < 1 || b < 1) {
        error = "--size wants WIDTHxHEIGHT in whole pixels, such as 640x480, not '" + s + "'";
        return false;
    }
    // The limits on each side come before the one on the area because a and b may each be as large
    // as 64 bits allow. Multiplying them unchecked could overflow, and a wrapped product might
    // slip under kMaxPixels.
    if (b > kMaxRows) {
        error = "size " + s + " is too tall: a window is at most " + std::to_string(kMaxRows) +
                " pixels high";
        return false;
    }
    if (a > kMaxColumns) {
        error = "size " + s + " is too wide: a window is at most " + std::to_string(kMaxColumns) +
                " pixels wide";
        return false;
    }
    if (a * b > kMaxPixels) {
        error = "size " + s + " is too large: a picture has at most " + std::to_string(kMaxPixels) +
                " pixels (8192x8192)";
        return false;
    }
    w = static_cast<int32_t>(a);
    h = static_cast<int32_t>(b);
    return true;
}

// Gives one part more than there are commas and keeps empty parts: "35,25" gives two, "1,,2" gives
// three with an empty middle, and "" gives a single empty part. Callers can therefore check the
// count first and leave it to the number parsers to refuse the empty ones.
std::vector<std::string> splitCommas(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        // Without a further comma this computes npos - start, which is still longer than what
        // remains, and substr() cuts it down to the end of the string.
        parts.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Fills in azimuth, elevation and distance together or, on a mistake, none of them. The up axis in
// cam is left alone, so --up and --camera can come in either order.
bool parseCamera(const std::string &s, CameraPlacement &cam, std::string &error) {
    const std::vector<std::string> parts = splitCommas(s);
    double v[3] = {0, 0, 0};
    // The count is settled before the loop, which keeps i within the three elements of v.
    bool ok = parts.size() == 2 || parts.size() == 3;
    for (size_t i = 0; ok && i < parts.size(); ++i)
        ok = parseDouble(parts[i], v[i]);
    // A distance that is given must be above 0, because a stored 0 is how cam.distance records
    // that none was given.
    if (ok && parts.size() == 3 && !(v[2] > 0)) ok = false;
    if (!ok) {
        error = "--camera wants AZIMUTH,ELEVATION[,DISTANCE] in degrees (and a distance above "
                "0), such as 35,25, not '" +
                s + "'";
        return false;
    }
    cam.azimuth = v[0];
    cam.elevation = v[1];
    cam.distance = parts.size() == 3 ? v[2] : 0;
    return true;
}

// The names match exactly, in lower case only, and mode keeps its value when none fits. They are
// the same words modeName() returns, so a new mode has to be added to both.
bool parseMode(const std::string &s, Mode &mode) {
    static const struct {
        const char *name;
        Mode mode;
    } kModes[] = {{"wire", Mode::Wire},
                  {"hidden", Mode::Hidden},
                  {"flat", Mode::Flat},
                  {"smooth", Mode::Smooth},
                  {"textured", Mode::Textured}};
    for (const auto &m : kModes)
        if (s == m.name) {
            mode = m.mode;
            return true;
        }
    return false;
}

// Looks over the raw arguments without knowing which of them are values, so in "render -o -h" the
// -h counts as a call for help. After "--" nothing does, which lets a file be named -h. Only the
// bare spellings match, not "--help=x".
bool wantsHelp(const std::vector<std::string> &args, size_t first) {
    for (size_t i = first; i < args.size(); ++i) {
        if (args[i] == "--") return false;
        if (args[i] == "--help" || args[i] == "-h") return true;
    }
    return false;
}

bool parseBackground(const std::string &s, uint8_t rgb[3], std::string &error) {
    const std::vector<std::string> parts = splitCommas(s);
    int64_t v[3] = {0, 0, 0};
    bool ok = parts.size() == 3;
    // Once a part fails, ok stops the loop. The range test has to precede the narrowing to uint8_t
    // further down, where 256 would otherwise turn into 0.
    for (size_t i = 0; ok && i < 3; ++i)
        ok = parseInt(parts[i], v[i]) && v[i] >= 0 && v[i] <= 255;
    if (!ok) {
        error =
            "--background wants RED,GREEN,BLUE from 0 to 255, such as 51,51,51, not '" + s + "'";
        return false;
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<uint8_t>(v[i]);
    return true;
}

bool parseLight(const std::string &s, RenderOptions &o, std::string &error) {
    const std::vector<std::string> parts = splitCommas(s);
    double v[2] = {0, 0};
    bool ok = parts.size() == 2 && parseDouble(parts[0], v[0]) && parseDouble(parts[1], v[1]);
    if (!ok) {
        error = "--light wants AZIMUTH,ELEVATION in degrees, such as -35,40, not '" + s + "'";
        return false;
    }
    // 0,0 is a direction in its own right, light from the camera, so the angles alone cannot tell
    // whether --light was used; this flag does.
    o.lightGiven = true;
    o.lightAzimuth = v[0];
    o.lightElevation = v[1];
    return true;
}

// Gives the text after the last dot in lower case, without the dot: "out/Scene.PNG" gives "png".
// The result is empty for a name without a dot and for one ending in a dot.
std::string lowerExtension(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: in "pics.d/scene" the dot is at 4
    // and the slash at 6, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // tolower() is defined only for EOF and values that fit unsigned char, while a plain char may
    // be negative for bytes outside ASCII; hence the cast.
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Names the option to blame in messages about animations. It answers "--turntable" whenever
// allFrames is unset, so it is meaningful only for animated options, and checkDrawingOptions()
// must already have refused the two together.
const char *animationOption(const RenderOptions &o) {
    return o.allFrames ? "--frames all" : "--turntable";
}

// Parses the arguments of both render and view; command selects the options that exist only for
// view and is named in the unknown-option message. The loop only gathers values. Checks that
// involve several options wait until it is over, so the order of options on the command line does
// not matter. On false, o may be partly filled.
bool parseRender(const std::vector<std::string> &args, RenderOptions &o, std::string &error,
                 const std::string &command = "render") {
    ArgWalker w(args, 1);
    bool outputGiven = false;
    while (!w.done()) {
        w.next();
        if (w.skip()) continue;
        const std::string &n = w.name();
        std::string v;
        if (w.positional()) {
            o.scenes.push_back(n);
            continue;
        }
        bool handled = false;
        // The options shared by render and view get the first look. A false return is a bad value
        // and ends the parse, whereas handled left false merely means the name is unknown there
        // and the tests below should try it.
        if (!parseDrawingOption(w, o, handled, error)) return false;
        if (handled) continue;
        if (n == "-o" || n == "--output") {
            if (!w.value(v, error)) return false;
            // An empty value can arrive as "--output=" or as an empty argument. Refusing it lets
            // an empty o.output stand for "not given", which parseCommandLine() relies on for
            // view.
            if (v.empty()) {
                error = "option " + n + " needs a file name";
                return false;
            }
            o.output = v;
            outputGiven = true;
        } else if (n == "--format") {
            if (!w.value(v, error)) return false;
            if (v == "png")
                o.format = PictureFormat::Png;
            else if (v == "gif")
                o.format = PictureFormat::Gif;
            else {
                error = "--format takes png or gif, not '" + v + "'";
                return false;
            }
        } else if (!w.hasInlineValue() && n == "--strict") {
            o.strict = true;
        } else if (command == "view" && n == "--output-dir") {
            if (!w.value(v, error)) return false;
            if (v.empty()) {
                error = "option --output-dir needs a directory";
                return false;
            }
            o.outputDir = v;
        } else if (command == "view" && !w.hasInlineValue() && n == "--watch") {
            o.watch = true;
        } else if (!w.hasInlineValue() && n == "--verbose" && command == "view") {
            o.verbose = true;
        } else {
            error = "unknown option '" + n + "' for " + command;
            return false;
        }
    }
    // Must come before the animation checks: it rules out --turntable together with --frames all,
    // after which animationOption() names the right one.
    if (!checkDrawingOptions(o, error)) return false;
    // Tested here and not left to pictureFormatFor(), which is called below only for a single
    // named picture; this also covers output into a directory and the default name.
    if (o.animated() && o.format == PictureFormat::Png) {
        error = std::string(animationOption(o)) + " writes an animated GIF, not a PNG";
        return false;
    }
    // A single picture's name is checked now; the names made in an output
    // directory follow the format.
    const bool several = o.scenes.size() > 1;
    const std::string &out = o.output;
    // A name ending in either kind of slash stands for a directory, even for a single scene.
    const bool directory = !out.empty() && std::strchr("/\\", out.back()) != nullptr;
    if (outputGiven && !several && !directory && out != "-") {
        PictureFormat format;
        // Called only for its verdict and its message; the format it finds is dropped. Running it
        // during parsing reports a name such as "scene.jpg" before a scene is read.
        if (!pictureFormatFor(out, o, format, error)) return false;
    }
    if (several && out == "-") {
        error = "several scenes need an output directory, not the standard output";
        return false;
    }
    int stdinScenes = 0;
    // Each comparison adds 0 or 1. A lone "-" stands for the standard input, which is used up
    // after one reading, so a second "-" is refused.
    for (const std::string &scene : o.scenes)
        stdinScenes += scene == "-";
    if (stdinScenes > 1) {
        error = "the standard input can be read only once";
        return false;
    }
    return true;
}

// Takes exactly one file and two switches. An empty o.file doubles as "none seen yet", so an empty
// argument counts as no file and leads to the message that FILE is needed.
bool parseInspect(const std::vector<std::string> &args, InspectOptions &o, std::string &error) {
    ArgWalker w(args, 1);
    while (!w.done()) {
        w.next();
        if (w.skip()) continue;
        const std::string &n = w.name();
        if (w.positional()) {
            if (!o.file.empty()) {
                error = "inspect takes one file, and '" + n + "' is a second";
                return false;
            }
            o.file = n;
        } else if (n == "--json" && !w.hasInlineValue()) {
            o.json = true;
        } else if (n == "--strict" && !w.hasInlineValue()) {
            o.strict = true;
        } else {
            error = "unknown option '" + n + "' for inspect";
            return false;
        }
    }
    if (o.file.empty()) {
        error = "inspect needs a FILE";
        return false;
    }
    return true;
}

} // namespace

// Reads one argument and sorts it into a positional, an option or the "--" marker, replacing what
// the previous call left in name_, value_, positional_ and skip_. The index is not checked, so
// done() has to be asked first. A value in the next argument is not fetched here; value() does
// that when the option turns out to want one.
void ArgWalker::next() {
    const std::string &a = args_[i_++];
    value_.reset();
    // A lone "-" is shorter than two characters and so counts as a positional, which is how the
    // standard input gets through as a scene or file.
    positional_ = afterDashes_ || a.size() < 2 || a[0] != '-';
    // The first "--" is neither an option nor a file; it sets skip_ so that the caller passes over
    // it. Everything after it is positional, a second "--" included, because afterDashes_ is never
    // cleared here.
    if (!positional_ && a == "--") {
        afterDashes_ = true;
        name_.clear();
        skip_ = true;
        return;
    }
    skip_ = false;
    name_ = a;
    if (positional_) return;
    if (a.rfind("--", 0) == 0) {
        // Splits at the first '=' only: "--output=a=b.png" becomes "--output" and "a=b.png". With
        // "--output=" the value is present but empty, so value() returns "" and does not take the
        // next argument.
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            name_ = a.substr(0, eq);
            value_ = a.substr(eq + 1);
        }
    } else if (a.size() > 2 && a[1] == 'o') {
        // -oFILE
        name_ = "-o";
        // "-opic.png" gives "pic.png". A plain "-o" is only two characters long, does not come
        // here, and has its value fetched by value().
        value_ = a.substr(2);
    }
}

// Gives the value written into the option itself or else consumes the next argument, moving the
// walker past it. That argument is taken as it stands, even with a leading dash, so "--light
// -35,40" works and "-o --strict" names a file "--strict". Call it only for options that want a
// value, or it swallows the argument that follows.
bool ArgWalker::value(std::string &out, std::string &error) {
    if (value_) {
        out = *value_;
        return true;
    }
    if (i_ >= args_.size()) {
        error = "option " + name_ + " needs a value";
        return false;
    }
    out = args_[i_++];
    return true;
}

// Two results come back: false means a bad value, with error set; true with handled false means
// that the name, or a switch written with "=value", is not known here and the caller should try
// its own options. Where an option is repeated the last one wins, apart from the clash of
// --two-sided and --cull.
bool parseDrawingOption(ArgWalker &w, RenderOptions &o, bool &handled, std::string &error) {
    const std::string &n = w.name();
    std::string v;
    handled = true;
    if (!w.hasInlineValue() && (n == "--stipple" || n == "--thick")) {
        (n == "--stipple" ? o.stipple : o.thick) = true;
    } else if (!w.hasInlineValue() && (n == "--two-sided" || n == "--cull")) {
        const Sides sides = n == "--cull" ? Sides::Front : Sides::Both;
        // Auto stands for no choice so far. Repeating the same switch is harmless; only the
        // opposite one is an error.
        if (o.sides != Sides::Auto && o.sides != sides) {
            error = "--two-sided and --cull exclude each other";
            return false;
        }
        o.sides = sides;
    } else if (n == "--size") {
        if (!w.value(v, error) || !parseSize(v, o.width, o.height, error)) return false;
    } else if (n == "--up") {
        if (!w.value(v, error)) return false;
        static const struct {
            const char *name;
            UpAxis axis;
        } kAxes[] = {{"X", UpAxis::PosX}, {"+X", UpAxis::PosX}, {"-X", UpAxis::NegX},
                     {"Y", UpAxis::PosY}, {"+Y", UpAxis::PosY}, {"-Y", UpAxis::NegY},
                     {"Z", UpAxis::PosZ}, {"+Z", UpAxis::PosZ}, {"-Z", UpAxis::NegZ}};
        // Compares in upper case so that "-z" works like "-Z", while v keeps the user's spelling
        // for the message.
        std::string upper = v;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool found = false;
        for (const auto &a : kAxes)
            if (upper == a.name) {
                o.camera.up = a.axis;
                found = true;
            }
        if (!found) {
            error = "--up takes an axis, +X, -X, +Y, -Y, +Z or -Z, not '" + v + "'";
            return false;
        }
    } else if (n == "--caption") {
        if (!w.value(v, error)) return false;
        if (v == "full")
            o.caption = Caption::Full;
        else if (v == "name")
            o.caption = Caption::Name;
        else if (v == "none")
            o.caption = Caption::None;
        else {
            error = "--caption takes full, name or none, not '" + v + "'";
            return false;
        }
    } else if (n == "--mode") {
        if (!w.value(v, error)) return false;
        if (!parseMode(v, o.mode)) {
            error = "unknown mode '" + v + "' (wire, hidden, flat, smooth or textured)";
            return false;
        }
        // Remembers that the mode was asked for, so that checkDrawingOptions() can tell a default
        // it may replace from a choice it must not override.
        o.modeGiven = true;
    } else if (n == "--filter") {
        if (!w.value(v, error)) return false;
        if (v != "bilinear" && v != "nearest") {
            error = "unknown filter '" + v + "' (bilinear or nearest)";
            return false;
        }
        o.filter = v == "nearest" ? TextureFilter::Nearest : TextureFilter::Bilinear;
    } else if (n == "--camera") {
        if (!w.value(v, error) || !parseCamera(v, o.camera, error)) return false;
    } else if (n == "--background") {
        if (!w.value(v, error) || !parseBackground(v, o.background, error)) return false;
        o.backgroundGiven = true;
    } else if (n == "--light") {
        if (!w.value(v, error) || !parseLight(v, o, error)) return false;
    } else if (n == "--cyc") {
        if (!w.value(v, error)) return false;
        if (v.empty()) {
            error = "option --cyc needs a file name";
            return false;
        }
        o.cyc = v;
    } else if (n == "--frame") {
        if (!w.value(v, error)) return false;
        // Any 64-bit integer is accepted at this point; parsing does not open the CYC file and so
        // has no frame count to compare with.
        if (!parseInt(v, o.frame)) {
            error = "--frame wants a frame number, not '" + v + "'";
            return false;
        }
        o.frameGiven = true;
    } else if (n == "--frames") {
        if (!w.value(v, error)) return false;
        if (v != "all") {
            error = "--frames takes only 'all', not '" + v + "' (use --frame N for one)";
            return false;
        }
        o.allFrames = true;
    } else if (n == "--turntable") {
        if (!w.value(v, error)) return false;
        int64_t frames = 0;
        // The range is checked on the 64-bit number, so the later cast to int32_t loses nothing.
        // As 0 is refused, turntable > 0 means elsewhere that the option was given.
        if (!parseInt(v, frames) || frames < 1 || frames > 3600) {
            error = "--turntable wants a number of frames from 1 to 3600, not '" + v + "'";
            return false;
        }
        o.turntable = static_cast<int32_t>(frames);
    } else {
        handled = false;
    }
    return true;
}

bool checkDrawingOptions(RenderOptions &o, std::string &error) {
    if ((o.frameGiven || o.allFrames) && o.cyc.empty()) {
        error = std::string(o.allFrames ? "--frames" : "--frame") + " needs --cyc FILE.cyc";
        return false;
    }
    if (o.frameGiven && o.allFrames) {
        error = "--frame and --frames all exclude each other";
        return false;
    }
    if (o.turntable > 0 && o.allFrames) {
        error = "--turntable and --frames all exclude each other";
        return false;
    }
    if (!o.cyc.empty()) {
        // Only an explicit other mode is an error. "--cyc a.cyc" alone passes and becomes
        // textured, "--cyc a.cyc --mode flat" is refused.
        if (o.modeGiven && o.mode != Mode::Textured) {
            error = "--cyc colours the checker texture and needs --mode textured";
            return false;
        }
        o.mode = Mode::Textured;
    }
    return true;
}

// Settles the format from three sources in turn: the name's extension, --format, and whether the
// result is animated. For example "-" with --turntable 36 has no extension and no --format, so it
// becomes GIF; "out.png" with the same option is refused. format is written only on success.
bool pictureFormatFor(const std::string &path, const RenderOptions &o, PictureFormat &format,
                      std::string &error) {
    const std::string ext = path == "-" ? "" : lowerExtension(path);
    PictureFormat named = ext == "png"   ? PictureFormat::Png
                          : ext == "gif" ? PictureFormat::Gif
                                         : PictureFormat::Auto;
    // An unfamiliar extension is an error only without --format: "scene.jpg" alone is refused, but
    // with --format png it is accepted and gets PNG data. A name without an extension passes and
    // takes the default below.
    if (named == PictureFormat::Auto && !ext.empty() && o.format == PictureFormat::Auto) {
        error = "cannot tell the picture format of '" + path +
                "': viewport writes PNG (.png) and GIF (.gif); name one, or give --format png|gif";
        return false;
    }
    if (named != PictureFormat::Auto && o.format != PictureFormat::Auto && named != o.format) {
        error = "'" + path + "' names a " + (named == PictureFormat::Png ? "PNG" : "GIF") +
                " picture, but --format asks for " +
                (o.format == PictureFormat::Png ? "png" : "gif");
        return false;
    }
    if (named == PictureFormat::Auto) named = o.format;
    if (named == PictureFormat::Auto)
        named = o.animated() ? PictureFormat::Gif : PictureFormat::Png;
    // Tested after the defaults are filled in, so it catches PNG from the name as well as from
    // --format. The reverse is allowed: a still picture may be a GIF.
    if (named == PictureFormat::Png && o.animated()) {
        error = std::string(animationOption(o)) +
                " writes an animated GIF: give -o a name ending in .gif";
        return false;
    }
    format = named;
    return true;
}

const char *modeName(Mode mode) {
    // There is no default case, so compilers that warn about unhandled enumerators can point here
    // when a Mode is added. The "?" below answers for values outside the enumeration.
    switch (mode) {
    case Mode::Wire:
        return "wire";
    case Mode::Hidden:
        return "hidden";
    case Mode::Flat:
        return "flat";
    case Mode::Smooth:
        return "smooth";
    case Mode::Textured:
        return "textured";
    }
    return "?";
}

// The texts are constants with static lifetime, so the caller may keep the pointer and must not
// free it.
const char *helpText(const std::string &topic) {
    if (topic == "render") return kRenderHelp;
    if (topic == "inspect") return kInspectHelp;
    if (topic == "view") return kViewHelp;
    return kOverview;
}

// args starts with the command, without the program's name. out is reset first, so nothing from an
// earlier call survives; after a false return out.command may already be set, so the return value
// decides whether out can be used.
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    out = CommandLine{};
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string &cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out.command = Command::Help;
        // An unknown word after help is not an error: helpTopic stays as it was reset, and the
        // general text is shown.
        if (args.size() > 1 && (args[1] == "render" || args[1] == "inspect" || args[1] == "view"))
            out.helpTopic = args[1];
        return true;
    }
    if (cmd == "--version") {
        out.command = Command::Version;
        return true;
    }
    if (cmd == "render" || cmd == "inspect" || cmd == "view") {
        // Help is looked for before parsing, so "render --bogus --help" shows the help text and
        // not an error about --bogus.
        if (wantsHelp(args, 1)) {
            out.command = Command::Help;
            out.helpTopic = cmd;
            return true;
        }
        if (cmd == "render") {
            out.command = Command::Render;
            return parseRender(args, out.render, error);
        }
        if (cmd == "view") {
            out.command = Command::View;
            if (!parseRender(args, out.render, error, cmd)) return false;
            const RenderOptions &r = out.render;
            // parseRender() accepts these for view as well, so that the message can say where they
            // belong instead of calling them unknown. Only the first one found, in this order, is
            // named. Each test relies on the field keeping its default unless the option was
            // given.
            const char *renderOnly = !r.output.empty()                 ? "--output"
                                     : r.allFrames                     ? "--frames"
                                     : r.turntable > 0                 ? "--turntable"
                                     : r.format != PictureFormat::Auto ? "--format"
                                                                       : nullptr;
            if (renderOnly) {
                error = std::string("view shows its pictures in a window: ") + renderOnly +
                        " is for render";
                return false;
            }
            if (r.scenes.size() > 1) {
                error = "view shows one scene, and '" + r.scenes[1] + "' is a second";
                return false;
            }
            // Watching needs a file that can be read again, which the standard input is not. With
            // no scene named, --watch is let through.
            if (r.watch && !r.scenes.empty() && r.scenes[0] == "-") {
                error = "--watch reads the scene's file again, and the standard input has none";
                return false;
            }
            return true;
        }
        out.command = Command::Inspect;
        return parseInspect(args, out.inspect, error);
    }
    // The command has to come first: "viewport --strict render" ends here with --strict reported
    // as an unknown option, although render knows it.
    if (!cmd.empty() && cmd[0] == '-')
        error = "unknown option '" + cmd + "'";
    else
        error = "unknown command '" + cmd + "'";
    return false;
}

} // namespace viewport
