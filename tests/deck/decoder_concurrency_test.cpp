// The render on an audio thread against controls, sync and velocity steps from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// Calls decoder controls in tight loops from one or two threads while an audio thread keeps
// rendering the same decoders. Each test starts the audio loop, runs a fixed number of control
// rounds, waits for more audio, then stops and joins. The interleaving differs from run to run, so
// the final checks are loose: a deadlock shows up as a hang, and data races show best under a tool
// such as ThreadSanitizer.
TEST(DecoderConcurrency, RenderBesideControls)
{
    CSyncManager sync;
    // Declared before the decoders that read from it, so it is destroyed after them.
    SineSource source;
    CTurntableDecoder a, b;
    a.SetSource(&source, 44100.0, 600.0, 124.0, 1.0f);
    b.SetSource(&source, 44100.0, 600.0, 96.0, 1.0f);
    a.SetPlaying(true, true);
    b.SetPlaying(true, false);
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread audio([&] {
        float out[64];
        while (!stop.load()) {
            nuvio_test::AsAudioCallback([&] { CVelocityManager::BeginBuffer(); });
            nuvio_test::AsAudioCallback([&] { sync.Update(); });
            // Sixteen blocks of 32 frames make up the 512 frames reported to EndBuffer; at 44100
            // Hz they last the 11.6 ms given to AdvanceWithoutRender.
            for (int i = 0; i < 16; ++i) {
                nuvio_test::AsAudioCallback([&] { a.Render(out, 32); });
                nuvio_test::AsAudioCallback([&] { b.Render(out, 32); });
            }
            nuvio_test::AsAudioCallback([&] { a.AdvanceWithoutRender(11.6); });
            nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(512 / 44100.0); });
            ++buffers;
        }
    });
    // The differing moduli keep the controls out of step, so they meet in many combinations.
    // Positions run from 0 to 49 s, inside the 600 s song, and velocities from 0.9 to 1.1.
    for (int round = 0; round < 400; ++round) {
        a.SetPlayPositionMs(1000.0 * (round % 50), round % 2 == 0);
        a.SetVelocity(0.9 + (round % 5) * 0.05);
        a.SetKeylock(round % 3 != 0);
        b.SetPlaying(round % 7 != 0, true);
        b.SetLoop(2.0, 2.5 + (round % 4) * 0.1);
        a.RequestSyncState(round % 2 ? CSyncableObject::kStateBeat : CSyncableObject::kStateTempo);
        b.RequestSyncState(CSyncableObject::kStateTempo);
        if (round % 11 == 0)
            sync.SyncTwoDecks(0, 1);
        (void)a.GetPlayPosition();
        b.SetInternalMode(round % 3 != 0);
        (void)b.GetStableSpeed();
        (void)a.GetAverageSpeed();
        (void)b.GetMeanAbsSpeed();
        (void)b.TakePeakLevelDB(round % 2);
        if (round % 50 == 0)
            b.SetSource(&source, 48000.0, 300.0, 100.0, 0.8f);
        if (round % 4 == 0)
            std::this_thread::yield();
    }
    // The count may be read in the middle of a buffer, so the first increment can belong to one
    // already begun. Waiting for three leaves at least two buffers rendered wholly after the last
    // control call.
    int seen = buffers.load();
    while (buffers.load() < seen + 3)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GT(source.fetches.load(), 0);
    EXPECT_GE(a.GetPlayPosition(), 0.0);
}

// Transport, preview, platter and jog controls from a main and a MIDI thread against the render:
// every control takes the request lock, the render only tries it.
TEST(DecoderConcurrency, RenderBesideTransportAndPlatterControls)
{
    SineSource source;
    CTurntableDecoder other;  // the source of instant doubles
    other.SetSource(&source, 44100.0, 600.0, 120.0, 1.0f);
    other.SetPlayPositionMs(30000.0, false);
    CTurntableDecoder d;
    d.SetSource(&source, 44100.0, 600.0, 120.0, 1.0f);
    d.SetControllerConnected(true);
    d.SetPlaying(true, true);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        float out[64];
        while (!stop.load()) {
            nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
            nuvio_test::AsAudioCallback([&] { other.Render(out, 32); });
            (void)d.IsAtCuePoint();
            ++blocks;
        }
    });
    std::thread midi([&] {
        for (int round = 0; round < 2000; ++round) {
            d.SetMotorisedPlatter(round % 500 < 250);
            d.WritePlatterSpeed(0.5 + (round % 7) * 0.1);
            d.NudgeByJog((round % 3 - 1) * 0.01);
            // The two flags pass through all four pairs every 80 rounds: both set in rounds 0 to
            // 19, only the second up to 39, only the first up to 59, then neither.
            d.SetPitchBend(round % 40 < 20, round % 80 < 40);
            if (round % 50 == 0)
                d.TouchJogDirect(round % 100 == 0);
            d.MoveJog(0.002);
            if (round % 50 == 25)
                d.EndJogScratch(round % 2 == 0);
            d.SetSeekControl(CTurntableDecoder::kSeekFastForward, round % 30 < 5, 0.0);
            if (round % 10 == 0)
                std::this_thread::yield();
        }
    });
    for (int round = 0; round < 600; ++round) {
        d.SetCueAtPosition();
        d.CueHold(round % 4 == 1);
        d.HotCuePreview(round % 6 < 3, 1000.0 * (round % 9));
        d.SetSeekControl(CTurntableDecoder::kSeekCensor, round % 10 < 5, 0.0);
        d.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, round % 13 == 0, 0.3);
        // Each touch is released three rounds later, for example in rounds 5 and 8, with platter
        // moves of 0 to 0.03 in between.
        if (round % 5 == 0)
            d.TouchPlatter(false);
        d.MovePlatter(0.01 * (round % 5));
        if (round % 5 == 3)
            d.ReleasePlatter();
        if (round % 7 == 6)
            d.EndScratch(true);
        d.SetFaderStartEnabled(round % 2 == 0);
        d.FaderStart(round % 3 != 0, round % 11 == 0);
        d.SetStartTime(0.01 * (round % 4));
        d.SetBrakingTime(0.1 + 0.1 * (round % 3));
        d.SetPlaying(round % 8 != 0, round % 2 == 0, round % 5 == 0);
        d.OffsetPlayPosition(0.001);
        if (round % 25 == 0)
            d.ResetPosition();
        if (round % 40 == 0)
            d.SetSource(&source, 48000.0, 300.0, 100.0, 0.8f);
        // The audio thread is rendering both decoders meanwhile, so source and target of the
        // double are both contended.
        if (round % 30 == 0)
            CTurntableDecoder::SetInstantDouble(&other, &d);
        (void)d.GetScratchSpeed();
        (void)d.GetSyncPosition();
        if (round % 4 == 0)
            std::this_thread::yield();
    }
    midi.join();
    int seen = blocks.load();
    while (blocks.load() < seen + 100)
        std::this_thread::yield();
    stop = true;
    audio.join();
    // After so many interleaved seeks and scratches no exact position can be expected, only that
    // no NaN or infinity got into it.
    EXPECT_TRUE(std::isfinite(d.GetPlayPosition()));
}

}  // namespace
