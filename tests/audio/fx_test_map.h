/*
 * RegisterTestEffectMaps(true) makes Create the factory for four map kinds, and Create keeps the
 * newest map's address in `last` so that a test can reach it. The map pushes effects, type ids and
 * names into the unit it is handed and logs calls in its own vectors and counters. The created,
 * deleted and destroyed totals and the `count` setting are static, so they carry over from one
 * test to the next until a test sets them back.
 */
#pragma once
// A small effect map for the FX unit control tests, registered for every map kind: it offers six
// positions of catalogue ids (REVERB, DELAY, LPF, FLANGER, TREMOLO, ECHO), builds tempo-synced test
// effects, and records what the unit asks of it. The Nuvio kind builds effects only on selection, like
// the real Nuvio map.

#include <vector>

#include "effects/core/effect.h"
#include "effects/maps/effect_map.h"
#include "foundation/wstr.h"

// A gain effect that takes note durations.
class TestSyncedEffect : public CEffect, public UsesNoteDuration {
public:
    explicit TestSyncedEffect(int id) { effect_id.store(id); }
    // The total is a plain int, unlike the atomic `calls`, so two threads must not destroy these
    // effects at the same time.
    ~TestSyncedEffect() override { ++destroyed; }
    void SetSpec(const processor_spec*) override {}
    void NoteDurationChanged() override {}
    void ProcessSamples(float* samples, int count) noexcept override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            samples[i] *= 0.5f;
    }
    std::atomic<int> calls{0};
    static inline int destroyed = 0;
};

class TestEffectMap : public CEffectMap {
public:
    // The first six positions offer REVERB, DELAY, LPF, FLANGER, TREMOLO and ECHO; with `count` 12 the
    // rest follow the default effect-type table.
    static constexpr int kIds[12] = {1, 0, 3, 5, 9, 8, 7, 4, 2, 12, 13, 14};
    // Bounds the loops that index kIds, so it must stay within 0 to 12.
    static inline int count = 6;

    TestEffectMap(EffectMapKind kind, int mode) : CEffectMap(kind), mode(mode) { ++created; }
    // `last` is cleared only when it points at this map. If a second map was created before the
    // first is deleted, `last` keeps pointing at the second.
    ~TestEffectMap() override
    {
        ++deleted;
        if (last == this)
            last = nullptr;
    }

    static CEffectMap* Create(EffectMapKind kind, int mode)
    {
        auto* map = new TestEffectMap(kind, mode);
        last = map;
        return map;
    }

