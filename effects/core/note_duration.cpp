/*
 * Turns a beat fraction into time: 1/4 at 120 bpm is 0.125 s, or 8 Hz.
 */
#include "effects/core/note_duration.h"

double NoteDuration::Seconds(double bpm) const
{
    double beats = static_cast<double>(numerator) / static_cast<double>(denominator);
    return beats * 60.0 / bpm;
}

double NoteDuration::Frequency(double bpm) const { return 1.0 / Seconds(bpm); }
