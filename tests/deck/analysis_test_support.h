#pragma once
// Helpers of the analysis tests: the analysers' block format, WAV songs made by Debian's python3
// (numpy) or sox, and running an overview filler step by step on the calling thread.

#include "deck/analysis/overview_filler.h"
#include "deck/buffer_reader.h"
#include "deck/block_format.h"
#include "formats/wave_info.h"
#include "metadata/song_overview.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace analysis_test {

// Blocks of 117 ms with 28 sub-blocks, up to 11232 frames (96 kHz).
inline CBlockFormat MakeFormat()
{
    CBlockFormat format;
    format.SetCacheLengthMs(15000);
    format.SetMaxSampleRate(96000);
    format.SetAnalysisRate(240);
    format.Update(0);
    return format;
}

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Writes 16-bit WAV files: "click" (a 2 ms 2 kHz burst on every beat), "drums" (kick on beats 1 and
// 3, snare on 2 and 4, closed hi-hat on every eighth; the first beat at 0.31 s), "noise" (pink-ish
// noise), "tone" (sine), and drum patterns of genres: "techno" (four on the floor, open hi-hat on the
// off-beats, clap on 2 and 4, closed hi-hat on every sixteenth), "house" (the same without sixteenths),
// "breakbeat", "dnb" (kick and snare breaks with eighths), "hiphop" and "swing" (a triplet shuffle).
// Arguments: kind, bpm (or frequency), seconds, rate, channels, peak level
// in dBFS, path.
inline const char* kFixtureScript = R"PY(
import sys, wave, numpy as np
kind, bpm, seconds, rate, channels, level, path = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), sys.argv[7]
n = int(seconds * rate)
x = np.zeros(n)
rng = np.random.default_rng(7)
t0 = 0.31
period = 60.0 / bpm if bpm > 0 else 1.0
def place(sound, at):
    i = int(round(at * rate))
    if i >= n: return
    m = min(len(sound), n - i)
    x[i:i + m] += sound[:m]
if kind == 'click':
    t = np.arange(int(0.002 * rate)) / rate
    burst = np.sin(2 * np.pi * 2000 * t)
    k = 0
    while t0 + k * period < seconds:
        place(burst, t0 + k * period); k += 1
elif kind == 'drums':
    t = np.arange(int(0.15 * rate)) / rate
    kick = np.sin(2 * np.pi * (50 * t + 60 * (1 - np.exp(-t * 30)) / 30)) * np.exp(-t * 25)
    ts = np.arange(int(0.1 * rate)) / rate
    snare = (rng.standard_normal(len(ts)) * 0.6 + np.sin(2 * np.pi * 190 * ts) * 0.5) * np.exp(-ts * 35)
    th = np.arange(int(0.03 * rate)) / rate
    hat = np.diff(rng.standard_normal(len(th) + 1)) * 0.15 * np.exp(-th * 120)
    k = 0
    while t0 + k * period / 2 < seconds:
        at = t0 + k * period / 2
        place(hat, at)
        if k % 2 == 0:
            place(kick if (k // 2) % 2 == 0 else snare, at)
        k += 1
elif kind in ('techno', 'house', 'breakbeat', 'dnb', 'hiphop', 'swing'):
    # One bar of 16 steps (12 triplet steps for swing) per pattern: (sound, steps).
    t = np.arange(int(0.15 * rate)) / rate
    kick = np.sin(2 * np.pi * (50 * t + 60 * (1 - np.exp(-t * 30)) / 30)) * np.exp(-t * 25)
    ts = np.arange(int(0.1 * rate)) / rate
    snare = (rng.standard_normal(len(ts)) * 0.6 + np.sin(2 * np.pi * 190 * ts) * 0.5) * np.exp(-ts * 35)
    th = np.arange(int(0.03 * rate)) / rate
    hat = np.diff(rng.standard_normal(len(th) + 1)) * 0.15 * np.exp(-th * 120)
    to = np.arange(int(0.12 * rate)) / rate
    open_hat = np.diff(rng.standard_normal(len(to) + 1)) * 0.2 * np.exp(-to * 30)
    patterns = {
        'techno': [(kick, [0, 4, 8, 12]), (open_hat, [2, 6, 10, 14]), (snare, [4, 12]), (hat, list(range(16)))],
        'house': [(kick, [0, 4, 8, 12]), (open_hat, [2, 6, 10, 14]), (snare, [4, 12])],
        'breakbeat': [(kick, [0, 6, 10]), (snare, [4, 12]), (hat, list(range(0, 16, 2)))],
        'dnb': [(kick, [0, 10]), (snare, [4, 12]), (hat, list(range(0, 16, 2)))],
        'hiphop': [(kick, [0, 7, 10]), (snare, [4, 12]), (hat, list(range(0, 16, 2)))],
        'swing': [(kick, [0, 6]), (snare, [3, 9]), (hat, [0, 2, 3, 5, 6, 8, 9, 11])],
    }
    steps = 12 if kind == 'swing' else 16
    step = 4 * period / steps
    bar = 0
    while t0 + bar * 4 * period < seconds:
        for sound, hits in patterns[kind]:
            for s in hits:
                place(sound, t0 + bar * 4 * period + s * step)
        bar += 1
elif kind == 'noise':
    w = rng.standard_normal(n + 4096)
    f = np.fft.rfft(w)
    f[1:] /= np.sqrt(np.arange(1, len(f)))
    x = np.fft.irfft(f)[:n]
elif kind == 'tone':
    x = np.sin(2 * np.pi * bpm * np.arange(n) / rate)
peak = np.max(np.abs(x)) or 1.0
x = x / peak * 10 ** (level / 20)
pcm = np.clip(np.round(x * 32767), -32768, 32767).astype('<i2')
if channels == 2:
    pcm = np.repeat(pcm, 2)
with wave.open(path, 'wb') as w:
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate); w.writeframes(pcm.tobytes())
)PY";