    // Turns a position into its id through kIds: position 2 gives id 3, which becomes both the
    // effect's own id and the unit's type there. The position must be from 0 to 11.
    void Build(IEffectUnit* unit, int p)
    {
        auto* effect = new TestSyncedEffect(kIds[p]);
        effect->SetName(GetEffectIdName(kIds[p]));
        unit->SetEffect(p, effect);
        unit->SetEffectTypeAt(p, kIds[p]);
        unit->SetEffectName(p, GetEffectIdName(kIds[p]));
    }
    void CreateEffects(IEffectUnit* unit) override
    {
        // With this kind the unit starts without effects from here; PublishEffectNames can still
        // fill in types and names, and RebuildEffect builds one position at a time.
        if (GetKind() == EffectMapKind::kNuvio)
            return;
        for (int p = 0; p < count; ++p)
            Build(unit, p);
    }
    void RebuildEffect(IEffectUnit* unit, int position) override
    {
        // A position at or past `count` is ignored and not counted in `rebuilds`, so with the
        // default six, position 6 does nothing. Negative positions are not filtered, so callers
        // must not pass them.
        if (position < count) {
            ++rebuilds;
            Build(unit, position);
        }
    }
    void PublishEffectNames(IEffectUnit* unit) override
    {
        for (int p = 0; p < count; ++p) {
            unit->SetEffectTypeAt(p, kIds[p]);
            unit->SetEffectName(p, GetEffectIdName(kIds[p]));
        }
    }
    // The text carries both the parameter number and the id that was asked for: id 8 gives "P1 8"
    // here and "P2 8" from the next method.
    char16_t* GetParamHeader1(char16_t* b, float, int id, int) override { return Text(b, u"P1 %d", id); }
    char16_t* GetParamHeader2(char16_t* b, float, int id, int) override { return Text(b, u"P2 %d", id); }
    char16_t* GetParamHeader3(char16_t* b, float, int id, int) override { return Text(b, u"P3 %d", id); }
    char16_t* GetParamValueText1(char16_t* b, float v, int, int) override { return Value(b, v); }
    char16_t* GetParamValueText2(char16_t* b, float v, int, int) override { return Value(b, v); }
    char16_t* GetParamValueText3(char16_t* b, float v, int, int) override { return Value(b, v); }
    // The defaults vary by parameter and position, so a mixed-up slot shows. Position 2 gives 0.2,
    // 0.22 and 0.32, and its macro is 0.15.
    float GetDefaultParam1(int p, int) override { return 0.1f * static_cast<float>(p); }
    float GetDefaultParam2(int p, int) override { return 0.2f + 0.01f * static_cast<float>(p); }
    float GetDefaultParam3(int p, int) override { return 0.3f + 0.01f * static_cast<float>(p); }
    float GetDefaultMacro(int p) override { return 0.05f * static_cast<float>(p + 1); }
    int GetEffectCount() override { return count; }
    void ApplyParam(int parameter, IEffectUnit* unit, int position) override
    {
        // Logged before the base class handles the call, so the entry is there whatever the base
        // does with the parameter.
        applied.push_back(parameter);
        CEffectMap::ApplyParam(parameter, unit, position);
    }
    void ApplyParam1(IEffectUnit*, int) override {}
    void ApplyParam2(IEffectUnit*, int) override {}
    void ApplyParam3(IEffectUnit*, int) override {}
    void ApplyBeatFraction(IEffectUnit*, const NoteDuration& beats) override { lastBeats = beats; }
    bool IsAssignablePosition(int position) override { return position >= 3; }
    // In the fader layout the first two positions are driven by the line fader.
    bool IsFaderSweptEffect(int position) override { return GetKind() == EffectMapKind::kFader && position < 2; }
    // Steps by id number and not by order in kIds: after 3 comes 4, although kIds lists 5 next.
    // Nothing wraps or clamps at either end.
    int NextEffectId(int type) override { return type + 1; }
    int PreviousEffectId(int type) override { return type - 1; }
    // Takes an effect id directly, not an index into kIds. Unlike Build, it sets the new effect
    // and that effect's name but leaves the unit's type and name entries for the position alone.
    void ReplaceEffect(IEffectUnit* unit, int position, int type) override
    {
        replaced.push_back(position);
        auto* effect = new TestSyncedEffect(type);
        effect->SetName(GetEffectIdName(type));
        unit->SetEffect(position, effect);
    }

    int mode;
    std::vector<int> applied;
    std::vector<int> replaced;
    NoteDuration lastBeats;
    int rebuilds = 0;
    static inline int created = 0;
    static inline int deleted = 0;
    static inline TestEffectMap* last = nullptr;

private:
    // The caller's buffer must have room for kTextCapacity characters. The same pointer comes
    // back, so the getters can return the result directly.
    static char16_t* Text(char16_t* buffer, const char16_t* format, int id)
    {
        WStrPrintf(buffer, kTextCapacity, format, id);
        return buffer;
    }
    static char16_t* Value(char16_t* buffer, float v)
    {
        WStrPrintf(buffer, kTextCapacity, u"%.2f", static_cast<double>(v));
        return buffer;
    }
};

inline void RegisterTestEffectMaps(bool on)
{
    for (EffectMapKind kind : {EffectMapKind::kVFX, EffectMapKind::kNSFX, EffectMapKind::kFader, EffectMapKind::kNuvio})
        SetEffectMapFactory(kind, on ? &TestEffectMap::Create : nullptr);
}
