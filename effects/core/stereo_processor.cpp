/*
 * Wraps two one-channel effects as one stereo effect. Parameter sets travel down from SetSpec to
 * the channels, and get_spec gathers the channels' current sets back into the stored one. On the
 * audio side process_block cleans the input, then passes it chunk by chunk through left_buffer and
 * right_buffer, writing the result over the input. The synced variant also passes on note
 * durations and resets.
 */
#include "effects/core/stereo_processor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// ---- stereo_processor_spec

stereo_processor_spec::stereo_processor_spec(const stereo_processor_spec& other)
    : processor_spec(other), left_spec(other.left_spec ? other.left_spec->clone() : nullptr),
      right_spec(other.right_spec ? other.right_spec->clone() : nullptr)
{
}

stereo_processor_spec::~stereo_processor_spec()
{
    delete left_spec;
    delete right_spec;
}

void stereo_processor_spec::set_channel_specs(const processor_spec* left, const processor_spec* right)
{
    // Passing the sub-set already stored changes nothing. Otherwise the clone is made before the
    // delete, so an allocation that throws leaves the old sub-set in place.
    if (left && left != left_spec) {
        processor_spec* copy = left->clone();
        delete left_spec;
        left_spec = copy;
    }
    if (right && right != right_spec) {
        processor_spec* copy = right->clone();
        delete right_spec;
        right_spec = copy;
    }
}

// ---- stereo_processor, control side

stereo_processor::stereo_processor() : left_buffer(new float[kChunkFrames]()), right_buffer(new float[kChunkFrames]())
{
}

stereo_processor::~stereo_processor()
{
    delete[] left_buffer;
    delete[] right_buffer;
    delete left;
    delete right;
}

// Takes no lock, so it must run before the audio thread uses the wrapper. The arguments must not
// be the channels already held, since those are deleted first.
void stereo_processor::set_channels(CEffect* newLeft, CEffect* newRight)
{
    delete left;
    delete right;
    left = newLeft;
    right = newRight;
}

void stereo_processor::SetSpec(const processor_spec* set)
{
    // The cast gives null both for a null set and for another class. Either way the current set
    // stays, and a wrapper that never had a set keeps its gate closed because spec_present is not
    // raised.
    const auto* stereo = dynamic_cast<const stereo_processor_spec*>(set);
    processor_spec* clone = stereo ? stereo->clone() : nullptr;
    processor_spec* old = nullptr;
    spec_lock.Lock();
    if (clone) {
        old = current_spec;
        current_spec = clone;
        auto* held = static_cast<stereo_processor_spec*>(clone);
        // The channels are called with the wrapper's lock held, and a processor channel then takes
        // its own lock. Code that holds a channel's lock must therefore never wait for the
        // wrapper's.
        if (left && held->left_spec)
            left->SetSpec(held->left_spec);
        if (right && held->right_spec)
            right->SetSpec(held->right_spec);
        spec_present.store(true, std::memory_order_release);
    }
    spec_pending.store(true, std::memory_order_release);
    spec_lock.Unlock();
    delete old;
}

// Does the same hand-down for a swap made by processor::SetSpec; the SetSpec of this class does it
// inline and does not call this hook.
void stereo_processor::on_spec_changed()
{
    auto* held = dynamic_cast<stereo_processor_spec*>(current_spec);
    if (!held)
        return;
    if (left && held->left_spec)
        left->SetSpec(held->left_spec);
    if (right && held->right_spec)
        right->SetSpec(held->right_spec);
}

void stereo_processor::SetOption(bool on)
{
    if (left)
        left->SetOption(on);
    if (right)
        right->SetOption(on);
}

void stereo_processor::SetBPM(float newBpm)
{
    CEffect::SetBPM(newBpm);
    if (left)
        left->SetBPM(newBpm);
    if (right)
        right->SetBPM(newBpm);
}

namespace {

void StoreParam(CEffect* left, CEffect* right, std::atomic<float> AdjustableParams::*param, float value)
{
    // Written as a negated range test so that NaN is dropped too, since every comparison with NaN
    // is false. A value of 1.5 is dropped, not clamped to 1.
    if (!(value >= 0.0f && value <= 1.0f))
        return;
    if (left)
        (left->*param).store(value, std::memory_order_relaxed);
    if (right)
        (right->*param).store(value, std::memory_order_relaxed);
}

}  // namespace

void stereo_processor::SetParam1(float value) { StoreParam(left, right, &AdjustableParams::param1, value); }
void stereo_processor::SetParam2(float value) { StoreParam(left, right, &AdjustableParams::param2, value); }
void stereo_processor::SetParam3(float value) { StoreParam(left, right, &AdjustableParams::param3, value); }

