#include "deck/analysis/bpm_detector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kFirstPeakDistance = 37;
constexpr int kLastPeakDistance = 822;
constexpr int kPeakNeighbourhood = 30;
constexpr int kMergeDistance = 15;
constexpr float kShortestBar = 411.0f;
// The bar candidate is checked against the beat: the strongest peak of a beat or shorter (up to the beat
// of the shortest bar, with the peaks' tolerance) and those at least this part as strong; a bar that is
// no power-of-two multiple of any of them (within the tolerance) is a beat count the song does not have.
constexpr float kBeatPeakShare = 0.8f;
constexpr double kBarTolerance = 0.02;
// Telling a fast song read at half its tempo. Onsets are taken as hits: a run of onset sub-blocks is one
// hit whose flux is the sum over the run, so a hit counts the same wherever it falls on the sub-blocks.
// A strong hit: at least this part of the song's strongest; a bright one: a strong hit with at least this
// part of its strength above the kick's bands (from band 3, 689 Hz). An even pulse: strong hits halfway
// between the beats at least this part as often as on them. A backbeat on every beat: bright hits recur
// after one beat at least this part as much as after two, with strong hits half a beat from them at
// least this part as much as one beat away. A kick: a hit whose flux in the lowest band (below about
// 170 Hz) is at least this part of that of the loud ones (the 75th percentile); a kick on every beat of
// the fast tempo: this part of the kicks are followed by another half a beat later. Hits closer than the
// tolerance (in sub-blocks, about 17 ms; 21 ms for kicks, which players shift) to a distance count at it.
// The fewest hits, and bright hits, kicks or strong hits of an even pulse, that can tell.
constexpr float kStrongOnset = 0.3f;
constexpr float kBrightShare = 0.5f;
constexpr int kFirstHighBand = 3;
constexpr int kLowBands = 1;
constexpr double kLoudKickRank = 0.75;
constexpr float kKickLevel = 0.25f;
constexpr double kKickOnHalfBeats = 0.6;
constexpr double kKickTolerance = 5.0;
constexpr double kBackbeatEveryBeat = 0.7;
constexpr double kHalfwayPulse = 0.1;
constexpr double kEvenPulse = 0.55;
constexpr double kPairTolerance = 4.0;
constexpr int kFastTempoOnsets = 32;
constexpr int kFastTempoBrightOnsets = 8;
// Telling a shuffle read at three quarters of its tempo: the strong onsets gather at one phase of the beat
// of four thirds of the tempo by at least this part of them more than at one phase of its own beat,
// counted in windows of this many beats.
constexpr double kShuffleGain = 0.25;
constexpr double kShuffleWindowBeats = 16.0;

struct Range {
    double low, high;
};
constexpr Range kRanges[6] = {{39.5, 185.5}, {57.5, 115.5}, {67.5, 135.5}, {77.5, 155.5}, {87.5, 175.5}, {97.5, 195.5}};

int PopCount(uint16_t v) { return __builtin_popcount(v); }

}  // namespace

CBPMDetector::CBPMDetector()
    : m_onsetSubBlock(new int32_t[kMaxOnsets]), m_hitStrength(new float[kMaxOnsets]), m_hitHigh(new float[kMaxOnsets]),
      m_hitLow(new float[kMaxOnsets])
{
}

CBPMDetector::~CBPMDetector()
{
    delete[] m_pattern;
    delete[] m_onsetSubBlock;
    delete[] m_hitHigh;
    delete[] m_hitLow;
    delete[] m_hitStrength;
}

void CBPMDetector::Init(int32_t rate, int32_t sampleCount, float rps)
{
    if (m_initialised)
        return;
    m_blocksAdded = 0;
    m_sinceLastOnset = 0;
    m_patternIndex = -1;
    m_votes = 0;
    m_onsetCount = 0;
    m_runStart = -1;
    std::fill(m_runFlux, m_runFlux + kFluxBands, 0.0f);
    m_subBlockCount = 0;
    m_peakCount = 0;
    m_seconds = rate > 0 && sampleCount > 0 ? sampleCount / rate : 0;
    if (m_seconds < 1 || m_seconds > kMaxSeconds || !(rps > 0.0f))
        return;
    if (!m_pattern || m_patternSeconds != m_seconds) {
        delete[] m_pattern;
        m_pattern = new PatternEntry[size_t(m_seconds) * kPatternPerSecond];
        m_patternSeconds = m_seconds;
    }
    std::fill(m_histogram, m_histogram + kHistogramSize, 0);
    m_rps = rps;
    m_initialised = true;
}

