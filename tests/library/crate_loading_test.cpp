// Loading crates stalls controller input for a while; the decks' jog catch-up holds still meanwhile
// instead of dragging the played audio after a jog that cannot report.
#include <gtest/gtest.h>

#include "deck/turntable_decoder.h"
#include "library/crate_manager.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// How far a deck playing under a touched motorised jog at the speed the jog reports moves in 400
// blocks; the catch-up pulls it back toward the jog, which does not move.
double MovedUnderAStillJog()
{
    SineSource source;
    CTurntableDecoder decoder;
    decoder.SetSource(&source, 44100.0, 300.0, 120.0, 1.0f);
    decoder.SetPlayPositionMs(10000.0, false);
    float out[64];
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    decoder.SetControllerConnected(true);
    decoder.SetMotorisedPlatter(true);
    decoder.SetPlaying(true, false);
    decoder.TouchJogDirect(false);
    const double start = decoder.GetPlayPosition();
    for (int b = 0; b < 400; ++b) {
        decoder.WritePlatterSpeed(1.0);
        nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    }
    return decoder.GetPlayPosition() - start;
}

}  // namespace

TEST(CrateLoading, HoldsTheJogCatchUpOfTheDecksUntilTheLastLoadEnds)
{
    const double free = MovedUnderAStillJog();
    CCrateManager crates;
    crates.SetLoading(true);
    crates.SetLoading(true);  // two folders load at once
    const double held = MovedUnderAStillJog();
    EXPECT_GT(held, free + 0.005) << "the catch-up moved the audio while crates loaded";
    crates.SetLoading(false);
    EXPECT_NEAR(MovedUnderAStillJog(), held, 1e-9) << "one folder still loads";
    crates.SetLoading(false);
    EXPECT_NEAR(MovedUnderAStillJog(), free, 1e-9);
}
