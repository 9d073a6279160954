#include "foundation/foundation_hooks.h"

#include <atomic>

namespace {

CFoundationHooks g_none;
std::atomic<CFoundationHooks*> g_hooks{nullptr};

}  // namespace

bool CFoundationHooks::ShowStatusText(const char16_t*, bool, int, int) { return false; }

void CFoundationHooks::AddDrive(int, const char16_t*, const char16_t*, bool) {}

bool CFoundationHooks::CopyLibraryFolder(const char16_t*, const char16_t*) { return false; }

bool CFoundationHooks::CanPostTaskAdds() { return false; }

void CFoundationHooks::PostTaskAdd(intptr_t, void*) {}

void SetFoundationHooks(CFoundationHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CFoundationHooks& GetFoundationHooks()
{
    CFoundationHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks ? *hooks : g_none;
}
