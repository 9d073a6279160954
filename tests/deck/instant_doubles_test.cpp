// Instant doubles through the manager: settings copied at once, position and tempo state at the next
// ApplyPendingDoubles, several requests queued without overwriting each other.

#include "deck/instant_doubles_manager.h"

#include <gtest/gtest.h>

#include "deck/sample_player.h"
#include "deck/turntable_decoder.h"
#include "foundation/preferences_testing.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/audio_callback.h"

namespace {

// Checks the two stages of an instant double between decoders that are rendered by hand on the
// test's own thread. RequestDouble copies settings and play state at once and queues the rest; the
// position follows when the queue is applied, either directly or by the sample player's render.
// With no second thread, positions can be compared exactly.
constexpr double kRate = 44100.0;
constexpr double kBlock = 32 / kRate;

void RenderBlocks(CTurntableDecoder& d, int blocks)
{
    float out[64];
    for (int b = 0; b < blocks; ++b)
        nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
}

class InstantDoublesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The decoders are fixture members, constructed before this call and destroyed after
        // TearDown, so their constructors and destructors run outside the lifetime of these
        // singletons.
        nuvio_test::CreateBusSingletons();
        for (CTurntableDecoder* d : {&a, &b, &c})
            d->SetSource(&source, kRate, 300.0, 120.0, 1.0f);
    }
    void TearDown() override { nuvio_test::DeleteBusSingletons(); }
    SineSource source;
    CTurntableDecoder a, b, c;
    CInstantDoublesManager doubles;
};

TEST_F(InstantDoublesTest, PendingDoublesQueueAndEachTargetTakesTheSourcePosition)
{
    a.SetPlayPositionMs(42000.0, false);
    a.SetVelocity(1.1);
    a.SetKeylock(true);
    a.SetPlaying(true, false);
    RenderBlocks(a, 10);
    doubles.RequestDouble(&a, &b);
    doubles.RequestDouble(&a, &c);
    doubles.RequestDouble(&a, &b);  // replaces the one still pending for b
    doubles.RequestDouble(&a, &a);
    doubles.RequestDouble(nullptr, &a);
    // Five requests leave two entries, one each for b and c: a repeated target replaces its entry,
    // and a decoder doubled onto itself or a null source adds none.
    EXPECT_EQ(doubles.GetPendingCount(), 2);
    // The settings are copied at once; a playing source starts the targets.
    for (CTurntableDecoder* d : {&b, &c}) {
        EXPECT_TRUE(d->IsKeylockOn());
        EXPECT_EQ(d->GetVelocity(), 1.1);
        EXPECT_FALSE(d->IsStopped());
    }
    doubles.ApplyPendingDoubles();
    EXPECT_EQ(doubles.GetPendingCount(), 0);
    const double at = a.GetPlayPosition();
    for (CTurntableDecoder* d : {&b, &c}) {
        RenderBlocks(*d, 1);
        // One block at velocity 1.1 covers 1.1 * 32 / 44100 s, about 0.8 ms. The tight tolerance
        // shows that the target starts exactly at the source position, not a block off.
        EXPECT_NEAR(d->GetPlayPosition(), at + 1.1 * kBlock, 1e-9);
    }
}

TEST_F(InstantDoublesTest, ATargetStopsOnlyWhenBothPlayersStand)
{
    struct Case {
        bool sourcePlays, targetPlays, targetStopsAfter;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "source plays " << k.sourcePlays << ", target plays " << k.targetPlays);
        a.SetStopped(!k.sourcePlays, false);
        b.SetStopped(!k.targetPlays, false);
        doubles.RequestDouble(&a, &b);
        // Checked without ApplyPendingDoubles, since the play state is settled by the request
        // itself. In the third case a standing source leaves a running target running.
        EXPECT_EQ(b.IsStopped(), k.targetStopsAfter);
    }
}

TEST_F(InstantDoublesTest, ASlotDoubledOntoASlotTakesItsPlayFromPointAndRepeat)
{
    TempFolder home;
    home.UseAsHome();
    ResetPreferencesForTesting();
    CSamplePlayerManager samples;
    samples.Start();
    CSamplePlayerComponent* from = samples.GetSlot(0);
    CSamplePlayerComponent* to = samples.GetSlot(2);
    from->SelectCue(3);
    from->SetRepeat(true);
    from->SetVelocity(0.9);
    // Only the decoders are passed, yet the cue index and repeat flag are read back from the
    // slots, so the request has to reach the players that own them.
    doubles.RequestDouble(from->GetDecoder(), to->GetDecoder());
    EXPECT_EQ(to->GetCueIndex(), 3);
    EXPECT_TRUE(to->IsRepeat());
    EXPECT_EQ(to->GetDecoder()->GetVelocity(), 0.9);
    // The sample player applies the queue first thing when it renders.
    samples.SetInstantDoublesManager(&doubles);
    float out[64];
    nuvio_test::AsAudioCallback([&] { samples.RenderBus(out, 32, 5); });
    EXPECT_EQ(doubles.GetPendingCount(), 0);
    // Keeps this test's preferences from reaching later tests in the same process.
    ResetPreferencesForTesting();
}

}  // namespace
