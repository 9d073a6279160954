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

// Writes a 16-bit stereo WAV song of a genre at a tempo: drums (kick, snare, clap, hi-hats, ride), a
// bass line and chords as the genre has them. One bar of 16 steps per pattern (12 triplet steps for the
// shuffles); "swing" delays every second sixteenth (0.5 is straight). Genres: "house", "swinghouse",
// "techno", "breakbeat", "dubstep" (kick on 1, snare on 3, a wobble bass), "dnb" (two-step, a detuned
// bass), "amen", "hiphop", "boombap", "ballad", "pop", "rnb", "fourbeat" (a snare on every beat),
// "halftime" (a snare on 3), "reggae" (one drop), "dembow", "shuffle", "shufflehouse".
// Arguments: genre, bpm, seconds, path.
inline const char* kSongScript = R"PY(
import sys, wave, numpy as np
genre, bpm, seconds, path = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
seed = 1
rate = 44100
rng = np.random.default_rng(seed)
n = int(seconds * rate)
L = np.zeros(n + rate); R = np.zeros(n + rate)
def env(t, d): return np.exp(-t * d)
def tt(s): return np.arange(int(s * rate)) / rate
def noise(m): return rng.standard_normal(m)
def hp(x): return np.diff(np.concatenate([[0], x]))
def bp(x, lo, hi):
    f = np.fft.rfft(x); fr = np.fft.rfftfreq(len(x), 1 / rate)
    f[(fr < lo) | (fr > hi)] = 0
    return np.fft.irfft(f, len(x))
t = tt(0.35); kick = np.sin(2*np.pi*(45*t + 110*(1-np.exp(-t*35))/35)) * env(t, 9); kick[:60] += noise(60)*0.3*np.linspace(1,0,60)
t = tt(0.18); snare = bp(noise(len(t)), 900, 9000)*0.7*env(t, 22) + np.sin(2*np.pi*185*t)*0.6*env(t, 30)
t = tt(0.2); c = bp(noise(len(t)), 1000, 5000); clap = c*(env(t, 25) + 0.8*env(np.abs(t-0.011), 400) + 0.6*env(np.abs(t-0.022), 400))*0.7
t = tt(0.04); hat = bp(noise(len(t)), 7000, 16000)*env(t, 110)*0.9
t = tt(0.22); ohat = bp(noise(len(t)), 6000, 16000)*env(t, 14)*0.6
t = tt(0.5); ride = (bp(noise(len(t)), 5000, 12000)*0.25 + np.sin(2*np.pi*3200*t)*0.1)*env(t, 6)
def place(sound, at, gain=1.0, pan=0.0):
    i = int(round(at * rate))
    if i < 0 or i >= n: return
    m = min(len(sound), n + rate - i)
    L[i:i+m] += sound[:m]*gain*(1-pan); R[i:i+m] += sound[:m]*gain*(1+pan)
beat = 60.0 / bpm
bar = 4 * beat
t0 = 0.23
def note(f, at, dur, kind='sine', gain=0.5, detune=0.0):
    t = tt(dur)
    if kind == 'sine': x = np.sin(2*np.pi*f*t) + 0.3*np.sin(4*np.pi*f*t)
    elif kind == 'reese':
        x = sum(np.sin(2*np.pi*f*h*t*(1+detune))/h + np.sin(2*np.pi*f*h*t*(1-detune))/h for h in range(1, 8))*0.4
    a = np.minimum(1, t/0.008) * np.minimum(1, (dur - t)/0.02)
    place(x*a*gain, at)
def wobble(f, at, dur, lfo, gain=0.5):
    t = tt(dur); lf = 0.5 - 0.5*np.cos(2*np.pi*lfo*t)
    x = sum(np.sin(2*np.pi*f*h*t)/h * np.clip(lf*12 - h + 1, 0, 1) for h in range(1, 14))
    place(x*gain*np.minimum(1, t/0.01)*np.minimum(1, (dur-t)/0.02), at)
def chord(fs, at, dur, gain=0.12):
    t = tt(dur); x = sum(np.sin(2*np.pi*f*t) for f in fs)
    place(x*gain*np.minimum(1, t/0.05)*np.minimum(1, (dur-t)/0.05), at)
