// The modules as a clean Windows sees them: the names they export, the DLLs
// they need, and the driver's start-up and shut-down at load and unload.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

std::string besideProgram(const char *file) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + file;
}

// A module handle is the address at which the image is mapped, so adding a relative address gives
// a pointer. It holds while the module stays loaded.
template <class T> const T *at(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T *>(reinterpret_cast<const BYTE *>(module) + rva);
}

// The DOS header at the start of the image says where the NT headers begin, and these hold the
// table of directories. The entry is not range-checked; callers pass the IMAGE_DIRECTORY_ENTRY
// constants.
const IMAGE_DATA_DIRECTORY &directory(HMODULE module, int entry) {
    const auto *dos = at<IMAGE_DOS_HEADER>(module, 0);
    const auto *nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    return nt->OptionalHeader.DataDirectory[entry];
}

std::set<std::string> exportedNames(HMODULE module) {
    std::set<std::string> names;
    const IMAGE_DATA_DIRECTORY &dir = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Address 0 means that the module has no export table, which gives an empty set.
    if (!dir.VirtualAddress) return names;
    const auto *exports = at<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    const auto *nameRvas = at<DWORD>(module, exports->AddressOfNames);
    // Walks the name table, so a function exported by ordinal alone does not appear.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(at<char>(module, nameRvas[i]));
    return names;
}

std::set<std::string> importedDlls(HMODULE module) {
    std::set<std::string> dlls;
    const IMAGE_DATA_DIRECTORY &dir = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir.VirtualAddress) return dlls;
    // The import table carries no count; a descriptor with a zero Name ends it.
    for (const auto *d = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name; ++d) {
        std::string name = at<char>(module, d->Name);
        // DLL names ignore case, so KERNEL32.dll must become kernel32.dll to be found in
        // kSystemDlls. The unsigned char keeps negative values away from tolower.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        dlls.insert(name);
    }
    return dlls;
}

// Compared as a whole set, so a missing name fails the test just as an extra one does.
const std::set<std::string> kDriverExports = {
    "setColor",      "WEP",          "openUp",       "shutDown",    "setConfigVec", "getConfigVec",
    "setUpdateRect", "updateScreen", "clearFb2d",    "clearFb3d",   "getBufSize",   "getBuf",
    "setBuf",        "writePixels",  "text2d",       "text3d",      "xorBox",       "getExportData",
    "setTexData",    "polyline2d",   "cPolyline2d",  "tPolyline2d", "ctPolyline2d", "polyline3d",
    "cPolyline3d",   "tPolyline3d",  "ctPolyline3d", "polygon2d",   "cPolygon2d",   "tPolygon2d",
    "ctPolygon2d",   "polygon3d",    "cPolygon3d",   "tPolygon3d",  "ctPolygon3d"};
const std::set<std::string> kPluginExports = {"LibDescription", "LibNumberClasses", "LibClassDesc",
                                              "LibVersion"};
// What every Windows has; the plug-ins also need the host's runtime.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"};

TEST(Modules, ExportExactlyTheirNamesAndNeedOnlySystemDlls) {
    const struct {
        const char *file;
        const std::set<std::string> &exports;
        bool needsHost;
    } modules[] = {{"rastrum.dll", kDriverExports, false},
                   {"cycle.dll", kPluginExports, true},
                   {"facetry.dll", kPluginExports, true}};
    for (const auto &m : modules) {
        // Loading also resolves the imports, so a DLL that cannot be found shows here as a null
        // module.
        const HMODULE module = LoadLibraryA(besideProgram(m.file).c_str());
        ASSERT_NE(module, nullptr) << m.file;
        EXPECT_EQ(exportedNames(module), m.exports) << m.file;
        for (const std::string &dll : importedDlls(module)) {
            const bool allowed =
                kSystemDlls.count(dll) || (m.needsHost && dll == "rastrum-hostrt.dll");
            EXPECT_TRUE(allowed) << m.file << " needs " << dll;
        }
        // The next test expects the driver not to be loaded, so the modules must not stay behind.
        // The names were copied into strings and do not point into the image.
        FreeLibrary(module);
    }
}

TEST(Modules, DriverRegistersItsClassAtAttachAndRemovesItAtDetach) {
    WNDCLASSA wc{};
    ASSERT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "Rastrum", &wc))
        << "nothing loaded the driver yet";
    const HMODULE module = LoadLibraryA(besideProgram("rastrum.dll").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(GetClassInfoA(module, "Rastrum", &wc));
    EXPECT_EQ(wc.hInstance, module);
    // Lookup through another module's instance succeeds because a global class is visible to the
    // whole process.
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "Rastrum", &wc)) << "a global class";

    // A window of the class on the host's instance, as openUp makes it.
    using OpenUp = void *(*)(HWND, const int32_t *, const int32_t *, uint32_t, const char *);
    using ShutDown = int32_t (*)(void *);
    // The step through a plain function pointer avoids compiler warnings about casting between
    // unlike function types.
    const auto open =
        reinterpret_cast<OpenUp>(reinterpret_cast<void (*)()>(GetProcAddress(module, "openUp")));
    const auto close = reinterpret_cast<ShutDown>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "shutDown")));
    ASSERT_TRUE(open && close);
    const int32_t pos[2] = {0, 0};
    const int32_t size[2] = {32, 16};
    void *record = open(nullptr, pos, size, WS_OVERLAPPED, "loose");
    ASSERT_NE(record, nullptr);
    // The window must be shut before the module goes: Windows refuses to unregister a class that
    // still has windows.
    close(record);

    FreeLibrary(module);
    // Asked through the host's instance, as at the start, since the driver's handle is no longer
    // valid after the unload.
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "Rastrum", &wc))
        << "WEP unregistered the class at detach";
}

} // namespace
