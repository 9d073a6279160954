#include "app/deck_screen_wiring.h"

#include <memory>

#include "gui/layout_manager.h"
#include "screens/deck/gui_auto_loop_manager.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_sample_player_panel.h"
#include "screens/library/gui_smart_crate_editor.h"

namespace {

std::unique_ptr<CGUIAutoLoopManager> g_autoLoops[2];
// "GUI Sample Player Manager": registered so it is found by name; the layout never places it.
std::unique_ptr<CGUISamplePlayerManager> g_samplePlayerPanel;
// The smart-crate editor, opened by kSmartCratePopup.
std::unique_ptr<CGUISmartCrateEditPopup> g_smartCrateEditor;

}  // namespace

void RegisterRecordingPanel()
{
    if (!gLayoutManager || gLayoutManager->IsRegistered(u"Recording Manager"))
        return;
    // The layout places the panel by its id; from then on its container owns it (and its widgets).
    auto* panel = new CGUIRecordingManager([](CGUIElement* widget) { gLayoutManager->RegisterElement(widget); });
    gLayoutManager->RegisterElement(panel);
}

CGUIRecordingManager* GetRecordingPanel()
{
    return gLayoutManager ? dynamic_cast<CGUIRecordingManager*>(gLayoutManager->FindElement(u"Recording Manager"))
                          : nullptr;
}

void CreateDeckScreenControllers()
{
    for (int deck = 0; deck < 2; ++deck)
        if (!g_autoLoops[deck])
            g_autoLoops[deck] = std::make_unique<CGUIAutoLoopManager>(deck);
    if (!g_samplePlayerPanel && gLayoutManager) {
        g_samplePlayerPanel = std::make_unique<CGUISamplePlayerManager>();
        gLayoutManager->RegisterElement(g_samplePlayerPanel.get());
    }
    if (!g_smartCrateEditor)
        g_smartCrateEditor = std::make_unique<CGUISmartCrateEditPopup>();
}

void DeleteDeckScreenControllers()
{
    for (auto& panel : g_autoLoops)
        panel.reset();
    g_samplePlayerPanel.reset();
    g_smartCrateEditor.reset();
}
