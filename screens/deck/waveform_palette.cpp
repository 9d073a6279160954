/*
 * Computes the brightness table once, so drawing a pixel needs only lookups.
 */
#include "screens/deck/waveform_palette.h"

#include <algorithm>
#include <cmath>

uint8_t CWaveformPalette::s_table[kRows][kEntries];
bool CWaveformPalette::s_built = false;

void CWaveformPalette::Build()
{
    if (s_built)
        return;
    for (int j = 0; j < kRows; ++j) {
        const double scale = std::pow(double(j) / 128.0, 0.22);
        // Entry 255 of row 128 would be 560, so the clamp precedes the cast.
        for (int i = 0; i < kEntries; ++i)
            s_table[j][i] = uint8_t(std::min(255.0, std::trunc((2.0 * i + 50.0) * scale)));
    }
    s_built = true;
}
