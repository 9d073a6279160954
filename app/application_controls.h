#pragma once
// The answers the performance controllers get from the application: the layout's controller mode and
// named buttons through the application object, the keyboard's Shift key from the window, and the
// usage analytics, and the library's alphabet jump for the touch strips.
// Thread: any (the application object and the analytics client are looked up at each call).

#include "controls/controls_hooks.h"
#include "deck/deck_hooks.h"

class CApplicationControlsHooks : public CControlsHooks {
public:
    bool GetButtonState(const char16_t* name, bool* on) override;
    bool IsShiftKeyDown() override;
    CAlphabetJump* CreateAlphabetJump() override;
    void SendAnalyticsEvent(const char* category, const char* action, const char* label, int value) override;
    void SendAnalyticsView(const char* view) override;
    // The layout manager's open pop-up panel widget (-1 without a layout).
    int GetOpenPanelWidget() override;
    // The layout's platter pads and the scrolling waveforms' inset strips (nothing without a layout).
    void LayOutDeckView(int padSize, int waveformDivisor) override;
    // The layout's "BPM Graph" (nothing without a layout or decks).
    void CompareTempoDecks(int first, int second) override;
    // The import panel's file browser while it has the focus, else the active track list's
    // selection, else (history shown) the history's selected song (nothing without "Main Library").
    bool LoadLibrarySelection(int deck) override;
    bool LoadAdjacentSong(int deck, bool next) override;
    // The "Main Library" of the layout (nothing, or -1, without it).
    void LibraryNextArea() override;
    bool LibraryScrollRepeat(bool up, bool released) override;
    void LibrarySortBy(int field, bool ascending) override;
    int LibraryColumns(int* fields, int capacity) override;
    void HandleShortcutKey(int keyCode) override;
    void LibraryPushIntoList() override;
    void LibraryAddToPrepare() override;
    void LibrarySetLayoutMode(int mode) override;
    bool LibrarySelectStartingWith(const char16_t* text) override;
    int LibraryShownAreas() override;
    int LibraryLayoutMode() override;
    int LibrarySortColumn() override;
    bool IsMixRecording() override;
};

// The answers the decks get from the application: the controller mode, the connected controller's deck
// count, layout buttons, whether the computer's output plays, the drives' songs, the batch analysers'
// songs, the main library list, the track list's next song and Track Stack test, the playing history's
// played marks, the deck views' new song, the layout's deck widgets and the grid-edit control's deck.
class CApplicationDeckHooks : public CDeckHooks {
public:
    int GetHardwareDeckCount() override;
    bool IsStandalonePlayerRunning() override;
    // The application object's answer: the deck has a decoder in neither internal nor relative mode.
    bool IsDeckInAbsoluteMode(int deck) override;
    bool GetButtonState(const char16_t* name, bool* on) override;
    CSongInfo* FindSongOnDrives(const char16_t* relativePath) override;
    CSongInfo* GetOrCreateLibrarySong(const char16_t* path) override;
    // Every song of the database, visited outside the database's lock (each held while visited).
    void ForEachDatabaseSong(void* context, void (*visit)(void* context, CSongInfo* song)) override;
    // The track list's own next song (wrapping) and whether it shows the Track Stack.
    CSongInfo* GetNextSong(CDeckSourceList* list, CSongInfo* song) override;
    bool IsTrackStack(CDeckSourceList* list) override;
    // The track list of a library selector row (`container` is its CLibraryContainer), or null.
    CDeckSourceList* GetContainerTrackTable(intptr_t container) override;
    // A batch analyser works on the song (the application object's analysers).
    bool IsBeingAnalysed(const CSongInfo* song) override;
    // The application object's analysers let go of a song a deck loads.
    bool TakeSongFromAnalysis(const CSongInfo* song) override;
    // The deck in the beat-grid edit mode (the grid-edit control's), -1 for none.
    int GetGridEditDeck() override;
    // The grid-edit control's frozen position while it runs in freeze mode on `deck`.
    bool GetGridEditFrozenPosition(int deck, double* seconds) override;
    // The "Main Library" panel's track list.
    CDeckSourceList* GetMainLibraryList() override;
    // The open history session's latest entry of the deck gets its played and recently-played
    // flags; when played, the library's song at the entry's path is marked played.
    void MarkHistoryPlayed(int deck, bool played) override;
    // The deck's scrolling waveform and beat-matching strip take the new song, reader and cache (all
    // null when the deck is emptied, so neither reads a song that is being released).
    void ShowDeckSong(int deck, CSongInfo* song, CBufferReader* reader, CScratchDynBuffer* cache) override;

    // No connection controller keeps deck layers yet: the deck manager's layer flag decides.
    int GetActiveDeck(int side, bool layerFlag) override;
    // The pitch controllers publish no reading to the deck manager yet: 0 (no offset).
    double GetPitchReading(int deck) override;
    int GetPitchPickupDirection(int deck) override;
    // The Track Stack crate's remembered entry (its index in the crate's list when a song was loaded
    // from it) and the undo that puts a song back there.
    void RememberTrackStackEntry(CDeckSourceList* list) override;
    void RestoreToTrackStack(CDeckSourceList* list, CSongInfo* song) override;
    // The layout's "Scroll Modifier", "Jump to Start Button", "Buffer Size Slider" and the named
    // buttons the decoders switch off.
    void SetScrollModifierOff() override;
    void SetJumpToStartButton(bool on) override;
    bool GetBufferSizeSliderSeconds(double* seconds) override;
    void SwitchOffButton(const char16_t* name) override;
    // "Sample Player Overview" + the slot number from 1.
    COverviewFillerView* GetSlotOverviewView(int slot) override;

private:
    int m_trackStackIndex = -1;
};
