/*
 * Scales a signal by an LFO whose settings are derived from the effect's spec. Control calls build
 * a complete spec and hand it to SetSpec; apply_spec turns it into a depth glide and an LFO set,
 * and process_block combines both per sample. The stereo form passes tempo changes on to its two
 * channels.
 */
#include "effects/processors/tremolo.h"

#include <cmath>

tremolo::tremolo() : tremolo(nullptr) {}

tremolo::tremolo(const processor_spec* set)
{
    tremolo_spec defaults;
    SetSpec(set ? set : &defaults);
}

void tremolo::NoteDurationChanged()
{
    tremolo_spec set;
    spec_lock.Lock();
    // The held fields are carried over so that only the rate changes and depth and waveform stay.
    if (auto* held = dynamic_cast<tremolo_spec*>(current_spec))
        held->copy_fields_to(&set);
    spec_lock.Unlock();
    set.lfo_rate = GetNoteFrequency(note_duration);
    SetSpec(&set);
}

void tremolo::apply_spec() noexcept
{
    double rate = static_cast<double>(0.1f);
    int32_t sampleRate = 0;
    if (auto* set = dynamic_cast<tremolo_spec*>(current_spec)) {
        sampleRate = set->sample_rate;
        float w = std::trunc(set->waveform);
        // Converting a float outside the int32_t range is undefined, so such values, and NaN,
        // which fails both comparisons, become -1 and end as the default shape.
        waveform = w >= -2147483648.0f && w < 2147483648.0f ? static_cast<int32_t>(w) : -1;
        depth_ramp.Start(set->depth, &depth, kGlideSamples);
        rate = set->lfo_rate;
    }
    if (!lfo_given) {
        // The LFO's first set: it runs between 0 and 1.
        lfo_settings = lfo_spec();
        lfo_settings.minimum = 0.0;
        lfo_settings.maximum = 1.0;
        lfo_given = true;
    }
    // Also the first set chooses the waveform: a tremolo selected with its knobs set before its first
    // block plays the waveform its knob shows, not a pulse.
    lfo_settings.frequency = rate;
    // Without a positive rate the LFO keeps the sample rate it was last given.
    if (sampleRate > 0)
        lfo_settings.sample_rate = sampleRate;
    lfo_settings.phase = waveform == 2 ? 1.0 : 0.0;
    switch (waveform) {
    case 0:
        lfo_settings.shape = 4;
        break;
    case 2:
    case 3:
        lfo_settings.shape = 3;
        break;
    case 4:
        lfo_settings.shape = 1;
        break;
    default:
        lfo_settings.shape = 2;
        break;
    }
    set_lfo_spec(lfo_settings);
}

void tremolo::process_block(float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        depth_ramp.Advance();
        // With depth 0.5 the gain runs from 0.5 at modulation 0 to 1 at modulation 1.
        samples[i] = (1.0f - depth + depth * modulation[i]) * samples[i];
    }
}

stereo_tremolo::stereo_tremolo(int32_t rate)
{
    tremolo_spec defaults;
    defaults.sample_rate = rate;
    make_channels<tremolo>(nullptr, defaults);
}

void stereo_tremolo::NoteDurationChanged()
{
    for (CEffect* channel : {left, right})
        if (auto* synced = dynamic_cast<UsesNoteDuration*>(channel)) {
            // The channel computes its rate from its own note_duration, so this is set before the
            // call.
            synced->note_duration = note_duration;
            synced->NoteDurationChanged();
        }
}
