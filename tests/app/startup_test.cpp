// Start-up and shut-down of the services without a window: their order, Auto Import, analytics
// consent.
#include "app/shell.h"
#include "bus/app_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/base_manager.h"
#include "bus/process_task.h"
#include "bus/message_dispatcher.h"
#include "app/service_log.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "audio/audio_hooks.h"
#include "controls/controls_hooks.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "gui/gui_hooks.h"
#include "library/library_hooks.h"
#include "midi/midi_hooks.h"
#include "screens/library/library_screen_hooks.h"
#include "foundation/foundation_hooks.h"
#include "metadata/metadata_hooks.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/syncable_object.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_warning.h"
#include "gui/status_bar.h"
#include "bus/userio_manager.h"
#include "deck/velocity_manager.h"
#include "formats/audio_cd.h"
#include "app_test_support.h"
#include "tests/support/patience.h"
#include "tests/support/scoped_temp.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "gui/layout_manager.h"
#include "gui/tool_tips.h"
#include "library/database_manager.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "screens/library/gui_song_container.h"
#include "app/application_hooks.h"
#include "app/scratch.h"
#include "metadata/song_info.h"
#include "online/analytics.h"
#include "controls/sync_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <typeinfo>
#include <memory>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Points at the log of the running fixture and is null outside one. The service log takes a plain
// function, which cannot carry the fixture with it, so Record finds the log through this global.
std::vector<std::string>* g_log = nullptr;

// Turns one service event into one entry: Record("CTaskList", true) appends "+CTaskList", and the
// same call with false appends "-CTaskList".
void Record(const char* name, bool created)
{
    if (g_log)
        g_log->push_back(std::string(created ? "+" : "-") + name);
}

// Gives a test a scratch home and a log of service events. It does not start the application: the
// tests do that themselves, so they can prepare files or receivers before the start and look at
// what is left after the shutdown.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The target is set before the callback is installed, so the first event already has a log
        // to go to.
        g_log = &log;
        SetServiceLog(&Record);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the callback goes first, then the pointer, while the log it points
        // at still exists. An event after this point reaches no dead fixture.
        SetServiceLog(nullptr);
        g_log = nullptr;
    }
    // A member, so it is constructed before SetUp and destroyed after TearDown, and so spans every
    // start and shutdown of the test body.
    apptest::ScratchHome home;
    std::vector<std::string> log;
};

