// The GUI port's screen switches over a real layout manager: the way back from the exit screen and
// what Escape closes before it asks to quit.
#include "app/application_library.h"
#include "app/layout_gui.h"
#include "app/startup.h"
#include "bus/app_message_ids.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_knob.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_text_button.h"
#include "gui/gui_warning.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/itunes_task.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"
#include "screens/deck/gui_calibrator.h"
#include "screens/deck/gui_deck_target.h"
#include "foundation/preferences.h"
#include "foundation/support_folder.h"
#include "scratch_fakes.h"
#include "tests/support/bus_singletons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace {

using scratchtest::MessageCapture;

// Each test gets fresh bus singletons and a real layout manager holding two panel buttons. The
// port `gui` is never handed the manager, so the two meet through program-wide state. Tests drive
// them by SendAppMessage or by calls on the port, then read the result back from the widgets,
// found by their ids. A test that needs other widgets loads its own layout text over this one.
class LayoutGUIScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bus comes before the manager and goes after it in TearDown, so the layout never
        // outlives the bus its messages travel on.
        nuvio_test::CreateBusSingletons();
        manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 300));
        manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
            <CGUIButton id="Record Panel Button" event="kOpenRecordPanel"/>
            <CGUIButton id="Effects Panel Button" event="kOpenEffectPanel"/>
          </CGUIVerticalFlowContainer>)");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-loaded layout; TearDown still runs.
        ASSERT_EQ(manager->GetLoadError(), "");
    }
    void TearDown() override
    {
        // Does nothing when a test has already reset the manager itself, as the tabbed panel test
        // does.
        manager.reset();
        nuvio_test::DeleteBusSingletons();
    }
    // Gives null when the id is unknown or names another kind of widget. The tests dereference the
    // result directly, so the id must be a button of the layout loaded last.
    CGUIButton* Button(const char16_t* name) { return dynamic_cast<CGUIButton*>(manager->FindElement(name)); }

    std::unique_ptr<CGUILayoutManager> manager;
    CLayoutScratchGUI gui;
};

TEST_F(LayoutGUIScreens, TheExitScreenReturnsToTheScreenItCameFrom)
{
    struct Case {
        const char* what;
        std::vector<int> screens;
        // `screens` and `back` are message ids, while GetCurrentScreen answers with an index;
        // subtracting kAllScreens turns one into the other.
        int back;
    };
    // The cases share one manager, so each starts where the one before ended. The third starts on
    // the setup screen: its first kExitScreen could still lead back there, but the second makes
    // the exit screen its own predecessor, and the way back must then be the main screen rather
    // than the exit screen again.
    const Case cases[] = {
        {"from the main screen", {kMainScreen, kExitScreen}, kMainScreen},
        {"from the setup screen", {kMainScreen, kSetupScreen, kExitScreen}, kSetupScreen},
        // Shown twice, the exit screen is its own previous screen (as before any screen was shown).
        {"from the exit screen", {kExitScreen, kExitScreen}, kMainScreen},
    };
    for (const Case& c : cases) {
        // Nothing here runs a message loop: the switch has to be complete when SendAppMessage
        // returns.
        for (int screen : c.screens)
            SendAppMessage(screen, 1, nullptr);
        ASSERT_EQ(gui.GetCurrentScreen(), kExitScreen - kAllScreens) << c.what;
        gui.ReturnToPreviousScreen();
        EXPECT_EQ(gui.GetCurrentScreen(), c.back - kAllScreens) << c.what;
    }
}

