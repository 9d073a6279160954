#pragma once
// Small pieces the deck widgets share: texts formatted in the C locale as UTF-16, text drawn in a
// style and colour, and widgets found by name in the current layout (null when missing).
// Thread: main thread only.

#include "foundation/big_rect.h"

#include <cstdint>
#include <string>

class CGUIElement;

// printf-style formatting (C locale, ASCII results) into UTF-16.
std::u16string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Draws `text` with `flags` (DrawTextInRect) in text style `style` and colour 0xRRGGBB; the style and
// foreground colour are restored afterwards.
void DrawStyledText(const CBigRect& rect, const std::u16string& text, int style, uint32_t colour, int flags);
// The width of `text` in `style`.
int StyledTextWidth(const std::u16string& text, int style);
// The layout element of that name, or null (no layout, or no such element).
CGUIElement* FindLayoutElement(const char16_t* name);
// Per channel: colour x factor, at most 255.
uint32_t ScaleColour(uint32_t colour, double factor);
// The current profile's colour of a skin colour name ("kRGBInfoDisplay" ...); 0 for unknown names.
uint32_t SkinColour(const char16_t* name);
// Names the task side of a task element (the element's own name stays the layout id).
class CTask;
void NameTask(CTask* task, const char16_t* name);
