/*
 * Reads a CYC file into a CycModel whose flags record how far the parse got, so a failed read
 * still returns a usable answer. modelFrame then works from that model alone and never touches the
 * file.
 */
#include "cyc_model.h"

#include <cstdio>
#include <cstring>

namespace xcheck {

CycModel modelReadCyc(const std::string &path) {
    CycModel m;
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return m;
    m.opened = true;
    char header[20];
    if (!std::fgets(header, sizeof header, f)) {
        std::fclose(f);
        return m;
    }
    header[19] = '\0';
    int width = 0, height = 0, count = 0;
    // Nineteen characters fill the buffer, so the line end is left for fscanf to skip. A width of
    // 65536 becomes 0 in 16 bits and is refused, while 65537 passes as 1.
    if (std::strcmp(header, "CYC FILE 1.0 HEADER") != 0 ||
        std::fscanf(f, "%d %d %d", &width, &height, &count) != 3 || count < 1 ||
        static_cast<uint16_t>(width) == 0 || static_cast<uint16_t>(height) == 0) {
        std::fclose(f);
        return m;
    }
    m.headerOk = true;
    m.width = static_cast<uint16_t>(width);
    m.height = static_cast<uint16_t>(height);
    m.count = count;
    // Grows as colours are read, so a huge count costs only what the file holds.
    for (int32_t i = 0; i < count; ++i) {
        int r = 0, g = 0, b = 0;
        if (std::fscanf(f, "%d %d %d", &r, &g, &b) != 3 || r < 0 || r > 255 || g < 0 || g > 255 ||
            b < 0 || b > 255) {
            std::fclose(f);
            m.colors.clear();
            return m;
        }
        m.colors.push_back(
            {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    }
    m.colorsOk = true;
    std::fclose(f);
    return m;
}

std::optional<uint32_t> modelFrame(const CycModel &m, uint32_t requested, uint16_t rangeMode) {
    // colorsOk implies a count of at least 1, which the subtraction and the remainder below need.
    // With 5 colours, request 7 gives frame 2 in mode 0 and none otherwise.
    if (!m.colorsOk) return std::nullopt;
    const auto last = static_cast<uint32_t>(m.count - 1);
    if (requested <= last) return requested;
    if (rangeMode != 0) return std::nullopt;
    return requested % static_cast<uint32_t>(m.count);
}

} // namespace xcheck
