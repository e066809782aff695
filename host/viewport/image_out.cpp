// image_out.cpp - PNG through libpng (or zlib), GIF through giflib (or the
// plain encoder), both atomic.
#include "image_out.h"

#include "temp_files.h"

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

// Puts pictures at their destination without exposing half-written files, and encodes them as PNG
// or GIF on the way. A path is first resolved to a file and a kind of output; OutputFile then
// opens a descriptor on standard output, on a device, or on a temporary file beside the target.
// The encoders wrap that descriptor in a stream or a giflib handle, which takes over closing it,
// and so they call released() at that point. Once everything is written and closed without error,
// commit() renames the temporary file over the target. After an early return the destructors
// remove the temporary file instead.
std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

std::string cannotWrite(const std::string &path, const std::string &why) {
    return "cannot write " + quoted(path) + ": " + why;
}

#if defined(_WIN32)
// The system's text for the calling thread's last error.
std::string lastErrorText() {
    // Read before anything else, since a later system call may overwrite it.
    const DWORD code = GetLastError();
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break; both go, as the text is used inside a
    // one-line error.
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
    // "pics/a.png" gives 5, "a.png" gives npos, and "pics/" gives 5, its own length, which is how
    // resolveOutput recognises a path that names no file.
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? slash : slash + 1;
}

} // namespace

// ---- where a picture goes -------------------------------------------------------

bool resolveOutput(const std::string &path, ResolvedOutput &out, std::string &error) {
    // Starts from the defaults, so nothing of an earlier call (a mode, a kind) survives in a
    // reused object.
    out = ResolvedOutput{};
    out.path = path;
    if (path == "-") {
        if (isatty(1)) {
            error = "will not write a picture to the terminal: redirect the standard output or "
                    "give -o FILE";
            return false;
        }
        out.kind = OutputKind::Stream;
        return true;
    }
    // The empty path needs its own test: directoryEnd returns npos for it, not 0.
    if (path.empty() || directoryEnd(path) == path.size()) {
        error = cannotWrite(path, std::strerror(EISDIR));
        return false;
    }
    std::string file = path;
#if !defined(_WIN32)
    // A symbolic link is followed to the file it names, which is then
    // replaced; the link stays.
    for (int hops = 0;; ++hops) {
        // lstat, not stat, so that a link is seen as a link and can be followed by hand; rename()
        // would otherwise replace the link itself. A link to a file that does not exist yet ends
        // in ENOENT on the next round, and the file is then created where the link points.
        struct stat st {};
        if (lstat(file.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = cannotWrite(path, std::strerror(errno));
                return false;
            }
            break; // a new file
        }
        if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = readlink(file.c_str(), link, sizeof link - 1);
            // Up to 40 links are followed; one more is taken for a loop. The error is picked by n,
            // because errno means nothing when readlink succeeded.
            if (n < 0 || hops >= 40) {
                error = cannotWrite(path, std::strerror(n < 0 ? errno : ELOOP));
                return false;
            }
            // readlink writes no terminator; the buffer was offered one byte short to leave room
            // for it.
            link[n] = '\0';
            const size_t end = directoryEnd(file);
            // A relative link counts from the directory that holds it: "pics/cur.png" pointing to
            // "new.png" leads to "pics/new.png". An absolute one, or one in the current directory,
            // is used as it stands.
            file = link[0] == '/' || end == std::string::npos ? std::string(link)
                                                              : file.substr(0, end) + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            error = cannotWrite(path, std::strerror(EISDIR));
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            // The permission bits with set-user-ID, set-group-ID and sticky. Left at -1 for a new
            // file, which tells open() to use the umask.
            out.existingMode = static_cast<int>(st.st_mode & 07777);
        } else {
            out.kind = OutputKind::InPlace;
        }
        break;
    }
#else
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = cannotWrite(path, std::strerror(EISDIR));
            return false;
        }
        if (!S_ISREG(st.st_mode)) out.kind = OutputKind::InPlace;
    }
#endif
    out.file = file;
    if (out.kind == OutputKind::Replace) {
        const size_t end = directoryEnd(file);
        const std::string dir = end == std::string::npos ? "." : file.substr(0, end);
        // Replacing a file takes write permission on its directory, where the temporary file is
        // made and renamed, and so the directory is tested and not the file.
        if (access(dir.c_str(), W_OK) != 0) {
            error = cannotWrite(path, std::strerror(errno));
            return false;
        }
    }
    return true;
}

OutputFile::~OutputFile() {
    discard();
}

