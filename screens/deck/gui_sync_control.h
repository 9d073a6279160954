#pragma once
// CGUISyncControl ("BPM Graph"): compares the tempi of two decks and publishes a lamp index 1..11
// (6 = matched, 7..11 deck A slower, 1..5 deck A faster, 0 without both tempi) as a controller
// output value. CGUISyncClock: sends the colour that stands for its deck's sync state to the
// user-input bus as kBeatSyncBackground, for controllers whose sync buttons light in colour.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_midi_assignable_control.h"

class CTurntableDecoder;

// The lamp for tempi a and b: the ratio folded to the nearest octave, 6 when equal.
int BPMMatchLampIndex(double a, double b);

class CGUISyncControl : public CGUIMIDIAssignableControl {
public:
    CGUISyncControl();
    CGUISyncControl(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUISyncControl() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override { RefreshOutput(); }
    float GetUrgency(uint32_t now) override;
    void MIDIInput(float, uint32_t, const MIDIMessageRecord*) override {}

    void SetDecks(CTurntableDecoder* a, CTurntableDecoder* b);
    void RefreshOutput() { SetOutputState(kMIDIOutCCValue); }
    uint8_t GetOutputValue(int index, int count) override;

private:
    CTurntableDecoder* m_a = nullptr;
    CTurntableDecoder* m_b = nullptr;
    double m_lastA = 0.0, m_lastB = 0.0;
    uint8_t m_index = 0;
};

class CGUISyncClock : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    CGUISyncClock();
    CGUISyncClock(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUISyncClock() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return TakesUpSpace() && m_bounds.Contains(*point); }
    void Update() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    // The colour sent last (0xRRGGBB), or -1 before the first send.
    int64_t GetLastSentColour() const { return m_lastSent; }

private:
    void LoadColours();
    uint32_t m_autoTempo = 0, m_fullSync = 0, m_armed = 0, m_background = 0;
    bool m_backgroundSet = false;
    uint32_t m_backgroundAttribute = 0;
    int m_class = -1;
    bool m_resend = true;
    double m_beat = -1.0;
    int64_t m_lastSent = -1;
};
