/*
 * Supplies the units' maps: one factory switches on the kind, ignores the mode and returns a new
 * map that the caller owns. Registration installs it for each of the four kinds and must run
 * before the first CreateEffectMap call.
 */
#include "effects/maps/effect_maps.h"

#include "effects/maps/effect_map.h"
#include "effects/maps/fader_effect_map.h"
#include "effects/maps/nsfx_effect_map.h"
#include "effects/maps/nuvio_effect_map.h"
#include "effects/maps/vfx_effect_map.h"

namespace {

CEffectMap* CreateMap(EffectMapKind kind, int)
{
    switch (kind) {
    case EffectMapKind::kVFX:
        return new CVFXEffectMap;
    case EffectMapKind::kNSFX:
        return new CNSFXEffectMap;
    case EffectMapKind::kFader:
        return new CFaderEffectMap;
    case EffectMapKind::kNuvio:
        return new CNuvioEffectMap;
    }
    return nullptr;
}

}  // namespace

void RegisterEffectMaps()
{
    for (EffectMapKind kind : {EffectMapKind::kVFX, EffectMapKind::kNSFX, EffectMapKind::kFader, EffectMapKind::kNuvio})
        SetEffectMapFactory(kind, &CreateMap);
}
