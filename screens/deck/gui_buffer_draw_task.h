#pragma once
// CGUIBufferDrawTask: the vertical flow container that holds the decks' scrolling waveforms and
// beat-matching strips, and a task of its own: on every GUI tick while it is attached it draws all
// its children whether or not they are dirty, so that each waveform decides for itself how much to
// redraw, and it hands each beat-matching strip its reader's play position.
// Thread: main thread only.

#include "gui/gui_flow_containers.h"

class CGUIBufferDrawTask : public CGUIVerticalFlowContainer {
public:
    CGUIBufferDrawTask();
    CGUIBufferDrawTask(int count, const char16_t* const* names, const char16_t* const* values);

    void Draw() override;
    void Show() override;
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    // Records the run time; when visible, draws between the window-drawing brackets.
    void Run() override;
    // 1 while attached (the task runs every tick), -10 otherwise.
    float GetUrgency(uint32_t now) override;

private:
    void Init();
};
