/*
 * Places a song's automatic beat grid at its first onset: Init starts a song, AddBlock counts
 * sub-blocks until one is an onset, and CreateGrid pairs that time with the song's BPM.
 */
#include "deck/analysis/beat_grid_builder.h"

#include "metadata/beat_grid.h"
#include "metadata/song_info.h"

void CBeatGridBuilder::Init(CSongInfo* song, double, double, double rps)
{
    if (m_initialised)
        return;
    m_song = song;
    m_rps = rps;
    m_blocksAdded = 0;
    m_subBlockCount = 0;
    m_firstBeat = -1.0;
    m_initialised = true;
}

void CBeatGridBuilder::AddBlock(const COnsetRecord* records, int count)
{
    if (!m_initialised || !records)
        return;
    ++m_blocksAdded;
    for (int i = 0; i < count; ++i) {
        // The count is read before it advances, so it is the zero-based index since Init: index
        // 120 at 240 sub-blocks per second gives 0.5 s. Later onsets change nothing.
        if (records[i].onset && m_firstBeat < 0.0 && m_rps > 0.0)
            m_firstBeat = m_subBlockCount / m_rps;
        ++m_subBlockCount;
    }
}

int CBeatGridBuilder::GetResultState() const
{
    if (m_firstBeat < 0.0 || !m_song || !(m_song->GetBPM() > 0.0))
        return 0;
    return m_song->HasAutoBPM() ? 2 : 1;
}

CBeatGrid* CBeatGridBuilder::CreateGrid() const
{
    // Without a sub-block rate the grid keeps the analysis' usual 1/240 s units.
    const double scale = m_rps > 0.0 ? 1.0 / m_rps : 1.0 / 240.0;
    const double bpm = m_song ? m_song->GetBPM() : 0.0;
    if (!(bpm > 0.0) || m_firstBeat < 0.0)
        return new CBeatGrid(scale);
    return new CBeatGrid(scale, m_firstBeat, bpm);
}
