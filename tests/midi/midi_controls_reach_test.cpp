// Controller events reach the deck controls: a mapping of notes and controls to loop, hot-cue,
// slicer, tap, grid-lock, jog, sync, load and library events drives the controls the deck manager's
// factory made for a real deck, through the input manager's packets.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/controls_factory.h"
#include "controls/tap_tempo_user_control.h"
#include "deck/deck_controllers.h"
#include "deck/slicer.h"
#include "metadata/song_marker.h"
#include "midi/midi_input_manager.h"
#include "tests/controls/controls_test_support.h"

namespace {

using controlstest::DeckFixture;

MIDIPacketRecord Bytes(int status, int data1, int data2)
{
    MIDIPacketRecord packet;
    packet.data[packet.length++] = uint8_t(status);
    packet.data[packet.length++] = uint8_t(data1);
    packet.data[packet.length++] = uint8_t(data2);
    return packet;
}

class MIDIControlsReachTest : public DeckFixture {
protected:
    void SetUp() override
    {
        SetDeckControllerFactory(&factory);
        DeckFixture::SetUp();
        song = Load(0, 4.0);
        song->SetBPM(120.0);
        input = std::make_unique<CMIDIInputManager>(7, u"Test Controller");
        input->LoadMappingText(R"(<midi>
  <Control channel="1" event_type="Note On" control="1" userio_event="kLoopIn" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="2" userio_event="kLoopOut" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="3" userio_event="kAutoLoopSpecific" deck_id="0" userio_property="5"/>
  <Control channel="1" event_type="Note On" control="4" userio_event="kCuePoint" deck_id="0" userio_property="1"/>
  <Control channel="1" event_type="Note On" control="5" userio_event="kSlicerToggleLooped" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="6" userio_event="kTapTempo" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="7" userio_event="kGridLockToggle" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="8" userio_event="kPlatterTouch" deck_id="0"/>
  <Control channel="1" event_type="Control Change" control="9" userio_event="kPlatterWrapping" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="10" userio_event="kLoadTrack" deck_id="1"/>
  <Control channel="1" event_type="Note On" control="11" userio_event="kLibraryArea" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="12" userio_event="kAutoLoopEnable" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="13" userio_event="kSlipPlayMode" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="14" userio_event="kSlicerActivate" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="15" userio_event="kPitchNudgeUp" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="16" userio_event="kBeatSyncAll" deck_id="0" deck_set="kSamplePlayerDecks"/>
  <Control channel="1" event_type="Note On" control="17" userio_event="kBeatSyncAllOff" deck_id="0" deck_set="kSamplePlayerDecks"/>
</midi>)");
    }
    void TearDown() override
    {
        input.reset();
        DeckFixture::TearDown();
        SetDeckControllerFactory(nullptr);
    }
    // A button press and release, queued events delivered as on the main thread.
    void Button(int note)
    {
        input->HandlePacket(Bytes(0x90, note, 127));
        input->HandlePacket(Bytes(0x80, note, 0));
        gUserIOManager->DeliverQueued();
    }

    CControlsFactory factory;
    CSongInfo* song = nullptr;
    std::unique_ptr<CMIDIInputManager> input;
};

TEST_F(MIDIControlsReachTest, MappedButtonsAndWheelsDriveTheDecksControls)
{
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.2);

    Button(1);
    Render(0, 0.3);
    Button(2);
    Render(0, 0.05);
    EXPECT_TRUE(Decoder(0)->IsLoopActive()) << "loop in and out";
    Button(12);
    EXPECT_FALSE(Decoder(0)->IsLoopActive()) << "the auto-loop button releases an engaged loop";

    Button(3);
    Render(0, 0.05);
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    EXPECT_DOUBLE_EQ(Decoder(0)->GetLoopLengthBeats(), 2.0) << "the size pad's property is its size";
    Button(12);

    Button(4);
    EXPECT_NE(song->GetCuePoint(1), nullptr);
    EXPECT_NE(song->GetCuePoint(1)->GetStart(), -1) << "an empty hot-cue pad sets its cue";

    const bool looped = Decoder(0)->GetSlicer().IsLooped();
    Button(5);
    EXPECT_NE(Decoder(0)->GetSlicer().IsLooped(), looped);

    Button(6);
    EXPECT_EQ(CUserIOTapTempoControl::GetTapTempoDeck(), 0);

    Button(7);
    EXPECT_TRUE(song->IsBeatGridLocked());

    // Touch the wheel and turn it across its wrap point: the record is held.
    Decoder(0)->SetPlaying(false, false, true);
    Render(0, 0.05);
    input->HandlePacket(Bytes(0x90, 8, 127));
    input->HandlePacket(Bytes(0xB0, 9, 120));
    input->HandlePacket(Bytes(0xB0, 9, 2));
    gUserIOManager->DeliverQueued();
    EXPECT_TRUE(Decoder(0)->IsScratching());
    input->HandlePacket(Bytes(0x80, 8, 0));
    gUserIOManager->DeliverQueued();

    Button(10);
    Button(11);
    EXPECT_EQ(hooks.libraryLoads, std::vector<std::string>{"select 1"});
    EXPECT_EQ(hooks.library, std::vector<std::string>{"area"});
}

}  // namespace

namespace {

// The sample player's deck set hears the sync-all buttons of a mapping: (event, value).
class SamplePlayerEvents : public CUserIOMessageReceiver {
public:
    SamplePlayerEvents() : CUserIOMessageReceiver(kSamplePlayerDecks, nullptr)
    {
        for (int event : kEvents)
            RegisterUserIOReceiver(event, this, 0, kSamplePlayerDecks);
    }
    ~SamplePlayerEvents() override
    {
        for (int event : kEvents)
            UnregisterUserIOReceiver(event, this, 0, kSamplePlayerDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        seen.emplace_back(event, record->GetBool() ? 1 : 0);
        return false;
    }
    std::vector<std::pair<int, int>> seen;

private:
    static constexpr int kEvents[] = {kBeatSyncAll, kBeatSyncAllOff};
};

TEST_F(MIDIControlsReachTest, MappedButtonsReachSlipTheSlicerTheNudgeAndSyncAll)
{
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.1);
    Button(13);
    Render(0, 0.05);
    EXPECT_TRUE(Decoder(0)->IsSlipActive());
    Button(14);
    EXPECT_TRUE(Decoder(0)->GetSlicer().IsEnabled());

    input->HandlePacket(Bytes(0x90, 15, 127));  // the nudge is held
    gUserIOManager->DeliverQueued();
    Render(0, 0.5);
    EXPECT_GT(Decoder(0)->GetLastSpeed(), 1.03);
    input->HandlePacket(Bytes(0x80, 15, 0));
    gUserIOManager->DeliverQueued();

    SamplePlayerEvents player;
    Button(16);
    Button(17);
    const std::vector<std::pair<int, int>> expected = {
        {kBeatSyncAll, 1}, {kBeatSyncAll, 0}, {kBeatSyncAllOff, 1}, {kBeatSyncAllOff, 0}};
    EXPECT_EQ(player.seen, expected);
}

}  // namespace
