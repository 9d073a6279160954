#pragma once
// The pixels of one column of a scrolling waveform. A column covers a span [a, a + k) of analysis
// sub-blocks of the deck's block cache; its amplitude histograms (72 bins over -1..+1, per half
// sub-block) and band energies (8 per channel) are reduced over the span and drawn either as the
// density view (each amplitude bin brightened by its count, coloured by the low, mid and high band
// energies) or as the band-bar view (six bars, three bands per channel, mirrored in pairs).
// A column is written through a pixel pointer and a step between its pixels, so the same code fills a
// pixel column of a horizontal display (step = row length) and a pixel row of a vertical one (step 1).
// Thread: any (pure functions over the caller's arrays).

#include "deck/dyn_buffer_block.h"

#include <cstdint>

struct WaveformColumnStyle {
    int thickness = 72;     // pixels across the scroll axis
    int divisor = 1;        // the display's width divisor n (1, 2 or 4): 72 / n is the natural thickness
    int colourMode = 0;     // CWaveformPalette::Mode
    uint32_t empty = 0;     // colour of silence
    bool gridEdit = false;  // the grid editor works on this deck (background stripe in FillColumn)
    bool highlightTint = false;
};

namespace WaveformColumn {

constexpr uint32_t kOutOfRange = 0x111111;
constexpr uint32_t kGridEditBackground = 0x56A51A;
constexpr uint32_t kHighlightEmpty = 0x200000;
constexpr uint32_t kHighlightFill = 0x300000;
// Pixels of the grid editor's stripe along each edge of a lane wider than 72 / n.
constexpr int kGridEditEdge = 3;

// The density of [a, a + k) from the level records of sub-blocks trunc(a) .. trunc(a + k + 2) - 1
// (`count` of them): the first half counts the bins whose mean position lies at or after the span's
// start within it, the last half those at or before its end, the halves between in full; every bin
// times `factor`, held to 16 bits (a sum that would not fit stays at 65535).
void SumDensity(const CLevelRecord* records, int count, double a, double k, int factor, uint16_t out[kLevels]);
// The mean band energies over [a, a + k) from the band records of sub-blocks trunc(a) .. trunc(a + k + 1) - 1,
// partial sub-blocks weighted by their share; negative results become 0. out: 8 first-channel then 8
// second-channel values.
void AverageBands(const CBandRecord* records, int count, double a, double k, float out[2 * kBands]);

// Density view: `bins` 72 counts, `bands` 16 energies, spread over the whole thickness (silence on the
// centre line).
void RenderDensity(uint32_t* pixel, int step, const uint16_t* bins, const float* bands, const WaveformColumnStyle& s);
// Band-bar view: the column is cleared, then six bars drawn from the 16 energies.
void RenderBandBars(uint32_t* pixel, int step, const float* bands, const WaveformColumnStyle& s);
// Every pixel `colour` (the highlight fill when tinted), with the grid-edit stripes.
void FillColumn(uint32_t* pixel, int step, uint32_t colour, const WaveformColumnStyle& s);

// Overlay operations on one column.
// Every channel (pixel + colour) / 2.
void TintColumn(uint32_t* pixel, int step, int thickness, uint32_t colour);
// Every channel that is 0 becomes half the colour's channel.
void TintEmpty(uint32_t* pixel, int step, int thickness, uint32_t colour);
void FillColumnSolid(uint32_t* pixel, int step, int thickness, uint32_t colour);

}  // namespace WaveformColumn
