// The scrolling waveform's overlays painted into the ring: cue points and cue-region ends, the deck's
// current cue point, the loop region and the slicer's domain and slice.

#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/slicer.h"
#include "deck/turntable_decoder.h"
#include "gui/offscreen_bitmap.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "foundation/drawing.h"
#include "screens/deck/gui_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Takes an eighth off each channel, rounding that eighth down: 0xFF becomes 0xE0 (255 - 31). The
// mask drops the bits that the shift carries in from the neighbouring channel.
uint32_t SevenEighths(uint32_t p) { return p - ((p >> 3) & 0x1F1F1F); }
uint32_t Half(uint32_t p) { return (p >> 1) & 0x7F7F7F; }
// Averages each channel separately, rounding down, so no carry crosses into the next one. The top
// byte of the result is 0.
uint32_t Blend(uint32_t a, uint32_t b)
{
    return ((((a >> 16) & 0xFF) + ((b >> 16) & 0xFF)) / 2) << 16 | ((((a >> 8) & 0xFF) + ((b >> 8) & 0xFF)) / 2) << 8 |
           ((a & 0xFF) + (b & 0xFF)) / 2;
}

}  // namespace

// Rebuilds the marker table from the song's five cue points: slot i holds the start of cue i, slot
// i + 5 its end. Slots are reset first, so without a song, or for an unset cue, they stay at kind
// 0 and position -1, which the drawing skips.
void CGUIBuffer::LoadMarkers()
{
    for (int i = 0; i < 5; ++i) {
        Marker& start = m_markers[i];
        Marker& end = m_markers[i + 5];
        start = Marker{};
        end = Marker{};
        if (!m_song)
            continue;
        const CSongInfo::MarkerValues cue = m_song->ReadCuePoint(i);
        if (cue.kind == CSongMarker::kUnset)
            continue;
        const bool startSet = cue.start != -1, endSet = cue.end != -1;
        start.positionMs = cue.start;
        start.kind = startSet ? 1 : 0;
        start.exists = true;
        start.colour = cue.color & 0xFFFFFF;
        end.positionMs = cue.end;
        // Kind 2 is a region end that lies after its start, kind 3 one at or before it.
        // DrawCueMarkers uses this to choose the side of the end column on which the shape lies.
        // An end without a start stays kind 0 and is not drawn.
        end.kind = startSet && endSet ? (cue.start < cue.end ? 2 : 3) : 0;
        end.colour = start.colour;
    }
    for (int i = 0; i < kMarkerCount; ++i)
        m_sortedMarkers[i] = &m_markers[i];
    // Orders by position with the unset markers (-1) last. Since drawing follows this order, a
    // later cue paints over an earlier one where their shapes overlap; the stable sort keeps slot
    // order for equal positions.
    std::stable_sort(m_sortedMarkers, m_sortedMarkers + kMarkerCount, [](const Marker* a, const Marker* b) {
        if ((a->positionMs == -1.0) != (b->positionMs == -1.0))
            return b->positionMs == -1.0;
        return a->positionMs < b->positionMs;
    });
}

void CGUIBuffer::UpdateLoopColumns()
{
    m_loopChanged = false;
    if (!m_reader)
        return;
    const double startMs = m_reader->loopStartMs.load(std::memory_order_relaxed);
    const double endMs = m_reader->loopEndMs.load(std::memory_order_relaxed);
    bool active = m_reader->loopEngaged.load(std::memory_order_relaxed);
    CTurntableDecoder* decoder = Decoder();
    const bool pending = decoder ? decoder->IsLoopPending() : false;
    m_loopStartColumn = ColumnOfMs(startMs);
    // While the loop is pending its end moves with the play position, so every call reports a
    // change. The stored start and end times are left alone here; m_loopPending makes the first
    // call after the pending state count as a change too, even if the times match the stored ones.
    if (pending) {
        // The loop being set runs from its start to the play position.
        m_loopEndColumn = ColumnOfFrame(m_playPosition, m_columnScale);
        m_loopActive = true;
        m_loopChanged = true;
        m_loopPending = true;
        return;
    }
    const bool wasPending = m_loopPending;
    m_loopPending = false;
    // An adjustment in progress counts as a change on every call, because TintLoopRange then takes
    // one edge from the moving centre column rather than from the stored times.
    if (m_loopInAdjust || m_loopOutAdjust || wasPending || startMs != m_loopStartMs || endMs != m_loopEndMs ||
        active != m_loopActive) {
        m_loopStartMs = startMs;
        m_loopEndMs = endMs;
        m_loopActive = active;
        m_loopChanged = true;
        if (!active)
            m_loopInAdjust = m_loopOutAdjust = false;
    }
    m_loopEndColumn = ColumnOfMs(endMs);
}

