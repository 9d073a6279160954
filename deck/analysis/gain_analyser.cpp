#include "deck/analysis/gain_analyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct RateEntry {
    int32_t rate;
    int32_t windowFrames;
};
constexpr RateEntry kRates[CGainAnalyser::kRateCount] = {
    {48000, 2400}, {44100, 2205}, {32000, 1600}, {24000, 1200}, {22050, 1103},
    {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400},
};

#include "deck/analysis/gain_filter_tables.inc"

// Windows whose mean level lies below this are digital silence or as good as: a song that is
// silent at its loudest gets no automatic gain rather than +80 dB.
constexpr double kSilenceFloorDb = -80.0;
// More windows than this (over a week of audio) are not measured.
constexpr double kMaxWindows = 16.0e6;

inline float Flush(float s) { return (s + 1e-20f) - 1e-20f; }

// One output sample of a stage: b0 x[i] + sum over k of (b_k x[i-k] - a_k y[i-k]), summed in that order;
// `x` and `y` point at sample i, and c holds b0, a1, b1, a2, b2, ...
template <int Order>
inline float StageSample(const float* x, const float* y, const float* c)
{
    float sum = x[0] * c[0];
    for (int k = 1; k <= Order; ++k)
        sum += x[-k] * c[2 * k] - y[-k] * c[2 * k - 1];
    return Flush(sum);
}

// Both stages over both channels, sample by sample: the four recursions are independent of each other,
// so the processor works on them side by side instead of waiting on one. Each buffer starts kHistory
// samples before the block.
void FilterStereo(float* const* buffers, int32_t frames, const float* yule, const float* butter)
{
    float* inL = buffers[0] + CGainAnalyser::kHistory;
    float* inR = buffers[1] + CGainAnalyser::kHistory;
    float* midL = buffers[2] + CGainAnalyser::kHistory;
    float* midR = buffers[3] + CGainAnalyser::kHistory;
    float* outL = buffers[4] + CGainAnalyser::kHistory;
    float* outR = buffers[5] + CGainAnalyser::kHistory;
    for (int32_t i = 0; i < frames; ++i) {
        midL[i] = StageSample<10>(inL + i, midL + i, yule);
        midR[i] = StageSample<10>(inR + i, midR + i, yule);
        outL[i] = StageSample<2>(midL + i, outL + i, butter);
        outR[i] = StageSample<2>(midR + i, outR + i, butter);
    }
}

}  // namespace

CGainAnalyser::~CGainAnalyser()
{
    FreeBuffers();
    delete[] m_windowValues;
}

void CGainAnalyser::FreeBuffers()
{
    for (float*& buffer : m_buffers) {
        delete[] buffer;
        buffer = nullptr;
    }
    m_bufferFrames = 0;
}

int CGainAnalyser::RateIndex(double rate)
{
    if (!(rate > 0.0) || !(rate < 1.0e9))
        return -1;
    const int32_t r = int32_t(rate);
    for (int i = 0; i < kRateCount; ++i) {
        if (kRates[i].rate == r)
            return i;
    }
    return -1;
}

const float* CGainAnalyser::YuleCoefficients(int rateIndex)
{
    return rateIndex >= 0 && rateIndex < kRateCount ? kYule[rateIndex] : nullptr;
}

const float* CGainAnalyser::ButterCoefficients(int rateIndex)
{
    return rateIndex >= 0 && rateIndex < kRateCount ? kButter[rateIndex] : nullptr;
}

void CGainAnalyser::Init(double rate, double sampleCount, int32_t maxFrames)
{
    if (m_initialised)
        return;
    m_sumSquares = 0.0;
    m_samplesInWindow = 0;
    m_windowCount = 0;
    m_blocksAdded = 0;
    m_windowFrames = 2205;
    m_unsupportedRate = false;
    const int index = RateIndex(rate);
    if (index < 0) {
        m_unsupportedRate = true;
    } else {
        m_rateIndex = index;
        m_windowFrames = kRates[index].windowFrames;
    }
    const double capacity = std::isfinite(sampleCount) ? std::trunc(sampleCount / m_windowFrames + 5.0) : 0.0;
    if (!(sampleCount >= 1.0) || maxFrames <= 0 || !(capacity > 0.0) || capacity > kMaxWindows || m_unsupportedRate)
        return;
    if (!m_windowValues || m_windowCapacity != int32_t(capacity)) {
        delete[] m_windowValues;
        m_windowCapacity = int32_t(capacity);
        m_windowValues = new double[size_t(m_windowCapacity)];
    }
    if (m_bufferFrames != maxFrames) {
        FreeBuffers();
        for (float*& buffer : m_buffers)
            buffer = new float[size_t(maxFrames) + kHistory];
        m_bufferFrames = maxFrames;
    }
    for (float* buffer : m_buffers)
        std::fill(buffer, buffer + kHistory, 0.0f);
    m_maxFrames = maxFrames;
    m_initialised = true;
}

void CGainAnalyser::AddBlock(const float* left, const float* right, int32_t frames)
{
    if (!m_initialised || !left || !right || m_unsupportedRate)
        return;
    ++m_blocksAdded;
    if (frames > m_maxFrames) {
        m_initialised = false;
        return;
    }
    if (frames <= 0)
        return;
    const float* yule = kYule[m_rateIndex];
    const float* butter = kButter[m_rateIndex];
    float* inLeft = m_buffers[0] + kHistory;
    float* inRight = m_buffers[1] + kHistory;
    for (int32_t i = 0; i < frames; ++i) {
        inLeft[i] = Flush(left[i]);
        inRight[i] = Flush(right[i]);
    }
    FilterStereo(m_buffers, frames, yule, butter);
    const float* outLeft = m_buffers[4] + kHistory;
    const float* outRight = m_buffers[5] + kHistory;
    for (int32_t i = 0; i < frames; ++i) {
        m_sumSquares += double(outLeft[i]) * outLeft[i];
        m_sumSquares += double(outRight[i]) * outRight[i];
        m_samplesInWindow += 2;
        if (m_samplesInWindow >= 2 * m_windowFrames && m_windowCount < m_windowCapacity - 1) {
            m_windowValues[m_windowCount++] = m_sumSquares / m_samplesInWindow;
            m_sumSquares = 0.0;
            m_samplesInWindow = 0;
        }
    }
    // The last samples of each buffer become the history of the next block.
    for (float* buffer : m_buffers)
        memmove(buffer, buffer + frames, sizeof(float) * kHistory);
}

double CGainAnalyser::GetResult()
{
    if (!m_initialised || m_blocksAdded == 0 || m_unsupportedRate || m_windowCount >= m_windowCapacity)
        return 0.0;
    const int32_t n = m_windowCount;
    std::sort(m_windowValues, m_windowValues + n);
    const int32_t i = int32_t(0.95 * n);
    if (!(0.96 * n > i))
        return 0.0;
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t k = i; k < n && (k == i || k < 0.96 * n); ++k) {
        sum += 10.0 * std::log10(m_windowValues[k] + 1e-10);
        ++count;
    }
    const double mean = sum / count;
    if (mean < kSilenceFloorDb)
        return 0.0;
    return -18.0 - mean;
}

bool CGainAnalyser::IsSilent() const
{
    for (int32_t k = 0; k < m_windowCount; ++k) {
        if (10.0 * std::log10(m_windowValues[k] + 1e-10) >= kSilenceFloorDb)
            return false;
    }
    return true;
}
