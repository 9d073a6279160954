/*
 * Carries requests from the playback controls and the decks to the layout, the library panel, the
 * database, the playing history and the analysers. The services are reached through global
 * pointers tested at the call, and a missing one gives a neutral answer such as false, null or -1.
 * Widgets are looked up by name and narrowed by type, so a widget of the wrong type counts as
 * absent. Library commands start from the "Main Library" element, and the sorting ones may move
 * the keyboard focus on the way. Between calls the deck side keeps one value, the remembered Track
 * Stack index, which must be stored before a song is put back.
 */
#include "app/application_controls.h"

#include <memory>
#include <string>
#include <vector>

#include "app/layer_hooks.h"
#include "app/scratch.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "audio/standalone_player.h"
#include "deck/analysis/overview_filler.h"
#include "deck/deck_manager.h"
#include "gui/gui_element.h"
#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "controls/controls_factory.h"
#include "controls/grid_edit_control.h"
#include "controls/library_control.h"
#include "controls/pitch_control.h"
#include "deck/deck.h"
#include "deck/deck_turntable_decoder.h"
#include "controls/supported_controllers.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/deck_manager.h"
#include "library/alphabet_jump_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/library_container.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"
#include "foundation/wide_string.h"
#include "platform/key_map.h"
#include "platform/window.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_sync_control.h"
#include "gui/layout_manager.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_layout_mode_manager.h"
#include "screens/library/gui_song_container.h"

namespace {

// A layout button's state, by the name the layout document gives it.
bool LayoutButtonState(const char16_t* name, bool* on)
{
    // The early return leaves *on untouched, so a caller must test the result before it reads the
    // state.
    if (gScratch == nullptr || name == nullptr)
        return false;
    // The unique_ptr owns the converted name and frees it with delete[] on return. A null
    // conversion counts as a button that was not found.
    std::unique_ptr<char[]> utf8(CWideString(name).ToUTF8());
    return utf8 && gScratch->FindButtonState(utf8.get(), on);
}

}  // namespace

bool CApplicationControlsHooks::GetButtonState(const char16_t* name, bool* on) { return LayoutButtonState(name, on); }

bool CApplicationControlsHooks::IsShiftKeyDown()
{
    // The mask singles out the Shift bit, so other modifiers held at the same time do not change
    // the answer.
    return (platform::PlatformGetModifiers() & platform::kMacShiftKeyBit) != 0;
}

namespace {

// The library's alphabet jump as the playback controls drive it.
class CLibraryAlphabetJump : public CAlphabetJump {
public:
    void SetStripValue(float value) override { m_manager.SetPosition(value); }
    bool IsEngaged() override { return m_manager.IsShiftActive(); }
    bool Update(int deck, int deckSet) override { return m_manager.StripMoved(deck, deckSet); }

private:
    // Held by value: each jump object has a manager of its own, which lives exactly as long as the
    // object.
    CAlphabetJumpManager m_manager{kDefaultDecks, nullptr};
};

}  // namespace

// Makes a new object at each call and keeps no pointer to it, so the caller has to delete it.
CAlphabetJump* CApplicationControlsHooks::CreateAlphabetJump() { return new CLibraryAlphabetJump; }

void CApplicationControlsHooks::SendAnalyticsEvent(const char* category, const char* action, const char* label,
                                                   int value)
{
    // Without an analytics client the event is dropped, and the caller is not told.
    if (gAnalytics != nullptr)
        gAnalytics->SendEvent(category, action, label, value);
}

void CApplicationControlsHooks::SendAnalyticsView(const char* view)
{
    if (gAnalytics != nullptr && view != nullptr)
        gAnalytics->SendView(view);
}

int CApplicationControlsHooks::GetOpenPanelWidget() { return gLayoutManager ? gLayoutManager->GetOpenWidget() : -1; }

