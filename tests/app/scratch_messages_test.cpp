// The application object's messages: the exit sequence and its order, the exit and backup
// prompts, window and screen messages, auto play at the end of a track, the loop panel.
#include "scratch_fakes.h"

#include "app/scratch_audio_hardware.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "controls/supported_controllers.h"
#include "tests/support/message_log.h"

#include "foundation/preferences.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace scratchtest {
namespace {

using ScratchMessages = ScratchTest;

TEST_F(ScratchMessages, TheExitSequenceRunsInItsOrderOnceAndEndsWithTheQuitCallback)
{
    hardware.linkAvailable = true;
    App();
    log.clear();
    EXPECT_TRUE(SendAppMessage(kStartExiting, 0, nullptr));
    const std::vector<std::string> order = {"library.StopRelocator",
                                            "library.StopMigrator",
                                            "hardware.StopComputerOutput",
                                            "decks.EjectAllDecks",
                                            "decks.SamplePlayerStoreAndUnload",
                                            "hardware.StopMIDI",
                                            "gui.SaveHistory",
                                            "decks.SetLinkFlag 0",
                                            "decks.SetLinkFlag 1",
                                            "decks.SetLinkFlag 2",
                                            "decks.SetLinkFlag 3",
                                            "hardware.DestroyLink",
                                            "decks.EjectAllDecks",
                                            "hardware.DetachFillerDisplays",
                                            "library.SaveCrates",
                                            "gui.LibrarySaveState",
                                            "gui.QuitEventLoop"};
    EXPECT_EQ(log, order);
    EXPECT_TRUE(scratch->IsQuitting());
    EXPECT_TRUE(scratch->IsExiting());
    EXPECT_FALSE(scratch->IsLinkActive());

    // A second request does not take the stopped parts down again.
    log.clear();
    SendAppMessage(kStartExiting, 0, nullptr);
    EXPECT_TRUE(log.empty());
}

// A progress task that needs three runs (a library save still writing).
class SlowSave : public CTask {
public:
    SlowSave() { m_hasProgress = true; }
    float GetPriority(uint32_t) override { return runs < 3 ? 1.0f : 0.0f; }
    void Run() override
    {
        if (++runs == 3)
            m_hasProgress = false;
    }
    int runs = 0;
};

TEST_F(ScratchMessages, TheExitSequenceWaitsForPendingProgressTasks)
{
    App();
    SlowSave save;
    gTaskList->Add(&save);
    SendAppMessage(kStartExiting, 0, nullptr);
    EXPECT_EQ(save.runs, 3);
    EXPECT_TRUE(scratch->IsQuitting());
    gTaskList->Remove(&save);
}

TEST_F(ScratchMessages, ExitPromptAnswers)
{
    CGUIElementFake* exitButton = gui.Add("Exit Button");
    CGUIElementFake* yes = gui.Add("Exit Yes");
    CGUIElementFake* checkbox = gui.Add("AutoBackup Checkbox");
    MessageCapture screens({kExitScreen, kMainScreen, kStartExiting});
    App();
    // kExit does nothing while the button is off.
    SendAppMessage(kExit, 0, nullptr);
    EXPECT_FALSE(screens.Saw(kExitScreen, 1));
    // kGotoExit presses it: the exit screen opens and the button goes off.
    SendAppMessage(kGotoExit, 0, nullptr);
    EXPECT_TRUE(screens.Saw(kExitScreen, 1));
    EXPECT_FALSE(exitButton->state);
    // On the game screen kExit returns to the main screen instead.
    screens.seen.clear();
    gui.screen = 3;
    exitButton->state = true;
    SendAppMessage(kExit, 0, nullptr);
    EXPECT_TRUE(screens.Saw(kMainScreen, 1));
    EXPECT_FALSE(screens.Saw(kExitScreen, 1));

    // "Yes" stores the backup choice (persist 1) before the sequence starts.
    EXPECT_FALSE(SendAppMessage(kExitYes, 0, nullptr)) << "ignored while Exit Yes is off";
    EXPECT_FALSE(scratch->IsExiting());
    checkbox->state = true;
    yes->state = true;
    log.clear();
    EXPECT_TRUE(SendAppMessage(kExitYes, 0, nullptr));
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(u"Database_Backup", &stored, 1));
    EXPECT_EQ(stored, 1);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "library.RequestBackups");
    EXPECT_TRUE(scratch->IsQuitting());
    // Exiting: the window-active notices change nothing any more.
    scratch->SetWindowActive(true);
    EXPECT_FALSE(scratch->IsWindowActive());
}

