// The running application without a controller, over its own hooks and ports (real layout, decks,
// library and mixer; the computer's output is an ALSA file device paced to real time): a song that
// ends with auto play on loads the next row of its track list and plays it; a controller's next and
// previous track load the neighbouring rows; a loud mix lights the limiter lamp; the exit sequence
// writes the history through its journal and shows the name of the task it waits for; library edits
// wait for the edit question's answer; a folder dropped on the relocate box relinks a moved song; CHECK
// FOR UPDATES opens the update page; the status row's processor meter runs; a click on a deck's time
// switches it between elapsed and remaining; the status row's view buttons switch the track lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_ticks.h"
#include "app/drop_and_power.h"
#include "app/layout_gui.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "app/scratch.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/sample_player.h"
#include "deck/scratch_dyn_buffer.h"
#include "formats/audio_cd.h"
#include "foundation/task.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "midi/midi_input_manager_models.h"
#include "gui/gui_modal_question.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/drive_container.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/song_review.h"
#include "library/song_review_journal.h"
#include "library/song_review_manager.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "deck/analysis/overview_filler.h"
#include "platform/cursor.h"
#include "gui/gui_advanced_popup_menu.h"
#include "screens/deck/gui_cpu_meter.h"
#include "screens/deck/gui_effects_info_display.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_info_display.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_song_container.h"
#include "tests/support/scoped_temp.h"

extern CCrateManager* gCrateManager;

namespace {

using apptest::Tick;
using apptest::TickUntil;

namespace fs = std::filesystem;

// The songs the library's own track list shows, top to bottom.
std::vector<CSongInfo*> ShownRows()
{
    std::vector<CSongInfo*> songs;
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    if (!list || !list->LockList())
        return songs;
    for (int i = 0; i < int(list->GetDisplayRows().size()); ++i)
        songs.push_back(list->GetSongAtIndex(i));
    list->UnlockList();
    return songs;
}

class LibraryDecksApp : public ::testing::Test {
protected:
    // Songs of `seconds` each, one sine tone each (Hz), written by sox into the music folder and
    // added to the library; the program started on the ALSA file output.
    void Start(const std::vector<double>& tones, double seconds, const char* gain, const char* wave = "sine")
    {
        music = home.root + "/Music";
        for (size_t i = 0; i < tones.size(); ++i) {
            const std::string path = music + "/song" + std::to_string(i + 1) + ".wav";
            const std::string command = "sox -n -r 44100 -c 2 -b 16 " + path + " synth " + std::to_string(seconds) +
                                        " " + wave + " " + std::to_string(tones[i]) + " gain " + gain +
                                        " >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
            paths.push_back(path);
        }
        const std::string conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1280, 800));
        started = true;
        for (const std::string& path : paths) {
            const std::u16string wide(path.begin(), path.end());
            CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, true);
            ASSERT_NE(song, nullptr) << path;
            song->SetInLibrary(true);
        }
        ASSERT_TRUE(TickUntil([&] { return ShownRows().size() == paths.size(); }))
            << "the library list shows " << ShownRows().size() << " of " << paths.size() << " songs";
        rows = ShownRows();
    }
    void TearDown() override
    {
        if (!started)
            return;
        ShutdownApplication();
        ShutdownProcessServices();
    }
    bool WaitForCache(int deck)
    {
        return TickUntil([deck] {
            CScratchDynBuffer* cache = gDeckManager->GetDeck(deck)->GetBlockCache();
            return cache->GetFramesPerBlock() > 0 && cache->IsPresent(0) && cache->IsPresent(1);
        });
    }
    static CSongInfo* OnDeck(int deck) { return gDeckManager->GetSongInfo(deck); }

    apptest::ScratchHome home;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    std::string music;
    std::vector<std::string> paths;
    std::vector<CSongInfo*> rows;
    bool started = false;
};

TEST_F(LibraryDecksApp, AControllersNextAndPreviousLoadTheNeighbouringRows)
{
    Start({440.0, 550.0, 660.0}, 4.0, "-12");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[1], nullptr, false, nullptr, false));
    // The list the song came from: without one named, the library's own.
    EXPECT_EQ(gDeckManager->GetDeckLibraryContainer(0),
              static_cast<CDeckSourceList*>(CGUISongContainer::GetMainLibraryList()));

    SendUserIOInt(kNextTrack, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kNextTrack, 0, 0, kDefaultDecks, false);
    EXPECT_TRUE(TickUntil([&] { return OnDeck(0) == rows[2]; })) << "next did not load the row below";
    // Within the first second of the song, previous steps back a row.
    SendUserIOInt(kPrevTrack, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kPrevTrack, 0, 0, kDefaultDecks, false);
    EXPECT_TRUE(TickUntil([&] { return OnDeck(0) == rows[1]; })) << "previous did not load the row above";
    SendUserIOInt(kPrevTrack, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kPrevTrack, 0, 0, kDefaultDecks, false);
    EXPECT_TRUE(TickUntil([&] { return OnDeck(0) == rows[0]; }));
    // Next past the last row wraps to the top; previous before the first loads nothing.
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[2], nullptr, false, nullptr, false));
    SendUserIOInt(kNextTrack, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kNextTrack, 0, 0, kDefaultDecks, false);
    EXPECT_TRUE(TickUntil([&] { return OnDeck(0) == rows[0]; })) << "next at the bottom does not wrap";
    SendUserIOInt(kPrevTrack, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kPrevTrack, 0, 0, kDefaultDecks, false);
    Tick();
    EXPECT_EQ(OnDeck(0), rows[0]);
}

