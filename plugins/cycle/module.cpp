// The module's four exports and its class descriptor.
#include "cycle.h"

#include <new>

namespace {

// Describes the module's single class to the host and makes its readers: LibClassDesc(0) hands out
// the one static descriptor, and Create on it returns a new CycBitmapIO.
class CycClassDesc final : public ClassDescriptor {
public:
    int IsPublic() override { return 1; }
    // Gives null when memory runs out, so no bad_alloc crosses into the host.
    void *Create(int) override { return static_cast<BitmapIO *>(new (std::nothrow) CycBitmapIO); }
    int ReservedQuery3(int) override { return 0; }
    int ReservedQuery4(int) override { return 0; }
    const char *ClassName() override { return "Cycling Color"; }
    uint32_t SuperClassId() override { return kBitmapIoSuperClass; }
    ClassID ClassId() override { return {2, 0}; }
    const char *Category() override { return "Bitmap I/O"; }
    int ReservedQuery9(int) override { return 1; }
};

CycClassDesc descriptor;

} // namespace

const char *LibDescription() {
    return "CYC File I/O DLL";
}
int LibNumberClasses() {
    return 1;
}
ClassDescriptor *LibClassDesc(int i) {
    // The descriptor is static, so the caller must not delete it.
    return i == 0 ? &descriptor : nullptr;
}
uint32_t LibVersion() {
    return 1;
}
