/*
 * Switches a filter in and out of an audio stream under control events, crossfading as it does so.
 * BindEvents registers for the events and replays stored values; Handle routes a record to a
 * Handle* method, which sets the filter position and, where it switches, posts a request.
 * ProcessBuffer takes the latest request, runs the fade and flips the on flag only when the fade
 * has finished. The Handle* methods share a mutex, while requests and the on flag cross to the
 * audio thread as atomics.
 */
#include "audio/filter_component.h"

#include "bus/userio_relative_delta.h"

#include "bus/userio_manager.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kDeadZoneLow = 0.48f;
constexpr float kDeadZoneHigh = 0.52f;
constexpr float kStepPerDetent = 0.01f;

}  // namespace

CFilterComponent::CFilterComponent()
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), CUserOutputController(kDefaultDecks, nullptr),
      m_scratch(new float[2 * kMaxBlockFrames]())
{
}

CFilterComponent::~CFilterComponent()
{
    // Binding nothing unregisters the events and output ids still held, so the bus does not go on
    // calling an object that is being destroyed.
    BindEvents(-1, -1, -1, -1, -1, m_receiverDeck, m_receiverDeckSet);
    delete[] m_scratch;
}

void CFilterComponent::BindEvents(int knobEvent, int activeEvent, int frequencyEvent, int activeToggleEvent,
                                  int frequencyStepEvent, int deck, int deckSet)
{
    // Registrations are dropped with the old deck and deck set, so this must run before the fields
    // below are overwritten.
    for (int event : {m_knobEvent, m_activeEvent, m_frequencyEvent, m_activeToggleEvent, m_frequencyStepEvent}) {
        if (event >= 0)
            UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    }
    for (int event : {m_activeEvent, m_activeToggleEvent}) {
        if (event >= 0)
            UnregisterUserOutputController(event, this, m_receiverDeck, m_receiverDeckSet);
    }
    m_receiverDeck = deck;
    m_receiverDeckSet = deckSet;
    m_knobEvent = knobEvent;
    m_activeEvent = activeEvent;
    m_frequencyEvent = frequencyEvent;
    m_activeToggleEvent = activeToggleEvent;
    m_frequencyStepEvent = frequencyStepEvent;
    for (int event : {knobEvent, activeEvent, frequencyEvent, activeToggleEvent, frequencyStepEvent}) {
        if (event >= 0)
            RegisterUserIOReceiver(event, this, deck, deckSet);
    }
    const bool replay = !m_restored;
    m_restored = false;
    // Handle compares against the fields set above, so the replay has to follow them. Frequency
    // comes after the knob, so when both have stored values its position is the one that stays.
    for (int event : {knobEvent, frequencyEvent, activeEvent}) {
        if (event < 0 || !replay)
            continue;
        if (UserIO_MessageData* stored = GetUserIOValue(event, deck, deckSet, 0)) {
            Handle(event, stored);
            delete stored;
        }
    }
    // Each filter publishes its own deck's on flag (every deck of the set would make the four strips'
    // filters publish over each other).
    for (int event : {activeEvent, activeToggleEvent}) {
        if (event >= 0)
            RegisterUserOutputController(event, this, deck, deckSet);
    }
}

bool CFilterComponent::Handle(int event, UserIO_MessageData* record)
{
    // Unbound events are held as -1, so a negative id must not reach the comparisons and match
    // one.
    if (!record || event < 0)
        return false;
    if (event == m_knobEvent) {
        HandleKnob(record->GetFloat());
    } else if (event == m_frequencyEvent) {
        HandleFrequency(record->GetFloat());
    } else if (event == m_frequencyStepEvent) {
        // A seven-bit relative control unless the record says otherwise.
        int maximum = record->GetDivisor() > 1 ? record->GetDivisor() : 127;
        HandleFrequencyStep(record->GetInt(), maximum);
    } else if (event == m_activeToggleEvent) {
        HandleActiveToggle(record->GetBool());
    } else if (event == m_activeEvent) {
        HandleActive(record->GetBool(), !record->absolute);
    }
    return false;
}

UserIO_MessageData* CFilterComponent::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    if (outputId < 0 || (outputId != m_activeEvent && outputId != m_activeToggleEvent))
        return nullptr;
    return SetUserIOIntMessage(working, outputId, m_receiverDeckSet, deck, GetActiveOutput(), property);
}

int CFilterComponent::RelativeDelta(int value, int maximum) { return RelativeEncoderDelta(value, maximum); }

void CFilterComponent::RequestSwitch(int state) { m_request.store(state, std::memory_order_release); }

