// Mouse routing (the MIDI-learn overlay first, then the modal element or the widget under the
// pointer), drags, the per-tick update, sleep, wake and the battery warning.
#include "app/scratch_input.h"

#include "app/scratch.h"

#include "bus/app_message_ids.h"
#include "gui/gui_dragon_drop.h"

#include <cstdio>
#include <string>

namespace {

// Added to the modifiers of a press or double click and kept in m_lastMouseModifiers, so the
// messages of a following drag carry it too. MouseUp swaps it for kReleaseBit, which lets a
// receiver tell the two apart.
constexpr int kPressBit = 0x2000;
constexpr int kReleaseBit = 0x4000;

// The right and bottom edges are outside: in a rectangle from 0 to 100, x = 0 is inside and x =
// 100 is not. A rectangle of zero width or height contains no point.
bool Inside(const CBigRect& rect, int x, int y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

// The modal pointer comes in by reference. The code here only reads it; setting and clearing it is
// up to its owner.
CScratchInput::CScratchInput(CScratch& app, CGUIElement*& modal) : CScratchPart(app), m_modal(modal) {}

bool CScratchInput::MouseDown(int x, int y, int modifiers)
{
    m_gui->SetCursorFeedback(false);
    modifiers |= kPressBit;
    // Kept because MouseDrag and MouseUp are given no modifiers of their own.
    m_lastMouseModifiers = modifiers;
    CBigRect root;
    if (!m_gui->GetRootRect(&root) || !Inside(root, x, y))
        return false;
    // A press the overlay takes returns before anything is captured, so no widget sees it.
    if (m_gui->MidiOverlayMouseDown(x, y, modifiers))
        return true;
    // A modal element gets every press inside the root, even one beside it.
    CGUIElement* target = m_modal ? m_modal : m_gui->TargetAt(x, y);
    m_captured = target;
    m_gui->FocusMoved(m_gui->GetRoot(), target);
    // No widget took the press, so its traces are undone: cursor feedback comes back on and the
    // press bit is removed.
    if (!target) {
        m_gui->SetCursorFeedback(true);
        m_lastMouseModifiers &= ~kPressBit;
        return false;
    }
    // The application message goes out only when the element's handler returns true.
    if (m_gui->MouseDown(target, x, y, modifiers))
        SendAppMessage(m_gui->GetEvent(target), modifiers, target);
    m_gui->FocusOnClick(target);
    return true;
}

void CScratchInput::MouseDrag(int x, int y)
{
    // A modal element that opened while the button was held takes over the rest of the gesture.
    // Otherwise the drag stays with the pressed element, even when the pointer has left it.
    if (m_modal)
        m_captured = m_modal;
    CGUIElement* target = m_captured;
    if (target && m_gui->MouseDrag(target, x, y))
        SendAppMessage(m_gui->GetEvent(target), m_lastMouseModifiers, target);
}

void CScratchInput::MouseUp(int x, int y)
{
    m_gui->SetCursorFeedback(true);
    m_gui->SetResizeCursor(nullptr);
    if (m_modal)
        m_captured = m_modal;
    CGUIElement* target = m_captured;
    // Clears the press bit, the release bit and bit 0, then sets the release bit: 0x2101 becomes
    // 0x4100.
    const int modifiers = (m_lastMouseModifiers & ~0x6001) | kReleaseBit;
    // The press state is cleared before the handler runs, so code it calls finds no old capture;
    // the local copies serve the calls below.
    m_captured = nullptr;
    m_lastMouseModifiers = 0;
    if (target && m_gui->MouseUp(target, x, y, modifiers))
        SendAppMessage(m_gui->GetEvent(target), modifiers, target);
}

bool CScratchInput::DoubleClick(int x, int y, int modifiers)
{
    CBigRect root;
    if (!m_gui->GetRootRect(&root) || !Inside(root, x, y))
        return false;
    if (m_gui->MidiOverlayDoubleClick(x, y, modifiers))
        return true;
    CGUIElement* target = m_modal ? m_modal : m_gui->TargetAt(x, y);
    if (!target)
        return false;
    // Captured as for a press, so the release that follows reaches the same element.
    m_captured = target;
    m_gui->FocusMoved(m_gui->GetRoot(), target);
    modifiers |= kPressBit;
    if (m_gui->DoubleClick(target, x, y, modifiers))
        SendAppMessage(m_gui->GetEvent(target), modifiers, target);
    m_lastMouseModifiers = modifiers;
    return true;
}

// A modal element that takes the wheel (a scrolled part of a popup over the window) comes first; what it
// leaves goes to the widget under the pointer.
bool CScratchInput::VerticalWheel(int x, int y, int delta)
{
    if (m_modal && m_gui->VerticalWheel(m_modal, x, y, delta))
        return true;
    CGUIElement* element = m_gui->ElementAtPoint(x, y);
    return element && m_gui->VerticalWheel(element, x, y, delta);
}

bool CScratchInput::HorizontalWheel(int x, int y, int delta)
{
    if (m_modal && m_gui->HorizontalWheel(m_modal, x, y, delta))
        return true;
    CGUIElement* element = m_gui->ElementAtPoint(x, y);
    return element && m_gui->HorizontalWheel(element, x, y, delta);
}

// ---- Drags

void CScratchInput::TrackDragOver(CGUIDragonDrop* drag, int x, int y)
{
    CBigRect root;
    if (!m_gui->GetRootRect(&root) || !Inside(root, x, y))
        return;
    CGUIElement* target = m_gui->DropTargetAt(drag, x, y);
    // While the target stays the same it gets only DragWithin; leave and enter are sent on a
    // change. Moving from one target to another sends leave to the old one, then enter and within
    // to the new one. Moving onto no target sends just the leave.
    if (target && target == m_dragHover) {
        m_gui->DragWithin(target, drag, x, y);
        return;
    }
    if (m_dragHover)
        m_gui->DragLeave(m_dragHover, drag);
    m_dragHover = nullptr;
    if (target) {
        m_gui->DragEnter(target, drag, x, y);
        m_dragHover = target;
        m_gui->DragWithin(target, drag, x, y);
    }
}

void CScratchInput::EndDragOver(int, int)
{
    // No drag object is at hand here, so DragLeave handlers must accept null.
    if (m_dragHover)
        m_gui->DragLeave(m_dragHover, nullptr);
    m_dragHover = nullptr;
}

bool CScratchInput::DropPayloadAt(CGUIDragonDrop* drag, int x, int y)
{
    // The hover ends before the drop is tried, so the highlighted target gets its leave even when
    // the drop is refused.
    if (m_dragHover)
        m_gui->DragLeave(m_dragHover, drag);
    m_dragHover = nullptr;
    CBigRect root;
    if (!drag || !m_gui->GetRootRect(&root) || !Inside(root, x, y))
        return false;
    // A drag is the modal element while it lasts; it never takes its own drop.
    CGUIElement* target = m_modal && m_modal != drag ? m_modal : m_gui->DropTargetAt(drag, x, y);
    return target && m_gui->Drop(target, drag, x, y);
}

// Only asks the target; neither the hover state nor the payload is touched.
bool CScratchInput::CanDropPayloadAt(CGUIDragonDrop* drag, int x, int y)
{
    CBigRect root;
    if (!drag || !m_gui->GetRootRect(&root) || !Inside(root, x, y))
        return false;
    CGUIElement* target = m_gui->DropTargetAt(drag, x, y);
    return target && m_gui->CanAcceptDrop(target, drag, x, y);
}

bool CScratchInput::DropOnAddCrateButton(CGUIDragonDrop* drag)
{
    CGUIElement* button = Find("Add Crate Button");
    // This drop has no pointer position, so -1, -1 is passed in its place.
    return button && drag && m_gui->Drop(button, drag, -1, -1);
}

// ---- Tick and power

void CScratchInput::Update()
{
    // The lamps come first, so triggers counted since the last tick are on their indicators when
    // the layout update runs.
    m_hardware->ShowAudioLamps();
    m_gui->UpdateLayout();
    if (m_modal)
        m_gui->Update(m_modal);
}

void CScratchInput::OnSleep() { m_hardware->StopLinkDevice(); }

void CScratchInput::SetBatteryWarning(bool shown, int percent)
{
    // Remembered even when the layout has no warning element.
    m_batteryWarning = shown;
    CGUIElement* warning = Find("Power Warning");
    if (!warning)
        return;
    if (!shown) {
        m_gui->Show(warning, false);
        // Hiding alone would leave a gap, so the element also gives up its space.
        m_gui->SetTakesUpSpace(warning, false);
        return;
    }
    char text[32];
    // The doubled percent sign prints one, so 15 gives "Battery 15%". The longest int needs 21
    // bytes with the terminator, which fits.
    std::snprintf(text, sizeof text, "Battery %d%%", percent);
    // Widening character by character is correct only because the text is plain ASCII.
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    m_gui->SetText(warning, wide.c_str());
    m_gui->Show(warning, true);
    m_gui->SetTakesUpSpace(warning, true);
}
