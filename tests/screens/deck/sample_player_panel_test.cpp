// The sample player panel against a started sample player with small WAV songs: the play button in
// each play mode (with the real button's press and release), messages from widgets that belong to no
// slot, the eject area of a slot's title, the split rows' hysteresis, the master strip's layout by the
// slot height, and tracks dropped on a slot.

#include "screens/deck/gui_sample_player_panel.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/sample_player.h"
#include "formats/wave_info.h"
#include "gui/gui_dragon_drop.h"
#include "library/database_manager.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_knob.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_info_display.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/message_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using Recorder = nuvio_test::MessageLog;

// Runs the sample player panel against a real, started player and checks that both stay in step.
// Control goes one way through button presses or app messages sent with a widget as sender, which
// the panel turns into changes of a slot, and the other way through Run and Update, which copy the
// player's state to lamps, titles and displays. Widgets are found by name, with names counting
// from 1 and slots from 0, so "Play 2" belongs to slot 1. The fixture owns the player, the panel,
// the widgets made with Add and one reference to each song, and takes them down in that dependency
// order.
class SamplePlayerPanelTest : public testing::Test {
protected:
    // The temporary folder becomes home before the singletons are made, and the player is running
    // and the play buttons are registered before the panel is constructed.
    void SetUp() override
    {
        temp.UseAsHome();
        nuvio_test::CreateBusSingletons();
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 200));
        gLayoutManager = m_layout.get();
        player = new CSamplePlayerManager;
        player->Start();
        const char16_t* names[4] = {u"Sample Player Play 1", u"Sample Player Play 2", u"Sample Player Play 3",
                                    u"Sample Player Play 4"};
        for (int n = 0; n < 4; ++n)
            play[n] = Add<CGUIButton>(names[n]);
        for (CGUIButton* button : play) {
            // The buttons send their event on mouse down, so a press alone already reaches the
            // panel. The bounds have to contain the point (10, 10) that Press and Release use.
            button->SetEvent(kPlaySamplePlayer);
            button->SetBroadcastMouseDown(true);
            button->SetBounds(0, 0, 40, 20);
        }
        panel = std::make_unique<CGUISamplePlayerManager>(player);
    }
    // The panel holds a pointer to the player and goes first. The player goes before the test's
    // song references, and the layout before the elements, because it holds plain pointers to
    // them.
    void TearDown() override
    {
        panel.reset();
        delete player;
        for (CSongInfo* song : songs)
            song->Release();
        gLayoutManager = nullptr;
        m_layout.reset();
        m_elements.clear();
        ShutdownPlatformLayer();
        nuvio_test::DeleteBusSingletons();
    }

    // Constructs the widget with the given arguments and names it before registering it. The
    // fixture keeps ownership, so the returned pointer stays valid until TearDown even when the
    // vector grows, since only the owning pointers move.
    template <class T, class... Args>
    T* Add(const std::u16string& name, Args&&... args)
    {
        auto element = std::make_unique<T>(std::forward<Args>(args)...);
        element->SetName(name.c_str());
        m_layout->RegisterElement(element.get());
        T* raw = element.get();
        m_elements.push_back(std::move(element));
        return raw;
    }
    // Writes a two-second mono tone into the temporary folder and wraps it in a song. A failing
    // sox marks the test as failed but does not stop it. The reference taken here is given back in
    // TearDown, after the player is gone.
    CSongInfo* Song(const std::string& name)
    {
        const std::string path = temp / name;
        EXPECT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 " + path + " synth 2 sine 441 >/dev/null 2>&1").c_str()), 0);
        const std::u16string wide(path.begin(), path.end());
        auto* song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        return song;
    }
    bool Playing(int slot) const { return player->GetSlot(slot)->IsPlaying(); }
    // Goes through the button's own mouse handling instead of a hand-made message, so the button's
    // state and broadcast flags take part in the test.
    void Press(CGUIButton* button, uint32_t modifiers = 0)
    {
        const GUIPoint inside{10, 10};
        button->MouseDown(&inside, modifiers);
    }
    void Release(CGUIButton* button)
    {
        const GUIPoint inside{10, 10};
        button->MouseUp(&inside, 0);
    }

    // Declared first, so it is destroyed last and the folder outlives the other members.
    TempFolder temp;
    CSamplePlayerManager* player = nullptr;
    std::unique_ptr<CGUISamplePlayerManager> panel;
    CGUIButton* play[4] = {};
    std::vector<CSongInfo*> songs;

    // Each test body is a class derived from the fixture and cannot reach the private layout, so
    // tests that register a widget they own themselves use this.
    CGUILayoutManager* m_layoutForTests() const { return m_layout.get(); }

