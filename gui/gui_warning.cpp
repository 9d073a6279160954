/*
 * Counts raised warnings and shows them as a blinking icon with a line of text. Raise only records
 * the warning; the next GetUrgency call makes the widget visible and attaches it. Each Draw paints
 * the current blink phase, flips it and notes the count it has shown. Clear resets the counts, and
 * a press also hides the widget.
 */
#include "gui/gui_warning.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/offscreen_bitmap.h"
#include "gui/skin_images.h"

#include <cstring>
#include <string_view>

namespace {

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

char16_t* CopyName(const char16_t* text)
{
    const size_t n = std::char_traits<char16_t>::length(text);
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

}  // namespace

CGUIWarning::CGUIWarning()
{
    // Without the picture the bounds fall back to 18 by 16, but GetIconWidth gives 0, so the text
    // starts at the left.
    if (const SkinImageData* image = FindSkinImage(u"warning.png"))
        m_icon = std::make_unique<COffscreenBitmap>(image, 1, kTransparentBackground, true, 1.0f);
    m_bounds.Set(0, 0, m_icon ? m_icon->GetWidth() : 18, m_icon ? m_icon->GetHeight() : 16);
    CTask::SetName(CopyName(u"CGUIWarning"));
}

CGUIWarning::CGUIWarning(int count, const char16_t* const* names, const char16_t* const* values) : CGUIWarning()
{
    // The delegated constructor has loaded the icon by now, which SetMessage needs for its width.
    CGUIWarning::SetAttributes(count, names, values);
}

CGUIWarning::~CGUIWarning()
{
    if (gMessageDispatcher && m_messageColourIndex != -1)
        UnregisterFromAppMessage(kUpdateColors, this);
}

int CGUIWarning::GetIconWidth() const { return m_icon ? m_icon->GetWidth() : 0; }

void CGUIWarning::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const char16_t* value = values[i] ? values[i] : u"";
        if (Is(names[i], u"message")) {
            SetMessage(value);
        } else if (Is(names[i], u"message_color")) {
            m_messageColour = CColorManager::ParseColor(value);
            const int index = CColorManager::FindColor(value);
            if (index != -1 && m_messageColourIndex == -1)
                RegisterForAppMessage(kUpdateColors, this);
            m_messageColourIndex = index;
        }
    }
}

bool CGUIWarning::Receive(int message, intptr_t, void*)
{
    if (message == kUpdateColors && m_messageColourIndex != -1) {
        m_messageColour = CColorManager::GetColor(m_messageColourIndex);
        SetDirty(true);
    }
    return false;
}

// The extra 8 leaves 4 on each side of the text, since Draw starts it 4 past the icon. Text 100
// wide beside an icon 18 wide gives bounds 126 wide, with the text area running from 22 to 126.
void CGUIWarning::SetMessage(const char16_t* text)
{
    m_text = text ? text : u"";
    const int saved = GetTextStyle();
    SetTextStyle(1);
    const int width = m_text.empty() ? 0 : GetTextWidth(m_text.c_str());
    SetTextStyle(saved);
    m_layoutWidth = width + GetIconWidth();
    m_bounds.right = m_bounds.left + width + GetIconWidth() + 8;
    ResizeOffscreen();
}

void CGUIWarning::SetFormat(const char16_t* format)
{
    // The flag is separate from the string, so an empty format still counts as one. Null switches
    // back to the plain text.
    m_hasFormat = format != nullptr;
    m_format = format ? format : u"";
}

// The format is filled by substitution, never by printf: only "%d" (the count) and "%%" are special.
void CGUIWarning::FillFormat()
{
    std::u16string out;
    const std::u16string number = [&] {
        std::u16string digits;
        for (char c : std::to_string(m_count))
            digits.push_back(char16_t(c));
        return digits;
    }();
    bool substituted = false;
    // With a count of 3, "%d of 100%%" becomes "3 of 100%". A second "%d", a lone "%" at the end
    // or another letter after "%" is copied as written.
    for (size_t i = 0; i < m_format.size(); ++i) {
        if (m_format[i] == u'%' && i + 1 < m_format.size()) {
            if (m_format[i + 1] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
            if (m_format[i + 1] == u'd' && !substituted) {
                out += number;
                substituted = true;
                ++i;
                continue;
            }
        }
        out.push_back(m_format[i]);
    }
    // An int has at most 11 characters and replaces two, so the result grows by 9 at most and
    // stays within this limit.
    if (out.size() > m_format.size() + 15)
        out.resize(m_format.size() + 15);
    m_text = out;
}

void CGUIWarning::Raise()
{
    ++m_count;
    m_showPending = true;
    SetDirty(true);
}

void CGUIWarning::Clear() { m_count = m_drawnCount = 0, m_showPending = false; }

bool CGUIWarning::MouseDown(const GUIPoint*, uint32_t)
{
    // A plain message with nothing counted stays on screen when pressed.
    if (m_count == 0 && !m_hasFormat)
        return false;
    Clear();
    Hide();
    return false;
}

// Asking for the urgency has a side effect: a pending warning is shown and attached here. A Clear
// before this call cancels it. Unlike the base version, the result depends only on the time since
// the last run, not on the dirty flag or visibility.
float CGUIWarning::GetUrgency(uint32_t now)
{
    if (m_count > 0 && m_count != m_drawnCount && m_showPending) {
        SetVisible(true);
        Attach(m_parent);
        m_showPending = false;
    }
    return MillisecondsBetween(GetTimeStamp(), now) > m_blinkInterval ? 1.0f : 0.0f;
}

void CGUIWarning::Draw()
{
    // Repainting the background wipes the icon drawn in the previous phase; without it the icon
    // would never blink off.
    DrawParentBackground(nullptr);
    if (m_iconPhase && m_icon)
        m_icon->DrawComposited(m_bounds.left, m_bounds.top);
    if (m_hasFormat)
        FillFormat();
    if (!m_text.empty()) {
        const int saved = GetTextStyle();
        SetTextStyle(1);
        RGBColor fore, back;
        IntToRGBColor(&fore, m_messageColour);
        IntToRGBColor(&back, CColorManager::GetColor(0));
        const RGBColor previous = GetForeColor();
        SetForeColor(fore);
        SetBackColor(back);
        DrawTextInRect(CBigRect(m_bounds.left + GetIconWidth() + 4, m_bounds.top + 4, m_bounds.right, m_bounds.bottom),
                       m_text.c_str(), kTextFromLeft | kTextBaselineMiddle);
        SetForeColor(previous);
        SetTextStyle(saved);
    }
    // Every draw flips the phase, including one not caused by the blink interval.
    m_iconPhase = !m_iconPhase;
    // From here GetUrgency sees nothing new until the next Raise.
    m_drawnCount = m_count;
    SetDirty(false);
}