// A quit with no backup due shows no prompt, yet its Yes keeps the user's backup choice (ticked unless
// they unticked it): the next due backup is still made.
TEST_F(ScratchMessages, AQuitWithNoBackupDueKeepsTheBackupChoice)
{
    CGUIElementFake* exitButton = gui.Add("Exit Button");
    CGUIElementFake* yes = gui.Add("Exit Yes");
    CGUIElementFake* checkbox = gui.Add("AutoBackup Checkbox");
    MessageCapture prompts({kShowAutoBackupPrompt});
    App();
    exitButton->state = true;
    SendAppMessage(kExit, 0, nullptr);
    EXPECT_FALSE(prompts.Saw(kShowAutoBackupPrompt, 1));
    EXPECT_TRUE(checkbox->state);
    yes->state = true;
    EXPECT_TRUE(SendAppMessage(kExitYes, 0, nullptr));
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(u"Database_Backup", &stored, 1));
    EXPECT_EQ(stored, 1) << "a quit without the prompt unticked the backup box for later quits";
}

// Damage read at a start is told on the exit screen even when no backup is due; the answer is what
// lets a later backup replace the last whole one, and nothing is taken as seen before it is shown.
TEST_F(ScratchMessages, LibraryDamageIsToldAtExitAndSeenByTheAnswer)
{
    CGUIElementFake* exitButton = gui.Add("Exit Button");
    CGUIElementFake* yes = gui.Add("Exit Yes");
    CGUIElementFake* box = gui.Add("AutoBackup Message Box 1");
    MessageCapture prompts({kShowAutoBackupPrompt});
    App();
    library.damaged = true;
    yes->state = true;
    log.clear();
    EXPECT_TRUE(SendAppMessage(kExitYes, 0, nullptr));
    EXPECT_EQ(std::count(log.begin(), log.end(), "library.AcknowledgeLibraryDamage"), 0) << "not shown yet";
    EXPECT_TRUE(library.damaged);

    scratch.reset();
    App();
    exitButton->state = true;
    SendAppMessage(kExit, 0, nullptr);
    EXPECT_TRUE(prompts.Saw(kShowAutoBackupPrompt, 1));
    EXPECT_NE(box->text.find(u"The library file on USB was damaged: see Damage report.txt."), std::u16string::npos);
    yes->state = true;
    log.clear();
    EXPECT_TRUE(SendAppMessage(kExitYes, 0, nullptr));
    EXPECT_FALSE(library.damaged);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "library.AcknowledgeLibraryDamage");
}

TEST_F(ScratchMessages, AQuitRequestWithoutAnExitScreenExitsAtOnce)
{
    App();
    log.clear();
    scratch->Receive(kGotoExit, 0, nullptr);
    EXPECT_TRUE(scratch->IsQuitting());
    EXPECT_EQ(std::count(log.begin(), log.end(), "gui.QuitEventLoop"), 1);
}

TEST_F(ScratchMessages, AutoBackupNoStartsTheSequenceWithoutBackups)
{
    App();
    log.clear();
    EXPECT_TRUE(SendAppMessage(kAutoBackupNo, 0, nullptr));
    EXPECT_TRUE(scratch->IsQuitting());
    for (const auto& entry : log)
        EXPECT_NE(entry, "library.RequestBackups");
}

