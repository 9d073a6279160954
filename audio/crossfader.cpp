/*
 * Turns the crossfader's position and curve into two side gains and pushes them to the faders of
 * each side, telling the host when a side closes and which decks to start or stop. Bus messages
 * enter through Handle, which picks a handler; the control handlers store their value under m_lock
 * and end in RecomputeLocked, where all gain and deck decisions are made. Output requests go the
 * other way, from an id through OutputFor to a getter that takes the lock itself. Calls to faders
 * and to the host run with m_lock held. Bind the position before turning fader start on, which
 * reuses its deck set.
 */
#include "audio/crossfader.h"
#include "bus/controller_mode.h"

#include <algorithm>
#include <cmath>

#include "bus/userio_manager.h"
#include "bus/app_utils.h"
#include "audio/audio_hooks.h"
#include "audio/fader.h"
#include "foundation/wstr.h"

namespace {

// The curve controls map 0..1 linearly between these ends; the output getters invert the same
// mapping, so both directions must keep using the same constants.
constexpr float kWidthAtZero = 1.0f;
constexpr float kWidthAtOne = 0.0012f;
constexpr float kExponentAtZero = 3.3333f;
constexpr float kExponentAtOne = 0.1f;
constexpr int kWarningIntervalMs = 5000;
constexpr int kStatusTextMs = 3000;
// The controller mode whose hardware crossfader cannot be disabled from the software.
constexpr ControllerMode kNoDisableControllerMode = ControllerMode::kDDJS1;
// The main crossfader's controls besides its position, and those of them that are published.
constexpr int kMainControls[] = {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurveFunction,
                                 kCrossFaderCurvePower};
// The curve function is received but not published, so it is missing here.
constexpr int kMainOutputs[] = {kCrossfaderReverse, kCrossfaderDisable, kCrossFaderCurvePower};
// Positions at or beyond these count as an end of the travel for fader start.
constexpr float kLowEnd = 0.01f;
constexpr float kHighEnd = 0.99f;

// Both limits count as ends: 0.01 and 0.99 give true, 0.5 gives false.
bool AtEnd(float position) { return position <= kLowEnd || position >= kHighEnd; }

// Holds the lock for a scope, so that the early returns in the handlers release it too.
class CLockGuard {
public:
    explicit CLockGuard(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.Unlock(); }

private:
    CLock& m_lock;
};

}  // namespace

CCrossfader::CCrossfader(bool main)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), CUserOutputController(kDefaultDecks, nullptr), m_main(main)
{
}

CCrossfader::~CCrossfader()
{
    // The bus registrations go first, because a handler that still ran would walk the side lists
    // and use the members released below.
    SetFaderStart(false, false);
    UnbindPositionEvent();
    UnbindCurveEvent();
    m_sides[0].clear();
    m_sides[1].clear();
    delete[] m_name;
}

// ---- Buses (main thread; never under the crossfader's lock, which handlers take) ----

void CCrossfader::UnbindPositionEvent()
{
    int event = m_positionEvent.load(std::memory_order_relaxed);
    if (event < 0)
        return;
    // Unregistering repeats the deck and deck set used to register, so this must run before
    // BindPositionEvent overwrites them.
    UnregisterUserIOReceiver(event, this, m_positionDeck, m_positionDeckSet);
    if (m_mainControlsBound) {
        for (int control : kMainControls)
            UnregisterUserIOReceiver(control, this, m_positionDeck, m_positionDeckSet);
        for (int output : kMainOutputs)
            UnregisterUserOutputController(output, this, m_positionDeck, m_positionDeckSet);
    }
    m_mainControlsBound = false;
    m_positionEvent.store(-1, std::memory_order_relaxed);
}

void CCrossfader::UnbindCurveEvent()
{
    int event = m_curveEvent.load(std::memory_order_relaxed);
    if (event < 0)
        return;
    UnregisterUserIOReceiver(event, this, m_curveDeck, m_curveDeckSet);
    // The curve output is registered for deck -1 whatever deck the control uses, so it is removed
    // with -1 and not with m_curveDeck.
    UnregisterUserOutputController(event, this, -1, m_curveDeckSet);
    m_curveEvent.store(-1, std::memory_order_relaxed);
}

