/*
 * Turns knob 1 into the amount or the chance of an effect, and knob 2 into its time, size,
 * resonance or similar character. A knob change writes into the position's stored set and Hand
 * then passes a copy to the effect, so a value set by one knob stays in place when the other one
 * moves, unless both write it. The sets exist only after CreateEffects. Knob 2 also drives the
 * unit's ring display, and the value texts repeat the curves used when applying.
 */
#include "effects/maps/nsfx_effect_map.h"

#include <algorithm>
#include <cmath>

#include "effects/maps/effect_catalogue.h"
#include "effects/processors/braker.h"
#include "effects/processors/crusher.h"
#include "effects/processors/delay.h"
#include "effects/processors/fdn_reverb.h"
#include "effects/processors/filter.h"
#include "effects/processors/flanger.h"
#include "effects/processors/phaser.h"
#include "effects/processors/repeater.h"
#include "effects/processors/ringmod.h"
#include "effects/processors/tremolo.h"

using namespace effect_catalogue;
using namespace effect_knobs;

namespace {

bool IsTimeId(int id)
{
    // The last test is a range over the id numbers, so a new id numbered between kRepeater and
    // kBraker would count as a time effect as well.
    return id == kDelay || id == kPhaser || id == kFlanger || id == kEcho || id == kTremolo ||
           (id >= kRepeater && id <= kBraker);
}

float Rate(const NoteDuration& f, double bpm) { return static_cast<float>(f.Frequency(bpm)); }

}  // namespace

// The twelve ids fill all kMaxPositions places, in position order; a thirteenth would be dropped
// by the base constructor.
CNSFXEffectMap::CNSFXEffectMap()
    : CListEffectMap(EffectMapKind::kNSFX, {kDelay, kEcho, kReverb, kHPF, kLPF, kPhaser, kFlanger, kTremolo, kRepeater,
                                            kReverser, kBraker, kCrusher})
{
}

// Gives eleven levels from 1/127 to 11/127, so the ring value is never 0: x = 0.47 gives k = 4 and
// 5/127, and only x = 1 reaches k = 10.
float CNSFXEffectMap::RingValue(float x)
{
    int k = static_cast<int>(std::trunc(10.0f * std::clamp(x, 0.0f, 1.0f)));
    return static_cast<float>(k + 1) / 127.0f;
}

void CNSFXEffectMap::CreateEffects(IEffectUnit* unit)
{
    for (int p = 0; p < m_count; ++p) {
        // Repeater and reverser start fully wet with a repeat count of 0; knob 1 then sets only
        // their probability.
        bool repeats = m_ids[p] == kRepeater || m_ids[p] == kReverser;
        auto adjust = !repeats ? nullptr : +[](stereo_processor_spec* set) {
            ForSides<repeater_spec>(set, [](repeater_spec& r) {
                r.repeat_count = 0.0f;
                r.wet_level = 1.0f;
            });
        };
        Build(unit, p, m_ids[p], false, true, adjust);
    }
}

char16_t* CNSFXEffectMap::GetParamHeader1(char16_t* buffer, float, int id, int)
{
    return FormatText(buffer, id >= kRepeater && id <= kBraker ? u"CHANCE" : u"FX MIX");
}

char16_t* CNSFXEffectMap::GetParamHeader2(char16_t* buffer, float, int id, int)
{
    // The time effects are sorted out first, so the switch deals only with ids whose second knob
    // is not a beat length.
    if (IsTimeId(id))
        return FormatText(buffer, u"TIME");
    switch (id) {
    case kReverb:
        return FormatText(buffer, u"ROOM SIZE");
    case kHPF:
    case kLPF:
        return FormatText(buffer, u"RESONANCE");
    case kRingmod:
        return FormatText(buffer, u"FREQ");
    case kCrusher:
        return FormatText(buffer, u"SKEW");
    default:
        return FormatText(buffer, u"FX PARAM");
    }
}

char16_t* CNSFXEffectMap::GetParamHeader3(char16_t* buffer, float, int, int) { return FormatText(buffer, u"P3"); }

char16_t* CNSFXEffectMap::GetParamValueText1(char16_t* buffer, float x, int, int)
{
    return FormatText(buffer, u"%3.1f%%", 100.0f * x);
}

