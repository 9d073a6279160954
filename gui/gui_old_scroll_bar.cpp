/*
 * Scrolls one content element by moving it, and draws a track and thumb at its right edge that
 * show and change the scroll offset. The offset is the shared state: page clicks, keys, the wheel
 * and drags near an edge change it, then the thumb is recomputed from it and the content moved.
 * Dragging the thumb runs the other way and derives the offset from the thumb. A new rectangle
 * rebuilds the track first, because the thumb is measured against it.
 */
#include "gui/gui_old_scroll_bar.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scroll_bar.h"

#include <algorithm>

namespace {
constexpr int kTrackWidth = 12;
constexpr int kCap = 10;
constexpr int kHitSlack = 5;
constexpr int kDragEdge = 16;
constexpr int kDragStep = 8;
constexpr uint32_t kEmptyColour = 0x0B0C0E;
constexpr int kTrackColour = 67, kBarColour = 68, kEndColour = 66;
constexpr uint16_t kPageUpKey = 116, kPageDownKey = 121;
}  // namespace

CGUIOldScrollBar::CGUIOldScrollBar(const CBigRect& bounds, int inactive)
    : m_inactive(inactive), m_end(std::make_unique<CGUIScrollEnd>(kCap))
{
    m_bounds = bounds;
    BuildTrack();
    m_thumb = m_track;
    SetDirty(true);
}

// Defined here because the header only forward-declares CGUIScrollEnd, and unique_ptr needs the
// complete type to delete it. The content is not deleted.
CGUIOldScrollBar::~CGUIOldScrollBar() = default;

// Needs m_bounds to be current. With a right edge of 300 and a height of 220 the track is x 288 to
// 300 and y 10 to 210, with y counted from the bar's top.
void CGUIOldScrollBar::BuildTrack()
{
    m_track = CBigRect(m_bounds.right - kTrackWidth, kCap, m_bounds.right, ViewHeight() - kCap);
}

// Maps the visible part of the content onto the track. With a view of 220, content of 880, an
// offset of 220 and a track from 10 to 210, the thumb runs from 60 to 110 and m_travel is 150.
// Content shorter than the view gives a thumb as long as the track and no travel.
void CGUIOldScrollBar::ComputeThumb()
{
    const int v = ViewHeight();
    // Counting offset + view as well keeps the thumb's bottom inside the track when the offset
    // lies past the content's end.
    const float total = float(std::max(m_contentHeight, m_offset + v));
    const int length = m_track.Height();
    m_thumb = m_track;
    if (total > 0) {
        m_thumb.top = m_track.top + int(float(m_offset) / total * float(length));
        m_thumb.bottom = m_track.top + int(float(m_offset + v) / total * float(length));
    }
    m_travel = length - m_thumb.Height();
}

bool CGUIOldScrollBar::SetContent(CGUIElement* content)
{
    const CBigRect before = m_contentRect;
    if (content) {
        m_content = content;
        SetContentRect(content->GetBounds());
    } else {
        m_content = nullptr;
        m_contentRect = CBigRect(0, 0, 0, 0);
        m_contentHeight = m_contentWidth = 0;
    }
    const bool changed = before.left != m_contentRect.left || before.top != m_contentRect.top ||
                         before.right != m_contentRect.right || before.bottom != m_contentRect.bottom;
    if (changed)
        SetDirty(true);
    return changed;
}

void CGUIOldScrollBar::SetContentRect(const CBigRect& rect)
{
    m_contentRect = rect;
    m_contentHeight = rect.Height();
    m_contentWidth = rect.Width();
    // The bar's right edge follows the content, so the track starts exactly where the content
    // ends.
    m_bounds.right = rect.left + m_contentWidth + kTrackWidth;
    BuildTrack();
    if (!m_inactive)
        ComputeThumb();
}

void CGUIOldScrollBar::SetRect(const CBigRect& rect)
{
    m_bounds = rect;
    BuildTrack();
    if (!m_inactive)
        ComputeThumb();
}

void CGUIOldScrollBar::ShrinkHeight(int pixels)
{
    m_bounds.bottom -= pixels;
    BuildTrack();
    ComputeThumb();
}

// Places the content from its stored rectangle, not from where it is now, so repeated calls do not
// add up. A stored top of 40 and an offset of 220 give -180.
void CGUIOldScrollBar::MoveContent()
{
    if (m_content)
        m_content->MoveTo(m_contentRect.left, m_contentRect.top - m_offset);
}

