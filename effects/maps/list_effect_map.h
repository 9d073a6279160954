#pragma once
// The shared part of the concrete effect maps: a fixed list of effect ids, one per position, and per
// position the stored stereo set the knobs change before a copy goes to the effect.
// Thread: control.

#include <initializer_list>

#include "effects/core/effect.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_map.h"

class CListEffectMap : public CEffectMap {
public:
    static constexpr int kMaxPositions = 12;
    ~CListEffectMap() override;

    int GetEffectCount() override { return m_count; }
    // Returns: the list's effect id of `position`, -1 outside the list.
    int IdAt(int position) const { return position >= 0 && position < m_count ? m_ids[position] : -1; }
    // Returns: the stored set of `position`, null until the position was built.
    const stereo_processor_spec* StoredAt(int position) const
    {
        return position >= 0 && position < kMaxPositions ? m_stored[position] : nullptr;
    }

protected:
    CListEffectMap(EffectMapKind kind, std::initializer_list<int> ids);

    // What a knob works on: the effect, the stored set of the position and the effect's id.
    struct Target {
        CEffect* effect = nullptr;
        stereo_processor_spec* set = nullptr;
        int id = -1;
    };
    // Returns: false when the effect at `effectPosition` or the stored set of `setPosition` is missing.
    bool GetTarget(IEffectUnit* unit, int effectPosition, int setPosition, Target* target) const;
    // Hands the stored set of `target` to its effect.
    static void Hand(const Target& target)
    {
        ApplyStereoSpec(target.effect, target.set->left_spec, target.set->right_spec);
    }

    // Resets the stored set of `position`, fills it with the defaults of `id`, lets `adjust` change it
    // and builds the catalogue effect (named `nodeName`, or by the catalogue when null) into the unit.
    // With `publish` the unit's name and type of the position follow. Returns: the effect, or null
    // when the id has no effect (the unit is then not touched).
    CEffect* Build(IEffectUnit* unit, int position, int id, bool phaserFromStored, bool publish = true,
                   void (*adjust)(stereo_processor_spec*) = nullptr, const char16_t* nodeName = nullptr);

    int m_ids[kMaxPositions] = {};
    int m_count = 0;
    stereo_processor_spec* m_stored[kMaxPositions] = {};
};

// Calls `change` on each sub-set of `set` that is a `Spec`.
template <class Spec, class F>
void ForSides(stereo_processor_spec* set, F change)
{
    if (!set)
        return;
    for (processor_spec* side : {set->left_spec, set->right_spec})
        if (auto* typed = dynamic_cast<Spec*>(side))
            change(*typed);
}

// Formats into a 256-unit text buffer. Returns: `buffer`.
char16_t* FormatText(char16_t* buffer, const char16_t* format, ...);
