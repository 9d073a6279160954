#pragma once
// CGUIContainer: a widget holding an ordered list of children (drawing and hit-testing order). Per
// operation a forwarding flag decides whether the call goes to the children or the container answers
// as a plain element. It tracks the child that holds the mouse between press and release and the
// child under a drag. It never is a MIDI-learn target itself, and does not own its children.
// Thread: main thread only.

#include "gui/gui_midi_assignable_control.h"

#include <vector>

enum GUIForward : int {
    kFwdHitTest = 0,
    kFwdElementAt,
    kFwdWantsFocus,
    kFwdReleaseFocus,
    kFwdHide,
    kFwdShow,
    kFwdIsVisible,
    kFwdSetVisible,
    kFwdSetDirty,
    kFwdIsDirty,
    kFwdUpdate,
    kFwdAfterDraw,
    kFwdDetach,
    kFwdAttach,
    kFwdIsAttached,
    kFwdDraw,
    kFwdMouseDown,
    kFwdMouseDrag,
    kFwdMouseUp,
    kFwdDoubleClick,
    kFwdVerticalWheel,
    kFwdHorizontalWheel,
    kFwdCanAcceptDrop,
    kFwdDrop,
    kFwdUnused,
    kFwdDrag,
    kFwdDragLeave,
    kFwdFindAssignableAt,
    kFwdCount
};

class CGUIContainer : public CGUIMIDIAssignableControl {
public:
    CGUIContainer();
    ~CGUIContainer() override;

    virtual void AddChild(CGUIElement* child);
    virtual void RemoveChild(CGUIElement* child);
    // Moves `child` after `after` (to the head when null). Returns: false when `after` is not a child
    // (the element is then out of the list).
    virtual bool InsertChild(CGUIElement* child, CGUIElement* after);
    virtual CGUIElement* ChildAt(const GUIPoint* point);

    bool HitTest(const GUIPoint* point) override;
    CGUIElement* ElementAt(const GUIPoint* point) override;
    bool WantsFocus() override;
    void ReleaseFocus(CGUIElement* newFocus) override;
    void Hide() override;
    void Show() override;
    bool IsVisible() override;
    void SetVisible(bool visible) override;
    void SetDirty(bool dirty) override;
    bool IsDirty() override;
    void Update() override;
    void AfterDraw() override;
    void Detach(CGUILayoutContainer* container) override;
    void Attach(CGUILayoutContainer* container) override;
    bool IsAttached() override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    bool HorizontalWheel(const GUIPoint* point, int32_t delta) override;
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool FindAssignableAt(const GUIPoint* point, CGUIMIDIAssignableControl** out, bool needShown) override;
    void FocusMoved(CGUIElement* newFocus) override;
    CGUIElement* GetTarget(const GUIPoint* point) override { return ChildAt(point); }
    void MIDIInput(float, uint32_t, const MIDIMessageRecord*) override {}

    CGUIElement* GetCapturedChild() const { return m_captured; }
    const std::vector<CGUIElement*>& GetChildren() const { return *m_children; }
    void SetForwarding(GUIForward flag, bool forward) { m_forward[flag] = forward; }
    bool GetForwarding(GUIForward flag) const { return m_forward[flag]; }

protected:
    bool m_forward[kFwdCount];
    CGUIElement* m_captured = nullptr;
    CGUIElement* m_dragTarget = nullptr;
    // The current child list (a layout container swaps it for a group's list).
    std::vector<CGUIElement*>* m_children;
    std::vector<CGUIElement*> m_ownList;
};
