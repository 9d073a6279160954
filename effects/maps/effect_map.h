#pragma once
// An effect map decides, for one FX mode of an effects unit, which effects the unit offers at which
// position, builds them into the unit and turns the unit's knob values into parameters of the running
// effect, parameter names and value texts. The unit owns one map at a time.
//
// The unit is seen through IEffectUnit, the operations a map calls and the values it reads. The
// operations that only one kind of map has (the Nuvio map's build on selection and macro defaults, the
// VFX map's assignable positions and type stepping, the fader map's swept effects) are virtual here
// with neutral answers, so the unit calls them on whatever map it holds after checking its kind.
//
// Concrete maps register a factory per kind; a unit asks CreateEffectMap for the map of its mode.
// Thread: control (the thread that delivers the unit's messages); the factories are set at start-up.

#include <cstdint>

#include "effects/core/note_duration.h"

class CEffect;
class processor_spec;
class stereo_processor_spec;
class delay_spec;

// What a map sees of an effects unit.
class IEffectUnit {
public:
    // Installs `effect` (owned by the unit from now on) and deletes the position's previous effect.
    virtual void SetEffect(int position, CEffect* effect) = 0;
    // Stores a copy of the position's display name.
    virtual void SetEffectName(int position, const char16_t* name) = 0;
    // Records the effect id in the shared effect-type table.
    virtual void SetEffectTypeAt(int position, int type) = 0;
    virtual CEffect* GetEffect(int position) const = 0;
    virtual int GetSelectedPosition() const = 0;
    // Knob values 0..1: kind 1, 2, 3; 0 for other kinds.
    virtual float GetParam(int kind) const = 0;
    virtual float GetMain() const = 0;
    virtual NoteDuration GetBeats() const = 0;
    virtual NoteDuration GetFreeTime() const = 0;
    virtual bool IsFreeMode() const = 0;
    virtual int GetFXMode() const = 0;
    virtual int GetUnitIndex() const = 0;
    virtual int GetSampleRate() const = 0;
    // Moves a knob of the layout to `value` (0..1); nothing when the layout has no such knob.
    // Stores knob `kind` (1..3), as the macro of the Nuvio map sets them.
    virtual void SetParamValue(int kind, float value) {}
    virtual void SetWidgetKnob(const char16_t* name, float value) {}
    // After a position's effect was replaced: takes the knob defaults of list index `listIndex` and
    // applies the three knobs to the selected effect again.
    virtual void ReapplyKnobDefaults(int listIndex) {}

protected:
    ~IEffectUnit() = default;
};

enum class EffectMapKind : int { kVFX = 0, kNSFX = 1, kFader = 2, kNuvio = 3 };
inline constexpr int kEffectMapKindCount = 4;

class CEffectMap {
public:
    static constexpr int kBeatSteps = 12;
    static constexpr int kTextCapacity = 256;

    explicit CEffectMap(EffectMapKind kind) : m_kind(kind) {}
    virtual ~CEffectMap() = default;
    CEffectMap(const CEffectMap&) = delete;
    CEffectMap& operator=(const CEffectMap&) = delete;

    EffectMapKind GetKind() const { return m_kind; }

