/*
 * Layers byte access over a stdio stream: the handle does the stdio calls and keeps an error flag,
 * the plain reader forwards to its handle, and the bounded reader adds a window with its own
 * position. Positions are offsets from the start of the file even in the bounded reader; only its
 * seek arguments are relative to the window. Several readers may share one stream, but only a
 * handle that opened its file closes it.
 */
#include "foundation/file_reader.h"

#include "foundation/wstr.h"

namespace Vorlan {

CFileHandle::CFileHandle(const char* path, const char* mode)
{
    char16_t* widePath = UTF8ToWStr(path);
    char16_t* wideMode = UTF8ToWStr(mode);
    m_stream = (widePath && wideMode) ? WFOpen(widePath, wideMode) : nullptr;
    delete[] widePath;
    delete[] wideMode;
    if (!m_stream) {
        m_error = true;
        return;
    }
    // Set only once the open succeeded; the destructor closes the stream on this flag alone.
    m_ownsStream = true;
    m_error = ferror(m_stream) != 0;
    if (!m_error)
        MeasureSize();
}

CFileHandle::CFileHandle(FILE* stream) : m_stream(stream)
{
    if (!m_stream) {
        m_error = true;
        m_size = -1;
        return;
    }
    MeasureSize();
}

CFileHandle::~CFileHandle()
{
    if (m_stream && m_ownsStream)
        fclose(m_stream);
}

// Finds the length by seeking to the end, then returns the stream to where it stood, so wrapping a
// stream in use does not disturb its other readers.
void CFileHandle::MeasureSize()
{
    long here = ftell(m_stream);
    m_error = here == -1;
    m_error = fseek(m_stream, 0, SEEK_END) != 0;
    long size = ftell(m_stream);
    m_error = size == -1;
    // A length above 2147483647 does not fit the int and is reported as -1, like one that could
    // not be measured.
    m_size = (size < 0 || size > INT32_MAX) ? -1 : static_cast<int>(size);
    m_error = fseek(m_stream, here < 0 ? 0 : here, SEEK_SET) != 0;
}

int CFileHandle::Read(void* buffer, int count)
{
    if (!m_stream || !buffer || count <= 0)
        return 0;
    size_t n = fread(buffer, 1, static_cast<size_t>(count), m_stream);
    m_error = n == 0;
    return static_cast<int>(n);
}

int CFileHandle::Seek(int offset, int origin)
{
    int result = m_stream ? fseek(m_stream, offset, origin) : -1;
    m_error = result != 0;
    return result;
}

int CFileHandle::Tell()
{
    long position = m_stream ? ftell(m_stream) : -1;
    // Refused before the cast below, which could not represent the value.
    if (position > INT32_MAX)
        position = -1;
    m_error = position == -1;
    return static_cast<int>(position);
}

bool CFileHandle::IsEOF()
{
    if (!m_stream) {
        m_error = true;
        return true;
    }
    // stdio raises its end flag only after a read has failed, so a byte is tried and pushed back,
    // leaving the position as it was.
    int c = fgetc(m_stream);
    if (c == EOF)
        return true;
    ungetc(c, m_stream);
    return false;
}

int CFileHandle::ReadByte()
{
    if (!m_stream)
        return -1;
    int c = fgetc(m_stream);
    return c == EOF ? -1 : c;
}

bool CFileHandle::HasError() const { return m_error || !m_stream || ferror(m_stream) != 0; }

// Even null arguments produce a handle, one without a stream and with its error flag set, so the
// forwarding methods can use m_handle unchecked.
CFileReader::CFileReader(const char* path, const char* mode)
    : m_handle(path && mode ? new CFileHandle(path, mode) : new CFileHandle(nullptr))
{
}

// Only the stream is shared: this reader has its own error flag and size. If the other reader owns
// the stream, it must outlive this one, since its destructor closes the file.
CFileReader::CFileReader(CFileReader* other) : m_handle(new CFileHandle(other ? other->GetFile() : nullptr)) {}

CFileReader::CFileReader(FILE* stream) : m_handle(new CFileHandle(stream)) {}

CFileReader::~CFileReader() { delete m_handle; }

int CFileReader::Read(void* buffer, int count) { return m_handle->Read(buffer, count); }

int CFileReader::Seek(int offset, int origin) { return m_handle->Seek(offset, origin); }

int CFileReader::Tell() { return m_handle->Tell(); }

bool CFileReader::IsEOF() { return m_handle->IsEOF(); }

int CFileReader::ReadByte() { return m_handle->ReadByte(); }

// Goes through the virtual Seek, so on a bounded reader the offset counts from the window start
// and is range-checked.
bool CFileReader::SeekSet(int offset) { return Seek(offset, 0) == 0; }

bool CFileReader::SeekEnd(int offset) { return Seek(offset, 2) == 0; }

bool CFileReader::SeekCur(int offset) { return Seek(offset, 1) == 0; }

int CFileReader::GetSize() { return m_handle->GetSize(); }

bool CFileReader::HasError() const { return m_handle->HasError(); }

FILE* CFileReader::GetFile() const { return m_handle->GetFile(); }

CBoundedFileReader::CBoundedFileReader(CFileReader* other, int start, int end) : CFileReader(other)
{
    if (m_handle->HasError())
        return;
    int here = CFileReader::Tell();
    // The base Seek is named because the window is not set yet. Both ends are tried before the
    // window is accepted. With window 100..200, a stream at 150 gives position 150; one at 20
    // gives position 100 while the stream itself is put back to 20.
    if (CFileReader::Seek(start, 0) == 0 && CFileReader::Seek(end, 0) == 0) {
        m_start = start;
        m_end = end;
        m_position = (here >= start && here <= end) ? here : start;
    }
    CFileReader::Seek(here < 0 ? 0 : here, 0);
}

CBoundedFileReader::CBoundedFileReader(FILE* stream, int start, int end)
    : CFileReader(stream), m_start(start), m_end(end)
{
    int here = stream ? CFileReader::Tell() : -1;
    m_position = (here >= start && here <= end) ? here : start;
}

CBoundedFileReader::CBoundedFileReader(const char* path, const char* mode) : CFileReader(path, mode)
{
    if (!m_handle->HasError()) {
        m_start = 0;
        m_end = m_handle->GetSize();
        m_position = 0;
    } else {
        m_start = 0;
        m_end = -1;
        m_position = -1;
    }
}

CBoundedFileReader::~CBoundedFileReader() = default;

int CBoundedFileReader::Read(void* buffer, int count)
{
    if (!buffer || count <= 0 || m_position < 0)
        return 0;
    char* out = static_cast<char*>(buffer);
    int total = 0;
    while (m_position < m_end && count > 0) {
        // Clips to the window: at position 90 with end 100, a request for 64 bytes asks for 10.
        // Short reads are continued until the window ends or nothing more arrives.
        int want = count < m_end - m_position ? count : m_end - m_position;
        int n = CFileReader::Read(out + total, want);
        if (n <= 0)
            break;
        m_position += n;
        total += n;
        count -= n;
    }
    return total;
}

int CBoundedFileReader::Seek(int offset, int origin)
{
    int64_t target;
    switch (origin) {
    case 0:
        // Summed in 64 bits, because start and offset may each be near the int limit. Once the
        // target is known to lie within the window, the cast back to int loses nothing.
        target = static_cast<int64_t>(m_start) + offset;
        if (offset < 0 || target > m_end)
            return -1;
        break;
    case 2:
        // Offsets run backwards from the end: with window 100..300, -128 leads to 172.
        target = static_cast<int64_t>(m_end) + offset;
        if (offset > 0 || target < m_start)
            return -1;
        break;
    case 1:
        target = static_cast<int64_t>(m_position) + offset;
        if (target < m_start || target > m_end)
            return -1;
        break;
    default:
        return -1;
    }
    int result = CFileReader::Seek(static_cast<int>(target), 0);
    // Moves only after the stream has moved, so a failed seek keeps the old window position.
    if (result == 0)
        m_position = static_cast<int>(target);
    return result;
}

int CBoundedFileReader::ReadByte()
{
    unsigned char byte = 0;
    // Uses the windowed Read, which stops at the window end and advances m_position; the base
    // ReadByte does neither.
    return Read(&byte, 1) == 1 ? byte : -1;
}

void CBoundedFileReader::UpdatePosition()
{
    int here = CFileReader::Tell();
    if (here >= m_start && here <= m_end)
        m_position = here;
}

}  // namespace Vorlan
