#pragma once
// CGUITextButton: a button that shows a text label on a plain coloured background instead of skin
// images, sizes itself to its text (plus padding), follows colour-profile and library-font changes, and
// can send a text as a user-input message when pressed into the on state.
// Thread: main thread only.

#include "gui/gui_widgets.h"

#include <string>

class CGUITextButton : public CGUIButton {
public:
    CGUITextButton(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUITextButton() override;

    void Draw() override;
    // A simulated click: down gives a press, up a release (repeated once when the state did not follow);
    // a string message goes out when the button ends up on.
    void Press(bool down) override;
    int32_t GetLayoutWidth() override { return m_textWidth; }
    int32_t GetLayoutHeight() override { return 2 * m_padding + m_textHeight; }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // A copy of `text` (null is ignored).
    void SetText(const char16_t* text, bool relayout);
    // The label (not the plain button's text, which a text button never draws), sized anew; the
    // container places the resized button.
    bool SetShownText(const char16_t* text) override;
    void SetPadding(int padding) { m_padding = padding; }
    const std::u16string& GetLabel() const { return m_label; }
    // Measures the label in its text style and sizes the button to it.
    void Relayout();

private:
    std::u16string m_label;
    int m_labelFont = 16;
    int m_textWidth = 0;
    uint32_t m_textColourOn = 0, m_textColourOff = 0;
    uint32_t m_backgroundOn = 0, m_backgroundOff = 0;
    int m_textHeight = 0;
    std::u16string m_stringMessage;
    bool m_hasStringMessage = false;
    int m_stringEvent = -1;
    int m_colourRows[4] = {-1, -1, -1, -1};
    bool m_fontRegistered = false;
};
