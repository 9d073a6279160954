/*
 * Converts bytes to and from the unsynchronised form and reads a file window through that
 * conversion. Both directions hold back a 0xFF until the next byte shows what to write, so the
 * held flag has to survive from one buffer to the next. Read pulls raw bytes from the inner window
 * reader, decodes them into a scratch buffer and copies out the result; ReadByte and Skip go
 * through Read and so share its held and carried bytes.
 */
#include "foundation/unsynch.h"

#include <algorithm>
#include <cstring>

namespace Vorlan {

int CUnsynchOps::Decode(const uint8_t* input, int length, uint8_t* output)
{
    int written = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t b = input[i];
        // The held 0xFF is written in either case; only a 0x00 right after it is dropped. FF 00 E0
        // becomes FF E0, and in FF FF 00 the second FF is held in its turn, giving FF FF.
        if (m_decodeHeld) {
            output[written++] = 0xFF;
            m_decodeHeld = false;
            if (b == 0xFF)
                m_decodeHeld = true;
            else if (b != 0x00)
                output[written++] = b;
        } else if (b == 0xFF) {
            m_decodeHeld = true;
        } else {
            output[written++] = b;
        }
    }
    return written;
}

int CUnsynchOps::Encode(const uint8_t* input, int length, uint8_t* output)
{
    int written = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t b = input[i];
        if (m_encodeHeld) {
            output[written++] = 0xFF;
            // FF E0 becomes FF 00 E0, while FF 41 passes unchanged. A following FF also counts as
            // 0xE0 or more, so it gets the 0x00 before it is held itself.
            if (b == 0x00 || b >= 0xE0)
                output[written++] = 0x00;
            m_encodeHeld = false;
            if (b == 0xFF)
                m_encodeHeld = true;
            else
                output[written++] = b;
        } else if (b == 0xFF) {
            m_encodeHeld = true;
        } else {
            output[written++] = b;
        }
    }
    return written;
}

int CUnsynchOps::FlushDecode(uint8_t* output)
{
    if (!m_decodeHeld)
        return 0;
    m_decodeHeld = false;
    output[0] = 0xFF;
    return 1;
}

int CUnsynchOps::FlushEncode(uint8_t* output)
{
    if (!m_encodeHeld)
        return 0;
    m_encodeHeld = false;
    output[0] = 0xFF;
    output[1] = 0x00;
    return 2;
}

CUnsynchReader::CUnsynchReader(const char* path, const char* mode) : m_file(new CFileReader(path, mode))
{
    // The file belongs to this object, not to the window reader, so that SetWindow can replace the
    // window reader without closing the file.
    if (m_file->HasError())
        m_inner = new CBoundedFileReader(static_cast<FILE*>(nullptr), 0, -1);
    else
        m_inner = new CBoundedFileReader(m_file->GetFile(), 0, m_file->GetSize());
}

CUnsynchReader::CUnsynchReader(CFileReader* other)
{
    // Without an inner reader, Read delivers 0 bytes and Tell answers -1.
    if (!other)
        return;
    int first = other->Tell();
    other->SeekEnd(0);
    int end = other->Tell();
    // A relative step back works for plain and bounded readers alike (a bounded reader's SeekSet
    // counts from its window start, not from the file start).
    other->SeekCur(first - end);
    m_inner = new CBoundedFileReader(other, 0, end);
}

CUnsynchReader::CUnsynchReader(FILE* stream)
{
    CFileReader measure(stream);
    int first = measure.Tell();
    measure.SeekEnd(0);
    int end = measure.Tell();
    // Measuring moved the shared stream to its end, so it is put back where the caller had it.
    measure.SeekSet(first);
    if (!measure.HasError())
        m_inner = new CBoundedFileReader(stream, 0, end);
}

CUnsynchReader::~CUnsynchReader()
{
    delete m_inner;
    delete m_file;
}

int CUnsynchReader::Read(void* buffer, int count)
{
    if (count <= 0 || !buffer || !m_inner)
        return 0;
    if (m_raw.size() < static_cast<size_t>(count))
        m_raw.resize(count);
    // Decoding n raw bytes can yield n + 1 when a 0xFF was held from before, hence room beyond
    // count.
    if (m_decoded.size() < static_cast<size_t>(count) + 2)
        m_decoded.resize(static_cast<size_t>(count) + 2);
    int delivered = 0;
    if (m_unsynchronised && m_hasCarry) {
        m_decoded[delivered++] = m_carry;
        m_hasCarry = false;
    }
    while (delivered < count) {
        // Dropped zeros leave the result short, so the loop asks again for just the missing
        // amount: for FF 00 41 and count 2, the first pass yields FF and the second reads 41.
        int n = m_inner->Read(m_raw.data(), count - delivered);
        // Bytes that arrive together with an error are discarded; what was delivered before them
        // still goes out.
        if (n > 0 && m_inner->HasError())
            break;
        if (n <= 0) {
            // Nothing more to read: a 0xFF still held ended the data.
            if (m_unsynchronised && m_ops.IsDecodeHolding()) {
                delivered += m_ops.FlushDecode(m_decoded.data() + delivered);
                m_trailingFF = true;
            }
            break;
        }
        if (m_unsynchronised) {
            delivered += m_ops.Decode(m_raw.data(), n, m_decoded.data() + delivered);
            // One byte too many: with FF held and count 1, reading 41 decodes to FF 41. FF is
            // delivered and 41 waits in m_carry to lead the next Read.
            if (delivered == count + 1) {
                m_carry = m_decoded[count];
                m_hasCarry = true;
                delivered = count;
            }
        } else {
            memcpy(m_decoded.data() + delivered, m_raw.data(), static_cast<size_t>(n));
            delivered += n;
        }
    }
    memcpy(buffer, m_decoded.data(), static_cast<size_t>(delivered));
    return delivered;
}

int CUnsynchReader::ReadByte()
{
    uint8_t byte = 0;
    return Read(&byte, 1) == 1 ? byte : -1;
}

bool CUnsynchReader::Skip(int count)
{
    uint8_t scratch[4096];
    while (count > 0) {
        int want = std::min(count, static_cast<int>(sizeof scratch));
        // Skipping 5000 bytes takes chunks of 4096 and 904. The count is in decoded bytes, so the
        // raw position may move further.
        int n = Read(scratch, want);
        count -= n;
        if (n < want)
            break;
    }
    return count == 0;
}

bool CUnsynchReader::SetWindow(int start, int end)
{
    if (!m_inner)
        return false;
    // Both offsets are tried before the old window reader is deleted, so a failure leaves it in
    // place.
    CFileReader shared(m_inner->GetFile());
    if (!shared.SeekSet(start) || !shared.SeekSet(end))
        return false;
    delete m_inner;
    // The trial seeks left the stream at end, so it returns to start before the new window reader
    // is made.
    shared.SeekSet(start);
    m_inner = new CBoundedFileReader(shared.GetFile(), start, end);
    return true;
}

int CUnsynchReader::Tell() const { return m_inner ? m_inner->Tell() : -1; }

bool CUnsynchReader::Rewind() { return m_inner && m_inner->Rewind(); }

bool CUnsynchReader::SeekToEnd() { return m_inner && m_inner->SeekToEnd(); }

void CUnsynchReader::UpdatePosition()
{
    if (m_inner)
        m_inner->UpdatePosition();
}

}  // namespace Vorlan
