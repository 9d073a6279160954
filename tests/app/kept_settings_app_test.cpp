// What the setup screen promises to keep: every widget on a row whose note says "kept" takes a new value
// the way a user gives it, the program quits and starts again from its preference file, and the widget
// shows that value. The rows are found in the real layout, so a row added later is covered too. Songs a
// user adds to the library right before quitting are there after the next start, and a sample-player
// slot keeps its song. Tag writes still waiting at a quit reach the files; a load keeps what a failed write
// left out of a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "deck/analysis/overview_filler.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_level_meter.h"
#include "app/drop_and_power.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "bus/user_output.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "metadata/song_marker.h"
#include "deck/sample_player.h"
#include "formats/mp3_info.h"
#include "formats/wave_info.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "foundation/support_folder.h"
#include "foundation/task.h"
#include "gui/gui_knob.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "metadata/song_writer_manager.h"
#include "metadata/songs_in_use.h"
#include "screens/library/gui_song_container.h"
#include "gui/gui_edit_box.h"
#include "tests/support/command.h"
#include "tests/support/patience.h"
#include "tests/support/scoped_temp.h"

namespace {

std::string U8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

void Settle()
{
    for (int round = 0; round < 4; ++round) {
        gUserIOManager->PublishOutputs();
        gMessageDispatcher->DeliverPosted();
    }
}

bool SaysKept(CGUIElement* element)
{
    auto* box = dynamic_cast<CGUIMessageBox*>(element);
    if (!box)
        return false;
    std::string text = U8(box->GetMessage());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // "Kept between runs", or a note ending in "; kept" (not "Decoded audio kept ahead").
    return text.find("kept between runs") != std::string::npos ||
           (text.size() >= 6 && text.compare(text.size() - 6, 6, "; kept") == 0);
}

void CollectNamed(CGUIElement* element, std::vector<CGUIElement*>* out)
{
    if (CGUILayoutContainer* container = element->AsLayoutContainer()) {
        for (CGUIElement* child : container->GetChildren())
            CollectNamed(child, out);
        return;
    }
    // Texts and meters show what others set; they keep nothing of their own.
    if (element->GetName() && !dynamic_cast<CGUIMessageBox*>(element) && !dynamic_cast<CGUILevelMeter*>(element))
        out->push_back(element);
}

// The rows of the setup pages whose note says "kept": the named widgets of each (not its texts).
void CollectKeptRows(CGUIElement* element, std::vector<std::vector<CGUIElement*>>* rows)
{
    CGUILayoutContainer* container = element->AsLayoutContainer();
    if (!container)
        return;
    const auto& children = container->GetChildren();
    if (std::any_of(children.begin(), children.end(), SaysKept)) {
        std::vector<CGUIElement*> named;
        CollectNamed(element, &named);
        if (!named.empty())
            rows->push_back(named);
        return;
    }
    for (CGUIElement* child : children)
        CollectKeptRows(child, rows);
}

const char16_t* const kSetupPages[] = {u"Playback Setup Page", u"Library Setup Page", u"Display Setup Page",
                                       u"Mixer Setup Page",    u"MIDI Setup Page",    u"Plugins Setup Page"};

std::vector<std::vector<CGUIElement*>> KeptRows()
{
    std::vector<std::vector<CGUIElement*>> rows;
    for (const char16_t* page : kSetupPages)
        if (CGUIElement* found = gLayoutManager->FindElement(page))
            CollectKeptRows(found, &rows);
    return rows;
}

// What the widget shows: a button's state, a knob's or slider's value, a menu's ticked item. False for a
// kind this test cannot read.
bool ReadShown(CGUIElement* element, double* value)
{
    if (auto* button = dynamic_cast<CGUIButton*>(element))
        *value = button->GetState() ? 1.0 : 0.0;
    else if (auto* knob = dynamic_cast<CGUIKnob*>(element))
        *value = knob->GetValue();
    else if (auto* slider = dynamic_cast<CGUISlider*>(element))
        *value = slider->GetValue();
    else if (auto* menu = dynamic_cast<CGUIPopupMenu*>(element))
        *value = menu->GetSelectedIndex();
    else
        return false;
    return true;
}

// A new value as a user gives it: a knob turned (as a controller's knob turns it), a slider moved to an
// end, another menu item chosen. Buttons are clicked afterwards (see Click).
bool ChangeValue(CGUIElement* element)
{
    if (auto* knob = dynamic_cast<CGUIKnob*>(element)) {
        knob->MIDIInput(0.25f, 0, nullptr);
    } else if (auto* slider = dynamic_cast<CGUISlider*>(element)) {
        const float low = std::min(slider->GetRangeLow(), slider->GetRangeHigh());
        const float high = std::max(slider->GetRangeLow(), slider->GetRangeHigh());
        slider->SetValue(slider->GetValue() == low ? high : low);
        SendAppMessage(slider->GetEvent(0), 0, slider);
    } else if (auto* menu = dynamic_cast<CGUIPopupMenu*>(element)) {
        const int count = menu->GetItemCount();
        if (count < 2)
            return false;
        // A choice in the open list ticks the item and sends the menu's event (as the shell does when the
        // menu takes the click).
        menu->SelectIndex((menu->GetSelectedIndex() + 1) % count);
        SendAppMessage(menu->GetEvent(0), 0, menu);
    } else {
        return false;
    }
    Settle();
    return true;
}

// A click on a check box or a text button: its state flips and its event goes out with the state.
void Click(CGUIButton* button)
{
    button->SetState(!button->GetState());
    SendAppMessage(button->GetEvent(0), button->GetState() ? 1 : 0, button);
    Settle();
}

class KeptSettingsApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
    }
    void TearDown() override
    {
        if (running)
            Quit();
    }
    void Start()
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        Settle();
        running = true;
    }
    // Quits as the program does; the next start reads the preference file anew.
    void Quit()
    {
        ShutdownApplication();
        ShutdownProcessServices();
        ResetPreferencesForTesting();
        running = false;
    }
    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    bool running = false;
};

