#include "gui/gui_hooks.h"

#include "platform/launcher.h"
#include "platform/window.h"

namespace {

CGUIHooks g_defaultHooks;
CGUIHooks* g_hooks = &g_defaultHooks;

}  // namespace

void SetGUIHooks(CGUIHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CGUIHooks& GetGUIHooks() { return *g_hooks; }

void CGUIHooks::GetMousePosition(int* x, int* y) { platform::PlatformGetMousePosition(x, y); }

bool CGUIHooks::OpenWebAddress(const std::string& url) { return platform::OpenURLInBrowser(url); }
