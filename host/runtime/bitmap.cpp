// Bitmap library of the host runtime: file names, descriptions, the storage
// manager and the base parts of readers and storages.
#include "hostapi/hostapi.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#endif

// Resolves file names to full paths, fills and checks image descriptions, and tracks live
// storages, with default behaviour for readers and storages that override nothing. The manager's
// list holds plain pointers it does not own. A storage with a manager removes itself from that
// list when destroyed, and a manager destroyed first clears the pointer in its listed storages, so
// either may go first. Adding a storage does not set its manager pointer. The file name function
// empties the output before its other checks, so a failed lookup leaves an empty path.
extern "C" int BMMGetFullFilename(const char *name, char *path) {
    if (path == nullptr) return 0;
    path[0] = '\0';
    if (name == nullptr || name[0] == '\0') return 0;
#if defined(_WIN32)
    char full[kMaxPath];
    DWORD length = GetFullPathNameA(name, kMaxPath, full, nullptr);
    // When the buffer is too small the call returns the size needed, terminator included, so such
    // a result must not be copied. On success the length leaves the terminator out, hence the
    // length + 1 below.
    if (length == 0 || length >= kMaxPath) return 0;
    DWORD attributes = GetFileAttributesA(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    std::memcpy(path, full, length + 1);
    return 1;
#else
    // With a null buffer realpath allocates the result, which must be freed whether or not it is
    // used. It fails for a file that does not exist.
    char *full = realpath(name, nullptr);
    if (full == nullptr) return 0;
    struct stat status {};
    size_t length = std::strlen(full);
    bool usable = length < kMaxPath && stat(full, &status) == 0 && !S_ISDIR(status.st_mode);
    if (usable) std::memcpy(path, full, length + 1);
    std::free(full);
    return usable ? 1 : 0;
#endif
}

// ---- BitmapInfo -----------------------------------------------------------------

int BitmapInfo::Validate() const {
    return width != 0 && height != 0 && firstFrame <= lastFrame ? 1 : 0;
}

void BitmapInfo::CopyImageInfo(const BitmapInfo *source) {
    if (source == nullptr || source == this) return;
    *this = *source;
}

void BitmapInfo::setName(const char *text) {
    name[0] = '\0';
    if (text == nullptr) return;
    // Longer text is cut, keeping the last byte of name for the terminator.
    size_t length = std::min(std::strlen(text), kMaxPath - 1);
    std::memcpy(name, text, length);
    name[length] = '\0';
}

// ---- BitmapManager --------------------------------------------------------------

BitmapManager::BitmapManager() = default;

BitmapManager::~BitmapManager() {
    // Storages that outlive their manager must not call back into it.
    for (BitmapStorage *storage : storages_)
        storage->manager = nullptr;
}

int BitmapManager::AddStorage(BitmapStorage *storage) {
    // Null and already listed storages are skipped but still give 1. With no duplicates in the
    // list, erasing one entry is enough to forget a storage.
    if (storage != nullptr && !holds(storage)) storages_.push_back(storage);
    return 1;
}

int BitmapManager::RemoveStorage(BitmapStorage *storage) {
    auto it = std::find(storages_.begin(), storages_.end(), storage);
    if (it == storages_.end()) return 0;
    storages_.erase(it);
    return 1;
}

size_t BitmapManager::storageCount() const {
    return storages_.size();
}

bool BitmapManager::holds(const BitmapStorage *storage) const {
    return std::find(storages_.begin(), storages_.end(), storage) != storages_.end();
}

// ---- BitmapStorage base -----------------------------------------------------------

BitmapStorage::BitmapStorage() = default;

BitmapStorage::~BitmapStorage() {
    if (manager != nullptr) manager->RemoveStorage(this);
}

void *BitmapStorage::GetStoragePtr(int *type) {
    if (type != nullptr) *type = 0;
    return nullptr;
}

int BitmapStorage::ClosestColor(int r, int g, int b) {
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < 256; ++i) {
        // The 64-bit type keeps the squares from overflowing: a difference of 65535 squares to
        // 4294836225, too large for a 32-bit int.
        int64_t dr = palette[i].r - r, dg = palette[i].g - g, db = palette[i].b - b;
        int64_t distance = dr * dr + dg * dg + db * db;
        // The strict comparison lets the lowest index win a tie: with reds 0 and 10 and equal
        // greens and blues, asking for red 5 gives 25 twice and keeps the first.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int BitmapStorage::ClosestColor(BMM_Color_48 color) {
    return ClosestColor(color.r, color.g, color.b);
}

// ---- BitmapIO base ----------------------------------------------------------------

BitmapIO::BitmapIO() = default;

BitmapIO::~BitmapIO() = default;

int BitmapIO::ShowControl(HostWindow, unsigned int) {
    return 0;
}

int BitmapIO::ValidatePiData(BitmapInfo *) {
    return 1;
}

int BitmapIO::GetImageInfoDlg(HostWindow, BitmapInfo *, const char *) {
    return 0;
}

int BitmapIO::GetImageName(BitmapInfo *description, char *fileName) {
    if (description == nullptr || fileName == nullptr) return 0;
    // The bounded length copes with a name that has no terminator. The caller's buffer must have
    // room for kMaxPath bytes in the longest case.
    size_t length = strnlen(description->name, kMaxPath - 1);
    std::memcpy(fileName, description->name, length);
    fileName[length] = '\0';
    return 1;
}
