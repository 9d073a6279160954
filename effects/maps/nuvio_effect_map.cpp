/*
 * Turns a macro knob, or one of three single knobs, into settings in an effect's specs. A macro
 * change goes through RecordOf and MacroValue to three parameter values, which are written back to
 * the unit and then into the stored set by the three formulas; a single knob skips the records and
 * calls its one formula. Beat changes take their own path, which scales the note length per effect
 * before writing a rate or a delay length. Each path gets a Target first, edits its set and passes
 * it to Hand last.
 */
#include "effects/maps/nuvio_effect_map.h"

#include <algorithm>
#include <cmath>

#include "effects/maps/effect_catalogue.h"
#include "effects/processors/delay.h"
#include "effects/processors/fdn_reverb.h"
#include "effects/processors/flanger.h"
#include "effects/processors/modulated_filter.h"
#include "effects/processors/phaser.h"

using namespace effect_catalogue;
using namespace effect_knobs;

// Steps run from short to long and are addressed by index, so reordering them changes what a step
// number means. BeatsFromKnob scales by 9, the last index, and has to change with the table size.
// The extern declaration in the header gives this const array external linkage.
const NoteDuration kNuvioBeatTable[CNuvioEffectMap::kNuvioBeatSteps] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4},
                                                                        {1, 1}, {3, 2}, {2, 1}, {4, 1}, {8, 1}};

