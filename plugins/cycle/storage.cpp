// CycStorage: one colour presented as a whole image.
#include "cycle.h"

#include <cstring>

CycStorage::~CycStorage() = default;

int CycStorage::MaxColorLevel() {
    return 255;
}

int CycStorage::MaxAlphaLevel() {
    return 255;
}

// Checks a horizontal run within one row. The sum is taken in 64 bits so a huge count cannot
// overflow: at width 640, x 630 with count 10 passes and count 11 fails.
bool CycStorage::runInside(int x, int y, int count) const {
    if (x < 0 || x >= info.width || y < 0 || y >= info.height) return false;
    return static_cast<int64_t>(x) + count <= info.width;
}

// Scales 8-bit channels to 16 bits by 256, so 255 becomes 65280; alpha is fixed at 65535, the
// 16-bit maximum.
Pixel64 CycStorage::pixel() const {
    return {static_cast<uint16_t>(color.red * 256), static_cast<uint16_t>(color.green * 256),
            static_cast<uint16_t>(color.blue * 256), 65535};
}

int CycStorage::GetGrayPixels(int x, int y, int count, uint16_t *destination) {
    if (IsReady() == 0 || !runInside(x, y, count)) return 0;
    // An unweighted mean of the channels: pure red gives 65280 / 3 = 21760. The sum is formed in
    // int and fits 16 bits again only after the division.
    const auto grey =
        static_cast<uint16_t>((color.red * 256 + color.green * 256 + color.blue * 256) / 3);
    for (int i = 0; i < count; ++i)
        destination[i] = grey;
    return 1;
}

// Pixels are derived from the single colour, so there is no buffer to write to and the call
// reports 0 without reading its source.
int CycStorage::PutGrayPixels(int, int, int, const uint16_t *) {
    return 0;
}

int CycStorage::GetPixels64(int x, int y, int count, Pixel64 *destination) {
    if (IsReady() == 0 || !runInside(x, y, count)) return 0;
    // Every pixel is the same, so the value is worked out once and the coordinates matter only for
    // the bounds check.
    const Pixel64 value = pixel();
    for (int i = 0; i < count; ++i)
        destination[i] = value;
    return 1;
}

int CycStorage::PutPixels64(int, int, int, const Pixel64 *) {
    return 0;
}

int CycStorage::GetPixels(int x, int y, int count, Pixel64 *destination) {
    return GetPixels64(x, y, count, destination);
}

int CycStorage::PutPixels(int, int, int, const Pixel64 *) {
    return 0;
}

int CycStorage::GetIndexPixels(int, int, int, uint8_t *destination) {
    *destination = 0;
    return 1;
}

int CycStorage::PutIndexPixels(int, int, int, const uint8_t *) {
    return 0;
}
int CycStorage::ReservedPixelOp13(int, int, void *) {
    return 0;
}
int CycStorage::ReservedPixelOp14(int, int, int, void *) {
    return 0;
}
int CycStorage::ReservedPixelOp15(int, int, void *) {
    return 0;
}
int CycStorage::ReservedPixelOp16(int, int, void *) {
    return 0;
}
int CycStorage::ReservedPixelOp17(int, int, int, void *) {
    return 0;
}

int CycStorage::GetPalette(int first, int count, BMM_Color_48 *destination) {
    // A negative count would make the copy run out of the table, and so
    // would a sum that overflows int.
    if (first < 0 || first > 255 || count < 0 || static_cast<int64_t>(first) + count > 256)
        return 0;
    // A count of zero succeeds without touching destination. Entries 250 to 255 (first 250, count
    // 6) are the last six that can be asked for.
    if (count > 0) std::memcpy(destination, palette + first, sizeof(BMM_Color_48) * count);
    return 1;
}

int CycStorage::PutPalette(int, int, const BMM_Color_48 *) {
    return 0;
}

int CycStorage::GetFilteredPixel(int, int, int, int, Pixel64 *destination) {
    *destination = pixel();
    return 0;
}

int CycStorage::Allocate(BitmapInfo *description, BitmapManager *owner, int mode) {
    // Validation precedes AddStorage so that a refused description leaves the manager without a
    // pointer to an object Load then deletes.
    if (description->Validate() == 0) return 0;
    manager = owner;
    if (owner != nullptr) owner->AddStorage(this);
    openMode = mode;
    info.CopyImageInfo(description);
    return 1;
}

int CycStorage::AddReference() {
    ++useCount;
    return 1;
}

int CycStorage::Release() {
    // The guard stops the count from going below zero; a call at zero still destroys the object.
    if (useCount != 0) --useCount;
    // The storage must come from new, and callers must not use it after the last release. Nothing
    // below reads a member.
    if (useCount == 0) delete this;
    return 1;
}

int CycStorage::IsReady() {
    return 1;
}
