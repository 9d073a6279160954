// The effect catalogue: what every id builds, its name and default sets; and every effect of the
// library, fed silence, full-scale noise and samples that are not numbers, stays finite and bounded.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>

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
#include "tests/effects/effect_runs.h"

namespace {

std::string Narrow(const char16_t* s)
{
    std::string out;
    while (s && *s)
        out.push_back(static_cast<char>(*s++));
    return out;
}

// An effect of the catalogue with its default sets handed over, as a map builds it and applies a knob.
std::unique_ptr<CEffect> BuildWithDefaults(int id)
{
    stereo_processor_spec stored;
    effect_catalogue::FillDefaultSets(&stored, id, 44100);
    std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &stored));
    if (effect)
        effect->SetSpec(&stored);
    return effect;
}

}  // namespace

TEST(EffectCatalogueTest, EveryIdBuildsItsEffectWithItsName)
{
    struct Row {
        int id;
        const char* name;
        const std::type_info& type;
    };
    const Row rows[] = {
        {0, "DELAY", typeid(stereo_delay)},
        {1, "REVERB", typeid(stereo_new_fdn_reverb)},
        {2, "HPF", typeid(stereo_filter)},
        {3, "LPF", typeid(stereo_filter)},
        {4, "PHASER", typeid(stereo_phaser)},
        {5, "FLANGER", typeid(stereo_flanger)},
        {6, "RINGMOD", typeid(stereo_ringmod)},
        {7, "CRUSHER", typeid(stereo_bit_crusher)},
        {8, "ECHO", typeid(stereo_echo)},
        {9, "TREMOLO", typeid(stereo_tremolo)},
        {10, "LPF", typeid(stereo_modulated_filter)},
        {11, "HPF", typeid(stereo_modulated_filter)},
        {12, "REPEATER", typeid(stereo_repeater)},
        {13, "REVERSER", typeid(stereo_reverser)},
        {14, "BRAKER", typeid(stereo_braker)},
        {15, "USER1", typeid(stereo_processor)},
        {16, "USER2", typeid(stereo_processor)},
        {17, "USER3", typeid(stereo_processor)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(row.id, nullptr));
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(typeid(*effect), row.type);
        EXPECT_EQ(effect->effect_id.load(), row.id);
        EXPECT_EQ(Narrow(effect->GetName()), row.name);
        auto* wrapper = dynamic_cast<stereo_processor*>(effect.get());
        ASSERT_NE(wrapper, nullptr);
        // Repeater, reverser and braker hold one processor; the user slots none.
        bool single = row.id >= 12 && row.id <= 14;
        EXPECT_EQ(wrapper->left_channel() != nullptr, row.id < 15);
        EXPECT_EQ(wrapper->right_channel() != nullptr, row.id < 15 && !single);
        stereo_processor_spec stored;
        EXPECT_EQ(effect_catalogue::FillDefaultSets(&stored, row.id, 48000), row.id < 15);
    }
    EXPECT_EQ(effect_catalogue::CreateEffect(18, nullptr), nullptr);
    EXPECT_EQ(effect_catalogue::CreateEffect(-1, nullptr), nullptr);
    // ECHO is DELAY with its channels in echo mode.
    for (int id : {effect_catalogue::kDelay, effect_catalogue::kEcho}) {
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, nullptr));
        auto* wrapper = static_cast<stereo_processor*>(effect.get());
        EXPECT_EQ(static_cast<delay*>(wrapper->left_channel())->is_echo_mode(), id == effect_catalogue::kEcho);
        EXPECT_EQ(static_cast<delay*>(wrapper->right_channel())->is_echo_mode(), id == effect_catalogue::kEcho);
    }
}

