#pragma once
// CGUIWarning: a blinking warning icon (one second on, one off) followed by one line of text, for the
// battery state and hardware messages ("Device Startup Failed", "HARDWARE DISCONNECTED"). A format text
// with one "%d" shows how many warnings were raised since the last clear; a press clears and hides it.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"

#include <memory>
#include <string>

class COffscreenBitmap;

class CGUIWarning : public CGUITaskElement, public CMessageReceiver {
public:
    CGUIWarning();
    CGUIWarning(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIWarning() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    int32_t GetLayoutWidth() override { return m_layoutWidth; }
    int32_t GetLayoutHeight() override { return m_bounds.Height(); }
    float GetUrgency(uint32_t now) override;

    // The text drawn after the icon; the widget widens to it.
    void SetMessage(const char16_t* text);
    bool SetShownText(const char16_t* text) override
    {
        SetMessage(text);
        return true;
    }
    // A text with one "%d" for the count ("%%" is a percent sign); it replaces the message at each draw.
    void SetFormat(const char16_t* format);
    void Raise();
    void Clear();
    int GetCount() const { return m_count; }
    bool IsIconShown() const { return m_iconPhase; }
    const std::u16string& GetText() const { return m_text; }
    int GetIconWidth() const;

private:
    void FillFormat();

    int m_count = 0;
    int m_drawnCount = 0;
    bool m_showPending = false;
    bool m_iconPhase = true;
    uint32_t m_blinkInterval = 1000;
    std::unique_ptr<COffscreenBitmap> m_icon;
    std::u16string m_format;
    bool m_hasFormat = false;
    std::u16string m_text;
    uint32_t m_messageColour = 0xCCCCCC;
    int m_messageColourIndex = -1;
    int m_layoutWidth = 32;
};