private:
    platform::PlatformCanvas m_canvas{800, 200};
    std::unique_ptr<CGUILayoutManager> m_layout;
    std::vector<std::unique_ptr<CGUIElement>> m_elements;
};

TEST_F(SamplePlayerPanelTest, PlayButtonFollowsThePlayModeAndOptionClickStops)
{
    struct Case {
        int mode;
        bool playsAfterPress, playsAfterRelease, playsAfterSecondPress;
    } cases[] = {
        {CSamplePlayerComponent::kTrigger, true, true, true},  // restarts on each press, ignores releases
        {CSamplePlayerComponent::kHold, true, false, true},    // sounds while held
        {CSamplePlayerComponent::kToggle, true, true, false},  // a press starts, the next one stops
    };
    player->LoadSongToSlot(Song("tone.wav"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        player->GetSlot(1)->SetPlayMode(c.mode);
        Press(play[1]);
        EXPECT_EQ(Playing(1), c.playsAfterPress);
        // The button's lamp has to agree with the slot at once, without a refresh in between.
        EXPECT_EQ(play[1]->GetState(), c.playsAfterPress);
        Release(play[1]);
        EXPECT_EQ(Playing(1), c.playsAfterRelease);
        Press(play[1]);
        EXPECT_EQ(Playing(1), c.playsAfterSecondPress);
        // After this release a triggered slot still sounds, while a held one has just stopped and
        // a toggled one was stopped by the second press. The extra press below therefore happens
        // in the last two modes, so that each has something to stop.
        Release(play[1]);
        // Option-click stops the slot whatever its mode.
        if (!Playing(1))
            Press(play[1]);
        ASSERT_TRUE(Playing(1));
        Press(play[1], kModOption);
        EXPECT_FALSE(Playing(1));
        EXPECT_FALSE(play[1]->GetState());
        // The release that ends an Option-click must not start the slot again.
        Release(play[1]);
        EXPECT_FALSE(Playing(1));
        // With true as its first argument Trigger stops a slot, with false it starts one. The next
        // mode begins from a stopped slot.
        player->Trigger(true, 1);
    }
    EXPECT_FALSE(Playing(0)) << "another slot's button was pressed";
}

TEST_F(SamplePlayerPanelTest, RefreshLightsThePlayingSlotAndItsTitle)
{
    // The widgets are added after the panel was constructed, so the set-up in its first Run has to
    // find them.
    auto* info = Add<CGUIInfoDisplay>(u"Sample Player Info 3");
    auto* oneShot = Add<CGUIButton>(u"Sample Player OneShot 3");
    auto* toggle = Add<CGUIButton>(u"Sample Player Toggle 3");
    CSongInfo* song = Song("tone.wav");
    player->LoadSongToSlot(song, 2);
    panel->Run();  // the first run sets up, then refreshes
    EXPECT_FALSE(panel->IsSetUpPending());
    EXPECT_EQ(info->GetSong(), song);
    EXPECT_EQ(info->GetBackgroundColor(), CGUISamplePlayerManager::kStoppedBackground);
    EXPECT_TRUE(oneShot->GetState());
    EXPECT_FALSE(toggle->GetState());

    player->Trigger(false, 2);
    // The mode changes on the slot itself and no message is sent, so the two mode buttons can only
    // follow through the refresh.
    player->GetSlot(2)->SetPlayMode(CSamplePlayerComponent::kToggle);
    panel->Update();
    EXPECT_TRUE(play[2]->GetState());
    EXPECT_EQ(info->GetBackgroundColor(), CGUISamplePlayerManager::kPlayingBackground);
    EXPECT_FALSE(oneShot->GetState());
    EXPECT_TRUE(toggle->GetState());
    EXPECT_FALSE(play[3]->GetState());
}

// A slot's title shows the eject icon of its state from the first refresh on, whatever background
// the layout gave it.
TEST_F(SamplePlayerPanelTest, ASlotTitleShowsTheEjectIconOfItsState)
{
    auto* info = Add<CGUIInfoDisplay>(u"Sample Player Info 1");
    // The title already has the colour of a stopped slot. A refresh that acted on a change of
    // colour alone would find nothing to do and leave the title without an icon.
    info->SetBackgroundColor(CGUISamplePlayerManager::kStoppedBackground);
    player->LoadSongToSlot(Song("tone.wav"), 0);
    panel->Run();
    CGUIImage* stopped = info->GetIcon();
    EXPECT_NE(stopped, nullptr);
    player->Trigger(false, 0);
    panel->Update();
    EXPECT_NE(info->GetIcon(), nullptr);
    EXPECT_NE(info->GetIcon(), stopped);
    player->Trigger(true, 0);
    panel->Update();
    // Compares addresses: going back to stopped has to show the same image object as before, not
    // an equal copy.
    EXPECT_EQ(info->GetIcon(), stopped);
}

TEST_F(SamplePlayerPanelTest, ThePanKnobSetsThePlayersBalance)
{
    auto* pan = Add<CGUIKnob>(u"Sample Player Pan Knob");
    pan->SetRange(0.0f, 1.0f);
    pan->SetValue(0.5f);
    // The knob's value is taken over by Run and later by Update without any message, so here the
    // refresh reads the widget and writes the player.
    panel->Run();
    EXPECT_EQ(player->GetPan(), 0.5f);
    pan->SetValue(0.2f);
    panel->Update();
    EXPECT_FLOAT_EQ(player->GetPan(), 0.2f);
}

// A slot's pitch slider speeds the slot up toward its "+" end: to the right when it lies across the
// panel, and toward the player (down) when it stands upright, as a turntable's pitch fader does.
TEST_F(SamplePlayerPanelTest, APitchSliderSpeedsTheSlotTowardItsPlusEnd)
{
    auto* across = Add<CGUISlider>(u"Sample Player Pitch Slider 2", nullptr, nullptr, 0u);
    auto* upright = Add<CGUISlider>(u"Sample Player Pitch Slider 3", nullptr, nullptr, 0u);
    across->SetHorizontal(true);
    // The expected speeds span 8 percent either way around the middle. Across it is 1 + (value -
    // 0.5) * 0.16, so 0.25 gives 0.96; upright the sign turns round, so 1.0 gives 0.92 and 0.0
    // gives 1.08.
    const struct {
        CGUISlider* slider;
        int slot;
        float value;
        double velocity;
    } cases[] = {
        {across, 1, 0.5f, 1.0},   {across, 1, 1.0f, 1.08},  {across, 1, 0.25f, 0.96},
        {upright, 2, 1.0f, 0.92}, {upright, 2, 0.0f, 1.08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot + 1 << " at " << c.value);
        c.slider->SetValue(c.value);
        SendAppMessage(kSamplePlayerPitchSlider, 0, c.slider);
        // No song is loaded here; a slot has a decoder, and the decoder a speed, without one.
        EXPECT_NEAR(player->GetSlot(c.slot)->GetDecoder()->GetVelocity(), c.velocity, 1e-6);
    }
    EXPECT_EQ(player->GetSlot(0)->GetDecoder()->GetVelocity(), 1.0) << "another slot's slider moved";
}

// Below 0 the master knob is a linear fader (-R silent, 0 unity); above it counts decibels. The
// refresh shows the gain back the same way and lights the bank the player plays.
TEST_F(SamplePlayerPanelTest, TheMasterKnobSetsThePlayersGainAndTheBankLights)
{
    auto* knob = Add<CGUIKnob>(u"Sample Player Gain Knob");
    knob->SetRange(-12.0f, 12.0f);
    CGUIButton* banks[4];
    for (int bank = 0; bank < 4; ++bank)
        banks[bank] = Add<CGUIButton>(std::u16string(u"Sample Player Bank ") + char16_t(u'A' + bank) + u" Button");
    panel->Run();
    // With R = 12 the fader part is (value + 12) / 12, so -6 gives 0.5 and -12 gives silence.
    // Above 0 it is 10^(value / 20), so 6 gives 1.9953.
    const std::pair<float, float> cases[] = {{-12.0f, 0.0f}, {-6.0f, 0.5f}, {0.0f, 1.0f}, {6.0f, 1.9953f}};
    for (const auto& [value, linear] : cases) {
        knob->SetValue(value);
        EXPECT_TRUE(SendAppMessage(kSamplePlayerGain, 0, knob));
        EXPECT_NEAR(player->GetSamplerGain(), linear, 1e-4f) << value;
        // Moves the knob away without telling the panel. The refresh must bring back the value
        // that belongs to the player's gain, which also checks the inverse of both formulas.
        knob->SetValue(3.0f);
        panel->Update();
        EXPECT_NEAR(knob->GetValue(), value, 1e-3f);
    }
    EXPECT_TRUE(banks[0]->GetState());
    for (int bank = 1; bank < 4; ++bank)
        EXPECT_FALSE(banks[bank]->GetState()) << bank;
}

// The auto-gain target of the setup screen reaches the slots: a slot's song with an analysed gain plays
// at that gain moved by the target (item 5, 94 dB, moves it by nothing; item 2, 91 dB, by -3 dB).
TEST_F(SamplePlayerPanelTest, TheAutoGainTargetMovesTheSlotsSongs)
{
    CGUIPopupMenu target(nullptr, nullptr);
    target.SetName(u"Auto Gain Target");
    target.SetOneOnly(true);
    m_layoutForTests()->RegisterElement(&target);
    for (const char16_t* item : {u" 89 dB", u" 90 dB", u" 91 dB", u" 92 dB", u" 93 dB", u" 94 dB"})
        target.AddItem(item, false);
    Add<CGUIKnob>(u"Sample Player Gain Knob 2");
    panel->Run();
    CSongInfo* song = Song("gain.wav");
    song->SetAutoGain(-6.0);
    song->SetHasAutoGain(true);
    player->LoadSongToSlot(song, 1);
    SendAppMessage(kChangedSongOnSamplePlayer, 1, nullptr);
    // The song's own gain is -6 dB, so item 5 gives 10^(-6/20), about 0.501, and item 2 gives -9
    // dB, about 0.355. Returning to item 5 shows that the shift is worked out from the song's gain
    // each time and does not add up.
    for (const auto& [item, db] : {std::pair{5, -6.0}, std::pair{2, -9.0}, std::pair{5, -6.0}}) {
        target.SelectIndex(item);
        SendAppMessage(kAutogainTargetMenu, 0, &target);
        EXPECT_NEAR(song->GetPlaybackGain(), std::pow(10.0, db / 20.0), 1e-4)
            << "item " << item << " selected " << target.GetSelectedIndex();
    }
}

TEST_F(SamplePlayerPanelTest, ASlotOverviewHearsItsSlotUntilThePanelGoes)
{
    // Owned by the test and not by Add, because it has to be destroyed in the middle of the test,
    // after the panel.
    auto overview = std::make_unique<CGUIBufferOverview>();
    overview->SetName(u"Sample Player Overview 2");
    m_layoutForTests()->RegisterElement(overview.get());
    panel->Run();
    EXPECT_EQ(overview->GetVirtualPlayerManager(), player);
    EXPECT_EQ(overview->GetDeckIndex(), 1);
    // Setting up may have marked the overview dirty; clearing it makes sure the mark checked below
    // comes from the message.
    overview->SetDirty(false);
    SendAppMessage(kChangedSongOnSamplePlayer, 1, player);
    EXPECT_TRUE(overview->IsDirty()) << "the overview did not hear its slot's new song";
    // The panel goes while the overview still exists, so it can undo its connection between the
    // overview and the slot.
    panel.reset();
    overview.reset();  // the layout deletes its widgets after the panel
    // Nothing is compared after this: the message must simply find no receiver that has been
    // destroyed.
    SendAppMessage(kChangedSongOnSamplePlayer, 1, player);
}

TEST_F(SamplePlayerPanelTest, ACueButtonPicksTheSlotsStartAndLightsAndAnUnsetCueDoesNothing)
{
    // One element more than needed, with index 0 left null, so that cue[3] is the button of cue 3.
    CGUIButton* cue[6] = {};
    for (int c = 1; c <= 5; ++c)
        cue[c] = Add<CGUIButton>(u"Sample Player Start From Cue" + std::u16string(1, char16_t(u'0' + c)) + u" 2");
    CSongInfo* song = Song("cues.wav");
    song->SetCuePoint(500, 0, 0, 2);  // cue 3
    player->LoadSongToSlot(song, 1);
    // -1 means no cue, so the slot plays from the start and the index read later has to come from
    // the button.
    player->GetSlot(1)->SelectCue(-1);
    panel->Run();

    // The message number carries the cue, counted from 0, and the value carries the slot: + 2 and
    // 1 mean cue 3 of slot 2.
    SendAppMessage(kSamplePlayer1CueStartFrom + 2, 1, cue[3]);
    panel->Update();
    EXPECT_EQ(player->GetSlot(1)->GetCueIndex(), 2) << "slot 2 starts from cue 3";
    EXPECT_TRUE(cue[3]->GetState());
    EXPECT_FALSE(cue[1]->GetState());
    EXPECT_EQ(player->GetSlot(0)->GetCueIndex(), -1) << "the other slots stay";

    SendAppMessage(kSamplePlayer1CueStartFrom + 3, 1, cue[4]);  // no cue 4 in the track
    panel->Update();
    // The earlier choice stays in place; asking for a missing cue does not fall back to the start.
    EXPECT_EQ(player->GetSlot(1)->GetCueIndex(), 2);
    EXPECT_FALSE(cue[4]->GetState());
}

TEST_F(SamplePlayerPanelTest, PrevAndNextWalkThePlayFromPointsAndTheDisplayNamesThem)
{
    auto owned = std::make_unique<CGUIMessageBox>(u"start");
    CGUIMessageBox* display = owned.get();
    display->SetName(u"TESSEL Play From Display 1");
    m_layoutForTests()->RegisterElement(display);
    auto* next = Add<CGUIButton>(u"Sample Player Play From Next 1");
    auto* prev = Add<CGUIButton>(u"Sample Player Play From Prev 1");
    CSongInfo* song = Song("markers.wav");
    song->SetCuePoint(500, 0, 0, 1);  // cue 2
    // The last argument is the position counted from 0, so 5 is loop 6. Everything between cue 2
    // and loop 6 is left empty for the walk to jump over.
    song->SetLoop(800, 1200, 0, 5);   // saved loop 6
    player->LoadSongToSlot(song, 0);
    player->GetSlot(0)->SelectCue(-1);
    panel->Update();
    EXPECT_EQ(display->GetMessage(), u"start");

    // Each button acts while it is on (pressed); its release does nothing.
    const std::u16string walk[] = {u"cue 2", u"loop 6"};
    for (const std::u16string& expected : walk) {
        // Press and release both send the same message, and the button's state tells them apart.
        // If the release counted too, the first round would go two steps and show "loop 6" instead
        // of "cue 2".
        next->SetState(true);
        SendAppMessage(kSamplePlayerPlayFromNext, 0, next);
        next->SetState(false);
        SendAppMessage(kSamplePlayerPlayFromNext, 0, next);
        panel->Update();
        EXPECT_EQ(display->GetMessage(), expected);
    }
    prev->SetState(true);
    SendAppMessage(kSamplePlayerPlayFromPrev, 0, prev);
    panel->Update();
    EXPECT_EQ(display->GetMessage(), u"cue 2");
    EXPECT_EQ(CGUISamplePlayerManager::PlayFromName(-1, -1), u"start");
}

TEST_F(SamplePlayerPanelTest, MessagesOfWidgetsOfNoSlotReachNoSlot)
{
    player->LoadSongToSlot(Song("tone.wav"), 0);
    // Not registered with the layout, and its number is beyond the four slots. It is switched on,
    // so a handler that took it for a slot's button would leave a visible change.
    CGUIButton stray;
    stray.SetName(u"Sample Player Play 9");
    stray.SetState(true);
    for (int message : {kPlaySamplePlayer, kSamplePlayerHoldMode, kSamplePlayerMute, kSamplePlayerLoopMode})
        EXPECT_FALSE(SendAppMessage(message, kModMousePressed, &stray)) << message;
    EXPECT_FALSE(SendAppMessage(kPlaySamplePlayer, kModMousePressed, nullptr));
    // Checks all four slots, including the one with a song, which could really have started.
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_FALSE(Playing(slot));
        EXPECT_EQ(player->GetSlot(slot)->GetPlayMode(), CSamplePlayerComponent::kTrigger);
        EXPECT_FALSE(player->GetSlot(slot)->IsMuted());
        EXPECT_FALSE(player->GetSlot(slot)->IsRepeat());
    }
}

