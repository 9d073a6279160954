/*
 * Gives the deck widgets shared helpers for text, colours and lookups in the layout. Text style
 * and foreground colour are global drawing state, so the text helpers save what they change, do
 * their work and put it back.
 */
#include "screens/deck/deck_widget_support.h"

#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/color_manager.h"
#include "gui/layout_manager.h"

#include <cstdarg>
#include <cstdio>

std::u16string FormatText(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::u16string text;
    // vsnprintf returns the length the full text would have, not what fitted: for 300 characters
    // the loop still stops at the 255 stored. A negative result, an encoding error, gives an empty
    // text.
    for (int i = 0; i < n && i < int(sizeof buffer) - 1; ++i)
        text.push_back(char16_t(static_cast<unsigned char>(buffer[i])));
    return text;
}

void DrawStyledText(const CBigRect& rect, const std::u16string& text, int style, uint32_t colour, int flags)
{
    const int savedStyle = GetTextStyle();
    const RGBColor savedColour = GetForeColor();
    SetTextStyle(style);
    RGBColor c;
    SetForeColor(*IntToRGBColor(&c, colour));
    DrawTextInRect(rect, text.c_str(), flags);
    SetForeColor(savedColour);
    SetTextStyle(savedStyle);
}

int StyledTextWidth(const std::u16string& text, int style)
{
    const int savedStyle = GetTextStyle();
    SetTextStyle(style);
    const int width = GetTextWidth(text.c_str());
    SetTextStyle(savedStyle);
    return width;
}

CGUIElement* FindLayoutElement(const char16_t* name)
{
    return gLayoutManager && name ? gLayoutManager->FindElement(name) : nullptr;
}

// Scales red, green and blue apart, dropping fractions: 0x804020 x 1.5 gives 0xC06030. The limits
// keep a channel from spilling into its neighbour, and the top byte of the result is 0.
uint32_t ScaleColour(uint32_t colour, double factor)
{
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        double c = double((colour >> shift) & 0xFF) * factor;
        if (c > 255.0)
            c = 255.0;
        if (c < 0.0)
            c = 0.0;
        result |= uint32_t(c) << shift;
    }
    return result;
}

uint32_t SkinColour(const char16_t* name)
{
    const int index = CColorManager::FindColor(name);
    return index >= 0 ? CColorManager::GetColor(index) : 0;
}

// The task receives a fresh heap copy with its terminator, so the caller's buffer may go away
// afterwards. The name must not be null.
void NameTask(CTask* task, const char16_t* name)
{
    const std::u16string text(name);
    auto* copy = new char16_t[text.size() + 1];
    std::char_traits<char16_t>::copy(copy, text.c_str(), text.size() + 1);
    task->SetName(copy);
}
