/*
 * Turns control positions into a target gain and moves stereo blocks toward it. Control changes
 * that move the gain end in SetValue, which stores position and target and counts the change;
 * Handle and Receive route bus events there. On the audio side ProcessBuffer, RestBuffer and
 * GetBlockGain each start with UpdateRamp, which collects the target and the count and derives a
 * per-frame step, then advance m_current. Run just one of the three per block, or the ramp
 * advances twice. The two sides meet only in relaxed atomics, so either may see the other's writes
 * half done.
 */
#include "audio/fader.h"
#include "bus/message_object.h"

#include <algorithm>
#include <cmath>

#include "bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "foundation/wstr.h"

namespace {
constexpr double kCurveParameterScale = 3.23333;
// Keeps the curve parameter above zero when the curve control stands at 0, since SetValue divides
// by it. Controls 0 and 1 give 0.1 and 3.33333.
constexpr double kCurveParameterFloor = 0.1;
}  // namespace

CFader::CFader(int deck)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), CUserOutputController(kDefaultDecks, nullptr), m_deck(deck)
{
    m_receiverDeck = deck;
    RegisterForAppMessage(kFaderChange, this);
}

CFader::~CFader()
{
    // Registrations go before the key is freed, because GetPersistKey reads it for as long as the
    // value output is registered.
    UnregisterFromAppMessage(kFaderChange, this);
    UnbindValueEvent();
    UnbindCurveEvent();
    delete[] m_persistKey;
}

// ---- Buses (main thread) ----

void CFader::UnbindValueEvent()
{
    int event = m_valueEvent.load(std::memory_order_relaxed);
    if (event < 0)
        return;
    // The saved address is used, so the unregister calls match the ones made in BindValueEvent.
    UnregisterUserIOReceiver(event, this, m_valueDeck, m_valueDeckSet);
    UnregisterUserOutputController(event, this, m_valueDeck, m_valueDeckSet);
    if (m_disconnectBound)
        UnregisterUserIOReceiver(kDisconnectFader, this, m_valueDeck, m_valueDeckSet);
    m_disconnectBound = false;
    m_valueEvent.store(-1, std::memory_order_relaxed);
}

void CFader::UnbindCurveEvent()
{
    int event = m_curveEvent.load(std::memory_order_relaxed);
    if (event < 0)
        return;
    // Must name the same address as the registration in BindCurveEvent, which is not the deck and
    // deck set the caller passed there.
    UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    UnregisterUserOutputController(event, this, -1, m_curveDeckSet);
    m_curveEvent.store(-1, std::memory_order_relaxed);
}

void CFader::BindValueEvent(int event, int deck, int deckSet)
{
    UnbindValueEvent();
    if (event < 0)
        return;
    // Every negative deck becomes -1, the value GetOutput takes to mean that no single deck is
    // bound.
    m_receiverDeck = m_valueDeck = deck < 0 ? -1 : deck;
    m_receiverDeckSet = m_valueDeckSet = deckSet;
    // Stored before the Handle call below, which recognises the value control by comparing the
    // event with this field.
    m_valueEvent.store(event, std::memory_order_relaxed);
    RegisterUserIOReceiver(event, this, m_valueDeck, deckSet);
    if (UserIO_MessageData* stored = GetUserIOValue(event, m_valueDeck, deckSet, -1)) {
        Handle(event, stored);
        // GetUserIOValue hands over a record that this code owns and has to delete.
        delete stored;
    }
    if (m_followsDisconnect) {
        RegisterUserIOReceiver(kDisconnectFader, this, m_valueDeck, deckSet);
        m_disconnectBound = true;
    }
    // Published for the bound deck only: a per-deck fader must neither show its value on another deck's
    // views nor take another deck's persisted value back.
    RegisterUserOutputController(event, this, m_valueDeck, deckSet);
}

