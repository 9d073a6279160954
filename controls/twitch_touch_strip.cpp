/*
 * Turns the messages of one deck's touch strip into events at the targets configured at the
 * moment, and computes what the strip's lights show. Handle puts the two halves of a position
 * together, applies the rules of the current mode and sends the scaled result on. Needle-drop
 * positions pass through NeedleDrop, which in mode 1 holds them back and starts the task; Run then
 * feeds the last position in again on its passes. SetStripMode clears the touch and position
 * targets, so it has to come before the setters for those two.
 */
#include "controls/twitch_touch_strip.h"

#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "controls/twitch_control.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/slicer.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

#include <algorithm>
#include <cmath>

namespace {

// The constructor and the destructor both walk this table, so an event added here is registered
// and unregistered together. Handle needs a case for it as well.
constexpr int kEvents[] = {kNovationTouchstrip_Mode,
                           kNovationTouchstrip_LEDMode,
                           kNovationTouchstrip_Touch,
                           kNovationTouchstrip_NeedleDrop_PosHi,
                           kNovationTouchstrip_NeedleDrop_PosLo,
                           kNovationTouchstrip_NeedleDrop_Pinch,
                           kNovationTouchstrip_Jog,
                           kNovationTouchstrip_Shuttle_PosHi,
                           kNovationTouchstrip_Shuttle_PosLo};
constexpr int kOutputs[] = {kNovationTouchstrip_Mode, kNovationTouchstrip_LEDMode, kNovationTouchstrip_LED};

}  // namespace

CUserIONovationTouchStrip::CUserIONovationTouchStrip(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider), m_deck(deckIndex)
{
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
}

CUserIONovationTouchStrip::~CUserIONovationTouchStrip()
{
    // The task goes first, so that no pass of Run is left to come while the strip is being taken
    // apart.
    Stop(true);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_deck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_deck, m_receiverDeckSet);
}

void CUserIONovationTouchStrip::SetStripMode(int mode)
{
    m_mode.store(mode);
    // A finger still on the strip lets go of what the old function held (a scratched record would
    // otherwise stay grabbed once its release goes to the new function).
    const int touchTarget = m_touchTarget.exchange(-1);
    // With no touch target set, the exchange yields -1 and SendInt drops the message.
    if (m_touched.load())
        SendInt(touchTarget, 0);
    // From here on positions are dropped until SetPositionTarget names a new target.
    m_positionTarget.store(-1);
    m_holdDelay.store(mode == 1);
    m_sendPositionOnRelease.store(mode == 1);
    // A held position belongs to mode 1 only; the request makes the next Run end the task instead
    // of sending it.
    if (mode != 1)
        m_stopRequest.store(true);
}

void CUserIONovationTouchStrip::SetPositionTarget(int event, float scale)
{
    // The scale is stored ahead of the target because a target other than -1 is what lets a value
    // out.
    m_positionScale.store(scale);
    m_positionTarget.store(event);
}

void CUserIONovationTouchStrip::SetPinchTarget(int event, float scale)
{
    m_pinchScale.store(scale);
    m_pinchTarget.store(event);
}

void CUserIONovationTouchStrip::SendFloat(int target, float value)
{
    // -1 stands for no target. Testing it here lets the callers pass a target on without looking
    // at it.
    if (target == -1)
        return;
    SendUserIOMessage(target, NewUserIOFloatMessage(target, m_receiverDeckSet, m_deck, value, 0));
}

void CUserIONovationTouchStrip::SendInt(int target, int value)
{
    if (target == -1)
        return;
    SendUserIOMessage(target, NewUserIOIntMessage(target, m_receiverDeckSet, m_deck, value, 0));
}

void CUserIONovationTouchStrip::NeedleDrop(int position)
{
    // Stored even when the position is held back: Run, the release of the finger and the LED bar
    // all read it from here.
    m_lastPosition.store(position);
    // With a touch at 1000 ms, a position at 1100 is 100 ms old and is held back; from 1250 on
    // positions go straight out.
    if (m_holdDelay.load() && MillisecondsBetween(m_touchTime.load(), GetMilliseconds()) < kHoldDelayMs) {
        // A stop asked of a task that has already ended (a re-targeting while idle) is not this one's.
        if (!IsRunning())
            m_stopRequest.store(false);
        Start();
        return;
    }
    SendFloat(m_positionTarget.load(), float(position) * m_positionScale.load());
}