// Compares the recorded events with two complete lists. The comparison is exact, so adding,
// removing or moving a service at start-up or shutdown means editing the matching list here.
TEST_F(Startup, ServicesAreCreatedAndDeletedInTheirFixedOrders)
{
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    // The sample player is registered under manager number 3. The same lookup has to give null
    // once the services are gone.
    EXPECT_EQ(GetManager(3), static_cast<CBaseManager*>(gSamplePlayerManager));
    ASSERT_NE(gScratch, nullptr);
    ASSERT_NE(gDeckManager, nullptr);
    EXPECT_EQ(gDeckManager->GetDeckCount(), 4);
    EXPECT_TRUE(gToolTipManager->IsRunning());
    // The program runs on the layout document: its root and screens exist.
    ASSERT_NE(gLayoutManager, nullptr);
    EXPECT_NE(gLayoutManager->GetRoot(), nullptr);
    EXPECT_EQ(gLayoutManager->GetLoadError(), "");
    // The current screen is counted from kAllScreens, hence the difference of the two constants
    // instead of kMainScreen itself.
    EXPECT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);
    // The decks learn the connected controller's deck count from the mode messages.
    EXPECT_EQ(gDeckManager->GetHardwareDeckCount(), 1);
    // SendAppMessage reaches its receivers before it returns, so the new count can be read on the
    // next line without delivering a queue. The count goes from 1 to 4 and back to 1 on
    // disconnection.
    SendAppMessage(kChangeModeRequest, kReloopBeatMix4Mode, nullptr);
    EXPECT_EQ(gDeckManager->GetHardwareDeckCount(), 4);
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    EXPECT_EQ(gDeckManager->GetHardwareDeckCount(), 1);
    // The start-up events are copied and the log emptied here, so that what the log holds at the
    // end comes from the shutdown alone. The copy is taken after the mode messages, so a service
    // created or deleted by them would show up in the first comparison too.
    const std::vector<std::string> started = log;
    log.clear();
    ShutdownApplication();
    // Asked through the hooks because the deck manager itself is already deleted. It sits between
    // the two shutdown calls to show that the first one alone puts the hooks back.
    EXPECT_EQ(GetDeckHooks().GetHardwareDeckCount(), 1);  // the decks' hooks are back to "nothing there"
    ShutdownProcessServices();
    EXPECT_EQ(gScratch, nullptr);
    EXPECT_EQ(gTaskList, nullptr);
    EXPECT_EQ(GetManager(3), nullptr);

    // Creation order from both start calls together. "+CVersionInfo" and "+Preferences" have no
    // matching entry in the shutdown list, so the two lists differ in more than their order.
    const std::vector<std::string> expectedStart = {"+CVersionInfo",
                                                    "+CTaskList",
                                                    "+CMessageDispatcher",
                                                    "+CUserIOManager",
                                                    "+CSamplePlayerManager",
                                                    "+Preferences",
                                                    "+CSyncManager",
                                                    "+CKeyboardFocusManager",
                                                    "+CToolTipManager",
                                                    "+CBackgroundTaskManager",
                                                    "+CSongWriterManager",
                                                    "+CSmartCrateManager",
                                                    "+CCrateManager",
                                                    "+CDatabaseManager",
                                                    "+CDeckManager",
                                                    "+CInstantDoublesManager",
                                                    "+CAudioCDManager",
                                                    "+CiTunesThreadedTask",
                                                    "+CFileRelocator",
                                                    "+CSongReviewManager",
                                                    "+CMIDIManager",
                                                    "+CGUIMIDIManager",
                                                    "+CMIDIPresetManager",
                                                    "+CGUILayoutManager",
                                                    "+CLibraryMigrator",
                                                    "+CMetadataManager",
                                                    "+CStatusBarManager",
                                                    "+CAlbumArtManager",
                                                    "+CScratch",
                                                    "+CGUIPluginsManager",
                                                    "+CSyncMessageDisplay",
                                                    "+CAnalytics"};
    EXPECT_EQ(started, expectedStart);
    // Not the start-up order reversed: CSamplePlayerManager is the fifth entry created but the
    // third line here, while CTaskList, created second, goes last. "-Native panels" and "-Managers
    // shut down" mark steps of the shutdown that have no "+" entry.
    const std::vector<std::string> expectedShutdown = {"-CSyncMessageDisplay",
                                                       "-Native panels",
                                                       "-CSamplePlayerManager",
                                                       "-Managers shut down",
                                                       "-CToolTipManager",
                                                       "-CAlbumArtManager",
                                                       "-CInstantDoublesManager",
                                                       "-CiTunesThreadedTask",
                                                       "-CGUIPluginsManager",
                                                       "-CLibraryMigrator",
                                                       "-CGUILayoutManager",
                                                       "-CGUIMIDIManager",
                                                       "-CMIDIPresetManager",
                                                       "-CMetadataManager",
                                                       "-CStatusBarManager",
                                                       "-CScratch",
                                                       "-CDeckManager",
                                                       "-CSongWriterManager",
                                                       "-CSyncManager",
                                                       "-CAudioCDManager",
                                                       "-CFileRelocator",
                                                       "-CSmartCrateManager",
                                                       "-CDatabaseManager",
                                                       "-CCrateManager",
                                                       "-CBackgroundTaskManager",
                                                       "-CKeyboardFocusManager",
                                                       "-CMIDIManager",
                                                       "-CSongReviewManager",
                                                       "-CAnalytics",
                                                       "-CUserIOManager",
                                                       "-CMessageDispatcher",
                                                       "-CTaskList"};
    EXPECT_EQ(log, expectedShutdown);
}

