#pragma once
// The application object's GUI port over the widget toolkit: widgets are found through the layout
// manager, mouse, key and drop calls go to the widgets themselves, the keyboard focus and the
// type-ahead text come from the focus manager and a type-ahead buffer, and each tick updates the
// tree and draws what changed.
// Thread: main.

#include "app/scratch_ports.h"
#include "gui/keyboard_focus.h"

#include <memory>
#include <string>

// The library screens' widgets made for layout tags, and the library's hooks onto "Main Library"
// (app/layout_gui_library.cpp).
CGUIElement* CreateLibraryWidget(const char16_t* tag, int count, const char16_t* const* names,
                                 const char16_t* const* values);
void InstallLibraryScreenHooks();
// Makes "Main Library" and registers it with the layout manager before the layout is loaded.
void RegisterLibraryScreenPanels();
// Once the layout is loaded: "Search Edit Box" becomes the library's search field.
void BindLibraryScreenPanels();
void RemoveLibraryScreenHooks();

class CLayoutScratchGUI : public CScratchGUI {
public:
    CLayoutScratchGUI();
    ~CLayoutScratchGUI() override;

    CGUIElement* FindElement(const char* name) override;
    int GetCurrentScreen() override;
    // The layout manager's controller mode (the one the audio layer, the decks and the controls read).
    // Screens and pop-up panels (layout_gui_screens.cpp).
    void ReturnToPreviousScreen() override;
    bool CloseTopPanel() override;
    // The hardware warnings of the main and setup screens: shown with the text, blinking, and
    // taking their place in the status row until hidden.
    void ShowInterfaceWarning(const char16_t* text) override;
    void HideInterfaceWarning() override;
    // The layout manager's setup widgets from their settings.
    void LoadSetupPreferences() override;
    bool GetRootRect(CBigRect* rect) override;
    void SetRootRect(const CBigRect& rect) override;
    CGUIElement* GetRoot() override;
    CGUIElement* TargetAt(int x, int y) override;
    CGUIElement* DropTargetAt(CGUIDragonDrop* drag, int x, int y) override;
    CGUIElement* ElementAtPoint(int x, int y) override;
    void UpdateLayout() override;
    void SetToolTipsEnabled(bool on) override;
    uint32_t GetColor(int index) override;
    // The exit wait's display, drawn straight into the window (it stands outside the widget tree).
    CTaskProgressBar* OpenExitProgress(CTaskProgressText** text) override;
    void ShowExitProgress() override;
    void DrawExitProgress() override;
    void CloseExitProgress() override;
    // What the open exit display shows: its text (null when none is open) and its bar's value.
    const char16_t* GetExitProgressText();
    float GetExitProgressFraction();

    int GetEvent(CGUIElement* element) override;
    bool GetState(CGUIElement* button) override;
    void SetState(CGUIElement* button, bool on) override;
    void Redraw(CGUIElement* element) override;
    void MarkDirty(CGUIElement* element) override;
    bool IsVisible(CGUIElement* element) override;
    bool IsAttached(CGUIElement* element) override;
    void Show(CGUIElement* element, bool shown) override;
    void SetTakesUpSpace(CGUIElement* element, bool takes) override;
    void DrawParentBackground(CGUIElement* element, int growRight, int growBottom) override;
    void SetText(CGUIElement* element, const char16_t* text) override;
    // Values of sliders, knobs, digit displays and bars; progress bars.
    float GetValue(CGUIElement* element) override;
    void SetValue(CGUIElement* element, float value) override;
    void GetRange(CGUIElement* slider, float* high, float* low) override;
    void SetRange(CGUIElement* slider, float high, float low) override;
    void SetProgress(CGUIElement* bar, float percent) override;
    void ShowAnalysisProgress(CGUIElement* bar, CBatchAnalyserManager* analysers) override;
    void WritePreference(CGUIElement* element, const char16_t* key, int persist) override;
    bool ReadPreference(CGUIElement* element, const char16_t* key, int persist) override;
    void SetBlinking(CGUIElement* button, bool blink, bool restartPhase) override;
    void SetCounter(CGUIElement* button, int count) override;
    // Popup menus: the ticked item, ticking one, and the items of a one-of-many menu.
    int GetSelectedItem(CGUIElement* menu) override;
    void SelectItem(CGUIElement* menu, int index) override;
    void SetUpMenu(CGUIElement* menu, const char16_t* const* items, int count) override;

    bool MouseDown(CGUIElement* element, int x, int y, int modifiers) override;
    bool MouseDrag(CGUIElement* element, int x, int y) override;
    bool MouseUp(CGUIElement* element, int x, int y, int modifiers) override;
    bool DoubleClick(CGUIElement* element, int x, int y, int modifiers) override;
    bool VerticalWheel(CGUIElement* element, int x, int y, int delta) override;
    bool HorizontalWheel(CGUIElement* element, int x, int y, int delta) override;
    bool KeyDown(CGUIElement* element, int key, int modifiers, const char16_t* typed) override;
    bool WantsKey(CGUIElement* element, int key, int modifiers, const char16_t* typed) override;
    void CharInput(CGUIElement* element, char16_t character, int modifiers, const char16_t* typed) override;
    bool WantsFocus(CGUIElement* element) override;
    void Update(CGUIElement* element) override;
    void FocusMoved(CGUIElement* root, CGUIElement* to) override;