// Leaves fd_ ready for writing on success. An output still open is discarded first, so the object
// can be used again. Messages name the path as the caller gave it, even when a link led elsewhere.
bool OutputFile::open(const std::string &path, std::string &error) {
    discard();
    if (!resolveOutput(path, where_, error)) return false;
    switch (where_.kind) {
    case OutputKind::Stream:
        // A duplicate, so that closing the picture's descriptor leaves descriptor 1 open for the
        // rest of the program.
        fd_ = dup(1);
        if (fd_ < 0) {
            error = "cannot write the standard output: " + std::string(std::strerror(errno));
            return false;
        }
#if defined(_WIN32)
        // In text mode every byte 10 would be written as 13 10, which ruins a binary picture.
        _setmode(fd_, _O_BINARY);
#endif
        return true;
    case OutputKind::InPlace:
#if defined(_WIN32)
        fd_ = ::open(where_.file.c_str(), O_WRONLY | O_BINARY);
#else
        // No O_CREAT, since the target was found to exist, and O_NOCTTY so that opening a terminal
        // device does not make it the controlling terminal.
        fd_ = ::open(where_.file.c_str(), O_WRONLY | O_NOCTTY);
#endif
        if (fd_ < 0) {
            error = cannotWrite(path, std::strerror(errno));
            return false;
        }
        return true;
    case OutputKind::Replace:
        break;
    }
    const size_t end = directoryEnd(where_.file);
    const std::string dir = end == std::string::npos ? "" : where_.file.substr(0, end);
    const std::string base = end == std::string::npos ? where_.file : where_.file.substr(end);
    // The same directory keeps the rename within one file system, where it is a single step.
    // "pics/a.png" is written as "pics/.a.png." and six characters chosen by mkstemp.
    std::string name = dir + "." + base + ".XXXXXX";
    // mkstemp writes the chosen name back into its argument, hence a writable, zero-terminated
    // copy.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) {
        error = cannotWrite(path, std::strerror(errno));
        return false;
    }
    // From here on discard() knows of the file and removes it, whatever fails later.
    temp_ = buf.data();
    slot_ = rememberTemp(temp_.c_str(), fd_);
#if !defined(_WIN32)
    // mkstemp makes the file private; give it the mode of the file it
    // replaces, or the usual one.
    mode_t mode = 0666;
    if (where_.existingMode >= 0) {
        mode = static_cast<mode_t>(where_.existingMode);
    } else {
        // The umask can be read only by setting it, so it is put back at once. With a umask of 022
        // a new picture gets 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    fchmod(fd_, mode);
#endif
    return true;
}

// Forgets the descriptor without closing it. Calling this as soon as a stream or giflib owns the
// descriptor keeps discard() from closing the number a second time, when it may already belong to
// another file. The temporary name stays, so commit() can still rename it.
void OutputFile::released() {
    fd_ = -1;
    tempClosed(slot_);
}

// On failure temp_ is kept, and so the destructor still removes the temporary file; the old target
// is untouched.
bool OutputFile::commit(std::string &error) {
    if (fd_ >= 0) {
        const int fd = fd_;
        // Let go before close, so that a failing close is not tried again by discard().
        released();
        // Some file systems report a failed write only here, so the rename waits for the result.
        if (close(fd) != 0) {
            error = cannotWrite(where_.path, std::strerror(errno));
            return false;
        }
    }
    // Output written in place or to a stream is already where it belongs.
    if (where_.kind != OutputKind::Replace) return true;
#if defined(_WIN32)
    // rename() there refuses to replace an existing file.
    if (!MoveFileExA(temp_.c_str(), where_.file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = cannotWrite(where_.path, lastErrorText());
        return false;
    }
#else
    if (std::rename(temp_.c_str(), where_.file.c_str()) != 0) {
        error = cannotWrite(where_.path, std::strerror(errno));
        return false;
    }
#endif
    forgetTemp(slot_);
    slot_ = -1;
    // The name must go once the rename is done, or discard() would try to unlink it.
    temp_.clear();
    return true;
}

// Can be called in any state and more than once: each step either tests for something to undo or
// resets its field. The descriptor is closed before the unlink because Windows does not normally
// delete an open file.
void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    released();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    forgetTemp(slot_);
    slot_ = -1;
}

