#pragma once
// The effect map of the VFX, AHFX and Twitch controller modes: twelve effects with three knobs; the
// last three positions are assignable, the user steps their effect through the whole list.

#include "effects/maps/list_effect_map.h"

class CVFXEffectMap : public CListEffectMap {
public:
    static constexpr int kAssignableCount = 3;

    CVFXEffectMap();

    // Builds `id` at `position` with its defaults; the node is named `nodeName`, or by the catalogue
    // when null. Ids without an effect build nothing.
    void BuildEffect(int position, int id, IEffectUnit* unit, const char16_t* nodeName);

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
    void ApplyParam3(IEffectUnit* unit, int position) override;
    void ApplyBeatFraction(IEffectUnit* unit, const NoteDuration& beats) override;
    void ReplaceEffect(IEffectUnit* unit, int position, int type) override;
    // Each position as the type it holds now (an assigned type stays), under its node name.
    void RebuildEffects(IEffectUnit* unit) override;
    bool IsAssignablePosition(int position) override;
    int NextEffectId(int type) override;
    int PreviousEffectId(int type) override;

private:
    // Returns: the list index of `id`, m_count when it is not in the list.
    int IndexOf(int id) const;
};
