/*
 * Turns analysis data into columns of colour codes and keeps them for drawing. GetColumnBlockRange
 * tells which analysis records a column covers; BuildColumn adds the song's sample rate and hands
 * over to BuildColumnAtRate, which computes the codes, compares them with the stored column, and
 * only then stores them and sets the content flag. SetColumn stores ready-made codes instead.
 * After DetachSong the song pointer is null, and a build through BuildColumn then does nothing.
 */
#include "metadata/song_overview.h"

#include "metadata/song_info.h"

#include <cmath>
#include <cstring>

namespace {

// Band of each of the 72 spectrum bins: floor((36 + 15 j) / 72), bins 0 to 2 in band 0, bin 71 in 15.
struct BandMap {
    int band[72];
    constexpr BandMap() : band()
    {
        // Adding 36, half of 72, rounds 15j / 72 to the nearest band: bin 3 gives 81 / 72 = 1 and
        // bin 70 gives 1086 / 72 = 15. The outer bands therefore collect 3 and 2 bins, the inner
        // ones 4 or 5.
        for (int j = 0; j < 72; ++j)
            band[j] = (36 + 15 * j) / 72;
    }
};
constexpr BandMap kBandMap;

// Level curve: entry i = (i / 128)^0.22. Made once, before first use, by the thread-safe static.
const float* LevelCurve()
{
    static const struct Curve {
        float v[512];
        Curve()
        {
            for (int i = 0; i < 512; ++i)
                v[i] = std::pow(float(i) / 128.0f, 0.22f);
        }
    } curve;
    return curve.v;
}

// Each cap passed in equals k * 255 (0.003 * 255 = 0.765), so the term stops growing there without
// a jump.
float Term(float w, float k, float cap) { return w <= 255.0f ? k * w : cap; }

}  // namespace

CSongOverview::CSongOverview(CSongInfo* song) : m_song(song)
{
    memset(m_columns, 0, sizeof m_columns);
    for (auto& c : m_content)
        c.store(false, std::memory_order_relaxed);
    LevelCurve();
}

CSongOverview::~CSongOverview() = default;

void CSongOverview::Release()
{
    CLock& link = SongDataLinkLock();
    link.Lock();
    // This may end the object's life, so nothing after it touches a member.
    CReferenceCounter::Release();
    link.Unlock();
}

void CSongOverview::OnFinalRelease()
{
    if (CSongInfo* song = m_song.load())
        song->ClearOverviewLink(this);
}

const uint8_t* CSongOverview::GetColumn(int position, int length) const
{
    if (position < 0 || position >= kOverviewColumns || length > kOverviewColumnSize)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(m_columns[position]);
}

bool CSongOverview::CopyColumn(int position, uint8_t* out) const
{
    if (!out || position < 0 || position >= kOverviewColumns)
        return false;
    // Each half is loaded in one piece, but the two halves may come from different writes.
    uint64_t words[2] = {__atomic_load_n(&m_columns[position][0], __ATOMIC_RELAXED),
                         __atomic_load_n(&m_columns[position][1], __ATOMIC_RELAXED)};
    memcpy(out, words, 16);
    return true;
}

void CSongOverview::SetColumn(const uint8_t* bytes, int position, int length)
{
    if (!bytes || length > kOverviewColumnSize || position < 0 || position >= kOverviewColumns)
        return;
    uint8_t column[16];
    // Starting from the stored column keeps the rows at and beyond `length` as they were.
    CopyColumn(position, column);
    bool content = false;
    for (int i = 0; i < length; ++i) {
        column[i] = bytes[i];
        content |= bytes[i] > 1;
    }
    uint64_t words[2];
    memcpy(words, column, 16);
    __atomic_store_n(&m_columns[position][0], words[0], __ATOMIC_RELAXED);
    __atomic_store_n(&m_columns[position][1], words[1], __ATOMIC_RELAXED);
    m_content[position].store(content);
}

bool CSongOverview::HasColumn(int position) const
{
    return position >= 0 && position < kOverviewColumns && m_content[position].load();
}

bool CSongOverview::IsComplete() const
{
    for (const auto& c : m_content)
        if (!c.load())
            return false;
    return true;
}

float CSongOverview::GetCompletePercent() const
{
    int n = 0;
    for (const auto& c : m_content)
        n += c.load() ? 1 : 0;
    return float(n) * 100.0f / float(kOverviewColumns);
}

void CSongOverview::Clear()
{
    for (int p = 0; p < kOverviewColumns; ++p) {
        __atomic_store_n(&m_columns[p][0], uint64_t(0), __ATOMIC_RELAXED);
        __atomic_store_n(&m_columns[p][1], uint64_t(0), __ATOMIC_RELAXED);
        m_content[p].store(false);
    }
}

bool CSongOverview::ColumnDiffers(const uint8_t* bytes, int position, int length) const
{
    if (!bytes || length > kOverviewColumnSize || position < 0 || position >= kOverviewColumns)
        return false;
    uint8_t column[16];
    CopyColumn(position, column);
    for (int i = 0; i < length; ++i) {
        // Codes are compared as plain numbers: a blue shift of two steps passes as equal, while a
        // lone green step (6) or red step (36) counts as a difference.
        int d = int(bytes[i]) - int(column[i]);
        if (d > 2 || d < -2)
            return true;
    }
    return false;
}

bool CSongOverview::BuildColumn(float* bands, const uint16_t* spectra, int blocks, int position)
{
    CSongInfo* song = m_song.load();
    // With no song the rate is 0, which BuildColumnAtRate rejects.
    double rate = song ? song->GetSampleRate() : 0.0;
    return BuildColumnAtRate(bands, spectra, blocks, position, rate);
}