namespace {

// Closes out; true when everything written reached the file, else error
// says why.
bool closeStream(FILE *out, const std::string &path, std::string &error) {
    // Flushing first brings out errors of data still in the buffer, while errno still tells the
    // reason. ferror adds those of earlier writes.
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int saved = errno;
    // fclose stands first in the condition so that the stream is closed even after a failure; its
    // own errno counts only when nothing failed before.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) error = "cannot write " + quoted(path) + ": " + std::strerror(saved);
    return ok;
}

#if VIEWPORT_LIBPNG
// Carries the reason out of libpng's error callback, past the long jump, to writePng. The preset
// message serves the failures that return before the callback has run.
struct PngFailure {
    char message[256] = "libpng failed";
    int error = 0; // errno when libpng gave up: the system's reason for a failed write
};

// libpng requires that an error handler does not return, hence the jump to the setjmp in
// encodePng. errno is saved first, before formatting can change it, and a message over 255
// characters is cut.
extern "C" void pngError(png_structp png, png_const_charp message) {
    auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    failure->error = errno;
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
    // Returns 0 when first called; a libpng error in any call below comes back here with 1, and
    // the structures are freed before reporting false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    // A picture of a palette display is written as it was shown: its
    // indices, with the system palette as PLTE.
    const bool indexed = picture.indexed();
    // Kept outside the if below so that it lives through all the writing calls.
    png_color palette[256];
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        for (int i = 0; i < 256; ++i)
            palette[i] = {picture.palette[3 * size_t(i)], picture.palette[3 * size_t(i) + 1],
                          picture.palette[3 * size_t(i) + 2]};
        png_set_PLTE(png, info, palette, 256);
    }
    png_write_info(png, info);
    // Bytes from one row to the next: a picture 300 wide takes 300 as indices and 900 as RGB.
    const size_t stride = size_t(picture.width) * (indexed ? 1 : 3);
    const uint8_t *pixels = indexed ? picture.indices.data() : picture.rgb.data();
    for (int32_t y = 0; y < picture.height; ++y)
        png_write_row(png, pixels + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

} // namespace

// Opens, encodes, closes and commits in that order; every return before the commit leaves an
// existing regular target as it was, as the OutputFile on the stack removes its temporary file.
bool writePng(const std::string &path, const Picture &picture, std::string &error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    FILE *out = fdopen(file.fd(), "wb");
    if (!out) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // The stream closes the descriptor from now on. Had fdopen failed, it would still be
    // OutputFile's to close.
    file.released();
#if VIEWPORT_LIBPNG
    PngFailure failure;
    bool ok = encodePng(out, picture, failure);
    // A write that failed (a full disk) says why in the system's words.
    std::string reason = !ok && std::ferror(out) && failure.error != 0
                             ? std::string(std::strerror(failure.error))
                             : std::string(failure.message);
#else
    std::string reason;
    bool ok = encodePngWithZlib(out, picture, reason);
    // A failed write is reported by closeStream with the system's reason.
    if (!ok && reason.empty()) ok = true;
#endif
    std::string closeError;
    // Closed even when encoding failed, to free the stream; the encoder's reason then takes
    // precedence, being the earlier one.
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

// giflib's reason, in the system's words where a write failed (a full
// disk).
std::string gifReason(int code) {
    // Reads errno, so it is called straight after the failure, before other calls can change it.
    if (code == E_GIF_ERR_WRITE_FAILED && errno != 0) return std::strerror(errno);
    const char *text = GifErrorString(code);
    return text ? text : "giflib failed";
}

// Members shared by start(), add() and finish(). A gif that is not null means the handle is still
// open and the destructor has to close it.
struct GifWriter::State {
    OutputFile file;
    GifFileType *gif = nullptr;
    int32_t width = 0, height = 0;
    int delay = 10;
};

GifWriter::GifWriter() = default;

// Runs its body before state_ is destroyed, so giflib closes the descriptor first and OutputFile
// then removes the uncommitted temporary file.
GifWriter::~GifWriter() {
    if (state_ && state_->gif) {
        int err = 0;
        EGifCloseFile(state_->gif, &err);
        state_->file.released();
    }
}

// Must succeed before add() or finish() is called, as both use the handle it opens. It writes
// everything that precedes the first frame.
bool GifWriter::start(const std::string &path, int32_t width, int32_t height, int delay,
                      std::string &error) {
    state_ = std::make_unique<State>();
    State &s = *state_;
    s.width = width;
    s.height = height;
    s.delay = delay;
    // GIF stores each side in 16 bits. Tested before opening, so a refused size creates no file.
    if (width > 65535 || height > 65535) {
        error = "cannot write " + quoted(path) + ": a GIF holds at most 65535 x 65535 pixels";
        return false;
    }
    if (!s.file.open(path, error)) return false;
    int err = 0;
    s.gif = EGifOpenFileHandle(s.file.fd(), &err);
    if (!s.gif) {
        error = "cannot write " + quoted(path) + ": " + gifReason(err);
        return false;
    }
    s.file.released(); // EGifCloseFile closes the descriptor
    // Set before the screen descriptor, because giflib writes the version with it; the extensions
    // below belong to GIF89a.
    EGifSetGifVersion(s.gif, true);
    if (EGifPutScreenDesc(s.gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = "cannot write " + quoted(path) + ": " + gifReason(s.gif->Error);
        return false;
    }
    // Loop for ever.
    static const unsigned char kApp[] = "NETSCAPE2.0";
    static const unsigned char kLoop[] = {1, 0, 0};
    // 11 is the length of kApp without its terminating zero, and 3 that of kLoop. The || stops at
    // the first part that fails.
    if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, 11, kApp) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, 3, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(s.gif) == GIF_ERROR) {
        error = "cannot write " + quoted(path) + ": " + gifReason(s.gif->Error);
        return false;
    }
    return true;
}

bool GifWriter::add(const Picture &frame, std::string &error) {
    State &s = *state_;
    const std::string &path = s.file.path();
    // Rows are later taken at s.width pixels each, so a smaller frame would be read past its end.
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
    // giflib accepts a table only if its size is a power of two, which indexColours ensures by
    // padding: 5 colours arrive here as 8 entries.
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
    // The graphics control extension applies to the image that follows it, so it has to be written
    // first.
    bool ok = EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, int(extLen), ext) != GIF_ERROR &&
              EGifPutImageDesc(s.gif, 0, 0, s.width, s.height, false, map) != GIF_ERROR;
    // giflib made its own copy for the image descriptor; this one is freed whether or not the
    // writing worked.
    GifFreeMapObject(map);
    for (int32_t y = 0; ok && y < s.height; ++y)
        ok = EGifPutLine(s.gif, indices.data() + size_t(y) * size_t(s.width), s.width) != GIF_ERROR;
    if (!ok) {
        error = "cannot write " + quoted(path) + ": " + gifReason(s.gif->Error);
        return false;
    }
    return true;
}