TEST_F(LayoutGUIScreens, EscapeClosesTheOpenPanelThenLeavesTheSetupScreen)
{
    // Has to exist before the first message is sent, as it can only report what passes while it
    // listens.
    MessageCapture messages({kShowEffectPanel, kConfig});
    SendAppMessage(kMainScreen, 1, nullptr);
    EXPECT_FALSE(gui.CloseTopPanel()) << "nothing open on the main screen: Escape goes on to the exit screen";

    // The second panel takes the place of the first instead of lying on top of it: the open widget
    // is then number 1, a single CloseTopPanel brings it to -1, and the next call finds nothing to
    // close.
    SendAppMessage(kOpenRecordPanel, 1, nullptr);
    SendAppMessage(kOpenEffectPanel, 1, nullptr);
    ASSERT_EQ(manager->GetOpenWidget(), 1);
    ASSERT_TRUE(Button(u"Effects Panel Button")->GetState());
    EXPECT_TRUE(gui.CloseTopPanel());
    EXPECT_EQ(manager->GetOpenWidget(), -1);
    EXPECT_TRUE(messages.Saw(kShowEffectPanel, 0));
    EXPECT_FALSE(Button(u"Effects Panel Button")->GetState()) << "the lamp goes out with its panel";
    // The record panel was replaced, not closed by Escape, so its lamp is checked too: it must not
    // stay lit after its panel has gone.
    EXPECT_FALSE(Button(u"Record Panel Button")->GetState());
    EXPECT_FALSE(gui.CloseTopPanel());

    SendAppMessage(kSetupScreen, 1, nullptr);
    // On the setup screen true means that Escape was used up although no panel was open; a caller
    // asks to quit only on false.
    EXPECT_TRUE(gui.CloseTopPanel());
    EXPECT_TRUE(messages.Saw(kConfig, 0)) << "the setup screen is left as its button leaves it";
}

TEST_F(LayoutGUIScreens, NamedTabPagesThatAreNotShownAreFreedOnce)
{
    // Pages of a tabbed panel that are not shown sit in no container; the layout must not take them
    // for orphans of its own (AddressSanitizer reports the second free).
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUITabbedPanel id="Tabbed Setup">
          <TAB id="kPlaybackTab"/><CGUIButton id="Playback Setup Button" message="PLAYBACK"/>
          <TAB id="kLibraryTab"/><CGUIButton id="Library Setup Button" message="LIBRARY"/>
          <CGUIVerticalFlowContainer id="Playback Page"><CGUIButton id="First Box"/></CGUIVerticalFlowContainer>
          <CGUIVerticalFlowContainer id="Library Page"><CGUIButton id="Second Box"/></CGUIVerticalFlowContainer>
        </CGUITabbedPanel>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    EXPECT_NE(manager->FindElement(u"Second Box"), nullptr) << "widgets of a page not shown are found";
    // Switching to the library tab leaves the playback page as the one outside the container, so
    // the teardown meets a page that was shown once and then taken out.
    SendAppMessage(kLibraryTab, 1, nullptr);
    // The layout is destroyed inside the test body, with the bus still alive; this is the step the
    // test is about, and it needs no expectation after it.
    manager.reset();
}

TEST_F(LayoutGUIScreens, SetupCheckBoxesTakeTheirDefaultsAndStoredSettingsAtStart)
{
    // "Enable Analytics" starts on in the layout and "Cue Keys Use Shift Button" does not. Both
    // must end the other way round with no setting stored here for them, which shows that the
    // loader applies its own defaults and does not just keep what the layout says.
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Cue Keys Use Shift Button"/>
        <CGUIButton id="Instant Doubles Button"/>
        <CGUIButton id="Enable Analytics" on="true"/>
        <CGUIButton id="Import AAC Files Button"/>
        <CGUIButton id="Protect Library Button"/>
      </CGUIVerticalFlowContainer>)");
    // The settings must be stored before LoadSetupPreferences, which reads them once. Each stored
    // value differs from what its box would show otherwise, so a setting that is not read shows up
    // as a failure.
    SetPreferenceInt32(u"Playback_Instant_Double", 1, 1);
    SetPreferenceInt32(u"del_mode", 1, 1);
    SetPreferenceInt32(u"Library_Quicktime_Support", 0, 1);
    MessageCapture messages({kInstantDoublesButton, kEnableAnalytics, kImportAACFiles});
    gui.LoadSetupPreferences();
    EXPECT_TRUE(Button(u"Cue Keys Use Shift Button")->GetState()) << "on by default";
    EXPECT_TRUE(Button(u"Instant Doubles Button")->GetState()) << "stored on";
    EXPECT_FALSE(Button(u"Import AAC Files Button")->GetState()) << "stored off over its default";
    EXPECT_FALSE(Button(u"Enable Analytics")->GetState()) << "statistics are off until the user switches them on";
    EXPECT_TRUE(Button(u"Protect Library Button")->GetState()) << "a protected library stays protected after a restart";
    // Stored settings the screen shows also take effect.
    EXPECT_TRUE(messages.Saw(kInstantDoublesButton, 1));
    // A box that ends up off sends its message too, with value 0, so the receivers learn of both
    // states.
    EXPECT_TRUE(messages.Saw(kImportAACFiles, 0));
    EXPECT_TRUE(messages.Saw(kEnableAnalytics, 0));
}

