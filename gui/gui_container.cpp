/*
 * Passes widget calls on to an ordered list of children, or to the base class when the flag for
 * that operation is off. Calls without a point go through the list in order, and yes/no queries
 * stop at the first child that says yes. Calls with a point go through ChildAt, which can return
 * an element nested deeper than a direct child. A press stores its target in m_captured so that
 * drag and release reach the same element, while m_dragTarget pairs each drag enter with a leave
 * as the pointer moves between children. The loops walk the live vector, so a child must not add
 * or remove entries of the list during such a call.
 */
#include "gui/gui_container.h"

#include "bus/message_dispatcher.h"

#include <algorithm>

// Taking the address of m_ownList is valid here although that member is constructed after
// m_children; the list must not be used through the pointer until then.
CGUIContainer::CGUIContainer() : m_children(&m_ownList)
{
    std::fill(std::begin(m_forward), std::end(m_forward), true);
    // No container is offered for MIDI learn.
    m_midiAssign = false;
    SendAppMessage(kDeregisterGUIMIDIAssignableControl, reinterpret_cast<intptr_t>(this),
                   static_cast<CGUIMIDIAssignableControl*>(this));
}

CGUIContainer::~CGUIContainer() = default;

void CGUIContainer::AddChild(CGUIElement* child)
{
    // Null is ignored, but duplicates are not checked: a child added twice is drawn twice, and
    // RemoveChild takes out one entry per call.
    if (child)
        m_children->push_back(child);
}

void CGUIContainer::RemoveChild(CGUIElement* child)
{
    // Both pointers are dropped before the list is searched, so later mouse and drag calls cannot
    // reach the removed child, even if it sits in a list that is not current.
    if (child == m_captured)
        m_captured = nullptr;
    if (child == m_dragTarget)
        m_dragTarget = nullptr;
    auto it = std::find(m_children->begin(), m_children->end(), child);
    if (it != m_children->end())
        m_children->erase(it);
}

bool CGUIContainer::InsertChild(CGUIElement* child, CGUIElement* after)
{
    if (!child)
        return false;
    auto it = std::find(m_children->begin(), m_children->end(), child);
    if (it != m_children->end())
        m_children->erase(it);
    if (!after) {
        m_children->insert(m_children->begin(), child);
        return true;
    }
    // The search comes after the erase, which may have shifted the positions. With A, B, C, moving
    // A after B first leaves B, C and then gives B, A, C. Passing the same element as child and
    // after removes it and returns false.
    auto pos = std::find(m_children->begin(), m_children->end(), after);
    if (pos == m_children->end())
        return false;
    m_children->insert(pos + 1, child);
    return true;
}

// The first visible child hit in list order wins, even where a later one is drawn over it. Its
// ElementAt has the last word: if that returns null, later siblings are not tried.
CGUIElement* CGUIContainer::ChildAt(const GUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible())
            return child->ElementAt(point);
    return nullptr;
}

bool CGUIContainer::HitTest(const GUIPoint* point)
{
    if (!m_forward[kFwdHitTest])
        return CGUIElement::HitTest(point);
    // Visibility is not checked here, unlike in ChildAt, so a point over a hidden child can hit
    // the container while ChildAt returns null.
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point))
            return true;
    return false;
}

CGUIElement* CGUIContainer::ElementAt(const GUIPoint* point)
{
    return m_forward[kFwdElementAt] ? ChildAt(point) : CGUIElement::ElementAt(point);
}

bool CGUIContainer::WantsFocus()
{
    if (!m_forward[kFwdWantsFocus])
        return false;
    for (CGUIElement* child : *m_children)
        if (child->WantsFocus())
            return true;
    return false;
}

void CGUIContainer::ReleaseFocus(CGUIElement* newFocus)
{
    if (!m_forward[kFwdReleaseFocus])
        return;
    // Children are told null instead of the new focus element, and those that do not want focus
    // are skipped.
    for (CGUIElement* child : *m_children)
        if (child->WantsFocus())
            child->ReleaseFocus(nullptr);
}

