#include "metadata/metadata_hooks.h"

#include "foundation/wstr.h"

#include <atomic>

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there; text fields compare as plain text.
class CNotInstalled final : public CMetadataHooks {
public:
    void ShowTagWriteStatus(const char16_t* /*text*/) override {}
    bool HasTagWriteQueue() override { return false; }
    void QueueTagWrite(CSongInfo*, int) override {}
    int GetDriveIdForPath(const char16_t*) override { return 0; }
    char16_t* CopyDriveRoot(int) override { return nullptr; }
    void UpdateSongRecord(CSongInfo*) override {}
    int MeasureText(const char16_t*) override { return 0; }
    bool SortsCuesByTime() override { return false; }
    int CompareNatural(const char16_t* a, const char16_t* b) override
    {
        if (!a || !b)
            return a == b ? 0 : (a ? -1 : 1);
        return WStrCmp(a, b);
    }
    bool NaturalSortKey(const char16_t*, std::string* key) override
    {
        key->clear();
        return false;
    }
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
