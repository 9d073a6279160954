#pragma once
// The channel filter node of a deck strip: one knob drives a CDJFilterSet; a dead zone around the
// centre (0.48..0.52) switches the filter out and leaving it switches the filter in, each with a
// 2000-frame crossfade. Also an on/off button (absolute or momentary), an on/off toggle, a frequency
// control that moves the knob position without switching, and a relative frequency encoder.
//
// The Handle* entry points run on the thread that delivers the control (main or MIDI). They post the
// switch state they ask for; the audio thread starts the crossfade and owns the on flag and the state.

#include <atomic>
#include <mutex>

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "audio/dj_filter_set.h"
#include "audio/graph/audio_processing_component.h"
#include "audio/graph/linear_crossfade.h"

class CFilterComponent : public CAudioProcessingComponent, public CUserIOMessageReceiver, public CUserOutputController {
public:
    static constexpr uint32_t kSwitchFrames = 2000;
    // Switch states.
    enum { kSwitchingOn = 0, kSwitchingOff = 1, kSteady = 2 };

    CFilterComponent();
    ~CFilterComponent() override;

    // Thread: main. Listens to the five events of `deck` instead of the previous ones (-1: not bound),
    // applies the stored knob, frequency and on/off values at once and publishes the on flag as the
    // output of the on/off and toggle events. Strips bind kDeckFilter, kDeckFilterActive,
    // kDeckFilterFrequency, kDeckFilterActiveRel and kDeckFilterFrequencyRel.
    void BindEvents(int knobEvent, int activeEvent, int frequencyEvent, int activeToggleEvent, int frequencyStepEvent,
                    int deck, int deckSet);
    // Thread: the sender's. Routes the bound events to the handlers below. Returns: false.
    bool Handle(int event, UserIO_MessageData* record) override;
    // Thread: main. The on flag for the on/off and toggle events.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // Thread: control. The filter knob moved to `value` (0..1).
    void HandleKnob(float value);
    // Thread: control. The frequency control moved: the knob position only, no switching.
    void HandleFrequency(float value);
    // Thread: control. A relative encoder sent `value` out of `maximum` (127 for a seven-bit control):
    // the relative position moves by 0.01 per step.
    void HandleFrequencyStep(int value, int maximum);
    // Thread: control. The on/off toggle; only a true value acts. Also re-centres the knob position.
    void HandleActiveToggle(bool value);
    // Thread: control. The on/off button: an absolute message acts when it differs from the on flag, a
    // momentary one on each press (true) only.
    void HandleActive(bool value, bool momentary);

    // Thread: any. The published state of the on/off button.
    int GetActiveOutput() const { return IsOn() ? 1 : 0; }
    bool IsOn() const { return m_on.load(std::memory_order_acquire); }
    float GetRelativePosition() const { return m_relativePosition.load(std::memory_order_relaxed); }
    CDJFilterSet& GetFilterSet() { return m_set; }

    // What the filter of a rebuilt graph takes over from the one it replaces: the on flag the controls
    // last asked for and the knob positions.
    struct State {
        bool on = false;
        float position = 0.5f;
        float relativePosition = 0.5f;
    };
    // Thread: main.
    State GetState();
    // Thread: main, before the filter processes. It starts in `state` at once (no fade), and its next
    // BindEvents leaves the stored control values alone: the state already holds what they did.
    void RestoreState(const State& state);

    // Returns: the step of a relative encoder: v - m - 1 when v > m / 2, else v.
    static int RelativeDelta(int value, int maximum);

    // Thread: audio. Filters the block when on; fades in or out while switching.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: at rest while off with no switch pending (the block passes untouched).
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int) noexcept override {}

private:
    void RequestSwitch(int state);

    CDJFilterSet m_set;
    float* m_scratch;  // kMaxBlockFrames frames
    std::mutex m_controlLock;
    std::atomic<float> m_relativePosition{0.5f};
    std::atomic<int> m_request{-1};  // the switch state asked for, -1 none
    // Main thread.
    int m_knobEvent = -1, m_activeEvent = -1, m_frequencyEvent = -1, m_activeToggleEvent = -1,
        m_frequencyStepEvent = -1;
    bool m_restored = false;
    // Control side, under the control lock: the on flag the controls last asked for (the audio side
    // reaches it at the end of the switch).
    bool m_wantOn = false;

    // Written by the audio side, read by the control side.
    std::atomic<bool> m_on{false};
    // Audio side.
    CLinearCrossfade m_fade;
    int m_state = kSteady;
};