void CFader::BindCurveEvent(int event, int deck, int deckSet)
{
    UnbindCurveEvent();
    if (event < 0)
        return;
    m_curveDeckSet = deckSet;
    m_curveEvent.store(event, std::memory_order_relaxed);
    RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    // The stored value is read at the caller's address, while later changes are received for every
    // deck.
    if (UserIO_MessageData* stored = GetUserIOValue(event, deck, deckSet, -1)) {
        Handle(event, stored);
        delete stored;
    }
    RegisterUserOutputController(event, this, -1, deckSet);
}

void CFader::SetFollowsDisconnect(bool follows)
{
    if (follows == m_followsDisconnect)
        return;
    m_followsDisconnect = follows;
    // With nothing bound only the flag is kept; BindValueEvent registers for the disconnect
    // control later.
    if (m_valueEvent.load(std::memory_order_relaxed) < 0)
        return;
    if (follows && !m_disconnectBound) {
        RegisterUserIOReceiver(kDisconnectFader, this, m_valueDeck, m_valueDeckSet);
        m_disconnectBound = true;
    } else if (!follows && m_disconnectBound) {
        UnregisterUserIOReceiver(kDisconnectFader, this, m_valueDeck, m_valueDeckSet);
        m_disconnectBound = false;
    }
}

bool CFader::Receive(int message, intptr_t value, void* sender)
{
    if (message != kFaderChange || value == 0)
        return false;
    // A null sender yields a null name, which HandleNamedChange refuses.
    return HandleNamedChange(sender != nullptr ? GetAudioHooks().GetSenderName(sender) : nullptr,
                             *MessageObject<const float>(value));
}

bool CFader::Handle(int event, UserIO_MessageData* record)
{
    if (!record || event < 0)
        return false;
    if (event == m_valueEvent.load(std::memory_order_relaxed)) {
        HandleValue(record->GetFloat());
        return true;
    }
    if (event == m_curveEvent.load(std::memory_order_relaxed)) {
        HandleCurve(record->GetFloat());
        // Returning false lets the other faders bound to the same curve control see the event too.
        return false;
    }
    if (event == kDisconnectFader) {
        if (record->GetBool())
            HandleDisconnect(true);
        else
            Reconnect();
    }
    return false;
}

void CFader::Reconnect()
{
    // Prefers the value stored on the bus over the one this fader last received. Without a stored
    // record, HandleDisconnect falls back on m_lastControl.
    int event = m_valueEvent.load(std::memory_order_relaxed);
    UserIO_MessageData* stored = event >= 0 ? GetUserIOValue(event, m_valueDeck, m_valueDeckSet, -1) : nullptr;
    if (!stored) {
        HandleDisconnect(false);
        return;
    }
    // Has to be cleared first, since HandleValue leaves the gain alone while the fader is
    // disconnected.
    m_disconnected.store(false, std::memory_order_relaxed);
    HandleValue(stored->GetFloat());
    delete stored;
}

UserIO_MessageData* CFader::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    if (outputId < 0)
        return nullptr;
    if (outputId == m_valueEvent.load(std::memory_order_relaxed)) {
        if (m_valueDeck >= 0 && deck != m_valueDeck)
            return nullptr;
        return SetUserIOFloatMessage(working, outputId, m_valueDeckSet, deck, GetValueOutput(), property);
    }
    if (outputId == m_curveEvent.load(std::memory_order_relaxed))
        return SetUserIOFloatMessage(working, outputId, m_curveDeckSet, deck, GetCurveOutput(), property);
    return nullptr;
}

char16_t* CFader::GetPersistKey(int outputId, int, int, int* persist)
{
    if (persist)
        *persist = 0;
    if (!m_persistKey || outputId < 0 || outputId != m_valueEvent.load(std::memory_order_relaxed))
        return nullptr;
    if (persist)
        *persist = 1;
    // A copy is returned, so a later SetPersistKey cannot free the string the caller holds.
    return WStrDup(m_persistKey);
}

// ---- Controls ----

