#pragma once
// What the audio engine asks of the layers above it, as small hooks those layers install at start-up:
// status-bar texts, application messages, and the hold indicators (dropout, limiter) that the audio
// thread lights. Until a hook is installed its calls do nothing. Also the engine's monotonic clock.

#include <cstdint>

// A hold indicator lit from the audio thread. Trigger only records the event; the GUI draws it later.
class IAudioIndicator {
public:
    // Thread: audio. Must not lock, allocate or block.
    virtual void Trigger() noexcept = 0;

protected:
    ~IAudioIndicator() = default;
};

// Application messages the audio engine sends (delivered at once on the caller's thread).
enum class AudioMessage {
    kUpdateMonitorMix,  // the split-cue state of the monitor mix changed; value 0
};

using AudioStatusTextHandler = void (*)(const char16_t* text, int displayMs);
using AudioMessageHandler = void (*)(AudioMessage message, intptr_t value);

// Thread: main, before the engine runs.
void SetAudioStatusTextHandler(AudioStatusTextHandler handler);
void SetAudioMessageHandler(AudioMessageHandler handler);

// Thread: any control thread (never audio). Shows a status-bar text for `displayMs` milliseconds.
void ShowAudioStatusText(const char16_t* text, int displayMs);
// Thread: any control thread (never audio).
void SendAudioMessage(AudioMessage message, intptr_t value);

// Thread: any. Milliseconds of a 64-bit monotonic clock; it does not wrap in the program's life, so
// differences of two readings are always the time that passed.
int64_t AudioClockMs() noexcept;
// Thread: any. Nanoseconds of the same clock.
int64_t AudioClockNs() noexcept;
