/*
 * Lays out a scrolled window with its optional scroll bars and corner menu, and scrolls it while a
 * drag rests near an edge. The part rectangles are computed from the current bounds and from which
 * bars exist, so a change to either ends in SetSize, which hands them out again. Content and bars
 * point at each other, and these links are set and cleared in pairs. Attaching starts a task whose
 * Run first waits for the pointer to rest and then scrolls, using the point and flags that the
 * drag calls share with it.
 */
#include "gui/gui_panel.h"

#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scroll_bar.h"
#include "gui/gui_scrolled_window.h"
#include "gui/offscreen_bitmap.h"

#include <algorithm>

namespace {

constexpr uint32_t kCornerBackground = 0x919891;

// Keeps a panel smaller than its parts from giving inverted rectangles: a right edge of -4 with a
// left edge of 0 becomes 0, an empty width.
CBigRect Ordered(int l, int t, int r, int b) { return CBigRect(l, t, std::max(l, r), std::max(t, b)); }

}  // namespace

CGUIPanel::CGUIPanel(const CBigRect& bounds) { m_bounds = bounds; }

// The panel owns the bars but not the content. Each bar leaves the child list before it is
// deleted, and the content's pointers to the bars are cleared. The content must therefore still
// exist here, or have been removed with SetContent(nullptr).
CGUIPanel::~CGUIPanel()
{
    if (IsRunning())
        CTask::Stop(false);
    for (CGUIScrollBar* bar : {m_horizontalBar, m_verticalBar})
        if (bar) {
            RemoveChild(bar);
            delete bar;
        }
    if (m_content) {
        m_content->SetHorizontalScrollBar(nullptr);
        m_content->SetVerticalScrollBar(nullptr);
    }
}

// The right 12 pixels stay free even without a vertical bar. Bounds of 0, 0, 300, 200 give 0, 188,
// 288, 200.
CBigRect CGUIPanel::HorizontalBarRect() const
{
    const CBigRect& b = m_bounds;
    return Ordered(b.left, b.bottom - kScrollBarSize, b.right - kScrollBarSize, b.bottom);
}

// With both bars, a corner menu and a header of 15, the same bounds give 288, 15, 300, 188.
CBigRect CGUIPanel::VerticalBarRect() const
{
    const CBigRect& b = m_bounds;
    const int header = m_cornerMenu ? m_headerHeight : 0;
    return Ordered(b.right - kScrollBarSize, b.top + header, b.right,
                   m_horizontalBar ? b.bottom - kScrollBarSize : b.bottom);
}

CBigRect CGUIPanel::ContentViewRect() const
{
    const CBigRect& b = m_bounds;
    return Ordered(b.left + 1, b.top + 1, m_verticalBar ? b.right - kScrollBarSize : b.right,
                   m_horizontalBar ? b.bottom - kScrollBarSize : b.bottom);
}

// The old content is unlinked before the new one is stored. The new one gets its view rectangle
// before its bars, and the refresh comes last, when both sides of the link are in place.
void CGUIPanel::SetContent(CGUIScrolledWindow* content)
{
    if (m_content) {
        RemoveChild(m_content);
        m_content->SetHorizontalScrollBar(nullptr);
        m_content->SetVerticalScrollBar(nullptr);
    }
    m_content = content;
    if (content) {
        AddChild(content);
        content->SetViewRect(ContentViewRect());
        content->SetVerticalScrollBar(m_verticalBar);
        content->SetHorizontalScrollBar(m_horizontalBar);
    }
    for (CGUIScrollBar* bar : {m_horizontalBar, m_verticalBar})
        if (bar)
            bar->SetTarget(content);
    if (content)
        content->RefreshScrollBars();
}

void CGUIPanel::EnableHorizontalScrollBar(bool enable)
{
    if (enable == (m_horizontalBar != nullptr))
        return;
    if (enable) {
        m_horizontalBar = new CGUIScrollBar(HorizontalBarRect(), CGUIScrollBar::kHorizontal);
        m_horizontalBar->SetTarget(m_content);
        AddChild(m_horizontalBar);
        // The vertical bar now has to end above the new one.
        if (m_verticalBar)
            m_verticalBar->SetRect(VerticalBarRect());
        if (m_content) {
            m_content->SetHorizontalScrollBar(m_horizontalBar);
            SetSize(m_bounds.Width(), m_bounds.Height());
        }
        return;
    }
    RemoveChild(m_horizontalBar);
    if (m_content)
        m_content->SetHorizontalScrollBar(nullptr);
    delete m_horizontalBar;
    // Must be null before SetSize, which would otherwise use the deleted bar and still keep room
    // for it.
    m_horizontalBar = nullptr;
    SetSize(m_bounds.Width(), m_bounds.Height());
}

