/*
 * Maps three knobs and a beat length onto the specs of twelve effects and supplies the header and
 * value text of each knob. The constructor's list gives each position its first effect and sets
 * the order in which NextEffectId and PreviousEffectId step through the types; ReplaceEffect can
 * later put another type in a position. The Apply methods therefore switch on the id in the
 * Target, not on the position, then edit its set and hand it over last. Several value texts repeat
 * the formulas of the Apply methods, so the two have to change together.
 */
#include "effects/maps/vfx_effect_map.h"

#include <algorithm>
#include <cmath>

#include "effects/maps/effect_catalogue.h"
#include "effects/processors/braker.h"
#include "effects/processors/crusher.h"
#include "effects/processors/delay.h"
#include "effects/processors/fdn_reverb.h"
#include "effects/processors/flanger.h"
#include "effects/processors/modulated_filter.h"
#include "effects/processors/phaser.h"
#include "effects/processors/repeater.h"
#include "effects/processors/ringmod.h"
#include "effects/processors/tremolo.h"
#include "foundation/wide_string.h"

using namespace effect_catalogue;
using namespace effect_knobs;

namespace {

float Rate(const NoteDuration& f, double bpm) { return static_cast<float>(f.Frequency(bpm)); }
bool IsSwept(int id) { return id == kSweptLPF || id == kSweptHPF; }
bool IsRepeats(int id) { return id == kRepeater || id == kReverser; }

}  // namespace

// The order counts twice: it places the effects at creation, and it is the cycle for stepping
// through types. It also gives the index that ReplaceEffect passes for the knob defaults.
CVFXEffectMap::CVFXEffectMap()
    : CListEffectMap(EffectMapKind::kVFX, {kReverb, kDelay, kSweptLPF, kFlanger, kPhaser, kSweptHPF, kCrusher, kEcho,
                                           kTremolo, kRepeater, kReverser, kBraker})
{
}

// An id that is not in the list gives m_count, one past the last entry. NextEffectId and
// PreviousEffectId test for that value before they index the list.
int CVFXEffectMap::IndexOf(int id) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_ids[i] == id)
            return i;
    return m_count;
}

// The one way to Build in this map. CreateEffects passes a null name for fresh effects, while
// ReplaceEffect and RebuildEffects pass the name of the effect they replace.
void CVFXEffectMap::BuildEffect(int position, int id, IEffectUnit* unit, const char16_t* nodeName)
{
    if (unit)
        Build(unit, position, id, true, true, nullptr, nodeName);
}

void CVFXEffectMap::CreateEffects(IEffectUnit* unit)
{
    for (int p = 0; p < m_count; ++p)
        BuildEffect(p, m_ids[p], unit, nullptr);
}

void CVFXEffectMap::ReplaceEffect(IEffectUnit* unit, int position, int type)
{
    // An empty position is left empty: this swaps an existing effect and does not create a first
    // one.
    CEffect* current = unit ? unit->GetEffect(position) : nullptr;
    if (!current)
        return;
    // Copied before the build, because the current effect is replaced there and its string may not
    // outlive it. A null name becomes an empty one.
    CWideString name(current->GetName() ? current->GetName() : u"");
    BuildEffect(position, type, unit, name.GetBuffer());
    // The defaults are looked up by the new type's place in the list, not by the unit position,
    // since the two can differ after a swap. A crusher put in position 11 uses index 6. Other
    // positions are left out because the knobs belong to the selected one.
    if (position == unit->GetSelectedPosition())
        unit->ReapplyKnobDefaults(IndexOf(type));
}

void CVFXEffectMap::RebuildEffects(IEffectUnit* unit)
{
    if (!unit)
        return;
    for (int p = 0; p < m_count; ++p) {
        CEffect* current = unit->GetEffect(p);
        if (!current)
            continue;
        CWideString name(current->GetName() ? current->GetName() : u"");
        // Takes the id from the running effect and not from m_ids, so a type chosen through
        // ReplaceEffect survives the rebuild. Relaxed order is enough for reading the id value by
        // itself.
        BuildEffect(p, current->effect_id.load(std::memory_order_relaxed), unit, name.GetBuffer());
    }
}

bool CVFXEffectMap::IsAssignablePosition(int position)
{
    return position >= 0 && position <= m_count && position >= m_count - kAssignableCount;
}