TEST_F(KeptSettingsApp, EveryWidgetTheSetupScreenKeepsShowsItsValueAfterARestart)
{
    Start();
    const std::vector<std::vector<CGUIElement*>> rows = KeptRows();
    std::map<std::string, double> before, set;
    for (const auto& row : rows)
        for (CGUIElement* widget : row) {
            double value = 0;
            if (!ReadShown(widget, &value))
                ADD_FAILURE() << U8(widget->GetName()) << ": a kind of widget this test cannot read";
            else if (widget->IsVisible())
                before[U8(widget->GetName())] = value;
        }
    ASSERT_TRUE(before.count("Offline Master Gain Knob")) << "the computer output level is a kept setting";

    for (const auto& row : rows) {
        for (CGUIElement* widget : row) {
            if (widget->IsVisible() && !dynamic_cast<CGUIButton*>(widget)) {
                EXPECT_TRUE(ChangeValue(widget)) << U8(widget->GetName()) << ": could not be changed";
            }
        }
        // A row of buttons is one choice: the first one not lit is clicked; a single check box flips. A
        // button shown by the change (the buffer's APPLY) applies it.
        std::vector<CGUIButton*> buttons;
        for (CGUIElement* widget : row)
            if (auto* button = dynamic_cast<CGUIButton*>(widget); button && button->IsVisible())
                buttons.push_back(button);
        for (CGUIButton* button : buttons)
            if (buttons.size() == 1 || !button->GetState()) {
                Click(button);
                break;
            }
    }
    for (const auto& row : rows)
        for (CGUIElement* widget : row)
            if (double value = 0; widget->IsVisible() && ReadShown(widget, &value))
                set[U8(widget->GetName())] = value;
    for (const auto& [name, value] : before)
        if (set.count(name) && set[name] == value) {
            // Part of a one-choice row whose other button was clicked keeps its state: only the row counts.
            bool rowChanged = false;
            for (const auto& row : rows)
                for (CGUIElement* widget : row)
                    if (U8(widget->GetName()) == name)
                        for (CGUIElement* other : row)
                            rowChanged = rowChanged || set[U8(other->GetName())] != before[U8(other->GetName())];
            EXPECT_TRUE(rowChanged) << name << ": the user's change did not take";
        }

    Quit();
    Start();
    for (const auto& [name, value] : set) {
        CGUIElement* widget = gLayoutManager->FindElement(std::u16string(name.begin(), name.end()).c_str());
        double shown = 0;
        ASSERT_TRUE(widget && ReadShown(widget, &shown)) << name;
        EXPECT_NEAR(shown, value, 0.01) << name << ": the setup screen says it is kept between runs";
    }
}

// The deck view chosen with the title bar's "2 DECK" button is in the preference file at once (a program
// killed now keeps it), and the next start lays the screen out in it with that button lit.
TEST_F(KeptSettingsApp, TheDeckViewChosenOnScreenIsInTheFileAtOnceAndComesBack)
{
    Start();
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Deck View 1 Button"));
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->GetState()) << "the program starts in another view";
    const CBigRect b = button->GetBounds();
    const GUIPoint centre{int16_t((b.top + b.bottom) / 2), int16_t((b.left + b.right) / 2)};
    button->MouseDown(&centre, 0);
    button->MouseUp(&centre, 0);
    Settle();
    EXPECT_TRUE(button->GetState());
    std::ifstream file(home.root + "/.config/nuvio/com.vorlan.dj.nuvio.xml");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("key=\"Deck_View\" kind=\"int\" value=\"1\""), std::string::npos) << text;
    Quit();

    Start();
    button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Deck View 1 Button"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->GetState()) << "the 2 DECK view comes back lit";
}

// The deck displays' waveform view kept in the preference file by an earlier run is the view shown, and
// the next run finds it there still (the displays write the view back when they go).
TEST_F(KeptSettingsApp, TheKeptWaveformViewIsShownAndStaysKept)
{
    ResetPreferencesForTesting();  // the preference file of this test's home, as a new process reads it
    InitSupportFolder();
    InitPreferences();
    SetPreferenceInt(u"Waveform_View", 1, 1);
    SynchronizePreferences();
    ResetPreferencesForTesting();
    CGUIBuffer::SetWaveformView(0);  // a new process starts with the density view

    Start();
    EXPECT_EQ(CGUIBuffer::GetWaveformView(), 1);
    Quit();
    CGUIBuffer::SetWaveformView(0);
    Start();
    EXPECT_EQ(CGUIBuffer::GetWaveformView(), 1) << "the view is still kept after a run";
    int stored = 0;
    EXPECT_TRUE(GetPreferenceInt(u"Waveform_View", &stored, 1));
    EXPECT_EQ(stored, 1);
    Quit();
    CGUIBuffer::SetWaveformView(0);
}

// Every drive of the library has loaded its songs (the start loads them after the program is up).
bool WaitForLibraryDrives()
{
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    for (;;) {
        const bool loaded = apptest::LibraryDrivesLoaded();
        if (loaded || std::chrono::steady_clock::now() > end)
            return loaded;
        Settle();
        std::this_thread::yield();
    }
}

