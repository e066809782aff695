// cyc_format.h - the CYC file format, read one step at a time from a text
// stream. The plug-in's reader and the refusal messages of a host (viewport)
// both read through these, so the format lives in one place.
//
//   CYC FILE 1.0 HEADER        the first 19 characters of the file
//   WIDTH HEIGHT COUNT         three decimal integers, any white space
//   R G B                      COUNT times, each component 0 ... 255
//
// Standard library only: a plug-in includes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cyc {

inline constexpr char kHeaderText[] = "CYC FILE 1.0 HEADER";

// Why a step refuses the file.
enum class Refusal {
    None,
    Empty,              // nothing could be read
    HeaderDiffers,      // the first 19 characters are not the header text
    NumbersMissing,     // width, height and count are not all there
    CountBelowOne,      // count < 1
    WidthZero,          // the width is 0 in its low 16 bits
    HeightZero,         // the height is 0 in its low 16 bits
    ColorMissing,       // fewer than three numbers where a colour should be
    ComponentOutOfRange // a component below 0 or above 255
};

struct Header {
    int width = 0, height = 0, count = 0;
};

// Reads the header: at most 19 characters of the first line (fgets into 20
// bytes), compared with the header text, then "%d %d %d". Whatever follows
// the first 19 characters is left for the numbers.
inline Refusal readHeader(std::FILE *file, Header &header) {
    char line[20];
    if (std::fgets(line, sizeof line, file) == nullptr) return Refusal::Empty;
    line[19] = '\0';
    if (std::strcmp(line, kHeaderText) != 0) return Refusal::HeaderDiffers;
    if (std::fscanf(file, "%d %d %d", &header.width, &header.height, &header.count) < 3)
        return Refusal::NumbersMissing;
    if (header.count < 1) return Refusal::CountBelowOne;
    if (static_cast<uint16_t>(header.width) == 0) return Refusal::WidthZero;
    if (static_cast<uint16_t>(header.height) == 0) return Refusal::HeightZero;
    return Refusal::None;
}

// Reads the next colour, "%d %d %d", into rgb.
inline Refusal readColor(std::FILE *file, uint8_t rgb[3]) {
    int c[3] = {0, 0, 0};
    if (std::fscanf(file, "%d %d %d", &c[0], &c[1], &c[2]) < 3) return Refusal::ColorMissing;
    for (int k = 0; k < 3; ++k) {
        if (c[k] < 0 || c[k] > 255) return Refusal::ComponentOutOfRange;
        rgb[k] = static_cast<uint8_t>(c[k]);
    }
    return Refusal::None;
}

} // namespace cyc
