#pragma once
// CBigRect: the integer rectangle of the GUI toolkit and the drawing layer (signed 32-bit edges;
// right and bottom are exclusive), ShortRect, the platform's 16-bit rectangle, and GUIPoint, a
// window point in 16-bit coordinates.
// Thread: a value type, one thread per object.

#include <algorithm>
#include <cstdint>
#include <utility>

struct ShortRect {
    int16_t top, left, bottom, right;
};

// A window point in 16-bit coordinates, vertical first.
struct GUIPoint {
    int16_t v = 0;
    int16_t h = 0;
};

class CBigRect {
public:
    CBigRect() = default;
    CBigRect(int l, int t, int r, int b) { Set(l, t, r, b); }
    CBigRect(const CBigRect&) = default;
    CBigRect& operator=(const CBigRect&) = default;
    virtual ~CBigRect() = default;

    void Copy(const CBigRect& other) { *this = other; }
    void CopyFrom(const CBigRect& other) { *this = other; }
    void Set(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    // The 16-bit edges widened.
    void SetFromRect(const ShortRect& rect) { Set(rect.left, rect.top, rect.right, rect.bottom); }
    // The out rectangle becomes the common part; where there is none its right and bottom stop at its
    // left and top, so it never has a negative size. Returns: whether it has a positive area.
    bool Intersect(const CBigRect& other, CBigRect* out) const
    {
        CBigRect r;
        r.left = std::max(left, other.left);
        r.top = std::max(top, other.top);
        r.right = std::max(std::min(right, other.right), r.left);
        r.bottom = std::max(std::min(bottom, other.bottom), r.top);
        if (out)
            *out = r;
        return r.Area() > 0;
    }
    // The bounding box of both; a rectangle of zero area yields the other. Returns: whether the result
    // has a positive area.
    bool Union(const CBigRect& other, CBigRect* out) const
    {
        CBigRect r;
        if (Area() == 0)
            r = other;
        else if (other.Area() == 0)
            r = *this;
        else
            r.Set(std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                  std::max(bottom, other.bottom));
        if (out)
            *out = r;
        return r.Area() > 0;
    }
    // QuickDraw's point-in-rectangle: left and top inclusive, right and bottom exclusive.
    bool Contains(const GUIPoint& p) const { return p.h >= left && p.h < right && p.v >= top && p.v < bottom; }
    // The other rule: left and top exclusive, right and bottom inclusive.
    bool EnclosesPoint(const GUIPoint& p) const { return left < p.h && p.h <= right && top < p.v && p.v <= bottom; }
    // The other rectangle lies inside (left and top strictly, right and bottom inclusive).
    bool EnclosesRect(const CBigRect& o) const
    {
        return left < o.left && right >= o.right && top < o.top && bottom >= o.bottom;
    }
    bool IsZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool Equals(const CBigRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool NotEquals(const CBigRect& o) const { return !Equals(o); }
    // Swaps left and right when right < left, top and bottom when bottom < top.
    void Normalize()
    {
        if (right < left)
            std::swap(left, right);
        if (bottom < top)
            std::swap(top, bottom);
    }
    void Offset(int dx, int dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // Height x width (64-bit: a window-sized rectangle's area fits, a far-flung one's does too).
    int64_t Area() const { return int64_t(Height()) * Width(); }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // The 16-bit form; edges beyond the 16-bit range are limited to it.
    ShortRect ToRect() const
    {
        auto clamp16 = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
        return ShortRect{clamp16(top), clamp16(left), clamp16(bottom), clamp16(right)};
    }

    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};
