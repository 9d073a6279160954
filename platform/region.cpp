/*
 * Keeps a set of pixels as a list of non-empty rectangles that never overlap, and does set
 * arithmetic on it. Intersection clips the rectangles pairwise, while subtraction and union both
 * go through AppendDifference, which splits a rectangle around another. Area and the plain
 * appending in UnionRect depend on the rectangles staying disjoint. Neighbouring rectangles are
 * not merged, so the list can grow with repeated edits.
 */
#include "platform/region.h"

#include <algorithm>

namespace platform {

PlatformRect PlatformRect::Intersection(const PlatformRect& other) const
{
    PlatformRect r{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                   std::min(bottom, other.bottom)};
    // Rectangles that are apart give crossed edges, such as left 5 and right 3; returning zeros
    // makes every empty result compare equal.
    if (r.IsEmpty())
        return PlatformRect{};
    return r;
}

void PlatformRegion::SetRect(const PlatformRect& rect)
{
    m_rects.clear();
    if (!rect.IsEmpty())
        m_rects.push_back(rect);
}

bool PlatformRegion::Contains(int x, int y) const
{
    for (const PlatformRect& r : m_rects)
        if (r.Contains(x, y))
            return true;
    return false;
}

PlatformRect PlatformRegion::Bounds() const
{
    if (m_rects.empty())
        return PlatformRect{};
    PlatformRect b = m_rects.front();
    for (const PlatformRect& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

long PlatformRegion::Area() const
{
    // A plain sum is the pixel count only because no pixel lies in two rectangles.
    long area = 0;
    for (const PlatformRect& r : m_rects)
        area += long(r.right - r.left) * (r.bottom - r.top);
    return area;
}

void PlatformRegion::IntersectRect(const PlatformRect& rect)
{
    std::vector<PlatformRect> kept;
    for (const PlatformRect& r : m_rects) {
        const PlatformRect part = r.Intersection(rect);
        if (!part.IsEmpty())
            kept.push_back(part);
    }
    m_rects.swap(kept);
}

void PlatformRegion::Intersect(const PlatformRegion& other)
{
    std::vector<PlatformRect> kept;
    for (const PlatformRect& a : m_rects)
        for (const PlatformRect& b : other.m_rects) {
            const PlatformRect part = a.Intersection(b);
            if (!part.IsEmpty())
                kept.push_back(part);
        }
    m_rects.swap(kept);  // pieces of disjoint rectangles stay disjoint
}

namespace {

// Appends the parts of `r` outside `cut` (up to four disjoint rectangles).
void AppendDifference(const PlatformRect& r, const PlatformRect& cut, std::vector<PlatformRect>& out)
{
    // Full-width strips above and below come first, then side pieces only as tall as the overlap,
    // so corners are not covered twice. Cutting {2,3,6,7} from {0,0,10,10} gives {0,0,10,3},
    // {0,7,10,10}, {0,3,2,7} and {6,3,10,7}: 84 pixels, which is 100 less 16.
    const PlatformRect overlap = r.Intersection(cut);
    if (overlap.IsEmpty()) {
        out.push_back(r);
        return;
    }
    if (r.top < overlap.top)
        out.push_back({r.left, r.top, r.right, overlap.top});
    if (overlap.bottom < r.bottom)
        out.push_back({r.left, overlap.bottom, r.right, r.bottom});
    if (r.left < overlap.left)
        out.push_back({r.left, overlap.top, overlap.left, overlap.bottom});
    if (overlap.right < r.right)
        out.push_back({overlap.right, overlap.top, r.right, overlap.bottom});
}

}  // namespace

void PlatformRegion::SubtractRect(const PlatformRect& rect)
{
    if (rect.IsEmpty())
        return;
    std::vector<PlatformRect> kept;
    for (const PlatformRect& r : m_rects)
        AppendDifference(r, rect, kept);
    m_rects.swap(kept);
}

void PlatformRegion::UnionRect(const PlatformRect& rect)
{
    if (rect.IsEmpty())
        return;
    // Add only the parts of the new rectangle that the region does not cover yet.
    std::vector<PlatformRect> pieces{rect};
    // Each pass cuts one stored rectangle out of what is left of the new one; if nothing is left,
    // the region already covers it and stays unchanged.
    for (const PlatformRect& r : m_rects) {
        std::vector<PlatformRect> next;
        for (const PlatformRect& p : pieces)
            AppendDifference(p, r, next);
        pieces.swap(next);
        if (pieces.empty())
            return;
    }
    m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
}

void PlatformRegion::Union(const PlatformRegion& other)
{
    for (const PlatformRect& r : other.m_rects)
        UnionRect(r);
}

}  // namespace platform
