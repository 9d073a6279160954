#pragma once
// CGUIScrollBar: the skinned bar that scrolls one CGUIScrolledWindow. It reads the window's content
// rectangle (the window's bounds) and its view rectangle, draws a track with a thumb whose size and
// place show the visible part, and moves the content when the user drags the thumb, clicks the track
// (one page), holds an arrow (steps of 17, 18, 19 ... pixels with auto-repeat: 500 ms, then 175, 150,
// 125, 100, 75 and from then on 50 ms) or when code asks for a range to be shown. Both arrows sit
// together at the far end (bottom of a vertical bar, right of a horizontal one). CGUIScrollEnd holds
// the anti-aliased disc mask the rounded ends of the track and thumb are drawn from.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"

#include <memory>
#include <vector>

class CGUIScrolledWindow;
class COffscreenBitmap;
class CPollingTask;

class CGUIScrollEnd : public CGUIElement {
public:
    explicit CGUIScrollEnd(int size);
    // Half 0 left, 1 right, 2 top, 3 bottom; the half's top-left lands at (x, y). Track style writes
    // the track colour blended with `colour` by the mask; bar style blends `colour` over the pixel.
    void DrawHalf(int x, int y, int half, bool trackStyle, uint32_t trackColour, uint32_t colour);
    uint8_t MaskAt(int row, int column) const { return m_mask[size_t(row) * size_t(m_size) + size_t(column)]; }
    int GetSize() const { return m_size; }

private:
    std::vector<uint8_t> m_mask;
    int m_size;
};

class CGUIScrollBar : public CGUIElement, public CMessageReceiver {
public:
    enum Orientation { kVertical = 0, kHorizontal = 1 };

    CGUIScrollBar(const CBigRect& bounds, int orientation);
    ~CGUIScrollBar() override;

    void Draw() override { DrawInRect(m_bounds); }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool VerticalWheel(const GUIPoint*, int32_t) override { return false; }
    bool HorizontalWheel(const GUIPoint*, int32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void SetSize(int32_t width, int32_t height) override;
    virtual void DrawInRect(const CBigRect& bounds);
    bool Receive(int message, intptr_t value, void* sender) override;

    void SetTarget(CGUIScrolledWindow* target) { m_target = target; }
    CGUIScrolledWindow* GetTarget() const { return m_target; }
    void SetAllowRightGap(bool allow) { m_allowRightGap = allow; }
    int GetOrientation() const { return m_orientation; }
    // Recomputes the track, arrow and thumb rectangles; marks the bar dirty when the thumb moved.
    void UpdateThumb();
    // Pulls the target's content back into range (moving the target when that changed it), then
    // UpdateThumb.
    void UpdateFromContent();
    // Moves the content by (dx, dy) within range.
    void ScrollBy(int dx, int dy);
    // Scrolls so that the window coordinates start..end along the bar's axis lie in the view (the end
    // wins when the range is longer than the view).
    void EnsureVisible(int start, int end);
    // Scrolls so that the middle of start..end is at the middle of the view.
    void CenterOn(int start, int end);
    // One page (view length - 16; views under 17 pixels never page) toward the start or the end.
    void Page(bool towardStart);
    // One arrow step of the current step size, which then grows by 1.
    void ArrowStep(bool towardStart);

    const CBigRect& GetTrack() const { return m_track; }
    const CBigRect& GetThumb() const { return m_thumb; }
    const CBigRect& GetStartArrowRect() const { return m_arrowStartRect; }
    const CBigRect& GetEndArrowRect() const { return m_arrowEndRect; }
    bool IsDragging() const { return m_dragging; }
    bool IsPaging() const { return m_paging; }
    bool IsArrowPressed() const { return m_arrowPressed; }
    int GetRepeatInterval() const { return m_repeatInterval; }
    // The scroll bar's shared repeat task, or null when no bar repeats.
    static CPollingTask* GetRepeatTask();

private:
    // Axis helpers: start and end of a rectangle along the bar's axis, and a shift along it.
    int Start(const CBigRect& r) const { return m_orientation == kVertical ? r.top : r.left; }
    int End(const CBigRect& r) const { return m_orientation == kVertical ? r.bottom : r.right; }
    int Length(const CBigRect& r) const { return End(r) - Start(r); }
    void Shift(CBigRect* r, int delta) const
    {
        if (m_orientation == kVertical)
            r->Offset(0, delta);
        else
            r->Offset(delta, 0);
    }
    int Along(const GUIPoint& p) const { return m_orientation == kVertical ? p.v : p.h; }
    int ContentLength(const CBigRect& content, const CBigRect& view) const;
    // Pulls `content` into range against `view`. Returns: whether it moved.
    bool Clamp(CBigRect* content, const CBigRect& view) const;
    // Moves and resizes the target to `content`.
    void ApplyContent(const CBigRect& content);
    // A move toward the end of a horizontal bar stops where the content's right meets the view's.
    int LimitTowardEnd(int delta, const CBigRect& content, const CBigRect& view) const;
    void ContentFromThumb();
    CBigRect Extended(const CBigRect& r) const;
    bool InRect(const CBigRect& r, const GUIPoint& p) const { return r.Contains(p); }
    void BuildArrows();
    void StartRepeat();
    void StopRepeat();

    bool m_direction = false;
    int m_orientation;
    CGUIScrolledWindow* m_target = nullptr;
    CBigRect m_track;
    CBigRect m_thumb;
    std::unique_ptr<CGUIScrollEnd> m_end;
    std::unique_ptr<COffscreenBitmap> m_arrowStartOn, m_arrowStartOff, m_arrowEndOn, m_arrowEndOff;
    CBigRect m_arrowStartRect, m_arrowEndRect;
    int m_arrowStartSize = 20;
    int m_arrowEndSize = 20;
    int m_step = 17;
    bool m_dragging = false;
    bool m_paging = false;
    bool m_arrowPressed = false;
    CBigRect m_dragStartThumb;
    GUIPoint m_pressPoint;
    bool m_allowRightGap = false;
    int m_repeatInterval = 200;
    bool m_repeating = false;
};
