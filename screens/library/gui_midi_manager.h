#pragma once
// CGUIMIDIManager: the MIDI-learn overlay. While learn mode is on ("Midi Assign Button", kMIDIAssign)
// it brackets every assigned control, follows the mouse, shows a stack of information boxes beside the
// learnable control under it (one box per modifier set: plain, ctrl, alt, shift, ctrl+alt), arms learn
// on a click and takes the keys that cancel (Escape), unassign (Return) or reverse (Tab) an assignment.
// The assignments themselves belong to the MIDI manager, which this overlay only asks to arm, cancel,
// remove, reverse and describe; every change there is saved as the "AUTO_SAVE" preset.
//
// The overlay is not in the widget tree: the window offers it every click first and it becomes the
// modal element while a control is hovered, so it also sees the keys first. One exists for the life of
// the application (created at start-up, gGUIMIDIManager).
// Thread: main thread only; learnable controls register and deregister through the application bus,
// into a list guarded by the overlay's lock.

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "gui/gui_popups.h"
#include "gui/gui_task_element.h"

#include <vector>

class CGUIMIDIAssignableControl;
class CMIDIManager;

class CGUIMIDIManager : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr int kBoxWidth = 150;
    static constexpr int kBoxHeight = 115;
    static constexpr int kBoxCount = 5;
    // The modifier set of each box, in stacking order: plain, ctrl, alt, shift, ctrl+alt.
    static constexpr uint32_t kBoxModifiers[kBoxCount] = {0, 0x1000, 0x800, 0x200, 0x1800};

    // `midi` may be null: the boxes are then drawn without texts and nothing is learned.
    explicit CGUIMIDIManager(CMIDIManager* midi);
    ~CGUIMIDIManager() override;

    void Draw() override { SetDirty(false); }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint*, uint32_t) override { return m_learnMode; }
    bool HitTest(const GUIPoint* point) override;
    void Hide() override {}
    void Show() override {}
    void AfterDraw() override {}
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t, uint16_t, const char16_t*) override { return true; }
    void Run() override;
    float GetUrgency(uint32_t now) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    void SetLearnMode(bool on);
    // Ignored when ctrl, alt and shift are all set in `modifiers`. A disarm passes 0, so that no
    // modifier set outlives its learn (a hovered control with no assignment shows its plain box).
    void SetArmed(bool armed, uint32_t modifiers);

    bool IsLearnMode() const { return m_learnMode; }
    bool IsArmed() const { return m_armed; }
    uint32_t GetArmedModifiers() const { return m_armedModifiers; }
    CGUIMIDIAssignableControl* GetHovered() const { return m_hovered; }
    bool IsPopupOpen() const { return m_popup.IsOpen(); }
    const CBigRect& GetOverlayBounds() const { return m_overlayBounds; }
    // The rectangle of box `index` (kBoxModifiers order) from the last layout; empty when not shown.
    const CBigRect& GetBoxRect(int index) const { return m_boxes[index]; }
    // Whether the hovered control shows the box of `modifiers`; false without a hovered control.
    bool ShowsBox(uint32_t modifiers);
    int CountBoxes();
    bool IsRegistered(CGUIMIDIAssignableControl* control);
    bool IsInAssignedList(CGUIMIDIAssignableControl* control);

private:
    // The first control of the learnable list hit by `point` (visible and attached); with
    // `learnableOnly`, only controls whose "midi_assign" is on. Null when the lock cannot be taken.
    CGUIMIDIAssignableControl* FindControlAt(const GUIPoint& point, bool learnableOnly, bool* lockFailed);
    void LayOutBoxes();
    void DrawOverlay();
    void DrawAssignedBrackets();
    void DrawBox(int index);
    // Repaints the control and the 1-px frame around it that holds its brackets.
    void EraseBrackets(CGUIMIDIAssignableControl* control);
    // Hovers `candidate` (none: nothing): the boxes, the brackets and the modal element follow.
    void MoveHover(CGUIMIDIAssignableControl* candidate);
    // Makes the control under `point` the hovered one at once, as the next tick would.
    void FollowPointer(const GUIPoint& point);
    void BecomeModal();
    void RestoreModal();
    CGUIElement* AssignButton();
    CBigRect WindowRect();

    CMIDIManager* m_midi;
    CLock m_lock;
    std::vector<CGUIMIDIAssignableControl*> m_learnable;
    std::vector<CGUIMIDIAssignableControl*> m_assigned;
    bool m_learnMode = false;
    CGUIMIDIAssignableControl* m_hovered = nullptr;
    bool m_armed = false;
    uint32_t m_armedModifiers = 0;
    bool m_forceRefresh = false;
    CGUIElement* m_previousModal = nullptr;
    bool m_modal = false;
    int m_lastX = -1;
    int m_lastY = -1;
    CBigRect m_overlayBounds;
    CBigRect m_boxes[kBoxCount];
    CGUIPopupWindow m_popup;
};

// The overlay of the running application (null before start-up made it and after shut-down).
extern CGUIMIDIManager* gGUIMIDIManager;
