#include "audio/audio_hooks.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<AudioStatusTextHandler> g_statusText{nullptr};
std::atomic<AudioMessageHandler> g_message{nullptr};
}  // namespace

void SetAudioStatusTextHandler(AudioStatusTextHandler handler)
{
    g_statusText.store(handler);
}

void SetAudioMessageHandler(AudioMessageHandler handler)
{
    g_message.store(handler);
}

void ShowAudioStatusText(const char16_t* text, int displayMs)
{
    if (AudioStatusTextHandler handler = g_statusText.load())
        handler(text, displayMs);
}

void SendAudioMessage(AudioMessage message, intptr_t value)
{
    if (AudioMessageHandler handler = g_message.load())
        handler(message, value);
}

int64_t AudioClockNs() noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t AudioClockMs() noexcept
{
    return AudioClockNs() / 1000000;
}