TEST_F(LayoutGUIScreens, TheVinylStartOffsetKnobsSnapToTheirStepsFromZero)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIKnob id="Coarse Offset Start"/>
        <CGUIKnob id="Fine Offset Start"/>
      </CGUIVerticalFlowContainer>)");
    SetPreferenceInt32(u"coarse_vinyl_offset", 5000, 1);  // a stored setting is not read
    // The layout text gives the knobs neither range nor step; the snapping checked below comes
    // from this call.
    gui.LoadSetupPreferences();
    auto* coarse = dynamic_cast<CGUIKnob*>(manager->FindElement(u"Coarse Offset Start"));
    auto* fine = dynamic_cast<CGUIKnob*>(manager->FindElement(u"Fine Offset Start"));
    ASSERT_TRUE(coarse && fine);
    EXPECT_FLOAT_EQ(coarse->GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(fine->GetValue(), 0.0f);
    // Whole steps from 0 to 10, and steps of 1.8 from 0 to 59.4.
    const struct {
        CGUIKnob* knob;
        // Values snap down to a step, not to the nearest one: 5.0 / 1.8 is 2.78, so the fine knob
        // shows two steps, 3.6, where rounding would give 5.4. Values past the end stop at the
        // last step: 25 becomes 10, and 100 becomes 59.4, which is 33 steps of 1.8.
        float set, shown;
    } cases[] = {{coarse, 3.4f, 3.0f}, {coarse, 25.0f, 10.0f}, {fine, 5.0f, 3.6f}, {fine, 100.0f, 59.4f}};
    for (const auto& c : cases) {
        c.knob->SetValue(c.set);
        // Multiples of 1.8 have no exact float value, hence the tolerance.
        EXPECT_NEAR(c.knob->GetValue(), c.shown, 1e-4) << c.set;
    }
    // Stored settings live outside the layout and the fixture does not clear them, so the test
    // takes its own away again.
    RemovePreference(u"coarse_vinyl_offset", 1);
}

TEST_F(LayoutGUIScreens, HardwareAndBatteryWarningsShowInTheStatusRowOnlyWhileRaised)
{
    // The warnings start hidden and without space in the row, so the space they take later can
    // only come from the call that raises them.
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIWarning id="Main Interface Warning" visible="false" takes_up_space="false"/>
        <CGUIWarning id="Setup Interface Warning" visible="false" takes_up_space="false"/>
        <CGUIWarning id="Power Warning" visible="false" takes_up_space="false"/>
      </CGUIVerticalFlowContainer>)");
    auto warning = [&](const char16_t* name) { return dynamic_cast<CGUIWarning*>(manager->FindElement(name)); };
    // One call raises both copies of the warning, the main screen's and the setup screen's, so it
    // is seen whichever of the two is showing.
    gui.ShowInterfaceWarning(u"HARDWARE DISCONNECTED");
    for (const char16_t* name : {u"Main Interface Warning", u"Setup Interface Warning"}) {
        EXPECT_EQ(warning(name)->GetText(), u"HARDWARE DISCONNECTED");
        EXPECT_TRUE(warning(name)->TakesUpSpace());
        EXPECT_EQ(warning(name)->GetCount(), 1);
    }
    // Hiding undoes all that raising did: the warning is invisible, gives its space back to the
    // row, and its count returns from 1 to 0.
    gui.HideInterfaceWarning();
    EXPECT_FALSE(warning(u"Main Interface Warning")->IsVisible());
    EXPECT_FALSE(warning(u"Main Interface Warning")->TakesUpSpace());
    EXPECT_EQ(warning(u"Main Interface Warning")->GetCount(), 0);
    // The battery text reaches the power warning through the port's text setter.
    gui.SetText(manager->FindElement(u"Power Warning"), u"Battery 12%");
    EXPECT_EQ(warning(u"Power Warning")->GetText(), u"Battery 12%");
}

