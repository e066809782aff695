// input.h - files made ready for the plug-ins, and what viewport reads of
// them itself.
//
// The plug-ins open a file by name, and facetry reads it twice. So standard
// input ("-") and every file that is not a regular file (a pipe, a FIFO,
// /dev/stdin) is first copied once into a private temporary file, which the
// plug-in then reads; a UTF-16 file (with its byte-order mark) is copied as
// UTF-8, and a UTF-8 file with a byte-order mark is copied without it. A file whose first block
// holds NUL bytes is refused: it is not text. The copy is removed afterwards, and when the process
// is interrupted.
#pragma once

#include <hostapi/hostapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace viewport {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // name: a path, or "-" for standard input. On failure error is one line.
    bool prepare(const std::string &name, std::string &error);
    // The file a plug-in reads.
    const std::string &path() const { return path_; }
    // The name to show ("-" shows as "standard input").
    const std::string &shown() const { return shown_; }
    // Whether the text begins with the CYC header.
    bool startsWithCycHeader() const { return cycHeader_; }

private:
    bool makeTemp(int &fd, std::string &error);

    std::string path_, shown_, temp_;
    int slot_ = -1;
    bool cycHeader_ = false;
};

// Warns on stderr, one line each, of a scene without faces and of what the
// import counted that its mesh does not show: the face lines with more than
// four corners (facetry makes faces of the first four), and the face lines
// of which a corner that makes a face names a position, texture vertex or
// normal that does not exist (facetry leaves their faces out). Answers the
// number of warnings.
size_t warnOfScene(const std::string &shown, size_t vertices, size_t faces,
                   const ImportCounts &counts);

// One warning line on stderr.
void warn(const std::string &text);
// The text of the last warning given ("" before the first).
const std::string &latestWarning();

// UTF-8 as the driver's 8-bit text: Latin-1 where the character has a
// code there, "?" where not (and for every byte that is not UTF-8).
std::string latin1FromUtf8(const std::string &text);

} // namespace viewport
