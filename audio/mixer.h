#pragma once
// Sums the outputs of several nodes into one block: the master mixer, the cue bus, and the two-input
// "Monitor Mix" that blends the cue bus (input 0) with the master-to-cue send (input 1) for the
// headphones under the cue-mix control, with split cue (cue in the right ear, master in the left) and a
// solo override.
//
// Inputs are set on the main thread while the stream is closed. Control handlers write atomics; the
// audio thread reads targets once per block and flags once per input.
//
// On the user-input bus the monitor mix binds the cue-mix position (an absolute control, or in
// controller mode 6 a relative encoder when it sends integers), a relative cue-mix encoder, the
// split-cue button and the solo override; it publishes the position (persisted under its key) and the
// split state. Binding runs on the main thread.

#include <atomic>

#include "bus/controller_mode.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "audio/graph/audio_processing_component.h"

class CMixer : public CGainStep, public CUserIOMessageReceiver, public CUserOutputController {
public:
    // Frames of a cue-mix ramp after a single change.
    static constexpr int kRampFrames = 800;
    // The controller mode whose cue-mix control is a relative encoder sending integers.
    static constexpr ControllerMode kRelativeCueMixControllerMode = ControllerMode::kAHDX;

    explicit CMixer(int inputCount);
    // Leaves every event and output it bound.
    ~CMixer() override;

    // Thread: main, stream closed. The mixer owns its inputs except sends.
    void SetInput(CAudioProcessingComponent* node, int index);
    CAudioProcessingComponent* GetInput(int index) const;
    int GetInputCount() const { return m_inputCount; }

    // Thread: control.
    void HandlePosition(float position);
    // A relative encoder moved by `delta` steps of 0.05; shows "Cue Mix: n%" on the status bar.
    void HandleRelative(int delta);
    // A true value toggles split cue and tells the application the monitor mix changed.
    void HandleSplit(bool pressed);
    void HandleSolo(bool on, int inputIndex);
    void SetSplitCue(bool split) { m_split.store(split, std::memory_order_relaxed); }
    bool IsSplitCue() const { return m_split.load(std::memory_order_relaxed); }
    float GetPosition() const { return m_position.load(std::memory_order_relaxed); }
    // Sets both input targets from the position (two inputs only).
    void UpdateCueMix();
    float GetTargetGain(int input) const;

    // Published outputs and persistence: the position (float) and split cue (0 or 1).
    float GetPositionOutput() const { return GetPosition(); }
    int GetSplitOutput() const { return IsSplitCue() ? 1 : 0; }
    void SetPersistKey(const char16_t* key);
    const char16_t* GetPersistKey() const { return m_persistKey; }
    // The key the position output is stored under: the persist key with flag 1, or without one the
    // node's name with flag 0 (never stored).
    const char16_t* GetPositionPersistKey(int* persist) const;
    void SetDefaultValue(float value) { m_defaultValue = value; }
    float GetDefaultValue() const { return m_defaultValue; }

    // Thread: main. Each leaves the previous event of its kind (and its output) and registers for
    // `event` at (deck, deck set; -1 = every deck). Position and relative: apply the stored value and
    // publish the position. Split: publishes the split state, applies nothing. Solo: receiver only.
    void BindPositionEvent(int event, int deck, int deckSet);
    void BindRelativeEvent(int event, int deck, int deckSet);
    void BindSplitEvent(int event, int deck, int deckSet);
    void BindSoloEvent(int event, int deck, int deckSet);

    // Every bound control; never handled (other receivers of the event still run).
    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    // Only for the position output: GetPositionPersistKey.
    char16_t* GetPersistKey(int outputId, int deck, int property, int* persist) override;
    bool IsFloatOutput(int) override { return true; }
    float GetDefaultValue(int) override { return m_defaultValue; }

    // Thread: audio. Pulls every input and writes the mix into `block`.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: at rest when every input is and the gains are finite (the sum of silent
    // inputs is +0 whatever their sign); the ramps move on as in ProcessBuffer.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;
    // Thread: audio. With two inputs: the target gain of input 1 (`selector`) or input 0, its ramp
    // advanced by `frames` steps. Otherwise 1.
    float GetBlockGain(float* step, int frames, bool selector) noexcept override;

private:
    enum BindingKind { kPositionBinding, kRelativeBinding, kSplitBinding, kSoloBinding, kBindingCount };
    // One bound event; the address is written on the main thread only while nothing is registered.
    struct Binding {
        std::atomic<int> event{-1};
        int deck = -1;
        int deckSet = 0;
        bool output = false;
    };
    void Bind(BindingKind kind, int event, int deck, int deckSet, bool applyStored, bool output);
    void Unbind(BindingKind kind);
    bool IsEvent(BindingKind kind, int event) const
    {
        return event >= 0 && m_bindings[kind].event.load(std::memory_order_relaxed) == event;
    }

    // Thread: audio.
    // Two inputs: takes this block's targets and starts a new ramp when they moved.
    void BeginBlockRamps() noexcept;
    void UpdateRamp(int input, int changes) noexcept;
    void Advance(int input) noexcept;

    const int m_inputCount;
    CAudioProcessingComponent** m_inputs;
    float* m_scratch;  // one block of kMaxBlockFrames, allocated with the mixer
    std::atomic<bool> m_split{false};
    std::atomic<float> m_position{0.5f};
    float m_width = 0.9f;
    std::atomic<float> m_target[2] = {1.0f, 1.0f};
    std::atomic<int> m_changeCount[2] = {0, 0};
    std::atomic<bool> m_solo{false};
    std::atomic<int> m_soloInput{0};
    char16_t* m_persistKey = nullptr;
    float m_defaultValue = 1.0f;
    Binding m_bindings[kBindingCount];

    // Audio thread only.
    float m_current[2] = {1.0f, 1.0f};
    float m_step[2] = {0.0f, 0.0f};
    float m_rampTarget[2] = {0.0f, 0.0f};
    float m_blockTarget[2] = {1.0f, 1.0f};
};
