/*
 * Turns skin pixels into a canvas that can be drawn directly, and copies parts of it onto whatever
 * drawing target is current. Convert fills the canvas from the skin image; Blit, CompositeFrame
 * and DrawScaled read it back and do the copying for the public draws. BeginDraw points the shared
 * drawing target at this canvas and EndDraw puts the earlier one back, so nested draws must close
 * innermost first. The skin image is referenced, not copied, and must outlive the bitmap.
 */
#include "gui/offscreen_bitmap.h"

#include "platform/canvas.h"

#include <algorithm>
#include <cstring>

namespace {

// The clip rectangles of the current target, in its canvas coordinates.
template <typename F>
void ForEachClipRect(platform::PlatformCanvas* canvas, const platform::PlatformRect& area, F&& f)
{
    // Each clip rectangle is cut to the area, and empty results are dropped: clip 0,0,100,50 with
    // area 80,40,120,60 gives 80,40,100,50. The pixel loops that use this do no bounds check of
    // their own on the target, so they rely on the clip lying inside its canvas.
    for (const platform::PlatformRect& r : canvas->GetClip().Rects()) {
        const platform::PlatformRect c{std::max(r.left, area.left), std::max(r.top, area.top),
                                       std::min(r.right, area.right), std::min(r.bottom, area.bottom)};
        if (c.left < c.right && c.top < c.bottom)
            f(c);
    }
}

// Each channel is weighted by opacity and cut down to a whole number: 255 over 0 at 0.5 gives 127.
// The top bytes of both inputs are ignored and the result's is 0.
uint32_t MixOpacity(uint32_t q, uint32_t background, float opacity)
{
    auto mix = [opacity](uint32_t qc, uint32_t bc) {
        const uint32_t c = uint32_t(float(qc) * opacity + float(bc) * (1.0f - opacity));
        return std::min<uint32_t>(c, 255);
    };
    return mix((q >> 16) & 0xFF, (background >> 16) & 0xFF) << 16 |
           mix((q >> 8) & 0xFF, (background >> 8) & 0xFF) << 8 | mix(q & 0xFF, background & 0xFF);
}

}  // namespace

// With a null image there is no canvas, and every draw then returns without doing anything. A
// frame count below 1 becomes 1, because it is used as a divisor.
COffscreenBitmap::COffscreenBitmap(const SkinImageData* image, int frameCount, uint32_t background,
                                   bool horizontalFrames, float opacity)
    : m_image(image), m_frameCount(std::max(frameCount, 1)), m_horizontalFrames(horizontalFrames),
      m_background(background), m_opacity(opacity)
{
    if (!image)
        return;
    // The rectangle must be set before SetFrameCount, which divides it into frames.
    m_rect.Set(0, 0, int(image->width), int(image->height));
    m_canvas = std::make_unique<platform::PlatformCanvas>(int(image->width), int(image->height));
    if (!m_canvas->Pixels())
        return;
    SetFrameCount(m_frameCount, horizontalFrames);
    Convert(false);
}

// The image stays null here, so Convert returns at once and later background or opacity changes
// leave the drawn pixels alone.
COffscreenBitmap::COffscreenBitmap(const CBigRect& rect, bool normalise)
{
    CBigRect r = rect;
    if (normalise)
        r.Set(0, 0, rect.Width(), rect.Height());
    SetRect(r);
}

// A draw still open is closed first, otherwise the current drawing target would keep pointing at
// the destroyed canvas.
COffscreenBitmap::~COffscreenBitmap()
{
    if (m_drawing)
        EndDraw();
}

// Negative sizes count as 0. The frame becomes the whole rectangle while the frame count keeps its
// value, so a strip needs SetFrameCount again afterwards.
void COffscreenBitmap::SetRect(const CBigRect& rect)
{
    m_rect = rect;
    m_frameWidth = std::max(rect.Width(), 0);
    m_frameHeight = std::max(rect.Height(), 0);
    if (!m_canvas)
        m_canvas = std::make_unique<platform::PlatformCanvas>(m_frameWidth, m_frameHeight);
    else
        m_canvas->Resize(m_frameWidth, m_frameHeight);
    // Without pixel memory the frame size drops to 0, so callers see an empty bitmap.
    if (!m_canvas->Pixels())
        m_frameWidth = m_frameHeight = 0;
    else
        std::memset(m_canvas->Pixels(), 0, size_t(m_frameWidth) * size_t(m_frameHeight) * 4);
}