// Files dropped on the middle of a widget (the library's own track list unless named), as a user drops
// them from a file manager.
bool DropOn(const std::vector<std::string>& paths, const char16_t* where = u"Main Library")
{
    CGUIElement* target = gLayoutManager ? gLayoutManager->FindElement(where) : nullptr;
    if (!target)
        return false;
    const CBigRect bounds = target->GetBounds();
    return ReceiveDroppedFiles(paths, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
}

// A sine tone of `seconds` written by sox; the path, or empty when sox failed.
std::string WriteTone(const std::string& path, int seconds = 1)
{
    const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                " sine 440 gain -9 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// The library's song of the path, once the drives have loaded and the folder scans the start resumed
// have added what they found; null when it never comes.
CSongInfo* WaitForLibrarySong(const std::string& path)
{
    const std::u16string wide(path.begin(), path.end());
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    for (;;) {
        CSongInfo* song = gDatabaseManager->FindSongInfo(wide.c_str());
        if ((song && song->IsInLibrary()) || std::chrono::steady_clock::now() > end)
            return song && song->IsInLibrary() ? song : nullptr;
        Settle();
        gTaskList->RunDue();
        std::this_thread::yield();
    }
}

// `path` dropped on the loaded library; its song once the library has it, else null.
CSongInfo* DroppedOnTheLibrary(const std::string& path)
{
    return WaitForLibraryDrives() && DropOn({path}) ? WaitForLibrarySong(path) : nullptr;
}

// A song added each way a user adds one, the program quit at once: the drive's appended record, the
// exit's save or the folder scan still to do (kept in the library file and resumed) brings it back, and
// the next start shows it in the library.
TEST_F(KeptSettingsApp, ASongAddedRightBeforeQuittingIsInTheLibraryAfterTheNextStart)
{
    InitSupportFolder();
    char* support8 = GetSupportFolderPath().ToUTF8();
    ASSERT_NE(support8, nullptr);
    const std::string support = support8;
    delete[] support8;
    const std::string music = home.root + "/Music";
    const struct {
        const char* what;
        std::function<std::string()> before;  // before the start; the song's path (empty: none)
        std::function<std::string()> add;     // once started; the song's path
    } cases[] = {
        {"a file dropped on the loaded library", nullptr,
         [&] {
             const std::string path = WriteTone(music + "/dropped.wav");
             return WaitForLibraryDrives() && DropOn({path}) ? path : std::string();
         }},
        {"a file dropped while the library still loads", nullptr,
         [&] {
             const std::string path = WriteTone(music + "/early.wav");
             return DropOn({path}) ? path : std::string();
         }},
        {"a folder dropped on the library, its scan not yet run", nullptr,
         [&] {
             std::filesystem::create_directories(music + "/Set");
             const std::string path = WriteTone(music + "/Set/in folder.wav");
             return WaitForLibraryDrives() && DropOn({music + "/Set"}) ? path : std::string();
         }},
        {"a file dropped on deck A", nullptr,
         [&] {
             const std::string path = WriteTone(music + "/on deck.wav");
             return WaitForLibraryDrives() && DropOn({path}, u"Song Title A") ? path : std::string();
         }},
        {"a file put into Auto Import before the start",
         [&] {
             std::filesystem::create_directories(support + "/Auto Import");
             return WriteTone(support + "/Auto Import/auto.wav");
         },
         [&] { return support + "/Imported/Latest Import/auto.wav"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) {
            ASSERT_FALSE(c.before().empty());
        }
        Start();
        const std::string path = c.add();
        ASSERT_FALSE(path.empty());
        Quit();

        Start();
        EXPECT_NE(WaitForLibrarySong(path), nullptr) << "the song is not in the library after the restart";
        Quit();
    }
}

// A song a user adds, on the library or on a deck, has its record in the song database file while the
// program runs, so a crash before the exit save does not lose it.
TEST_F(KeptSettingsApp, ASongAddedReachesTheSongDatabaseFileBeforeAnyQuit)
{
    const std::string music = home.root + "/Music";
    const std::string database = music + "/_Vorlan_/database V2";
    // The song's file name as the file stores it (in its path from the drive's root): UTF-16, big-endian.
    const auto stored = [](const std::string& path) {
        std::string bytes;
        for (char c : std::filesystem::path(path).filename().string()) {
            bytes.push_back(0);
            bytes.push_back(c);
        }
        return bytes;
    };
    const auto inFile = [&](const std::string& path) {
        std::ifstream file(database, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return data.find(stored(path)) != std::string::npos;
    };
    const struct {
        const char* what;
        const char16_t* where;
        const char* name;
    } cases[] = {
        {"dropped on the library", u"Main Library", "/on library.wav"},
        {"dropped on deck A", u"Song Title A", "/on deck.wav"},
    };
    Start();
    ASSERT_TRUE(WaitForLibraryDrives());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteTone(music + c.name);
        ASSERT_FALSE(path.empty()) << "sox is needed";
        ASSERT_TRUE(DropOn({path}, c.where));
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        while (!inFile(path) && std::chrono::steady_clock::now() < end) {
            Settle();
            std::this_thread::yield();
        }
        EXPECT_TRUE(inFile(path)) << "no record of the song in " << database;
    }
}

// A sample-player slot keeps its song and the cue it plays from across a quit through the exit screen
// and a new start.
TEST_F(KeptSettingsApp, SampleSlotKeepsItsSongAndPlayFromCue)
{
    const std::string path = WriteTone(home.root + "/Music/sample.wav", 3);
    ASSERT_FALSE(path.empty()) << "sox is needed";
    const std::u16string wide(path.begin(), path.end());
    Start();
    ASSERT_NE(gSamplePlayerManager, nullptr);
    ASSERT_TRUE(WaitForLibraryDrives()) << "the library's drives load";
    ASSERT_TRUE(DropOn({path}));
    CSongInfo* song = gDatabaseManager->FindSongInfo(wide.c_str());
    ASSERT_NE(song, nullptr);
    song->SetCuePoint(500, 0xff0000, CSongMarker::kCue, 0);
    song->SetCuePoint(1500, 0x00ff00, CSongMarker::kCue, 1);
    gSamplePlayerManager->LoadSongToSlot(song, 0);
    Settle();
    ASSERT_EQ(gSamplePlayerManager->GetSongInfo(0), song);
    gSamplePlayerManager->SelectCue(1, 0);
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();

    Start();
    // The slot is filled once the library's drives have loaded their songs.
    ASSERT_TRUE(WaitForLibraryDrives());
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (gSamplePlayerManager->GetSongInfo(0) == nullptr && std::chrono::steady_clock::now() < end) {
        Settle();
        std::this_thread::yield();
    }
    CSongInfo* again = gSamplePlayerManager->GetSongInfo(0);
    ASSERT_NE(again, nullptr) << "the slot's song comes back";
    EXPECT_EQ(std::u16string(again->GetPath()), wide);
    EXPECT_EQ(gSamplePlayerManager->GetCueIndex(0), 1) << "and plays from the cue chosen";
}

// Text typed into the song's cell of the library's track list and stored as Return stores it; false when
// the song's row or the edit box did not come.
bool TypeIntoCell(CSongInfo* song, int field, const char16_t* text)
{
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    if (!list)
        return false;
    int index = -1;
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (index < 0 && std::chrono::steady_clock::now() < end) {
        apptest::Tick();
        if (list->LockList()) {
            for (int i = 0; i < int(list->GetDisplayRows().size()); ++i)
                if (list->GetSongAtIndex(i) == song)
                    index = i;
            list->UnlockList();
        }
    }
    if (index < 0)
        return false;
    list->SelectIndex(index);
    const CBigRect cell(0, 0, 200, 16);
    list->BeginEdit(list->GetDisplayRows()[size_t(index)], field, field, &cell);
    if (!list->GetEditBox())
        return false;
    list->GetEditBox()->SetText(text);
    list->EndEdit(true, false);  // Return, with the question a BPM edit asks answered Yes
    return list->GetEditBox() == nullptr;
}

// A title typed into the track list's cell reaches the song's file (mutagen reads it back) and the
// library, and the library shows it after the next start.
TEST_F(KeptSettingsApp, ATitleEditedInTheTrackListIsThereAfterARestart)
{
    const std::string path = home.root + "/Music/edit.mp3";
    const std::string make = "sox -n -r 44100 -c 2 '" + path + ".wav' synth 1 sine 440 2>/dev/null && lame --quiet " +
                             "-b 128 --tt Before --ta Band --add-id3v2 '" + path + ".wav' '" + path +
                             "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "sox and lame are needed";
    const std::u16string wide(path.begin(), path.end());
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    ASSERT_NE(song, nullptr) << "the dropped song joins the library";
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(TypeIntoCell(song, kFieldTitle, u"After Edit")) << "the song shows in the library's list";
    const char16_t* title = song->GetFieldValue(kFieldTitle);
    EXPECT_EQ(std::u16string(title ? title : u""), u"After Edit");
    const auto written = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while ((gSongWriterManager->IsSongQueued(song) || gSongWriterManager->GetPendingCount() > 0) &&
           std::chrono::steady_clock::now() < written) {
        Settle();
        std::this_thread::yield();
    }
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();
    EXPECT_EQ(nuvio_test::Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; "
                                  "print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0])\" '" +
                                  path + "' 2>&1"),
              "After Edit\n");

    Start();
    ASSERT_TRUE(WaitForLibraryDrives());
    CSongInfo* again = WaitForLibrarySong(path);
    ASSERT_NE(again, nullptr);
    const char16_t* kept = again->GetFieldValue(kFieldTitle);
    EXPECT_EQ(std::u16string(kept ? kept : u""), u"After Edit");
}

// The tag writes still waiting when the program quits reach the file. With "lock playing deck" on and a
// controller connected, the quit leaves the playing decks their songs, so the writes of those songs wait
// until the very end: the DJ edits their titles, sets a cue and quits while they play. The file then has
// both (mutagen and a fresh read by the program's own reader), and the next start shows them too. The
// other song's file went away meanwhile: its write is logged and the quit goes on.
TEST_F(KeptSettingsApp, TagWritesWaitingAtQuitReachTheFile)
{
    const auto makeSong = [&](const std::string& name) {
        const std::string path = home.root + "/Music/" + name;
        const std::string make = "sox -n -r 44100 -c 2 '" + path + ".wav' synth 4 sine 440 2>/dev/null && lame " +
                                 "--quiet -b 128 --tt Before --ta Band --add-id3v2 '" + path + ".wav' '" + path +
                                 "' >/dev/null 2>&1";
        return std::system(make.c_str()) == 0 ? path : std::string();
    };
    const std::string path = makeSong("quit.mp3"), gone = makeSong("gone.mp3");
    ASSERT_FALSE(path.empty() || gone.empty()) << "sox and lame are needed";
    const ControllerMode mode = GetCurrentControllerMode();
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    CSongInfo* goneSong = DroppedOnTheLibrary(gone);
    ASSERT_TRUE(song && goneSong) << "the dropped songs join the library";
    SetCurrentControllerMode(ControllerMode::kVCI300);
    gDeckManager->SetLockPlayingDeck(true);
    for (int deck : {0, 1}) {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, deck == 0 ? song : goneSong, nullptr, false, nullptr, false));
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        decoder->SetPlaying(true, false, true);
        ASSERT_TRUE(apptest::TickUntil([&] { return !decoder->IsStopped() && decoder->GetAverageSpeed() > 0.5; }))
            << "deck " << deck << " plays";
    }
    ASSERT_TRUE(TypeIntoCell(song, kFieldTitle, u"Edited Before Quit"));
    ASSERT_TRUE(TypeIntoCell(goneSong, kFieldTitle, u"Never Written"));
    song->SetCuePoint(700, 0x00ff00, CSongMarker::kCue, 0);
    EXPECT_TRUE(gSongWriterManager->IsSongQueued(song)) << "the deck holds the song: its writes wait";
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    EXPECT_EQ(gDeckManager->GetDeck(0)->GetSong(), song) << "the locked playing deck keeps its song";
    const std::string support = U8(GetSupportFolderPath().GetString());
    Quit();
    SetCurrentControllerMode(mode);

    std::ifstream log(support + "/TagWriter.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("gone.mp3"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("quit.mp3"), std::string::npos) << logged;

    EXPECT_EQ(nuvio_test::Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; "
                                  "print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0])\" '" +
                                  path + "' 2>&1"),
              "Edited Before Quit\n");
    {
        const std::u16string wide(path.begin(), path.end());
        auto* fresh = new CMp3Info(0, wide.c_str(), false);
        fresh->AddRef();
        fresh->ReadInfo();
        EXPECT_EQ(fresh->ReadCuePoint(0).start, 700) << "the cue is in the file's tag";
        fresh->Release();
    }

    Start();
    CSongInfo* again = WaitForLibrarySong(path);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, again, nullptr, false, nullptr, false));
    Settle();
    const char16_t* kept = again->GetFieldValue(kFieldTitle);
    EXPECT_EQ(std::u16string(kept ? kept : u""), u"Edited Before Quit");
    EXPECT_EQ(again->ReadCuePoint(0).start, 700) << "the loaded song has the cue";
}

