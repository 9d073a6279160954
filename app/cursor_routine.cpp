#include "app/cursor_routine.h"

#include "platform/cursor.h"

void CCursorRoutine::SetResizeCursor(CGUIElement* element)
{
    if (!m_feedback)
        return;
    platform::SetCursorShape(m_resizeHover ? platform::CursorShape::kResizeLeftRight : platform::CursorShape::kArrow);
    m_owner = element;
}

void CCursorRoutine::ShowDropFeedback(bool accepted)
{
    platform::SetCursorShape(accepted ? platform::CursorShape::kDropAccepted : platform::CursorShape::kArrow);
}

void CCursorRoutine::EndDropFeedback() { platform::SetCursorShape(platform::CursorShape::kArrow); }

CCursorRoutine& GetCursorRoutine()
{
    static CCursorRoutine routine;
    return routine;
}