TEST_F(ScratchMessages, WindowRequestsAndSettings)
{
    App();
    SendAppMessage(kRefreshRateSlider, 0, nullptr);
    EXPECT_EQ(gui.frameRate, 60) << "without the setup screen's slider the GUI timer runs at 60 frames per second";
    // The slider sets the rate, kept within 30 to 120 frames per second.
    CGUIElementFake* refresh = gui.Add("Refresh Rate Slider");
    for (auto [value, rate] : {std::pair{90.0f, 90}, std::pair{30.0f, 30}, std::pair{1000.0f, 120}, std::pair{0.0f, 30},
                               std::pair{NAN, 60}}) {
        refresh->value = value;
        SendAppMessage(kRefreshRateSlider, 0, nullptr);
        EXPECT_EQ(gui.frameRate, rate) << "slider at " << value;
    }
    // The title strip's window buttons reach the window while they are pressed.
    for (auto [button, message, request] : {std::tuple{"Minimize Button", kMinimize, "gui.MinimiseWindow"},
                                            std::tuple{"Window Button", kWindow, "gui.GoWindowed"}}) {
        CGUIElementFake* pressed = gui.Add(button);
        log.clear();
        SendAppMessage(message, 0, nullptr);
        EXPECT_EQ(std::count(log.begin(), log.end(), request), 0) << button;
        pressed->state = true;
        SendAppMessage(message, 0, nullptr);
        EXPECT_EQ(std::count(log.begin(), log.end(), request), 1) << button;
        EXPECT_FALSE(pressed->state) << button;
    }

    CGUIElementFake* help = gui.Add("Help Button");
    help->state = true;
    scratch->SetWindowActive(true);
    EXPECT_TRUE(gui.toolTips);
    scratch->SetWindowActive(false);
    EXPECT_FALSE(gui.toolTips);
    // The help button's message turns help on only over the active window.
    SendAppMessage(kHelp, 0, nullptr);
    EXPECT_FALSE(gui.toolTips) << "the window is not active";
    scratch->SetWindowActive(true);
    help->state = false;
    SendAppMessage(kHelp, 0, nullptr);
    EXPECT_FALSE(gui.toolTips);
    help->state = true;
    SendAppMessage(kHelp, 0, nullptr);
    EXPECT_TRUE(gui.toolTips);

    SendAppMessage(kEnableAnalytics, 0, nullptr);
    int32_t enabled = -1;
    EXPECT_TRUE(GetPreferenceInt32(u"analytics_enabled", &enabled, 1));
    EXPECT_EQ(enabled, 0);
    EXPECT_TRUE(hardware.optedOut);

    MessageCapture os({kDisplayOSButtons});
    scratch->SetFullScreen(true);
    EXPECT_TRUE(os.Saw(kDisplayOSButtons, 1));
    EXPECT_TRUE(scratch->IsFullScreen());
}

// A deck that plays on past the end of its song runs silently for a grace time (10 s for a song of
// at most 30 s, 5 s for a longer one) and then brakes to a stop; a song kept out of the database
// plays on, and the message from another deck's decoder stops nothing.
TEST_F(ScratchMessages, ADeckPastItsGraceTimeAfterTheEndStops)
{
    struct EndDecks : FakeDecks {
        using FakeDecks::FakeDecks;
        bool IsDecoderOf(void* sender, int deck) override { return sender == &decoders[deck]; }
        bool IsSongExcludedFromDatabase(CSongInfo* song) override { return song == excluded; }
        void SetStopped(int deck, bool stop, bool braking) override
        {
            calls.push_back("SetStopped " + std::to_string(deck) + (stop ? " stop" : " run") +
                            (braking ? " braking" : ""));
        }
        int decoders[4] = {};
        CSongInfo* excluded = nullptr;
    };
    EndDecks endDecks(&log);
    SetScratchPorts({&gui, &endDecks, &library, &hardware});
    CSongInfo* song = reinterpret_cast<CSongInfo*>(0x100);
    endDecks.decks[1].song = song;
    App();

    SendAppMessage(kSongHasCrossedFinishPlusToleranceLine, 1, &endDecks.decoders[0]);
    EXPECT_TRUE(endDecks.calls.empty()) << "a sender that is not the deck's decoder";
    SendAppMessage(kSongHasCrossedFinishPlusToleranceLine, 1, &endDecks.decoders[1]);
    EXPECT_EQ(endDecks.calls, (std::vector<std::string>{"SetStopped 1 stop braking"}));
    endDecks.calls.clear();
    endDecks.excluded = song;
    SendAppMessage(kSongHasCrossedFinishPlusToleranceLine, 1, &endDecks.decoders[1]);
    EXPECT_TRUE(endDecks.calls.empty()) << "a song kept out of the database plays on";
    scratch.reset();
}

TEST_F(ScratchMessages, LoopPanelShowsTheDecksLoop)
{
    struct LoopDecks : FakeDecks {
        using FakeDecks::FakeDecks;
        bool IsLoopEngaged(int) override { return engaged; }
        bool IsLoopValid(int) override { return true; }
        int GetCurrentLoopSlot(int) override { return 2; }
        bool engaged = false;
    };
    LoopDecks loopDecks(&log);
    SetScratchPorts({&gui, &loopDecks, &library, &hardware});
    CGUIElementFake* current = gui.Add("Current Loop Button B");
    CGUIElementFake* loop = gui.Add("Loop Button B");
    CGUIElementFake* in = gui.Add("Loop In Adjust Button B");
    CGUIElementFake* out = gui.Add("Loop Out Adjust Button B");
    MessageCapture active({kLoopActiveB});
    App();
    loopDecks.engaged = true;
    SendAppMessage(kUpdateLoopPanel, 1, nullptr);
    DeliverQueuedMessages();
    EXPECT_EQ(current->value, 3.0f) << "slot + 1";
    EXPECT_TRUE(loop->state);
    EXPECT_TRUE(in->state && out->state);
    EXPECT_TRUE(active.Saw(kLoopActiveB, 1)) << "an engaged loop of no beats";
    loopDecks.engaged = false;
    SendAppMessage(kUpdateLoopPanel, 1, nullptr);
    EXPECT_FALSE(loop->state);
    scratch.reset();
}

