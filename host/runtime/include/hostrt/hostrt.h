/*
 * hostrt.h - what the host runtime offers a host beyond the plug-in
 * interface of <hostapi/hostapi.h>: a scene that an importer fills
 * (hostrt::Scene, hostrt::Node) and the loader of plug-in modules
 * (hostrt::loadPlugin, hostrt::openModule). See hostapi.h for how a host
 * imports a file and reads a bitmap with them, and hostrt/text.h for an
 * import that reads UTF-16 files and says why it failed.
 */
#ifndef HOSTRT_HOSTRT_H
#define HOSTRT_HOSTRT_H

#include <hostapi/hostapi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hostrt {

// A scene node: keeps its object, transform, time and name.
class HOSTRT_API Node final : public SceneNode {
public:
    Node();
    virtual ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    void SetObject(TriObject *object) override;
    void SetTransform(int time, Matrix3 transform) override;
    void ObjectChanged() override;
    void SetName(const char *name) override;

    TriObject *object() const { return object_; }
    const Matrix3 &transform() const { return transform_; }
    int transformTime() const { return time_; }
    const std::string &name() const { return name_; }
    int changeCount() const { return changes_; }
    // The extras of the node's object, or null when none were kept.
    const MeshExtras *extras() const { return extras_.get(); }
    void setExtras(std::unique_ptr<MeshExtras> extras) { extras_ = std::move(extras); }
    // node as a Node of this runtime, or null when it is some other node.
    static Node *ownNode(SceneNode *node);

private:
    TriObject *object_ = nullptr;
    std::unique_ptr<MeshExtras> extras_;
    Matrix3 transform_;
    int time_ = 0;
    std::string name_;
    int changes_ = 0;
};

// A scene: the import interface that keeps every node it made.
class HOSTRT_API Scene final : public ImportInterface {
public:
    Scene();
    virtual ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    SceneNode *CreateNode() override;
    void ImportDone() override;

    size_t nodeCount() const { return nodes_.size(); }
    Node *node(size_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }
    int importsDone() const { return importsDone_; }
    // Whether this scene's imports keep what a file says beside the mesh
    // (Node::extras); off by default, so that imports pay nothing for it.
    void keepExtras(bool keep) { keepExtras_ = keep; }
    // Whether they keep at least the counts of what they read (the rest of
    // the extras left empty unless keepExtras is on too); off by default.
    void keepCounts(bool keep) { keepCounts_ = keep; }
    // kKeepAllExtras, kKeepExtraCounts or kKeepNoExtras, as asked.
    // scene as a Scene of this runtime, or null when it is some other one.
    static Scene *ownScene(ImportInterface *scene);
    int extrasKept() const {
        return keepExtras_ ? kKeepAllExtras : keepCounts_ ? kKeepExtraCounts : kKeepNoExtras;
    }
    // Deletes every node and its object.
    void clear();

private:
    std::vector<std::unique_ptr<Node>> nodes_;
    int importsDone_ = 0;
    bool keepExtras_ = false, keepCounts_ = false;
};

// Opens a shared library (dlopen / LoadLibraryA). Null on failure, with a
// message in error (errorSize bytes, may be null). A path with a folder in
// it is opened as it stands. On Linux a bare name ("libfacetry.so") is
// looked for in the plug-in folder beside this library first (where the
// packages and `cmake --install` put the plug-ins: LIBDIR/rastrum), then
// beside this library, then as dlopen looks; on Windows as LoadLibraryA
// looks (beside the program first).
HOSTRT_API void *openModule(const char *path, char *error, size_t errorSize);
// Resolves an exported symbol; null with a message when it is missing.
HOSTRT_API void *moduleSymbol(void *module, const char *name, char *error, size_t errorSize);
HOSTRT_API void closeModule(void *module);

// A loaded plug-in module and its four exports.
struct Plugin {
    void *module = nullptr;
    LibDescriptionFn LibDescription = nullptr;
    LibNumberClassesFn LibNumberClasses = nullptr;
    LibClassDescFn LibClassDesc = nullptr;
    LibVersionFn LibVersion = nullptr;
    char error[512] = {};
};

// Opens the module and resolves all four exports. On failure the module is
// closed again, plugin holds no module and error says what was wrong, e.g.
// "libx.so: missing export LibVersion".
HOSTRT_API bool loadPlugin(const char *path, Plugin *plugin);
HOSTRT_API void unloadPlugin(Plugin *plugin);

} // namespace hostrt

#endif // HOSTRT_HOSTRT_H
