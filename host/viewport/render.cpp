// render.cpp - the pipeline run over a scene: per node the vertex stage,
// then per face the face stage (which clips where it must). See stages.h.
#include "render.h"

#include "stages.h"

#include <cmath>
#include <vector>

namespace viewport {

Vec3 lightFromAngles(double az, double el) {
    const double a = radians(az), e = radians(el);
    return {std::cos(e) * std::sin(a), std::sin(e), -std::cos(e) * std::cos(a)};
}

RenderStats renderScene(const Scene &scene, const Camera &camera, const RenderSettings &settings,
                        PolygonSink &sink, const ProgressFn &progress) {
    RenderStats stats;
    if (settings.width < 1 || settings.height < 1) return stats;
    const Lighting lighting(settings.light);
    const DepthMap depth(camera, settings);
    FaceStage faces(camera, settings, lighting, depth, sink, stats);
    StageTables verts;
    const size_t total = scene.faceCount();
    size_t done = 0;
    constexpr size_t kReportEvery = 1 << 15;
    for (const MeshNode &node : scene.nodes) {
        runVertexStage(node, camera, settings, lighting, depth, verts);
        const bool mirrored = NormalMatrix(node.transform).mirrors;
        const size_t nf = node.faceCount();
        for (size_t f = 0; f < nf; ++f) {
            faces.face(node, verts, f, mirrored);
            if (progress && ((done + f + 1) % kReportEvery) == 0) progress(done + f + 1, total);
        }
        drawSegments(node, verts, camera, settings, depth, sink, stats);
        done += nf;
    }
    if (progress) progress(total, total);
    return stats;
}

} // namespace viewport