TEST_F(SamplePlayerPanelTest, AClickOnTheTitlesRightEndEjectsTheSlot)
{
    auto* info = Add<CGUIInfoDisplay>(u"Sample Player Info 2");
    info->SetBounds(100, 40, 200, 22);  // right edge 300
    player->LoadSongToSlot(Song("tone.wav"), 1);
    // The slot is playing and its button is lit, so the eject has something to clear beyond the
    // song.
    player->Trigger(false, 1);
    play[1]->SetState(true);
    // Packs the point as the message expects it: v in the upper 16 bits, h in the lower 16. The
    // cast keeps a negative h from spreading its sign over v. The point (284, 50) becomes 50 *
    // 65536 + 284 = 3277084.
    auto click = [](int h, int v) { return intptr_t(v) << 16 | uint16_t(h); };

    EXPECT_FALSE(SendAppMessage(kClickedOnInfoDisplay, click(284, 50), info)) << "left of the eject area";
    EXPECT_NE(player->GetSongInfo(1), nullptr);
    // The title's right edge is at 300, so the eject area is its last 15 pixels and 285 is the
    // first position inside.
    EXPECT_TRUE(SendAppMessage(kClickedOnInfoDisplay, click(285, 50), info));
    EXPECT_EQ(player->GetSongInfo(1), nullptr);
    EXPECT_FALSE(play[1]->GetState());
}