TEST(EffectCatalogueTest, DefaultSetsAtTheUnitRate)
{
    stereo_processor_spec stored;
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kDelay, 48000));
    auto* d = dynamic_cast<delay_spec*>(stored.left_spec);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sample_rate, 48000);
    EXPECT_EQ(d->delay_samples, 4800u);
    EXPECT_EQ(d->max_delay_samples, 384000u);

    // Phaser and flanger: the right set differs from the left only in its LFO phase.
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kPhaser, 44100));
    auto* pl = dynamic_cast<phaser_spec*>(stored.left_spec);
    auto* pr = dynamic_cast<phaser_spec*>(stored.right_spec);
    ASSERT_TRUE(pl && pr);
    EXPECT_EQ(pl->lfo_phase, 0.0f);
    EXPECT_EQ(pr->lfo_phase, 0.234375f);
    pr->lfo_phase = 0.0f;
    EXPECT_TRUE(pl->feedback == pr->feedback && pl->wet_level == pr->wet_level &&
                pl->lfo_frequency == pr->lfo_frequency && pl->dry_level == pr->dry_level && pl->q == pr->q &&
                pl->stage_count == pr->stage_count && pl->sample_rate == pr->sample_rate);
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kFlanger, 44100));
    auto* fl = dynamic_cast<flanger_spec*>(stored.left_spec);
    auto* fr = dynamic_cast<flanger_spec*>(stored.right_spec);
    ASSERT_TRUE(fl && fr);
    EXPECT_EQ(fr->lfo_phase, 0.234375f);
    EXPECT_EQ(fl->delay_ms, fr->delay_ms);

    // Every set is at the unit's rate, the filters' too; and every effect built for a stored set of that
    // rate starts with its channels' own sets at that rate, before any knob hands it the stored set.
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kHPF, 48000));
    EXPECT_EQ(dynamic_cast<filter_spec*>(stored.left_spec)->filter_type, filter_spec::kHighPass);
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kSweptHPF, 48000));
    EXPECT_EQ(dynamic_cast<modulated_filter_spec*>(stored.left_spec)->filter_type, 1);
    for (int id = 0; id < 15; ++id) {
        SCOPED_TRACE(id);
        stereo_processor_spec at48;
        at48.sample_rate = 48000;
        ASSERT_TRUE(effect_catalogue::FillDefaultSets(&at48, id, 48000));
        EXPECT_EQ(at48.left_spec->sample_rate, 48000);
        EXPECT_EQ(at48.right_spec->sample_rate, 48000);
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &at48));
        auto* first = dynamic_cast<processor*>(static_cast<stereo_processor*>(effect.get())->left_channel());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->get_spec(), nullptr);
        EXPECT_EQ(first->get_spec()->sample_rate, 48000);
    }

    // The high-pass is built from the stored set: a changed cutoff is there from the start.
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kHPF, 44100));
    static_cast<filter_spec*>(stored.left_spec)->frequency = 500.0f;
    std::unique_ptr<CEffect> hpf(effect_catalogue::CreateEffect(effect_catalogue::kHPF, &stored));
    auto* channel = dynamic_cast<processor*>(static_cast<stereo_processor*>(hpf.get())->left_channel());
    EXPECT_EQ(dynamic_cast<const filter_spec*>(channel->get_spec())->frequency, 500.0f);
}

TEST(EffectCatalogueTest, UserSlotsPassAudioAndIgnoreKnobs)
{
    for (int id = 15; id <= 17; ++id) {
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, nullptr));
        effect->SetParam1(0.3f);
        effect->SetParam2(0.9f);
        effect->CheckReset();
        std::vector<float> in(1000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = std::sin(0.1f * i);
        EXPECT_EQ(RunMono(*effect, in), in);
    }
}

// Every effect of the catalogue with its default sets and with every knob at its top, fed silence,
// full-scale noise, a burst of samples that are not numbers, then silence again. (The user slots pass
// their input as it is.)
TEST(EffectCatalogueTest, EveryEffectStaysFiniteAndBounded)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> full(-1.0f, 1.0f);
    for (int id = 0; id < effect_catalogue::kUser1; ++id) {
        for (bool knobsUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << Narrow(GetEffectIdName(id)) << (knobsUp ? " knobs up" : ""));
            std::unique_ptr<CEffect> effect = BuildWithDefaults(id);
            ASSERT_NE(effect, nullptr);
            if (knobsUp) {
                effect->SetParam1(1.0f);
                effect->SetParam2(1.0f);
                effect->SetParam3(1.0f);
                for (CEffect* channel : {static_cast<stereo_processor*>(effect.get())->left_channel(),
                                         static_cast<stereo_processor*>(effect.get())->right_channel()}) {
                    if (channel) {
                        channel->SetParam1(1.0f);
                        channel->SetParam2(1.0f);
                        channel->SetParam3(1.0f);
                    }
                }
                effect->SetOption(true);
            }
            std::vector<float> block(2 * 512);
            float peak = 0.0f;
            auto run = [&](int blocks, auto fill) {
                for (int b = 0; b < blocks; ++b) {
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = fill(b, i);
                    effect->ProcessBuffer(block.data(), 512);
                    for (float v : block) {
                        ASSERT_TRUE(std::isfinite(v));
                        peak = std::max(peak, std::fabs(v));
                    }
                }
            };
            run(20, [](int, size_t) { return 0.0f; });
            // Silence in, silence out; the crusher's rounding offset quantises silence to its lowest step.
            if (id != effect_catalogue::kCrusher) {
                EXPECT_EQ(peak, 0.0f);
            }
            run(170, [&](int, size_t) { return full(random); });
            run(4, [&](int b, size_t i) {
                if (i % 97 == 0)
                    return NAN;
                if (i % 89 == 0)
                    return b % 2 ? INFINITY : -INFINITY;
                return full(random);
            });
            run(90, [](int, size_t) { return 0.0f; });
            EXPECT_LE(peak, 8.0f);
        }
    }
}

