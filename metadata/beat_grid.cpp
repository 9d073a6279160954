/*
 * Keeps a tempo map as an array of markers in rising order of position and converts between
 * seconds, grid units and beat numbers. A marker's position and its beat count to the next one are
 * the source values; Update derives tempo and beat length from them, and Renumber carries beat
 * numbers forward. Adding or removing a marker shifts array slots, after which Relink must rewrite
 * the relative links. A query finds the marker that governs its argument and extrapolates with
 * that marker's tempo.
 */
#include "metadata/beat_grid.h"

#include <cmath>
#include <cstring>

namespace {

double ValidScale(double scale) { return scale > 0.0 && std::isfinite(scale) ? scale : kDefaultGridScale; }

double ClampBPM(double bpm)
{
    if (!(bpm >= kMinGridBPM))  // NaN too
        return kMinGridBPM;
    return bpm > kMaxGridBPM ? kMaxGridBPM : bpm;
}

}  // namespace

// ---- CBeatMarker

void CBeatMarker::Init(double scale, double position)
{
    m_prev = 0;
    m_next = 0;
    m_scale = ValidScale(scale);
    m_beatsToNext = 0;
    // The caller sets m_bpm before Init, and a value in range survives here; the negated test also
    // turns NaN into 120.
    if (!(m_bpm >= kMinGridBPM && m_bpm <= kMaxGridBPM))
        m_bpm = 120.0;
    m_position = position;
    m_time = m_scale * position;
    // Placeholders until Update runs: the beat conversions divide by the beat length, so no query
    // may come before it.
    m_secondsPerBeat = 0.0;
    m_unitsPerBeat = 0.0;
    m_beatIndex = 0;
}

void CBeatMarker::Update()
{
    const CBeatMarker* next = GetNext();
    double span = next ? next->m_position - m_position : 0.0;
    // A segment without beats or without length has no tempo of its own: it keeps the one it had
    // instead of dividing by zero.
    if (next && m_beatsToNext > 0 && span > 0.0) {
        // With scale 0.004, a span of 500 units (2 s) and 4 beats: 125 units per beat, 60 / 2 x 4
        // = 120 BPM, then 0.5 s per beat.
        m_unitsPerBeat = span / m_beatsToNext;
        m_bpm = 60.0 / (span * m_scale) * m_beatsToNext;
    } else {
        if (!(m_bpm > 0.0) || !std::isfinite(m_bpm))
            m_bpm = 120.0;
        m_unitsPerBeat = 60.0 / m_scale / m_bpm;
    }
    m_secondsPerBeat = m_unitsPerBeat * m_scale;
}

void CBeatMarker::Renumber()
{
    for (CBeatMarker* m = this; m->GetNext(); m = m->GetNext())
        m->GetNext()->m_beatIndex = m->m_beatIndex + m->m_beatsToNext;
}

void CBeatMarker::SetBeatsToNext(int32_t beats)
{
    // Beat numbers further along the chain are not touched here; the caller runs Renumber after
    // changing a count.
    m_beatsToNext = GetNext() ? beats : 0;
    Update();
}

void CBeatMarker::SetBPM(double bpm)
{
    if (GetNext())
        return;
    m_bpm = ClampBPM(bpm);
    Update();
}

void CBeatMarker::MoveTo(double x)
{
    if (!std::isfinite(x))
        return;
    CBeatMarker* p = GetPrev();
    CBeatMarker* r = GetNext();
    // Keep the previous segment between 0.125 s and 2 s per beat (480 to 30 BPM)...
    if (p) {
        double low = p->m_position + p->m_beatsToNext * 0.125 / m_scale;
        double high = p->m_position + p->m_beatsToNext * 2.0 / m_scale;
        if (x < low)
            x = low;
        if (x > high)
            x = high;
    }
    // ...but never past a neighbour: positions rise along the chain.
    if (p && x < p->m_position)
        x = p->m_position;
    if (r && x > r->m_position)
        x = r->m_position;
    m_position = x;
    m_time = x * m_scale;
    // Both segments touching this marker changed length, so both tempos are derived again. Beat
    // counts stay, hence no Renumber.
    if (p)
        p->Update();
    Update();
}