bool CSongOverview::BuildColumnAtRate(float* bands, const uint16_t* spectra, int blocks, int p, double rate)
{
    if (p < 0 || p >= kOverviewColumns || blocks < 1 || !bands || !spectra)
        return false;
    // Without a known sample rate the levels cannot be scaled.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return false;
    const float r = float(rate);
    const float n = float(blocks);

    // 1. Band energies over the run, into the first record.
    const float s = 44100.0f / (r * n);
    for (int i = 0; i < 16; ++i) {
        float sum = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            float v = bands[b * 20 + i];
            sum += v * v;
        }
        // At 44100 Hz the scale is 1 / n, which makes this the root mean square over the blocks.
        // Overwriting entry i is harmless to later bands, which read other entries, but the
        // caller's first record is changed, so a repeated call on the same data gives another
        // result.
        bands[i] = std::sqrt(s * sum);
    }
    // 2. Eight band weights (whole numbers; only compared with 255, so large values are capped).
    float w[8];
    for (int i = 0; i < 8; ++i) {
        float m = (bands[i] + bands[i + 8]) * 0.5f;
        float v = std::trunc(m * m * 200.0f);
        // The negated test also catches NaN, which would fail a plain `v < 0`; it ends up at 256
        // like an overlarge value.
        w[i] = v > 256.0f || !(v >= 0.0f) ? 256.0f : v;
    }
    auto capped = [](float v) { return v < 255.0f ? v : 255.0f; };
    // 3. Colour weights.
    const float red = Term(w[0], 0.003f, 0.765f) + Term(w[1], 0.002f, 0.51f) + 0.001f * capped(w[2]);
    const float green = Term(w[3], 0.003f, 0.765f) + 0.002f * capped(w[2]) + 0.002f * capped(w[4]);
    const float blue =
        0.001f * capped(w[4]) + Term(w[5], 0.002f, 0.51f) + Term(w[6], 0.003f, 0.765f) + Term(w[7], 0.004f, 1.02f);
    // 4. Band levels of the rows, both channels.
    double sums[16] = {};
    for (int b = 0; b < blocks; ++b) {
        const uint16_t* spectrum = spectra + size_t(b) * 432;
        for (int j = 0; j < 72; ++j)
            sums[kBandMap.band[j]] += double(spectrum[j]) + double(spectrum[216 + j]);
    }
    // 5. Colours.
    const float* curve = LevelCurve();
    uint8_t codes[16];
    for (int i = 0; i < 16; ++i) {
        // For one block at 44100 Hz a sum of 576 gives 576 * 16 / 72 = 128, where the curve is 1
        // and x is 256.
        double level = std::trunc(sums[i] * 705600.0 / (double(n) * double(r) * 72.0) + 0.5);
        // Very loud input saturates at the brightest level instead of wrapping around to dark ones.
        int index = level >= 511.0 ? 511 : (level > 0.0 ? int(level) : 0);
        float x = curve[index] * 256.0f;
        auto channel = [x](float weight) {
            // The 0.2 gives a row with some level a grey base even at zero weight: x = 256 yields
            // 51, one cube step.
            float v = std::trunc((weight * 2.0f + 0.2f) * x);
            return v > 255.0f ? 255 : int(v);
        };
        // A checkerboard over rows and columns adds a third of a cube step to every other cell, so
        // in-between shades are dithered: 40 / 51 is 0, but (40 + 17) / 51 is 1. The top stays in
        // range, as (255 + 17) / 51 is still 5.
        int d = ((i ^ p) & 1) ? 17 : 0;
        int code = 36 * ((channel(red) + d) / 51) + 6 * ((channel(green) + d) / 51) + (channel(blue) + d) / 51;
        // A silent column has code 0 in its other rows, so this mark tells it from a column
        // without data. Cube codes end at 215 and cannot collide with 223.
        if (i == 8 && code < 3)
            code = 223;
        codes[i] = uint8_t(code);
    }
    // 6 and 7.
    bool changed = ColumnDiffers(codes, p);
    if (changed)
        m_changed.store(true);
    uint64_t words[2];
    memcpy(words, codes, 16);
    __atomic_store_n(&m_columns[p][0], words[0], __ATOMIC_RELAXED);
    __atomic_store_n(&m_columns[p][1], words[1], __ATOMIC_RELAXED);
    // Set after both words, so a thread that sees the flag through HasColumn can then read these
    // codes or newer ones.
    m_content[p].store(true);
    return changed;
}

void CSongOverview::GetColumnBlockRange(int* position, int* first, int* end, int64_t length, int blockSize,
                                        int recordsPerBlock)
{
    if (length <= 0 || !position || !first || !end || blockSize < 1 || recordsPerBlock < 1)
        return;
    if (*position >= kOverviewColumns) {
        *position = -1;
        return;
    }
    if (*position < 0)
        return;
    const float step = 1.0f / 240.0f;  // the float 0.004166667
    // Whole blocks count in full and a partial last block only by its finished records: length
    // 2600 with blocks of 1000 and 4 records each gives 8 + trunc(600 / 250) = 10.
    float total = float(recordsPerBlock) * float(length / blockSize) +
                  std::trunc(float(length % blockSize) / (float(blockSize) / float(recordsPerBlock)));
    int f = int(std::trunc(float(*position) * step * total + 0.5f));
    // The end uses the same formula as the next column's start, so neighbours leave no gap: a
    // total of 1000 gives [0, 4), then [4, 8).
    int e = int(std::trunc(float(*position + 1) * step * total + 0.5f));
    // With fewer records than columns a range can come out empty; widening it gives the column one
    // record, which neighbours may share. A total of 100 gives [0, 1) for both columns 0 and 1.
    if (e == f)
        ++e;
    *first = f;
    *end = e;
}
