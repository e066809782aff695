// image_out.cpp - PNG through libpng, GIF through giflib, both atomic.
#include "image_out.h"

#include <gif_lib.h>
#include <png.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace viewport {

namespace {

// The temporary file being written, for the interrupt handler. One output
// file is written at a time.
char g_tempPath[4096];
std::atomic<bool> g_tempActive{false};

extern "C" void onInterrupt(int sig) {
    if (g_tempActive.load()) unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// A temporary file beside the target, renamed over it by commit().
class AtomicFile {
public:
    ~AtomicFile() { discard(); }

    bool create(const std::string &target, std::string &error) {
        target_ = target;
        size_t slash = target.rfind('/');
        std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        temp_ = dir + "." + base + ".XXXXXX";
        if (temp_.size() >= sizeof g_tempPath) {
            error = "cannot write " + quoted(target) + ": " + std::strerror(ENAMETOOLONG);
            return false;
        }
        std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
        fd_ = mkstemp(g_tempPath);
        if (fd_ < 0) {
            error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
            return false;
        }
        temp_ = g_tempPath;
        g_tempActive.store(true);
        // mkstemp makes the file private; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
        return true;
    }

    int fd() const { return fd_; }
    // The descriptor now belongs to someone else, who closes it.
    void released() { fd_ = -1; }

    bool commit(std::string &error) {
        if (fd_ >= 0) {
            if (close(fd_) != 0) {
                fd_ = -1;
                error = "cannot write " + quoted(target_) + ": " + std::strerror(errno);
                return false;
            }
            fd_ = -1;
        }
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = "cannot write " + quoted(target_) + ": " + std::strerror(errno);
            return false;
        }
        g_tempActive.store(false);
        temp_.clear();
        return true;
    }

    void discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            g_tempActive.store(false);
            unlink(temp_.c_str());
            temp_.clear();
        }
    }

    const std::string &target() const { return target_; }

private:
    std::string target_, temp_;
    int fd_ = -1;
};

struct PngFailure {
    char message[256] = "libpng failed";
};

extern "C" void pngError(png_structp png, png_const_charp message) {
    auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void pngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and the end lives in plain C objects, so the
// long jump skips no destructor.
bool encodePng(FILE *out, const Picture &picture, PngFailure &failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(picture.width) * 3;
    for (int32_t y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgb.data() + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void installInterruptCleanup() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGHUP, onInterrupt);
}

bool writePng(const std::string &path, const Picture &picture, std::string &error) {
    AtomicFile file;
    if (!file.create(path, error)) return false;
    FILE *out = fdopen(file.fd(), "wb");
    if (!out) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    file.released();
    PngFailure failure;
    bool ok = encodePng(out, picture, failure);
    bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    int saved = errno;
    if (std::fclose(out) != 0 && flushed) {
        flushed = false;
        saved = errno;
    }
    if (!ok) {
        error = "cannot write " + quoted(path) + ": " + failure.message;
        return false;
    }
    if (!flushed) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(saved);
        return false;
    }
    return file.commit(error);
}

// ---- GIF ------------------------------------------------------------------------

struct GifWriter::State {
    AtomicFile file;
    GifFileType *gif = nullptr;
    int32_t width = 0, height = 0;
    int delay = 10;
};

GifWriter::GifWriter() = default;

GifWriter::~GifWriter() {
    if (state_ && state_->gif) {
        int err = 0;
        EGifCloseFile(state_->gif, &err);
        state_->file.released();
    }
}

bool GifWriter::start(const std::string &path, int32_t width, int32_t height, int delay,
                      std::string &error) {
    state_ = std::make_unique<State>();
    State &s = *state_;
    s.width = width;
    s.height = height;
    s.delay = delay;
    if (width > 65535 || height > 65535) {
        error = "cannot write " + quoted(path) + ": a GIF holds at most 65535 x 65535 pixels";
        return false;
    }
    if (!s.file.create(path, error)) return false;
    int err = 0;
    s.gif = EGifOpenFileHandle(s.file.fd(), &err);
    if (!s.gif) {
        error = "cannot write " + quoted(path) + ": " + GifErrorString(err);
        return false;
    }
    s.file.released(); // EGifCloseFile closes the descriptor
    EGifSetGifVersion(s.gif, true);
    if (EGifPutScreenDesc(s.gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = "cannot write " + quoted(path) + ": " + GifErrorString(s.gif->Error);
        return false;
    }
    // Loop for ever.
    static const unsigned char kApp[] = "NETSCAPE2.0";
    static const unsigned char kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, 11, kApp) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, 3, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(s.gif) == GIF_ERROR) {
        error = "cannot write " + quoted(path) + ": " + GifErrorString(s.gif->Error);
        return false;
    }
    return true;
}

bool GifWriter::add(const Picture &frame, std::string &error) {
    State &s = *state_;
    const std::string &path = s.file.target();
    if (frame.width != s.width || frame.height != s.height) {
        error = "cannot write " + quoted(path) + ": frames differ in size";
        return false;
    }
    // Colour table of this frame, in order of first appearance.
    std::unordered_map<uint32_t, uint8_t> index;
    std::vector<GifColorType> colours;
    const size_t pixels = size_t(frame.width) * size_t(frame.height);
    std::vector<GifPixelType> indices(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *p = &frame.rgb[3 * i];
        uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        auto it = index.find(key);
        if (it == index.end()) {
            if (colours.size() < 256) {
                it = index.emplace(key, static_cast<uint8_t>(colours.size())).first;
                colours.push_back({p[0], p[1], p[2]});
            } else {
                // More colours than a GIF frame holds: the nearest one.
                int best = 0, bestDist = 1 << 30;
                for (size_t c = 0; c < colours.size(); ++c) {
                    int dr = colours[c].Red - p[0], dg = colours[c].Green - p[1],
                        db = colours[c].Blue - p[2];
                    int d = dr * dr + dg * dg + db * db;
                    if (d < bestDist) {
                        bestDist = d;
                        best = int(c);
                    }
                }
                it = index.emplace(key, static_cast<uint8_t>(best)).first;
            }
        }
        indices[i] = it->second;
    }
    int tableSize = 2;
    while (tableSize < int(colours.size()))
        tableSize *= 2;
    colours.resize(size_t(tableSize), GifColorType{0, 0, 0});
    ColorMapObject *map = GifMakeMapObject(tableSize, colours.data());
    if (!map) {
        error = "cannot write " + quoted(path) + ": out of memory";
        return false;
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = s.delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t extLen = EGifGCBToExtension(&gcb, ext);
    bool ok = EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, int(extLen), ext) != GIF_ERROR &&
              EGifPutImageDesc(s.gif, 0, 0, s.width, s.height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    for (int32_t y = 0; ok && y < s.height; ++y)
        ok = EGifPutLine(s.gif, indices.data() + size_t(y) * size_t(s.width), s.width) != GIF_ERROR;
    if (!ok) {
        error = "cannot write " + quoted(path) + ": " + GifErrorString(s.gif->Error);
        return false;
    }
    return true;
}

bool GifWriter::finish(std::string &error) {
    State &s = *state_;
    int err = 0;
    int rc = EGifCloseFile(s.gif, &err);
    s.gif = nullptr;
    if (rc == GIF_ERROR) {
        error = "cannot write " + quoted(s.file.target()) + ": " + GifErrorString(err);
        return false;
    }
    return s.file.commit(error);
}

} // namespace viewport
