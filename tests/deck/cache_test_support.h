/*
 * Computes each sample from its frame number and channel alone, so a test knows what a cached
 * frame must hold without a file on disk. The song supplies length, rate and channel flag, the
 * reader writes the samples out interleaved, and the reference filter runs over the same samples
 * for comparison.
 */
#pragma once
// A song and a reader that produce a known signal, for the block-cache tests.

#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "metadata/song_info.h"

#include <atomic>
#include <cmath>
#include <vector>

class CFakeSong : public CSongInfo {
public:
    CFakeSong(int64_t frames, double rate, bool stereo) : CSongInfo(0, u"/fake/song.wav", false)
    {
        SetSampleCount(double(frames));
        SetSampleRateValue(rate);
        SetStereo(stereo);
        SetInfoValid(true);
        // Takes the creator's reference; tests give it back with Release() rather than delete.
        AddRef();
    }
    void ReadStoredOverview() override {}
    bool IsFileBased() override { return false; }
};

// The song's samples: two tones, different per channel.
inline float FakeSample(int64_t frame, int channel)
{
    // Time runs at 44100 whatever rate the song was given: channel 0 has 440 Hz, channel 1 has 550
    // Hz.
    double t = double(frame) / 44100.0;
    return float(0.3 * std::sin(2 * M_PI * (440.0 + 110.0 * channel) * t) + 0.1 * std::sin(2 * M_PI * 3000.0 * t));
}

class CFakeReader : public CBufferReader {
public:
    CFakeReader(CSongInfo* song, CScratchDynBuffer* cache) : CBufferReader(song, cache, false) {}
    // The thread has to end here, while this class's override and counters still exist; in the
    // base destructor they are already gone.
    ~CFakeReader() override { StopThread(); }
    // Returns the frames that lie before the song's end: with 1000 frames, a read of 64 at 990
    // gives 10. Frames before 0 are written as silence and counted.
    int ReadInterleaved(float* out, int64_t start, int count) override
    {
        int64_t total = int64_t(GetSong()->GetSampleCount());
        int channels = GetChannels();
        int got = 0;
        for (int i = 0; i < count && start + i < total; ++i, ++got)
            for (int c = 0; c < channels; ++c)
                out[i * channels + c] = start + i >= 0 ? FakeSample(start + i, c) : 0.0f;
        // Adds the frames asked for, not the frames delivered.
        framesRead.fetch_add(count);
        reads.fetch_add(1);
        lastStart.store(start);
        return got;
    }
    std::atomic<int64_t> framesRead{0};
    std::atomic<int> reads{0};
    std::atomic<int64_t> lastStart{-1};
};

// The emphasis filter in double precision, run over [from, to) of the fake song from a zero state.
inline std::vector<double> EmphasisReference(int64_t from, int64_t to, int channel, double rate,
                                             float (*sample)(int64_t, int) = FakeSample)
{
    double mid = std::atan(987.9474005490447 / rate) / M_PI;
    double high = std::atan(9879.474005490447 / rate) / M_PI;
    double keepLow = 1.0 - std::atan(98.79474005490447 / rate) / M_PI;
    double keepHigh = 1.0 - high;
    double b = 0, a = 0;
    std::vector<double> out;
    // The state starts at zero, so a run with `from` above 0 differs at first from one that began
    // at 0.
    for (int64_t f = from; f < to; ++f) {
        double x = sample(f, channel);
        b = (b + mid * x) * keepLow;
        double e = 2.0 * (x + b);
        a = (a + high * e) * keepHigh;
        out.push_back(0.75 * a + 0.25 * e);
    }
    return out;
}

inline CBlockFormat MakeFormat(int cacheMs)
{
    CBlockFormat f;
    f.SetCacheLengthMs(cacheMs);
    f.SetMaxSampleRate(96000);
    f.SetAnalysisRate(240);
    f.Update(0);
    return f;
}