void CBPMDetector::AddBlock(const COnsetRecord* records, int count)
{
    if (!m_initialised || !records)
        return;
    ++m_blocksAdded;
    const int32_t patternSize = m_seconds * kPatternPerSecond;
    for (int r = 0; r < count; ++r) {
        const COnsetRecord& record = records[r];
        ++m_sinceLastOnset;
        if (!record.onset) {
            ++m_subBlockCount;
            continue;
        }
        const bool continues = m_sinceLastOnset == 1 && m_runStart >= 0;
        if (!continues)
            CloseRun();
        if (m_onsetCount < kMaxOnsets) {
            m_onsetSubBlock[m_onsetCount] = m_subBlockCount;
            m_hitStrength[m_onsetCount] = m_hitHigh[m_onsetCount] = m_hitLow[m_onsetCount] = 0.0f;
            if (!continues)
                m_runStart = m_onsetCount;
            ++m_onsetCount;
        }
        if (m_runStart >= 0) {
            for (int j = 0; j < kBands; ++j) {
                m_runFlux[j] += record.fluxLeft[j];
                m_runFlux[j + kBands] += record.fluxRight[j];
            }
        }
        if (m_patternIndex == -1) {
            // The song's first onset only starts the count.
            m_sinceLastOnset = 0;
            m_patternIndex = 0;
            ++m_subBlockCount;
            continue;
        }
        if (m_patternIndex >= patternSize)
            return;
        uint16_t bands = 0;
        for (int j = 0; j < kBands; ++j) {
            if (record.fluxLeft[j] > 0.0f)
                bands |= uint16_t(1u << j);
            if (record.fluxRight[j] > 0.0f)
                bands |= uint16_t(1u << (j + kBands));
        }
        const int32_t e = m_patternIndex;
        m_pattern[e].interval = m_sinceLastOnset;
        m_pattern[e].bands = bands;
        int32_t distance = m_sinceLastOnset;
        if (e > 0 && distance < kHistogramSize) {
            // Each earlier onset votes at its distance to this one, with the bands this onset shares
            // with the onset that follows it.
            for (int32_t k = e; k >= 1; --k) {
                int votes = PopCount(uint16_t(bands & m_pattern[k].bands));
                m_histogram[distance] += votes;
                m_votes += votes;
                distance += m_pattern[k - 1].interval;
                if (distance >= kHistogramSize)
                    break;
            }
        }
        m_sinceLastOnset = 0;
        ++m_patternIndex;
        ++m_subBlockCount;
    }
}

void CBPMDetector::CloseRun()
{
    if (m_runStart >= 0) {
        float total = 0.0f, high = 0.0f, low = 0.0f;
        for (int j = 0; j < kBands; ++j) {
            const float e = m_runFlux[j] * m_runFlux[j] + m_runFlux[j + kBands] * m_runFlux[j + kBands];
            total += e;
            if (j >= kFirstHighBand)
                high += e;
            if (j < kLowBands)
                low += e;
        }
        m_hitStrength[m_runStart] = 100.0f * total;
        m_hitHigh[m_runStart] = 100.0f * high;
        m_hitLow[m_runStart] = 100.0f * low;
    }
    m_runStart = -1;
    std::fill(m_runFlux, m_runFlux + kFluxBands, 0.0f);
}

void CBPMDetector::FindPeaks()
{
    m_peakCount = 0;
    for (int L = kFirstPeakDistance; L <= kLastPeakDistance && m_peakCount < kMaxPeaks; ++L) {
        const int32_t h = m_histogram[L];
        if (h <= 0)
            continue;
        bool isPeak = true;
        for (int d = L - kPeakNeighbourhood; d <= L + kPeakNeighbourhood && d < kHistogramSize; ++d) {
            if (m_histogram[d] > h) {
                isPeak = false;
                break;
            }
        }
        if (!isPeak)
            continue;
        Peak peak;
        peak.score = 0;
        for (int d = L - 3; d <= L + 3; ++d)
            peak.score += HistogramAt(d);
        peak.height = h + std::max(HistogramAt(L - 1), HistogramAt(L + 1));
        int w = 14;
        for (int j = 0; j <= 13; ++j) {
            if (HistogramAt(L - j - 1) > HistogramAt(L - j) && HistogramAt(L + j + 1) > HistogramAt(L + j)) {
                w = j;
                break;
            }
        }
        double sum = 0.0, weighted = 0.0;
        for (int d = L - w; d <= L + w; ++d) {
            sum += HistogramAt(d);
            weighted += double(d) * HistogramAt(d);
        }
        peak.centre = float(sum > 0.0 ? weighted / sum : L);
        if (m_peakCount > 0 && std::fabs(peak.centre - m_peaks[m_peakCount - 1].centre) < kMergeDistance) {
            if (peak.score > m_peaks[m_peakCount - 1].score)
                m_peaks[m_peakCount - 1] = peak;
            continue;
        }
        m_peaks[m_peakCount++] = peak;
    }
}

