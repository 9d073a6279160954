// The cue point control on a real deck manager: an empty pad sets a cue in its colour, a set pad jumps
// and previews while held, latching and momentary delete mode, the pad offset's range, the
// record-cue light, and the cue loops' lamps and deletes.

#include <memory>

#include "controls/cue_point_control.h"
#include "controls_test_support.h"
#include "metadata/song_marker.h"

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

class CuePointTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        cues = std::make_unique<CUserIOCuePointControl>(kDefaultDecks, 0, gDeckManager);
        song = Load(0, 4.0);
    }
    void TearDown() override
    {
        cues.reset();
        DeckFixture::TearDown();
    }
    bool Pad(int event, int pad, int value = 1)
    {
        return SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, 0, value, pad));
    }
    int Output(int id, int pad = 0, int* event = nullptr)
    {
        UserIO_MessageData* record = cues->GetOutput(nullptr, id, 0, pad);
        const int value = record != nullptr ? record->GetInt() : -1;
        if (event != nullptr)
            *event = record != nullptr ? record->event : -1;
        delete record;
        return value;
    }
    bool CueSet(int pad)
    {
        CSongMarker* cue = song->GetCuePoint(pad);
        return cue != nullptr && cue->GetStart() != -1 && cue->GetKind() != 0;
    }

    std::unique_ptr<CUserIOCuePointControl> cues;
    CSongInfo* song = nullptr;
};

TEST(CueColors, ByPad)
{
    const uint32_t expected[] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00,
                                 0xCC00CC, 0x00CCCC, 0x8800CC, 0xCCCCCC};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(CUserIOCuePointControl::CueColor(i), expected[i]) << i;
}

TEST_F(CuePointTest, EmptyPadSetsASetPadPreviewsWhileHeld)
{
    Decoder(0)->SetPlayPositionSeconds(1.5);
    Render(0, 0.01);
    const double at = Decoder(0)->GetPlayPositionMs();
    EXPECT_TRUE(Pad(kCuePoint, 2));
    Pad(kCuePoint, 2, 0);
    ASSERT_TRUE(CueSet(2));
    EXPECT_NEAR(song->GetCuePoint(2)->GetStart(), at, 1.0);
    EXPECT_EQ(song->GetCuePoint(2)->GetColor(), 0x0000CCu);
    EXPECT_EQ(Output(kCuePoint, 2), 1);
    EXPECT_EQ(Output(kCuePoint, 1), 0);

    // Elsewhere, stopped: the held pad jumps to the cue and plays; letting go returns and stops.
    Decoder(0)->SetPlayPositionSeconds(3.0);
    Render(0, 0.01);
    ASSERT_TRUE(Decoder(0)->IsStopped());
    Pad(kCuePoint, 2);
    Render(0, 0.3);
    EXPECT_FALSE(Decoder(0)->IsStopped());
    EXPECT_EQ(cues->GetHeldHotCue(), 2);
    EXPECT_EQ(Output(kCuePointOffline, 2), 1);
    EXPECT_GT(Decoder(0)->GetPlayPositionMs(), at + 100.0);
    EXPECT_LT(Decoder(0)->GetPlayPositionMs(), at + 600.0);
    Pad(kCuePoint, 2, 0);
    Render(0, 0.3);
    EXPECT_TRUE(Decoder(0)->IsStopped());
    EXPECT_NEAR(Decoder(0)->GetPlayPositionMs(), at, 30.0);
    EXPECT_EQ(cues->GetHeldHotCue(), -1);

    // Pads above the fifth do nothing.
    EXPECT_FALSE(Pad(kCuePoint, 5));
    EXPECT_FALSE(CueSet(5));
}

TEST_F(CuePointTest, DeleteModeLatchesOnATapAndIsMomentaryWhileHeld)
{
    for (int pad = 0; pad < 3; ++pad) {
        Decoder(0)->SetPlayPositionSeconds(0.5 + pad);
        Render(0, 0.01);
        Pad(kCuePointSet, pad);
    }
    ASSERT_TRUE(CueSet(0) && CueSet(1) && CueSet(2));

    // Latching: tap the mode button, then one Numark pad deletes and ends the mode.
    Press(kCuePointMode, 0, 1);
    EXPECT_TRUE(Press(kCuePointMode, 0, 0));
    EXPECT_TRUE(cues->IsDeleteMode());
    EXPECT_EQ(Output(kCuePointNumark, 0), 2);
    Pad(kCuePointNumark, 0);
    EXPECT_FALSE(CueSet(0));
    EXPECT_FALSE(cues->IsDeleteMode());

    // Momentary: hold the button, delete two pads, let go.
    Press(kCuePointMode, 0, 1);
    EXPECT_EQ(Output(kCuePointMode), 1);
    Pad(kCuePointNumark, 1);
    Pad(kCuePointNumark, 1, 0);
    Pad(kCuePointNumark, 2);
    EXPECT_TRUE(cues->IsDeleteMode());
    Press(kCuePointMode, 0, 0);
    EXPECT_FALSE(CueSet(1));
    EXPECT_FALSE(CueSet(2));
    EXPECT_FALSE(cues->IsDeleteMode());
    EXPECT_EQ(Output(kCuePointMode), 0);

    // An absolute message adopts a state.
    SendUserIOInt(kCuePointMode, 0, 1, kDefaultDecks, true);
    EXPECT_TRUE(cues->IsDeleteMode());
}

