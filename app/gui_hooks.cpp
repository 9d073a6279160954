#include "app/gui_hooks.h"

#include "app/cursor_routine.h"
#include "app/layout_gui.h"
#include "app/scratch.h"
#include "app/shell.h"
#include "app/startup.h"
#include "bus/app_message_ids.h"
#include "controls/supported_controllers.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "gui/layout_manager.h"
#include "gui/midi_message_record.h"
#include "gui/tool_tips.h"
#include "midi/midi_manager.h"
#include "deck/deck_manager.h"
#include "foundation/file_utils.h"
#include "platform/drag_source.h"
#include "platform/launcher.h"
#include "platform/window.h"
#include "screens/library/library_screen_support.h"
#include "screens/deck/deck_widget_factory.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/hardware_setup.h"
#include "screens/library/library_panel_factory.h"
#include "screens/library/library_widget_factory.h"

#include <string>

namespace {

class CApplicationGUIHooks : public CGUIHooks {
public:
    // Created before the layout, deleted after it.
    bool HasMIDIManager() override { return gMIDIManager != nullptr; }
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        if (CGUIElement* widget = CreateDeckScreenWidget(tag, count, names, values))
            return widget;
        if (CGUIElement* widget = CreateLibraryScreenWidget(tag, count, names, values))
            return widget;
        return CreateLibraryWidget(tag, count, names, values);
    }
    bool IsWidgetTag(const char16_t* tag) override
    {
        return IsDeckScreenWidgetTag(tag) || IsLibraryScreenWidgetTag(tag) || IsLibraryPanelWidgetTag(tag);
    }
    CBackgroundTaskManager* GetBackgroundTaskManager() override { return gBackgroundTaskManager; }

