// The per-buffer work of the playback engine never allocates: velocity steps, the sync election,
// four decks' renders and the sample player's four playing slots run with allocations counted. This executable replaces the global operator new,
// counting calls made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "deck/buffer_reader.h"
#include "deck/sample_player.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "formats/wave_info.h"
#include "foundation/preferences_testing.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"
#include "tests/deck/decoder_test_support.h"

#include "tests/support/allocation_counter.h"
#include "tests/support/audio_callback.h"

namespace {

// Both tests play the engine buffer by buffer on the test's thread and expect the allocation count
// to stay at zero. Counting is on only while t_audioThread is set, which covers velocity step,
// renders and buffer end but not the setup. Within a buffer, BeginBuffer comes before the renders
// and EndBuffer after them. Each test also checks that something really ran, since an idle engine
// would allocate nothing either.
TEST(RenderAllocation, BuffersOfFourDecksAllocateNothing)
{
    CSyncManager sync;
    SineSource source;
    source.onsetPeriod = 0.3;
    CTurntableDecoder decks[4];
    for (int i = 0; i < 4; ++i) {
        // The decks are set apart: the tempos are 120, 124, 128 and 132, the velocities 1.0, 1.04,
        // 1.08 and 1.12, and decks 0 and 2 have key lock.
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
        // Halfway through, one deck jumps and another stops, so the remaining buffers cover what
        // follows a seek and a stop.
        if (buffer == 100) {
            decks[2].SetPlayPositionMs(30000.0, false);
            decks[3].SetPlaying(false, true);
        }
        // Scratching, nudging, censor and the motorised-platter queue are render stages too.
        if (buffer == 20)
            decks[1].TouchPlatter(false);
        // The platter is moved in buffers 20 to 59, between the touch at 20 and the release at 60.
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
        // Speeds and nudges arrive in buffers 30 to 79; buffer 80 ends the jog scratch and the
        // censor.
        if (buffer >= 30 && buffer < 80) {
            decks[0].WritePlatterSpeed(0.8);
            decks[2].NudgeByJog(0.01);
        }
        if (buffer == 80) {
            decks[0].EndJogScratch(true);
            decks[3].SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
            decks[2].CueHold(true);
        }
        // The flag goes up after the control calls above, so whatever those allocate is not
        // counted.
        t_audioThread = true;
        nuvio_test::AsAudioCallback([&] { CVelocityManager::BeginBuffer(); });
        nuvio_test::AsAudioCallback([&] { sync.Update(); });
        // 16 blocks of 32 frames make 512 frames, the length EndBuffer is told. At 44.1 kHz that
        // is 11.6 ms, the time deck 0 is advanced by below.
        for (int block = 0; block < 16; ++block)
            for (CTurntableDecoder& d : decks)
                nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
        nuvio_test::AsAudioCallback([&] { decks[0].AdvanceWithoutRender(11.6); });
        nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(512 / 44100.0); });
        t_audioThread = false;
    }
    EXPECT_EQ(g_audioAllocations, 0);
    // A tempo master must have been elected, so the sync updates did real work.
    EXPECT_NE(sync.GetTempoMaster(), nullptr);
}

TEST(RenderAllocation, FourPlayingSampleSlotsBesideFourDecksAllocateNothing)
{
    TempFolder temp;
    temp.UseAsHome();
    ResetPreferencesForTesting();
    nuvio_test::CreateBusSingletons();
    auto* manager = new CSamplePlayerManager;
    manager->Start();
    CWaveInfo* songs[4] = {};
    for (int slot = 0; slot < 4; ++slot) {
        const std::string path = temp / ("slot" + std::to_string(slot) + ".wav");
        // The four slots get sines of 300, 400, 500 and 600 Hz, 3 seconds long. The 100 buffers
        // below last about 1.2 seconds, so no sample runs out.
        const std::string sox = "sox -n -r 44100 -c 2 -b 16 " + path + " synth 3 sine " +
                                std::to_string(300 + 100 * slot) + " gain -12 >/dev/null 2>&1";
        ASSERT_EQ(std::system(sox.c_str()), 0);
        const std::u16string wide(path.begin(), path.end());
        songs[slot] = new CWaveInfo(0, wide.c_str(), false);
        // This reference is the test's own and is given back at the end, after the manager is
        // deleted.
        songs[slot]->AddRef();
        ASSERT_EQ(manager->GetSlot(slot)->LoadSong(songs[slot]), 0);
    }
    // The slots' readers fill their caches on their own threads; the render only reads them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the first two blocks of each slot. The block length is checked first, as a cache
    // may not have one yet. The 30 seconds are shared by all four slots, and when they run out the
    // test goes on.
    for (int slot = 0; slot < 4; ++slot) {
        CScratchDynBuffer* cache = manager->GetSlot(slot)->GetCache();
        while (std::chrono::steady_clock::now() < deadline &&
               !(cache->GetFramesPerBlock() > 0 && cache->IsPresent(0) && cache->IsPresent(1))) {
            // The reader is fetched anew on each pass and may still be null.
            if (CBufferReader* reader = manager->GetSlot(slot)->GetReader())
                reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (int slot = 0; slot < 4; ++slot)
        manager->Trigger(false, slot);

    SineSource source;
    CTurntableDecoder decks[4];
    for (int i = 0; i < 4; ++i) {
        decks[i].SetSource(&source, 44100.0, 600.0, 120.0, 1.0f);
        decks[i].SetKeylock(true);
        decks[i].SetPlaying(true, true);
    }
    float deckOut[64];
    // 512 frames of two samples each.
    float bus[1024];
    bool mixed = false;
    for (int buffer = 0; buffer < 100; ++buffer) {
        if (buffer == 50)
            manager->Trigger(true, 2);  // a stop mid-stream runs the trigger tail
        t_audioThread = true;
        nuvio_test::AsAudioCallback([&] { CVelocityManager::BeginBuffer(); });
        for (int block = 0; block < 16; ++block)
            for (CTurntableDecoder& d : decks)
                nuvio_test::AsAudioCallback([&] { d.Render(deckOut, 32); });
        // The |= runs its right side every time, so all eight buses are rendered in every buffer.
        // A || would skip them once mixed is true.
        for (int b = 0; b < 8; ++b)
            mixed |= nuvio_test::AsAudioCallback([&] { return manager->RenderBus(bus, 512, b); });
        nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(512 / 44100.0); });
        t_audioThread = false;
    }
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_TRUE(mixed) << "the slots played";
    // Slot 2 was stopped at buffer 50; slot 0 was not and must still be playing.
    EXPECT_TRUE(manager->GetSlot(0)->IsPlaying());

    // The manager goes first, while the songs its slots hold and the singletons still exist.
    delete manager;
    for (CWaveInfo* song : songs)
        song->Release();
    nuvio_test::DeleteBusSingletons();
    ResetPreferencesForTesting();
}

}  // namespace
