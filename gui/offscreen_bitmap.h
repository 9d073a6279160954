#pragma once
// COffscreenBitmap: a 32-bit pixel buffer that a skin image is converted into once (blended onto the
// widget's background, or premultiplied for compositing at each draw), or a blank surface of a
// rectangle's size (a widget's own back buffer, ring buffers of scrolling displays, captures). Strips
// hold frame_count equal frames side by side or stacked. Draws copy pixels into the current drawing
// target (drawing.h) at window coordinates, within its clip.
// Thread: main thread only.

#include "foundation/big_rect.h"
#include "foundation/drawing.h"
#include "gui/skin_images.h"

#include <cstdint>
#include <memory>

namespace platform {
class PlatformCanvas;
}

class COffscreenBitmap {
public:
    // A converted skin image; `horizontalFrames` true means frames side by side.
    COffscreenBitmap(const SkinImageData* image, int frameCount, uint32_t background, bool horizontalFrames,
                     float opacity);
    // A blank bitmap of the rectangle's size; with `normalise` it stands at the origin, else it keeps the
    // rectangle's window coordinates.
    COffscreenBitmap(const CBigRect& rect, bool normalise);
    ~COffscreenBitmap();
    COffscreenBitmap(const COffscreenBitmap&) = delete;
    COffscreenBitmap& operator=(const COffscreenBitmap&) = delete;

    // New rectangle; the pixels are lost (cleared to 0).
    void SetRect(const CBigRect& rect);
    const CBigRect& GetRect() const { return m_rect; }
    void SetBackground(uint32_t background);
    uint32_t GetBackground() const { return m_background; }
    void SetOpacity(float opacity);
    void RenderInverted();
    int GetFrameCount() const { return m_frameCount; }
    void SetFrameCount(int count, bool horizontalFrames);
    int GetWidth() const { return m_frameWidth; }
    int GetHeight() const { return m_frameHeight; }

    uint32_t* GetPixels();
    int GetRowPixels() const;
    // Makes the bitmap the drawing target until EndDraw, which restores the previous one.
    void BeginDraw();
    void EndDraw();
    uint32_t* GetDrawBase() const { return m_drawBase; }
    int GetDrawRowPixels() const { return m_drawRowPixels; }
    bool IsInDrawRange(const uint32_t* pixel) const;

    // Copies onto the current drawing target.
    void DrawAt(int x, int y);
    void DrawAtClipped(int x, int y, const CBigRect& clip);
    void DrawFrame(int x, int y, int index, bool verticalFrames);
    void DrawComposited(int x, int y);
    void DrawScaled(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);
    void DrawPart(int dx, int dy, int dw, int dh, int sx, int sy);
    void DrawWrappedVertical(int x, int y, int offset);
    void DrawWrappedHorizontal(int x, int y, int offset);
    // The target's pixels at (x, y) into the whole bitmap.
    void CaptureAt(int x, int y);
    void CopyTo(COffscreenBitmap* target, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh);
    void CopyPixelsFrom(COffscreenBitmap* other);
    void Fill(uint32_t colour);

    platform::PlatformCanvas* GetCanvas() const { return m_canvas.get(); }

private:
    void Convert(bool inverted);
    // Copies source pixels (bitmap coordinates) to the target at window coordinates, clipped to the
    // target's canvas and clip region (and to `clip` when given).
    void Blit(int sx, int sy, int w, int h, int dx, int dy, const CBigRect* clip);
    void CompositeFrame(int sx, int sy, int x, int y);

    const SkinImageData* m_image = nullptr;
    CBigRect m_rect;
    std::unique_ptr<platform::PlatformCanvas> m_canvas;
    int m_frameCount = 1;
    bool m_horizontalFrames = true;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    uint32_t m_background = 0;
    float m_opacity = 1.0f;
    bool m_drawing = false;
    DrawingTarget m_savedTarget;
    uint32_t* m_drawBase = nullptr;
    uint32_t* m_drawEnd = nullptr;
    int m_drawRowPixels = 0;
};