bool GifWriter::finish(std::string &error) {
    State &s = *state_;
    int err = 0;
    // Writes the trailer and closes the descriptor as well, so commit() has only the rename left.
    int rc = EGifCloseFile(s.gif, &err);
    // Cleared before the result is looked at, so that the destructor does not close the handle
    // again.
    s.gif = nullptr;
    if (rc == GIF_ERROR) {
        error = "cannot write " + quoted(s.file.path()) + ": " + gifReason(err);
        return false;
    }
    return s.file.commit(error);
}

#else

// The counterpart without giflib: bytes collects one piece of the GIF at a time, and out owns the
// descriptor once start() has set it.
struct GifWriter::State {
    OutputFile file;
    FILE *out = nullptr;
    int32_t width = 0, height = 0;
    int delay = 10;
    std::vector<uint8_t> bytes;

    // Writes the collected piece and empties the buffer even on failure, so that a later piece
    // does not carry the old bytes along.
    bool put(std::string &error) {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        bytes.clear();
        if (!ok) error = "cannot write " + quoted(file.path()) + ": " + std::strerror(errno);
        return ok;
    }
};

GifWriter::GifWriter() = default;

GifWriter::~GifWriter() {
    // The stream must be closed before OutputFile, destroyed after this body, removes the file.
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
    if (!s.file.open(path, error)) return false;
    s.out = fdopen(s.file.fd(), "wb");
    if (!s.out) {
        error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // After fdopen has succeeded the descriptor belongs to s.out.
    s.file.released();
    appendGifHeader(s.bytes, width, height);
    return s.put(error);
}

bool GifWriter::add(const Picture &frame, std::string &error) {
    State &s = *state_;
    if (frame.width != s.width || frame.height != s.height) {
        error = "cannot write " + quoted(s.file.path()) + ": frames differ in size";
        return false;
    }
    appendGifFrame(s.bytes, indexColours(frame), s.width, s.height, s.delay);
    return s.put(error);
}

// Closes the stream even when the trailer could not be written, and commits only if both worked.
// The first error is the one reported.
bool GifWriter::finish(std::string &error) {
    State &s = *state_;
    appendGifTrailer(s.bytes);
    const bool written = s.put(error);
    FILE *out = s.out;
    // Cleared first, as closeStream closes the stream whatever happens and the destructor must not
    // do so again.
    s.out = nullptr;
    std::string closeError;
    const bool closed = closeStream(out, s.file.path(), closeError);
    if (!written) return false;
    if (!closed) {
        error = closeError;
        return false;
    }
    return s.file.commit(error);
}

#endif

} // namespace viewport