TEST_F(SamplePlayerPanelTest, SplitRowsHaveHysteresis)
{
    auto* slot = Add<CGUIElement>(u"Sample Player Slot 1");
    auto* pitchRow = Add<CGUIElement>(u"TESSEL Pitch Horizontal Row 1");
    auto* playFromRow = Add<CGUIElement>(u"Sample Player Play From Row Horizontal 1");
    pitchRow->SetBounds(0, 0, 200, 20);
    playFromRow->SetBounds(0, 0, 200, 20);
    // Listens to both split messages in one log, so their order relative to each other is checked
    // too.
    Recorder splits({kSplitTESSELPitchControls, kSplitTESSELPlayFromControls});
    slot->SetBounds(0, 0, 220, 140);
    panel->Run();
    EXPECT_FALSE(panel->IsPitchRowSplit());
    EXPECT_FALSE(panel->IsPlayFromRowSplit()) << "the play-from row starts split and joins at 205";
    // Drops what the first run sent when the rows joined at 220, so the list below starts with the
    // step to 199.
    splits.got.clear();
    // Width, then the pitch row's and the play-from row's split flags after a refresh: a row splits
    // below 200 and joins at 210 (pitch) or 205 (play-from).
    const struct {
        int width;
        bool pitch, playFrom;
    } steps[] = {{199, true, true},   {204, true, true},   {209, true, false},
                 {210, false, false}, {200, false, false}, {199, true, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.width);
        slot->SetBounds(0, 0, s.width, 140);
        // Between the limits the earlier state decides: at 204 both rows stay split because they
        // came from 199, while at 200 both stay joined because they came from 210. At 209 just the
        // play-from row has passed its limit.
        panel->Update();
        EXPECT_EQ(panel->IsPitchRowSplit(), s.pitch);
        EXPECT_EQ(panel->IsPlayFromRowSplit(), s.playFrom);
    }
    // A message only on each change.
    const std::vector<std::pair<int, int>> expected = {
        {kSplitTESSELPitchControls, 1}, {kSplitTESSELPlayFromControls, 1}, {kSplitTESSELPlayFromControls, 0},
        {kSplitTESSELPitchControls, 0}, {kSplitTESSELPitchControls, 1},    {kSplitTESSELPlayFromControls, 1}};
    // Where both rows change in one refresh, at 199, the pitch row's message comes first.
    EXPECT_EQ(splits.got, expected);
}

