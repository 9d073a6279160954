#pragma once
// Makes a stereo graph effect out of two one-channel processors: each interleaved block is split into a
// left and a right buffer in chunks of at most 3072 frames, both processors run, and the result is
// interleaved back. The parameter set carries one sub-set per channel.

#include "effects/core/processor.h"

class stereo_processor_spec : public processor_spec {
public:
    stereo_processor_spec() = default;
    stereo_processor_spec(const stereo_processor_spec& other);
    stereo_processor_spec& operator=(const stereo_processor_spec&) = delete;
    ~stereo_processor_spec() override;

    processor_spec* clone() const override { return new stereo_processor_spec(*this); }
    // Stores a clone of each non-null argument in place of the sub-set it replaces; null leaves that
    // side unchanged.
    void set_channel_specs(const processor_spec* left, const processor_spec* right);

    processor_spec* left_spec = nullptr;   // owned, may be null
    processor_spec* right_spec = nullptr;  // owned, may be null
};

class stereo_processor : public processor {
public:
    static constexpr int kChunkFrames = 3072;

    stereo_processor();
    ~stereo_processor() override;

    // Thread: control. A stereo set is cloned and its sub-sets handed to the channels (lock order: the
    // wrapper, then left, then right). Any set, also null or of another class, marks the wrapper pending.
    void SetSpec(const processor_spec* set) override;
    // Thread: control. Forwarded to the channels.
    void SetOption(bool on) override;
    // Thread: control. Stored here and in the channels, whose tempo-synced times follow it.
    void SetBPM(float newBpm) override;
    // Thread: control. Values inside 0..1 are stored in both channels' parameters; others are dropped.
    void SetParam1(float value) override;
    void SetParam2(float value) override;
    void SetParam3(float value) override;
    // Thread: control. Refreshes the stored stereo set from the channels' sets, then returns it.
    const processor_spec* get_spec() override;

    CEffect* left_channel() const { return left; }
    CEffect* right_channel() const { return right; }

protected:
    void on_spec_changed() override;
    // Thread: audio. Nothing to copy: the channels apply their own sets.
    void apply_spec() noexcept override {}
    // Thread: audio. Splits the block in chunks and runs both channels.
    void process_block(float* samples, int count) noexcept override;
    // Thread: audio.
    virtual void process_channels(int frames) noexcept;
    virtual void interleave_out(int frames, float* samples) noexcept;
    virtual void deinterleave_in(int frames, const float* samples) noexcept;

    // Thread: control (construction). Takes ownership of the channel processors.
    void set_channels(CEffect* newLeft, CEffect* newRight);
    // Thread: control (construction). Makes the two channels of a wrapper around `Mono`: from the
    // halves of `set` when it is a stereo set whose halves are both `MonoSpec`, else both from
    // `defaults`; then hands the pair over as the wrapper's set.
    template <typename Mono, typename MonoSpec>
    void make_channels(const processor_spec* set, const MonoSpec& defaults)
    {
        const processor_spec* leftSet = &defaults;
        const processor_spec* rightSet = &defaults;
        if (auto* stereo = dynamic_cast<const stereo_processor_spec*>(set)) {
            if (dynamic_cast<const MonoSpec*>(stereo->left_spec) && dynamic_cast<const MonoSpec*>(stereo->right_spec)) {
                leftSet = stereo->left_spec;
                rightSet = stereo->right_spec;
            }
        }
        set_channels(new Mono(leftSet), new Mono(rightSet));
        stereo_processor_spec both;
        both.set_channel_specs(leftSet, rightSet);
        SetSpec(&both);
    }
    // Thread: audio. Replaces samples that are not finite numbers with silence before the channels see
    // them: one such sample from a source would otherwise stay in an effect's lines and feedback for good.
    static void clear_non_numbers(float* samples, int count) noexcept;
    // Thread: audio. Runs a whole block through the single processor of the whole-block wrappers.
    void process_whole_block(float* samples, int count) noexcept;

    CEffect* left = nullptr;
    CEffect* right = nullptr;
    float* left_buffer = nullptr;
    float* right_buffer = nullptr;
    int32_t chunk_frames = kChunkFrames;
};

// A wrapper that processes nothing: every block passes unchanged.
class stereo_null_effect : public stereo_processor {
protected:
    void process_block(float*, int) noexcept override {}
};

// The parts every resettable, tempo-synced wrapper shares: note durations and resets reach the channels.
class stereo_synced_processor : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    // Thread: control. Copies the note duration into each tempo-synced channel and tells it.
    void NoteDurationChanged() override;
    // Thread: audio. Asks each channel to reset at the start of its own processing.
    void ResetState() noexcept override;

protected:
    // Thread: audio. Reset check, then split.
    void process_block(float* samples, int count) noexcept override;
};
