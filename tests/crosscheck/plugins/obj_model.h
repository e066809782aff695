// A plain reference reader of the OBJ subset the facetry importer takes,
// written from the importer's documented behaviour, including the decisions
// for malformed files (indices that name nothing, relative indices, short
// texture-vertex tables, short faces, over-long lines).
#ifndef CROSSCHECK_PLUGINS_OBJ_MODEL_H
#define CROSSCHECK_PLUGINS_OBJ_MODEL_H

#include <hostapi/hostapi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xcheck {

struct ModelFace {
    std::array<uint32_t, 3> v{};
    std::array<bool, 3> visible{};
};

struct ModelMesh {
    std::vector<Point3> verts;   // mesh vertex table, zero where no corner wrote
    std::vector<Point3> tverts;  // mesh texture-vertex table
    std::vector<Point3> normals; // explicit normal per vertex, zero until set
    std::vector<ModelFace> faces;
};

// Reads path as the importer does; false when the file cannot be opened.
bool modelReadObj(const std::string &path, ModelMesh &out);

} // namespace xcheck

#endif
