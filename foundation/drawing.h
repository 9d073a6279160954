#pragma once
// The drawing layer between the GUI toolkit and the window: sixteen text styles, one-line and
// wrapped text, measuring, colours, pen and rectangles, the clip stack with overlay areas that the
// main content must not paint over, the back buffer's pixels, and flushing what was drawn.
// Everything draws into the canvas given to InitPlatformLayer (the main window's back buffer, or an
// offscreen canvas); coordinates are content pixels.
// Thread: main thread only, except the colour functions (any thread).

#include "foundation/big_rect.h"

#include <cstdint>

namespace platform {
class PlatformCanvas;
}

// A platform colour: 16-bit channels; an 8-bit channel v becomes v x 257.
struct RGBColor {
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
};

constexpr int kParamErr = -50;         // null text or a missing style
constexpr int kTextLayoutErr = -8790;  // the text engine could not lay the text out

// DrawTextInRect flags.
constexpr int kTextFromLeft = 1;        // starts at the left edge, no width limit
constexpr int kTextBaselineMiddle = 4;  // the other baseline rule
constexpr int kTextCentred = 8;         // centred in the rectangle's width (else flush right)

constexpr int kTextStyleCount = 16;

// Lifecycle: the clip lists, the date formats, the 16 text styles. Returns: false for a null canvas
// (nothing is set up).
bool InitPlatformLayer(platform::PlatformCanvas* canvas);
void ShutdownPlatformLayer();

// Text styles and text. Texts are zero-terminated UTF-16.
void SetTextStyle(int index);
int GetTextStyle();
int GetTextStyleSize(int style);             // the table size in points; 0 for a bad index
void SetTextStyleSize(int size, int style);  // stores size - 6
void SetLibraryTextStyleSize(int size);      // styles 10 and 11
// Returns: 0, kParamErr or kTextLayoutErr.
int DrawTextInRect(const CBigRect& rect, const char16_t* text, int flags);
int DrawWrappedText(const CBigRect& rect, const char16_t* text);
// Runs: offsets and lengths in code units; the first list in style 2, the second in style 7.
int DrawWrappedStyledText(const CBigRect& rect, const char16_t* text, int count1, const int* starts1,
                          const int* lengths1, int count2, const int* starts2, const int* lengths2);
int MeasureWrappedText(CBigRect* out, int width, const char16_t* text);
int MeasureWrappedStyledText(CBigRect* out, int width, const char16_t* text, int count1, const int* starts1,
                             const int* lengths1, int count2, const int* starts2, const int* lengths2);
// Returns: the one-line width in pixels in the current style; 0 for null or empty text or failure.
int GetTextWidth(const char16_t* text);

// Colours.
void SetForeColor(const RGBColor& colour);
void SetBackColor(const RGBColor& colour);
void SetColors(const RGBColor* fore, const RGBColor* back);
RGBColor GetForeColor();
RGBColor* MakeRGBColor(RGBColor* out, int r, int g, int b);
RGBColor* IntToRGBColor(RGBColor* out, uint32_t rgb);
RGBColor* ScaleRGBColor(RGBColor* out, uint32_t rgb, float factor);
// 0xRRGGBB of a platform colour (the top 8 bits of each channel).
uint32_t RGBColorToInt(const RGBColor& colour);

// Pen and rectangles, in the foreground colour unless stated.
void MovePenTo(int x, int y);
void DrawLineTo(int x, int y);
void PaintRectangle(const CBigRect& rect);
void FillRoundRectangle(const CBigRect& rect, int ovalWidth, int ovalHeight);
void EraseRectangle(const CBigRect& rect);  // background colour
void InvertRectangle(const CBigRect& rect);
void ScrollRectangle(const CBigRect& rect, int dx, int dy);

// Clip stack and overlays.
void PushClipRect(const CBigRect* rect);                   // null pops the newest of the current group
void SetOverlayClipRect(const CBigRect* rect, int owner);  // null removes that owner's newest overlay
// An overlay beneath every other: what lies under it is left alone, the overlays above it draw over it.
// It keeps the window's picture under it as it is now: each FlushDirtyRegion puts that picture back
// wherever the window changed under it outside the other overlays (a widget that writes the window's
// pixels straight, past the clip, is never shown there). Removed as any other, by
// SetOverlayClipRect(nullptr, owner).
void SetUnderlayClipRect(const CBigRect& rect, int owner);
void SelectOverlayClip(int owner);  // 0 pops the newest selected overlay
int GetOverlayClipCount();
bool IsPointInClip(int x, int y);

// Window pixels (between BeginWindowDrawing and EndWindowDrawing).
void BeginWindowDrawing();
void EndWindowDrawing();
int GetWindowPixelDepth();
int GetWindowBytesPerPixel();
int GetWindowContentWidth();
int GetWindowContentHeight();
int GetWindowRowPixels();
uint32_t* GetWindowContentPixels();
uint8_t* GetWindowContentBytes();
bool IsInWindowPixels(const uint32_t* address);
void PutWindowPixel(int x, int y, uint32_t colour);
void BlendWindowPixel(int x, int y, uint32_t argb);

// Drawing targets: the canvas every call above draws into, and the window coordinates of its
// top-left pixel (0, 0 for the window's back buffer; an offscreen standing for an area of the window
// keeps that area's coordinates, so that drawing in window coordinates lands in it).
struct DrawingTarget {
    platform::PlatformCanvas* canvas = nullptr;
    int left = 0;
    int top = 0;
};
DrawingTarget GetDrawingTarget();
// Makes `target` current (a null canvas: no target, as before the window exists). Returns: the
// previous target, to restore.
DrawingTarget SetDrawingTarget(const DrawingTarget& target);

// Flushing.
void FlushDirtyRegion();
void FlushDrawing();
int GetDoubleClickMilliseconds();