char16_t* CNSFXEffectMap::GetParamValueText2(char16_t* buffer, float x, int id, int)
{
    if (IsTimeId(id)) {
        NoteDuration beats = BeatsFromKnob(id, x);
        return FormatText(buffer, u"%d/%d", beats.numerator, beats.denominator);
    }
    switch (id) {
    case kReverb:
        // Shows 1 to 100 for the reverb, while ApplyParam2 stores the plain knob value as the
        // decay: x = 0.47 reads 47.5.
        return FormatText(buffer, u"%3.1f", 99.0f * x + 1.0f);
    case kHPF:
    case kLPF:
        return FormatText(buffer, u"%1.2f", Resonance(x));
    case kRingmod:
        return FormatText(buffer, u"%4.1f Hz", KnobToLogRange(0.1, 10000, x));
    default:
        return FormatText(buffer, u"%3.1f%%", 100.0f * x);
    }
}

char16_t* CNSFXEffectMap::GetParamValueText3(char16_t* buffer, float x, int, int)
{
    return FormatText(buffer, u"%3.1f%%", 100.0f * x);
}

// The values lie just above a step boundary of trunc(11 x): 0.64 gives 7.04 and step 7, 0.73 gives
// 8.03 and step 8, 0.47 gives 5.17 and step 5. Lowering one slightly can select the step before
// it.
float CNSFXEffectMap::GetDefaultParam2(int position, int)
{
    int id = IdAt(position);
    if (id < 0)
        return 0.0f;
    if (id == kDelay || id == kEcho)
        return 0.64f;
    return id == kPhaser || id == kFlanger ? 0.73f : 0.47f;
}

// A position outside the list gets 0.5 here, whereas GetDefaultParam2 gives it 0.
float CNSFXEffectMap::GetDefaultParam3(int position, int)
{
    int id = IdAt(position);
    return id >= kRepeater && id <= kBraker ? 1.0f : 0.5f;
}

void CNSFXEffectMap::ApplyParam1(IEffectUnit* unit, int position)
{
    Target t;
    if (position >= m_count || !GetTarget(unit, position, position, &t))
        return;
    float x = unit->GetParam(1);
    // Splits the knob in halves for the two delays: up to c = 1 the wet level rises, above it the
    // feedback does. For DELAY x = 0.25 gives wet 0.5 without feedback, and x = 0.75 gives wet 1
    // with feedback 0.25.
    float c = 2.0f * x;
    switch (t.id) {
    case kDelay:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = c <= 1.0f ? c : 1.0f;
            s.feedback = c <= 1.0f ? 0.0f : (c - 1.0f) * 0.5f;
        });
        break;
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = s.input_level = c > 1.0f ? 1.0f : c;
            // Feedback ends at 0.685 for x = 1, against 0.5 for DELAY.
            s.feedback = c <= 1.0f ? 0.0f : (c - 1.0f) * 0.685f;
        });
        break;
    case kReverb:
        ForSides<new_fdn_reverb_spec>(t.set, [&](new_fdn_reverb_spec& s) {
            // A crossfade in two halves: first the reverb is added to a full dry signal, then the
            // dry signal is taken away. x = 0.25 gives dry 1 and mix 0.5, x = 0.75 gives dry 0.5
            // and mix 1.
            if (x < 0.5f) {
                s.dry_level = 1.0f;
                s.mix = 2.0f * x;
            } else {
                s.dry_level = 2.0f * (1.0f - x);
                s.mix = 1.0f;
            }
            // Must follow the branches above, since it needs the new dry level; the decay is the
            // one held in the set, which knob 2 writes.
            s.level = ReverbLevel(s.decay, s.dry_level);
            s.wet_level = 1.0f;
        });
        break;
    case kHPF:
    case kLPF: {
        // The sweep runs against that of the fader map: turning up raises the high-pass cutoff and
        // lowers the low-pass cutoff, so more of the signal is removed.
        float k = t.id == kHPF ? KnobToLogRange(20, 16000, x) : KnobToLogRange(22000, 40, x);
        ForSides<filter_spec>(t.set, [&](filter_spec& s) {
            // Blends the filter in over the first twentieth of the knob, so it does not cut in at
            // once: x = 0.02 gives a mix of 0.4, and 0.05 reaches 1.
            s.mix = x <= 0.05f ? 20.0f * x : 1.0f;
            s.frequency = k > 22000.0f ? 22000.0f : std::max(1.0f, k);
        });
        break;
    }
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) {
            // Below half, dry and wet always add up to 1. From x = 0.5 the dry signal is off, the
            // wet level stays at 0.5 and only the feedback still grows, from 0.175 to 0.25.
            if (x < 0.5f) {
                s.feedback = 0.95f * 0.1f;
                s.dry_level = 1.0f - x;
                s.wet_level = x;
            } else {
                s.feedback = 0.15f * x + 0.1f;
                s.dry_level = 0.0f;
                s.wet_level = 0.5f;
            }
            // A fixed table entry, trunc(12.7) = 12, whatever the knob says. ApplyParam2 stores
            // entry 63 of the same table, so the knob applied last decides; the flanger's delay_ms
            // works alike, with entries 31 and 63.
            s.q = KnobToLogRange(0.01, 0.2, 0.1f);
        });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) {
            s.mix = KnobDoubleClamped(x);
            s.feedback = KnobThreeSegment(x);
            s.delay_ms = KnobToLogRange(0.5, 10, 0.25f);
        });
        break;
    case kRingmod:
        ForSides<ringmod_spec>(t.set, [&](ringmod_spec& s) { s.depth = x; });
        break;
    case kTremolo:
        ForSides<tremolo_spec>(t.set, [&](tremolo_spec& s) { s.depth = x; });
        break;
    case kCrusher:
        ForSides<crusher_spec>(t.set, [&](crusher_spec& s) {
            s.rounding_offset = 0.25f;
            s.depth = x;
            s.mix = std::min(x, 1.0f);
        });
        break;
    case kRepeater:
    case kReverser:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) { s.repeat_probability = x; });
        break;
    case kBraker:
        ForSides<braker_spec>(t.set, [&](braker_spec& s) {
            s.wet_level = 1.0f;
            s.brake_probability = x;
        });
        break;
    default:
        return;
    }
    Hand(t);
}