void CCrossfader::BindPositionEvent(int event, int deck, int deckSet)
{
    UnbindPositionEvent();
    if (event < 0)
        return;
    m_receiverDeck = m_positionDeck = deck < 0 ? -1 : deck;
    m_receiverDeckSet = m_positionDeckSet = deckSet;
    // Stored before registering, since Handle recognises a position message only by comparing its
    // id with this value.
    m_positionEvent.store(event, std::memory_order_relaxed);
    RegisterUserIOReceiver(event, this, m_positionDeck, deckSet);
    // The message returned by GetUserIOValue belongs to the caller and is deleted after use; with
    // none stored, the current setting stays. Handle takes m_lock, so this must not run under it.
    auto applyStored = [&](int control) {
        if (UserIO_MessageData* stored = GetUserIOValue(control, m_positionDeck, deckSet, -1)) {
            Handle(control, stored);
            delete stored;
        }
    };
    applyStored(event);
    // Any other position control ends here, without reverse, disable or the curve function and
    // power controls.
    if (event != kCrossfader)
        return;
    m_mainControlsBound = true;
    for (int control : kMainControls)
        RegisterUserIOReceiver(control, this, m_positionDeck, deckSet);
    for (int output : kMainOutputs)
        RegisterUserOutputController(output, this, m_positionDeck, deckSet);
    applyStored(kCrossfaderReverse);
    applyStored(kCrossfaderDisable);
}

void CCrossfader::BindCurveEvent(int event, int deck, int deckSet)
{
    UnbindCurveEvent();
    if (event < 0)
        return;
    m_curveDeck = deck < 0 ? -1 : deck;
    m_curveDeckSet = deckSet;
    m_curveEvent.store(event, std::memory_order_relaxed);
    RegisterUserIOReceiver(event, this, m_curveDeck, deckSet);
    if (UserIO_MessageData* stored = GetUserIOValue(event, m_curveDeck, deckSet, -1)) {
        Handle(event, stored);
        delete stored;
    }
    // By now the stored value has been applied, so the first read of this output already gives the
    // restored width.
    RegisterUserOutputController(event, this, -1, deckSet);
}

bool CCrossfader::Handle(int event, UserIO_MessageData* record)
{
    if (!record || event < 0)
        return true;
    // The two bound ids are chosen at run time and are tested before the fixed ones. If the curve
    // were bound to kCrossFaderCurvePower, its messages would set the cut width and not the
    // exponent. OutputFor tests in the same order, so what is published matches what is handled.
    if (event == m_positionEvent.load(std::memory_order_relaxed))
        HandlePosition(record->GetFloat());
    else if (event == m_curveEvent.load(std::memory_order_relaxed))
        HandleCurve(record->GetFloat());
    else if (event == kCrossFaderCurvePower)
        HandleCurvePower(record->GetFloat());
    else if (event == kCrossFaderCurveFunction)
        HandleCurveFunction(record->GetInt());
    else if (event == kCrossfaderDisable)
        HandleDisable(record->GetBool());
    else if (event == kCrossfaderReverse)
        HandleReverse(record->GetBool(), record->absolute);
    else if (event == kFaderStartEnable)
        HandleFaderStartEnable(record->deck, record->GetBool());
    return true;
}

// Leaves `output` untouched when it returns false. The position is not an output, so its id gives
// false as well.
bool CCrossfader::OutputFor(int outputId, Output* output) const
{
    if (outputId < 0)
        return false;
    if (outputId == m_curveEvent.load(std::memory_order_relaxed))
        *output = Output::kCurve;
    else if (outputId == kCrossFaderCurvePower)
        *output = Output::kCurvePower;
    else if (outputId == kCrossfaderDisable)
        *output = Output::kDisable;
    else if (outputId == kCrossfaderReverse)
        *output = Output::kReverse;
    else
        return false;
    return true;
}

UserIO_MessageData* CCrossfader::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    Output output;
    if (!OutputFor(outputId, &output))
        return nullptr;
    // The curve can be bound in another deck set than the position, so each output reports the set
    // of its own binding.
    int deckSet = output == Output::kCurve ? m_curveDeckSet : m_positionDeckSet;
    float value = GetOutputValue(output);
    if (IsFloatOutput(output))
        return SetUserIOFloatMessage(working, outputId, deckSet, deck, value, property);
    return SetUserIOIntMessage(working, outputId, deckSet, deck, value != 0.0f ? 1 : 0, property);
}