// Divides only the side along which the frames lie, taking the size from the rectangle. The
// division drops the remainder: 100 pixels side by side in 3 frames gives 33 each, and the last
// column belongs to no frame.
void COffscreenBitmap::SetFrameCount(int count, bool horizontalFrames)
{
    m_frameCount = std::max(count, 1);
    m_horizontalFrames = horizontalFrames;
    m_frameWidth = m_rect.Width();
    m_frameHeight = m_rect.Height();
    if (horizontalFrames)
        m_frameWidth /= m_frameCount;
    else
        m_frameHeight /= m_frameCount;
}

// Converts again from the skin image, not from the earlier result, so repeated changes do not add
// up. Anything drawn into the bitmap since then is overwritten.
void COffscreenBitmap::SetBackground(uint32_t background)
{
    m_background = background;
    Convert(false);
}

void COffscreenBitmap::SetOpacity(float opacity)
{
    m_opacity = opacity;
    Convert(false);
}

// The inversion is not remembered: the next SetBackground or SetOpacity brings back the normal
// image. Opacity is not applied to the inverted one.
void COffscreenBitmap::RenderInverted() { Convert(true); }

void COffscreenBitmap::Convert(bool inverted)
{
    if (!m_image || !m_canvas || !m_canvas->Pixels())
        return;
    uint32_t* out = m_canvas->Pixels();
    const int w = std::min<int>(int(m_image->width), m_canvas->Width());
    const int h = std::min<int>(int(m_image->height), m_canvas->Height());
    // Source and canvas each step by their own row length, and only the size common to both is
    // converted.
    const int row = m_canvas->Width();
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            uint32_t p = m_image->pixels[size_t(i) * m_image->width + size_t(j)];
            // The mask flips the three colour channels and keeps the transparency byte: 0x00102030
            // becomes 0x00EFDFCF.
            if (inverted)
                p ^= 0x00FFFFFF;
            uint32_t q = ConvertSkinPixel(p, m_background);
            if (!inverted && m_opacity < 1.0f)
                q = MixOpacity(q, m_background, m_opacity);
            out[size_t(i) * size_t(row) + size_t(j)] = q;
        }
}

uint32_t* COffscreenBitmap::GetPixels() { return m_canvas ? m_canvas->Pixels() : nullptr; }

int COffscreenBitmap::GetRowPixels() const { return m_canvas ? m_canvas->Width() : 0; }

// A second call while drawing does nothing; saving the target again would store this canvas as its
// own predecessor and lose the real one.
void COffscreenBitmap::BeginDraw()
{
    if (m_drawing || !m_canvas)
        return;
    m_drawing = true;
    m_drawRowPixels = GetRowPixels();
    m_drawBase = GetPixels();
    // The end lies one past the last pixel of m_frameHeight rows: 20 rows of 100 pixels end at
    // base + 2000.
    m_drawEnd = m_drawBase ? m_drawBase + size_t(m_frameHeight) * size_t(m_drawRowPixels) : nullptr;
    // The rectangle's corner goes along as the target's origin, so drawing code keeps using window
    // coordinates and the draws subtract it.
    m_savedTarget = SetDrawingTarget(DrawingTarget{m_canvas.get(), m_rect.left, m_rect.top});
}

void COffscreenBitmap::EndDraw()
{
    if (!m_drawing)
        return;
    m_drawing = false;
    SetDrawingTarget(m_savedTarget);
}

// Outside a BeginDraw and EndDraw pair there is no range to hold to, so every pointer passes.
bool COffscreenBitmap::IsInDrawRange(const uint32_t* pixel) const
{
    return !m_drawing || (pixel >= m_drawBase && pixel < m_drawEnd);
}

// Copies whole pixels, top byte included, without blending. Copying a canvas onto itself is
// refused, since memcpy must not be given overlapping memory.
void COffscreenBitmap::Blit(int sx, int sy, int w, int h, int dx, int dy, const CBigRect* clip)
{
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas || !target.canvas->Pixels() || !m_canvas || !m_canvas->Pixels() ||
        target.canvas == m_canvas.get())
        return;
    // Source limits.
    if (sx < 0) {
        // A start left of the source shortens the copy and moves the destination by the same
        // amount: sx -3, w 10, dx 20 becomes 0, 7, 23. Width and destination must change before sx
        // is reset.
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    // Together with the cuts above this keeps every read inside the source canvas, so it must come
    // before the destination area is built.
    w = std::min(w, m_canvas->Width() - sx);
    h = std::min(h, m_canvas->Height() - sy);
    if (w <= 0 || h <= 0)
        return;
    // Destination in the target canvas's coordinates.
    platform::PlatformRect area{dx - target.left, dy - target.top, dx - target.left + w, dy - target.top + h};
    if (clip) {
        // The caller's clip is in window coordinates and is shifted by the target's origin. An
        // area left empty or reversed by this is dropped in ForEachClipRect.
        area.left = std::max(area.left, clip->left - target.left);
        area.top = std::max(area.top, clip->top - target.top);
        area.right = std::min(area.right, clip->right - target.left);
        area.bottom = std::min(area.bottom, clip->bottom - target.top);
    }
    // Subtracting the origin from a target coordinate gives the source coordinate: with dx 50,
    // target.left 10 and sx 5 it is 35, so target column 40 reads source column 5.
    const int originX = dx - target.left - sx, originY = dy - target.top - sy;
    uint32_t* dst = target.canvas->Pixels();
    const int dstRow = target.canvas->Width();
    const uint32_t* src = m_canvas->Pixels();
    const int srcRow = m_canvas->Width();
    ForEachClipRect(target.canvas, area, [&](const platform::PlatformRect& c) {
        for (int y = c.top; y < c.bottom; ++y)
            std::memcpy(dst + size_t(y) * size_t(dstRow) + size_t(c.left),
                        src + size_t(y - originY) * size_t(srcRow) + size_t(c.left - originX),
                        size_t(c.right - c.left) * 4);
        target.canvas->AddDirty(c);
    });
}

