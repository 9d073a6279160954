/*
 * Draws into one array of 32-bit pixels, rows packed without padding, that belongs either to the
 * canvas or to its caller. Primitives write inside the clip and report the touched area to
 * AddDirty; Flush later passes the gathered region to the presenter. Resize and SetClip keep the
 * clip inside the buffer, and the drawing loops index m_pixels on the strength of that, with no
 * bounds check of their own. An empty canvas has a null m_pixels, which the primitives test before
 * touching pixels.
 */
#include "platform/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace platform {

namespace {
// A dirty region split into more pieces than this is replaced by its bounds.
constexpr size_t kMaxDirtyPieces = 32;
}  // namespace

PlatformCanvas::PlatformCanvas(int width, int height) { Resize(width, height); }

PlatformCanvas::~PlatformCanvas() = default;

bool PlatformCanvas::Resize(int width, int height)
{
    // The canvas is emptied before anything can fail, so each early return leaves a consistent
    // empty state. Pen, colours, presenter and the presented region survive a resize.
    m_own.reset();
    m_pixels = nullptr;
    m_width = m_height = 0;
    m_clip.SetEmpty();
    m_dirty.SetEmpty();
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return width < 1 || height < 1 ? true : false;
    // A size below 1 is a valid empty canvas and returned true above, while a side over 16384
    // returned false.
    m_own.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!m_own)
        return false;
    m_pixels = m_own.get();
    std::memset(m_pixels, 0, size_t(width) * size_t(height) * 4);
    m_width = width;
    m_height = height;
    m_clip.SetRect(Bounds());
    m_dirty.SetRect(Bounds());
    return true;
}

bool PlatformCanvas::UsePixelsAt(uint32_t* pixels)
{
    if (!m_pixels || !pixels)
        return false;
    if (pixels != m_pixels) {
        // Copy before m_own.reset(): m_pixels may point into that buffer. If it points to other
        // outside memory, that memory must still be readable here.
        std::memcpy(pixels, m_pixels, size_t(m_width) * size_t(m_height) * 4);
        m_pixels = pixels;
        m_own.reset();
    }
    return true;
}

bool PlatformCanvas::UseOwnPixels()
{
    // An empty canvas or one already on its own buffer has nothing to take back. Otherwise the
    // caller's memory must stay valid until the copy below is done.
    if (!m_pixels || m_own)
        return true;
    std::unique_ptr<uint32_t[]> own(new (std::nothrow) uint32_t[size_t(m_width) * size_t(m_height)]);
    if (!own) {
        // The outside memory is about to go: an empty canvas is all that is left.
        Resize(0, 0);
        return false;
    }
    std::memcpy(own.get(), m_pixels, size_t(m_width) * size_t(m_height) * 4);
    m_own = std::move(own);
    m_pixels = m_own.get();
    return true;
}

void PlatformCanvas::SetClip(const PlatformRegion& clip)
{
    m_clip = clip;
    // Cutting to the buffer here is what lets the drawing loops skip bounds checks.
    m_clip.IntersectRect(Bounds());
}

void PlatformCanvas::AddDirty(const PlatformRect& rect)
{
    const PlatformRect r = rect.Intersection(Bounds());
    if (r.IsEmpty())
        return;
    m_dirty.UnionRect(r);
    // Merging to the bounds keeps the region cheap to extend, at the price of covering pixels that
    // did not change.
    if (m_dirty.Rects().size() > kMaxDirtyPieces)
        m_dirty.SetRect(m_dirty.Bounds());
}

bool PlatformCanvas::Flush()
{
    if (m_dirty.IsEmpty())
        return false;
    PlatformRegion dirty;
    // The region is moved out before the presenter runs, so anything the presenter marks dirty is
    // kept for the next flush instead of being lost.
    std::swap(dirty, m_dirty);
    ++m_presents;
    m_presented.Union(dirty);
    if (m_presented.Rects().size() > kMaxDirtyPieces)
        m_presented.SetRect(m_presented.Bounds());
    if (m_presenter)
        m_presenter(dirty);
    return true;
}

PlatformRegion PlatformCanvas::TakePresented()
{
    PlatformRegion taken;
    std::swap(taken, m_presented);
    return taken;
}

// The caller must have checked m_pixels. An empty or reversed span draws nothing, since the loop
// then never starts.
void PlatformCanvas::FillSpan(int y, int x0, int x1, uint32_t rgb)
{
    // x0 <= x < x1 on row y, cut to every clip rectangle the row passes through.
    for (const PlatformRect& c : m_clip.Rects()) {
        if (y < c.top || y >= c.bottom)
            continue;
        const int a = std::max(x0, c.left), b = std::min(x1, c.right);
        uint32_t* row = m_pixels + size_t(y) * m_width;
        for (int x = a; x < b; ++x)
            row[x] = rgb;
    }
}

