#!/usr/bin/python3
"""Writes deck/analysis/gain_filter_tables.inc: the equal-loudness filter of the loudness analysis
for each supported sample rate.

Stage 2 is a 2nd-order Butterworth high-pass at 150 Hz (bilinear transform, pre-warped). Stage 1
(10th order) is fitted as a minimum-phase IIR filter (Shanks' method on the minimum-phase impulse
response) to the ReplayGain equal-loudness weighting less stage 2. The weighting is measured at run
time with ffmpeg's replaygain filter (black box: the track gain of pure tones across the band,
relative to 1 kHz); with --iso the inverse 80-phon contour of ISO 226:2003 is used instead.
Coefficients are written interleaved b0, a1, b1, a2, b2, ... (a0 = 1), normalised to 0 dB at 1 kHz.

Run: /usr/bin/python3 tools/gen_gain_filter_tables.py > deck/analysis/gain_filter_tables.inc
"""
import re
import subprocess
import sys

import numpy as np

RATES = [48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]

# ISO 226:2003 table: frequency, alpha_f, L_U, T_f.
F = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600,
     2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500]
AF = [0.532, 0.506, 0.480, 0.455, 0.432, 0.409, 0.387, 0.367, 0.349, 0.330, 0.315, 0.301, 0.288, 0.276,
      0.267, 0.259, 0.253, 0.250, 0.246, 0.244, 0.243, 0.243, 0.243, 0.242, 0.242, 0.245, 0.254, 0.271, 0.301]
LU = [-31.6, -27.2, -23.0, -19.1, -15.9, -13.0, -10.3, -8.1, -6.2, -4.5, -3.1, -2.0, -1.1, -0.4, 0.0, 0.3,
      0.5, 0.0, -2.7, -4.1, -1.0, 1.7, 2.5, 1.2, -2.1, -7.1, -11.2, -10.7, -3.1]
TF = [78.5, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6, 6.2, 4.4, 3.0, 2.2,
      2.4, 3.5, 1.7, -1.3, -4.2, -6.0, -5.4, -1.5, 6.0, 12.6, 13.9, 12.3]
PHON = 80.0


def contour():
    af, lu, tf = np.array(AF), np.array(LU), np.array(TF)
    a = 4.47e-3 * (10 ** (0.025 * PHON) - 1.15) + (0.4 * 10 ** ((tf + lu) / 10 - 9)) ** af
    return np.array(F, float), 10 / af * np.log10(a) - lu + 94


def target_db(freqs):
    """Gain in dB of the inverse contour at `freqs`, 0 dB at 1 kHz; extended beyond the table along
    the slope of its last octave and limited to -60 dB."""
    f, spl = contour()
    ref = np.interp(np.log10(1000.0), np.log10(f), spl)
    lf = np.log10(np.maximum(freqs, 1.0))
    g = -(np.interp(lf, np.log10(f), spl) - ref)
    lo_slope = (g[0] if False else 0)
    fl = np.log10(f)
    gl = -(spl - ref)
    slope_low = (gl[1] - gl[0]) / (fl[1] - fl[0])
    slope_high = (gl[-1] - gl[-4]) / (fl[-1] - fl[-4])
    g = np.where(lf < fl[0], gl[0] + slope_low * (lf - fl[0]), g)
    g = np.where(lf > fl[-1], gl[-1] + slope_high * (lf - fl[-1]), g)
    return np.maximum(g, -60.0)


def tone_gain(freq, rate):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-f", "lavfi", "-i",
                          f"sine=frequency={freq:.3f}:sample_rate={rate}:duration=1", "-af",
                          "volume=4,replaygain", "-f", "null", "-"], capture_output=True, text=True).stderr
    return float(re.search(r"track_gain = ([-+0-9.]+)", out).group(1))


def measured_db(rate):
    """Points (log10 f, dB) of the measured weighting relative to 1 kHz."""
    freqs = np.geomspace(20.0, 0.47 * rate, 96)
    ref = tone_gain(1000.0, rate)
    return np.log10(freqs), np.array([ref - tone_gain(f, rate) for f in freqs])


def butter_db(freqs, rate):
    b, a = butter(rate)
    return response_db(b, a, np.maximum(freqs, 1e-3), rate)


def stage1_target(freqs, rate, iso):
    if iso:
        return target_db(freqs)
    lf, db = MEASURED[rate]
    f = np.clip(np.log10(np.maximum(freqs, 1.0)), lf[0], lf[-1])
    combined = np.interp(f, lf, db)
    return np.clip(combined - butter_db(10 ** f, rate), -60.0, 30.0)


MEASURED = {}