TEST_F(LibraryDecksApp, ASongEndingWithAutoPlayLoadsTheNextRowAndPlaysIt)
{
    Start({440.0, 660.0}, 1.5, "-12");
    // Without a controller deck A plays through the computer's output with auto play on.
    ASSERT_TRUE(gDeckManager->IsAutoPlayActive(0)) << "the computer output left auto play off";
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[0], nullptr, false, nullptr, false));
    ASSERT_TRUE(WaitForCache(0));
    SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false);
    ASSERT_TRUE(TickUntil([] { return OnDeck(0) != nullptr && OnDeck(0) == ShownRows()[1]; }))
        << "the second row was not loaded at the end of the first";
    // It plays: its position moves on from the start.
    EXPECT_TRUE(TickUntil([] { return gDeckManager->GetDeckDecoder(0)->GetPlayPosition() > 0.5; }))
        << "the next song does not play";
    EXPECT_TRUE(rows[0]->IsPlayed()) << "the finished song is not marked played";
}

// A playing song's file cut to nothing. Loaded again, it is refused and the deck says why, as for any
// refused load. Played on past what the deck had read of it before (a jump ahead of the cache), the
// deck stops there and says why the same way.
TEST_F(LibraryDecksApp, AFileCutToNothingUnderAPlayingDeckIsToldOnTheDeck)
{
    // Longer than the deck's cache, so the reader still reads the file while the song plays.
    Start({440.0, 660.0}, 40.0, "-12");
    auto* title = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Song Title A"));
    auto* artist = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Artist A"));
    ASSERT_TRUE(title && artist);
    CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(0);
    struct Case {
        const char* what;
        bool reload;  // else the deck jumps past what it has read
    } cases[] = {{"loaded again", true}, {"played on", false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[i], nullptr, false, nullptr, false));
        ASSERT_TRUE(WaitForCache(0));
        ASSERT_TRUE(TickUntil([&] { return title->GetLoadState() == CGUIInfoDisplay::kLoadNormal; }));
        SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false);
        ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > 0.2; })) << "the deck does not play";
        const std::string path = std::string(
            rows[i]->GetPath(), rows[i]->GetPath() + std::char_traits<char16_t>::length(rows[i]->GetPath()));
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        if (c.reload) {
            EXPECT_FALSE(gDeckManager->LoadSongToDeck(0, rows[i], nullptr, false, nullptr, false));
        } else {
            decoder->SetPlayPositionMs(35000.0, false);
            EXPECT_TRUE(TickUntil([&] { return !decoder->IsPlaying(); })) << "the deck plays on past the cut";
            EXPECT_LT(decoder->GetPlayPosition(), 35.5);
        }
        EXPECT_TRUE(TickUntil([&] { return title->GetLoadState() == CGUIInfoDisplay::kLoadUnsupported; }))
            << "the deck shows nothing";
        // The reason, as the file's reader gives it, under the title.
        std::u16string shown;
        for (const std::u16string& text : artist->GetTexts())
            shown += text;
        if (c.reload) {
            EXPECT_TRUE(shown.rfind(u"Corrupt file", 0) == 0 || shown.rfind(u"Unsupported file", 0) == 0)
                << std::string(shown.begin(), shown.end());
        } else {
            EXPECT_EQ(shown, u"Corrupt file: This file is shorter than it was when it was loaded")
                << std::string(shown.begin(), shown.end());
        }
        SendUserIOInt(kPlay, 0, 0, kDefaultDecks, false);
        decoder->SetPlaying(false, false);
    }
}

