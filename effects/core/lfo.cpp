#include "effects/core/lfo.h"

#include <cmath>

// ---- lfo, control side

lfo::lfo() : spare(new lfo_spec) {}

lfo::~lfo()
{
    delete spare;
    delete retired;
}

void lfo::SetSpec(const processor_spec* set)
{
    processor::SetSpec(set);
    lfo_spec* fresh = spare ? nullptr : new lfo_spec;
    spec_lock.Lock();
    processor_spec* old = retired;
    retired = nullptr;
    if (!spare) {
        spare = fresh;
        fresh = nullptr;
    }
    spec_lock.Unlock();
    delete old;
    delete fresh;
}

void lfo::SetOption(bool)
{
    lfo_spec set;
    spec_lock.Lock();
    if (auto* held = dynamic_cast<lfo_spec*>(current_spec))
        held->copy_fields_to(&set);
    spec_lock.Unlock();
    set.restart = 1;
    SetSpec(&set);
}

// ---- lfo, audio thread

bool lfo::offer_spec(lfo_spec set, const double* phase_if_held_differs) noexcept
{
    if (!spec_lock.TryLock())
        return false;
    auto* held = dynamic_cast<lfo_spec*>(current_spec);
    if (held && phase_if_held_differs && held->phase != *phase_if_held_differs)
        set.phase = *phase_if_held_differs;
    // A restart asked for by switching the effect on and not yet carried out stays asked for: the
    // effect's own set, arriving in the same block, must not swallow it.
    if (held && held->restart > 0)
        set.restart = held->restart;
    if (held && *held == set) {
        spec_lock.Unlock();
        return true;
    }
    if (!held) {
        // The LFO holds no set or one of another class: move in the spare, which the control side
        // replaces at its next SetSpec; the other set waits there to be freed.
        if (!spare || retired) {
            spec_lock.Unlock();
            return false;
        }
        retired = current_spec;
        held = spare;
        spare = nullptr;
        current_spec = held;
    }
    *held = set;
    spec_present.store(true, std::memory_order_release);
    spec_pending.store(true, std::memory_order_release);
    spec_lock.Unlock();
    return true;
}

void lfo::sine_setup(int32_t rate, float f) noexcept
{
    sine.period = static_cast<double>(rate) / static_cast<double>(f);
    sine.increment = 2.0 * M_PI / sine.period;
    sine.sin_increment = std::sin(sine.increment);
    sine.cos_increment = std::cos(sine.increment);
    if (rate == sine.last_rate)
        return;
    sine.last_rate = rate;
    sine.s = std::sin(sine.increment);
    sine.c = std::cos(sine.increment);
}

void lfo::triangle_advance() noexcept
{
    triangle.position += triangle.step;
    if (triangle.position > 1.0) {
        triangle.position = 2.0 - triangle.position;
        triangle.step = -triangle.step;
    }
    if (triangle.position < 0.0) {
        triangle.position = -triangle.position;
        triangle.step = -triangle.step;
    }
}

namespace {

// How many one-sample steps a phase of `p` cycles stands for on a period of `period` samples: the
// steps a countdown from p (limited to 0..1) by 1 / period takes to reach 0.
double PhaseSteps(double p, float period)
{
    double k = p > 1.0 ? 1.0 : (p > 0.0 ? p : 0.0);
    if (k <= 0.0)
        return 0.0;
    return std::ceil(k * static_cast<double>(period));
}

}  // namespace

void lfo::triangle_setup(int32_t rate, float f, double p) noexcept
{
    triangle.rate = rate;
    float period = static_cast<float>(rate) / f;
    triangle.step = 2.0 / period;
    if (!(period > 0.0f) || !std::isfinite(period))
        return;
    // The phase moves the triangle on by p x period samples. A slow sweep has millions of them, so the
    // walk is done in one go: the rising ramp unfolded, then folded back into 0..1.
    double n = PhaseSteps(p, period);
    if (n <= 0.0)
        return;
    double unfolded = triangle.position + n * triangle.step;
    double w = std::fmod(unfolded, 2.0);
    if (w < 0.0)
        w += 2.0;
    double rise = std::fabs(triangle.step);
    if (w <= 1.0) {
        triangle.position = w;
        triangle.step = rise;
    } else {
        triangle.position = 2.0 - w;
        triangle.step = -rise;
    }
}

