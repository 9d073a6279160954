// The FX unit neither allocates nor frees memory on the audio thread, on any of its paths (fades,
// switches, tails, thru, the mixed-in input, block sizes above the largest send block), while the
// control side switches it between blocks. This executable replaces the global operator new and
// delete, counting the calls made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "audio/fx_output_controller.h"
#include "audio/fx_processor.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_effects.h"
#include "tests/audio/fx_test_map.h"

#include "tests/support/allocation_counter.h"

namespace {

using FXAllocationTest = BusTest;

void AudioBlocks(CFXProcessor& unit, int count, int frames)
{
    static std::vector<float> block(2 * 2048);
    static std::vector<float> input(2 * 2048, 0.2f);
    for (int n = 0; n < count; ++n) {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.3f * static_cast<float>((i * 7919 + n) % 200 - 100) / 100.0f;
        t_audioThread = true;
        if (n % 3 == 0 && frames <= CFXProcessor::kMaxInputFrames)
            unit.AccumulateInput(input.data(), frames);
        unit.ProcessBuffer(block.data(), frames);
        t_audioThread = false;
    }
}

}  // namespace

TEST_F(FXAllocationTest, EveryPathOfTheUnit)
{
    CFXProcessor unit(0, 0, 0);
    unit.SetEffect(2, new TestEcho(300, 0.6f));
    unit.SetEffect(5, new TestGain(0.5f));
    unit.SetEffect(7, new TestEcho(200, 0.3f, 1));
    unit.SetFXMode(7);
    unit.SetWetFactor(0.7f);
    const int sizes[] = {64, 512, 1024, 2000};
    for (int round = 0; round < 12; ++round) {
        int frames = sizes[round % 4];
        AudioBlocks(unit, 60, frames);
        unit.SetBypass(round % 2 == 0);
        AudioBlocks(unit, 3, frames);
        unit.SwitchEffect(round % 3 == 0 ? 2 : (round % 3 == 1 ? 5 : 7));
        if (round == 4)
            unit.GetSend().SetBypass(false);
        if (round == 6)
            unit.ResetBlockCount();
        unit.SetThru(round == 9);
        if (round % 3 == 2) {
            // Bring back the effects a switch deleted.
            unit.SetEffect(2, new TestEcho(300, 0.6f));
            unit.SetEffect(5, new TestGain(0.5f));
        }
    }
    AudioBlocks(unit, 200, 256);
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_EQ(g_audioFrees, 0);
}

// The same for a unit that its control side drives through the buses between blocks: mode changes that
// build effect maps, selections, on/off, parameters and beats.
TEST_F(FXAllocationTest, UnitDrivenThroughTheBuses)
{
    CFXProcessor::ResetSharedTables();
    RegisterTestEffectMaps(true);
    {
        CFXProcessorOutputController unit(1, 0, 0);
        const int modes[] = {kNuvioFXConnected, kVFXHardwareConnected, kNSFXHardwareConnected};
        for (int round = 0; round < 12; ++round) {
            if (round % 4 == 0)
                SendAppMessage(modes[(round / 4) % 3], 1, nullptr);
            AudioBlocks(unit, 60, 512);
            SendUserIOMessage(kEffectNext, NewUserIOIntMessage(kEffectNext, kDefaultDecks, 1, 1, 0));
            SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 1, round % 3 != 2, 0));
            SendUserIOMessage(kEffectMod, NewUserIOFloatMessage(kEffectMod, kDefaultDecks, 1, 0.1f * round, 0));
            SendUserIOMessage(kEffectBeatsMult, NewUserIOIntMessage(kEffectBeatsMult, kDefaultDecks, 1, round, 0));
            AudioBlocks(unit, 3, 512);
        }
    }
    RegisterTestEffectMaps(false);
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_EQ(g_audioFrees, 0);
}
