// The per-buffer work of the playback engine never allocates: velocity steps, the sync election and
// four decks' renders run with allocations counted. This executable replaces the global operator new,
// counting calls made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"

#include "tests/support/allocation_counter.h"

namespace {

TEST(RenderAllocation, BuffersOfFourDecksAllocateNothing)
{
    CSyncManager sync;
    SineSource source;
    source.onsetPeriod = 0.3;
    CTurntableDecoder decks[4];
    for (int i = 0; i < 4; ++i) {
        decks[i].SetSource(&source, 44100.0, 600.0, 120.0 + 4 * i, 1.0f);
        decks[i].SetKeylock(i % 2 == 0);
        decks[i].SetVelocity(1.0 + 0.04 * i);
        decks[i].SetPlaying(true, true);
        decks[i].RequestSyncState(CSyncableObject::kStateTempo);
    }
    decks[1].SetLoop(1.0, 1.25);
    decks[2].SetInternalMode(false);  // key lock by the speed history
    float out[64];
    for (int buffer = 0; buffer < 200; ++buffer) {
        if (buffer == 100) {
            decks[2].SetPlayPositionMs(30000.0, false);
            decks[3].SetPlaying(false, true);
        }
        // Scratching, nudging, censor and the motorised-platter queue are render stages too.
        if (buffer == 20)
            decks[1].TouchPlatter(false);
        if (buffer >= 20 && buffer < 60)
            decks[1].MovePlatter(0.02);
        if (buffer == 60)
            decks[1].ReleasePlatter();
        if (buffer == 30) {
            decks[0].SetControllerConnected(true);
            decks[0].SetMotorisedPlatter(true);
            decks[0].TouchJogDirect(true);
            decks[3].SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
            decks[2].SetPitchBend(true, true);
        }
        if (buffer >= 30 && buffer < 80) {
            decks[0].WritePlatterSpeed(0.8);
            decks[2].NudgeByJog(0.01);
        }
        if (buffer == 80) {
            decks[0].EndJogScratch(true);
            decks[3].SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
            decks[2].CueHold(true);
        }
        t_audioThread = true;
        CVelocityManager::BeginBuffer();
        sync.Update();
        for (int block = 0; block < 16; ++block)
            for (CTurntableDecoder& d : decks)
                d.Render(out, 32);
        decks[0].AdvanceWithoutRender(11.6);
        CVelocityManager::EndBuffer(512 / 44100.0);
        t_audioThread = false;
    }
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_NE(sync.GetTempoMaster(), nullptr);
}

}  // namespace
