// The music library's commands: removing, recycling and refreshing songs, drops on the library
// buttons, delete protection, iTunes and lost files, the library's side panels and tabs, and the
// library commands of controller mappings (which act like keys).
#include "app/scratch_library.h"
#include "bus/message_object.h"

#include "app/scratch.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "app/drop_and_power.h"
#include "app/startup_services.h"
#include "foundation/clock.h"
#include "foundation/container_list.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "formats/audio_cd.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the state of "Browse Button" to its setting.
const char16_t kBrowseKey[] = u"browse";

}  // namespace

CScratchLibraryCommands::CScratchLibraryCommands(CScratch& app) : CScratchPart(app) {}

// Switches off each named button and, for the sample player, also asks for its widget to be
// toggled. The list must leave out the button of the panel being opened, or the caller would
// switch off its own lamp.
void CScratchLibraryCommands::SetLibraryPanelButtons(const char* const* offButtons, int count)
{
    for (int i = 0; i < count; ++i) {
        // The sample player's area is its panel: the panel closes with its lamp.
        const bool samplePlayer = std::strcmp(offButtons[i], "Sample Player Button") == 0;
        // The lamp has to be read before the next line puts it out. Only a lamp that was lit sends
        // the message, so a sample player that is already closed gets no second request.
        const bool wasOn = samplePlayer && ButtonState(offButtons[i], false);
        SetButton(offButtons[i], false);
        if (wasOn)
            SendAppMessage(kOpenSamplePlayerWidget, 0, this);
    }
}

// Offers the message to the four handlers in turn. The || stops at the first one that returns
// true, so a message handled early never reaches the later ones. The return value says the message
// was known, while *result carries the answer for its sender. A handler that leaves *result alone
// therefore answers false, as kImportFinished does although it is handled.
bool CScratchLibraryCommands::ReceiveLibraryMessage(int message, intptr_t value, void* sender, bool* result)
{
    *result = false;
    return ReceiveLibraryCommand(message, value, sender, result) ||
           ReceiveITunesMessage(message, value, sender, result) ||
           ReceiveLibraryViewMessage(message, value, sender, result) ||
           ReceiveControllerLibraryMessage(message, value, sender, result);
}

