#pragma once
// PlatformCanvas: the window's back buffer, our own 32-bit x8r8g8b8 pixels (0xAARRGGBB, the top byte
// ignored when shown), with the drawing state of a port: clip region, fore and back colours, pen, and
// the dirty region (what was drawn since the last flush). The rectangle, line and pixel primitives
// here are pixel exact; anti-aliased arcs use cairo over the same pixels; text is in text_layout.h.
// Every primitive draws only inside the clip region and adds what it may have changed to the dirty
// region. Colours are 0xRRGGBB. Thread: main thread only.

#include "platform/region.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class PlatformCanvas {
public:
    // A canvas of the given size, cleared to black, clip = the whole buffer. A size below 1 gives
    // an empty canvas (no pixels).
    PlatformCanvas(int width, int height);
    ~PlatformCanvas();
    PlatformCanvas(const PlatformCanvas&) = delete;
    PlatformCanvas& operator=(const PlatformCanvas&) = delete;

    // New size; the pixels are cleared, the clip becomes the whole buffer, all of it dirty.
    // Returns: false when the buffer could not be allocated (the canvas is then empty).
    bool Resize(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int RowBytes() const { return m_width * 4; }
    int Depth() const { return m_pixels ? 32 : 0; }
    uint32_t* Pixels() { return m_pixels; }
    const uint32_t* Pixels() const { return m_pixels; }
    PlatformRect Bounds() const { return {0, 0, m_width, m_height}; }

    // Draws straight into memory held by the caller (the window's screen copy), of this canvas's
    // size with rows of RowBytes(): the pixels so far are copied there and drawing goes on there
    // until UseOwnPixels or Resize, which stop touching it. Returns: false (nothing changed) for an
    // empty canvas or null memory.
    bool UsePixelsAt(uint32_t* pixels);
    // Takes the pixels back into a buffer of the canvas's own (a copy). Returns: false when that
    // could not be allocated (the canvas is then empty).
    bool UseOwnPixels();
    bool UsesOwnPixels() const { return !m_pixels || m_own; }

    // Clip: always within the buffer.
    void SetClip(const PlatformRegion& clip);
    const PlatformRegion& GetClip() const { return m_clip; }
    bool IsInClip(int x, int y) const { return m_clip.Contains(x, y); }

    // Dirty region. Flush hands it to the presenter (when not empty) and empties it.
    void AddDirty(const PlatformRect& rect);
    const PlatformRegion& GetDirty() const { return m_dirty; }
    void SetPresenter(std::function<void(const PlatformRegion&)> presenter) { m_presenter = std::move(presenter); }
    // Returns: whether anything was handed to the presenter.
    bool Flush();
    // How many flushes handed something to the presenter so far.
    uint64_t GetPresentCount() const { return m_presents; }
    // What the flushes since the last call handed to the presenter, all together (the shell slows
    // its tick while nothing on the window moves). Its pieces may be merged into larger rectangles.
    PlatformRegion TakePresented();

    void SetForeColor(uint32_t rgb) { m_fore = rgb & 0xFFFFFF; }
    void SetBackColor(uint32_t rgb) { m_back = rgb & 0xFFFFFF; }
    uint32_t GetForeColor() const { return m_fore; }
    uint32_t GetBackColor() const { return m_back; }

    // Pen: a one-pixel line from the pen to the point, both ends included; the pen moves there.
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    int PenX() const { return m_penX; }
    int PenY() const { return m_penY; }

    void FillRect(const PlatformRect& rect, uint32_t rgb);
    // Rounded corners: quarter ellipses of the oval's width and height (limited to the rectangle's).
    void FillRoundRect(const PlatformRect& rect, int ovalWidth, int ovalHeight, uint32_t rgb);
    void InvertRect(const PlatformRect& rect);
    // Moves the pixels inside the rectangle by (dx, dy); what is uncovered keeps its old pixels.
    void ScrollRect(const PlatformRect& rect, int dx, int dy);

    // Stores the 32-bit value unchanged when the point is in the clip.
    void PutPixel(int x, int y, uint32_t value);
    // Mixes 0xAARRGGBB over the pixel: channel = (colour x alpha + old x (255 - alpha)) / 256; top byte 0.
    void BlendPixel(int x, int y, uint32_t argb);
    uint32_t GetPixel(int x, int y) const;

    // An anti-aliased circular arc (cairo) of the given line width; angles in degrees clockwise from
    // the positive x axis.
    void StrokeArc(double centreX, double centreY, double radius, double startDegrees, double endDegrees,
                   double lineWidth, uint32_t rgb);

private:
    void FillSpan(int y, int x0, int x1, uint32_t rgb);  // clipped, no dirty bookkeeping

    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uint32_t[]> m_own;  // the canvas's own buffer, null while it draws elsewhere
    uint32_t* m_pixels = nullptr;       // where it draws: m_own or the caller's memory
    PlatformRegion m_clip;
    PlatformRegion m_dirty;
    std::function<void(const PlatformRegion&)> m_presenter;
    uint64_t m_presents = 0;
    PlatformRegion m_presented;
    uint32_t m_fore = 0;
    uint32_t m_back = 0xFFFFFF;
    int m_penX = 0;
    int m_penY = 0;
};

}  // namespace platform
