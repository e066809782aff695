// libFuzzer target: any bytes as an OBJ file must give a well-formed mesh.
#include "objparser.h"

#include "scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = scratchFile(".obj");
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Mesh mesh;
    const int parsed = ParseObjFile(path.c_str(), mesh);
    std::remove(path.c_str());
    if (parsed != 1) std::abort();
    for (int f = 0; f < mesh.numFaces; ++f)
        for (uint32_t v : mesh.faces[f].v)
            if (v >= static_cast<uint32_t>(mesh.numVerts)) std::abort();
    if (mesh.numFaces > static_cast<int>(size)) std::abort();

    char line[600];
    char *tokens[kTokenSlots];
    size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    for (size_t i = 0; i < n; ++i)
        line[i] = static_cast<char>(data[i]);
    line[n] = '\0';
    int count = SplitTokens(line, tokens);
    if (count < 0 || count > kMaxTokens || tokens[count][0] != '\0') std::abort();
    int index = 0;
    for (int i = 0; i < count; ++i) {
        TextureIndexOf(tokens[i], &index);
        NormalIndexOf(tokens[i], &index);
        ReadNumber(tokens[i]);
    }
    return 0;
}