void CFader::SetValue(float x)
{
    double position = x;
    double p = m_curveParameter.load(std::memory_order_relaxed);
    double target = m_target.load(std::memory_order_relaxed);
    switch (m_curve.load(std::memory_order_relaxed)) {
    case kLinear:
        target = position / p;
        break;
    case kExponential:
        // Maps 0..1 onto about 0..1 before the division: position 0.5 gives (3.162 - 1) / 9, or
        // 0.24, with parameter 1.
        target = std::clamp((std::pow(10.0, position) * 0.11111111 - 0.11111111) / p, 0.0, 1.0);
        break;
    case kSquare:
        target = position * position / p;
        break;
    case kPower:
        // Positions of 0 or less skip pow, which would give NaN for a negative base with a
        // fractional exponent.
        target = position > 0.0 ? std::clamp(std::pow(position, p), 0.0, 1.0) : 0.0;
        break;
    default:
        // An unknown curve number keeps the previous target, limited to 0..1.
        target = std::clamp(target, 0.0, 1.0);
        break;
    }
    m_position.store(position, std::memory_order_relaxed);
    m_target.store(target, std::memory_order_relaxed);
    // Counted even when the target comes out the same; UpdateRamp uses the count to shorten the
    // ramp.
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void CFader::SetCurve(int curve) { m_curve.store(curve, std::memory_order_relaxed); }

void CFader::SetScale(double scale)
{
    double old = m_scale.exchange(scale, std::memory_order_relaxed);
    double position = m_position.load(std::memory_order_relaxed);
    // Keeps the published value steady: going from scale 1 to 2 moves position 0.5 to 1.0, and
    // GetValueOutput still gives 0.5. An old scale of 0 has no ratio, so the position stays.
    SetValue(static_cast<float>(old != 0.0 ? position * scale / old : position));
}

void CFader::HandleValue(float value)
{
    m_lastControl.store(value, std::memory_order_relaxed);
    if (!IsDisconnected())
        SetValue(static_cast<float>(m_scale.load(std::memory_order_relaxed) * value));
}

void CFader::HandleCurve(float value)
{
    m_curveParameter.store(value * kCurveParameterScale + kCurveParameterFloor, std::memory_order_relaxed);
    SetValue(static_cast<float>(m_position.load(std::memory_order_relaxed)));
}

void CFader::HandleDisconnect(bool disconnected)
{
    m_disconnected.store(disconnected, std::memory_order_relaxed);
    float control = m_lastControl.load(std::memory_order_relaxed);
    // A negative m_lastControl means no control value has arrived yet, so the current gain stands.
    if (!disconnected && control >= 0.0f)
        HandleValue(control);
}

bool CFader::HandleNamedChange(const char16_t* senderName, float value)
{
    if (!GetName() || !senderName || WStrCmp(GetName(), senderName) != 0)
        return false;
    // Goes straight to SetValue, so neither the scale nor the disconnected state applies, and
    // m_lastControl keeps the bound control's value.
    SetValue(value);
    return true;
}

float CFader::GetValueOutput() const
{
    double scale = m_scale.load(std::memory_order_relaxed);
    return static_cast<float>(m_position.load(std::memory_order_relaxed) / (scale != 0.0 ? scale : 1.0));
}

float CFader::GetCurveOutput() const
{
    return static_cast<float>((m_curveParameter.load(std::memory_order_relaxed) - kCurveParameterFloor) /
                              kCurveParameterScale);
}

void CFader::SetPersistKey(const char16_t* key)
{
    // Copied before the old key is freed, so passing the fader's own key works.
    char16_t* copy = WStrDup(key);
    delete[] m_persistKey;
    m_persistKey = copy;
}

// ---- Audio thread ----

void CFader::UpdateRamp() noexcept
{
    double target = m_target.load(std::memory_order_relaxed);
    // Emptied even when the target is unchanged, so old changes do not shorten a later ramp.
    int changes = m_changeCount.exchange(0, std::memory_order_relaxed);
    if (target == m_rampTarget)
        return;
    m_rampTarget = target;
    // One change from gain 1.0 to 0.5 gives 800 steps of 0.000625; four changes give 200 steps of
    // 0.0025. The count can be 0 when SetValue was caught between its two writes, and max then
    // gives a full ramp.
    int steps = kRampFrames / std::max(1, changes);
    // More changes than ramp frames in one block: no ramp is short enough, so the gain jumps.
    m_jump = steps == 0;
    m_step = m_jump ? 0.0f : static_cast<float>(std::fabs(m_current - target) / steps);
}

float* CFader::ProcessBuffer(float* block, int frames) noexcept
{
    UpdateRamp();
    float target = static_cast<float>(m_rampTarget);
    if (m_jump) {
        m_current = target;
        m_jump = false;
    }
    // The gain in a local: the block's samples cannot then be taken to overwrite it.
    float current = m_current;
    int i = 0;
    // The min and max below land exactly on the target, so the comparison ends the ramp without
    // rounding leftovers.
    for (; i < frames && current != target; ++i) {
        if (current < target)
            current = std::min(current + m_step, target);
        else if (current > target)
            current = std::max(current - m_step, target);
        block[2 * i] *= current;
        block[2 * i + 1] *= current;
    }
    // Landed: the rest of the block at one gain.
    for (; i < frames; ++i) {
        block[2 * i] *= current;
        block[2 * i + 1] *= current;
    }
    m_current = current;
    return block;
}

bool CFader::IsBufferAtRest(int) const noexcept
{
    // Zero times an infinite or NaN gain is NaN, and times a negative gain is -0.0, so neither
    // would leave silence unchanged. signbit also rejects a gain of -0.0.
    auto gainKeepsSilence = [](double gain) { return std::isfinite(gain) && !std::signbit(gain); };
    // Checks the current gain, the ramp's end and the newest target, which RestBuffer may pick up
    // next.
    return gainKeepsSilence(m_current) && gainKeepsSilence(static_cast<float>(m_rampTarget)) &&
           gainKeepsSilence(static_cast<float>(m_target.load(std::memory_order_relaxed)));
}

void CFader::RestBuffer(int frames) noexcept
{
    UpdateRamp();
    float target = static_cast<float>(m_rampTarget);
    if (m_jump) {
        m_current = target;
        m_jump = false;
    }
    // Same steps as ProcessBuffer without samples, so sound returns at the gain it would have had.
    for (int i = 0; i < frames && m_current != target; ++i) {
        if (m_current < target)
            m_current = std::min(m_current + m_step, target);
        else
            m_current = std::max(m_current - m_step, target);
    }
}

float CFader::GetBlockGain(float* step, int frames, bool) noexcept
{
    UpdateRamp();
    float target = static_cast<float>(m_rampTarget);
    if (m_jump) {
        m_current = target;
        m_jump = false;
    }
    if (step)
        *step = m_step;
    // Covers the block in one move, clamped at the target. The step is an unsigned size; the
    // comparison below gives the direction.
    float move = m_step * static_cast<float>(frames);
    if (m_current < target)
        m_current = std::min(m_current + move, target);
    else if (m_current > target)
        m_current = std::max(m_current - move, target);
    // Returns where the ramp is heading, not the gain reached at the end of this block.
    return target;
}

float* CAutoFader::ProcessBuffer(float* block, int frames) noexcept
{
    float step = m_blockStep.load(std::memory_order_relaxed);
    // Moves the position before the base class collects the target, so the change takes effect in
    // this block. The ramp restarts from the current gain each time the target moves: with a
    // single change, a 400-frame block covers half the remaining distance, so the gain trails the
    // position.
    SetValue(std::clamp(static_cast<float>(GetPosition()) + step, 0.0f, 1.0f));
    return CFader::ProcessBuffer(block, frames);
}
