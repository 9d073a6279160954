/*
 * Holds the single process-wide hooks pointer; the release store pairs with the acquire load.
 */
#include "midi/midi_hooks.h"

#include <atomic>

namespace {
std::atomic<CMIDIHooks*> g_hooks{nullptr};
}

void SetMIDIHooks(CMIDIHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CMIDIHooks* GetMIDIHooks() { return g_hooks.load(std::memory_order_acquire); }
