#include "bus/app_hooks.h"

#include <atomic>

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CAppHooks {
public:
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
};
CNotInstalled g_none;
std::atomic<CAppHooks*> g_hooks{nullptr};

}  // namespace

void SetAppHooks(CAppHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CAppHooks& GetAppHooks()
{
    CAppHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks ? *hooks : g_none;
}
