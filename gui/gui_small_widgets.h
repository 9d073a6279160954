#pragma once
// Small picture widgets that code makes directly: CGUIJoystick (the frame of a strip that matches a
// direction byte: the eight directions around a circle and each pair of neighbours), CGUILine (a
// three-pixel horizontal rule) and CGUIControlLabel (a small bitmap, or a text, drawn at or centred
// on a point).
// Thread: main thread only.

#include "gui/gui_task_element.h"
#include "gui/offscreen_bitmap.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIJoystick : public CGUITaskElement {
public:
    CGUIJoystick(int frameCount, const SkinImageData* image, uint32_t background);
    // The frame of a direction byte (0 for a byte that is no direction or pair of neighbours).
    static int FrameForState(uint8_t state);
    void SetState(uint8_t state);
    uint8_t GetState() const { return m_state; }
    void SetAlternative(const SkinImageData* image, uint32_t background);
    void SetUseAlternative(bool on);
    void Draw() override;
    bool MouseDown(const GUIPoint*, uint32_t) override;
    bool MouseDrag(const GUIPoint*) override { return m_pressed; }
    bool MouseUp(const GUIPoint*, uint32_t) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool IsPressed() const { return m_pressed; }

private:
    std::unique_ptr<COffscreenBitmap> m_bitmap;
    std::unique_ptr<COffscreenBitmap> m_alternative;
    int m_frames = 1;
    uint8_t m_state = 0;
    bool m_pressed = false;
    bool m_useAlternative = false;
};

class CGUILine : public CGUIElement {
public:
    CGUILine() = default;
    void Draw() override;
    void Update() override;
    void SetColours(uint32_t middle, uint32_t edge);

private:
    bool m_drawn = false;
    uint32_t m_middle = 0xFF5500;
    uint32_t m_edge = 0x73391C;
};

class CGUIControlLabel : public CGUIElement {
public:
    // The bitmap is made when an image is given; the text is copied.
    CGUIControlLabel(const char16_t* text, const SkinImageData* image, uint32_t background);
    void SetText(const char16_t* text) { m_text = text ? text : u""; }
    const std::u16string& GetText() const { return m_text; }
    bool SetShownText(const char16_t* text) override
    {
        SetText(text);
        return true;
    }
    // The bitmap at (x, y), or without one the text in text style 8.
    void DrawAt(int x, int y);
    // Centred on (x, y), inside `clip` when one is given.
    void DrawCentredAt(int x, int y, const CBigRect* clip);
    void Draw() override;

private:
    std::unique_ptr<COffscreenBitmap> m_bitmap;
    std::u16string m_text;
};
