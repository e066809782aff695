// core.cpp - the rules of the object model that are not templates.
#include "core.h"

#include <algorithm>
#include <cstring>

namespace plat::core {

// The name b must not be null, since strlen reads it; add, find and remove all check before they
// call. Equal lengths are settled first, so the loop can index both strings up to n.
bool sameClassName(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // Taking unsigned char keeps bytes above 127 from turning negative; they pass through
    // unchanged and so match only themselves.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (size_t i = 0; i < n; ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool ClassRegistry::add(const char *name, uint32_t style, WindowProc proc, int32_t extraBytes,
                        Instance instance) {
    if (!name || !*name || !proc || extraBytes < 0 || extraBytes > kMaxWindowBytes) return false;
    const bool global = (style & kClassGlobal) != 0;
    // A global class clashes with a global one of the name, whichever
    // instance made it; a local one with a local one of its instance.
    for (const WindowClass &c : classes_)
        if (c.global() == global && (global || c.instance == instance) &&
            sameClassName(c.name, name))
            return false;
    classes_.push_back(WindowClass{name, style, proc, extraBytes, instance});
    return true;
}

// The answer points into the vector, so a later add or remove can leave it dangling; createWindow
// copies what it needs from it while it holds the lock. With a null instance, the local class
// registered earliest wins.
const WindowClass *ClassRegistry::find(const char *name, Instance instance) const {
    if (!name) return nullptr;
    for (const WindowClass &c : classes_)
        if (!c.global() && (!instance || c.instance == instance) && sameClassName(c.name, name))
            return &c;
    for (const WindowClass &c : classes_)
        if (c.global() && sameClassName(c.name, name)) return &c;
    return nullptr;
}

namespace {

// Inverted rectangles count as empty too, which lets callers intersect with plain max and min and
// test the result here.
bool emptyRect(const Rect &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// The parts of a that lie outside b, at most four, appended to out.
void cut(const Rect &a, const Rect &b, std::vector<Rect> &out) {
    const Rect i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    if (emptyRect(i)) {
        out.push_back(a);
        return;
    }
    // The strips above and below take the full width of a, those at the sides only the height of
    // the overlap, so no two pieces share a pixel. Cutting (2, 3, 5, 6) out of (0, 0, 10, 10)
    // leaves areas of 30, 40, 6 and 15, which with the 9 removed make 100.
    if (a.top < i.top) out.push_back(Rect{a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom) out.push_back(Rect{a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left) out.push_back(Rect{a.left, i.top, i.left, i.bottom});
    if (i.right < a.right) out.push_back(Rect{i.right, i.top, a.right, i.bottom});
}

} // namespace

void Region::add(const Rect &r) {
    if (emptyRect(r)) return;
    // What of r is not covered yet joins the rectangles.
    std::vector<Rect> pieces{r};
    for (const Rect &have : rects_) {
        std::vector<Rect> next;
        for (const Rect &p : pieces)
            cut(p, have, next);
        pieces = std::move(next);
        if (pieces.empty()) return;
    }
    // Inserted only after the loop, because growing the vector would invalidate its iterators; the
    // pieces are disjoint from each other and from what was there.
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void Region::subtract(const Rect &r) {
    if (emptyRect(r)) return;
    std::vector<Rect> next;
    for (const Rect &have : rects_)
        cut(have, r, next);
    rects_ = std::move(next);
}

void Region::intersect(const Rect &r) {
    std::vector<Rect> next;
    for (const Rect &have : rects_) {
        const Rect i{std::max(have.left, r.left), std::max(have.top, r.top),
                     std::min(have.right, r.right), std::min(have.bottom, r.bottom)};
        if (!emptyRect(i)) next.push_back(i);
    }
    rects_ = std::move(next);
}

Rect Region::bounds() const {
    // front() needs at least one rectangle.
    if (rects_.empty()) return Rect{0, 0, 0, 0};
    Rect b = rects_.front();
    for (const Rect &r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool PaletteCore::remapTable(uint8_t table[256]) const {
    bool seen[256] = {};
    bool moves = false;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    // After a first realization the previous mapping is empty, so the table stays the identity and
    // the answer is false.
    const size_t n = std::min(previousMapping.size(), mapping.size());
    for (size_t e = 0; e < n; ++e) {
        const uint8_t from = previousMapping[e];
        if (seen[from]) continue;
        // Marked even when the index does not move, so a later entry cannot move it. Previous {5,
        // 5, 7} and new {9, 3, 7} send 5 to 9, ignore the 3 and leave 7 alone.
        seen[from] = true;
        table[from] = mapping[e];
        moves = moves || mapping[e] != from;
    }
    return moves;
}

bool WindowBytes::fits(int32_t offset) const {
    // The sign is tested before the cast, which would turn a negative offset into a huge one. With
    // 8-byte pointers, 16 bytes of storage accept offsets 0 to 8.
    return offset >= 0 && static_cast<size_t>(offset) + sizeof(intptr_t) <= bytes_.size();
}

bool WindowBytes::set(int32_t offset, intptr_t value) {
    if (!fits(offset)) return false;
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    // Whole values that overlap the new one no longer match the bytes and are dropped: with 8-byte
    // values, a write at 4 drops one kept at 0, but not one at 12.
    constexpr auto size = static_cast<int32_t>(sizeof value);
    std::erase_if(
        whole_, [&](const auto &v) { return v.first < offset + size && offset < v.first + size; });
    whole_[offset] = value;
    return true;
}

intptr_t WindowBytes::get(int32_t offset) const {
    intptr_t value = 0;
    if (fits(offset)) std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

void WindowCore::invalidate(const Rect *r) {
    Region add;
    add.add(r ? *r : clientRect());
    // Clipping comes before the merge, so the invalid area never reaches outside the client area.
    add.intersect(clientRect());
    for (const Rect &piece : add.rects())
        invalid.add(piece);
}

void WindowCore::validate(const Rect *r) {
    if (r)
        invalid.subtract(*r);
    else
        invalid.clear();
}

void WindowCore::resized(int32_t width, int32_t height) {
    clientWidth = width;
    clientHeight = height;
    // Growing the window makes nothing invalid here; this only trims.
    invalid.intersect(clientRect());
}

} // namespace plat::core
