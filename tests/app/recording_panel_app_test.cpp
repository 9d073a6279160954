// The recording panel and the keyboard in the running program, driven as a DJ drives it: clicks go
// through the application object's mouse handlers and keys through its key handlers in the order the
// window delivers them (the key, then the text it types). The REC button starts a take and stops it,
// one take a click and one file a take; opening the panel or recording leaves the keyboard with the
// decks; while an edit box has the keyboard every key types into it and none reaches a deck; a
// controller's connection applies the panel's record source to the recorder again.

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "audio/native_mixer.h"
#include "audio/recording_manager.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_receiver.h"
#include "controls/supported_controllers.h"
#include "deck/deck_manager.h"
#include "foundation/support_folder.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "library/database_manager.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/library/gui_smart_crate_editor.h"
#include "tests/support/temp_folder.h"

namespace {

using apptest::Centre;
using apptest::Settle;
using apptest::TickUntil;

// Virtual key codes and modifier bits as the window hands them over.
constexpr int kShiftMod = 0x200;
constexpr int kControlMod = 0x1000;
constexpr int kArtistField = 2;  // the smart-crate field menu's "artist": a rule that takes text

void Click(CGUIElement* element)
{
    ASSERT_NE(element, nullptr);
    const GUIPoint at = Centre(element->GetBounds());
    gScratch->MouseDown(at.h, at.v, 0);
    gScratch->MouseUp(at.h, at.v);
    Settle();
}

// One key as the window delivers it: the key, then (unless the key was taken as a shortcut) the text
// it types, then its release.
void Press(int keyCode, char16_t typed, int modifiers)
{
    const bool taken = gScratch->HandleShortcutKey(keyCode, modifiers, false);
    if (!taken && typed)
        gScratch->HandleCharacter(typed, modifiers);
    gScratch->HandleKeyUp(keyCode, modifiers);
    Settle();
}

// Every deck, sampler and library event a key could send.
class DeckEvents : public CUserIOMessageReceiver {
public:
    DeckEvents() : CUserIOMessageReceiver(0, nullptr)
    {
        for (int event : kEvents)
            RegisterUserIOReceiver(event, this, -1, 0);
    }
    ~DeckEvents() override
    {
        for (int event : kEvents)
            UnregisterUserIOReceiver(event, this, -1, 0);
    }
    bool Handle(int event, UserIO_MessageData*) override
    {
        seen.push_back(event);
        return false;
    }
    std::vector<int> seen;

private:
    static constexpr int kEvents[] = {kPlayPause,     kReversePlay, kCensor,         kPitchBendUp,
                                      kPitchBendDown, kCuePoint,    kPitchNudgeDown, kPitchNudgeUp,
                                      kPrevTrack,     kNextTrack,   kEjectTrack,     kScrollLibrarySelector};
};

// The library's and the recorder's messages a key could send.
class AppMessages : public CMessageReceiver {
public:
    AppMessages()
    {
        for (int id : kIds)
            RegisterForAppMessage(id, this);
    }
    ~AppMessages() override
    {
        for (int id : kIds)
            UnregisterFromAppMessage(id, this);
    }
    bool Receive(int message, intptr_t, void*) override
    {
        seen.push_back(message);
        return false;
    }
    std::vector<int> seen;

private:
    static constexpr int kIds[] = {kLocateTrack, kToggleAudioRecord, kGotoExit};
};

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

int CountLines(const std::string& text, const std::string& start)
{
    int n = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
        ++n;
    return n;
}

std::u16string TitleOf(CSongInfo* song)
{
    const char16_t* title = song->GetFieldValue(kFieldTitle);
    return title ? title : u"";
}

// The library's tag reader has read every file queued for it.
class TagReadsDone : public CMessageReceiver {
public:
    TagReadsDone() { RegisterForAppMessage(kFinishedRescanningTags, this); }
    ~TagReadsDone() override { UnregisterFromAppMessage(kFinishedRescanningTags, this); }
    bool Receive(int, intptr_t, void*) override
    {
        done = true;
        return false;
    }
    bool done = false;
};

class RecordingPanelApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        ASSERT_NO_FATAL_FAILURE(FindPanel());
        char* support = GetSupportFolderPath().ToUTF8();
        supportFolder = support;
        delete[] support;
    }
    void TearDown() override
    {
        ShutdownApplication();
        ShutdownPlatformLayer();
        ShutdownProcessServices();
    }
    // The program quits, and (after `between`, while no part of it runs) starts again.
    void Restart(const std::function<void()>& between = {})
    {
        ShutdownApplication();
        ShutdownProcessServices();
        if (between)
            between();
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        ASSERT_NO_FATAL_FAILURE(FindPanel());
    }
    void FindPanel()
    {
        Settle();
        panel = dynamic_cast<CGUIRecordingManager*>(gLayoutManager->FindElement(u"Recording Manager"));
        ASSERT_NE(panel, nullptr);
        recorder = panel->GetRecorder();
        ASSERT_NE(recorder, nullptr);
    }
    void OpenRecordPanel()
    {
        Click(gLayoutManager->FindElement(u"Record Panel Button"));
        ASSERT_TRUE(panel->IsVisible() && panel->IsAttached());
        ASSERT_TRUE(panel->GetRecordButton()->IsAttached());
    }
    // The typing the keyboard does now goes into no edit box.
    bool KeysGoToTheDecks()
    {
        CGUIElement* target = GetGUIHooks().GetModalElement();
        if (!target && gKeyboardFocusManager)
            target = gKeyboardFocusManager->GetFocusedElement();
        return !target || !target->WantsFocus();
    }
    std::vector<std::string> Takes() const { return FilesIn(supportFolder + "/Recording temp"); }
    std::string TakePath(int number) const
    {
        const bool wav = recorder->GetFileFormat() == CRecordingManager::kFileFormatWav;
        return supportFolder + "/Recording temp/Vorlan Recording " + std::to_string(number) + (wav ? ".wav" : ".aif");
    }

    apptest::ScratchHome home;
    CGUIRecordingManager* panel = nullptr;
    CRecordingManager* recorder = nullptr;
    std::string supportFolder;

