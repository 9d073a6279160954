#pragma once
// CGUITapTempoControl ("Tap Tempo A" / "Tap Tempo B"): the on-screen tap field. A click is a tap
// (kTapTempo 1, then 0 on release); the field shows the deck's tempo, the tapping progress and the
// tapped tempo as the tap-tempo controller publishes them (kTapTempoState 0..5, kTapTempoBPM).
// CGUITapTempoHardwareControl: the button a controller's tap key drives. It waits while taps come,
// accepts the tapped tempo after five beats without a press (when the tap state is 3), and turns a
// press held longer than the hold limit into a jump to the crate tree.
// Thread: main thread only.

#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/gui_widgets.h"

#include <string>

class CGUITapTempoControl : public CGUIMIDIAssignableControl, public CUserOutputMessageReceiver {
public:
    CGUITapTempoControl();
    CGUITapTempoControl(int count, const char16_t* const* names, const char16_t* const* values);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    bool AcceptsMIDITypeWithModifiers(uint32_t kind, uint32_t) override
    {
        return kind == 9 || kind == 11 || kind == 14;
    }
    bool AcceptsModifiers(uint32_t) override { return true; }
    void OnOutput(UserIO_MessageData* record) override;

    int GetTapState() const { return m_tapState; }
    double GetTappedBPM() const { return m_tappedBPM; }
    double GetShownBPM() const { return m_shownBPM; }
    void RefreshOutput() { SetOutputState(m_pressed ? kMIDIOutOn : kMIDIOutOff); }
    // What Draw paints: the label (empty without) and the value.
    std::u16string GetLabel() const { return m_label; }
    std::u16string GetValueText() const { return m_value; }

private:
    void Compose();
    int m_tapState = 0;
    double m_tappedBPM = 0.0, m_shownBPM = 0.0;
    bool m_gridLabel = false;
    bool m_pressed = false;
    int m_textColourIndex = 0;
    bool m_bottomLine = false;
    std::u16string m_label, m_value;
    uint32_t m_valueColour = 0;
};

class CGUITapTempoHardwareControl : public CGUIButton {
public:
    CGUITapTempoHardwareControl();
    CGUITapTempoHardwareControl(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUITapTempoHardwareControl() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void SetState(bool on) override;

    void SetHoldTime(uint32_t ms) { m_holdLimit = ms; }
    void SetDeckIndex(int deck) { m_deck = deck; }
    bool IsWaiting() const { return m_waiting; }

private:
    CGUITapTempoControl* TapField();
    int m_deck = 0;
    uint32_t m_pressTime = 0;
    uint32_t m_holdLimit = 1000;
    bool m_waiting = false;
};
