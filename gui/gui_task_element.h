#pragma once
// CGUITaskElement: a widget that is also a task on the main-thread task list. While attached its task
// is listed; it redraws itself from the GUI tick once more than 10 ms have passed since its last run,
// but only while it is visible and dirty (or always, with "always_run_task").
// Thread: main thread only.

#include "foundation/task.h"
#include "gui/gui_element.h"

#include <string>

class CGUITaskElement : public CGUIElement, public CTask {
public:
    CGUITaskElement();
    ~CGUITaskElement() override;

    void Attach(CGUILayoutContainer* parent) override;
    void Detach(CGUILayoutContainer* parent) override;
    // Records the run time; draws into the window when visible and attached, then clears dirty.
    void Run() override;
    // -10 when never placed (top or left 0) or with nothing to draw; else the seconds since the last
    // run less 0.01.
    virtual float GetUrgency(uint32_t now);
    float GetPriority(uint32_t now) override { return GetUrgency(now); }

    // The element's name for both sides: code finds widgets by it, and it names the task too.
    using CGUIElement::SetName;
    const char16_t* GetName() override { return CGUIElement::GetName(); }
};

// CGUITaskStatus: a status line of white text on black. With progress shown, a second line below it
// reads "<completed> of <total> completed" for the background task manager's current task, while
// that task has a count.
class CGUITaskStatus : public CGUITaskElement {
public:
    // Null means empty; marks the widget dirty.
    void SetText(const char16_t* text);
    const std::u16string& GetText() const { return m_text; }
    void SetShowProgress(bool show) { m_showProgress = show; }
    bool GetShowProgress() const { return m_showProgress; }

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }

private:
    std::u16string m_text;
    bool m_showProgress = false;
};
