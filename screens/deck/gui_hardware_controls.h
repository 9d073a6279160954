#pragma once
// Deck-bound widgets that stand for controls of a DJ controller, so that its MIDI mapping can drive
// them and their lights follow the deck:
// - CGUIPlayPauseHardwareControl: the play button, steady while playing, flashing while paused away
//   from the cue point, dark at the cue point; a press toggles the transport.
// - CGUIQualityIndicator: a thin bar of how fast the platter runs and which share is trustworthy.
// - CGUICueHardwareControl: the cue button, lit while the deck sits at its cue point; its state
//   changes become the deck's cue event.
// - CGUIDenonControls: the loop and pitch-range buttons of a Denon deck (saved loops A1/A2, loop out,
//   exit/reloop, flip as shift, key lock on a short press and slider range on a long hold).
// Thread: main thread only.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"
#include "gui/gui_widgets.h"

class CTurntableDecoder;

// The quality bar's two lengths for mean speed s and signal quality q over `width` pixels: the
// trusted part [0, *trusted) in grey and the rest up to *end in red.
void QualityBarExtent(double s, double q, int width, int* end, int* trusted);

class CGUIPlayPauseHardwareControl : public CGUIButton, public CDeckComponent {
public:
    CGUIPlayPauseHardwareControl();
    CGUIPlayPauseHardwareControl(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPlayPauseHardwareControl() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t) override { return 1.0f; }
    void SetState(bool on) override;
    // 0 playing, 1 stopped away from the cue point, 2 stopped at it, 3 cue previewing.
    int GetTransportState() const { return m_transport; }

private:
    int m_transport = 1;
};

class CGUIQualityIndicator : public CGUITaskElement, public CDeckComponent {
public:
    CGUIQualityIndicator();
    CGUIQualityIndicator(int count, const char16_t* const* names, const char16_t* const* values);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override { SetDirty(true); }
    int32_t GetLayoutWidth() override { return 20; }
};

class CGUICueHardwareControl : public CGUIButton, public CDeckComponent {
public:
    CGUICueHardwareControl();
    CGUICueHardwareControl(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUICueHardwareControl() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t) override { return 1.0f; }
    void SetState(bool on) override;
    // 1 playing, 2 at the cue point, 3 cue preview, 4 stopped or scratching.
    int GetCueState() const { return m_cueState; }

private:
    int m_cueState = 0;
};

class CGUIDenonControls : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr uint32_t kHoldMs = 1000;

    CGUIDenonControls();
    CGUIDenonControls(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIDenonControls() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t) override { return 1.0f; }
    bool Receive(int message, intptr_t value, void* sender) override;
    void SetDeckIndex(int index) override;
    bool IsFlipOn() const { return m_flip; }

private:
    CGUIButton* Button(const char16_t* base);
    void Register(bool on);
    // The range flag of the deck ("DenonUsesMaxSliderRange" A or B) and the slider's two ranges.
    int RangeFlag() const;
    void SetSliderRange(bool wide);
    void SwitchRange();
    void ClearSlot(int slot);

    bool m_flip = false;
    uint32_t m_flipTime = 0;
    bool m_rangeHeld = false;
    uint32_t m_rangeTime = 0;
    bool m_registered = false;
    int m_registeredDeck = -1;
};
