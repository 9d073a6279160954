#include "gui/gui_task_element.h"

#include "bus/background_task_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/gui_hooks.h"
#include "gui/gui_layout_container.h"
#include "gui/layout_manager.h"

#include <cstdio>
#include <cstring>

namespace {

char16_t* CopyName(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

// On screen: the element is shown and so is every container holding it. Hiding a container
// leaves its children's own flags alone, and their places go stale.
bool OnScreen(CGUIElement* element)
{
    if (!element->IsVisible())
        return false;
    for (CGUILayoutContainer* e = element->GetParent(); e; e = e->GetParent())
        if (!e->IsVisible() || !e->TakesUpSpace())
            return false;
    return true;
}

}  // namespace

CGUITaskElement::CGUITaskElement()
{
    CTask::SetName(CopyName(u"CGUITaskElement"));
    m_isTaskElement = true;
}

CGUITaskElement::~CGUITaskElement()
{
    if (IsRunning())
        Stop(false);
}

void CGUITaskElement::Attach(CGUILayoutContainer* parent)
{
    CGUIElement::Attach(parent);
    Start();
}

void CGUITaskElement::Detach(CGUILayoutContainer* parent)
{
    CGUIElement::Detach(parent);
    Stop(false);
}

float CGUITaskElement::GetUrgency(uint32_t now)
{
    // A widget the layout never placed has nothing to draw; one placed on the window's top or left
    // edge draws like any other.
    if (!IsPlaced())
        return -10.0f;
    // The dirty flag first: most elements are clean, and the walk up the containers costs more.
    if (m_alwaysRunTask || (IsDirty() && OnScreen(this)))
        return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUITaskElement::Run()
{
    SetTimeStamp(GetMilliseconds());
    if (m_attached && OnScreen(this) && IsWindowShown()) {
        FlushDrawing();
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
        SetDirty(false);
    }
}

// ---- CGUITaskStatus

void CGUITaskStatus::SetText(const char16_t* text)
{
    m_text = text ? text : u"";
    SetDirty(true);
}

void CGUITaskStatus::Draw()
{
    constexpr int kLineHeight = 16;
    constexpr int kLeftAligned = 5;
    RGBColor white, black;
    IntToRGBColor(&white, 0xFFFFFF);
    IntToRGBColor(&black, 0x000000);
    SetColors(&black, &black);
    PaintRectangle(m_bounds);
    SetColors(&white, &black);
    SetTextStyle(1);
    if (!m_showProgress) {
        DrawTextInRect(m_bounds, m_text.c_str(), kLeftAligned);
    } else {
        CBigRect line = m_bounds;
        line.bottom = line.top + kLineHeight;
        DrawTextInRect(line, m_text.c_str(), kLeftAligned);
        CBackgroundTaskManager* tasks = GetGUIHooks().GetBackgroundTaskManager();
        const int total = tasks ? tasks->GetCurrentTotalCount() : 0;
        if (total != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "%d of %d completed", tasks->GetCurrentCompletedCount(), total);
            const std::u16string progress(text, text + std::strlen(text));
            line.top += kLineHeight;
            line.bottom += kLineHeight;
            DrawTextInRect(line, progress.c_str(), kLeftAligned);
        }
    }
    SetDirty(false);
}
