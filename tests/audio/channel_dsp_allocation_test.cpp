// The channel EQ, the channel filter and the effects under them neither allocate nor free memory on
// the audio thread, also while the control side hands over new sets, moves knobs and restarts LFOs
// between blocks. This executable replaces the global operator new and delete, counting the calls
// made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "effects/maps/effect_catalogue.h"
#include "effects/processors/delay.h"
#include "effects/processors/filter.h"
#include "effects/processors/modulated_filter.h"

#include "tests/support/allocation_counter.h"

namespace {

// Runs one block on the "audio thread" and counts what it allocated or freed.
template <typename Node>
void AudioBlock(Node& node, int frames = 512)
{
    static std::vector<float> block(2 * 1024);
    for (int i = 0; i < 2 * frames; ++i)
        block[i] = 0.3f * static_cast<float>((i * 7919) % 200 - 100) / 100.0f;
    t_audioThread = true;
    node.ProcessBuffer(block.data(), frames);
    t_audioThread = false;
}

class AudioThreadMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { g_audioAllocations = g_audioFrees = 0; }
    void TearDown() override
    {
        EXPECT_EQ(g_audioAllocations, 0);
        EXPECT_EQ(g_audioFrees, 0);
    }
};

}  // namespace

TEST_F(AudioThreadMemoryTest, FilterEffectsWhileSetsChange)
{
    stereo_filter plain;
    stereo_modulated_filter swept;
    for (int i = 0; i < 20; ++i) {
        filter_spec set;
        set.frequency = 200.0f + 300.0f * i;
        set.filter_type = i % 5;
        stereo_processor_spec both;
        both.set_channel_specs(&set, &set);
        plain.SetSpec(&both);
        plain.SetParam1(i / 20.0f);
        plain.CheckReset();

        modulated_filter_spec sweep;
        sweep.lfo_frequency = 1.0f + i;
        sweep.lfo_phase = (i % 2) * 0.5f;
        stereo_processor_spec sweeps;
        sweeps.set_channel_specs(&sweep, &sweep);
        swept.SetSpec(&sweeps);
        swept.SetOption(i % 2 == 0);
        swept.note_duration = NoteDuration(1, 1 + i % 4);
        swept.NoteDurationChanged();
        swept.CheckReset();
        AudioBlock(plain);
        AudioBlock(swept, 1024);
    }
}

// Every effect of the catalogue, while its knobs move, its note duration and tempo change, its option
// flips and it is reset between blocks; a delay also gets a set asking for a longer line than it holds.
TEST_F(AudioThreadMemoryTest, CatalogueEffectsWhileKnobsMove)
{
    for (int id = 0; id < effect_catalogue::kIdCount; ++id) {
        SCOPED_TRACE(id);
        stereo_processor_spec stored;
        effect_catalogue::FillDefaultSets(&stored, id, 44100);
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &stored));
        effect->SetSpec(&stored);
        auto* synced = dynamic_cast<UsesNoteDuration*>(effect.get());
        for (int i = 0; i < 12; ++i) {
            float knob = static_cast<float>(i % 5) / 4.0f;
            effect->SetParam1(knob);
            effect->SetParam2(1.0f - knob);
            effect->SetParam3(knob);
            auto* wrapper = static_cast<stereo_processor*>(effect.get());
            for (CEffect* channel : {wrapper->left_channel(), wrapper->right_channel()}) {
                if (channel) {
                    channel->SetParam1(knob);
                    channel->SetParam2(1.0f - knob);
                    channel->SetParam3(knob);
                }
            }
            effect->SetBPM(100.0f + 5.0f * i);
            if (synced) {
                synced->note_duration = NoteDuration(1, 1 + i % 4);
                synced->NoteDurationChanged();
            }
            effect->SetOption(i % 3 != 0);
            if (i % 4 == 3)
                effect->CheckReset();
            AudioBlock(*effect, i % 2 ? 1024 : 256);
        }
    }
    stereo_delay longer;
    delay_spec set;
    set.max_delay_samples = 2 * 1411200;
    set.delay_samples = 1411200 + 7;
    stereo_processor_spec both;
    both.set_channel_specs(&set, &set);
    longer.SetSpec(&both);
    AudioBlock(longer);
    EXPECT_EQ(static_cast<delay*>(longer.left_channel())->current_delay(), 1411207u);
}

TEST_F(AudioThreadMemoryTest, ChannelNodesWhileKnobsMove)
{
    CEQComponent eq(300, 4000);
    CFilterComponent filter;
    for (int i = 0; i < 40; ++i) {
        float v = static_cast<float>(i % 11) / 10.0f;
        eq.HandleLow(v);
        eq.HandleHigh(1.0f - v);
        if (i % 6 == 0)
            eq.HandleSuperFilter(i % 12 == 0);
        if (i % 9 == 0)
            eq.HandleRange(i % 18 == 0);
        filter.HandleKnob(v);
        filter.HandleFrequencyStep(1, 127);
        AudioBlock(eq);
        AudioBlock(filter);
    }
}
