// Files as the plug-ins read them: the text decoder, the prepared file and
// the import that says why it failed.
#include "hostrt/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace hostrt {

namespace {

constexpr size_t kBlock = 1 << 16;

// A null s gives '' so that a message can still be built when no path was passed.
std::string quoted(const char *s) {
    return std::string("'") + (s != nullptr ? s : "") + "'";
}

// Spreads the code point over one to four bytes: 0x20AC takes the three-byte branch and gives E2
// 82 AC. There is no range check here; unit() passes no lone surrogate and nothing above 0x10FFFF.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

// ---- decoder ----------------------------------------------------------------------

bool TextDecoder::begin(const uint8_t *block, size_t size, std::string &out) {
    *this = TextDecoder{};
    // The mark is looked for only here, so the block must start at the file's first byte; its
    // bytes are skipped and do not reach out.
    size_t skip = 0;
    if (size >= 2 && block[0] == 0xFF && block[1] == 0xFE) {
        mark_ = Mark::kUtf16Le;
        skip = 2;
    } else if (size >= 2 && block[0] == 0xFE && block[1] == 0xFF) {
        mark_ = Mark::kUtf16Be;
        skip = 2;
    } else if (size >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF) {
        mark_ = Mark::kUtf8;
        skip = 3;
    }
    // out may already hold text, so only the part added here is searched for a zero. The search
    // runs after decoding because plain letters in UTF-16 have zero bytes of their own.
    const size_t before = out.size();
    feed(block + skip, size - skip, out);
    return std::memchr(out.data() + before, '\0', out.size() - before) == nullptr;
}

void TextDecoder::feed(const uint8_t *block, size_t size, std::string &out) {
    if (mark_ != Mark::kUtf16Le && mark_ != Mark::kUtf16Be) {
        out.append(reinterpret_cast<const char *>(block), size);
        return;
    }
    const bool big = mark_ == Mark::kUtf16Be;
    // A block can end in the middle of a unit, so the odd byte waits in pending_ for the next
    // call; -1 means none, as 0 is a valid byte. Little-endian AC 20 gives 0x20AC.
    for (size_t i = 0; i < size; ++i) {
        if (pending_ < 0) {
            pending_ = block[i];
            continue;
        }
        const auto first = static_cast<uint32_t>(pending_);
        pending_ = -1;
        unit(big ? first << 8 | block[i] : uint32_t{block[i]} << 8 | first, out);
    }
}

// Call once after the last feed(): a high surrogate or odd byte still waiting becomes one
// replacement character, even when both are left.
void TextDecoder::finish(std::string &out) {
    if (high_ != 0 || pending_ >= 0) appendUtf8(out, kReplacement);
    high_ = 0;
    pending_ = -1;
}

// A high surrogate is held in high_ until the next unit, 0 meaning none. D83D then DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a low one with nothing held is replaced.
void TextDecoder::unit(uint32_t u, std::string &out) {
    if (u >= 0xDC00 && u <= 0xDFFF) {
        appendUtf8(out,
                   high_ != 0 ? 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00) : kReplacement);
        high_ = 0;
        return;
    }
    // The held high surrogate was not followed by a low one, so it is replaced before this unit is
    // handled, which may be a high one itself.
    if (high_ != 0) appendUtf8(out, kReplacement);
    high_ = 0;
    if (u >= 0xD800 && u <= 0xDBFF)
        high_ = u;
    else
        appendUtf8(out, u);
}

// ---- prepared file ----------------------------------------------------------------

