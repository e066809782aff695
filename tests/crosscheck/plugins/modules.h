// The two plug-in modules, loaded once per test program through the host
// runtime's loader, and scratch files for the generated inputs.
#ifndef CROSSCHECK_PLUGINS_MODULES_H
#define CROSSCHECK_PLUGINS_MODULES_H

#include <hostrt/hostrt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace xcheck {

// Loads a module on first use and keeps it for the rest of the program (the
// objects a test makes are gone before the program ends).
inline hostrt::Plugin &module(const char *path) {
    struct Loaded {
        hostrt::Plugin plugin;
        bool ok = false;
        explicit Loaded(const char *p) { ok = hostrt::loadPlugin(p, &plugin); }
        ~Loaded() {
            if (ok) hostrt::unloadPlugin(&plugin);
        }
    };
    static Loaded cycle(CROSSCHECK_CYCLE_MODULE);
    static Loaded facetry(CROSSCHECK_FACETRY_MODULE);
    Loaded &l = std::string_view(path) == CROSSCHECK_CYCLE_MODULE ? cycle : facetry;
    EXPECT_TRUE(l.ok) << l.plugin.error;
    return l.plugin;
}

inline ClassDescriptor *descriptor(const char *path) {
    hostrt::Plugin &p = module(path);
    return p.LibClassDesc ? p.LibClassDesc(0) : nullptr;
}

// Open file descriptors of the process, or -1 where the system does not list
// them: a reader must close every file it opened, on every path.
inline int openFiles() {
#if defined(_WIN32)
    // Under Wine the Unix view of /proc lists the emulator's own files.
    return -1;
#else
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) return -1;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
#endif
}

// A file in the scratch folder; removed again unless the test failed, so a
// failing input stays for a look.
class ScratchFile {
public:
    explicit ScratchFile(const std::string &stem) {
        std::filesystem::create_directories(CROSSCHECK_TMP_DIR);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info ? info->name() : "x") + "_" + stem;
        for (char &c : name)
            if (c == '/') c = '_';
        path_ = std::string(CROSSCHECK_TMP_DIR) + "/" + name;
    }
    ~ScratchFile() {
        if (!::testing::Test::HasFailure()) std::remove(path_.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const std::string &write(std::string_view bytes) {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path_;
        if (f) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path_;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace xcheck

#endif