TEST_F(SamplePlayerPanelTest, TheMasterStripLayoutFollowsTheSlotHeight)
{
    auto* slot = Add<CGUIElement>(u"Sample Player Slot 1");
    Add<CGUIHorizontalFlowContainer>(u"Sample Player Master Strip");
    Recorder layouts({kSamplePlayerMainStripHorizontalLayout1, kSamplePlayerMainStripVerticalLayout2,
                      kSamplePlayerMainStripVerticalLayout});
    // The cases sit on both sides of each limit: up to 75 is horizontal, 76 to 130 is the second
    // vertical layout, and from 131 on it is the first one.
    const std::pair<int, int> cases[] = {{75, kSamplePlayerMainStripHorizontalLayout1},
                                         {76, kSamplePlayerMainStripVerticalLayout2},
                                         {130, kSamplePlayerMainStripVerticalLayout2},
                                         {131, kSamplePlayerMainStripVerticalLayout}};
    for (const auto& [height, wanted] : cases) {
        layouts.got.clear();
        slot->SetBounds(0, 0, 200, height);
        panel->ChooseMasterStripLayout();
        // 76 and 130 want the same layout and each still expects one message, so the choice is
        // announced on each call, not just when it changes.
        EXPECT_EQ(layouts.got, (std::vector<std::pair<int, int>>{{wanted, 1}})) << height;
    }
}

