#pragma once
// What the decks ask of the layers above them: the connected controller, the library's track lists,
// the batch analysers, the playing history, the grid editor and the layout's widgets. Those layers are
// built later than the decks, so the application installs one CDeckHooks implementation at start-up.
// Until then every question gets the answer "nothing there" (no controller, no list, no analyser).
// Thread: installed on the main thread before the deck manager is created; called on the main thread.

#include <cstdint>

#include "bus/controller_mode.h"

class CBufferReader;
class COverviewFillerView;
class CScratchDynBuffer;
class CSongInfo;

// A track list of the library screens as the decks know it: the list a deck's song was loaded from.
// The decks only keep it, compare it and hand it back to the hooks below; the library screens' track
// list derives from it and the application's answers turn it back into that track list.
class CDeckSourceList {
public:
    virtual ~CDeckSourceList() = default;
};

class CDeckHooks {
public:
    virtual ~CDeckHooks() = default;

    // ---- Controller.
    // The connected controller's deck count, 1 without one.
    virtual int GetHardwareDeckCount() = 0;
    // The connection controller's deck layers: the active deck of a side (0 gives 0 or 2, 1 gives 1
    // or 3). Without an answer the layer flag of the deck manager decides.
    virtual int GetActiveDeck(int side, bool layerFlag) = 0;
    // The pitch controller's reading for a deck below the hardware deck count.
    virtual double GetPitchReading(int) = 0;
    // The way the deck's pitch control wants its fader moved while the fader picks the deck's pitch
    // up: 1 or -1, 0 when it is not picking up (or the deck has no pitch control). Thread: main.
    virtual int GetPitchPickupDirection(int /*deck*/) = 0;
    // The application's absolute-mode test (timecode control).
    virtual bool IsDeckInAbsoluteMode(int) = 0;

    // ---- Library.
    // A batch analyser works on the song.
    virtual bool IsBeingAnalysed(const CSongInfo*) = 0;
    // A deck or a sample slot is about to load the song: the batch analysers let go of it (it stays
    // queued for a later run). Returns: true when no analyser works on it any more.
    virtual bool TakeSongFromAnalysis(const CSongInfo*) = 0;
    // Calls `visit` for every song of the song database, holding the database lock throughout (the
    // batch analysers queue and clear from it). Without a database: no call.
    virtual void ForEachDatabaseSong(void* /*context*/, void (* /*visit*/)(void* context, CSongInfo* song)) = 0;
    // The library's song at `relativePath` (a path without its drive root) on the first drive that
    // holds one, with a new reference the caller releases; null when no drive does.
    virtual CSongInfo* FindSongOnDrives(const char16_t* /*relativePath*/) = 0;
    // The song database's song for the full path, created when the database has none and put in the
    // library (its record written to its drive's file); null without a database or when no song can be
    // had. No new reference.
    virtual CSongInfo* GetOrCreateLibrarySong(const char16_t* /*path*/) = 0;
    // The active track list of the "Main Library" panel.
    virtual CDeckSourceList* GetMainLibraryList() = 0;
    // The song after `song` in the list's display order, wrapping to the top; null when the list
    // gives none. A new reference is not taken.
    virtual CSongInfo* GetNextSong(CDeckSourceList*, CSongInfo*) = 0;
    // The Track Stack crate: whether the list shows it; remember the list's current entry as the last
    // one loaded; put a song back at the remembered entry's index (unless the list holds it).
    virtual bool IsTrackStack(CDeckSourceList*) = 0;
    virtual void RememberTrackStackEntry(CDeckSourceList*) = 0;
    virtual void RestoreToTrackStack(CDeckSourceList*, CSongInfo*) = 0;
    // The track table of a library container that is going away (`container` is the library's
    // container object, not a source list).
    virtual CDeckSourceList* GetContainerTrackTable(intptr_t /*container*/) = 0;
    // The playing history's current entry for the deck: review and recently-played fields, and the
    // song database's played mark for its file.
    virtual void MarkHistoryPlayed(int, bool) = 0;
    // The deck being edited in the beat-grid editor, -1 for none.
    virtual int GetGridEditDeck() = 0;
    // While the beat-grid editor runs in freeze mode on `deck`: true with the frozen position in
    // seconds. Otherwise false.
    virtual bool GetGridEditFrozenPosition(int /*deck*/, double* /*seconds*/) = 0;
    virtual bool IsStandalonePlayerRunning() = 0;

    // ---- Layout.
    virtual void SetScrollModifierOff() = 0;
    virtual void SetJumpToStartButton(bool) = 0;
    // The "Buffer Size Slider" value in seconds. Returns: false without the slider.
    virtual bool GetBufferSizeSliderSeconds(double*) = 0;
    // The deck's waveform and beat-matching views, song-gain knob, tempo display and overview filler
    // take the new song, reader and cache (all null for an empty deck).
    virtual void ShowDeckSong(int, CSongInfo*, CBufferReader*, CScratchDynBuffer*) = 0;
    // A layout button's state. Returns: false when the layout has no such button.
    virtual bool GetButtonState(const char16_t*, bool*) = 0;
    // Switches a layout button off and redraws it (nothing when the layout has none).
    virtual void SwitchOffButton(const char16_t*) = 0;
    // The overview display of sample-player slot `slot` ("Sample Player Overview" + number from 1) that
    // the slot's overview filler serves, or null.
    virtual COverviewFillerView* GetSlotOverviewView(int /*slot*/) = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetDeckHooks(CDeckHooks* hooks);
CDeckHooks& GetDeckHooks();
