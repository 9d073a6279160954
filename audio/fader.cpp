#include "audio/fader.h"

#include <algorithm>
#include <cmath>

#include "foundation/wstr.h"

namespace {
constexpr double kCurveParameterScale = 3.23333;
constexpr double kCurveParameterFloor = 0.1;
}  // namespace

CFader::CFader(int deck) : m_deck(deck) {}

CFader::~CFader()
{
    delete[] m_persistKey;
}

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
        target = std::clamp((std::pow(10.0, position) * 0.11111111 - 0.11111111) / p, 0.0, 1.0);
        break;
    case kSquare:
        target = position * position / p;
        break;
    case kPower:
        target = position > 0.0 ? std::clamp(std::pow(position, p), 0.0, 1.0) : 0.0;
        break;
    default:
        target = std::clamp(target, 0.0, 1.0);
        break;
    }
    m_position.store(position, std::memory_order_relaxed);
    m_target.store(target, std::memory_order_relaxed);
    m_changeCount.fetch_add(1, std::memory_order_relaxed);
}

void CFader::SetCurve(int curve)
{
    m_curve.store(curve, std::memory_order_relaxed);
}

void CFader::SetScale(double scale)
{
    double old = m_scale.exchange(scale, std::memory_order_relaxed);
    double position = m_position.load(std::memory_order_relaxed);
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
    if (!disconnected && control >= 0.0f)
        HandleValue(control);
}

bool CFader::HandleNamedChange(const char16_t* senderName, float value)
{
    if (!GetName() || !senderName || WStrCmp(GetName(), senderName) != 0)
        return false;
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
    char16_t* copy = WStrDup(key);
    delete[] m_persistKey;
    m_persistKey = copy;
}

// ---- Audio thread ----

void CFader::UpdateRamp() noexcept
{
    double target = m_target.load(std::memory_order_relaxed);
    int changes = m_changeCount.exchange(0, std::memory_order_relaxed);
    if (target == m_rampTarget)
        return;
    m_rampTarget = target;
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
    for (int i = 0; i < frames; ++i) {
        if (m_current < target)
            m_current = std::min(m_current + m_step, target);
        else if (m_current > target)
            m_current = std::max(m_current - m_step, target);
        block[2 * i] *= m_current;
        block[2 * i + 1] *= m_current;
    }
    return block;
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
    float move = m_step * static_cast<float>(frames);
    if (m_current < target)
        m_current = std::min(m_current + move, target);
    else if (m_current > target)
        m_current = std::max(m_current - move, target);
    return target;
}

float* CAutoFader::ProcessBuffer(float* block, int frames) noexcept
{
    float step = m_blockStep.load(std::memory_order_relaxed);
    SetValue(std::clamp(static_cast<float>(GetPosition()) + step, 0.0f, 1.0f));
    return CFader::ProcessBuffer(block, frames);
}
