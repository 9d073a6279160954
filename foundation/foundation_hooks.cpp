#include "foundation/foundation_hooks.h"

#include <atomic>

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CFoundationHooks {
public:
    bool ShowStatusText(const char16_t* /*text*/, bool /*urgent*/, int /*minimumMs*/, int /*maximumMs*/) override
    {
        return false;
    }
    void AddDrive(int /*volumeReference*/, const char16_t* /*root*/, const char16_t* /*name*/,
                  bool /*audioCD*/) override
    {
    }
    bool CopyLibraryFolder(const char16_t* /*source*/, const char16_t* /*target*/) override { return false; }
    bool CanPostTaskAdds() override { return false; }
    void PostTaskAdd(intptr_t /*request*/, void* /*list*/) override {}
};
CNotInstalled g_none;
std::atomic<CFoundationHooks*> g_hooks{nullptr};

}  // namespace

void SetFoundationHooks(CFoundationHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CFoundationHooks& GetFoundationHooks()
{
    CFoundationHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks ? *hooks : g_none;
}