void CGUIBuffer::OverlayColumn(int64_t n, bool scrolling)
{
    int step;
    uint32_t* pixel = ColumnPixels(n, &step);
    const int T = Thickness();
    // Only columns that scroll in are tinted here. A whole-ring render leaves the loop to
    // TintLoopRange, so that no column is tinted twice.
    if (scrolling && m_loopStartColumn < m_loopEndColumn && n >= m_loopStartColumn && n <= m_loopEndColumn)
        WaveformColumn::TintColumn(pixel, step, T, m_loopActive ? m_loopOnColour : m_loopOffColour);
    if (m_slicerActive) {
        const double R = SampleRate();
        const int64_t N = ColumnOfFrame(m_slicerDomainStart * R, m_columnScale);
        const int64_t O = ColumnOfFrame(m_slicerDomainEnd * R, m_columnScale);
        const int64_t Q1 = ColumnOfFrame(m_sliceStart * R, m_columnScale);
        const int64_t Q2 = ColumnOfFrame(m_sliceEnd * R, m_columnScale);
        const int mode = m_slicerLooped ? 1 : (m_slicerFollowing ? 2 : 0);
        // The current slice wins over the domain stripes. Both ranges exclude their end column,
        // and looped mode takes precedence over following.
        if (n >= Q1 && n < Q2) {
            WaveformColumn::TintColumn(pixel, step, T, m_slicerColours[mode]);
        } else if (n >= N && n < O) {
            // The domain is split into eight stripes whose width may be fractional. For a domain
            // of columns 100 to 180, w is 10 and column 125 gives r = 2. Stripes count from one in
            // the table names, so r = 2 is the third stripe and takes the kOdd colour.
            const double w = double(O - N) / 8.0;
            const int r = w > 0.0 ? int(std::floor(double(n - N) / w)) : 0;
            // Domain stripes: odd, even; standard, looped, follow.
            static constexpr int kOdd[3] = {3, 5, 7};
            static constexpr int kEven[3] = {4, 6, 8};
            WaveformColumn::TintEmpty(pixel, step, T, m_slicerColours[r % 2 == 0 ? kOdd[mode] : kEven[mode]]);
        }
    }
    // Cue shapes go on last, so they stay on top of the tints and their darkened rims are computed
    // from the already tinted pixels.
    if (m_song && m_song->IsInfoRead())
        DrawCueMarkers(n);
}