TEST_F(CuePointTest, PadOffsetStaysWithinItsRangeAndRecordCueBlinks)
{
    const struct {
        int property;
        int offset;
    } steps[] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 3}, {0, 2}, {-1, 1}, {0, 0}, {0, 0}};
    for (const auto& s : steps) {
        EXPECT_TRUE(Pad(kCuePointOffset, s.property));
        EXPECT_EQ(cues->GetPadOffset(), s.offset) << s.property;
    }

    gNow.store(900000);
    Press(kRecMode, 0);
    const struct {
        uint32_t after;
        int lit;
    } blink[] = {{0, 1}, {299, 1}, {300, 0}, {599, 0}, {600, 1}};
    for (const auto& b : blink) {
        gNow.store(900000 + b.after);
        EXPECT_EQ(Output(kRecMode), b.lit) << b.after;
    }
    // Record-cue mode: the Pioneer pad sets instead of jumping.
    Decoder(0)->SetPlayPositionSeconds(2.0);
    Render(0, 0.01);
    Pad(kCuePointPioneer, 4);
    EXPECT_TRUE(CueSet(4));
    Press(kRecModeOff, 0);
    gNow.store(900000);
    EXPECT_EQ(Output(kRecMode), 0);
}

// The in and out lamps of each pad (under the pad lamp's event id) by whether the pad has a cue, a
// linked loop record, and whether the deck's current loop is that record; then the two loop deletes.
// The out pad of a cue without a loop starts one at the cue in the first free loop record (the jog
// wheel then places its end); once the loop has its end, each tap of the out pad engages or releases it.
// A cue that carries its own loop end toggles its loop the same way.
TEST_F(CuePointTest, TheOutPadStartsALoopAtTheCueAndThenTogglesIt)
{
    const auto tap = [this](int pad) {
        Pad(kCuePointOut, pad, 1);
        Pad(kCuePointOut, pad, 0);
    };
    song->SetLoop(100, 300, CUserIOCuePointControl::CueColor(0), 0);  // record 0 is taken
    song->SetCuePoint(500, CUserIOCuePointControl::CueColor(0), CSongMarker::kCue, 0);
    Decoder(0)->SetPlayPositionSeconds(1.0);
    Render(0, 0.01);
    tap(0);
    ASSERT_EQ(song->GetLoopLink(0), 1);
    EXPECT_EQ(song->GetMarker(1)->GetStart(), 500);
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), -1);
    EXPECT_FALSE(Decoder(0)->IsLoopActive());

    song->SetLoop(500, 1500, CUserIOCuePointControl::CueColor(0), 1);  // the jog wheel placed the end
    const struct {
        int pad;
        const char* name;
    } pads[] = {{0, "a linked loop"}, {1, "the cue's own loop"}};
    song->SetCuePoint(2000, CUserIOCuePointControl::CueColor(1), CSongMarker::kCue, 1);
    song->GetCuePoint(1)->SetEnd(3000);
    for (const auto& p : pads) {
        SCOPED_TRACE(p.name);
        for (const bool engaged : {true, false, true, false}) {
            tap(p.pad);
            EXPECT_EQ(Decoder(0)->IsLoopActive(), engaged);
        }
        EXPECT_EQ(Output(kCuePointIn, p.pad), 3) << "the pad's lamp shows its loop as the deck's";
    }
}

// An out pad let go after its loop went away (deleted while the pad was held) leaves its in pad a
// plain cue pad again, not one that still ends a loop.
TEST_F(CuePointTest, AnOutPadLetGoAfterItsLoopWentLeavesTheInPadACuePad)
{
    song->SetCuePoint(500, CUserIOCuePointControl::CueColor(0), CSongMarker::kCue, 0);
    song->GetCuePoint(0)->SetEnd(1500);
    Decoder(0)->SetPlayPositionSeconds(3.0);
    Render(0, 0.01);
    Pad(kCuePointOut, 0, 1);
    Pad(kCuePointDelete, 0);  // takes the cue's loop end, the cue stays
    ASSERT_TRUE(CueSet(0));
    ASSERT_EQ(song->GetCuePoint(0)->GetEnd(), -1);
    Pad(kCuePointOut, 0, 0);

    Pad(kCuePointIn, 0, 1);
    EXPECT_EQ(cues->GetHeldHotCue(), 0) << "the in pad jumps to its cue";
    Render(0, 0.01);
    EXPECT_NEAR(Decoder(0)->GetPlayPositionMs(), 500.0, 50.0);
    Pad(kCuePointIn, 0, 0);
}