// The value means something different in each case: a deck number, a signed count, a press flag,
// or a pointer to an object or to a bool that the sender wants filled in. Check the case before
// sending a message with a new kind of value.
bool CScratchLibraryCommands::ReceiveLibraryCommand(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kImportFinished:
        AnalyseNewSongs();  // new songs (and those whose tags were read again) get their analysis
        return true;
    case kLoadSong:
        *result = true;
        // Loading works only on screen 1 with the library element present. Elsewhere the request
        // is dropped, yet *result is already true, so the sender can't tell the difference.
        if (GetCurrentScreen() == 1 && Find("Main Library")) {
            // The focus moves to the track list before the selected song goes to the deck given in
            // the value.
            m_gui->LibraryFocusTrackList();
            m_gui->LibraryLoadSelectedToDeck(int(value));
        }
        return true;
    case kRemoveSongs:
    case kRecycleSongs:
        // Both messages share one routine. Only the recycle flag differs, and with it the file of
        // each removed song goes to the trash as well.
        RemoveSongs(MessageObject<CContainerList>(value), sender, message == kRecycleSongs);
        *result = true;
        return true;
    case kRemoveAudioCD:
        // The library screen drops the disc's row; other receivers may still answer.
        ReleaseEjectedDisc(MessageObject<CAudioCD>(value));
        // Returning false sends the message on through the iTunes, view and controller handlers,
        // and CScratch::Receive then answers false.
        return false;
    case kRemoveAllSongs:
        *result = true;
        // Without a database there is nothing to remove, so the decks and sample slots keep what
        // they hold.
        if (!m_library->HasDatabase())
            return true;
        // Decks and sample slots are emptied first, so that none of them still holds a song when
        // the library drops its songs. Keep this order.
        m_decks->EjectAllDecks();
        m_decks->SamplePlayerUnloadAll();
        m_library->ForgetAllSongs();
        m_library->RemoveAllSongs();
        return true;
    case kRefreshLibrary:
        // The press of the refresh: the database keeps no list of songs changed since they were read, so
        // there is nothing to re-read here; the release that follows re-reads every library song.
        *result = m_library->HasDatabase();
        return true;
    case kRefreshLibraryButton:
        if (value)
            SendAppMessage(kRefreshLibrary, 0, this);
        else
            m_library->RefreshLibrary();
        *result = true;
        return true;
    case kCGUIButtonDrop:
        // The value is the drag and the sender is the button it was dropped on.
        OnButtonDrop(MessageObject<CGUIDragonDrop>(value), sender);
        *result = true;
        return true;
    case kFinishedRescanningTags:
        SetButton("Rescan id3 Tags Button", false);
        *result = true;
        return true;
    case kQueryDeleteMode:
        // The value points to the sender's own bool, which is filled in place. *result tells
        // whether an answer was written, so a null pointer gives false and leaves nothing to read.
        if (value)
            *MessageObject<bool>(value) = !ButtonState("Protect Library Button", false);
        *result = value != 0;
        return true;
    case kShowCtrlDeleteMessage:
        SetStatusBarText(u"Press ctrl-delete to delete", false, 0, 3000);
        *result = true;
        return true;
    case kShowProtectLibraryMessage:
        SetStatusBarText(u"You cannot edit or delete while 'protect library' is on", false, 0, 3000);
        *result = true;
        return true;
    case kQueuryFilterImport:
        if (value) {
            // The answer is true, meaning the import is filtered, only while the button exists and
            // is unlit. A lit or absent button gives false.
            CGUIElement* button = Find("Show All File Types Button");
            *MessageObject<bool>(value) = button ? !m_gui->GetState(button) : false;
        }
        *result = true;
        return true;
    case kClearRecentlyPlayed:
        // The lit button is the request itself. It is put out once the library, the table and the
        // playlists have followed, so a message that arrives while it is unlit clears nothing.
        if (ButtonState("Clear Recently Played Button")) {
            m_library->ClearRecentlyPlayed();
            m_gui->ClearHistoryTable();
            SendAppMessage(kUpdateVisiblePlaylists, 0, this);
            SetButton("Clear Recently Played Button", false);
        }
        return true;
    case kLocateTrack:
        // A null song or a hidden library makes this do nothing, though the message still counts
        // as answered.
        if (IsMainLibraryShown() && value)
            m_gui->LibraryLocateSong(MessageObject<CSongInfo>(value));
        *result = true;
        return true;
    // Scrolls by sending arrow keys, so the track list needs the focus first or the keys would
    // land in another widget. The sign gives the direction and the size gives the number of keys:
    // -3 sends key 126 (up) three times, 2 sends key 125 (down) twice, and 0 only moves the focus.
    case kTrackScroll: {
        m_gui->LibraryFocusTrackList();
        const int count = int(value);
        for (int i = 0; i < (count < 0 ? -count : count); ++i)
            SendKeyToFocus(count < 0 ? 126 : 125, 0);
        return true;
    }
    case kSearchMenu: {
        bool flags[32] = {};
        const int count = m_gui->GetSearchMenuFlags(flags, 32);
        // Fewer than eleven flags means the menu is not complete enough to use, and the search
        // columns stay as they were.
        if (count > 10 && Find("Main Library")) {
            // The menu's ten first items, the video track (no item), then its year and key items.
            bool columns[13] = {};
            for (int i = 0; i < 10; ++i)
                columns[i] = flags[i];
            columns[10] = false;
            // Past the gap at column 10 the menu's items sit one place further on: flag 10 goes to
            // column 11 and flag 11 to column 12. With a count of exactly 11 the second step is
            // skipped and column 12 keeps its false.
            for (int i = 10; i < 12 && i < count; ++i)
                columns[i + 1] = flags[i];
            m_gui->LibrarySetSearchColumns(columns, 13);
        }
        return true;
    }
    case kAddCrate:
        // The button works as a one-shot: it must be lit for anything to happen and is put out
        // before the crate is made, so one press gives one crate.
        if (CGUIElement* button = Find("Add Crate Button"); button && m_gui->GetState(button)) {
            m_gui->SetState(button, false);
            // Only a button that is on screen is drawn again. For a hidden or detached one the
            // changed state is enough.
            if (m_gui->IsVisible(button) && m_gui->IsAttached(button))
                m_gui->Redraw(button);
            m_library->AddCrate();
            PostAppMessage(kChangedCrates, 0, this);
        }
        return true;
    case kAddSmartCrate:
        // Works like the plain crate button above, except that no crate is made here: the message
        // only opens the popup.
        if (CGUIElement* button = Find("Add Smart Crate Button"); button && m_gui->GetState(button)) {
            m_gui->SetState(button, false);
            if (m_gui->IsVisible(button) && m_gui->IsAttached(button))
                m_gui->Redraw(button);
            SendAppMessage(kSmartCratePopup, 0, this);
        }
        return true;
    default:
        return false;
    }
}

