// input.cpp - input files made ready for the plug-ins, the light scan of an
// OBJ file, and the caption's text.
#include "input.h"

#include "temp_files.h"

#include <hostrt/text.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#endif

#ifndef O_BINARY
// Prepares a named input so that the plug-ins can open it by path, and supplies small text helpers
// for warnings and captions. The first block of the input is decoded to learn whether it is text
// and whether it needs converting. A regular file that needs no conversion is passed on by its own
// name; anything else is decoded block by block into a temporary file, which lives as long as the
// InputFile and is deleted with it. Pipes and other endless sources are held to a size limit while
// being copied.
#define O_BINARY 0
#endif

namespace viewport {

namespace {

constexpr size_t kBlock = 1 << 16;
// The most viewport copies of an input that is not a regular file (a pipe
// that never ends would otherwise fill the disk); VIEWPORT_INPUT_LIMIT, in
// MiB, sets another.
constexpr uint64_t kDefaultInputLimitMiB = 1024;

// Returns bytes. A value with trailing characters, a zero or one too large is ignored in favour of
// the default.
uint64_t inputLimit() {
    if (const char *v = std::getenv("VIEWPORT_INPUT_LIMIT"); v && *v) {
        char *end = nullptr;
        const unsigned long long mib = std::strtoull(v, &end, 10);
        // Below 2^40 MiB the shift by 20 stays under 2^60, so it cannot overflow. "2" gives
        // 2097152 bytes; "2G" stops at the G and is refused.
        if (end && *end == '\0' && mib > 0 && mib < (1ull << 40)) return mib << 20;
    }
    return kDefaultInputLimitMiB << 20;
}
constexpr char kCycHeader[] = "CYC FILE 1.0 HEADER";

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// Reads until buf is full or the input ends; -1 on a read error.
ssize_t readFully(int fd, uint8_t *buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const auto n = read(fd, buf + got, static_cast<unsigned>(size - got));
        if (n < 0) {
            // A signal interrupted the call before any data moved, so it is simply repeated.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return static_cast<ssize_t>(got);
}

// write may take less than it was offered, so it goes on from where it stopped. With size 0 it
// succeeds without a call.
bool writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const auto n = write(fd, p, static_cast<unsigned>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

std::string tempDirectory() {
#if defined(_WIN32)
    for (const char *var : {"TEMP", "TMP"})
        if (const char *dir = std::getenv(var); dir && *dir) return dir;
    return ".";
#else
    if (const char *dir = std::getenv("TMPDIR"); dir && *dir) return dir;
    return "/tmp";
#endif
}

} // namespace

// path() may name this temporary file, so the object has to outlive every use of it.
InputFile::~InputFile() {
    if (!temp_.empty()) unlink(temp_.c_str());
    forgetTemp(slot_);
}

// On success the caller owns fd and must close it, while the object keeps the name for deletion.
bool InputFile::makeTemp(int &fd, std::string &error) {
    std::string templ = tempDirectory() + "/viewport-input.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd = mkstemp(buf.data());
    if (fd < 0) {
        error = "cannot copy " + quoted(shown_) + " to a temporary file: " + std::strerror(errno);
        return false;
    }
    temp_ = buf.data();
    slot_ = rememberTemp(temp_.c_str(), fd);
    return true;
}

// True means path_ names a file ready for reading. After a failure a temporary file may be left
// half written, and the destructor deletes it.
bool InputFile::prepare(const std::string &name, std::string &error) {
    const bool standardInput = name == "-";
    shown_ = standardInput ? "standard input" : name;
    int fd = 0;
    bool regular = false;
    if (!standardInput) {
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) {
            error = "cannot open " + quoted(name) + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = "cannot read " + quoted(name) + ": " + std::strerror(EISDIR);
            return false;
        }
        regular = S_ISREG(st.st_mode);
        // The standard input by another name (/dev/stdin, /dev/fd/0): read
        // where it stands. Opened again, a pipe or FIFO whose writer is
        // gone would wait for a new one.
        struct stat in {};
        // Device and inode number together identify a file. An inode of 0 is no identity: on a
        // system that does not fill the field, unrelated files would seem equal.
        const bool isStdin = !regular && fstat(0, &in) == 0 && in.st_dev == st.st_dev &&
                             in.st_ino == st.st_ino && in.st_ino != 0;
        fd = isStdin ? 0 : open(name.c_str(), O_RDONLY | O_BINARY);
        if (fd < 0) {
            error = "cannot open " + quoted(name) + ": " + std::strerror(errno);
            return false;
        }
    }
#if defined(_WIN32)
    if (standardInput) _setmode(0, _O_BINARY);
#endif
    // Closes the input on every return below, but leaves descriptor 0 open, since it belongs to
    // the whole process.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd > 0) close(fd);
        }
    } closer{fd};
    // What is not a regular file is copied: the copy is made from the
    // start, so that an interrupt while the input is slow to come finds it.
    int out = -1;
    if (!regular && !makeTemp(out, error)) return false;
    std::vector<uint8_t> block(kBlock);
    const ssize_t got = readFully(fd, block.data(), block.size());
    if (got < 0) {
        error = "cannot read " + quoted(shown_) + ": " + std::strerror(errno);
        if (out >= 0) {
            close(out);
            tempClosed(slot_);
        }
        return false;
    }
    block.resize(size_t(got));

