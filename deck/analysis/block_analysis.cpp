/*
 * Turns a block's samples into analysis records: log-scaled band energies, onset marks, onset
 * strengths and links to the nearest onset for each sub-block, plus level histograms and a silence
 * state. AnalyseBlock runs the steps in a fixed order, since onsets are rises in the bands,
 * strengths follow the onset marks and links weigh the strengths. With a cache, a new block also
 * changes its neighbours' results, so those are rebuilt on checked-out copies and swapped in when
 * they differ. PrepareTables has to come first, because without the FFT tables the bands are
 * zeroed. MarkZeroCrossings stands apart and carries its state from block to block in the reader.
 */
#include "deck/analysis/block_analysis.h"

#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Must stay 2 to the power of kFftLog2; the band loops also rely on the 255 bins between the first
// and the last that this length gives.
constexpr int kFft = 512;
constexpr int kFftLog2 = 9;
constexpr int kHistory = 8;
constexpr float kOnsetThreshold = 0.04f;

const float* MakeWindow()
{
    static float window[kFft];
    for (int j = 0; j < kFft; ++j) {
        // A squared sine: 0 at j = 0, 0.5 at 128 and 1 at 256. The array is static, so the pointer
        // handed out stays valid.
        float v = std::sin(float(j) / float(kFft) * float(M_PI));
        window[j] = v * v;
    }
    return window;
}

// Only the first sub-block of a run of onsets is a start. For sub-block 0 the answer depends on
// the last sub-block of the block before, which the caller passes in.
bool IsOnsetStart(const COnsetRecord* onsets, int s, bool previousOnset)
{
    return onsets[s].onset && !(s > 0 ? onsets[s - 1].onset : previousOnset);
}

// Distance divided by strength, so a strong onset wins over a nearer weak one: 6 away at strength
// 40 costs 0.15, 4 away at strength 20 costs 0.2. Without strength an onset is infinitely dear
// unless it is right here.
double Cost(int32_t distance, int32_t strength)
{
    if (strength <= 0)
        return distance == 0 ? 0.0 : HUGE_VAL;
    return std::fabs(double(distance)) / double(strength);
}

}  // namespace

const float* CBlockAnalysis::Window()
{
    static const float* window = MakeWindow();
    return window;
}

void CBlockAnalysis::PrepareTables()
{
    // Builds the window now, so that the first analysed block doesn't have to.
    Window();
    FFTInitTables(kFftLog2);
}

void CBlockAnalysis::BuildBandTable(double rate, int32_t bandOfBin[255])
{
    for (int k = 1; k <= 255; ++k) {
        // One band per octave, counted from 1/44100 of the rate per bin: at 44100 Hz bin 1 falls
        // in band 0, bins 2 and 3 in band 1, bins 128 to 255 in band 7. The small addend keeps
        // exact powers of two from rounding into the band below; the clamp catches lower rates,
        // where bin 1 gives a negative logarithm.
        int32_t band = int32_t(std::trunc(std::log2(k * rate / 44100.0) + 0.0001));
        bandOfBin[k - 1] = std::clamp(band, 0, 8);
    }
}

