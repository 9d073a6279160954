#include "library/library_hooks.h"

namespace {

CLibraryHooks g_defaultHooks;
CLibraryHooks* g_hooks = &g_defaultHooks;

}  // namespace

void SetLibraryHooks(CLibraryHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CLibraryHooks& GetLibraryHooks() { return *g_hooks; }
