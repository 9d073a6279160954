/*
 * Measures a tempo from the times between taps. The first tap clears the old measurement, the
 * second picks a folding window and starts the task, and each later one adds a folded tempo to a
 * ring and refreshes the average. Run polls the time since the last tap and returns the state to
 * idle, which makes the next tap begin afresh.
 */
#include "audio/tap_tempo_control.h"

#include "foundation/clock.h"

CTapTempoControl::CTapTempoControl() = default;

CTapTempoControl::~CTapTempoControl() { Stop(false); }

void CTapTempoControl::ResetAll()
{
    m_state = 0;
    m_lastTap = 0;
    m_lastTapForStop = 0;
    m_average = 0.0;
    m_interval = 0.0;
    m_windowHigh = 0.0;
    m_windowLow = 0.0;
    m_valid = 0;
    m_ringIndex = 0;
    m_averagedTaps = 0;
    for (float& entry : m_ring)
        entry = 0.0f;
    m_enabled = true;
}

void CTapTempoControl::Tap()
{
    uint32_t now = GetMilliseconds();
    if (m_state == 0) {
        ResetAll();
        m_lastTap = now;
        m_state = 1;
        return;
    }
    m_lastTapForStop = now;
    m_interval = static_cast<double>(MillisecondsBetween(m_lastTap, now));
    m_lastTap = now;
    if (m_state == 1) {
        // The first interval only chooses the folding window.
        if (m_interval <= 400.0) {
            m_windowHigh = 500.0;
            m_windowLow = 250.0;
        } else if (m_interval < 600.0) {
            m_windowHigh = 750.0;
            m_windowLow = 375.0;
        } else if (m_interval < 800.0) {
            m_windowHigh = 1000.0;
            m_windowLow = 500.0;
        } else {
            m_windowHigh = 1500.0;
            m_windowLow = 750.0;
        }
        Start();
        m_state = 2;
        return;
    }
    // An interval of 0 would also keep the doubling loop below from ending.
    if (m_interval < 1.0)
        return;  // two taps within one millisecond: only the times move
    // In the 375 to 750 window, 1000 ms halves to 500 and 250 ms doubles to 500, both 120 BPM. The
    // high edge is twice the low one, so neither loop undoes the other.
    while (m_interval > m_windowHigh)
        m_interval *= 0.5;
    while (m_interval <= m_windowLow)
        m_interval *= 2.0;
    m_ring[m_ringIndex] = static_cast<float>(60000.0 / m_interval);
    m_ringIndex = (m_ringIndex + 1) % kRingSize;
    float sum = 0.0f;
    // Here m_valid is the index of the last filled entry, hence the + 1 in the divisor; it stays
    // at 9 once the ring is full.
    for (int i = 0; i <= m_valid; ++i)
        sum += m_ring[i];
    m_average = static_cast<double>(sum) / static_cast<double>(m_valid + 1);
    if (m_valid <= kRingSize - 2)
        ++m_valid;
    ++m_averagedTaps;
}

float CTapTempoControl::GetPriority(uint32_t) { return m_enabled && m_state != 0 ? 1.0f : 0.0f; }

void CTapTempoControl::Run()
{
    if (!m_enabled || m_state != 2 || !(m_average > 0.0))
        return;
    // At 120 BPM a beat is 500 ms, so the limit is 2500 ms.
    uint32_t limit = static_cast<uint32_t>(static_cast<int>(60000.0 / m_average * 5.0));
    if (MillisecondsBetween(m_lastTapForStop, GetMilliseconds()) > limit) {
        m_state = 0;
        Stop(false);
    }
}
