/*
 * Builds, parses and appends tagged binary records through one buffer, described by m_length and
 * m_readPosition; FindWholeRecord alone reads into a window of its own. The writers append behind
 * m_length and WriteRecord hands the result to a stream, while ReadFieldHeader and ReadRecord
 * refill the same buffer for the readers to walk. Starting a read therefore discards a half-built
 * record. Flush drives the append path: OpenForAppend, WriteNextQueued until the queue is empty,
 * then Close, with the journal mutex held from open to close.
 */
#include "foundation/journal.h"

#include "foundation/file_utils.h"
#include "foundation/foundation_hooks.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "platform/file_ops.h"

#include <bit>
#include <cstring>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

CJournal::CJournal() : m_buffer(new uint8_t[kRecordBufferSize]) {}

CJournal::~CJournal()
{
    Close();
    m_queue.RemoveAll();
    delete[] m_buffer;
}

void CJournal::SetPath(const CWideString& path, bool safe)
{
    if (!m_mutex.Lock())
        return;
    m_safe = safe;
    if (path != m_path) {
        m_mutex.SetName(path.GetString());
        m_path = path;
    }
    m_mutex.Unlock();
}

CWideString CJournal::GetPath() { return m_path; }

bool CJournal::HasQueuedRecords()
{
    if (!m_queue.Lock())
        return false;
    bool any = m_queue.GetCount() > 0;
    m_queue.Unlock();
    return any;
}

bool CJournal::Flush()
{
    if (!HasQueuedRecords())
        return true;
    if (!OpenForAppend())
        return false;
    bool ok = true;
    // The queue is asked again each round, so records added meanwhile by other threads go out in
    // the same pass. WriteNextQueued has to take its record out of the queue when it succeeds, or
    // the loop would not end.
    while (HasQueuedRecords()) {
        if (!WriteNextQueued()) {
            ok = false;
            break;
        }
    }
    // Needed after a failed write too: the mutex would otherwise stay held and the next
    // OpenForAppend would refuse.
    Close();
    return ok;
}

// ---- building a record

bool CJournal::Fits(int count)
{
    // With 65,533 bytes built, 4 more would make 65,537 and are refused. The flag stays set until
    // ResetRecordBuffer, so a smaller value that still fits afterwards cannot make the record look
    // whole.
    if (count < 0 || m_length + count > kMaxBuiltLength) {
        m_overflowed = true;
        return false;
    }
    return true;
}

void CJournal::PutU32(uint32_t value)
{
    if (!Fits(4))
        return;
    uint8_t* out = m_buffer + m_length;
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    m_length += 4;
}

void CJournal::PutUTF16(const char16_t* text, int units)
{
    if (!text || units <= 0 || !Fits(units * 2))
        return;
    // Through a local pointer, so that the compiler swaps many units at a time.
    uint8_t* out = m_buffer + m_length;
    for (int i = 0; i < units; ++i) {
        const uint16_t unit = static_cast<uint16_t>(text[i]);
        const uint16_t big = std::endian::native == std::endian::little ? __builtin_bswap16(unit) : unit;
        // memcpy, because a preceding one-byte value can leave the target at an odd address. On a
        // little-endian host the unit 0x0041 is swapped to 0x4100, which lies in memory as 00 41.
        memcpy(out + 2 * i, &big, 2);
    }
    m_length += units * 2;
}

void CJournal::WriteU32(uint32_t value) { PutU32(value); }

void CJournal::WriteU16(uint16_t value)
{
    if (!Fits(2))
        return;
    m_buffer[m_length++] = static_cast<uint8_t>(value >> 8);
    m_buffer[m_length++] = static_cast<uint8_t>(value);
}

void CJournal::WriteU8(uint8_t value)
{
    if (!Fits(1))
        return;
    m_buffer[m_length++] = value;
}

void CJournal::WriteTag(uint32_t tag) { PutU32(tag); }

void CJournal::WriteLength(uint32_t length) { PutU32(length); }

// The length counts bytes, not units: 5 units are stored as 10, which a reader halves before it
// calls ReadUTF16.
void CJournal::WriteTextLength(int units) { PutU32(static_cast<uint32_t>(units) * 2); }