TEST_F(LayoutGUIScreens, ATrackDraggedOntoADeckLandsOnTheDeckNotOnItsWidgets)
{
    // A deck's panel holds widgets that take drops of their own (its overview takes a drag of one
    // row); a track dropped anywhere on the panel loads onto the deck.
    auto* deck = new CGUIDeckTarget();
    auto* overview = new CGUIButton;
    // Makes the overview a real rival for the drop. Without it the deck would win the first check
    // for want of another target, and the second check could not pass.
    overview->SetCanDrop(true);
    overview->SetSize(100, 40);
    deck->AddChild(overview);
    CGUILayoutContainer* root = manager->GetRoot();
    ASSERT_NE(root, nullptr);
    root->AddChild(deck);
    // The widgets were added after the layout was loaded, so they have to be laid out before the
    // overview's bounds can be read below.
    root->InvalidateLayout(true);
    root->SetBounds(0, 0, 400, 300);
    const CBigRect at = overview->GetBounds();
    auto* drag = new CGUIDragonDrop(nullptr);
    // The test holds its own reference to the drag for as long as it uses it; the Release at the
    // end gives it back.
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kTracks);
    // The point lies 5 pixels inside the overview and so inside the deck as well. Both could take
    // the drop, and only the kind of the drag decides: tracks go to the deck, a single row to the
    // overview.
    EXPECT_EQ(gui.DropTargetAt(drag, at.left + 5, at.top + 5), deck);
    drag->SetKind(CGUIDragonDrop::kOneRow);
    EXPECT_EQ(gui.DropTargetAt(drag, at.left + 5, at.top + 5), overview);
    drag->Release();
}

// The calibration scope takes its threshold and zoom from the setup's sliders through the port;
// a zoom the scope cannot show is held to its range, and another widget takes neither.
TEST_F(LayoutGUIScreens, TheCalibrationScopeTakesItsThresholdAndZoom)
{
    CGUICalibrator scope;
    // The threshold keeps its fraction, unlike the zoom, which is rounded to a whole number.
    gui.SetCalibratorThreshold(&scope, -48.03f);
    EXPECT_FLOAT_EQ(scope.GetThreshold(), -48.03f);
    struct Case {
        float slider;
        // The zoom runs from -7 to 8 in whole steps: 12 is held at 8, -20 at -7, and 2.6 is
        // rounded to 3.
        float zoom;
    } cases[] = {{3.0f, 3.0f}, {0.0f, 0.0f}, {8.0f, 8.0f}, {12.0f, 8.0f}, {-20.0f, -7.0f}, {2.6f, 3.0f}};
    for (const Case& c : cases) {
        gui.SetCalibratorZoom(&scope, c.slider);
        EXPECT_EQ(gui.GetCalibratorZoom(&scope), c.zoom) << c.slider;
    }
    CGUIButton button;
    gui.SetCalibratorZoom(&button, 3.0f);
    // A widget that is no scope answers 0, which is also a valid zoom, so a caller cannot tell the
    // two apart by the value.
    EXPECT_EQ(gui.GetCalibratorZoom(&button), 0.0f);
}

TEST(ApplicationLibraryCrates, TheCrateQuestionsReachTheCrateManager)
{
    nuvio_test::CreateBusSingletons();
    CApplicationLibrary library;
    EXPECT_FALSE(library.HasCrateManager());
    library.AddCrate();  // without a manager: nothing
    {
        // The inner block ends the manager's life before the bus singletons are deleted, and the
        // global pointer is cleared first, so it never points at a destroyed manager.
        CCrateManager crates;
        gCrateManager = &crates;
        EXPECT_TRUE(library.HasCrateManager());
        library.AddCrate();
        EXPECT_EQ(crates.GetCrateCount(), 1);
        library.ShowSubcrateTracks(false);
        EXPECT_FALSE(crates.GetShowSubcrateSongs());
        // These two calls have no expectation of their own; they only have to get through to the
        // manager and return.
        library.SaveCrates();
        library.ForgetAllSongs();
        gCrateManager = nullptr;
    }
    nuvio_test::DeleteBusSingletons();
}

