/*
 * Turns the hover flag or a drag's acceptance into a pointer shape, set outright by each call.
 */
#include "app/cursor_routine.h"

#include "platform/cursor.h"

void CCursorRoutine::SetResizeCursor(CGUIElement* element)
{
    // With feedback off the remembered owner stays as it was, not just the pointer.
    if (!m_feedback)
        return;
    platform::SetCursorShape(m_resizeHover ? platform::PointerShape::kResizeLeftRight : platform::PointerShape::kArrow);
    m_owner = element;
}

void CCursorRoutine::ShowDropFeedback(bool accepted)
{
    platform::SetCursorShape(accepted ? platform::PointerShape::kDropAccepted : platform::PointerShape::kArrow);
}

void CCursorRoutine::EndDropFeedback() { platform::SetCursorShape(platform::PointerShape::kArrow); }

CCursorRoutine& GetCursorRoutine()
{
    static CCursorRoutine routine;
    return routine;
}