void CBlockAnalysis::ComputeBands(const int32_t bandOfBin[255], CDynBufferBlock* record)
{
    const int n = record->GetSubBlockCount();
    const int32_t frames = record->GetFrameCount();
    CBandRecord* bands = record->Bands();
    if (n <= 0 || !bands)
        return;
    // A block no longer than one window, or one without samples or FFT tables, gets all-zero
    // records, which later steps read as silence without onsets.
    if (frames <= kFft || !record->Left() || !record->Right() || !FFTHasTables(kFftLog2)) {
        memset(static_cast<void*>(bands), 0, sizeof(CBandRecord) * size_t(n));
        return;
    }
    const float* window = Window();
    float data[kFft];
    for (int i = 0; i < n; ++i) {
        // Sub-blocks near the end are moved back so that the window stays inside the block. With
        // 4096 frames and 16 sub-blocks, the last would start at 3840 and starts at 3584 instead.
        // The product is 64-bit to keep it from overflowing.
        int32_t start = std::min(int32_t(int64_t(i) * frames / n), frames - kFft);
        for (int channel = 0; channel < 2; ++channel) {
            const float* x = (channel == 0 ? record->Left() : record->Right()) + start;
            for (int j = 0; j < kFft; ++j) {
                // Windowed and rotated by half the length.
                int from = (j + kFft / 2) % kFft;
                // The rotation alters only the phases, so the energies summed below don't depend
                // on it.
                data[j] = x[from] * window[from];
            }
            FFTRealForward(data, kFftLog2, 1);
            float energy[9] = {};
            // Bin k has its two parts at 2k and 2k + 1. Starting at 1 leaves out the first pair,
            // and with it the constant offset of the signal.
            for (int k = 1; k <= 255; ++k)
                energy[bandOfBin[k - 1]] += data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
            float* out = channel == 0 ? bands[i].bandLeft : bands[i].bandRight;
            // logb yields the whole binary exponent, so the values are logarithmic and move in
            // steps: an energy of 1024 squares to 2^20 and gives 20 x 0.034657, about 0.69. An
            // empty band gives minus infinity, which the maximum turns into 0.
            for (int b = 0; b < kBands; ++b)
                out[b] = std::max(0.0f, std::logb(energy[b] * energy[b]) * 0.034657f);
        }
        bands[i].onset = false;
        bands[i].nearestOnset = 0;
        bands[i].strength = 0;
    }
}

// An onset is a sub-block whose bands rise above their highest values in the 8 sub-blocks before
// it. Those come from `previous` if it has at least 8, else from `history`, else they count as
// zero, so a loud beginning is an onset.
void CBlockAnalysis::DetectOnsets(CDynBufferBlock* record, const CDynBufferBlock* previous, CBandRecord* history)
{
    const int n = record->GetSubBlockCount();
    CBandRecord* bands = record->Bands();
    COnsetRecord* onsets = record->Onsets();
    if (n <= 0 || !bands)
        return;
    static const CBandRecord kZero = {};
    const CBandRecord* earlier = nullptr;  // the 8 records before sub-block 0
    if (previous && previous->Bands() && previous->GetSubBlockCount() >= kHistory)
        earlier = previous->Bands() + previous->GetSubBlockCount() - kHistory;
    else if (history)
        earlier = history;
    for (int s = 0; s < n; ++s) {
        float maxLeft[kBands] = {}, maxRight[kBands] = {};
        for (int h = s - kHistory; h < s; ++h) {
            // A negative h maps to the earlier records: -8 reads entry 0 and -1 reads entry 7, the
            // one directly before this block.
            const CBandRecord& r = h >= 0 ? bands[h] : (earlier ? earlier[h + kHistory] : kZero);
            for (int j = 0; j < kBands; ++j) {
                maxLeft[j] = std::max(maxLeft[j], r.bandLeft[j]);
                maxRight[j] = std::max(maxRight[j], r.bandRight[j]);
            }
        }
        float sum = 0.0f;
        for (int j = 0; j < kBands; ++j) {
            // Only rises count; a falling band adds nothing and can't cancel a rise in another.
            float l = std::max(0.0f, bands[s].bandLeft[j] - maxLeft[j]);
            float r = std::max(0.0f, bands[s].bandRight[j] - maxRight[j]);
            onsets[s].fluxLeft[j] = l;
            onsets[s].fluxRight[j] = r;
            sum += l * l + r * r;
        }
        // One band rising by 0.25 on one channel gives 0.0625, an onset of strength 6; a rise of
        // 0.1 gives 0.01 and is none. ComputeStrengths later replaces this strength.
        bool onset = sum > kOnsetThreshold;
        int32_t strength = int32_t(sum * 100.0f);
        bands[s].onset = onsets[s].onset = onset;
        bands[s].strength = onsets[s].strength = strength;
        onsets[s].nearestOnset = 0;
        onsets[s].unused = 0;
    }
    // A single quiet sub-block between two onsets belongs to them.
    const COnsetRecord* prevOnsets = previous ? previous->Onsets() : nullptr;
    int prevCount = previous ? previous->GetSubBlockCount() : 0;
    // Turns onset, quiet, onset into three onsets, while two quiet sub-blocks in a row stay as
    // they are. A filled gap can't cause another, as the sub-block after it is already an onset.
    for (int s = 2; s < n; ++s) {
        if (onsets[s].onset && !onsets[s - 1].onset && onsets[s - 2].onset)
            bands[s - 1].onset = onsets[s - 1].onset = true;
    }
    // The same gap at sub-block 0 needs the end of the previous block. One at the last sub-block
    // can be seen only from the next block, through ClosesGapBefore.
    if (n >= 2 && onsets[1].onset && !onsets[0].onset && prevOnsets && prevCount > 0 && prevOnsets[prevCount - 1].onset)
        bands[0].onset = onsets[0].onset = true;
    // Without a previous block the last 8 records are kept for the following call. A block with
    // fewer leaves the history as it was.
    if (!previous && history && n >= kHistory)
        memcpy(static_cast<void*>(history), bands + n - kHistory, sizeof(CBandRecord) * kHistory);
}

