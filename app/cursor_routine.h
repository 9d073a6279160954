#pragma once
// The shell's cursor routine. While the pointer is over a column edge of a library table's header the
// table says so (the resize-hover flag) and the pointer shows the left-right arrows; elsewhere over a
// table it shows the arrow. The pointer changes only while the feedback flag is on: a mouse press
// clears it and the release sets it again, so a column being resized keeps its arrows until the button
// comes up. A drag over the window shows the hand where it may be dropped and the arrow elsewhere,
// whatever the flag.
// Thread: main thread only.

class CGUIElement;

class CCursorRoutine {
public:
    // The feedback flag (on at start).
    void SetFeedback(bool allowed) { m_feedback = allowed; }
    bool IsFeedbackOn() const { return m_feedback; }
    // The resize-hover flag, set by a table while the pointer is over one of its column edges.
    void SetResizeHover(bool hover) { m_resizeHover = hover; }
    bool IsResizeHover() const { return m_resizeHover; }
    // Only while the feedback flag is on: the left-right arrows when the resize-hover flag is set, else
    // the arrow; `element` (may be null) is remembered as the one that set the pointer.
    void SetResizeCursor(CGUIElement* element);
    // The element that last set the pointer through SetResizeCursor (compared, never used).
    const CGUIElement* GetOwner() const { return m_owner; }
    // A drag is over the window: the hand when the widget under it takes the drop, else the arrow.
    void ShowDropFeedback(bool accepted);
    // A drag left the window or ended: the arrow.
    void EndDropFeedback();

private:
    bool m_feedback = true;
    bool m_resizeHover = false;
    const CGUIElement* m_owner = nullptr;
};

// The program's one cursor routine.
CCursorRoutine& GetCursorRoutine();
