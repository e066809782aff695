// state_lookups.h - what every backend built on calls.h has in its detail
// namespace besides its own state: the lookups into the object model, and
// the declarations of the hooks through which calls.h reaches the display
// (the backend defines them; calls.h says what each does).
//
// A backend's state.h includes this inside its detail namespace, after its
// object types (WindowObj, DcObj, BitmapObj, PaletteObj) and `State
// &state()`. It includes nothing itself and has no guard of its own: the
// state.h around it has one.

inline WindowObj *findWindow(uintptr_t id) {
    return state().findWindow(id);
}
inline DcObj *findDc(uintptr_t id) {
    return state().findDc(id);
}
inline BitmapObj *findBitmap(uintptr_t id) {
    return state().findBitmap(id);
}
inline PaletteObj *findPalette(uintptr_t id) {
    return state().findPalette(id);
}
inline uintptr_t rootOf(uintptr_t id) {
    return state().rootOf(id);
}
inline void collectTree(uintptr_t id, std::vector<uintptr_t> &out) {
    state().collectTree(id, out);
}
inline std::vector<uintptr_t> allWindowsInTreeOrder() {
    return state().allWindowsInTreeOrder();
}

// The hooks.
bool displayReady();
void clientSizeOf(uint32_t style, int32_t width, int32_t height, int32_t *clientWidth,
                  int32_t *clientHeight);
bool nativeCreate(uintptr_t id);
void nativeDestroy(uintptr_t id, WindowObj &w, bool topOfTree);
void nativeTreeGone(uintptr_t parentId);
void nativeFlush();
void nativeFreeDc(DcObj &d);
bool foregroundAllowed();
bool hasSystemPalette();
void systemEntries(plat::PaletteEntry out[256]);
int32_t placeForeground(PaletteObj &p, std::vector<uint8_t> &mapping);
void remapWindow(uintptr_t dcId, const uint8_t table[256]);
void messageHeld();