// Sums the plain rises, where DetectOnsets sums their squares, so the two scales differ: a single
// rise of 0.25 gives 25 here and 6 there.
int32_t CBlockAnalysis::FluxTotal(const COnsetRecord& onset)
{
    float total = 0.0f;
    for (int j = 0; j < kBands; ++j)
        total += onset.fluxLeft[j] + onset.fluxRight[j];
    return int32_t(100.0f * total);
}

// Walks backward so that the start of each onset run gets the largest flux total from there up to
// the next restart. The walk restarts at a quiet sub-block directly before an onset. Totals 3
// (quiet), 30 and 50 (onsets), 5 (quiet) become 3, 50, 50, 5 when the walk enters with 0 and no
// onset follows. `running` and `nextOnset` carry it in from the block after.
void CBlockAnalysis::ComputeStrengths(CDynBufferBlock* record, int32_t running, bool nextOnset)
{
    const int n = record->GetSubBlockCount();
    CBandRecord* bands = record->Bands();
    COnsetRecord* onsets = record->Onsets();
    if (n <= 0 || !bands)
        return;
    int32_t r = running;
    bool afterOnset = nextOnset;
    for (int s = n - 1; s >= 0; --s) {
        int32_t t = FluxTotal(onsets[s]);
        if (onsets[s].onset)
            r = std::max(r, t);
        else if (afterOnset)
            r = t;
        else
            r = std::max(r, t);
        bands[s].strength = onsets[s].strength = r;
        afterOnset = onsets[s].onset;
    }
}