// An audio CD ejected while its tracks sit on a deck, in a sample slot and in a crate: the tracks leave
// all of them (they would play silence from then on) and the status line says why; a library song on the other deck stays,
// and the library keeps every song.
TEST_F(LibraryDecksApp, AnEjectedCDsTracksLeaveTheDecksAndSlotsWithANotice)
{
    Start({440.0}, 4.0, "-12");
    const std::string raw = home.root + "/disc.raw";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + raw +
                           " synth 3 sine 330 >/dev/null 2>&1")
                              .c_str()),
              0);
    fs::rename(raw, home.root + "/disc.bin");
    std::ofstream(home.root + "/disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                              "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
    ASSERT_NE(gAudioCDManager, nullptr);
    CAudioCD* disc = gAudioCDManager->AddAudioCD(platform::AudioCdDisc::Open(home.root + "/disc.cue"));
    ASSERT_NE(disc, nullptr);
    disc->ScanTracks();
    std::vector<CSongInfo*> tracks = disc->GetTrackList();
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, tracks[0], nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, rows[0], nullptr, false, nullptr, false));
    ASSERT_NE(gSamplePlayerManager, nullptr);
    gSamplePlayerManager->LoadSongToSlot(tracks[1], 2);
    ASSERT_TRUE(TickUntil([&] { return gSamplePlayerManager->GetSongInfo(2) == tracks[1]; }));
    // A track dragged onto the add-crate button: a crate of its own holds it.
    CCrate* crate =
        gCrateManager->CreateCratesFromDrop({{CrateDropItem::kSong, CWideString(tracks[1]->GetPath()), tracks[1]}});
    ASSERT_NE(crate, nullptr);
    auto held = [crate] {
        EXPECT_TRUE(crate->Lock());
        const int count = crate->GetCount();
        crate->Unlock();
        return count;
    };
    ASSERT_EQ(held(), 1);
    for (CSongInfo* track : tracks)
        track->Release();

    // What the drive watch does when the tray opens.
    ASSERT_TRUE(gAudioCDManager->RemoveAudioCD(disc->GetDriveId()));
    EXPECT_TRUE(TickUntil([&] { return OnDeck(0) == nullptr; })) << "the deck still holds the ejected track";
    EXPECT_EQ(gSamplePlayerManager->GetSongInfo(2), nullptr) << "the slot still holds the ejected track";
    EXPECT_EQ(OnDeck(1), rows[0]) << "a library song left its deck";
    EXPECT_EQ(held(), 0) << "the crate still lists the ejected track";
    auto* line = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(line, nullptr);
    gStatusBarManager->Run();
    EXPECT_EQ(line->GetMessage(), u"The audio CD was ejected: its tracks were unloaded");
    EXPECT_EQ(ShownRows(), rows) << "the library lost a song";
    const std::u16string wide(paths[0].begin(), paths[0].end());
    EXPECT_EQ(gDatabaseManager->FindSongInfo(wide.c_str()), rows[0]);
}

// A fresh install, its library empty: the status line says nothing of analysed files (there are none),
// and the exit screen calls no backup a week old (there is none; the first is made once the library
// holds songs).
TEST_F(LibraryDecksApp, AFreshInstallSpeaksOfNoAnalysedFilesAndNoOldBackup)
{
    Start({}, 1.0, "-12");
    ASSERT_TRUE(TickUntil(apptest::LibraryDrivesLoaded));
    auto* line = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(line, nullptr);
    SendAppMessage(kMainScreen, 1, nullptr);
    for (int i = 0; i < 30; ++i)
        Tick();
    const std::u16string said = line->GetMessage();
    EXPECT_EQ(said.find(u"analyzed"), std::u16string::npos) << std::string(said.begin(), said.end());

    auto* box = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(u"AutoBackup Message Box 1"));
    ASSERT_NE(box, nullptr);
    const std::u16string before = box->GetMessage();
    gScratch->CheckBackupAge();
    EXPECT_EQ(box->GetMessage(), before) << "the exit screen speaks of a backup that does not exist";
    EXPECT_EQ(box->GetMessage().find(u"one week old"), std::u16string::npos);
}