    // The text as the plug-ins read it, as the host runtime makes it (UTF-16
    // turned into UTF-8, a UTF-8 byte-order mark left out).
    hostrt::TextDecoder decoder;
    std::string text;
    if (!decoder.begin(block.data(), block.size(), text)) {
        if (out >= 0) {
            close(out);
            tempClosed(slot_);
        }
        error = "cannot read " + quoted(shown_) + ": not a text file";
        return false;
    }
    // The sizeof counts the terminating zero, hence the - 1. A shorter text compares unequal.
    cycHeader_ = text.compare(0, sizeof kCycHeader - 1, kCycHeader) == 0;
    // Nothing has been copied at this point, so the original file serves as it is.
    if (regular && !decoder.converts()) {
        path_ = name;
        return true;
    }

    // A regular file gets its copy only now that a conversion is known to be needed.
    if (out < 0 && !makeTemp(out, error)) return false;
    bool ok = writeAll(out, text.data(), text.size());
    // Kept because the close further down may change errno before the message is made.
    int saved = errno;
    const uint64_t limit = regular ? UINT64_MAX : inputLimit();
    // Counts input bytes, not decoded ones, and includes the first block. The smallest limit, 1
    // MiB, is 16 blocks, so the first one cannot exceed it.
    uint64_t total = block.size();
    while (ok) {
        // The previous round did not shrink the block, but the first read did, to the bytes it
        // got.
        block.resize(kBlock);
        const ssize_t n = readFully(fd, block.data(), block.size());
        if (n < 0) {
            error = "cannot read " + quoted(shown_) + ": " + std::strerror(errno);
            close(out);
            tempClosed(slot_);
            return false;
        }
        if (n == 0) break;
        total += uint64_t(n);
        // Tested before the block is decoded and written, so the excess never reaches the disk.
        if (total > limit) {
            error = "cannot read " + quoted(shown_) + ": it goes on past " +
                    std::to_string(limit >> 20) +
                    " MiB, the most viewport copies (VIEWPORT_INPUT_LIMIT sets another, in MiB)";
            close(out);
            tempClosed(slot_);
            return false;
        }
        text.clear();
        decoder.feed(block.data(), size_t(n), text);
        ok = writeAll(out, text.data(), text.size());
        saved = errno;
    }
    if (ok) {
        // Gives the decoder the chance to put out what it still holds at the end of the input.
        text.clear();
        decoder.finish(text);
        ok = writeAll(out, text.data(), text.size());
        saved = errno;
    }
    // A failed close means the copy may be incomplete; an earlier write error keeps its own
    // reason.
    if (close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    tempClosed(slot_);
    if (!ok) {
        error = "cannot copy " + quoted(shown_) + " to a temporary file: " + std::strerror(saved);
        return false;
    }
    path_ = temp_;
    return true;
}

namespace {
std::string g_latestWarning;
} // namespace

void warn(const std::string &text) {
    std::fprintf(stderr, "viewport: warning: %s\n", text.c_str());
    // Kept for latestWarning(), which returns a reference: the text it shows changes with the next
    // warning.
    g_latestWarning = text;
}

const std::string &latestWarning() {
    return g_latestWarning;
}

namespace {

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Returns how many warnings it gave, 0 to 3, as the three conditions are independent of each
// other.
size_t warnOfScene(const std::string &shown, size_t vertices, size_t faces,
                   const ImportCounts &scan) {
    size_t warnings = 0;
    const std::string name = quoted(shown);
    if (faces == 0) {
        warn(name + " has no faces to draw (" + plural(vertices, "vertex", "vertices") + ")");
        ++warnings;
    }
    if (scan.longFaceLines > 0) {
        warn(plural(scan.longFaceLines, "face line", "face lines") + " of " + name +
             (scan.longFaceLines == 1 ? " has" : " have") +
             " more than four corners: facetry keeps the first four of each");
        ++warnings;
    }
    if (scan.missingVertexLines > 0) {
        warn(plural(scan.missingVertexLines, "face line", "face lines") + " of " + name +
             (scan.missingVertexLines == 1 ? " names" : " name") +
             " vertices that do not exist: their faces are left out");
        ++warnings;
    }
    return warnings;
}

// Gives one byte for each character, with '?' for those beyond Latin-1. Broken input does not stop
// it: each offending byte becomes a '?' and reading resumes at the next.
std::string latin1FromUtf8(const std::string &text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The leading byte tells the length of the sequence; 0 marks a byte that cannot begin one,
        // such as a stray continuation byte.
        int length = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        uint32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut off by the end of the text is refused here, before its missing bytes are
        // read.
        bool valid = length > 0 && i + size_t(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + size_t(k)] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
            // 0xE9, a single Latin-1 byte.
            cp = cp << 6 | (p[i + size_t(k)] & 0x3F);
        }
        // Overlong forms are not UTF-8.
        static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kLeast holds the smallest code point that needs each length. C0 80 decodes to 0, below
        // 0x80, and so comes out as two '?', one for each byte.
        if (valid && cp < kLeast[length]) valid = false;
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        // A valid character outside Latin-1 takes one '?' for the whole sequence: E2 82 AC is
        // 0x20AC, and all three bytes are skipped.
        out += cp < 0x100 ? static_cast<char>(cp) : '?';
        i += size_t(length);
    }
    return out;
}

} // namespace viewport
