/*
 * Keeps two lists of controls, filled by bus messages, and turns pointer and key input into learn
 * requests to the MIDI manager. In learn mode Run polls the mouse, finds the control under it, and
 * lets MoveHover change the hover, the box layout and the modal element before DrawOverlay paints.
 * A click goes through HitTest and MouseDown, which arm a learn; KeyDown or a
 * kGUIMIDIInputAssignedToControl message ends it through SetArmed. SetArmed and KeyDown set
 * m_forceRefresh, which makes the next Run lay the boxes out again even when the hovered control
 * is the same.
 */
#include "screens/library/gui_midi_manager.h"

#include "bus/message_object.h"
#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/midi_message_record.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"

#include <algorithm>
#include <cstdio>
#include <string>

CGUIMIDIManager* gGUIMIDIManager = nullptr;

namespace {

// The constructor and the destructor both walk this list, so a message added here is registered
// and unregistered together.
constexpr int kMessages[] = {kRegisterGUIMIDIAssignableControl,
                             kDeregisterGUIMIDIAssignableControl,
                             kGUIMIDIInputAssignedToControl,
                             kAssignedControlToMIDIInput,
                             kUnassignedControlFromMIDIInput,
                             kExitScreen,
                             kConnectedMode,
                             kDisconnectedMode,
                             kMIDIAssign};

// Colour indices of the skin.
constexpr int kColourBackground = 0;
constexpr int kColourDropdownMenuBorder = 65;
constexpr int kColourAssigned = 79;
constexpr int kColourUnassigned = 80;
constexpr int kColourAssigning = 81;
constexpr int kColourWhite = 97;

// Mac virtual key codes.
constexpr uint16_t kKeyReturn = 36;
constexpr uint16_t kKeyTab = 48;
constexpr uint16_t kKeyEscape = 53;

// Cuts the modifiers of a key press down to the three bits that the box sets are made of, so
// ctrl-tab addresses the ctrl assignment whatever other bits are set.
constexpr uint32_t kModifierMask = kModControl | kModOption | kModShift;

constexpr char16_t kAssignButton[] = u"Midi Assign Button";

// Regular 10-point text.
constexpr int kBoxTextStyle = 12;

CGUIMIDIAssignableControl* AsControl(intptr_t value) { return MessageObject<CGUIMIDIAssignableControl>(value); }

// The mask drops the top byte of the skin colour and leaves the 24 colour bits.
void UseColour(int index)
{
    RGBColor colour;
    IntToRGBColor(&colour, CColorManager::GetColor(index) & 0xFFFFFF);
    SetForeColor(colour);
}

void Line(int x1, int y1, int x2, int y2)
{
    MovePenTo(x1, y1);
    DrawLineTo(x2, y2);
}

// The three legs' pen path of one corner mark.
void Corner(int x1, int y1, int x2, int y2, int x3, int y3)
{
    MovePenTo(x1, y1);
    DrawLineTo(x2, y2);
    DrawLineTo(x3, y3);
}

// The marks lie one pixel outside `h`, whose right and bottom edges are already the first column
// and row outside it. For left 10, top 20, right 50, bottom 40 the first mark runs (9,23), (9,19),
// (13,19) and the third (50,36), (50,40), (46,40). EraseBrackets repaints that same one-pixel
// ring, so marks drawn further out would be left behind.
void DrawBrackets(int colour, const CBigRect& h)
{
    UseColour(colour);
    Corner(h.left - 1, h.top + 3, h.left - 1, h.top - 1, h.left + 3, h.top - 1);
    Corner(h.right - 4, h.top - 1, h.right, h.top - 1, h.right, h.top + 3);
    Corner(h.right, h.bottom - 4, h.right, h.bottom, h.right - 4, h.bottom);
    Corner(h.left + 3, h.bottom, h.left - 1, h.bottom, h.left - 1, h.bottom - 4);
}

// How many of ctrl, alt and shift `modifiers` holds.
int CountModifierKeys(uint32_t modifiers)
{
    return ((modifiers & kModControl) != 0) + ((modifiers & kModOption) != 0) + ((modifiers & kModShift) != 0);
}

}  // namespace

