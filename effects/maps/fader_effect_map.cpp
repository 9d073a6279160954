/*
 * Builds one effect per list position, then turns each knob move into new values in the position's
 * stored set and hands the effect a copy. Both apply methods take the same path: GetTarget finds
 * effect and set, ForSides changes the sides of the matching type, Hand passes them on.
 * CreateEffects has to run first, since without a stored set a knob changes nothing. The value
 * texts repeat the curves of the apply methods, so the two must be changed together.
 */
#include "effects/maps/fader_effect_map.h"

#include "effects/maps/effect_catalogue.h"
#include "effects/processors/delay.h"
#include "effects/processors/filter.h"
#include "effects/processors/flanger.h"
#include "effects/processors/phaser.h"
#include "effects/processors/repeater.h"

using namespace effect_catalogue;
using effect_knobs::KnobToLogRange;
using effect_knobs::Resonance;

namespace {

bool IsTimeId(int id) { return id == kDelay || id == kPhaser || id == kFlanger || id == kEcho || id == kRepeater; }
bool IsFilterId(int id) { return id == kHPF || id == kLPF; }

// A cutoff from the log table, kept to 1..22000 Hz.
float Cutoff(float c) { return c > 22000.0f ? 22000.0f : std::max(1.0f, c); }

}  // namespace

// The order of the ids is the order of the positions: ECHO is position 0, the repeater position 6.
CFaderEffectMap::CFaderEffectMap()
    : CListEffectMap(EffectMapKind::kFader, {kEcho, kDelay, kFlanger, kHPF, kLPF, kPhaser, kRepeater})
{
}

void CFaderEffectMap::CreateEffects(IEffectUnit* unit)
{
    for (int p = 0; p < m_count; ++p) {
        // The plus turns the lambda into a plain function pointer, which Build expects and which
        // gives both branches of the choice a common type. Build runs it before creating the
        // effect, so the repeater already starts with these values.
        auto adjust = m_ids[p] != kRepeater ? nullptr : +[](stereo_processor_spec* set) {
            ForSides<repeater_spec>(set, [](repeater_spec& r) {
                r.repeat_count = 2.0f;
                r.repeat_probability = 1.0f;
            });
        };
        Build(unit, p, m_ids[p], true, true, adjust);
    }
}

char16_t* CFaderEffectMap::GetParamHeader1(char16_t* buffer, float, int id, int)
{
    return FormatText(buffer, IsTimeId(id) ? u"TIME" : IsFilterId(id) ? u"RESONANCE" : u"ASSIGN ME");
}

char16_t* CFaderEffectMap::GetParamHeader2(char16_t* buffer, float, int id, int)
{
    return FormatText(buffer, IsTimeId(id) ? u"" : IsFilterId(id) ? u"CUTOFF" : u"ASSIGN ME");
}

char16_t* CFaderEffectMap::GetParamHeader3(char16_t* buffer, float, int, int unitIndex)
{
    return FormatText(buffer, u"P3 Hdr %d", unitIndex);
}

char16_t* CFaderEffectMap::GetParamValueText1(char16_t* buffer, float x, int id, int)
{
    if (IsTimeId(id)) {
        // Takes the same step as ApplyParam1, so the text names the fraction in use: x = 0.7 gives
        // trunc(7.7) = step 7, looked up in the table that belongs to `id`.
        NoteDuration beats = BeatsFromKnob(id, x);
        return FormatText(buffer, u"%d/%d", beats.numerator, beats.denominator);
    }
    if (IsFilterId(id))
        return FormatText(buffer, u"%1.2f", Resonance(x));
    return FormatText(buffer, u"%3.1f%%", 100.0f * x);
}

char16_t* CFaderEffectMap::GetParamValueText2(char16_t* buffer, float x, int id, int)
{
    if (id == kHPF)
        return FormatText(buffer, u"%3.1f hz", KnobToLogRange(16000, 20, x));
    if (id == kLPF)
        return FormatText(buffer, u"%3.1f hz", KnobToLogRange(40, 22000, x));
    return FormatText(buffer, u"");
}

char16_t* CFaderEffectMap::GetParamValueText3(char16_t* buffer, float, int, int unitIndex)
{
    return FormatText(buffer, u"P3 Val %d", unitIndex);
}