int CVFXEffectMap::NextEffectId(int type)
{
    int i = IndexOf(type);
    // The remainder wraps the last entry to the first, so kBraker is followed by kReverb. An
    // unknown type starts at the first entry.
    return i == m_count ? m_ids[0] : m_ids[(i + 1) % m_count];
}

int CVFXEffectMap::PreviousEffectId(int type)
{
    int i = IndexOf(type);
    // Adding m_count first keeps the left side from going negative: index 0 gives m_count - 1, the
    // last entry, so kReverb steps back to kBraker. An unknown type also starts from the last
    // entry.
    return i == m_count ? m_ids[m_count - 1] : m_ids[(i + m_count - 1) % m_count];
}

char16_t* CVFXEffectMap::GetParamHeader1(char16_t* buffer, float, int, int) { return FormatText(buffer, u"DEPTH"); }

char16_t* CVFXEffectMap::GetParamHeader2(char16_t* buffer, float, int id, int)
{
    // Indexed directly by effect id, not by list position, so the entries must stay in the numeric
    // order of the ids. Renumbering the catalogue means reordering this table and the one in
    // GetParamHeader3. Ids outside 0 to 14 get the fallback text.
    static constexpr const char16_t* kHeaders[15] = {
        u"FEEDBACK", u"ROOM SIZE", u"MOD",       u"MOD",       u"COLOR(FB)", u"LFO AMOUNT", u"FREQ",        u"SKEW",
        u"FEEDBACK", u"TYPE",      u"RESONANCE", u"RESONANCE", u"CHANCE",    u"CHANCE",     u"BRAKE CHANCE"};
    return FormatText(buffer, id >= 0 && id < 15 ? kHeaders[id] : u"MOD");
}

char16_t* CVFXEffectMap::GetParamHeader3(char16_t* buffer, float, int id, int)
{
    static constexpr const char16_t* kHeaders[15] = {
        u" ",       u" ", u"X",          u"X",          u"Q",     u"DELAY", u" ",          u"LOW DRIVE",
        u"FB FILT", u" ", u"LFO AMOUNT", u"LFO AMOUNT", u"COUNT", u"COUNT", u"HOLD CHANCE"};
    return FormatText(buffer, id >= 0 && id < 15 ? kHeaders[id] : u"X");
}

char16_t* CVFXEffectMap::GetParamValueText1(char16_t* buffer, float x, int, int)
{
    return FormatText(buffer, u"%3.1f%%", 100.0f * x);
}

char16_t* CVFXEffectMap::GetParamValueText2(char16_t* buffer, float x, int id, int)
{
    switch (id) {
    case kReverb:
        return FormatText(buffer, u"%3.1f", 99.0f * x + 1.0f);
    case kPhaser:
        return FormatText(buffer, u"%1.3f", 0.95f * x);
    case kRingmod:
        return FormatText(buffer, u"%4.1f Hz", KnobToLogRange(0.1, 5000, x));
    case kTremolo:
        // The waveform number as ApplyParam2 stores it, plus 1 for display: x = 0.5 stores 2 and
        // shows 3. The fifth waveform is reached at x = 1 alone.
        return FormatText(buffer, u"%d", static_cast<int>(std::trunc(4.0f * x)) + 1);
    case kSweptLPF:
    case kSweptHPF:
        return FormatText(buffer, u"%1.2f", Resonance(x));
    default:
        return FormatText(buffer, u"%3.1f%%", 100.0f * x);
    }
}

char16_t* CVFXEffectMap::GetParamValueText3(char16_t* buffer, float x, int id, int)
{
    switch (id) {
    case kDelay:
    case kReverb:
    case kRingmod:
    case kTremolo:
        return FormatText(buffer, u" ");
    case kPhaser:
        return FormatText(buffer, u"%0.3f", KnobToLogRange(0.01, 0.2, x));
    case kFlanger:
        return FormatText(buffer, u"%0.3f", KnobToLogRange(0.5, 10, x));
    case kEcho:
        return FormatText(buffer, u"%4.1f hz", KnobToLogRange(100, 17000, x));
    case kRepeater:
    case kReverser: {
        float count = 6.0f * x + 2.0f;
        // The end of the knob means endless repeats, which ApplyParam3 stores as a count of 0.
        // Below that the text is one less than the stored count: x = 0.5 gives 5 and shows 4, x =
        // 0 gives 2 and shows 1.
        if (x == 1.0f || count <= 0.0f)
            return FormatText(buffer, u"Inf");
        return FormatText(buffer, u"%d", static_cast<int>(std::trunc(count)) - 1);
    }
    default:
        return FormatText(buffer, u"%3.1f%%", 100.0f * x);
    }
}

