#pragma once
// CKeyDetector: the musical key of a whole song. The stereo audio is mixed to mono, low-passed and
// decimated to about 11 kHz; 8192-point Hann-windowed spectra with half overlap are folded into a
// pitch profile over one octave in tenths of a semitone (bins from 52 Hz to 2.1 kHz, each fine bin
// divided by the number of FFT bins it gathers); every frame that is not silent adds its profile
// normalised to sum 1. At the end the song's tuning is found from where the energy lies between
// semitones, and the profile is folded into 12 classes around the tuned semitones (each fine bin
// weighted by its closeness). The song's key is the major or minor key whose rotated profile
// (Temperley's) correlates best with that chroma. Silence, a song too short for one frame and a
// chroma without a tonal centre (noise) give no key.
//
// Key names: major "C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"; minor "Cm",
// "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm".
// Thread: one at a time (the overview filler's thread); AddBlock never allocates. PrepareTables on
// the main thread before any detector runs.

#include <cstdint>

class CKeyDetector {
public:
    static constexpr int kFftLog2 = 13;
    static constexpr int kFrame = 1 << kFftLog2;
    static constexpr int kHop = kFrame / 2;
    static constexpr int kNoKey = -1;
    // The pitch profile is gathered in steps of a tenth of a semitone over one octave.
    static constexpr int kSteps = 10;
    static constexpr int kFineBins = 12 * kSteps;

    CKeyDetector() = default;
    ~CKeyDetector();
    CKeyDetector(const CKeyDetector&) = delete;
    CKeyDetector& operator=(const CKeyDetector&) = delete;

    // Prepares the shared FFT tables. Thread: main.
    static void PrepareTables();

    // Ignored while initialised. Stays uninitialised for a rate below 4 kHz or above 400 kHz, or when
    // the FFT tables are missing (Detect then answers kNoKey).
    void Init(double rate);
    void Reset();
    bool IsInitialised() const { return m_initialised; }
    // Consumes `frames` frames of both channels (`right` may equal `left`).
    void AddBlock(const float* left, const float* right, int32_t frames);
    // Returns: the key index, 0..11 major keys from C, 12..23 minor keys from C, or kNoKey.
    int Detect();
    // After Detect: the folded chroma (C first), the tuning found in semitones from A = 440 Hz
    // (-0.5..0.5), and the number of frames that added to them.
    const double* GetChroma() const { return m_chroma; }
    double GetTuning() const { return m_tuning; }
    int32_t GetFramesCounted() const { return m_framesCounted; }

    // Returns: the name of key index `key`, or null outside 0..23.
    static const char16_t* KeyName(int key);

private:
    void FreeBuffers();
    void PushSample(float mono);
    void AnalyseFrame();
    void FoldChroma();

    bool m_initialised = false;
    int32_t m_decimation = 1;
    int32_t m_phase = 0;
    double m_outRate = 0.0;
    // The low-pass: taps at the input rate and the last taps' inputs (twice, to read without wrap).
    int32_t m_taps = 0;
    float* m_coefficients = nullptr;
    float* m_history = nullptr;
    int32_t m_historyPos = 0;
    // The decimated samples of the frame being gathered, the window and the transform's work buffer.
    float* m_frame = nullptr;
    int32_t m_fill = 0;
    float* m_window = nullptr;
    float* m_work = nullptr;
    // Per FFT bin in the chroma range: its fine bin; per fine bin the number of FFT bins in it.
    int32_t m_firstBin = 0;
    int32_t m_binCount = 0;
    int16_t* m_binFine = nullptr;
    double m_fineWeight[kFineBins] = {};
    // The summed per-frame profiles, and what Detect folds from them.
    double m_fine[kFineBins] = {};
    double m_chroma[12] = {};
    double m_tuning = 0.0;
    int32_t m_framesCounted = 0;
    int32_t m_framesSeen = 0;
};
