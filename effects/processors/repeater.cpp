/*
 * Loops or reverses recently recorded stereo input in step with an LFO. process_block stores each
 * frame in two ring lines, watches the LFO for the end of its rise and then calls cycle_start,
 * which picks a new capture or a replay by moving the read index. NoteDurationChanged edits a copy
 * of the held set and hands it back; apply_spec carries the set into the audio fields. ResetState
 * leaves flags and a mark that the next cycle start and the playback loop act on.
 */
#include "effects/processors/repeater.h"

#include <cmath>

#include "effects/core/effects_utils.h"

// ---- control side

repeater::repeater() : repeater(nullptr) {}

repeater::repeater(const processor_spec* set)
{
    // The lines are sized once, here. A later set changes the LFO's rate in apply_spec but not
    // `frames`, the wrap point of both indices.
    frames = effects_utils::FramesAtRate(set ? set->sample_rate : 0, kSeconds);
    left_buffer.acquire(static_cast<size_t>(frames));
    right_buffer.acquire(static_cast<size_t>(frames));
    repeater_spec defaults;
    const processor_spec* first = set ? set : &defaults;
    SetSpec(first);
    // The shape is set only here; apply_spec reuses these settings and changes just frequency and
    // rate.
    lfo_settings.shape = 3;
    if (set)
        lfo_settings.sample_rate = set->sample_rate;
    lfo_spec start = lfo_settings;
    modulator.SetSpec(&start);
}

void repeater::NoteDurationChanged()
{
    // The lock covers the copy alone and is released before SetSpec is called.
    spec_lock.Lock();
    auto* held = dynamic_cast<repeater_spec*>(current_spec);
    repeater_spec set;
    bool present = held != nullptr;
    if (held)
        held->copy_fields_to(&set);
    spec_lock.Unlock();
    if (!present)
        return;
    set.cycle_frequency = GetNoteFrequency(note_duration);
    SetSpec(&set);
}

// ---- audio thread

void repeater::apply_spec() noexcept
{
    auto* set = dynamic_cast<repeater_spec*>(current_spec);
    if (!set)
        return;
    wet_ramp.Start(set->wet_level, &wet_level, kGlideSteps);
    repeat_probability = set->repeat_probability;
    aux_value = set->aux_value;
    // Truncated and clamped while still a float, because converting a float beyond the int32_t
    // range is undefined: 3.9 gives 3, 5e9 gives 1000000000.
    float count = std::trunc(set->repeat_count);
    repeat_count = count > 1e9f ? 1000000000 : (count < -1e9f ? -1000000000 : static_cast<int32_t>(count));
    // The LFO runs once per float of the block, two per frame: half the cycle frequency.
    lfo_settings.frequency = static_cast<double>(set->cycle_frequency * 0.5f);
    lfo_settings.sample_rate = set->sample_rate;
    set_lfo_spec(lfo_settings);
}

void repeater::ResetState() noexcept
{
    if (reverse) {
        pending_captures = 2;
        // The backward playback may reach past the new recording; what lies there is silence, not the
        // audio from before the reset. Marked instead of cleared: clearing 16 seconds here would stall
        // the block.
        reset_active = true;
        reset_mark = write_index;
        written_since_reset = 0;
    }
    start_pending = true;
    playing = false;
}

// After a reset in reverse mode pending_captures goes 2, 1, 0: the first cycle records while the
// input passes unchanged, the second sets `playing` and reads backwards from its own start into
// the first recording. A capture counts as one of the repeat_count cycles: with 4, three cycles
// that may replay follow it, then the next start captures again.
void repeater::cycle_start() noexcept
{
    bool capture = false;
    if (start_pending || (reverse && pending_captures > 0)) {
        if (pending_captures == 1)
            playing = true;
        start_pending = false;
        repeats_done = 0;
        --pending_captures;
        capture = true;
    } else if (repeat_count > 0 && repeats_done >= repeat_count) {
        repeats_done = 0;
        capture = true;
    } else {
        float r = static_cast<float>(random.next());
        // The draw is compared with the probability scaled by 2^31: 0.25 gives a threshold of
        // 536870912, and at 0 no non-negative draw passes.
        playing = repeat_probability * 2147483648.0f > r;
        read_index = loop_start;
    }
    if (capture) {
        loop_start = write_index;
        capture_frozen = false;
        read_index = write_index;
    }
    if (repeat_count > 0)
        ++repeats_done;
}

void repeater::process_block(float* samples, int count) noexcept
{
    float* left = left_buffer.data();
    float* right = right_buffer.data();
    if (!left || !right)
        return;
    run_pending_reset();
    const int blockFrames = count / 2;
    for (int i = 0; i < blockFrames; ++i) {
        float* frame = samples + 2 * i;
        const float inL = frame[0];
        const float inR = frame[1];
        // The LFO made two values per frame; every second one follows the cycle frame by frame.
        const float m = modulation[2 * i];
        if (i & 1)
            wet_ramp.Advance();
        // The direct gain is 1 up to a wet level of 0.5, then falls: 0.75 gives 0.5, 1 gives 0.
        const float dry = wet_level < 0.5f ? 1.0f : (wet_level - 0.5f) * -2.0f + 1.0f;
        const float step = m - previous_lfo;
        const bool option = option_on.load(std::memory_order_relaxed);
        if (option && !previous_retrigger)
            start_pending = true;
        previous_retrigger = option;
        // The first step that no longer rises marks the cycle, so it starts one frame after the
        // sawtooth's upward jump.
        if (previous_step > 0.0f && step <= 0.0f)
            cycle_start();
        previous_step = step;
        // Stored before the read below: in a forward capture cycle both indices are equal, so
        // playback hears the frame just written.
        if (!capture_frozen) {
            left[write_index] = inL;
            right[write_index] = inR;
            // Recording moves on slot by slot from the mark; once it went round, nothing old is left.
            if (reset_active && ++written_since_reset >= frames)
                reset_active = false;
        }
        if (playing) {
            float heardL = left[read_index];
            float heardR = right[read_index];
            if (reset_active) {
                // Distance from the mark in recording order. With 705600 frames, mark 705000 and
                // read index 100 it is -704900 + 705600 = 700, audible once 701 slots are
                // rewritten.
                int32_t since = read_index - reset_mark;
                if (since < 0)
                    since += frames;
                if (since >= written_since_reset)
                    heardL = heardR = 0.0f;
            }
            frame[0] = heardL * wet_level + inL * dry;
            frame[1] = heardR * wet_level + inR * dry;
        }
        if (reverse)
            read_index = read_index == 0 ? frames - 1 : read_index - 1;
        else
            read_index = read_index + 1 >= frames ? 0 : read_index + 1;
        if (!capture_frozen)
            ++write_index;
        // Recording stops at the end of the line until cycle_start captures again, then from slot
        // 0.
        if (write_index >= frames) {
            write_index = 0;
            capture_frozen = true;
        }
        previous_lfo = m;
    }
}

// ---- wrappers

stereo_repeater::stereo_repeater(int32_t rate)
{
    repeater_spec first;
    first.sample_rate = rate;
    set_channels(new repeater(&first), nullptr);
}

stereo_reverser::stereo_reverser(int32_t rate)
{
    repeater_spec first;
    first.sample_rate = rate;
    auto* single = new repeater(&first);
    // Set before the processor is handed over, so no block runs in forward mode first.
    single->set_reverse(true);
    set_channels(single, nullptr);
}