void CJournal::WriteUTF16(const char16_t* text, int units) { PutUTF16(text, units); }

void CJournal::WriteUTF16Bytes(const uint8_t* bytes, int units)
{
    if (!bytes || units <= 0 || !Fits(units * 2))
        return;
    for (int i = 0; i < units; ++i) {
        m_buffer[m_length++] = bytes[2 * i + 1];
        m_buffer[m_length++] = bytes[2 * i];
    }
}

void CJournal::WriteBytes(const uint8_t* bytes, int count)
{
    if (!bytes || count <= 0 || !Fits(count))
        return;
    memcpy(m_buffer + m_length, bytes, static_cast<size_t>(count));
    m_length += count;
}

void CJournal::PatchU32(int position, uint32_t value)
{
    // Lets a length be filled in once its payload is known: with the length field at position 4
    // and m_length at 20, the payload is 20 - 8 = 12 bytes.
    if (position < 0 || position + 4 > m_length)
        return;
    m_buffer[position] = static_cast<uint8_t>(value >> 24);
    m_buffer[position + 1] = static_cast<uint8_t>(value >> 16);
    m_buffer[position + 2] = static_cast<uint8_t>(value >> 8);
    m_buffer[position + 3] = static_cast<uint8_t>(value);
}

void CJournal::WriteTextField(uint32_t tag, const char16_t* text) { WriteTextField(tag, text, WStrLen(text)); }

void CJournal::WriteTextField(uint32_t tag, const char16_t* text, int units)
{
    // An empty text leaves out the tag too, so a reader cannot tell it from a missing field.
    if (units <= 0)
        return;
    PutU32(tag);
    PutU32(static_cast<uint32_t>(units) * 2);
    PutUTF16(text, units);
}