TEST_F(SamplePlayerPanelTest, TracksDroppedOnASlotFillItAndTheSlotsAfterIt)
{
    CGUISamplePlayerTarget third, fifth;
    const char16_t* names[] = {u"deck_id"};
    // The attribute counts slots from 0, so "2" is the third slot and "4" is one past the last.
    const char16_t* two[] = {u"2"};
    const char16_t* four[] = {u"4"};
    third.SetAttributes(1, names, two);
    fifth.SetAttributes(1, names, four);
    third.SetPlayer(player);
    fifth.SetPlayer(player);
    CSongInfo* a = Song("a.wav");
    CSongInfo* b = Song("b.wav");
    CSongInfo* c = Song("c.wav");
    auto* drag = new CGUIDragonDrop(nullptr);
    // The test's own reference keeps the drag alive over several drops until the Release at the
    // end.
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kTracks);
    for (CSongInfo* song : {a, b, c})
        drag->AddSong(song, nullptr);

    EXPECT_FALSE(fifth.Drop(drag, nullptr)) << "there is no fifth slot";
    // Three tracks meet two remaining slots: a goes to slot 2, b to slot 3 and c is left over. The
    // drop still counts as accepted.
    EXPECT_TRUE(third.Drop(drag, nullptr));
    EXPECT_EQ(player->GetSongInfo(0), nullptr);
    EXPECT_EQ(player->GetSongInfo(1), nullptr);
    EXPECT_EQ(player->GetSongInfo(2), a);
    EXPECT_EQ(player->GetSongInfo(3), b);
    // Dropping a track that the library did not hold also adds it there.
    EXPECT_TRUE(a->IsInLibrary());

    drag->SetKind(CGUIDragonDrop::kCrates);
    EXPECT_FALSE(third.Drop(drag, nullptr)) << "a crate is no track";
    // The target still answers for the position; refusing the wrong kind is left to Drop.
    EXPECT_EQ(third.DropTargetAt(drag, nullptr), &third);
    drag->SetKind(CGUIDragonDrop::kTracks);  // its items are tracks: so they are freed with it
    drag->Release();
}

}  // namespace