private:
    platform::PlatformCanvas m_canvas{1024, 700};
};

}  // namespace

TEST_F(RecordingPanelApp, EachClickOnRecStartsOrStopsOneTakeAndTheKeysStayWithTheDecks)
{
    DeckEvents events;
    OpenRecordPanel();
    EXPECT_TRUE(KeysGoToTheDecks()) << "opening the panel takes no keyboard";
    CGUIButton* rec = panel->GetRecordButton();
    CGUIEditBox* name = panel->GetNameBox();

    std::vector<std::string> contents;
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        // The name box has the keyboard when REC is clicked (the DJ typed there, or stopped the last
        // take): the click that leaves it is no Return, and saves (and so ends) nothing.
        Click(name);
        ASSERT_FALSE(KeysGoToTheDecks());
        Click(rec);
        ASSERT_TRUE(recorder->IsRecording()) << "the click starts a take";
        EXPECT_TRUE(rec->GetState());
        ASSERT_EQ(Takes().size(), size_t(take)) << "one new file";
        EXPECT_TRUE(KeysGoToTheDecks()) << "recording leaves the keyboard where it was";
        events.seen.clear();
        Press(13, u'W', kShiftMod);  // Shift+W: play/pause on the left deck
        EXPECT_EQ(events.seen, std::vector<int>({kPlayPause}));
        EXPECT_EQ(name->Text(), u"");

        const std::vector<uint8_t> pcm(6 * 441, uint8_t(take));
        recorder->PushSamples(recorder->GetFormatCode(), recorder->GetSource(), pcm.data(), 441, 2,
                              recorder->GetFormatCode() == 2 ? 24 : 16);
        Click(name);
        Click(rec);
        ASSERT_FALSE(recorder->IsRecording()) << "the next click stops it, and starts nothing";
        EXPECT_FALSE(rec->GetState());
        EXPECT_EQ(Takes().size(), size_t(take));
        EXPECT_TRUE(recorder->HasUnsavedTake());
        contents.push_back(ReadTextFile(TakePath(take)));
        EXPECT_GT(contents.back().size(), 441u * 4) << "the take holds what was recorded";
    }
    // Each take kept its own file, unsaved and whole.
    for (int take = 1; take <= 3; ++take)
        EXPECT_TRUE(ReadTextFile(TakePath(take)) == contents[size_t(take - 1)]) << "take " << take;
    const std::string log = ReadTextFile(supportFolder + "/MicManager.log");
    EXPECT_EQ(CountLines(log, "Recording started"), 3) << log;

    // A take stopped with REC is named next: the name box has the keyboard, and Shift types there too.
    EXPECT_FALSE(KeysGoToTheDecks());
    events.seen.clear();
    Press(13, u'W', kShiftMod);
    EXPECT_EQ(name->Text(), u"W");
    EXPECT_TRUE(events.seen.empty());
}

