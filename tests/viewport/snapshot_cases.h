// The render cases behind the regression snapshots, shared by the native and
// the Win32 tests of viewport: snapshots/cases.txt holds one case a line,
// its NAME and then the arguments of `viewport render` (@data/FILE names a
// file of the data folder).
//
// A snapshot is a picture that viewport itself made (make_snapshots.sh): it
// holds the program to what it drew when the snapshot was taken, not to a
// picture worked out apart from it (clip_reference_test.cpp does that for
// the pipeline).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace viewport_test {

inline const std::filesystem::path kTestDir = VIEWPORT_TEST_DIR;
inline const std::filesystem::path kData = kTestDir / "data";
inline const std::filesystem::path kSnapshots = kTestDir / "snapshots";

inline std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RenderCase {
    std::string name;
    std::vector<std::string> args;
};

inline std::vector<RenderCase> snapshotCases() {
    std::vector<RenderCase> cases;
    std::istringstream in(readFile(kSnapshots / "cases.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        RenderCase c;
        words >> c.name;
        for (std::string w; words >> w;) {
            if (w.rfind("@data/", 0) == 0) w = (kData / w.substr(6)).string();
            c.args.push_back(w);
        }
        cases.push_back(c);
    }
    return cases;
}

} // namespace viewport_test
