/*
 * Turns numbers handed in by setters into pixels: a boxed number, a clock built from image strips,
 * and a bar. SetValue and SetTime store a changed number and mark the element dirty; the text is
 * formatted when Draw runs, which then clears the flag. The number and the clock register for
 * kUpdateColors on construction and unregister on destruction, and Receive uses that message to
 * read palette colours again or rebuild the strips. The bar works the other way round: its
 * rectangle is computed when a value or the geometry changes, and Draw merely fills it.
 */
#include "gui/gui_displays.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/layout_manager.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// Compares characters, not pointers. A null name matches nothing, so the attribute loops need no
// null check for names.
bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

// A digit's frame index equals its value ('7' is frame 7) and the two signs follow at 10 and 11.
// MakeStrips cuts the image by this count and DrawDigits picks frames by this order, so a strip
// with another layout needs both changed.
constexpr int kDigitFrames = 12;
constexpr int kMinusFrame = 10;
constexpr int kPlusFrame = 11;

}  // namespace

// ---- CGUIDisplayDigits

CGUIDisplayDigits::CGUIDisplayDigits()
{
    CGUIElement::SetBounds(0, 0, 16, 16);
    // MIDIInput relies on this filter and does not look at the message kind itself.
    m_acceptedKinds = 0x800;
    RegisterForAppMessage(kUpdateColors, this);
}

// Delegates first, so the registration and default size are in place before the attributes are
// applied.
CGUIDisplayDigits::CGUIDisplayDigits(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIDisplayDigits()
{
    CGUIDisplayDigits::SetAttributes(count, names, values);
}

// Balances the registration made in the constructor; without it the dispatcher would still hold a
// pointer to a destroyed display.
CGUIDisplayDigits::~CGUIDisplayDigits() { UnregisterFromAppMessage(kUpdateColors, this); }

void CGUIDisplayDigits::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        if (Is(names[i], u"integer"))
            m_integer = AttributeIsTrue(values[i]);
        else if (Is(names[i], u"value") && values[i])
            SetValue(static_cast<float>(WStrToInt(values[i])));
    }
}

// An unchanged value causes no redraw, so owners may call this as often as they like.
void CGUIDisplayDigits::SetValue(float value)
{
    if (value != m_value)
        SetDirty(true);
    m_value = value;
}

// A colour set here lasts until the next kUpdateColors if m_innerIndex is set, because Receive
// then replaces it with the palette entry.
void CGUIDisplayDigits::SetInnerColor(uint32_t rgb)
{
    m_inner = rgb;
    SetDirty(true);
}

void CGUIDisplayDigits::SetFrameColor(uint32_t rgb)
{
    m_frame = rgb;
    SetDirty(true);
}

// A formatter takes precedence over m_integer and the default format. Otherwise negative values
// are printed as a literal minus plus the magnitude, which keeps the sign when the whole part is
// 0: -0.5 as an integer gives "-0". Integers are cut, not rounded (7.9 gives "7"), and the other
// format pads to five characters, so 7.3 gives "07.30" and -7.3 gives "-07.30".
std::u16string CGUIDisplayDigits::GetText() const
{
    char16_t buffer[31] = {};
    if (m_formatter) {
        m_formatter(buffer, m_value);
        // The formatter is told no size, so the last of the 31 units is forced to zero to end the
        // string inside the buffer.
        buffer[30] = 0;
    } else if (m_value >= 0.0f) {
        if (m_integer)
            WStrPrintf(buffer, 31, u"%01d", static_cast<int>(m_value));
        else
            WStrPrintf(buffer, 31, u"%05.2f", double(m_value));
    } else {
        if (m_integer)
            WStrPrintf(buffer, 31, u"-%01d", static_cast<int>(-m_value));
        else
            WStrPrintf(buffer, 31, u"-%05.2f", double(-m_value));
    }
    return buffer;
}

void CGUIDisplayDigits::Draw()
{
    // The frame is what remains visible after the inner rectangle is painted over the full one: a
    // 16 by 16 box with an inset of 2 leaves a 12 by 12 interior. The order of the two fills
    // therefore matters.
    FillRectWithColour(m_bounds, m_frame);
    const CBigRect inner(m_bounds.left + m_inset, m_bounds.top + m_inset, m_bounds.right - m_inset,
                         m_bounds.bottom - m_inset);
    FillRectWithColour(inner, m_inner);
    SetTextStyle(1);
    RGBColor fore;
    // The text colour is looked up at each draw, which is why Receive has no case for it.
    IntToRGBColor(&fore, CColorManager::GetColor(m_textIndex));
    SetColors(&fore, nullptr);
    const std::u16string text = GetText();
    DrawTextInRect(inner, text.c_str(), 12);
    SetDirty(false);
}

