/*
 * Holds what the effect maps share: tables that turn knob positions into note lengths, the names
 * of the effect ids, a registry of map factories, helpers that replace or hand over stereo sets,
 * and the knob curves. Apart from the factory registry it keeps no changing state. Beat lookups
 * end in GetBeatFraction, which picks the table by effect id.
 */
#include "effects/maps/effect_map.h"

#include "effects/core/effect.h"
#include "effects/core/effects_utils.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/delay.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <strings.h>

const NoteDuration kLongBeatTable[CEffectMap::kBeatSteps] = {{1, 8}, {1, 6}, {1, 4}, {1, 2}, {3, 4},  {1, 1},
                                                             {3, 2}, {2, 1}, {4, 1}, {8, 1}, {16, 1}, {32, 1}};
// The same ladder as the long table moved by two steps: entries 2 to 11 here equal entries 0 to 9
// there, with two shorter lengths in front.
const NoteDuration kShortBeatTable[CEffectMap::kBeatSteps] = {{1, 32}, {1, 16}, {1, 8}, {1, 6}, {1, 4}, {1, 2},
                                                              {3, 4},  {1, 1},  {3, 2}, {2, 1}, {4, 1}, {8, 1}};

namespace {

// Null until SetEffectMapFactory stores a factory for the kind; CreateEffectMap then returns null.
std::atomic<EffectMapFactory> g_factories[kEffectMapKindCount] = {};

// Name table indexes of the effect ids 0..17.
constexpr int kIdNameIndex[18] = {0, 1, 5, 2, 4, 3, 9, 6, 7, 8, 2, 5, 10, 11, 12, 13, 14, 15};
constexpr const char16_t* kNames[16] = {u"DELAY",   u"REVERB", u"LPF",     u"FLANGER", u"PHASER",   u"HPF",
                                        u"CRUSHER", u"ECHO",   u"TREMOLO", u"RINGMOD", u"REPEATER", u"REVERSER",
                                        u"BRAKER",  u"USER1",  u"USER2",   u"USER3"};
// Effect id each 8-bit name reads back as; -1 ends the list.
constexpr const char* kPresetNames[16] = {"DELAY",   "REVERB", "LPF",     "FLANGER", "PHASER",   "HPF",
                                          "CRUSHER", "ECHO",   "TREMOLO", "RINGMOD", "REPEATER", "REVERSER",
                                          "BRAKER",  "USER1",  "USER2",   "USER3"};
// Matches kPresetNames entry by entry. LPF and HPF read back as 10 and 11, so the name of id 2
// does not lead back to 2. The user names give -1, the same as an unknown name.
constexpr int kPresetIds[16] = {0, 1, 10, 5, 4, 11, 7, 8, 9, 6, 12, 13, 14, -1, -1, -1};

}  // namespace

NoteDuration CEffectMap::BeatsFromKnob(int effectId, float knob)
{
    // Knob 0.5 gives 5.5 and so step 5, which is {1, 1} in the long table and {1, 2} in the short
    // one. The last step is reached only at the very top: 0.99 gives 10.89 and stays at step 10.
    int step;
    if (knob < 0.0f)
        step = 0;
    else if (knob > 1.0f)
        step = kBeatSteps - 1;
    else
        step = static_cast<int>(std::trunc(11.0f * knob));
    return GetBeatFraction(effectId, step);
}

NoteDuration CEffectMap::BeatsFromIndex(int effectId, int step)
{
    if (step < 0)
        step = 0;
    if (step > kBeatSteps - 1)
        step = kBeatSteps - 1;
    return GetBeatFraction(effectId, step);
}

NoteDuration CEffectMap::GetBeatFraction(int effectId, int step)
{
    if (step < 0 || step >= kBeatSteps)
        step = step < 0 ? 0 : kBeatSteps - 1;
    return effectId == 0 || effectId == 8 ? kShortBeatTable[step] : kLongBeatTable[step];
}