// The first deck to start syncing tells the DJ how to match the others, once; the hint comes again
// only after every player has left sync.
TEST_F(Startup, TheFirstDeckToSyncShowsTheSyncHintOnTheStatusBar)
{
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    ASSERT_NE(gStatusBarManager, nullptr);
    auto* bar = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(bar, nullptr);
    // Sets a deck's sync state and publishes the outputs at once, so that each call below stands
    // for one complete change, with no two states merged into a single publication.
    auto publish = [](int deck, int state) {
        gDeckManager->GetDeckDecoder(deck)->SetSyncState(state, true);
        gUserIOManager->PublishOutputs();
    };
    gUserIOManager->PublishOutputs();  // every player's first state: nobody syncs
    ASSERT_EQ(gStatusBarManager->GetWaitingCount(), 0) << "nothing else on the status bar";

    // Deck 0 goes from off to syncing while nobody else syncs, so the waiting count rises from 0
    // to 1.
    publish(0, CSyncableObject::kStateTempo);
    EXPECT_EQ(gStatusBarManager->GetWaitingCount(), 1);
    // Takes the waiting hint and puts it on the bar. That empties the queue, which is why the
    // count is back to 0 for the next check.
    gStatusBarManager->Run();
    EXPECT_EQ(bar->GetMessage(), u"Sync mode activated and tempo set. Press sync on other decks to match");

    publish(1, CSyncableObject::kStateBeat);
    EXPECT_EQ(gStatusBarManager->GetWaitingCount(), 0) << "a second deck joining sync shows nothing";
    // Deck 0 leaves while deck 1 still syncs, then deck 1 drops to the armed state. From there no
    // player counts as syncing, so the hint is ready again for the engagement at the end of the
    // sequence.
    publish(0, CSyncableObject::kStateOff);
    publish(1, CSyncableObject::kStateTempoArmed);
    EXPECT_EQ(gStatusBarManager->GetWaitingCount(), 0) << "an armed, stopped deck is not syncing";
    publish(1, CSyncableObject::kStateOff);
    publish(1, CSyncableObject::kStateTempo);
    EXPECT_EQ(gStatusBarManager->GetWaitingCount(), 1) << "after nobody synced, the next engagement shows it again";

    ShutdownApplication();
    ShutdownProcessServices();
}