namespace {

// A new empty temporary file, opened for writing; its name in name.
std::FILE *createTemp(std::string &name) {
#if defined(_WIN32)
    char folder[MAX_PATH + 1], file[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(folder, "hrt", 0, file) == 0) return nullptr;
    name = file;
    std::FILE *f = std::fopen(file, "wb");
    // GetTempFileNameA has already created the file, so it must be deleted when it cannot be
    // opened.
    if (f == nullptr) DeleteFileA(file);
    return f;
#else
    const char *folder = std::getenv("TMPDIR");
    std::string templ =
        std::string(folder != nullptr && *folder ? folder : "/tmp") + "/hostrt-text.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkstemp writes the final name over the X's, hence the writable, zero-terminated copy.
    const int fd = mkstemp(buf.data());
    if (fd < 0) return nullptr;
    name = buf.data();
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        unlink(name.c_str());
    }
    return f;
#endif
}

} // namespace

TextFile::~TextFile() {
    if (!temp_.empty()) std::remove(temp_.c_str());
}

// May be called again: the copy from an earlier call is removed first. After a failure path_ stays
// empty.
bool TextFile::prepare(const char *path, std::string &error) {
    if (!temp_.empty()) std::remove(temp_.c_str());
    path_.clear();
    temp_.clear();
    if (path == nullptr || *path == '\0') {
        error = "cannot open " + quoted(path) + ": no file named";
        return false;
    }
    // A folder, told apart before opening: Windows does not open one.
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read " + quoted(path) + ": " + std::strerror(EISDIR);
        return false;
    }
    std::FILE *in = std::fopen(path, "rb");
    if (in == nullptr) {
        error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        std::FILE *f;
        ~Closer() {
            if (f != nullptr) std::fclose(f);
        }
    } closer{in};
    std::vector<uint8_t> block(kBlock);
    const auto readFailed = [&] {
        error = "cannot read " + quoted(path) + ": " + std::strerror(errno);
        return false;
    };
    // Cleared so that a failed read does not report an error left by an earlier call.
    errno = 0;
    size_t got = std::fread(block.data(), 1, block.size(), in);
    if (std::ferror(in)) return readFailed();
    TextDecoder decoder;
    std::string text;
    // An empty file passes: there is no mark and no zero to find.
    if (!decoder.begin(block.data(), got, text)) {
        error = "cannot read " + quoted(path) + ": not a text file";
        return false;
    }
    if (!decoder.converts()) {
        path_ = path;
        return true;
    }

    std::string name;
    std::FILE *out = createTemp(name);
    if (out == nullptr) {
        error = "cannot copy " + quoted(path) + " to a temporary file: " + std::strerror(errno);
        return false;
    }
    // Recorded before the first write, so that the destructor removes the copy on the failing
    // returns below too.
    temp_ = name;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // A short block means the end of the file. One of exactly 65536 bytes is read once more, gets
    // 0 bytes and ends the loop.
    while (ok && got == block.size()) {
        errno = 0;
        got = std::fread(block.data(), 1, block.size(), in);
        if (std::ferror(in)) {
            std::fclose(out);
            return readFailed();
        }
        text.clear();
        decoder.feed(block.data(), got, text);
        ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    }
    text.clear();
    decoder.finish(text);
    ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved because fclose can change errno. The close comes first in the next expression so that
    // it runs even after a failed write, and its own failure counts, since buffered text may only
    // be written then.
    const int saved = errno;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        error = "cannot copy " + quoted(path) +
                " to a temporary file: " + std::strerror(saved != 0 ? saved : errno);
        return false;
    }
    path_ = temp_;
    return true;
}

// ---- import -----------------------------------------------------------------------

bool importFile(SceneImporter *importer, const char *path, ImportInterface *scene,
                std::string &error) {
    if (importer == nullptr || scene == nullptr) {
        error = "cannot import " + quoted(path) + ": no importer or no scene";
        return false;
    }
    // Any temporary copy lasts until this function returns, so the importer has to finish reading
    // within Import().
    TextFile file;
    if (!file.prepare(path, error)) return false;
    if (importer->Import(file.path().c_str(), scene) != 1) {
        error = "cannot import " + quoted(path) + ": the " +
                (importer->ShortDescription() != nullptr ? importer->ShortDescription() : "") +
                " importer added nothing (it could not read the file or make its object)";
        return false;
    }
    return true;
}

} // namespace hostrt
