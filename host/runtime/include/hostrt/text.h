/*
 * text.h - files as the plug-ins read them, and imports that say why they
 * failed.
 *
 * The plug-ins open a file by name and read its bytes as lines of 8-bit
 * text. A file whose text is stored otherwise is made ready for them
 * first: one that begins with a UTF-16 byte-order mark (either byte order)
 * is turned into UTF-8, and the byte-order mark of a UTF-8 file is left
 * out (the importer would read it as part of the first line). A file whose
 * first block holds a NUL byte is not text and is refused. viewport and
 * importFile() both read files this way.
 */
#ifndef HOSTRT_TEXT_H
#define HOSTRT_TEXT_H

#include <hostapi/hostapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostrt {

// A file's bytes, a block at a time, into the text a plug-in reads. In
// UTF-16, a unit that is no part of a valid character becomes U+FFFD, as
// does a character that the end of the file cuts off.
class HOSTRT_API TextDecoder {
public:
    // The file's first block: at least its first three bytes, unless the
    // file is shorter. Appends its text to out; false when that text holds
    // a NUL byte (the file is not text).
    bool begin(const uint8_t *block, size_t size, std::string &out);
    // Each following block, in order.
    void feed(const uint8_t *block, size_t size, std::string &out);
    // After the last block.
    void finish(std::string &out);
    // Whether the text differs from the file's bytes (a byte-order mark, or
    // UTF-16); when not, a plug-in can read the file itself.
    bool converts() const { return mark_ != Mark::kNone; }

private:
    enum class Mark { kNone, kUtf8, kUtf16Le, kUtf16Be };
    void unit(uint32_t u, std::string &out);

    Mark mark_ = Mark::kNone;
    int pending_ = -1;  // the first byte of a UTF-16 unit not yet complete
    uint32_t high_ = 0; // a high surrogate waiting for its low one
};

// A file made ready for a plug-in that opens it by name: the file itself
// when the plug-in can read it as it is, otherwise a temporary copy of its
// text, removed with this object.
class HOSTRT_API TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // False with a one-line reason in error, such as "cannot open 'x.obj':
    // No such file or directory" or "cannot read 'x.obj': not a text file".
    bool prepare(const char *path, std::string &error);
    // The file the plug-in reads.
    const std::string &path() const { return path_; }

private:
    std::string path_, temp_;
};

// Imports the file at path through importer into scene, the file read as
// TextFile reads it. True when the importer answered success; otherwise
// false, with the reason in error (one line).
HOSTRT_API bool importFile(SceneImporter *importer, const char *path, ImportInterface *scene,
                           std::string &error);

} // namespace hostrt

#endif // HOSTRT_TEXT_H
