#pragma once
// CBigRect: the integer rectangle of the GUI toolkit and the drawing layer (signed 32-bit edges;
// right and bottom are exclusive), and ShortRect, the platform's 16-bit rectangle.
// Thread: a value type, one thread per object.

#include <algorithm>
#include <cstdint>

struct ShortRect {
    int16_t top, left, bottom, right;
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
    // The out rectangle becomes the common part. Returns: whether it is non-empty.
    bool Intersect(const CBigRect& other, CBigRect* out) const
    {
        CBigRect r(std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                   std::min(bottom, other.bottom));
        const bool nonEmpty = r.left < r.right && r.top < r.bottom;
        if (out)
            *out = r;
        return nonEmpty;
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
