// ObjFileImporter, the module's class descriptor and its four exports.
#include "objparser.h"

#include "platform/platform.h"

#include <new>

namespace {

// Turns a model file into one scene node. The exported functions lead to a single static
// descriptor, whose Create hands out a heap-allocated importer, and Import then parses the file
// into a new mesh object and attaches it to a node. The importer has no fields, so nothing carries
// over from one import to the next.
class ObjFileImporter final : public SceneImporter {
public:
    int ExtensionCount() override { return 1; }
    const char *Extension(int i) override { return i == 0 ? "OBJ" : ""; }
    const char *LongDescription() override { return "Wavefront .OBJ File"; }
    const char *ShortDescription() override { return "Wavefront"; }
    const char *Author() override { return "Brisk & Quill"; }
    const char *LegalNotice() override { return "Free to use, copy and share."; }
    const char *OtherMessage1() override { return "OBJ Other message #1"; }
    const char *OtherMessage2() override { return "OBJ Other message #2"; }
    unsigned int Version() override { return 1; }
    int ShowAboutBox(HostWindow parent) override {
        return plat::messageBox(parent, "Brisk & Quill's .OBJ Import Module About Box",
                                "About FACETRY.DLI", plat::kMbOk);
    }
    int Import(const char *fileName, ImportInterface *scene) override;
};

int ObjFileImporter::Import(const char *fileName, ImportInterface *scene) {
    auto *object = new (std::nothrow) TriObject;
    if (object == nullptr) return 0;
    // What the file says beside the mesh, for a host that asked; the record
    // belongs to the host runtime (SetNodeExtras frees it when no node takes
    // it).
    ObjScanOptions options;
    const int keep = ImportKeepsExtras(scene);
    if (keep != kKeepNoExtras) {
        options.extras = NewMeshExtras();
        options.extrasCountsOnly = keep == kKeepExtraCounts;
    }
    // Captures by reference, so it sees the extras as they are when called; it serves only the
    // exits before the node takes the object.
    auto fail = [&] {
        if (options.extras != nullptr) SetNodeExtras(nullptr, options.extras);
        delete object;
        return 0;
    };
    // Parsing comes before CreateNode, so a file that fails to parse adds no node to the scene.
    if (ParseObjFileWith(fileName, object->mesh, options) == 0) return fail();
    SceneNode *node = scene->CreateNode();
    if (node == nullptr) return fail();
    // No exit below may use fail: it would release the extras and delete the object that the node
    // now refers to.
    if (options.extras != nullptr) SetNodeExtras(node, options.extras);
    Matrix3 identity;
    identity.IdentityMatrix();
    node->SetObject(object);
    node->SetTransform(0, identity);
    node->ObjectChanged();
    node->SetName("WaveObj");
    scene->ImportDone();
    return 1;
}

class ObjClassDesc final : public ClassDescriptor {
public:
    int IsPublic() override { return 1; }
    void *Create(int) override {
        // The cast fixes which base the void pointer stands for, as the caller can only cast it
        // back to that same type; a failed allocation stays null.
        return static_cast<SceneImporter *>(new (std::nothrow) ObjFileImporter);
    }
    int ReservedQuery3(int) override { return 0; }
    int ReservedQuery4(int) override { return 0; }
    const char *ClassName() override { return "Wavefront .OBJ"; }
    uint32_t SuperClassId() override { return kSceneImportSuperClass; }
    ClassID ClassId() override { return {1, 0}; }
    const char *Category() override { return "Scene Import"; }
    int ReservedQuery9(int) override { return 1; }
};

ObjClassDesc descriptor;

} // namespace

const char *LibDescription() {
    return ".OBJ Import DLL";
}
int LibNumberClasses() {
    return 1;
}
ClassDescriptor *LibClassDesc(int i) {
    // Index 0 is the one class LibNumberClasses reports; the pointer is to a static object, so the
    // caller must not delete it.
    return i == 0 ? &descriptor : nullptr;
}
uint32_t LibVersion() {
    return 1;
}