double CBPMDetector::Detect()
{
    if (!m_initialised || m_votes <= 0)
        return 0.0;
    CloseRun();
    FindPeaks();
    if (m_peakCount == 0)
        return 0.0;
    int first = 0;
    while (first < m_peakCount && m_peaks[first].centre < kShortestBar)
        ++first;
    if (first >= m_peakCount)
        return 0.0;
    int winner = -1;
    double bestS = 0.0, bestH = 0.0, bestM = 0.0;
    for (int c = first; c < m_peakCount; ++c) {
        const double base = double(m_peaks[c].centre) * 0.125;
        double S = 0.0, H = 0.0, M = 0.0;
        for (int i = 0; i <= c; ++i) {
            const double ratio = double(m_peaks[i].centre) / base;
            for (int j = 1; j <= 15; ++j) {
                if (ratio > j / 1.02 && ratio < j * 1.02) {
                    S += m_peaks[i].score;
                    H += m_peaks[i].height;
                    M += 1.0;
                    break;
                }
            }
        }
        if (!(S > 0.0))
            S = H = M = 0.0;
        if (winner < 0 || S > bestS) {
            winner = c;
            bestS = S;
            bestH = H;
            bestM = M;
        }
    }
    const double barLength = BarOfTheBeat(double(m_peaks[winner].centre));
    const double raw = 120.0 * double(m_rps) / (barLength * 0.5);
    const double bpm = Refine(Refine(Refine(FoldToRange(raw), 0.25), 0.5), 1.0);
    const double votes = double(m_votes);
    if (bestS / votes > 0.03 && bestM / double(m_peakCount) > 0.1 && bestH / votes > 0.019) {
        // A shuffle read at 3/4 of its tempo is not doubled. A doubled tempo is refined again over its
        // own bars, which halves the error it doubled.
        const double shuffle = ShuffleTempo(bpm);
        if (shuffle != bpm)
            return shuffle;
        const double fast = FastTempo(bpm);
        return fast != bpm ? Refine(Refine(Refine(fast, 0.25), 0.5), 1.0) : bpm;
    }
    return 0.0;
}

bool CBPMDetector::KickOnHalfBeats(double beat) const
{
    // The kicks: hits whose lowest band rose by at least a part of what it rises in the loud ones (a
    // high percentile, so that a few very loud hits do not set the level).
    std::vector<float> lows;
    for (int i = 0; i < m_onsetCount; ++i) {
        if (m_hitStrength[i] > 0.0f)
            lows.push_back(m_hitLow[i]);
    }
    if (lows.empty())
        return false;
    auto at = lows.begin() + std::ptrdiff_t(double(lows.size() - 1) * kLoudKickRank);
    std::nth_element(lows.begin(), at, lows.end());
    const float level = kKickLevel * *at;
    if (!(level > 0.0f))
        return false;
    int kicks = 0, followed = 0;
    const int32_t* begin = m_onsetSubBlock;
    const int32_t* end = m_onsetSubBlock + m_onsetCount;
    int32_t lastKick = -1000000;
    for (int i = 0; i < m_onsetCount; ++i) {
        if (m_hitLow[i] < level || m_onsetSubBlock[i] - lastKick <= int32_t(kKickTolerance))
            continue;
        lastKick = m_onsetSubBlock[i];
        ++kicks;
        const double want = double(m_onsetSubBlock[i]) + 0.5 * beat;
        const int32_t* j = std::lower_bound(begin, end, int32_t(std::ceil(want - kKickTolerance)));
        for (; j < end && double(*j) <= want + kKickTolerance; ++j) {
            if (m_hitLow[j - begin] >= level) {
                ++followed;
                break;
            }
        }
    }
    return kicks >= kFastTempoBrightOnsets && followed >= kKickOnHalfBeats * kicks;
}

float CBPMDetector::LoudestHit() const
{
    float loudest = 0.0f;
    for (int o = 0; o < m_onsetCount; ++o)
        loudest = std::max(loudest, m_hitStrength[o]);
    return loudest;
}

