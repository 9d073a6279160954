/*
 * Turns a song's audio into one of 24 keys in two phases. While the song streams in, AddBlock
 * mixes to mono and PushSample filters, decimates and fills a frame; each full frame goes through
 * AnalyseFrame, which adds one normalised spectrum to a profile in tenths of a semitone, all
 * octaves folded together. Detect then folds that profile into twelve classes and picks the
 * best-matching key. The FFT tables must exist before Init, and samples are ignored until Init has
 * succeeded. Reset is needed between songs, since Init does nothing while initialised.
 */
#include "deck/analysis/key_detector.h"

#include "foundation/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTargetRate = 11025.0;
constexpr double kLowestHz = 52.0;
constexpr double kHighestHz = 2100.0;
// A frame whose mean square lies below this (-70 dBFS) is silent.
constexpr double kSilentMeanSquare = 1.0e-7;
// The summed chroma's standard deviation over its mean: below this there is no tonal centre.
constexpr double kMinContrast = 0.1;
// The starting score in Detect: a key has to beat it, so a chroma that resembles no profile gives
// no key.
constexpr double kMinCorrelation = 0.35;

// Temperley's (Kostka-Payne) key profiles, tonic first.
constexpr double kMajorProfile[12] = {0.748, 0.060, 0.488, 0.082, 0.670, 0.460,
                                      0.096, 0.715, 0.104, 0.366, 0.057, 0.400};
constexpr double kMinorProfile[12] = {0.712, 0.084, 0.474, 0.618, 0.049, 0.460,
                                      0.105, 0.747, 0.404, 0.067, 0.133, 0.330};

constexpr const char16_t* kKeyNames[24] = {
    u"C",  u"Db",  u"D",  u"Eb",  u"E",  u"F",  u"F#",  u"G",  u"Ab",  u"A",  u"Bb",  u"B",
    u"Cm", u"C#m", u"Dm", u"Ebm", u"Em", u"Fm", u"F#m", u"Gm", u"G#m", u"Am", u"Bbm", u"Bm",
};

// Pearson correlation of the chroma with the profile rotated to `tonic`. For G (7), class 7 reads
// profile[0] and class 2 (D) reads profile[(2 - 7 + 12) % 12] = profile[7], the fifth. Removing
// the means and dividing by both spreads makes the chroma's overall level irrelevant; a flat
// chroma has no spread and gives 0 instead of a division by zero.
double Correlation(const double* chroma, const double* profile, int tonic)
{
    double mx = 0.0, mp = 0.0;
    for (int i = 0; i < 12; ++i) {
        mx += chroma[i];
        mp += profile[i];
    }
    mx /= 12.0;
    mp /= 12.0;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int pc = 0; pc < 12; ++pc) {
        const double x = chroma[pc] - mx;
        const double y = profile[(pc - tonic + 12) % 12] - mp;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

}  // namespace

CKeyDetector::~CKeyDetector() { FreeBuffers(); }

void CKeyDetector::PrepareTables() { FFTInitTables(kFftLog2); }

const char16_t* CKeyDetector::KeyName(int key) { return key >= 0 && key < 24 ? kKeyNames[key] : nullptr; }

void CKeyDetector::FreeBuffers()
{
    delete[] m_coefficients;
    delete[] m_history;
    delete[] m_frame;
    delete[] m_window;
    delete[] m_work;
    delete[] m_binFine;
    m_coefficients = m_history = m_frame = m_window = m_work = nullptr;
    m_binFine = nullptr;
}

// Keeps the buffers; Init frees and rebuilds them, which also clears the filter history and the
// frame.
void CKeyDetector::Reset()
{
    m_initialised = false;
    m_phase = 0;
    m_historyPos = 0;
    m_fill = 0;
    std::fill(m_chroma, m_chroma + 12, 0.0);
    std::fill(m_fine, m_fine + kFineBins, 0.0);
    m_tuning = 0.0;
    m_framesCounted = 0;
    m_framesSeen = 0;
}