CGUIMIDIManager::CGUIMIDIManager(CMIDIManager* midi) : m_midi(midi)
{
    SetName(u"MIDI Learn Overlay");
    m_popup.SetOwner(this);
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
}

CGUIMIDIManager::~CGUIMIDIManager()
{
    // Unregistering comes first, so no bus message arrives while the task, the modal place and the
    // popup are being taken down.
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    Stop(false);
    // Hands the modal place back, so the hooks do not keep a pointer to the destroyed overlay.
    RestoreModal();
    if (m_popup.IsOpen())
        m_popup.Close();
}

// ---- Messages

bool CGUIMIDIManager::Receive(int message, intptr_t value, void*)
{
    // Read as a control for every message, but used as one just by the register, deregister and
    // assignment cases; kMIDIAssign takes `value` as an on/off flag.
    CGUIMIDIAssignableControl* control = AsControl(value);
    switch (message) {
    case kRegisterGUIMIDIAssignableControl:
        if (control && m_lock.Lock()) {
            m_learnable.push_back(control);
            m_lock.Unlock();
        }
        SetDirty(true);
        break;
    case kDeregisterGUIMIDIAssignableControl:
        if (m_lock.Lock()) {
            // Removes every copy of the pointer, so a control that registered twice is gone after
            // one deregistration.
            m_learnable.erase(std::remove(m_learnable.begin(), m_learnable.end(), control), m_learnable.end());
            m_lock.Unlock();
        }
        // A control going away is forgotten everywhere, so nothing draws through a stale pointer.
        m_assigned.erase(std::remove(m_assigned.begin(), m_assigned.end(), control), m_assigned.end());
        // The hovered control is going away: the pointer is cleared first, then the learn is
        // cancelled, the popup closed and the modal place returned. If SetArmed has already
        // returned it, the second RestoreModal does nothing.
        if (control && control == m_hovered) {
            m_hovered = nullptr;
            if (m_armed)
                SetArmed(false, 0);
            if (m_popup.IsOpen())
                m_popup.Close();
            RestoreModal();
        }
        SetDirty(true);
        break;
    case kGUIMIDIInputAssignedToControl:
        // The learn has succeeded. Disarming also sets m_forceRefresh and gives up the modal
        // place; the next Run then lays out the boxes with the new assignment and becomes modal
        // again through MoveHover.
        if (control && control == m_hovered) {
            SetArmed(false, 0);
            SetDirty(true);
        }
        break;
    case kAssignedControlToMIDIInput:
        // Keeps null, duplicates and unregistered controls out, because DrawAssignedBrackets calls
        // through these pointers without checking them. IsRegistered also answers false when the
        // lock cannot be taken.
        if (control && !IsInAssignedList(control) && IsRegistered(control))
            m_assigned.push_back(control);
        break;
    case kUnassignedControlFromMIDIInput:
        m_assigned.erase(std::remove(m_assigned.begin(), m_assigned.end(), control), m_assigned.end());
        // The regular drawing adds brackets but does not remove them, so those of a control that
        // lost its assignment are painted over here at once.
        if (m_learnMode && control && IsRegistered(control) && IsGUIThread()) {
            BeginWindowDrawing();
            EraseBrackets(control);
            EndWindowDrawing();
        }
        break;
    case kMIDIAssign:
        SetLearnMode(value != 0);
        break;
    case kConnectedMode:
    case kDisconnectedMode:
        // The button is looked up by name in the current layout, so it may be absent or of another
        // type; the cast covers both.
        if (auto* button = dynamic_cast<CGUIButton*>(AssignButton()))
            button->SetDisabled(message == kDisconnectedMode);
        break;
    case kExitScreen:
        // Leaving the screen with the button on switches it off and sends the button's own event
        // with value 0, as if it had been turned off by hand.
        if (auto* button = dynamic_cast<CGUIButton*>(AssignButton()); button && button->GetState()) {
            button->SetState(false);
            SendAppMessage(button->GetEvent(0), 0, button);
        }
        break;
    default:
        break;
    }
    return true;
}