void CBeatMarker::StretchTo(double grabTime, double offset)
{
    if (CBeatMarker* r = GetNext()) {
        double grabbed = grabTime - m_time;
        if (grabbed == 0.0)
            return;  // the grab point is the marker itself: nothing to scale by
        // Moves the next marker so far that the grabbed point travels by `offset`. Marker at 0 s,
        // next at 8 s, grab at 2 s, offset 0.1 s: the next one moves 8 / 2 x 0.1 = 0.4 s, which
        // puts the grabbed point at 2.1 s, unless MoveTo's limits cut it short.
        r->MoveTo(r->m_position + (r->m_time - m_time) / grabbed * offset / r->m_scale);
        return;
    }
    // The last marker has no segment to stretch, so its tempo changes instead. A grab close to the
    // marker counts as four beats away, which keeps the tempo from jumping. At 120 BPM that is 2
    // s; a grab 8 s after the marker with offset 0.1 s gives 120 x 8 / 8.1, about 118.5 BPM.
    double e = 4.0 * m_secondsPerBeat;
    if (e <= std::trunc(std::fabs(grabTime - m_time)))
        e = grabTime - m_time;
    if (e + offset == 0.0)
        return;
    double bpm = m_bpm * e / (e + offset);
    if (!std::isfinite(bpm))
        return;
    m_bpm = ClampBPM(bpm);
    Update();
}

bool CBeatMarker::InsertAfter(CBeatMarker* q)
{
    CBeatMarker* r = q->GetNext();
    if (r && m_position > r->m_position)
        return false;
    int32_t formerBeats = q->m_beatsToNext;
    // Link q -> this -> r (offsets are relative slots).
    q->m_next = int32_t(this - q);
    m_prev = int32_t(q - this);
    m_next = r ? int32_t(r - this) : 0;
    if (r)
        r->m_prev = int32_t(this - r);
    // Whole bars of four beats from q.
    double bars = (m_position - q->m_position) / (q->m_unitsPerBeat * 4.0);
    // With q at 0, 125 units per beat and this marker at 2100, 4.2 bars round to 4, so 16 beats;
    // Update then stretches q's beats to 131.25 units to fit.
    int32_t beats = int32_t(4.0 * std::round(std::round(bars)));
    q->SetBeatsToNext(beats);
    if (r) {
        // The two parts add up to the former count, so the markers beyond keep their beat numbers.
        m_beatsToNext = formerBeats - beats;
        Update();
    } else {
        // The new last marker takes the average tempo since the last tempo change.
        CBeatMarker* p = q->GetPrev();
        // The limit is in octaves: 2 to the power 0.1 is about 1.072, so next to 120 BPM, tempos
        // from about 112 to 128.6 count as unchanged.
        while (p && std::fabs(std::log2(p->m_bpm / q->m_bpm)) <= 0.1)
            p = p->GetPrev();
        if (!p) {
            p = q;
            while (p->GetPrev())
                p = p->GetPrev();
        }
        double seconds = m_time - p->m_time;
        if (seconds > 0.0)
            m_bpm = ClampBPM((q->m_beatIndex + q->m_beatsToNext - p->m_beatIndex) * 60.0 / seconds);
        else
            m_bpm = q->m_bpm;
        Update();
    }
    q->Renumber();
    return true;
}

double CBeatMarker::GetBeatAtTime(double t) const { return m_beatIndex + (t - m_time) / m_secondsPerBeat; }

double CBeatMarker::GetTimeOfBeat(double beat) const { return (beat - m_beatIndex) * m_secondsPerBeat + m_time; }

