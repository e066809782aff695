// Shared helpers of the plug-in tests: the modules as a host loads them and
// scratch files.
#pragma once

#include "hostrt/hostrt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace plugintest {

// Joins texts by appending (GCC 12 warns falsely about "literal" + string).
template <typename... Parts> std::string cat(const Parts &...parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

inline std::string dataFile(const char *name) {
    return std::string(PLUGIN_TEST_DATA "/") + name;
}

// A plug-in module loaded through hostrt for the life of the object.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const char *path) { loaded_ = hostrt::loadPlugin(path, &plugin_); }
    ~LoadedPlugin() { hostrt::unloadPlugin(&plugin_); }
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;

    bool loaded() const { return loaded_; }
    const char *error() const { return plugin_.error; }
    ClassDescriptor *descriptor() const { return plugin_.LibClassDesc(0); }
    const hostrt::Plugin &plugin() const { return plugin_; }

private:
    hostrt::Plugin plugin_;
    bool loaded_ = false;
};

// A folder of scratch files of its own, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and a random number: other test runs on the machine
        // (other builds, other checkouts) may run the same test at once.
        std::string leaf =
            std::string("rastrum-plugins-") + (info ? info->test_suite_name() : "x") + "-" +
            (info ? info->name() : "x") + "-" + std::to_string(std::random_device{}());
        for (char &c : leaf)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / leaf;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Writes content (bytes as they stand) to a file and answers its path.
    std::string write(const std::string &name, const std::string &content) const {
        std::filesystem::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return path.string();
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

} // namespace plugintest