bool CGUIMIDIManager::IsRegistered(CGUIMIDIAssignableControl* control)
{
    // A failed lock reads as "not registered", so callers then leave the control alone.
    if (!m_lock.Lock())
        return false;
    const bool found = std::find(m_learnable.begin(), m_learnable.end(), control) != m_learnable.end();
    m_lock.Unlock();
    return found;
}

// Unlike m_learnable, m_assigned is used without m_lock, so this belongs on the main thread.
bool CGUIMIDIManager::IsInAssignedList(CGUIMIDIAssignableControl* control)
{
    return std::find(m_assigned.begin(), m_assigned.end(), control) != m_assigned.end();
}

CGUIElement* CGUIMIDIManager::AssignButton()
{
    return gLayoutManager ? gLayoutManager->FindElement(kAssignButton) : nullptr;
}

CBigRect CGUIMIDIManager::WindowRect()
{
    // Without a layout manager the window is taken to start at 0,0 with the size of its content.
    if (gLayoutManager)
        return gLayoutManager->GetWindowRect();
    return CBigRect(0, 0, GetWindowContentWidth(), GetWindowContentHeight());
}

// ---- States

void CGUIMIDIManager::SetLearnMode(bool on)
{
    m_learnMode = on;
    if (on) {
        // HitTest checks clicks against these bounds. The last pointer position is set to -1,-1 so
        // that the first Run sees the pointer as moved and looks for a control under it.
        m_bounds = WindowRect();
        m_lastX = m_lastY = -1;
        if (!IsRunning())
            Start();
    } else {
        // The popup, the drawn brackets and the task itself are left to the next Run, which sees
        // m_learnMode off and clears them.
        m_hovered = nullptr;
        SetArmed(false, 0);
        RestoreModal();
    }
    // Raises GetUrgency to 1.0 even when learn mode has just gone off, so Run gets the pass in
    // which it cleans up and stops.
    SetDirty(true);
}

// A change of state asks for a new box layout, and a disarm also cancels the learn in the MIDI
// manager and returns the modal place. Arming again while armed just replaces the modifier set: a
// plain click followed by a ctrl click moves m_armedModifiers from 0 to 0x1000.
void CGUIMIDIManager::SetArmed(bool armed, uint32_t modifiers)
{
    if (CountModifierKeys(modifiers) > 2)
        return;
    if (armed != m_armed) {
        m_forceRefresh = true;
        m_armed = armed;
        if (!armed) {
            if (m_midi)
                m_midi->DisarmLearn();
            RestoreModal();
        }
    }
    m_armedModifiers = modifiers;
}

void CGUIMIDIManager::BecomeModal()
{
    CGUIHooks& hooks = GetGUIHooks();
    CGUIElement* previous = hooks.SetModalElement(this);
    // The element to return to is stored on the first call alone. Later calls while m_modal is set
    // get the overlay itself back as the previous one, and storing that would lose the real one.
    if (!m_modal && previous != this)
        m_previousModal = previous;
    m_modal = true;
}

void CGUIMIDIManager::RestoreModal()
{
    if (!m_modal)
        return;
    CGUIHooks& hooks = GetGUIHooks();
    // Another element that made itself modal meanwhile keeps its place.
    if (hooks.GetModalElement() == this)
        hooks.SetModalElement(m_previousModal);
    m_previousModal = nullptr;
    m_modal = false;
}

float CGUIMIDIManager::GetUrgency(uint32_t)
{
    // Stays at 1.0 through learn mode, because Run has to poll the mouse; outside it a pending
    // repaint alone lifts the value from -10.
    if (m_learnMode)
        return 1.0f;
    return IsDirty() ? 1.0f : -10.0f;
}

// ---- Finding controls