double CBeatMarker::GetBeatAtPosition(double x) const
{
    return m_beatIndex + (m_scale * x - m_time) / m_secondsPerBeat;
}

// ---- CBeatGrid

CBeatGrid::CBeatGrid(double scale) : m_scale(ValidScale(scale))
{
    memset(static_cast<void*>(m_markers), 0, sizeof m_markers);
}

CBeatGrid::CBeatGrid(double scale, double bpm) : CBeatGrid(scale) { AddMarker(0.0, bpm); }

CBeatGrid::CBeatGrid(double scale, double time, double bpm) : CBeatGrid(scale) { AddMarker(time / m_scale, bpm); }

CBeatGrid::CBeatGrid(double scale, const CPackedBeatMarker* records, int count) : CBeatGrid(scale)
{
    if (!records || count < 1)
        return;
    // Of 200 records, numbers 0 to 126 and 199 are used.
    int used = count < kMaxBeatMarkers ? count : kMaxBeatMarkers;
    // The first used-1 records, then the input's last record as the last marker. Damaged records
    // (times that do not rise, segments without beats) are left out so the chain stays valid.
    for (int i = 0; i < used; ++i) {
        const CPackedBeatMarker& rec = i < used - 1 ? records[i] : records[count - 1];
        bool last = i == used - 1;
        double time = double(rec.time);
        if (!std::isfinite(time) || (!last && rec.beatsToNext <= 0))
            continue;
        // The last record carries the tempo to the end, so it displaces earlier markers instead of
        // being skipped: times 0, 5 and a last 4 leave 0 and 4.
        if (last)
            while (m_count > 0 && m_markers[m_count - 1].m_time >= time)
                --m_count;
        else if (m_count > 0 && m_markers[m_count - 1].m_time >= time)
            continue;
        CBeatMarker& m = m_markers[m_count];
        m.m_bpm = 120.0;
        m.Init(m_scale, time / m_scale);
        if (last) {
            double bpm = double(rec.bpm);
            m.m_bpm = bpm >= kMinGridBPM && bpm <= kMaxGridBPM ? bpm : 120.0;
        } else {
            m.m_beatsToNext = rec.beatsToNext;
        }
        ++m_count;
    }
    Relink();
    // When the last record was unusable, an inner marker ends the chain, and its count no longer
    // leads anywhere.
    if (m_count > 0)
        m_markers[m_count - 1].m_beatsToNext = 0;
    for (int i = 0; i < m_count; ++i)
        m_markers[i].Update();
    if (m_count > 0) {
        m_markers[0].m_beatIndex = 0;
        m_markers[0].Renumber();
    }
}

CBeatGrid* CBeatGrid::Clone() const
{
    CBeatGrid* copy = new CBeatGrid(m_scale);
    CopyTo(copy);
    return copy;
}

void CBeatGrid::CopyTo(CBeatGrid* other) const
{
    if (other && other != this)
        memcpy(static_cast<void*>(other), static_cast<const void*>(this), sizeof *this);
}

// Links every slot in chain order.
void CBeatGrid::Relink()
{
    for (int i = 0; i < m_count; ++i) {
        m_markers[i].m_prev = i > 0 ? -1 : 0;
        m_markers[i].m_next = i < m_count - 1 ? 1 : 0;
    }
}

