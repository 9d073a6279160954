#pragma once
// Small pieces the library screens share: skin colours by name, text drawn in the current style and a
// colour, one-pixel frames, and the library's row height and art sizes.
// Thread: main thread only.

#include "foundation/big_rect.h"

#include <cstdint>

// The current profile's colour of a skin colour name; 0 for unknown names.
uint32_t LibraryColour(const char16_t* name);
// Draws left-aligned clipped text (flags 1 and 4) in `colour`; the foreground colour is restored.
void DrawLibraryText(const CBigRect& rect, const char16_t* text, uint32_t colour);
void FillLibraryRect(const CBigRect& rect, uint32_t colour);
void DrawLibraryVLine(int x, int top, int bottom, uint32_t colour);
void DrawLibraryHLine(int y, int left, int right, uint32_t colour);
void FrameLibraryRect(const CBigRect& rect, uint32_t colour);
// The width of `text` in text style `style`; the current style is restored.
int LibraryTextWidth(const char16_t* text, int style);
// The library row height (the library font size, 17 at first).
int LibraryRowHeight();
// The art size S of a view mode for the library's art-size setting 1..5.
int LibraryArtSize(int viewMode);
// The width the entries cache for a text of theirs: text style 10 (the metadata hooks' MeasureText).
int LibraryEntryTextWidth(const char16_t* text);
