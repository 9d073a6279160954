#include "library/library_hooks.h"

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CLibraryHooks {
public:
    void ShowContainer(CLibraryContainer*, CSongList*) override {}
    void WithdrawContainer(CLibraryContainer* container) override {}
    bool IsSongInAnyCrate(CSongInfo*) override { return false; }
    bool AddSongToCrate(const CWideString&, CSongInfo*) override { return false; }
    // No analytics client: nothing is reported.
    void SendAnalyticsEvent(const char*, const char*, const char*, int) override {}
    // No application: no hardware to name.
    const char16_t* GetHardwareName() override { return nullptr; }
};
CNotInstalled g_defaultHooks;
CLibraryHooks* g_hooks = &g_defaultHooks;

}  // namespace

void SetLibraryHooks(CLibraryHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CLibraryHooks& GetLibraryHooks() { return *g_hooks; }