def min_phase_impulse(mag, n):
    """Minimum-phase impulse response (length n) of the magnitude sampled on a full FFT grid."""
    cep = np.fft.ifft(np.log(np.maximum(mag, 1e-6))).real
    N = len(mag)
    fold = np.zeros(N)
    fold[0] = cep[0]
    fold[1:N // 2] = 2 * cep[1:N // 2]
    fold[N // 2] = cep[N // 2]
    return np.fft.ifft(np.exp(np.fft.fft(fold))).real[:n]


def shanks(h, p, q):
    """ARMA(q, p) fit of the impulse response h: denominator by Prony's covariance method,
    numerator by least squares on the whole response."""
    n = len(h)
    rows = np.array([[h[i - k] if i - k >= 0 else 0.0 for k in range(1, p + 1)] for i in range(q + 1, n)])
    a = np.linalg.lstsq(rows, -h[q + 1:n], rcond=None)[0]
    den = np.concatenate([[1.0], a])
    g = np.zeros(n)
    for i in range(n):
        g[i] = (1.0 if i == 0 else 0.0) - sum(den[k] * g[i - k] for k in range(1, p + 1) if i - k >= 0)
    cols = np.array([[g[i - k] if i - k >= 0 else 0.0 for k in range(q + 1)] for i in range(n)])
    b = np.linalg.lstsq(cols, h, rcond=None)[0]
    return b, den


def response_db(b, a, freqs, rate):
    z = np.exp(-1j * 2 * np.pi * freqs / rate)
    num = sum(b[k] * z ** k for k in range(len(b)))
    den = sum(a[k] * z ** k for k in range(len(a)))
    return 20 * np.log10(np.abs(num / den))


def min_phase_spectrum(mag):
    N = len(mag)
    cep = np.fft.ifft(np.log(np.maximum(mag, 1e-6))).real
    fold = np.zeros(N)
    fold[0] = cep[0]
    fold[1:N // 2] = 2 * cep[1:N // 2]
    fold[N // 2] = cep[N // 2]
    return np.exp(np.fft.fft(fold))


def refine_log_grid(b, a, spectrum, rate, iterations=20):
    """Steiglitz-McBride iterations of the equation error on a log-spaced grid from 20 Hz up,
    starting from (b, a); keeps the best stable result by the log-magnitude error."""
    N = len(spectrum)
    bins = np.unique(np.round(np.geomspace(20.0, 0.49 * rate, 400) / rate * N).astype(int))
    w = 2 * np.pi * bins / N
    d = spectrum[bins]
    z = np.exp(-1j * np.outer(w, np.arange(11)))
    target = 20 * np.log10(np.abs(d))
    # Music carries its loudness between 60 Hz and 10 kHz; the ends weigh less.
    hz = bins / N * rate
    band = np.where((hz >= 60) & (hz <= 10000), 1.0, 0.25)

    def error(bb, aa):
        h = (z @ bb) / (z @ aa)
        return np.max(np.abs(20 * np.log10(np.abs(h)) - target) * band)

    best = (error(b, a), b, a)
    for _ in range(iterations):
        weight = band / np.abs(z @ a)
        m = np.hstack([z, -d[:, None] * z[:, 1:]]) * weight[:, None]
        rhs = d * weight
        x = np.linalg.lstsq(np.vstack([m.real, m.imag]), np.concatenate([rhs.real, rhs.imag]), rcond=None)[0]
        b, a = x[:11], np.concatenate([[1.0], x[11:]])
        if np.any(np.abs(np.roots(a)) >= 0.995):
            break
        e = error(b, a)
        if e < best[0]:
            best = (e, b, a)
    return best[1], best[2]


def yule(rate, iso=False):
    N = 1 << 14
    freqs = np.abs(np.fft.fftfreq(N, 1.0 / rate))
    mag = 10 ** (stage1_target(freqs, rate, iso) / 20)
    h = min_phase_impulse(mag, 512)
    b, a = shanks(h, 10, 10)
    if np.any(np.abs(np.roots(a)) >= 0.999):
        raise SystemExit(f"unstable fit at {rate} Hz")
    b, a = refine_log_grid(b, a, min_phase_spectrum(mag), rate)
    scale = 10 ** (-response_db(b, a, np.array([1000.0]), rate)[0] / 20)
    return b * scale, a


def butter(rate, fc=150.0):
    k = np.tan(np.pi * fc / rate)
    norm = 1 / (1 + np.sqrt(2) * k + k * k)
    b = np.array([norm, -2 * norm, norm])
    a = np.array([1.0, 2 * (k * k - 1) * norm, (1 - np.sqrt(2) * k + k * k) * norm])
    return b, a


def interleave(b, a):
    out = [b[0]]
    for k in range(1, len(a)):
        out += [a[k], b[k]]
    return out


def main():
    iso = "--iso" in sys.argv
    if not iso:
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(len(RATES)) as pool:
            for rate, points in zip(RATES, pool.map(measured_db, RATES)):
                MEASURED[rate] = points
    print("// Generated by tools/gen_gain_filter_tables.py; do not edit.")
    print("// Per rate (48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000 Hz): b0, a1, b1, a2, b2, ...")
    print("const float kYule[CGainAnalyser::kRateCount][CGainAnalyser::kYuleCoefficients] = {")
    for rate in RATES:
        b, a = yule(rate, iso)
        print("    {" + ", ".join(f"{v:.14g}f" for v in interleave(b, a)) + "},")
    print("};")
    print("const float kButter[CGainAnalyser::kRateCount][CGainAnalyser::kButterCoefficients] = {")
    for rate in RATES:
        b, a = butter(rate)
        print("    {" + ", ".join(f"{v:.14g}f" for v in interleave(b, a)) + "},")
    print("};")


if __name__ == "__main__":
    main()