// Every play on either deck joins the open history session once, with its deck: a deck that auto play
// keeps playing through the list adds each song, a pause and play adds nothing, and each new entry on a
// deck ends that deck's one before it (end time and play time filled).
TEST_F(LibraryDecksApp, EveryPlayOnEitherDeckJoinsTheHistoryAndEndsTheDecksEntryBefore)
{
    Start({440.0, 550.0, 660.0}, 1.5, "-12");
    struct Play {
        CSongInfo* song;
        int deck;
    };
    auto history = [] {
        std::vector<Play> plays;
        CSongReviewSession* session = gSongReviewManager->GetOpenSession();
        for (int i = 0; session && i < session->GetEntryCount(); ++i) {
            CSongReviewEntry* entry = session->GetEntryAt(i);
            const char16_t* path = entry->GetText(kReviewPath);
            CSongInfo* song = path ? gDatabaseManager->FindSongInfo(path) : nullptr;
            plays.push_back({song, entry->GetInt(kReviewDeck)});
        }
        return plays;
    };
    ASSERT_TRUE(gDeckManager->IsAutoPlayActive(0));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[0], nullptr, false, nullptr, false));
    ASSERT_TRUE(WaitForCache(0));
    SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false);
    ASSERT_TRUE(TickUntil([&] { return history().size() >= 3; }))
        << "auto play on deck A left " << history().size() << " entries";
    gDeckManager->GetDeckDecoder(0)->SetPlaying(false, false, true);
    const size_t fromA = history().size();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, rows[1], nullptr, false, nullptr, false));
    ASSERT_TRUE(WaitForCache(1));
    gDeckManager->GetDeckDecoder(1)->SetPlaying(true, false, true);
    gDeckManager->GetDeckDecoder(1)->SetPlaying(false, false, true);
    gDeckManager->GetDeckDecoder(1)->SetPlaying(true, false, true);
    ASSERT_TRUE(TickUntil([&] { return history().size() == fromA + 1; }));
    for (int i = 0; i < 10; ++i)
        Tick();

    const std::vector<Play> plays = history();
    ASSERT_EQ(plays.size(), fromA + 1) << "a pause and play added an entry";
    for (size_t i = 0; i < fromA; ++i) {
        EXPECT_EQ(plays[i].deck, 1) << i;
        EXPECT_EQ(plays[i].song, rows[i % rows.size()]) << "deck A's play " << i << " is another song";
    }
    EXPECT_EQ(plays[fromA].deck, 2);
    EXPECT_EQ(plays[fromA].song, rows[1]);
    CSongReviewSession* session = gSongReviewManager->GetOpenSession();
    // No controller is connected here, and the session says so.
    EXPECT_EQ(std::u16string(session->GetText(kReviewHardware) ? session->GetText(kReviewHardware) : u""),
              u"Disconnected");
    for (size_t i = 0; i + 1 < fromA; ++i) {
        CSongReviewEntry* ended = session->GetEntryAt(int(i));
        EXPECT_TRUE(ended->HasField(kReviewEnd)) << "deck A's play " << i << " has no end time";
        EXPECT_TRUE(ended->HasField(kReviewPlayTime)) << "deck A's play " << i << " has no play time";
        EXPECT_GE(ended->GetInt(kReviewEnd), ended->GetInt(kReviewStart));
        EXPECT_TRUE(ended->GetFlag(kReviewPlayed));
    }
    // The decks' newest entries end with the session.
    EXPECT_FALSE(session->GetEntryAt(int(fromA))->HasField(kReviewEnd));
    gSongReviewManager->EndCurrentSession();
    EXPECT_TRUE(session->GetEntryAt(int(fromA))->HasField(kReviewPlayTime));
}

// The pointer over a column edge of the library's header shows the left-right arrows and the arrow
// elsewhere; while a button is held (a column being resized) it keeps its shape until the release. A
// dragged song shows the hand over a deck, which takes it, and the arrow once the drag leaves.
TEST_F(LibraryDecksApp, ThePointerShowsColumnEdgesAndDropsAndHoldsWhileAButtonIsDown)
{
    Start({440.0}, 1.0, "-12");
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    using platform::PointerShape;
    CLibraryScreenHooks& hooks = GetLibraryScreenHooks();
    hooks.SetResizeHover(list, true);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kResizeLeftRight);
    hooks.SetResizeHover(list, false);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kArrow);

    hooks.SetResizeHover(list, true);
    const CBigRect at = list->GetBounds();
    const int x = (at.left + at.right) / 2, y = (at.top + at.bottom) / 2;
    ASSERT_TRUE(gScratch->MouseDown(x, y, 0));
    hooks.SetResizeHover(list, false);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kResizeLeftRight) << "the shape changed under a held button";
    gScratch->MouseUp(x, y);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kArrow);

    CGUIElement* deck = gLayoutManager->FindElement(u"Buffer Overview A");
    ASSERT_NE(deck, nullptr);
    const CBigRect deckAt = deck->GetBounds();
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(rows[0], nullptr);
    GetGUIHooks().UpdateDragTarget(drag, (deckAt.left + deckAt.right) / 2, (deckAt.top + deckAt.bottom) / 2);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kDropAccepted);
    GetGUIHooks().UpdateDragTarget(drag, -1, -1);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kArrow);
    drag->Release();
}

TEST_F(LibraryDecksApp, ALoudMixLightsTheLimiterLamp)
{
    // Square waves of two pitches: the decks start in whatever callbacks their presses meet, and the two
    // tones drift in and out of step, so for part of every beat both have the same sign and sum above
    // full scale. (Two squares of one pitch half a period apart cancel, as two sines do at some offsets.)
    Start({440.0, 550.0}, 8.0, "-0.1", "square");
    auto* lamp = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(u"Limiter Indicator"));
    ASSERT_NE(lamp, nullptr) << "the layout has no limiter lamp";
    EXPECT_EQ(lamp->GetUnmaskedCount(), 0);
    for (int deck = 0; deck < 2; ++deck) {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, rows[size_t(deck)], nullptr, false, nullptr, false));
        ASSERT_TRUE(WaitForCache(deck));
    }
    // Two full-scale tones sum above full scale: the master limiter acts.
    for (int deck = 0; deck < 2; ++deck)
        SendUserIOInt(kPlay, deck, 1, kDefaultDecks, false);
    EXPECT_TRUE(TickUntil([&] { return lamp->GetUnmaskedCount() > 0; })) << "the limiter lamp stays dark";
    EXPECT_EQ(lamp->GetLitCount(), CGUIHoldIndicator::kHoldCount);
}