// Links each sub-block to the onset start that is cheapest by Cost, with negative distances behind
// and positive ones ahead, and gives it that onset's strength. One pass runs forward and one
// backward; `unused` holds the strength of the forward choice in between. Both neighbours may be
// null, and then only starts within the block are found.
void CBlockAnalysis::LinkNearestOnsets(CDynBufferBlock* record, const CDynBufferBlock* previous,
                                       const CDynBufferBlock* next)
{
    const int n = record->GetSubBlockCount();
    CBandRecord* bands = record->Bands();
    COnsetRecord* onsets = record->Onsets();
    if (n <= 0 || !bands)
        return;
    bool previousOnset = false;
    bool have = false;
    int32_t distance = 0, strength = 0;
    // The nearest onset start behind sub-block 0: the last one in the previous block, else the one
    // its last sub-block links to when that lies further back.
    if (previous && previous->Onsets() && previous->GetSubBlockCount() > 0) {
        const int pn = previous->GetSubBlockCount();
        const COnsetRecord* po = previous->Onsets();
        previousOnset = po[pn - 1].onset;
        for (int j = pn - 1; j >= 0 && !have; --j) {
            // For the previous block's sub-block 0 its own predecessor isn't at hand, so a stored
            // link of 0 tells that it was a start.
            bool start = po[j].onset && (j > 0 ? !po[j - 1].onset : po[0].nearestOnset == 0);
            if (start) {
                have = true;
                // Measured from this block's sub-block 0, so a start in the previous block's last
                // sub-block is at -1.
                distance = j - pn;
                strength = po[j].strength;
            }
        }
        const COnsetRecord& last = po[pn - 1];
        // Accepts the link only if it points before the previous block. With 16 sub-blocks, the
        // last one at -16 points just outside, which is -17 from here.
        if (!have && last.nearestOnset < -(pn - 1) && last.nearestOnset != kNoOnsetBehind) {
            have = true;
            distance = last.nearestOnset - 1;
            strength = last.strength;
        }
    }
    // Forward: the nearest onset start behind or here.
    for (int s = 0; s < n; ++s) {
        if (IsOnsetStart(onsets, s, previousOnset)) {
            have = true;
            distance = 0;
            strength = onsets[s].strength;
        }
        onsets[s].nearestOnset = have ? distance : kNoOnsetBehind;
        onsets[s].unused = have ? strength : 0;
        if (have)
            --distance;
    }
    // Backward: an onset start ahead replaces it when strictly cheaper. The first one in the next
    // block, else the one its first sub-block links to when that lies further on.
    have = false;
    if (next && next->Onsets() && next->GetSubBlockCount() > 0) {
        const int nn = next->GetSubBlockCount();
        const COnsetRecord* no = next->Onsets();
        for (int d = 0; d < nn && !have; ++d) {
            // An onset that carries on from this block's last sub-block is no new start.
            bool start = no[d].onset && !(d > 0 ? no[d - 1].onset : onsets[n - 1].onset);
            if (start) {
                have = true;
                distance = d + 1;
                strength = no[d].strength;
            }
        }
        const COnsetRecord& first = no[0];
        // The first sub-block's link must reach past the whole next block; seen from this block's
        // last sub-block it is one further.
        if (!have && first.nearestOnset >= nn && first.nearestOnset != kNoOnsetAhead) {
            have = true;
            distance = first.nearestOnset + 1;
            strength = first.strength;
        }
    }
    for (int s = n - 1; s >= 0; --s) {
        if (IsOnsetStart(onsets, s, previousOnset)) {
            have = true;
            distance = 0;
            strength = onsets[s].strength;
        }
        if (have) {
            int32_t current = onsets[s].nearestOnset;
            // A tie keeps the onset behind. A start already holds distance 0 at cost 0, which
            // nothing undercuts, so it keeps its own strength and linking can be repeated without
            // computing the strengths anew.
            if (current == kNoOnsetBehind || Cost(distance, strength) < Cost(current, onsets[s].unused)) {
                onsets[s].nearestOnset = distance;
                onsets[s].unused = strength;
            }
            ++distance;
        }
    }
    for (int s = 0; s < n; ++s) {
        int32_t chosenStrength = onsets[s].unused;
        // Cleared because AnalysisDiffers compares the records byte by byte, and a leftover value
        // would count as a change.
        onsets[s].unused = 0;
        if (onsets[s].nearestOnset == kNoOnsetBehind)
            chosenStrength = 0;
        bands[s].nearestOnset = onsets[s].nearestOnset;
        bands[s].strength = onsets[s].strength = chosenStrength;
    }
}

