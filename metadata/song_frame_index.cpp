/*
 * Guards a table of frame offsets that is replaced while other threads look frames up. SetOffsets
 * leaves the count at 0, so lookups answer 0 until the builder calls SetFrameCount.
 */
#include "metadata/song_frame_index.h"

#include "metadata/song_info.h"

CSongFrameIndex::CSongFrameIndex(CSongInfo* song) : m_song(song) {}

CSongFrameIndex::~CSongFrameIndex() { delete[] m_offsets; }

void CSongFrameIndex::Release()
{
    // Taking the link lock first keeps RetainFrameIndex from picking up an index whose last
    // reference is just going.
    CLock& link = SongDataLinkLock();
    link.Lock();
    CReferenceCounter::Release();
    link.Unlock();
}

void CSongFrameIndex::OnFinalRelease()
{
    if (CSongInfo* song = m_song.load())
        song->ClearFrameIndexLink(this);
}

uint32_t CSongFrameIndex::GetFrameOffset(uint32_t n)
{
    if (!m_lock.Lock())
        return 0;
    uint32_t offset = 0;
    if (m_valid.load() && m_offsets && n < m_count.load())
        offset = m_base.load() + m_offsets[n];
    m_lock.Unlock();
    return offset;
}

void CSongFrameIndex::SetOffsets(uint32_t* offsets)
{
    m_count.store(0);
    m_lock.Lock();
    delete[] m_offsets;
    m_offsets = offsets;
    m_lock.Unlock();
}

void CSongFrameIndex::Reset()
{
    m_valid.store(false);
    m_count.store(0);
    m_lock.Lock();
    delete[] m_offsets;
    m_offsets = nullptr;
    m_lock.Unlock();
    m_base.store(0);
}