// WAV songs: an MP3's first loads walk its frames and queue a whole write of their own for the index, which
// would race with the writes these tests follow.
std::string MakeTitledWav(const std::string& path, const char* title)
{
    const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + path + ".raw.wav' synth 2 sine 440 gain -9 2>/dev/null" +
                             " && ffmpeg -v error -y -i '" + path + ".raw.wav' -metadata title='" + title +
                             "' -c copy '" + path + "' >/dev/null 2>&1";
    return std::system(make.c_str()) == 0 ? path : std::string();
}

// A fresh record of the file, read by the program's own reader (as a next start would read it).
struct FileRecord {
    explicit FileRecord(const std::string& path)
    {
        const std::u16string wide(path.begin(), path.end());
        info = new CWaveInfo(0, wide.c_str(), false);
        info->AddRef();
        info->ReadInfo();
    }
    ~FileRecord() { info->Release(); }
    std::u16string Title()
    {
        const char16_t* text = info->GetFieldValue(kFieldTitle);
        return text ? text : u"";
    }
    CWaveInfo* info;
};

// A deck that still holds its song when the program quits stores the song's changed overview as it is
// deleted, and that write reaches the file with the others at the exit.
TEST_F(KeptSettingsApp, TheOverviewADeckStoresAsItGoesAtQuitReachesTheFile)
{
    const std::string path = MakeTitledWav(home.root + "/Music/overview.wav", "Overview");
    ASSERT_FALSE(path.empty()) << "sox and ffmpeg are needed";
    const ControllerMode mode = GetCurrentControllerMode();
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    ASSERT_NE(song, nullptr);
    SetCurrentControllerMode(ControllerMode::kVCI300);
    gDeckManager->SetLockPlayingDeck(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    // The deck's own analysis is held: on a loaded machine it could still be filling the columns
    // after the lines below have set them.
    COverviewFiller* filler = gDeckManager->GetOverviewFiller(0);
    ASSERT_NE(filler, nullptr);
    filler->SetEnabled(false);
    CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(0);
    decoder->SetPlaying(true, false, true);
    ASSERT_TRUE(apptest::TickUntil([&] { return !decoder->IsStopped() && decoder->GetAverageSpeed() > 0.5; }));
    // The overview filled while the deck plays, as an analysis fills it: bytes 0 and 255 are stored as 1
    // and 254.
    CSongOverview* overview = song->GetOverview();
    ASSERT_NE(overview, nullptr);
    const uint8_t column[16] = {0, 255, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    for (int c = 0; c < CSongOverview::GetColumnCount(); ++c)
        overview->SetColumn(column, c);
    overview->SetChanged();
    ASSERT_EQ(gSongWriterManager->GetPendingCount(), 0) << "no other write carries the overview";
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    ASSERT_EQ(gDeckManager->GetDeck(0)->GetSong(), song) << "the locked playing deck keeps its song";
    Quit();
    SetCurrentControllerMode(mode);

    FileRecord file(path);
    CSongOverview* stored = file.info->RetainOverview();
    uint8_t first[16] = {};
    EXPECT_TRUE(stored->CopyColumn(0, first) && stored->IsComplete()) << "the file holds the overview";
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 254);
    EXPECT_EQ(first[2], 7);
    file.info->ReleaseOverview();
}

// A song's file that fell behind its record (the title edited and a cue set while a deck held it, and the
// file away when the writer came to it: a drive gone for a moment) keeps the record's values when it is
// loaded on a deck again, and catches up with them whole at the song's next change. A file that another
// program changed while nothing waited for it is still read at its load.
TEST_F(KeptSettingsApp, ALoadKeepsTheValuesAFailedWriteLeftOutOfTheFile)
{
    const auto title = [](CSongInfo* song) {
        const char16_t* text = song->GetFieldValue(kFieldTitle);
        return std::u16string(text ? text : u"");
    };
    const auto writerLetGo = [](CSongInfo* song) {
        return apptest::TickUntil([&] {
            Settle();
            return gSongWriterManager->GetPendingCount() == 0 && !gSongWriterManager->IsSongQueued(song) &&
                   IsSongUnheld(song, -1);
        });
    };
    const std::string path = MakeTitledWav(home.root + "/Music/behind.wav", "Before");
    const std::string outside = MakeTitledWav(home.root + "/Music/outside.wav", "Before");
    ASSERT_FALSE(path.empty() || outside.empty()) << "sox and ffmpeg are needed";
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    CSongInfo* other = DroppedOnTheLibrary(outside);
    ASSERT_TRUE(song && other) << "the dropped songs join the library";
    // The library's tag read of both songs is over.
    ASSERT_TRUE(apptest::TickUntil([&] {
        return song->IsInfoRead() && other->IsInfoRead() && title(song) == u"Before" && title(other) == u"Before";
    }));

    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    ASSERT_TRUE(TypeIntoCell(song, kFieldTitle, u"Kept Edit"));
    song->SetCuePoint(700, 0x00ff00, CSongMarker::kCue, 0);
    ASSERT_TRUE(gSongWriterManager->IsSongQueued(song)) << "the deck holds the song: its writes wait";
    const std::string away = path + ".away";
    ASSERT_EQ(std::rename(path.c_str(), away.c_str()), 0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false));
    ASSERT_TRUE(writerLetGo(song)) << "the writer tries the song once the deck lets it go";
    ASSERT_EQ(std::rename(away.c_str(), path.c_str()), 0);
    EXPECT_EQ(FileRecord(path).Title(), u"Before") << "the write did not reach the file";

    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    Settle();
    EXPECT_EQ(title(song), u"Kept Edit") << "the load did not take the file's older title";
    EXPECT_EQ(song->ReadCuePoint(0).start, 700) << "nor its cues";

    // Nothing waits for the other song (its analysis is over and its results are in its file): what
    // another program wrote into its file is read at its load.
    ASSERT_TRUE(apptest::TickUntil([&] { return other->HasOverview() && other->HasAutoGain(); }))
        << "the dropped song is analysed";
    ASSERT_TRUE(apptest::TickUntil([&] {
        Settle();
        return !gSongWriterManager->IsSongQueued(other) && IsSongUnheld(other, -1);
    })) << "the other song's analysis results reach its file";
    ASSERT_EQ(MakeTitledWav(outside, "Outside Edit"), outside);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, other, nullptr, false, nullptr, false));
    Settle();
    EXPECT_EQ(title(other), u"Outside Edit");

    // The next change, a second cue, brings the whole record to the file.
    for (int deck : {1, 2})
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false));
    song->SetCuePoint(1400, 0x00ff00, CSongMarker::kCue, 1);
    ASSERT_TRUE(writerLetGo(song));
    FileRecord file(path);
    EXPECT_EQ(file.Title(), u"Kept Edit");
    EXPECT_EQ(file.info->ReadCuePoint(0).start, 700) << "the first cue is in the file's tag";
    EXPECT_EQ(file.info->ReadCuePoint(1).start, 1400);
    EXPECT_TRUE(IsSongFree(song, -1)) << "the file is level with the record again";
}

