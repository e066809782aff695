// objgen: writes the import benchmarks' file family.
//
//   objgen DIR [NAME ...]   writes DIR/NAME.obj for each layout named (all
//                           when none is), printing "NAME vertices triangles bytes"
//   objgen --list           the layouts' names
#include "objgen.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    const auto &layouts = bench::familyLayouts();
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const bench::LayoutInfo &info : layouts)
            std::printf("%s\n", info.name);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: objgen DIR [NAME ...] | objgen --list\n");
        return 2;
    }
    const std::string dir = argv[1];
    int status = 0;
    for (const bench::LayoutInfo &info : layouts) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], info.name) == 0;
        if (!wanted) continue;
        const std::string path = dir + "/" + info.name + ".obj";
        bench::GridCounts counts;
        if (!bench::writeFamilyObj(path, info.layout, info.side, &counts)) {
            std::fprintf(stderr, "objgen: cannot write %s\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("%s %lld %lld %lld\n", info.name, static_cast<long long>(counts.vertices),
                    static_cast<long long>(counts.faces), static_cast<long long>(counts.bytes));
    }
    return status;
}
