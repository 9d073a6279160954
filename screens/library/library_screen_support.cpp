/*
 * Draws and measures for the library screens on top of shared toolkit state: the foreground colour
 * and the text style are set for one call and then put back. Fills treat a rectangle's right and
 * bottom as exclusive, while lines and frames include their end pixels.
 */
#include "screens/library/library_screen_support.h"

#include "bus/app_utils.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_element.h"
#include "metadata/entry.h"

uint32_t LibraryColour(const char16_t* name)
{
    // A negative index means the name was not found; callers can't tell the resulting 0 from a
    // colour whose value is 0.
    const int index = CColorManager::FindColor(name);
    return index >= 0 ? CColorManager::GetColor(index) : 0;
}

void DrawLibraryText(const CBigRect& rect, const char16_t* text, uint32_t colour)
{
    if (!text || !*text || rect.right <= rect.left)
        return;
    // Both early exits lie before this, so the colour is changed only where it is also restored.
    const RGBColor saved = GetForeColor();
    RGBColor c;
    SetForeColor(*IntToRGBColor(&c, colour));
    DrawTextInRect(rect, text, kTextFromLeft | kTextBaselineMiddle);  // clipped to the rectangle
    SetForeColor(saved);
}

void FillLibraryRect(const CBigRect& rect, uint32_t colour)
{
    if (rect.right > rect.left && rect.bottom > rect.top)
        FillRectWithColour(rect, colour);
}

void DrawLibraryVLine(int x, int top, int bottom, uint32_t colour)
{
    // Both ends are drawn: top 5 and bottom 5 give one pixel, and 5 to 7 give three.
    if (bottom >= top)
        FillRectWithColour(CBigRect(x, top, x + 1, bottom + 1), colour);
}

void DrawLibraryHLine(int y, int left, int right, uint32_t colour)
{
    if (right >= left)
        FillRectWithColour(CBigRect(left, y, right + 1, y + 1), colour);
}

void FrameLibraryRect(const CBigRect& r, uint32_t colour)
{
    // The right and bottom lines lie on r.right and r.bottom themselves, so a frame from 0 to 10
    // is 11 pixels wide, one more than a fill of the same rectangle.
    DrawLibraryHLine(r.top, r.left, r.right, colour);
    DrawLibraryHLine(r.bottom, r.left, r.right, colour);
    DrawLibraryVLine(r.left, r.top, r.bottom, colour);
    DrawLibraryVLine(r.right, r.top, r.bottom, colour);
}

int LibraryTextWidth(const char16_t* text, int style)
{
    const int saved = GetTextStyle();
    SetTextStyle(style);
    const int width = GetTextWidth(text);
    SetTextStyle(saved);
    return width;
}

int LibraryRowHeight() { return GetLibraryFontSize(); }

int LibraryArtSize(int viewMode)
{
    int step = GetLibraryAlbumArtSize();
    // A setting outside 1..5 counts as 3, which gives 100, 120 and 60 for view modes 2, 3 and 4.
    if (step < 1 || step > 5)
        step = 3;
    switch (viewMode) {
    case 2:
        return 40 + 20 * step;
    case 3:
        return 60 + 20 * step;
    case 4:
        return 15 + 15 * step;
    default:
        return 80;
    }
}

int LibraryEntryTextWidth(const char16_t* text) { return LibraryTextWidth(text, 10); }