# 16-step patterns: list of (sound, steps, gain); optional swing of odd sixteenths
P = {
 'house': ([(kick, [0,4,8,12], 1), (clap, [4,12], .6), (ohat, [2,6,10,14], .5), (hat, range(16), .25)], 0.5),
 'swinghouse': ([(kick, [0,4,8,12], 1), (clap, [4,12], .6), (hat, [1,3,5,7,9,11,13,15], .5), (hat, [0,2,4,6,8,10,12,14], .3), (ohat, [2,6,10,14], .4)], 0.66),
 'techno': ([(kick, [0,4,8,12], 1), (hat, range(16), .35), (ohat, [2,6,10,14], .5), (ride, [2,6,10,14], .5), (clap, [4,12], .4)], 0.5),
 'breakbeat': ([(kick, [0,2,10,11], 1), (snare, [4,12], .8), (snare, [7,9,15], .3), (hat, range(0,16,2), .5), (hat, [5,13], .25)], 0.5),
 'dubstep': ([(kick, [0,3], 1), (snare, [8], .9), (hat, range(0,16,2), .45), (hat, [5,11,13], .2)], 0.5),
 'dnb': ([(kick, [0,10], 1), (snare, [4,12], .9), (snare, [7,14], .25), (hat, range(0,16,2), .45), (ride, range(1,16,2), .2)], 0.5),
 'amen': ([(kick, [0,2,10,11], 1), (snare, [4,12], .9), (snare, [7,9,15], .35), (ride, range(0,16,2), .45)], 0.5),
 'hiphop': ([(kick, [0,3,8,10], 1), (snare, [4,12], .9), (hat, range(0,16,2), .5), (hat, [7,15], .25)], 0.62),
 'boombap': ([(kick, [0,7,10], 1), (snare, [4,12], .9), (hat, range(0,16,2), .45), (hat, range(1,16,2), .2)], 0.66),
 'ballad': ([(kick, [0,8,10], 1), (snare, [4,12], .8), (hat, range(0,16,2), .4)], 0.5),
 'pop': ([(kick, [0,6,8], 1), (snare, [4,12], .8), (hat, range(0,16,2), .4), (hat, range(1,16,2), .2)], 0.5),
 'shuffle': ([(kick, [0,5,6], 1), (snare, [3,9], .9), (hat, [0,2,3,5,6,8,9,11], .45)], 'T'),
 'shufflehouse': ([(kick, [0,3,6,9], 1), (clap, [3,9], .6), (hat, [2,5,8,11], .5), (hat, [0,3,6,9], .25)], 'T'),
 'rnb': ([(kick, [0,7,10], 1), (snare, [4,12], .8), (hat, range(16), .55)], 0.5),
 'fourbeat': ([(kick, [0,8], 1), (snare, [0,4,8,12], .7), (hat, range(0,16,2), .4)], 0.5),
 'halftime': ([(kick, [0,10], 1), (snare, [8], .9), (hat, range(0,16,2), .45)], 0.5),
 'reggae': ([(kick, [8], 1), (snare, [8], .6), (hat, range(0,16,2), .4), (ride, [4, 12], .4)], 0.5),
 'dembow': ([(kick, [0,4,8,12], 1), (snare, [3,6,11,14], .7), (hat, range(0,16,2), .3)], 0.5),
}
pattern, swing = P[genre]
roots = [55, 55*2**(3/12), 55*2**(-2/12), 55*2**(5/12)]
def stepTime(b, s):
    if swing == 'T': return t0 + b*bar + s*beat/3
    pair, odd = divmod(s, 2)
    return t0 + b*bar + pair*beat/2 + (odd*2*swing*beat/4)