char16_t* CCrossfader::GetPersistKey(int outputId, int, int, int* persist)
{
    // Cleared first, so that an output without a key also reports 0.
    if (persist)
        *persist = 0;
    Output output;
    const char16_t* key = nullptr;
    int flag = 0;
    if (!OutputFor(outputId, &output) || !GetPersistKey(output, &key, &flag))
        return nullptr;
    if (persist)
        *persist = flag;
    // The caller receives its own copy, not the literal.
    return WStrDup(key);
}

bool CCrossfader::IsFloatOutput(int outputId)
{
    Output output;
    return OutputFor(outputId, &output) && IsFloatOutput(output);
}

float CCrossfader::GetDefaultValue(int outputId)
{
    Output output;
    return OutputFor(outputId, &output) ? GetDefaultValue(output) : 0.0f;
}

void CCrossfader::SetHost(ICrossfaderHost* host)
{
    CLockGuard guard(m_lock);
    m_host = host;
}

void CCrossfader::SetName(const char16_t* name)
{
    CLockGuard guard(m_lock);
    char16_t* copy = WStrDup(name);
    delete[] m_name;
    m_name = copy;
}

// The caller holds m_lock. Clears the fader from both sides, and does nothing for one that is on
// neither.
void CCrossfader::RemoveLocked(CFader* fader)
{
    for (auto& side : m_sides)
        side.erase(std::remove(side.begin(), side.end(), fader), side.end());
}

void CCrossfader::AssignFader(CFader* fader, int side)
{
    if (!fader || side < 0 || side > 1)
        return;
    CLockGuard guard(m_lock);
    // Removing first keeps a fader in one list, once, even when it is assigned to the same side
    // again.
    RemoveLocked(fader);
    m_sides[side].push_back(fader);
    // Gains are otherwise pushed only by a recompute, so without this the fader would keep its old
    // value until a control moves.
    fader->SetValue(m_sideGain[side]);
    int deck = fader->GetDeckIndex();
    if (m_host && m_faderStartEnabled && m_faderStartOnAssigned && deck >= 0 && deck < kFaderStartDecks)
        m_host->SetFaderStartEnabled(deck, m_faderStartSide[side]);
}

// The fader keeps the last gain it was given; nothing resets it to 1.
void CCrossfader::RemoveFader(CFader* fader)
{
    CLockGuard guard(m_lock);
    RemoveLocked(fader);
}

int CCrossfader::GetFaderSide(CFader* fader)
{
    CLockGuard guard(m_lock);
    for (int side = 0; side < 2; ++side)
        if (std::find(m_sides[side].begin(), m_sides[side].end(), fader) != m_sides[side].end())
            return side;
    return -1;
}

void CCrossfader::SetReverseSuppressed(bool suppressed)
{
    CLockGuard guard(m_lock);
    // m_reversed is left alone, so a reverse that was on takes effect again when the suppression
    // ends.
    m_reverseSuppressed = suppressed;
    RecomputeLocked();
}

void CCrossfader::SetFaderStart(bool enabled, bool applyToAssignedFaders)
{
    {
        // The flags are set before the stored switches are read, because HandleFaderStartEnable
        // ignores a switch while fader start is off. The lock is released before the bus calls,
        // and the handler takes it again itself.
        CLockGuard guard(m_lock);
        m_faderStartEnabled = enabled;
        m_faderStartOnAssigned = applyToAssignedFaders;
    }
    int deckSet = m_positionDeckSet;
    if (enabled && applyToAssignedFaders)
        for (int deck = 0; deck < 2; ++deck)
            if (UserIO_MessageData* stored = GetUserIOValue(kFaderStartEnable, deck, deckSet, -1)) {
                HandleFaderStartEnable(deck, stored->GetBool());
                delete stored;
            }
    if (enabled && !m_faderStartBound) {
        // Remembered separately, because rebinding the position may change m_positionDeckSet
        // before this registration is removed. Enabling again while bound keeps the first
        // registration.
        m_faderStartDeckSet = deckSet;
        RegisterUserIOReceiver(kFaderStartEnable, this, -1, deckSet);
        m_faderStartBound = true;
    } else if (!enabled && m_faderStartBound) {
        UnregisterUserIOReceiver(kFaderStartEnable, this, -1, m_faderStartDeckSet);
        m_faderStartBound = false;
    }
}