// The exit screen's backup box: unticked and answered with Yes, it stays unticked when the exit screen
// shows after the next start, and ticked again it is ticked the time after.
TEST_F(KeptSettingsApp, TheExitScreensBackupChoiceIsKeptForTheNextQuit)
{
    const auto quitWithBox = [](bool ticked) {
        SendAppMessage(kGotoExit, 0, nullptr);
        Settle();
        auto* box = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"AutoBackup Checkbox"));
        auto* yes = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Exit Yes"));
        if (!box || !yes)
            return -1;
        const int shown = box->GetState() ? 1 : 0;
        if (box->GetState() != ticked)
            Click(box);
        yes->SetState(true);
        SendAppMessage(kExitYes, 0, yes);
        Settle();
        return shown;
    };
    Start();
    EXPECT_EQ(quitWithBox(false), 1) << "the box is ticked until the user unticks it";
    Quit();
    Start();
    EXPECT_EQ(quitWithBox(true), 0) << "the unticked box is kept";
    Quit();
    Start();
    EXPECT_EQ(quitWithBox(true), 1);
    Quit();
}

// What a view shows of one output at each deck set: the value it was last told there.
class ShownOutput : public CUserOutputView {
public:
    ShownOutput(int outputId, int deck)
    {
        for (int deckSet = 0; deckSet < kUserIODeckSetCount; ++deckSet)
            if (deck < kUserIODeckCounts[deckSet])
                RegisterFor(outputId, deck, deckSet);
    }
    void OnOutput(UserIO_MessageData* record) override { told[record->deckSet] = record->GetFloat(); }
    std::map<int, float> told;
};

