#pragma once
// CResampler: turns a player's cached audio into output frames at arbitrary fractional source
// positions, one position per output frame. Two modes: a four-point Catmull-Rom cubic and a 20-tap
// Hann-windowed sinc whose cut-off follows the playback speed (so that fast play does not alias).

#include <cstdint>

class CResampler {
public:
    static constexpr int kModeCubic = 0;
    static constexpr int kModeSinc = 1;
    // Table entries per frame of distance; the tables cover 10 frames (10 zero crossings).
    static constexpr int kEntriesPerFrame = 410;
    static constexpr int kTableSize = 4102;

    // Builds both tables; windowed-sinc mode.
    CResampler();
    virtual ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // Thread: any (the render reads the mode once per call). Values other than 0 and 1 are ignored.
    void SetMode(int mode) noexcept;
    int GetMode() const noexcept { return m_mode; }
    // Input frames a caller must provide on each side of a position: the render fetches
    // floor(lowest) - taps - 1 .. floor(highest) + taps + 1.
    static constexpr int GetTapsPerSide() noexcept { return 10; }

    // For i in 0..count-1, x = positions[i] + offset is an absolute source frame; the inputs hold
    // frames starting at firstFrame (index = frame - firstFrame). output[2i], output[2i+1] receive the
    // left and right values. Positions may run backwards and need not be evenly spaced. In sinc mode
    // the speed is estimated from the first and last position; a single frame counts as speed 1.
    // Thread: audio.
    void Resample(const float* left, const float* right, int32_t firstFrame, int count, const double* positions,
                  float* output, double offset) const noexcept;

    // The cut-off factor for a speed estimate, quantised down to a multiple of 1/410.
    static double CutoffForSpeed(double speed) noexcept;

private:
    void ResampleCubic(const float* left, const float* right, int32_t firstFrame, int count, const double* positions,
                       float* output, double offset) const noexcept;
    void ResampleSinc(const float* left, const float* right, int32_t firstFrame, int count, const double* positions,
                      float* output, double offset) const noexcept;
    // Output frames the sinc kernel takes side by side.
    static constexpr int kSincChunk = 64;
    void SincChunk(const float* left, const float* right, int32_t firstFrame, int n, const double* positions,
                   float* output, double offset, float k) const noexcept;

    float* m_sincTable;
    float* m_windowTable;
    int m_mode = kModeSinc;
};