CGUIMIDIAssignableControl* CGUIMIDIManager::FindControlAt(const GUIPoint& point, bool learnableOnly, bool* lockFailed)
{
    *lockFailed = false;
    // The failure is reported apart from the null result, so callers can tell "no control here"
    // from "could not look".
    if (!m_lock.Lock()) {
        *lockFailed = true;
        return nullptr;
    }
    CGUIMIDIAssignableControl* found = nullptr;
    for (CGUIMIDIAssignableControl* control : m_learnable) {
        if (!control->IsAttached() || (learnableOnly && !control->IsLearnable()))
            continue;
        CGUIMIDIAssignableControl* hit = nullptr;
        // A registered control may answer with another assignable one, so `hit` is what is
        // returned and not `control`. The search ends at the first hit, so where controls overlap
        // the one registered earlier wins.
        if (control->FindAssignableAt(&point, &hit, true) && hit) {
            found = hit;
            break;
        }
    }
    m_lock.Unlock();
    return found;
}

bool CGUIMIDIManager::HitTest(const GUIPoint* point)
{
    if (!m_learnMode || !point || !m_bounds.Contains(*point))
        return false;
    bool lockFailed = false;
    // Controls that are not learnable count too, so that MouseDown decides what happens to their
    // clicks. A failed lock also claims the point.
    return FindControlAt(*point, false, &lockFailed) != nullptr || lockFailed;
}

// ---- Mouse and keys

bool CGUIMIDIManager::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_learnMode || !point)
        return false;
    // The pointer may have reached the click before a tick noticed it moved: the overlay follows it
    // first, so that it stays modal only over a learnable control. Otherwise a click on a control
    // that takes its own clicks (the assign button) would still be routed to the overlay as the
    // modal element and be lost, and a quick click on another control while one is armed would be
    // disarmed by the next tick.
    FollowPointer(*point);
    bool lockFailed = false;
    CGUIMIDIAssignableControl* control = FindControlAt(*point, false, &lockFailed);
    if (lockFailed)
        return false;
    // Takes the pressed-button bits out, leaving the modifiers that are compared with the box sets
    // and passed to BeginLearn.
    const uint32_t flags = modifiers & ~uint32_t(kModMousePressed | 0x80);
    // From here true swallows the click and false lets it go on: empty ground is swallowed, a
    // control that ignores MIDI gets its own click, and a control that is not learnable or refuses
    // these modifiers swallows it without arming.
    if (!control)
        return true;
    if (control->GetMidiIgnore())
        return false;
    if (!control->IsLearnable() || !control->AcceptsModifiers(flags))
        return true;
    SetArmed(true, flags);
    SetDirty(true);
    control->BeginLearn(flags);
    // Disarming gives the modal place away, so it is claimed again here; the keys that end the
    // learn must reach KeyDown.
    BecomeModal();
    return true;
}

bool CGUIMIDIManager::KeyDown(uint16_t key, uint16_t modifiers, const char16_t*)
{
    // While armed, Escape and Return end the learn and other keys are swallowed. Return also
    // removes the assignment of the armed modifier set.
    if (m_armed) {
        if (key == kKeyEscape || key == kKeyReturn) {
            if (m_midi) {
                if (key == kKeyEscape)
                    m_midi->DisarmLearn();
                else if (m_hovered)
                    m_midi->RemoveAssignment(m_hovered, m_armedModifiers);
            }
            // Comes after RemoveAssignment, because it resets m_armedModifiers to 0 and the plain
            // assignment would be removed instead.
            SetArmed(false, 0);
            SetDirty(true);
        }
        return true;
    }
    if (key == kKeyTab && m_hovered) {
        if (m_midi)
            m_midi->ToggleReversed(m_hovered, modifiers & kModifierMask);
        m_forceRefresh = true;
        SetDirty(true);
    }
    return true;
}

// ---- The task