// The mixer's and the decks' settings that go to the preference file as output values: set as a
// controller sets them, a view shows them at once, the program leaves them in its file under their keys
// when it quits, and after the restart a view of the output is told the value again.
TEST_F(KeptSettingsApp, KeptOutputValuesAreInTheFileAndComeBackAfterARestart)
{
    struct Case {
        int outputId;
        int deck;
        float value;
        const char* key;
    };
    const Case cases[] = {
        {kMasterGain, 0, 0.3125f, "Audio_Master_Gain"}, {kCueGain, 0, 0.8125f, "Audio_Cue_Gain"},
        {kOutputMono, 0, 1.0f, "Audio_Output_Mono"},    {kCrossfaderReverse, 0, 1.0f, "Audio_Crossfader_Reversed"},
        {kKeylock, 1, 1.0f, "Playback_Keylock_2"},      {kCrossfaderCurve, 0, 0.6875f, "Audio_Crossfader_Curve"},
    };
    // The GUI timer's work: the queued inputs (the restored values among them) are delivered, then the
    // outputs published.
    const auto Ticks = [] {
        for (int round = 0; round < 4; ++round) {
            apptest::Tick();
            gUserIOManager->PublishOutputs();
        }
    };
    const auto shows = [](const ShownOutput& view, float value) {
        return std::any_of(view.told.begin(), view.told.end(), [&](const auto& told) { return told.second == value; });
    };
    Start();
    for (const Case& c : cases) {
        ShownOutput view(c.outputId, c.deck);
        Ticks();
        ASSERT_FALSE(view.told.empty()) << c.key << ": no view of the output is told its value";
        ASSERT_FALSE(shows(view, c.value)) << c.key << ": the test needs a value that differs from the start";
        for (int deckSet = 0; deckSet < kUserIODeckSetCount; ++deckSet)
            if (c.deck < kUserIODeckCounts[deckSet])
                SendUserIOFloat(c.outputId, c.deck, c.value, deckSet, true);
        Ticks();
        EXPECT_TRUE(shows(view, c.value)) << c.key << ": the view does not show the new value";
    }
    Quit();
    {
        std::ifstream file(home.root + "/.config/nuvio/com.vorlan.dj.nuvio.xml");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const Case& c : cases)
            EXPECT_NE(text.find(std::string("key=\"") + c.key + "\""), std::string::npos) << c.key;
    }

    Start();
    for (const Case& c : cases) {
        ShownOutput view(c.outputId, c.deck);
        Ticks();
        EXPECT_TRUE(shows(view, c.value)) << c.key << ": not restored at the next start";
    }
}

