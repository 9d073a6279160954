#pragma once
// The graph node of every effect and its small mix-ins. An effect has three knob parameters (0..1), a
// tempo, an option switch, a reset request and the entry point for a new parameter set.
//
// Control side: the thread that delivers the FX unit's messages (SetSpec, SetParam*, SetBPM, SetOption,
// CheckReset, note durations). Audio side: the thread that renders the graph (ProcessBuffer,
// ProcessSamples). Plain knob values, tempo and the reset flag are relaxed atomics: a block sees either
// the old or the new value, no ordering between them is needed.

#include <atomic>
#include <cstdint>

#include "audio/graph/audio_processing_component.h"
#include "effects/core/note_duration.h"

class processor_spec;

// The three knob parameters of an effect.
class AdjustableParams {
public:
    virtual ~AdjustableParams() = default;
    // Thread: control.
    virtual void SetParam1(float) {}
    virtual void SetParam2(float) {}
    virtual void SetParam3(float) {}

    // 0 at construction. The FX unit may also write param2 and param3 directly (values inside 0..1).
    std::atomic<float> param1{0.0f};
    std::atomic<float> param2{0.0f};
    std::atomic<float> param3{0.0f};
};

// Something that takes a new parameter set.
class ChangeableSpec {
public:
    virtual ~ChangeableSpec() = default;
    // Thread: control. Copies `set`; the caller keeps ownership of its argument.
    virtual void SetSpec(const processor_spec* set) = 0;
};

// Whether an object clears its running state on request. The default answers no and does nothing.
class CResetCheck {
public:
    virtual bool NeedsReset() { return false; }
    virtual void Reset() {}
    virtual ~CResetCheck() = default;
};

// An effect whose running state can be cleared: Reset only marks the request; the effect clears its
// state at the start of its next block on the audio thread.
class ResettableState : public virtual CResetCheck {
public:
    bool NeedsReset() override { return true; }
    // Thread: any.
    void Reset() override { reset_pending.store(true, std::memory_order_relaxed); }
    ~ResettableState() override = default;
    // Thread: audio. Clears the effect's running state.
    virtual void ResetState() noexcept = 0;

    // Thread: audio. Carries out a pending reset. Returns: true when it did.
    bool run_pending_reset() noexcept
    {
        if (!reset_pending.load(std::memory_order_relaxed))
            return false;
        reset_pending.store(false, std::memory_order_relaxed);
        ResetState();
        return true;
    }

    std::atomic<bool> reset_pending{false};
};

// A tempo-synced effect: it holds a note duration and recomputes what depends on it.
class UsesNoteDuration {
public:
    virtual ~UsesNoteDuration() = default;
    // Thread: control. Called after `note_duration` (or the tempo) was changed.
    virtual void NoteDurationChanged() = 0;

    NoteDuration note_duration = NoteDuration::Default();  // control side only
};

// A node that takes a tempo (the insert host).
class ChangeableBPM {
public:
    virtual ~ChangeableBPM() = default;
    virtual void SetBPM(float bpm) = 0;
};

class CEffect : public CAudioProcessingComponent,
                public AdjustableParams,
                public ChangeableSpec,
                public virtual CResetCheck {
public:
    CEffect() = default;
    ~CEffect() override = default;

    // Thread: control.
    void SetSpec(const processor_spec* set) override = 0;
    virtual void SetBPM(float newBpm) { bpm.store(newBpm, std::memory_order_relaxed); }
    virtual void SetOption(bool on) {}
    // Thread: any. Asks the reset part; a resettable effect clears its state at its next block.
    void CheckReset();
    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float) override {}

    float GetBPM() const { return bpm.load(std::memory_order_relaxed); }
    // Returns: the frequency in Hz of one note duration `d` at the effect's tempo.
    float GetNoteFrequency(const NoteDuration& d) const { return static_cast<float>(d.Frequency(GetBPM())); }

    // Thread: audio. Hands the interleaved block to ProcessSamples as 2 x frames samples.
    // Returns: `block`.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. The effect's processing of `count` samples in place; the base does nothing.
    virtual void ProcessSamples(float* samples, int count) noexcept {}

    // Catalogue id; written by the creator right after construction, -1 until then.
    std::atomic<int32_t> effect_id{-1};

protected:
    std::atomic<float> bpm{120.0f};
};
