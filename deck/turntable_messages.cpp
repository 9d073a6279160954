// The decoder's bus messages: song-marker notifications, the loop buttons of decks A and B, the
// jog-wheel mode announcements and the start and braking knobs. Messages ending in A belong to deck
// index 0 and those ending in B to deck index 1 (the jog-wheel announcements go the other way: they
// tell the other deck that the jog wheel moved away from it); decks 3 and 4 ignore them all.

#include "deck/turntable_decoder.h"

#include "bus/controller_mode.h"
#include "deck/buffer_reader.h"
#include "deck/deck_hooks.h"
#include "deck/scratch_dyn_buffer.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int kNoLoopSlot = 9;
constexpr int kSavedLoopSlots = 9;
// Knob values travel as fractions times 10000.
constexpr double kKnobScale = 1.0 / 10000.0;
constexpr double kStartSecondsPerUnit = 0.05;
constexpr double kBrakeSecondsPerUnit = 0.085;
// Blocks without scratch corrections after a sticker-slip reset.
constexpr int kStickerCorrectionPause = 60000;

enum class LoopAction {
    kReloop,
    kReloopStart,
    kReloopToggle,
    kInAdjust,
    kOutAdjust,
    kPrevious,
    kNext,
    kIncrement,
    kClear,
    kLock,
    kSave,
    kJogWheel,
    kStartKnob,
    kBrakeKnob,
};

struct SidedMessage {
    int a, b;
    LoopAction action;
};

constexpr SidedMessage kSidedMessages[] = {
    {kReloopButtonA, kReloopButtonB, LoopAction::kReloop},
    {kReloopStartButtonA, kReloopStartButtonB, LoopAction::kReloopStart},
    {kReloopToggleButtonA, kReloopToggleButtonB, LoopAction::kReloopToggle},
    {kInAdjustButtonA, kInAdjustButtonB, LoopAction::kInAdjust},
    {kOutAdjustButtonA, kOutAdjustButtonB, LoopAction::kOutAdjust},
    {kPreviousLoopA, kPreviousLoopB, LoopAction::kPrevious},
    {kNextLoopA, kNextLoopB, LoopAction::kNext},
    {kIncrementLoopA, kIncrementLoopB, LoopAction::kIncrement},
    {kClearLoopA, kClearLoopB, LoopAction::kClear},
    {kLockLoopA, kLockLoopB, LoopAction::kLock},
    {kSaveLoopA, kSaveLoopB, LoopAction::kSave},
    {kJogWheelInA, kJogWheelInB, LoopAction::kJogWheel},
    {kJogWheelOutA, kJogWheelOutB, LoopAction::kJogWheel},
    {kStartTimeKnobA, kStartTimeKnobB, LoopAction::kStartKnob},
    {kBrakingKnobA, kBrakingKnobB, LoopAction::kBrakeKnob},
};

constexpr int kBaseMessages[] = {
    kSongMarkerChanged,  kSongSimpleLoopMarkerChanged, kResetHIDStickerSlip, kAdjustLoopsWithVinylButton,
    kNS7InstantPlayback, kUnsupportedSongDeck,         kDisconnectedMode,    kConnectedMode};

}  // namespace

void CTurntableDecoder::RegisterMessages()
{
    for (int message : kBaseMessages)
        RegisterForAppMessage(message, this);
}

void CTurntableDecoder::UnregisterMessages()
{
    for (int message : kBaseMessages)
        UnregisterFromAppMessage(message, this);
}

void CTurntableDecoder::RegisterSidedMessages()
{
    for (const SidedMessage& m : kSidedMessages) {
        RegisterForAppMessage(m.a, this);
        RegisterForAppMessage(m.b, this);
    }
}

void CTurntableDecoder::UnregisterSidedMessages()
{
    for (const SidedMessage& m : kSidedMessages) {
        UnregisterFromAppMessage(m.a, this);
        UnregisterFromAppMessage(m.b, this);
    }
}

void CTurntableDecoder::SetPlayPositionMsAligned(int ms, int, int) { SetPlayPositionMs(double(ms), true); }

void CTurntableDecoder::SetControlVinylType(int type)
{
    m_controlVinylType.store(std::clamp(type, 0, 3), std::memory_order_relaxed);
}