void lfo::sawtooth_setup(int32_t rate, float f, double p) noexcept
{
    sawtooth.rate = rate;
    float period = static_cast<float>(rate) / f;
    sawtooth.period = period;
    sawtooth.counter = 0.0;
    sawtooth.step = 1.0 / period;
    sawtooth.value = 1.0;
    if (!(period > 0.0f) || !std::isfinite(period))
        return;
    // The phase walks the set-up's own ramp p x period samples on: a wrap above 1, a rise of one step
    // per sample, and near the end of each period a fall of the amplitude over the fall length. The
    // walk goes run by run, each run one branch, so that a slow sweep costs no more than a fast one.
    double remaining = PhaseSteps(p, period);
    const double top = sawtooth.period;
    const double fallFrom = top - sawtooth.fall_length;
    const double fallStep = sawtooth.amplitude / sawtooth.fall_length;
    while (remaining > 0.0) {
        double c = sawtooth.counter;
        double run;
        if (sawtooth.value > 1.0) {
            sawtooth.value -= 1.0;
            run = 1.0;
        } else if (c > fallFrom) {
            // Falls until the counter passes the period, that step included.
            double toWrap = c > top ? 1.0 : std::floor(top - c) + 2.0;
            run = std::min(remaining, toWrap);
            sawtooth.value -= run * fallStep;
            sawtooth.counter = run == toWrap ? -1.0 : c + run - 1.0;
        } else {
            // Rises until the fall begins or the value passes 1.
            double byCounter = std::floor(fallFrom - c) + 1.0;
            double byValue = std::floor((1.0 - sawtooth.value) / sawtooth.step) + 1.0;
            run = std::min(remaining, byCounter);
            if (byValue >= 1.0 && byValue < run)
                run = byValue;
            sawtooth.value += run * sawtooth.step;
            sawtooth.counter = c + run - 1.0;
        }
        if (!std::isfinite(sawtooth.value)) {
            sawtooth.counter = 0.0;
            return;
        }
        double last = sawtooth.counter;
        sawtooth.counter = last > top ? 0.0 : last + 1.0;
        remaining -= run;
    }
}

void lfo::apply_spec() noexcept
{
    auto* set = dynamic_cast<lfo_spec*>(current_spec);
    if (!set)
        return;
    sample_rate = set->sample_rate;
    range = set->maximum - set->minimum;
    minimum = set->minimum;
    shape = set->shape;
    if (shape != 2 && shape != 5)
        triangle_phase_set = false;
    float f = static_cast<float>(set->frequency);
    const bool restarted = set->restart > 0;
    if (restarted) {
        sine.s = 0.0;
        sine.c = 1.0;
        sine.counter = 0;
        triangle.position = 0.0;
        sawtooth.value = 0.0;
        sawtooth.counter = 0.0;
        pulse.counter = 0.0;
        set->restart = 0;
    }
    switch (shape) {
    case 1:
        sine_setup(sample_rate, f);
        sine.amplitude = range;
        sine.offset = minimum;
        break;
    case 2:
    case 5: {
        // The phase is an offset from the start of the sweep: it moves the triangle when the sweep
        // starts (first set, restart, another shape before) or the phase itself changes. A new rate
        // alone goes on from where the triangle stands; stepping again would jump a stereo sweep's
        // offset channel a fraction of a cycle at every tempo change.
        const bool offsetHeld = triangle_phase_set && !restarted && triangle_phase == set->phase;
        triangle_setup(sample_rate, f, offsetHeld ? 0.0 : set->phase);
        triangle_phase = set->phase;
        triangle_phase_set = true;
        triangle.amplitude = range;
        triangle.offset = minimum;
        break;
    }
    case 3:
        sawtooth_setup(sample_rate, f, set->phase);
        sawtooth.amplitude = range;
        sawtooth.offset = minimum;
        break;
    case 4:
        pulse.rate = sample_rate;
        pulse.period = static_cast<float>(sample_rate) / f;
        pulse.counter = 0.0;
        pulse.amplitude = range;
        pulse.offset = minimum;
        break;
    default:  // 0 and anything above 5
        sine_setup(sample_rate, f);
        sine.amplitude = 2.0 * range;
        sine.offset = minimum;
        break;
    }
}

