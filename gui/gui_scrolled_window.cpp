/*
 * Shows a large content rectangle, m_bounds, through a smaller one, m_view; scrolling means moving
 * m_bounds while m_view stays put. The scroll bars, where present, pull the content back into
 * range and place their thumbs after a move. CGUIScrolledElementWindow fills the content with
 * child elements stacked from top to bottom, so its own height follows from theirs. Its MoveTo,
 * SetSize and Restack call one another and the bars, and the pending flag and the bars' range
 * check bring those calls to an end.
 */
#include "gui/gui_scrolled_window.h"

#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_scroll_bar.h"

#include <algorithm>

namespace {

// Distance from a view edge, in pixels, within which a drag scrolls the content.
constexpr int kDragZone = 16;
// The most that one DragWithin call moves the content along an axis.
constexpr int kDragStep = 8;

uint32_t NamedColour(const char16_t* name) { return CColorManager::GetColor(CColorManager::FindColor(name)); }

void FrameRect(const CBigRect& r)
{
    DrawHorizontalLine(r.top, r.left, r.right);
    DrawVerticalLine(r.right, r.top, r.bottom);
    DrawHorizontalLine(r.bottom, r.right, r.left);
    DrawVerticalLine(r.left, r.bottom, r.top);
}

}  // namespace

CGUIScrolledWindow::CGUIScrolledWindow() { std::fill(std::begin(m_forward), std::end(m_forward), false); }

void CGUIScrolledWindow::Draw()
{
    // The content usually reaches beyond the view, so its drawing is clipped; the call with null
    // ends that before the highlight is drawn on top.
    PushClipRect(&m_view);
    DrawContent(m_view);
    PushClipRect(nullptr);
    if (m_highlight) {
        RGBColor pen;
        IntToRGBColor(&pen, NamedColour(u"kRGBDropTargetHighlight"));
        const RGBColor saved = GetForeColor();
        SetForeColor(pen);
        // One row shorter because FrameRect draws on the bottom coordinate itself. The second
        // frame, one pixel further in, makes the border two pixels thick.
        CBigRect outer(m_view.left, m_view.top, m_view.right, m_view.bottom - 1);
        FrameRect(outer);
        FrameRect(CBigRect(outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1));
        SetForeColor(saved);
    }
    SetDirty(false);
}

// A positive delta moves the content down, toward its top. The base class gets the event as well,
// whether or not there is a bar.
bool CGUIScrolledWindow::VerticalWheel(const GUIPoint* point, int32_t delta)
{
    if (m_verticalBar)
        m_verticalBar->ScrollBy(0, delta);
    return CGUIContainer::VerticalWheel(point, delta);
}

// The sign is turned round for both the bar and the base class, so a positive delta moves the
// content left, toward its right end.
bool CGUIScrolledWindow::HorizontalWheel(const GUIPoint* point, int32_t delta)
{
    if (m_horizontalBar)
        m_horizontalBar->ScrollBy(-delta, 0);
    return CGUIContainer::HorizontalWheel(point, -delta);
}

// Tests the view and not m_bounds, because content scrolled out of sight must not take the mouse.
bool CGUIScrolledWindow::HitTest(const GUIPoint* point) { return point && m_view.EnclosesPoint(*point); }

void CGUIScrolledWindow::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    // Near an edge of the view the content moves so that more of it shows on that side (the content is
    // then pulled back into range by the bar).
    if (!point)
        return;
    const int x = point->h, y = point->v;
    // The step is cut to what is still hidden on that side: with the view's top at 100 and the
    // content's at 95, a point above 116 moves it by min(8, 5) = 5. An axis without a bar does not
    // scroll.
    if (m_verticalBar && (y < m_view.top + kDragZone || y > m_view.bottom - kDragZone)) {
        if (y < m_view.top + kDragZone && m_bounds.top < m_view.top)
            MoveTo(m_bounds.left, m_bounds.top + std::min(kDragStep, m_view.top - m_bounds.top));
        else if (y > m_view.bottom - kDragZone && m_bounds.bottom > m_view.bottom)
            MoveTo(m_bounds.left, m_bounds.top - std::min(kDragStep, m_bounds.bottom - m_view.bottom));
        m_verticalBar->UpdateFromContent();
    }
    if (m_horizontalBar && (x < m_view.left + kDragZone || x > m_view.right - kDragZone)) {
        if (x < m_view.left + kDragZone && m_bounds.left < m_view.left)
            MoveTo(m_bounds.left + std::min(kDragStep, m_view.left - m_bounds.left), m_bounds.top);
        else if (x > m_view.right - kDragZone && m_bounds.right > m_view.right)
            MoveTo(m_bounds.left - std::min(kDragStep, m_bounds.right - m_view.right), m_bounds.top);
        m_horizontalBar->UpdateFromContent();
    }
}