b = 0
while t0 + b*bar < seconds:
    for sound, steps, g in pattern:
        for s in steps:
            place(sound, stepTime(b, s), g*(0.85 + 0.15*rng.random()), pan=0.3 if sound is hat else 0.0)
    root = roots[(b // 2) % 4]
    start = t0 + b*bar
    if genre in ('house', 'swinghouse', 'techno', 'shufflehouse'):
        for s in ([2,6,10,14] + ([3,11] if genre == 'house' else [3,7,11,15])) if swing != 'T' else [2,5,8,11]:
            note(root*2 if genre != 'techno' else root, stepTime(b, s), beat/4*0.9, gain=.35)
        if genre == 'house' and b % 2 == 0: chord([root*4, root*4*1.19, root*4*1.5], start+beat*1.5, beat*0.4)
    elif genre in ('dnb', 'amen'):
        note(root, start, bar*0.98, 'reese', gain=.35, detune=0.006)
    elif genre == 'dubstep':
        wobble(root, start, bar*0.5, 2/beat if b % 2 else 1/beat, gain=.35)
        wobble(root*1.19, start+bar*0.5, bar*0.5, 3/beat, gain=.35)
    elif genre == 'breakbeat':
        for s, d in [(0, 3), (6, 2), (10, 4), (14, 2)]: note(root, stepTime(b, s), d*beat/4*0.9, gain=.4)
    else:
        for s in ([0, 10] if genre != 'dembow' else [0, 3, 8, 11]) if swing != 'T' else [0, 2, 5, 8]: note(root, stepTime(b, s), beat*0.9, gain=.35)
        chord([root*4, root*4*1.19, root*4*1.5], start, bar*0.98, gain=.08)
    b += 1
x = np.stack([L[:n], R[:n]], 1)
x = x / np.max(np.abs(x)) * 10**(-3/20)
pcm = np.clip(np.round(x*32767), -32768, 32767).astype('<i2')
with wave.open(path, 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate); w.writeframes(pcm.tobytes())
)PY";

inline bool MakeSong(const std::string& folder, const std::string& genre, double bpm, double seconds,
                     const std::string& path)
{
    std::string script = folder + "/song.py";
    {
        std::ofstream out(script);
        out << kSongScript;
    }
    return Shell("/usr/bin/python3 " + script + " " + genre + " " + std::to_string(bpm) + " " +
                 std::to_string(seconds) + " " + path);
}

// Writes a 16-bit stereo WAV clip of dance music or hip-hop at a tempo, its sounds (kick, snare, clap,
// hats, rim, bass, pad) drawn anew for each seed and played a little off the grid: "techno" (hats on every
// sixteenth, open hats off the beat, a clap on 2 and 4), "techno_sparse" (a kick on every beat, an open
// hat or two every other bar, a clap now and then), "techno_nohat" (kick and bass), "techno_rumble" (kick
// and a bass off the beat), "techno_break" (eight bars without the kick in the middle, under a pad),
// "techno_intro" (the same at the start), "house", "breakbeat" and "jungle" (kick patterns that change
// from bar to bar, snares on 2 and 4 and ghost notes), "amen", "dnb", "hiphop_swing" and "boombap"
// (swung sixteenths), "hiphop_sparse" (few hats), "trap" (a snare on 3, rolls). Arguments: genre, bpm,
// seconds, seed, the second of the song at which the clip starts, path.
inline const char* kTempoScript = R"PY(
import sys, wave, numpy as np
genre, bpm, seconds, seed, offset, path = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
rate = 44100
def render(genre, bpm, seconds, seed, offset=0.0):
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    L = np.zeros(n + rate); R = np.zeros(n + rate)
    def tt(s): return np.arange(int(s * rate)) / rate
    def env(t, d): return np.exp(-t * d)
    def noise(m): return rng.standard_normal(m)
    def bp(x, lo, hi):
        f = np.fft.rfft(x); fr = np.fft.rfftfreq(len(x), 1 / rate)
        f[(fr < lo) | (fr > hi)] = 0
        return np.fft.irfft(f, len(x))
    kf = rng.uniform(40, 55); kd = rng.uniform(6, 14); ksweep = rng.uniform(60, 160)
    t = tt(0.4); kick = np.sin(2*np.pi*(kf*t + ksweep*(1-np.exp(-t*35))/35)) * env(t, kd); kick[:60] += noise(60)*0.3*np.linspace(1,0,60)
    t = tt(0.2); snare = bp(noise(len(t)), rng.uniform(700,1200), 9000)*0.7*env(t, rng.uniform(15,30)) + np.sin(2*np.pi*rng.uniform(160,230)*t)*0.6*env(t, 30)
    t = tt(0.2); c = bp(noise(len(t)), 1000, 5000); clap = c*(env(t, 25) + 0.8*env(np.abs(t-0.011), 400) + 0.6*env(np.abs(t-0.022), 400))*0.7
    t = tt(0.05); hat = bp(noise(len(t)), 7000, 16000)*env(t, rng.uniform(60,150))*0.9
    t = tt(0.25); ohat = bp(noise(len(t)), 6000, 16000)*env(t, rng.uniform(10,20))*0.6
    t = tt(0.15); rim = np.sin(2*np.pi*1700*t)*env(t,60)*0.5 + bp(noise(len(t)),2000,6000)*env(t,80)*0.3
    t = tt(0.5); ride = (bp(noise(len(t)), 5000, 12000)*0.25 + np.sin(2*np.pi*3200*t)*0.1)*env(t, 6)
    def place(sound, at, gain=1.0, pan=0.0):
        at -= offset
        i = int(round(at * rate))
        if i < 0 or i >= n: return
        m = min(len(sound), n + rate - i)
        L[i:i+m] += sound[:m]*gain*(1-pan); R[i:i+m] += sound[:m]*gain*(1+pan)
    beat = 60.0 / bpm; bar = 4 * beat
    t0 = rng.uniform(0.0, 0.6)
    hum = rng.uniform(0.0, 0.006)
    swing = 0.5
    def st(b, s):  # 16 steps
        pair, odd = divmod(s, 2)
        return t0 + b*bar + pair*beat/2 + odd*2*swing*beat/4 + rng.normal(0, hum)
    roots = [55, 55*2**(3/12), 55*2**(-2/12), 55*2**(5/12)]
    def note(f, at, dur, gain=0.4, kind='saw'):
        t = tt(dur)
        if kind == 'saw': x = sum(np.sin(2*np.pi*f*h*t)/h for h in range(1,6))
        else: x = np.sin(2*np.pi*f*t)
        a = np.minimum(1, t/0.006) * np.minimum(1, (dur - t)/0.02)
        place(x*a*gain, at)
    def pad(fs, at, dur, gain=0.06):
        t = tt(dur); x = sum(np.sin(2*np.pi*f*t) + 0.3*np.sin(2*np.pi*f*2.003*t) for f in fs)
        place(x*gain*np.minimum(1, t/0.3)*np.minimum(1, (dur-t)/0.3), at)
    nbars = int((seconds + offset) / bar) + 2
    if genre in ('techno_sparse', 'techno_nohat', 'techno_break', 'techno', 'techno_intro', 'techno_rumble'):
        breakdown = set()
        intro = set()
        if genre == 'techno_break':
            s = nbars//2 - 4; breakdown = set(range(s, s+8))
        if genre == 'techno_intro':
            intro = set(range(0, 8))
        for b in range(nbars):
            root = roots[(b//4) % 4]
            kickon = b not in breakdown and b not in intro
            if kickon:
                for s in [0,4,8,12]: place(kick, st(b,s), rng.uniform(0.9,1.0))
            if genre == 'techno':
                for s in range(16): place(hat, st(b,s), 0.25*rng.uniform(.7,1), pan=0.3)
                for s in [2,6,10,14]: place(ohat, st(b,s), 0.5)
                for s in [4,12]: place(clap, st(b,s), 0.45)
            elif genre == 'techno_sparse':
                if b % 2 == 1:
                    for s in rng.choice([2,6,10,14], size=rng.integers(1,3), replace=False): place(ohat, st(b,s), 0.35)
                if b % 4 == 3: place(clap, st(b,12), 0.3)
                if rng.random() < 0.3: place(rim, st(b, int(rng.choice([3,7,11,13]))), 0.3)
            elif genre == 'techno_rumble':
                for s in [2,6,10,14]: note(root, st(b,s), beat/4*0.9, 0.5, 'sine')
                if b % 2 == 0: place(ohat, st(b,14), 0.3)
            elif genre in ('techno_break', 'techno_intro'):
                for s in [2,6,10,14]: place(ohat, st(b,s), 0.4)
                if b in breakdown or b in intro:
                    pad([root*4, root*4*1.19, root*6], t0+b*bar, bar, 0.08)
                else:
                    for s in [4,12]: place(clap, st(b,s), 0.3)
            if genre != 'techno_rumble' and kickon:
                for s in [3, 7, 11, 15] if b % 2 else [3, 11]: note(root*2, st(b,s), beat/4*0.8, 0.25)
            if rng.random() < 0.15: pad([root*4, root*4*1.5], t0+b*bar, bar, 0.05)
    elif genre in ('breakbeat', 'amen', 'jungle'):
        pats = [[0,2,10,11],[0,10],[0,6,10],[0,2,10]]
        for b in range(nbars):
            root = roots[(b//2) % 4]
            kp = pats[int(rng.integers(0,4))] if genre != 'amen' else ([0,2,10,11] if b%4<2 else [0,2,10])
            for s in kp: place(kick, st(b,s), 1.0)
            for s in [4,12]: place(snare, st(b,s), 0.9)
            for s in rng.choice([7,9,14,15], size=2, replace=False): place(snare, st(b,s), 0.3)
            for s in range(0,16,2): place(ride if genre=='amen' else hat, st(b,s), 0.4, pan=0.2)
            if genre == 'jungle':
                note(root, t0+b*bar, bar*0.95, 0.3, 'sine')
            else:
                for s,d in [(0,3),(6,2),(10,4)]: note(root, st(b,s), d*beat/4*0.9, 0.3)
    elif genre in ('hiphop_swing', 'boombap', 'hiphop_sparse', 'trap'):
        swing = rng.uniform(0.58, 0.68) if genre != 'trap' else 0.5
        hum = rng.uniform(0.003, 0.01)
        kps = [[0,7,10],[0,3,8,10],[0,10,11],[0,6,8]]
        for b in range(nbars):
            root = roots[(b//2) % 4]
            kp = kps[(b//2 + seed) % 4]
            for s in kp: place(kick, st(b,s), rng.uniform(.85,1))
            if genre == 'trap':
                place(snare, st(b,8), 0.9)
                for s in range(16): place(hat, st(b,s), 0.35*rng.uniform(.6,1), pan=0.2)
                if b % 2: 
                    for k in range(3): place(hat, st(b,14) + k*beat/6, 0.3)
            else:
                for s in [4,12]: place(snare, st(b,s), 0.9)
                if genre == 'hiphop_sparse':
                    for s in range(0,16,4): place(hat, st(b,s+2), 0.3, pan=0.2)
                else:
                    for s in range(16): place(hat, st(b,s), (0.45 if s%2==0 else 0.25)*rng.uniform(.7,1), pan=0.2)
            for s in [0, 10]: note(root, st(b,s), beat*0.9, 0.35, 'sine')
            pad([root*4, root*4*1.19, root*4*1.5], t0+b*bar, bar*0.98, 0.07)
    elif genre in ('house',):
        for b in range(nbars):
            root = roots[(b//2) % 4]
            for s in [0,4,8,12]: place(kick, st(b,s))
            for s in [4,12]: place(clap, st(b,s), 0.5)
            for s in [2,6,10,14]: place(ohat, st(b,s), 0.5)
            for s in range(16): place(hat, st(b,s), 0.2, pan=0.3)
            for s in [2,6,10,14]: note(root*2, st(b,s), beat/4, 0.3)
    elif genre in ('dnb',):
        for b in range(nbars):
            root = roots[(b//2) % 4]
            for s in [0,10]: place(kick, st(b,s))
            for s in [4,12]: place(snare, st(b,s), 0.9)
            for s in range(0,16,2): place(hat, st(b,s), 0.4, pan=0.2)
            note(root, t0+b*bar, bar*0.95, 0.3)
    return L[:n], R[:n]

L, R = render(genre, bpm, seconds, seed, offset)
x = np.stack([L, R], 1)
x = x / (np.max(np.abs(x)) + 1e-9) * 10**(-1/20)
pcm = np.clip(np.round(x*32767), -32768, 32767).astype('<i2')
with wave.open(path, 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate); w.writeframes(pcm.tobytes())
)PY";

inline bool MakeTempoClip(const std::string& folder, const std::string& genre, double bpm, double seconds, int seed,
                          double startAt, const std::string& path)
{
    std::string script = folder + "/tempo.py";
    {
        std::ofstream out(script);
        out << kTempoScript;
    }
    return Shell("/usr/bin/python3 " + script + " " + genre + " " + std::to_string(bpm) + " " +
                 std::to_string(seconds) + " " + std::to_string(seed) + " " + std::to_string(startAt) + " " + path);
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