void CBeatGrid::AddMarker(double a, double b)
{
    if (!std::isfinite(a))
        return;
    // `b` matters for the first marker only; a later one gets its tempo from its neighbours in
    // InsertAfter.
    if (!(b > 0.0))
        b = 120.0;
    if (b < kMinGridBPM)
        b = kMinGridBPM;
    if (m_count == 0) {
        CBeatMarker& m = m_markers[0];
        m.m_bpm = b < kMaxGridBPM ? b : kMaxGridBPM;
        m.Init(m_scale, a);
        m.Update();
        m_count = 1;
        return;
    }
    CBeatMarker* n = FindNearestMarkerByPosition(a);
    CBeatMarker* q = FindMarkerAtPosition(a);
    double d = q->GetBeatAtPosition(a) - n->m_beatIndex;
    // A point before the first marker moves that marker however far away it is, so a new marker is
    // always inserted after an existing one.
    if ((n == q && d < 0.0) || std::fabs(d) < 2.0) {
        n->MoveTo(a);
        return;
    }
    if (m_count >= kMaxBeatMarkers)
        return;
    int slot = int(q - m_markers) + 1;
    // A marker so close to q's next one that no whole bar would be left between them is not added:
    // it would make a segment without beats.
    if (CBeatMarker* r = q->GetNext()) {
        // This rounding must match the one in InsertAfter. In a segment of 4 beats, a point at
        // beat 2 is half a bar and rounds to 1 bar; those 4 beats would leave none for the second
        // part.
        double bars = (a - q->m_position) / (q->m_unitsPerBeat * 4.0);
        int32_t beats = int32_t(4.0 * std::round(std::round(bars)));
        if (beats <= 0 || beats >= q->m_beatsToNext || a > r->m_position)
            return;
    }
    memmove(static_cast<void*>(&m_markers[slot + 1]), static_cast<const void*>(&m_markers[slot]),
            sizeof(CBeatMarker) * size_t(m_count - slot));
    ++m_count;
    Relink();
    CBeatMarker& m = m_markers[slot];
    m.m_bpm = q->m_bpm;
    m.Init(m_scale, a);
    // InsertAfter links from scratch: unlink the slot first.
    q->m_next = slot + 1 < m_count ? 2 : 0;
    // q's link now skips the new slot, so InsertAfter sees the former next marker as its neighbour
    // and splits that segment. With the link Relink made, it would find the new marker itself
    // there.
    m.InsertAfter(q);
    Relink();
}

void CBeatGrid::RemoveMarker(CBeatMarker* m)
{
    if (!m || m < m_markers || m >= m_markers + m_count)
        return;
    CBeatMarker* p = m->GetPrev();
    CBeatMarker* r = m->GetNext();
    // The previous marker takes over the beats, 16 + 8 = 24 for example, and gets the average
    // tempo of both segments; later beat numbers stay right without Renumber.
    if (p && r) {
        p->m_beatsToNext += m->m_beatsToNext;
        p->m_next = int32_t(r - p);
        r->m_prev = int32_t(p - r);
        p->Update();
    } else if (p) {
        p->m_next = 0;
        p->m_beatsToNext = 0;
        p->Update();  // keeps its tempo as the tempo to the end
    } else if (r) {
        r->m_prev = 0;
        // The chain counts from its first marker: numbers 0, 16, 24 become 0, 8.
        r->m_beatIndex = 0;
        r->Renumber();
    }
    int slot = int(m - m_markers);
    memmove(static_cast<void*>(&m_markers[slot]), static_cast<const void*>(&m_markers[slot + 1]),
            sizeof(CBeatMarker) * size_t(m_count - slot - 1));
    --m_count;
    Relink();
}

CBeatMarker* CBeatGrid::FindMarkerAtPosition(double x)
{
    if (m_count < 1)
        return nullptr;
    int i = 0;
    // Relies on rising positions. Slot 0 is never tested, so an argument before it, or NaN, yields
    // the first marker.
    while (i + 1 < m_count && m_markers[i + 1].m_position <= x)
        ++i;
    return &m_markers[i];
}

CBeatMarker* CBeatGrid::FindMarkerAtTime(double t)
{
    if (m_count < 1)
        return nullptr;
    int i = 0;
    while (i + 1 < m_count && m_markers[i + 1].m_time <= t)
        ++i;
    return &m_markers[i];
}

CBeatMarker* CBeatGrid::FindMarkerAtBeat(double beat)
{
    if (m_count < 1)
        return nullptr;
    int i = 0;
    while (i + 1 < m_count && m_markers[i + 1].m_beatIndex <= beat)
        ++i;
    return &m_markers[i];
}