void CGUIMIDIManager::Run()
{
    // The last pass after learn mode went off: the whole window is redrawn to wipe the brackets,
    // then the task stops itself.
    if (!m_learnMode) {
        if (m_popup.IsOpen())
            m_popup.Close();
        GetGUIHooks().RedrawWindow();
        if (IsRunning())
            Stop(false);
        SetDirty(false);
        return;
    }
    if (!IsGUIThread())
        return;
    // A pointer that has not moved keeps its control without a new search through the list.
    CGUIMIDIAssignableControl* candidate = m_hovered;
    int x = 0, y = 0;
    GetGUIHooks().GetMousePosition(&x, &y);
    if (x != m_lastX || y != m_lastY) {
        m_lastX = x;
        m_lastY = y;
        GUIPoint point;
        // GUIPoint holds 16-bit coordinates. Without the clamp an x of 40000 would wrap to -25536
        // and could hit something on the wrong side.
        point.h = int16_t(std::clamp(x, -32768, 32767));
        point.v = int16_t(std::clamp(y, -32768, 32767));
        bool lockFailed = false;
        candidate = FindControlAt(point, true, &lockFailed);
    }
    BeginWindowDrawing();
    if (candidate != m_hovered || m_forceRefresh)
        MoveHover(candidate);
    // Cleared after MoveHover, which reads it to tell a refresh of the same control from a real
    // change.
    m_forceRefresh = false;
    DrawOverlay();
    DrawAssignedBrackets();
    EndWindowDrawing();
}

// Arming sets m_forceRefresh, so the pass that follows a click does not cancel the learn it has
// just started.
void CGUIMIDIManager::MoveHover(CGUIMIDIAssignableControl* candidate)
{
    // Leaving a control while armed cancels its learn.
    if (m_armed && !m_forceRefresh)
        SetArmed(false, 0);
    if (m_hovered)
        EraseBrackets(m_hovered);
    // DrawOverlay opens the popup just when it is closed, so closing it here is what makes it
    // reopen at the new bounds and size.
    if (m_popup.IsOpen())
        m_popup.Close();
    // Set before LayOutBoxes, which reads the rectangle and the assignments of m_hovered.
    m_hovered = candidate;
    if (m_hovered) {
        LayOutBoxes();
        BecomeModal();
    } else {
        RestoreModal();
    }
}

void CGUIMIDIManager::FollowPointer(const GUIPoint& point)
{
    // Recording the position keeps the next Run from searching again for the same point.
    m_lastX = point.h;
    m_lastY = point.v;
    bool lockFailed = false;
    CGUIMIDIAssignableControl* candidate = FindControlAt(point, true, &lockFailed);
    if (candidate == m_hovered)
        return;
    BeginWindowDrawing();
    MoveHover(candidate);
    EndWindowDrawing();
}

// Repaints from back to front: the plain background, the parent's background, then the control,
// marked dirty before it draws itself.
void CGUIMIDIManager::EraseBrackets(CGUIMIDIAssignableControl* control)
{
    if (!control || !control->IsAttached() || !control->IsVisible())
        return;
    const CBigRect h = control->GetHighlightRect();
    const CBigRect grown(h.left - 1, h.top - 1, h.right + 1, h.bottom + 1);
    FillRectWithColour(grown, CColorManager::GetColor(kColourBackground) & 0xFFFFFF);
    control->DrawParentBackground(&grown);
    control->SetDirty(true);
    control->Draw();
}

// ---- Boxes

bool CGUIMIDIManager::ShowsBox(uint32_t modifiers)
{
    if (!m_hovered)
        return false;
    // A set with modifiers needs an assignment of its own or a learn armed for exactly that set.
    if (modifiers != 0)
        return m_hovered->IsAssigned(modifiers) || (m_armed && m_armedModifiers == modifiers);
    if (m_hovered->IsAssigned(0) || (m_armed && m_armedModifiers == 0))
        return true;
    // A control without assignments still shows its plain box as an invitation to click. Armed
    // with ctrl (0x1000), it shows the ctrl box instead of the plain one.
    return !m_hovered->IsAssigned() && m_armedModifiers == 0;
}

int CGUIMIDIManager::CountBoxes()
{
    int count = 0;
    for (uint32_t modifiers : kBoxModifiers)
        count += ShowsBox(modifiers) ? 1 : 0;
    return count;
}

