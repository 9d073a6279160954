#include "screens/deck/gui_buffer_draw_task.h"

#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_beat_buffer.h"

CGUIBufferDrawTask::CGUIBufferDrawTask() { Init(); }

CGUIBufferDrawTask::CGUIBufferDrawTask(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIVerticalFlowContainer(count, names, values)
{
    Init();
}

void CGUIBufferDrawTask::Init()
{
    SetDirty(true);
    SetRunsAsTask(true);
    SetBackground(CColorManager::GetColor(0), false);
    // The task draws its children on every tick itself: their dirt is not the window's, which would
    // otherwise redraw everything on every tick for a scrolling waveform.
    SetForwarding(kFwdIsDirty, false);
}

float CGUIBufferDrawTask::GetUrgency(uint32_t) { return m_attached ? 1.0f : -10.0f; }

void CGUIBufferDrawTask::Run()
{
    SetTimeStamp(GetMilliseconds());
    if (m_visible && IsWindowShown()) {
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
    }
    CGUIElement::SetDirty(false);
}

void CGUIBufferDrawTask::Draw()
{
    if (!m_attached)
        return;
    // Lanes moved or resized by a layout pass, or a new colour profile, leave the place to the
    // background: the lanes painted over draw whole, not only the columns that scrolled in.
    const bool full = m_fullDraw || CGUIElement::IsDirty();
    if (full)
        DrawBackground();
    for (CGUIElement* child : GetChildren()) {
        if (full)
            child->SetFullDraw(true);
        child->Draw();
        child->SetFullDraw(false);
        child->SetDirty(false);
    }
    m_fullDraw = false;
}

void CGUIBufferDrawTask::Show()
{
    CGUIVerticalFlowContainer::Show();
    SetDirty(true);
}

void CGUIBufferDrawTask::Update()
{
    for (CGUIElement* child : GetChildren()) {
        child->Update();
        if (!child->IsAttached())
            continue;
        if (auto* strip = dynamic_cast<CGUIBeatBuffer*>(child))
            strip->SetPlayPosition(strip->GetReaderPosition());
    }
}
