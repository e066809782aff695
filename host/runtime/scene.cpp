// The host runtime's scene: the import interface and its nodes.
#include "hostrt/hostrt.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace hostrt {

namespace {

// The nodes and scenes alive in the process, as the interfaces a plug-in
// hands back, so that such a pointer can be told to be one of ours.
class LiveSet {
public:
    void add(const void *p) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            set_.insert(p);
        } catch (const std::bad_alloc &) {
            // Unknown to the set: taken for a foreign one, which only means
            // its imports keep no extras.
        }
    }
    void remove(const void *p) {
        std::lock_guard<std::mutex> lock(mutex_);
        set_.erase(p);
    }
    bool has(const void *p) {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_.count(p) != 0;
    }

private:
    std::mutex mutex_;
    std::unordered_set<const void *> set_;
};

LiveSet &liveNodes() {
    static LiveSet set;
    return set;
}
LiveSet &liveScenes() {
    static LiveSet set;
    return set;
}

} // namespace

Node::Node() {
    transform_.IdentityMatrix();
    liveNodes().add(static_cast<SceneNode *>(this));
}

Node::~Node() {
    liveNodes().remove(static_cast<SceneNode *>(this));
    delete object_;
}

Node *Node::ownNode(SceneNode *node) {
    return node != nullptr && liveNodes().has(node) ? static_cast<Node *>(node) : nullptr;
}

Scene *Scene::ownScene(ImportInterface *scene) {
    return scene != nullptr && liveScenes().has(scene) ? static_cast<Scene *>(scene) : nullptr;
}

void Node::SetObject(TriObject *object) {
    // Setting the object already held must return here, or the delete below would leave object_
    // dangling; any other object passes into the node's ownership.
    if (object == object_) return;
    delete object_;
    object_ = object;
}

void Node::SetTransform(int time, Matrix3 transform) {
    time_ = time;
    transform_ = transform;
}

void Node::ObjectChanged() {
    ++changes_;
}

void Node::SetName(const char *name) {
    name_ = name != nullptr ? name : "";
}

Scene::Scene() {
    liveScenes().add(static_cast<ImportInterface *>(this));
}

Scene::~Scene() {
    liveScenes().remove(static_cast<ImportInterface *>(this));
}

SceneNode *Scene::CreateNode() {
    try {
        nodes_.push_back(std::make_unique<Node>());
    } catch (const std::bad_alloc &) {
        // Running out of memory for the node or its list entry reaches the caller as null, not an
        // exception.
        return nullptr;
    }
    return nodes_.back().get();
}

void Scene::ImportDone() {
    ++importsDone_;
}

void Scene::clear() {
    // Destroys the nodes, so pointers handed out by CreateNode dangle afterwards; importsDone_
    // keeps its count.
    nodes_.clear();
}

} // namespace hostrt

// Nodes and scenes of the runtime are told apart from a host's own by the
// records the runtime keeps of them, not by their types: the plug-in passes
// them as the interface it knows.
int ImportKeepsExtras(ImportInterface *scene) {
    auto *own = hostrt::Scene::ownScene(scene);
    return own != nullptr ? own->extrasKept() : kKeepNoExtras;
}

MeshExtras *NewMeshExtras() {
    return new (std::nothrow) MeshExtras;
}

void SetNodeExtras(SceneNode *node, MeshExtras *extras) {
    std::unique_ptr<MeshExtras> owned(extras);
    if (hostrt::Node *own = hostrt::Node::ownNode(node)) own->setExtras(std::move(owned));
}