void CGUIOldScrollBar::SetOffset(int pixels)
{
    const int most = std::max(0, m_contentHeight - ViewHeight());
    m_offset = pixels < 1 ? 0 : std::clamp(pixels, 0, most);
    ComputeThumb();
    SetDirty(true);
    MoveContent();
}

// Both arguments count from the content's top, like the offset.
void CGUIOldScrollBar::EnsureVisible(int top, int bottom)
{
    if (m_inactive)
        return;
    if (top < m_offset)
        m_offset = top;
    // Tested second, with the offset the first test may have changed, so for a range taller than
    // the view the bottom wins: 100 to 400 in a view of 220 ends at offset 180.
    if (m_offset + ViewHeight() < bottom)
        m_offset = bottom - ViewHeight();
    ComputeThumb();
    MoveContent();
    SetDirty(true);
}

// Pages overlap by 16 pixels so the reader keeps some context: a view of 220 moves by 204. Views
// under 17 move by their full height, as the step would otherwise be zero or negative. Callers
// mark the bar dirty themselves.
void CGUIOldScrollBar::Page(bool up)
{
    if (m_inactive)
        return;
    const int v = ViewHeight();
    const int page = v < 17 ? v : v - 16;
    m_offset += up ? -page : page;
    m_offset = std::clamp(m_offset, 0, std::max(0, m_contentHeight - v));
    ComputeThumb();
    MoveContent();
}

bool CGUIOldScrollBar::VerticalWheel(const GUIPoint*, int32_t delta)
{
    if (m_inactive)
        return false;
    const int v = ViewHeight();
    // A delta larger than the view is cut to three quarters of it, so no content is skipped: 500
    // in a view of 220 becomes 165. Positive deltas scroll towards the top.
    if (delta > v || delta < -v)
        delta = (delta < 0 ? -1 : 1) * (v * 3 / 4);
    SetOffset(std::max(0, m_offset - int(delta)));
    return true;
}

CBigRect CGUIOldScrollBar::Widened(const CBigRect& r) const
{
    return CBigRect(r.left - kHitSlack, m_bounds.top + r.top, r.right + kHitSlack, m_bounds.top + r.bottom);
}

bool CGUIOldScrollBar::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_paging = false;
    m_press = *point;
    // The thumb lies inside the track, so it must be tested first or grabbing it would page.
    if (m_visible && Widened(m_thumb).Contains(*point)) {
        m_thumbDragging = true;
        m_thumbAtStart = m_thumb;
        return false;
    }
    if (m_visible && Widened(m_track).Contains(*point)) {
        if (!m_inactive) {
            m_pageUp = point->v < m_bounds.top + m_thumb.top;
            Page(m_pageUp);
            SetDirty(true);
        }
        m_paging = true;
        return false;
    }
    // Presses beside the track's ends, in the cap areas, stop here and do not reach the content.
    if (m_visible && point->h >= m_thumb.left - kHitSlack)
        return false;
    return PassToContent() && m_content->MouseDown(point, modifiers);
}

bool CGUIOldScrollBar::MouseDrag(const GUIPoint* point)
{
    if (m_thumbDragging) {
        const int dy = point->v - m_press.v;
        const int height = m_thumbAtStart.Height();
        // Measured from the press, not from the last drag call, so the thumb meets the pointer
        // again after an overshoot.
        const int top = std::clamp(m_thumbAtStart.top + dy, m_track.top, m_track.bottom - height);
        m_thumb = m_thumbAtStart;
        m_thumb.top = top;
        m_thumb.bottom = top + height;
        const int most = std::max(m_contentHeight - ViewHeight(), m_offset);
        // Inverse of ComputeThumb, rounded to the nearest pixel. With 660 pixels to scroll and a
        // travel of 150, a thumb 75 below the track's top gives 330. Zero travel would divide by
        // zero.
        m_offset = m_travel > 0 ? int(float(most) * float(m_thumb.top - m_track.top) / float(m_travel) + 0.5f) : 0;
        SetDirty(true);
        MoveContent();
        return true;
    }
    if (m_paging)
        return false;
    return PassToContent() && m_content->MouseDrag(point);
}

bool CGUIOldScrollBar::MouseUp(const GUIPoint* point, uint32_t)
{
    if (m_thumbDragging || m_paging) {
        m_thumbDragging = false;
        m_paging = false;
        // During the drag the thumb followed the pointer; now it is fitted to the rounded offset
        // again.
        ComputeThumb();
        MoveContent();
        SetDirty(true);
        return false;
    }
    return PassToContent() && m_content->MouseUp(point, 0);
}

