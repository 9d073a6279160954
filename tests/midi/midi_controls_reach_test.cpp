// Controller events reach the deck controls: a mapping of notes and controls to loop, hot-cue,
// slicer, tap, grid-lock, jog, sync, load and library events drives the controls the deck manager's
// factory made for a real deck, through the input manager's packets.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/controls_factory.h"
#include "controls/tap_tempo_user_control.h"
#include "deck/deck_controllers.h"
#include "deck/slicer.h"
#include "metadata/song_marker.h"
#include "midi/midi_builtin_presets.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_output_manager.h"
#include "tests/controls/controls_test_support.h"
#include "tests/midi/midi_test_support.h"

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
    EXPECT_FALSE(Decoder(0)->IsLoopActive()) << "the auto-loop button resets an engaged loop";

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

namespace {

// The VCI-400 with its shipped preset on a real deck A (channel 3): what it lights after each press.
class VCI400Lamps : public DeckFixture {
protected:
    void SetUp() override
    {
        SetDeckControllerFactory(&factory);
        DeckFixture::SetUp();
        SetMIDIHooks(&midiHooks);
        song = Load(0, 8.0);
        song->SetBPM(120.0);
        const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(u"Vestax VCI-400");
        ASSERT_NE(preset, nullptr);
        input = std::make_unique<CMIDIInputManager>(7, u"Vestax VCI-400");
        input->LoadMappingText(preset->text);
        output = std::make_unique<CMIDIOutputManager>(8, u"Vestax VCI-400");
        output->LoadOutputMappingText(preset->text);
    }
    void TearDown() override
    {
        output.reset();
        input.reset();
        SetMIDIHooks(nullptr);
        DeckFixture::TearDown();
        SetDeckControllerFactory(nullptr);
    }
    // A press and release of deck A's note, delivered, played for a moment, its lamps sent.
    void Press(int note)
    {
        input->HandlePacket(Bytes(0x92, note, 127));
        input->HandlePacket(Bytes(0x92, note, 0));
        gUserIOManager->DeliverQueued();
        Render(0, 0.1);
        Lamps();
    }
    void Lamps()
    {
        for (int pass = 0; pass < 3; ++pass) {
            gUserIOManager->PublishOutputs();
            output->Flush();
        }
        for (const std::vector<uint8_t>& packet : midiHooks.sent)
            for (size_t at = 0; at + 2 < packet.size(); at += 3)
                if (packet[at] == 0x92)
                    lamp[packet[at + 1]] = packet[at + 2];
        midiHooks.sent.clear();
    }