void PlatformCanvas::MoveTo(int x, int y)
{
    m_penX = x;
    m_penY = y;
}

void PlatformCanvas::LineTo(int x, int y)
{
    // Bresenham from the pen to the point, both ends drawn.
    int x0 = m_penX, y0 = m_penY;
    const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    // From (0,0) to (3,1): dx = 3, dy = -1, error = 2. The loop plots (0,0), (1,0), (2,1) and
    // (3,1), stepping y only after the second pixel, where e2 = 2 is not above dx.
    int error = dx + dy;
    if (m_pixels) {
        for (;;) {
            if (m_clip.Contains(x0, y0))
                m_pixels[size_t(y0) * m_width + x0] = m_fore;
            if (x0 == x && y0 == y)
                break;
            const int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y0 += sy;
            }
        }
        // The + 1 is there because right and bottom are exclusive. The pen must still hold the
        // start point here, so it moves afterwards, and it moves even on an empty canvas.
        AddDirty({std::min(m_penX, x), std::min(m_penY, y), std::max(m_penX, x) + 1, std::max(m_penY, y) + 1});
    }
    m_penX = x;
    m_penY = y;
}

void PlatformCanvas::FillRect(const PlatformRect& rect, uint32_t rgb)
{
    if (!m_pixels || rect.IsEmpty())
        return;
    rgb &= 0xFFFFFF;
    for (const PlatformRect& c : m_clip.Rects()) {
        const PlatformRect r = rect.Intersection(c);
        for (int y = r.top; y < r.bottom; ++y)
            std::fill(m_pixels + size_t(y) * m_width + r.left, m_pixels + size_t(y) * m_width + r.right, rgb);
    }
    // With a clip of several rectangles this can mark gaps between them that were not drawn.
    AddDirty(rect.Intersection(m_clip.Bounds()));
}

void PlatformCanvas::FillRoundRect(const PlatformRect& rect, int ovalWidth, int ovalHeight, uint32_t rgb)
{
    if (!m_pixels || rect.IsEmpty())
        return;
    rgb &= 0xFFFFFF;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Half the oval, limited to the rectangle, so that the left and right corners cannot cross.
    const double a = std::clamp(ovalWidth, 0, width) / 2.0;
    const double b = std::clamp(ovalHeight, 0, height) / 2.0;
    for (int row = 0; row < height; ++row) {
        int inset = 0;
        if (a > 0 && b > 0) {
            // Distance of the row's centre from the corners' centre line, when inside a corner band.
            double dy = 0;
            if (row + 0.5 < b)
                dy = b - (row + 0.5);
            else if (height - (row + 0.5) < b)
                dy = b - (height - (row + 0.5));
            if (dy > 0) {
                const double t = dy / b;
                // Ellipse equation for the row: with an 8 x 8 oval a = b = 4, and row 0 has dy =
                // 3.5, t = 0.875 and inset round(4 - 4 x 0.484) = 2. Rows 1 and 2 get 1 and 0. The
                // max guards the square root against a negative argument.
                inset = int(std::lround(a - a * std::sqrt(std::max(0.0, 1.0 - t * t))));
            }
        }
        const int y = rect.top + row;
        if (y < 0 || y >= m_height)
            continue;
        FillSpan(y, rect.left + inset, rect.right - inset, rgb);
    }
    AddDirty(rect.Intersection(m_clip.Bounds()));
}

void PlatformCanvas::InvertRect(const PlatformRect& rect)
{
    if (!m_pixels || rect.IsEmpty())
        return;
    // Relies on the clip rectangles not overlapping: a pixel visited twice would be inverted back.
    for (const PlatformRect& c : m_clip.Rects()) {
        const PlatformRect r = rect.Intersection(c);
        for (int y = r.top; y < r.bottom; ++y) {
            uint32_t* row = m_pixels + size_t(y) * m_width;
            for (int x = r.left; x < r.right; ++x)
                row[x] = (row[x] ^ 0xFFFFFF) & 0xFFFFFF;
        }
    }
    AddDirty(rect.Intersection(m_clip.Bounds()));
}

