#include "controls/controls_hooks.h"

#include <atomic>

namespace {
// The answers before the application installs its hooks: no library, so nothing loads or moves.
class CNoControlsHooks : public CControlsHooks {
public:
    bool LoadLibrarySelection(int) override { return false; }
    bool LoadAdjacentSong(int, bool) override { return false; }
    void LibraryNextArea() override {}
    void LibrarySortBy(int, bool) override {}
    void LibraryAddToPrepare() override {}
    void LibrarySetLayoutMode(int) override {}
    int LibraryShownArea() override { return -1; }
    int LibraryLayoutMode() override { return -1; }
};
CNoControlsHooks g_nothingThere;
std::atomic<CControlsHooks*> g_hooks{nullptr};
}  // namespace

void SetControlsHooks(CControlsHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CControlsHooks& GetControlsHooks()
{
    CControlsHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