    CControlsFactory factory;
    miditest::FakeMIDIHooks midiHooks;
    CSongInfo* song = nullptr;
    std::unique_ptr<CMIDIInputManager> input;
    std::unique_ptr<CMIDIOutputManager> output;
    std::map<int, int> lamp;  // deck A's notes: the last value sent
};

constexpr int kCue = 0x19, kPlay = 0x1A, kHotCueMode = 0x15, kLoopMode = 0x16, kRollMode = 0x17, kPad1 = 0x07,
              kScratch = 0x06, kJogTouch = 0x27;

TEST_F(VCI400Lamps, PlayLampFollowsTheDeckWhenCueStopsIt)
{
    Press(kPlay);
    ASSERT_TRUE(Decoder(0)->IsPlaying());
    EXPECT_EQ(lamp[kPlay], 127);
    Press(kCue);
    ASSERT_FALSE(Decoder(0)->IsPlaying());
    EXPECT_EQ(lamp[kPlay], 0) << "stopped by CUE";
}

// The play lamp says whether the deck plays (a cue preview is no play) after each of these, in turn:
// holds and releases of CUE and PLAY in either order, releases sent as note-offs, presses that arrive
// together, the deck C layer and the doubled notes, and CUE on a deck whose jog is held.
TEST_F(VCI400Lamps, PlayLampFollowsTheDeckThroughHeldCueAndPlaySequences)
{
    struct Step {
        const char* what;
        std::vector<std::array<int, 3>> messages;
        bool playing;
    };
    const Step steps[] = {
        {"PLAY", {{0x92, kPlay, 127}, {0x92, kPlay, 0}}, true},
        {"CUE on the playing deck, let go with a note-off", {{0x92, kCue, 127}, {0x82, kCue, 64}}, false},
        {"CUE held at the cue point previews", {{0x92, kCue, 127}}, false},
        {"PLAY while CUE is held", {{0x92, kPlay, 127}, {0x92, kPlay, 0}}, true},
        {"CUE let go after PLAY", {{0x92, kCue, 0}}, true},
        {"CUE held on the playing deck", {{0x92, kCue, 127}}, false},
        {"CUE let go", {{0x82, kCue, 0}}, false},
        {"PLAY and CUE together", {{0x92, kPlay, 127}, {0x92, kPlay, 0}, {0x92, kCue, 127}, {0x92, kCue, 0}}, false},
        {"PLAY of the deck C layer", {{0x94, kPlay, 127}, {0x94, kPlay, 0}}, true},
        {"the doubled CUE note", {{0x92, kCue + 2, 127}, {0x92, kCue + 2, 0}}, false},
        {"the doubled PLAY note", {{0x92, kPlay + 2, 127}, {0x92, kPlay + 2, 0}}, true},
        {"CUE of the deck C layer", {{0x94, kCue, 127}, {0x94, kCue, 0}}, false},
        {"PLAY, then the jog touched in scratch mode",
         {{0x92, kPlay, 127}, {0x92, kPlay, 0}, {0x92, kScratch, 127}, {0x92, kScratch, 0}, {0x92, kJogTouch, 127}},
         true},
        {"CUE while the jog is held", {{0x92, kCue, 127}, {0x92, kCue, 0}}, false},
        {"the jog let go", {{0x92, kJogTouch, 0}}, false},
    };
    for (const Step& step : steps) {
        for (const std::array<int, 3>& m : step.messages)
            input->HandlePacket(Bytes(m[0], m[1], m[2]));
        gUserIOManager->DeliverQueued();
        Render(0, 0.1);
        Lamps();
        EXPECT_EQ(Decoder(0)->IsPlaying(), step.playing) << step.what;
        EXPECT_EQ(lamp[kPlay], step.playing ? 127 : 0) << step.what;
    }
}

TEST_F(VCI400Lamps, PadModeButtonsChooseWhatThePadsDoAndLightWithTheMode)
{
    Lamps();
    EXPECT_EQ(lamp[kHotCueMode], 127) << "hot cues at start";
    EXPECT_EQ(lamp[kLoopMode], 0);
    Press(kPad1 + 1);
    ASSERT_NE(song->GetCuePoint(1), nullptr);
    EXPECT_NE(song->GetCuePoint(1)->GetStart(), -1) << "a hot-cue pad sets its cue";
    EXPECT_GT(lamp[kPad1 + 1], 0) << "a set cue's pad is lit";
    EXPECT_EQ(lamp[kPad1 + 2], 0) << "an empty cue's pad is dark";

    Press(kPlay);
    Press(kLoopMode);
    EXPECT_EQ(lamp[kLoopMode], 127);
    EXPECT_EQ(lamp[kHotCueMode], 0);
    Press(kPad1 + 2);
    EXPECT_TRUE(Decoder(0)->IsLoopActive()) << "in loop mode a pad engages a loop";
    EXPECT_TRUE(song->GetCuePoint(2) == nullptr || song->GetCuePoint(2)->GetStart() == -1) << "and sets no cue";

    Press(kRollMode);
    EXPECT_EQ(lamp[kRollMode], 127);
    EXPECT_EQ(lamp[kLoopMode], 0);
    Press(kHotCueMode);
    EXPECT_EQ(lamp[kHotCueMode], 127);
    EXPECT_EQ(lamp[kRollMode], 0);
}

// The DDJ-S1 with its built-in preset: the needle strip seeks deck A; with SHIFT held it walks the
// library instead and leaves the deck where it is.
class DDJS1Strip : public DeckFixture {
protected:
    void SetUp() override
    {
        SetDeckControllerFactory(&factory);
        DeckFixture::SetUp();
        song = Load(0, 8.0);
        const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(u"Pioneer DDJ-S1");
        ASSERT_NE(preset, nullptr);
        input = std::make_unique<CMIDIInputManager>(7, u"PIONEER DDJ-S1");
        input->LoadMappingText(preset->text);
        SetCurrentControllerMode(ControllerMode::kDDJS1);
    }
    void TearDown() override
    {
        SetCurrentControllerMode(ControllerMode::kNone);
        input.reset();
        DeckFixture::TearDown();
        SetDeckControllerFactory(nullptr);
    }
    void Send(int status, int data1, int data2)
    {
        input->HandlePacket(Bytes(status, data1, data2));
        gUserIOManager->DeliverQueued();
    }
    // Touches deck A's strip at a 14-bit position and lets go; returns where the deck stands.
    double Strip(int position)
    {
        Send(0x90, 71, 127);
        Send(0xB0, 4, position >> 7);
        Send(0xB0, 36, position & 127);
        Send(0x90, 71, 0);
        Render(0, 0.001);
        return Decoder(0)->GetPlayPositionMs();
    }

