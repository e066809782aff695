// The host runtime's scene: the import interface and its nodes.
#include "hostrt/hostrt.h"

#include <new>

namespace hostrt {

Node::Node() {
    transform_.IdentityMatrix();
}

Node::~Node() {
    delete object_;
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

Scene::Scene() = default;

Scene::~Scene() = default;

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
