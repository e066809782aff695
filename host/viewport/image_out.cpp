// image_out.cpp - PNG through libpng (or zlib), GIF through giflib (or the
// plain encoder), both atomic.
#include "image_out.h"

#if VIEWPORT_GIFLIB
#include <gif_lib.h>
#endif
#if VIEWPORT_LIBPNG
#include <png.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace viewport {

namespace {

// The temporary file being written, for the interrupt handler. One output
// file is written at a time.
char g_tempPath[4096];
std::atomic<bool> g_tempActive{false};
#if defined(_WIN32)
// Its descriptor: Windows removes no file that is still open, and there the
// handler runs on a thread of its own while the writer stands still.
std::atomic<int> g_tempFd{-1};
#endif

extern "C" void onInterrupt(int sig) {
#if defined(_WIN32)
    if (g_tempActive.load() && g_tempFd.load() >= 0) close(g_tempFd.load());
#endif
    if (g_tempActive.load()) unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

#if defined(_WIN32)
// The system's text for the calling thread's last error.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = '\0';
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}
#endif

// Where the directory part of a path ends (one past its last separator), or
// npos when it has none.
size_t directoryEnd(const std::string &path) {
#if defined(_WIN32)
    size_t slash = path.find_last_of("/\\:");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? slash : slash + 1;
}

// A temporary file beside the target, renamed over it by commit().
class AtomicFile {
public:
    ~AtomicFile() { discard(); }

    bool create(const std::string &target, std::string &error) {
        target_ = target;
        size_t end = directoryEnd(target);
        std::string dir = end == std::string::npos ? "" : target.substr(0, end);
        std::string base = end == std::string::npos ? target : target.substr(end);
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
#if defined(_WIN32)
        g_tempFd.store(fd_);
#endif
        g_tempActive.store(true);
#if !defined(_WIN32)
        // mkstemp makes the file private; give it the usual permissions.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
#endif
        return true;
    }

    int fd() const {
        return fd_;
    }
    // The descriptor now belongs to someone else, who closes it.
    void released() {
        fd_ = -1;
    }

    bool commit(std::string &error) {
        if (fd_ >= 0) {
            if (close(fd_) != 0) {
                fd_ = -1;
                error = "cannot write " + quoted(target_) + ": " + std::strerror(errno);
                return false;
            }
            fd_ = -1;
        }
#if defined(_WIN32)
        // rename() there refuses to replace an existing file.
        if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            error = "cannot write " + quoted(target_) + ": " + lastErrorText();
            return false;
        }
#else
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = "cannot write " + quoted(target_) + ": " + std::strerror(errno);
            return false;
        }
#endif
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

    const std::string &target() const {
        return target_;
    }

private:
    std::string target_, temp_;
    int fd_ = -1;
};

// Closes out; true when everything written reached the file, else error
// says why.
bool closeStream(FILE *out, const std::string &path, std::string &error) {
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int saved = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) error = "cannot write " + quoted(path) + ": " + std::strerror(saved);
    return ok;
}

#if VIEWPORT_LIBPNG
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
#endif

} // namespace

void installInterruptCleanup() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#if !defined(_WIN32)
    std::signal(SIGHUP, onInterrupt);
#endif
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
#if VIEWPORT_LIBPNG
    PngFailure failure;
    bool ok = encodePng(out, picture, failure);
    std::string reason = failure.message;
#else
    std::string reason;
    bool ok = encodePngWithZlib(out, picture, reason);
    // A failed write is reported by closeStream with the system's reason.
    if (!ok && reason.empty()) ok = true;
#endif
    std::string closeError;
    const bool closed = closeStream(out, path, closeError);
    if (!ok) {
        error = "cannot write " + quoted(path) + ": " + reason;
        return false;
    }
    if (!closed) {
        error = closeError;
        return false;
    }
    return file.commit(error);
}

// ---- GIF ------------------------------------------------------------------------

#if VIEWPORT_GIFLIB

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
    IndexedFrame indexed = indexColours(frame);
    const int tableSize = static_cast<int>(indexed.palette.size() / 3);
    std::vector<GifColorType> colours(static_cast<size_t>(tableSize));
    for (size_t c = 0; c < colours.size(); ++c)
        colours[c] = {indexed.palette[3 * c], indexed.palette[3 * c + 1],
                      indexed.palette[3 * c + 2]};
    ColorMapObject *map = GifMakeMapObject(tableSize, colours.data());
    if (!map) {
        error = "cannot write " + quoted(path) + ": out of memory";
        return false;
    }
    std::vector<GifPixelType> &indices = indexed.indices;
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

#else

struct GifWriter::State {
    AtomicFile file;
    FILE *out = nullptr;
    int32_t width = 0, height = 0;
    int delay = 10;
    std::vector<uint8_t> bytes;

    bool put(std::string &error) {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        bytes.clear();
        if (!ok) error = "cannot write " + quoted(file.target()) + ": " + std::strerror(errno);
        return ok;
    }
};

GifWriter::GifWriter() = default;

GifWriter::~GifWriter() {
    if (state_ && state_->out) std::fclose(state_->out);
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
    s.out = fdopen(s.file.fd(), "wb");
    if (!s.out) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    s.file.released();
    appendGifHeader(s.bytes, width, height);
    return s.put(error);
}

bool GifWriter::add(const Picture &frame, std::string &error) {
    State &s = *state_;
    if (frame.width != s.width || frame.height != s.height) {
        error = "cannot write " + quoted(s.file.target()) + ": frames differ in size";
        return false;
    }
    appendGifFrame(s.bytes, indexColours(frame), s.width, s.height, s.delay);
    return s.put(error);
}

bool GifWriter::finish(std::string &error) {
    State &s = *state_;
    appendGifTrailer(s.bytes);
    const bool written = s.put(error);
    FILE *out = s.out;
    s.out = nullptr;
    std::string closeError;
    const bool closed = closeStream(out, s.file.target(), closeError);
    if (!written) return false;
    if (!closed) {
        error = closeError;
        return false;
    }
    return s.file.commit(error);
}

#endif

} // namespace viewport