double CBPMDetector::BarOfTheBeat(double bar) const
{
    // The beat: the strongest peak of a beat or shorter, and those nearly as strong.
    const float beatLimit = 0.5f * float(1.0 + kBarTolerance) * kShortestBar;
    if (m_peakCount == 0 || m_peaks[0].centre > beatLimit)
        return bar;
    int strongest = 0;
    for (int i = 1; i < m_peakCount && m_peaks[i].centre <= beatLimit; ++i) {
        if (m_peaks[i].score > m_peaks[strongest].score)
            strongest = i;
    }
    for (int i = 0; i < m_peakCount && m_peaks[i].centre <= beatLimit; ++i) {
        if (float(m_peaks[i].score) < kBeatPeakShare * float(m_peaks[strongest].score))
            continue;
        const double ratio = bar / double(m_peaks[i].centre);
        const double octave = std::exp2(std::round(std::log2(ratio)));
        if (std::fabs(ratio / octave - 1.0) <= kBarTolerance)
            return bar;
    }
    // A bar of 5, 6 or 7 beats (as a short excerpt can show): the bar of 4 (or 8) of the strongest beat.
    double snapped = double(m_peaks[strongest].centre);
    while (snapped < double(kShortestBar))
        snapped *= 2.0;
    return snapped <= double(kLastPeakDistance) ? snapped : bar;
}

double CBPMDetector::Recurrence(const float* from, const float* to, double lag) const
{
    // Pairs (i, j) with j about `lag` after i, weighted by from[i] x to[j]; onsets are in song order.
    const int32_t* begin = m_onsetSubBlock;
    const int32_t* end = m_onsetSubBlock + m_onsetCount;
    double sum = 0.0;
    for (int i = 0; i < m_onsetCount; ++i) {
        if (!(from[i] > 0.0f))
            continue;
        const double at = double(m_onsetSubBlock[i]) + lag;
        const int32_t* j = std::lower_bound(begin, end, int32_t(std::ceil(at - kPairTolerance)));
        for (; j < end && double(*j) <= at + kPairTolerance; ++j)
            sum += double(from[i]) * double(to[j - begin]);
    }
    return sum;
}

bool CBPMDetector::EvenPulse(double bpm, float loudest) const
{
    // The strong onsets by their phase in the beat of `bpm`, in windows of a few beats so that a tempo a
    // little off does not smear the phases over a long song. In each window: the count at the commonest
    // phase (the beat) and half a beat from it.
    const double beat = double(m_rps) * 60.0 / bpm;
    constexpr int kBins = 24;
    constexpr int kWindowBeats = 8;
    double onBeat = 0.0, halfway = 0.0;
    int o = 0;
    while (o < m_onsetCount) {
        const int64_t window = int64_t(double(m_onsetSubBlock[o]) / (beat * kWindowBeats));
        double count[kBins] = {};
        for (; o < m_onsetCount && int64_t(double(m_onsetSubBlock[o]) / (beat * kWindowBeats)) == window; ++o) {
            if (m_hitStrength[o] < kStrongOnset * loudest)
                continue;
            const double phase = std::fmod(double(m_onsetSubBlock[o]), beat) / beat;
            count[int(phase * kBins) % kBins] += 1.0;
        }
        auto around = [&](int bin) { return count[(bin + kBins - 1) % kBins] + count[bin] + count[(bin + 1) % kBins]; };
        int best = 0;
        for (int bin = 1; bin < kBins; ++bin)
            if (around(bin) > around(best))
                best = bin;
        onBeat += around(best);
        halfway += around((best + kBins / 2) % kBins);
    }
    return onBeat >= kFastTempoBrightOnsets && halfway >= kEvenPulse * onBeat;
}

