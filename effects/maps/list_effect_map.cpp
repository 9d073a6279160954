/*
 * Owns the stored sets behind the concrete maps: Build replaces and fills a position's set and
 * creates the effect from it, and GetTarget later finds both again for a knob change. The sets
 * live until the map is destroyed, while the effects belong to the unit.
 */
#include "effects/maps/list_effect_map.h"

#include <cstdarg>

#include "effects/maps/effect_catalogue.h"
#include "foundation/wstr.h"

CListEffectMap::CListEffectMap(EffectMapKind kind, std::initializer_list<int> ids) : CEffectMap(kind)
{
    // Ids beyond the twelfth are dropped silently.
    for (int id : ids)
        if (m_count < kMaxPositions)
            m_ids[m_count++] = id;
}

CListEffectMap::~CListEffectMap()
{
    for (stereo_processor_spec* set : m_stored)
        delete set;
}

bool CListEffectMap::GetTarget(IEffectUnit* unit, int effectPosition, int setPosition, Target* target) const
{
    if (!unit || setPosition < 0 || setPosition >= kMaxPositions)
        return false;
    target->effect = unit->GetEffect(effectPosition);
    target->set = m_stored[setPosition];
    if (!target->effect || !target->set)
        return false;
    // The id comes from the running effect, not from the list.
    target->id = target->effect->effect_id.load(std::memory_order_relaxed);
    return true;
}

CEffect* CListEffectMap::Build(IEffectUnit* unit, int position, int id, bool phaserFromStored, bool publish,
                               void (*adjust)(stereo_processor_spec*), const char16_t* nodeName)
{
    if (position < 0 || position >= kMaxPositions || id < 0 || id >= effect_catalogue::kIdCount)
        return nullptr;
    if (!ResetStereoSpec(m_stored[position], unit->GetSampleRate()))
        return nullptr;
    effect_catalogue::FillDefaultSets(m_stored[position], id, unit->GetSampleRate());
    if (adjust)
        adjust(m_stored[position]);
    CEffect* effect = effect_catalogue::CreateEffect(id, m_stored[position], phaserFromStored);
    // The stored set has already been replaced here; only the unit keeps what it had.
    if (!effect)
        return nullptr;
    if (nodeName)
        effect->SetName(nodeName);
    // Ownership passes to the unit, so the name is set before this call.
    unit->SetEffect(position, effect);
    if (publish) {
        unit->SetEffectTypeAt(position, id);
        unit->SetEffectName(position, GetEffectIdName(id));
    }
    return effect;
}

char16_t* FormatText(char16_t* buffer, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WStrVPrintf(buffer, CEffectMap::kTextCapacity, format, args);
    va_end(args);
    return buffer;
}