// A controller's report that its audio dropped out (control change 110) lights the MIDI lamp, from
// the MIDI thread through the application's hooks.
TEST_F(LibraryDecksApp, AControllerDropoutReportLightsTheMIDILamp)
{
    Start({440.0}, 1.0, "-20");
    auto* lamp = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(u"MIDI Dropout Indicator"));
    ASSERT_NE(lamp, nullptr) << "the layout has no MIDI lamp";
    EXPECT_EQ(lamp->GetUnmaskedCount(), 0);
    CMIDIInputManagerNS7 controller(1, u"Numark NS7");
    MIDIPacketRecord report;
    const uint8_t dropout[] = {0xB0, 110, 1};
    ASSERT_TRUE(report.Append(dropout, sizeof dropout));
    std::thread midi([&] { controller.HandlePacket(report); });
    midi.join();
    EXPECT_TRUE(TickUntil([&] { return lamp->GetUnmaskedCount() > 0; })) << "the MIDI lamp stays dark";
    EXPECT_EQ(lamp->GetLitCount(), CGUIHoldIndicator::kHoldCount);
}

// A library save that needs three steps, named as the exit wait shows it.
class SlowSave : public CTask {
public:
    SlowSave()
    {
        m_hasProgress = true;
        m_weight = 3;
        SetName(NewCopy(u"Saving the library"));
    }
    void Run() override
    {
        if (++runs == 3)
            m_hasProgress = false;
        m_weight = 3 - runs;
    }
    static char16_t* NewCopy(const char16_t* text)
    {
        const std::u16string copy(text);
        auto* out = new char16_t[copy.size() + 1];
        std::copy(copy.begin(), copy.end(), out);
        out[copy.size()] = 0;
        return out;
    }
    int runs = 0;
};

TEST_F(LibraryDecksApp, TheExitWaitShowsItsBarAndTheTasksName)
{
    Start({}, 1.0, "-12");
    CLayoutScratchGUI gui;
    CTaskProgressText* text = nullptr;
    CTaskProgressBar* bar = gui.OpenExitProgress(&text);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(text, nullptr);
    SlowSave save;
    CTaskList list;
    list.Add(&save);
    ASSERT_TRUE(list.RunNextWithProgress(text, bar));
    gui.ShowExitProgress();
    EXPECT_EQ(std::u16string(gui.GetExitProgressText()), u"Saving the library");
    while (list.RunNextWithProgress(text, bar))
        gui.DrawExitProgress();
    EXPECT_EQ(save.runs, 3);
    EXPECT_GT(gui.GetExitProgressFraction(), 0.5f) << "the bar did not move on with the task";
    gui.CloseExitProgress();
    EXPECT_EQ(gui.GetExitProgressText(), nullptr);
    list.Remove(&save);
}

TEST_F(LibraryDecksApp, TheExitSequenceWritesTheHistoryThroughItsJournal)
{
    Start({440.0}, 1.0, "-12");
    // A journal on the start-up drive, loaded (empty) before the session is played.
    const std::string database = home.root + "/History/history.database";
    fs::create_directories(home.root + "/History/Sessions");
    auto journal = std::make_unique<CSongReviewDatabaseJournal>(gSongReviewManager, 0, CWideString(u"/"));
    journal->SetPath(CWideString(database.c_str()), false);
    journal->SetSessionsFolder(CWideString((home.root + "/History/Sessions").c_str()));
    ASSERT_TRUE(journal->Load());
    gSongReviewManager->SetJournal(journal.get());
    ASSERT_NE(gSongReviewManager->AddSongToOpenSession(rows[0]), nullptr);

    SendAppMessage(kStartExiting, 0, nullptr);
    gSongReviewManager->SetJournal(nullptr);
    ASSERT_TRUE(fs::exists(database)) << "no history database was written";
    // Read back into a fresh history: the session is there.
    CSongReviewManager readBack;
    CSongReviewDatabaseJournal reader(&readBack, 0, CWideString(u"/"));
    reader.SetPath(CWideString(database.c_str()), false);
    ASSERT_TRUE(reader.Load());
    EXPECT_GE(readBack.GetSessionCount(), 1);
}

