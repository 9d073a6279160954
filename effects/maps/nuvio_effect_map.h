#pragma once
// The effect map of the application's own FX mode: six effects driven by one macro knob. Each effect has
// a record that turns the macro into its three parameter values; an effect is built only when its
// position is selected; beat fractions come from a ten-step table and are multiplied per effect.

#include "effects/maps/list_effect_map.h"

class CNuvioEffectMap : public CListEffectMap {
public:
    static constexpr int kNuvioBeatSteps = 10;

    // The macro curve of one effect: parameter k follows the macro on the line from (knobA, valueA) to
    // (knobB, valueB), clamped at the ends, or stays at its fixed value.
    struct MacroRecord {
        float valueA[3];
        float valueB[3];
        float knobA[3];
        float knobB[3];
        float fixed[3];
        bool follows[3];
        int32_t beatMultiplier;
        float defaultMacro;
    };

    CNuvioEffectMap();

    // Returns: the record of an effect id of the list, null for any other id.
    static const MacroRecord* RecordOf(int effectId);
    // Returns: parameter `k` (0..2) of `record` at macro value `macro`.
    static float MacroValue(const MacroRecord& record, int k, float macro);

    void CreateEffects(IEffectUnit* unit) override;
    char16_t* GetParamHeader1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    float GetDefaultParam1(int position, int unitIndex) override { return Fixed(position, 0); }
    float GetDefaultParam2(int position, int unitIndex) override { return Fixed(position, 1); }
    float GetDefaultParam3(int position, int unitIndex) override { return Fixed(position, 2); }
    NoteDuration BeatsFromKnob(int effectId, float knob) override;
    NoteDuration BeatsFromIndex(int effectId, int step) override;
    NoteDuration GetBeatFraction(int effectId, int step) override;
    int GetBeatStepCount() override { return kNuvioBeatSteps; }
    // 0 runs the macro; 1 to 3 apply one knob.
    void ApplyParam(int parameter, IEffectUnit* unit, int position) override;
    int GetEffectCount() override { return 6; }
    void ApplyParam1(IEffectUnit* unit, int position) override;
    void ApplyParam2(IEffectUnit* unit, int position) override;
    void ApplyParam3(IEffectUnit* unit, int position) override;

    void RebuildEffect(IEffectUnit* unit, int position) override;
    // Only the positions that hold an effect (the selected one, and the previous one during a switch).
    void RebuildEffects(IEffectUnit* unit) override;
    void PublishEffectNames(IEffectUnit* unit) override;
    float GetDefaultMacro(int position) override;
    void ApplyBeatFraction(IEffectUnit* unit, const NoteDuration& beats) override;

private:
    float Fixed(int position, int k) const;
    void ApplyMacro(IEffectUnit* unit, int position);
};

extern const NoteDuration kNuvioBeatTable[CNuvioEffectMap::kNuvioBeatSteps];
