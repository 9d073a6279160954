#include "app/layout_gui.h"

#include "app/shell.h"

#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_tempo_display.h"
#include "screens/library/gui_midi_manager.h"

#include <algorithm>

void CLayoutScratchGUI::ShowTab(CGUIElement* tabs, int tabMessage, bool shown)
{
    if (auto* panel = dynamic_cast<CGUITabbedPanel*>(tabs)) {
        if (shown)
            panel->ShowTab(tabMessage);
        else
            panel->HideTab(tabMessage);
    }
}

void CLayoutScratchGUI::ClearControlClickValues(CGUIElement* slider)
{
    if (auto* s = dynamic_cast<CGUISlider*>(slider))
        s->ClearControlClickValues();
}

void CLayoutScratchGUI::AddControlClickValue(CGUIElement* slider, float value, float position)
{
    if (auto* s = dynamic_cast<CGUISlider*>(slider))
        s->AddControlClickValue(value, position);
}

void CLayoutScratchGUI::SetComparedDecks(CGUIElement* display, int first, int second)
{
    if (auto* tempo = dynamic_cast<CGUITempoDisplay*>(display))
        tempo->SetDecks(first, second);
}

void CLayoutScratchGUI::SetPadOption(CGUIElement* pad, int option, int value)
{
    // The pads follow the hardware type and vinyl correction from their decks; only the end warning
    // is a setting of the pad itself.
    if (auto* scratchPad = dynamic_cast<CGUIScratchPad*>(pad); scratchPad && option == kPadEndWarning)
        scratchPad->SetEndWarningEnabled(value != 0);
}

CContainerList* CLayoutScratchGUI::GetLibraryTrackList() { return nullptr; }

void CLayoutScratchGUI::LibraryOpenSearch()
{
    CGUIElement* box = gLayoutManager ? gLayoutManager->FindElement(u"Search Edit Box") : nullptr;
    if (box && gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(box);
}

bool CLayoutScratchGUI::IsPastEnd(CGUIElement*, int) { return false; }
void CLayoutScratchGUI::ClearPastEnd(CGUIElement*) {}
bool CLayoutScratchGUI::IsPressed(CGUIElement*) { return false; }
bool CLayoutScratchGUI::IsActive(CGUIElement*) { return false; }
int CLayoutScratchGUI::GetCounter(CGUIElement*) { return 0; }
void CLayoutScratchGUI::SetColors(CGUIElement*, uint32_t, uint32_t) {}
void CLayoutScratchGUI::SetAutoGain(CGUIElement* knob, bool on)
{
    // The song on the knob's deck plays at, and the knob shows, its automatic gain (or none) at once.
    if (auto* gain = dynamic_cast<CGUIKnob*>(knob)) {
        gain->SetGainMode(on);
        gain->SetGainSong(gain->GetGainSong());
    }
}

void CLayoutScratchGUI::SetAutoGainTarget(CGUIElement* knob, float decibels)
{
    if (auto* gain = dynamic_cast<CGUIKnob*>(knob)) {
        gain->SetGainOffset(decibels);
        gain->SetGainSong(gain->GetGainSong());
    }
}
void CLayoutScratchGUI::SetTextFormatter(CGUIElement*, TextFormatter) {}
void CLayoutScratchGUI::SetListBoxNotifications(CGUIElement*, int, int, int, int, int, int) {}
void CLayoutScratchGUI::SetListBoxOption(CGUIElement*, int, bool) {}
void CLayoutScratchGUI::ClearFollowFlags(CGUIElement*) {}
void CLayoutScratchGUI::ShowImage(CGUIElement*, const char*) {}
void CLayoutScratchGUI::SetCalibratorThreshold(CGUIElement*, float) {}
float CLayoutScratchGUI::GetCalibratorZoom(CGUIElement*) { return 0.0f; }
void CLayoutScratchGUI::SetCalibratorZoom(CGUIElement*, float) {}
namespace {

GUIPoint WindowPoint(int x, int y)
{
    GUIPoint point;
    point.h = int16_t(std::clamp(x, -32768, 32767));
    point.v = int16_t(std::clamp(y, -32768, 32767));
    return point;
}

}  // namespace

bool CLayoutScratchGUI::MidiOverlayMouseDown(int x, int y, int modifiers)
{
    const GUIPoint point = WindowPoint(x, y);
    return gGUIMIDIManager && gGUIMIDIManager->MouseDown(&point, uint32_t(modifiers));
}

bool CLayoutScratchGUI::MidiOverlayDoubleClick(int x, int y, int modifiers)
{
    const GUIPoint point = WindowPoint(x, y);
    return gGUIMIDIManager && gGUIMIDIManager->DoubleClick(&point, uint32_t(modifiers));
}
void CLayoutScratchGUI::SetResizeCursor(CGUIElement*) {}
void CLayoutScratchGUI::SetCursorFeedback(bool) {}
void CLayoutScratchGUI::SetHardwareConnected(bool) {}
void CLayoutScratchGUI::RefreshHardwareControls(int) {}
void CLayoutScratchGUI::RefreshRecordingPanel() {}
int CLayoutScratchGUI::GetSearchMenuFlags(bool*, int) { return 0; }
void CLayoutScratchGUI::ClearHistoryTable() {}
void CLayoutScratchGUI::SaveHistory() {}
void CLayoutScratchGUI::DropFocusMark() {}

void CLayoutScratchGUI::QuitEventLoop() { ::QuitEventLoop(); }

void CLayoutScratchGUI::GoWindowed() { ::GoWindowed(); }

void CLayoutScratchGUI::MinimiseWindow() { ::MinimiseWindow(); }

void CLayoutScratchGUI::SetFrameRate(int framesPerSecond) { SetGUITimerRate(framesPerSecond); }