    CControlsFactory factory;
    CSongInfo* song = nullptr;
    std::unique_ptr<CMIDIInputManager> input;
};

TEST_F(DDJS1Strip, TheNeedleStripSeeksAndWithShiftLeavesTheDeck)
{
    const double length = song->GetLengthMs();
    EXPECT_NEAR(Strip(6400), length, 2.0);
    EXPECT_NEAR(Strip(17), 0.0, 2.0);
    Send(0x90, 63, 127);  // SHIFT held
    EXPECT_NEAR(Strip(3200), 0.0, 2.0) << "with SHIFT the strip walks the library";
    Send(0x90, 63, 0);
    EXPECT_NEAR(Strip(3200), length * (3200 - 17) / 6383.0, 2.0);
}

}  // namespace

namespace {

// A shipped preset on a real deck A, without its lamps: what the DJ's hands do to the deck.
class ShippedPresetDeck : public DeckFixture {
protected:
    void SetUp() override
    {
        SetDeckControllerFactory(&factory);
        DeckFixture::SetUp();
        song = Load(0, 8.0);
        song->SetBPM(120.0);
    }
    void TearDown() override
    {
        input.reset();
        DeckFixture::TearDown();
        SetDeckControllerFactory(nullptr);
    }
    void Use(const char16_t* model)
    {
        const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(model);
        ASSERT_NE(preset, nullptr);
        input = std::make_unique<CMIDIInputManager>(7, model);
        input->LoadMappingText(preset->text);
    }
    void Send(int status, int data1, int data2)
    {
        input->HandlePacket(Bytes(status, data1, data2));
        gUserIOManager->DeliverQueued();
    }
    void Button(int status, int note)
    {
        Send(status, note, 127);
        Send(status, note, 0);
    }

    CControlsFactory factory;
    CSongInfo* song = nullptr;
    std::unique_ptr<CMIDIInputManager> input;
};

// CUE stops the deck; then the jog is turned 300 ticks forward, with the platter left alone or held:
// either way the stopped deck moves forward, and PLAY starts it from there.
TEST_F(ShippedPresetDeck, AJogTurnMovesAStoppedDeck)
{
    struct Model {
        const char16_t* name;
        int status;  // deck A's note status; its control changes are on the same channel
        int play, cue, jog, forward, touch;
    } const models[] = {
        {u"MixTrack Pro II", 0x90, 0x3B, 0x33, 0x19, 0x01, 0x4D},
        {u"Vestax VCI-400", 0x92, 0x1A, 0x19, 0x13, 0x41, 0x27},
        {u"PIONEER DDJ-SB", 0x90, 0x0B, 0x0C, 0x22, 0x41, 0x36},
        {u"BeatMix4", 0x91, 0x24, 0x23, 0x60, 0x41, 0x3F},
    };
    for (const Model& m : models) {
        for (bool touched : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << std::string(m.name, m.name + std::char_traits<char16_t>::length(m.name)).c_str()
                         << (touched ? " touched" : " untouched"));
            Use(m.name);
            Decoder(0)->SetPlaying(true, false, true);
            Render(0, 0.5);
            Button(m.status, m.cue);
            Render(0, 0.2);
            ASSERT_FALSE(Decoder(0)->IsPlaying());
            const double before = Decoder(0)->GetPlayPositionMs();
            if (touched)
                Send(m.status, m.touch, 127);
            for (int tick = 0; tick < 300; ++tick) {
                Send(0xB0 | (m.status & 15), m.jog, m.forward);
                Render(0, 0.002);
            }
            if (touched)
                Send(m.status, m.touch, 0);
            Render(0, 0.5);
            const double moved = Decoder(0)->GetPlayPositionMs();
            EXPECT_GT(moved, before + 1.0) << "before " << before << " ms";
            Button(m.status, m.play);
            Render(0, 0.01);
            EXPECT_TRUE(Decoder(0)->IsPlaying());
            EXPECT_GT(Decoder(0)->GetPlayPositionMs(), before + 1.0);
            Decoder(0)->SetPlaying(false, false, true);
            Render(0, 0.1);
        }
    }
}

}  // namespace

