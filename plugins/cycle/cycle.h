// cycle: the reader of .CYC colour-cycling files and its solid-colour storage.
#pragma once

#include "hostapi/hostapi.h"

#include <cstdint>
#include <vector>

// One colour of a CYC file.
struct CycColor {
    uint8_t red = 0, green = 0, blue = 0;
};

// A frame of a CYC bitmap: every pixel in one colour, no pixel memory.
class CycStorage final : public BitmapStorage {
public:
    CycColor color;

    ~CycStorage() override;
    int MaxColorLevel() override;
    int MaxAlphaLevel() override;
    int GetGrayPixels(int x, int y, int count, uint16_t *destination) override;
    int PutGrayPixels(int x, int y, int count, const uint16_t *source) override;
    int GetPixels64(int x, int y, int count, Pixel64 *destination) override;
    int PutPixels64(int x, int y, int count, const Pixel64 *source) override;
    int GetPixels(int x, int y, int count, Pixel64 *destination) override;
    int PutPixels(int x, int y, int count, const Pixel64 *source) override;
    int GetIndexPixels(int x, int y, int count, uint8_t *destination) override;
    int PutIndexPixels(int x, int y, int count, const uint8_t *source) override;
    int ReservedPixelOp13(int x, int y, void *data) override;
    int ReservedPixelOp14(int x, int y, int count, void *data) override;
    int ReservedPixelOp15(int x, int y, void *data) override;
    int ReservedPixelOp16(int x, int y, void *data) override;
    int ReservedPixelOp17(int x, int y, int count, void *data) override;
    int GetPalette(int first, int count, BMM_Color_48 *destination) override;
    int PutPalette(int first, int count, const BMM_Color_48 *source) override;
    int GetFilteredPixel(int x, int y, int du, int dv, Pixel64 *destination) override;
    int Allocate(BitmapInfo *description, BitmapManager *owner, int mode) override;
    int AddReference() override;
    int Release() override;
    int IsReady() override;

private:
    // Whether the run of count pixels of row y from column x lies in the image.
    bool runInside(int x, int y, int count) const;
    Pixel64 pixel() const;
};

// The reader: header and colour table of one CYC file.
class CycBitmapIO final : public BitmapIO {
public:
    // The colours of the last full parse, in file order; empty before one.
    std::vector<CycColor> colors;

    ~CycBitmapIO() override;
    int ExtensionCount() override;
    const char *Extension(int i) override;
    const char *LongDescription() override;
    const char *ShortDescription() override;
    const char *Author() override;
    const char *LegalNotice() override;
    unsigned int Version() override;
    int Capabilities() override;
    int ShowAboutBox(HostWindow parent) override;
    int ReservedQuery12() override;
    int ReservedQuery13(void *argument) override;
    int ReservedQuery14(void *argument) override;
    uint8_t GetImageInfo(BitmapInfo *description) override;
    BitmapStorage *Load(BitmapInfo *description, Bitmap *target) override;
    int ReservedQuery20(void *first, void *second) override;
    int ReservedQuery21(void *argument) override;
    int ReservedQuery22(void *argument) override;

    // Parses the open CYC file; closes it on failure. Answers 1 or 0.
    int ReadCycFile(bool headerOnly);

private:
    void releaseColors();
    // Fills a caller's description from the reader's own after a parse.
    void fillInfo(BitmapInfo *description) const;
};