// The cases that use the iTunes task or the relocator check first that it exists. Without it the
// message is still reported as handled, so no later handler sees it.
bool CScratchLibraryCommands::ReceiveITunesMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kExchangeiTunesList:
        if (m_library->HasiTunesTask()) {
            // The reload runs whether or not the button is lit and is given its state. The smart
            // crates are refreshed afterwards, so that they are worked out from the new list.
            m_library->ReloadiTunes(ButtonState("Use iTunes Button"));
            SendAppMessage(kRefreshAllSmartCrates, 0, this);
        }
        return true;
    case kReImportiTunes:
        *result = true;
        if (m_library->HasiTunesTask()) {
            // Only the import depends on the button. The smart crates are refreshed in either
            // case.
            if (ButtonState("Use iTunes Button"))
                m_library->ReimportiTunes();
            SendAppMessage(kRefreshAllSmartCrates, 0, this);
        }
        return true;
    case kiTunesButton:
        if (CGUIElement* button = Find("Use iTunes Button")) {
            // The state is read once, so the library and the analytics event get the same value.
            // The setting is then written and synchronized at once.
            const bool on = m_gui->GetState(button);
            m_library->SetiTunesEnabled(on);
            m_hardware->SendAnalyticsEvent("Library", "Library Uses iTunes", on ? "true" : "false", -1);
            m_gui->WritePreference(button, u"Library_iTunes_Read_Library", 1);
            SynchronizePreferences();
        }
        return true;
    case kRelocateLostFilesStop:
        SetButton("Relocate Lost Files Button", false);
        return true;
    case kRelocateLostFilesButton: {
        CGUIElement* button = Find("Relocate Lost Files Button");
        if (!button || !m_library->HasRelocator())
            return true;
        // A running search is stopped before the button is looked at: if it is lit a fresh search
        // starts, and if it is unlit the search stays stopped. The null argument means no folder
        // was given, whereas OnButtonDrop passes the dropped one.
        if (m_library->IsRelocatorRunning()) {
            m_library->StopRelocator();
            if (m_gui->GetState(button))
                m_library->StartRelocator(nullptr);
        } else {
            m_library->StartRelocator(nullptr);
        }
        return true;
    }
    default:
        return false;
    }
}