float CVFXEffectMap::GetDefaultParam2(int position, int)
{
    int id = IdAt(position);
    if (id < 0)
        return 0.0f;
    if (id == kDelay)
        return 0.15f;
    // The repeat and brake effects start with a probability of 1, so they act on each chance until
    // the knob is turned down.
    return id == kPhaser || IsRepeats(id) || id == kBraker ? 1.0f : 0.5f;
}

float CVFXEffectMap::GetDefaultParam3(int position, int)
{
    int id = IdAt(position);
    if (id < 0)
        return 0.0f;
    if (id == kPhaser)
        return 1.0f;
    // Knob 3 is the modulation depth of the swept filters, so 0 starts them without an LFO sweep.
    return IsSwept(id) ? 0.0f : 0.5f;
}

void CVFXEffectMap::ApplyParam1(IEffectUnit* unit, int position)
{
    Target t;
    // Knob 1 is looked up by its own position alone, while knobs 2 and 3 also pass the selected
    // position. Ids above kBraker have no knob formulas in this map.
    if (position >= m_count || !GetTarget(unit, position, position, &t) || t.id > kBraker)
        return;
    float x = unit->GetParam(1);
    switch (t.id) {
    case kDelay:
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) {
            s.dry_level = 1.0f;
            s.wet_level = x;
            // Both effects share delay_spec, but the knob also scales the input for the echo; the
            // plain delay keeps its input level and changes just the wet level.
            if (t.id == kEcho)
                s.input_level = x;
        });
        break;
    case kReverb:
        ForSides<new_fdn_reverb_spec>(t.set, [&](new_fdn_reverb_spec& s) {
            // Up to the middle the mix grows at full dry level, after it the dry level falls at
            // full mix: x = 0.1 gives dry 1 and mix 0.2, x = 0.9 gives dry 0.2 and mix 1. The
            // level below is computed from the dry level, so it must stay after this branch.
            if (x < 0.5f) {
                s.dry_level = 1.0f;
                s.mix = 2.0f * x;
            } else {
                s.dry_level = 2.0f * (1.0f - x);
                s.mix = 1.0f;
            }
            s.level = ReverbLevel(s.decay, s.dry_level);
            s.wet_level = 1.0f;
        });
        break;
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) {
            // The two levels add up to 1 and reach 0.5 each at the full knob.
            s.dry_level = 1.0f - 0.5f * x;
            s.wet_level = 0.5f * x;
        });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) {
            s.mix = KnobDoubleClamped(x);
            s.feedback = KnobThreeSegment(x);
        });
        break;
    case kCrusher:
        ForSides<crusher_spec>(t.set, [&](crusher_spec& s) {
            s.depth = x;
            // The mix is capped at 1 even if the knob value exceeds it; the depth takes the value
            // as it comes.
            s.mix = std::min(x, 1.0f);
        });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(t.set, [&](modulated_filter_spec& s) {
            s.position = x;
            s.mix = KnobQuarterRamp(x);
        });
        break;
    case kRingmod:
        ForSides<ringmod_spec>(t.set, [&](ringmod_spec& s) { s.depth = x; });
        break;
    case kTremolo:
        ForSides<tremolo_spec>(t.set, [&](tremolo_spec& s) { s.depth = x; });
        break;
    case kRepeater:
    case kReverser:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) { s.wet_level = x; });
        break;
    case kBraker:
        ForSides<braker_spec>(t.set, [&](braker_spec& s) { s.wet_level = x; });
        break;
    default:  // the plain filters take no knob here
        return;
    }
    Hand(t);
}