double CBPMDetector::FastTempo(double bpm) const
{
    const Range& range = kRanges[m_rangePreset];
    const double doubled = 2.0 * bpm;
    // The slowest tempo whose 4-beat bar is shorter than the shortest bar candidate.
    const double fastest = 240.0 * double(m_rps) / double(kShortestBar);
    if (!(bpm > 0.0) || doubled >= range.high || doubled < fastest || m_onsetCount < kFastTempoOnsets)
        return bpm;
    // The strong hits, and among them the bright ones (snares, claps: most of their flux above the
    // kick's bands; hi-hats are seldom strong).
    const float loudest = LoudestHit();
    std::vector<float> strong(size_t(m_onsetCount), 0.0f), bright(size_t(m_onsetCount), 0.0f);
    int brightCount = 0;
    for (int o = 0; o < m_onsetCount; ++o) {
        if (m_hitStrength[o] < kStrongOnset * loudest)
            continue;
        strong[size_t(o)] = m_hitStrength[o];
        if (m_hitHigh[o] >= kBrightShare * m_hitStrength[o]) {
            bright[size_t(o)] = m_hitHigh[o];
            ++brightCount;
        }
    }
    const double beat = double(m_rps) * 60.0 / bpm;
    // A kick on every beat of the fast tempo, with or without hats: most kicks are followed by another
    // half a beat of `bpm` later.
    if (KickOnHalfBeats(beat))
        return doubled;
    // An even pulse of the fast tempo: the strong hits fall nearly as often halfway between the beats
    // of `bpm` as on them. Not when they recur after three quarters of a beat more than after one: then
    // `bpm` is three quarters of a shuffle's tempo and its half-beats are no beats of the song.
    const double strongBeat = Recurrence(strong.data(), strong.data(), beat);
    if (EvenPulse(bpm, loudest) && Recurrence(strong.data(), strong.data(), 0.75 * beat) < strongBeat)
        return doubled;
    // A backbeat on every beat: at the song's tempo the snare or clap comes every other beat. When the
    // bright onsets recur after one beat of `bpm` as much as after two, each beat of `bpm` is half a bar
    // of a tempo twice as fast. That takes something strong half a beat away from them too (the fast
    // tempo's first beat); a steady pulse alone keeps `bpm`.
    if (brightCount < kFastTempoBrightOnsets)
        return bpm;
    const double everyBeat = Recurrence(bright.data(), bright.data(), beat);
    const double everyOther = Recurrence(bright.data(), bright.data(), 2.0 * beat);
    if (!(everyOther > 0.0) || everyBeat < kBackbeatEveryBeat * everyOther)
        return bpm;
    const double halfway =
        Recurrence(bright.data(), strong.data(), 0.5 * beat) + Recurrence(strong.data(), bright.data(), 0.5 * beat);
    const double beatAway =
        Recurrence(bright.data(), strong.data(), beat) + Recurrence(strong.data(), bright.data(), beat);
    return beatAway > 0.0 && halfway >= kHalfwayPulse * beatAway ? doubled : bpm;
}

double CBPMDetector::PhaseConcentration(double bpm, double window) const
{
    // Per window: the strong onsets within a twelfth of a beat around the commonest phase in the beat of
    // `bpm` (in bins of a 24th), against all strong onsets of the window.
    const float loudest = LoudestHit();
    const double beat = double(m_rps) * 60.0 / bpm;
    constexpr int kBins = 24;
    double gathered = 0.0, total = 0.0;
    int o = 0;
    while (o < m_onsetCount) {
        const int64_t index = int64_t(double(m_onsetSubBlock[o]) / window);
        double weight[kBins] = {};
        for (; o < m_onsetCount && int64_t(double(m_onsetSubBlock[o]) / window) == index; ++o) {
            if (m_hitStrength[o] < kStrongOnset * loudest)
                continue;
            const double phase = std::fmod(double(m_onsetSubBlock[o]), beat) / beat;
            weight[int(phase * kBins) % kBins] += m_hitStrength[o];
            total += m_hitStrength[o];
        }
        double best = 0.0;
        for (int bin = 0; bin < kBins; ++bin)
            best = std::max(best, weight[(bin + kBins - 1) % kBins] + weight[bin] + weight[(bin + 1) % kBins]);
        gathered += best;
    }
    return total > 0.0 ? gathered / total : 0.0;
}

double CBPMDetector::ShuffleTempo(double bpm)
{
    const Range& range = kRanges[m_rangePreset];
    const double shuffle = bpm * 4.0 / 3.0;
    if (!(bpm > 0.0) || shuffle >= range.high || m_onsetCount < kFastTempoOnsets)
        return bpm;
    // Windows of a few bars, so that a tempo a little off does not smear the phases over a long song.
    const double window = double(m_rps) * 60.0 / bpm * kShuffleWindowBeats;
    if (PhaseConcentration(shuffle, window) < PhaseConcentration(bpm, window) + kShuffleGain)
        return bpm;
    return Refine(Refine(Refine(shuffle, 0.25), 0.5), 1.0);
}

void CBPMDetector::SetRange(int preset) { m_rangePreset = preset >= 0 && preset < 6 ? preset : 0; }

double CBPMDetector::FoldToRange(double bpm) const { return FoldToRange(bpm, m_rangePreset); }