// Two kinds of message meet here. The toggles, such as kBrowseToggle and kFinderMode, come after a
// button has changed and read its state. The modes, such as kFilesMode and kBrowseFocusMode, set
// the panels and buttons themselves whatever their state was. Both must leave panels, panel
// buttons and tab buttons in agreement.
bool CScratchLibraryCommands::ReceiveLibraryViewMessage(int message, intptr_t value, void* sender, bool* result)
{
    // Stores the present state of the Browse button, so a case that may put this button out has to
    // call it afterwards, or the old state would be saved. The mode cases don't call it.
    auto writeBrowse = [&] {
        if (CGUIElement* browse = Find("Browse Button"))
            m_gui->WritePreference(browse, kBrowseKey, 0);
    };
    // Sets all five tab buttons in one call, so no lamp of an earlier view can stay lit. A new tab
    // has to be added here and to each call.
    auto tabs = [&](bool files, bool browseFocus, bool crates, bool cratesToggle, bool prepareNS7) {
        SetButton("Files Button", files);
        SetButton("Browse Focus Button", browseFocus);
        SetButton("Crates Button", crates);
        SetButton("Crates Toggle Button", cratesToggle);
        SetButton("Prepare Button NS7", prepareNS7);
    };
    switch (message) {
    case kIsBrowsePanelOpen:
        // The sender may pass null, in which case nothing is written although *result is true.
        if (value)
            *MessageObject<bool>(value) = ButtonState("Browse Button", false);
        *result = true;
        return true;
    case kOpenBrowsePanel:
    case kCloseBrowsePanel:
        // The button is set before kBrowseToggle is sent, because that handler takes the wanted
        // state from the button.
        SetButton("Browse Button", message == kOpenBrowsePanel);
        SendAppMessage(kBrowseToggle, 0, this);
        *result = true;
        return true;
    case kBrowseToggle: {
        // Saving and switching need both the library and the button. Without either one the toggle
        // changes nothing.
        if (!Find("Main Library") || !Find("Browse Button"))
            return true;
        // Saving before the other buttons go out is fine in this case, because the list below does
        // not name the Browse button.
        writeBrowse();
        static const char* const kOff[6] = {"Import Button",   "Recently Played Button", "Prepare Button",
                                            "Hardware Button", "Video Button",           "Sample Player Button"};
        SetLibraryPanelButtons(kOff, 6);
        if (ButtonState("Browse Button"))
            SendAppMessage(kFocusOnBrowsePanel, 0, this);
        return true;
    }
    case kFinderMode: {
        // The button decides both ways: lit shows the files panel and lights the Files tab, unlit
        // hides the panel and goes back to the Crates tab.
        const bool import = ButtonState("Import Button");
        m_gui->LibraryShowPanel(kFilesPanel, import);
        static const char* const kOff[6] = {"Browse Button",   "Recently Played Button", "Prepare Button",
                                            "Hardware Button", "Video Button",           "Sample Player Button"};
        SetLibraryPanelButtons(kOff, 6);
        if (import)
            SendAppMessage(kFocusOnImportPanel, 0, this);
        tabs(import, false, !import, false, false);
        // The list above has just put out the Browse button, so this saves it as closed.
        writeBrowse();
        return true;
    }
    case kRecentlyPlayedMode: {
        // Follows the pattern of kFinderMode with the history panel. There is no tab for it, so
        // all five tab buttons are off while it is open, and Crates lights when it closes.
        const bool recent = ButtonState("Recently Played Button");
        m_gui->LibraryShowPanel(kHistoryPanel, recent);
        static const char* const kOff[6] = {"Browse Button",   "Import Button", "Prepare Button",
                                            "Hardware Button", "Video Button",  "Sample Player Button"};
        SetLibraryPanelButtons(kOff, 6);
        tabs(false, false, !recent, false, false);
        if (recent)
            SendAppMessage(kFocusOnRecentlyPlayed, 0, this);
        writeBrowse();
        return true;
    }
    case kTrackStackMode: {
        // The Prepare button and its NS7 twin are kept equal here. No focus message is sent,
        // unlike in kPrepareMode.
        const bool prepare = ButtonState("Prepare Button");
        m_gui->LibraryShowPanel(kPreparePanel, prepare);
        static const char* const kOff[6] = {"Recently Played Button", "Browse Button", "Import Button",
                                            "Hardware Button",        "Video Button",  "Sample Player Button"};
        SetLibraryPanelButtons(kOff, 6);
        tabs(false, false, !prepare, false, prepare);
        writeBrowse();
        return true;
    }
    // Opens the prepare list whatever the button showed before, hides the other two panels, and
    // gives the track list the focus.
    case kPrepareMode:
        m_gui->LibraryShowPanel(kFilesPanel, false);
        m_gui->LibraryShowPanel(kPreparePanel, true);
        m_gui->LibraryShowPanel(kHistoryPanel, false);
        SetButton("Recently Played Button", false);
        SetButton("Prepare Button", true);
        SetButton("Browse Button", false);
        SetButton("Import Button", false);
        SendAppMessage(kFocusOnTrackList, 0, this);
        tabs(false, false, false, false, true);
        return true;
    case kDV57PanelMode: {
        // The tab buttons are left alone in this case, so the view that was lit stays lit beside
        // the hardware panel.
        m_gui->LibraryShowPanel(kHardwarePanel, ButtonState("Hardware Button"));
        static const char* const kOff[6] = {"Recently Played Button", "Browse Button", "Import Button",
                                            "Prepare Button",         "Video Button",  "Sample Player Button"};
        SetLibraryPanelButtons(kOff, 6);
        writeBrowse();
        return true;
    }
    case kPlaylistsMode:
    case kCratesMode: {
        m_gui->LibraryShowPanel(kFilesPanel, false);
        m_gui->LibraryShowPanel(kPreparePanel, false);
        m_gui->LibraryShowPanel(kHistoryPanel, false);
        // Only kCratesMode moves the focus: a nonzero value goes to the crates and zero to the
        // track list.
        if (message == kCratesMode) {
            if (value)
                m_gui->LibraryFocusCrates();
            else
                m_gui->LibraryFocusTrackList();
        }
        // This shorter list leaves the hardware, video and sample player buttons as they are, so
        // those panels stay open when the view changes.
        static const char* const kOff[4] = {"Recently Played Button", "Prepare Button", "Browse Button",
                                            "Import Button"};
        SetLibraryPanelButtons(kOff, 4);
        // The toggle lamp is lit for every kPlaylistsMode, but for kCratesMode it follows the
        // value, just as the focus does.
        tabs(false, false, true, message == kPlaylistsMode ? true : value != 0, false);
        return true;
    }
    // Lights the Import button directly instead of reading it, so repeating the message gives the
    // same view again.
    case kFilesMode:
        m_gui->LibraryShowPanel(kFilesPanel, true);
        m_gui->LibraryShowPanel(kPreparePanel, false);
        m_gui->LibraryShowPanel(kHistoryPanel, false);
        SetButton("Recently Played Button", false);
        SetButton("Prepare Button", false);
        SetButton("Browse Button", false);
        SetButton("Import Button", true);
        SendAppMessage(kFocusOnImportPanel, 0, this);
        tabs(true, false, false, false, false);
        return true;
    // Hides the three side panels and leaves Browse as the only lit one of the four buttons set
    // here. The focus message follows once the buttons are right.
    case kBrowseFocusMode:
        m_gui->LibraryShowPanel(kFilesPanel, false);
        m_gui->LibraryShowPanel(kPreparePanel, false);
        m_gui->LibraryShowPanel(kHistoryPanel, false);
        SetButton("Recently Played Button", false);
        SetButton("Prepare Button", false);
        SetButton("Browse Button", true);
        SetButton("Import Button", false);
        SendAppMessage(kFocusOnBrowsePanel, 0, this);
        tabs(false, true, false, false, false);
        return true;
    case kSongContainerMode: {
        m_gui->LibraryShowPanel(kFilesPanel, false);
        m_gui->LibraryShowPanel(kPreparePanel, false);
        m_gui->LibraryShowPanel(kHistoryPanel, false);
        static const char* const kOff[4] = {"Recently Played Button", "Prepare Button", "Browse Button",
                                            "Import Button"};
        SetLibraryPanelButtons(kOff, 4);
        // Looks like kCratesMode with a zero value: the Crates tab is lit, the toggle is off and
        // the track list has the focus.
        tabs(false, false, true, false, false);
        m_gui->LibraryFocusTrackList();
        return true;
    }
    case kToggleAlbumArt:
        if (CGUIElement* button = Find("Display Album Art Button")) {
            // The button has already changed when this arrives, so its state is applied first and
            // then saved.
            m_gui->LibraryShowAlbumArt(m_gui->GetState(button));
            m_gui->WritePreference(button, u"art", 0);
        }
        return true;
    case kGUIToggleDeckAlbumArt:
        if (CGUIElement* button = Find("Display Deck Album Art Button")) {
            // The state travels as the message's value, so the receivers need not look up the
            // button.
            SendAppMessage(kShowAlbumArt, m_gui->GetState(button), this);
            m_gui->WritePreference(button, u"deck_art", 0);
        }
        return true;
    default:
        return false;
    }
}

