#include "deck/deck_hooks.h"

#include <atomic>

namespace {
CDeckHooks g_nothingThere;
std::atomic<CDeckHooks*> g_hooks{nullptr};
}  // namespace

void SetDeckHooks(CDeckHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CDeckHooks& GetDeckHooks()
{
    CDeckHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
