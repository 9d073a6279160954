#pragma once
// CScratch: the application object. One instance, made by StartApplication after every manager
// exists and deleted at shut-down. It is the all-messages receiver of the application bus (setup
// values, turntable controls, library commands and views, the exit sequence), turns the computer
// keyboard into user-input events for the decks, routes mouse, drag and power events to the widgets,
// and ties the decks to the screen (fine-slider and play-direction polling tasks, loop panel).
// The subsystems it drives are reached through the ports of scratch_ports.h.
// Thread: main for everything, unless said otherwise.

#include "bus/message_dispatcher.h"
#include "bus/polling_task.h"
#include "app/scratch_ports.h"
#include "deck/block_format.h"
#include "foundation/big_rect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CScratch : public CMessageReceiver {
public:
    using Callback = void (*)(intptr_t argument);
    using RateCallback = void (*)(int framesPerSecond, intptr_t argument);

    // Builds the object in its constructor steps; the ports are those of SetScratchPorts.
    explicit CScratch(const CBigRect& window);
    ~CScratch() override;
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    // The bus handler (every application message comes here first).
    bool Receive(int message, intptr_t value, void* sender) override;

    // ---- State and accessors
    bool IsFullScreen() const { return m_fullScreen; }
    // Stores the flag and sends kDisplayOSButtons with it.
    void SetFullScreen(bool fullScreen);
    bool IsQuitting() const { return m_quit; }
    bool IsExiting() const { return m_exiting; }
    // Ignored once exiting; switches the tool tips on exactly when "Help Button" is on and the
    // window is active.
    void SetWindowActive(bool active);
    bool IsWindowActive() const { return m_windowActive; }
    bool IsLinkActive() const { return m_linkActive; }
    bool IsBatteryWarningShown() const { return m_batteryWarning; }
    bool IsSortCuesChronological() const { return m_sortCues; }
    void SetUseFineSlider(bool use) { m_useFineSlider = use; }
    bool IsUsingFineSlider() const { return m_useFineSlider; }
    // Returns: the previous modal element. The mouse-captured element becomes the new one.
    CGUIElement* SetModalElement(CGUIElement* element);
    CGUIElement* GetModalElement() const { return m_modal; }
    int GetCurrentScreen();
    ControllerMode GetControllerMode();
    // A layout button's state. Returns: false when the layout has no button of that name.
    bool FindButtonState(const char* name, bool* on);

    void SetExitCallback(Callback function, intptr_t argument);
    void SetQuitCallback(Callback function, intptr_t argument);
    void SetWindowModeCallback(Callback function, intptr_t argument);
    void SetMinimiseCallback(Callback function, intptr_t argument);
    // Stores the callback and sends kRefreshRateSlider at once (60 frames per second from then on).
    void SetRefreshRateCallback(RateCallback function, intptr_t argument);

    bool IsSongBeingAnalysed(CSongInfo* song);
    bool IsLineInput();
    bool IsPhonoInputActive();
    bool IsLineInputActive();
    int GetHardwareType();
    bool IsHardwareType0() { return GetHardwareType() == 0; }
    bool IsHardwareType1() { return GetHardwareType() == 1; }
    bool IsHardwareType2Or3()
    {
        const int t = GetHardwareType();
        return t == 2 || t == 3;
    }
    bool IsHardwareType4() { return GetHardwareType() == 4; }
    bool IsHardwareType6() { return GetHardwareType() == 6; }
    // Returns: the display name of the link's hardware, or null without a link or for another type.
    const char16_t* GetHardwareName();
    // Thread: any (the housekeeping thread's flush). Queues messages for a MIDI destination.
    bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count)
    {
        return m_hardware->SendMIDIPackets(deviceId, packets, count);
    }
    void ShowTaskProgress(float percent);
    void StopComputerOutput();
    // Stops every render (the computer's output and a controller's stream): the decks and the sample
    // player may go after it.
    void StopAudio();
    // Shut-down: the batch analysers stop, their fillers and readers joined, and no later message or
    // screen change starts them again.
    void StopBackgroundWork();
    const CBlockFormat& GetBlockFormat() const { return m_blockFormat; }

    // ---- Helpers of the handlers
    void ClickButton(CGUIElement* button, bool state, bool finalState);
    void PulseUserIO(int event, int deck);
    void SendLoopKey(int key, int modifiers, int deck);
    void UpdateFirmwareText(uint32_t version, uint32_t extra);
    void UpdateLoopPanel(int deck);
    void UpdatePlayDirectionButtons(int deck);
    void SetFineSliderRange(CGUIElement* slider, float value, int deck);
    void SyncVelocitySlider(int deck);
    void ShowVelocityRangeButtons(int message, int deck);
    float GetLitRangeFactor(int deck);
    bool IsDeckInAbsoluteMode(int deck);
    bool IsDeckInInternalMode(int deck);
    bool IsDeckInRelativeMode(int deck);
    CSongInfo* LoadNextSong(int deck);
    CSongInfo* LoadPreviousSong(int deck);
    void CheckBackupAge();
    void RequestBackups();
    void SendTempCue(int deck, bool released);
    void AddSelectionToPrepare();
    void ResetHardwareSetup();
    // The link's event callback. Thread: any (handled on the main thread).
    static void OnHardwareEvent(int event, void* applicationObject);
    // The text of a loop-slot button: the slot digit for 0 to 9, "A" otherwise.
    static const char16_t* FormatLoopSlot(float value, char16_t* text, int capacity);
    void SetLinkActive();
    void ClearLinkActive() { m_linkActive = false; }
    void OnScreenEnter(int screen);
    // Songs of the library without an overview are queued for the batch analysers, which run when
    // the main or setup screen shows without a controller (scratch_analysis.cpp).
    void AnalyseNewSongs();
    void OnScreenLeave(int screen);
    void OnConnected(int flags);
    void OnDisconnected();
    float GetLastFineValue(int deck) const { return m_lastFine[deck == 0 ? 0 : 1]; }

    // ---- Keyboard
    // Key down and auto-repeat. Returns: true when the key was used.
    bool HandleShortcutKey(int keyCode, int modifiers, bool repeat);
    // The typed character of a key HandleShortcutKey did not use.
    void HandleCharacter(char16_t character, int modifiers);
    bool HandleKeyUp(int keyCode, int modifiers);
    bool SendKeyToFocus(int key, int modifiers);
    bool SendKeyUpToFocus(int key, int modifiers);

    // ---- Mouse, drags, tick, power
    bool MouseDown(int x, int y, int modifiers);
    void MouseDrag(int x, int y);
    void MouseUp(int x, int y);
    bool DoubleClick(int x, int y, int modifiers);
    bool VerticalWheel(int x, int y, int delta);
    bool HorizontalWheel(int x, int y, int delta);
    void TrackDragOver(CGUIDragonDrop* drag, int x, int y);
    void EndDragOver(int x, int y);
    // Returns: true when a widget took the drag object (it owns it then).
    bool DropPayloadAt(CGUIDragonDrop* drag, int x, int y);
    bool CanDropPayloadAt(CGUIDragonDrop* drag, int x, int y);
    bool DropOnAddCrateButton(CGUIDragonDrop* drag);
    void Update();
    void OnSleep();
    void OnWake();
    void SetBatteryWarning(bool shown, int percent);

    CGUIElement* GetCapturedElement() const { return m_captured; }
    CGUIElement* GetDragHoverElement() const { return m_dragHover; }
    int GetLastMouseModifiers() const { return m_lastMouseModifiers; }
    CPollingTask* GetFineSliderTask(int deck) const { return deck == 0 ? m_fineTaskA.get() : m_fineTaskB.get(); }
    CPollingTask* GetDirectionTask(int deck) const
    {
        return deck == 0 ? m_directionTaskA.get() : m_directionTaskB.get();
    }