void COffscreenBitmap::DrawAt(int x, int y) { Blit(0, 0, m_frameWidth, m_frameHeight, x, y, nullptr); }

void COffscreenBitmap::DrawAtClipped(int x, int y, const CBigRect& clip)
{
    Blit(0, 0, m_frameWidth, m_frameHeight, x, y, &clip);
}

// Unlike Blit this does not trim the source, so the frame starting at sx, sy must lie wholly
// inside the canvas.
void COffscreenBitmap::CompositeFrame(int sx, int sy, int x, int y)
{
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas || !target.canvas->Pixels() || !m_canvas || !m_canvas->Pixels())
        return;
    const int w = m_frameWidth, h = m_frameHeight;
    const uint32_t* src = m_canvas->Pixels();
    const int srcRow = m_canvas->Width();
    const platform::PlatformRect area{x - target.left, y - target.top, x - target.left + w, y - target.top + h};
    uint32_t* dst = target.canvas->Pixels();
    const int dstRow = target.canvas->Width();
    ForEachClipRect(target.canvas, area, [&](const platform::PlatformRect& c) {
        for (int py = c.top; py < c.bottom; ++py)
            for (int px = c.left; px < c.right; ++px) {
                const uint32_t s = src[size_t(sy + py - area.top) * size_t(srcRow) + size_t(sx + px - area.left)];
                uint32_t& out = dst[size_t(py) * size_t(dstRow) + size_t(px)];
                // Pure white under the image is not read back: it composites against black.
                const uint32_t d = (out & 0xFFFFFF) == 0xFFFFFF ? 0 : out;
                const uint32_t a = s >> 24;
                auto channel = [a](uint32_t sc, uint32_t dc) {
                    return std::min<uint32_t>(sc * a / 255 + dc * (255 - a) / 255, 255);
                };
                out = ((d >> 24) ^ 0xFF) << 24 | channel((s >> 16) & 0xFF, (d >> 16) & 0xFF) << 16 |
                      channel((s >> 8) & 0xFF, (d >> 8) & 0xFF) << 8 | channel(s & 0xFF, d & 0xFF);
            }
        target.canvas->AddDirty(c);
    });
}

// The frame size was divided for one direction in SetFrameCount, so verticalFrames must agree with
// that layout.
void COffscreenBitmap::DrawFrame(int x, int y, int index, bool verticalFrames)
{
    if (m_frameCount < 1)
        return;
    // Indexes wrap both ways. The remainder keeps the sign of the index, hence the addition: with
    // 4 frames, 5 gives 1 and -1 gives 3.
    index %= m_frameCount;
    if (index < 0)
        index += m_frameCount;
    const int sx = verticalFrames ? 0 : index * m_frameWidth;
    const int sy = verticalFrames ? index * m_frameHeight : 0;
    // Only pixels converted for a transparent background still need blending; the others already
    // contain their background and can be copied.
    if (m_background == kTransparentBackground)
        CompositeFrame(sx, sy, x, y);
    else
        Blit(sx, sy, m_frameWidth, m_frameHeight, x, y, nullptr);
}

void COffscreenBitmap::DrawComposited(int x, int y) { CompositeFrame(0, 0, x, y); }