// Controller messages are turned into the keys and deck calls that do the same job. For most of
// them a nonzero value is the press and zero the release.
bool CScratchLibraryCommands::ReceiveControllerLibraryMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kMidi_Load_Song_Left:
    case kMidi_Load_Song_Right:
        // Only the press loads, so letting go can't load a second time. Keys 123 and 124 are the
        // left and right codes used by the library keys below, sent here with the modifier 0x1000
        // through the shortcut handler.
        if (value)
            HandleShortcutKey(message == kMidi_Load_Song_Left ? 123 : 124, 0x1000, false);
        return true;
    case kMidi_Library_Up:
    case kMidi_Library_Down:
    case kMidi_Library_Left:
    case kMidi_Library_Right: {
        const int key = message == kMidi_Library_Up     ? 126
                        : message == kMidi_Library_Down ? 125
                        : message == kMidi_Library_Left ? 123
                                                        : 124;
        // The release is forwarded as well as the press, so the focused widget sees a complete key
        // stroke and no key stays down.
        if (value)
            SendKeyToFocus(key, 0);
        else
            SendKeyUpToFocus(key, 0);
        return true;
    }
    case kMidi_Library_Scroll: {
        CGUIElement* knob = Find("Scroll Library Knob");
        // The position comes from the knob and not from the message's value. It is moved from the
        // range -1 to 1 into 0 to 1: -1 gives 0, 0 gives 0.5 and 0.5 gives 0.75.
        if (knob && Find("Main Library"))
            m_gui->LibraryMIDIScroll((m_gui->GetValue(knob) + 1.0f) / 2.0f, GetMilliseconds());
        return true;
    }
    case kMidi_Tab_Focus:
        m_gui->FocusNext(true);
        return true;
    case kMidi_Add_To_Prepare:
        AddSelectionToPrepare();
        return true;
    case kMidi_Set_Temp_Cue_Left:
    case kMidi_Set_Temp_Cue_Right:
        // The side (0 for left, 1 for right) is turned into the deck active on it, so one control
        // serves whichever deck that is.
        SendTempCue(m_decks->GetActiveDeck(message == kMidi_Set_Temp_Cue_Left ? 0 : 1), false);
        return true;
    case kMidi_Jump_Temp_Cue_Left:
    case kMidi_Jump_Temp_Cue_Right: {
        const int deck = m_decks->GetActiveDeck(message == kMidi_Jump_Temp_Cue_Left ? 0 : 1);
        // In internal or relative mode both halves go on: the press with false and the release
        // with true. In any other mode only the press is forwarded and the release is dropped.
        if (IsDeckInInternalMode(deck) || IsDeckInRelativeMode(deck) || value)
            SendTempCue(deck, value == 0);
        return true;
    }
    case kMidi_Play_Temp_Cue_Left:
    case kMidi_Play_Temp_Cue_Right: {
        const int deck = m_decks->GetActiveDeck(message == kMidi_Play_Temp_Cue_Left ? 0 : 1);
        // Only the first half of the cue pair is sent, and then the deck is set running.
        SendTempCue(deck, false);
        m_decks->SetStopped(deck, false, false);
        return true;
    }
    case kMidi_Pause_Temp_Cue_Left:
    case kMidi_Pause_Temp_Cue_Right: {
        const int deck = m_decks->GetActiveDeck(message == kMidi_Pause_Temp_Cue_Left ? 0 : 1);
        // Sends the same pair, false and then true, that the press and release of a jump control
        // give, all within one message.
        SendTempCue(deck, false);
        SendTempCue(deck, true);
        return true;
    }
    case kMidi_Undo_Load:
        m_decks->UndoLoad();
        return true;
    case kMidi_Instant_Double_Left:
        // The deck active on side 1 is passed first and the one on side 0 second. The right-hand
        // message swaps them.
        m_decks->CloneDeck(m_decks->GetActiveDeck(1), m_decks->GetActiveDeck(0));
        return true;
    case kMidi_Instant_Double_Right:
        m_decks->CloneDeck(m_decks->GetActiveDeck(0), m_decks->GetActiveDeck(1));
        return true;
    default:
        return false;
    }
}