void CGUIScrolledWindow::SetViewRect(const CBigRect& rect)
{
    const CBigRect old = m_view;
    // Set before MoveTo, because moving a CGUIScrolledElementWindow can update the bars, which
    // check the content against the view. The content moves by the same offset as the view's
    // corner, so the scroll position is kept: with the view's left going from 0 to 50, a content
    // left of -30 becomes 20.
    m_view = rect;
    MoveTo(m_bounds.left + (rect.left - old.left), m_bounds.top + (rect.top - old.top));
    SetDirty(true);
}

// The offset is applied unchecked and the bars then pull the content back into range; on an axis
// without a bar it stays as given.
void CGUIScrolledWindow::ScrollBy(int dx, int dy)
{
    SetDirty(true);
    m_bounds.Offset(dx, dy);
    UpdateScrollBars();
}

void CGUIScrolledWindow::UpdateScrollBars()
{
    if (m_verticalBar)
        m_verticalBar->UpdateFromContent();
    if (m_horizontalBar)
        m_horizontalBar->UpdateFromContent();
}

void CGUIScrolledWindow::RefreshScrollBars()
{
    for (CGUIScrollBar* bar : {m_verticalBar, m_horizontalBar})
        if (bar) {
            bar->UpdateFromContent();
            bar->UpdateThumb();
        }
}

// Takes window coordinates, not offsets into the content, and does nothing without a vertical bar.
void CGUIScrolledWindow::EnsureVisible(int top, int bottom)
{
    if (m_verticalBar)
        m_verticalBar->EnsureVisible(top, bottom);
}

void CGUIScrolledWindow::EnsureVisibleHorizontal(int left, int right)
{
    if (m_horizontalBar)
        m_horizontalBar->EnsureVisible(left, right);
}

void CGUIScrolledWindow::CenterVertically(int top, int bottom)
{
    if (m_verticalBar)
        m_verticalBar->CenterOn(top, bottom);
}

void CGUIScrolledWindow::SetHighlightFrame(bool highlight)
{
    if (highlight == m_highlight)
        return;
    m_highlight = highlight;
    SetDirty(true);
}

CGUIScrolledElementWindow::CGUIScrolledElementWindow()
{
    m_forward[kFwdElementAt] = true;
    m_forward[kFwdWantsFocus] = true;
    m_forward[kFwdIsDirty] = true;
}

bool CGUIScrolledElementWindow::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // Page up, page down, down and up arrow are swallowed.
    if (key == 116 || key == 121 || key == 125 || key == 126)
        return true;
    // Key 48 passes the focus to the next child in order, going back to the first after the last
    // or when none has it. The result is false even though the focus moved.
    if (key == 48) {
        const std::vector<CGUIElement*>& children = *m_children;
        if (children.empty())
            return false;
        size_t focused = children.size();
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i]->HasFocus()) {
                focused = i;
                break;
            }
        const size_t next = (focused == children.size() || focused + 1 == children.size()) ? 0 : focused + 1;
        if (focused != children.size())
            children[focused]->SetFocus(false);
        CGUIElement* child = children[next];
        child->SetFocus(true);
        const CBigRect r = child->GetBounds();
        const bool inside =
            r.top > m_view.top && r.left > m_view.left && r.bottom <= m_view.bottom && r.right <= m_view.right;
        // Only the vertical position is corrected. A child that sticks out sideways, or whose top
        // is exactly at the view's top, leaves the content where it is unless its bottom is too
        // low; for a child taller than the view the top is tested first.
        if (!inside) {
            if (r.top < m_view.top)
                MoveTo(m_bounds.left, m_bounds.top + (m_view.top - r.top));
            else if (r.bottom > m_view.bottom)
                MoveTo(m_bounds.left, m_bounds.top - (r.bottom - m_view.bottom));
        }
        return false;
    }
    // The first child that wants the focus gets the key, and its answer is returned; later
    // children are not asked.
    for (CGUIElement* child : *m_children)
        if (child->WantsFocus())
            return child->KeyDown(key, modifiers, text);
    return false;
}

bool CGUIScrolledElementWindow::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    for (CGUIElement* child : *m_children)
        if (child->WantsFocus())
            return child->CharInput(character, modifiers, text);
    return false;
}