// Control+N starts a take and stops it again, as REC does; the REC lamp shows it.
TEST_F(RecordingPanelApp, ControlNStartsAndStopsATake)
{
    CGUIButton* rec = panel->GetRecordButton();
    Press(45, u'n', kControlMod);
    ASSERT_TRUE(recorder->IsRecording()) << "the first Control+N starts a take";
    EXPECT_TRUE(rec->GetState());
    Press(45, u'n', kControlMod);
    EXPECT_FALSE(recorder->IsRecording()) << "the next one stops it";
    EXPECT_FALSE(rec->GetState());
}

// Shift+Left while the recording row has the keyboard and a take runs: the take ends and plays on
// the left deck.
TEST_F(RecordingPanelApp, ShiftLeftOnTheRecordingRowLoadsTheRunningTakeOntoTheLeftDeck)
{
    OpenRecordPanel();
    Press(45, u'n', kControlMod);
    ASSERT_TRUE(recorder->IsRecording());
    const std::vector<uint8_t> pcm(6 * 4410, uint8_t(3));
    recorder->PushSamples(recorder->GetFormatCode(), recorder->GetSource(), pcm.data(), 4410, 2,
                          recorder->GetFormatCode() == 2 ? 24 : 16);
    gKeyboardFocusManager->SetFocus(panel);
    Press(123, 0, kShiftMod);
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_FALSE(panel->GetRecordButton()->GetState());
    CSongInfo* song = gDeckManager->GetSongInfo(gDeckManager->GetActiveDeck(0));
    ASSERT_NE(song, nullptr) << "the take is on the left deck";
    EXPECT_EQ(CWideString(CSongInfo::GetFullPath(song)), recorder->GetLastRecording());
}

// The program quits with takes unsaved: the next run keeps them, offers the last one (the take lamp
// shows a take waiting, SAVE saves it) and records its first take into a file of its own.
TEST_F(RecordingPanelApp, TakesLeftUnsavedAreKeptAndOfferedByTheNextRun)
{
    OpenRecordPanel();
    std::vector<std::string> contents;
    for (int take = 1; take <= 2; ++take) {
        Click(panel->GetRecordButton());
        ASSERT_TRUE(recorder->IsRecording());
        const std::vector<uint8_t> pcm(6 * 441 * take, uint8_t(take));
        recorder->PushSamples(recorder->GetFormatCode(), recorder->GetSource(), pcm.data(), 441 * take, 2,
                              recorder->GetFormatCode() == 2 ? 24 : 16);
        Click(panel->GetRecordButton());
        ASSERT_FALSE(recorder->IsRecording());
        contents.push_back(ReadTextFile(TakePath(take)));
    }
    const int lastTakeMs = int(recorder->GetRecordedMs());
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_TRUE(recorder->HasUnsavedTake());
    EXPECT_EQ(panel->GetTakeLamp()->GetState(), 2) << "a take waits to be saved";
    EXPECT_EQ(int(recorder->GetRecordedMs()), lastTakeMs) << "the last take is the one offered";
    OpenRecordPanel();
    Click(panel->GetSaveButton());
    EXPECT_FALSE(recorder->HasUnsavedTake());
    ASSERT_EQ(Takes().size(), 1u);
    EXPECT_TRUE(ReadTextFile(TakePath(1)) == contents[0]) << "the earlier take stays as it was";

    Click(panel->GetRecordButton());
    ASSERT_TRUE(recorder->IsRecording());
    EXPECT_EQ(Takes().size(), 2u) << "a file of its own";
    Click(panel->GetRecordButton());
    EXPECT_TRUE(ReadTextFile(TakePath(1)) == contents[0]);
}