// A BPM cell edit always asks, an edit over several selected rows asks too: the edit is stored when the
// question is answered with a click on Yes and dropped on No.
TEST_F(LibraryDecksApp, LibraryEditsWaitForTheConfirmationsAnswer)
{
    Start({440.0, 550.0}, 1.0, "-12");
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    const auto popupShows = [] {
        bool shown = false;
        SendAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&shown), nullptr);
        return shown;
    };
    // Clicks the answer's button of the open question through the program's mouse handling.
    const auto answer = [](bool yes) {
        auto* question = dynamic_cast<CGUIModalQuestion*>(gKeyboardFocusManager->GetFocusedElement());
        ASSERT_NE(question, nullptr) << "the question does not have the keyboard focus";
        const CBigRect r = (yes ? question->GetYesButton() : question->GetNoButton())->GetBounds();
        gScratch->MouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, 0);
        gScratch->MouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Tick();
    };
    const auto field = [](CSongInfo* song, int id) {
        const char16_t* value = song->GetFieldValue(id);
        return std::u16string(value ? value : u"");
    };
    const struct {
        int column, field;
        bool bothRows, yes;
        const char16_t *typed, *stored;
    } cases[] = {
        {kFieldBPMRounded, kFieldBPM, false, false, u"97", u""},
        {kFieldBPMRounded, kFieldBPM, false, true, u"126", u"126.00"},
        {kFieldTitle, kFieldTitle, true, false, u"Dropped", u""},
        {kFieldTitle, kFieldTitle, true, true, u"Kept", u"Kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)));
        const std::vector<CSongInfo*> shown = ShownRows();
        const std::u16string before0 = field(shown[0], c.field), before1 = field(shown[1], c.field);
        if (c.bothRows)
            list->SelectRange(0, 1);
        else
            list->SelectIndex(0);
        const CBigRect cell(0, 0, 120, 16);  // where a double-click on the cell puts the box
        list->BeginEdit(list->GetDisplayRows()[0], c.column, c.field, &cell);
        ASSERT_NE(list->GetEditBox(), nullptr);
        list->GetEditBox()->SetText(c.typed);
        list->EndEdit(true, true);  // what Return in the edit box does
        ASSERT_TRUE(popupShows()) << "no question was asked";
        EXPECT_EQ(field(shown[0], c.field), before0) << "stored before the answer";
        answer(c.yes);
        EXPECT_FALSE(popupShows());
        EXPECT_EQ(field(shown[0], c.field), c.yes ? std::u16string(c.stored) : before0);
        if (c.bothRows) {
            EXPECT_EQ(field(shown[1], c.field), c.yes ? std::u16string(c.stored) : before1);
        }
    }
}

// Clicks the middle of a widget of the shown screen through the program's mouse handling.
void ClickOn(CGUIElement* element)
{
    const CBigRect r = element->GetBounds();
    gScratch->MouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, 0);
    gScratch->MouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Tick();
}

// A song whose file was moved is found again by a folder dropped on the library setup page's
// relocate box, as the shell hands over a drop from another program.
TEST_F(LibraryDecksApp, AFolderDroppedOnTheRelocateBoxFindsAMovedSong)
{
    Start({440.0}, 1.0, "-12");
    // The music folder was moved to another place, as onto another drive.
    const std::string moved = home.root + "/Moved";
    fs::create_directories(moved + "/Music");
    fs::rename(paths[0], moved + "/Music/song1.wav");
    ASSERT_TRUE(rows[0]->CheckMissing());

    SendAppMessage(kConfig, 1, nullptr);
    ASSERT_TRUE(TickUntil([] { return gLayoutManager->FindElement(u"Library Setup Button") != nullptr; }));
    ClickOn(gLayoutManager->FindElement(u"Library Setup Button"));
    CGUIElement* relocate = gLayoutManager->FindElement(u"Relocate Lost Files Button");
    ASSERT_NE(relocate, nullptr) << "the library setup page has no relocate box";
    ASSERT_TRUE(relocate->IsVisible());
    const CBigRect r = relocate->GetBounds();
    ASSERT_TRUE(ReceiveDroppedFiles({moved}, (r.left + r.right) / 2, (r.top + r.bottom) / 2))
        << "the relocate box refused the folder";
    const std::u16string expected = u"" + std::u16string(moved.begin(), moved.end()) + u"/Music/song1.wav";
    // The library holds the song at its new place, found, in place of the lost one.
    const std::u16string old(paths[0].begin(), paths[0].end());
    EXPECT_TRUE(TickUntil([&] {
        CSongInfo* found = gDatabaseManager->FindSongInfo(expected.c_str());
        return found && found->IsInLibrary() && !found->IsMissing();
    })) << "the moved song was not relinked";
    EXPECT_EQ(gDatabaseManager->FindSongInfo(old.c_str()), nullptr);
}

// CHECK FOR UPDATES on the setup screen opens the update page (the update link refuses any address
// that is not a web page; the test's browser is a script that writes what it was asked to open).
TEST_F(LibraryDecksApp, CheckForUpdatesOnTheSetupScreenOpensTheUpdatePage)
{
    const std::string bin = home.root + "/bin", opened = home.root + "/opened.txt";
    fs::create_directories(bin);
    for (const char* name : {"xdg-open", "sensible-browser", "x-www-browser"}) {
        const std::string script = bin + "/" + name;
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\necho \"$1\" >> %s\n", opened.c_str());
        std::fclose(f);
        fs::permissions(script, fs::perms::owner_all);
    }
    nuvio_test::ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    Start({}, 1.0, "-12");
    SendAppMessage(kConfig, 1, nullptr);
    ASSERT_TRUE(TickUntil([] { return gLayoutManager->FindElement(u"Check For Updates Button") != nullptr; }));
    CGUIElement* button = gLayoutManager->FindElement(u"Check For Updates Button");
    ASSERT_TRUE(button->IsVisible());
    ClickOn(button);
    EXPECT_TRUE(TickUntil([&] { return fs::exists(opened) && fs::file_size(opened) > 0; })) << "no page was opened";
    std::string url;
    if (FILE* f = std::fopen(opened.c_str(), "r")) {
        char line[512] = {};
        if (std::fgets(line, sizeof line, f))
            url = line;
        std::fclose(f);
    }
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
}

