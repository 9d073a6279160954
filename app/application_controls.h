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
};

// The answers the decks get from the application: the controller mode, the connected controller's deck
// count, layout buttons, whether the computer's output plays, the drives' songs, the batch analysers'
// songs, the main library list, the track list's next song and Track Stack test, the playing history's
// played marks and the deck views' new song. Every other question keeps the "nothing there" answer of
// CDeckHooks (no beat-grid editor state exists to answer GetGridEditDeck).
class CApplicationDeckHooks : public CDeckHooks {
public:
    int GetHardwareDeckCount() override;
    bool IsStandalonePlayerRunning() override;
    bool GetButtonState(const char16_t* name, bool* on) override;
    CSongInfo* FindSongOnDrives(const char16_t* relativePath) override;
    // Every song of the database, visited outside the database's lock (each held while visited).
    void ForEachDatabaseSong(void* context, void (*visit)(void* context, CSongInfo* song)) override;
    // The track list's own next song (wrapping) and whether it shows the Track Stack.
    CSongInfo* GetNextSong(CDeckSourceList* list, CSongInfo* song) override;
    bool IsTrackStack(CDeckSourceList* list) override;
    // The track list of a library selector row (`container` is its CLibraryContainer), or null.
    CDeckSourceList* GetContainerTrackTable(intptr_t container) override;
    // A batch analyser works on the song (the application object's analysers).
    bool IsBeingAnalysed(const CSongInfo* song) override;
    // The "Main Library" panel's track list.
    CDeckSourceList* GetMainLibraryList() override;
    // The open history session's latest entry of the deck gets its played and recently-played
    // flags; when played, the library's song at the entry's path is marked played.
    void MarkHistoryPlayed(int deck, bool played) override;
    // The deck's scrolling waveform and beat-matching strip take the new song, reader and cache (all
    // null when the deck is emptied, so neither reads a song that is being released).
    void ShowDeckSong(int deck, CSongInfo* song, CBufferReader* reader, CScratchDynBuffer* cache) override;
};
