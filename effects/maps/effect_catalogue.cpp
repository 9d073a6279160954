/*
 * Turns an effect id into default parameter sets or into a finished effect, through one switch for
 * each. FillDefaultSets builds its sets on the stack and relies on set_channel_specs to clone them
 * into the stored set. CreateEffect picks the stereo class, then stamps the id and name on it in
 * one place for all cases. A new id needs a case in both switches, if it has sets, and a name in
 * GetEffectIdName.
 */
#include "effects/maps/effect_catalogue.h"

#include "effects/maps/effect_map.h"
#include "effects/processors/braker.h"
#include "effects/processors/crusher.h"
#include "effects/processors/delay.h"
#include "effects/processors/fdn_reverb.h"
#include "effects/processors/filter.h"
#include "effects/processors/flanger.h"
#include "effects/processors/modulated_filter.h"
#include "effects/processors/phaser.h"
#include "effects/processors/repeater.h"
#include "effects/processors/ringmod.h"
#include "effects/processors/tremolo.h"

namespace effect_catalogue {

namespace {

// The phase of the right channel's LFO in the phaser and flanger sets.
constexpr float kRightPhase = 0.234375f;

// Fields other than the rate keep the defaults of the set class.
template <typename Set>
Set AtRate(int32_t rate)
{
    Set set;
    set.sample_rate = rate;
    return set;
}

}  // namespace

bool FillDefaultSets(stereo_processor_spec* stored, int id, int32_t rate)
{
    if (!stored)
        return false;
    // Only the two sub-sets are written. The sample_rate of `stored` itself is left alone, and
    // that is the field CreateEffect reads, so the caller has to set it.
    switch (id) {
    case kDelay:
    case kEcho: {
        delay_spec set(rate);
        // The same local can serve both sides because each side stores its own clone.
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kReverb: {
        auto set = AtRate<new_fdn_reverb_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kHPF:
    case kLPF: {
        auto set = AtRate<filter_spec>(rate);
        set.filter_type = id == kHPF ? filter_spec::kHighPass : filter_spec::kLowPass;
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kPhaser: {
        auto left = AtRate<phaser_spec>(rate);
        // Copying the left set makes lfo_phase the only field in which the two channels differ.
        phaser_spec right = left;
        right.lfo_phase = kRightPhase;
        stored->set_channel_specs(&left, &right);
        return true;
    }
    case kFlanger: {
        auto left = AtRate<flanger_spec>(rate);
        flanger_spec right = left;
        right.lfo_phase = kRightPhase;
        stored->set_channel_specs(&left, &right);
        return true;
    }
    case kRingmod: {
        auto set = AtRate<ringmod_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kCrusher: {
        auto set = AtRate<crusher_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kTremolo: {
        auto set = AtRate<tremolo_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kSweptLPF:
    case kSweptHPF: {
        modulated_filter_spec set;
        set.sample_rate = rate;
        set.filter_type = id == kSweptLPF ? 0 : 1;
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kRepeater:
    case kReverser: {
        // Both ids start from identical sets; they differ in the class that CreateEffect builds
        // for them.
        auto set = AtRate<repeater_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    case kBraker: {
        auto set = AtRate<braker_spec>(rate);
        stored->set_channel_specs(&set, &set);
        return true;
    }
    default:
        return false;
    }
}

CEffect* CreateEffect(int id, const stereo_processor_spec* stored, bool phaserFromStored)
{
    // A null set and a rate of 0 or below both give 44100, so the constructors below get a
    // positive rate.
    const int32_t rate = stored && stored->sample_rate > 0 ? stored->sample_rate : 44100;
    CEffect* effect = nullptr;
    switch (id) {
    case kDelay:
        effect = new stereo_delay(rate);
        break;
    case kReverb:
        effect = new stereo_new_fdn_reverb(rate);
        break;
    case kHPF:
        effect = new stereo_filter(stored, rate);
        break;
    case kLPF:
        effect = new stereo_filter(nullptr, rate);
        break;
    case kPhaser:
        effect = new stereo_phaser(phaserFromStored ? stored : nullptr, rate);
        break;
    case kFlanger:
        effect = new stereo_flanger(nullptr, rate);
        break;
    case kRingmod:
        effect = new stereo_ringmod(rate);
        break;
    case kCrusher:
        effect = new stereo_bit_crusher(rate);
        break;
    case kEcho:
        effect = new stereo_echo(rate);
        break;
    case kTremolo:
        effect = new stereo_tremolo(rate);
        break;
    case kSweptLPF:
        effect = new stereo_modulated_filter(nullptr, rate);
        break;
    case kSweptHPF:
        effect = new stereo_modulated_filter(stored, rate);
        break;
    case kRepeater:
        effect = new stereo_repeater(rate);
        break;
    case kReverser:
        effect = new stereo_reverser(rate);
        break;
    case kBraker:
        effect = new stereo_braker(rate);
        break;
    case kUser1:
    case kUser2:
    case kUser3:
        // Has no channels and no set, so the gate in ProcessSamples stays closed and blocks pass
        // unchanged. Even after a stereo set is handed over, process_block returns at once because
        // both channels are null.
        effect = new stereo_processor;
        break;
    default:
        return nullptr;
    }
    // Unknown ids have already returned, so `effect` must be non-null here: every case has to
    // assign it. The ids that get this far are 0..17, the range for which GetEffectIdName gives a
    // name.
    effect->effect_id.store(id, std::memory_order_relaxed);
    effect->SetName(GetEffectIdName(id));
    return effect;
}

}  // namespace effect_catalogue