namespace {

using Record = CNuvioEffectMap::MacroRecord;

// valueA, valueB, knobA, knobB, fixed, follows, beat multiplier, default macro.
constexpr Record kReverbRecord = {{0.789878f, 0.0f, 1.0f},
                                  {0.0f, 0.75f, 0.0f},
                                  {1.0f, 1.0f, 1.0f},
                                  {0.0f, 0.66f, 0.0f},
                                  {0.0f, 0.75f, 0.0f},
                                  {true, false, false},
                                  1,
                                  0.0f};
// Followed parameters have their A point at the higher knob value and their B point at the lower.
// Their fixed value equals valueB, and the default macro of 0 clamps to valueB as well, so default
// knobs and default macro agree. Keep the two equal when tuning a curve.
constexpr Record kPhaserRecord = {{1.0f, 0.657991f, 0.368636f},
                                  {0.0f, 0.205563f, 0.603636f},
                                  {0.67f, 0.985f, 1.0f},
                                  {0.0f, 0.27f, 0.49f},
                                  {0.0f, 0.205563f, 0.603636f},
                                  {true, true, true},
                                  8,
                                  0.0f};
// The third parameter runs against the macro: it holds 0.167365 up to macro 0.795 and falls to
// 0.117365 at macro 1, passing 0.142365 at 0.8975.
constexpr Record kFlangerRecord = {{1.0f, 0.52f, 0.117365f},
                                   {0.0f, 0.34f, 0.167365f},
                                   {0.625f, 1.0f, 1.0f},
                                   {0.0f, 0.79f, 0.795f},
                                   {0.0f, 0.34f, 0.167365f},
                                   {true, true, true},
                                   8,
                                   0.0f};
constexpr Record kEchoRecord = {{1.0f, 1.0f, 0.67f},
                                {0.0f, 0.215f, 0.205f},
                                {0.395f, 0.915f, 1.0f},
                                {0.0f, 0.295f, 0.695f},
                                {0.0f, 0.215f, 0.205f},
                                {true, true, true},
                                1,
                                0.0f};
// Just the position and mix knob follows the macro; at macro 0.5 it is 0.375. The other two stay
// at their fixed values, knob 2 at 1 and knob 3 at 0, and their curve points are not read while
// follows is false.
constexpr Record kSweptLPFRecord = {{0.75f, 1.0f, 1.0f},
                                    {0.0f, 0.0f, 0.0f},
                                    {1.0f, 1.0f, 1.0f},
                                    {0.0f, 0.0f, 0.0f},
                                    {0.0f, 1.0f, 0.0f},
                                    {true, false, false},
                                    1,
                                    0.0f};
// Same shape as the low-pass record with a higher top, 0.85, so macro 0.5 gives 0.425.
constexpr Record kSweptHPFRecord = {{0.85f, 1.0f, 1.0f},
                                    {0.0f, 0.0f, 0.0f},
                                    {1.0f, 1.0f, 1.0f},
                                    {0.0f, 0.0f, 0.0f},
                                    {0.0f, 1.0f, 0.0f},
                                    {true, false, false},
                                    1,
                                    0.0f};

float Rate(const NoteDuration& f, double bpm) { return static_cast<float>(f.Frequency(bpm)); }

// The three knob formulas on the stored set of effect `id`; ids without one change nothing.
void Formula1(int id, stereo_processor_spec* set, float x)
{
    switch (id) {
    case kReverb:
        ForSides<new_fdn_reverb_spec>(set, [&](new_fdn_reverb_spec& s) {
            // A crossfade in two parts: the mix rises while the dry level stays full, then the dry
            // level fades. x = 0.25 gives dry 1 and mix 0.5; x = 0.75 gives dry 0.5 and mix 1.
            // Both branches give dry 1 and mix 1 at 0.5, so there is no jump.
            if (x < 0.5f) {
                s.dry_level = 1.0f;
                s.mix = 2.0f * x;
            } else {
                s.dry_level = 2.0f * (1.0f - x);
                s.mix = 1.0f;
            }
            // Uses the dry level just set, so it has to come after the branch; the decay is the
            // one already in the set.
            s.level = ReverbLevel(s.decay, s.dry_level);
            s.wet_level = 1.0f;
        });
        break;
    case kPhaser:
        ForSides<phaser_spec>(set, [&](phaser_spec& s) {
            // Dry and wet add up to 1, and the full knob gives an even 0.5 and 0.5 blend instead
            // of wet alone.
            float h = 0.5f * x;
            s.dry_level = 1.0f - h;
            s.wet_level = h;
        });
        break;
    case kFlanger:
        ForSides<flanger_spec>(set, [&](flanger_spec& s) {
            s.mix = KnobDoubleClamped(x);
            s.feedback = KnobThreeSegment(x);
        });
        break;
    case kEcho:
        ForSides<delay_spec>(set, [&](delay_spec& s) {
            // The dry signal stays at full level while x scales both the input and the output of
            // the delay.
            s.dry_level = 1.0f;
            s.wet_level = x;
            s.input_level = x;
        });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(set, [&](modulated_filter_spec& s) {
            s.position = x;
            s.mix = KnobQuarterRamp(x);
        });
        break;
    default:
        break;
    }
}

// The phaser factor and the filter Resonance call are repeated in GetParamValueText2, so a change
// here needs the same change there or the display shows another value than the one applied.
void Formula2(int id, stereo_processor_spec* set, float x)
{
    switch (id) {
    case kReverb:
        ForSides<new_fdn_reverb_spec>(set, [&](new_fdn_reverb_spec& s) { s.decay = x; });
        break;
    case kPhaser:
        // The factor keeps the feedback at 0.95 or less for x up to 1; at a gain of 1 a feedback
        // loop would no longer die away.
        ForSides<phaser_spec>(set, [&](phaser_spec& s) { s.feedback = 0.95f * x; });
        break;
    case kFlanger:
        ForSides<flanger_spec>(set, [&](flanger_spec& s) { s.depth = x; });
        break;
    case kEcho:
        ForSides<delay_spec>(set, [&](delay_spec& s) { s.feedback = delay::EchoFeedbackFromKnob(x); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(set, [&](modulated_filter_spec& s) { s.q = Resonance(x); });
        break;
    default:
        break;
    }
}

// The reverb has no case, so its third parameter has no effect here, in line with its blank header
// and value text.
void Formula3(int id, stereo_processor_spec* set, float x)
{
    switch (id) {
    case kPhaser:
        ForSides<phaser_spec>(set, [&](phaser_spec& s) { s.q = KnobToLogRange(0.01, 0.2, x); });
        break;
    case kFlanger:
        ForSides<flanger_spec>(set, [&](flanger_spec& s) { s.delay_ms = KnobToLogRange(0.5, 10, x); });
        break;
    case kEcho:
        ForSides<delay_spec>(set, [&](delay_spec& s) { s.filter_frequency = delay::EchoFrequencyFromKnob(x); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(set, [&](modulated_filter_spec& s) { s.depth = x; });
        break;
    default:
        break;
    }
}

}  // namespace

// List order is position order. The zeros pad the list to twelve entries; the checks and loops up
// to 6 in the methods below keep them from being built or applied.
CNuvioEffectMap::CNuvioEffectMap()
    : CListEffectMap(EffectMapKind::kNuvio, {kSweptHPF, kSweptLPF, kFlanger, kPhaser, kEcho, kReverb, 0, 0, 0, 0, 0, 0})
{
}

// Null marks an id as not part of this map: RebuildEffect then empties the position and ApplyMacro
// stops. A new effect needs a case here and in the formulas that it uses.
const CNuvioEffectMap::MacroRecord* CNuvioEffectMap::RecordOf(int effectId)
{
    switch (effectId) {
    case kReverb:
        return &kReverbRecord;
    case kPhaser:
        return &kPhaserRecord;
    case kFlanger:
        return &kFlangerRecord;
    case kEcho:
        return &kEchoRecord;
    case kSweptLPF:
        return &kSweptLPFRecord;
    case kSweptHPF:
        return &kSweptHPFRecord;
    default:
        return nullptr;
    }
}

float CNuvioEffectMap::MacroValue(const MacroRecord& r, int k, float macro)
{
    if (!r.follows[k])
        return r.fixed[k];
    float span = r.knobB[k] - r.knobA[k];
    // Also works for curves whose knobB lies below knobA, since both differences change sign
    // together. Phaser amount at macro 0.335: span is -0.67, t is -0.335 / -0.67 = 0.5, and the
    // value is halfway from 1 to 0, so 0.5. A macro above 0.67 gives a negative t, clamped to
    // valueA. The test for a zero span avoids a division by zero and picks valueB.
    float t = span == 0.0f ? 1.0f : std::clamp((macro - r.knobA[k]) / span, 0.0f, 1.0f);
    return r.valueA[k] + (r.valueB[k] - r.valueA[k]) * t;
}

float CNuvioEffectMap::Fixed(int position, int k) const
{
    const MacroRecord* record = position >= 0 && position < 6 ? RecordOf(m_ids[position]) : nullptr;
    return record ? record->fixed[k] : 0.0f;
}

void CNuvioEffectMap::CreateEffects(IEffectUnit* unit)
{
    for (int p = 0; p < 6; ++p)
        RebuildEffect(unit, p);
}

// Positions from 6 up get id -1, which has no record, so they are emptied instead of being built
// from a padding entry.
void CNuvioEffectMap::RebuildEffect(IEffectUnit* unit, int position)
{
    if (!unit || position < 0 || position >= kMaxPositions)
        return;
    int id = position < 6 ? m_ids[position] : -1;
    if (!RecordOf(id)) {
        unit->SetEffect(position, nullptr);
        return;
    }
    Build(unit, position, id, true, false);
}

void CNuvioEffectMap::RebuildEffects(IEffectUnit* unit)
{
    if (!unit)
        return;
    // Empty positions are skipped, so a rebuild does not add effects to positions that had none.
    for (int p = 0; p < kMaxPositions; ++p)
        if (unit->GetEffect(p))
            RebuildEffect(unit, p);
}

// Names and types come from the list and not from built effects, so a position is labelled even
// while it holds no effect.
void CNuvioEffectMap::PublishEffectNames(IEffectUnit* unit)
{
    for (int p = 0; p < 6; ++p) {
        unit->SetEffectName(p, GetEffectIdName(m_ids[p]));
        unit->SetEffectTypeAt(p, m_ids[p]);
    }
}

float CNuvioEffectMap::GetDefaultMacro(int position)
{
    const MacroRecord* record = position >= 0 && position < 6 ? RecordOf(m_ids[position]) : nullptr;
    return record ? record->defaultMacro : 0.0f;
}

NoteDuration CNuvioEffectMap::BeatsFromKnob(int effectId, float knob)
{
    float c = std::clamp(knob, 0.0f, 1.0f);
    // Truncation gives steps 0 to 8 a ninth of the knob each and leaves step 9 to the very end.
    // Knob 0.5 gives 4.5, so step 4, which is 3/4; 8/1 needs knob 1.
    return GetBeatFraction(effectId, static_cast<int>(std::trunc(9.0f * c)));
}

NoteDuration CNuvioEffectMap::BeatsFromIndex(int effectId, int step)
{
    return GetBeatFraction(effectId, std::clamp(step, 0, kNuvioBeatSteps - 1));
}

NoteDuration CNuvioEffectMap::GetBeatFraction(int, int step)
{
    // The effect id plays no part: one table serves the whole map. Steps out of range take the
    // nearest end, so 12 gives 8/1.
    return kNuvioBeatTable[std::clamp(step, 0, kNuvioBeatSteps - 1)];
}

void CNuvioEffectMap::ApplyParam(int parameter, IEffectUnit* unit, int position)
{
    if (parameter == 0)
        ApplyMacro(unit, position);
    else
        CEffectMap::ApplyParam(parameter, unit, position);
}

void CNuvioEffectMap::ApplyMacro(IEffectUnit* unit, int position)
{
    Target t;
    if (position >= 6 || !GetTarget(unit, position, position, &t))
        return;
    const MacroRecord* record = RecordOf(t.id);
    if (!record)
        return;
    float macro = unit->GetMain();
    float p[3];
    for (int k = 0; k < 3; ++k) {
        p[k] = MacroValue(*record, k, macro);
        // The unit counts parameters from 1, the record from 0. Writing the values back keeps the
        // unit's parameters equal to what the formulas below apply.
        unit->SetParamValue(k + 1, p[k]);
    }
    Formula1(t.id, t.set, p[0]);
    Formula2(t.id, t.set, p[1]);
    Formula3(t.id, t.set, p[2]);
    // The set is handed over once, after the third formula, so the macro's changes go out
    // together.
    Hand(t);
}

void CNuvioEffectMap::ApplyParam1(IEffectUnit* unit, int position)
{
    Target t;
    if (position >= 6 || !GetTarget(unit, position, position, &t))
        return;
    // Takes the knob as it is, without the record's curve, so the value lasts until the next macro
    // change recomputes the three parameters.
    Formula1(t.id, t.set, unit->GetParam(1));
    Hand(t);
}

void CNuvioEffectMap::ApplyParam2(IEffectUnit* unit, int position)
{
    Target t;
    if (!GetTarget(unit, unit->GetSelectedPosition(), position, &t))
        return;
    Formula2(t.id, t.set, unit->GetParam(2));
    Hand(t);
}

void CNuvioEffectMap::ApplyParam3(IEffectUnit* unit, int position)
{
    Target t;
    if (!GetTarget(unit, unit->GetSelectedPosition(), position, &t))
        return;
    Formula3(t.id, t.set, unit->GetParam(3));
    Hand(t);
}

void CNuvioEffectMap::ApplyBeatFraction(IEffectUnit* unit, const NoteDuration& beats)
{
    Target t;
    // A null unit gives position -1, which GetTarget has to refuse, because the lines below use
    // the target's effect.
    int selected = unit ? unit->GetSelectedPosition() : -1;
    if (!GetTarget(unit, selected, selected, &t))
        return;
    const MacroRecord* record = RecordOf(t.id);
    // The phaser and flanger records multiply by 8, so a 1/4 step becomes 8/4 for them, while the
    // echo keeps 1/4. Scaling the numerator keeps the fraction exact.
    NoteDuration f(beats.numerator * (record ? record->beatMultiplier : 1), beats.denominator);
    double bpm = t.effect->GetBPM();
    switch (t.id) {
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { SetDelayLength(s, f, bpm); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(t.set, [&](modulated_filter_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    // The reverb has no tempo field, so its set is handed on unchanged.
    default:
        break;
    }
    Hand(t);
}

char16_t* CNuvioEffectMap::GetParamHeader1(char16_t* buffer, float, int, int) { return FormatText(buffer, u"DEPTH"); }

char16_t* CNuvioEffectMap::GetParamHeader2(char16_t* buffer, float, int id, int)
{
    switch (id) {
    case kReverb:
        return FormatText(buffer, u"ROOM SIZE");
    case kPhaser:
        return FormatText(buffer, u"COLOR(FB)");
    case kFlanger:
        return FormatText(buffer, u"LFO AMOUNT");
    case kEcho:
        return FormatText(buffer, u"FEEDBACK");
    case kSweptLPF:
    case kSweptHPF:
        return FormatText(buffer, u"RESONANCE");
    default:
        return FormatText(buffer, u"MOD");
    }
}

char16_t* CNuvioEffectMap::GetParamHeader3(char16_t* buffer, float, int id, int)
{
    switch (id) {
    case kReverb:
        return FormatText(buffer, u" ");
    case kPhaser:
        return FormatText(buffer, u"Q");
    case kFlanger:
        return FormatText(buffer, u"DELAY");
    case kEcho:
        return FormatText(buffer, u"FB FILT");
    case kSweptLPF:
    case kSweptHPF:
        return FormatText(buffer, u"LFO AMOUNT");
    default:
        return FormatText(buffer, u"X");
    }
}

char16_t* CNuvioEffectMap::GetParamValueText1(char16_t* buffer, float x, int, int)
{
    return FormatText(buffer, u"%3.1f%%", 100.0f * x);
}

char16_t* CNuvioEffectMap::GetParamValueText2(char16_t* buffer, float x, int id, int)
{
    switch (id) {
    case kReverb:
        // Shows the decay knob on a scale of 1 to 100; x = 0.5 reads 50.5.
        return FormatText(buffer, u"%3.1f", 99.0f * x + 1.0f);
    case kPhaser:
        return FormatText(buffer, u"%1.3f", 0.95f * x);
    case kSweptLPF:
    case kSweptHPF:
        return FormatText(buffer, u"%1.2f", Resonance(x));
    default:
        return FormatText(buffer, u"%3.1f%%", 100.0f * x);
    }
}

char16_t* CNuvioEffectMap::GetParamValueText3(char16_t* buffer, float x, int id, int)
{
    switch (id) {
    case kReverb:
        return FormatText(buffer, u" ");
    case kPhaser:
        return FormatText(buffer, u"%0.3f", KnobToLogRange(0.01, 0.2, x));
    case kFlanger:
        return FormatText(buffer, u"%0.3f", KnobToLogRange(0.5, 10, x));
    case kEcho:
        // This range affects the text alone; Formula3 gets the frequency from
        // EchoFrequencyFromKnob.
        return FormatText(buffer, u"%4.1f hz", KnobToLogRange(100, 17000, x));
    default:
        return FormatText(buffer, u"%3.1f%%", 100.0f * x);
    }
}