double CBPMDetector::FoldToRange(double bpm, int preset)
{
    if (!(bpm > 0.0) || bpm > 100000.0)
        return 0.0;
    const Range& range = kRanges[preset >= 0 && preset < 6 ? preset : 0];
    while (range.low > bpm)
        bpm *= 2.0;
    while (bpm >= range.high)
        bpm *= 0.5;
    return bpm;
}

double CBPMDetector::Refine(double bpm, double fraction)
{
    if (bpm == 0.0)
        return 0.0;
    if (m_onsetCount <= 0 || !(bpm > 0.0) || !(m_rps > 0.0f))
        return bpm;
    const float bar = float(double(m_rps) * 60.0 / bpm * 4.0);
    const int32_t lastOnset = m_onsetSubBlock[m_onsetCount - 1];
    const int32_t bars = int32_t(float(lastOnset) / bar);
    const int32_t m = bars + 2;
    if (m < 4)
        return bpm;

    struct Bar {
        int strongest = -1;  // onset index
        float strongestValue = 0.0f;
        double runningSum = 0.0;
        float runningMax = 0.0f;
        int count = 0;
        double score = -1.0;
    };
    std::vector<Bar> perBar(static_cast<size_t>(m));
    std::vector<float> position(static_cast<size_t>(m_onsetCount));
    for (int o = 0; o < m_onsetCount; ++o) {
        const float p = float(m_onsetSubBlock[o]) / bar;
        position[size_t(o)] = p;
        const int32_t b = int32_t(p);
        if (b < 0 || b >= m)
            continue;
        // Each hit counts once, at its start, with the strength of the whole run: the strongest hit of a
        // bar does not change with where the hits fall on the sub-blocks.
        if (!(m_hitStrength[o] > 0.0f))
            continue;
        Bar& entry = perBar[size_t(b)];
        const float strength = m_hitStrength[o];
        if (entry.strongest < 0 || strength >= entry.strongestValue) {
            entry.strongest = o;
            entry.strongestValue = strength;
        }
        entry.runningMax = entry.count == 0 ? strength : std::max(entry.runningMax, strength);
        entry.runningSum += entry.runningMax;
        ++entry.count;
    }
    double scoreSum = 0.0;
    for (Bar& entry : perBar) {
        if (entry.count > 0)
            entry.score = (-1.0 + entry.runningSum) / entry.count;
        scoreSum += entry.score;
    }
    const int32_t lastBar = int32_t(position[size_t(m_onsetCount - 1)]);
    if (lastBar <= 0)
        return bpm;
    const double threshold = 0.5 * scoreSum / lastBar;
    auto phaseOf = [&](const Bar& entry) {
        float p = position[size_t(entry.strongest)];
        return p - std::trunc(p);
    };
    for (Bar& entry : perBar) {
        if (entry.score < threshold)
            entry.strongest = -1;
    }

    // Groups of bars whose strongest hits share a phase.
    struct Group {
        float phase;
        int count;
    };
    std::vector<Group> groups;
    for (const Bar& entry : perBar) {
        if (entry.strongest < 0)
            continue;
        const float phase = phaseOf(entry);
        bool joined = false;
        for (Group& group : groups) {
            if (std::fabs(group.phase - phase) < 0.01f) {
                ++group.count;
                joined = true;
                break;
            }
        }
        if (!joined)
            groups.push_back({phase, 0});
    }
    const Group* chosen = nullptr;
    for (const Group& group : groups) {
        if (!chosen || group.count >= chosen->count)
            chosen = &group;
    }
    if (!chosen || chosen->count < 2)
        return bpm;

    std::vector<int> aligned;
    for (const Bar& entry : perBar) {
        if (entry.strongest >= 0 && std::fabs(phaseOf(entry) - chosen->phase) < 0.01f)
            aligned.push_back(entry.strongest);
    }
    const int n = int(aligned.size());
    const int half = n / 2;
    const int span = int(half * fraction);
    const int lo = std::max(0, half - span);
    const int hi = std::min(half + span, n - 1);
    if (lo == hi)
        return bpm;
    const double a = position[size_t(aligned[size_t(lo)])];
    const double z = position[size_t(aligned[size_t(hi)])];
    if (a >= 0.0 && z > 0.0 && z > a) {
        const double d = z - a;
        const double whole = std::round(d);
        // Less than half a bar apart cannot be a whole number of bars: keep the tempo.
        if (whole >= 1.0)
            bpm *= whole / d;
    }
    return bpm;
}