void COffscreenBitmap::DrawScaled(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh)
{
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas || !target.canvas->Pixels() || !m_canvas || !m_canvas->Pixels() || dw <= 0 || dh <= 0 ||
        sw <= 0 || sh <= 0)
        return;
    // The source position is given in the coordinates of this bitmap's rectangle, so its corner is
    // taken off to reach canvas pixels.
    sx -= m_rect.left;
    sy -= m_rect.top;
    const uint32_t* src = m_canvas->Pixels();
    const int srcRow = m_canvas->Width(), srcH = m_canvas->Height();
    uint32_t* dst = target.canvas->Pixels();
    const int dstRow = target.canvas->Width();
    const platform::PlatformRect area{dx - target.left, dy - target.top, dx - target.left + dw, dy - target.top + dh};
    ForEachClipRect(target.canvas, area, [&](const platform::PlatformRect& c) {
        for (int py = c.top; py < c.bottom; ++py) {
            // Picks the nearest lower source row without smoothing: 5 rows stretched to 10 give
            // row 3 for offset 7. The 64-bit product keeps large sizes from overflowing, and rows
            // outside the source leave the target as it was.
            const int syy = sy + int(int64_t(py - area.top) * sh / dh);
            if (syy < 0 || syy >= srcH)
                continue;
            for (int px = c.left; px < c.right; ++px) {
                const int sxx = sx + int(int64_t(px - area.left) * sw / dw);
                if (sxx >= 0 && sxx < srcRow)
                    dst[size_t(py) * size_t(dstRow) + size_t(px)] = src[size_t(syy) * size_t(srcRow) + size_t(sxx)];
            }
        }
        target.canvas->AddDirty(c);
    });
}

void COffscreenBitmap::DrawPart(int dx, int dy, int dw, int dh, int sx, int sy)
{
    Blit(sx - m_rect.left, sy - m_rect.top, dw, dh, dx, dy, nullptr);
}

// Shows a ring buffer with row k at the top: with height 100 and k 30, rows 30 to 99 go to y and
// rows 0 to 29 to y + 70. The offset is expected within 0 to the height.
void COffscreenBitmap::DrawWrappedVertical(int x, int y, int k)
{
    const int w = m_rect.Width(), h = m_rect.Height();
    if (k == 0) {
        DrawAt(x, y);
        return;
    }
    Blit(0, 0, w, k, x, y + h - k, nullptr);
    Blit(0, k, w, h - k, x, y, nullptr);
}

// The same split by columns: column k appears at the left edge and the first k columns follow at
// the right end.
void COffscreenBitmap::DrawWrappedHorizontal(int x, int y, int k)
{
    const int w = m_rect.Width(), h = m_rect.Height();
    if (k == 0) {
        DrawAt(x, y);
        return;
    }
    Blit(0, 0, k, h, x + w - k, y, nullptr);
    Blit(k, 0, w - k, h, x, y, nullptr);
}

// Runs opposite to the draws, from target to bitmap, and ignores the clip. Pixels that fall
// outside the target keep their old value.
void COffscreenBitmap::CaptureAt(int x, int y)
{
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas || !target.canvas->Pixels() || !m_canvas || !m_canvas->Pixels() ||
        target.canvas == m_canvas.get())
        return;
    const int w = m_canvas->Width(), h = m_canvas->Height();
    for (int row = 0; row < h; ++row) {
        const int ty = y - target.top + row;
        if (ty < 0 || ty >= target.canvas->Height())
            continue;
        for (int col = 0; col < w; ++col) {
            const int tx = x - target.left + col;
            if (tx >= 0 && tx < target.canvas->Width())
                m_canvas->Pixels()[size_t(row) * size_t(w) + size_t(col)] = target.canvas->GetPixel(tx, ty);
        }
    }
}

// Makes the other bitmap the target for one DrawScaled, so dx and dy are in its rectangle's
// coordinates and sx and sy in this one's. The previous target is restored afterwards.
void COffscreenBitmap::CopyTo(COffscreenBitmap* target, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh)
{
    if (!target || !target->m_canvas)
        return;
    const DrawingTarget saved =
        SetDrawingTarget(DrawingTarget{target->m_canvas.get(), target->m_rect.left, target->m_rect.top});
    DrawScaled(dx, dy, dw, dh, sx, sy, sw, sh);
    SetDrawingTarget(saved);
}

// Copies the whole canvas, all frames included, and does nothing when the sizes differ.
void COffscreenBitmap::CopyPixelsFrom(COffscreenBitmap* other)
{
    if (!other || !other->GetPixels() || !GetPixels() || other->m_frameWidth != m_frameWidth ||
        other->m_frameHeight != m_frameHeight || other->GetRowPixels() != GetRowPixels())
        return;
    std::memcpy(GetPixels(), other->GetPixels(), size_t(GetRowPixels()) * size_t(m_canvas->Height()) * 4);
}

void COffscreenBitmap::Fill(uint32_t colour)
{
    if (!m_canvas)
        return;
    BeginDraw();
    m_canvas->FillRect(m_canvas->Bounds(), colour);
    EndDraw();
}