// The window's task status line is also where the iTunes import tells that it reads the iTunes
// library.
TEST(ApplicationLibraryProgress, TheTaskStatusLineShowsTheiTunesLoading)
{
    nuvio_test::CreateBusSingletons();
    {
        CApplicationLibrary library;
        CiTunesThreadedTask task(nullptr);
        // Has to be set before SetProgressDisplay, which is given only the bar and can find the
        // task through this pointer alone.
        giTunesTask = &task;
        CGUIProgressBarWithText bar;
        library.SetProgressDisplay(&bar);
        task.SetLibraryReady(true);
        // Run is called directly, and the message is expected as soon as it returns, with no
        // waiting.
        task.Run();
        EXPECT_EQ(bar.GetMessage(), u"Loading: iTunes Library");
        task.DropImport();
        EXPECT_EQ(bar.GetMessage(), u"");
        // The pointer is cleared before the task is stopped, so nothing can reach a stopped task
        // through it.
        giTunesTask = nullptr;
        task.Stop(false);
    }
    nuvio_test::DeleteBusSingletons();
}

// History sessions dragged from the history view and dropped where the "Add Crate Button" takes them
// become crates named after the sessions, holding their played tracks.
TEST(ApplicationLibraryCrates, DroppedHistorySessionsBecomeCrates)
{
    nuvio_test::CreateBusSingletons();
    CApplicationLibrary library;
    {
        CDatabaseManager database;
        CCrateManager crates;
        CSongReviewManager history;
        gDatabaseManager = &database;
        gCrateManager = &crates;
        gSongReviewManager = &history;
        // This setting decides the outcome for Saturday: its only track is unplayed and stays out
        // of the crate because the history hides such tracks.
        history.SetHidingUnplayed(true);
        // The sessions name their tracks by path only. The song is put into the database under the
        // same path, so that the drop has a song to place in the crate.
        CSongInfo* song = database.GetOrCreateSongInfo(u"/music/opener.mp3", false, false);
        ASSERT_NE(song, nullptr);
        song->SetInLibrary(true);
        // Builds a session from pairs of path and played mark. Both sessions below use the same
        // path, so the played mark is the only thing that can make their crates differ.
        auto session = [&](const char16_t* name, std::initializer_list<std::pair<const char16_t*, bool>> plays) {
            CSongReviewSession* made = history.CreateSession();
            made->SetText(kReviewSessionName, name, false);
            made->AcquireEntries();
            std::vector<CSongReviewEntry*> none;
            // Gives the session an empty list to start from, so that it holds just the entries
            // appended below.
            made->AdoptEntries(&none);
            for (const auto& [path, played] : plays) {
                auto* entry = new CSongReviewEntry;
                entry->AddRef();
                entry->SetText(kReviewPath, path, false);
                entry->SetFlag(kReviewPlayed, played, false);
                made->AppendEntry(entry);
                // The local reference ends here; from now on the entry lives by the session's hold
                // on it.
                entry->Release();
            }
            return made;
        };
        CSongReviewSession* friday = session(u"Friday", {{u"/music/opener.mp3", true}});
        CSongReviewSession* saturday = session(u"Saturday", {{u"/music/opener.mp3", false}});

        auto* drag = new CGUIDragonDrop(nullptr);
        drag->AddRef();
        drag->ReleaseModal();
        drag->SetKind(CGUIDragonDrop::kHistoryEntries);
        drag->AddItem(friday);
        drag->AddItem(saturday);
        library.CreateCrateFromDrop(drag);
        drag->Release();

        CCrate* fridayCrate = crates.FindCrate(CWideString(u"Friday"));
        CCrate* saturdayCrate = crates.FindCrate(CWideString(u"Saturday"));
        ASSERT_NE(fridayCrate, nullptr);
        ASSERT_NE(saturdayCrate, nullptr);
        EXPECT_EQ(fridayCrate->GetCount(), 1);
        // The crate is still made, under the session's name, even though no track goes into it.
        EXPECT_EQ(saturdayCrate->GetCount(), 0) << "an unplayed track stays out while the history hides it";
        EXPECT_EQ(crates.GetCrateCount(), 2);

        gSongReviewManager = nullptr;
        gCrateManager = nullptr;
        // The database shuts down while its global pointer is still set, but after the pointers to
        // the history and the crates have been cleared; its own pointer goes last.
        database.Shutdown(false);
        gDatabaseManager = nullptr;
    }
    nuvio_test::DeleteBusSingletons();
}

