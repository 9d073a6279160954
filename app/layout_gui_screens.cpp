// The GUI port's screen switches (back from the exit screen, what Escape closes) and the screens'
// hardware warnings.
#include "app/layout_gui.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_warning.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_buffer.h"

namespace {

constexpr int kMainIndex = kMainScreen - kAllScreens;
constexpr int kSetupIndex = kSetupScreen - kAllScreens;
constexpr int kExitIndex = kExitScreen - kAllScreens;

struct PopupPanel {
    int open;
    const char16_t* button;
};

// The pop-up panels by the layout manager's index.
const char16_t* const kInterfaceWarnings[] = {u"Main Interface Warning", u"Setup Interface Warning"};

const PopupPanel kPopupPanels[kPopupWidgetCount] = {
    {kOpenRecordPanel, u"Record Panel Button"},  {kOpenEffectPanel, u"Effects Panel Button"},
    {kOpenMicAuxPanel, u"Mic/Aux Panel Button"}, {kOpenSamplePlayerWidget, u"Sample Player Panel Button"},
    {kOpenVideoPanel, u"Video Widget Button"},
};

}  // namespace

void CLayoutScratchGUI::ReturnToPreviousScreen()
{
    if (!gLayoutManager)
        return;
    int previous = gLayoutManager->GetPreviousScreen();
    // A screen that is not a real one to go back to (the exit screen itself, or none yet) gives the
    // main screen.
    if (previous == kExitIndex || previous < kMainIndex || previous > kBetaWarningScreen - kAllScreens)
        previous = kMainIndex;
    SendAppMessage(kAllScreens + previous, 1, gLayoutManager);
}

bool CLayoutScratchGUI::CloseTopPanel()
{
    if (!gLayoutManager)
        return false;
    const int open = gLayoutManager->GetOpenWidget();
    if (open >= 0 && open < kPopupWidgetCount) {
        SendAppMessage(kPopupPanels[open].open, 0, gLayoutManager);
        // The panel's lamp goes out with it.
        gLayoutManager->SetButtonState(kPopupPanels[open].button, false);
        return true;
    }
    if (gLayoutManager->GetCurrentScreen() == kSetupIndex) {
        SendAppMessage(kConfig, 0, gLayoutManager);
        return true;
    }
    return false;
}

void CLayoutScratchGUI::ShowInterfaceWarning(const char16_t* text)
{
    if (!gLayoutManager)
        return;
    for (const char16_t* name : kInterfaceWarnings)
        if (auto* warning = dynamic_cast<CGUIWarning*>(gLayoutManager->FindElement(name))) {
            warning->SetMessage(text);
            warning->SetTakesUpSpace(true);
            warning->Raise();  // shown on its next turn, blinking
        }
}

void CLayoutScratchGUI::HideInterfaceWarning()
{
    if (!gLayoutManager)
        return;
    for (const char16_t* name : kInterfaceWarnings)
        if (auto* warning = dynamic_cast<CGUIWarning*>(gLayoutManager->FindElement(name))) {
            warning->Clear();
            warning->Hide();
            warning->SetTakesUpSpace(false);
        }
}

void CLayoutScratchGUI::LoadSetupPreferences()
{
    if (gLayoutManager)
        gLayoutManager->LoadSetupPreferences();
    // The deck displays' waveform view the user kept ("Waveform_View"); the displays write it back when
    // they go, so it must be in place before then.
    CGUIBuffer::LoadWaveformView();
}
