/*
 * Holds the current controller mode in one atomic int, so any thread can read it without a lock.
 */
#include "bus/controller_mode.h"

#include <atomic>

namespace {
std::atomic<int> g_mode{static_cast<int>(ControllerMode::kNone)};
}  // namespace

ControllerMode GetCurrentControllerMode() { return ControllerMode(g_mode.load(std::memory_order_acquire)); }

void SetCurrentControllerMode(ControllerMode mode) { g_mode.store(static_cast<int>(mode), std::memory_order_release); }
