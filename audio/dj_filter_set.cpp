/*
 * Turns one knob position into settings for a low-pass pair and a high-pass pair, and runs the
 * pair the knob calls for. SetPosition works out cutoff, mix and resonance under the control lock,
 * stores the position and hands the specs to all four stages. Process compares that position with
 * the one its previous call ended on; when the side has changed, ProcessPiece runs both pairs and
 * fades at the end of the block.
 */
#include "audio/dj_filter_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/core/effects_utils.h"

namespace {

constexpr float kResonance = 1.38f;
constexpr float kFlatResonance = 0.4f;

float LimitCutoff(double f) { return static_cast<float>(std::clamp(f, 1.0, 22000.0)); }

void HandOver(stereo_filter& stage, const filter_spec& set)
{
    stereo_processor_spec both;
    both.set_channel_specs(&set, &set);
    stage.SetSpec(&both);
}

}  // namespace

CDJFilterSet::CDJFilterSet()
{
    m_lowPassSet.filter_type = filter_spec::kLowPass;
    m_lowPassSet.frequency = 20000.0f;
    m_lowPassSet.mix = 0.0f;
    m_lowPassSet.q = kResonance;
    m_highPassSet.filter_type = filter_spec::kHighPass;
    m_highPassSet.frequency = 20.0f;
    m_highPassSet.mix = 0.0f;
    m_highPassSet.q = kResonance;
    effects_utils::LogSpacedTable(m_lowPassTable, 80.0, 17000.0);
    effects_utils::LogSpacedTable(m_highPassTable, 60.0, 17000.0);
    HandOver(m_lowPass1, m_lowPassSet);
    HandOver(m_lowPass2, m_lowPassSet);
    HandOver(m_highPass1, m_highPassSet);
    HandOver(m_highPass2, m_highPassSet);
}

// Between 80 and 120 Hz the value rises linearly: 100 Hz gives 0.4 + 0.98 * 20 / 40 = 0.89.
float CDJFilterSet::LowPassResonance(double c)
{
    double q;
    if (c <= 80.0)
        q = kFlatResonance;
    else if (c < 120.0)
        q = kFlatResonance + 0.98 * (c - 80.0) / 40.0;
    else
        q = kResonance;
    return static_cast<float>(std::clamp(q, 0.01, 100.0));
}

void CDJFilterSet::SetPosition(float x)
{
    float y = 2.0f * x;
    // Written as a negated range test so that NaN, which fails both comparisons, is turned away
    // too.
    if (!(y >= 0.0f && y <= 2.0f))
        return;
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (y < 1.0f) {
        // A knob at 0.25 gives y = 0.5, and 63.5 truncates to table entry 63.
        int i = static_cast<int>(y * 127.0f) & 127;
        m_lowPassSet.frequency = LimitCutoff(m_lowPassTable[i]);
        if (y >= 0.9f) {
            // The low-pass fades out towards the centre: y = 0.95 gives a mix of about 0.5. The
            // high-pass side starts from mix 0, so the two sides meet without a jump.
            m_lowPassSet.mix = 1.0f - (y - 0.9f) / 0.1f;
            m_highPassSet.mix = 0.0f;
        } else {
            m_lowPassSet.mix = 1.0f;
        }
        // The idle high-pass waits at the bottom of its sweep, where the other branch begins at y2
        // = 0.
        m_highPassSet.frequency = LimitCutoff(m_highPassTable[0]);
        m_lowPassSet.q = LowPassResonance(m_lowPassSet.frequency);
    } else {
        float y2 = y - 1.0f;
        int i = static_cast<int>(y2 * 127.0f) & 127;
        m_highPassSet.frequency = LimitCutoff(m_highPassTable[i]);
        if (y2 <= 0.1f) {
            m_highPassSet.mix = 1.0f - (0.1f - y2) / 0.1f;
            m_lowPassSet.mix = 0.0f;
        } else {
            m_highPassSet.mix = 1.0f;
        }
        m_highPassSet.q = m_highPassSet.frequency > 15000.0f ? kFlatResonance : kResonance;
    }
    m_position.store(y / 2.0f, std::memory_order_relaxed);
    HandOver(m_lowPass1, m_lowPassSet);
    HandOver(m_lowPass2, m_lowPassSet);
    HandOver(m_highPass1, m_highPassSet);
    HandOver(m_highPass2, m_highPassSet);
}

filter_spec CDJFilterSet::GetLowPassSpec()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    return m_lowPassSet;
}

filter_spec CDJFilterSet::GetHighPassSpec()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    return m_highPassSet;
}

// ---- Audio thread

void CDJFilterSet::Process(float* block, int count) noexcept
{
    if (!block || count <= 0)
        return;
    // Both positions are read once, so all pieces of a long block agree on whether the centre was
    // crossed.
    const float previous = m_previousPosition;
    const float position = m_position.load(std::memory_order_relaxed);
    while (count > 0) {
        int n = std::min(count, kMaxSamples);
        ProcessPiece(block, n, n == count, previous, position);
        block += n;
        count -= n;
    }
    m_previousPosition = position;
}

void CDJFilterSet::ProcessPiece(float* block, int m, bool last, float previous, float position) noexcept
{
    const bool wasLowPass = previous < 0.5f;
    const bool crossing = wasLowPass != (position < 0.5f);
    // Each side filters its own copy in place, so both start from the same input.
    std::memcpy(m_lowCopy, block, sizeof(float) * static_cast<size_t>(m));
    std::memcpy(m_highCopy, block, sizeof(float) * static_cast<size_t>(m));
    if (wasLowPass || crossing)
        stereo_filter::process_cascade(m_lowPass1, m_lowPass2, m_lowCopy, m);
    if (!wasLowPass || crossing)
        stereo_filter::process_cascade(m_highPass1, m_highPass2, m_highCopy, m);
    const float* from = wasLowPass ? m_lowCopy : m_highCopy;
    const float* to = wasLowPass ? m_highCopy : m_lowCopy;
    std::memcpy(block, from, sizeof(float) * static_cast<size_t>(m));
    // Earlier pieces of a crossing block keep the old side's sound, but the new side's filters
    // have already run on them and built up their state before the fade.
    if (!crossing || !last)
        return;
    // For m = 1024 the fade starts at sample 897 and c falls by 1/127 per sample; a piece shorter
    // than the fade length fades over its whole length.
    int start = std::max(0, m - kCrossingFadeSamples);
    float step = 1.0f / static_cast<float>(m - start);
    float c = 1.0f;
    for (int i = start; i < m; ++i) {
        block[i] = from[i] * c + to[i] * (1.0f - c);
        c -= step;
    }
}