void CCrossfader::Recompute()
{
    CLockGuard guard(m_lock);
    RecomputeLocked();
}

// The caller holds m_lock. Works out both gains, swaps them for reverse, pushes them to the faders
// and then handles fader start.
void CCrossfader::RecomputeLocked()
{
    double x = m_position;
    float gain[2] = {1.0f, 1.0f};
    if (m_mode == kDisabled) {
        int64_t now = AudioClockMs();
        // m_warned lets the first warning through whatever the clock reads; later ones need more
        // than 5000 ms since the last. Both gains stay 1 while disabled.
        if (!m_warned || now - m_lastWarningMs > kWarningIntervalMs) {
            m_warned = true;
            m_lastWarningMs = now;
            SetStatusBarText(u"Warning: Crossfader is disabled.", false, 0, kStatusTextMs);
        }
    } else if (m_mode == kPower) {
        // With exponent 0.5, position 0.25 gives side 1 a gain of 0.5 and side 0 about 0.866; in
        // the middle both get about 0.707.
        gain[1] = static_cast<float>(std::clamp(std::pow(x, double{m_exponent}), 0.0, 1.0));
        gain[0] = static_cast<float>(std::clamp(std::pow(1.0 - x, double{m_exponent}), 0.0, 1.0));
    } else if (m_mode == kCut) {
        // Each side fades only within the cut width of its own closed end and is 1 elsewhere. With
        // width 0.5, position 0.25 gives side 1 (0.25 - 0.01) / 0.5 = 0.48, while side 0 stays at
        // 1. The 0.01 offset makes the gain exactly 0 slightly before the end of the travel, and
        // the max stops it from going negative beyond that.
        double w = m_cutWidth;
        gain[1] = x < w ? static_cast<float>(std::max(0.0, (x - 0.01) / w)) : 1.0f;
        gain[0] = w > 1.0 - x ? static_cast<float>(std::max(0.0, (0.99 - x) / w)) : 1.0f;
    }
    bool reversed = IsReversedLocked();
    if (reversed)
        std::swap(gain[0], gain[1]);
    for (int side = 0; side < 2; ++side) {
        // Kept for an empty side too, since AssignFader gives this value to a fader that joins
        // later.
        m_sideGain[side] = gain[side];
        if (m_sides[side].empty())
            continue;
        // The exact comparison works because the max and clamp above yield a true 0 at the closed
        // end.
        if (m_host)
            m_host->SetSideClosed(side, gain[side] == 0.0f);
        for (CFader* fader : m_sides[side])
            fader->SetValue(gain[side]);
    }

    // The previous position counts as well, so leaving an end is reported: a move from 0 to 0.5
    // opens side 1. A recompute from another control repeats the calls while either position is at
    // an end.
    if (!m_faderStartEnabled || !m_host || (!AtEnd(m_previousPosition) && !AtEnd(m_position)))
        return;
    // At 1.0 side 0 is closed and side 1 open; at 0 it is the other way round. The strict
    // comparisons complement AtEnd, so exactly 0.01 already closes side 1.
    bool open[2] = {m_position<kHighEnd, m_position> kLowEnd};
    if (reversed)
        std::swap(open[0], open[1]);
    for (int side = 0; side < 2; ++side)
        for (CFader* fader : m_sides[side]) {
            int deck = fader->GetDeckIndex();
            if (deck >= 0 && deck < kFaderStartDecks)
                m_host->FaderStart(deck, open[side]);
        }
}

void CCrossfader::HandlePosition(float position)
{
    CLockGuard guard(m_lock);
    // Saved before the overwrite; fader start compares the two. Other controls leave both
    // positions unchanged.
    m_previousPosition = m_position;
    m_position = position;
    RecomputeLocked();
}

void CCrossfader::HandleCurve(float value)
{
    CLockGuard guard(m_lock);
    // For example, 0.5 gives (0.0012 - 1) * 0.5 + 1 = 0.5006.
    m_cutWidth = (kWidthAtOne - kWidthAtZero) * value + kWidthAtZero;
    RecomputeLocked();
}

