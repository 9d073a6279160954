/*
 * Scales samples in place through a repeating cycle of gain phases, each counted in samples. A new
 * spec is copied into plain members by apply_spec, and process_block works from those alone.
 * Phase, counter and ramp outlive a call, so a phase cut off by the end of one block resumes in
 * the next.
 */
#include "effects/processors/slicer.h"

slicer::slicer()
{
    slicer_spec defaults;
    SetSpec(&defaults);
}

slicer::slicer(const processor_spec* set) : fade_in_samples(50), hold_samples(10000), fade_out_samples(50)
{
    SetSpec(set);
}

void slicer::SetParam1(float x)
{
    slicer_spec set;
    spec_lock.Lock();
    if (current_spec)
        current_spec->copy_to(&set);
    spec_lock.Unlock();
    // x = 0 gives 1, so nothing is cut; x = 1 gives 0.1.
    set.level = 1.0f - 0.9f * x;
    SetSpec(&set);
}

void slicer::apply_spec() noexcept
{
    auto* set = dynamic_cast<slicer_spec*>(current_spec);
    if (!set)
        return;
    fade_in_samples = static_cast<uint32_t>(set->fade_in_samples);
    fade_out_samples = static_cast<uint32_t>(set->fade_out_samples);
    hold_samples = static_cast<uint32_t>(set->hold_samples);
    level = set->level;
    open_samples = static_cast<uint32_t>(set->open_samples);
    phase = set->start_phase;
}

void slicer::process_block(float* samples, int count) noexcept
{
    // A cycle can start in the low phase through start_phase. The fade up that follows must still
    // begin at level, which otherwise only the end of the fade down puts into ramp.
    if (phase == 1)
        ramp = level;
    int i = 0;
    // The sample at which a phase reaches its length is processed again as the next phase's first; a
    // sample handed on through a whole cycle (every length 0 or 1) moves on, so the loop always ends.
    int handedOn = 0;
    while (i < count) {
        if (handedOn > 4) {
            handedOn = 0;
            ++i;
            continue;
        }
        float& x = samples[i];
        switch (phase) {
        case 0: {
            // A length of 0 makes this quotient useless, but the first count then ends the phase
            // before it is added. With length 4 and level 0 the gains are 1, 0.5625, 0.25 and
            // 0.0625, and the fourth sample is then also multiplied by level.
            float step = (1.0f - level) / static_cast<float>(fade_out_samples);
            x *= (1.0f - ramp) * (1.0f - ramp);
            if (++counter >= fade_out_samples) {
                phase = 1;
                counter = 0;
                ramp = level;
                ++handedOn;
                continue;
            }
            ramp += step;
            break;
        }
        case 1:
            x *= level;
            if (++counter >= hold_samples) {
                phase = 2;
                counter = 0;
                ++handedOn;
                continue;
            }
            break;
        case 2: {
            float step = (1.0f - level) / static_cast<float>(fade_in_samples);
            x *= ramp * ramp;
            if (++counter >= fade_in_samples) {
                phase = 3;
                counter = 0;
                ++handedOn;
                continue;
            }
            ramp += step;
            break;
        }
        case 3:
            if (++counter >= open_samples) {
                phase = 0;
                counter = 0;
                ramp = 0.0f;
                ++handedOn;
                continue;
            }
            break;
        default:
            break;
        }
        handedOn = 0;
        ++i;
    }
}
