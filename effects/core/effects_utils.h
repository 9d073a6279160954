#pragma once
// Static helpers of the effect library and the shared whole-hertz sine and cosine tables that the swept
// filters read instead of calling trigonometric functions.

#include <cstdint>

class effects_utils {
public:
    effects_utils() = delete;

    // Entries per table: one per whole hertz below the Nyquist frequency of the highest supported device
    // rate (192 kHz).
    static constexpr uint32_t kTableSize = 96000;
    // sin_table[i] = sin(2 pi i / n), cos_table[i] = cos(2 pi i / n), n the rate of the last build, so
    // entry i belongs to i Hz. Written only by BuildSinCosTables.
    static float sin_table[kTableSize];
    static float cos_table[kTableSize];

    // Returns: ms x 0.001 x sampleRate truncated toward zero.
    static int32_t MsToSamples(int32_t sampleRate, double ms);
    // Returns: `seconds` of frames at `sampleRate`; a rate that is not positive counts as 44100 and one
    // above 192 kHz as 192 kHz.
    static int32_t FramesAtRate(int32_t sampleRate, int32_t seconds);
    // Returns: 10 ^ (db / 20).
    static float DbToGain(float db);
    // Fills out[0..127] spaced evenly on a log scale from `from` to `to`, both included (`from` may be
    // larger than `to`).
    static void LogSpacedTable(double* out, double from, double to);

    // Thread: control, while no audio block is processed (the native mixer calls it before it starts the
    // stream). Builds the tables for device rate n; a repeated n does nothing. Rates above 192 kHz are
    // built for the first 96000 entries, which covers every frequency the filters use.
    static void BuildSinCosTables(uint32_t n);
    // Thread: control. Builds the tables for 44100 Hz unless a build has happened, so a filter made
    // before the stream starts never reads empty tables. Every filter constructor calls it.
    static void EnsureSinCosTables();
    // Thread: any. The number of valid entries: n / 2 of the last build.
    static uint32_t sin_cos_half_size();
};
