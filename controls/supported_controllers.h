#pragma once
// The DJ controller models the program knows: one constant row per model with everything that differs
// between them and is not a mapping document (mode message, USB ids and MIDI endpoint names, how the
// audio interface is found, the MIDI start-up sequence, deck count, jog resolution, which software
// mixer controls the screen shows). Beside the table lives the connected controller: the row of the
// model connected now, or none.
//
// Thread: the table is constant. The connected row is set on the main thread and read from any thread;
// a reader takes one copy of the pointer (rows never change, so an old pointer is still a valid row).

#include <atomic>
#include <cstdint>

#include "audio/native_mixer.h"

#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"

struct SupportedControllerInfo {
    int32_t modeMessage;        // application message of the model's mode (846..868), unique per row
    int32_t connectionMessage;  // posted with 1 once the model's mapping is loaded, 0 when it goes; -1 none
    int32_t modelIndex;         // mode message - kConnectedMode
    int32_t usbVendorId;
    int32_t usbProductId;
    int32_t secondProductNumber;  // equal to the product id; its low byte is a one-byte device number
    const char16_t* midiSourceName;
    const char16_t* midiDestinationName;
    const char16_t* modelName;
    // The model's built-in mapping presets (none are shipped: every model starts from its saved or
    // learned mapping).
    int32_t presetCount;
    const char* const* presets;
    int32_t audioHostApi;         // given to the audio stream
    const char* audioDeviceText;  // a device whose name contains it is chosen when the USB ids do not tell
    // MIDI messages sent when the model's output starts: null-terminated list of records, each a length
    // byte followed by that many bytes. Null: nothing is sent.
    const uint8_t* const* startupSequence;
    bool askReady;      // false: ask the output manager whether the device is ready before loading presets
    bool firstConnect;  // true: the first load pass switches the device mode instead of loading presets
    int32_t platterWidgetMode;
    int32_t jogSteps;     // jog steps per platter revolution
    int32_t deckCount;    // 2 or 4
    bool internalMixing;  // true: the program mixes (master to 1/2, cue to 3/4); false: a pair per deck
    bool microphone;      // the mixer adds a microphone channel after the deck channels
    bool showSoftwareMicGain;
    bool showSoftwareCueGain;  // false: the mixer also returns the cue gain to 0.5 on connection
    bool showSoftwareCrossfaderCurve;
    bool showSoftwareCueMix;
    bool showLoopInfo;
    int32_t startupDelayMs;  // waited before the start-up sequence is sent
    int32_t sendPauseMs;     // pause after every MIDI send while this model is connected
};

inline constexpr int kSupportedControllerCount = 21;
extern const SupportedControllerInfo kSupportedControllers[kSupportedControllerCount];

// True when `message` is the mode message of a row.
bool IsControllerModeMessage(int message);
// Registers (unregisters) `receiver` for every row's mode message, in row order.
void RegisterForControllerModes(CMessageReceiver* receiver);
void UnregisterForControllerModes(CMessageReceiver* receiver);

// Thread: main. Sets the connected row: none, then the first row whose mode message is `message` when
// there is one (the layout manager calls it on a mode change; kDisconnectedMode leaves none).
void SetConnectedControllerByMessage(int message);
void SetConnectedControllerInfo(const SupportedControllerInfo* row);
// Thread: any. The connected row, or null without a supported controller.
const SupportedControllerInfo* GetConnectedControllerInfo();

// Keeps the connected controller in step with the controller-mode messages while it lives: a mode
// request names the model's mode message, a disconnect leaves none. (The layout manager does this once
// it exists.) It also keeps the latest mode those messages announced as the bus layer's one controller
// mode (GetCurrentControllerMode), and takes it back to kNone when it goes. Thread: main.
class CConnectedControllerTracker : public CMessageReceiver {
public:
    CConnectedControllerTracker();
    ~CConnectedControllerTracker() override;
    bool Receive(int message, intptr_t value, void* sender) override;
};

// The rows as the native mixer reads them, in table order (built once from the table).
const AudioControllerRow* GetSupportedAudioControllerRows();