// An mp3 of `seconds` of tone made by sox and lame; the path, or empty when they failed.
std::string WriteMp3(const std::string& path, int seconds)
{
    const std::string make = "sox -n -r 44100 -c 2 '" + path + ".wav' synth " + std::to_string(seconds) +
                             " sine 440 gain -9 2>/dev/null && lame --quiet -b 128 '" + path + ".wav' '" + path +
                             "' >/dev/null 2>&1";
    return std::system(make.c_str()) == 0 ? path : std::string();
}

// The deck panel's button, when it is on screen (SAVE and LOCK take turns in one place of the row).
CGUIButton* Shown(const char16_t* name)
{
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
    if (!button || !button->IsAttached() || !button->IsVisible())
        return nullptr;
    if (CGUIElement* place = gLayoutManager->FindElement(u"Auto Loop Save or Lock Container A"))
        if (CGUILayoutContainer* container = place->AsLayoutContainer()) {
            const auto& children = container->GetChildren();
            if (std::find(children.begin(), children.end(), button) == children.end() &&
                (std::u16string(name) == u"Save Loop Button A" || std::u16string(name) == u"Lock Loop Button A"))
                return nullptr;
        }
    return button;
}

// A click where the deck panel's button is drawn, through the program's own mouse handling.
bool ClickOnScreen(const char16_t* name)
{
    CGUIButton* button = Shown(name);
    if (!button)
        return false;
    const CBigRect r = button->GetBounds();
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    gScratch->MouseDown(x, y, 0);
    apptest::Tick();
    gScratch->MouseUp(x, y);
    apptest::Tick();
    return true;
}

// A loop set with IN and OUT on a playing deck and stored with SAVE is in its slot after a restart: the
// song loaded again on the deck comes with that slot selected, and with RELOOP pressed the deck plays the
// loop at its length, jumping back to its start.
TEST_F(KeptSettingsApp, ASavedLoopIsInItsSlotAfterARestartAndReloopPlaysIt)
{
    const std::string path = WriteMp3(home.root + "/Music/loop.mp3", 12);
    ASSERT_FALSE(path.empty()) << "sox and lame are needed";
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    ASSERT_NE(song, nullptr) << "the dropped song joins the library";
    song->SetBPM(120.0);  // as the file's analysis finds it: the loop row's SAVE waits for a tempo
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(0);
    decoder->SetPlaying(true, false, true);
    ASSERT_TRUE(apptest::TickUntil([&] { return decoder->GetPlayPosition() > 1.0; })) << "the deck plays";
    ASSERT_TRUE(ClickOnScreen(u"Loop In Adjust Button A"));
    ASSERT_TRUE(apptest::TickUntil([&] { return decoder->GetPlayPosition() > 3.0; }));
    ASSERT_TRUE(ClickOnScreen(u"Loop Out Adjust Button A"));
    ASSERT_TRUE(apptest::TickUntil([&] { return decoder->IsLoopActive() && decoder->HasValidLoop(); }))
        << "IN and OUT make a loop";
    const double start = decoder->GetLoopStartMs(), end = decoder->GetLoopEndMs();
    ASSERT_GT(end - start, 1000.0);
    ASSERT_TRUE(apptest::TickUntil([] { return Shown(u"Save Loop Button A") != nullptr; }))
        << "SAVE is offered for the new loop";
    ASSERT_TRUE(ClickOnScreen(u"Save Loop Button A"));
    ASSERT_TRUE(apptest::TickUntil([&] { return song->ReadMarker(0).kind == CSongMarker::kLoop; }))
        << "SAVE stores the loop in the first free slot";
    decoder->SetPlaying(false, false, true);
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();

    Start();
    ASSERT_TRUE(WaitForLibraryDrives());
    song = WaitForLibrarySong(path);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    decoder = gDeckManager->GetDeckDecoder(0);
    EXPECT_TRUE(apptest::TickUntil([&] { return song->ReadMarker(0).kind == CSongMarker::kLoop; }))
        << "the slot holds no loop after the restart";
    const CSongInfo::MarkerValues kept = song->ReadMarker(0);
    EXPECT_NEAR(kept.start, start, 1.0);
    EXPECT_NEAR(kept.end, end, 1.0);
    ASSERT_TRUE(apptest::TickUntil([&] { return gDeckManager->GetCurrentLoopSlot(0) == 0; }))
        << "the load selects the kept loop's slot";
    decoder->SetPlaying(true, false, true);
    ASSERT_TRUE(ClickOnScreen(u"Reloop Button A"));
    ASSERT_TRUE(apptest::TickUntil([&] { return decoder->IsLoopActive(); })) << "RELOOP plays the loop";
    EXPECT_NEAR(decoder->GetLoopStartMs(), start, 1.0);
    EXPECT_NEAR(decoder->GetLoopEndMs(), end, 1.0);
    // Played past its end, the deck jumps back to the loop's start.
    double furthest = 0;
    EXPECT_TRUE(apptest::TickUntil([&] {
        const double at = decoder->GetPlayPosition();
        furthest = std::max(furthest, at);
        return furthest > (end - 300.0) / 1000.0 && at < furthest - 0.5;
    })) << "the deck played to "
        << furthest << " s and did not loop back";
    EXPECT_LT(furthest, end / 1000.0 + 0.3) << "the deck played on past the loop's end";
    EXPECT_GE(decoder->GetPlayPosition(), start / 1000.0 - 0.3);
}

