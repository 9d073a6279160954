#include "app/deck_screen_wiring.h"

#include <memory>

#include "screens/deck/gui_auto_loop_manager.h"

namespace {

std::unique_ptr<CGUIAutoLoopManager> g_autoLoops[2];

}  // namespace

void CreateDeckScreenControllers()
{
    for (int deck = 0; deck < 2; ++deck)
        if (!g_autoLoops[deck])
            g_autoLoops[deck] = std::make_unique<CGUIAutoLoopManager>(deck);
}

void DeleteDeckScreenControllers()
{
    for (auto& panel : g_autoLoops)
        panel.reset();
}
