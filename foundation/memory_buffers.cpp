/*
 * Both streams own their bytes: the reader copies its input once and moves a cursor over it, the
 * writer appends to an array it reallocates.
 */
#include "foundation/memory_buffers.h"

#include <cstring>

// Null bytes or a count of 0 or less make an empty reader; one byte is still allocated, so m_bytes
// is never null.
BufferReader::BufferReader(const uint8_t* bytes, int count)
    : m_bytes(new uint8_t[count > 0 ? count : 1]), m_count(bytes && count > 0 ? count : 0)
{
    if (m_count)
        memcpy(m_bytes, bytes, static_cast<size_t>(m_count));
}

BufferReader::~BufferReader() { delete[] m_bytes; }

int BufferReader::ReadByte()
{
    if (!HasMore())
        return 0;
    return m_bytes[m_cursor++];
}

int BufferReader::PeekByte() { return HasMore() ? m_bytes[m_cursor] : 0; }

BufferWriter::~BufferWriter() { delete[] m_data; }

bool BufferWriter::Write(const uint8_t* bytes, int count)
{
    if (!bytes || count <= 0)
        return true;
    if (m_length + count > m_capacity) {
        // A first write of 3 bytes gives (3 + 0) * 2 + 2 = 8; 6 more need 9, so it becomes 30.
        int capacity = (count + m_capacity) * 2 + 2;
        uint8_t* grown = new uint8_t[capacity];
        if (m_length)
            memcpy(grown, m_data, static_cast<size_t>(m_length));
        delete[] m_data;
        m_data = grown;
        m_capacity = capacity;
    }
    memcpy(m_data + m_length, bytes, static_cast<size_t>(count));
    m_length += count;
    return true;
}
