#include "metadata/metadata_hooks.h"

#include <atomic>

namespace {
CMetadataHooks g_nothingThere;
std::atomic<CMetadataHooks*> g_hooks{nullptr};
}  // namespace

void SetMetadataHooks(CMetadataHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CMetadataHooks& GetMetadataHooks()
{
    CMetadataHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
