#pragma once
// CGUIOldScrollBar: the toolkit's first vertical scroll bar. It owns the scrolling of one content
// element placed to its left: it keeps a scroll offset, draws a 12-pixel track with a thumb at its
// right edge, pages with clicks in the track, Page Up / Page Down and the wheel, lets the thumb be
// dragged, scrolls while something is dragged near its top or bottom edge, and passes the other mouse
// and drag calls on to the content. The content scrolls by being moved: its top goes to the top it had
// when it was set, less the offset (so the points passed on stay window points). Nothing in the layout
// document makes one.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"

#include <memory>

class CGUIScrollEnd;

class CGUIOldScrollBar : public CGUIElement, public CMessageReceiver {
public:
    CGUIOldScrollBar(const CBigRect& bounds, int inactive);
    ~CGUIOldScrollBar() override;

    // Returns: whether the content rectangle changed.
    bool SetContent(CGUIElement* content);
    void SetContentRect(const CBigRect& rect);
    void SetRect(const CBigRect& rect) override;
    void ShrinkHeight(int pixels);
    void SetOffset(int pixels);
    void EnsureVisible(int top, int bottom);
    void Page(bool up);
    // Whether the content scrolls itself while something is dragged over it (then the bar does not).
    void SetContentScrollsDuringDrags(bool on) { m_contentScrollsDuringDrags = on; }

    void Draw() override { DrawAt(m_bounds.left, m_bounds.top); }
    virtual void DrawAt(int x, int y);
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    CToolTipInfo* GetToolTip() override;
    bool Receive(int message, intptr_t value, void* sender) override;

    int GetOffset() const { return m_offset; }
    // The thumb and track: x in window coordinates, y from the bar's top.
    const CBigRect& GetThumb() const { return m_thumb; }
    const CBigRect& GetTrack() const { return m_track; }
    bool IsDraggingThumb() const { return m_thumbDragging; }
    bool IsPaging() const { return m_paging; }

private:
    int ViewHeight() const { return m_bounds.Height(); }
    void BuildTrack();
    void ComputeThumb();
    void MoveContent();
    bool ActiveAndVisible() const { return !m_inactive && m_visible; }
    CBigRect Widened(const CBigRect& r) const;  // in window coordinates, 5 pixels wider each side
    bool PassToContent() const { return m_content && !m_inactive; }

    bool m_pageUp = false;
    int m_inactive;
    CGUIElement* m_content = nullptr;
    CBigRect m_contentRect;
    int m_contentHeight = 0, m_contentWidth = 0;
    int m_offset = 0;
    CBigRect m_thumb;
    CBigRect m_track;
    bool m_thumbDragging = false;
    int m_travel = 0;
    CBigRect m_thumbAtStart;
    GUIPoint m_press;
    bool m_paging = false;
    bool m_contentScrollsDuringDrags = false;
    std::unique_ptr<CGUIScrollEnd> m_end;
};
