/*
 * Shows a button as a text label on a filled rectangle, with its size taken from the measured
 * label. Attributes set label, padding, style and colours, and Relayout then turns them into
 * bounds and a resized offscreen; Draw paints from what is stored and measures nothing. Colours
 * found in the profile keep their row number, which lets Receive fetch them again when the profile
 * changes. Press runs the ordinary mouse handlers and afterwards may send the configured string
 * message.
 */
#include "gui/gui_text_button.h"

#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"

#include <cstring>
#include <string_view>

namespace {

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

// The label's text style: a style outside the table (the default 16 included) draws in style 1.
int LabelStyle(int font) { return font >= 0 && font < kTextStyleCount ? font : 1; }

char16_t* CopyText(const std::u16string& text)
{
    char16_t* copy = new char16_t[text.size() + 1];
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return copy;
}

}  // namespace

CGUITextButton::CGUITextButton(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITextButton::SetAttributes(count, names, values);
}

CGUITextButton::~CGUITextButton()
{
    // Registration happens at most once, guarded by the flag, so a single call undoes it.
    if (m_fontRegistered && gMessageDispatcher)
        UnregisterFromAppMessage(kLibraryFontSizeChanged, this);
}

void CGUITextButton::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The base reads the same list first. "padding" lands in the one inherited field, while "font"
    // sets both the base's style and the separate m_labelFont that the label is measured and drawn
    // with.
    CGUIButton::SetAttributes(count, names, values);
    uint32_t* colours[4] = {&m_textColourOn, &m_textColourOff, &m_backgroundOn, &m_backgroundOff};
    const char16_t* colourNames[4] = {u"text_color_on", u"text_color_off", u"background_on", u"background_off"};
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i] ? values[i] : u"";
        if (!name)
            continue;
        if (Is(name, u"button_text")) {
            // No relayout yet: padding or font may follow later in the list, and the one call
            // after the loop sees them all.
            SetText(value, false);
        } else if (Is(name, u"padding")) {
            m_padding = AttributeToInt(value);
        } else if (Is(name, u"font")) {
            m_labelFont = GetFontIndex(value);
            // Of the styles, 10 alone makes the button listen for library font size changes. A
            // later change to another style keeps the registration until destruction.
            if (m_labelFont == 10 && !m_fontRegistered) {
                RegisterForAppMessage(kLibraryFontSizeChanged, this);
                m_fontRegistered = true;
            }
        } else if (Is(name, u"string_msg")) {
            m_stringMessage = value;
            m_hasStringMessage = true;
        } else if (Is(name, u"string_event")) {
            m_stringEvent = MessageIdFromName(value);
        } else {
            for (int c = 0; c < 4; ++c)
                if (Is(name, colourNames[c])) {
                    *colours[c] = CColorManager::ParseColor(value);
                    // A row of -1 means the colour is not a profile colour, and Receive then
                    // leaves it as it is.
                    m_colourRows[c] = CColorManager::FindColor(value);
                }
        }
    }
    Relayout();
}

void CGUITextButton::SetText(const char16_t* text, bool relayout)
{
    // Null leaves the label alone; an empty string clears it.
    if (!text)
        return;
    m_label = text;
    if (relayout)
        Relayout();
}

bool CGUITextButton::SetShownText(const char16_t* text)
{
    SetText(text ? text : u"", true);
    // Relayout has put the bounds back at 0,0, so the container must place the button again.
    RequestLayout(true);
    return true;
}

// The padding is counted in the width but kept out of the stored height, which GetLayoutHeight
// adds to. A label 60 wide and 14 high with padding 4 gives a width of 68 and a layout height of 2
// * 4 + 14 = 22.
void CGUITextButton::Relayout()
{
    BeginWindowDrawing();
    const int saved = GetTextStyle();
    SetTextStyle(LabelStyle(m_labelFont));
    m_textWidth = (m_label.empty() ? 0 : GetTextWidth(m_label.c_str())) + 2 * m_padding;
    CBigRect block;
    m_textHeight = 0;
    if (!m_label.empty() && MeasureWrappedText(&block, m_textWidth, m_label.c_str()) >= 0)
        m_textHeight = block.Height();
    SetTextStyle(saved);
    EndWindowDrawing();
    m_bounds.Set(0, 0, GetLayoutWidth(), GetLayoutHeight());
    ResizeOffscreen();
    SetDirty(true);
}

void CGUITextButton::Draw()
{
    // What is drawn now is what the button shows: Update marks it dirty again only on a change.
    SaveDrawnState();
    const bool on = ShownState();
    CBigRect inner(m_bounds.left + 1, m_bounds.top + 1, m_bounds.right - 1, m_bounds.bottom - 1);
    FillRectWithColour(inner, on ? m_backgroundOn : m_backgroundOff);
    if (!m_label.empty()) {
        const int saved = GetTextStyle();
        SetTextStyle(LabelStyle(m_labelFont));
        RGBColor fore;
        IntToRGBColor(&fore, on ? m_textColourOn : m_textColourOff);
        const RGBColor previous = GetForeColor();
        SetForeColor(fore);
        DrawTextInRect(inner, m_label.c_str(), kTextCentred | kTextBaselineMiddle);
        SetForeColor(previous);
        SetTextStyle(saved);
    }
    SetDirty(false);
}

// MouseDown flips a plain toggle, so pressing one that is already on first turns it off; the
// second attempt turns it on again. A momentary button normally follows on the first attempt.
void CGUITextButton::Press(bool down)
{
    const GUIPoint origin{0, 0};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (down)
            MouseDown(&origin, 0);
        else
            MouseUp(&origin, 0);
        if (GetState() == down)
            break;
    }
    // The state after the clicks decides here, not `down`. An event name without an id leaves the
    // event negative and nothing is sent.
    if (m_hasStringMessage && GetState() && m_stringEvent >= 0) {
        UserIO_StringMessageData* record = NewUserIOStringMessage(m_stringEvent, 0, -1, CopyText(m_stringMessage), 0);
        SendUserIOMessage(m_stringEvent, record);
    }
}

bool CGUITextButton::Receive(int message, intptr_t value, void* sender)
{
    // The base call below also handles this message and marks the button dirty, so the new colours
    // get drawn. A font size change ends here instead, after measuring again.
    if (message == kUpdateColors) {
        uint32_t* colours[4] = {&m_textColourOn, &m_textColourOff, &m_backgroundOn, &m_backgroundOff};
        for (int c = 0; c < 4; ++c)
            if (m_colourRows[c] != -1)
                *colours[c] = CColorManager::GetColor(m_colourRows[c]);
    } else if (message == kLibraryFontSizeChanged) {
        Relayout();
        return true;
    }
    return CGUIButton::Receive(message, value, sender);
}