// The status row's processor meter is laid out beside the clock and runs as a task of the GUI tick: its
// bar leaves zero once the machine's counters have moved between two readings.
TEST_F(LibraryDecksApp, TheStatusRowShowsTheProcessorLoad)
{
    Start({}, 1.0, "-12");
    auto* meter = dynamic_cast<CGUICPUMeter*>(gLayoutManager->FindElement(u"CPU Meter"));
    ASSERT_NE(meter, nullptr) << "the status row has no processor meter";
    ASSERT_TRUE(meter->IsVisible());
    const CBigRect r = meter->GetBounds(), clock = gLayoutManager->FindElement(u"Clock")->GetBounds();
    EXPECT_GT(r.Width(), 0);
    EXPECT_LE(r.right, clock.left) << "the meter overlaps the clock";
    EXPECT_TRUE(TickUntil([&] {
        volatile double spin = 0;  // some work of our own, so the counters move even on an idle machine
        for (int i = 0; i < 200000; ++i)
            spin = spin + i;
        return meter->GetValue() > 0.0f;
    })) << "the meter never ran";
}

// A click on a deck's elapsed time goes through the deck's display options and back: the time counts
// down to the end, a second click counts up again; the other deck keeps its way.
TEST_F(LibraryDecksApp, AClickOnADecksTimeSwitchesElapsedAndRemaining)
{
    Start({440.0}, 2.0, "-12");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[0], nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, rows[0], nullptr, false, nullptr, false));
    auto* a = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Elapsed Time A"));
    auto* b = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement(u"Elapsed Time B"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto header = [](CGUIInfoDisplay* display) {
        const std::vector<std::u16string> texts = display->GetTexts();
        return texts.empty() ? std::u16string() : texts[0];
    };
    auto click = [](CGUIElement* element) {
        const CBigRect r = element->GetBounds();
        GUIPoint at;
        at.h = int16_t((r.left + r.right) / 2);
        at.v = int16_t((r.top + r.bottom) / 2);
        element->MouseDown(&at, kModMousePressed);
        element->MouseUp(&at, 0);
    };
    ASSERT_TRUE(TickUntil([&] { return header(a) == u"TIME ELAPSED" && header(b) == u"TIME ELAPSED"; }));
    click(a);
    EXPECT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();  // the user-input events and outputs, as the GUI timer does
        return header(a) == u"TIME REMAINING";
    })) << "the click did not switch deck A";
    const std::vector<std::u16string> elapsed = b->GetTexts(), left = a->GetTexts();
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(elapsed.size(), 2u);
    EXPECT_NE(left[1], elapsed[1]) << "at the start the time left is the whole song, not none played";
    EXPECT_EQ(header(b), u"TIME ELAPSED");
    click(a);
    EXPECT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();
        return header(a) == u"TIME ELAPSED";
    })) << "a second click did not switch back";
}

// The view buttons of the LIBRARY setup page set the library's view mode: the track list draws the
// chosen way and only the chosen button is lit.
TEST_F(LibraryDecksApp, TheViewButtonsSwitchHowTheTrackListShowsItsSongs)
{
    Start({440.0}, 1.0, "-12");
    const struct {
        const char16_t* button;
        int mode;
    } buttons[] = {{u"Library View List Button", 0},
                   {u"Library View Tiles Button", 1},
                   {u"Library View Tile Grid Button", 2},
                   {u"Library View Grid Button", 3},
                   {u"Library View Art Button", 4}};
    auto lit = [&](int mode) {
        for (const auto& b : buttons)
            if (static_cast<CGUIButton*>(gLayoutManager->FindElement(b.button))->GetState() != (b.mode == mode))
                return false;
        return true;
    };
    for (const auto& b : buttons)
        ASSERT_NE(dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(b.button)), nullptr);
    ASSERT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();  // the outputs, as the GUI timer does
        return lit(0);
    })) << "LIST is not the one lit at start";
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    SendAppMessage(kSetupScreen, 1, nullptr);
    SendAppMessage(kLibraryTab, 1, nullptr);
    ASSERT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();
        return gLayoutManager->FindElement(buttons[0].button)->IsVisible() &&
               gLayoutManager->FindElement(buttons[0].button)->GetBounds().Width() > 0;
    })) << "the LIBRARY setup page does not show the view buttons";
    for (int order : {3, 2, 4, 1, 0}) {
        SCOPED_TRACE(order);
        auto* button = static_cast<CGUIButton*>(gLayoutManager->FindElement(buttons[order].button));
        const CBigRect r = button->GetBounds();
        GUIPoint at;
        at.h = int16_t((r.left + r.right) / 2);
        at.v = int16_t((r.top + r.bottom) / 2);
        button->MouseDown(&at, kModMousePressed);
        button->MouseUp(&at, 0);
        const int mode = buttons[order].mode;
        EXPECT_TRUE(TickUntil([&] {
            DeliverQueuedMessages();
            return list->GetViewMode() == mode && lit(mode);
        })) << "view mode "
            << list->GetViewMode() << " after the button of mode " << mode;
    }
}