bool CUserIONovationTouchStrip::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    const int mode = m_mode.load();
    switch (event) {
    case kNovationTouchstrip_Touch: {
        const bool touched = record->GetInt() != 0;
        // A repeated report of the same state is ignored, so it can't restart the hold delay or
        // send the touch event twice.
        if (touched == m_touched.load())
            break;
        m_touched.store(touched);
        if (touched && m_holdDelay.load())
            m_touchTime.store(GetMilliseconds());
        if (!touched) {
            // The exchange also clears the pinch, so the next touch starts without it.
            if (m_pinched.exchange(false)) {
                // A pinch ends the touch without a final position.
            } else if (m_sendPositionOnRelease.load()) {
                // In mode 1 a tap shorter than the hold delay still takes effect here: position
                // 300 held back and the finger lifted after 120 ms sends 300 times the scale now.
                SendFloat(m_positionTarget.load(), float(m_lastPosition.load()) * m_positionScale.load());
            }
        }
        SendInt(m_touchTarget.load(), touched ? 1 : 0);
        SendUserIOMessage(kUpdateTwitchTouchStrip,
                          NewUserIOIntMessage(kUpdateTwitchTouchStrip, m_receiverDeckSet, m_deck, touched ? 1 : 0, 0));
        break;
    }
    case kNovationTouchstrip_NeedleDrop_PosHi:
        // The high half only waits in its field; the low half triggers the sending. High 2 and low
        // 45 give 256 + 45 = 301.
        m_needleHigh.store((record->GetInt() & 3) << 7);
        break;
    case kNovationTouchstrip_NeedleDrop_PosLo:
        if (mode == 0 || mode == 1)
            NeedleDrop(m_needleHigh.load() | (record->GetInt() & 127));
        break;
    case kNovationTouchstrip_NeedleDrop_Pinch: {
        const int v = record->GetInt();
        if (v != 0) {
            m_pinched.store(true);
            // Pinch values from 20 to 127 map to 0..1 before scaling: 20 gives 0, 74 gives about
            // 0.505 and 127 gives 1. Smaller ones are clamped to 0.
            SendFloat(m_pinchTarget.load(), std::max(0.0f, float(v - 20) / 107.0f) * m_pinchScale.load());
        } else {
            // The pinch flag stays set here, so that lifting the finger afterwards sends no final
            // position.
            SendFloat(m_releaseTarget.load(), 0.0f);
        }
        break;
    }
    case kNovationTouchstrip_Jog:
        if (mode == 16)
            SendFloat(m_positionTarget.load(), float(GetUserIORelativeDelta(record)) * m_positionScale.load());
        break;
    case kNovationTouchstrip_Shuttle_PosHi:
        m_shuttleHigh.store((record->GetInt() & 7) << 7);
        break;
    case kNovationTouchstrip_Shuttle_PosLo: {
        // The shuttle value is a two's complement number whose width depends on the mode. With 10
        // bits 0x1FF is 511 and 0x3FF is -1; with 9 bits 0xFF is 255, 0x100 is -256 and 0x1FF is
        // -1.
        const int raw = m_shuttleHigh.load() | (record->GetInt() & 127);
        int value;
        if (mode == 32 || mode == 34)
            value = (raw & 0x200) ? raw - 0x400 : raw;
        else if (mode == 33)
            value = (raw & 0x100) ? (raw & 0x1FF) - 0x200 : (raw & 0x1FF);
        else
            break;
        SendFloat(m_positionTarget.load(), float(value) * m_positionScale.load());
        // ComputeLED reads the signed value back in mode 33.
        m_lastPosition.store(value);
        break;
    }
    default:
        break;
    }
    return false;
}

float CUserIONovationTouchStrip::GetPriority(uint32_t) { return 1.0f; }

void CUserIONovationTouchStrip::Run()
{
    // The exchange takes the request as it reads it, so one request doesn't end a later run of the
    // task too.
    if (m_stopRequest.exchange(false) || !m_touched.load() || m_pinched.load()) {
        m_stopRequest.store(false);
        Stop(false);
        return;
    }
    NeedleDrop(m_lastPosition.load());
}

bool CUserIONovationTouchStrip::IsFloatOutput(int outputId) { return outputId != kNovationTouchstrip_Mode; }