// A take stopped with REC is named in the name box and saved: the library calls it by that name, not
// by the number it was recorded as, also once its own reader has read the file's tags and after a
// restart; the file's own tag carries the name too. It joins the crate "Recorded".
TEST_F(RecordingPanelApp, ASavedTakeIsCalledByTheNameTypedForIt)
{
    OpenRecordPanel();
    Click(panel->GetRecordButton());
    ASSERT_TRUE(recorder->IsRecording());
    const std::vector<uint8_t> pcm(6 * 441, uint8_t(7));
    recorder->PushSamples(recorder->GetFormatCode(), recorder->GetSource(), pcm.data(), 441, 2,
                          recorder->GetFormatCode() == 2 ? 24 : 16);
    Click(panel->GetRecordButton());
    ASSERT_FALSE(recorder->IsRecording());
    ASSERT_FALSE(KeysGoToTheDecks()) << "the name box has the keyboard";
    const struct {
        int code;
        char16_t typed;
        int modifiers;
    } keys[] = {{37, u'L', kShiftMod}, {0, u'a', 0},         {1, u's', 0},  {17, u't', 0},
                {49, u' ', 0},         {1, u'S', kShiftMod}, {14, u'e', 0}, {17, u't', 0}};
    for (const auto& k : keys)
        Press(k.code, k.typed, k.modifiers);
    ASSERT_EQ(panel->GetNameBox()->Text(), u"Last Set");
    TagReadsDone reads;
    Click(panel->GetSaveButton());

    // The program records AIFF unless told otherwise: a take with a tag of its own, holding its number.
    ASSERT_EQ(recorder->GetFileFormat(), CRecordingManager::kFileFormatAiff);
    const std::string saved = supportFolder + "/Recording/Last Set.aif";
    ASSERT_FALSE(ReadTextFile(saved).empty()) << saved;
    EXPECT_TRUE(Takes().empty());
    const std::u16string path = CWideString(saved.c_str()).GetString();
    CSongInfo* song = gDatabaseManager->FindSongInfo(path.c_str());
    ASSERT_NE(song, nullptr) << "the take is in the library";
    EXPECT_EQ(TitleOf(song), u"Last Set");
    EXPECT_TRUE(song->IsTrackLooping()) << "a take repeats as a whole";
    // The library reads the new file's tags on its own thread, whenever that thread gets to it.
    ASSERT_TRUE(TickUntil([&] { return reads.done && !gDatabaseManager->GetSongDatabase()->IsTagReadQueued(song); }));
    EXPECT_EQ(TitleOf(song), u"Last Set") << "after the library read the file";

    std::string fileTitle;
    ASSERT_NO_FATAL_FAILURE(Restart([&] {
        fileTitle = nuvio_test::Capture("/usr/bin/python3 -c \"import mutagen,sys; "
                                        "print(mutagen.File(sys.argv[1]).tags['TIT2'].text[0])\" '" +
                                        saved + "' 2>&1");
    }));
    EXPECT_EQ(fileTitle, "Last Set\n") << "the file's own tag";
    ASSERT_TRUE(TickUntil(apptest::LibraryDrivesLoaded));
    song = gDatabaseManager->FindSongInfo(path.c_str());
    ASSERT_NE(song, nullptr) << "the take is in the library after a restart";
    EXPECT_EQ(TitleOf(song), u"Last Set") << "after a restart";
    EXPECT_TRUE(song->IsTrackLooping()) << "after a restart";
}

// The keys a DJ types into an edit box, with and without modifiers: each types its letter or is the
// box's own, and none reaches a deck, the sampler or the library. The smart-crate editor's rule box
// has the keyboard inside a window over the main screen.
TEST_F(RecordingPanelApp, AnEditBoxWithTheKeyboardKeepsEveryKey)
{
    Click(gLayoutManager->FindElement(u"Add Smart Crate Button"));
    auto* editor = dynamic_cast<CGUISmartCrateEditPopup*>(GetGUIHooks().GetModalElement());
    ASSERT_NE(editor, nullptr);
    Click(editor->GetAddRule());
    ASSERT_EQ(editor->GetRuleCount(), 1);
    CGUISmartCrateRule* rule = editor->GetRule(0);
    rule->ChooseField(kArtistField);
    Settle();
    Click(rule->GetValueBox());
    ASSERT_FALSE(KeysGoToTheDecks());

    DeckEvents events;
    AppMessages messages;
    struct Key {
        int code;
        char16_t typed;
        int modifiers;
    } keys[] = {
        {38, u'J', kShiftMod},  // Shift+J: deck B's censor
        {31, u'o', 0},         {32, u'u', 0}, {15, u'r', 0}, {45, u'n', 0},
        {14, u'e', 0},         {16, u'y', 0}, {49, u' ', 0},  // Space: play/pause without a controller
        {13, u'W', kShiftMod},                                // Shift+W: deck A's play
        {6, u'z', 0},                                         // Z: a sampler slot
        {18, u'!', kShiftMod},                                // Shift+1: a cue point
    };
    for (const Key& k : keys)
        Press(k.code, k.typed, k.modifiers);
    // Control with arrows and letters: the library's and the decks' shortcuts.
    Press(125, 0, kControlMod | kShiftMod);  // scroll the library
    Press(124, 0, kControlMod | kShiftMod);  // load deck B from deck A
    Press(37, 12, kControlMod);              // Ctrl+L: locate the deck's track
    Press(123, 0, 0x800 | kShiftMod);        // Option+Shift+Left: eject
    EXPECT_EQ(rule->GetValue(), u"Journey Wz!");
    EXPECT_TRUE(events.seen.empty()) << "first: " << (events.seen.empty() ? 0 : events.seen.front());
    EXPECT_TRUE(messages.seen.empty());
}