namespace {

// Looked up afresh at each call, so no pointer to the panel is kept across a change of layout. The
// result is null without a layout, without an element of that name, or when the element is of
// another type.
CGUILibraryContainer* LayoutMainLibrary()
{
    return gLayoutManager ? dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library")) : nullptr;
}

// The track list a controller's sort buttons act on: the library's track list, given the keyboard
// first (the prepare list keeps it while it has it), so that the browse knob goes on in the sorted list.
CGUISongContainer* FocusedSortList()
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (library == nullptr)
        return nullptr;
    if (library->GetFocusedTrackList() == nullptr)
        library->FocusTrackList();
    // The cast gives null both for no active list and for one that is not a song list; callers
    // must test for it.
    return dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList());
}

}  // namespace

// Tries the import panel, then the track list, then the history, and stops at the first that has
// something to load. True means that a load was asked for, not that the deck has finished loading.
bool CApplicationControlsHooks::LoadLibrarySelection(int deck)
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (gScratch == nullptr || gDeckManager == nullptr || library == nullptr)
        return false;
    // The file browser of the import panel, while it has the keyboard focus, loads its own selection.
    bool importFocused = false;
    // The panel answers by writing through the address carried in the message's value. The flag
    // starts false, so a message that nobody handles reads as "not focused".
    library->HandleMessage(kIsFocusOnImportPanel, reinterpret_cast<intptr_t>(&importFocused), nullptr);
    if (importFocused && library->LoadImportSelection(deck))
        return true;
    // While the import panel has the focus the track list is passed over and the focus stays put.
    // If the import load failed, only the history is left to try.
    if (!importFocused) {
        library->FocusTrackList();
        if (auto* list = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList())) {
            // LoadCurrentToDeck's outcome is not looked at here, so the selection is tested first;
            // without one the search goes on to the history.
            if (library->GetSelectedSong() != nullptr) {
                list->LoadCurrentToDeck(deck, false);
                return true;
            }
        }
    }
    // Nothing selected there: the playing history's selected song, while the history is shown.
    CSongInfo* song = library->IsHistoryPanelOpen() ? library->GetReviewSelectedSong() : nullptr;
    if (song == nullptr)
        return false;
    // The extra reference keeps the song alive through the load call. The Release below gives back
    // just this reference, so the two must stay paired.
    song->AddRef();
    gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false);
    song->Release();
    return true;
}

bool CApplicationControlsHooks::LoadAdjacentSong(int deck, bool next)
{
    if (gScratch == nullptr || gDeckManager == nullptr)
        return false;
    // The pointers are compared for identity and not read through, so it does not matter if the
    // load releases the earlier song. If the deck holds song X and the load gives X again, the
    // answer is false: nothing changed.
    const CSongInfo* before = gDeckManager->GetSongInfo(deck);
    const CSongInfo* after = next ? gScratch->LoadNextSong(deck) : gScratch->LoadPreviousSong(deck);
    return after != nullptr && after != before;
}

void CApplicationControlsHooks::LayOutDeckView(int padSize, int waveformDivisor)
{
    if (gLayoutManager == nullptr)
        return;
    static const char16_t* const kPads[] = {u"Pad A", u"Pad B", u"Pad C", u"Pad D"};
    static const char16_t* const kWaveforms[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};
    // A layout need not have all four pads; a name that is not found is skipped and the others
    // still get their size.
    for (const char16_t* name : kPads)
        if (auto* pad = dynamic_cast<CGUIScratchPad*>(gLayoutManager->FindElement(name)))
            pad->SetDefaultSize(padSize);
    // Any other divisor leaves the inset strips as they are, but the pads above have already taken
    // their new size. Of the two accepted values, 2 switches the insets on and 1 switches them
    // off.
    if (waveformDivisor != 1 && waveformDivisor != 2)
        return;
    // The inset label strip follows the view. The width stays with the waveforms themselves: they
    // take their whole column in the vertical views and follow their horizontal policy in the
    // horizontal one, where a full-width pair of waveforms would push the deck panels below the
    // bottom of a 700-pixel window.
    for (const char16_t* name : kWaveforms)
        if (auto* waveform = dynamic_cast<CGUIBuffer*>(gLayoutManager->FindElement(name)))
            waveform->SetInsetEnabled(waveformDivisor == 2);
}