// Built for a unit at 48 or 96 kHz, the reverb's lines last as long as at 44.1 kHz, the crusher holds
// each sample as long, and the braker and repeater record their 16 seconds.
TEST(EffectCatalogueTest, LengthsKeepTheirSecondsAtTheUnitRate)
{
    auto build = [](int id, int rate) {
        stereo_processor_spec stored;
        stored.sample_rate = rate;
        effect_catalogue::FillDefaultSets(&stored, id, rate);
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &stored));
        HandBoth(*effect, *stored.left_spec, *stored.right_spec);
        RunMono(*effect, std::vector<float>(512, 0.0f));  // the sets are applied
        return effect;
    };
    auto reverbLines = [](CEffect& effect) {
        auto* channel = dynamic_cast<new_fdn_reverb*>(static_cast<stereo_processor&>(effect).left_channel());
        EXPECT_NE(channel, nullptr);
        std::vector<uint32_t> lengths;
        for (const delay_line& line : channel->get_network().lines)
            lengths.push_back(line.delay_length);
        return lengths;
    };
    // Seconds each crushed sample is held: noise changes its value at nearly every hold's end.
    auto holdSeconds = [](int rate) {
        crusher_spec set;
        set.sample_rate = rate;
        set.crush = 0.5f;
        set.depth = 0.5f;
        stereo_processor_spec stored;
        stored.sample_rate = rate;
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(effect_catalogue::kCrusher, &stored));
        HandBoth(*effect, set);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> in(16384);
        for (float& x : in)
            x = noise(random);
        std::vector<float> out = RunMono(*effect, in);
        int changes = 0;
        for (size_t i = 1; i < out.size(); ++i)
            changes += out[i] != out[i - 1];
        return changes > 0 ? static_cast<double>(out.size()) / changes / rate : 0.0;
    };
    const double hold44 = holdSeconds(44100);
    ASSERT_GT(hold44, 10.0 / 44100);
    for (int rate : {48000, 96000})
        EXPECT_NEAR(holdSeconds(rate), hold44, 0.06 * hold44) << rate;

    std::unique_ptr<CEffect> reverb44 = build(effect_catalogue::kReverb, 44100);
    const std::vector<uint32_t> at44 = reverbLines(*reverb44);
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<CEffect> reverb = build(effect_catalogue::kReverb, rate);
        const std::vector<uint32_t> lengths = reverbLines(*reverb);
        ASSERT_EQ(lengths.size(), at44.size());
        for (size_t k = 0; k < lengths.size(); ++k)
            EXPECT_NEAR(lengths[k] / static_cast<double>(rate), at44[k] / 44100.0, 1.0 / rate) << k;

        std::unique_ptr<CEffect> brake = build(effect_catalogue::kBraker, rate);
        auto* braking = dynamic_cast<braker*>(static_cast<stereo_processor&>(*brake).left_channel());
        ASSERT_NE(braking, nullptr);
        EXPECT_EQ(braking->recording_frames(), 16 * rate);
        std::unique_ptr<CEffect> repeats = build(effect_catalogue::kRepeater, rate);
        auto* repeating = dynamic_cast<repeater*>(static_cast<stereo_processor&>(*repeats).left_channel());
        ASSERT_NE(repeating, nullptr);
        EXPECT_EQ(repeating->capture_frames(), 16 * rate);
    }
}
