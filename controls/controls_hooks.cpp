#include "controls/controls_hooks.h"

#include <atomic>

namespace {
CNoControlsHooks g_nothingThere;
std::atomic<CControlsHooks*> g_hooks{nullptr};
}  // namespace

void SetControlsHooks(CControlsHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CControlsHooks& GetControlsHooks()
{
    CControlsHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_nothingThere;
}