// An FX unit's effects list is filled by the unit, and an effect chosen from it with the keys becomes
// the unit's effect: its name shows in the unit's current-effect cell.
TEST_F(LibraryDecksApp, TheEffectsListChoosesTheUnitsEffect)
{
    Start({}, 1.0, "-12");
    SendAppMessage(kOpenEffectPanel, 1, nullptr);
    auto* menu = dynamic_cast<CGUIAdvancedPopupMenu*>(gLayoutManager->FindElement(u"Effects Menu 1"));
    auto* current = dynamic_cast<CGUIEffectsInfoDisplay*>(gLayoutManager->FindElement(u"Effects Current 1"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();  // the unit's outputs, as the GUI timer does
        return menu->GetRoot()->children.size() >= 3 && !current->GetBodyText().empty();
    })) << "the unit did not fill its effects list";
    ASSERT_TRUE(menu->IsAttached());
    const std::u16string first = current->GetBodyText();
    const CBigRect r = menu->GetBounds();
    GUIPoint at;
    at.h = int16_t((r.left + r.right) / 2);
    at.v = int16_t((r.top + r.bottom) / 2);
    menu->MouseDown(&at, kModMousePressed);
    ASSERT_TRUE(menu->IsOpen());
    for (int i = 0; i < 3; ++i)
        menu->KeyDown(125, 0, nullptr);  // down
    menu->KeyDown(36, 0, nullptr);       // Return
    EXPECT_FALSE(menu->IsOpen());
    const intptr_t chosen = menu->GetSelectedData();  // 1 + the effect's place in the list
    ASSERT_GE(chosen, 2) << "the keys chose nothing past the first effect";
    ASSERT_LE(chosen, intptr_t(menu->GetRoot()->children.size()));
    const std::u16string name = menu->GetRoot()->children[size_t(chosen - 1)]->label;
    EXPECT_NE(name, first);
    EXPECT_TRUE(TickUntil([&] {
        DeliverQueuedMessages();
        return current->GetBodyText() == name;
    })) << "the unit shows the effect it had, not the one chosen";
}

}  // namespace

// A controller's add-to-prepare button while the crate tree has the keyboard (the DJ has just picked a
// crate with the browse knob): the selected row of the track list goes onto the prepare list.
TEST_F(LibraryDecksApp, AControllersPrepareButtonAddsTheTrackListsSelectionWhileTheTreeHasTheKeys)
{
    Start({440.0, 550.0}, 1.0, "-12");
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(library, nullptr);
    CCrate* prepare = gCrateManager->GetTrackStack();
    ASSERT_NE(prepare, nullptr);
    ASSERT_EQ(prepare->GetCount(), 0);
    list->SelectIndex(1);
    library->FocusLibrarySelector();
    Tick();
    ASSERT_NE(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(list));
    SendUserIOInt(kAddToPrepare, 0, 1, kDefaultDecks, false);
    SendUserIOInt(kAddToPrepare, 0, 0, kDefaultDecks, false);
    ASSERT_TRUE(TickUntil([&] { return prepare->GetCount() == 1; })) << "nothing was added";
    EXPECT_TRUE(prepare->ContainsSong(rows[1]));
}

// A song loaded on a deck is decoded in full by the deck's overview filler: the whole overview and
// the automatic gain are stored, far beyond the stretch the deck's decode-ahead holds. The filler
// follows the deck: the next song loaded replaces it and an eject leaves it without one.
TEST_F(LibraryDecksApp, ADeckSongGetsItsWholeOverviewAndGainFromTheDecksFiller)
{
    Start({440.0, 660.0}, 150.0, "-12");
    CSongInfo* song = rows[0];
    ASSERT_FALSE(song->HasAutoGain());
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    COverviewFiller* filler = gDeckManager->GetOverviewFiller(0);
    ASSERT_NE(filler, nullptr) << "deck 1 has no overview filler";
    EXPECT_EQ(filler->GetSong(), song);
    const bool done = TickUntil([&] { return song->HasAutoGain() && song->HasOverview(); });
    int columns = 0;
    for (int c = 0; c < 240; ++c)
        columns += song->GetOverview() && song->GetOverview()->HasColumn(c) ? 1 : 0;
    ASSERT_TRUE(done) << "auto gain " << song->HasAutoGain() << ", overview columns " << columns;
    EXPECT_EQ(columns, 240);
    EXPECT_TRUE(song->GetOverview()->IsComplete());
    // A -12 dB sine is far louder than the reference level: the gain brings it down.
    EXPECT_LT(song->GetAutoGain(), 0.0);

    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, rows[1], nullptr, false, nullptr, false));
    EXPECT_EQ(filler->GetSong(), rows[1]);
    gDeckManager->EjectAll();
    EXPECT_EQ(filler->GetSong(), nullptr);
}