// Takes the wanted on flag, not the one the audio side has reached, so a switch still fading is
// carried over as completed.
CFilterComponent::State CFilterComponent::GetState()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    return {m_wantOn, m_set.GetPosition(), m_relativePosition.load(std::memory_order_relaxed)};
}

void CFilterComponent::RestoreState(const State& state)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_set.SetPosition(state.position);
    m_set.SettleAtPosition();
    m_relativePosition.store(state.relativePosition, std::memory_order_relaxed);
    m_wantOn = state.on;
    // Drops any unclaimed request, which would otherwise be applied over the restored state.
    m_request.store(-1, std::memory_order_release);
    m_on.store(state.on, std::memory_order_release);
    m_restored = true;
}

// The request follows from the wanted state and the on flag, which changes only when a fade ends.
// A knob leaving the dead zone during a fade-out finds the flag still true and posts kSteady,
// which cancels that fade. The limits 0.48 and 0.52 themselves count as outside the zone.
void CFilterComponent::HandleKnob(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_set.SetPosition(value);
    bool on = IsOn();
    m_wantOn = !(value > kDeadZoneLow && value < kDeadZoneHigh);
    if (!m_wantOn)
        RequestSwitch(on ? kSwitchingOff : kSteady);
    else
        RequestSwitch(on ? kSteady : kSwitchingOn);
}

void CFilterComponent::HandleFrequency(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_set.SetPosition(value);
}

// Steps its own stored position, which the knob and frequency controls leave alone, then hands the
// result to the filter. With a maximum of 127, value 127 means -1 and moves 0.50 to 0.49, while
// value 1 moves it to 0.51.
void CFilterComponent::HandleFrequencyStep(int value, int maximum)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    float position = m_relativePosition.load(std::memory_order_relaxed) +
                     kStepPerDetent * static_cast<float>(RelativeDelta(value, maximum));
    position = std::clamp(position, 0.0f, 1.0f);
    m_relativePosition.store(position, std::memory_order_relaxed);
    m_set.SetPosition(position);
}

void CFilterComponent::HandleActiveToggle(bool value)
{
    if (!value)
        return;
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_wantOn = !IsOn();
    RequestSwitch(m_wantOn ? kSwitchingOn : kSwitchingOff);
    m_relativePosition.store(0.5f, std::memory_order_relaxed);
    m_set.SetPosition(0.5f);
}

void CFilterComponent::HandleActive(bool value, bool momentary)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    bool on = IsOn();
    if (momentary ? !value : value == on)
        return;
    m_wantOn = !on;
    RequestSwitch(on ? kSwitchingOff : kSwitchingOn);
}

// ---- Audio thread

float* CFilterComponent::ProcessBuffer(float* block, int frames) noexcept
{
    if (!block || frames <= 0)
        return block;
    // Claims the request and leaves -1, so it is applied once; when several arrive between two
    // blocks, only the last counts.
    int request = m_request.exchange(-1, std::memory_order_acquire);
    if (request >= 0 && request != m_state) {
        m_fade.Start(kSwitchFrames);
        m_state = request;
    }
    bool on = m_on.load(std::memory_order_relaxed);
    if (on && m_state != kSwitchingOff) {
        m_set.Process(block, 2 * frames);
        return block;
    }
    if (!on && m_state != kSwitchingOn)
        return block;
    // Switching: filter a copy and fade between the dry block and the copy.
    for (int done = 0; done < frames;) {
        int n = std::min(frames - done, kMaxBlockFrames);
        float* part = block + 2 * done;
        std::memcpy(m_scratch, part, sizeof(float) * 2 * static_cast<size_t>(n));
        m_set.Process(m_scratch, 2 * n);
        // The argument order sets the direction: filtered to dry when switching off, dry to
        // filtered when switching on.
        if (on)
            m_fade.Fade(m_scratch, part, part, n);
        else
            m_fade.Fade(part, m_scratch, part, n);
        done += n;
    }
    // A fade can span several blocks, so the flag flips only here, and the fade is rewound for the
    // next switch.
    if (m_fade.IsDone()) {
        m_on.store(!on, std::memory_order_release);
        m_fade.Start(kSwitchFrames);
        m_state = kSteady;
    }
    return block;
}

// A posted request keeps the node from resting, because only ProcessBuffer claims it.
bool CFilterComponent::IsBufferAtRest(int) const noexcept
{
    return m_request.load(std::memory_order_acquire) < 0 && !m_on.load(std::memory_order_relaxed) &&
           m_state != kSwitchingOn;
}
