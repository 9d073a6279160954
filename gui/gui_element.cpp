/*
 * Implements the base behaviour shared by GUI elements: visibility, attachment to a container,
 * bounds, configuration by attribute lists, drawing through an optional offscreen bitmap, and
 * event messages. An element knows one parent, which gets layout requests and repaints its
 * background, and a list of owners, which is searched when there is no parent and is unwound on
 * destruction. Showing and hiding paint at once only when attached, not deferred and on the GUI
 * thread; otherwise only state changes. Drawing is bracketed by BeginOffscreenDraw and
 * EndOffscreenDraw, with GetPixelBuffer giving the matching target.
 */
#include "gui/gui_element.h"

#include "bus/message_dispatcher.h"
#include "bus/message_names.h"
#include "foundation/drawing.h"
#include "foundation/file_utils.h"
#include "foundation/task.h"
#include "gui/gui_hooks.h"
#include "gui/tool_tips.h"
#include "gui/gui_layout_container.h"
#include "gui/offscreen_bitmap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Neither pointer may be null, since a string view measures its argument; SetAttributes skips null
// names before it compares.
bool Equals(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

}  // namespace

// With no task list there is no owner thread to compare with, so any caller counts as the GUI
// thread.
bool IsGUIThread() { return !gTaskList || gTaskList->IsOwnerThread(); }

bool AttributeIsTrue(const char16_t* value) { return value && std::u16string_view(value) == u"true"; }

// Reads leading blanks, one optional sign, then digits up to the first other character: " -12px"
// gives -12, while "abc" and null give 0.
int AttributeToInt(const char16_t* value)
{
    if (!value)
        return 0;
    while (*value == u' ' || *value == u'\t')
        ++value;
    bool negative = false;
    if (*value == u'-' || *value == u'+')
        negative = *value++ == u'-';
    long long result = 0;
    for (; *value >= u'0' && *value <= u'9'; ++value) {
        result = result * 10 + (*value - u'0');
        // Clamping after each digit keeps the 64-bit value from overflowing however long the input
        // is. The sign is applied later, so the results run from -2147483647 to 2147483647.
        if (result > 0x7FFFFFFF)
            result = 0x7FFFFFFF;
    }
    return int(negative ? -result : result);
}

CGUIElement::CGUIElement() : m_event(kUnknown) {}

CGUIElement::~CGUIElement()
{
    m_offscreen.reset();
    // Each owner's RemoveChild also drops the owner from this list.
    while (!m_owners.empty()) {
        CGUILayoutContainer* owner = m_owners.front();
        owner->RemoveChild(this);
        // Does nothing if the owner is already gone from the list, but guarantees that the list
        // shrinks on each pass, without which the loop could run forever.
        RemoveOwner(owner);
    }
}

void CGUIElement::SetName(const char16_t* name) { m_name = name ? name : u""; }

// The modifiers form a bit index into m_modifierEvents: control 1, shift 2, option 4, so control
// with shift reads slot 3, the one "ctrl_shift_event" fills. A slot holding zero falls back to the
// plain event.
int32_t CGUIElement::GetEvent(uint32_t modifiers)
{
    if (modifiers) {
        int index = 0;
        if (modifiers & kModControl)
            index += 1;
        if (modifiers & kModShift)
            index += 2;
        if (modifiers & kModOption)
            index += 4;
        if (m_modifierEvents[index])
            return m_modifierEvents[index];
    }
    return m_event;
}

void CGUIElement::AfterDraw() { FlushDrawing(); }

void CGUIElement::Show()
{
    SetDirty(true);
    if (m_attached) {
        if (!m_deferDraw && IsGUIThread()) {
            BeginWindowDrawing();
            Draw();
            EndWindowDrawing();
            AfterDraw();
        }
    } else {
        m_wantedVisible = true;
    }
    SetVisible(true);
}

void CGUIElement::Hide()
{
    const bool wasAttached = IsAttached();
    // Both states are read before SetVisible(false) overwrites the flag; the background is
    // repainted only if the element had been visible.
    const bool wasVisible = m_visible;
    SetVisible(false);
    if (!wasAttached) {
        m_wantedVisible = false;
    } else if (!m_deferDraw && wasVisible && IsGUIThread()) {
        BeginWindowDrawing();
        DrawParentBackground(nullptr);
        EndWindowDrawing();
        AfterDraw();
    }
    // Must come last, because SetVisible marks the element dirty and a hidden one should not be
    // left waiting for a redraw.
    m_dirty.store(false, std::memory_order_release);
}

void CGUIElement::SetVisible(bool visible)
{
    m_visible = visible;
    m_wantedVisible = visible;
    SetDirty(true);
}