// Takes songs out of everything that uses them before the library removes them, and moves their
// files to the trash last. A null list or a missing database ends it before anything is touched.
void CScratchLibraryCommands::RemoveSongs(CContainerList* songs, void* sender, bool recycle)
{
    if (!songs || !m_library->HasDatabase())
        return;
    // The songs are copied out first, because First and Next keep their place inside the container
    // and the calls below may change it.
    std::vector<CSongInfo*> list;
    for (void* item = songs->First(); item; item = songs->Next())
        list.push_back(static_cast<CSongInfo*>(item));
    // A plain removal handles the crates once for the whole list, including songs the loop then
    // skips. The flag is false when the database manager itself sent the message.
    if (!recycle)
        m_library->RemoveSongsFromCrates(songs, !m_library->IsDatabaseManager(sender));
    for (CSongInfo* song : list) {
        // Null entries, songs that are not enabled and songs from iTunes stay in the library, and
        // their files are not moved to the trash.
        if (!song || !m_library->IsSongEnabled(song) || m_library->IsSongFromiTunes(song))
            continue;
        std::u16string path;
        // Recycling clears the crates song by song, so a skipped song keeps its crates. The path
        // is copied into a string because it is needed after the song has been removed.
        if (recycle) {
            m_library->RemoveSongFromCrates(song);
            if (const char16_t* p = m_library->GetSongPath(song))
                path = p;
        }
        // The same song may be on several decks, so all four are checked. Loading null empties a
        // deck.
        for (int deck = 0; deck < 4; ++deck)
            if (m_decks->GetSong(deck) == song)
                m_decks->LoadSongToDeck(deck, nullptr, nullptr, 0);
        m_decks->SamplePlayerRemoveSong(song);
        m_library->ForgetQueuedSong(song);
        m_library->RemoveSong(song);
        // The file goes last, when no deck, sample slot or library entry uses the song any more. A
        // song without a path is removed without touching a file.
        if (recycle && !path.empty())
            MoveToTrash(path.c_str());
    }
}

