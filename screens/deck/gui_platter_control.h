#pragma once
// CGUIPlatterControl ("Platter Control Left" / "Right" / "2" / "3"): turns a controller's jog wheel
// into deck motion: scratch, nudge by the rim, fast search while shift is held, loop-point
// adjustment, list scrolling, and the 33/45 RPM platter speed. It is an invisible layout element; its
// input comes from the MIDI mapping (MIDIInput, MIDIStep on the MIDI thread), from application
// messages and user-input events of its deck, and from the user-input platter controller (OnTouch,
// SetScratchMode, JogToPosition). The jog mode (class-wide, set by the mapping layer) says how the
// controller's messages read:
//   0 touch note (control-key note toggles scratch mode), 1 touch note + absolute position CC,
//   2 nothing, 3 NS7-style tick CCs with pitch-bend clock stamps, 4 touch note + relative steps.
// Thread: every entry point takes the widget's lock (the MIDI thread and the main thread share the
// state); the dropout indicator is resolved on the main thread and only its pointer is read from
// the MIDI thread.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_message_receiver.h"
#include "gui/gui_midi_assignable_control.h"

#include <atomic>
#include <mutex>

class CGUIHoldIndicator;
class CTurntableDecoder;

class CGUIPlatterControl : public CDeckComponent,
                           public CGUIMIDIAssignableControl,
                           public CMessageReceiver,
                           public CUserIOMessageReceiver {
public:
    // What the last motion dispatch did (diagnostics and tests).
    enum class Motion { kNone, kSearch, kLoopAdjust, kScroll, kScratch, kNudge };

    CGUIPlatterControl();
    CGUIPlatterControl(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPlatterControl() override;

    static void SetJogMode(int mode) { s_jogMode.store(mode, std::memory_order_relaxed); }
    static int GetJogMode() { return s_jogMode.load(std::memory_order_relaxed); }
    static bool IsScrollActive() { return s_scrollActive.load(std::memory_order_relaxed); }

    void SetDeckIndex(int index) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    bool Handle(int event, UserIO_MessageData* record) override;

    void OnTouch(bool touched);
    void SetScratchMode(bool on);
    void JogToPosition(float position, float scale);

    bool IsScratchMode();
    bool IsTouched();
    double GetPlatterRPM();
    Motion GetLastMotion(double* revolutions);
    double GetSearchAccumulator();
    float GetScrollAccumulator();
    double GetLastPlatterSpeed();

private:
    CTurntableDecoder* Decoder();
    void EngageLocked(bool on);
    void DispatchLocked(double revolutions);
    void OnTouchLocked(bool touched);
    void ScratchMoveLocked(double revolutions);
    void TickLocked(int value);
    void ClockLocked(int value, uint32_t time);
    // Spreads a speed measured over `ms` of platter time over the render's 32-frame blocks.
    void PushBlocksLocked(CTurntableDecoder* decoder, double speed, double ms);
    void SetScratchModeLocked(bool on);
    // The controller switched this deck's layer on or off.
    void SetDeckLayerActiveLocked(bool active);
    // The controller's platter last reported a speed other than 0.
    bool PlatterTurningLocked();
    void ApplyPendingToggleLocked();
    bool MotionRecentLocked();
    bool DeckStopped();
    void TriggerDropout(bool masked);
    void SetRPM(bool is33);
    void RegisterEvents(bool on);

    static std::atomic<int> s_jogMode;
    static std::atomic<bool> s_scrollActive;

    std::recursive_mutex m_lock;
    CTurntableDecoder* m_decoder = nullptr;
    std::atomic<CGUIHoldIndicator*> m_indicator{nullptr};
    uint32_t m_lastMIDI = 0, m_lastRun = 0, m_lastMotionTime = 0, m_lastSearch = 0;
    bool m_touched = false, m_touchEngaged = false;
    bool m_scratchMode = false, m_pendingToggle = false;
    int m_heldCue = 0;
    bool m_cueHeld = false;
    bool m_shiftHeld = false;
    bool m_searchFlag = false;
    double m_search = 0.0;
    bool m_scrollArmed = false;
    float m_scroll = 0.0f;
    double m_lastPosition = -1.0, m_lastTick = -1.0;
    float m_sendRate = 5.0f;
    float m_rpm = 100.0f / 3.0f;
    int m_ticks = 0;
    int m_lastClock = 0;
    int m_lastStamp = -1;
    int m_intervals[3] = {0, 0, 0};
    bool m_tickPending = false;
    // Platter time (ms) and speed sum of the block the last clock stamp left unfinished.
    double m_carryMs = 0.0, m_partialSum = 0.0;
    bool m_loopAdjustAllowed = false, m_nudgeAllowed = true;
    bool m_eventsRegistered = false;
    bool m_deckLayerActive = true;
    int m_recentWindow = -1;
    Motion m_motion = Motion::kNone;
    double m_motionRevolutions = 0.0;
    double m_platterSpeed = 0.0;
};