void CGUIElement::Attach(CGUILayoutContainer* container)
{
    // A null container attaches the element while keeping its earlier parent.
    if (container)
        m_parent = container;
    m_attached = true;
    if (m_wantedVisible)
        SetVisible(true);
}

void CGUIElement::Detach(CGUILayoutContainer* container)
{
    // A container other than the current parent cannot detach the element; null detaches it
    // whatever the parent is.
    if (!m_attached || (container && container != m_parent))
        return;
    // Remembers the visibility so that the next Attach can restore it.
    m_wantedVisible = m_visible;
    if (m_name == u"Buffer Overview C")
        SetDirty(true);
    m_attached = false;
}

void CGUIElement::FocusMoved(CGUIElement* newFocus)
{
    if (WantsFocus() && newFocus != this)
        ReleaseFocus(newFocus);
}

void CGUIElement::ResizeOffscreen()
{
    if (m_offscreen)
        m_offscreen->SetRect(m_bounds);
}

void CGUIElement::SetSize(int32_t width, int32_t height)
{
    m_placed = true;
    m_bounds.right = m_bounds.left + width;
    m_bounds.bottom = m_bounds.top + height;
    ResizeOffscreen();
}

void CGUIElement::MoveTo(int32_t x, int32_t y)
{
    m_placed = true;
    // The size is taken before Set replaces the edges it is computed from.
    const int w = m_bounds.Width(), h = m_bounds.Height();
    m_bounds.Set(x, y, x + w, y + h);
    ResizeOffscreen();
}

void CGUIElement::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_placed = true;
    m_bounds.Set(x, y, x + width, y + height);
    ResizeOffscreen();
    SetSize(width, height);
}

void CGUIElement::SetTakesUpSpace(bool takesUpSpace)
{
    // An unchanged value must not trigger a new layout. SetAttributes writes the field directly
    // and so requests none.
    if (takesUpSpace == m_takesUpSpace)
        return;
    m_takesUpSpace = takesUpSpace;
    RequestLayout(true);
}

void CGUIElement::RequestLayout(bool resize)
{
    if (m_parent)
        m_parent->RequestLayout(resize);
}

void CGUIElement::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        // A null value becomes an empty string, which reads as false or 0 below. Unknown names are
        // ignored, and a repeated name takes its last value.
        const char16_t* value = values[i] ? values[i] : u"";
        if (!name)
            continue;
        if (Equals(name, u"id"))
            SetName(value);
        else if (Equals(name, u"event"))
            SetEvent(MessageIdFromName(value));
        else if (Equals(name, u"ctrl_event"))
            m_modifierEvents[1] = MessageIdFromName(value);
        else if (Equals(name, u"shift_event"))
            m_modifierEvents[2] = MessageIdFromName(value);
        else if (Equals(name, u"ctrl_shift_event"))
            m_modifierEvents[3] = MessageIdFromName(value);
        else if (Equals(name, u"alt_event"))
            m_modifierEvents[4] = MessageIdFromName(value);
        else if (Equals(name, u"visible"))
            SetVisible(false);
        else if (Equals(name, u"resizable_h"))
            m_resizableH = AttributeIsTrue(value);
        else if (Equals(name, u"resizable_v"))
            m_resizableV = AttributeIsTrue(value);
        else if (Equals(name, u"min_width"))
            m_minWidth = AttributeToInt(value);
        else if (Equals(name, u"min_height"))
            m_minHeight = AttributeToInt(value);
        else if (Equals(name, u"takes_up_space"))
            m_takesUpSpace = AttributeIsTrue(value);
        else if (Equals(name, u"tooltip"))
            SetToolTip(value);
        else if (Equals(name, u"always_run_task"))
            m_alwaysRunTask = AttributeIsTrue(value);
    }
    // Applied after the loop so that the order of the two attributes does not matter; both must be
    // positive for the size to change.
    if (m_minWidth > 0 && m_minHeight > 0)
        SetSize(m_minWidth, m_minHeight);
}

CToolTipInfo* CGUIElement::SetToolTip(const char16_t* name)
{
    if (!name)
        return nullptr;
    // The manager is asked first, the hooks only when there is no manager. A name that is not
    // found leaves the previous tip in place and returns null.
    CToolTipInfo* info = gToolTipManager ? gToolTipManager->FindToolTip(name) : GetGUIHooks().GetToolTip(name);
    if (info)
        m_toolTip = info;
    return info;
}

void CGUIElement::AddOwner(CGUILayoutContainer* owner)
{
    if (owner)
        m_owners.push_back(owner);
}

