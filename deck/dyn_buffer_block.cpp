/*
 * Holds one cache block's storage and the handshake that lets readers use it without a lock. A
 * reader raises the count and then checks the index, while the writer empties the index and then
 * waits for the count to reach zero, so a registered reader and a rewrite do not overlap. Clear
 * and CopyFrom both make the storage first, so a writer may call either on a fresh record.
 */
#include "deck/dyn_buffer_block.h"

#include <cstring>
#include <sched.h>

CDynBufferBlock::CDynBufferBlock(int32_t frameCount, int32_t subBlockCount)
    : m_frameCount(frameCount), m_subBlockCount(subBlockCount)
{
}

CDynBufferBlock::~CDynBufferBlock() { FreeStorage(); }

void CDynBufferBlock::FreeStorage()
{
    delete[] m_left;
    delete[] m_right;
    delete[] m_bands;
    delete[] m_onsets;
    delete[] m_levels;
    m_left = m_right = nullptr;
    m_bands = nullptr;
    m_onsets = nullptr;
    m_levels = nullptr;
    m_capacity = 0;
}

bool CDynBufferBlock::BeginRead(int32_t block) noexcept
{
    // Sequentially consistent with BeginWrite: either the writer sees this reader or this reader sees
    // the emptied index.
    m_readers.fetch_add(1, std::memory_order_seq_cst);
    if (m_index.load(std::memory_order_seq_cst) == block)
        return true;
    // A mismatch takes the registration back at once, otherwise BeginWrite would wait forever for
    // a reader that never calls EndRead.
    m_readers.fetch_sub(1, std::memory_order_release);
    return false;
}

void CDynBufferBlock::BeginWrite()
{
    // Emptying the index first turns new readers away, so the wait below is only for those already
    // registered and for brief failed attempts.
    m_index.store(kEmptyBlockIndex, std::memory_order_seq_cst);
    m_writes.fetch_add(1, std::memory_order_release);
    while (m_readers.load(std::memory_order_seq_cst) != 0)
        sched_yield();
}

void CDynBufferBlock::EnsureStorage()
{
    if (m_left && m_capacity >= m_frameCount)
        return;
    // A count of zero or less still gets one record of each kind. These arrays are made once, as
    // the sub-block count is fixed at construction.
    int32_t subBlocks = m_subBlockCount > 0 ? m_subBlockCount : 1;
    if (!m_bands) {
        m_bands = new CBandRecord[size_t(subBlocks)]();
        m_onsets = new COnsetRecord[size_t(subBlocks)]();
        m_levels = new CLevelRecord[size_t(subBlocks)]();
    }
    // Growing discards the old samples: with capacity 1000 and a frame count of 1500, both
    // channels become 1500 zeroed floats.
    delete[] m_left;
    delete[] m_right;
    m_capacity = m_frameCount > 0 ? m_frameCount : 1;
    m_left = new float[size_t(m_capacity)]();
    m_right = new float[size_t(m_capacity)]();
}

void CDynBufferBlock::Clear()
{
    EnsureStorage();
    memset(m_left, 0, sizeof(float) * size_t(m_capacity));
    memset(m_right, 0, sizeof(float) * size_t(m_capacity));
    int32_t subBlocks = m_subBlockCount > 0 ? m_subBlockCount : 1;
    memset(static_cast<void*>(m_bands), 0, sizeof(CBandRecord) * size_t(subBlocks));
    memset(static_cast<void*>(m_onsets), 0, sizeof(COnsetRecord) * size_t(subBlocks));
    memset(static_cast<void*>(m_levels), 0, sizeof(CLevelRecord) * size_t(subBlocks));
    m_incomplete = false;
    m_validFrames = 0;
    m_silenceState = kSilenceUnknown;
    m_firstAudibleFrame = 0;
}

void CDynBufferBlock::CopyFrom(const CDynBufferBlock& other)
{
    EnsureStorage();
    if (!other.m_left)
        return;
    // The smaller size bounds the copy: 1000 frames here against a capacity of 800 there copies
    // 800.
    int32_t frames = m_frameCount < other.m_capacity ? m_frameCount : other.m_capacity;
    memcpy(m_left, other.m_left, sizeof(float) * size_t(frames));
    memcpy(m_right, other.m_right, sizeof(float) * size_t(frames));
    int32_t subBlocks = m_subBlockCount < other.m_subBlockCount ? m_subBlockCount : other.m_subBlockCount;
    if (subBlocks > 0) {
        memcpy(static_cast<void*>(m_bands), other.m_bands, sizeof(CBandRecord) * size_t(subBlocks));
        memcpy(static_cast<void*>(m_onsets), other.m_onsets, sizeof(COnsetRecord) * size_t(subBlocks));
        memcpy(static_cast<void*>(m_levels), other.m_levels, sizeof(CLevelRecord) * size_t(subBlocks));
    }
    m_incomplete = other.m_incomplete;
    m_validFrames = other.GetValidFrames();
    m_silenceState = other.m_silenceState;
    m_firstAudibleFrame = other.m_firstAudibleFrame;
}

size_t CDynBufferBlock::GetStorageBytes() const
{
    if (!m_left)
        return 0;
    size_t subBlocks = size_t(m_subBlockCount > 0 ? m_subBlockCount : 1);
    return 2 * sizeof(float) * size_t(m_capacity) +
           subBlocks * (sizeof(CBandRecord) + sizeof(COnsetRecord) + sizeof(CLevelRecord));
}