    // Builds every position's effect into the unit (SetEffect, SetEffectTypeAt, SetEffectName).
    virtual void CreateEffects(IEffectUnit* unit) = 0;
    // Builds again, at the unit's sample rate, the effect of every position that holds one, each as the
    // same effect it is now (the stored sets start from their defaults again). The maps whose positions
    // never change their effect build them all as CreateEffects does.
    virtual void RebuildEffects(IEffectUnit* unit) { CreateEffects(unit); }
    // Names and value texts of parameters 1..3, formatted into `buffer` (kTextCapacity units).
    // Returns: `buffer`.
    virtual char16_t* GetParamHeader1(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    virtual char16_t* GetParamHeader2(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    virtual char16_t* GetParamHeader3(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    virtual char16_t* GetParamValueText1(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    virtual char16_t* GetParamValueText2(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    virtual char16_t* GetParamValueText3(char16_t* buffer, float value, int effectId, int unitIndex) = 0;
    // Knob values a parameter takes when a position is selected.
    virtual float GetDefaultParam1(int position, int unitIndex) = 0;
    virtual float GetDefaultParam2(int position, int unitIndex) = 0;
    virtual float GetDefaultParam3(int position, int unitIndex) = 0;
    // The knob quantised to a step (0 below 0, 11 above 1, else trunc(11 x)).
    virtual NoteDuration BeatsFromKnob(int effectId, float knob);
    // The step clamped to 0..11.
    virtual NoteDuration BeatsFromIndex(int effectId, int step);
    // The short table for DELAY (0) and ECHO (8), else the long table. `step` must be 0..11.
    virtual NoteDuration GetBeatFraction(int effectId, int step);
    virtual int GetBeatStepCount() { return kBeatSteps; }
    // Parameter 1, 2, 3 go to ApplyParam1..3; any other number does nothing.
    virtual void ApplyParam(int parameter, IEffectUnit* unit, int position);
    virtual int GetEffectCount() = 0;
    virtual void ApplyParam1(IEffectUnit* unit, int position) = 0;
    virtual void ApplyParam2(IEffectUnit* unit, int position) = 0;
    virtual void ApplyParam3(IEffectUnit* unit, int position) = 0;

    // Nuvio map: builds the position's effect when it is selected; stores every position's display name
    // and type into the unit; the macro value of a position; applies a beat length to the selected
    // effect (also the VFX map).
    virtual void RebuildEffect(IEffectUnit* unit, int position) {}
    virtual void PublishEffectNames(IEffectUnit* unit) {}
    virtual float GetDefaultMacro(int position) { return 1.0f; }
    virtual void ApplyBeatFraction(IEffectUnit* unit, const NoteDuration& beats) {}
    // VFX map: rebuilds a position's effect as `type` when the position holds one; whether the user may
    // change a position's type; the type after or before `type`.
    virtual void ReplaceEffect(IEffectUnit* unit, int position, int type) {}
    virtual bool IsAssignablePosition(int position) { return false; }
    virtual int NextEffectId(int type) { return type; }
    virtual int PreviousEffectId(int type) { return type; }
    // Fader map: true when the position's effect is driven by the line fader.
    virtual bool IsFaderSweptEffect(int position) { return false; }

protected:
    // Hands `effect` a stereo set holding copies of `left` and `right` (null leaves that side empty).
    // Nothing for a null effect.
    static void ApplyStereoSpec(CEffect* effect, const processor_spec* left, const processor_spec* right);
    // Replaces `stored` with a new empty stereo set of `sampleRate`. Returns: true.
    static bool ResetStereoSpec(stereo_processor_spec*& stored, int sampleRate);

private:
    const EffectMapKind m_kind;
};

// Knob curves the maps share (x is a knob value; values outside 0..1 are taken as 0 or 1).
namespace effect_knobs {
// Entry trunc(127 x) of the 128-entry log-spaced table from `a` to `b`.
float KnobToLogRange(double a, double b, float x);
// 0 on the first third, rising to 0.5 on the second and to 0.9 at x = 1.
float KnobThreeSegment(float x);
// min(2x, 1).
float KnobDoubleClamped(float x);
// min(4x, 1).
float KnobQuarterRamp(float x);
// 2.9 x + 0.1.
inline float Resonance(float x) { return 2.9f * x + 0.1f; }
// The reverb's output boost from its decay and dry level: up to 18 dB.
float ReverbLevel(float decay, float dryLevel);
// Sets the delay of `set` to `beats` at `bpm` on a 32-second line.
void SetDelayLength(delay_spec& set, const NoteDuration& beats, double bpm);
}  // namespace effect_knobs

// The twelve beat fractions of most effects and of DELAY and ECHO.
extern const NoteDuration kLongBeatTable[CEffectMap::kBeatSteps];
extern const NoteDuration kShortBeatTable[CEffectMap::kBeatSteps];

// Builds the map of `kind` for FX mode `mode`. Returns: a new map the caller owns, or null when no
// factory is registered for the kind.
using EffectMapFactory = CEffectMap* (*)(EffectMapKind kind, int mode);
// Thread: main, at start-up (tests: before building units). Null removes the kind's factory.
void SetEffectMapFactory(EffectMapKind kind, EffectMapFactory factory);
CEffectMap* CreateEffectMap(EffectMapKind kind, int mode);

// The catalogue names of the effect ids ("DELAY", "REVERB", ..., "USER3"); null above 17 or below 0.
const char16_t* GetEffectIdName(int effectId);
// The effect id a name in the user presets file stands for (LPF and HPF are the swept filters 10 and
// 11), compared without regard to case. Returns: -1 for a name that is not read back (USER1..3 and
// unknown names).
int EffectIdFromPresetName(const char* name);