void CCrossfader::HandleCurvePower(float value)
{
    CLockGuard guard(m_lock);
    m_exponent = (kExponentAtOne - kExponentAtZero) * value + kExponentAtZero;
    RecomputeLocked();
}

void CCrossfader::HandleCurveFunction(int mode)
{
    CLockGuard guard(m_lock);
    // Stored without a range check; a value outside Mode leaves both gains at 1, with no warning.
    m_mode = mode;
    RecomputeLocked();
}

void CCrossfader::HandleDisable(bool disabled)
{
    if (GetCurrentControllerMode() == kNoDisableControllerMode)
        return;
    CLockGuard guard(m_lock);
    if (!m_main || (m_host && !m_host->CanDisable()))
        return;
    // Clearing disable selects kCut whatever the mode was before, so kPower has to be chosen again
    // through the curve function.
    m_mode = disabled ? kDisabled : kCut;
    RecomputeLocked();
}

void CCrossfader::HandleReverse(bool value, bool absolute)
{
    CLockGuard guard(m_lock);
    if (!m_main)
        return;
    // The flag changes even while reverse is suppressed, but the gains and the published output
    // follow only once the suppression ends.
    m_reversed = absolute ? value : !m_reversed;
    RecomputeLocked();
}

void CCrossfader::HandleFaderStartEnable(int deck, bool enabled)
{
    CLockGuard guard(m_lock);
    if (!m_faderStartEnabled || deck < 0 || deck > 1)
        return;
    // The switch's deck number serves as the side index. The decks told are those of the faders on
    // that side: the switch of deck 1 reaches deck 3 if its fader is on side 1. The value is
    // stored even without a host, so AssignFader can pass it on later.
    m_faderStartSide[deck] = enabled;
    if (!m_host)
        return;
    for (CFader* fader : m_sides[deck]) {
        int faderDeck = fader->GetDeckIndex();
        if (faderDeck >= 0 && faderDeck < kFaderStartDecks)
            m_host->SetFaderStartEnabled(faderDeck, enabled);
    }
}

float CCrossfader::GetCurveOutput()
{
    CLockGuard guard(m_lock);
    // Inverse of HandleCurve: a width of 0.5006 gives 0.5 again.
    return (m_cutWidth - kWidthAtZero) / (kWidthAtOne - kWidthAtZero);
}

float CCrossfader::GetCurvePowerOutput()
{
    CLockGuard guard(m_lock);
    return (m_exponent - kExponentAtZero) / (kExponentAtOne - kExponentAtZero);
}

bool CCrossfader::GetDisabledOutput()
{
    CLockGuard guard(m_lock);
    return m_mode == kDisabled;
}

bool CCrossfader::GetReversedOutput()
{
    CLockGuard guard(m_lock);
    return IsReversedLocked();
}

// Takes no lock of its own, because each getter does.
float CCrossfader::GetOutputValue(Output output)
{
    switch (output) {
    case Output::kCurve:
        return GetCurveOutput();
    case Output::kCurvePower:
        return GetCurvePowerOutput();
    case Output::kDisable:
        return GetDisabledOutput() ? 1.0f : 0.0f;
    case Output::kReverse:
        return GetReversedOutput() ? 1.0f : 0.0f;
    }
    return 0.0f;
}

bool CCrossfader::GetPersistKey(Output output, const char16_t** key, int* persist) const
{
    switch (output) {
    case Output::kReverse:
        *key = u"Audio_Crossfader_Reversed";
        *persist = 1;
        return true;
    case Output::kCurve:
        // The key is one fixed string, so several crossfaders using it would share a single stored
        // curve.
        if (!m_main)
            return false;
        *key = u"Audio_Crossfader_Curve";
        *persist = 1;
        return true;
    case Output::kDisable:
        *key = u"crossfader disable";
        *persist = 0;
        return true;
    case Output::kCurvePower:
        *key = u"crossfader curve power";
        *persist = 0;
        return true;
    }
    return false;
}

// The gain after any reverse swap, as sent to the faders; a side other than 0 or 1 gives 0.
float CCrossfader::GetSideGain(int side)
{
    CLockGuard guard(m_lock);
    return side == 0 || side == 1 ? m_sideGain[side] : 0.0f;
}

// The position as received; reverse swaps the gains and does not change it.
float CCrossfader::GetPosition()
{
    CLockGuard guard(m_lock);
    return m_position;
}