TEST_F(SamplePlayerPanelTest, ARefreshBetweenPressAndReleaseKeepsTheClick)
{
    // The screen refreshes the lamps from the player on every tick; on a busy machine a tick can run
    // between a button's press and its release, and the release must still switch what was clicked.
    auto* masterMute = Add<CGUIButton>(u"Sample Player Master Mute");
    masterMute->SetEvent(kSamplePlayerMasterMute);
    auto* slotMute = Add<CGUIButton>(u"Sample Player Mute 2");
    slotMute->SetEvent(kSamplePlayerMute);
    for (CGUIButton* button : {masterMute, slotMute}) {
        // These buttons send their event on release, unlike the play buttons, so there is a time
        // when the button has changed and the player has not.
        button->SetBroadcastMouseUp(true);
        button->SetBounds(0, 0, 40, 20);
    }
    player->LoadSongToSlot(Song("tone.wav"), 1);
    panel->Run();
    struct Case {
        const char* name;
        CGUIButton* button;
        // A plain function pointer: the lambdas capture nothing and get the player as an argument.
        bool (*muted)(CSamplePlayerManager*);
    } cases[] = {
        {"master mute", masterMute, [](CSamplePlayerManager* p) { return p->IsMuted(); }},
        {"slot mute", slotMute, [](CSamplePlayerManager* p) { return p->GetSlot(1)->IsMuted(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First on, then off, because a refresh could undo the press in either direction.
        for (bool expected : {true, false}) {
            Press(c.button);
            // At this point the player still has the old mute state, and the refresh must not
            // write that over a button that is held down.
            panel->Update();
            EXPECT_EQ(c.button->GetState(), expected) << "the refresh undid the press";
            Release(c.button);
            EXPECT_EQ(c.muted(player), expected);
            // With the button up again the refresh writes the player's state to it, which by now
            // agrees with the click.
            panel->Update();
            EXPECT_EQ(c.button->GetState(), expected);
        }
    }
}

// A latching mute button sets what it shows; a momentary one flips the mute on each message. The
// master buttons follow the same two rules.
TEST_F(SamplePlayerPanelTest, MuteButtonsLatchOrFlip)
{
    CGUIButton* mute = Add<CGUIButton>(u"Sample Player Mute 2");
    CGUIButton* flip = Add<CGUIButton>(u"Sample Player Mute 3");
    CGUIButton* master = Add<CGUIButton>(u"Sample Player Master Mute");
    // Sets the state by hand, without mouse handling, so the handler sees just the message and
    // what the button shows.
    mute->SetState(true);
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMute, 0, mute));
    EXPECT_TRUE(player->IsMuted(1));
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMute, 0, mute)) << "the same state again changes nothing";
    EXPECT_TRUE(player->IsMuted(1));
    mute->SetState(false);
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMute, 0, mute));
    EXPECT_FALSE(player->IsMuted(1));

    // The button's state is never set by the test. The handler turns the slot's mute round and
    // lights the button to match.
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMuteMomentary, 0, flip));
    EXPECT_TRUE(player->IsMuted(2));
    EXPECT_TRUE(flip->GetState());
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMuteMomentary, 0, flip));
    EXPECT_FALSE(player->IsMuted(2));
    EXPECT_FALSE(flip->GetState());

    EXPECT_TRUE(SendAppMessage(kSamplePlayerMasterMuteMomentary, 0, master));
    EXPECT_TRUE(player->IsMuted());
    // The latching message undoes a mute made by the momentary one, so both master messages work
    // on the same state.
    master->SetState(false);
    EXPECT_TRUE(SendAppMessage(kSamplePlayerMasterMute, 0, master));
    EXPECT_FALSE(player->IsMuted());
    // The slots without a button here stay audible, so neither the master mute nor the neighbours'
    // leaked into them.
    for (int slot : {0, 3})
        EXPECT_FALSE(player->IsMuted(slot));
}