inline bool MakeFixture(const std::string& folder, const std::string& kind, double value, double seconds, int rate,
                        int channels, double levelDb, const std::string& path)
{
    std::string script = folder + "/fixture.py";
    {
        std::ofstream out(script);
        out << kFixtureScript;
    }
    return Shell("/usr/bin/python3 " + script + " " + kind + " " + std::to_string(value) + " " +
                 std::to_string(seconds) + " " + std::to_string(rate) + " " + std::to_string(channels) + " " +
                 std::to_string(levelDb) + " " + path);
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A WAV song with its properties read and an overview, holding one reference.
struct Song {
    explicit Song(const std::string& path) : info(new CWaveInfo(0, Wide(path).c_str(), false))
    {
        info->AddRef();
        info->ReadInfo();
        info->RetainOverview();
    }
    ~Song()
    {
        info->ReleaseOverview();
        info->Release();
    }
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    CWaveInfo* info;
};

// Steps the filler on the calling thread until it is done, has failed or `limit` steps passed.
// Returns: the final stage.
inline int32_t RunFiller(COverviewFiller& filler, int limit = 1000000)
{
    for (int i = 0; i < limit; ++i) {
        int32_t stage = filler.GetStage();
        if (stage == COverviewFiller::kStageDone || stage == COverviewFiller::kStageReadError ||
            stage == COverviewFiller::kStageFailed)
            break;
        filler.DoWork();
    }
    // A failed song is marked on the step after the failure.
    if (filler.GetStage() == COverviewFiller::kStageFailed)
        filler.DoWork();
    return filler.GetStage();
}

// A song at a real path whose reader delivers `deliver(count)` frames of a tone per read.
class CScriptedSong : public CSongInfo {
public:
    // `deliver` (start, count) gives the frames a read delivers.
    CScriptedSong(const std::u16string& path, int (*deliver)(int64_t, int))
        : CSongInfo(0, path.c_str(), false), m_deliver(deliver)
    {
        SetSampleCount(44100 * 2);
        SetSampleRateValue(44100);
        SetStereo(true);
        SetInfoValid(true);
        AddRef();
        RetainOverview();
    }
    ~CScriptedSong() override = default;
    void Drop()
    {
        ReleaseOverview();
        Release();
    }
    void ReadStoredOverview() override {}
    CBufferReader* CreateBufferReader(void*, bool) override { return new Reader(this); }

private:
    class Reader : public CBufferReader {
    public:
        explicit Reader(CScriptedSong* song) : CBufferReader(song, nullptr, false), m_owner(song) {}
        int ReadInterleaved(float* out, int64_t start, int count) override
        {
            int n = m_owner->m_deliver(start, count);
            for (int i = 0; i < n; ++i)
                out[2 * i] = out[2 * i + 1] = float(0.3 * std::sin(0.06 * double(start + i)));
            return n;
        }

    private:
        CScriptedSong* m_owner;
    };
    int (*m_deliver)(int64_t, int);
};

}  // namespace analysis_test
