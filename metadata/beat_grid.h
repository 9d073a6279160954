#pragma once
// A song's beat grid: a chain of up to 128 beat markers. Each marker pins one beat to a position and
// says how many beats lie between it and the next marker, so the tempo may change from segment to
// segment; the last marker carries the tempo that goes on to the end of the song.
//
// Units: times in seconds; positions in grid units of `scale` seconds each (the deck uses one
// analysis sub-block). BPM stays within 30 to 480 wherever a tempo is set.
//
// The grid is one fixed block without heap parts (markers in place, links relative), so it can be
// copied with one memory copy and never allocates: the audio thread may use a copy.
// Thread: none of its own; CBeatGridHolder guards it.

#include <cstdint>

constexpr int kMaxBeatMarkers = 128;
constexpr double kDefaultGridScale = 0.0041780045351473925;  // 184.25 frames at 44100 Hz
constexpr double kMinGridBPM = 30.0;
constexpr double kMaxGridBPM = 480.0;

// One packed marker record as stored in tags (host order here; the tag codec swaps it): the time
// and the beats to the next marker, or for the last record the time and the BPM.
struct CPackedBeatMarker {
    float time;
    union {
        int32_t beatsToNext;
        float bpm;
    };
};
static_assert(sizeof(CPackedBeatMarker) == 8);

class CBeatMarker {
public:
    // Links cleared, time = scale x position, beat index 0.
    void Init(double scale, double position);
    // Recomputes the derived values (and the BPM of a marker that has a next one).
    void Update();
    // Numbers the following markers' beats from this one.
    void Renumber();
    // Beats to the next marker (0 on the last marker); then Update.
    void SetBeatsToNext(int32_t beats);
    // Only on the last marker: clamps to 30..480 and updates.
    void SetBPM(double bpm);
    // Moves the marker, kept between its neighbours and so that the previous segment stays between
    // 30 and 480 BPM where the neighbours allow it.
    void MoveTo(double position);
    void ShiftByTime(double seconds) { MoveTo(seconds / m_scale + m_position); }
    // Drags the grid: the point at grab time `grabTime` moves by `offset` seconds.
    void StretchTo(double grabTime, double offset);
    // Links this (new) marker after `q`. Returns: false when it lies beyond q's next marker.
    bool InsertAfter(CBeatMarker* q);

    double GetBeatAtTime(double t) const;
    double GetTimeOfBeat(double beat) const;
    double GetPositionOfBeat(double beat) const { return GetTimeOfBeat(beat) / m_scale; }
    double GetBeatAtPosition(double x) const;
    double TimeToPosition(double t) const { return t / m_scale; }

    CBeatMarker* GetPrev() { return m_prev ? this + m_prev : nullptr; }
    CBeatMarker* GetNext() { return m_next ? this + m_next : nullptr; }
    const CBeatMarker* GetPrev() const { return m_prev ? this + m_prev : nullptr; }
    const CBeatMarker* GetNext() const { return m_next ? this + m_next : nullptr; }
    double GetScale() const { return m_scale; }
    int32_t GetBeatsToNext() const { return m_beatsToNext; }
    double GetBPM() const { return m_bpm; }
    double GetTime() const { return m_time; }
    double GetPosition() const { return m_position; }
    double GetSecondsPerBeat() const { return m_secondsPerBeat; }
    double GetUnitsPerBeat() const { return m_unitsPerBeat; }
    int32_t GetBeatIndex() const { return m_beatIndex; }

private:
    friend class CBeatGrid;

    int32_t m_prev;  // offset in slots to the previous marker; 0 = none
    int32_t m_next;  // offset in slots to the next marker; 0 = none
    double m_scale;
    int32_t m_beatsToNext;
    double m_bpm;
    double m_time;
    double m_position;
    double m_secondsPerBeat;
    double m_unitsPerBeat;
    int32_t m_beatIndex;
};

class CBeatGrid {
public:
    explicit CBeatGrid(double scale);
    CBeatGrid(double scale, double bpm);
    CBeatGrid(double scale, double time, double bpm);
    // From packed records (see CPackedBeatMarker); the last record gives the last marker's BPM.
    CBeatGrid(double scale, const CPackedBeatMarker* records, int count);

    CBeatGrid* Clone() const;
    void CopyTo(CBeatGrid* other) const;

    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count < 1; }
    double GetScale() const { return m_scale; }
    CBeatMarker* GetMarker(int slot) { return slot >= 0 && slot < m_count ? &m_markers[slot] : nullptr; }
    CBeatMarker* GetFirst() { return GetMarker(0); }
    CBeatMarker* GetLast() { return GetMarker(m_count - 1); }

    // Adds a marker at `position`, or moves the nearest one there when it lies within two beats.
    void AddMarker(double position, double bpm);
    void AddMarkerAtTime(double time, double bpm) { AddMarker(time / m_scale, bpm); }
    void RemoveMarker(CBeatMarker* marker);

    // The last marker at or before the argument, the first marker when the argument lies before it,
    // null on an empty grid.
    CBeatMarker* FindMarkerAtPosition(double position);
    CBeatMarker* FindMarkerAtTime(double time);
    CBeatMarker* FindMarkerAtBeat(double beat);
    // That marker or its next one, whichever is nearer (the earlier on a tie).
    CBeatMarker* FindNearestMarkerByPosition(double position);
    CBeatMarker* FindNearestMarker(double time);

    // Conversions; 0 on an empty grid.
    double GetBeatAtTime(double t);
    double GetBPMAtTime(double t);
    double GetTimeOfBeat(double beat);
    double GetPositionOfBeat(double beat);
    double GetBeatAtPosition(double x);
    // Returns: the whole beat's distance from the marker at or before it; -1 on an empty grid.
    int GetBeatOffset(int beat);
    // Rounds `position` to the nearest beat. Returns: that beat's offset from its marker.
    int SnapToBeat(double position, double* outPosition, int* outBeat, bool* outOnMarker);
    // Moves every marker by `seconds`.
    void ShiftAll(double seconds);
    // Writes one record per marker in chain order. Returns: the number written.
    int Pack(CPackedBeatMarker* out) const;

private:
    void Relink();

    int32_t m_count = 0;
    double m_scale;
    CBeatMarker m_markers[kMaxBeatMarkers];
};