void CGUIMIDIManager::LayOutBoxes()
{
    const CBigRect h = m_hovered->GetHighlightRect();
    const CBigRect window = WindowRect();
    const int w = window.Width(), v = window.Height();
    // Picks the side from where the control's right edge falls in the window. With w = 1200 an
    // edge below 450 or between 600 and 750 aligns the boxes with the left bracket; otherwise, say
    // at 1000, x is 851 and the box ends at 1001, just past the right bracket. The next line does
    // the same with heights, putting the first box just below or just above the control.
    const int x = (h.right < w / 8 * 3 || (w / 2 < h.right && h.right < w / 8 * 5)) ? h.left - 1 : h.right - 149;
    const int y = (h.bottom < v / 8 * 3 || (v / 2 < h.bottom && h.bottom < v / 8 * 5)) ? h.bottom + 1 : h.top - 116;
    // Starts one box above the stack, so base.bottom is the top of the first box and each shown
    // box moves it down before taking it.
    CBigRect base(x, y - kBoxHeight, x + kBoxWidth, y);
    const int count = CountBoxes();
    if (gLayoutManager) {
        if (base.right > window.right)
            base.Offset(window.right - base.right, 0);
        else if (base.left < window.left)
            base.Offset(window.left - base.left, 0);
        // Keeps the stack inside the window. Two boxes from 700 in a window ending at 800 would
        // reach 930, so the stack moves up by 130 and starts at 570.
        if (base.bottom < window.top)
            base.Offset(0, window.top - base.bottom);
        else if (base.bottom + count * kBoxHeight > window.bottom)
            base.Offset(0, window.bottom - (base.bottom + count * kBoxHeight));
    }
    m_overlayBounds = CBigRect(base.left, base.bottom, base.right, base.bottom + count * kBoxHeight);
    // Hidden boxes get an empty rectangle and take no room, so the shown ones stack without gaps.
    for (int i = 0; i < kBoxCount; ++i) {
        m_boxes[i] = CBigRect();
        if (!ShowsBox(kBoxModifiers[i]))
            continue;
        base.Offset(0, kBoxHeight);
        m_boxes[i] = base;
    }
}

void CGUIMIDIManager::DrawAssignedBrackets()
{
    for (CGUIMIDIAssignableControl* control : m_assigned)
        if (control->IsAssigned() && control->IsAttached() && control->IsVisible())
            DrawBrackets(kColourAssigned, control->GetHighlightRect());
}

void CGUIMIDIManager::DrawOverlay()
{
    DrawAssignedBrackets();
    if (m_hovered) {
        DrawBrackets(m_armed ? kColourAssigning : kColourWhite, m_hovered->GetHighlightRect());
        if (!m_popup.IsOpen()) {
            m_popup.Open(m_overlayBounds);
            SetDirty(true);
        }
        // The boxes are drawn between PushClip and PopClip; the two must stay paired.
        CGUIPopupWindow::PushClip(&m_popup);
        for (int i = 0; i < kBoxCount; ++i)
            if (ShowsBox(kBoxModifiers[i]))
                DrawBox(i);
        CGUIPopupWindow::PopClip();
    }
    SetDirty(false);
}

