// A plain reference reader of CYC files, written from the reader's
// documented parse, and the answers a reader gives for a file.
#ifndef CROSSCHECK_PLUGINS_CYC_MODEL_H
#define CROSSCHECK_PLUGINS_CYC_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xcheck {

struct CycModel {
    bool opened = false;
    bool headerOk = false; // header text, three numbers, count and size usable
    bool colorsOk = false; // and every colour read and in range
    uint16_t width = 0, height = 0;
    int32_t count = 0;
    std::vector<std::array<uint8_t, 3>> colors;
};

CycModel modelReadCyc(const std::string &path);

// The frame Load serves for a requested frame and frame-range mode, or none.
std::optional<uint32_t> modelFrame(const CycModel &m, uint32_t requested, uint16_t rangeMode);

} // namespace xcheck

#endif
