#pragma once
// What the audio engine asks of the layers around it, as small hooks: status-bar texts, application
// messages, the layout's controller mode, the name of a widget that sent a message, and the hold
// indicators (dropout, limiter) that the audio thread lights. Status texts and messages go to the
// application bus (the status bar through the installed application hooks, messages through
// SendAppMessage) unless a handler replaces that route; the controller mode and widget names come from
// the GUI, which installs its readers at start-up (until then: no mode, no name). Also the engine's
// monotonic clock.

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
// Returns: the layout's controller mode (the connected controller's mode message minus kConnectedMode;
// 1 disconnected), -1 before any or without a layout.
using AudioControllerModeReader = int (*)();
// Returns: the name of the widget `sender` (the sender of an application message), or null.
using AudioSenderNameReader = const char16_t* (*)(void* sender);

// Thread: main, before the engine runs. Null restores the default: status texts to the status bar
// (not urgent, no minimum time) and messages sent on the application bus.
void SetAudioStatusTextHandler(AudioStatusTextHandler handler);
void SetAudioMessageHandler(AudioMessageHandler handler);
// Thread: main, before the engine runs. Null: no controller mode (-1), no sender names.
void SetAudioControllerModeReader(AudioControllerModeReader reader);
void SetAudioSenderNameReader(AudioSenderNameReader reader);

// The default routes, for a handler that wants to pass a text or a message on.
void ShowAudioStatusTextOnStatusBar(const char16_t* text, int displayMs);
void SendAudioMessageOnAppBus(AudioMessage message, intptr_t value);

// Thread: any control thread (never audio). Shows a status-bar text for `displayMs` milliseconds.
void ShowAudioStatusText(const char16_t* text, int displayMs);
// Thread: any control thread (never audio).
void SendAudioMessage(AudioMessage message, intptr_t value);
// Thread: any control thread (never audio).
int GetAudioControllerMode();
// Thread: the thread delivering the message (never audio). Returns: null for a null sender.
const char16_t* GetAudioSenderName(void* sender);

// What the audio engine asks of the layers above it through one installed object. Until the
// application installs its own, every question is answered "not there".
class CAudioHooks {
public:
    virtual ~CAudioHooks() = default;

    // Thread: main. A finished recording was saved at `path` (UTF-16) under `title`; the library adds
    // it to its songs and, when `addToLibrary`, to the crate "Recorded". Default: nothing.
    virtual void OnRecordingSaved(const char16_t* /*path*/, const char16_t* /*title*/, bool /*addToLibrary*/) {}
};

// Thread: main, before the engine runs. Installs `hooks` (kept alive by the caller); null restores the
// defaults.
void SetAudioHooks(CAudioHooks* hooks);
CAudioHooks& GetAudioHooks();

// Thread: any. Milliseconds of a 64-bit monotonic clock; it does not wrap in the program's life, so
// differences of two readings are always the time that passed.
int64_t AudioClockMs() noexcept;
// Thread: any. Nanoseconds of the same clock.
int64_t AudioClockNs() noexcept;
