// CycBitmapIO: reads the header and colour table of a .CYC file.
#include "cycle.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The file being parsed; open only while GetImageInfo or Load runs.
FILE *cycFile = nullptr;

void CloseCycFile() {
    if (cycFile != nullptr) std::fclose(cycFile);
    cycFile = nullptr;
}

constexpr char kHeader[] = "CYC FILE 1.0 HEADER";

// The size of the open file in bytes, or -1 when the system cannot tell.
// (Asked of the file itself: ftell and fseek on a text stream are not
// reliable on every C library.)
long long fileBytes(FILE *file) {
#if defined(_WIN32)
    struct _stati64 status;
    if (_fstati64(_fileno(file), &status) != 0) return -1;
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
#endif
    return status.st_size;
}

// Adds c to a table that grows as colours are read; false when memory runs
// out (the plug-in reports failures through results only).
bool appendColor(std::vector<CycColor> &table, const CycColor &c) {
    try {
        table.push_back(c);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

CycBitmapIO::~CycBitmapIO() {
    releaseColors();
}

int CycBitmapIO::ExtensionCount() {
    return 1;
}
const char *CycBitmapIO::Extension(int) {
    return "cyc";
}
const char *CycBitmapIO::LongDescription() {
    return "Cycling Image File";
}
const char *CycBitmapIO::ShortDescription() {
    return "Cycling";
}
const char *CycBitmapIO::Author() {
    return "Quill";
}
const char *CycBitmapIO::LegalNotice() {
    return "Free to use, copy and share.";
}
unsigned int CycBitmapIO::Version() {
    return 100;
}
int CycBitmapIO::Capabilities() {
    return 25;
}

int CycBitmapIO::ShowAboutBox(HostWindow parent) {
    return plat::messageBox(parent, "Quill's .CYC Loader About Box", "About CYC.BMI", plat::kMbOk);
}

int CycBitmapIO::ReservedQuery12() {
    return 0;
}
int CycBitmapIO::ReservedQuery13(void *) {
    return 0;
}
int CycBitmapIO::ReservedQuery14(void *) {
    return 0;
}
int CycBitmapIO::ReservedQuery20(void *, void *) {
    return 0;
}
int CycBitmapIO::ReservedQuery21(void *) {
    return 0;
}
int CycBitmapIO::ReservedQuery22(void *) {
    return 0;
}

void CycBitmapIO::releaseColors() {
    delete[] colors;
    colors = nullptr;
    colorCount = 0;
}

int CycBitmapIO::ReadCycFile(bool headerOnly) {
    releaseColors();
    char line[20];
    if (std::fgets(line, sizeof line, cycFile) == nullptr) {
        CloseCycFile();
        return 0;
    }
    line[19] = '\0';
    if (std::strcmp(line, kHeader) != 0) {
        CloseCycFile();
        return 0;
    }
    int width = 0, height = 0, count = 0;
    if (std::fscanf(cycFile, "%d %d %d", &width, &height, &count) < 3 || count < 1 ||
        static_cast<uint16_t>(width) == 0 || static_cast<uint16_t>(height) == 0) {
        CloseCycFile();
        return 0;
    }
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.lastFrame = count - 1;
    if (headerOnly) return 1;

    // Every colour takes at least five characters ("0 0 0"), so a count the
    // file cannot hold would fail on a missing colour anyway: refuse it
    // before asking for the memory.
    long long size = fileBytes(cycFile);
    if (size >= 0 && count > size / 5 + 1) {
        CloseCycFile();
        return 0;
    }
    // A stream of unknown length (a pipe) gets its table only once every
    // colour has arrived, so a count it cannot back costs nothing.
    std::vector<CycColor> streamed;
    const bool sized = size >= 0;
    if (sized) {
        colors = new (std::nothrow) CycColor[static_cast<size_t>(count)]();
        if (colors == nullptr) {
            CloseCycFile();
            return 0;
        }
        colorCount = count;
    }
    for (int i = 0; i < count; ++i) {
        int red = 0, green = 0, blue = 0;
        if (std::fscanf(cycFile, "%d %d %d", &red, &green, &blue) < 3 || red < 0 || red > 255 ||
            green < 0 || green > 255 || blue < 0 || blue > 255) {
            CloseCycFile();
            return 0;
        }
        const CycColor c{static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                         static_cast<uint8_t>(blue)};
        if (sized) {
            colors[i] = c;
        } else if (!appendColor(streamed, c)) {
            CloseCycFile();
            return 0;
        }
    }
    if (!sized) {
        colors = new (std::nothrow) CycColor[streamed.size()]();
        if (colors == nullptr) {
            CloseCycFile();
            return 0;
        }
        std::copy(streamed.begin(), streamed.end(), colors);
        colorCount = count;
    }
    return 1;
}

void CycBitmapIO::fillInfo(BitmapInfo *description) const {
    description->width = info.width;
    description->height = info.height;
    description->aspect = 1.0f;
    description->gamma = 1.0f;
    description->typeCode = 8;
    description->firstFrame = 0;
    description->lastFrame = info.lastFrame;
}

uint8_t CycBitmapIO::GetImageInfo(BitmapInfo *description) {
    char path[kMaxPath];
    if (BMMGetFullFilename(description->name, path) == 0) return 1;
    CloseCycFile();
    cycFile = std::fopen(path, "r");
    if (cycFile == nullptr) return 1;
    if (ReadCycFile(true) == 0) return 1;
    fillInfo(description);
    CloseCycFile();
    return 0;
}

BitmapStorage *CycBitmapIO::Load(BitmapInfo *description, Bitmap *target) {
    if (openMode != 0) return nullptr;
    openMode = 1;
    char path[kMaxPath];
    if (BMMGetFullFilename(description->name, path) == 0) return nullptr;
    CloseCycFile();
    cycFile = std::fopen(path, "r");
    if (cycFile == nullptr) return nullptr;
    if (ReadCycFile(false) == 0) return nullptr;

    uint32_t frame = description->requestedFrame;
    const auto count = static_cast<uint32_t>(colorCount);
    if (frame > static_cast<uint32_t>(info.lastFrame)) {
        if (description->frameRangeMode != 0) {
            CloseCycFile();
            return nullptr;
        }
        frame %= count;
    }
    fillInfo(description);

    auto *made = new (std::nothrow) CycStorage;
    if (made == nullptr) {
        CloseCycFile();
        return nullptr;
    }
    if (made->Allocate(description, target != nullptr ? target->manager : nullptr, openMode) == 0) {
        CloseCycFile();
        delete made;
        return nullptr;
    }
    storage = made;
    made->color = colors[frame];
    made->info.CopyImageInfo(description);
    CloseCycFile();
    return made;
}