// Clearing recently played takes the played marks off every song; refreshing the library queues a
// fresh tag read of each library song and of no other.
TEST(ApplicationLibraryDatabase, ClearRecentlyPlayedAndRefreshReachTheSongs)
{
    nuvio_test::CreateBusSingletons();
    CApplicationLibrary library;
    // Both calls come before a database exists and must return without touching one.
    library.ClearRecentlyPlayed();  // without a database: nothing
    library.RefreshLibrary();
    {
        CDatabaseManager database;
        gDatabaseManager = &database;
        CSongInfo* kept = database.GetOrCreateSongInfo(u"/music/kept.mp3", false, false);
        CSongInfo* loose = database.GetOrCreateSongInfo(u"/music/loose.mp3", false, false);
        ASSERT_TRUE(kept && loose);
        kept->SetInLibrary(true);
        for (CSongInfo* song : {kept, loose})
            song->SetPlayed(true);
        // Setting up the songs may already have queued tag reads. The queue is emptied first, so
        // that what is taken from it later was put there by RefreshLibrary. Each song taken
        // carries a reference that the taker must release.
        while (CSongInfo* queued = database.GetSongDatabase()->TakeQueuedTagRead())
            queued->Release();
        // Marked as read beforehand, so that the cleared mark checked below can only come from the
        // refresh.
        kept->SetInfoRead(true);

        library.ClearRecentlyPlayed();
        EXPECT_FALSE(kept->IsPlayed());
        EXPECT_FALSE(loose->IsPlayed());

        library.RefreshLibrary();
        CSongInfo* queued = database.GetSongDatabase()->TakeQueuedTagRead();
        EXPECT_EQ(queued, kept);
        EXPECT_FALSE(kept->IsInfoRead()) << "its tags are read again";
        // The queue held one song: `loose` is in the database but not in the library, so it was
        // not queued.
        EXPECT_EQ(database.GetSongDatabase()->TakeQueuedTagRead(), nullptr);
        // The expectations above do not end the test when they fail, so `queued` may be null here.
        if (queued)
            queued->Release();
        database.Shutdown(false);
        gDatabaseManager = nullptr;
    }
    nuvio_test::DeleteBusSingletons();
}

}  // namespace

// The port's settings calls reach every kind of widget that keeps a value (each answers for itself);
// a widget that keeps none answers no, and the miss is written to "GUI.log".
TEST_F(LayoutGUIScreens, EveryKindOfStoredWidgetKeepsItsValueAndAMissIsLogged)
{
    // GUI.log lies in the support folder, so the folder has to be set up before the first miss is
    // written.
    InitSupportFolder();
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Kept Box"/>
        <CGUIKnob id="Kept Knob" range_low="-24" range_high="0" value="0"/>
        <CGUISlider id="Kept Slider" range_low="17" range_high="37" value="18"/>
        <CGUIPopupMenu id="Kept Menu" one_only="true"/>
        <CGUIMessageBox id="Plain Text" message="x"/>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    CGUIElement* menu = manager->FindElement(u"Kept Menu");
    static const char16_t* const kItems[] = {u"AIFF", u"WAVE"};
    // The layout leaves the menu empty; two items are the fewest that let the start choice, 0,
    // differ from the user's, 1.
    gui.SetUpMenu(menu, kItems, 2);
    // The ends are given in the opposite order to the layout's 17 to 37. The values used below, 18
    // and 24, lie between them either way round.
    gui.SetRange(manager->FindElement(u"Kept Slider"), 37.0f, 17.0f);
    // Each getter turns its widget's value into a float, a box's state into 1 or 0 and a menu's
    // choice into its index, so one loop can check every kind.
    const struct {
        const char16_t* name;
        std::function<void(CGUIElement*, bool)> set;  // false: the start value, true: the user's
        std::function<float(CGUIElement*)> get;
    } cases[] = {
        {u"Kept Box", [&](CGUIElement* e, bool user) { gui.SetState(e, user); },
         [&](CGUIElement* e) { return gui.GetState(e) ? 1.0f : 0.0f; }},
        {u"Kept Knob", [&](CGUIElement* e, bool user) { gui.SetValue(e, user ? -18.0f : 0.0f); },
         [&](CGUIElement* e) { return gui.GetValue(e); }},
        {u"Kept Slider", [&](CGUIElement* e, bool user) { gui.SetValue(e, user ? 24.0f : 18.0f); },
         [&](CGUIElement* e) { return gui.GetValue(e); }},
        {u"Kept Menu", [&](CGUIElement* e, bool user) { gui.SelectItem(e, user ? 1 : 0); },
         [&](CGUIElement* e) { return float(gui.GetSelectedItem(e)); }},
    };
    for (const auto& c : cases) {
        const std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        CGUIElement* widget = manager->FindElement(c.name);
        ASSERT_NE(widget, nullptr) << name;
        c.set(widget, true);
        // Read back from the widget instead of taken from the table, so a widget that adjusts what
        // it is given is compared with what it really held.
        const float user = c.get(widget);
        gui.WritePreference(widget, u"kept_test", 1);
        // The start value is put back between writing and reading. The knob, for example, goes to
        // -18, is stored, returns to 0 and must come back to -18; without this step a
        // ReadPreference that did nothing would pass.
        c.set(widget, false);
        ASSERT_NE(c.get(widget), user) << name;
        EXPECT_TRUE(gui.ReadPreference(widget, u"kept_test", 1));
        EXPECT_NEAR(c.get(widget), user, 0.01) << name;
    }

    CGUIElement* text = manager->FindElement(u"Plain Text");
    gui.WritePreference(text, u"no_such_setting", 1);
    // The menu's case has just stored a value under this key, so the refusal comes from the widget
    // and not from a missing setting.
    EXPECT_FALSE(gui.ReadPreference(text, u"kept_test", 1));
    // ToUTF8 hands over an array that the caller must delete; the path string is built from it
    // before that happens, with an empty string in place of null.
    char* folder = GetSupportFolderPath().ToUTF8();
    std::ifstream log(std::string(folder ? folder : "") + "/GUI.log");
    delete[] folder;
    const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Searches the whole log for the line, so whatever other tests wrote to it does not matter.
    EXPECT_NE(lines.find("Not answered by \"Plain Text\": WritePreference no_such_setting"), std::string::npos)
        << lines;
}

