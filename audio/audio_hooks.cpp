#include "audio/audio_hooks.h"

#include <atomic>
#include <ctime>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"

namespace {
CAudioHooks g_defaults;
std::atomic<CAudioHooks*> g_hooks{nullptr};
}  // namespace

void CAudioHooks::SendMessage(AudioMessage message, intptr_t value)
{
    switch (message) {
    case AudioMessage::kUpdateMonitorMix:
        SendAppMessage(kUpdateMonitorMix, value, nullptr);
        break;
    }
}

void SetAudioHooks(CAudioHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

CAudioHooks& GetAudioHooks()
{
    CAudioHooks* hooks = g_hooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : g_defaults;
}

int64_t AudioClockNs() noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t AudioClockMs() noexcept { return AudioClockNs() / 1000000; }