// Paints one column of a cue shape, inwards from both edges. c is twice the distance to the
// marker's column, so it is even and not negative. The pattern is 16 - c pixels long: 16 at the
// marker (11 solid, 5 rim), 6 at c = 10 and 2 at c = 14, which tapers the shape to a point. 16 is
// also the size of the pattern array.
void CGUIBuffer::DrawCueShape(uint32_t* pixel, int step, int c, uint32_t colour, bool regionEnd)
{
    const int T = Thickness();
    // The column exactly at a region end is painted in black instead of the cue colour, which
    // marks the edge.
    const uint32_t own = regionEnd && c == 0 ? 0 : colour;
    // The pattern from an edge: solid pixels, then the rim (c = 12 and 14 keep only its end).
    enum Kind { kSolid, kColour78, kColourHalf, kBlack, kExistingHalf, kExisting78 };
    Kind pattern[16];
    int count = 0;
    for (int i = 0; i < 11 - c; ++i)
        pattern[count++] = kSolid;
    static constexpr Kind kRim[5] = {kColour78, kColourHalf, kBlack, kExistingHalf, kExisting78};
    const int skip = c <= 10 ? 0 : (c == 12 ? 1 : (c == 14 ? 3 : 5));
    for (int i = skip; i < 5; ++i)
        pattern[count++] = kRim[i];
    auto put = [&](uint32_t* p, Kind kind) {
        const uint32_t existing = *p & 0xFFFFFF;
        uint32_t v = 0;
        switch (kind) {
        case kSolid:
            v = own;
            break;
        case kColour78:
            v = SevenEighths(own);
            break;
        case kColourHalf:
            v = Half(own);
            break;
        case kBlack:
            v = 0;
            break;
        case kExistingHalf:
            v = Half(existing);
            break;
        case kExisting78:
            v = SevenEighths(existing);
            // Region ends are mixed half and half with the waveform, so they look fainter than cue
            // starts.
            break;
        }
        *p = regionEnd ? Blend(v, existing) : v;
    };
    for (int i = 0; i < count && i < T; ++i)
        put(pixel + ptrdiff_t(i) * step, pattern[i]);
    // The far edge stops where the near edge's pixels begin, so no pixel is blended or darkened
    // twice in a thin display. With T = 20 and 16 pattern pixels, the near edge covers 0 to 15 and
    // the far one only 19 to 16.
    for (int i = 0; i < count && T - 1 - i >= count && i < T; ++i)
        put(pixel + ptrdiff_t(T - 1 - i) * step, pattern[i]);
}

void CGUIBuffer::DrawCueMarkers(int64_t a)
{
    int step;
    uint32_t* pixel = ColumnPixels(a, &step);
    for (const Marker* m : m_sortedMarkers) {
        if (m->kind == 0 || m->positionMs == -1.0)
            continue;
        const int64_t g = ColumnOfMs(m->positionMs);
        const int c = int(2 * std::llabs(g - a));
        // A start marker spreads seven columns to both sides. A region end covers its own column
        // and seven on one side only: before it for kind 2, after it for kind 3, so the shape lies
        // towards the start. With the marker at 103, column 100 gives c = 6.
        if (m->kind == 1 && a - 8 < g && g < a + 8)
            DrawCueShape(pixel, step, c, m->colour, false);
        else if ((m->kind == 2 && a <= g && g < a + 8) || (m->kind == 3 && a - 8 < g && g <= a))
            DrawCueShape(pixel, step, c, m->colour, true);
    }
    // The deck's current cue point is drawn in white over the stored cues; positions of 0 or less
    // draw nothing.
    if (m_lastCueMs > 0.0) {
        const int64_t g = ColumnOfMs(m_lastCueMs);
        if (std::llabs(g - a) <= 7)
            DrawCueShape(pixel, step, int(2 * std::llabs(g - a)), 0xFFFFFF, false);
    }
}

void CGUIBuffer::TintLoopRange()
{
    if (!(m_loopStartColumn < m_loopEndColumn))
        return;
    int64_t e = m_loopStartColumn, g = m_loopEndColumn;
    // The edge being adjusted follows the centre column. If both flags are set, m_lastAdjustWasOut
    // decides which edge moves. An in edge moved beyond the out edge leaves an empty range and no
    // tint.
    if (m_lastAdjustWasOut && m_loopOutAdjust) {
        g = m_centreColumn;
    } else if (m_lastAdjustWasOut && m_loopInAdjust) {
        e = m_centreColumn;
    } else if (!m_lastAdjustWasOut && m_loopInAdjust) {
        e = m_centreColumn;
    } else if (!m_lastAdjustWasOut && m_loopOutAdjust) {
        g = m_centreColumn;
    }
    const int L = Length();
    // The end column is tinted too, as the columns rendered while scrolling are.
    const int64_t from = std::max(e, m_ringEnd - L), to = std::min(g + 1, m_ringEnd);
    const uint32_t colour = m_loopActive ? m_loopOnColour : m_loopOffColour;
    for (int64_t n = from; n < to; ++n) {
        int step;
        uint32_t* pixel = ColumnPixels(n, &step);
        WaveformColumn::TintColumn(pixel, step, Thickness(), colour);
    }
}