// The port's SetText reaches every kind of widget that shows a text, each through its own way of
// showing it; a widget without a text logs the miss.
TEST_F(LayoutGUIScreens, EveryKindThatShowsATextTakesItAndAMissIsLogged)
{
    InitSupportFolder();
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Plain Button" message="old"/>
        <CGUITextButton id="Text Button" button_text="old"/>
        <CGUIMessageBox id="Message" message="old"/>
        <CGUIEditBox id="Edit"/>
        <CGUIWarning id="Warning"/>
        <CGUIProgressBarWithText id="Progress"/>
        <CGUIImage id="Picture"/>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    // One port call is checked through six different getters, since each kind of widget keeps its
    // text in its own way. A new kind that shows a text needs its row here and its element in the
    // layout above.
    const struct {
        const char16_t* name;
        std::function<std::u16string(CGUIElement*)> shown;
    } cases[] = {
        {u"Plain Button", [](CGUIElement* e) { return dynamic_cast<CGUIButton*>(e)->GetText(); }},
        {u"Text Button", [](CGUIElement* e) { return dynamic_cast<CGUITextButton*>(e)->GetLabel(); }},
        {u"Message", [](CGUIElement* e) { return dynamic_cast<CGUIMessageBox*>(e)->GetMessage(); }},
        {u"Edit", [](CGUIElement* e) { return dynamic_cast<CGUIEditBox*>(e)->Text(); }},
        {u"Warning", [](CGUIElement* e) { return dynamic_cast<CGUIWarning*>(e)->GetText(); }},
        {u"Progress", [](CGUIElement* e) { return dynamic_cast<CGUIProgressBarWithText*>(e)->GetMessage(); }},
    };
    for (const auto& c : cases) {
        const std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        CGUIElement* widget = manager->FindElement(c.name);
        ASSERT_NE(widget, nullptr) << name;
        gui.SetText(widget, u"Booth 2");
        EXPECT_EQ(c.shown(widget), u"Booth 2") << name;
    }

    // The picture is the one widget of this layout without a text. The call must leave it alone
    // and only write to the log.
    gui.SetText(manager->FindElement(u"Picture"), u"Booth 2");
    char* folder = GetSupportFolderPath().ToUTF8();
    std::ifstream log(std::string(folder ? folder : "") + "/GUI.log");
    delete[] folder;
    const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The log names the miss SetShownText, not SetText as the port's method is called; a search
    // for the port's name would not find this line.
    EXPECT_NE(lines.find("Not answered by \"Picture\": SetShownText"), std::string::npos) << lines;
}