void CGUIScrolledElementWindow::SetSize(int32_t width, int32_t height)
{
    // Clears the old area while m_bounds still holds it, so that a smaller content leaves no
    // remains behind.
    if (!m_bounds.IsEmpty() && (width != m_bounds.Width() || height != m_bounds.Height()))
        FillRectWithColour(m_bounds, NamedColour(u"kRGBBackground"));
    CGUIElement::SetSize(width, height);
    // Restack clears the flag and calls back here with the laid-out size, so the stacking below
    // runs in that inner call.
    if (m_layoutPending) {
        Restack();
        return;
    }
    int y = m_bounds.top;
    for (CGUIElement* child : *m_children) {
        const int cw = std::min<int>(width, child->GetLayoutWidth());
        const int ch = child->GetLayoutHeight();
        if (child->IsResizable())
            child->SetBounds(m_bounds.left, y, cw, ch);
        else
            child->MoveTo(m_bounds.left, y);
        // A child that takes up no space is still placed, but leaves y alone, so the next one gets
        // the same top.
        if (child->TakesUpSpace())
            y = child->GetBounds().bottom + m_gap;
    }
    // Replaces the height passed in with that of the stack, including the gap after the last
    // child. Children of 20 and 30 with a gap of 5 give 25 + 35 = 60.
    m_bounds.bottom = std::max(y, m_bounds.top + m_minimumHeight);
    // A bar may answer by calling MoveTo, which can lead back here; this ends once the content is
    // in range and the bar moves nothing.
    UpdateScrollBars();
}

void CGUIScrolledElementWindow::Restack()
{
    for (CGUIElement* child : *m_children)
        if (child->TakesUpSpace() && child->IsVisible()) {
            child->GetLayoutWidth();
            child->GetLayoutHeight();
        }
    // Must be cleared before SetSize, which would otherwise call Restack again without end.
    m_layoutPending = false;
    SetSize(GetLayoutWidth(), GetLayoutHeight());
}

void CGUIScrolledElementWindow::MoveTo(int32_t x, int32_t y)
{
    // Taken before the base call changes m_bounds; afterwards the old position is gone.
    const int dx = x - m_bounds.left, dy = y - m_bounds.top;
    CGUIElement::MoveTo(x, y);
    // Here the children are stacked afresh from the new top; otherwise each keeps its place
    // relative to the content and moves by the same offset.
    if (!IsResizable()) {
        SetSize(m_bounds.Width(), m_bounds.Height());
        return;
    }
    for (CGUIElement* child : *m_children) {
        const CBigRect r = child->GetBounds();
        child->MoveTo(r.left + dx, r.top + dy);
    }
}

void CGUIScrolledElementWindow::AddChild(CGUIElement* child)
{
    CGUIScrolledWindow::AddChild(child);
    m_layoutPending = true;
    SetDirty(true);
    Restack();
}

// The base removes the child first, so the new stack is built without it; if the content gets
// shorter, the bars pull it back into range.
void CGUIScrolledElementWindow::RemoveChild(CGUIElement* child)
{
    CGUIScrolledWindow::RemoveChild(child);
    m_layoutPending = true;
    SetDirty(true);
    Restack();
}

// Falls back to the window itself, so a point on the empty background still finds an element.
CGUIElement* CGUIScrolledElementWindow::ChildAt(const GUIPoint* point)
{
    CGUIElement* child = CGUIScrolledWindow::ChildAt(point);
    return child ? child : this;
}

bool CGUIScrolledElementWindow::IsDirty() { return CGUIElement::IsDirty() || CGUIScrolledWindow::IsDirty(); }

void CGUIScrolledElementWindow::DrawContent(const CBigRect&)
{
    // Fills the whole content and not just the visible part; the clip set in Draw limits what
    // reaches the screen.
    FillRectWithColour(m_bounds, m_background);
    for (CGUIElement* child : *m_children) {
        if (child->IsVisible() && child->IsAttached() && TakesUpSpace())
            child->Draw();
        // Cleared for children that were not drawn as well, so a hidden child does not keep its
        // mark.
        child->SetDirty(false);
    }
    CGUIElement::SetDirty(false);
}

// Returns true whatever the base class answers, so the wheel event counts as handled even when the
// content cannot move.
bool CGUIScrolledElementWindow::VerticalWheel(const GUIPoint* point, int32_t delta)
{
    CGUIScrolledWindow::VerticalWheel(point, delta);
    return true;
}

void CGUIScrolledElementWindow::Attach(CGUILayoutContainer* parent)
{
    CGUIScrolledWindow::Attach(parent);
    for (CGUIElement* child : *m_children)
        child->Attach(parent);
}

// Runs in the reverse order of Attach: the children go first, while the window itself is still
// attached.
void CGUIScrolledElementWindow::Detach(CGUILayoutContainer* parent)
{
    for (CGUIElement* child : *m_children)
        child->Detach(parent);
    CGUIScrolledWindow::Detach(parent);
}
