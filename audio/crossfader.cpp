#include "audio/crossfader.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_hooks.h"
#include "audio/fader.h"
#include "foundation/wstr.h"

namespace {

constexpr float kWidthAtZero = 1.0f;
constexpr float kWidthAtOne = 0.0012f;
constexpr float kExponentAtZero = 3.3333f;
constexpr float kExponentAtOne = 0.1f;
constexpr int kWarningIntervalMs = 5000;
constexpr int kStatusTextMs = 3000;
// Positions at or beyond these count as an end of the travel for fader start.
constexpr float kLowEnd = 0.01f;
constexpr float kHighEnd = 0.99f;

bool AtEnd(float position)
{
    return position <= kLowEnd || position >= kHighEnd;
}

class CLockGuard {
public:
    explicit CLockGuard(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.Unlock(); }

private:
    CLock& m_lock;
};

}  // namespace

CCrossfader::CCrossfader(bool main) : m_main(main) {}

CCrossfader::~CCrossfader()
{
    SetFaderStart(false, false);
    m_sides[0].clear();
    m_sides[1].clear();
    delete[] m_name;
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
    RemoveLocked(fader);
    m_sides[side].push_back(fader);
    fader->SetValue(m_sideGain[side]);
    int deck = fader->GetDeckIndex();
    if (m_host && m_faderStartEnabled && m_faderStartOnAssigned && deck >= 0 && deck < kFaderStartDecks)
        m_host->SetFaderStartEnabled(deck, m_faderStartSide[side]);
}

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
    m_reverseSuppressed = suppressed;
    RecomputeLocked();
}

void CCrossfader::SetFaderStart(bool enabled, bool applyToAssignedFaders)
{
    CLockGuard guard(m_lock);
    m_faderStartEnabled = enabled;
    m_faderStartOnAssigned = applyToAssignedFaders;
}

void CCrossfader::Recompute()
{
    CLockGuard guard(m_lock);
    RecomputeLocked();
}

void CCrossfader::RecomputeLocked()
{
    double x = m_position;
    float gain[2] = {1.0f, 1.0f};
    if (m_mode == kDisabled) {
        int64_t now = AudioClockMs();
        if (!m_warned || now - m_lastWarningMs > kWarningIntervalMs) {
            m_warned = true;
            m_lastWarningMs = now;
            ShowAudioStatusText(u"Warning: Crossfader is disabled.", kStatusTextMs);
        }
    } else if (m_mode == kPower) {
        gain[1] = static_cast<float>(std::clamp(std::pow(x, double{m_exponent}), 0.0, 1.0));
        gain[0] = static_cast<float>(std::clamp(std::pow(1.0 - x, double{m_exponent}), 0.0, 1.0));
    } else if (m_mode == kCut) {
        double w = m_cutWidth;
        gain[1] = x < w ? static_cast<float>(std::max(0.0, (x - 0.01) / w)) : 1.0f;
        gain[0] = w > 1.0 - x ? static_cast<float>(std::max(0.0, (0.99 - x) / w)) : 1.0f;
    }
    bool reversed = IsReversedLocked();
    if (reversed)
        std::swap(gain[0], gain[1]);
    for (int side = 0; side < 2; ++side) {
        m_sideGain[side] = gain[side];
        if (m_sides[side].empty())
            continue;
        if (m_host)
            m_host->SetSideClosed(side, gain[side] == 0.0f);
        for (CFader* fader : m_sides[side])
            fader->SetValue(gain[side]);
    }

    if (!m_faderStartEnabled || !m_host || (!AtEnd(m_previousPosition) && !AtEnd(m_position)))
        return;
    bool open[2] = {m_position < kHighEnd, m_position > kLowEnd};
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
    m_previousPosition = m_position;
    m_position = position;
    RecomputeLocked();
}

void CCrossfader::HandleCurve(float value)
{
    CLockGuard guard(m_lock);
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
    m_mode = mode;
    RecomputeLocked();
}

void CCrossfader::HandleDisable(bool disabled)
{
    CLockGuard guard(m_lock);
    if (!m_main || (m_host && !m_host->CanDisable()))
        return;
    m_mode = disabled ? kDisabled : kCut;
    RecomputeLocked();
}

void CCrossfader::HandleReverse(bool value, bool absolute)
{
    CLockGuard guard(m_lock);
    if (!m_main)
        return;
    m_reversed = absolute ? value : !m_reversed;
    RecomputeLocked();
}

void CCrossfader::HandleFaderStartEnable(int deck, bool enabled)
{
    CLockGuard guard(m_lock);
    if (!m_faderStartEnabled || deck < 0 || deck > 1)
        return;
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

float CCrossfader::GetSideGain(int side)
{
    CLockGuard guard(m_lock);
    return side == 0 || side == 1 ? m_sideGain[side] : 0.0f;
}

float CCrossfader::GetPosition()
{
    CLockGuard guard(m_lock);
    return m_position;
}
