#include "screens/library/library_screen_hooks.h"

namespace {
CLibraryScreenHooks g_defaultHooks;
CLibraryScreenHooks* g_hooks = &g_defaultHooks;
}  // namespace

void SetLibraryScreenHooks(CLibraryScreenHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CLibraryScreenHooks& GetLibraryScreenHooks() { return *g_hooks; }
