#pragma once
// CGUIScrolledWindow: a container that shows part of a larger content. Its own bounds are the whole
// content, in window coordinates; the view rectangle is the visible part. Scrolling moves the content
// relative to the fixed view; the attached scroll bars (not owned) read both. Subclasses (list boxes,
// the track table, browse columns) draw their rows in DrawContent.
// CGUIScrolledElementWindow stacks ordinary child elements top to bottom (set-up pages, rule editors),
// growing its content to fit them.
// Thread: main thread only.

#include "gui/gui_container.h"

class CGUIScrollBar;

class CGUIScrolledWindow : public CGUIContainer {
public:
    // Empty view, no bars, no highlight; every forwarding flag of the container is off.
    CGUIScrolledWindow();

    void Draw() override;
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    bool HorizontalWheel(const GUIPoint* point, int32_t delta) override;
    // Inside the view: strictly right of its left and below its top, at most at its right and bottom.
    bool HitTest(const GUIPoint* point) override;
    // Auto-scroll by 8 pixels while something is dragged within 16 pixels of the view's edge.
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;

    virtual CBigRect GetViewRect() { return m_view; }
    // The content moves with the view's top-left, so the scroll offset is kept.
    virtual void SetViewRect(const CBigRect& rect);
    // Draws the content (clipped to the view by Draw); empty here.
    virtual void DrawContent(const CBigRect& view) {}

    void SetHorizontalScrollBar(CGUIScrollBar* bar) { m_horizontalBar = bar; }
    void SetVerticalScrollBar(CGUIScrollBar* bar) { m_verticalBar = bar; }
    CGUIScrollBar* GetHorizontalScrollBar() const { return m_horizontalBar; }
    CGUIScrollBar* GetVerticalScrollBar() const { return m_verticalBar; }
    // Offsets the content rectangle itself (children stay), then UpdateScrollBars.
    void ScrollBy(int dx, int dy);
    // UpdateFromContent on the vertical, then the horizontal bar.
    void UpdateScrollBars();
    // UpdateFromContent and UpdateThumb on the vertical, then the horizontal bar.
    void RefreshScrollBars();
    void EnsureVisible(int top, int bottom);
    void EnsureVisibleHorizontal(int left, int right);
    void CenterVertically(int top, int bottom);
    void SetHighlightFrame(bool highlight);
    bool GetHighlightFrame() const { return m_highlight; }

protected:
    CBigRect m_view;
    CGUIScrollBar* m_horizontalBar = nullptr;
    CGUIScrollBar* m_verticalBar = nullptr;
    bool m_highlight = false;
};

class CGUIScrolledElementWindow : public CGUIScrolledWindow {
public:
    CGUIScrolledElementWindow();

    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    // Stacks the children from the top (resizable ones narrowed to the window's width) and grows the
    // content to fit them, at least to the minimum height.
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void AddChild(CGUIElement* child) override;
    void RemoveChild(CGUIElement* child) override;
    CGUIElement* ChildAt(const GUIPoint* point) override;
    // Dirty itself (scrolled, children added or removed) or when a child is.
    bool IsDirty() override;
    void DrawContent(const CBigRect& view) override;
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    // The window and its children are attached and detached together.
    void Attach(CGUILayoutContainer* parent) override;
    void Detach(CGUILayoutContainer* parent) override;

    virtual void SetBackgroundColor(uint32_t rgb) { m_background = rgb; }
    virtual void SetGap(int gap) { m_gap = gap; }
    virtual void SetMinimumHeight(int height) { m_minimumHeight = height; }
    bool IsLayoutPending() const { return m_layoutPending; }

private:
    void Restack();

    int m_gap = 1;
    int m_minimumHeight = 0;
    uint32_t m_background = 0;
    bool m_layoutPending = false;
};
