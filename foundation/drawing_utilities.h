#pragma once
// Drawing helpers shared by the screens and widgets: plain fills, colour blending, the skin's font
// names, gradients and stripes. They draw through the drawing layer (drawing.h) and honour its clip;
// the foreground colour is the caller's again afterwards.
// Colours are 0xRRGGBB. Thread: main thread only (BlendColours and GetFontIndex: any).

#include "foundation/big_rect.h"

#include <cstdint>

void FillRectWithColour(const CBigRect& rect, uint32_t colour);

// Per 8-bit channel: (a x weight + b x (65535 - weight)) / 65536, truncated; weight 0 .. 65535.
uint32_t BlendColours(uint32_t a, uint32_t b, int weight);

// The text style index of a skin font name; 1 for names it does not know (or null).
int GetFontIndex(const char16_t* name);

// Linear gradient through `count` colours at `stops` (percentages of the rectangle's height when
// vertical, colour lines running across; of its width otherwise), one line per pixel, interpolated
// per 16-bit channel. With a clip rectangle only the lines inside it are drawn, and only within
// its extent.
void DrawGradient(const CBigRect& rect, const uint32_t* colours, int count, const int* stops, bool vertical,
                  const CBigRect* clip);

// Horizontal bands of colour a (height a) and colour b (height b) over the anchor rectangle (the
// rectangle itself when null), within the rectangle. The pattern starts at the rectangle's top, so
// pieces drawn with different anchors continue it. Rows in the top and bottom r rows (r = corner
// diameter / 2) are indented on both sides by r - sqrt(r^2 - y^2) for round corners.
void DrawStripes(const CBigRect& rect, uint32_t colourA, uint32_t colourB, int heightA, int heightB, int cornerDiameter,
                 const CBigRect* anchor);
