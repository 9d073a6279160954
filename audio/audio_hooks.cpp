#include "audio/audio_hooks.h"

#include <atomic>
#include <ctime>

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"

namespace {
std::atomic<AudioStatusTextHandler> g_statusText{nullptr};
std::atomic<AudioMessageHandler> g_message{nullptr};
std::atomic<AudioControllerModeReader> g_controllerMode{nullptr};
std::atomic<AudioSenderNameReader> g_senderName{nullptr};
CAudioHooks g_defaultHooks;
std::atomic<CAudioHooks*> g_hooks{&g_defaultHooks};
}  // namespace

void SetAudioHooks(CAudioHooks* hooks) { g_hooks.store(hooks ? hooks : &g_defaultHooks); }

CAudioHooks& GetAudioHooks() { return *g_hooks.load(); }

void ShowAudioStatusTextOnStatusBar(const char16_t* text, int displayMs)
{
    SetStatusBarText(text, false, 0, displayMs);
}

void SendAudioMessageOnAppBus(AudioMessage message, intptr_t value)
{
    switch (message) {
    case AudioMessage::kUpdateMonitorMix:
        SendAppMessage(kUpdateMonitorMix, value, nullptr);
        break;
    }
}

void SetAudioStatusTextHandler(AudioStatusTextHandler handler) { g_statusText.store(handler); }

void SetAudioMessageHandler(AudioMessageHandler handler) { g_message.store(handler); }

void SetAudioControllerModeReader(AudioControllerModeReader reader) { g_controllerMode.store(reader); }

void SetAudioSenderNameReader(AudioSenderNameReader reader) { g_senderName.store(reader); }

void ShowAudioStatusText(const char16_t* text, int displayMs)
{
    if (AudioStatusTextHandler handler = g_statusText.load())
        handler(text, displayMs);
    else
        ShowAudioStatusTextOnStatusBar(text, displayMs);
}

void SendAudioMessage(AudioMessage message, intptr_t value)
{
    if (AudioMessageHandler handler = g_message.load())
        handler(message, value);
    else
        SendAudioMessageOnAppBus(message, value);
}

int GetAudioControllerMode()
{
    AudioControllerModeReader reader = g_controllerMode.load();
    return reader ? reader() : -1;
}

const char16_t* GetAudioSenderName(void* sender)
{
    AudioSenderNameReader reader = g_senderName.load();
    return reader && sender ? reader(sender) : nullptr;
}

int64_t AudioClockNs() noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t AudioClockMs() noexcept { return AudioClockNs() / 1000000; }
