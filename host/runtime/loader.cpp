// The module loader of the host runtime.
#include "hostrt/hostrt.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// Joins the parts into error, cut to errorSize - 1 characters.
void report(char *error, size_t errorSize, std::initializer_list<const char *> parts) {
    if (error == nullptr || errorSize == 0) return;
    std::string text;
    for (const char *part : parts)
        text += part != nullptr ? part : "(null)";
    size_t length = text.size() < errorSize ? text.size() : errorSize - 1;
    std::memcpy(error, text.data(), length);
    error[length] = '\0';
}

#if !defined(_WIN32)
// The plug-ins' folder beside the libraries, as cmake/Install.cmake installs
// it (and passes it here); the same name where the loader is built into a
// program of its own.
#ifndef HOSTRT_PLUGIN_FOLDER
#define HOSTRT_PLUGIN_FOLDER "rastrum"
#endif

// The folder this library was loaded from, found from one of its own
// functions; empty when the loader does not tell.
std::string runtimeFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&report), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Where a bare module name is looked for before the system's search: the
// plug-in folder of an installed tree, then the runtime's own folder (where
// a build tree keeps every module). The first that holds the file, or
// empty for the system's search.
std::string installedModule(const char *name) {
    if (std::strchr(name, '/') != nullptr) return {};
    const std::string folder = runtimeFolder();
    if (folder.empty()) return {};
    for (const std::string &candidate :
         {folder + "/" HOSTRT_PLUGIN_FOLDER "/" + name, folder + "/" + name})
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    return {};
}
#endif

} // namespace

namespace hostrt {

void *openModule(const char *path, char *error, size_t errorSize) {
    if (error != nullptr && errorSize > 0) error[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        report(error, errorSize, {"cannot open module ", path});
        return nullptr;
    }
#if defined(_WIN32)
    void *module = reinterpret_cast<void *>(LoadLibraryA(path));
    if (module == nullptr) {
        char code[32];
        std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
        report(error, errorSize, {"cannot open module ", path, ": error ", code});
    }
#else
    const std::string found = installedModule(path);
    void *module = dlopen(found.empty() ? path : found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) report(error, errorSize, {"cannot open module ", path, ": ", dlerror()});
#endif
    return module;
}

void *moduleSymbol(void *module, const char *name, char *error, size_t errorSize) {
    if (error != nullptr && errorSize > 0) error[0] = '\0';
    if (module == nullptr || name == nullptr) {
        report(error, errorSize, {"no module to resolve ", name, " in"});
        return nullptr;
    }
#if defined(_WIN32)
    FARPROC procedure = GetProcAddress(static_cast<HMODULE>(module), name);
    void *symbol = nullptr;
    static_assert(sizeof symbol == sizeof procedure);
    // The bytes are copied because a function pointer does not portably cast to an object pointer;
    // the assertion above guarantees equal sizes.
    std::memcpy(&symbol, &procedure, sizeof symbol);
#else
    dlerror();
    void *symbol = dlsym(module, name);
#endif
    // Only a null address counts as failure here, on both platforms.
    if (symbol == nullptr) report(error, errorSize, {"missing export ", name});
    return symbol;
}

void closeModule(void *module) {
    if (module == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

namespace {

// Looks up one export and stores it in out, which must be a function pointer. The lookup writes
// its message to a local buffer, so that the module's path can be put in front of it.
template <typename F> bool resolve(Plugin *plugin, const char *path, const char *name, F *out) {
    char detail[256];
    void *symbol = moduleSymbol(plugin->module, name, detail, sizeof detail);
    if (symbol == nullptr) {
        report(plugin->error, sizeof plugin->error, {path, ": ", detail});
        return false;
    }
    // Function and object pointers share one representation on the
    // platforms this runs on (the dlsym and GetProcAddress contract).
    std::memcpy(out, &symbol, sizeof symbol);
    return true;
}

} // namespace

bool loadPlugin(const char *path, Plugin *plugin) {
    if (plugin == nullptr) return false;
    *plugin = Plugin{};
    plugin->module = openModule(path, plugin->error, sizeof plugin->error);
    if (plugin->module == nullptr) return false;
    // The chain stops at the first missing export, so error names that one even if others are
    // missing too.
    if (resolve(plugin, path, "LibDescription", &plugin->LibDescription) &&
        resolve(plugin, path, "LibNumberClasses", &plugin->LibNumberClasses) &&
        resolve(plugin, path, "LibClassDesc", &plugin->LibClassDesc) &&
        resolve(plugin, path, "LibVersion", &plugin->LibVersion))
        return true;
    // The module must be closed before the reset below, which drops the only handle to it.
    closeModule(plugin->module);
    char message[sizeof plugin->error];
    // The message is saved across the reset, which would wipe it along with any exports already
    // resolved.
    std::memcpy(message, plugin->error, sizeof message);
    *plugin = Plugin{};
    std::memcpy(plugin->error, message, sizeof message);
    return false;
}

void unloadPlugin(Plugin *plugin) {
    if (plugin == nullptr) return;
    // Function pointers copied from the plugin must not be called after this. The reset that
    // follows makes a second unload do nothing, as closing a null module is ignored.
    closeModule(plugin->module);
    *plugin = Plugin{};
}

} // namespace hostrt
