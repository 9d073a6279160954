#pragma once
// The effect map of the NSFX and PNFX controller modes: twelve effects, knob 1 the amount, knob 2 the
// tempo-synced time or a second parameter, shown on the controller side's ring LED in eleven steps.

#include "effects/maps/list_effect_map.h"

class CNSFXEffectMap : public CListEffectMap {
public:
    CNSFXEffectMap();

    // Returns: the layout value of the ring LED for knob 2 at `x`: 1/127 to 11/127.
    static float RingValue(float x);

    void CreateEffects(IEffectUnit* unit) override;
    char16_t* GetParamHeader1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamHeader3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText1(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText2(char16_t* buffer, float value, int effectId, int unitIndex) override;
    char16_t* GetParamValueText3(char16_t* buffer, float value, int effectId, int unitIndex) override;
    float GetDefaultParam1(int, int) override { return 0.0f; }
    float GetDefaultParam2(int position, int unitIndex) override;
    float GetDefaultParam3(int position, int unitIndex) override;
    void ApplyParam1(IEffectUnit* unit, int position) override;
    void ApplyParam2(IEffectUnit* unit, int position) override;
    void ApplyParam3(IEffectUnit*, int) override {}
};