namespace {

// The Twitch's touch strip, in its nudge function (where it starts) and, after SWIPE, in its scratch
// function (the finger holds the record): 300 strip steps forward move a stopped deck either way.
TEST_F(ShippedPresetDeck, TheTwitchsTouchStripNudgesAndScratchesTheDeck)
{
    constexpr int kNote = 0x97, kControl = 0xB7, kSwipe = 0x14, kStripTouch = 0x47, kStripJog = 0x35;
    Use(u"Novation Twitch");
    for (bool scratch : {false, true}) {
        SCOPED_TRACE(scratch ? "scratch" : "nudge");
        const double before = Decoder(0)->GetPlayPositionMs();
        if (scratch) {
            Button(kNote, kSwipe);
            Send(kNote, kStripTouch, 127);
        }
        for (int tick = 0; tick < 300; ++tick) {
            Send(kControl, kStripJog, 1);
            Render(0, 0.002);
        }
        if (scratch)
            Send(kNote, kStripTouch, 0);
        Render(0, 0.5);
        EXPECT_FALSE(Decoder(0)->IsPlaying());
        EXPECT_GT(Decoder(0)->GetPlayPositionMs(), before + 10.0) << "before " << before << " ms";
    }
}

// The DDJ-ERGO's SHIFT+KEY LOCK switches its hot cue pads into record mode and out again: in it a pad
// stores its cue where the deck stands; out of it the pad jumps to the cue.
TEST_F(ShippedPresetDeck, TheERGOsShiftedKeyLockSwitchesTheHotCuesRecordMode)
{
    constexpr int kPad1 = 0x2E, kRecord = 0x1B;
    Use(u"PIONEER DDJ-ERGO");
    Button(0x90, kPad1);
    ASSERT_NE(song->GetCuePoint(0), nullptr);
    const double first = song->GetCuePoint(0)->GetStart();

    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 1.0);
    Decoder(0)->SetPlaying(false, false, true);
    Render(0, 0.2);
    const double standing = Decoder(0)->GetPlayPositionMs();
    ASSERT_GT(standing, first + 500.0);

    Button(0x90, kRecord);
    Button(0x90, kPad1);
    EXPECT_NEAR(song->GetCuePoint(0)->GetStart(), standing, 50.0) << "record mode stores the cue here";

    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 1.0);
    Decoder(0)->SetPlaying(false, false, true);
    Render(0, 0.2);
    ASSERT_GT(Decoder(0)->GetPlayPositionMs(), standing + 500.0);
    Button(0x90, kRecord);
    Send(0x90, kPad1, 127);  // held: the deck jumps to the cue and previews it
    Render(0, 0.01);
    EXPECT_NEAR(song->GetCuePoint(0)->GetStart(), standing, 50.0) << "out of record mode the cue stays";
    EXPECT_NEAR(Decoder(0)->GetPlayPositionMs(), standing, 50.0) << "and the pad jumps to it";
    Send(0x90, kPad1, 0);
}

}  // namespace
