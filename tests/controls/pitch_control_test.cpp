// The pitch control on a real deck manager: key shift steps, clamp and the opposite-button reset,
// the encoder's timing multiplier, pitch reset and its guard after an encoder turn, the range cycle,
// the soft takeover of a layer partner's slider, the pitch texts and the Xone slider light, key lock
// kept in the preferences, and the analytics report of the first control destroyed.

#include "controls/pitch_control.h"
#include "controls/sync_control.h"
#include "deck/sync_manager.h"
#include "controls_test_support.h"
#include "foundation/preferences.h"
#include "metadata/song_info.h"

#include <cmath>
#include <memory>

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

class PitchControlTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        CUserIOPitchControl::ResetSessionFlagsForTesting();
        for (int deck = 0; deck < 4; ++deck)
            pitch[deck] = std::make_unique<CUserIOPitchControl>(kDefaultDecks, deck, gDeckManager);
        // The first tick delivers the restored key-lock states (nothing stored: off).
        gUserIOManager->DeliverQueued();
    }
    void TearDown() override
    {
        for (auto& control : pitch)
            control.reset();
        DeckFixture::TearDown();
    }
    double Velocity(int deck) { return Decoder(deck)->GetVelocity(); }
    float FloatOutput(int id, int deck)
    {
        UserIO_MessageData* record = pitch[deck]->GetOutput(nullptr, id, deck, 0);
        const float value = record != nullptr ? record->GetFloat() : -1.0f;
        delete record;
        return value;
    }
    int IntOutput(int id, int deck)
    {
        UserIO_MessageData* record = pitch[deck]->GetOutput(nullptr, id, deck, 0);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    std::u16string TextOutput(int deck)
    {
        UserIO_MessageData* record = pitch[deck]->GetOutput(nullptr, kPitchString, deck, 0);
        std::u16string text = record != nullptr && record->GetString() != nullptr ? record->GetString() : u"";
        delete record;
        return text;
    }
    // One encoder step (+1 or -1 of a seven-bit control) `afterMs` after the clock's present tick.
    void Encoder(int event, int deck, int step, uint32_t afterMs)
    {
        gNow += afterMs;
        SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, deck, step > 0 ? step : 128 + step, 0));
    }

    std::unique_ptr<CUserIOPitchControl> pitch[4];
};

TEST_F(PitchControlTest, KeyShiftStepsInSemitonesClampsAndResetsWithTheOppositeButton)
{
    Load(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(Press(kPitchShiftUp, 0)) << "never consumed";
        Press(kPitchShiftUp, 0, 0);
    }
    EXPECT_EQ(pitch[0]->GetKeyShift(), 4);
    EXPECT_NEAR(Velocity(0), 1.2599, 1e-4);
    EXPECT_EQ(IntOutput(kPitchShiftUp, 0), 1);
    EXPECT_EQ(IntOutput(kPitchShiftDown, 0), 0);
    for (int i = 0; i < 9; ++i) {
        Press(kPitchShiftUp, 0);
        Press(kPitchShiftUp, 0, 0);
    }
    EXPECT_EQ(pitch[0]->GetKeyShift(), 12) << "the thirteenth press stays at +12";
    EXPECT_NEAR(Velocity(0), 2.0, 1e-9);

    // Down while up is held goes back to no shift.
    Press(kPitchShiftUp, 0);
    Press(kPitchShiftDown, 0);
    EXPECT_EQ(pitch[0]->GetKeyShift(), 0);
    EXPECT_NEAR(Velocity(0), 1.0, 1e-9);
    Press(kPitchShiftUp, 0, 0);
    Press(kPitchShiftDown, 0, 0);
    for (int i = 0; i < 14; ++i) {
        Press(kPitchShiftDown, 0);
        Press(kPitchShiftDown, 0, 0);
    }
    EXPECT_EQ(pitch[0]->GetKeyShift(), -12);
    EXPECT_NEAR(Velocity(0), 0.5, 1e-9);
    EXPECT_EQ(IntOutput(kPitchShiftDown, 0), 1);
}

