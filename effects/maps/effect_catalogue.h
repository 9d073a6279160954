#pragma once
// The catalogue of the effects units: for every effect id (0 DELAY ... 17 USER3) the stereo effect that
// is built for it and the default parameter sets the effect maps store for it before they apply any
// knob. Names come from GetEffectIdName (effect_map.h); ids 2 and 11 are both "HPF", 3 and 10 "LPF".
//
// Thread: control (everything here allocates).

#include <cstdint>

class CEffect;
class stereo_processor_spec;

namespace effect_catalogue {

constexpr int kIdCount = 18;
constexpr int kDelay = 0, kReverb = 1, kHPF = 2, kLPF = 3, kPhaser = 4, kFlanger = 5, kRingmod = 6, kCrusher = 7,
              kEcho = 8, kTremolo = 9, kSweptLPF = 10, kSweptHPF = 11, kRepeater = 12, kReverser = 13, kBraker = 14,
              kUser1 = 15, kUser2 = 16, kUser3 = 17;

// Fills the left and right sub-sets of `stored` with the default set of effect `id` for a unit running at
// `rate`, every set at that rate (sets of another class are replaced). Returns: false for a null set and for ids without sets
// (15 to 17 and unknown ids), which leave it unchanged.
bool FillDefaultSets(stereo_processor_spec* stored, int id, int32_t rate);

// Builds the effect of `id` as the catalogue says: HPF (2) and the swept HPF (11) from `stored`, and the
// phaser from `stored` when `phaserFromStored` (the fader and VFX maps); every other effect with its own
// defaults, which the stored set reaches at the first knob change. Every effect is built for the rate of
// `stored` (44100 without one), the rate of the unit it plays in. Sets the effect id and the node name.
// Returns: the new effect, owned by the caller; null for ids outside 0..17.
CEffect* CreateEffect(int id, const stereo_processor_spec* stored, bool phaserFromStored = false);

}  // namespace effect_catalogue
