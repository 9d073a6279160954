#pragma once
// What the audio engine asks of the layers above it: application messages, the name of the widget that
// sent a message, whether a deck's mixer channel is active, and the housekeeping thread's per-tick work
// (ticking the decks, flushing the controller output, the disconnected mode, the user-activity report),
// and the layout's widgets the FX units read and set (their on/off buttons, parameter knobs, "Mic/Aux
// Button", the shift buttons) with the deck each controller side shows. The controller mode is the bus
// layer's (controller_mode.h). The application installs one CAudioHooks implementation at start-up,
// beside the other layers' hooks. Until then: messages go onto the application bus, no sender names,
// every channel active, no tick work, no widgets, and side 0 shows deck 1, side 1 deck 2.
// Status-bar texts take the route every layer takes, SetStatusBarText (bus/app_utils.h).
// Also the engine's monotonic clock and the hold indicators the audio thread lights.
// Thread: installed on the main thread before the engine runs; the questions are asked from control
// threads and the housekeeping thread, never from the audio thread.

#include <cstdint>

#include "bus/controller_mode.h"

class CAudioProcessingComponent;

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

class CAudioHooks {
public:
    virtual ~CAudioHooks() = default;

    // Sends the message on the application bus, with no sender.
    virtual void SendMessage(AudioMessage message, intptr_t value) = 0;
    // The name of the widget `sender` (the sender of an application message), or null.
    virtual const char16_t* GetSenderName(void* /*sender*/) = 0;
    // Whether the native mixer's channel of a deck is active (its PFL state counts for the FX unit's
    // cue light in the NSFX mode).
    virtual bool IsFXChannelActive(int /*deck*/) = 0;

    // ---- The housekeeping thread's tick (see housekeeping_thread.h); called on that thread.
    // Ticks the deck manager; must not block (it try-locks and skips a busy tick).
    virtual void TickDecks() = 0;
    // Flushes the controller output managers whose flush interval has elapsed (no forced flush).
    virtual void FlushControllerOutput() = 0;
    // True while the native mixer is in disconnected mode; the stream watchdog is then silent.
    virtual bool IsDisconnectedMode() = 0;
    // Tells the platform there was user activity (keeps the machine from idle sleep).
    virtual void ReportUserActivity() = 0;

    // ---- The layout's widgets the FX units read and set. Thread: main (the units' messages).
    // Sets `on` to the button's on state. Returns: false (and `on` untouched) when the layout has no
    // button of that name.
    virtual bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) = 0;
    // Sets a button's on state; nothing when the button is missing.
    virtual void SetButtonState(const char16_t* /*name*/, bool /*on*/) = 0;
    // Disables or enables a button with the text it shows while disabled (null: none).
    virtual void SetButtonDisabled(const char16_t* /*name*/, bool /*disabled*/, const char16_t* /*disabledText*/) = 0;
    // Moves a knob to `value` of its range; nothing when the knob is missing.
    virtual void SetKnobValue(const char16_t* /*name*/, float /*value*/) = 0;
    // Returns: the deck (0..3) that controller side 0 or 1 shows under the current deck layer.
    virtual int GetActiveDeck(int side) = 0;

    // ---- The mix recorder. Thread: main.
    // A finished recording was saved at `path` (UTF-16) under `title`; the library adds it to its songs
    // and, when `addToLibrary`, to the crate "Recorded".
    virtual void OnRecordingSaved(const char16_t* /*path*/, const char16_t* /*title*/, bool /*addToLibrary*/) = 0;
    // The layout's "Mic Level" meter shows the peaks of `node` (the record tap's gain fader); null
    // leaves it showing nothing. Nothing when the layout has no such meter.
    virtual void SetMicLevelMeter(CAudioProcessingComponent* /*node*/) = 0;
    // A controller's connection built its graph: the recording panel applies the ticked record source
    // and bit depth to the recorder again. Nothing when the layout has no recording panel.
    virtual void ApplyRecordSource() = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetAudioHooks(CAudioHooks* hooks);
CAudioHooks& GetAudioHooks();

// Thread: any. Milliseconds of a 64-bit monotonic clock; it does not wrap in the program's life, so
// differences of two readings are always the time that passed.
int64_t AudioClockMs() noexcept;
// Thread: any. Nanoseconds of the same clock.
int64_t AudioClockNs() noexcept;