    void SetWindowActive(bool active) override
    {
        if (gScratch)
            gScratch->SetWindowActive(active);
    }
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        return gScratch ? gScratch->SetModalElement(element) : nullptr;
    }
    CGUIElement* GetModalElement() override { return gScratch ? gScratch->GetModalElement() : nullptr; }
    void RedrawWindow() override
    {
        if (gLayoutManager)
            gLayoutManager->InvalidateWindow();
    }
    void SetFineSliderFlag(bool on) override
    {
        if (gScratch)
            gScratch->SetUseFineSlider(on);
    }

    // A drag of the window's own widgets: the widget under the pointer follows it and takes the drop;
    // the pointer shows the hand where the drop would be taken.
    void UpdateDragTarget(CGUIDragonDrop* drag, int x, int y) override
    {
        m_dragPointer = DragPointer{drag, x, y};
        if (!gScratch)
            return;
        if (x < 0 || y < 0) {
            gScratch->EndDragOver(x, y);
            GetCursorRoutine().EndDropFeedback();
            return;
        }
        gScratch->TrackDragOver(drag, x, y);
        GetCursorRoutine().ShowDropFeedback(drag && gScratch->CanDropPayloadAt(drag, x, y));
    }
    bool DropDrag(CGUIDragonDrop* drag, int x, int y) override
    {
        m_dragPointer = DragPointer{};
        GetCursorRoutine().EndDropFeedback();
        return gScratch && drag && gScratch->DropPayloadAt(drag, x, y);
    }

    void SetScreenActive(int screen, bool active) override
    {
        if (!gScratch)
            return;
        if (active)
            gScratch->OnScreenEnter(screen);
        else
            gScratch->OnScreenLeave(screen);
    }
    // The MIDI layer hands widgets its own message records.
    bool DescribeMIDIMessage(const void* message, int* statusNibble, bool* fourteenBit, int* rawValue) override
    {
        if (!message)
            return false;
        const auto* record = static_cast<const MIDIMessageRecord*>(message);
        *statusNibble = record->kind;
        *fourteenBit = record->fourteenBit;
        *rawValue = record->value;
        return true;
    }
    bool IsWindowed() override { return gScratch && !gScratch->IsFullScreen(); }

    // Asked only while there is no tool-tip manager: no record then.
    CToolTipInfo* GetToolTip(const char16_t* name) override
    {
        return gToolTipManager != nullptr && name != nullptr ? gToolTipManager->FindToolTip(name) : nullptr;
    }
    void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) override
    {
        if (gMIDIManager != nullptr && control != nullptr)
            gMIDIManager->ArmLearn(control, modifiers, 0);
    }
    // While a drag runs, its loop reads the pointer's events itself (over X it holds the pointer), so
    // the window system's pointer stands where the drag began: the widgets that follow the pointer
    // (a list's edge scrolling, its insertion marker) get the point the drag last reported, (-1, -1)
    // while it is outside the window.
    void GetMousePosition(int* x, int* y) override
    {
        if (m_dragPointer.drag && gScratch && gScratch->GetModalElement() == m_dragPointer.drag) {
            if (x)
                *x = m_dragPointer.x;
            if (y)
                *y = m_dragPointer.y;
            return;
        }
        m_dragPointer = DragPointer{};  // that drag has ended
        platform::PlatformGetMousePosition(x, y);
    }
    // Web links go to the user's browser through the platform's launcher.
    bool OpenWebAddress(const std::string& url) override { return platform::OpenURLInBrowser(url); }
    // The censor button shows for a deck that holds a song.
    bool DeckOffersCensor(int deck) override
    {
        return gDeckManager != nullptr && gDeckManager->GetSongInfo(deck) != nullptr;
    }
    void SetLockPlayingDeck(bool on) override
    {
        if (gDeckManager)
            gDeckManager->SetLockPlayingDeck(on);
    }
    int GetLibraryRowHeight() override { return LibraryRowHeight(); }
    // A drag the window system could not take (no X11 window): the window's own loop follows it over
    // the window, with the same drop targets and pointer feedback, until the button comes up there.
    bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
    {
        if (!drag)
            return false;
        struct Follower : platform::DragListener {
            Follower(CApplicationGUIHooks* h, CGUIDragonDrop* d) : hooks(h), drag(d) {}
            void DragOverWindow(int x, int y) override { hooks->UpdateDragTarget(drag, x, y); }
            void DragLeftWindow() override { hooks->UpdateDragTarget(drag, -1, -1); }
            int DragIdle() override { return hooks->RunDragTick(); }
            CApplicationGUIHooks* hooks;
            CGUIDragonDrop* drag;
        } follower(this, drag);
        const platform::DragResult result = platform::RunWindowDrag(&follower);
        if (result.end == platform::DragEnd::kUnavailable)
            return false;
        if (result.end == platform::DragEnd::kDroppedInWindow)
            DropDrag(drag, result.x, result.y);
        else
            GetCursorRoutine().EndDropFeedback();
        return true;
    }
    // The shell's GUI tick, which the event loop cannot deliver while a drag holds the main thread.
    int RunDragTick() override { return RunGUITickDuringDrag(); }
    // The screen follows the hardware once per change of controller mode; the log names the set-up
    // that ran, so a user can see that a controller was taken up.
    void SetUpGUIForController(int modeMessage) override
    {
        ::SetUpGUIForController(modeMessage);
        const SupportedControllerInfo* row = GetConnectedControllerInfo();
        std::u16string line = u"Screen set up for ";
        if (modeMessage == kDisconnectedMode) {
            line += u"no controller";
        } else if (row) {
            line += row->modelName;
        } else {
            line += u"controller mode ";
            for (char digit : std::to_string(modeMessage))
                line += char16_t(digit);
        }
        AppendLogLine(line.c_str(), u"Controller.log", true);
    }
    void SetConnectedControllerForMode(int modeMessage) override { SetConnectedControllerByMessage(modeMessage); }
    void SetWaveformHorizontalPolicy(int policy) override { CGUIBuffer::SetHorizontalPolicy(policy); }
    void ShowDeckInputMode(CGUIElement* overview, CGUIElement* pad, bool overviewFlag, bool compactSpeed) override
    {
        if (auto* display = WidgetFor<CGUIBufferOverview>(overview, u"ShowDeckInputMode"))
            display->SetSeekEnabled(overviewFlag);
        if (auto* scratchPad = WidgetFor<CGUIScratchPad>(pad, u"ShowDeckInputMode"))
            scratchPad->SetCompactSpeedFormat(compactSpeed);
    }

private:
    // The pointer the running drag last reported (drag null when none runs).
    struct DragPointer {
        CGUIDragonDrop* drag = nullptr;
        int x = -1, y = -1;
    };
    DragPointer m_dragPointer;
};

CApplicationGUIHooks g_guiHooks;

}  // namespace

CGUIHooks& ApplicationGUIHooks() { return g_guiHooks; }
