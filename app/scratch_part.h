#pragma once
// CScratchPart: the common ground of the application object's parts (keys, mouse input, setup values,
// library commands, the core messages). A part belongs to one CScratch, is made in its constructor
// before the first message and deleted with it. It reaches the subsystems through its owner's ports,
// and asks its owner (and through it the other parts) for the operations they share: the widget
// helpers, the deck modes, the loop panel, the keyboard focus.
// Messages a part sends or posts with itself as sender leave with the application object as sender,
// as every receiver knows it.
// Thread: main.

#include "app/scratch_ports.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"

#include <cstddef>
#include <cstdint>

class CScratch;
class CPollingTask;

class CScratchPart {
public:
    CScratchPart(const CScratchPart&) = delete;
    CScratchPart& operator=(const CScratchPart&) = delete;

protected:
    explicit CScratchPart(CScratch& app);
    ~CScratchPart() = default;

    // The sender of a part's own messages is the application object; any other sender passes as is.
    bool SendAppMessage(int message, intptr_t value, CScratchPart* self);
    bool SendAppMessage(int message, intptr_t value, void* sender) { return ::SendAppMessage(message, value, sender); }
    void PostAppMessage(int message, intptr_t value, CScratchPart* self);
    void PostAppMessage(int message, intptr_t value, void* sender) { ::PostAppMessage(message, value, sender); }
    bool SendAppMessage(int message, intptr_t value, std::nullptr_t)
    {
        return ::SendAppMessage(message, value, nullptr);
    }
    void PostAppMessage(int message, intptr_t value, std::nullptr_t) { ::PostAppMessage(message, value, nullptr); }

    // Widgets by name and named buttons (see CScratch).
    CGUIElement* Find(const char* name) { return m_gui->FindElement(name); }
    bool ButtonState(const char* name, bool missing = false);
    bool SetButton(const char* name, bool on);
    bool IsMainLibraryShown();

    // The owner's shared operations (see CScratch for each).
    int GetCurrentScreen();
    ControllerMode GetControllerMode();
    int GetHardwareType();
    bool IsDeckInAbsoluteMode(int deck);
    bool IsDeckInInternalMode(int deck);
    bool IsDeckInRelativeMode(int deck);
    void ClickButton(CGUIElement* button, bool state, bool finalState);
    void PulseUserIO(int event, int deck);
    void SendTempCue(int deck, bool released);
    void AddSelectionToPrepare();
    void AnalyseNewSongs();
    void CheckBackupAge();
    void RequestBackups();
    void AcknowledgeShownDamage();
    CSongInfo* LoadNextSong(int deck);
    void UpdateFirmwareText(uint32_t version, uint32_t extra);
    void UpdateLoopPanel(int deck);
    void UpdatePlayDirectionButtons(int deck);
    void SetFineSliderRange(CGUIElement* slider, float value, int deck);
    void SyncVelocitySlider(int deck);
    void ShowVelocityRangeButtons(int message, int deck);
    float GetLitRangeFactor(int deck);
    CPollingTask* GetFineSliderTask(int deck);
    CPollingTask* GetDirectionTask(int deck);
    void HandleHardwareEvent(int event);
    bool HandleShortcutKey(int key, int modifiers, bool repeat);
    bool SendKeyToFocus(int key, int modifiers);
    bool SendKeyUpToFocus(int key, int modifiers);

    CScratch& m_app;
    // The owner's ports (set before any part is made).
    CScratchGUI*& m_gui;
    CScratchDecks*& m_decks;
    CScratchLibrary*& m_library;
    CScratchHardware*& m_hardware;
};