void CApplicationControlsHooks::CompareTempoDecks(int first, int second)
{
    if (gLayoutManager == nullptr || gDeckManager == nullptr)
        return;
    if (auto* lamp = dynamic_cast<CGUISyncControl*>(gLayoutManager->FindElement(u"BPM Graph")))
        lamp->SetDecks(gDeckManager->GetDeckDecoder(first), gDeckManager->GetDeckDecoder(second));
}

void CApplicationControlsHooks::LibraryNextArea()
{
    if (CGUILibraryContainer* library = LayoutMainLibrary())
        library->CycleAreas();
}

// True says that the library is there to take the command, not that anything scrolled. The release
// of the button must be passed on as well as the press, because both go through StartScrollRepeat.
bool CApplicationControlsHooks::LibraryScrollRepeat(bool up, bool released)
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (library == nullptr)
        return false;
    library->StartScrollRepeat(up, released);
    return true;
}

void CApplicationControlsHooks::LibrarySortBy(int field, bool ascending)
{
    // Fetching the list can move the keyboard focus to it, even when the sort below turns out to
    // be refused.
    CGUISongContainer* list = FocusedSortList();
    if (list == nullptr)
        return;
    // A sort button pressed again keeps the order (a header click would turn it round); a column the
    // list does not show leaves its sort as it is.
    if (field == CUserIOLibraryControl::kRotateSortColumn)
        list->SortByColumn(field);
    else if (!list->SortByField(field))
        return;
    // Clears the reversed flag after the sort. A false `ascending` does not force a descending
    // order; the list keeps the direction that the sort left.
    if (ascending)
        list->SetSortReversed(false);
}

// Gives -1 when there is no list or model, which a caller can tell from 0 for no columns. Although
// it is a query, it goes through FocusedSortList and so may move the keyboard focus.
int CApplicationControlsHooks::LibraryColumns(int* fields, int capacity)
{
    CGUISongContainer* list = FocusedSortList();
    CSongEntryDataTable* model = list != nullptr ? list->GetSongModel() : nullptr;
    if (model == nullptr)
        return -1;
    CContainerList* columns = model->GetColumns();
    int count = 0;
    // The lock covers the whole walk, since the nodes belong to the model's list. The loop has no
    // early return, so Unlock is reached on the normal path.
    columns->Lock();
    // Stops at `capacity` so as not to write past the caller's array. With 12 columns and room for
    // 8, the first 8 ids are written and 8 is returned, which does not show that more exist.
    for (const CContainerLinked* node = columns->GetHeadNode(); node != nullptr && count < capacity;
         node = node->GetNext())
        fields[count++] = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem())->GetId();
    columns->Unlock();
    return count;
}

void CApplicationControlsHooks::HandleShortcutKey(int keyCode)
{
    if (gScratch != nullptr)
        gScratch->HandleShortcutKey(keyCode, 0, false);
}

void CApplicationControlsHooks::LibraryPushIntoList()
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (library == nullptr || gScratch == nullptr)
        return;
    bool importFocused = false;
    library->HandleMessage(kIsFocusOnImportPanel, reinterpret_cast<intptr_t>(&importFocused), nullptr);
    // The import panel's browser is driven by a right arrow key, as if it were typed. From the
    // library selector the push moves the focus to the track list instead, and from anywhere else
    // it does nothing.
    if (importFocused) {
        gScratch->SendKeyToFocus(CUserIOLibraryControl::kRightArrowKey, 0);
        return;
    }
    bool selectorFocused = false;
    library->HandleMessage(kIsFocusOnLibrarySelector, reinterpret_cast<intptr_t>(&selectorFocused), nullptr);
    if (selectorFocused)
        library->FocusTrackList();
}