TEST_F(ScratchMessages, TheAudioHardwareOwnsTheComputerOutputAndTheMixer)
{
    CScratchAudioHardware audio;
    audio.CreateComputerOutput();
    audio.CreateMixer();
    ASSERT_NE(CNativeMixer::Get(), nullptr);
    ASSERT_NE(CStandalonePlayer::Get(), nullptr);
    EXPECT_TRUE(audio.HasComputerOutput());
    EXPECT_FALSE(audio.IsComputerOutputRunning());
    EXPECT_TRUE(audio.IsMixerDisconnected());
    audio.SetBufferSize(1024);
    EXPECT_EQ(CNativeMixer::Get()->GetRequestedFrames(), 1024);
    audio.DeleteAudio();
    EXPECT_EQ(CNativeMixer::Get(), nullptr);
    EXPECT_EQ(CStandalonePlayer::Get(), nullptr);
    EXPECT_FALSE(audio.HasComputerOutput());
}

// The controller's audio interface could not be opened (the Mixtrack Edge and the MixTrack Quad name
// none and are found by their USB ids only): the mixer goes back to the computer's output. A controller
// whose decks the program mixes goes on playing them there with its MIDI; one whose interface mixes the
// decks in hardware is let go until it is plugged in again.
TEST_F(ScratchMessages, AControllerWithoutItsInterfaceKeepsItsMIDIWhenTheProgramMixes)
{
    const struct {
        int modeMessage;
        bool released;
    } cases[] = {
        {kNumarkMixTrackEdgeMode, false},
        {850, false},  // MixTrack Quad
        {kMixTrackProMK2Mode, false},
        {851, true},  // MixDeck Express: its interface mixes
        {0, true},    // no controller row
    };
    hardware.linkAvailable = true;
    hardware.mixerDisconnected = false;
    App();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modeMessage);
        SetConnectedControllerByMessage(c.modeMessage);
        log.clear();
        nuvio_test::MessageLog modes{kDisconnectedMode};
        SendAppMessage(kRevertToDisconnectedMode, 0, nullptr);
        DeliverQueuedMessages();
        const bool released = std::find(log.begin(), log.end(), "hardware.RescanMIDI release") != log.end();
        EXPECT_EQ(released, c.released);
        EXPECT_TRUE(modes.Has(kDisconnectedMode, 1)) << "the program goes back to the computer's output";
    }
    SetConnectedControllerInfo(nullptr);
}

TEST(ScratchLoopSlot, TheSlotButtonShowsADigitOrA)
{
    const struct {
        float value;
        const char16_t* text;
    } cases[] = {{0.0f, u"0"}, {3.7f, u"3"}, {9.99f, u"9"}, {10.0f, u"A"}, {-1.0f, u"A"}, {1e9f, u"A"}};
    for (const auto& c : cases) {
        char16_t text[32] = {};
        CScratch::FormatLoopSlot(text, c.value);
        EXPECT_EQ(std::u16string(text), c.text) << c.value;
    }
}

// The fine-slider tasks run while the main screen shows with a controller connected. The mode may change
// while the screen shows (the controller goes away): leaving the screen still stops them, and the
// application object takes its running tasks out of the task list before it frees them.
TEST_F(ScratchMessages, FineSliderTasksStopWhateverTheModeAndLeaveTheTaskListWithTheApplication)
{
    const int listed = gTaskList->GetCount();
    App();
    auto running = [&] {
        return scratch->GetFineSliderTask(0)->IsRunning() || scratch->GetFineSliderTask(1)->IsRunning();
    };
    SetCurrentControllerMode(ControllerMode::kVCI300);
    scratch->OnScreenEnter(1);
    EXPECT_TRUE(running());
    SetCurrentControllerMode(ControllerMode::kDisconnected);
    scratch->OnScreenLeave(1);
    EXPECT_FALSE(running());

    SetCurrentControllerMode(ControllerMode::kVCI300);
    scratch->OnScreenEnter(1);
    ASSERT_TRUE(running());
    scratch->GetDirectionTask(0)->Start();
    scratch.reset();
    ASSERT_EQ(gTaskList->GetCount(), listed) << "a freed task is still listed";
}

}  // namespace
}  // namespace scratchtest