bool CGUIDisplayDigits::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    // An index of -1 means the colour was given directly and must survive a palette change.
    if (m_innerIndex != -1)
        SetInnerColor(CColorManager::GetColor(m_innerIndex));
    if (m_frameIndex != -1)
        SetFrameColor(CColorManager::GetColor(m_frameIndex));
    return false;
}

// The element found under the name must be this very object, so a display that merely resembles a
// loop button gets -1. The lookup is repeated per call, which follows layout changes without any
// cached state.
int CGUIDisplayDigits::LoopSide()
{
    if (!gLayoutManager)
        return -1;
    if (gLayoutManager->FindElement(u"Current Loop Button A") == this)
        return 0;
    if (gLayoutManager->FindElement(u"Current Loop Button B") == this)
        return 1;
    return -1;
}

void CGUIDisplayDigits::MIDIInput(float value, uint32_t, const MIDIMessageRecord*)
{
    // Only control changes reach this display (its accepted kinds).
    const int side = LoopSide();
    if (side == -1)
        return;
    // The cast drops the fraction: 0.5 becomes 4 and 0.99 becomes 7.
    SendLoopMessage(side == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, static_cast<int>(value * 8.0f));
}

void CGUIDisplayDigits::MIDIStep(int32_t direction, uint32_t)
{
    const int side = LoopSide();
    if (side == -1 || (direction != 0 && direction != 1))
        return;
    // The direction is the column index, 0 for next and 1 for previous, so the range test above
    // also guards this table. One message goes out per call, whatever the step count.
    static const int kIds[2][2] = {{kNextLoopA, kPreviousLoopA}, {kNextLoopB, kPreviousLoopB}};
    SendLoopMessage(kIds[side][direction], 0);
}

void CGUIDisplayDigits::SendLoopMessage(int message, intptr_t value)
{
    // A learnt control turns on the MIDI thread: the loop handlers change the deck and redraw the loop
    // panel, so they run on the main thread unless the display is marked thread safe.
    if (m_threadSafe)
        SendAppMessage(message, value, this);
    else
        PostAppMessage(message, value, this);
}

// ---- CGUIDisplayTime

CGUIDisplayTime::CGUIDisplayTime(const char16_t* imageName)
{
    // The name is kept so that Receive can load the image again. MakeStrips has to come before
    // Place, which measures the strips.
    if (imageName)
        m_imageName = imageName;
    MakeStrips(imageName ? FindSkinImage(imageName) : nullptr);
    Place();
    RegisterForAppMessage(kUpdateColors, this);
}

CGUIDisplayTime::CGUIDisplayTime(const SkinImageData* image)
{
    // m_imageName stays empty here, which tells Receive to leave these strips alone.
    MakeStrips(image);
    Place();
    RegisterForAppMessage(kUpdateColors, this);
}

CGUIDisplayTime::CGUIDisplayTime(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIDisplayTime(u"DigitsSml.png")
{
    CGUIDisplayTime::SetAttributes(count, names, values);
}

CGUIDisplayTime::~CGUIDisplayTime() { UnregisterFromAppMessage(kUpdateColors, this); }

// Both strips are dropped first, so an image that cannot be found leaves a null strip, which
// measuring and drawing accept. New strips do not carry the chosen background yet; ApplyBackground
// has to follow when one is set.
void CGUIDisplayTime::MakeStrips(const SkinImageData* digits)
{
    m_digits.reset();
    m_glyphs.reset();
    if (digits)
        m_digits = std::make_unique<COffscreenBitmap>(digits, kDigitFrames, 0, true, 1.0f);
    if (const SkinImageData* glyphs = FindSkinImage(u"colon_dot.png"))
        m_glyphs = std::make_unique<COffscreenBitmap>(glyphs, 2, 0, true, 1.0f);
}

void CGUIDisplayTime::Place()
{
    const int digitWidth = m_digits ? m_digits->GetWidth() : 0;
    const int imageWidth = digitWidth * kDigitFrames;
    const int glyphStrip = m_glyphs ? m_glyphs->GetWidth() * 2 : 0;
    const int height = m_digits ? m_digits->GetHeight() : 0;
    // Leaves room for a sign, six digits, a colon and a dot, plus 4 pixels. With digits 8 wide and
    // glyphs 4 wide that is 8 + 8 + 96 / 2 + 4 = 68, while "-12:34.56" needs 64. The position
    // becomes 0, 0, so the owner moves the clock afterwards.
    CGUIElement::SetBounds(0, 0, glyphStrip + digitWidth + imageWidth / 2 + 4, height + 5);
}

void CGUIDisplayTime::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (Is(names[i], u"text_bkcolor") && values[i])
            m_backgroundIndex = CColorManager::FindColor(values[i]);
    // The colour shows from the start, not only after the next colour change.
    ApplyBackground();
}