void CApplicationControlsHooks::LibraryAddToPrepare()
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (library == nullptr || gScratch == nullptr)
        return;
    // Wherever the keyboard is (the crate tree, say), the button adds what the shown list has selected:
    // the history's rows while the history is shown, else the track list's.
    constexpr uint16_t kAddToPrepareCommand = 272;
    bool added = false;
    // The history is handed the command as a key press, and its KeyDown result tells whether rows
    // were added. The value 272 does not fit in 8 bits, so the constant must stay a 16-bit type.
    if (library->IsHistoryPanelOpen()) {
        CGUIScrolledWindow* history = library->GetSongReviewView();
        added = history != nullptr && history->KeyDown(kAddToPrepareCommand, 0, nullptr);
    } else {
        bool selectorFocused = false;
        library->HandleMessage(kIsFocusOnLibrarySelector, reinterpret_cast<intptr_t>(&selectorFocused), nullptr);
        auto* list = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList());
        // With the focus on the selector and the Track Stack itself shown, there is nothing to add
        // and the button does not blink. A Track Stack list without the selector focused still
        // gets the call.
        if (list == nullptr || (selectorFocused && list->IsTrackStack()))
            return;
        added = list->AddToTrackStack(true);
    }
    if (added)
        gScratch->BlinkPrepareButton();
}

void CApplicationControlsHooks::LibrarySetLayoutMode(int mode)
{
    if (CGUILibraryContainer* library = LayoutMainLibrary())
        library->GetLayoutModeManager()->SetMode(mode);
}

bool CApplicationControlsHooks::LibrarySelectStartingWith(const char16_t* text)
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    // Empty text is refused before the focus call, so an empty search does not pull the keyboard
    // away from where it is.
    if (library == nullptr || text == nullptr || *text == 0)
        return false;
    library->FocusTrackList();
    auto* list = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList());
    return list != nullptr && list->TypeToFind(text);
}

int CApplicationControlsHooks::LibraryShownAreas()
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    if (library == nullptr)
        return 0;
    // Each shown area sets its own bit: files 1, browse 2, prepare 4, history 8. Files and prepare
    // together give 1 + 4 = 5.
    const int areas = (library->IsFilesPanelOpen() ? 1 << 0 : 0) | (library->GetBrowseArea() != nullptr ? 1 << 1 : 0) |
                      (library->IsPreparePanelOpen() ? 1 << 2 : 0) | (library->IsHistoryPanelOpen() ? 1 << 3 : 0);
    // Bit 4 stands alone for a library with none of the four areas shown, giving 16. Zero is thus
    // left to mean that there is no library.
    return areas != 0 ? areas : 1 << 4;
}

int CApplicationControlsHooks::LibraryLayoutMode()
{
    CGUILibraryContainer* library = LayoutMainLibrary();
    return library != nullptr ? library->GetLayoutModeManager()->GetMode() : -1;
}

int CApplicationControlsHooks::LibrarySortColumn()
{
    // This query shares FocusedSortList with the sort command, so asking for the column may also
    // move the keyboard focus to the track list.
    CGUISongContainer* list = FocusedSortList();
    return list != nullptr && list->GetSongModel() != nullptr ? list->GetSongModel()->GetSortColumn() : -1;
}

bool CApplicationControlsHooks::IsMixRecording() { return gScratch != nullptr && gScratch->IsRecording(); }

int CApplicationDeckHooks::GetHardwareDeckCount()
{
    // Without a row for a connected controller the count falls back to 1, not 0.
    const SupportedControllerInfo* row = GetConnectedControllerInfo();
    return row != nullptr ? row->deckCount : 1;
}

bool CApplicationDeckHooks::IsStandalonePlayerRunning()
{
    CStandalonePlayer* player = CStandalonePlayer::Get();
    return player != nullptr && player->IsRunning();
}

bool CApplicationDeckHooks::IsDeckInAbsoluteMode(int deck)
{
    return gScratch != nullptr && gScratch->IsDeckInAbsoluteMode(deck);
}

CSongInfo* CApplicationDeckHooks::GetNextSong(CDeckSourceList* list, CSongInfo* song)
{
    // A source list that is not a song list widget has no next song here; the cast turns it into
    // null, as it does for a null list.
    auto* tracks = dynamic_cast<CGUISongContainer*>(list);
    return tracks ? tracks->GetNextSong(song) : nullptr;
}

