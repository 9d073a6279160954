#pragma once
// What the performance controllers ask of the layers above them: the layout's named buttons, the
// keyboard's Shift key, the library's alphabet jump and the usage analytics, and the library's loading
// of songs. (The controller mode is the bus layer's, controller_mode.h.) Those layers sit above the
// controllers, so the application installs one CControlsHooks implementation at start-up. Before that,
// and in tests that install none, every question gets the answer "nothing there": no button, Shift up,
// no alphabet jump, no analytics, no song loaded.
// Thread: installed on the main thread before the deck manager exists; called from the thread that
// delivers the event (main or MIDI), so an implementation reads what it answers without blocking long.

#include "bus/controller_mode.h"

// The library's jump through the track list by the first letter, driven by a touch strip.
class CAlphabetJump {
public:
    virtual ~CAlphabetJump() = default;
    // The strip's position 0..1.
    virtual void SetStripValue(float value) = 0;
    virtual bool IsEngaged() = 0;
    // Moves the library's selection for the strip's position. Returns: true when it moved.
    virtual bool Update(int deck, int deckSet) = 0;
};

class CControlsHooks {
public:
    virtual ~CControlsHooks() = default;

    // A layout button's state. Returns: false when the layout has no such button (`on` unchanged).
    virtual bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) = 0;
    // Whether the computer keyboard's Shift key is down.
    virtual bool IsShiftKeyDown() = 0;
    // A new alphabet jump of the library (the caller owns it), or null when the library has none.
    virtual CAlphabetJump* CreateAlphabetJump() = 0;
    virtual void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                                    int /*value*/) = 0;
    // Reports a screen view (the deck view's name) to the usage analytics.
    virtual void SendAnalyticsView(const char* view) = 0;
    // The pop-up panel widget the layout shows (0 record, 1 effects, 2 mic/aux, 3 sample player,
    // 4 video), -1 for none.
    virtual int GetOpenPanelWidget() = 0;

    // ---- Library, for the song load controller (main thread).
    // Loads the library's selection onto `deck`: the import panel's when it has the focus, else the
    // selected song of the active track list, else the playing history's. Returns: true when a song
    // was passed for loading.
    virtual bool LoadLibrarySelection(int deck) = 0;
    // Loads the song before (after, when `next`) the deck's song in its track list (or the library's
    // list), trying later candidates when one does not load. Returns: true when one loaded.
    virtual bool LoadAdjacentSong(int deck, bool next) = 0;

    // ---- The screen's deck view, for the connection control (main thread).
    // Gives the platter pads "Pad A" to "Pad D" the size `padSize`; `waveformDivisor` 1 makes the
    // scrolling waveforms "Buffer A" to "Buffer D" wide (no inset, full width), 2 narrow (inset, half
    // width), 0 leaves them. A widget the layout lacks is skipped.
    virtual void LayOutDeckView(int padSize, int waveformDivisor) = 0;
    // The BPM match lamp compares the tempi of these two decks.
    virtual void CompareTempoDecks(int first, int second) = 0;

    // ---- The "Main Library", for the library navigation control (main thread). Without it the
    // operations do nothing and the questions answer -1.
    virtual void LibraryNextArea() = 0;
    // A controller's up or down button pressed: the selection moves a row and goes on moving while the
    // button is held; its release (`released`) stops it. Returns: false without a library.
    virtual bool LibraryScrollRepeat(bool up, bool released) = 0;
    // Sorts the active track list by the library field `field`, a column it has (70: the list moves
    // its sort on to its next column itself), its direction kept unless `ascending` asks for ascending.
    // This and the two questions on the sort give the track list the keyboard unless a track list or
    // the prepare list has it.
    virtual void LibrarySortBy(int field, bool ascending) = 0;
    // The library fields of the active track list's columns in their order, at most `capacity`.
    // Returns: how many; -1 without a track list.
    virtual int LibraryColumns(int* fields, int capacity) = 0;
    // A controller's arrow button: the application handles the key (123 left, 124 right) without
    // modifiers as a keyboard shortcut, as if typed.
    virtual void HandleShortcutKey(int keyCode) = 0;
    // A push that loaded nothing: the right arrow goes to the import panel when it has the keyboard;
    // else the crate tree, when it has it, hands it to the track list.
    virtual void LibraryPushIntoList() = 0;
    // Adds the active track list's selection to the prepare list.
    virtual void LibraryAddToPrepare() = 0;
    virtual void LibrarySetLayoutMode(int mode) = 0;
    // The active track list selects (and shows) its first entry whose text in the sort column starts
    // with `text`, case aside. Returns: true when one was found.
    virtual bool LibrarySelectStartingWith(const char16_t* text) = 0;
    // The areas shown, a bit each: 0 files, 1 browse, 2 prepare, 3 history, 4 the crates (none of
    // those); 0 without a library. The browse area stands above the track list beside a panel.
    virtual int LibraryShownAreas() = 0;
    virtual int LibraryLayoutMode() = 0;
    // The library field the active track list is sorted by (-1 without one).
    virtual int LibrarySortColumn() = 0;
    // Whether the mix recorder is recording (the library's record lamp blinks meanwhile).
    virtual bool IsMixRecording() = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetControlsHooks(CControlsHooks* hooks);
CControlsHooks& GetControlsHooks();