// The fill and both strips receive the same colour, so the digit cells blend into the area around
// them. A negative index keeps the current background and marks nothing dirty.
void CGUIDisplayTime::ApplyBackground()
{
    if (m_backgroundIndex < 0)
        return;
    m_background = CColorManager::GetColor(m_backgroundIndex) & 0xFFFFFF;
    if (m_digits)
        m_digits->SetBackground(m_background);
    if (m_glyphs)
        m_glyphs->SetBackground(m_background);
    SetDirty(true);
}

void CGUIDisplayTime::SetTime(float milliseconds)
{
    if (milliseconds != m_time)
        SetDirty(true);
    m_time = milliseconds;
}

std::u16string CGUIDisplayTime::FormatTime() const
{
    // Rounded to the shown unit first, then split: 59,999 ms is a minute, never "00:60.00".
    const bool tenths = m_format == 0;
    const double unit = tenths ? 100.0 : 10.0;
    const long long perMinute = tenths ? 600 : 6000;
    // A time that is not finite shows as zero, and the cap keeps the rounded count well inside the
    // range of long long.
    const double ms = std::isfinite(m_time) ? std::min(std::fabs(double(m_time)), 1e12) : 0.0;
    // Example in hundredths: 83456 ms rounds to 8346 units, which is 1 minute and 2346 units, or
    // 23.46 seconds, shown as "01:23.46".
    const long long units = std::llrint(ms / unit);
    const long long minutes = units / perMinute;
    const double rest = double(units % perMinute) * unit / 1000.0;
    // The sign depends on the rounded count, so -3 ms shows as "00:00.00" without a minus.
    const bool negative = m_time < 0.0f && units != 0;
    const char16_t* format =
        tenths ? (negative ? u"-%02d:%04.1f" : u"%02d:%04.1f") : (negative ? u"-%02d:%05.2f" : u"%02d:%05.2f");
    char16_t buffer[32];
    // Capping the minutes at six digits keeps the longest text, "-999999:59.99", within the
    // buffer.
    WStrPrintf(buffer, 32, format, int(std::min<long long>(minutes, 999999)), rest);
    return buffer;
}

// Walks the text from its last character to its first, moving x left by each advance, so the text
// ends at `right` and grows leftwards. The return value is the total advance. MeasureText runs the
// same loop with draw off, so measured and painted widths cannot drift apart.
int CGUIDisplayTime::DrawDigits(const std::u16string& text, int right, int top, bool draw) const
{
    const int digitWidth = m_digits ? m_digits->GetWidth() : 0;
    const int glyphWidth = m_glyphs ? m_glyphs->GetWidth() : digitWidth / 2;
    int x = right;
    for (size_t i = text.size(); i-- > 0;) {
        const char16_t c = text[i];
        int frame = -1;
        if (c >= u'0' && c <= u'9')
            frame = c - u'0';
        else if (c == u'-')
            frame = kMinusFrame;
        else if (c == u'+')
            frame = kPlusFrame;
        if (frame >= 0) {
            x -= digitWidth;
            if (draw && m_digits)
                m_digits->DrawFrame(x, top, frame, false);
        } else {
            // Any character that is neither a digit nor a sign takes a glyph's width, but just the
            // dot and the colon are painted.
            x -= glyphWidth;
            if (draw && m_glyphs && (c == u'.' || c == u':'))
                m_glyphs->DrawFrame(x, top, c == u'.' ? 1 : 0, false);
        }
    }
    return right - x;
}

int CGUIDisplayTime::MeasureText(const std::u16string& text) const { return DrawDigits(text, 0, 0, false); }

