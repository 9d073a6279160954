#pragma once
// The connected controller's mode, the one type every layer reads it in: the controller's mode message
// minus kConnectedMode (so kDisconnected is the "disconnected" mode message), or kNone before the layout
// has reported any. Modes without a name here are other controllers, told apart by their number.

#include "bus/app_message_ids.h"

enum class ControllerMode : int {
    kNone = -1,
    kDisconnected = kDisconnectedMode - kConnectedMode,
    kVCI300 = kVCI300Mode - kConnectedMode,
    kNumarkNS7 = kNumarkNS7Mode - kConnectedMode,
    kDenonHCX = kDenonHCXMode - kConnectedMode,
    kNumarkNK14 = kNumarkNK14Mode - kConnectedMode,
    kAHDX = kAHDXMode - kConnectedMode,
    kDDJS1 = kDDJS1Mode - kConnectedMode,
    kNS6 = kNS6Mode - kConnectedMode,
    kNovationTwitch = kNovationTwitchMode - kConnectedMode,
};

// A controller-mode message: kDisconnectedMode or a model's mode (kVCI300Mode ... kReloopBeatMix4Mode).
constexpr bool IsModeMessage(int message) { return message >= kDisconnectedMode && message <= kReloopBeatMix4Mode; }
// The mode a mode message (kDisconnectedMode, kVCI300Mode, ...) announces.
constexpr ControllerMode ControllerModeOf(int modeMessage) { return ControllerMode(modeMessage - kConnectedMode); }
// The mode message of a mode; kNone gives 0 (no message).
constexpr int ModeMessageOf(ControllerMode mode)
{
    return mode == ControllerMode::kNone ? 0 : static_cast<int>(mode) + kConnectedMode;
}
// A controller is connected: a mode is known and it is not the disconnected one.
constexpr bool IsControllerConnected(ControllerMode mode)
{
    return mode != ControllerMode::kNone && mode != ControllerMode::kDisconnected;
}

// The connected controller's mode, one value for every layer: the latest controller-mode message's
// (kChangeModeRequest names it, kDisconnectedMode is kDisconnected), kNone before any. The connected
// controller tracker keeps it while it lives.
// Thread: any (an atomic value).
ControllerMode GetCurrentControllerMode();
void SetCurrentControllerMode(ControllerMode mode);
