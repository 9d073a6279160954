#pragma once
// CGUIPanel: frames one scrolled window with an optional horizontal and vertical scroll bar (12 pixels
// thick, owned by the panel), an optional corner element above the vertical bar (a list's column
// menu) and a one-pixel frame. While something is dragged over its content and the pointer rests
// within 32 pixels of an edge of the view, it scrolls the content toward that edge. The library screens
// build their lists inside panels; list boxes derive from it. Code creates it; its layout size is 24 x
// 24, whatever the content: a parent sizes it.
// Thread: main thread only.

#include "gui/gui_container.h"

#include <memory>

class CGUIScrollBar;
class CGUIScrolledWindow;
class COffscreenBitmap;

class CGUIPanel : public CGUIContainer {
public:
    static constexpr int kScrollBarSize = 12;
    static constexpr int kEdgeZone = 32;

    explicit CGUIPanel(const CBigRect& bounds);
    ~CGUIPanel() override;

    // The content is not owned; null removes it.
    void SetContent(CGUIScrolledWindow* content);
    CGUIScrolledWindow* GetContent() const { return m_content; }
    void EnableHorizontalScrollBar(bool enable);
    void EnableVerticalScrollBar(bool enable);
    CGUIScrollBar* GetHorizontalScrollBar() const { return m_horizontalBar; }
    CGUIScrollBar* GetVerticalScrollBar() const { return m_verticalBar; }
    // The element shown when the corner is clicked (not owned); null for none.
    void SetCornerMenu(CGUIElement* menu);
    CGUIElement* GetCornerMenu() const { return m_cornerMenu; }
    void SetAutoScrollSpeed(double factor) { m_horizontalSpeed = m_verticalSpeed = factor; }
    void SetHorizontalAutoScrollSpeed(double factor) { m_horizontalSpeed = factor; }
    void SetVerticalAutoScrollSpeed(double factor) { m_verticalSpeed = factor; }
    void SetAutoScrollDelay(int milliseconds) { m_restDelay = milliseconds; }
    // The list header's height: the vertical bar starts this far below the top when a corner menu is
    // set (15 at the library's default row height).
    void SetHeaderHeight(int height) { m_headerHeight = height; }
    int GetHeaderHeight() const { return m_headerHeight; }
    // The panel's height less a visible horizontal bar.
    int GetViewHeight();
    bool IsAutoScrolling() const { return m_autoScrolling; }
    bool IsDragOverContent() const { return m_dragOverContent; }

    // The rectangles of the parts for the panel's current bounds and bars.
    CBigRect HorizontalBarRect() const;
    CBigRect VerticalBarRect() const;
    CBigRect ContentViewRect() const;

    void Draw() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override;
    CGUIElement* ChildAt(const GUIPoint* point) override;
    void FocusMoved(CGUIElement* newFocus) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    int32_t GetLayoutWidth() override { return 24; }
    int32_t GetLayoutHeight() override { return 24; }
    void Attach(CGUILayoutContainer* parent) override;
    void Detach(CGUILayoutContainer* parent) override;

    // The auto-scroll task: runs only while a drag is over content that accepts it.
    float GetUrgency(uint32_t now) override { return m_dragOverContent ? 1.0f : -1.0f; }
    void Run() override;

private:
    bool InEdgeZone(const GUIPoint& point) const;
    bool InCornerImage(const GUIPoint& point) const;
    bool InCorner(const GUIPoint& point) const;
    void PlaceCorner();

    CGUIScrollBar* m_horizontalBar = nullptr;
    CGUIScrollBar* m_verticalBar = nullptr;
    CGUIScrolledWindow* m_content = nullptr;
    GUIPoint m_lastDragPoint;
    bool m_autoScrolling = false;
    uint32_t m_restStart = 0;
    bool m_dragOverContent = false;
    double m_horizontalSpeed = 1.0;
    double m_verticalSpeed = 1.0;
    int m_restDelay = 0;
    CGUIElement* m_cornerMenu = nullptr;
    std::unique_ptr<COffscreenBitmap> m_cornerImage;
    int m_headerHeight = 15;
};
