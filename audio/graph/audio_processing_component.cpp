/*
 * Runs one audio block at a time through a processing step and keeps stereo peak meters of the
 * result. Peaks are stored as squared amplitudes in atomics, one pair per reader, so the audio
 * thread raises them while a reader takes and clears its own pair. Metering stays off until the
 * first valid peak read. The flags and peaks use relaxed ordering, so no other data may be
 * published through them.
 */
#include "audio/graph/audio_processing_component.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "foundation/wstr.h"

CAudioProcessingComponent::~CAudioProcessingComponent() { delete[] m_name; }

void CAudioProcessingComponent::SetName(const char16_t* name)
{
    // Copy before freeing, so `name` may point into the current name.
    char16_t* copy = WStrDup(name);
    delete[] m_name;
    m_name = copy;
}

void CAudioProcessingComponent::SetBypass(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }

bool CAudioProcessingComponent::IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }

void CAudioProcessingComponent::SetPassThrough(bool passThrough)
{
    m_passThrough.store(passThrough, std::memory_order_relaxed);
}

namespace {

constexpr float kLargestSquare = std::numeric_limits<float>::max();

float PeakToDB(float squared)
{
    if (squared <= kPeakSilence)
        return squared;
    // The input is already squared, hence 10 rather than 20: amplitude 0.5 is stored as 0.25 and
    // reads about -6 dB.
    return 10.0f * std::log10(squared);
}

// Raises the stored peak to `value` unless a larger one is already there (or the GUI reset it meanwhile,
// in which case the new value simply lands on the reset field).
void RaisePeak(std::atomic<float>& peak, float value) noexcept
{
    float stored = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `stored`, so the loop ends once a peak at least as large is there.
    while (value > stored && !peak.compare_exchange_weak(stored, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

// Channel 2 gives the louder of left and right. Reading clears what it reads, so channel 2 empties
// both slots of this reader but leaves other readers' peaks alone.
float CAudioProcessingComponent::ReadPeakDB(int channel, int reader)
{
    if (channel < 0 || channel > 2 || reader < 0 || reader >= kPeakReaderCount)
        return kPeakNothing;
    m_metering.store(true, std::memory_order_relaxed);
    std::atomic<float>* peaks = m_peaks[reader];
    if (channel < 2)
        return PeakToDB(peaks[channel].exchange(kPeakNothing, std::memory_order_relaxed));
    float left = PeakToDB(peaks[0].exchange(kPeakNothing, std::memory_order_relaxed));
    float right = PeakToDB(peaks[1].exchange(kPeakNothing, std::memory_order_relaxed));
    return left > right ? left : right;
}

void CAudioProcessingComponent::ResetPeaks()
{
    for (auto& peaks : m_peaks)
        for (auto& peak : peaks)
            peak.store(kPeakNothing, std::memory_order_relaxed);
}

// ---- Audio thread ----

void CAudioProcessingComponent::MeasurePeaks(const float* block, int frames) noexcept
{
    float left = 0.0f;
    float right = 0.0f;
    for (int i = 0; i < frames; ++i) {
        float l = block[2 * i] * block[2 * i];
        float r = block[2 * i + 1] * block[2 * i + 1];
        // A sample that is not a finite number (NaN fails every comparison) moves no meter.
        left = l > left && l <= kLargestSquare ? l : left;
        right = r > right && r <= kLargestSquare ? r : right;
    }
    for (auto& peaks : m_peaks) {
        // An exact zero has no logarithm, so it is stored as the silence marker.
        RaisePeak(peaks[0], left == 0.0f ? kPeakSilence : left);
        RaisePeak(peaks[1], right == 0.0f ? kPeakSilence : right);
    }
}

float* CAudioProcessingComponent::Process(float* block, int frames) noexcept
{
    float* result = IsPassThrough() ? block : ProcessBuffer(block, frames);
    if (m_metering.load(std::memory_order_relaxed) && result)
        MeasurePeaks(result, frames);
    // Bypass discards the result only after processing and metering, so the meters still follow
    // the processed signal.
    return IsBypassed() ? block : result;
}

void CAudioProcessingComponent::MeasureSilence() noexcept
{
    for (auto& peaks : m_peaks) {
        RaisePeak(peaks[0], kPeakSilence);
        RaisePeak(peaks[1], kPeakSilence);
    }
}

bool CAudioProcessingComponent::IsAtRest(int frames) const noexcept
{
    return IsPassThrough() || IsBufferAtRest(frames);
}

void CAudioProcessingComponent::Rest(int frames) noexcept
{
    if (!IsPassThrough())
        RestBuffer(frames);
    if (m_metering.load(std::memory_order_relaxed))
        MeasureSilence();
}

// An empty non-null buffer counts as silent, a null one does not.
bool IsDigitalSilence(const float* data, int count) noexcept
{
    if (!data)
        return false;
    // Bits, not values: -0.0 is not the silence a skipped render leaves.
    uint32_t any = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, data + i, sizeof bits);
        any |= bits;
    }
    return any == 0;
}