// A song's tempo typed into the track list's BPM cell and its grid locked with deck A's GRID are the
// song's after a restart: the BPM reads as typed and GRID is lit when the song is on the deck again.
TEST_F(KeptSettingsApp, ATypedBPMAndALockedGridAreKeptAfterARestart)
{
    const std::string path = WriteMp3(home.root + "/Music/grid.mp3", 4);
    ASSERT_FALSE(path.empty()) << "sox and lame are needed";
    Start();
    CSongInfo* song = DroppedOnTheLibrary(path);
    ASSERT_NE(song, nullptr) << "the dropped song joins the library";
    ASSERT_TRUE(TypeIntoCell(song, kFieldBPM, u"126.5"));
    EXPECT_NEAR(song->GetBPM(), 126.5, 0.01);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    ASSERT_TRUE(apptest::TickUntil([&] { return gDeckManager->GetDeckDecoder(0)->GetSong() == song; }));
    ASSERT_TRUE(ClickOnScreen(u"Grid Lock Button A"));
    ASSERT_TRUE(apptest::TickUntil([&] { return song->IsBeatGridLocked(); })) << "GRID locks the song's grid";
    SendAppMessage(kStartExiting, 0, nullptr);
    Settle();
    Quit();

    Start();
    ASSERT_TRUE(WaitForLibraryDrives());
    song = WaitForLibrarySong(path);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    EXPECT_TRUE(apptest::TickUntil([&] { return std::fabs(song->GetBPM() - 126.5) < 0.01; }))
        << "the song's BPM reads " << song->GetBPM();
    EXPECT_TRUE(apptest::TickUntil([&] {
        CGUIButton* grid = Shown(u"Grid Lock Button A");
        return song->IsBeatGridLocked() && grid && grid->GetState();
    })) << "the grid is locked and GRID lit";
}

// The file's identity and last change (a whole tag write replaces the file by a new one).
std::pair<ino_t, int64_t> FileStamp(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {0, -1};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The descriptions of the program objects (GEOB frames) in the file's ID3v2 tag, as mutagen reads them.
std::string StoredObjects(const std::string& path)
{
    return nuvio_test::Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; "
                               "print(sorted(f.desc for f in mutagen.id3.ID3(sys.argv[1]).getall('GEOB')))\" '" +
                               path + "' 2>&1");
}

// Loads the song on deck A until its frames are known and the deck's strip has drawn its whole overview
// (built from what the deck read, or the stored one).
void LoadKnown(CSongInfo* song)
{
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    ASSERT_TRUE(apptest::TickUntil([&] { return song->ArePropertiesKnown(); })) << "the frames are known";
    ASSERT_TRUE(apptest::TickUntil([&] {
        CSongOverview* overview = song->GetOverview();
        auto* strip = dynamic_cast<CGUIBufferOverview*>(gLayoutManager->FindElement(u"Buffer Overview A"));
        // The deck's filler has analysed the song to its end (and queued its tags).
        if (!overview || !overview->IsComplete() || !strip || !song->HasOverview() || !song->HasAutoGain())
            return false;
        for (int column = 0; column < kOverviewColumns; ++column)
            if (!strip->IsColumnBuilt(column))
                return false;
        return true;
    })) << "the overview is whole";
}

// Ejects deck A's song, lets the song's file go when `held` (another reader had it open) and waits for the
// tag writer.
void EjectAndWrite(CSongInfo* song, bool held = false)
{
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false));
    if (held)
        song->EndFileAccess();
    ASSERT_TRUE(apptest::TickUntil([&] {
        return !gSongWriterManager->IsSongQueued(song) && gSongWriterManager->GetPendingCount() == 0;
    })) << "the tag writer finishes";
}

// An MP3's first load walks its frames and stores the index in the file once (with the overview the deck
// drew); loading it again after the deck let it go takes the stored index and leaves the file alone. So
// too when an edit of the song waits for its file (another reader has it open) from before the load until
// after the eject.
TEST_F(KeptSettingsApp, AnMp3StoresItsFrameIndexOnceAndALoadAgainLeavesTheFileAlone)
{
    for (const bool editWaits : {false, true}) {
        SCOPED_TRACE(editWaits ? "an edit waits from before the load" : "nothing else waits");
        const std::string path = WriteMp3(home.root + (editWaits ? "/Music/edited.mp3" : "/Music/again.mp3"), 4);
        ASSERT_FALSE(path.empty()) << "sox and lame are needed";
        if (!running)
            Start();
        CSongInfo* song = DroppedOnTheLibrary(path);
        ASSERT_NE(song, nullptr) << "the dropped song joins the library";
        if (editWaits) {
            song->BeginFileAccess();
            song->SetLabelColor(0xCC3300, true);
            ASSERT_TRUE(gSongWriterManager->IsSongQueued(song)) << "the colour waits for the file";
        }
        LoadKnown(song);
        EjectAndWrite(song, editWaits);
        const std::string objects = StoredObjects(path);
        EXPECT_NE(objects.find("'Vorlan Offsets_'"), std::string::npos)
            << "the first load stores the index: " << objects;
        EXPECT_NE(objects.find("'Vorlan Overview'"), std::string::npos) << "and the overview: " << objects;
        const auto stored = FileStamp(path);
        const double length = song->GetLengthMs();

        for (int load = 2; load <= 3; ++load) {
            SCOPED_TRACE(load);
            LoadKnown(song);
            EjectAndWrite(song);
            EXPECT_EQ(FileStamp(path), stored) << "a load of a file that holds its index rewrote the file";
            EXPECT_EQ(song->GetLengthMs(), length);
        }
        if (editWaits) {
            EXPECT_EQ(song->GetLabelColor(), 0xCC3300u) << "the edit is kept";
        }
    }
}

}  // namespace