bool CApplicationDeckHooks::IsTrackStack(CDeckSourceList* list)
{
    auto* tracks = dynamic_cast<CGUISongContainer*>(list);
    return tracks && tracks->IsTrackStack();
}

CDeckSourceList* CApplicationDeckHooks::GetContainerTrackTable(intptr_t container)
{
    // The integer carries a pointer and nothing here can check its type, so the caller must pass a
    // CLibraryContainer address or 0.
    auto* row = reinterpret_cast<CLibraryContainer*>(container);
    if (!row || !row->GetElement())
        return nullptr;
    // The row's element is its track list window; only a track list widget is a deck's source list.
    return dynamic_cast<CGUISongContainer*>(static_cast<CGUIScrolledWindow*>(row->GetElement()));
}

bool CApplicationDeckHooks::IsBeingAnalysed(const CSongInfo* song)
{
    return gScratch != nullptr && song != nullptr && gScratch->IsSongBeingAnalysed(const_cast<CSongInfo*>(song));
}

bool CApplicationDeckHooks::TakeSongFromAnalysis(const CSongInfo* song)
{
    // Without an application object or a song the answer is true, the opposite of IsBeingAnalysed:
    // no analyser has to let go, so the deck may go on loading.
    return gScratch == nullptr || song == nullptr || gScratch->TakeSongFromAnalysis(const_cast<CSongInfo*>(song));
}

int CApplicationDeckHooks::GetGridEditDeck() { return CUserIOGridEditControl::GetGridEditDeck(); }

bool CApplicationDeckHooks::GetGridEditFrozenPosition(int deck, double* seconds)
{
    // Both conditions must hold: freeze mode is on and this is the deck being edited. Otherwise
    // *seconds is not written.
    if (!CUserIOGridEditControl::IsFreezeMode() || CUserIOGridEditControl::GetGridEditDeck() != deck)
        return false;
    *seconds = CUserIOGridEditControl::GetFrozenPosition();
    return true;
}

CDeckSourceList* CApplicationDeckHooks::GetMainLibraryList() { return CGUISongContainer::GetMainLibraryList(); }

void CApplicationDeckHooks::MarkHistoryPlayed(int deck, bool played)
{
    if (gSongReviewManager == nullptr)
        return;
    // The entry fields are set through an address, so the flag needs a variable. The same value
    // goes to both fields, so they change together.
    const uint8_t flag = played ? 1 : 0;
    gSongReviewManager->SetDeckEntryField(deck, kReviewPlayed, &flag);
    gSongReviewManager->SetDeckEntryField(deck, kReviewRecentlyPlayed, &flag);
    // Clearing stops at the history entry. The library song's own played mark is set below for a
    // played song but is not taken back here.
    if (!played || gDatabaseManager == nullptr)
        return;
    // The entry's path is copied under the history's lock; the song is looked up without it.
    std::u16string path;
    if (!gSongReviewManager->Lock())
        return;
    // The session counts decks from 1, while SetDeckEntryField above takes the deck number as it
    // came: deck 0 is asked for as 1 here.
    if (CSongReviewSession* session = gSongReviewManager->GetOpenSession())
        if (CSongReviewEntry* entry = session->GetDeckLastEntry(deck + 1))
            if (const char16_t* text = entry->GetText(kReviewPath))
                path = text;
    gSongReviewManager->Unlock();
    // An empty path covers a history with no open session, a deck with no entry and an entry
    // without a path.
    if (path.empty())
        return;
    if (CSongInfo* song = gDatabaseManager->FindSongInfo(path.c_str()))
        song->SetPlayed(true);
}