// A connection builds the controller's graph: the record source and depth the panel has ticked reach
// the recorder again, whatever it was set to before.
TEST_F(RecordingPanelApp, AConnectionAppliesThePanelsRecordSource)
{
    auto* depth = dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Record Bit Depth"));
    ASSERT_NE(depth, nullptr);
    depth->SelectIndex(1);  // "24 Bit"
    SendAppMessage(kRecordBitDepthMenu, 0, nullptr);
    ASSERT_EQ(recorder->GetFormatCode(), 2);
    recorder->SetSource(1, 3);

    CNativeMixer* mixer = CNativeMixer::Get();
    ASSERT_NE(mixer, nullptr);
    const AudioControllerRow* row = GetSupportedAudioControllerRows();
    ASSERT_NE(row, nullptr);
    // Only the mixer hears the mode message: no other part of the program applies the source.
    mixer->Receive(row->modeMessage, 0, nullptr);
    EXPECT_EQ(recorder->GetSource(), 0) << "the ticked \"mix\"";
    EXPECT_EQ(recorder->GetFormatCode(), 2) << "with the chosen depth";
}

// A take stopped with REC is named and saved with Return: the take is saved under that name, and the
// keyboard goes back to the decks (the next Shift+W plays deck A and types nothing into the box).
TEST_F(RecordingPanelApp, ReturnInTheNameBoxSavesTheTakeAndGivesTheKeysBackToTheDecks)
{
    DeckEvents events;
    OpenRecordPanel();
    Click(panel->GetRecordButton());
    ASSERT_TRUE(recorder->IsRecording());
    const std::vector<uint8_t> pcm(6 * 441, uint8_t(5));
    recorder->PushSamples(recorder->GetFormatCode(), recorder->GetSource(), pcm.data(), 441, 2,
                          recorder->GetFormatCode() == 2 ? 24 : 16);
    Click(panel->GetRecordButton());
    ASSERT_FALSE(recorder->IsRecording());
    ASSERT_FALSE(KeysGoToTheDecks()) << "the name box has the keyboard";
    events.seen.clear();
    for (const auto& [code, typed] : {std::pair{8, u'c'}, std::pair{31, u'o'}, std::pair{45, u'n'}})
        Press(code, typed, 0);
    Press(36, u'\r', 0);  // Return
    EXPECT_TRUE(events.seen.empty()) << "the name and its Return reach no deck";

    const std::string saved = supportFolder + "/Recording/con" +
                              (recorder->GetFileFormat() == CRecordingManager::kFileFormatWav ? ".wav" : ".aif");
    EXPECT_FALSE(ReadTextFile(saved).empty()) << saved;
    EXPECT_EQ(panel->GetNameBox()->Text(), u"");
    EXPECT_TRUE(KeysGoToTheDecks()) << "the box keeps the keyboard after the take is saved";
    events.seen.clear();
    Press(13, u'W', kShiftMod);
    EXPECT_EQ(events.seen, std::vector<int>({kPlayPause}));
    EXPECT_EQ(panel->GetNameBox()->Text(), u"");
}

// A controller mode whose record menu offers the aux and the mic, while the program's graph (the
// computer's output: four decks, no device input) has neither: REC with "mic" ticked starts no take
// and the status line says why; with "mix" ticked it records.
TEST_F(RecordingPanelApp, RecRefusesASourceTheRunningGraphCannotFeed)
{
    OpenRecordPanel();
    SendAppMessage(kChangeModeRequest, kVCI300Mode, nullptr);
    Settle();
    auto* menu = dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Record Input Select Menu"));
    ASSERT_NE(menu, nullptr);
    menu->SetItemTicked(u"mic", true);
    SendAppMessage(kRecordInputSelectMenu, 0, nullptr);
    ASSERT_EQ(recorder->GetSource(), 2);
    auto* line = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(line, nullptr);
    ASSERT_NE(gStatusBarManager, nullptr);

    Click(panel->GetRecordButton());
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_FALSE(panel->GetRecordButton()->GetState());
    EXPECT_TRUE(Takes().empty()) << "no empty take is made";
    gStatusBarManager->Run();
    EXPECT_EQ(line->GetMessage(), u"Recording could not start: this audio setup has no mic input");

    menu->SetItemTicked(u"mix", true);
    SendAppMessage(kRecordInputSelectMenu, 0, nullptr);
    ASSERT_EQ(recorder->GetSource(), 0);
    Click(panel->GetRecordButton());
    EXPECT_TRUE(recorder->IsRecording());
    Click(panel->GetRecordButton());
}