    void DragEnter(CGUIElement* element, CGUIDragonDrop* drag, int x, int y) override;
    void DragWithin(CGUIElement* element, CGUIDragonDrop* drag, int x, int y) override;
    void DragLeave(CGUIElement* element, CGUIDragonDrop* drag) override;
    bool Drop(CGUIElement* element, CGUIDragonDrop* drag, int x, int y) override;
    bool CanAcceptDrop(CGUIElement* element, CGUIDragonDrop* drag, int x, int y) override;

    CGUIElement* GetFocusElement() override;
    void ResetFocusForScreen(int screen) override;
    void FocusNext(bool forward) override;
    void SetFocus(CGUIElement* element) override;
    void FocusOnClick(CGUIElement* element) override;
    void AddFocusItem(CGUIElement* element, bool enabled) override;
    const char16_t* GetTypeAheadText() override;
    void AddTypeAheadCharacter(char16_t character) override;

    // ---- "Main Library" (app/layout_gui_library.cpp)
    void LibraryFocusTrackList() override;
    void LibraryFocusCrates() override;
    void LibraryLoadSelectedToDeck(int deck) override;
    void LibraryLocateSong(CSongInfo* song) override;
    void LibrarySaveState() override;
    void LibraryShowPanel(int panel, bool shown) override;
    void LibrarySetSearchColumns(const bool* columns, int count) override;
    void LibraryShowAlbumArt(bool shown) override;
    void LibraryCenterOnSelectedSong(bool on) override;
    void LibraryMIDIScroll(float position, uint32_t tick) override;

    // ---- Widgets and panels (app/layout_gui_widgets.cpp)
    // Tab groups show or hide a tab; sliders keep their control-click values; the tempo display
    // compares two decks; the scratch pads take the end-of-track warning.
    void ShowTab(CGUIElement* tabs, int tabMessage, bool shown) override;
    void ClearControlClickValues(CGUIElement* slider) override;
    void AddControlClickValue(CGUIElement* slider, float value, float position) override;
    void SetComparedDecks(CGUIElement* display, int first, int second) override;
    void SetPadOption(CGUIElement* pad, int option, int value) override;
    // "Main Library"'s shown track list (the prepare list while it has the focus), else the whole
    // library's; the songs a track list shows, in display order (app/layout_gui_library.cpp).
    CDeckSourceList* GetLibraryTrackList() override;
    std::vector<CSongInfo*> GetShownSongs(CDeckSourceList* list) override;
    // The search of "Main Library": its search box takes the keyboard.
    void LibraryOpenSearch() override;
    // Sliders: held past an end (their click counts beside the handle), pressed, active (dragged);
    // buttons: the blinks still to come; digit displays: two colours and a formatter; list boxes:
    // their six notifications and renaming (option 1). Waveforms always follow the play position and
    // knobs have no auto gain.
    bool IsPastEnd(CGUIElement* slider, int end) override;
    void ClearPastEnd(CGUIElement* slider) override;
    bool IsPressed(CGUIElement* slider) override;
    bool IsActive(CGUIElement* slider) override;
    int GetCounter(CGUIElement* button) override;
    void SetColors(CGUIElement* element, uint32_t first, uint32_t second) override;
    void SetAutoGain(CGUIElement* knob, bool on) override;
    void SetAutoGainTarget(CGUIElement* knob, float decibels) override;
    void SetTextFormatter(CGUIElement* element, TextFormatter formatter) override;
    void SetListBoxNotifications(CGUIElement* list, int selection, int rename, int renameComplete, int renameCanceled,
                                 int activate, int remove) override;
    void SetListBoxOption(CGUIElement* list, int option, bool on) override;
    void ClearFollowFlags(CGUIElement* waveform) override;
    // The calibration scopes ("Calibrator A", "Calibrator B") keep the threshold they print and the
    // zoom they plot samples with (held to what the scope can show); other widgets take neither (0).
    void SetCalibratorThreshold(CGUIElement* calibrator, float decibels) override;
    float GetCalibratorZoom(CGUIElement* calibrator) override;
    void SetCalibratorZoom(CGUIElement* calibrator, float zoom) override;
    // The MIDI-learn overlay (gGUIMIDIManager) sees every click first; it keeps those it takes.
    bool MidiOverlayMouseDown(int x, int y, int modifiers) override;
    bool MidiOverlayDoubleClick(int x, int y, int modifiers) override;
    // The window's cursor does not change shape (the shell has no resize cursors).
    void SetResizeCursor(CGUIElement* element) override;
    void SetCursorFeedback(bool allowed) override;
    // The vendor's hardware panels (none without its link); the recording panel's source menu; the
    // "Search Menu"'s ticks; the playing history: its recently-played marks cleared, and at exit its
    // journal (when attached) and view settings written; the keyboard focus loses its mark.
    void SetHardwareConnected(bool connected) override;
    void RefreshHardwareControls(int deck) override;
    void RefreshRecordingPanel() override;
    int GetSearchMenuFlags(bool* flags, int capacity) override;
    void ClearHistoryTable() override;
    void SaveHistory() override;
    void DropFocusMark() override;

    // The shell's window, event loop and GUI timer.
    void QuitEventLoop() override;
    void GoWindowed() override;
    void MinimiseWindow() override;
    void SetFrameRate(int framesPerSecond) override;

private:
    class CExitProgress;
    CTypeAheadBuffer m_typeAhead;
    std::unique_ptr<CExitProgress> m_exitProgress;
    std::u16string m_exitText;
};
