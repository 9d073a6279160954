#include "app/deck_screen_wiring.h"

#include "gui/layout_manager.h"
#include "screens/deck/gui_auto_loop_manager.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_sample_player_panel.h"
#include "screens/library/gui_smart_crate_editor.h"

namespace {

// Owned here from CreateDeckScreenControllers to DeleteDeckScreenControllers, which the orderly
// shut-down calls while the layers still stand. Plain pointers on purpose: an end that skips that
// shut-down (the display gone, exit from a library) runs no destructor of theirs after the hooks and
// managers they call into are gone.
CGUIAutoLoopManager* g_autoLoops[2] = {};
// "GUI Sample Player Manager": registered so it is found by name; the layout never places it.
CGUISamplePlayerManager* g_samplePlayerPanel = nullptr;
// The smart-crate editor, opened by kSmartCratePopup.
CGUISmartCrateEditPopup* g_smartCrateEditor = nullptr;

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
            g_autoLoops[deck] = new CGUIAutoLoopManager(deck);
    if (!g_samplePlayerPanel && gLayoutManager) {
        g_samplePlayerPanel = new CGUISamplePlayerManager();
        gLayoutManager->RegisterElement(g_samplePlayerPanel);
    }
    if (!g_smartCrateEditor)
        g_smartCrateEditor = new CGUISmartCrateEditPopup();
}

void DeleteDeckScreenControllers()
{
    for (CGUIAutoLoopManager*& panel : g_autoLoops) {
        delete panel;
        panel = nullptr;
    }
    delete g_samplePlayerPanel;
    g_samplePlayerPanel = nullptr;
    delete g_smartCrateEditor;
    g_smartCrateEditor = nullptr;
}
