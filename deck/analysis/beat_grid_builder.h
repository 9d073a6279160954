#pragma once
// CBeatGridBuilder: an automatic beat grid for a song: one beat marker at the song's first onset
// with the song's BPM. The overview filler initialises it per song and, when its beat-grid switch
// is on, feeds it every block's onset records once and in order.
// Thread: one at a time (the overview filler's thread).

#include "deck/dyn_buffer_block.h"

#include <cstdint>

class CBeatGrid;
class CSongInfo;

class CBeatGridBuilder {
public:
    // Ignored while initialised. `rps`: analysis sub-blocks per second. Rate and sample count are
    // not used.
    void Init(CSongInfo* song, double rate, double sampleCount, double rps);
    void Reset() { m_initialised = false; }
    bool IsInitialised() const { return m_initialised; }
    void AddBlock(const COnsetRecord* records, int count);
    // Returns: 0 without a first onset, a song or a BPM above 0; 1 for a BPM from the tags; 2 for
    // an automatic BPM.
    int GetResultState() const;
    // Returns: a new grid (the caller owns it) of 1 / rps seconds per unit with one marker at the
    // first onset and the song's BPM; empty when the song has no BPM.
    CBeatGrid* CreateGrid() const;
    double GetFirstBeat() const { return m_firstBeat; }

private:
    CSongInfo* m_song = nullptr;
    int32_t m_blocksAdded = 0;
    int32_t m_subBlockCount = 0;
    bool m_initialised = false;
    double m_rps = 0.0;
    double m_firstBeat = -1.0;
};
