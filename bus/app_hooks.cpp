#include "bus/app_hooks.h"

#include <atomic>

namespace {

CAppHooks g_none;
std::atomic<CAppHooks*> g_hooks{nullptr};

}  // namespace

void* CAppHooks::GetElementAtPoint(int, int) { return nullptr; }

bool CAppHooks::SetStatusBarText(const char16_t*, bool, int, int) { return false; }

void CAppHooks::RequestIdleStep() {}

void CAppHooks::SendMessage(AppUtilityMessage, intptr_t) {}

void CAppHooks::SetLibraryTextStyleSize(int) {}

bool CAppHooks::IsMovieAudioAvailable() { return false; }

bool CAppHooks::IsMovieAudioUsable() { return false; }

void SetAppHooks(CAppHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CAppHooks& GetAppHooks()
{
    CAppHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks ? *hooks : g_none;
}
