// The playing history survives a quit: two songs played on decks A and B, the program quits through
// its exit and starts again, and the history view lists the earlier session, ended, with both plays,
// each with its deck, end time and play time. A history column the user narrows keeps its width too.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/preferences_testing.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/entry_data_table.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_song_review_manager.h"
#include "tests/support/scoped_temp.h"

namespace {

using apptest::TickUntil;

// Runs the whole program inside a scratch home that outlives a quit, so one test can start, quit
// and start again on the files the first run left. Object pointers taken before Quit belong to the
// ended run; a test carries strings, ids and numbers across and looks the objects up again.
class KeptHistoryApp : public ::testing::Test {
protected:
    // The ALSA configuration is written and named in the environment before a test body calls
    // Start, so the audio set-up finds it when the program comes up.
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
    }
    // A failed ASSERT leaves the test body early with the program still up; the flag makes the
    // shutdown happen here then, and not a second time after a normal Quit.
    void TearDown() override
    {
        if (running)
            Quit();
    }
    // Starts and waits until the library's drives (and with them the history) are read.
    void Start()
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1280, 800));
        // Set before the wait below, so that a wait that times out still gets its shutdown from
        // TearDown.
        running = true;
        ASSERT_TRUE(TickUntil([] { return apptest::LibraryDrivesLoaded() && gSongReviewManager->IsJournalLoaded(); }))
            << "the library and its history are not read";
    }
    // Quits through the exit sequence, as the exit screen's Yes does.
    void Quit()
    {
        SendAppMessage(kStartExiting, 0, nullptr);
        // Posted messages are handed out now, while the managers that handle them still exist; the
        // next calls take the application down and then the process services, the reverse of
        // Start.
        gMessageDispatcher->DeliverPosted();
        ShutdownApplication();
        ShutdownProcessServices();
        // Both runs share one process, so preferences held in memory would hide a value that never
        // reached the file. Dropping them makes the next Start read the file.
        ResetPreferencesForTesting();
        running = false;
    }
    // Makes a four-second stereo WAV with sox, takes its record from the database and marks it as
    // in the library. Returns null when sox fails, which the tests report as a missing tool.
    CSongInfo* AddSong(const std::string& name, double tone)
    {
        const std::string path = home.root + "/Music/" + name + ".wav";
        const std::string command = "sox -n -r 44100 -c 2 -b 16 " + path + " synth 4 sine " + std::to_string(tone) +
                                    " gain -12 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return nullptr;
        // Widened one char at a time, which is right for ASCII paths only.
        const std::u16string wide(path.begin(), path.end());
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, true);
        if (song)
            song->SetInLibrary(true);
        return song;
    }
    // Loads the song on the deck, counted from 0, and starts it only when the first two blocks of
    // audio are in the deck's cache. The block size is tested first, so no block is asked for
    // while it is still zero.
    void Play(int deck, CSongInfo* song)
    {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
        ASSERT_TRUE(TickUntil([deck] {
            CScratchDynBuffer* cache = gDeckManager->GetDeck(deck)->GetBlockCache();
            return cache->GetFramesPerBlock() > 0 && cache->IsPresent(0) && cache->IsPresent(1);
        }));
        gDeckManager->GetDeckDecoder(deck)->SetPlaying(true, false, true);
    }

    // Members are destroyed in reverse order, so the environment override goes before the home
    // that holds the configuration file it names.
    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    bool running = false;
};