private:
    // Message groups (scratch_messages.cpp, scratch_setup.cpp, scratch_library.cpp). Each answers
    // whether it knew the message and leaves the handler's result in *result.
    bool ReceiveCoreMessage(int message, intptr_t value, void* sender, bool* result);
    bool ReceiveSetupMessage(int message, intptr_t value, void* sender, bool* result);
    bool ReceiveLibraryMessage(int message, intptr_t value, void* sender, bool* result);
    // One handler per section of a group, each answering like the group.
    bool ReceiveInputModeMessage(int message, intptr_t value, void* sender,
                                 bool* result);  // input modes and play direction
    bool ReceiveVelocityMessage(int message, intptr_t value, void* sender,
                                bool* result);  // velocity, fine slider and pitch
    bool ReceiveTimecodeMessage(int message, intptr_t value, void* sender,
                                bool* result);  // timecode input calibration and vinyl settings
    bool ReceiveSetupScreenMessage(int message, intptr_t value, void* sender,
                                   bool* result);  // setup screen values and switches
    bool ReceiveLibraryCommand(int message, intptr_t value, void* sender, bool* result);      // library commands
    bool ReceiveITunesMessage(int message, intptr_t value, void* sender, bool* result);       // iTunes and lost files
    bool ReceiveLibraryViewMessage(int message, intptr_t value, void* sender, bool* result);  // library views
    bool ReceiveControllerLibraryMessage(int message, intptr_t value, void* sender,
                                         bool* result);  // controller library commands
    bool ReceiveDeviceMessage(int message, intptr_t value, void* sender,
                              bool* result);  // device, firmware and controller link
    bool ReceiveDeckSongMessage(int message, intptr_t value, void* sender,
                                bool* result);  // loops, deck songs and the end of a track
    bool ReceiveExitMessage(int message, intptr_t value, void* sender, bool* result);       // exit and backup
    bool ReceiveScreenMessage(int message, intptr_t value, void* sender, bool* result);     // screens, window and focus
    bool ReceiveAnalyticsMessage(int message, intptr_t value, void* sender, bool* result);  // analytics and updates
    void HandleHardwareEvent(int event);
    void OnChangedSongDeck(int deck);
    bool OnSongCrossedFinishLine(int deck, void* sender);
    void RunExitSequence();
    void ReverseInputControls();
    void OnPollingTask(CPollingTask* task);
    void OnVelocitySlider(int deck);
    void OnFineSlider(int deck);
    void OnRangeButton(int message, int deck);
    void RemoveSongs(CContainerList* songs, void* sender, bool recycle);
    void OnButtonDrop(CGUIDragonDrop* drag, void* button);
    void SetLibraryPanelButtons(const char* const* offButtons, int count);

    // Keyboard parts (scratch_keys.cpp).
    bool HandleGridEditKey(int deck, int key, int modifiers, bool repeat);
    void MoveGridEditDeck(int deckCount, int steps);
    bool HandleMainTable(int key, int modifiers, bool repeat, bool focusTypes);
    bool HandleFallbackKey(int key, int modifiers);
    void HandleFunctionKey(int key, int modifiers);
    bool FocusTakesTyping();
    void RebuildFocusIfNeeded();
    bool CueKeyRuleMet(int modifiers);
    // "Cue Keys Use Shift Button" is on (or missing).
    bool CueKeysUseShift();
    bool SamplePlayerTakesKeys();
    bool DeckKeysAllowed(int deck);

    // Widgets by name (null when missing).
    CGUIElement* Find(const char* name) { return m_gui->FindElement(name); }
    // The state of a named button; `missing` when there is none.
    bool ButtonState(const char* name, bool missing = false);
    // Sets a named button (and redraws it). Returns: false when there is none.
    bool SetButton(const char* name, bool on);
    bool IsMainLibraryShown();

    // Ports (the defaults stand where a subsystem is missing).
    CScratchGUI* m_gui;
    CScratchDecks* m_decks;
    CScratchLibrary* m_library;
    CScratchHardware* m_hardware;
    std::unique_ptr<CScratchGUI> m_ownGUI;
    std::unique_ptr<CScratchDecks> m_ownDecks;
    std::unique_ptr<CScratchLibrary> m_ownLibrary;
    std::unique_ptr<CScratchHardware> m_ownHardware;

    CGUIElement* m_modal = nullptr;
    Callback m_exitCallback = nullptr;
    intptr_t m_exitArgument = 0;
    Callback m_quitCallback = nullptr;
    intptr_t m_quitArgument = 0;
    Callback m_windowModeCallback = nullptr;
    intptr_t m_windowModeArgument = 0;
    Callback m_minimiseCallback = nullptr;
    intptr_t m_minimiseArgument = 0;
    RateCallback m_refreshRateCallback = nullptr;
    intptr_t m_refreshRateArgument = 0;
    CBlockFormat m_blockFormat;
    std::unique_ptr<CPollingTask> m_idleTask;
    std::unique_ptr<CPollingTask> m_fineTaskA;
    std::unique_ptr<CPollingTask> m_fineTaskB;
    float m_lastFine[2] = {0.0f, 0.0f};
    std::unique_ptr<CPollingTask> m_spareTask;
    std::unique_ptr<CPollingTask> m_directionTaskA;
    std::unique_ptr<CPollingTask> m_directionTaskB;
    // Carries the link's events to the main thread.
    std::unique_ptr<CPollingTask> m_hardwareTask;
    std::atomic<int> m_pendingHardwareEvent{0};
    CGUIElement* m_captured = nullptr;
    int m_lastMouseModifiers = 0;
    CGUIElement* m_dragHover = nullptr;
    int m_locateRotation = 0;
    bool m_fullScreen = false;
    bool m_quit = false;
    bool m_linkActive = false;
    bool m_windowActive = false;
    bool m_batteryWarning = false;
    bool m_sortCues = false;
    bool m_useFineSlider = false;
    bool m_exiting = false;
    bool m_backgroundStopped = false;
    // The exit sequence has run (it runs once).
    bool m_exitStarted = false;
};

// The one application object (null before StartApplication and after ShutdownApplication).
extern CScratch* gScratch;

// A Latin-1 text (the layout's and the preferences' ASCII texts) as UTF-16.
std::u16string WidenLatin1(const char* text);