void lfo::process_block(float* out, int count) noexcept
{
    switch (shape) {
    case 2:
    case 5:
        for (int i = 0; i < count; ++i) {
            out[i] = static_cast<float>(triangle.position * triangle.amplitude + triangle.offset);
            triangle_advance();
        }
        if (shape == 5) {
            float r = static_cast<float>(range);
            float m = static_cast<float>(minimum);
            // A flat range has no flanks to square: the output stays at the minimum.
            if (r == 0.0f) {
                for (int i = 0; i < count; ++i)
                    out[i] = m;
            } else {
                for (int i = 0; i < count; ++i) {
                    float u = (out[i] - m) / r;
                    out[i] = u * u * r + m;
                }
            }
        }
        return;
    case 3:
        for (int i = 0; i < count; ++i) {
            out[i] = static_cast<float>(sawtooth.value * sawtooth.amplitude + sawtooth.offset);
            sawtooth.value -= sawtooth.step;
            if (sawtooth.value < 0.0)
                sawtooth.value += 1.0;
        }
        return;
    case 4: {
        const double p = pulse.period;
        const double e = pulse.edge_length;
        for (int i = 0; i < count; ++i) {
            double g = pulse.counter;
            if (g < p / 2.0 - e) {
                pulse.value = 1.0;
            } else if (g < p / 2.0) {
                pulse.value -= pulse.amplitude / e;
            } else if (g < p - e) {
                pulse.value = 1.0 - pulse.amplitude;
            } else {
                pulse.value += pulse.amplitude / e;
            }
            out[i] = static_cast<float>(pulse.value);
            pulse.counter = g > p ? 0.0 : g + 1.0;
        }
        return;
    }
    default:
        break;
    }
    // Sine shapes: rotate a (sine, cosine) pair by the increment; a library call only when rounding drift
    // pushes the cosine out of -1..1.
    for (int i = 0; i < count; ++i) {
        float v = (static_cast<float>(sine.c) + 1.0f) * 0.5f;
        out[i] = static_cast<float>(v * sine.amplitude + sine.offset);
        if (sine.c > 1.0 || sine.c < -1.0) {
            double angle = static_cast<double>(sine.counter) * sine.increment;
            sine.s = std::sin(angle);
            sine.c = std::cos(angle);
        }
        double c = sine.c * sine.cos_increment - sine.s * sine.sin_increment;
        double s = sine.s * sine.cos_increment + sine.c * sine.sin_increment;
        sine.c = c;
        sine.s = s;
        ++sine.counter;
    }
    if (shape == 0) {
        for (int i = 0; i < count; ++i)
            out[i] = -std::fabs(out[i]);
    }
}

// ---- lfo_user

void lfo_user::SetOption(bool on)
{
    if (on && !retrigger)
        modulator.SetOption(true);
    retrigger = on;
    option_on.store(on, std::memory_order_relaxed);
}

void lfo_user::set_lfo_spec(const lfo_spec& set, const double* phase_if_held_differs) noexcept
{
    lfo_offer = set;
    lfo_offer_has_phase = phase_if_held_differs != nullptr;
    lfo_offer_phase = phase_if_held_differs ? *phase_if_held_differs : 0.0;
    lfo_offer_pending = true;
    deliver_lfo_spec();
}

void lfo_user::deliver_lfo_spec() noexcept
{
    if (!lfo_offer_pending)
        return;
    if (modulator.offer_spec(lfo_offer, lfo_offer_has_phase ? &lfo_offer_phase : nullptr))
        lfo_offer_pending = false;
}

void lfo_user::ProcessSamples(float* samples, int count) noexcept
{
    if (!run_gate())
        return;
    if (!samples || count <= 0)
        return;
    while (count > 0) {
        int n = count < chunk_samples ? count : chunk_samples;
        deliver_lfo_spec();
        modulator.ProcessSamples(modulation, n);
        process_block(samples, n);
        samples += n;
        count -= n;
    }
}