TEST_F(KeptHistoryApp, ThePlaysOfARunAreListedAfterARestart)
{
    Start();
    CSongInfo* rise = AddSong("rise", 440.0);
    CSongInfo* steady = AddSong("steady", 660.0);
    ASSERT_TRUE(rise && steady) << "sox is needed";
    // Copied out as strings, since the records they come from do not last beyond this run.
    const std::u16string risePath = rise->GetPath();
    const std::u16string steadyPath = steady->GetPath();
    // The order matters: the first play is expected as entry 0 of the session and the second as
    // entry 1.
    Play(0, rise);
    Play(1, steady);
    ASSERT_TRUE(TickUntil([] {
        CSongReviewSession* open = gSongReviewManager->GetOpenSession();
        return open && open->GetEntryCount() == 2;
    })) << "the two plays did not join the history";
    // The id is what links the two runs: it names the session's file on disk and finds the session
    // again after the restart.
    const int sessionId = gSongReviewManager->GetOpenSession()->GetId();
    std::string library;  // the start-up drive's library folder
    // First and Next share a position kept in the list itself, so the lock has to cover the whole
    // walk.
    gDatabaseManager->LockDriveList();
    for (void* item = gDatabaseManager->GetDriveList()->First(); item; item = gDatabaseManager->GetDriveList()->Next())
        if (auto* drive = static_cast<CDriveContainer*>(item); drive->IsStartupDrive())
            for (char16_t c : std::u16string(drive->GetLibraryFolder(false).GetString()))
                library.push_back(char(c));
    gDatabaseManager->UnlockDriveList();
    // Checked after the unlock, because a failing ASSERT returns at once and would leave the list
    // locked.
    ASSERT_FALSE(library.empty());
    for (int deck = 0; deck < 2; ++deck)
        gDeckManager->GetDeckDecoder(deck)->SetPlaying(false, false, true);
    Quit();
    // Looked for while the program is down, so the files can only come from the first run.
    EXPECT_TRUE(std::filesystem::exists(library + "/History/history.database"));
    EXPECT_TRUE(std::filesystem::exists(library + "/History/Sessions/" + std::to_string(sessionId) + ".session"));

    Start();
    CSongReviewSession* session = gSongReviewManager->FindSessionById(sessionId);
    ASSERT_NE(session, nullptr) << "the session of the first run is gone";
    EXPECT_TRUE(session->IsEnded()) << "the earlier session is not ended";
    EXPECT_EQ(gSongReviewManager->GetOpenSession(), nullptr) << "nothing was played in this run";
    auto* panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(panel, nullptr);
    auto* view = dynamic_cast<CGUISongReviewManager*>(panel->GetSongReviewView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(TickUntil([&] { return view->RowOf(session) != nullptr; })) << "the view does not list it";

    // Opened in the view, the session reads its plays back from its file.
    gSongReviewManager->LoadSessionEntries(session);
    gSongReviewManager->ShowSessionEntriesLocked(session);
    ASSERT_TRUE(TickUntil([&] {
        // The lock makes the loaded flag and the entry count belong to the same moment.
        gSongReviewManager->Lock();
        const bool loaded = !session->IsUnloaded() && session->GetEntryCount() == 2;
        gSongReviewManager->Unlock();
        return loaded;
    })) << "the session holds "
        << session->GetEntryCount() << " plays";
    struct Expected {
        const std::u16string* path;
        // Stored decks count from 1 while Play counts from 0: Play(0, rise) is expected as 1 and
        // Play(1, steady) as 2.
        int deck;
    } expected[] = {{&risePath, 1}, {&steadyPath, 2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CSongReviewEntry* entry = session->GetEntryAt(i);
        // An ASSERT, because building a string from a null pointer in the next check would be
        // undefined.
        ASSERT_NE(entry->GetText(kReviewPath), nullptr);
        EXPECT_EQ(std::u16string(entry->GetText(kReviewPath)), *expected[i].path);
        EXPECT_EQ(entry->GetInt(kReviewDeck), expected[i].deck);
        EXPECT_TRUE(entry->HasField(kReviewEnd)) << "a play has no end time";
        EXPECT_TRUE(entry->HasField(kReviewPlayTime)) << "a play has no play time";
        EXPECT_TRUE(TickUntil([&] { return view->RowOf(entry) != nullptr; })) << "the view does not list the play";
    }
}

// A history column narrowed with the mouse keeps the width the user left after a restart, while the
// view has fitted its columns to the rows again.
TEST_F(KeptHistoryApp, AHistoryColumnWidthSetWithTheMouseSurvivesARestart)
{
    Start();
    CSongInfo* song = AddSong("narrow", 550.0);
    ASSERT_NE(song, nullptr) << "sox is needed";
    Play(0, song);
    ASSERT_TRUE(TickUntil([] {
        CSongReviewSession* open = gSongReviewManager->GetOpenSession();
        return open && open->GetEntryCount() == 1;
    })) << "the play did not join the history";
    gDeckManager->GetDeckDecoder(0)->SetPlaying(false, false, true);

    // The history panel open, its rows fitted: the start time column is wider than its title.
    auto* panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(panel, nullptr);
    panel->ShowHistoryPanel(true);
    auto* view = dynamic_cast<CGUISongReviewManager*>(panel->GetSongReviewView());
    ASSERT_TRUE(view && view->GetHeader());
    CEntryDataColumn* column = gSongReviewManager->GetColumn(kReviewStart);
    ASSERT_NE(column, nullptr);
    // Captures view by reference and searches the header at each call, so after the restart, once
    // view is reassigned, it finds the new run's cell.
    auto startCell = [&]() -> CGUIEntryDataColumn* {
        for (CGUIEntryDataColumn* cell = view->GetHeader()->FirstCell(); cell; cell = view->GetHeader()->NextCell(cell))
            if (cell->GetColumn() && cell->GetColumn()->GetId() == kReviewStart)
                return cell;
        return nullptr;
    };
    // The margin of 4 leaves room for a target clearly between the two widths: with a minimum of
    // 40 and a fit of 44 it is 42. Width equal to fit shows that no user width applies yet.
    ASSERT_TRUE(TickUntil([&] {
        CGUIEntryDataColumn* cell = startCell();
        return cell && cell->GetBounds().Width() > 0 && column->GetFitWidth() >= column->GetMinWidth() + 4 &&
               column->GetWidth() == column->GetFitWidth();
    })) << "the history view did not fit its start time column";
    const int fitted = column->GetFitWidth();
    // Halfway between minimum and fit: 40 and 100 would give 70, so the divider has to move 30 to
    // the left.
    const int target = (column->GetMinWidth() + fitted) / 2;

    // The user drags the column's right divider to the left.
    const CBigRect bounds = startCell()->GetBounds();
    const int x = bounds.right, y = (bounds.top + bounds.bottom) / 2;
    gScratch->MouseDown(x, y, 0);
    gScratch->MouseDrag(x - 1, y);
    // Drag positions count from the press point, not from the previous step, so this one alone
    // gives the full distance.
    gScratch->MouseDrag(x - (fitted - target), y);
    gScratch->MouseUp(x - (fitted - target), y);
    apptest::Settle();
    ASSERT_EQ(column->GetWidth(), target) << "the drag did not narrow the column";
    // This flag tells a width the user chose from a fitted one; the checks after the restart rely
    // on it being set here.
    ASSERT_TRUE(column->IsWidthSet());
    Quit();

    Start();
    // Panel, view and column are fetched again, as the old pointers belong to the run that ended.
    panel = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(panel, nullptr);
    panel->ShowHistoryPanel(true);
    view = dynamic_cast<CGUISongReviewManager*>(panel->GetSongReviewView());
    ASSERT_TRUE(view && view->GetHeader());
    column = gSongReviewManager->GetColumn(kReviewStart);
    ASSERT_NE(column, nullptr);
    // Only the first run played anything, so the session at index 0 must be that one.
    ASSERT_EQ(gSongReviewManager->GetSessionCount(), 1);
    CSongReviewSession* session = gSongReviewManager->GetSessionAt(0);
    // Waits until the fit width has reached its earlier value again. Before that, a kept width
    // would prove little, since the fitting that could overwrite it might still be to come.
    ASSERT_TRUE(TickUntil([&] {
        CGUIEntryDataColumn* cell = startCell();
        return view->RowOf(session) && cell && cell->GetBounds().Width() > 0 && column->GetFitWidth() == fitted;
    })) << "the history view did not fit its columns again";
    EXPECT_EQ(column->GetWidth(), target) << "the width the user left is gone";
    EXPECT_TRUE(column->IsWidthSet());
    EXPECT_EQ(startCell()->GetBounds().Width(), target) << "the header does not show the kept width";
    // A column the user left alone still follows its content.
    CEntryDataColumn* untouched = gSongReviewManager->GetColumn(kReviewEnd);
    ASSERT_NE(untouched, nullptr);
    // The end time column was not dragged, so a set flag here would mean that fitted widths are
    // stored as if the user had chosen them.
    EXPECT_FALSE(untouched->IsWidthSet()) << "a fitted width came back as the user's";
}

}  // namespace
