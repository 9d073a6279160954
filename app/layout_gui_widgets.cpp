#include "app/layout_gui.h"

#include "app/cursor_routine.h"
#include "app/deck_screen_wiring.h"
#include "app/shell.h"
#include "app/startup.h"

#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "gui/gui_displays.h"
#include "gui/gui_knob.h"
#include "gui/gui_list_box.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/song_review_journal.h"
#include "library/song_review_manager.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_calibrator.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_sync_control.h"
#include "screens/deck/gui_tempo_display.h"
#include "screens/library/gui_midi_manager.h"

#include <algorithm>
#include <string>
#include <cmath>

void CLayoutScratchGUI::ShowTab(CGUIElement* tabs, int tabMessage, bool shown)
{
    if (auto* panel = WidgetFor<CGUITabbedPanel>(tabs, u"ShowTab")) {
        if (shown)
            panel->ShowTab(tabMessage);
        else
            panel->HideTab(tabMessage);
    }
}

void CLayoutScratchGUI::ClearControlClickValues(CGUIElement* slider)
{
    if (auto* s = WidgetFor<CGUISlider>(slider, u"ClearControlClickValues"))
        s->ClearControlClickValues();
}

void CLayoutScratchGUI::AddControlClickValue(CGUIElement* slider, float value, float position)
{
    if (auto* s = WidgetFor<CGUISlider>(slider, u"AddControlClickValue"))
        s->AddControlClickValue(value, position);
}

void CLayoutScratchGUI::SetComparedDecks(CGUIElement* display, int first, int second)
{
    auto* tempo = dynamic_cast<CGUITempoDisplay*>(display);
    auto* lamp = dynamic_cast<CGUISyncControl*>(display);
    if (tempo)
        tempo->SetDecks(first, second);
    // The BPM match lamp reads the two decks' players.
    if (lamp && gDeckManager)
        lamp->SetDecks(gDeckManager->GetDeckDecoder(first), gDeckManager->GetDeckDecoder(second));
    if (!tempo && !lamp)
        LogUnansweredCall(display, u"SetComparedDecks", nullptr);
}

void CLayoutScratchGUI::SetPadOption(CGUIElement* pad, int option, int value)
{
    // The pads follow the hardware type and vinyl correction from their decks; only the end warning
    // is a setting of the pad itself.
    if (auto* scratchPad = WidgetFor<CGUIScratchPad>(pad, u"SetPadOption"); scratchPad && option == kPadEndWarning)
        scratchPad->SetEndWarningEnabled(value != 0);
}

