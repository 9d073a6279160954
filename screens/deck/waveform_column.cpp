/*
 * Draws a waveform column in two stages: SumDensity and AverageBands reduce the span's records to
 * bins and band energies, then RenderDensity or RenderBandBars turns those into pixels. The stages
 * share only the arrays the caller passes between them. CWaveformPalette::Build must run before
 * RenderDensity, because a table still zeroed would give every density pixel the empty colour.
 * TintColumn and TintEmpty blend with pixels already there, so they belong after a render or fill.
 */
#include "screens/deck/waveform_column.h"

#include "screens/deck/waveform_palette.h"

#include <algorithm>
#include <cmath>

namespace WaveformColumn {

// Works in half sub-blocks: a = 10.3, k = 1 gives start 20.6, so h0 = 20, s = 0.6, m = 2. Half 20
// is filtered by s, 21 is counted in full and 22 is filtered by endFraction 0.6.
void SumDensity(const CLevelRecord* records, int count, double a, double k, int factor, uint16_t out[kLevels])
{
    uint32_t sum[kLevels] = {};
    const int32_t base = int32_t(std::trunc(a));
    const double start = 2.0 * a, end = 2.0 * (a + k);
    const double h0 = std::floor(start);
    const double s = start - h0;
    const int m = int(std::floor(2.0 * k + s));
    const double endFraction = end - std::floor(end);
    // Halves outside the given records yield null and add nothing, so a span may run past either
    // end of the data.
    auto half = [&](int64_t h) -> const CLevelHalf* {
        const int64_t record = (h >> 1) - base;
        if (record < 0 || record >= count)
            return nullptr;
        return &records[record].halves[h & 1];
    };
    const int64_t first = int64_t(h0);
    if (const CLevelHalf* f = half(first))
        for (int i = 0; i < kLevels; ++i)
            if (s <= f->levelPosition[i])
                sum[i] += f->levelCount[i];
    for (int64_t h = first + 1; h <= first + m - 1; ++h)
        if (const CLevelHalf* f = half(h))
            for (int i = 0; i < kLevels; ++i)
                sum[i] += f->levelCount[i];
    // With m = 0 the last half is the first one, already counted above; adding it again would
    // double it.
    if (m >= 1)
        if (const CLevelHalf* f = half(first + m))
            for (int i = 0; i < kLevels; ++i)
                if (f->levelPosition[i] <= endFraction)
                    sum[i] += f->levelCount[i];
    for (int i = 0; i < kLevels; ++i)
        out[i] = uint16_t(std::min<uint64_t>(65535u, uint64_t(sum[i]) * uint64_t(std::max(factor, 0))));
}

void AverageBands(const CBandRecord* records, int count, double a, double k, float out[2 * kBands])
{
    double acc[2 * kBands] = {};
    const int32_t base = int32_t(std::trunc(a));
    const double end = a + k;
    for (int r = 0; r < count; ++r) {
        const double from = std::max(a, double(base + r)), to = std::min(end, double(base + r + 1));
        const double w = to - from;
        if (w <= 0.0)
            continue;
        for (int b = 0; b < kBands; ++b) {
            acc[b] += w * records[r].bandLeft[b];
            acc[b + kBands] += w * records[r].bandRight[b];
        }
    }
    // Dividing by k, not by the weight found, makes absent records count as silence. For a =
    // 10.25, k = 1.5, records 10 and 11 weigh 0.75 each.
    const double scale = k > 0.0 ? 1.0 / k : 0.0;
    for (int i = 0; i < 2 * kBands; ++i)
        out[i] = float(std::max(0.0, acc[i] * scale));
}

namespace {

int Level(float x) { return int(std::min(255.0f, std::trunc(x * x * 200.0f))); }

// The cap keeps the result a valid index into a palette row of 256 entries.
int Intensity(double v) { return int(std::min(255.0, std::trunc(256.0 * v))); }

// The grid editor's mark on a lane wider than the natural thickness: a stripe along both edges.
void GridEditEdges(uint32_t* pixel, int step, const WaveformColumnStyle& s)
{
    const int natural = 72 / std::max(1, s.divisor);
    if (s.thickness == natural)
        return;
    // At most half the thickness, so both stripes stay inside the lane: thickness 4 gets 2 pixels
    // per edge.
    const int width = std::min(kGridEditEdge, s.thickness / 2);
    for (int j = 0; j < width; ++j) {
        pixel[ptrdiff_t(j) * step] = kGridEditBackground;
        pixel[ptrdiff_t(s.thickness - 1 - j) * step] = kGridEditBackground;
    }
}

}  // namespace

void RenderDensity(uint32_t* pixel, int step, const uint16_t* bins, const float* bands, const WaveformColumnStyle& s)
{
    int m[kBands];
    for (int b = 0; b < kBands; ++b)
        m[b] = Level((bands[b] + bands[b + kBands]) / 2.0f);
    const int low = Intensity(0.003 * m[0] + 0.002 * m[1] + 0.001 * m[2]);
    const int mid = Intensity(0.002 * m[2] + 0.003 * m[3] + 0.002 * m[4]);
    const int high = Intensity(0.001 * m[4] + 0.002 * m[5] + 0.003 * m[6] + 0.004 * m[7]);
    // The 72 amplitude bins (-1 at the column's start, +1 at its end) are spread over the whole
    // thickness, so silence sits on the lane's centre line whatever its size: pixel j shows the mean of
    // the bins [72 j / t, 72 (j + 1) / t) (at least one). At the natural thickness 72 / n a pixel
    // takes n bins.
    const int t = s.thickness;
    uint32_t* p = pixel;
    for (int j = 0; j < t; ++j, p += step) {
        const int first = int(int64_t(j) * kLevels / t);
        // At t = 144 pixels 0 and 1 both show bin 0; the minimum of one bin avoids a division by
        // zero. At t = 36 pixel 0 averages bins 0 and 1.
        const int end = std::max(first + 1, int(int64_t(j + 1) * kLevels / t));
        uint32_t sum = 0;
        for (int bin = first; bin < end; ++bin)
            sum += bins[bin];
        *p = CWaveformPalette::LookUpColor(s.colourMode, sum / uint32_t(end - first), low, mid, high, s.empty);
    }
    if (s.gridEdit)
        GridEditEdges(pixel, step, s);
}

void RenderBandBars(uint32_t* pixel, int step, const float* bands, const WaveformColumnStyle& s)
{
    uint32_t* p = pixel;
    // The bars are OR-ed in, so old pixels must go first; the thickness % 6 pixels after the last
    // bar stay 0.
    for (int j = 0; j < s.thickness; ++j, p += step)
        *p = 0;
    int e[2 * kBands];
    // Capping at 1e6 first keeps a huge energy within int range for the conversion.
    for (int b = 0; b < 2 * kBands; ++b)
        e[b] = std::min(255, int(std::min(1e6f, std::trunc(bands[b] * bands[b] * 200.0f))));
    const double w = s.thickness / 6.0;
    const int q = int(w);
    const double levels[6] = {
        0.003 * e[0] + 0.002 * e[1] + 0.001 * e[2],
        0.003 * e[8] + 0.002 * e[9] + 0.001 * e[10],
        0.002 * e[2] + 0.003 * e[3] + 0.002 * e[4],
        0.002 * e[10] + 0.003 * e[11] + 0.002 * e[12],
        0.001 * e[4] + 0.002 * e[5] + 0.003 * e[6] + 0.004 * e[7],
        0.001 * e[12] + 0.002 * e[13] + 0.003 * e[14] + 0.004 * e[15],
    };
    static constexpr uint32_t kColours[6] = {0xAA9988, 0xAA9988, 0x999999, 0x999999, 0x8899AA, 0x8899AA};
    for (int seg = 0; seg < 6; ++seg) {
        const int h = int(levels[seg] * w * 0.75);
        uint32_t* base = pixel + ptrdiff_t(seg) * q * step;
        for (int j = 0; j < q; ++j) {
            // Even bars grow back from their end, odd ones forward from their start, so each pair
            // meets at a common boundary. At thickness 72 a level of 0.6 gives h = 5: pixels 7 to
            // 11 of the even bar, 0 to 5 of the odd. If h exceeds q, the loop clips the bar.
            const bool on = seg % 2 == 0 ? j >= q - h : j <= h;
            if (on)
                base[ptrdiff_t(j) * step] |= kColours[seg];
        }
    }
}

void FillColumn(uint32_t* pixel, int step, uint32_t colour, const WaveformColumnStyle& s)
{
    if (s.highlightTint)
        colour = kHighlightFill;
    uint32_t* p = pixel;
    for (int j = 0; j < s.thickness; ++j, p += step)
        *p = colour;
    if (s.gridEdit)
        GridEditEdges(pixel, step, s);
}

void TintColumn(uint32_t* pixel, int step, int thickness, uint32_t colour)
{
    for (int j = 0; j < thickness; ++j, pixel += step) {
        // Channels are separated before adding, so a carry cannot spill into the neighbouring one.
        const uint32_t p = *pixel;
        *pixel = ((((p >> 16) & 0xFF) + ((colour >> 16) & 0xFF)) / 2) << 16 |
                 ((((p >> 8) & 0xFF) + ((colour >> 8) & 0xFF)) / 2) << 8 | ((p & 0xFF) + (colour & 0xFF)) / 2;
    }
}

void TintEmpty(uint32_t* pixel, int step, int thickness, uint32_t colour)
{
    // The mask drops the bit that the shift pushes into the channel below: 0x010000 would
    // otherwise leave 0x80 in green.
    const uint32_t half = (colour >> 1) & 0x7F7F7F;
    for (int j = 0; j < thickness; ++j, pixel += step) {
        uint32_t p = *pixel & 0xFFFFFF;
        for (uint32_t mask : {0xFF0000u, 0x00FF00u, 0x0000FFu})
            if ((p & mask) == 0)
                p |= half & mask;
        *pixel = p;
    }
}

void FillColumnSolid(uint32_t* pixel, int step, int thickness, uint32_t colour)
{
    for (int j = 0; j < thickness; ++j, pixel += step)
        *pixel = colour;
}

}  // namespace WaveformColumn