void CKeyDetector::Init(double rate)
{
    if (m_initialised)
        return;
    Reset();
    if (!(rate >= 4000.0 && rate <= 400000.0) || !FFTHasTables(kFftLog2))
        return;
    FreeBuffers();
    // 44100 Hz gives 4 and 11025 Hz, 48000 Hz gives 4 and 12000 Hz, and 8000 Hz stays as it is.
    // The 1e-9 keeps a quotient just below a whole number from losing a step.
    m_decimation = std::max(1, int(rate / kTargetRate + 1e-9));
    m_outRate = rate / m_decimation;

    // Hann-windowed sinc low-pass at 0.3 of the decimated rate, evaluated only at the kept samples.
    m_taps = m_decimation > 1 ? 8 * m_decimation + 1 : 1;
    m_coefficients = new float[size_t(m_taps)];
    if (m_taps == 1) {
        m_coefficients[0] = 1.0f;
    } else {
        // A fraction of the input rate: 0.075 at decimation 4, or 3307.5 Hz of 44100, above the
        // highest pitch used and below half the decimated rate (5512.5 Hz).
        const double cutoff = 0.3 / m_decimation;
        const int half = m_taps / 2;
        double sum = 0.0;
        for (int i = 0; i < m_taps; ++i) {
            const double x = i - half;
            const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 1) / (m_taps + 1));
            m_coefficients[i] = float(sinc * hann);
            sum += sinc * hann;
        }
        for (int i = 0; i < m_taps; ++i)
            m_coefficients[i] = float(m_coefficients[i] / sum);
    }
    m_history = new float[size_t(2 * m_taps)]();

    m_frame = new float[kFrame]();
    m_work = new float[kFrame]();
    m_window = new float[kFrame];
    for (int i = 0; i < kFrame; ++i)
        m_window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrame));

    const double binHz = m_outRate / kFrame;
    m_firstBin = std::max(1, int(std::ceil(kLowestHz / binHz)));
    // At 11025 Hz a bin is 1.346 Hz wide, so bins 39 to 1560 are used. The 0.45 limit matters at
    // low rates: at 4000 Hz it stops at 1800 Hz.
    const int lastBin = std::min(kFrame / 2 - 1, int(std::floor(std::min(kHighestHz, m_outRate * 0.45) / binHz)));
    m_binCount = std::max(0, lastBin - m_firstBin + 1);
    std::fill(m_fineWeight, m_fineWeight + kFineBins, 0.0);
    m_binFine = new int16_t[size_t(std::max(1, m_binCount))];
    for (int i = 0; i < m_binCount; ++i) {
        const double hz = (m_firstBin + i) * binHz;
        const double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
        // A = 440 Hz has midi 69, so 690 % 120 = 90: class 9 counted from C = 0.
        const int fine = int(std::lround(midi * kSteps)) % kFineBins;
        m_binFine[i] = int16_t(fine < 0 ? fine + kFineBins : fine);
        m_fineWeight[m_binFine[i]] += 1.0;
    }
    m_initialised = true;
}

void CKeyDetector::AddBlock(const float* left, const float* right, int32_t frames)
{
    if (!m_initialised || !left || !right)
        return;
    for (int32_t i = 0; i < frames; ++i) {
        float mono = 0.5f * (left[i] + right[i]);
        // A single NaN or infinity would spoil the sums of every frame it falls into.
        if (!std::isfinite(mono))
            mono = 0.0f;
        PushSample(mono);
    }
}

void CKeyDetector::PushSample(float mono)
{
    // Each input goes in twice, so the last m_taps inputs are always one straight run.
    m_history[m_historyPos] = mono;
    m_history[m_historyPos + m_taps] = mono;
    m_historyPos = m_historyPos + 1 == m_taps ? 0 : m_historyPos + 1;
    if (++m_phase < m_decimation)
        return;
    m_phase = 0;
    // m_historyPos now points at the oldest input. With 33 taps, an input written at 5 and 38
    // moves it to 6, and 6..38 runs from oldest to newest.
    const float* run = m_history + m_historyPos;
    float out = 0.0f;
    for (int i = 0; i < m_taps; ++i)
        out += run[i] * m_coefficients[i];
    m_frame[m_fill++] = out;
    // The second half of this frame becomes the first half of the next, so the first spectrum
    // takes 8192 decimated samples and each later one 4096.
    if (m_fill == kFrame) {
        AnalyseFrame();
        std::memmove(m_frame, m_frame + kHop, sizeof(float) * size_t(kFrame - kHop));
        m_fill = kFrame - kHop;
    }
}

