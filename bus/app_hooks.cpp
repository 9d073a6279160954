#include "bus/app_hooks.h"

#include "foundation/foundation_hooks.h"

#include <atomic>

namespace {

CAppHooks g_none;
std::atomic<CAppHooks*> g_hooks{nullptr};

// Hands foundation's questions to the installed application hooks.
class CForwardingFoundationHooks : public CFoundationHooks {
public:
    bool ShowStatusText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override
    {
        return GetAppHooks().SetStatusBarText(text, urgent, minimumMs, maximumMs);
    }
    void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) override
    {
        GetAppHooks().AddDrive(volumeReference, root, name, audioCD);
    }
    bool CopyLibraryFolder(const char16_t* source, const char16_t* target) override
    {
        return GetAppHooks().CopyLibraryFolder(source, target);
    }
};

CForwardingFoundationHooks g_forwarding;

}  // namespace

void* CAppHooks::GetElementAtPoint(int, int) { return nullptr; }

bool CAppHooks::SetStatusBarText(const char16_t*, bool, int, int) { return false; }

void CAppHooks::RequestIdleStep() {}

void CAppHooks::SendMessage(AppUtilityMessage, intptr_t) {}

void CAppHooks::SetLibraryTextStyleSize(int) {}

bool CAppHooks::IsMovieAudioAvailable() { return false; }

bool CAppHooks::IsMovieAudioUsable() { return false; }

void CAppHooks::AddDrive(int, const char16_t*, const char16_t*, bool) {}

bool CAppHooks::CopyLibraryFolder(const char16_t*, const char16_t*) { return false; }

void SetAppHooks(CAppHooks* hooks)
{
    g_hooks.store(hooks, std::memory_order_release);
    SetFoundationHooks(hooks ? &g_forwarding : nullptr);
}

CAppHooks& GetAppHooks()
{
    CAppHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks ? *hooks : g_none;
}
