// materials.cpp - the reader of material libraries, and where a scene's
// own files are found.
#include "materials.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace viewport {

namespace {

// Reads material libraries line by line and finds the files a scene names. Each line is split into
// words; newmtl selects the material that later Kd and map_Kd lines fill, and other statements
// fall through without effect. The statement readers change a material only once they have a
// usable value, so a malformed line leaves the earlier setting. The path functions below share no
// state with the reader: sceneFolder gives the folder, and findBeside looks up a name in it.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Compares without regard to case, so "map_kd" and "MAP_KD" match "map_Kd". The length test comes
// first and keeps a[i] in range.
bool sameWord(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Words of a line, each with where it starts, so that a statement can take
// the rest of the line (a name with spaces) from any word on.
class Words {
public:
    // Keeps a reference to the line, not a copy, because rest() cuts from it; the line has to
    // outlive this object and stay unchanged meanwhile.
    explicit Words(const std::string &line) : line_(line) {
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            if (i >= line.size()) break;
            size_t start = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            starts_.push_back(start);
            words_.push_back(line.substr(start, i - start));
        }
    }
    size_t size() const { return words_.size(); }
    const std::string &operator[](size_t i) const { return words_[i]; }
    // The line from word i on, without the blanks at its end.
    std::string rest(size_t i) const {
        // An index past the last word gives an empty string. readMapKd relies on this when it
        // steps over more arguments than the line has.
        if (i >= words_.size()) return {};
        size_t end = line_.size();
        while (end > starts_[i] && isBlank(line_[end - 1]))
            --end;
        return line_.substr(starts_[i], end - starts_[i]);
    }

private:
    const std::string &line_;
    std::vector<std::string> words_;
    std::vector<size_t> starts_;
};

// The whole word as a finite number.
bool numberOf(const std::string &word, float &out) {
    if (word.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const double d = std::strtod(word.c_str(), &end);
    // The end test refuses "0.5x", which strtod would read as 0.5. The other two refuse "inf",
    // "nan" and numbers out of a double's range such as 1e400. On refusal out keeps its value.
    if (end != word.c_str() + word.size() || !std::isfinite(d) || errno == ERANGE) return false;
    out = static_cast<float>(d);
    return true;
}

// Up to three numbers from word i on into v; answers how many were there.
size_t takeNumbers(const Words &w, size_t i, float v[3]) {
    // Stops at the first word that is not wholly a number, which is how a file name ends an
    // option's arguments: "-o 1 2 3.png" takes two numbers and leaves "3.png". Components not
    // given keep what v held, so "-s 2" gives the scale (2, 1, 1).
    size_t n = 0;
    float x;
    while (n < 3 && i + n < w.size() && numberOf(w[i + n], x))
        v[n++] = x;
    return n;
}

void readKd(const Words &w, Material &m) {
    // "Kd spectral file" and "Kd xyz x y z" name colours in other terms.
    if (w.size() < 2 || sameWord(w[1], "spectral") || sameWord(w[1], "xyz")) return;
    float c[3];
    size_t n = 0;
    while (n < 3 && n + 1 < w.size() && numberOf(w[n + 1], c[n]))
        ++n;
    if (n == 0) return;
    // Missing components repeat the first one: "Kd 0.5" gives the grey (0.5, 0.5, 0.5).
    for (size_t k = n; k < 3; ++k)
        c[k] = c[0];
    for (int k = 0; k < 3; ++k)
        m.colour[k] = c[k];
    m.hasColour = true;
}

// "map_Kd [options] file": the options this viewer uses are read, the others
// are stepped over with their arguments.
void readMapKd(const Words &w, Material &m) {
    // Options are gathered in a fresh map and copied to the material only when a file name
    // follows. A later map_Kd therefore replaces the earlier one with its options instead of
    // merging with it.
    TextureMap map;
    size_t i = 1;
    // A lone "-" is too short to be an option and is taken as the start of the file name.
    while (i < w.size() && w[i].size() > 1 && w[i][0] == '-') {
        const std::string &opt = w[i];
        float ignored[3];
        if (sameWord(opt, "-clamp")) {
            if (i + 1 >= w.size()) return;
            map.clamp = sameWord(w[i + 1], "on");
            i += 2;
        } else if (sameWord(opt, "-o")) {
            i += 1 + takeNumbers(w, i + 1, map.offset);
        } else if (sameWord(opt, "-s")) {
            i += 1 + takeNumbers(w, i + 1, map.scale);
        } else if (sameWord(opt, "-t")) {
            i += 1 + takeNumbers(w, i + 1, ignored);
        } else if (sameWord(opt, "-mm")) {
            // Steps over the option and two values. The index may pass the end of a short line;
            // the loop then stops and rest() answers an empty name.
            i += 3;
        } else if (sameWord(opt, "-blendu") || sameWord(opt, "-blendv") || sameWord(opt, "-bm") ||
                   sameWord(opt, "-boost") || sameWord(opt, "-cc") || sameWord(opt, "-texres") ||
                   sameWord(opt, "-imfchan") || sameWord(opt, "-type")) {
            i += 2;
        } else {
            break; // not an option: the file's name begins with a dash
        }
    }
    map.file = w.rest(i);
    if (map.file.empty()) return;
    m.map = map;
    m.hasMap = true;
}

bool regularFile(const std::filesystem::path &p) {
    std::error_code ec;
    // The error_code form answers false for a missing or unreachable path instead of throwing.
    return std::filesystem::is_regular_file(p, ec);
}

bool isAbsoluteName(const std::string &name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A drive letter counts even without a separator after it, as in "C:wood.png"; findBeside
    // depends on this when it cuts such a name.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

} // namespace

const Material *MaterialLibrary::find(const std::string &name) const {
    for (const Material &m : materials)
        if (m.name == name) return &m;
    return nullptr;
}

bool readMaterialLibrary(const std::string &path, MaterialLibrary &lib, std::string &error) {
    // Tested before the open because opening a FIFO for reading would wait for a writer.
    if (!regularFile(path)) {
        error = "cannot open '" + path + "': " +
                (std::filesystem::exists(path) ? "not a regular file" : std::strerror(ENOENT));
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    Material *current = nullptr;
    Material discarded; // the statements of a repeated name
    std::string line;
    char block[4096];
    auto statement = [&] {
        const Words w(line);
        if (w.size() == 0 || w[0][0] == '#') return;
        if (sameWord(w[0], "newmtl")) {
            const std::string name = w.rest(1);
            // The search covers what lib held before this call too, so the first definition wins
            // across several libraries. A repeated name's statements go to discarded, or they
            // would change the material before it.
            if (lib.find(name)) {
                discarded = Material{};
                current = &discarded;
            } else {
                lib.materials.push_back(Material{});
                // This pointer is valid only until the next push_back, which may move the
                // materials; each newmtl sets it anew.
                current = &lib.materials.back();
                current->name = name;
            }
            return;
        }
        // Statements before the first newmtl belong to no material and are dropped.
        if (!current) return;
        if (sameWord(w[0], "Kd"))
            readKd(w, *current);
        else if (sameWord(w[0], "map_Kd"))
            readMapKd(w, *current);
    };
    bool ok = true;
    while (std::fgets(block, sizeof block, f)) {
        line += block;
        // A line longer than the block arrives in pieces of up to 4095 characters, which are
        // joined until the newline or the end of the file is seen.
        if (!line.empty() && line.back() != '\n' && !std::feof(f)) continue;
        statement();
        line.clear();
    }
    // Reached when the last line has no newline and exactly fills a block: fgets has not met the
    // end of the file by then, so the loop went on without handling the line.
    if (!line.empty()) statement();
    if (std::ferror(f)) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        ok = false;
    }
    std::fclose(f);
    return ok;
}

std::string findBeside(const std::string &folder, const std::string &name) {
    if (name.empty()) return {};
    const std::filesystem::path dir(folder.empty() ? "." : folder);
    if (isAbsoluteName(name)) {
        const size_t cut = name.find_last_of("/\\");
        // "C:\tex\wood.png" gives "wood.png". An absolute name without any separator must have the
        // drive form, so cutting two characters from "C:wood.png" is in range and gives
        // "wood.png".
        const std::string last = name.substr(cut == std::string::npos ? 2 : cut + 1);
        if (last.empty()) return {};
        const std::filesystem::path p = dir / last;
        return regularFile(p) ? p.string() : std::string{};
    }
    // The name as written goes first, since a backslash is an ordinary character in a POSIX file
    // name. Only then is "tex\wood.png" tried as "tex/wood.png".
    const std::filesystem::path asWritten = dir / name;
    if (regularFile(asWritten)) return asWritten.string();
    if (name.find('\\') != std::string::npos) {
        std::string slashed = name;
        for (char &c : slashed)
            if (c == '\\') c = '/';
        const std::filesystem::path p = dir / slashed;
        if (regularFile(p)) return p.string();
    }
    return {};
}

std::string sceneFolder(const std::string &sceneName) {
    if (sceneName == "-") return ".";
#if defined(_WIN32)
    const size_t cut = sceneName.find_last_of("/\\");
#else
    const size_t cut = sceneName.find_last_of('/');
#endif
    if (cut == std::string::npos) return ".";
    // The root keeps its slash: "/a.obj" gives "/", where the cut below would give an empty
    // string. "models/a.obj" gives "models".
    if (cut == 0) return "/";
    return sceneName.substr(0, cut);
}

} // namespace viewport