void CGUIPanel::EnableVerticalScrollBar(bool enable)
{
    if (enable == (m_verticalBar != nullptr))
        return;
    if (enable) {
        m_verticalBar = new CGUIScrollBar(VerticalBarRect(), CGUIScrollBar::kVertical);
        m_verticalBar->SetTarget(m_content);
        AddChild(m_verticalBar);
        if (m_horizontalBar)
            m_horizontalBar->SetRect(HorizontalBarRect());
        if (m_content) {
            m_content->SetVerticalScrollBar(m_verticalBar);
            SetSize(m_bounds.Width(), m_bounds.Height());
        }
        return;
    }
    RemoveChild(m_verticalBar);
    if (m_content)
        m_content->SetVerticalScrollBar(nullptr);
    delete m_verticalBar;
    m_verticalBar = nullptr;
    SetSize(m_bounds.Width(), m_bounds.Height());
}

void CGUIPanel::SetCornerMenu(CGUIElement* menu)
{
    m_cornerMenu = menu;
    // The image is made once, and only when content is present. If the skin has no such image, the
    // next call looks again. SetSize then moves the vertical bar down below the header.
    if (!m_cornerImage && m_content) {
        if (const SkinImageData* image = FindSkinImage(u"bColumnsOff.png"))
            m_cornerImage = std::make_unique<COffscreenBitmap>(image, 1, kCornerBackground, true, 1.0f);
        SetSize(m_bounds.Width(), m_bounds.Height());
    }
    if (menu)
        menu->MoveTo(m_bounds.right - kScrollBarSize, m_bounds.top);
}

int CGUIPanel::GetViewHeight()
{
    int height = m_bounds.Height();
    if (m_horizontalBar && m_horizontalBar->IsVisible())
        height -= m_horizontalBar->GetBounds().Height();
    return height;
}

void CGUIPanel::PlaceCorner()
{
    if (m_cornerMenu)
        m_cornerMenu->MoveTo(m_bounds.right - kScrollBarSize, m_bounds.top);
}

// The order matters: the base call updates the bounds that the rectangles are computed from, the
// content then gets its new view, and the thumbs are updated after that.
void CGUIPanel::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    if (m_horizontalBar)
        m_horizontalBar->SetRect(HorizontalBarRect());
    if (m_verticalBar)
        m_verticalBar->SetRect(VerticalBarRect());
    if (m_content) {
        m_content->SetViewRect(ContentViewRect());
        m_content->UpdateScrollBars();
    }
    for (CGUIScrollBar* bar : {m_horizontalBar, m_verticalBar})
        if (bar)
            bar->UpdateThumb();
    PlaceCorner();
}

void CGUIPanel::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    // The size is unchanged; this call places the bars, content and corner menu again at the new
    // position.
    SetSize(m_bounds.Width(), m_bounds.Height());
}

void CGUIPanel::Draw()
{
    // Children are drawn first so that the corner image and the frame lie on top of them.
    CGUIContainer::Draw();
    if (m_cornerMenu && m_cornerImage && m_content)
        m_cornerImage->DrawAt(m_bounds.right - kScrollBarSize, m_bounds.top);
    RGBColor pen;
    IntToRGBColor(&pen, CColorManager::GetColor(CColorManager::FindColor(u"kRGBScrollBarTrackColor")));
    const RGBColor saved = GetForeColor();
    SetForeColor(pen);
    // The frame lies on the outermost pixels of the bounds.
    const int l = m_bounds.left, t = m_bounds.top, r = m_bounds.right - 1, b = m_bounds.bottom - 1;
    DrawVerticalLine(l, t, b);
    DrawHorizontalLine(t, l, r);
    DrawHorizontalLine(b, l, r);
    DrawVerticalLine(r, t, b);
    // Second line in the gap right of the horizontal bar: for bounds of 300 by 200 it runs at y
    // 198 from x 288. The next one does the same below the vertical bar.
    if (m_horizontalBar)
        DrawHorizontalLine(b - 1, m_horizontalBar->GetBounds().right, r);
    if (m_verticalBar)
        DrawVerticalLine(r - 1, m_verticalBar->GetBounds().bottom, b);
    SetForeColor(saved);
    SetDirty(false);
}

// Covers the image's own size, for hit tests. Presses use InCorner instead, which is 12 pixels
// wide and as high as the header.
bool CGUIPanel::InCornerImage(const GUIPoint& point) const
{
    if (!m_cornerImage)
        return false;
    const CBigRect r(m_bounds.right - kScrollBarSize, m_bounds.top,
                     m_bounds.right - kScrollBarSize + m_cornerImage->GetWidth(),
                     m_bounds.top + m_cornerImage->GetHeight());
    return r.Contains(point);
}

bool CGUIPanel::InCorner(const GUIPoint& point) const
{
    const CBigRect r(m_bounds.right - kScrollBarSize, m_bounds.top, m_bounds.right, m_bounds.top + m_headerHeight);
    return r.Contains(point);
}

