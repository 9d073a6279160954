#pragma once
// Three read-only displays fed by their owners through setters:
// - CGUIDisplayDigits: a framed box showing one number as text (integer, two decimals, or an owner's
//   formatter); the two named "Current Loop Button A" and "Current Loop Button B" also take learned
//   MIDI input and step the current loop.
// - CGUIDisplayTime: a minutes:seconds clock drawn from a strip of digit images (0-9, minus, plus) and
//   a colon/dot strip, with tenths or hundredths and a minus sign for negative times.
// - CGUIDisplayBar: a horizontal bar or range on a linear or logarithmic scale.
// Thread: main thread, except the digit display's MIDIInput and MIDIStep (MIDI thread: they post their
// loop messages).

#include "bus/message_dispatcher.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/offscreen_bitmap.h"

#include <memory>
#include <string>

class CGUIDisplayDigits : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    using Formatter = void (*)(char16_t* buffer31, float value);

    CGUIDisplayDigits();
    CGUIDisplayDigits(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIDisplayDigits() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint*, uint32_t) override { return true; }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    void SetValue(float value);
    void SetValue(int32_t value) { SetValue(static_cast<float>(value)); }
    float GetValue() const { return m_value; }
    void SetInteger(bool integer) { m_integer = integer; }
    void SetInnerColorIndex(int index) { m_innerIndex = index; }
    void SetFrameColorIndex(int index) { m_frameIndex = index; }
    void SetTextColorIndex(int index) { m_textIndex = index; }
    void SetInnerColor(uint32_t rgb);
    void SetFrameColor(uint32_t rgb);
    void SetFormatter(Formatter formatter) { m_formatter = formatter; }
    // The text the display shows now.
    std::u16string GetText() const;

private:
    // 0 for "Current Loop Button A", 1 for "... B", -1 for any other display.
    int LoopSide();
    // A loop message of learnt MIDI input: handled on the main thread unless the display is thread safe.
    void SendLoopMessage(int message, intptr_t value);

    float m_value = 0.0f;
    bool m_integer = false;
    uint32_t m_inner = 0;
    uint32_t m_frame = 0;
    int m_inset = 2;
    int m_innerIndex = -1;
    int m_frameIndex = -1;
    int m_textIndex = 46;
    Formatter m_formatter = nullptr;
};

class CGUIDisplayTime : public CGUITaskElement, public CMessageReceiver {
public:
    // From a skin image name (the strips follow colour-profile changes) or from pixels (kept).
    explicit CGUIDisplayTime(const char16_t* imageName);
    explicit CGUIDisplayTime(const SkinImageData* image);
    CGUIDisplayTime(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIDisplayTime() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool Receive(int message, intptr_t value, void* sender) override;

    void SetTime(float milliseconds);
    float GetTime() const { return m_time; }
    void SetFormat(int format) { m_format = format == 0 ? 0 : 1; }
    void SetBackgroundColorIndex(int index)
    {
        m_backgroundIndex = index;
        ApplyBackground();
    }
    void SetShowTime(bool show)
    {
        m_showTime = show;
        SetDirty(true);
    }
    // The text shown for the time: "mm:ss.hh" (or tenths), with a leading "-" when negative.
    std::u16string FormatTime() const;
    // Total advance of `text` in pixels.
    int MeasureText(const std::u16string& text) const;
    uint32_t GetBackground() const { return m_background; }
    const COffscreenBitmap* GetDigitStrip() const { return m_digits.get(); }

private:
    void MakeStrips(const SkinImageData* digits);
    // The "text_bkcolor" colour (when set) becomes the fill and the strips' background.
    void ApplyBackground();
    void Place();
    int DrawDigits(const std::u16string& text, int right, int top, bool draw) const;

    float m_time = 0.0f;
    std::unique_ptr<COffscreenBitmap> m_digits;
    std::unique_ptr<COffscreenBitmap> m_glyphs;
    int m_format = 1;
    bool m_showTime = true;
    uint32_t m_background = 0;
    int m_backgroundIndex = -1;
    std::u16string m_imageName;
};

class CGUIDisplayBar : public CGUIElement {
public:
    CGUIDisplayBar(uint32_t barColour, double minimum, double maximum);

    void Draw() override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetRect(const CBigRect& rect) override;

    void SetBarColor(uint32_t rgb) { m_barColour = rgb; }
    void SetBackgroundColor(uint32_t rgb) { m_background = rgb; }
    void SetRange(double minimum, double maximum);
    void SetLogarithmic(bool on) { m_logarithmic = on; }
    void SetRangeMode(bool on) { m_rangeMode = on; }
    void SetValue(double value);
    void SetValues(double value, double start, double end);
    float GetValue() const { return static_cast<float>(m_value); }
    const CBigRect& GetBarRect() const { return m_bar; }

private:
    void ComputeBar();

    uint32_t m_background = 0;
    uint32_t m_barColour;
    double m_minimum, m_maximum;
    double m_logMinimum = 0.0, m_logMaximum = 0.0;
    double m_value = -1.0;
    CBigRect m_bar;
    bool m_logarithmic = false;
    bool m_rangeMode = false;
    double m_start = -1.0, m_end = -1.0;
};
