#pragma once
// The application object's mouse routing (scratch_input.cpp): the MIDI-learn overlay first, then the
// modal element or the widget under the pointer; drags, the per-tick update, sleep, wake and the
// battery warning.
// Thread: main.

#include "app/scratch_part.h"

class CScratchInput : public CScratchPart {
public:
    // `modal` is the owner's modal element.
    CScratchInput(CScratch& app, CGUIElement*& modal);

    bool MouseDown(int x, int y, int modifiers);
    void MouseDrag(int x, int y);
    void MouseUp(int x, int y);
    bool DoubleClick(int x, int y, int modifiers);
    bool VerticalWheel(int x, int y, int delta);
    bool HorizontalWheel(int x, int y, int delta);
    void TrackDragOver(CGUIDragonDrop* drag, int x, int y);
    void EndDragOver(int x, int y);
    // Returns: true when a widget took the drag object (it owns it then).
    bool DropPayloadAt(CGUIDragonDrop* drag, int x, int y);
    bool CanDropPayloadAt(CGUIDragonDrop* drag, int x, int y);
    bool DropOnAddCrateButton(CGUIDragonDrop* drag);
    void Update();
    void OnSleep();
    void SetBatteryWarning(bool shown, int percent);
    bool IsBatteryWarningShown() const { return m_batteryWarning; }

    // The element that gets the mouse until the button goes up.
    void Capture(CGUIElement* element) { m_captured = element; }
    CGUIElement* GetCapturedElement() const { return m_captured; }
    CGUIElement* GetDragHoverElement() const { return m_dragHover; }
    int GetLastMouseModifiers() const { return m_lastMouseModifiers; }

private:
    CGUIElement*& m_modal;
    CGUIElement* m_captured = nullptr;
    int m_lastMouseModifiers = 0;
    CGUIElement* m_dragHover = nullptr;
    bool m_batteryWarning = false;
};