bool CTurntableDecoder::Receive(int message, intptr_t value, void* sender)
{
    CSongInfo* song = GetSong();
    switch (message) {
    case kSongMarkerChanged:
    case kSongSimpleLoopMarkerChanged: {
        if (song == nullptr || value != reinterpret_cast<intptr_t>(song))
            return false;
        const bool own = sender == static_cast<CMessageReceiver*>(this) || sender == this;
        if ((message == kSongMarkerChanged) == own)
            return false;
        CScratchDynBuffer* cache = GetBlockCache();
        if (cache != nullptr && GetVirtualPlayerManager() != nullptr)
            cache->SetCurrentLoop(CurrentLoopSlot());
        if (message == kSongSimpleLoopMarkerChanged)
            StoreLoopToSelectedSlot(true);
        return false;
    }
    case kAdjustLoopsWithVinylButton: {
        // The layout's button holds the state; without a layout the message's value does.
        bool on = value != 0;
        GetDeckHooks().GetButtonState(u"Adjust Loops With Vinyl", &on);
        m_adjustLoopsWithVinyl.store(on, std::memory_order_relaxed);
        return false;
    }
    case kNS7InstantPlayback:
        SetInstantPlayback(value != 0);
        return false;
    case kUnsupportedSongDeck:
        // Posted by the render (without a song) when the play position ran into the place where the
        // song's file was cut short: the deck stops there and says why, as a refused load does.
        if (sender == this && value == 0)
            StopAtFileCut();
        return false;
    case kConnectedMode: {
        // The jog top scratches only with a controller, and the NS7's and NK14's motor platters
        // stream their speed for the render.
        const ControllerMode mode = GetCurrentControllerMode();
        SetControllerConnected(::IsControllerConnected(mode));
        SetMotorisedPlatter(mode == ControllerMode::kNumarkNS7 || mode == ControllerMode::kNumarkNK14);
        return false;
    }
    case kDisconnectedMode:
        // Slip mode ends with the controller (playback stays where it is), and so do the jog top's
        // scratch and the motor platter's speeds.
        if (value != 0) {
            SetControllerConnected(false);
            SetMotorisedPlatter(false);
            m_requestLock.Lock();
            m_reqSlipOff = true;
            m_requestLock.Unlock();
        }
        return false;
    case kResetHIDStickerSlip:
        m_requestLock.Lock();
        ClearScratchErrors();
        m_correctionPause = kStickerCorrectionPause;
        m_requestLock.Unlock();
        return true;
    default:
        break;
    }

    const int deck = m_renderDeckIndex.load(std::memory_order_relaxed);
    for (const SidedMessage& m : kSidedMessages) {
        if (message != m.a && message != m.b)
            continue;
        const int side = message == m.a ? 0 : 1;
        if (m.action == LoopAction::kJogWheel) {
            // The jog wheel went to the other deck: this deck stops trimming its loop.
            if (deck != 1 - side || sender == this || !IsSelfDriven() || value == 0)
                return false;
            if (IsLoopOutAdjustOn())
                SetLoopOutAdjust(false);
            else
                SetLoopInAdjust(false);
            // Either deck's lamps follow (deck A's alone used to stay blinking when deck B took over).
            PostAppMessage(kUpdateLoopPanel, deck, this);
            return false;
        }
        if (deck != side)
            return false;
        HandleLoopButton(static_cast<int>(m.action), side, value);
        return false;
    }
    return false;
}

