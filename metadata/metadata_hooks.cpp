#include "metadata/metadata_hooks.h"

#include <atomic>

namespace {
// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CMetadataHooks {
public:
    bool IsSongLoaded(CSongInfo* /*song*/) override { return false; }
    bool IsSongOnDeck(const CSongInfo* /*song*/, int /*exceptDeck*/) override { return false; }
    bool IsSongQueuedForTags(const CSongInfo* /*song*/) override { return false; }
    bool IsSongInSamplePlayer(const CSongInfo* /*song*/) override { return false; }
    void ShowTagWriteStatus(const char16_t* /*text*/) override {}
};
CNotInstalled g_nothingThere;
std::atomic<CMetadataHooks*> g_hooks{nullptr};
}  // namespace

void SetMetadataHooks(CMetadataHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CMetadataHooks& GetMetadataHooks()
{
    CMetadataHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}

bool IsSongFree(const CSongInfo* song, int deck)
{
    CMetadataHooks& hooks = GetMetadataHooks();
    return !hooks.IsSongOnDeck(song, deck) && !hooks.IsSongQueuedForTags(song) && !hooks.IsSongInSamplePlayer(song);
}

bool IsSongLoaded(const CSongInfo* song)
{
    CMetadataHooks& hooks = GetMetadataHooks();
    return hooks.IsSongOnDeck(song, -1) || hooks.IsSongInSamplePlayer(song);
}
