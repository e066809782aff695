// CycBitmapIO: reads the header and colour table of a .CYC file.
#include "cycle.h"
#include "format/cyc_format.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The file being parsed; open only while GetImageInfo or Load runs.
FILE *cycFile = nullptr;

// Clearing the handle after closing makes repeated calls harmless, so the readers below can call
// this on any path without tracking whether a file is open.
void CloseCycFile() {
    if (cycFile != nullptr) std::fclose(cycFile);
    cycFile = nullptr;
}

// Adds c to the table, which grows with the colours read (never sized from
// the header's count); false when memory runs out (the plug-in reports
// failures through results only).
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
    // Swapping with an empty temporary gives the memory back too; clear() alone would empty the
    // table but could keep its capacity.
    std::vector<CycColor>().swap(colors);
}

// Expects cycFile to be open. On 0 the file is already closed; on 1 it is still open and the
// caller has to close it.
int CycBitmapIO::ReadCycFile(bool headerOnly) {
    releaseColors();
    cyc::Header header;
    if (cyc::readHeader(cycFile, header) != cyc::Refusal::None) {
        CloseCycFile();
        return 0;
    }
    info.width = static_cast<uint16_t>(header.width);
    info.height = static_cast<uint16_t>(header.height);
    // Frames count from zero, one per colour: a header count of 16 gives lastFrame 15.
    info.lastFrame = header.count - 1;
    // A header-only read fills info but leaves the table empty, since the old colours were dropped
    // on entry.
    if (headerOnly) return 1;

    // The table grows with the colours actually read, so a count that the
    // file does not back costs no memory: the first missing or bad colour
    // ends the parse.
    for (int i = 0; i < header.count; ++i) {
        uint8_t rgb[3];
        if (cyc::readColor(cycFile, rgb) != cyc::Refusal::None ||
            !appendColor(colors, CycColor{rgb[0], rgb[1], rgb[2]})) {
            // A partly read table is thrown away, so callers never index into fewer colours than
            // the header announced.
            releaseColors();
            CloseCycFile();
            return 0;
        }
    }
    return 1;
}

// Passes on what the last ReadCycFile left in info, so it must follow a successful read.
void CycBitmapIO::fillInfo(BitmapInfo *description) const {
    description->width = info.width;
    description->height = info.height;
    description->aspect = 1.0f;
    description->gamma = 1.0f;
    description->typeCode = 8;
    description->firstFrame = 0;
    description->lastFrame = info.lastFrame;
}

// The result runs opposite to ReadCycFile's: 0 means success here and 1 means failure.
uint8_t CycBitmapIO::GetImageInfo(BitmapInfo *description) {
    char path[kMaxPath];
    if (BMMGetFullFilename(description->name, path) == 0) return 1;
    // A file still open from an earlier call is closed first; overwriting the handle would leak
    // it.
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
    const auto count = static_cast<uint32_t>(colors.size());
    // With 16 colours, lastFrame is 15. A request for frame 35 is refused when frameRangeMode is
    // nonzero; otherwise it wraps to 35 % 16 = 3.
    if (frame > static_cast<uint32_t>(info.lastFrame)) {
        if (description->frameRangeMode != 0) {
            CloseCycFile();
            return nullptr;
        }
        frame %= count;
    }
    // This has to come before Allocate, which validates the description and copies it into the
    // storage.
    fillInfo(description);

    auto *made = new (std::nothrow) CycStorage;
    if (made == nullptr) {
        CloseCycFile();
        return nullptr;
    }
    // A failed Allocate has not registered the storage with a manager, so deleting it here leaves
    // no dangling entry behind.
    if (made->Allocate(description, target != nullptr ? target->manager : nullptr, openMode) == 0) {
        CloseCycFile();
        delete made;
        return nullptr;
    }
    storage = made;
    // The chosen colour is all the image data the storage needs, so the file can be closed
    // straight after.
    made->color = colors[frame];
    made->info.CopyImageInfo(description);
    CloseCycFile();
    return made;
}
