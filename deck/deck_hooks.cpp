#include "deck/deck_hooks.h"

#include <atomic>

namespace {
// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CDeckHooks {
public:
    int GetHardwareDeckCount() override { return 1; }
    int GetActiveDeck(int side, bool layerFlag) override
    {
        // The upper layer adds 2: side 1 gives deck 1 with the flag off and deck 3 with it on.
        // Other values come back unchanged.
        return side == 0 || side == 1 ? side + (layerFlag ? 2 : 0) : side;
    }
    double GetPitchReading(int) override { return 0.0; }
    int GetPitchPickupDirection(int) override { return 0; }
    bool IsDeckInAbsoluteMode(int) override { return false; }
    bool IsBeingAnalysed(const CSongInfo*) override { return false; }
    // True lets loads proceed: CDeckManager::LoadSong refuses a song when this answer is false.
    bool TakeSongFromAnalysis(const CSongInfo*) override { return true; }
    void ForEachDatabaseSong(void* /*context*/, void (* /*visit*/)(void* context, CSongInfo* song)) override {}
    CSongInfo* FindSongOnDrives(const char16_t* /*relativePath*/) override { return nullptr; }
    CSongInfo* GetOrCreateLibrarySong(const char16_t* /*path*/) override { return nullptr; }
    CDeckSourceList* GetMainLibraryList() override { return nullptr; }
    CSongInfo* GetNextSong(CDeckSourceList*, CSongInfo*) override { return nullptr; }
    bool IsTrackStack(CDeckSourceList*) override { return false; }
    void RememberTrackStackEntry(CDeckSourceList*) override {}
    void RestoreToTrackStack(CDeckSourceList*, CSongInfo*) override {}
    CDeckSourceList* GetContainerTrackTable(intptr_t /*container*/) override { return nullptr; }
    void MarkHistoryPlayed(int, bool) override {}
    int GetGridEditDeck() override { return -1; }
    bool GetGridEditFrozenPosition(int, double*) override { return false; }
    bool IsStandalonePlayerRunning() override { return false; }
    void SetScrollModifierOff() override {}
    void SetJumpToStartButton(bool) override {}
    bool GetBufferSizeSliderSeconds(double*) override { return false; }
    void ShowDeckSong(int, CSongInfo*, CBufferReader*, CScratchDynBuffer*) override {}
    bool GetButtonState(const char16_t*, bool*) override { return false; }
    void SwitchOffButton(const char16_t*) override {}
    COverviewFillerView* GetSlotOverviewView(int /*slot*/) override { return nullptr; }
};
CNotInstalled g_nothingThere;
std::atomic<CDeckHooks*> g_hooks{nullptr};
}  // namespace

void SetDeckHooks(CDeckHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CDeckHooks& GetDeckHooks()
{
    // Read once into a local, so the null test and the dereference use the same pointer even if
    // SetDeckHooks runs in between.
    CDeckHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
