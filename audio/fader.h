#pragma once
// A gain the user or the system moves: channel trim, line fader, the gain the crossfader drives, headroom,
// "Master Gain", "Headphone Overdrive", the record gain. A control value becomes a target gain through one
// of four curves; the audio thread ramps toward the target over 800 frames, shortened to 800/k frames when
// k changes arrive between two blocks so fast movements do not lag.
//
// Control entry points (Set*, Handle*) run on the thread that delivers the control (main or MIDI) and
// write atomics; the audio thread reads them once per block.
//
// On the buses: a fader binds a value control and a curve control (user-input events), starts at their
// stored values, publishes both as output properties (the value persisted under its key when it has
// one), follows the disconnect-fader control when asked to, and takes kFaderChange from the on-screen
// control that bears its name. Binding and unbinding run on the main thread.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "audio/graph/audio_processing_component.h"

class CFader : public CGainStep, public CMessageReceiver, public CUserIOMessageReceiver, public CUserOutputController {
public:
    // Frames of one ramp after a single change.
    static constexpr int kRampFrames = 800;
    enum Curve { kLinear = 0, kExponential = 1, kSquare = 2, kPower = 3 };

    // `deck`: the deck the fader belongs to, -1 for none. Registers for kFaderChange.
    explicit CFader(int deck = -1);
    // Leaves kFaderChange and every event and output it bound.
    ~CFader() override;

    int GetDeckIndex() const { return m_deck; }

    // Thread: control. Sets the target from a position through the curve and counts one change.
    void SetValue(float position);
    // Takes effect at the next SetValue.
    void SetCurve(int curve);
    // Stores a new scale and re-applies the position scaled by new / old.
    void SetScale(double scale);
    float GetTargetGain() const { return static_cast<float>(m_target.load(std::memory_order_relaxed)); }
    double GetPosition() const { return m_position.load(std::memory_order_relaxed); }

    // Thread: control. The bound value control moved to `value` (0..1): the target follows scale x value
    // unless the fader is disconnected. The value is remembered either way.
    void HandleValue(float value);
    // The bound curve control moved: curve parameter = value x 3.23333 + 0.1, then the position is re-applied.
    void HandleCurve(float value);
    // While disconnected the value control is ignored; reconnecting jumps to where the control stands now.
    void HandleDisconnect(bool disconnected);
    bool IsDisconnected() const { return m_disconnected.load(std::memory_order_relaxed); }
    // A named on-screen control reports a change. Returns: true when the name is this fader's and the
    // unscaled value was applied.
    bool HandleNamedChange(const char16_t* senderName, float value);
    // With a value event bound, turning this on registers for kDisconnectFader at the value control's
    // address and turning it off leaves it.
    void SetFollowsDisconnect(bool follows);
    bool FollowsDisconnect() const { return m_followsDisconnect; }

    // Thread: main. Binds the value control: leaves the previous one, registers for `event` at (deck,
    // deck set; deck -1 = every deck), applies the control's stored value at once, registers for
    // kDisconnectFader when the fader follows it, and publishes the value as output `event` (for the
    // bound deck, or every deck with deck -1).
    void BindValueEvent(int event, int deck, int deckSet);
    // Thread: main. Binds the curve control for every deck of deck set 0 (one curve control sets the
    // curve of every fader that binds it), applies its stored value and publishes it as output `event`.
    void BindCurveEvent(int event, int deck, int deckSet);
    int GetValueEvent() const { return m_valueEvent.load(std::memory_order_relaxed); }
    int GetCurveEvent() const { return m_curveEvent.load(std::memory_order_relaxed); }

    // kFaderChange: `value` points to a float, `sender` is the widget that moved. Returns: true when the
    // widget's name is this fader's and its value was applied.
    bool Receive(int message, intptr_t value, void* sender) override;
    // The value control (handled), the curve control and kDisconnectFader (both not handled).
    bool Handle(int event, UserIO_MessageData* record) override;
    // The value output (position / scale) and the curve output; null for other ids and, for a value
    // control bound to one deck, for the other decks.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    // The persist key (flag 1) for the value output only; null otherwise or without a key.
    char16_t* GetPersistKey(int outputId, int deck, int property, int* persist) override;
    bool IsFloatOutput(int) override { return true; }
    float GetDefaultValue(int) override { return m_defaultValue; }

    // Published outputs: the value control as position / scale, the curve control as (parameter - 0.1) /
    // 3.23333; the persist key of the value output (null: not stored) and its default.
    float GetValueOutput() const;
    float GetCurveOutput() const;
    void SetPersistKey(const char16_t* key);
    const char16_t* GetPersistKey() const { return m_persistKey; }
    void SetDefaultValue(float value) { m_defaultValue = value; }
    float GetDefaultValue() const { return m_defaultValue; }

    // Thread: audio. Multiplies both channels by the ramped gain.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Advances the gain by `frames` steps without touching audio.
    float GetBlockGain(float* step, int frames, bool selector) noexcept override;
    // Thread: audio. Rest path: silence stays silent under any finite gain that is not negative; the
    // ramp moves on as in ProcessBuffer.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;
    // Thread: audio. The gain applied to the last frame.
    float GetCurrentGain() const noexcept { return m_current; }

protected:
    // Thread: audio. Recomputes the step when the target moved since the last block.
    void UpdateRamp() noexcept;

private:
    void UnbindValueEvent();
    void UnbindCurveEvent();
    // kDisconnectFader false: clears the flag and jumps to where the value control stands now.
    void Reconnect();

    const int m_deck;
    std::atomic<double> m_scale{1.0};
    std::atomic<double> m_position{1.0};
    std::atomic<double> m_target{1.0};
    std::atomic<double> m_curveParameter{1.0};
    std::atomic<int> m_curve{kLinear};
    std::atomic<int> m_changeCount{0};
    std::atomic<bool> m_disconnected{false};
    std::atomic<float> m_lastControl{-1.0f};  // -1: no control value seen yet
    bool m_followsDisconnect = false;
    // Bus bindings (-1: none). The addresses are written on the main thread only while nothing is
    // registered for them, so a handler never sees them change.
    std::atomic<int> m_valueEvent{-1};
    std::atomic<int> m_curveEvent{-1};
    int m_valueDeck = -1;
    int m_valueDeckSet = 0;
    int m_curveDeckSet = 0;
    bool m_disconnectBound = false;
    char16_t* m_persistKey = nullptr;
    float m_defaultValue = 0.4f;

    // Audio thread only.
    float m_current = 1.0f;
    double m_rampTarget = 1.0;
    float m_step = 0.0f;
    bool m_jump = false;
};

// A fader that moves itself by a fixed step every block (automatic crossfades).
class CAutoFader : public CFader {
public:
    using CFader::CFader;
    // Thread: control. Position change per block (negative moves down).
    void SetRampStep(float step) { m_blockStep.store(step, std::memory_order_relaxed); }

    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Moves its own value every block: never on the rest path.
    bool IsBufferAtRest(int) const noexcept override { return false; }

private:
    std::atomic<float> m_blockStep{0.0f};
};
