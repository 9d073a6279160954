// The channel EQ, the channel filter and the effects under them neither allocate nor free memory on
// the audio thread, also while the control side hands over new sets, moves knobs and restarts LFOs
// between blocks. This executable replaces the global operator new and delete, counting the calls
// made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"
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