// A press on a locked cue deletes nothing but spends the delete mode as a deletion would: the next
// pad jumps to its cue instead of deleting it.
TEST_F(CuePointTest, ALockedCueSurvivesADeleteThatStillEndsTheDeleteMode)
{
    for (int pad = 0; pad < 2; ++pad) {
        Decoder(0)->SetPlayPositionSeconds(0.5 + pad);
        Render(0, 0.01);
        Pad(kCuePointSet, pad);
    }
    song->GetCuePoint(0)->SetLocked(true);
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held mode button" : "tapped mode button");
        Press(kCuePointMode, 0, 1);
        if (!held)
            Press(kCuePointMode, 0, 0);
        ASSERT_TRUE(cues->IsDeleteMode());
        EXPECT_TRUE(Pad(kCuePointNumark, 0));
        Pad(kCuePointNumark, 0, 0);
        if (held)
            Press(kCuePointMode, 0, 0);
        EXPECT_TRUE(CueSet(0));
        EXPECT_FALSE(cues->IsDeleteMode());
        EXPECT_EQ(Output(kCuePointMode), 0);
        Pad(kCuePointNumark, 1);
        Pad(kCuePointNumark, 1, 0);
        EXPECT_TRUE(CueSet(1));
    }
}

TEST_F(CuePointTest, LoopLampsFollowTheDecksLoopAndDeletesClearTheirParts)
{
    const struct {
        const char* name;
        int pad;
        bool cue;
        int link;      // the linked loop record, -1 none
        bool current;  // the deck's current loop is the linked record
        int in, out;
    } cases[] = {
        {"an empty pad", 0, false, -1, false, 0, 0},
        {"a plain cue", 1, true, -1, false, 1, 0},
        {"a cue with a waiting loop", 0, true, 2, false, 1, 3},
        {"a cue whose loop plays", 1, true, 3, true, 3, 1},
        {"a cue of the last linked pad whose loop plays", 2, true, 4, true, 3, 1},
        {"pads without loops show only the cue", 3, true, -1, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int pad = 0; pad < 5; ++pad) {
            song->ClearCuePoint(pad);
            song->SetLoopLink(pad, -1);
        }
        gDeckManager->SetCurrentLoopSlot(0, 9);
        if (c.cue)
            song->SetCuePoint(500, CUserIOCuePointControl::CueColor(c.pad), CSongMarker::kCue, c.pad);
        if (c.link >= 0) {
            song->SetLoop(500, 1500, CUserIOCuePointControl::CueColor(c.pad), c.link);
            song->SetLoopLink(c.pad, c.link);
        }
        if (c.current)
            gDeckManager->SetCurrentLoopSlot(0, c.link);
        int inEvent = -1, outEvent = -1;
        EXPECT_EQ(Output(kCuePointIn, c.pad, &inEvent), c.in);
        EXPECT_EQ(Output(kCuePointOut, c.pad, &outEvent), c.out);
        EXPECT_EQ(inEvent, kCuePoint);
        EXPECT_EQ(outEvent, kCuePoint);
    }

    // The out-delete takes the loop from the cue, which stays; the in-delete takes the cue with it.
    const struct {
        const char* name;
        int event;
        bool cueStays;
    } deletes[] = {{"out-delete", kCuePointOutDelete, true}, {"in-delete", kCuePointInDelete, false}};
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.name);
        song->SetCuePoint(500, CUserIOCuePointControl::CueColor(1), CSongMarker::kCue, 1);
        song->SetLoop(500, 1500, CUserIOCuePointControl::CueColor(1), 3);
        song->SetLoopLink(1, 3);
        Pad(d.event, 1);
        EXPECT_EQ(song->GetLoopLink(1), -1);
        EXPECT_EQ(song->GetMarker(3)->GetEnd(), -1);
        EXPECT_EQ(CueSet(1), d.cueStays);
        EXPECT_EQ(song->GetCuePoint(1)->GetEnd(), -1);
        EXPECT_EQ(Output(kCuePointIn, 1), d.cueStays ? 1 : 0);
        EXPECT_EQ(Output(kCuePointOut, 1), 0);
    }
}

}  // namespace