CBeatMarker* CBeatGrid::FindNearestMarkerByPosition(double x)
{
    CBeatMarker* m = FindMarkerAtPosition(x);
    CBeatMarker* n = m ? m->GetNext() : nullptr;
    if (n && std::fabs(n->m_position - x) < std::fabs(x - m->m_position))
        return n;
    return m;
}

CBeatMarker* CBeatGrid::FindNearestMarker(double t)
{
    CBeatMarker* m = FindMarkerAtTime(t);
    CBeatMarker* n = m ? m->GetNext() : nullptr;
    if (n && std::fabs(n->m_time - t) < std::fabs(t - m->m_time))
        return n;
    return m;
}

double CBeatGrid::GetBeatAtTime(double t)
{
    CBeatMarker* m = FindMarkerAtTime(t);
    return m ? m->GetBeatAtTime(t) : 0.0;
}

double CBeatGrid::GetBPMAtTime(double t)
{
    CBeatMarker* m = FindMarkerAtTime(t);
    return m ? m->m_bpm : 0.0;
}

double CBeatGrid::GetTimeOfBeat(double beat)
{
    CBeatMarker* m = FindMarkerAtBeat(beat);
    return m ? m->GetTimeOfBeat(beat) : 0.0;
}

double CBeatGrid::GetPositionOfBeat(double beat)
{
    CBeatMarker* m = FindMarkerAtBeat(beat);
    return m ? m->GetPositionOfBeat(beat) : 0.0;
}

double CBeatGrid::GetBeatAtPosition(double x)
{
    CBeatMarker* m = FindMarkerAtPosition(x);
    return m ? m->GetBeatAtPosition(x) : 0.0;
}

int CBeatGrid::GetBeatOffset(int beat)
{
    CBeatMarker* m = FindMarkerAtBeat(beat);
    // Negative for a beat before the first marker, so -1 alone does not prove that the grid is
    // empty.
    return m ? beat - m->m_beatIndex : -1;
}

int CBeatGrid::SnapToBeat(double position, double* outPosition, int* outBeat, bool* outOnMarker)
{
    // Halves round away from zero: 18.5 gives beat 19. With markers at beats 0 and 16, beat 18.4
    // snaps to 18 with offset 2. An empty grid gives beat 0 and offset -1.
    int beat = int(std::lround(GetBeatAtPosition(position)));
    int offset = GetBeatOffset(beat);
    if (outPosition)
        *outPosition = GetPositionOfBeat(beat);
    if (outBeat)
        *outBeat = beat;
    if (outOnMarker)
        *outOnMarker = offset == 0;
    return offset;
}

void CBeatGrid::ShiftAll(double seconds)
{
    if (seconds == 0.0 || !std::isfinite(seconds))
        return;
    // Every marker moves by the same amount, so no segment changes length and no neighbour clamp
    // can bend the grid, whatever the size of the shift.
    for (int i = 0; i < m_count; ++i) {
        CBeatMarker& m = m_markers[i];
        m.m_position += seconds / m.m_scale;
        m.m_time = m.m_position * m.m_scale;
    }
    // A separate pass, because Update measures the distance to the next marker, which must have
    // moved already.
    for (int i = 0; i < m_count; ++i)
        m_markers[i].Update();
}

int CBeatGrid::Pack(CPackedBeatMarker* out) const
{
    if (!out)
        return 0;
    // `out` needs room for GetCount() records. Times and the final BPM narrow to float, so a grid
    // rebuilt from them can differ slightly.
    for (int i = 0; i < m_count; ++i) {
        const CBeatMarker& m = m_markers[i];
        out[i].time = float(m.m_time);
        if (i == m_count - 1)
            out[i].bpm = float(m.m_bpm);
        else
            out[i].beatsToNext = m.m_beatsToNext;
    }
    return m_count;
}
