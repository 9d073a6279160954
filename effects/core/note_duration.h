#pragma once
// A tempo-synced time as a fraction of beats (quarter notes): 1/4 is a sixteenth note, 1/1 one beat,
// 32/1 eight bars of 4/4.

#include <cstdint>

struct NoteDuration {
    int32_t numerator = 0;
    int32_t denominator = 1;  // never 0 in use

    NoteDuration() = default;
    NoteDuration(int32_t n, int32_t d) : numerator(n), denominator(d) {}

    // The duration every tempo-synced effect starts with: 32/1.
    static NoteDuration Default() { return NoteDuration(32, 1); }

    // Returns: numerator / denominator x 60 / bpm seconds, in double precision.
    double Seconds(double bpm) const;
    // Returns: 1 / Seconds(bpm) in Hz.
    double Frequency(double bpm) const;
    static double SecondsToSamples(double seconds, double sampleRate) { return seconds * sampleRate; }

    bool operator==(const NoteDuration& o) const = default;
};