// Builds two histograms per sub-block, one for each half, of how often the samples of both
// channels fall in each level and where in the half, on average, they do. A half that gets no
// frame stays zero.
void CBlockAnalysis::ComputeLevels(CDynBufferBlock* record)
{
    const int n = record->GetSubBlockCount();
    const int32_t frames = record->GetFrameCount();
    CLevelRecord* levels = record->Levels();
    if (n <= 0 || !levels)
        return;
    memset(static_cast<void*>(levels), 0, sizeof(CLevelRecord) * size_t(n));
    if (frames <= 0 || !record->Left())
        return;
    const float* channels[2] = {record->Left(), record->Right()};
    auto finish = [&](int half, int32_t lastIndex) {
        CLevelHalf& h = levels[half / 2].halves[half % 2];
        for (int l = 0; l < kLevels; ++l) {
            // Turns the summed offsets into a mean place from 0 to 1. In a half of 5 frames, a
            // level met at offsets 1 and 3 sums to 4, becomes 1 after the division by 4 and 0.5
            // after the division by its count.
            if (lastIndex > 0)
                h.levelPosition[l] /= float(lastIndex);
            if (h.levelCount[l] > 0)
                h.levelPosition[l] /= float(h.levelCount[l]);
        }
    };
    // Frame f lies in half ((2n f) | 1) / frames, that is (2n f + 1) / frames: the halves change only
    // at the frames where that quotient grows, found once per half instead of divided out per frame.
    const int64_t halves = 2 * int64_t(n);
    auto halfOf = [&](int32_t f) { return int32_t((halves * f + 1) / int64_t(frames)); };
    auto firstFrameOf = [&](int64_t half) {
        // The smallest f with 2n f + 1 >= half x frames.
        const int64_t need = half * int64_t(frames) - 1;
        // Rounds up. With 10 frames and 4 halves, half 1 needs 9, so it begins at frame 3: frame 2
        // gives 9 / 10 = 0 and frame 3 gives 13 / 10 = 1.
        return need <= 0 ? int64_t(0) : (need + halves - 1) / halves;
    };
    int current = -1;
    int32_t halfStart = 0;
    int64_t nextChange = 0;
    int half = 0;
    for (int32_t f = 0; f < frames; ++f) {
        if (f >= nextChange) {
            half = halfOf(f);
            nextChange = firstFrameOf(int64_t(half) + 1);
        }
        if (half != current) {
            if (current >= 0)
                finish(current, f - 1 - halfStart);
            current = half;
            halfStart = f;
        }
        CLevelHalf& h = levels[half / 2].halves[half % 2];
        for (const float* x : channels) {
            float v = x[f];
            // Maps -1 to level 0, silence to 36 and 0.5 to 54; full scale would be 72 and is held
            // at 71. A sample that isn't finite counts as silence, since converting it to an
            // integer is undefined.
            int level = std::isfinite(v) ? int(std::clamp((v + 1.0f) * 36.0f, 0.0f, 71.0f)) : 36;
            ++h.levelCount[level];
            h.levelPosition[level] += float(f - halfStart);
        }
    }
    // The loop finishes a half only on entering the next one, so the last is finished here.
    finish(current, frames - 1 - halfStart);
}

// One sample above 0.001 on either channel makes the block audible. Only the valid frames are
// looked at, and a block without samples counts as silent.
void CBlockAnalysis::ClassifySilence(CDynBufferBlock* record)
{
    const int32_t frames = record->GetValidFrames();
    const float* l = record->Left();
    const float* r = record->Right();
    for (int32_t f = 0; l && f < frames; ++f) {
        if (std::fabs(l[f]) > 0.001f || std::fabs(r[f]) > 0.001f) {
            record->SetSilenceState(kSilenceAudible);
            record->SetFirstAudibleFrame(f);
            return;
        }
    }
    record->SetSilenceState(kSilenceSilent);
    record->SetFirstAudibleFrame(0);
}

// Notes for each sub-block how far the chosen upward zero crossing lies from its centre. Level,
// slope and last crossing live on in the reader, so blocks must come in order for the offsets to
// hold.
void CBlockAnalysis::MarkZeroCrossings(CBufferReader* reader, CDynBufferBlock* record)
{
    const int n = record->GetSubBlockCount();
    const int32_t frames = record->GetFrameCount();
    CBandRecord* bands = record->Bands();
    if (n <= 0 || !bands || frames <= 0 || !record->Left())
        return;
    const float* l = record->Left();
    const float* r = record->Right();
    for (int i = 0; i < n; ++i) {
        int32_t from = int32_t(int64_t(i) * frames / n), to = int32_t(int64_t(i + 1) * frames / n);
        int32_t centre = (from + to) / 2;
        // Holds until a steeper crossing turns up in this sub-block, so the offset may point into
        // an earlier sub-block or block.
        bands[i].crossingOffset = reader->m_lastCrossing - centre;
        // Lets the bar sink so that a gentler crossing can win later: a slope of 0.1 drops to
        // 0.06, then 0.036.
        reader->m_crossingSlope *= 0.6f;
        for (int32_t f = from; f < to; ++f) {
            // The summed channels are smoothed first, so that small ripples cause fewer crossings.
            float g = float(0.9 * reader->m_crossingLevel + 0.1 * (double(l[f]) + double(r[f])));
            if (reader->m_crossingLevel <= 0.0f && g > 0.0f && g - reader->m_crossingLevel > reader->m_crossingSlope) {
                reader->m_lastCrossing = f;
                reader->m_crossingSlope = g - reader->m_crossingLevel;
                bands[i].crossingOffset = f - centre;
            }
            reader->m_crossingLevel = g;
        }
    }
    // Makes the position relative to the next block: a crossing at 4000 of 4096 frames becomes
    // -96.
    reader->m_lastCrossing -= frames;
}

