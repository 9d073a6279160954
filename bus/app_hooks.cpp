#include "bus/app_hooks.h"

#include "foundation/foundation_hooks.h"

#include <atomic>

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CAppHooks {
public:
    void* GetDeckManager() override { return nullptr; }
    void* GetElementAtPoint(int /*v*/, int /*h*/) override { return nullptr; }
    bool SetStatusBarText(const char16_t* /*text*/, bool /*urgent*/, int /*minimumMs*/, int /*maximumMs*/) override
    {
        return false;
    }
    void RequestIdleStep() override {}
    void SendMessage(AppUtilityMessage /*message*/, intptr_t /*value*/) override {}
    void SetLibraryTextStyleSize(int /*size*/) override {}
    bool IsMovieAudioAvailable() override { return false; }
    bool IsMovieAudioUsable() override { return false; }
    void AddDrive(int /*volumeReference*/, const char16_t* /*root*/, const char16_t* /*name*/,
                  bool /*audioCD*/) override
    {
    }
    bool CopyLibraryFolder(const char16_t* /*source*/, const char16_t* /*target*/) override { return false; }
};
CNotInstalled g_none;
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