void CGUIContainer::Hide()
{
    if (!m_forward[kFwdHide])
        return CGUIElement::Hide();
    // The container's own visible state stays untouched; with forwarding on, IsVisible derives its
    // answer from the children, so an empty container counts as not visible.
    for (CGUIElement* child : *m_children)
        child->Hide();
}

void CGUIContainer::Show()
{
    if (!m_forward[kFwdShow])
        return CGUIElement::Show();
    for (CGUIElement* child : *m_children)
        child->Show();
}

bool CGUIContainer::IsVisible()
{
    if (!m_forward[kFwdIsVisible])
        return CGUIElement::IsVisible();
    for (CGUIElement* child : *m_children)
        if (child->IsVisible())
            return true;
    return false;
}

void CGUIContainer::SetVisible(bool visible)
{
    if (!m_forward[kFwdSetVisible])
        return CGUIElement::SetVisible(visible);
    for (CGUIElement* child : *m_children)
        child->SetVisible(visible);
}

void CGUIContainer::SetDirty(bool dirty)
{
    if (!m_forward[kFwdSetDirty])
        return CGUIElement::SetDirty(dirty);
    for (CGUIElement* child : *m_children)
        child->SetDirty(dirty);
}

bool CGUIContainer::IsDirty()
{
    if (!m_forward[kFwdIsDirty])
        return CGUIElement::IsDirty();
    for (CGUIElement* child : *m_children)
        if (child->IsDirty())
            return true;
    return false;
}

void CGUIContainer::Update()
{
    // With the flag off nothing happens at all, while most neighbouring operations fall back to
    // the base class.
    if (!m_forward[kFwdUpdate])
        return;
    for (CGUIElement* child : *m_children)
        child->Update();
}

void CGUIContainer::AfterDraw()
{
    if (!m_forward[kFwdAfterDraw])
        return CGUIElement::AfterDraw();
    for (CGUIElement* child : *m_children)
        child->AfterDraw();
}

void CGUIContainer::Detach(CGUILayoutContainer* container)
{
    if (!m_forward[kFwdDetach])
        return CGUITaskElement::Detach(container);
    // Children get null here, whereas Attach hands them the real container. When forwarding,
    // neither call runs the base version for this object.
    for (CGUIElement* child : *m_children)
        child->Detach(nullptr);
}

void CGUIContainer::Attach(CGUILayoutContainer* container)
{
    if (!m_forward[kFwdAttach])
        return CGUITaskElement::Attach(container);
    for (CGUIElement* child : *m_children)
        child->Attach(container);
}

bool CGUIContainer::IsAttached()
{
    if (!m_forward[kFwdIsAttached])
        return CGUIElement::IsAttached();
    for (CGUIElement* child : *m_children)
        if (child->IsAttached())
            return true;
    return false;
}

void CGUIContainer::Draw()
{
    if (!m_forward[kFwdDraw])
        return CGUIElement::Draw();
    // Later children paint over earlier ones, so list order is also stacking order.
    for (CGUIElement* child : *m_children)
        child->Draw();
}

bool CGUIContainer::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_forward[kFwdMouseDown])
        return CGUIElement::MouseDown(point, modifiers);
    m_captured = ChildAt(point);
    // ChildAt is virtual and may return the container itself; forwarding to it would call this
    // method again without end, so the base class handles that case. The other point-based calls
    // make the same check.
    if (m_captured == this)
        return CGUIElement::MouseDown(point, modifiers);
    return m_captured ? m_captured->MouseDown(point, modifiers) : false;
}

bool CGUIContainer::MouseDrag(const GUIPoint* point)
{
    if (!m_forward[kFwdMouseDrag] || m_captured == this)
        return CGUIElement::MouseDrag(point);
    return m_captured ? m_captured->MouseDrag(point) : false;
}

bool CGUIContainer::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_forward[kFwdMouseUp])
        return CGUIElement::MouseUp(point, modifiers);
    bool handled = false;
    if (m_captured == this)
        handled = CGUIElement::MouseUp(point, modifiers);
    else if (m_captured)
        handled = m_captured->MouseUp(point, 0);
    // Capture ends after the handler has run, so GetCapturedChild still names the child during its
    // MouseUp, unless the child was removed meanwhile.
    m_captured = nullptr;
    return handled;
}