void CApplicationDeckHooks::ForEachDatabaseSong(void* context, void (*visit)(void* context, CSongInfo* song))
{
    if (!gDatabaseManager || !visit)
        return;
    std::vector<CSongInfo*> songs;
    // NextSong takes no position, so the database itself keeps the place in the walk. The lock
    // must therefore be held from FirstSong to the last step.
    if (!gDatabaseManager->LockSongDatabase())
        return;
    for (CSongInfo* song = gDatabaseManager->FirstSong(); song; song = gDatabaseManager->NextSong()) {
        // The reference taken under the lock keeps the song alive after it is dropped. The visitor
        // then sees a snapshot: a song added meanwhile is missed, and one removed meanwhile is
        // still visited.
        song->AddRef();
        songs.push_back(song);
    }
    gDatabaseManager->UnlockSongDatabase();
    for (CSongInfo* song : songs) {
        visit(context, song);
        song->Release();
    }
}

CSongInfo* CApplicationDeckHooks::GetOrCreateLibrarySong(const char16_t* path)
{
    CSongInfo* song = gDatabaseManager && path ? gDatabaseManager->GetOrCreateSongInfo(path, false, false) : nullptr;
    // A song that joins the library here gets its record in the drive's file at once, as an import
    // does: a crash before the exit save must not lose it.
    if (song && !song->IsInLibrary()) {
        // Once the flag is set, a second request for the same song skips this block, so its record
        // is not queued again from here.
        song->SetInLibrary(true);
        gDatabaseManager->QueueSongRecord(song, true);
    }
    // No reference is added here, unlike in FindSongOnDrives, whose caller must release the song
    // it gets.
    return song;
}

CSongInfo* CApplicationDeckHooks::FindSongOnDrives(const char16_t* relativePath)
{
    if (!gDatabaseManager || !relativePath || !*relativePath)
        return nullptr;
    // The roots are copied under the drive-list lock; the songs are looked up without it.
    std::vector<std::u16string> roots;
    gDatabaseManager->LockDriveList();
    for (const CContainerLinked* node = gDatabaseManager->GetDriveList()->GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (drive && drive->GetRootPath())
            roots.emplace_back(drive->GetRootPath());
    }
    gDatabaseManager->UnlockDriveList();
    for (const std::u16string& root : roots) {
        // The two parts are joined as they stand, with no separator added. A root "/Volumes/USB/"
        // with "Music/a.mp3" gives "/Volumes/USB/Music/a.mp3". The first drive in list order that
        // has the song wins.
        const std::u16string path = root + relativePath;
        if (CSongInfo* song = gDatabaseManager->FindSongInfo(path.c_str())) {
            song->AddRef();
            return song;
        }
    }
    return nullptr;
}

bool CApplicationDeckHooks::GetButtonState(const char16_t* name, bool* on) { return LayoutButtonState(name, on); }

void CApplicationDeckHooks::ShowDeckSong(int deck, CSongInfo* song, CBufferReader* reader, CScratchDynBuffer* cache)
{
    // Without the deck player manager nothing below runs, so the gain knob is left alone too.
    if (GetDeckPlayerManager() == nullptr)
        return;
    if (CGUIBuffer* waveform = CGUIBuffer::GetDeckDisplay(deck)) {
        waveform->SetTrack(song, reader);
        waveform->SetSampleBuffer(cache);
    }
    if (CGUIBeatBuffer* strip = CGUIBeatBuffer::GetDeckStrip(deck)) {
        strip->SetTrack(song, reader);
        strip->SetSampleBuffer(cache);
    }
    // The deck's song-gain knob plays the song at its gain and shows it.
    static const char16_t* const kGainKnobs[4] = {u"Song Gain Knob A", u"Song Gain Knob B", u"Song Gain Knob C",
                                                  u"Song Gain Knob D"};
    // The range test guards the index into the four-name table. A deck outside 0 to 3 can still
    // have had its waveform and strip updated above.
    if (deck >= 0 && deck < 4 && gLayoutManager)
        if (auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(kGainKnobs[deck])))
            knob->SetGainSong(song);
}

