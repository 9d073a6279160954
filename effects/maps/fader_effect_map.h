#pragma once
// The effect map of the fader FX layout: seven effects, knob 1 the tempo-synced time (or a filter's
// resonance), knob 2 (which the channel fader can drive) fades the effect out, knob 3 unused.

#include "effects/maps/list_effect_map.h"

class CFaderEffectMap : public CListEffectMap {
public:
    CFaderEffectMap();

    void CreateEffects(IEffectUnit* unit) override;
    char16_t* GetParamHeader1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    float GetDefaultParam1(int position, int unitIndex) override;
    float GetDefaultParam2(int position, int unitIndex) override;
    float GetDefaultParam3(int position, int unitIndex) override;
    void ApplyParam1(IEffectUnit* unit, int position) override;
    void ApplyParam2(IEffectUnit* unit, int position) override;
    void ApplyParam3(IEffectUnit*, int) override {}
    bool IsFaderSweptEffect(int position) override;
};