void CLayoutScratchGUI::LibraryOpenSearch()
{
    CGUIElement* box = gLayoutManager ? gLayoutManager->FindElement(u"Search Edit Box") : nullptr;
    if (box && gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(box);
}

// Sliders count clicks beside the handle by side; the pitch sliders read the lower (2) and upper (3)
// ones as "held past that end".
bool CLayoutScratchGUI::IsPastEnd(CGUIElement* slider, int end)
{
    auto* s = WidgetFor<CGUISlider>(slider, u"IsPastEnd");
    return s && (end == 2 || end == 3) && s->GetClickCount(end) > 0;
}

void CLayoutScratchGUI::ClearPastEnd(CGUIElement* slider)
{
    if (auto* s = WidgetFor<CGUISlider>(slider, u"ClearPastEnd"))
        s->ClearClickCounts();
}

bool CLayoutScratchGUI::IsPressed(CGUIElement* slider)
{
    auto* s = WidgetFor<CGUISlider>(slider, u"IsPressed");
    return s && s->IsPressed();
}

// A slider is active while its handle is dragged.
bool CLayoutScratchGUI::IsActive(CGUIElement* slider)
{
    auto* s = WidgetFor<CGUISlider>(slider, u"IsActive");
    return s && s->IsDragging();
}

int CLayoutScratchGUI::GetCounter(CGUIElement* button)
{
    auto* b = WidgetFor<CGUIButton>(button, u"GetCounter");
    return b ? b->GetBlinkCount() : 0;
}

// Digit displays: the first colour frames the number, the second fills its box.
void CLayoutScratchGUI::SetColors(CGUIElement* element, uint32_t first, uint32_t second)
{
    if (auto* digits = WidgetFor<CGUIDisplayDigits>(element, u"SetColors")) {
        digits->SetFrameColor(first & 0xFFFFFF);
        digits->SetInnerColor(second & 0xFFFFFF);
    }
}

void CLayoutScratchGUI::SetAutoGain(CGUIElement* knob, bool on)
{
    // The song on the knob's deck plays at, and the knob shows, its automatic gain (or none) at once.
    if (auto* gain = WidgetFor<CGUIKnob>(knob, u"SetAutoGain")) {
        gain->SetGainMode(on);
        gain->SetGainSong(gain->GetGainSong());
    }
}

void CLayoutScratchGUI::SetAutoGainTarget(CGUIElement* knob, float decibels)
{
    if (auto* gain = WidgetFor<CGUIKnob>(knob, u"SetAutoGainTarget")) {
        gain->SetGainOffset(decibels);
        gain->SetGainSong(gain->GetGainSong());
    }
}

void CLayoutScratchGUI::SetTextFormatter(CGUIElement* element, TextFormatter formatter)
{
    if (auto* digits = WidgetFor<CGUIDisplayDigits>(element, u"SetTextFormatter")) {
        digits->SetFormatter(formatter);
        digits->SetDirty(true);
    }
}

void CLayoutScratchGUI::SetListBoxNotifications(CGUIElement* list, int selection, int rename, int renameComplete,
                                                int renameCanceled, int activate, int remove)
{
    auto* box = WidgetFor<CGUIListBoxScrollable>(list, u"SetListBoxNotifications");
    if (!box)
        return;
    const int messages[] = {selection, rename, renameComplete, renameCanceled, activate, remove};
    for (int slot = 0; slot < 6; ++slot)
        box->SetNotifyMessage(slot, messages[slot]);
}

// Option 1: the list's items may be renamed in place.
void CLayoutScratchGUI::SetListBoxOption(CGUIElement* list, int option, bool on)
{
    if (auto* box = WidgetFor<CGUIListBoxScrollable>(list, u"SetListBoxOption"); box && option == 1)
        box->SetRenamable(on);
}

// Timecode only (absolute mode of the vendor's link): our waveforms always follow the play position.
void CLayoutScratchGUI::ClearFollowFlags(CGUIElement*) {}

void CLayoutScratchGUI::SetCalibratorThreshold(CGUIElement* calibrator, float decibels)
{
    if (auto* scope = WidgetFor<CGUICalibrator>(calibrator, u"SetCalibratorThreshold")) {
        scope->SetThreshold(decibels);
        scope->SetDirty(true);
    }
}

float CLayoutScratchGUI::GetCalibratorZoom(CGUIElement* calibrator)
{
    auto* scope = WidgetFor<CGUICalibrator>(calibrator, u"GetCalibratorZoom");
    return scope ? float(scope->GetZoom()) : 0.0f;
}

void CLayoutScratchGUI::SetCalibratorZoom(CGUIElement* calibrator, float zoom)
{
    auto* scope = WidgetFor<CGUICalibrator>(calibrator, u"SetCalibratorZoom");
    if (!scope || !std::isfinite(zoom))
        return;
    const float held = std::clamp(zoom, float(CGUICalibrator::kMinZoom), float(CGUICalibrator::kMaxZoom));
    scope->SetZoom(int(std::lround(held)));
}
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
void CLayoutScratchGUI::SetResizeCursor(CGUIElement* element) { GetCursorRoutine().SetResizeCursor(element); }
void CLayoutScratchGUI::SetCursorFeedback(bool allowed) { GetCursorRoutine().SetFeedback(allowed); }
// The vendor's hardware panels: nothing to show without its link.
void CLayoutScratchGUI::SetHardwareConnected(bool) {}
void CLayoutScratchGUI::RefreshHardwareControls(int) {}

// The recording panel's source menu follows the connected controller.
void CLayoutScratchGUI::RefreshRecordingPanel()
{
    if (CGUIRecordingManager* panel = GetRecordingPanel())
        panel->BuildRecordSourceMenu();
}

int CLayoutScratchGUI::GetSearchMenuFlags(bool* flags, int capacity)
{
    auto* menu = gLayoutManager ? dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Search Menu")) : nullptr;
    if (!menu || !flags || capacity <= 0)
        return 0;
    const int count = std::min(menu->GetItemCount(), capacity);
    for (int i = 0; i < count; ++i) {
        bool ticked = false;
        std::u16string text;
        menu->GetItem(i, &text, &ticked);
        flags[i] = ticked;
    }
    return count;
}

void CLayoutScratchGUI::ClearHistoryTable()
{
    if (gSongReviewManager)
        gSongReviewManager->ClearAllRecentlyPlayed();
}

// The history is written through its journal when one is attached; its view settings always. The
// open session ends first, so its entries' end times are in the files the rewrite leaves.
void CLayoutScratchGUI::SaveHistory()
{
    if (!gSongReviewManager)
        return;
    gSongReviewManager->EndCurrentSession();
    if (CSongReviewDatabaseJournal* journal = gSongReviewManager->GetJournal())
        journal->Save();
    gSongReviewManager->SaveSettings();
}

void CLayoutScratchGUI::DropFocusMark()
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ClearFocusMark();
}

void CLayoutScratchGUI::QuitEventLoop() { ::QuitEventLoop(); }

void CLayoutScratchGUI::GoWindowed() { ::GoWindowed(); }

void CLayoutScratchGUI::MinimiseWindow() { ::MinimiseWindow(); }

void CLayoutScratchGUI::SetFrameRate(int framesPerSecond) { SetGUITimerRate(framesPerSecond); }