bool CGUIContainer::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_forward[kFwdDoubleClick] || m_captured == this)
        return CGUIElement::DoubleClick(point, modifiers);
    // The target is captured anew because the release of the first click cleared it; the drag and
    // release that follow the double click then go to this child.
    m_captured = ChildAt(point);
    return m_captured ? m_captured->DoubleClick(point, modifiers) : false;
}

bool CGUIContainer::VerticalWheel(const GUIPoint* point, int32_t delta)
{
    if (!m_forward[kFwdVerticalWheel])
        return false;
    // The wheel goes to the child under the pointer, even while another one holds the mouse.
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->VerticalWheel(point, delta) : false;
}

bool CGUIContainer::HorizontalWheel(const GUIPoint* point, int32_t delta)
{
    if (!m_forward[kFwdHorizontalWheel])
        return false;
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->HorizontalWheel(point, delta) : false;
}

bool CGUIContainer::CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_forward[kFwdCanAcceptDrop])
        return false;
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->CanAcceptDrop(drag, point) : false;
}

bool CGUIContainer::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_forward[kFwdDrop])
        return false;
    // The drag target gets its leave call before the drop is delivered. The qualified call runs
    // this class's version even if a derived class overrides DragLeave.
    if (m_dragTarget)
        CGUIContainer::DragLeave(drag, point);
    CGUIElement* child = ChildAt(point);
    // Acceptance is asked again at the drop point, since the element there need not be the last
    // drag target.
    if (child && child != this && child->CanAcceptDrop(drag, point))
        return child->Drop(drag, point);
    return false;
}

void CGUIContainer::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_forward[kFwdDrag])
        return CGUIElement::DragEnter(drag, point);
    CGUIElement* child = ChildAt(point);
    if (child && child != this && child->CanAcceptDrop(drag, point)) {
        child->DragEnter(drag, point);
        m_dragTarget = child;
    }
}

void CGUIContainer::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_forward[kFwdDrag])
        return;
    CGUIElement* child = ChildAt(point);
    // Moving from child A to child B gives A a DragLeave, then B a DragEnter and a DragWithin.
    // Over a child that refuses, the target becomes null, so the child is asked again on the next
    // move and may accept then.
    if (child != m_dragTarget) {
        if (m_dragTarget)
            m_dragTarget->DragLeave(drag, point);
        if (!child || child == this || !child->CanAcceptDrop(drag, point)) {
            m_dragTarget = nullptr;
            return;
        }
        child->DragEnter(drag, point);
        m_dragTarget = child;
    }
    if (m_dragTarget)
        m_dragTarget->DragWithin(drag, point);
}

void CGUIContainer::DragLeave(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_forward[kFwdDragLeave])
        return CGUIElement::DragLeave(drag, point);
    if (m_dragTarget)
        m_dragTarget->DragLeave(drag, point);
    m_dragTarget = nullptr;
}

namespace {

CGUIMIDIAssignableControl* AsAssignable(CGUIElement* element)
{
    // A null element gives null, so callers need not check first.
    return dynamic_cast<CGUIMIDIAssignableControl*>(element);
}

}  // namespace

bool CGUIContainer::FindAssignableAt(const GUIPoint* point, CGUIMIDIAssignableControl** out, bool needShown)
{
    if (m_forward[kFwdFindAssignableAt]) {
        CGUIElement* child = point ? ChildAt(point) : nullptr;
        // The child is told not to require being shown, because CGUIContainer::ChildAt has already
        // skipped hidden children. A null point, no child or one that is not assignable falls
        // through to the base class.
        if (CGUIMIDIAssignableControl* control = AsAssignable(child); control && child != this)
            return control->FindAssignableAt(point, out, false);
    }
    return CGUIMIDIAssignableControl::FindAssignableAt(point, out, needShown);
}

void CGUIContainer::FocusMoved(CGUIElement* newFocus)
{
    // No flag guards this call: each child in the current list hears of the focus change.
    for (CGUIElement* child : *m_children)
        child->FocusMoved(newFocus);
}