// The usage reports come from where they happen: the deck view as it changes (with the open pop-up
// panel), sync used in the session, and the library's crate and song counts at exit.
TEST_F(Startup, UsageReportsAreSentFromWhereTheyHappen)
{
    // Held by shared pointer from both the test and the sink, because the sink belongs to the
    // analytics service and the hits are read after that service is deleted. The lock allows
    // delivery on a thread other than the test's.
    struct Hits {
        std::mutex lock;
        std::vector<std::string> all;
    };
    struct Recorder : CAnalyticsSink {
        explicit Recorder(std::shared_ptr<Hits> hits) : hits(std::move(hits)) {}
        // Keeps the encoded hit as it is and reports success, so nothing leaves the test. The
        // expectations below therefore search for URL-encoded text, with %20 for a space and %3A
        // for a colon.
        bool Deliver(const std::string& hit) override
        {
            std::lock_guard<std::mutex> hold(hits->lock);
            hits->all.push_back(hit);
            return true;
        }
        std::shared_ptr<Hits> hits;
    };
    auto hits = std::make_shared<Hits>();
    CUserIOSyncControl::ResetSessionFlagsForTesting();  // an earlier test of this process reported its run
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    ASSERT_NE(gAnalytics, nullptr);
    // Started by hand with the recorder as its sink, before the first view change, so that the
    // hits of the session and those of the shutdown both land in the list.
    gAnalytics->Start("Vorlan DJ nuvio", "Version 1", "/tmp", "UA-1234567-89", false, std::make_unique<Recorder>(hits));

    // Sends the layout option as the controls would; the fourth argument carries the view. View 1
    // is reported as "2 Deck Vertical" and view 2 as "4 Deck Vertical".
    auto setView = [](int view) {
        SendUserIOMessage(kLayoutOptions, NewUserIOIntMessage(kLayoutOptions, kDefaultDecks, 0, view, 0));
    };
    setView(1);
    // Opening the panel reports the view again with the panel's name added. It stays open across
    // the next view change, so view 2 is reported as "4 Deck Vertical: Effects Panel".
    SendAppMessage(kOpenEffectPanel, 1, nullptr);
    setView(2);
    SendAppMessage(kOpenEffectPanel, 0, nullptr);
    // One use of sync during the run. It sets the session flag at once, but the hit itself is sent
    // when a sync control is destroyed.
    SendUserIOMessage(kBeatSync, NewUserIOIntMessage(kBeatSync, kDefaultDecks, 1, 1, 0));
    ASSERT_TRUE(CUserIOSyncControl::WasSyncUsed());

    // The shutdown comes before the checks because the sync, library and exit hits are sent during
    // it.
    ShutdownApplication();
    ShutdownProcessServices();

    std::lock_guard<std::mutex> hold(hits->lock);
    // Finds the text anywhere in a hit, so the fields around it do not matter.
    auto sent = [&](const std::string& part) {
        return std::any_of(hits->all.begin(), hits->all.end(),
                           [&](const std::string& hit) { return hit.find(part) != std::string::npos; });
    };
    // The plain view needs a match at the end of the hit. Its text is also the beginning of "2
    // Deck Vertical: Effects Panel", so a plain search would succeed on that hit even if the view
    // without the panel was never reported.
    EXPECT_TRUE(std::any_of(hits->all.begin(), hits->all.end(), [](const std::string& hit) {
        return hit.ends_with("t=screenview&cd=2%20Deck%20Vertical");
    }));
    EXPECT_TRUE(sent("t=screenview&cd=2%20Deck%20Vertical%3A%20Effects%20Panel"));
    EXPECT_TRUE(sent("t=screenview&cd=4%20Deck%20Vertical%3A%20Effects%20Panel"));
    EXPECT_TRUE(sent("ec=Sync&ea=Sync%20used%20in%20session&el=true"));
    EXPECT_EQ(std::count_if(hits->all.begin(), hits->all.end(),
                            [](const std::string& hit) { return hit.find("ec=Sync&") != std::string::npos; }),
              1)
        << "once per run, from the first sync control destroyed";
    // The crate hit is checked for its presence and its value is left open. The song hit below
    // must carry 0, since this run adds no song.
    EXPECT_TRUE(sent("ec=Library&ea=On%20Exit&el=Total%20Number%20Of%20Crates&ev="));
    EXPECT_TRUE(sent("ec=Library&ea=On%20Exit&el=Total%20Number%20Of%20Songs&ev=0"));
    EXPECT_TRUE(sent("ec=Exit&ea=Exited%20Cleanly&el=true"));
}

