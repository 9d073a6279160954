/*
 * Serves bytes from memory or a stdio file through one current position, which reads advance and
 * seeks set.
 */
#include "formats/mpeg/byte_source.h"

#include <cstring>

#include "foundation/wstr.h"

size_t MemoryByteSource::Read(void* into, size_t count)
{
    size_t left = m_position < m_size ? m_size - m_position : 0;
    if (count > left)
        count = left;
    // An empty block may have a null pointer, which memcpy must not get even for zero bytes.
    if (count > 0)
        memcpy(into, m_data + m_position, count);
    m_position += count;
    return count;
}

bool MemoryByteSource::Seek(int64_t offset)
{
    // The end itself is a valid position: with 10 bytes, Seek(10) succeeds and the next Read
    // returns 0.
    if (offset < 0 || static_cast<uint64_t>(offset) > m_size)
        return false;
    m_position = static_cast<size_t>(offset);
    return true;
}

FileByteSource::FileByteSource(const char* path) { m_file = FOpenExisting(path, "rb"); }

FileByteSource::~FileByteSource()
{
    if (m_file)
        fclose(m_file);
}

// Without an open file this looks like an empty source.
size_t FileByteSource::Read(void* into, size_t count) { return m_file ? fread(into, 1, count, m_file) : 0; }

bool FileByteSource::Seek(int64_t offset)
{
    return m_file && offset >= 0 && fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t FileByteSource::Tell() const { return m_file ? static_cast<int64_t>(ftello(m_file)) : 0; }