void PlatformCanvas::ScrollRect(const PlatformRect& rect, int dx, int dy)
{
    const PlatformRect area = rect.Intersection(Bounds());
    if (!m_pixels || area.IsEmpty() || (dx == 0 && dy == 0))
        return;
    const int w = area.right - area.left, h = area.bottom - area.top;
    // The usual case, a clip that holds the whole area: rows moved in place, in the order that
    // reads every source row before it is overwritten.
    for (const PlatformRect& c : m_clip.Rects()) {
        if (c.left > area.left || c.top > area.top || c.right < area.right || c.bottom < area.bottom)
            continue;
        // Target range: the area cut with itself shifted, so both source and target stay inside
        // it. For rows 0 to 10 (exclusive) and dy = 3, targets are 3 to 9 and sources 0 to 6.
        const int x0 = std::max(area.left, area.left + dx), x1 = std::min(area.right, area.right + dx);
        const int y0 = std::max(area.top, area.top + dy), y1 = std::min(area.bottom, area.bottom + dy);
        if (x0 < x1 && y0 < y1) {
            const size_t bytes = size_t(x1 - x0) * 4;
            auto move = [&](int ty) {
                std::memmove(m_pixels + size_t(ty) * m_width + x0, m_pixels + size_t(ty - dy) * m_width + (x0 - dx),
                             bytes);
            };
            // Moving down has to start at the bottom: with dy = 3, row 9 reads row 6 before row 6
            // is overwritten. Sideways overlap within a row is handled by memmove.
            if (dy > 0)
                for (int ty = y1 - 1; ty >= y0; --ty)
                    move(ty);
            else
                for (int ty = y0; ty < y1; ++ty)
                    move(ty);
        }
        AddDirty(area.Intersection(m_clip.Bounds()));
        return;
    }
    // Copy the area first so that overlapping moves read the old pixels.
    std::vector<uint32_t> copy(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&copy[size_t(y) * w], m_pixels + size_t(area.top + y) * m_width + area.left, size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        const int ty = area.top + y + dy;
        if (ty < area.top || ty >= area.bottom)
            continue;
        for (int x = 0; x < w; ++x) {
            const int tx = area.left + x + dx;
            if (tx < area.left || tx >= area.right || !m_clip.Contains(tx, ty))
                continue;
            m_pixels[size_t(ty) * m_width + tx] = copy[size_t(y) * w + x];
        }
    }
    AddDirty(area.Intersection(m_clip.Bounds()));
}

void PlatformCanvas::PutPixel(int x, int y, uint32_t value)
{
    if (!m_pixels || !m_clip.Contains(x, y))
        return;
    m_pixels[size_t(y) * m_width + x] = value;
    AddDirty({x, y, x + 1, y + 1});
}

void PlatformCanvas::BlendPixel(int x, int y, uint32_t argb)
{
    if (!m_pixels || !m_clip.Contains(x, y))
        return;
    uint32_t& pixel = m_pixels[size_t(y) * m_width + x];
    const uint32_t alpha = argb >> 24;
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (argb >> shift) & 0xFF, old = (pixel >> shift) & 0xFF;
        // Dividing by 256 rounds down, so even alpha 255 turns a channel of 255 over 0 into 65025
        // / 256 = 254.
        result |= (((c * alpha + old * (255 - alpha)) / 256) & 0xFF) << shift;
    }
    pixel = result;
    AddDirty({x, y, x + 1, y + 1});
}

uint32_t PlatformCanvas::GetPixel(int x, int y) const
{
    // Reading is bounded by the buffer, not by the clip.
    if (!m_pixels || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return m_pixels[size_t(y) * m_width + x];
}

void PlatformCanvas::StrokeArc(double centreX, double centreY, double radius, double startDegrees, double endDegrees,
                               double lineWidth, uint32_t rgb)
{
    if (!m_pixels || m_clip.IsEmpty())
        return;
    // Cairo draws directly in m_pixels and does not take ownership of it, so destroying the
    // surface leaves the pixels alone.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_pixels),
                                                                   CAIRO_FORMAT_RGB24, m_width, m_height, RowBytes());
    cairo_t* cr = cairo_create(surface);
    // The rectangles form one path, so the clip is their union.
    for (const PlatformRect& c : m_clip.Rects())
        cairo_rectangle(cr, c.left, c.top, c.right - c.left, c.bottom - c.top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_set_line_width(cr, lineWidth);
    const double toRadians = std::numbers::pi / 180.0;
    cairo_new_path(cr);
    cairo_arc(cr, centreX, centreY, radius, startDegrees * toRadians, endDegrees * toRadians);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // Completes any pending drawing before other code reads the pixels directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // Half the line width lies outside the radius, and one more pixel allows for anti-aliasing.
    // Radius 10 and width 2 reach 12, so a centre at 20 marks 8 to 32. The box covers the full
    // circle whatever the angles.
    const double reach = radius + lineWidth / 2 + 1;
    AddDirty({int(std::floor(centreX - reach)), int(std::floor(centreY - reach)), int(std::ceil(centreX + reach)),
              int(std::ceil(centreY + reach))});
}

}  // namespace platform
