// Module start-up and shut-down: the window class and the module tables.
#include "module.h"

#include "palette.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rastrum {

plat::Instance moduleInstance = nullptr;

int32_t attachModule(plat::Instance instance) {
    moduleInstance = instance;
    plat::registerClass(kClassName,
                        plat::kClassGlobal | plat::kClassOwnDc | plat::kClassDblClks |
                            plat::kClassHRedraw | plat::kClassVRedraw,
                        windowProc, kWindowExtraBytes, instance);
    allocateModuleTables();
    if (logicalPalette)
        paletteObject = plat::createPalette(
            logicalPalette->version, logicalPalette->count,
            reinterpret_cast<const plat::PaletteEntry *>(logicalPalette->entries));
    return 1;
}

void buildPaletteMap(plat::Dc dc) {
    if (!plat::isPaletteDevice(dc)) {
        // Without a system palette the frame buffer is shown through a
        // picture whose colour table is the logical palette itself.
        mapOntoLogicalPalette();
        return;
    }
    // Read first, then mapped: the tables' lock is never held across a call
    // into the platform, whose own lock a palette event already holds.
    PaletteColor seen[kSystemColors] = {};
    plat::getSystemPaletteEntries(dc, 0, kSystemColors,
                                  reinterpret_cast<plat::PaletteEntry *>(seen));
    adoptSystemPalette(seen);
}

} // namespace rastrum

static_assert(sizeof(rastrum::PaletteColor) == sizeof(plat::PaletteEntry));

extern "C" RASTRUM_API int32_t WEP(RastrumHandle module) {
    using namespace rastrum;
    freeModuleTables();
    if (paletteObject) {
        plat::deleteObject(paletteObject);
        paletteObject = nullptr;
    }
    return plat::unregisterClass(kClassName, module) ? 1 : 0;
}

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        rastrum::attachModule(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded by FreeLibrary: the class and the tables go back. At
        // process exit (reserved set) the other threads have been stopped
        // wherever they were, and the system DLLs may already be shut down,
        // so nothing is called: the system takes back the process's memory,
        // its objects and its classes.
        WEP(instance);
    }
    return TRUE;
}

#else

// Loading and unloading the shared object stand for process attach and
// detach; the module handle is the object's load address. The destructor
// runs at dlclose and at process exit alike; the platform it calls into
// stays in place until after it has run.
namespace {

plat::Instance ownModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&rastrum::attachModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void onLoad() {
    rastrum::attachModule(ownModule());
}
__attribute__((destructor)) void onUnload() {
    WEP(rastrum::moduleInstance);
}

} // namespace

#endif
