#pragma once
// Helpers the benchmarks share: music-like material rendered the same on every run, a WAV writer for
// the tools that take files, the thread's own processor clock and the median of runs.
//
// The material: 126 BPM, a kick on every beat (a falling sine with a click), off-beat hats and a
// snare on two and four of shaped noise, a bass line on the eighths and a pad of three notes with
// their harmonics changing chord every bar; left and right differ in the pad's detune and the hats'
// noise, so that neither channel copies the other. The level peaks near -3 dBFS.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bench_music {

// Interleaved stereo of `seconds` at `rate`.
inline std::vector<float> Render(double seconds, int rate = 44100)
{
    const size_t frames = size_t(seconds * rate);
    std::vector<float> out(2 * frames);
    const double beat = 60.0 / 126.0;
    const double pi2 = 2.0 * M_PI;
    // Chords of a minor loop (root, third, fifth in Hz) and the bass roots under them.
    const double chords[4][3] = {
        {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}, {164.81, 207.65, 246.94}};
    const double bassSteps[8] = {1.0, 1.0, 2.0, 1.0, 1.5, 1.0, 2.0, 0.75};
    uint32_t seedL = 12345, seedR = 67891;
    double kickPhase = 0, bassPhase = 0, padPhase[2][3][3] = {};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double beats = t / beat;
        const int beatIndex = int(beats);
        const double inBeat = (beats - beatIndex) * beat;  // seconds since the beat
        const int bar = beatIndex / 4;
        // Kick: a sine falling from 150 Hz to 50 Hz with a short click.
        const double kickFreq = 50.0 + 100.0 * std::exp(-inBeat * 30.0);
        kickPhase += pi2 * kickFreq / rate;
        if (inBeat * rate < 1.0)
            kickPhase = 0;
        const double kick = 0.55 * std::sin(kickPhase) * std::exp(-inBeat * 7.0) + 0.1 * std::exp(-inBeat * 400.0);
        // Noise for the hats and the snare.
        seedL = seedL * 1664525u + 1013904223u;
        seedR = seedR * 1664525u + 1013904223u;
        const double noiseL = double(seedL >> 8) / double(1 << 24) - 0.5;
        const double noiseR = double(seedR >> 8) / double(1 << 24) - 0.5;
        const double half = beats * 2.0 - std::floor(beats * 2.0);  // place within the eighth
        const bool offBeat = (int(beats * 2.0) & 1) != 0;
        const double hatEnv = offBeat ? std::exp(-half * beat * 0.5 * 60.0) : 0.0;
        const double snareEnv = (beatIndex & 1) ? std::exp(-inBeat * 18.0) : 0.0;
        // Bass: a saw-like tone of three harmonics on the eighths.
        const double root = chords[bar % 4][0] / 4.0;
        const double bassFreq = root * bassSteps[int(beats * 2.0) % 8];
        bassPhase += pi2 * bassFreq / rate;
        const double bassEnv = std::exp(-half * beat * 0.5 * 6.0);
        const double bass =
            0.22 * bassEnv * (std::sin(bassPhase) + 0.5 * std::sin(2 * bassPhase) + 0.33 * std::sin(3 * bassPhase));
        double pad[2] = {0, 0};
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 3; ++n) {
                const double f = chords[bar % 4][n] * (c ? 1.003 : 0.997);
                for (int h = 0; h < 3; ++h) {
                    padPhase[c][n][h] += pi2 * f * (h + 1) / rate;
                    if (padPhase[c][n][h] > pi2 * 64)
                        padPhase[c][n][h] -= pi2 * 64;
                    pad[c] += 0.035 / (h + 1) * std::sin(padPhase[c][n][h]);
                }
            }
        if (kickPhase > pi2 * 1024)
            kickPhase -= pi2 * 1024;
        if (bassPhase > pi2 * 1024)
            bassPhase -= pi2 * 1024;
        const double common = kick + bass;
        out[2 * i] = float(0.65 * (common + pad[0] + 0.10 * hatEnv * noiseL + 0.18 * snareEnv * noiseL));
        out[2 * i + 1] = float(0.65 * (common + pad[1] + 0.10 * hatEnv * noiseR + 0.18 * snareEnv * noiseR));
    }
    return out;
}

// Writes interleaved stereo floats as a 16-bit WAV file.
inline bool WriteWav(const std::string& path, const std::vector<float>& samples, int rate = 44100)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    const bool written = fwrite(pcm.data(), 2, pcm.size(), f) == pcm.size();
    return fclose(f) == 0 && written;
}

// The processor time of the calling thread alone.
inline double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double WallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The value below which `share` (0..1) of `values` lie.
inline double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5))];
}

}  // namespace bench_music
