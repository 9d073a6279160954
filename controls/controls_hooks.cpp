#include "controls/controls_hooks.h"

#include <atomic>

namespace {
// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CControlsHooks {
public:
    bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) override { return false; }
    bool IsShiftKeyDown() override { return false; }
    CAlphabetJump* CreateAlphabetJump() override { return nullptr; }
    void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                            int /*value*/) override
    {
    }
    void SendAnalyticsView(const char* /*view*/) override {}
    int GetOpenPanelWidget() override { return -1; }
    void LayOutDeckView(int, int) override {}
    void CompareTempoDecks(int, int) override {}
    // No library: nothing loads or moves.
    bool LoadLibrarySelection(int) override { return false; }
    bool LoadAdjacentSong(int, bool) override { return false; }
    void LibraryNextArea() override {}
    bool LibraryScrollRepeat(bool, bool) override { return false; }
    void LibrarySortBy(int, bool) override {}
    int LibraryColumns(int*, int) override { return -1; }
    void HandleShortcutKey(int) override {}
    void LibraryPushIntoList() override {}
    void LibraryAddToPrepare() override {}
    void LibrarySetLayoutMode(int) override {}
    bool LibrarySelectStartingWith(const char16_t*) override { return false; }
    int LibraryShownAreas() override { return 0; }
    int LibraryLayoutMode() override { return -1; }
    int LibrarySortColumn() override { return -1; }
    bool IsMixRecording() override { return false; }
};
CNotInstalled g_nothingThere;
std::atomic<CControlsHooks*> g_hooks{nullptr};
}  // namespace

void SetControlsHooks(CControlsHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CControlsHooks& GetControlsHooks()
{
    CControlsHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