void CKeyDetector::AnalyseFrame()
{
    ++m_framesSeen;
    double meanSquare = 0.0;
    for (int i = 0; i < kFrame; ++i) {
        meanSquare += double(m_frame[i]) * m_frame[i];
        m_work[i] = m_frame[i] * m_window[i];
    }
    if (meanSquare / kFrame < kSilentMeanSquare)
        return;
    FFTRealForward(m_work, kFftLog2, 1);
    double fine[kFineBins] = {};
    for (int i = 0; i < m_binCount; ++i) {
        const int k = m_firstBin + i;
        const double re = m_work[2 * k], im = m_work[2 * k + 1];
        fine[m_binFine[i]] += std::sqrt(re * re + im * im);
    }
    // Each fine bin by the number of FFT bins it gathers, so that a flat spectrum gives a flat profile.
    double total = 0.0;
    for (int f = 0; f < kFineBins; ++f) {
        fine[f] = m_fineWeight[f] > 0.0 ? fine[f] / m_fineWeight[f] : 0.0;
        total += fine[f];
    }
    if (!(total > 0.0) || !std::isfinite(total))
        return;
    for (int f = 0; f < kFineBins; ++f)
        m_fine[f] += fine[f] / total;
    ++m_framesCounted;
}

void CKeyDetector::FoldChroma()
{
    // The tuning: the weighted circular mean of where the energy lies between two semitones. A flat
    // profile (no evidence either way) is taken as in tune.
    double re = 0.0, im = 0.0, sum = 0.0;
    for (int f = 0; f < kFineBins; ++f) {
        const double angle = 2.0 * M_PI * (f % kSteps) / kSteps;
        re += m_fine[f] * std::cos(angle);
        im += m_fine[f] * std::sin(angle);
        sum += m_fine[f];
    }
    // Averaged as angles because 9 tenths lies next to 0, not far above it: energy all at 9 tenths
    // has the angle 324 degrees, which atan2 gives as -36, a tuning of -0.1.
    m_tuning = sum > 0.0 && std::hypot(re, im) > 0.02 * sum ? std::atan2(im, re) / (2.0 * M_PI) : 0.0;
    // Each fine bin goes to the semitone nearest to it after the tuning, weighted by its closeness.
    std::fill(m_chroma, m_chroma + 12, 0.0);
    for (int f = 0; f < kFineBins; ++f) {
        const double semitones = double(f) / kSteps - m_tuning;
        const double nearest = std::round(semitones);
        const double c = std::cos(M_PI * (semitones - nearest));
        // The squared cosine falls from 1 on the semitone to 0 halfway between two; 0.3 away
        // counts 0.35. `nearest` can reach -1 or 12 at the ends of the octave, hence the double
        // modulo.
        m_chroma[((int(nearest) % 12) + 12) % 12] += c * c * m_fine[f];
    }
}

int CKeyDetector::Detect()
{
    if (!m_initialised || m_framesCounted == 0)
        return kNoKey;
    FoldChroma();
    double mean = 0.0;
    for (double v : m_chroma)
        mean += v;
    mean /= 12.0;
    double variance = 0.0;
    for (double v : m_chroma)
        variance += (v - mean) * (v - mean);
    variance /= 12.0;
    if (!(mean > 0.0) || std::sqrt(variance) / mean < kMinContrast)
        return kNoKey;
    int best = kNoKey;
    double bestScore = kMinCorrelation;
    for (int tonic = 0; tonic < 12; ++tonic) {
        const double major = Correlation(m_chroma, kMajorProfile, tonic);
        const double minor = Correlation(m_chroma, kMinorProfile, tonic);
        // Strictly greater, so on equal scores the earlier candidate stays: the lower tonic, and
        // major before minor.
        if (major > bestScore) {
            bestScore = major;
            best = tonic;
        }
        if (minor > bestScore) {
            bestScore = minor;
            best = 12 + tonic;
        }
    }
    return best;
}