void CGUIElement::RemoveOwner(CGUILayoutContainer* owner)
{
    // Removes one entry only, so an owner added twice needs two removals.
    auto it = std::find(m_owners.begin(), m_owners.end(), owner);
    if (it != m_owners.end())
        m_owners.erase(it);
}

// Climbs from the element through the first owner at each level that confirms it as a child. It
// fails where owners are listed but none confirms, and succeeds on reaching an element with no
// owners.
bool CGUIElement::IsInShownGroup()
{
    // A layout tree is shallow; the bound only guards against a container that holds itself.
    constexpr int kMaxDepth = 256;
    CGUIElement* element = this;
    for (int depth = 0; depth < kMaxDepth && !element->m_owners.empty(); ++depth) {
        CGUILayoutContainer* holder = nullptr;
        for (CGUILayoutContainer* owner : element->m_owners)
            if (owner->ContainsChild(element)) {
                holder = owner;
                break;
            }
        if (!holder)
            return false;
        element = holder;
    }
    return true;
}

void CGUIElement::DrawParentBackground(const CBigRect* rect)
{
    // A null rectangle means the whole element.
    const CBigRect area = rect ? *rect : m_bounds;
    if (m_parent) {
        m_parent->DrawBackgroundRect(&area);
        return;
    }
    // Without a parent, each attached owner that confirms this child paints the area.
    for (CGUILayoutContainer* owner : m_owners)
        if (owner->ContainsChild(this) && owner->IsAttached())
            owner->DrawBackgroundRect(&area);
}

void CGUIElement::BeginOffscreenDraw()
{
    // Dropping the bitmap makes EndOffscreenDraw do nothing and sends GetPixelBuffer to the
    // window's own pixels.
    if (m_directDraw) {
        m_offscreen.reset();
        return;
    }
    if (!m_offscreen)
        m_offscreen = std::make_unique<COffscreenBitmap>(m_bounds, false);
    m_offscreen->BeginDraw();
}

bool CGUIElement::GetPixelBuffer(uint32_t** pixels, int* rowPixels)
{
    if (m_offscreen) {
        *pixels = m_offscreen->GetPixels();
        *rowPixels = m_offscreen->GetRowPixels();
        return *pixels != nullptr;
    }
    uint32_t* base = GetWindowContentPixels();
    const int row = GetWindowRowPixels();
    *rowPixels = row;
    if (!base) {
        *pixels = nullptr;
        return false;
    }
    // The element must lie inside the window for a direct pointer.
    if (m_bounds.left < 0 || m_bounds.top < 0 || m_bounds.left >= row || m_bounds.top >= GetWindowContentHeight()) {
        *pixels = nullptr;
        return false;
    }
    *pixels = base + size_t(row) * m_bounds.top + m_bounds.left;
    return true;
}

void CGUIElement::EndOffscreenDraw()
{
    if (!m_offscreen)
        return;
    m_offscreen->EndDraw();
    m_offscreen->DrawAt(m_bounds.left, m_bounds.top);
}

void CGUIElement::SendEvent(uint32_t modifiers, int32_t value) { SendAppMessage(GetEvent(modifiers), value, this); }

void CGUIElement::PostEvent(uint32_t modifiers, int32_t value) { PostAppMessage(GetEvent(modifiers), value, this); }

void DrawVerticalLine(int x, int y1, int y2)
{
    MovePenTo(x, y1);
    DrawLineTo(x, y2);
}

void DrawHorizontalLine(int y, int x1, int x2)
{
    MovePenTo(x1, y);
    DrawLineTo(x2, y);
}

void LogUnansweredCall(CGUIElement* element, const char16_t* call, const char16_t* detail)
{
    if (!element || !call)
        return;
    std::u16string line = u"Not answered by \"";
    line += element->GetName() ? element->GetName() : u"(unnamed)";
    line += u"\": ";
    line += call;
    static std::mutex mutex;
    static std::set<std::u16string> logged;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The key holds the element name and the call but not the detail, so a second
        // ReadPreference from the same element with another key is not logged. The set keeps its
        // own copy, so the detail can be appended afterwards.
        if (!logged.insert(line).second)
            return;
    }
    if (detail) {
        line += u" ";
        line += detail;
    }
    AppendLogLine(line.c_str(), u"GUI.log", true);
}

bool CGUIElement::ReadPreference(const char16_t* key, int)
{
    LogUnansweredCall(this, u"ReadPreference", key);
    return false;
}

bool CGUIElement::WritePreference(const char16_t* key, int)
{
    LogUnansweredCall(this, u"WritePreference", key);
    return false;
}

// Reached only by elements that do not override it; CGUIEditBox does, and returns true.
bool CGUIElement::SetShownText(const char16_t*)
{
    LogUnansweredCall(this, u"SetShownText", nullptr);
    return false;
}