TEST_F(PitchControlTest, EncoderStepsGrowWhenTurnedFastAndResetWaitsForTheEncoderToRest)
{
    Load(0);
    struct Case {
        const char* what;
        int event;
        uint32_t afterMs;
        int step;
        double expected;  // velocity change
    } cases[] = {
        {"a slow fine step", kPitchSliderRelativeFine, 1000, 1, 0.0001},
        {"a fine step 2 ms later is multiplied by 9", kPitchSliderRelativeFine, 2, 1, 0.0009},
        {"41 ms later it is one step again", kPitchSliderRelativeFine, 41, 1, 0.0001},
        {"a step back", kPitchSliderRelativeFine, 1000, -1, -0.0001},
        {"full-range fine 50 ms later: x 10", kPitchSliderRelativeFineFullRange, 50, 1, 0.0010},
        {"a slow coarse step is 0.4 % of an 8 % range", kPitchSliderRelativeCoarse, 1000, 1, 0.004},
        {"a slow full-range coarse step is 2.5 %", kPitchSliderRelativeCoarseFullRange, 1000, 1, 0.025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = Velocity(0);
        Encoder(c.event, 0, c.step, c.afterMs);
        EXPECT_NEAR(Velocity(0) - before, c.expected, 1e-6);
        EXPECT_NEAR(pitch[0]->GetWindowVelocity(), Velocity(0), 1e-6) << "the window shows the pitch";
    }
    // The velocity stays inside the range.
    for (int i = 0; i < 40; ++i)
        Encoder(kPitchSliderRelativeCoarse, 0, 1, 1000);
    EXPECT_NEAR(Velocity(0), 1.08, 1e-9);

    // A push of the encoder within 500 ms of a turn is no reset; after that it is.
    gNow += 499;
    Press(kPitchReset, 0);
    EXPECT_NEAR(Velocity(0), 1.08, 1e-9);
    gNow += 1;
    Press(kPitchReset, 0);
    EXPECT_EQ(Velocity(0), 1.0);
    const CUserIOPitchControl::PitchWindow window = pitch[0]->GetAbsoluteWindow();
    EXPECT_EQ(window.position, 0.5);
    EXPECT_DOUBLE_EQ(window.low, -0.08);
    EXPECT_DOUBLE_EQ(window.high, 0.08);
    EXPECT_EQ(Decoder(0)->GetSyncState(), CSyncableObject::kStateOff);
}

TEST_F(PitchControlTest, TheRangeCyclesFromEightToSixteenToFiftyPercent)
{
    Load(0);
    const float expected[] = {16.0f, 50.0f, 8.0f, 16.0f};
    for (float percent : expected) {
        EXPECT_TRUE(Press(kPitchRange, 0));
        EXPECT_FALSE(Press(kPitchRange, 0, 0)) << "a release is ignored";
        EXPECT_NEAR(FloatOutput(kPitchRange, 0), percent, 1e-4);
    }
    EXPECT_EQ(pitch[0]->GetAbsoluteWindow().halfRange, double(0.16f));
    // A slider at its top plays the whole range.
    SendFloat(kPitchSlider, 0, 1.0f);
    EXPECT_NEAR(Velocity(0), 1.16, 1e-6);
    // A controller's own default (10 %) has no successor: the cycle starts again at 8 %.
    SetCurrentControllerMode(ControllerMode::kDDJS1);
    SendAppMessage(kSetDefaultPitchRangeForController, 0, nullptr);
    EXPECT_NEAR(FloatOutput(kPitchRange, 0), 10.0f, 1e-4);
    Press(kPitchRange, 0);
    EXPECT_NEAR(FloatOutput(kPitchRange, 0), 8.0f, 1e-4);

    // A range change leaves quartz lock, as a slider move does, also where the pitch stays.
    SendFloat(kPitchSlider, 0, 0.5f);
    Press(kQuartz, 0);
    ASSERT_EQ(IntOutput(kQuartz, 0), 1);
    Press(kPitchRange, 0);
    EXPECT_EQ(IntOutput(kQuartz, 0), 0);
}

TEST_F(PitchControlTest, ALayerPartnerFollowsTheFirstSliderMessageThenWaitsForPickup)
{
    Load(0);
    Load(2);
    SetCurrentControllerMode(ControllerMode::kVCI300);  // four decks on two layers: 0 with 2
    SendFloat(kPitchSlider, 0, 0.75f);
    EXPECT_NEAR(Velocity(0), 1.04, 1e-6);
    EXPECT_NEAR(Velocity(2), 1.04, 1e-6) << "deck 3 follows the first partner message";

    SendFloat(kPitchSlider, 0, 0.25f);
    EXPECT_NEAR(Velocity(0), 0.96, 1e-6);
    EXPECT_NEAR(Velocity(2), 1.04, 1e-6) << "from the second on deck 3 holds its pitch";

    // After the layer switch the slider only takes over within 0.0025 of the held pitch.
    SendFloat(kPitchSlider, 2, 0.5f);
    EXPECT_NEAR(Velocity(2), 1.04, 1e-6);
    EXPECT_EQ(IntOutput(kPitchAboveZero, 2), 1) << "the slider stands below the held pitch";
    EXPECT_EQ(IntOutput(kPitchBelowZero, 2), 0);
    SendFloat(kPitchSlider, 2, 0.73f);
    EXPECT_NEAR(Velocity(2), 1.04, 1e-6) << "0.0032 away";
    EXPECT_EQ(IntOutput(kPitchAboveZero, 2), 1);
    SendFloat(kPitchSlider, 2, 0.7475f);
    EXPECT_NEAR(Velocity(2), 1.0396, 1e-6) << "within 0.0025: the slider has it";
    EXPECT_EQ(IntOutput(kPitchAboveZero, 2), 0);
    SendFloat(kPitchSlider, 2, 0.5f);
    EXPECT_NEAR(Velocity(2), 1.0, 1e-6);
}

TEST_F(PitchControlTest, PitchTextsAndTheXoneSliderLight)
{
    CSongInfo* song = Load(0);
    // The same song on deck 1 keeps the record it has, so the BPM set here reaches that deck.
    song->SetBPM(120.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    EXPECT_EQ(TextOutput(1), u"120.00");
    EXPECT_NEAR(FloatOutput(kPitchSliderXone, 1), 0.4725f, 1e-6);
    // A short loop playing shows the tempo it beats, folded near the song's; outside it, the song's.
    const struct {
        double loopSeconds, at;
        const char16_t* text;
    } loops[] = {{0.4, 1.1, u"150.00"}, {1.0, 1.1, u"120.00"}, {0.25, 1.1, u"120.00"}, {0.4, 2.0, u"120.00"}};
    for (const auto& l : loops) {
        Decoder(1)->SetLoop(1.0, 1.0 + l.loopSeconds);
        Decoder(1)->SetPlayPositionSeconds(l.at);
        Render(1, 0.01);
        EXPECT_EQ(TextOutput(1), l.text) << l.loopSeconds << " s loop, at " << l.at;
    }
    Decoder(1)->SetLoop(0.0, 0.0);

    Load(2);
    SendFloat(kPitchSlider, 2, 0.625f);
    EXPECT_NEAR(Velocity(2), 1.02, 1e-6);
    EXPECT_EQ(TextOutput(2), u"+2.0%");
    EXPECT_NEAR(FloatOutput(kPitch, 2), 0.02f, 1e-6);
    EXPECT_EQ(IntOutput(kPitchIsZero, 2), 0);
    SendFloat(kPitchSlider, 2, 0.0f);
    EXPECT_NEAR(FloatOutput(kPitchSliderXone, 2), 0.9725f, 1e-6);
    Decoder(2)->SetVelocity(0.5);
    EXPECT_EQ(FloatOutput(kPitchSliderXone, 2), 1.0f);
    Decoder(2)->SetVelocity(1.5);
    EXPECT_EQ(FloatOutput(kPitchSliderXone, 2), 0.0f);
    Decoder(2)->SetVelocity(1.0);
    EXPECT_EQ(IntOutput(kPitchIsZero, 2), 1);
    EXPECT_EQ(FloatOutput(kPitchSlider, 2), 0.0f);

    // The bend lights show the last bend message of the deck.
    EXPECT_EQ(IntOutput(kPitchBendUp, 2), 0);
    EXPECT_FALSE(Press(kPitchBendUp, 2));
    EXPECT_EQ(IntOutput(kPitchBendUp, 2), 1);
    Decoder(2)->SetPlaying(true, false);
    Render(2, 0.5);
    EXPECT_GT(Decoder(2)->GetLastSpeed(), 1.03) << "the bend speeds the deck up while held";
    Press(kPitchBendUp, 2, 0);
    Render(2, 0.05);
    EXPECT_NEAR(Decoder(2)->GetLastSpeed(), 1.0, 1e-6);
    EXPECT_EQ(IntOutput(kPitchBendUp, 2), 0);
}

// The computer keyboard's nudge keys send their own events: they bend the deck while held.
TEST_F(PitchControlTest, NudgeKeysBendTheDeckWhileHeld)
{
    Load(1);
    Decoder(1)->SetPlaying(true, false);
    const struct {
        int event;
        bool faster;
    } cases[] = {{kPitchNudgeUp, true}, {kPitchNudgeDown, false}};
    for (const auto& c : cases) {
        Press(c.event, 1);
        Render(1, 0.5);
        if (c.faster)
            EXPECT_GT(Decoder(1)->GetLastSpeed(), 1.03) << c.event;
        else
            EXPECT_LT(Decoder(1)->GetLastSpeed(), 0.97) << c.event;
        Press(c.event, 1, 0);
        Render(1, 0.05);
        EXPECT_NEAR(Decoder(1)->GetLastSpeed(), 1.0, 1e-6) << c.event;
    }
}

TEST_F(PitchControlTest, KeylockIsKeptPerDeckAndRestoredAtTheNextStart)
{
    Load(1);
    EXPECT_FALSE(Press(kKeylock, 1));
    EXPECT_TRUE(Decoder(1)->IsKeylockOn());
    EXPECT_TRUE(CUserIOPitchControl::WasKeylockUsed());
    gUserIOManager->PublishOutputs();
    int stored = -1;
    ASSERT_TRUE(GetPreferenceInt(u"Playback_Keylock_2", &stored, 1));
    EXPECT_EQ(stored, 1);
    int other = -1;
    EXPECT_TRUE(!GetPreferenceInt(u"Playback_Keylock_1", &other, 1) || other == 0);

    // A new control (the next start) finds it stored and switches key lock on at the first delivery.
    pitch[1].reset();
    Decoder(1)->SetKeylock(false);
    pitch[1] = std::make_unique<CUserIOPitchControl>(kDefaultDecks, 1, gDeckManager);
    EXPECT_FALSE(Decoder(1)->IsKeylockOn());
    gUserIOManager->DeliverQueued();
    EXPECT_TRUE(Decoder(1)->IsKeylockOn());
    EXPECT_FALSE(Decoder(0)->IsKeylockOn());
    Press(kKeylock, 1);
    EXPECT_FALSE(Decoder(1)->IsKeylockOn());
    gUserIOManager->PublishOutputs();
    ASSERT_TRUE(GetPreferenceInt(u"Playback_Keylock_2", &stored, 1));
    EXPECT_EQ(stored, 0);

    // The first control destroyed in the run reports whether key lock was used; later ones do not.
    EXPECT_EQ(hooks.analytics, std::vector<std::string>{"Keylock|Keylock used in session|true|-1"});
    pitch[2].reset();
    EXPECT_EQ(hooks.analytics.size(), 1u);
}

TEST_F(PitchControlTest, ShiftRepositionsTheSliderWithoutMovingASyncedPitch)
{
    CSongInfo* song = Load(0);
    song->SetBPM(120.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    controlstest::AppMessages messages;
    RegisterForAppMessage(kGlobalResetCuePointModeOnButtonUp, &messages);
    Decoder(1)->RequestSyncState(CSyncableObject::kStateTempo);
    ASSERT_GE(Decoder(1)->GetSyncState(), CSyncableObject::kStateTempoArmed);
    const double before = pitch[1]->GetSyncedWindow().Value();
    Press(kShift, 0);
    EXPECT_EQ(pitch[1]->GetShiftCount(), 1);
    EXPECT_TRUE(SendFloat(kPitchSlider, 1, 0.9f)) << "the shifted slider is consumed";
    EXPECT_EQ(pitch[1]->GetSyncedWindow().position, double(0.9f));
    EXPECT_NEAR(pitch[1]->GetSyncedWindow().Value(), before, 1e-12);
    EXPECT_EQ(messages.Count(kGlobalResetCuePointModeOnButtonUp), 1);
    Press(kShift, 0, 0);
    Press(kShift, 0, 0);
    EXPECT_EQ(pitch[1]->GetShiftCount(), 0) << "never below 0";

    // Without Shift the synced slider asks sync for the new tempo.
    SendFloat(kPitchSlider, 1, 0.5f);
    EXPECT_TRUE(Decoder(1)->HasPendingTempo());
    UnregisterFromAppMessage(kGlobalResetCuePointModeOnButtonUp, &messages);
}

// Sync off keeps the tempo the deck followed: the slider takes over from there, it does not throw
// the deck back to the pitch it showed before sync.
class PitchSyncTest : public DeckFixture {
protected:
    void SetUp() override
    {
        sync = std::make_unique<CSyncManager>();  // before the decks, which register with it
        DeckFixture::SetUp();
    }
    void TearDown() override
    {
        DeckFixture::TearDown();
        sync.reset();
    }
    std::unique_ptr<CSyncManager> sync;
};

TEST_F(PitchSyncTest, SyncOffKeepsTheFollowedTempo)
{
    CUserIOPitchControl pitch(kDefaultDecks, 1, gDeckManager);
    CUserIOSyncControl syncControl(kDefaultDecks, 1, gDeckManager);
    CSongInfo* song = Load(2);
    song->SetBPM(120.0);
    for (int deck : {0, 1})
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
    Decoder(0)->SetVelocity(1.05);
    Decoder(0)->SetPlaying(true, false);
    Decoder(1)->SetPlaying(true, false);
    // Each audio buffer computes the velocities, then sync.
    auto buffer = [&] {
        CVelocityManager::BeginBuffer();
        sync->Update();
    };
    buffer();
    sync->SyncTwoDecks(sync->GetActivePosition(Decoder(0)), sync->GetActivePosition(Decoder(1)));
    for (int i = 0; i < 3; ++i)
        buffer();
    ASSERT_NEAR(Decoder(1)->GetVelocity(), 1.05, 1e-9);

    Press(kSyncOff, 1);
    EXPECT_EQ(Decoder(1)->GetSyncState(), CSyncableObject::kStateOff);
    EXPECT_NEAR(Decoder(1)->GetVelocity(), 1.05, 1e-6);
    EXPECT_NEAR(pitch.GetAbsoluteWindow().Value(), 0.05, 1e-6) << "the slider shows the kept pitch";
    SendFloat(kPitchSlider, 1, 0.6f);
    EXPECT_GT(Decoder(1)->GetVelocity(), 1.05) << "the slider moves on from there";
}

}  // namespace