bool CGUIPanel::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (m_cornerMenu && point && InCorner(*point)) {
        // The menu is shown before it gets the press, so a single press both opens it and acts on
        // it.
        m_cornerMenu->Show();
        return m_cornerMenu->MouseDown(point, modifiers);
    }
    m_autoScrolling = false;
    return CGUIContainer::MouseDown(point, modifiers);
}

bool CGUIPanel::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    if (m_cornerMenu && point && InCorner(*point)) {
        m_cornerMenu->Show();
        return m_cornerMenu->MouseDown(point, modifiers);
    }
    m_autoScrolling = false;
    return CGUIContainer::DoubleClick(point, modifiers);
}

bool CGUIPanel::HitTest(const GUIPoint* point)
{
    if (point && InCornerImage(*point))
        return true;
    return CGUIContainer::HitTest(point);
}

CGUIElement* CGUIPanel::ChildAt(const GUIPoint* point)
{
    // The panel names itself here, ahead of any child lying under the image.
    if (point && InCornerImage(*point))
        return this;
    return CGUIContainer::ChildAt(point);
}

void CGUIPanel::FocusMoved(CGUIElement* newFocus)
{
    if (m_content)
        m_content->FocusMoved(newFocus);
}

void CGUIPanel::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_autoScrolling = false;
    m_dragOverContent = false;
    // The rest period counts from the moment the drag enters.
    m_restStart = GetMilliseconds();
    CGUIContainer::DragEnter(drag, point);
}

void CGUIPanel::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (point && m_content && ContentViewRect().Contains(*point) && m_content->CanAcceptDrop(drag, point)) {
        // Set only once the content accepts the drag. It stays set until the drag leaves or enters
        // again, and it is what makes GetUrgency let the task run.
        m_dragOverContent = true;
        m_lastDragPoint = *point;
    }
    CGUIContainer::DragWithin(drag, point);
}

void CGUIPanel::DragLeave(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_autoScrolling = false;
    m_dragOverContent = false;
    CGUIContainer::DragLeave(drag, point);
}

void CGUIPanel::Attach(CGUILayoutContainer* parent)
{
    CGUIContainer::Attach(parent);
    CTask::Start();
}

void CGUIPanel::Detach(CGUILayoutContainer* parent)
{
    CGUIContainer::Detach(parent);
    CTask::Stop(false);
}

// For a view of 1, 1, 288, 188 the zone is v below 33 or above 156, and h below 33 or above 256.
// Points outside the view do not count.
bool CGUIPanel::InEdgeZone(const GUIPoint& p) const
{
    const CBigRect view = ContentViewRect();
    if (!view.Contains(p))
        return false;
    return p.v < view.top + kEdgeZone || p.v > view.bottom - kEdgeZone || p.h < view.left + kEdgeZone ||
           p.h > view.right - kEdgeZone;
}

void CGUIPanel::Run()
{
    if (!m_autoScrolling) {
        int x = 0, y = 0;
        GetGUIHooks().GetMousePosition(&x, &y);
        const GUIPoint point{int16_t(y), int16_t(x)};
        const uint32_t now = GetMilliseconds();
        if (InEdgeZone(point) && point.v == m_lastDragPoint.v && point.h == m_lastDragPoint.h) {
            // The pointer must stay on one point for longer than the delay; a negative delay
            // counts as zero.
            if (MillisecondsBetween(m_restStart, now) > uint32_t(std::max(m_restDelay, 0)))
                m_autoScrolling = true;
        } else {
            m_restStart = now;
        }
        m_lastDragPoint = point;
    }
    if (!m_autoScrolling || !m_content)
        return;
    const CBigRect view = ContentViewRect();
    const int x = m_lastDragPoint.h, y = m_lastDragPoint.v;
    bool scrolled = false;
    // The depth into the edge zone sets the speed, so scrolling is faster nearer the edge. With a
    // view top of 1 and y at 11 the depth is 22, and a speed of 1.0 scrolls by 22 per run. An
    // amount that rounds down to 0 still counts as scrolling.
    auto scroll = [&](int depth, double speed, int dx, int dy) {
        if (depth < 1)
            return false;
        const int amount = int(depth * speed);
        m_content->ScrollBy(dx * amount, dy * amount);
        return true;
    };
    // An edge counts only if its direction has a bar.
    if (m_verticalBar) {
        scrolled = scroll(view.top - y + kEdgeZone, m_verticalSpeed, 0, 1);
        if (!scrolled)
            scrolled = scroll(y - view.bottom + kEdgeZone, m_verticalSpeed, 0, -1);
    }
    if (m_horizontalBar) {
        bool horizontal = scroll(view.left - x + kEdgeZone, m_horizontalSpeed, 1, 0);
        if (!horizontal && !scrolled)
            horizontal = scroll(x - view.right + kEdgeZone, m_horizontalSpeed, -1, 0);
        scrolled = scrolled || horizontal;
    }
    // Outside every usable zone the scrolling ends, and the pointer has to rest again before it
    // restarts.
    if (!scrolled)
        m_autoScrolling = false;
}