namespace {

// The layout's widget of that name when it is of type T, else null (also without a layout).
template <typename T>
T* LayoutWidget(const char16_t* name)
{
    // The name is tested here so that callers such as SwitchOffButton can pass theirs on
    // unchecked.
    return name != nullptr && gLayoutManager != nullptr
               ? WidgetFor<T>(gLayoutManager->FindElement(name), u"a lookup by name")
               : nullptr;
}

void SetLayoutButton(const char16_t* name, bool on)
{
    // A name that the layout lacks is skipped silently. The state is set before the button is
    // marked dirty, so a redraw finds the new state.
    if (auto* button = LayoutWidget<CGUIButton>(name)) {
        button->SetState(on);
        button->SetDirty(true);
    }
}

}  // namespace

int CApplicationDeckHooks::GetActiveDeck(int side, bool layerFlag)
{
    // The layer flag moves sides 0 and 1 to decks 2 and 3: side 1 with the flag gives 1 + 2 = 3.
    // Any other value is taken as a deck number already and returned unchanged.
    return side == 0 || side == 1 ? side + (layerFlag ? 2 : 0) : side;
}

// The vendor's hardware only: no pitch control reading without its link.
double CApplicationDeckHooks::GetPitchReading(int) { return 0.0; }

int CApplicationDeckHooks::GetPitchPickupDirection(int deck)
{
    // Each link from the deck manager to the pitch control may be missing; the answer is then 0,
    // for no direction.
    CDeck* d = gDeckManager ? gDeckManager->GetDeck(deck) : nullptr;
    CUserIOPitchControl* pitch = d ? GetPitchControl(d->GetControllers()) : nullptr;
    return pitch ? pitch->GetPickupDirection() : 0;
}

void CApplicationDeckHooks::RememberTrackStackEntry(CDeckSourceList* list)
{
    auto* tracks = dynamic_cast<CGUISongContainer*>(list);
    // One index serves all decks, so each call replaces the one before. A list that is not a song
    // list stores -1, which wipes the earlier position.
    m_trackStackIndex = tracks != nullptr ? tracks->GetCurrentIndex() : -1;
}

void CApplicationDeckHooks::RestoreToTrackStack(CDeckSourceList* list, CSongInfo* song)
{
    auto* tracks = dynamic_cast<CGUISongContainer*>(list);
    CCrate* stack = gCrateManager != nullptr ? gCrateManager->GetTrackStack() : nullptr;
    if (tracks == nullptr || stack == nullptr || song == nullptr || !tracks->IsTrackStack())
        return;
    // One lock spans the test and the insertion, so that no other holder of the lock can add the
    // song in between.
    if (!stack->Lock())
        return;
    // A song still in the stack is not inserted twice. One remembered at index 4 goes back at 4;
    // with nothing remembered, -1 becomes 0 and the song goes to the front.
    if (!stack->ContainsSong(song))
        stack->InsertSongAt(song, m_trackStackIndex < 0 ? 0 : m_trackStackIndex, true);
    stack->Unlock();
}

void CApplicationDeckHooks::SetScrollModifierOff() { SetLayoutButton(u"Scroll Modifier", false); }

void CApplicationDeckHooks::SetJumpToStartButton(bool on) { SetLayoutButton(u"Jump to Start Button", on); }

bool CApplicationDeckHooks::GetBufferSizeSliderSeconds(double* seconds)
{
    auto* slider = LayoutWidget<CGUISlider>(u"Buffer Size Slider");
    // On failure *seconds is not written, so the caller must fall back on its own value.
    if (slider == nullptr || seconds == nullptr)
        return false;
    *seconds = slider->GetValue();
    return true;
}

void CApplicationDeckHooks::SwitchOffButton(const char16_t* name) { SetLayoutButton(name, false); }

COverviewFillerView* CApplicationDeckHooks::GetSlotOverviewView(int slot)
{
    // Slots count from 0 and the widget names from 1: slot 0 looks for "Sample Player Overview 1".
    // Decimal digits are plain ASCII, so copying them one by one into UTF-16 is enough.
    const std::string number = std::to_string(slot + 1);
    const std::u16string name = u"Sample Player Overview " + std::u16string(number.begin(), number.end());
    return LayoutWidget<COverviewFillerView>(name.c_str());
}
