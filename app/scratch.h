#pragma once
// CScratch: the application object. One instance, made by StartApplication after every manager
// exists and deleted at shut-down. It is the all-messages receiver of the application bus (setup
// values, turntable controls, library commands and views, the exit sequence), turns the computer
// keyboard into user-input events for the decks, routes mouse, drag and power events to the widgets,
// and ties the decks to the screen (fine-slider and play-direction polling tasks, loop panel).
// The subsystems it drives are reached through the ports of scratch_ports.h. Each concern is a part of
// its own (keys, mouse input, setup values, library commands, core messages: scratch_part.h), which
// this object makes, owns and hands its calls to.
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

class CScratchMessages;
class CScratchSetup;
class CScratchLibraryCommands;
class CScratchKeys;
class CScratchInput;

class CScratch : public CMessageReceiver {
public:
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
    bool IsQuitting() const;
    bool IsExiting() const { return m_exiting; }
    // Ignored once exiting; switches the tool tips on exactly when "Help Button" is on and the
    // window is active.
    void SetWindowActive(bool active);
    bool IsWindowActive() const { return m_windowActive; }
    bool IsLinkActive() const { return m_linkActive; }
    bool IsBatteryWarningShown() const;
    bool IsSortCuesChronological() const;
    void SetUseFineSlider(bool use) { m_useFineSlider = use; }
    bool IsUsingFineSlider() const { return m_useFineSlider; }
    // Returns: the previous modal element. The mouse-captured element becomes the new one.
    CGUIElement* SetModalElement(CGUIElement* element);
    CGUIElement* GetModalElement() const { return m_modal; }
    int GetCurrentScreen();
    ControllerMode GetControllerMode();
    // A layout button's state. Returns: false when the layout has no button of that name.
    bool FindButtonState(const char* name, bool* on);

    bool IsSongBeingAnalysed(CSongInfo* song);
    // The batch analysers let go of a song a deck loads. Returns: true when none works on it any more.
    bool TakeSongFromAnalysis(CSongInfo* song);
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
    // Thread: any (the MIDI input thread). A controller reported a dropout: the MIDI lamp lights.
    void LightMIDILamp()
    {
        if (m_hardware)
            m_hardware->LightMIDILamp();
    }
    // Whether the mix recorder is recording.
    bool IsRecording() { return m_hardware != nullptr && m_hardware->IsRecording(); }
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
    // The exit screen's answer after it told of damage read at a start: the drives take it as seen.
    void AcknowledgeShownDamage();
    void SendTempCue(int deck, bool released);
    void AddSelectionToPrepare();
    // The prepare area's button blinks once: something was added to the prepare list.
    void BlinkPrepareButton();
    void ResetHardwareSetup();
    // The link's event callback. Thread: any (handled on the main thread).
    static void OnHardwareEvent(int event, void* applicationObject);
    // The text of a loop-slot button: the slot digit for 0 to 9, "A" otherwise.
    static void FormatLoopSlot(char16_t* text, float value);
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

    CGUIElement* GetCapturedElement() const;
    CGUIElement* GetDragHoverElement() const;
    int GetLastMouseModifiers() const;
    CPollingTask* GetFineSliderTask(int deck) const { return deck == 0 ? m_fineTaskA.get() : m_fineTaskB.get(); }
    CPollingTask* GetDirectionTask(int deck) const
    {
        return deck == 0 ? m_directionTaskA.get() : m_directionTaskB.get();
    }

private:
    friend class CScratchPart;

    void HandleHardwareEvent(int event);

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
    bool m_fullScreen = false;
    bool m_linkActive = false;
    bool m_windowActive = false;
    bool m_useFineSlider = false;
    bool m_exiting = false;
    bool m_damageShown = false;  // the exit screen tells of damage read at a start
    bool m_backgroundStopped = false;

    // The parts, by concern (made before the first message, deleted after the last).
    std::unique_ptr<CScratchMessages> m_messages;
    std::unique_ptr<CScratchSetup> m_setup;
    std::unique_ptr<CScratchLibraryCommands> m_libraryCommands;
    std::unique_ptr<CScratchKeys> m_keys;
    std::unique_ptr<CScratchInput> m_input;
};

// The one application object (null before StartApplication and after ShutdownApplication).
extern CScratch* gScratch;

// A Latin-1 text (the layout's and the preferences' ASCII texts) as UTF-16.
std::u16string WidenLatin1(const char* text);