// Files from the desktop fill the slot and the ones after it; a folder among them loads nothing.
TEST_F(SamplePlayerPanelTest, DesktopFilesDroppedOnASlotSkipFolders)
{
    CDatabaseManager database;
    CDatabaseManager* saved = gDatabaseManager;
    // The drop gets paths, not songs, so it needs a database for them. The global points at this
    // local one until the end of the test and is then put back.
    gDatabaseManager = &database;
    CGUISamplePlayerTarget second;
    const char16_t* names[] = {u"deck_id"};
    const char16_t* one[] = {u"1"};
    second.SetAttributes(1, names, one);
    second.SetPlayer(player);
    // Called for the files it writes. The songs it returns are not used, since the drop has to
    // come up with songs for the paths itself.
    Song("a.wav");
    Song("b.wav");
    const std::string a = temp / "a.wav", b = temp / "b.wav";
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kFiles);
    // The folder entry carries the path of a real audio file, so it can only be skipped because of
    // its kind, not because loading it would fail.
    drag->AddItem(new DragonDropFile(DragonDropFile::kFolder, CWideString(std::u16string(a.begin(), a.end()).c_str())));
    drag->AddItem(
        new DragonDropFile(DragonDropFile::kAudioFile, CWideString(std::u16string(a.begin(), a.end()).c_str())));
    drag->AddItem(
        new DragonDropFile(DragonDropFile::kAudioFile, CWideString(std::u16string(b.begin(), b.end()).c_str())));
    EXPECT_TRUE(second.Drop(drag, nullptr));
    ASSERT_NE(player->GetSongInfo(1), nullptr);
    ASSERT_NE(player->GetSongInfo(2), nullptr);
    // The first audio file lands in the very slot it was dropped on, so the skipped folder does
    // not use up a slot.
    EXPECT_EQ(std::u16string(player->GetSongInfo(1)->GetPath()), std::u16string(a.begin(), a.end()));
    EXPECT_EQ(std::u16string(player->GetSongInfo(2)->GetPath()), std::u16string(b.begin(), b.end()));
    EXPECT_EQ(player->GetSongInfo(3), nullptr);
    drag->Release();
    // Empties the slots while the local database still exists, then restores the global, so the
    // player holds none of the dropped songs when the database goes.
    player->LoadSongToSlot(nullptr, 1);
    player->LoadSongToSlot(nullptr, 2);
    gDatabaseManager = saved;
}
