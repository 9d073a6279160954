#include "audio/audio_hooks.h"

#include <atomic>
#include <ctime>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"

namespace {
// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CAudioHooks {
public:
    void SendMessage(AudioMessage message, intptr_t value) override
    {
        if (message == AudioMessage::kUpdateMonitorMix)
            SendAppMessage(kUpdateMonitorMix, value, nullptr);
    }
    const char16_t* GetSenderName(void* /*sender*/) override { return nullptr; }
    bool IsFXChannelActive(int /*deck*/) override { return true; }
    void TickDecks() override {}
    void FlushControllerOutput() override {}
    bool IsDisconnectedMode() override { return false; }
    void ReportUserActivity() override {}
    bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) override { return false; }
    void SetButtonState(const char16_t* /*name*/, bool /*on*/) override {}
    void SetButtonDisabled(const char16_t* /*name*/, bool /*disabled*/, const char16_t* /*disabledText*/) override {}
    void SetKnobValue(const char16_t* /*name*/, float /*value*/) override {}
    int GetActiveDeck(int side) override { return side; }
    void OnRecordingSaved(const char16_t* /*path*/, const char16_t* /*title*/, bool /*addToLibrary*/) override {}
    void SetMicLevelMeter(CAudioProcessingComponent* /*node*/) override {}
    void ApplyRecordSource() override {}
};
CNotInstalled g_defaults;
std::atomic<CAudioHooks*> g_hooks{nullptr};
}  // namespace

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