void CJournal::WriteTextFieldBytes(uint32_t tag, const char16_t* text)
{
    int units = WStrLen(text);
    if (units == 0)
        return;
    // The units as little-endian byte pairs, whatever the host's order.
    uint8_t* bytes = new uint8_t[static_cast<size_t>(units) * 2];
    for (int i = 0; i < units; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    // An override of WriteTag takes effect here, whereas WriteTextField bypasses it through
    // PutU32. WriteUTF16Bytes swaps the little-endian pairs, so the stored text is big-endian as
    // well.
    WriteTag(tag);
    WriteTextLength(units);
    WriteUTF16Bytes(bytes, units);
    delete[] bytes;
}

void CJournal::WriteU32Field(uint32_t tag, uint32_t value)
{
    PutU32(tag);
    PutU32(4);
    PutU32(value);
}

void CJournal::WriteBytesField(uint32_t tag, const uint8_t* bytes, int count)
{
    WriteTag(tag);
    WriteLength(count < 0 ? 0 : static_cast<uint32_t>(count));
    WriteBytes(bytes, count);
    if (count > 0 && !bytes)
        m_overflowed = true;  // a length without its bytes would break the record
}

void CJournal::WriteU16Field(uint32_t tag, uint16_t value)
{
    PutU32(tag);
    PutU32(2);
    // Naming the class skips virtual dispatch, so an override of WriteU16 is not called here.
    CJournal::WriteU16(value);
}

void CJournal::WriteU8Field(uint32_t tag, uint8_t value)
{
    PutU32(tag);
    PutU32(1);
    CJournal::WriteU8(value);
}

// ---- parsing a record

uint32_t CJournal::ReadU32()
{
    if (GetRemaining() < 4)
        return 0;
    const uint8_t* p = m_buffer + m_readPosition;
    m_readPosition += 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t CJournal::ReadU16()
{
    if (GetRemaining() < 2)
        return 0;
    const uint8_t* p = m_buffer + m_readPosition;
    m_readPosition += 2;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint8_t CJournal::ReadU8()
{
    if (GetRemaining() < 1)
        return 0;
    return m_buffer[m_readPosition++];
}

bool CJournal::ReadBool() { return ReadU8() != 0; }

uint32_t CJournal::ReadTag() { return ReadU32(); }

uint32_t CJournal::ReadLength() { return ReadU32(); }

char16_t* CJournal::ReadUTF16(int units)
{
    // Halving the remainder instead of doubling units keeps a huge count from overflowing. With 7
    // bytes left, 3 units pass and 4 do not.
    if (units <= 0 || GetRemaining() / 2 < units)
        return nullptr;
    char16_t* text = new char16_t[static_cast<size_t>(units) + 1];
    const uint8_t* p = m_buffer + m_readPosition;
    for (int i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    text[units] = 0;
    m_readPosition += units * 2;
    return text;
}

char16_t* CJournal::ReadUTF16Bytes(int units) { return ReadUTF16(units); }

uint8_t* CJournal::ReadBytes(int count)
{
    if (count <= 0 || GetRemaining() < count)
        return nullptr;
    uint8_t* bytes = new uint8_t[static_cast<size_t>(count)];
    memcpy(bytes, m_buffer + m_readPosition, static_cast<size_t>(count));
    m_readPosition += count;
    return bytes;
}

void CJournal::ResetRecordBuffer()
{
    m_length = 0;
    m_readPosition = 0;
    m_overflowed = false;
}

// ---- records and the file

bool CJournal::ReadRecord(FILE* stream, uint32_t count)
{
    ResetRecordBuffer();
    if (!stream) {
        m_readStatus = ReadStatus::kNoStream;
        return count == 0;
    }
    if (count > static_cast<uint32_t>(kRecordBufferSize)) {
        // Too long for the buffer: step over it so the fields after it can still be read.
        fseeko(stream, static_cast<off_t>(count), SEEK_CUR);
        m_readStatus = ReadStatus::kOversized;
        return false;
    }
    size_t n = count ? fread(m_buffer, 1, count, stream) : 0;
    m_length = static_cast<int>(n);
    if (n == count) {
        m_readStatus = ReadStatus::kOk;
        return true;
    }
    m_readStatus = n == 0 && feof(stream) ? ReadStatus::kEndOfFile : ReadStatus::kTruncated;
    return false;
}

off_t CJournal::FindWholeRecord(FILE* stream, off_t from, off_t size, const RecordCheck& accept)
{
    if (!stream || from < 0)
        return -1;
    // A window of two record buffers: every place in its first half has its whole record in it.
    constexpr size_t kStep = size_t(kRecordBufferSize);
    // A place in the first half is at most 65,535, so its header and the longest payload end at
    // 65,535 + 8 + 65,536 = 131,079, inside the 131,080 bytes.
    std::vector<uint8_t> window(2 * kStep + 8);
    for (off_t base = from; base + 8 <= size; base += off_t(kStep)) {
        if (fseeko(stream, base, SEEK_SET) != 0)
            return -1;
        const size_t got = fread(window.data(), 1, window.size(), stream);
        if (got < 8)
            return -1;
        const bool last = got < window.size();
        for (size_t i = 0; i + 8 <= got && (last || i < kStep); ++i) {
            const uint8_t* p = window.data() + i;
            const uint32_t tag = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            const uint32_t length = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
            // The cheap tests come first: a zero tag rules out runs of zero bytes, and accept only
            // sees a payload that lies wholly in the window.
            if (tag == 0 || length > uint32_t(kRecordBufferSize) || i + 8 + length > got ||
                base + off_t(i) + 8 + off_t(length) > size)
                continue;
            if (accept(tag, p + 8, length))
                return base + off_t(i);
        }
        if (last)
            return -1;
    }
    return -1;
}

bool CJournal::ReadFieldHeader(FILE* stream, uint32_t* tag, uint32_t* length)
{
    if (!stream || !tag || !length) {
        m_readStatus = ReadStatus::kNoStream;
        if (tag)
            *tag = 0;
        if (length)
            *length = 0;
        return false;
    }
    if (!ReadRecord(stream, 8)) {
        *tag = 0;
        *length = 0;
        return false;
    }
    *tag = ReadU32();
    *length = ReadU32();
    return true;
}

bool CJournal::WriteRecord(FILE* stream)
{
    if (!stream)
        return false;
    if (m_overflowed) {
        Report(u"A library record was too large and was not written: ");
        ResetRecordBuffer();
        return false;
    }
    bool ok;
    if (stream == m_file) {
        // Appending: a write that fails half-way is cut off again, so the file keeps whole records.
        struct stat st;
        // The flush puts earlier buffered bytes into the file before its size is taken. If the
        // file is 1,000 bytes long and only 25 of 40 new ones arrive, it is cut from 1,025 back to
        // 1,000.
        ok = fflush(stream) == 0 && fstat(fileno(stream), &st) == 0;
        off_t before = ok ? st.st_size : 0;
        if (ok) {
            ok = fwrite(m_buffer, 1, static_cast<size_t>(m_length), stream) == static_cast<size_t>(m_length);
            // fflush stands first so that it runs after a short fwrite as well; a full disk may
            // also show only here, since fwrite can stop at stdio's buffer.
            ok = fflush(stream) == 0 && ok;
            if (!ok) {
                clearerr(stream);
                if (ftruncate(fileno(stream), before) != 0)
                    Report(u"A library file could not be repaired after a failed write: ");
            }
        }
    } else {
        ok = fwrite(m_buffer, 1, static_cast<size_t>(m_length), stream) == static_cast<size_t>(m_length);
    }
    // The buffer is emptied after a failure too, so another try has to build the record again.
    ResetRecordBuffer();
    return ok;
}

bool CJournal::OpenForAppend()
{
    // Asked first so that a caller does not wait behind another flush, nor a thread block on a
    // mutex it holds itself. The flag is only advisory: two threads can both pass, and then one
    // waits in Lock.
    if (m_mutex.IsLocked())
        return false;
    if (!m_mutex.Lock())
        return false;
    CWideString path = GetPath();
    FILE* file = WFOpen(path.GetString(), u"ab");
    if (!file) {
        const char16_t* root = m_driveRoot.GetLength() ? m_driveRoot.GetString() : nullptr;
        switch (m_folderKind) {
        case kDriveFolder:
            GetDriveDatabaseFolder(root, true, nullptr);
            break;
        case kSubcratesFolder:
            GetSubcratesFolder(root, true);
            break;
        case kHistoryFolder:
            GetHistoryFolder(root, true);
            break;
        case kSessionsFolder:
            // "Sessions" can only be made inside an existing "History".
            GetHistoryFolder(root, true);
            GetHistorySessionsFolder(root, true);
            break;
        default:
            break;
        }
        file = WFOpen(path.GetString(), u"ab");
    }
    if (!file) {
        // The queue stays: the next Flush tries again. Report once per run of failures.
        if (!m_failed)
            Report(u"A library file cannot be written; changes are kept until it can: ");
        m_failed = true;
        // Close would not release it, as m_holdsMutex is still false.
        m_mutex.Unlock();
        return false;
    }
    if (m_failed)
        Report(u"A library file can be written again: ");
    m_failed = false;
    platform::LockFileExclusive(file);
    m_file = file;
    // From here Close has to run on this same thread, because a mutex is unlocked by the thread
    // that locked it.
    m_holdsMutex = true;
    return true;
}

void CJournal::Close()
{
    if (m_file) {
        platform::SyncStream(m_file);
        platform::UnlockFile(m_file);
        fclose(m_file);
        m_file = nullptr;
    }
    // Without this flag a Close with nothing open would unlock a mutex that another thread holds.
    // It is cleared before the unlock, since the next owner may set it at once.
    if (m_holdsMutex) {
        m_holdsMutex = false;
        m_mutex.Unlock();
    }
}

void CJournal::DiscardQueue()
{
    if (!m_queue.Lock())
        return;
    // Each record leaves the list before it is deleted, so the list never points to a freed one.
    // DeleteQueuedRecord runs under the queue's lock and must not take it again.
    while (void* record = m_queue.Last()) {
        m_queue.Remove(record);
        DeleteQueuedRecord(record);
    }
    m_queue.Unlock();
}

// A void pointer carries no type to delete, so a subclass that queues heap objects overrides this.
void CJournal::DeleteQueuedRecord(void*) {}

void CJournal::Report(const char16_t* what)
{
    CWideString text = CWideString(what) + GetPath();
    GetFoundationHooks().ShowStatusText(text.GetString(), true, 0, 3000);
    AppendLogLine(text.GetString(), kLogName, true);
}
