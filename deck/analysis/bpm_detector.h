#pragma once
// CBPMDetector: the tempo of a whole song from the onsets of its block analysis. Every onset votes
// the distances back to the onsets of the last 3.5 s into a histogram, weighted by the flux bands it
// shares with them; the histogram's peaks are searched for the one that best explains the others as
// the length of a 4-beat bar, which must agree with the beat the short peaks show (a short excerpt
// can make a bar of 5 or 6 beats win); its tempo is folded into the chosen range and refined three times
// against the phase of the strongest hit of each bar. A bar lasts at least 411 sub-blocks, so a
// faster tempo first reads as its half; it is doubled where the onsets say so (FastTempo). A shuffle
// first reads at three quarters of its tempo; that is undone where the onsets say so (ShuffleTempo).
//
// Units: distances and positions in analysis sub-blocks (about 1/240 s); rps is sub-blocks per second.
// Thread: one at a time (the overview filler's thread); the object holds no lock.

#include "deck/dyn_buffer_block.h"

#include <cstdint>

class CBPMDetector {
public:
    static constexpr int kHistogramSize = 832;
    static constexpr int kMaxOnsets = 32000;
    static constexpr int kMaxPeaks = 256;
    static constexpr int kPatternPerSecond = 128;
    static constexpr int kMaxSeconds = 900;
    static constexpr int kFluxBands = 2 * kBands;

    struct Peak {
        int32_t score;
        int32_t height;
        float centre;
    };

    CBPMDetector();
    ~CBPMDetector();
    CBPMDetector(const CBPMDetector&) = delete;
    CBPMDetector& operator=(const CBPMDetector&) = delete;

    // Ignored while initialised. A song of 0 or more than 900 whole seconds leaves the detector
    // uninitialised (Detect then answers 0).
    void Init(int32_t rate, int32_t sampleCount, float rps);
    void Reset() { m_initialised = false; }
    bool IsInitialised() const { return m_initialised; }
    // The onset records of one block, in song order.
    void AddBlock(const COnsetRecord* records, int count);
    // Returns: the folded and refined tempo, or 0 when the evidence is too weak.
    double Detect();
    // Range presets 0..5 (others are taken as 0).
    void SetRange(int preset);
    int GetRange() const { return m_rangePreset; }
    // Returns: `bpm` doubled or halved into the preset's range [low, high); 0 for 0 or less, or above
    // 100000.
    double FoldToRange(double bpm) const;
    static double FoldToRange(double bpm, int preset);
    // Adjusts `bpm` so that strong hits of the same phase in the bar lie whole bars apart; the bars
    // used lie `fraction` of the way out from the middle of the song.
    double Refine(double bpm, double fraction);
    // Returns: twice `bpm` when that tempo is one whose bar is too short to be a bar candidate (about
    // 140 BPM or more) and lies in the range, and the hits say each beat of `bpm` is half a bar of it:
    // most kicks are followed by another half a beat later (a kick on every beat of the fast tempo), or
    // strong hits fall nearly as often halfway between the beats of `bpm` as on them, unless they recur
    // after three quarters of a beat more than after one (a shuffle), or bright strong hits (snares,
    // claps) recur on every beat of `bpm` nearly as much as on every other beat, with strong hits half a
    // beat from them (a backbeat of the fast tempo); else `bpm`.
    double FastTempo(double bpm) const;
    // Returns: four thirds of `bpm`, refined, when that lies in the range and the strong onsets gather
    // at one phase of its beat clearly more than at one phase of the beat of `bpm`: in a shuffle (a beat
    // of three triplet eighths) the bar candidate of 16 eighths, 4/3 of a bar, explains the eighths
    // best and reads 3/4 of the tempo; else `bpm`.
    double ShuffleTempo(double bpm);

    // Inspection.
    int32_t GetVotes() const { return m_votes; }
    const int32_t* GetHistogram() const { return m_histogram; }
    int GetPeakCount() const { return m_peakCount; }
    const Peak* GetPeaks() const { return m_peaks; }
    int GetOnsetCount() const { return m_onsetCount; }
    int32_t GetSubBlockCount() const { return m_subBlockCount; }
    void FindPeaks();

private:
    struct PatternEntry {
        int32_t interval;
        uint16_t bands;  // bit i: flux value i (left 0..7, right 8..15) above 0
    };
    // Returns: whether the strong onsets fall nearly as often halfway between the beats of `bpm` as on
    // them.
    bool EvenPulse(double bpm, float loudest) const;
    // Returns: the strength of the song's strongest hit.
    float LoudestHit() const;
    // Returns: whether most kicks are followed by another half a beat (`beat` sub-blocks) later.
    bool KickOnHalfBeats(double beat) const;
    // Returns: `bar` (sub-blocks) when it is a power-of-two multiple of one of the strongest beat-long
    // peaks; else the 4- or 8-beat bar of the strongest one.
    double BarOfTheBeat(double bar) const;
    // Ends the hit of the current run of onset sub-blocks: its strength and its high and low parts go to
    // the run's first onset.
    void CloseRun();
    // Returns: the part of the strong onsets that lie around the commonest phase in the beat of `bpm`,
    // taken per window of `window` sub-blocks.
    double PhaseConcentration(double bpm, double window) const;
    // Returns: the sum of from[i] x to[j] over the onset pairs whose j lies `lag` sub-blocks after i.
    double Recurrence(const float* from, const float* to, double lag) const;
    int32_t HistogramAt(int d) const { return d >= 0 && d < kHistogramSize ? m_histogram[d] : 0; }

    bool m_initialised = false;
    int32_t m_blocksAdded = 0;
    int32_t m_sinceLastOnset = 0;
    int32_t m_seconds = 0;
    PatternEntry* m_pattern = nullptr;
    int32_t m_patternSeconds = 0;
    int32_t m_patternIndex = -1;
    int32_t m_histogram[kHistogramSize] = {};
    int32_t m_votes = 0;
    int32_t* m_onsetSubBlock;
    // Per onset, for the hit that starts there (0 for the other onsets of its run): the flux summed over
    // the run, as a strength (100 x the sum of its 16 squares), its part above 689 Hz (bands 3..7) and
    // its part in the lowest band.
    float* m_hitStrength;
    float* m_hitHigh;
    float* m_hitLow;
    int32_t m_runStart = -1;  // the onset that starts the current run, or -1
    float m_runFlux[kFluxBands] = {};
    int32_t m_onsetCount = 0;
    int32_t m_subBlockCount = 0;
    float m_rps = 0.0f;
    Peak m_peaks[kMaxPeaks] = {};
    int m_peakCount = 0;
    int m_rangePreset = 0;
};