const processor_spec* stereo_processor::get_spec()
{
    auto* leftProcessor = dynamic_cast<processor*>(left);
    auto* rightProcessor = dynamic_cast<processor*>(right);
    // The channels' sets are read before the wrapper's lock is taken: the lock order is wrapper, then
    // channel, and a channel's set only changes on this (the control) side.
    const processor_spec* leftSet = leftProcessor ? leftProcessor->get_spec() : nullptr;
    const processor_spec* rightSet = rightProcessor ? rightProcessor->get_spec() : nullptr;
    spec_lock.Lock();
    auto* held = dynamic_cast<stereo_processor_spec*>(current_spec);
    // Replaces the sub-sets inside the stored set, so left_spec and right_spec pointers read from
    // an earlier result may be deleted here even though the outer pointer stays the same. A
    // channel that is not a processor gives null and leaves its side as it was.
    if (held && left && right)
        held->set_channel_specs(leftSet, rightSet);
    const processor_spec* result = current_spec;
    spec_lock.Unlock();
    return result;
}

// ---- stereo_processor, audio thread

void stereo_processor::clear_non_numbers(float* samples, int count) noexcept
{
    // A sample is not finite when its exponent bits are all set; tested on the bits, without a branch,
    // so that the loop runs several samples per instruction.
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        // Infinity, 0x7f800000, matches and is masked to 0; 1.0f, 0x3f800000, does not match and
        // keeps all its bits.
        const uint32_t keep = (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
        bits &= keep;
        std::memcpy(&samples[i], &bits, sizeof bits);
    }
}

void stereo_processor::process_block(float* samples, int count) noexcept
{
    if (!left || !right || !left_buffer || !right_buffer || !samples || count <= 0)
        return;
    clear_non_numbers(samples, count);
    // `count` is in samples, two per frame. A block of 10000 samples runs as 6144 (3072 frames)
    // and then 3856 (1928 frames). An odd last sample has no partner, so it ends the loop without
    // reaching a channel. chunk_frames must stay within 1..kChunkFrames, the size of both buffers.
    while (count > 1) {
        int n = count < 2 * chunk_frames ? count : 2 * chunk_frames;
        int frames = n / 2;
        deinterleave_in(frames, samples);
        process_channels(frames);
        interleave_out(frames, samples);
        samples += 2 * frames;
        count -= 2 * frames;
    }
}

void stereo_processor::process_channels(int frames) noexcept
{
    // Each processor channel passes its own run_gate here and picks up its pending set, which is
    // why the wrapper's apply_spec can be empty. In a long block this happens once per chunk.
    left->ProcessSamples(left_buffer, frames);
    right->ProcessSamples(right_buffer, frames);
}

void stereo_processor::interleave_out(int frames, float* samples) noexcept
{
    if (!samples)
        return;
    for (int i = 0; i < frames; ++i) {
        samples[2 * i] = left_buffer[i];
        samples[2 * i + 1] = right_buffer[i];
    }
}

void stereo_processor::deinterleave_in(int frames, const float* samples) noexcept
{
    if (!samples)
        return;
    for (int i = 0; i < frames; ++i) {
        left_buffer[i] = samples[2 * i];
        right_buffer[i] = samples[2 * i + 1];
    }
}

void stereo_processor::process_whole_block(float* samples, int count) noexcept
{
    if (!left || !samples || count <= 0)
        return;
    clear_non_numbers(samples, count);
    // The left processor gets the samples still interleaved, with `count` in samples and not in
    // frames; the right one is not used.
    left->ProcessSamples(samples, count);
}

// ---- stereo_synced_processor

void stereo_synced_processor::NoteDurationChanged()
{
    for (CEffect* channel : {left, right}) {
        if (auto* synced = dynamic_cast<UsesNoteDuration*>(channel)) {
            // The value is stored before the call so that the channel's handler reads the new
            // duration. Null channels and those without a note duration fail the cast and are
            // skipped.
            synced->note_duration = note_duration;
            synced->NoteDurationChanged();
        }
    }
}

void stereo_synced_processor::ResetState() noexcept
{
    if (left)
        left->CheckReset();
    if (right)
        right->CheckReset();
}

void stereo_synced_processor::process_block(float* samples, int count) noexcept
{
    // Comes before the split so that a reset reaches the channels before they process this block.
    run_pending_reset();
    stereo_processor::process_block(samples, count);
}