void CNSFXEffectMap::ApplyParam2(IEffectUnit* unit, int position)
{
    if (!unit)
        return;
    float x = unit->GetParam(2);
    // The ring follows the knob even when the position holds no effect.
    unit->SetWidgetKnob(unit->GetUnitIndex() == 0 ? u"NSFX Left Ring LED" : u"NSFX Right Ring LED", RingValue(x));
    // Effects are chosen by the list's id here; -1, for a position outside the list, matches no
    // case.
    int id = IdAt(position);
    NoteDuration f = BeatsFromKnob(id, x);
    Target t;
    if (!GetTarget(unit, unit->GetSelectedPosition(), position, &t))
        return;
    double bpm = t.effect->GetBPM();
    switch (id) {
    case kDelay:
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            if (id == kEcho)
                s.filter_frequency = KnobToLogRange(100, 17000, 0.5f);
            SetDelayLength(s, f, bpm);
        });
        break;
    case kReverb:
        ForSides<new_fdn_reverb_spec>(t.set, [&](new_fdn_reverb_spec& s) { s.decay = x; });
        break;
    case kHPF:
    case kLPF:
        // For x in 0..1 the resonance runs from 0.1 to 3.0, so the clamp acts only on knob values
        // well outside that range.
        ForSides<filter_spec>(t.set, [&](filter_spec& s) { s.q = std::clamp(Resonance(x), 0.01f, 100.0f); });
        break;
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) {
            s.lfo_frequency = Rate(f, bpm);
            s.q = KnobToLogRange(0.01, 0.2, 0.5f);
        });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) {
            s.lfo_frequency = Rate(f, bpm);
            s.delay_ms = KnobToLogRange(0.5, 10, 0.5f);
        });
        break;
    case kRingmod:
        ForSides<ringmod_spec>(t.set, [&](ringmod_spec& s) {
            s.carrier_frequency = KnobToLogRange(0.1, 10000, x);
            s.lfo_rate = Rate(f, bpm);
        });
        break;
    case kCrusher:
        ForSides<crusher_spec>(t.set, [&](crusher_spec& s) { s.crush = x; });
        break;
    case kTremolo:
        ForSides<tremolo_spec>(t.set, [&](tremolo_spec& s) { s.lfo_rate = Rate(f, bpm); });
        break;
    case kRepeater:
    case kReverser:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) { s.cycle_frequency = Rate(f, bpm); });
        break;
    case kBraker:
        ForSides<braker_spec>(t.set, [&](braker_spec& s) { s.cycle_frequency = Rate(f, bpm); });
        break;
    default:
        // Returns before Hand, so an id without a case leaves the effect as it is.
        return;
    }
    Hand(t);
}
