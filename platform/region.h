#pragma once
// Integer rectangles and regions (sets of pixels as disjoint rectangles) for the drawing back buffer.
// A rectangle covers left <= x < right, top <= y < bottom. Thread: one thread per object.

#include <vector>

namespace platform {

struct PlatformRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    // Returns: the common part (empty when they do not overlap).
    PlatformRect Intersection(const PlatformRect& other) const;
    bool operator==(const PlatformRect&) const = default;
};

class PlatformRegion {
public:
    PlatformRegion() = default;
    explicit PlatformRegion(const PlatformRect& rect) { SetRect(rect); }

    void SetEmpty() { m_rects.clear(); }
    void SetRect(const PlatformRect& rect);
    bool IsEmpty() const { return m_rects.empty(); }
    bool Contains(int x, int y) const;
    // Returns: the smallest rectangle holding the region (empty for an empty region).
    PlatformRect Bounds() const;
    // Returns: the number of pixels covered.
    long Area() const;

    void IntersectRect(const PlatformRect& rect);
    void Intersect(const PlatformRegion& other);
    void SubtractRect(const PlatformRect& rect);
    void UnionRect(const PlatformRect& rect);
    void Union(const PlatformRegion& other);

    // The disjoint rectangles that make up the region, in no particular order.
    const std::vector<PlatformRect>& Rects() const { return m_rects; }

private:
    std::vector<PlatformRect> m_rects;
};

}  // namespace platform
