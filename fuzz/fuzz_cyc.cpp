// libFuzzer target: any bytes as a CYC file, through the module's exports.
#include "hostrt/hostrt.h"

#include "scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input to a scratch file, reads its header, loads it and samples any storage returned.
// It aborts if Load accepts a header that GetImageInfo refused, or if a storage is still counted
// after its release. The first two bytes also choose the frame and range mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = scratchFile(".cyc");
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    auto *io = static_cast<BitmapIO *>(LibClassDesc(0)->Create(0));
    BitmapInfo info;
    info.setName(path.c_str());
    uint8_t header = io->GetImageInfo(&info);
    info.requestedFrame = size > 0 ? data[0] : 0;
    info.frameRangeMode = size > 1 ? data[1] & 1 : 0;
    BitmapManager manager;
    Bitmap target{&manager};
    BitmapStorage *storage = io->Load(&info, &target);
    if (storage != nullptr) {
        if (header != 0) std::abort(); // Load accepted what GetImageInfo refused
        Pixel64 pixels[4];
        uint16_t greys[4];
        storage->GetPixels64(0, 0, 4, pixels);
        // Samples the right edge: width 10 starts at column 6, widths up to 4 at column 0.
        storage->GetGrayPixels(info.width > 4 ? info.width - 4 : 0, 0, 4, greys);
        storage->Release();
    }
    if (manager.storageCount() != 0) std::abort();
    delete io;
    std::remove(path.c_str());
    return 0;
}