void CGUIBuffer::DrawSlicerEndings()
{
    if (!m_slicerActive)
        return;
    const double R = SampleRate();
    const int64_t N = ColumnOfFrame(m_slicerDomainStart * R, m_columnScale);
    const int64_t O = ColumnOfFrame(m_slicerDomainEnd * R, m_columnScale);
    const uint32_t colour = m_slicerColours[m_slicerLooped ? 10 : 9];
    const int L = Length();
    // Each domain edge becomes a solid bar three columns wide, replacing whatever was painted
    // there. The bounds test is per column, so a bar partly outside the ring is still drawn in
    // part.
    for (int64_t edge : {N, O})
        for (int64_t n = edge - 1; n <= edge + 1; ++n)
            if (n >= m_ringEnd - L && n < m_ringEnd) {
                int step;
                uint32_t* pixel = ColumnPixels(n, &step);
                WaveformColumn::FillColumnSolid(pixel, step, Thickness(), colour);
            }
}

void CGUIBuffer::DrawSlicerPlayheads(bool full, bool scrolled)
{
    CTurntableDecoder* decoder = Decoder();
    if (!m_slicerActive || !decoder || !m_ring) {
        m_ghostColumn = m_playheadColumn = -1;
        return;
    }
    const double R = SampleRate();
    const int L = Length();
    const int64_t ghost = ColumnOfFrame(decoder->GetSlicer().GetLinearPosition() * R, m_columnScale);
    const int64_t head = ColumnOfFrame(decoder->GetPlayPosition() * R, m_columnScale);
    // After a full redraw the old lines are no longer on the window, so there is nothing to
    // restore.
    if (full)
        m_ghostColumn = m_playheadColumn = -1;
    const CBigRect visible = VisibleRect();
    auto line = [&](int64_t column, uint32_t colour) {
        // Pixel 0 is the oldest column in the ring: with m_ringEnd = 1000 and L = 400, column 750
        // lands on pixel 150.
        const int p = int(column - (m_ringEnd - L));
        if (p < 0 || p >= L)
            return;
        CBigRect r = m_horizontal
                         ? CBigRect(m_drawRect.left + p, m_drawRect.top, m_drawRect.left + p + 1, m_drawRect.bottom)
                         : CBigRect(m_drawRect.left, m_drawRect.top + p, m_drawRect.right, m_drawRect.top + p + 1);
        if (r.left < visible.left || r.right > visible.right || r.top < visible.top || r.bottom > visible.bottom)
            return;
        RGBColor c;
        SetForeColor(*IntToRGBColor(&c, colour));
        PaintRectangle(r);
    };
    // Both lines are redrawn even if only one moved, and both old ones are restored before either
    // is drawn. Otherwise restoring one could erase the other where they share a column. After a
    // scroll, unchanged columns sit at new pixels, hence the extra condition.
    if (scrolled || ghost != m_ghostColumn || head != m_playheadColumn) {
        // The old lines go back to the waveform under them.
        for (int64_t old : {m_ghostColumn, m_playheadColumn})
            if (old >= 0)
                RestoreFromRing(int(old - (m_ringEnd - L)), 1);
        line(ghost, m_slicerColours[m_slicerLooped ? 13 : 12]);
        line(head, m_slicerColours[11]);
        m_ghostColumn = ghost;
        m_playheadColumn = head;
    }
}