void CGUIDisplayTime::Draw()
{
    FillRectWithColour(m_bounds, m_background);
    if (m_showTime) {
        const std::u16string text = FormatTime();
        const int width = MeasureText(text);
        const int w = m_bounds.Width(), h = m_bounds.Height();
        const int margin = (w - width) / 2;
        const int digitHeight = m_digits ? m_digits->GetHeight() : 0;
        int right = m_bounds.right - 1, top = m_bounds.top + 1;
        // Centres the text when it fits: in a box 68 wide, a text of 56 leaves a margin of 6 on
        // either side. A text too wide for that is pinned one pixel from the top right corner and
        // runs out on the left.
        if (margin > 0 && margin < w / 2) {
            right = m_bounds.right - 1 - margin;
            top = m_bounds.top + (h - digitHeight) / 2;
        }
        DrawDigits(text, right, top, true);
    }
    SetDirty(false);
}

bool CGUIDisplayTime::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    if (!m_imageName.empty())
        MakeStrips(FindSkinImage(m_imageName.c_str()));
    // Must follow MakeStrips, because the strips may be new. It returns early without a palette
    // index, hence the separate SetDirty below.
    ApplyBackground();
    SetDirty(true);
    return false;
}

// ---- CGUIDisplayBar

CGUIDisplayBar::CGUIDisplayBar(uint32_t barColour, double minimum, double maximum) : m_barColour(barColour)
{
    SetRange(minimum, maximum);
}

// Caches the logarithms so ComputeBar need not take them for each value; a limit of 0 has no
// logarithm and gets 0. The rectangle itself changes at the next ComputeBar.
void CGUIDisplayBar::SetRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_logMinimum = minimum != 0.0 ? std::log(minimum) : 0.0;
    m_logMaximum = maximum != 0.0 ? std::log(maximum) : 0.0;
}

// Maps values linearly from the range to the width of the box. In logarithmic mode the base and
// span are the logs of the limits, while value, start and end enter as they are.
void CGUIDisplayBar::ComputeBar()
{
    const double base = m_logarithmic ? m_logMinimum : m_minimum;
    const double span = m_logarithmic ? m_logMaximum - m_logMinimum : m_maximum - m_minimum;
    const double width = m_bounds.Width();
    // An empty range would divide by zero, so it gives a bar of no width.
    if (span == 0.0) {
        m_bar = CBigRect(m_bounds.left, m_bounds.top, m_bounds.left, m_bounds.bottom);
        return;
    }
    if (!m_rangeMode) {
        // Example: a width of 200, a range of 0 to 10 and a value of 2.5 give 50 pixels. A value
        // below the minimum gives an empty bar.
        const float length = static_cast<float>(width * (m_value - base) / span);
        const int right = length > 0.0f ? m_bounds.left + static_cast<int>(length) : m_bounds.left;
        m_bar = CBigRect(m_bounds.left, m_bounds.top, right, m_bounds.bottom);
        return;
    }
    const int start = static_cast<int>(m_bounds.left + width * (m_start - base) / span);
    int end = static_cast<int>(m_bounds.left + width * (m_end - base) / span);
    // Keeps a range at least one pixel wide, so equal start and end values still show.
    end = std::max(end, start + 1);
    m_bar = CBigRect(start, m_bounds.top, end, m_bounds.bottom);
}

void CGUIDisplayBar::SetValue(double value)
{
    if (value != m_value) {
        m_value = value;
        ComputeBar();
    }
    m_visible = true;
}

void CGUIDisplayBar::SetValues(double value, double start, double end)
{
    if (value != m_value || start != m_start || end != m_end) {
        m_value = value;
        m_start = start;
        m_end = end;
        ComputeBar();
    }
    m_visible = true;
}

void CGUIDisplayBar::MoveTo(int32_t x, int32_t y)
{
    // The bar rectangle is in the same coordinates as m_bounds, so it must be computed again after
    // the base class has changed them; SetBounds and SetRect follow the same order.
    CGUIElement::MoveTo(x, y);
    ComputeBar();
}

void CGUIDisplayBar::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    CGUIElement::SetBounds(x, y, width, height);
    ComputeBar();
}

void CGUIDisplayBar::SetRect(const CBigRect& rect)
{
    CGUIElement::SetRect(rect);
    ComputeBar();
}

void CGUIDisplayBar::Draw()
{
    // Nothing is painted until a first value has been set.
    if (m_visible) {
        FillRectWithColour(m_bounds, m_background);
        FillRectWithColour(m_bar, m_barColour);
    }
    SetDirty(false);
}