// A false result makes GetOutput return no message, which differs from a true result with value 0,
// where a dark bar is sent.
bool CUserIONovationTouchStrip::ComputeLED(int deck, float* value)
{
    const int mode = m_mode.load();
    const int target = m_positionTarget.load();
    CVirtualPlayerManager* players = GetPlayers();
    if (mode == 0 || mode == 1) {
        if (target == kTwitchAdjustLoopLength) {
            *value = m_touched.load() ? float(m_lastPosition.load()) / 512.0f : 0.0f;
            return true;
        }
        // The range is shown in thirds: 0 gives 0.333 and 2 gives 1. The lower clamp of 0.008
        // keeps the value above zero.
        if (target == kTwitchAdjustLoopOffset) {
            *value = m_owner ? std::clamp(float(m_owner->GetLoopRange() + 1) / 3.0f, 0.008f, 1.0f) : 0.008f;
            return true;
        }
        if (target == kSliceQuantization) {
            CTurntableDecoder* decoder = GetDeck(deck);
            if (!decoder)
                return false;
            switch (decoder->GetSlicer().GetQuantiseSteps()) {
            case 3:
                *value = 0.03515625f;
                break;
            case 6:
                *value = 0.244140625f;
                break;
            case 12:
                *value = 0.533203125f;
                break;
            case 24:
                *value = 0.96875f;
                break;
            default:
                *value = 0.0f;
            }
            return true;
        }
        CBufferReader* reader = players ? players->GetBufferReader(deck) : nullptr;
        if (!reader)
            return false;
        CScratchDynBuffer* buffer = players->GetDynBuffer(deck);
        const double length = buffer ? double(buffer->GetTotalFrames()) : 0.0;
        // An unknown length gives -1, which falls outside 0..1 and leaves the bar at 0. Otherwise
        // the start of the song gives 1.5 / 128 = 0.012 and its middle 65 / 128 = 0.508, so the
        // start is not shown as 0.
        const double u = length > 0.0 ? reader->GetPlayPositionSamples() / length : -1.0;
        *value = u >= 0.0 && u <= 1.0 ? float((u * 127.0 + 1.5) / 128.0) : 0.0f;
        return true;
    }
    if (mode == 16) {
        CTurntableDecoder* decoder = GetDeck(deck);
        // While the slicer is on, it takes the bar over from the cue point display. Slice 3 gives
        // 55 / 126 = 0.437.
        if (decoder && decoder->GetSlicer().IsEnabled()) {
            // The held slice; with no pad down the bar rests at its first light.
            *value = float(std::max(0, decoder->GetSlicer().GetHeldSlice()) * 18 + 1) / 126.0f;
            return true;
        }
        CBufferReader* reader = players ? players->GetBufferReader(deck) : nullptr;
        CSongInfo* song = players ? players->GetSongInfo(deck) : nullptr;
        *value = 0.0f;
        if (!reader || !song)
            return true;
        CScratchDynBuffer* buffer = players->GetDynBuffer(deck);
        const double rate = buffer && buffer->GetSampleRate() > 0 ? double(buffer->GetSampleRate()) : 44100.0;
        const double playMs = reader->GetPlayPositionSamples() * 1000.0 / rate;
        const CSongInfo::MarkerValues cue = song->ReadNearestCuePoint(int32_t(playMs));
        // For a set cue point, one turn lasts 1800 ms and the value is a fraction of a turn. A cue
        // point 450 ms ahead is 0.25 turns away and gives 1 - 0.25 = 0.75; one 450 ms behind gives
        // 0.25.
        if (cue.kind == CSongMarker::kUnset || cue.start == -1)
            return true;  // no cue point: the bar stays dark
        // A record turning at 33 1/3 per minute: the LED marks where the cue point sits on the label.
        const float turns = float((double(cue.start) - playMs) / 60000.0) * 33.33333206f;
        *value = std::ceil(turns) - turns;
        return true;
    }
    if (mode == 33 && target == kStripSeek) {
        if (!players)
            return false;
        // An untouched seek strip rests at the middle, which is also what a shuttle value of 0
        // gives: 256 / 512 = 0.5.
        if (!m_touched.load()) {
            *value = 0.5f;
            return true;
        }
        // Shifts -256..255 to 0..511. Below 8 the bar holds at 8 / 512 = 0.015625 and doesn't go
        // dark at the far end.
        const int n = m_lastPosition.load() + 256;
        *value = n >= 8 ? float(n) / 512.0f : 0.015625f;
        return true;
    }
    if (mode == 32 || mode == 34) {
        *value = 0.0f;
        return true;
    }
    return false;
}

UserIO_MessageData* CUserIONovationTouchStrip::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    switch (outputId) {
    case kNovationTouchstrip_Mode:
        return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, m_mode.load(), 0);
    case kNovationTouchstrip_LEDMode:
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, 0.0f, 0);
    case kNovationTouchstrip_LED: {
        float value = 0.0f;
        if (!ComputeLED(deck, &value))
            return nullptr;
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, value, 0);
    }
    default:
        return nullptr;
    }
}