void CTurntableDecoder::HandleLoopButton(int action, int side, intptr_t value)
{
    const int deck = m_renderDeckIndex.load(std::memory_order_relaxed);
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    const bool selfDriven = IsSelfDriven();
    CSongInfo* song = GetSong();
    auto firstFreeSlot = [this]() {
        for (int n = 0; n < kSavedLoopSlots; ++n)
            if (!IsSavedLoopValid(n))
                return n;
        return -1;
    };
    auto saveToFreeSlot = [&]() {
        int n = firstFreeSlot();
        if (n < 0)
            return;
        StoreLoopToSlot(n, true);
        SetAutoLoop(0.0);
        SendAppMessage(deck == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, n, this);
    };
    auto enterInternalModeForVinyl = [&]() {
        if (IsAdjustLoopsWithVinyl() && IsRelativeMode())
            SendAppMessage(deck == 0 ? kInternalModeA : kInternalModeB, 1, this);
    };
    auto selectSlot = [&](int slot) {
        SetLoopActive(false, false);
        SendAppMessage(kUpdateLoopPanel, side, this);
        if (manager != nullptr)
            manager->SetCurrentLoopSlot(deck, slot);
        if (manager == nullptr || CurrentLoopSlot() != slot)
            SendAppMessage(kUpdateLoopPanel, side, this);
    };

    switch (static_cast<LoopAction>(action)) {
    case LoopAction::kReloop:
        ToggleLoop(false, side, false);
        break;
    case LoopAction::kReloopStart:
        ToggleLoop(value != 0, side, true);
        break;
    case LoopAction::kReloopToggle:
        ToggleLoop(true, side, false);
        break;
    case LoopAction::kInAdjust:
        if (!selfDriven || song == nullptr) {
            // Nothing to do, but the button lit by itself when pressed: the panel puts it right.
            PostAppMessage(kUpdateLoopPanel, side, this);
            break;
        }
        if (IsLoopActive()) {
            if (IsLoopInAdjustOn()) {
                SetLoopInAdjust(false);
            } else {
                enterInternalModeForVinyl();
                SetLoopInAdjust(true);
            }
        } else {
            // A finished loop is kept in a free saved slot before a new one is started. While a
            // saved loop is selected only a loop not saved yet is kept: a new loop made there is
            // not written to the selected slot, so it would be lost.
            if (HasValidLoop() && (CurrentLoopSlot() == kNoLoopSlot || !IsCurrentLoopSaved()))
                saveToFreeSlot();
            if (!IsLoopLocked())
                SetLoopIn();
        }
        // Both decks' lamps follow (deck B's button alone used to leave its lamps as they were).
        PostAppMessage(kUpdateLoopPanel, side, this);
        break;
    case LoopAction::kOutAdjust:
        if (!selfDriven || song == nullptr) {
            PostAppMessage(kUpdateLoopPanel, side, this);
            break;
        }
        if (IsLoopActive()) {
            const bool on = !IsLoopOutAdjustOn();
            if (on)
                enterInternalModeForVinyl();
            SetLoopOutAdjust(on);
            PostAppMessage(kUpdateLoopPanel, side, this);
        } else {
            SetLoopOut();
        }
        break;
    case LoopAction::kPrevious: {
        // Empty slots are stepped over; before slot 0 comes "none".
        int slot = CurrentLoopSlot() - 1;
        while (slot >= 0 && !IsSavedLoopValid(slot))
            --slot;
        selectSlot(slot);
        break;
    }
    case LoopAction::kNext: {
        // Empty slots are stepped over; after the last saved loop comes "none" (slot 9), then slot 0.
        int slot = (CurrentLoopSlot() + 1) % 10;
        while (slot < kNoLoopSlot && !IsSavedLoopValid(slot))
            ++slot;
        selectSlot(slot);
        break;
    }
    case LoopAction::kIncrement:
        IncrementSavedLoop();
        break;
    case LoopAction::kClear:
        if (!IsLoopLocked())
            ClearLoopAndSlot();
        break;
    case LoopAction::kLock:
        // Refused while a trim is on or without a loop; the panel is shown again either way, so the
        // button (which lit by itself when pressed) shows the loop's lock.
        if (!IsLoopInAdjustOn() && !IsLoopOutAdjustOn() && HasValidLoop())
            SetLoopLocked(!IsLoopLocked());
        PostAppMessage(kUpdateLoopPanel, side, this);
        break;
    case LoopAction::kSave:
        // Nothing is saved while a trim is on, but the button goes dark whatever happened.
        if (!IsLoopInAdjustOn() && !IsLoopOutAdjustOn() && HasValidLoop())
            saveToFreeSlot();
        GetDeckHooks().SwitchOffButton(side == 0 ? u"Save Loop Button A" : u"Save Loop Button B");
        break;
    case LoopAction::kStartKnob:
        SetStartTime(double(value) * kKnobScale * kStartSecondsPerUnit);
        break;
    case LoopAction::kBrakeKnob:
        SetBrakingTime(double(value) * kKnobScale * kBrakeSecondsPerUnit);
        break;
    case LoopAction::kJogWheel:
        break;
    }
}

void CTurntableDecoder::StopAtFileCut()
{
    CSongInfo* song = GetSong();
    CBufferReader* reader = m_reader;
    if (song == nullptr || reader == nullptr || reader->GetCutFrame() == CBufferReader::kNoCut)
        return;
    SetPlaying(false, false);
    // The record says why the song stopped, in place of an older damage note.
    const char16_t* reason = reader->GetCutMessage();
    const char16_t* kept = song->IsCorrupt() ? song->GetCorruptMessage() : nullptr;
    if (kept == nullptr || std::u16string_view(kept) != reason) {
        song->SetCorrupt(false, nullptr);
        song->SetCorrupt(true, reason);
    }
    SendAppMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song), this);
}