void CGUIMIDIManager::DrawBox(int index)
{
    const CBigRect& b = m_boxes[index];
    const uint32_t flags = kBoxModifiers[index];
    const bool assigned = m_hovered->IsAssigned(flags);
    // The armed colour wins over the assigned one, and just for the box whose set matches exactly.
    const int fill = m_armed && flags == m_armedModifiers ? kColourAssigning
                     : assigned                           ? kColourAssigned
                                                          : kColourUnassigned;
    FillRectWithColour(b, CColorManager::GetColor(fill) & 0xFFFFFF);
    UseColour(kColourDropdownMenuBorder);
    Line(b.left, b.top, b.right - 1, b.top);
    Line(b.right - 1, b.top, b.right - 1, b.bottom - 1);
    Line(b.right - 1, b.bottom - 1, b.left, b.bottom - 1);
    Line(b.left, b.bottom - 1, b.left, b.top);
    if (!m_midi)
        return;

    // The box texts are measured for a 150-pixel box: our fonts run wider than the ones the box was
    // drawn for, so a smaller regular face keeps the longest lines whole.
    SetTextStyle(kBoxTextStyle);
    RGBColor white;
    MakeRGBColor(&white, 255, 255, 255);
    SetForeColor(white);
    // A 13-pixel text line that `move` shifts down; a step of 13 is therefore the next line, and
    // 19 leaves a gap of 6.
    CBigRect line(b.left + 4, b.top + 2, b.right - 4, b.top + 15);
    auto move = [&line](int by) { line.Offset(0, by); };
    auto text = [&line](const char16_t* words, int flags) { DrawTextInRect(line, words, flags); };

    const char16_t* title = flags == (kModControl | kModOption) ? u"ctrl + alt click"
                            : flags == kModControl              ? u"ctrl click"
                            : flags == kModOption               ? u"alt click"
                            : flags == kModShift                ? u"shift click"
                                                                : nullptr;
    // The plain box has no title and is padded by 6 above and below its status line instead. The
    // rule then falls at b.top + 29, against b.top + 30 in a titled box.
    if (title) {
        text(title, kTextCentred);
        move(13);
    } else {
        move(6);
    }
    text(assigned ? u"Assigned to MIDI input:" : u"Unassigned to MIDI input", kTextCentred);
    if (!title)
        move(6);
    UseColour(kColourDropdownMenuBorder);
    Line(b.left, line.bottom + 2, b.right - 1, line.bottom + 2);
    SetForeColor(white);
    move(19);

    const bool armedHere = m_armed && (flags == m_armedModifiers || (flags & m_armedModifiers) != 0);
    if (armedHere) {
        // The numbers are MIDI message types: 9 note on, 11 control change, 14 pitch bend. A
        // control that accepts notes gets the button wording even if it also accepts controllers.
        if (m_hovered->AcceptsMIDITypeWithModifiers(9, flags)) {
            move(13);
            text(u"press the MIDI button / note", kTextCentred);
            move(13);
            text(u"you wish to assign", kTextCentred);
        } else if (m_hovered->AcceptsMIDITypeWithModifiers(11, flags)) {
            move(13);
            text(u"move the MIDI control", kTextCentred);
            move(13);
            text(u"you wish to assign", kTextCentred);
        }
        move(13);
        text(u"or hit 'return' to unassign", kTextCentred);
        return;
    }
    if (assigned) {
        MIDIMessageRecord info;
        m_midi->GetAssignmentInfo(&info, m_hovered, flags);
        if (info.kind == 9 || info.kind == 11 || info.kind == 14) {
            char buffer[64];
            // The record counts channels from 0, while users know them as 1 to 16.
            std::snprintf(buffer, sizeof buffer, "channel: %d", info.channel + 1);
            // Widens the ASCII text to UTF-16 character by character; the temporary string lives
            // until the call returns.
            text(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer)).c_str(),
                 kTextFromLeft | kTextBaselineMiddle);
            move(13);
            if (info.kind == 9) {
                std::snprintf(buffer, sizeof buffer, "note: %d", info.data1);
            } else if (info.kind == 11) {
                const char* type = info.clickKind == kMIDIControlRPN    ? "RPN"
                                   : info.clickKind == kMIDIControlNRPN ? "NRPN"
                                                                        : "CC";
                std::snprintf(buffer, sizeof buffer, "%s: %d", type, info.data1);
            } else {
                std::snprintf(buffer, sizeof buffer, "pitch wheel");
            }
            text(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer)).c_str(),
                 kTextFromLeft | kTextBaselineMiddle);
        }
        move(19);
        // The hint to reverse appears for controllers and the pitch wheel, not for notes.
        if (info.kind == 11 || info.kind == 14) {
            const char16_t* hint = (flags & kModControl)  ? u"ctrl-tab to reverse"
                                   : (flags & kModOption) ? u"option-tab to reverse"
                                   : (flags & kModShift)  ? u"shift-tab to reverse"
                                                          : u"press tab to reverse";
            text(hint, kTextCentred);
        }
        move(19);
        text(u"click to re-assign", kTextCentred);
        move(13);
        text(u"MIDI input", kTextCentred);
        return;
    }
    move(13);
    text(u"click to assign", kTextCentred);
    move(13);
    text(u"to MIDI input", kTextCentred);
}