bool CGUIOldScrollBar::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    if (Widened(m_thumb).Contains(*point))
        return false;
    // The second click of a fast pair counts as another press, so quick clicking pages once per
    // click.
    if (Widened(m_track).Contains(*point))
        return MouseDown(point, modifiers);
    return PassToContent() && m_content->DoubleClick(point, modifiers);
}

bool CGUIOldScrollBar::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    if (key != kPageUpKey && key != kPageDownKey)
        return false;
    Page(key == kPageUpKey);
    SetDirty(true);
    return true;
}

void CGUIOldScrollBar::SetFocus(bool focus)
{
    if (m_content)
        m_content->SetFocus(focus);
}

bool CGUIOldScrollBar::CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    return m_content && m_content->CanAcceptDrop(drag, point);
}

bool CGUIOldScrollBar::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    return m_content && m_content->Drop(drag, point);
}

void CGUIOldScrollBar::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (m_content)
        m_content->DragEnter(drag, point);
}

void CGUIOldScrollBar::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_contentScrollsDuringDrags) {
        int step = 0;
        if (point->v < m_bounds.top + kDragEdge)
            step = -kDragStep;
        else if (point->v >= m_bounds.bottom - kDragEdge)
            step = kDragStep;
        if (step != 0) {
            // One step per call, made before the content gets the point, so the content has
            // already moved when it handles it.
            m_offset = std::clamp(m_offset + step, 0, std::max(0, m_contentHeight - ViewHeight()));
            ComputeThumb();
            SetDirty(true);
            MoveContent();
        }
    }
    if (m_content)
        m_content->DragWithin(drag, point);
}

void CGUIOldScrollBar::DragLeave(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (m_content)
        m_content->DragLeave(drag, point);
}

CToolTipInfo* CGUIOldScrollBar::GetToolTip() { return m_content ? m_content->GetToolTip() : m_toolTip; }

bool CGUIOldScrollBar::Receive(int message, intptr_t, void* sender)
{
    if (message != kPollingTask || sender != this)
        return false;
    if (!m_paging || !ActiveAndVisible())
        return true;
    int x = 0, y = 0;
    GetGUIHooks().GetMousePosition(&x, &y);
    const GUIPoint p{int16_t(y), int16_t(x)};
    // Repeats the page while the button is held, until the thumb reaches the pointer.
    if (Widened(m_track).Contains(p) && !Widened(m_thumb).Contains(p)) {
        const bool above = p.v < m_bounds.top + m_thumb.top;
        // Without the direction check, a thumb that jumped past the pointer would page back and
        // forth.
        if (above == m_pageUp) {
            Page(m_pageUp);
            SetDirty(true);
        }
    }
    return true;
}

void CGUIOldScrollBar::DrawAt(int x, int y)
{
    const int dx = x - m_bounds.left;
    const CBigRect strip(m_track.left + dx, y, m_track.right + dx, y + ViewHeight());
    if (!m_content || m_inactive) {
        FillRectWithColour(strip, kEmptyColour);
        SetDirty(false);
        return;
    }
    MoveContent();
    const int top = y + m_track.top, bottom = y + m_track.bottom;
    const int left = m_track.left + dx, right = m_track.right + dx;
    const uint32_t track = CColorManager::GetColor(kTrackColour) & 0xFFFFFF;
    const uint32_t bar = CColorManager::GetColor(kBarColour) & 0xFFFFFF;
    const uint32_t end = CColorManager::GetColor(kEndColour) & 0xFFFFFF;
    // The track colour reaches half a cap beyond the track at both ends. Drawn at y 100 with a
    // view of 220, it fills 105 to 315. The cap halves come last because they lie over these flat
    // fills.
    FillRectWithColour(CBigRect(left, top - kCap / 2, right, bottom + kCap / 2), track);
    FillRectWithColour(CBigRect(left + 1, y + m_thumb.top, right - 1, y + m_thumb.bottom), bar);
    FillRectWithColour(CBigRect(left + 1, top - kCap / 2 + 1, right - 1, top - 1), end);
    FillRectWithColour(CBigRect(left + 1, bottom + 1, right - 1, bottom + kCap / 2 - 1), end);
    const int capX = left + (kTrackWidth - kCap) / 2;
    m_end->DrawHalf(capX, top - kCap / 2, 2, true, track, end);
    m_end->DrawHalf(capX, bottom, 3, true, track, end);
    m_end->DrawHalf(capX, y + m_thumb.top, 2, false, track, bar);
    m_end->DrawHalf(capX, y + m_thumb.bottom - kCap / 2, 3, false, track, bar);
    SetDirty(false);
}