// Tells whether the previous block's last sub-block is the single quiet one between two onsets,
// which could not be known before this block was there.
bool CBlockAnalysis::ClosesGapBefore(const CDynBufferBlock* record, const CDynBufferBlock* previous)
{
    if (!previous || !previous->Onsets() || !record->Onsets() || previous->GetSubBlockCount() < 2 ||
        record->GetSubBlockCount() < 1)
        return false;
    const COnsetRecord* po = previous->Onsets();
    const int pn = previous->GetSubBlockCount();
    return record->Onsets()[0].onset && !po[pn - 1].onset && po[pn - 2].onset;
}

namespace {

// Both record arrays carry the onset mark and have to agree.
void MarkLastAsOnset(CDynBufferBlock* record)
{
    const int n = record->GetSubBlockCount();
    record->Onsets()[n - 1].onset = true;
    record->Bands()[n - 1].onset = true;
}

bool AnalysisDiffers(const CDynBufferBlock* a, const CDynBufferBlock* b)
{
    // A missing block or a different sub-block count is a difference, so the copy gets committed.
    if (!a || !b || a->GetSubBlockCount() != b->GetSubBlockCount() || !a->Bands() || !b->Bands())
        return true;
    const size_t n = size_t(a->GetSubBlockCount());
    return memcmp(a->Bands(), b->Bands(), n * sizeof(CBandRecord)) != 0 ||
           memcmp(a->Onsets(), b->Onsets(), n * sizeof(COnsetRecord)) != 0;
}

// Swaps `copy` in when its records differ from the block's present ones. Returns: whether it did.
bool CommitWhenChanged(CScratchDynBuffer* cache, int32_t block, CDynBufferBlock* copy)
{
    // The copy is handed over on both paths, returned or committed, so callers don't use it
    // afterwards. The result also tells them whether the change has to spread further.
    if (!AnalysisDiffers(copy, cache->GetBlock(block))) {
        cache->ReturnBlock(copy);
        return false;
    }
    cache->CommitBlock(block, copy);
    return true;
}

}  // namespace

