// modules.cpp - loading the driver and the plug-ins, importing, reading CYC.
#include "modules.h"

#include "materials.h"

#include <cyc_format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace viewport {

namespace {

// Locates the driver and the plug-ins from the program's own folder, loads them, and turns what
// the plug-ins produce into scenes and frame colours. Module paths feed both loaders, which
// resolve the driver's functions or check a plug-in's class before its objects are made. Objects
// made by a plug-in depend on its code, so the module has to outlive them; an imported scene
// carries its module along for that reason. A CycReader must be opened successfully before colours
// are asked for, because later loads reuse its module and path.
std::string programDir() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path that does not fit makes the call answer the buffer's size, so it is treated like a
    // failure: the path is empty and the folder becomes ".".
    std::string path(buf, n < sizeof buf ? n : 0);
    size_t slash = path.find_last_of("\\/");
#else
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no NUL, so the length comes from its answer; a failure gives an empty path
    // and so the folder ".".
    std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

} // namespace

#if !defined(_WIN32)
namespace {

// The file beside the program; failing that, when the program is installed,
// the same file in the installed folder (relative to the program's).
[[maybe_unused]] std::string besideOrInstalled(const std::string &file, const char *installed) {
    std::string beside = programDir() + "/" + file;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    std::string there = programDir() + "/" + installed + "/" + file;
    // When neither file exists, the path beside the program is answered, so that is the one a
    // later load error can name.
    return access(there.c_str(), F_OK) == 0 ? there : beside;
}

} // namespace
#endif

// Answers a path without promising that the file exists. For "facetry" it is libfacetry.so in the
// program's folder, or facetry.dll on Windows; builds with installed modules may answer the
// installed folder instead.
std::string modulePath(const char *name) {
#if defined(_WIN32)
    return programDir() + "\\" + name + ".dll";
#else
    // The driver by its soname; a plug-in by its module name, installed in
    // the plug-in folder.
    const bool driver = std::strcmp(name, "rastrum") == 0;
    const std::string file =
        driver ? std::string(VIEWPORT_DRIVER_FILE) : "lib" + std::string(name) + ".so";
#if defined(VIEWPORT_INSTALLED_MODULES)
    return besideOrInstalled(file,
                             driver ? VIEWPORT_INSTALLED_MODULES : VIEWPORT_INSTALLED_PLUGINS);
#else
    return programDir() + "/" + file;
#endif
#endif
}

std::string besideProgram(const std::string &relative) {
#if defined(VIEWPORT_INSTALLED_DATA) && !defined(_WIN32)
    return besideOrInstalled(relative, VIEWPORT_INSTALLED_DATA);
#else
    return programDir() + "/" + relative;
#endif
}

// ---- driver -------------------------------------------------------------------

Driver::~Driver() {
    // The function pointers that load() filled point into this module and must not be called once
    // it is closed.
    hostrt::closeModule(module_);
}

// Opens the driver, then fills one member pointer per exported function. After the first missing
// symbol the remaining lookups are skipped, so error names that first one. The module stays open
// in that case until the destructor closes it, and the driver must not be used.
bool Driver::load(std::string &error) {
    std::string path = modulePath("rastrum");
    char detail[512];
    module_ = hostrt::openModule(path.c_str(), detail, sizeof detail);
    if (!module_) {
        error = detail;
        return false;
    }
    bool ok = true;
    auto resolve = [&](const char *name, auto &fn) {
        if (!ok) return;
        void *symbol = hostrt::moduleSymbol(module_, name, detail, sizeof detail);
        if (!symbol) {
            error = path + ": " + detail;
            ok = false;
            return;
        }
        // dlsym and GetProcAddress answer function addresses as data
        // pointers of the same size.
        static_assert(sizeof symbol == sizeof fn);
        std::memcpy(&fn, &symbol, sizeof fn);
    };
// One name serves as both the member and the exported symbol, so the two must be spelled alike.
#define VIEWPORT_RESOLVE(name) resolve(#name, name);
    VIEWPORT_DRIVER_EXPORTS(VIEWPORT_RESOLVE)
#undef VIEWPORT_RESOLVE
    return ok;
}