// For the filters 1.0 means a resonance of 3.0. For the time effects 0.5 selects beat step 5 and
// 0.7 step 7. A position outside the list gets 0.
float CFaderEffectMap::GetDefaultParam1(int position, int)
{
    int id = IdAt(position);
    if (IsFilterId(id))
        return 1.0f;
    if (id == kPhaser || id == kFlanger || id == kRepeater)
        return 0.5f;
    return id == kEcho || id == kDelay ? 0.7f : 0.0f;
}

float CFaderEffectMap::GetDefaultParam2(int position, int)
{
    int id = IdAt(position);
    return id < 0 ? 0.0f : id == kRepeater ? 1.0f : 0.5f;
}

float CFaderEffectMap::GetDefaultParam3(int position, int unitIndex) { return GetDefaultParam2(position, unitIndex); }

void CFaderEffectMap::ApplyParam1(IEffectUnit* unit, int position)
{
    Target t;
    if (position >= m_count || !GetTarget(unit, position, position, &t))
        return;
    float x = unit->GetParam(1);
    NoteDuration f = BeatsFromKnob(IdAt(position), x);
    // The tempo is read when the knob is applied; the delays turn the beat fraction into a length,
    // the modulated effects and the repeater into a frequency.
    double bpm = t.effect->GetBPM();
    switch (t.id) {
    case kDelay:
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { effect_knobs::SetDelayLength(s, f, bpm); });
        break;
    case kHPF:
    case kLPF:
        ForSides<filter_spec>(t.set, [&](filter_spec& s) { s.q = Resonance(x); });
        break;
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) { s.lfo_frequency = static_cast<float>(f.Frequency(bpm)); });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) { s.lfo_frequency = static_cast<float>(f.Frequency(bpm)); });
        break;
    case kRepeater:
        ForSides<repeater_spec>(t.set,
                                [&](repeater_spec& s) { s.cycle_frequency = static_cast<float>(f.Frequency(bpm)); });
        break;
    default:
        // Leaves without Hand, so an effect of another id receives no set.
        return;
    }
    Hand(t);
}

void CFaderEffectMap::ApplyParam2(IEffectUnit* unit, int position)
{
    Target t;
    if (position >= m_count || !GetTarget(unit, unit->GetSelectedPosition(), position, &t))
        return;
    float x = unit->GetParam(2);
    switch (t.id) {
    case kDelay:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            // Fades over the lower half of the knob: x = 0.25 gives 0.5, and from x = 0.5 on only
            // the dry signal is left.
            s.wet_level = 2.0f * x <= 1.0f ? 1.0f - 2.0f * x : 0.0f;
        });
        break;
    case kEcho: {
        float v = 4.0f * x;
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            // Full up to x = 0.5, then down to 0 at x = 0.75: x = 0.625 gives v = 2.5 and a wet
            // level of 0.5. The feedback below is fixed and does not follow the knob.
            s.wet_level = v > 3.0f ? 0.0f : v < 2.0f ? 1.0f : 3.0f - v;
            s.feedback = delay::EchoFeedbackFromKnob(0.8f);
        });
        break;
    }
    case kHPF:
    case kLPF: {
        // The high-pass cutoff falls and the low-pass cutoff rises with the knob, so both filters
        // open towards x = 1 and let more of the signal through.
        float c = t.id == kHPF ? KnobToLogRange(16000, 20, x) : KnobToLogRange(40, 22000, x);
        ForSides<filter_spec>(t.set, [&](filter_spec& s) {
            s.mix = 1.0f;
            s.frequency = Cutoff(c);
        });
        break;
    }
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) {
            // Feedback is gone at half the knob while the wet level needs the whole way: x = 0.25
            // gives 0.475 and 0.75. The flanger below has the same shape, starting from 0.9.
            s.feedback = 2.0f * x <= 1.0f ? 0.95f - 0.95f * 2.0f * x : 0.0f;
            s.wet_level = 1.0f - x;
        });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) {
            s.mix = 1.0f - x;
            s.feedback = 2.0f * x <= 1.0f ? 0.9f - 0.9f * 2.0f * x : 0.0f;
        });
        break;
    case kRepeater:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) {
            s.wet_level = 1.0f - x;
            s.repeat_count = x;
        });
        break;
    default:
        return;
    }
    Hand(t);
}

// DELAY and ECHO answer false although ApplyParam2 fades them too. A position outside the list has
// id -1 and also answers false.
bool CFaderEffectMap::IsFaderSweptEffect(int position)
{
    int id = IdAt(position);
    return id == kHPF || id == kLPF || id == kPhaser || id == kFlanger || id == kRepeater;
}