void CEffectMap::ApplyParam(int parameter, IEffectUnit* unit, int position)
{
    switch (parameter) {
    case 1:
        ApplyParam1(unit, position);
        break;
    case 2:
        ApplyParam2(unit, position);
        break;
    case 3:
        ApplyParam3(unit, position);
        break;
    default:
        break;
    }
}

void SetEffectMapFactory(EffectMapKind kind, EffectMapFactory factory)
{
    g_factories[static_cast<int>(kind)].store(factory);
}

CEffectMap* CreateEffectMap(EffectMapKind kind, int mode)
{
    // Loaded once, so the null test and the call use the same pointer even if another factory is
    // stored in between.
    EffectMapFactory factory = g_factories[static_cast<int>(kind)].load();
    return factory ? factory(kind, mode) : nullptr;
}

const char16_t* GetEffectIdName(int effectId)
{
    if (effectId < 0 || effectId > 17)
        return nullptr;
    return kNames[kIdNameIndex[effectId]];
}

int EffectIdFromPresetName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < 16; ++i)
        if (strcasecmp(name, kPresetNames[i]) == 0)
            return kPresetIds[i];
    return -1;
}

void CEffectMap::ApplyStereoSpec(CEffect* effect, const processor_spec* left, const processor_spec* right)
{
    if (!effect)
        return;
    // Can live on the stack because a receiver clones the set. A null side leaves that channel of
    // a stereo_processor with the set it has, and the wrapper's next get_spec fills the missing
    // half from the channel.
    stereo_processor_spec set;
    set.sample_rate = 44100;
    set.set_channel_specs(left, right);
    effect->SetSpec(&set);
}

bool CEffectMap::ResetStereoSpec(stereo_processor_spec*& stored, int sampleRate)
{
    auto* set = new stereo_processor_spec;
    set->sample_rate = sampleRate;
    // Deleted only after the new set exists, so an allocation that throws leaves `stored` intact.
    // Pointers to the old set or its halves end here, and the new halves are null until they are
    // filled.
    delete stored;
    stored = set;
    return true;
}

namespace effect_knobs {

float KnobToLogRange(double a, double b, float x)
{
    // Out-of-range knobs are clamped: wrapping would turn 1.01 into the first entry. A knob that is
    // not a number is taken as 0 (its cast to an index would be undefined).
    x = x > 0.0f ? std::min(x, 1.0f) : 0.0f;
    // Knob 0.5 gives 63.5 and so entry 63; knob 1 gives entry 127.
    int k = static_cast<int>(std::trunc(127.0 * x)) & 127;
    double table[128];
    effects_utils::LogSpacedTable(table, a, b);
    return static_cast<float>(table[k]);
}

float KnobThreeSegment(float x)
{
    // The first third of the travel gives 0, the second rises to 0.5, and the last rises to about
    // 0.9. Knob 0.5 gives t = 1.5 and the result 0.25. The last two segments meet at 0.5, so there
    // is no jump.
    float t = 3.0f * x;
    if (t <= 1.0f)
        return 0.0f;
    if (t <= 2.0f)
        return (t - 1.0f) * 0.5f;
    return (t - 2.0f) * 0.39999998f + 0.5f;
}

// Knob 0.3 gives 0.6, and 0.5 or more gives 1. Only the top is limited: a negative knob stays
// negative.
float KnobDoubleClamped(float x) { return 2.0f * x <= 1.0f ? 2.0f * x : 1.0f; }

float KnobQuarterRamp(float x) { return x <= 0.25f ? 4.0f * x : 1.0f; }

float ReverbLevel(float decay, float dryLevel)
{
    // Lower arguments raise the level: decay 0.5 with dryLevel 0.8 gives 1.5 + 3 = 4.5 dB, and 1
    // with 1 gives 0 dB.
    return effects_utils::DbToGain((1.0f - decay) * 3.0f + (1.0f - dryLevel) * 15.0f);
}

void SetDelayLength(delay_spec& set, const NoteDuration& beats, double bpm)
{
    // The factor 1000 turns seconds into milliseconds, so a length of 0.5 seconds is passed as
    // 500.
    set.SetDelayMs(32000.0, 1000.0 * beats.Seconds(bpm));
}

}  // namespace effect_knobs