// ---- plug-ins -----------------------------------------------------------------

PluginModule::~PluginModule() {
    hostrt::unloadPlugin(&plugin_);
}

// Takes the module's first class only and checks its super class. The callers cast the result of
// Create(0) to SceneImporter or BitmapIO without a further test, so this check is what makes their
// casts valid.
bool PluginModule::load(const char *name, uint32_t superClass, std::string &error) {
    std::string path = modulePath(name);
    if (!hostrt::loadPlugin(path.c_str(), &plugin_)) {
        error = plugin_.error;
        return false;
    }
    descriptor_ = plugin_.LibClassDesc(0);
    if (!descriptor_) {
        error = path + ": no class descriptor";
        return false;
    }
    if (descriptor_->SuperClassId() != superClass) {
        error = path + ": not a " +
                (superClass == kBitmapIoSuperClass ? "bitmap reader" : "scene importer");
        // Cleared so that descriptor() does not offer a class of the wrong kind; the module itself
        // stays loaded until the destructor.
        descriptor_ = nullptr;
        return false;
    }
    return true;
}

// Finds the common failures before a plug-in is involved, since a plug-in reports only that it
// failed and not the system's reason.
bool checkReadable(const std::string &path, std::string &error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // Needed as a test of its own: on Linux fopen can open a folder for reading, and only the read
    // then fails.
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + quoted(path) + ": " + std::strerror(EISDIR);
        return false;
    }
    // A pipe or a device is not opened to try it: what a test open read
    // would be lost.
    if (!S_ISREG(st.st_mode)) {
        if (access(path.c_str(), R_OK) == 0) return true;
        error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

namespace {

// An imported scene: the host scene that holds the meshes, and the module
// that made its objects, which stays loaded until they are gone.
struct ImportedScene {
    // Members are destroyed in reverse order, so host and its objects go before the module whose
    // code they need. Do not swap these two lines.
    PluginModule module;
    hostrt::Scene host;
};

} // namespace

// Runs facetry on the file and fills scene with one node per host node, in the same order. The
// meshes stay in the host scene, which scene.owner keeps alive with the module.
bool importScene(const std::string &path, const std::string &shown, Scene &scene,
                 std::string &error, bool withLook) {
    if (!checkReadable(path, error)) return false;
    std::shared_ptr<ImportedScene> imported;
    try {
        imported = std::make_shared<ImportedScene>();
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    if (!imported->module.load("facetry", kSceneImportSuperClass, error)) return false;
    // Declared after imported so that on an early return the importer is destroyed first, while
    // the module holding its code is still loaded.
    std::unique_ptr<SceneImporter> importer(
        static_cast<SceneImporter *>(imported->module.descriptor()->Create(0)));
    if (!importer) {
        error = "facetry could not make an importer";
        return false;
    }
    hostrt::Scene &host = imported->host;
    // The counts, and the look's side tables where asked for, come with the
    // import's one reading of the file.
    host.keepCounts(true);
    host.keepExtras(withLook);
    if (!importer->Import(path.c_str(), &host)) {
        error = "facetry refuses " + quoted(shown) + ": the importer could not read the file";
        return false;
    }
    try {
        scene.nodes.clear();
        scene.nodes.reserve(host.nodeCount());
        for (size_t i = 0; i < host.nodeCount(); ++i) {
            const hostrt::Node *node = host.node(i);
            const TriObject *object = node->object();
            MeshNode &out = scene.nodes.emplace_back();
            // Replaces the whole node, so it has to come before the extras, name and transform are
            // set. A host node without an object still gets an entry, with an empty default mesh.
            if (object) out = viewOf(object->mesh);
            out.extras = node->extras();
            out.name = node->name();
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    out.transform[r][c] = node->transform().m[r][c];
        }
    } catch (const std::bad_alloc &) {
        error = quoted(shown) + " is too large to render: out of memory";
        return false;
    }
    // Done last, after the old nodes were cleared: this assignment drops the scene's hold on its
    // previous owner.
    scene.owner = std::move(imported);
    return true;
}

// ---- CYC ----------------------------------------------------------------------

bool CycReader::open(const std::string &path, const std::string &shown, std::string &error) {
    // Checks the file, loads cycle and reads only the image information. The path and the name to
    // show are stored on success alone; loadFrame() and frameColors() depend on them.
    if (!checkReadable(path, error)) return false;
    if (!module_.load("cycle", kBitmapIoSuperClass, error)) return false;
    std::unique_ptr<BitmapIO> io(static_cast<BitmapIO *>(module_.descriptor()->Create(0)));
    if (!io) {
        error = "cycle could not make a reader";
        return false;
    }
    BitmapInfo info;
    info.setName(path.c_str());
    // Zero means success here, unlike Import() and Load(), whose zero or null means failure.
    if (io->GetImageInfo(&info) != 0) {
        error = "cycle refuses " + quoted(shown) + ": " + cycRefusal(path, false);
        return false;
    }
    path_ = path;
    shown_ = shown;
    info_.width = info.width;
    info_.height = info.height;
    // Both ends are included: frames 0 to 9 make 10.
    info_.frames = info.lastFrame - info.firstFrame + 1;
    return true;
}

namespace {

// The colour the storage of a frame answers, 16 bits a component: cycle's
// storage gives each 8-bit component times 256 and full alpha.
Pixel64 storagePixel(const uint8_t rgb[3]) {
    // 255 becomes 65280, not 65535, while alpha is the full 65535. frameColors() compares these
    // values for equality with cycle's own, so another scaling would make it refuse good files.
    return {static_cast<uint16_t>(rgb[0] * 256), static_cast<uint16_t>(rgb[1] * 256),
            static_cast<uint16_t>(rgb[2] * 256), 65535};
}

// Why the file is refused, in words; header: what the header step read.
std::string refusalText(cyc::Refusal why, const cyc::Header &header, int colour) {
    // There is no default, so a compiler can point out a new refusal that has no text. The colour
    // index counts from 0: "colour 2 of 3 missing" means the third. Width and height are printed
    // as read, because a number such as 65536 is also 0 in its low 16 bits.
    switch (why) {
    case cyc::Refusal::None:
        break;
    case cyc::Refusal::Empty:
        return "the file is empty";
    case cyc::Refusal::HeaderDiffers:
        return "header text differs";
    case cyc::Refusal::NumbersMissing:
        return "width, height and frame count missing";
    case cyc::Refusal::CountBelowOne:
        return "frame count " + std::to_string(header.count) + " is below 1";
    case cyc::Refusal::WidthZero:
        return "width " + std::to_string(header.width) + " is 0 in 16 bits";
    case cyc::Refusal::HeightZero:
        return "height " + std::to_string(header.height) + " is 0 in 16 bits";
    case cyc::Refusal::ColorMissing:
        return "colour " + std::to_string(colour) + " of " + std::to_string(header.count) +
               " missing";
    case cyc::Refusal::ComponentOutOfRange:
        return "colour " + std::to_string(colour) + " has a component outside 0 to 255";
    }
    return "the reader gives no reason";
}

} // namespace

bool CycReader::frameColor(int32_t frame, Pixel64 &color, std::string &error) {
    std::vector<Pixel64> one;
    if (!frameColors(frame, frame, one, error)) return false;
    // A successful call for a range of one frame leaves exactly one colour, so the index is valid.
    color = one[0];
    return true;
}

// Loads one frame through cycle and takes the pixel at (0, 0) as the colour of the whole frame.
// Needs a successful open().
bool CycReader::loadFrame(int32_t frame, Pixel64 &color, std::string &error) {
    // A reader loads once: every frame loaded takes a reader of its own.
    std::unique_ptr<BitmapIO> io(static_cast<BitmapIO *>(module_.descriptor()->Create(0)));
    if (!io) {
        error = "cycle could not make a reader";
        return false;
    }
    BitmapInfo info;
    info.setName(path_.c_str());
    info.requestedFrame = static_cast<uint32_t>(frame);
    info.frameRangeMode = 1;
    BitmapManager manager;
    Bitmap target{&manager};
    BitmapStorage *storage = io->Load(&info, &target);
    if (!storage) {
        error = "cycle refuses " + quoted(shown_) + ": " + cycRefusal(path_, true);
        return false;
    }
    // The reference is held just for the read; storage must not be touched after Release(), so the
    // outcome is saved in ok first.
    storage->AddReference();
    bool ok = storage->GetPixels64(0, 0, 1, &color) != 0;
    storage->Release();
    if (!ok) error = "cycle gives no pixels for frame " + std::to_string(frame);
    return ok;
}

// Needs 0 <= first <= last. On success colors holds last - first + 1 entries, with frame first at
// index 0; on failure its content is not to be used.
bool CycReader::frameColors(int32_t first, int32_t last, std::vector<Pixel64> &colors,
                            std::string &error) {
    colors.clear();
    // cycle parses the whole file for every frame it loads. It loads the
    // first and the last frame asked for (so it has accepted the file);
    // the colours in between are read once, through the same format
    // reader, and must agree with cycle at both ends.
    Pixel64 atFirst, atLast;
    if (!loadFrame(first, atFirst, error)) return false;
    if (last == first) {
        colors.push_back(atFirst);
        return true;
    }
    if (!loadFrame(last, atLast, error)) return false;
    std::FILE *f = std::fopen(path_.c_str(), "r");
    if (!f) {
        error = "cannot open " + quoted(shown_) + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        std::FILE *f;
        // Closes the file on each way out below, the exception path included.
        ~Closer() { std::fclose(f); }
    } closer{f};
    cyc::Header header;
    cyc::Refusal why = cyc::readHeader(f, header);
    try {
        colors.reserve(size_t(last - first + 1));
        // Colours can only be reached in file order, so those before first are read and dropped:
        // for frames 2 to 5 six are read and four kept.
        for (int32_t i = 0; why == cyc::Refusal::None && i <= last; ++i) {
            uint8_t rgb[3];
            why = cyc::readColor(f, rgb);
            if (why == cyc::Refusal::None && i >= first) colors.push_back(storagePixel(rgb));
        }
    } catch (const std::bad_alloc &) {
        error = quoted(shown_) + " has more frames than fit in memory";
        return false;
    }
    // The order of the tests matters: only when why is None did the loop reach last, and only then
    // is colors sure to hold the front and back compared here.
    if (why != cyc::Refusal::None || colors.front() != atFirst || colors.back() != atLast) {
        error = "cycle reads " + quoted(shown_) + " differently from viewport";
        return false;
    }
    return true;
}

// Reads the file again with the shared format reader to put a refusal into words; it does not
// decide whether the file is good. full also checks the colours, which matters after a failed
// frame load but not after a failed header read.
std::string cycRefusal(const std::string &path, bool full) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return std::strerror(errno);
    struct Closer {
        std::FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    cyc::Header header;
    cyc::Refusal why = cyc::readHeader(f, header);
    if (why != cyc::Refusal::None) return refusalText(why, header, 0);
    if (!full) return "the reader gives no reason";
    for (int i = 0; i < header.count; ++i) {
        uint8_t rgb[3];
        why = cyc::readColor(f, rgb);
        if (why != cyc::Refusal::None) return refusalText(why, header, i);
    }
    // Reached when this reading finds nothing wrong although cycle refused the file.
    return "the reader gives no reason";
}

} // namespace viewport