// When the computer's audio output cannot be opened the stand-alone player says so, and the status
// row tells the DJ until the output opens again.
TEST_F(Startup, TheStatusRowSaysWhenThereIsNoSoundCard)
{
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    auto* warning = dynamic_cast<CGUIWarning*>(gLayoutManager->FindElement(u"Sound Card Warning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->IsVisible());
    // The value is the state of the error: 1 shows the warning and 0 hides it. Both take effect
    // within the call, with no tick in between.
    SendAppMessage(kShowSoundCardError, 1, nullptr);
    EXPECT_TRUE(warning->IsVisible());
    // Visibility and layout space are checked separately, because a hidden warning that kept its
    // space would leave a gap in the status row.
    EXPECT_TRUE(warning->TakesUpSpace());
    EXPECT_EQ(warning->GetText(), u"NO SOUND CARD");
    SendAppMessage(kShowSoundCardError, 0, nullptr);
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_FALSE(warning->TakesUpSpace());
    ShutdownApplication();
    ShutdownProcessServices();
}

// Every layer's hooks: after start-up none answers with its "not installed" answers, and the audio
// engine, the decks and the controls read one controller mode; after shut-down all are back on them.
TEST_F(Startup, EveryLayerIsAnsweredByTheApplicationAndReadsOneControllerMode)
{
    // Collects the address of the object that answers for each layer now. Comparing addresses
    // shows whether a layer's hooks were replaced without calling any of them.
    auto current = [] {
        return std::vector<const void*>{
            &GetFoundationHooks(),      &GetAppHooks(), &GetMetadataHooks(), &GetDeckHooks(),          &GetAudioHooks(),
            &GetControlsHooks(),        &GetGUIHooks(), &GetLibraryHooks(),  &GetLibraryScreenHooks(), GetMIDIHooks(),
            &GetDeckControllerFactory()};
    };
    // The baseline has to be taken before InitProcessServices. It also relies on earlier tests in
    // the process having shut down, otherwise their hooks would pass for the "not installed" ones.
    const std::vector<const void*> notInstalled = current();
    // Gives one flag per layer, in the order of current(), so a failed comparison shows by its
    // position which layer kept or lost its hooks.
    auto installed = [&] {
        std::vector<bool> answered;
        const std::vector<const void*> now = current();
        for (size_t i = 0; i < now.size(); ++i)
            answered.push_back(now[i] != notInstalled[i]);
        return answered;
    };
    // Sized from the list itself, so a layer added to current() needs no change here.
    const std::vector<bool> all(installed().size(), true), none(installed().size(), false);
    EXPECT_EQ(installed(), none);
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    EXPECT_EQ(installed(), all);
    // The controllers get the library's alphabet jump.
    EXPECT_NE(std::unique_ptr<CAlphabetJump>(GetControlsHooks().CreateAlphabetJump()), nullptr);
    // The CD manager watches the drives; the discs it announces and withdraws reach the bus.
    ASSERT_NE(gAudioCDManager, nullptr);
    EXPECT_TRUE(gAudioCDManager->IsRunning());
    // Records message and value in order of arrival, so one comparison checks that the disc was
    // announced before it was withdrawn and that nothing else came.
    struct DiscWatcher : CMessageReceiver {
        std::vector<std::pair<int, intptr_t>> seen;
        bool Receive(int message, intptr_t value, void*) override
        {
            seen.emplace_back(message, value);
            return false;
        }
    } discs;
    RegisterForAppMessage(kAddAudioCD, &discs);
    RegisterForAppMessage(kRemoveAudioCD, &discs);
    // A disc image of one second of silence.
    nuvio_test::ScopedTempFolder folder{"nuvio-startup-cd"};
    // One second of CD audio is 44100 frames of 4 bytes (two 16-bit channels), or 176400 bytes,
    // which makes 75 sectors of 2352 bytes. The temporary stream closes at the end of the
    // statement, so the data is on disk before the image is opened.
    std::ofstream(folder.Path() / "disc.bin", std::ios::binary) << std::string(44100 * 4, '\0');
    // The cue sheet names its data file without a folder, so both files have to lie side by side.
    std::ofstream(folder.Path() / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::unique_ptr<platform::AudioCdDisc> image = platform::AudioCdDisc::Open((folder.Path() / "disc.cue").string());
    ASSERT_NE(image, nullptr);
    CAudioCD disc(std::move(image));
    disc.SetDriveId(1);
    AnnounceAudioCD(&disc);
    WithdrawAudioCD(&disc);
    // The watcher lives on the stack, so it leaves the bus before it goes out of scope.
    UnregisterFromAppMessage(kAddAudioCD, &discs);
    UnregisterFromAppMessage(kRemoveAudioCD, &discs);
    const auto value = reinterpret_cast<intptr_t>(&disc);
    // Both messages carry the address of the disc as their value, and both arrived during the
    // calls, without the queue being delivered.
    EXPECT_EQ(discs.seen, (std::vector<std::pair<int, intptr_t>>{{kAddAudioCD, value}, {kRemoveAudioCD, value}}));

    // The mode as four places report it: the global function, the velocity manager, gScratch and
    // the layout manager. A place that kept a stale copy would differ from the rest.
    auto modes = [] {
        return std::vector<ControllerMode>{GetCurrentControllerMode(), CVelocityManager::GetControllerMode(),
                                           gScratch->GetControllerMode(), gLayoutManager->GetControllerMode()};
    };
    // No controller is connected: every layer and the layout read the same "none" or "disconnected"
    // answer.
    const std::vector<ControllerMode> atStart = modes();
    // Compares the four with the first of them, because at the start either of two modes is
    // acceptable as long as they agree. After the disconnection below the exact mode is required.
    EXPECT_EQ(atStart, std::vector<ControllerMode>(4, atStart[0]));
    EXPECT_FALSE(IsControllerConnected(atStart[0]));
    SendAppMessage(kChangeModeRequest, kNS6Mode, nullptr);
    EXPECT_EQ(modes(), std::vector<ControllerMode>(4, ControllerMode::kNS6));
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    EXPECT_EQ(modes(), std::vector<ControllerMode>(4, ControllerMode::kDisconnected));

    // The decks' library questions reach the library panel and the playing history: the main
    // library's track list, and a played deck's history entry and library song marked played.
    EXPECT_NE(GetDeckHooks().GetMainLibraryList(), nullptr);
    // The cast makes both sides the same base type, so the pointers can be compared.
    EXPECT_EQ(GetDeckHooks().GetMainLibraryList(),
              static_cast<CDeckSourceList*>(CGUISongContainer::GetMainLibraryList()));
    const std::string path = std::string(getenv("HOME")) + "/Music/played.mp3";
    std::ofstream(path) << "x";
    // The conversion returns an array allocated for the caller; the unique_ptr frees it.
    const std::unique_ptr<char16_t[]> widePath(UTF8ToWStr(path.c_str()));
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(widePath.get(), false, true);
    ASSERT_NE(song, nullptr);
    ASSERT_NE(gSongReviewManager, nullptr);
    CSongReviewEntry* entry = gSongReviewManager->AddSongToOpenSession(song);
    ASSERT_NE(entry, nullptr);
    // The history stores deck numbers from 1, while MarkHistoryPlayed takes an index from 0. An
    // entry with 2 is therefore left alone by index 0 and marked by index 1.
    entry->SetInt(kReviewDeck, 2, false);  // deck index 1
    GetDeckHooks().MarkHistoryPlayed(0, true);
    EXPECT_FALSE(entry->GetFlag(kReviewPlayed)) << "another deck's entry";
    GetDeckHooks().MarkHistoryPlayed(1, true);
    EXPECT_TRUE(entry->GetFlag(kReviewPlayed));
    EXPECT_TRUE(entry->GetFlag(kReviewRecentlyPlayed));
    EXPECT_TRUE(song->IsPlayed());
    // The same call with false takes the played mark off the entry again.
    GetDeckHooks().MarkHistoryPlayed(1, false);
    EXPECT_FALSE(entry->GetFlag(kReviewPlayed));

    ShutdownApplication();
    ShutdownProcessServices();
    EXPECT_EQ(installed(), none);
}

// Tells the auto import's crate announcements from those of the drives by looking at the sender,
// so that a test can count the former while the drives load.
class CrateWatcher : public CMessageReceiver {
public:
    // Counts the announcements of the auto import; each drive also announces its crates once loaded.
    bool Receive(int message, intptr_t, void* sender) override
    {
        bool fromDrive = false;
        // The watcher is registered before StartApplication, so a message can arrive while there
        // is no database manager yet. The drive list is walked only under its lock; if the lock is
        // not obtained, the sender counts as no drive.
        if (gDatabaseManager && gDatabaseManager->LockDriveList()) {
            CContainerList* drives = gDatabaseManager->GetDriveList();
            for (void* drive = drives->First(); drive; drive = drives->Next())
                fromDrive = fromDrive || drive == sender;
            gDatabaseManager->UnlockDriveList();
        }
        // Adds 1 for a crate change whose sender is not in the drive list and 0 otherwise.
        changed += message == kChangedCrates && !fromDrive;
        return true;
    }
    int changed = 0;
};

// ToUTF8 hands out an array that the caller must delete, so the text is copied first. A null
// result becomes an empty string.
std::string Utf8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string result = utf8 ? utf8 : "";
    delete[] utf8;
    return result;
}

// Reads a whole file. A missing file reads as empty text, so a comparison with the expected
// content fails instead of throwing.
std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or replaces its content. The folder must exist already, since a stream does not
// create one.
void Touch(const fs::path& path, const char* content = "x") { std::ofstream(path) << content; }

// Lays out an Auto Import folder with one case for each rule, starts the application and then
// checks where the files went, which crates were made and which scans wait.
TEST_F(Startup, AutoImportMovesSongsAndFoldersWithoutReplacingAndQueuesTheirScans)
{
    // Called ahead of the normal start because the test needs the support folder's path to place
    // its files before StartApplication performs the import.
    InitSupportFolder();
    const fs::path support = Utf8(GetSupportFolderPath());
    ASSERT_FALSE(support.empty());
    const fs::path in = support / "Auto Import";
    const fs::path latest = support / "Imported" / "Latest Import";
    fs::create_directories(in / "Summer Set");
    fs::create_directories(latest);
    Touch(in / "Summer Set" / "one.mp3");
    // The same name with different content on both sides: after the import "old" must still be in
    // a.mp3 and "new" must be in "a (2).mp3".
    Touch(in / "a.mp3", "new");
    Touch(latest / "a.mp3", "old");
    // The ".pk" before the extension sends this song to a folder of its own instead of Latest
    // Import, where c.ogg goes.
    Touch(in / "b.pk.mp3");
    Touch(in / "c.ogg");
    // Names the import must leave where they are: an extension in capitals, an .aiff file, a
    // hidden file and a text file.
    for (const char* stays : {"C.MP3", "d.aiff", ".hidden.mp3", "notes.txt"})
        Touch(in / stays);

    InitProcessServices();
    CrateWatcher watcher;
    // Registered between the two start calls: the bus already exists, and the import that
    // StartApplication runs has not posted anything yet.
    RegisterForAppMessage(kChangedCrates, &watcher);
    StartApplication(CBigRect(0, 0, 1280, 800));

    EXPECT_TRUE(fs::exists(support / "Imported" / "Summer Set" / "one.mp3"));
    EXPECT_EQ(Read(latest / "a.mp3"), "old") << "an earlier import was replaced";
    EXPECT_EQ(Read(latest / "a (2).mp3"), "new");
    EXPECT_TRUE(fs::exists(latest / "c.ogg"));
    // The third destination is found by elimination, as whatever folder is neither of the two
    // known ones, so the test does not depend on its name.
    std::vector<std::string> promo;
    for (const auto& entry : fs::directory_iterator(support / "Imported"))
        if (entry.is_directory() && entry.path().filename() != "Summer Set" &&
            entry.path().filename() != "Latest Import")
            promo.push_back(entry.path().filename().string());
    // Exactly one such folder may exist, and the check must stop the test on failure because the
    // next line reads the first element.
    ASSERT_EQ(promo.size(), 1u);
    EXPECT_TRUE(fs::exists(support / "Imported" / promo[0] / "b.pk.mp3"));
    for (const char* stays : {"C.MP3", "d.aiff", ".hidden.mp3", "notes.txt"})
        EXPECT_TRUE(fs::exists(in / stays)) << stays;

    ASSERT_NE(gCrateManager, nullptr);
    std::vector<CWideString> crates;
    for (CCrate* crate : gCrateManager->CopyCrateList())
        crates.push_back(crate->GetFullName());
    // One crate for each destination: the moved folder, Latest Import and the separate folder of
    // b.pk.mp3. The size is asserted because the lines below index the list.
    ASSERT_EQ(crates.size(), 3u);
    EXPECT_TRUE(crates[0] == u"Summer Set");
    EXPECT_TRUE(crates[1] == u"Latest Import");
    // The scans are still pending because nothing has ticked since the start. They stand in the
    // same order as the crates and carry the same names.
    ASSERT_EQ(gDatabaseManager->GetScanCount(), 3);
    EXPECT_TRUE(gDatabaseManager->GetPendingScans()[0].crateName == u"Summer Set");
    EXPECT_TRUE(gDatabaseManager->GetPendingScans()[1].crateName == u"Latest Import");
    EXPECT_TRUE(gDatabaseManager->GetPendingScans()[2].crateName == crates[2]);
    // Find gives the position of the text, so 0 or more means it was found. The scan has to point
    // at the folder's new place, since the old one is gone.
    EXPECT_GE(gDatabaseManager->GetPendingScans()[0].path.Find(u"Imported/Summer Set"), 0);

    EXPECT_EQ(watcher.changed, 0) << "delivered before the first tick";
    // Three new crates lead to a single announcement, and it arrives when the queue is delivered.
    DeliverQueuedMessages();
    EXPECT_EQ(watcher.changed, 1);
    // Analytics runs only with consent, which nobody gave here.
    ASSERT_NE(gAnalytics, nullptr);
    EXPECT_TRUE(gAnalytics->IsOptedOut());

    UnregisterFromAppMessage(kChangedCrates, &watcher);
    ShutdownApplication();
    ShutdownProcessServices();
}

// The counterpart of the import test: with nothing to import there must be no announcement and no
// scan. Announcements from drives may still come, and the watcher does not count them.
TEST_F(Startup, EmptyAutoImportPostsNothing)
{
    InitProcessServices();
    CrateWatcher watcher;
    RegisterForAppMessage(kChangedCrates, &watcher);
    StartApplication(CBigRect(0, 0, 1280, 800));
    // Without this delivery a wrongly posted message would still sit in the queue and the count of
    // 0 would prove nothing.
    DeliverQueuedMessages();
    EXPECT_EQ(watcher.changed, 0);
    EXPECT_EQ(gDatabaseManager->GetScanCount(), 0);
    UnregisterFromAppMessage(kChangedCrates, &watcher);
    ShutdownApplication();
    ShutdownProcessServices();
}

// An unmounted drive volume's container is dropped; the start-up drive reported as mounted again is
// not registered a second time (only the start-up sequence registers it).
TEST_F(Startup, VolumeEventsReachTheDatabaseManager)
{
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    platform::VolumeInfo stick;
    stick.mountPoint = "/media/dj/STICK";
    stick.name = "STICK";
    // Wider than 16 bits on purpose: 0x800011 cut to its low 16 bits is 0x0011, the id that the
    // song reports below, while the container is looked up by the full number.
    stick.deviceId = 0x800011;
    platform::VolumeInfo startup;
    startup.mountPoint = "/";
    startup.name = "/";
    startup.startup = true;
    gDatabaseManager->AddDrive(0x800011, WStrDup(u"/media/dj/STICK/"), WStrDup(u"STICK"));
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(u"/media/dj/STICK/set/a.mp3", false, false);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetDriveId(), 0x0011);  // drive ids are 16 bits
    // The track record asks the library through the song layer's hooks.
    EXPECT_EQ(GetMetadataHooks().GetDriveIdForPath(u"/media/dj/STICK/b.wav"), 0x0011);
    // The first list holds the volumes that were mounted, the second those that went away. One
    // call covers both cases.
    HandleVolumeEvents({startup}, {stick});
    EXPECT_EQ(gDatabaseManager->GetDriveContainer(0x800011), nullptr);
    // FindSongInfo does not create a record, so null shows that the song went with its drive's
    // container. The earlier song pointer must not be used from here on.
    EXPECT_EQ(gDatabaseManager->FindSongInfo(u"/media/dj/STICK/set/a.mp3"), nullptr);
    ShutdownApplication();
    ShutdownProcessServices();
}

// A launched program that ends by itself is reported to its task by the GUI tick: the task is no
// longer running and its termination callback has been called once.
TEST(ShellTick, NoticesTheEndOfALaunchedProgram)
{
    // Static so that the callback can reach it without capturing anything. It keeps its value when
    // the test runs again in the same process, which is why it is set to 0 next.
    static std::atomic<int> ended{0};
    ended = 0;
    CProcessTask task(u"/bin/true", nullptr, [](CProcessTask*) { ++ended; });
    task.Start();
    // Holds even if the program has already ended, because the task learns of the end through the
    // GUI tick and none has run yet.
    ASSERT_TRUE(task.IsRunning());
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    // Ticks until the callback has run, with a time limit so that a missed end fails the test
    // instead of hanging it.
    while (ended == 0 && std::chrono::steady_clock::now() < end) {
        OnGUITimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(task.IsRunning());
}

}  // namespace