void CScratchLibraryCommands::ReleaseEjectedDisc(CAudioCD* disc)
{
    if (!disc)
        return;
    // The disc's tracks leave the decks, sample slots and lists that hold them: they would play silence
    // from now on. They are no songs of the database, so no database record is touched.
    bool unloaded = false;
    // Each track leaves the crates, the decks and the sample player before it is released, so
    // Release has to stay the last use of the track.
    for (CSongInfo* track : disc->GetTrackList()) {
        m_library->RemoveSongFromCrates(track);
        for (int deck = 0; deck < 4; ++deck)
            if (m_decks->GetSong(deck) == track) {
                m_decks->LoadSongToDeck(deck, nullptr, nullptr, 0);
                unloaded = true;
            }
        // The call removes the track and also says whether a slot held it, which counts for the
        // notice as a deck does.
        if (m_decks->SamplePlayerRemoveSong(track))
            unloaded = true;
        track->Release();
    }
    // A disc whose tracks were only in crates, or nowhere, goes without a notice.
    if (unloaded)
        SetStatusBarText(u"The audio CD was ejected: its tracks were unloaded", true, 3000, 6000);
}

// Picks the action by comparing the sender with each button. As a null sender is turned away
// first, a button that is absent from the screen can't match.
void CScratchLibraryCommands::OnButtonDrop(CGUIDragonDrop* drag, void* sender)
{
    if (!drag || !sender)
        return;
    CGUIElement* button = static_cast<CGUIElement*>(sender);
    const std::vector<DragonDropFile*> items = DroppedFiles(drag);
    // Songs are always found by their path: no pointer ever travels inside a drag.
    if (button == Find("Prepare Button")) {
        // Tracks of a list, and audio files of the file browser, join the prepare list as library
        // songs; files dropped from outside the program are not taken there.
        const char16_t* list = m_library->GetPrepareListName();
        // Without a prepare list there is nowhere to add the songs, so the drop is ignored.
        if (!list)
            return;
        // Null songs and songs without a path are passed over, and the rest of the drop is still
        // added.
        if (drag->GetKind() == CGUIDragonDrop::kTracks) {
            for (CSongInfo* song : drag->GetSongs())
                if (const char16_t* path = song ? m_library->GetSongPath(song) : nullptr)
                    m_library->AddFileToList(path, list);
        } else if (drag->GetKind() == CGUIDragonDrop::kFiles && drag->GetSource()) {
            for (const DragonDropFile* item : items)
                if (item->kind == DragonDropFile::kAudioFile)
                    m_library->AddFileToList(item->path.GetString(), list);
        }
        return;
    }
    if (button == Find("Relocate Lost Files Button")) {
        if (items.empty())
            return;
        // Only the first item counts for this kind of drag. An audio file is relocated on its own
        // and a folder becomes the place to search. Anything else returns before the button is
        // lit.
        if (drag->GetKind() == 2) {
            const DragonDropFile* first = items.front();
            if (first->kind == DragonDropFile::kAudioFile) {
                // The running search is stopped before the new one begins, here and in the two
                // starts below.
                m_library->StopRelocator();
                m_library->RelocateFile(first->path.GetString());
            } else if (first->kind == DragonDropFile::kFolder) {
                m_library->StopRelocator();
                m_library->StartRelocator(first->path.GetString());
            } else {
                return;
            }
            m_gui->SetState(button, true);
        } else if (drag->GetKind() == 0) {
            // Takes the first item of kind 0 and stops there, so one drop starts at most one
            // search. If there is none, the button keeps its state.
            for (const DragonDropFile* item : items)
                if (item->kind == 0) {
                    m_library->StopRelocator();
                    m_library->StartRelocator(item->path.GetString());
                    m_gui->SetState(button, true);
                    break;
                }
        }
        return;
    }
    if (button == Find("Add Crate Button")) {
        // The crate is made from the drop itself, so the button is put out and the drop does not
        // also count as a press.
        m_library->CreateCrateFromDrop(drag);
        m_gui->SetState(button, false);
        return;
    }
    if (button == Find("Rescan id3 Tags Button") && m_library->HasDatabase()) {
        // The songs dropped (tracks of a list, or audio files from the file browser or the desktop)
        // have their tags read again; the button is lit until the reads are done, so only when one
        // was queued.
        std::vector<CSongInfo*> songs;
        // Both kinds of drag end up in one list of songs. A path the library returns no song for
        // adds a null, which the loop below passes over.
        if (drag->GetKind() == CGUIDragonDrop::kTracks) {
            songs = drag->GetSongs();
        } else if (drag->GetKind() == CGUIDragonDrop::kFiles) {
            for (const DragonDropFile* item : items)
                if (item->kind == DragonDropFile::kAudioFile)
                    songs.push_back(m_library->GetSongForPath(item->path.GetString()));
        }
        bool queued = false;
        for (CSongInfo* song : songs)
            if (song) {
                m_library->RescanSong(song);
                queued = true;
            }
        if (queued)
            m_gui->SetState(button, true);
    }
}