void CVFXEffectMap::ApplyParam2(IEffectUnit* unit, int position)
{
    Target t;
    // The unit is tested first because its selected position is read in the same condition; the
    // short circuit depends on this order.
    if (!unit || !GetTarget(unit, unit->GetSelectedPosition(), position, &t) || t.id > kBraker)
        return;
    float x = unit->GetParam(2);
    switch (t.id) {
    case kDelay:
        // Scaled to end at 0.95, so the repeats still fade at the full knob. The echo below uses
        // its own feedback curve instead.
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { s.feedback = 0.95f * x; });
        break;
    case kReverb:
        ForSides<new_fdn_reverb_spec>(t.set, [&](new_fdn_reverb_spec& s) { s.decay = x; });
        break;
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) { s.feedback = 0.95f * x; });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) { s.depth = x; });
        break;
    case kRingmod:
        ForSides<ringmod_spec>(t.set, [&](ringmod_spec& s) { s.carrier_frequency = KnobToLogRange(0.1, 5000, x); });
        break;
    case kCrusher:
        ForSides<crusher_spec>(t.set, [&](crusher_spec& s) { s.crush = x; });
        break;
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { s.feedback = delay::EchoFeedbackFromKnob(x); });
        break;
    case kTremolo:
        // Truncated to a whole number from 0 to 4, since the field selects a shape; x = 0.6 gives
        // 2.
        ForSides<tremolo_spec>(t.set, [&](tremolo_spec& s) { s.waveform = std::trunc(4.0f * x); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(t.set, [&](modulated_filter_spec& s) { s.q = Resonance(x); });
        break;
    case kRepeater:
    case kReverser:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) { s.repeat_probability = x; });
        break;
    case kBraker:
        ForSides<braker_spec>(t.set, [&](braker_spec& s) { s.brake_probability = x; });
        break;
    default:
        return;
    }
    Hand(t);
}

void CVFXEffectMap::ApplyParam3(IEffectUnit* unit, int position)
{
    Target t;
    if (!unit || !GetTarget(unit, unit->GetSelectedPosition(), position, &t) || t.id > kBraker)
        return;
    float x = unit->GetParam(3);
    switch (t.id) {
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) { s.q = KnobToLogRange(0.01, 0.2, x); });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) { s.delay_ms = KnobToLogRange(0.5, 10, x); });
        break;
    case kCrusher:
        // Runs against the knob: x = 0 gives an offset of 0.5, x = 0.5 gives 0.25 and x = 1 gives
        // 0.
        ForSides<crusher_spec>(t.set, [&](crusher_spec& s) { s.rounding_offset = 0.5f * (1.0f - x); });
        break;
    case kEcho:
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { s.filter_frequency = delay::EchoFrequencyFromKnob(x); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(t.set, [&](modulated_filter_spec& s) { s.depth = x; });
        break;
    case kRepeater:
    case kReverser:
        // A count of 0 stands for endless repeats and is stored at exactly x = 1. Below that the
        // count runs from 2 at x = 0 to 7 just under 1. GetParamValueText3 repeats this formula
        // for the display.
        ForSides<repeater_spec>(
            t.set, [&](repeater_spec& s) { s.repeat_count = x == 1.0f ? 0.0f : std::trunc(6.0f * x + 2.0f); });
        break;
    default:
        return;
    }
    Hand(t);
}

void CVFXEffectMap::ApplyBeatFraction(IEffectUnit* unit, const NoteDuration& f)
{
    Target t;
    // A null unit yields position -1, so GetTarget must turn it down before the effect's tempo is
    // read.
    int selected = unit ? unit->GetSelectedPosition() : -1;
    if (!GetTarget(unit, selected, selected, &t))
        return;
    double bpm = t.effect->GetBPM();
    switch (t.id) {
    case kDelay:
    case kEcho:
        // The delays take a length in time from the note; the other cases take a repetition rate
        // from the same note and tempo.
        ForSides<delay_spec>(t.set, [&](delay_spec& s) { SetDelayLength(s, f, bpm); });
        break;
    case kPhaser:
        ForSides<phaser_spec>(t.set, [&](phaser_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    case kFlanger:
        ForSides<flanger_spec>(t.set, [&](flanger_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    case kRingmod:
        ForSides<ringmod_spec>(t.set, [&](ringmod_spec& s) { s.lfo_rate = Rate(f, bpm); });
        break;
    case kTremolo:
        ForSides<tremolo_spec>(t.set, [&](tremolo_spec& s) { s.lfo_rate = Rate(f, bpm); });
        break;
    case kSweptLPF:
    case kSweptHPF:
        ForSides<modulated_filter_spec>(t.set, [&](modulated_filter_spec& s) { s.lfo_frequency = Rate(f, bpm); });
        break;
    case kRepeater:
    case kReverser:
        ForSides<repeater_spec>(t.set, [&](repeater_spec& s) { s.cycle_frequency = Rate(f, bpm); });
        break;
    case kBraker:
        ForSides<braker_spec>(t.set, [&](braker_spec& s) { s.cycle_frequency = Rate(f, bpm); });
        break;
    // Effects without a tempo setting, such as the reverb and the crusher, leave here without
    // handing over their set.
    default:
        return;
    }
    Hand(t);
}