// Analyses a new block and brings its cached neighbours into line with it. The next block is
// redone first, as it may close a gap at this block's end; then strengths spread backward and
// links in both directions, as far as records keep changing.
void CBlockAnalysis::AnalyseBlock(CBufferReader* reader, CDynBufferBlock* record, int32_t block)
{
    ComputeBands(reader->m_bandOfBin, record);
    ComputeLevels(record);
    ClassifySilence(record);
    CScratchDynBuffer* cache = reader->GetCache();
    if (!cache) {
        // Without a cache there are no neighbours: the reader's history supplies the 8 earlier
        // records, while strengths and links stay within the block.
        DetectOnsets(record, nullptr, reader->m_analysisHistory);
        ComputeStrengths(record, 0, false);
        LinkNearestOnsets(record, nullptr, nullptr);
        return;
    }
    // `record` is not yet published; a present neighbour whose records change is rewritten by copy
    // and swap (only this thread writes records, so reading them here is safe). While a copy of the
    // next block is being rebuilt it stands for that block.
    CDynBufferBlock* next = nullptr;
    const int32_t limit = cache->GetBlockCount();
    auto present = [&](int32_t b) -> const CDynBufferBlock* {
        if (b == block)
            return record;
        if (next && b == block + 1)
            return next;
        const CDynBufferBlock* r = b >= 0 ? cache->GetBlock(b) : nullptr;
        return r && r->HasStorage() && r->Onsets() ? r : nullptr;
    };
    // The backward strength walk's running value when it enters block `b` from the block after:
    // the largest flux total from the start of block `b` to the first quiet sub-block before an onset
    // run, where the walk restarts.
    auto running = [&](int32_t b, int32_t* r, bool* onset) {
        *r = 0;
        *onset = false;
        const CDynBufferBlock* x = present(b);
        if (!x)
            return;
        *onset = x->Onsets()[0].onset;
        // Goes by flux totals and onset marks, not by stored strengths, because linking has
        // already overwritten those. At most as many blocks are visited as the cache holds.
        for (int32_t k = 0; x && k < limit; ++k) {
            const COnsetRecord* o = x->Onsets();
            const int n = x->GetSubBlockCount();
            const CDynBufferBlock* after = present(b + k + 1);
            for (int s = 0; s < n; ++s) {
                *r = std::max(*r, FluxTotal(o[s]));
                bool nextOnset = s + 1 < n ? o[s + 1].onset : (after && after->Onsets()[0].onset);
                if (!o[s].onset && nextOnset)
                    return;
            }
            x = after;
        }
    };
    auto strengths = [&](CDynBufferBlock* target, int32_t b) {
        int32_t r;
        bool onset;
        running(b + 1, &r, &onset);
        ComputeStrengths(target, r, onset);
    };

    const CDynBufferBlock* previous = block > 0 ? present(block - 1) : nullptr;
    DetectOnsets(record, previous, nullptr);
    // The next block's first sub-blocks were measured against a history it did not have.
    next = cache->CheckOutBlock(block + 1);
    if (next) {
        DetectOnsets(next, record, nullptr);
        // Has to happen before either block's strengths are computed, since the onset marks decide
        // where the walk restarts.
        if (ClosesGapBefore(next, record))
            MarkLastAsOnset(record);
        strengths(next, block + 1);
    }
    strengths(record, block);
    int32_t low = block, high = block;
    if (next) {
        LinkNearestOnsets(next, record, present(block + 2));
        CDynBufferBlock* copy = next;
        // Cleared before the copy is handed over, so that `present` reads the cache again rather
        // than a copy this method has given up.
        next = nullptr;
        CommitWhenChanged(cache, block + 1, copy);
        high = block + 1;
    }
    // Strengths run backward: the blocks before continue the walk until one keeps its strengths.
    bool gapBefore = previous && ClosesGapBefore(record, previous);
    for (int32_t b = block - 1; b >= 0 && b > block - limit; --b) {
        CDynBufferBlock* copy = cache->CheckOutBlock(b);
        if (!copy)
            break;
        if (b == block - 1 && gapBefore)
            MarkLastAsOnset(copy);
        strengths(copy, b);
        // Linked before the comparison, because the cached records hold linked strengths and an
        // unlinked copy would look changed.
        LinkNearestOnsets(copy, b > 0 ? present(b - 1) : nullptr, present(b + 1));
        low = b;
        if (!CommitWhenChanged(cache, b, copy))
            break;
    }
    // The onset links settle over the blocks touched, reaching further while the edges change.
    LinkNearestOnsets(record, block > 0 ? present(block - 1) : nullptr, present(block + 1));
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        // Starts one block outside the touched range and ends one beyond it. With low 9 and high
        // 11 it visits 8 to 12; if 12 changes, `high` grows and 13 follows in the same pass, while
        // a lower `low` takes effect in the next.
        for (int32_t b = std::max(low - 1, 0); b <= high + 1 && b - low <= limit; ++b) {
            // The new block isn't in the cache yet, so it is linked in place, and its own changes
            // don't call for another pass.
            if (b == block) {
                LinkNearestOnsets(record, block > 0 ? present(block - 1) : nullptr, present(block + 1));
                continue;
            }
            CDynBufferBlock* copy = cache->CheckOutBlock(b);
            if (!copy)
                continue;
            LinkNearestOnsets(copy, b > 0 ? present(b - 1) : nullptr, present(b + 1));
            if (CommitWhenChanged(cache, b, copy)) {
                changed = true;
                low = std::min(low, b);
                high = std::max(high, b);
            }
        }
        if (!changed)
            break;
    }
}
