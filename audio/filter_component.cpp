#include "audio/filter_component.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kDeadZoneLow = 0.48f;
constexpr float kDeadZoneHigh = 0.52f;
constexpr float kStepPerDetent = 0.01f;

} // namespace

CFilterComponent::CFilterComponent() : m_scratch(new float[2 * kMaxBlockFrames]()) {}

CFilterComponent::~CFilterComponent() { delete[] m_scratch; }

int CFilterComponent::RelativeDelta(int value, int maximum)
{
    return value > maximum / 2 ? value - maximum - 1 : value;
}

void CFilterComponent::RequestSwitch(int state) { m_request.store(state, std::memory_order_release); }

void CFilterComponent::HandleKnob(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_set.SetPosition(value);
    bool on = IsOn();
    if (value > kDeadZoneLow && value < kDeadZoneHigh)
        RequestSwitch(on ? kSwitchingOff : kSteady);
    else
        RequestSwitch(on ? kSteady : kSwitchingOn);
}

void CFilterComponent::HandleFrequency(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_set.SetPosition(value);
}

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
    RequestSwitch(IsOn() ? kSwitchingOff : kSwitchingOn);
    m_relativePosition.store(0.5f, std::memory_order_relaxed);
    m_set.SetPosition(0.5f);
}

void CFilterComponent::HandleActive(bool value, bool momentary)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    bool on = IsOn();
    if (momentary ? !value : value == on)
        return;
    RequestSwitch(on ? kSwitchingOff : kSwitchingOn);
}

// ---- Audio thread

float* CFilterComponent::ProcessBuffer(float* block, int frames) noexcept
{
    if (!block || frames <= 0)
        return block;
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
        if (on)
            m_fade.Fade(m_scratch, part, part, n);
        else
            m_fade.Fade(part, m_scratch, part, n);
        done += n;
    }
    if (m_fade.IsDone()) {
        m_on.store(!on, std::memory_order_release);
        m_fade.Start(kSwitchFrames);
        m_state = kSteady;
    }
    return block;
}
