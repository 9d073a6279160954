#pragma once
// CJournal: the base of every binary file of the music library (a drive's song database, crates,
// smart crates, the history database and its session files). Such a file is a sequence of fields:
//
//   4 bytes  tag, four ASCII characters in reading order (a big-endian 32-bit number)
//   4 bytes  payload length, unsigned 32-bit big-endian
//   n bytes  payload: a value, or itself a sequence of fields
//
// Numbers are big-endian, booleans one byte, texts UTF-16 big-endian without terminator or byte-order
// mark. A record is built or parsed field by field in one 64 KB buffer, then written or read whole.
// Records waiting to be appended sit in a queue; appends are serialised by the journal mutex inside
// the process and by an exclusive advisory lock on the file between processes (mutex first).
// Subclasses give the records their meaning: Load, Save, WriteNextQueued, ReadHeader, WriteHeader.
//
// A record that would outgrow the buffer is refused whole when written (never a tag without its
// value). A failed append is cut off again so the file keeps whole records. When the file cannot be
// opened, the queue is kept, the failure goes to the status bar and the log "LibraryFiles.log", and
// the next Flush tries again.
// Thread: the record buffer belongs to one thread at a time (the drive's library thread); the queue
// is guarded by its own lock (the list is a CLock), which subclasses take to add or take records.

#include "foundation/container_list.h"
#include "foundation/lock.h"
#include "foundation/wide_string.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sys/types.h>

// The tag of four characters, first character in the most significant byte.
constexpr uint32_t MakeJournalTag(const char (&name)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) | static_cast<uint8_t>(name[3]);
}

class CJournal {
public:
    static constexpr int kRecordBufferSize = 65536;  // the largest record that can be read
    static constexpr int kMaxBuiltLength = 0xFFFF;   // the largest record that can be built

    // Folders created when the file cannot be opened for appending.
    enum FolderKind { kNoFolder = 0, kDriveFolder = 1, kSubcratesFolder = 2, kHistoryFolder = 3, kSessionsFolder = 4 };

    // What the last ReadRecord or ReadFieldHeader found.
    enum class ReadStatus {
        kOk,
        kEndOfFile,  // no byte left where a field would start: the clean end of the file
        kTruncated,  // the file ends inside a field header or before the field's length is read
        kOversized,  // a field longer than the record buffer; it was stepped over
        kNoStream,
    };

    CJournal();
    virtual ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // Takes the journal mutex briefly (nothing changes when it cannot be taken).
    virtual void SetPath(const CWideString& path, bool safe);
    virtual CWideString GetPath();
    // Supplied by the subclass.
    virtual bool Load() = 0;
    virtual bool Save() = 0;
    // Appends the first queued record to the open file. A record leaves the queue only once it is in
    // the file (or refused as too large), so a failed append keeps it for the next Flush.
    // Returns: false when nothing could be appended (Flush then stops and keeps the rest).
    virtual bool WriteNextQueued() = 0;
    virtual bool HasQueuedRecords();
    virtual int GetDriveIndex() { return m_driveIndex; }
    // Appends every queued record: OpenForAppend, WriteNextQueued while records wait, Close.
    // Returns: true when the queue was emptied; false keeps the queue for the next Flush.
    virtual bool Flush();
    virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
    virtual bool IsEnabled() { return m_enabled; }
    virtual bool ReadHeader(FILE* stream) = 0;
    virtual void WriteHeader(FILE* stream) = 0;

    // Building a record. Each writer appends at the buffer's length; one that would pass 65,535
    // bytes writes nothing and marks the record as overflowed, and WriteRecord then refuses it.
    virtual void WriteTag(uint32_t tag);
    virtual void WriteLength(uint32_t length);
    virtual void WriteTextLength(int units);
    virtual void WriteUTF16(const char16_t* text, int units);
    // Units given as bytes, two per unit in little-endian order.
    virtual void WriteUTF16Bytes(const uint8_t* bytes, int units);
    virtual void WriteU32(uint32_t value);
    virtual void WriteU16(uint16_t value);
    virtual void WriteBytes(const uint8_t* bytes, int count);
    virtual void WriteU8(uint8_t value);
    // Overwrites 4 bytes already written; nothing when position + 4 passes the length.
    virtual void PatchU32(int position, uint32_t value);

    // Parsing a record. Each reader reads at the read position and advances it; with too few bytes
    // left it reads nothing and answers 0, false or null.
    virtual uint32_t ReadTag();
    virtual uint32_t ReadLength();
    // Returns: a new zero-terminated array (delete[]), null for 0 units or too few bytes.
    virtual char16_t* ReadUTF16(int units);
    virtual char16_t* ReadUTF16Bytes(int units);
    // Returns: a new array (delete[]), null for count <= 0 or too few bytes.
    virtual uint8_t* ReadBytes(int count);
    virtual uint32_t ReadU32();
    virtual uint16_t ReadU16();
    virtual bool ReadBool();
    uint8_t ReadU8();

    // Field writers: tag, length, value. A text field is written only for a non-empty text.
    virtual void WriteTextField(uint32_t tag, const char16_t* text);
    // The same for `units` units that hold no zero unit (nothing for 0 units).
    void WriteTextField(uint32_t tag, const char16_t* text, int units);
    virtual void WriteTextFieldBytes(uint32_t tag, const char16_t* text);
    virtual void WriteU32Field(uint32_t tag, uint32_t value);
    virtual void WriteBytesField(uint32_t tag, const uint8_t* bytes, int count);
    virtual void WriteU16Field(uint32_t tag, uint16_t value);
    virtual void WriteU8Field(uint32_t tag, uint8_t value);

    // Reads 8 bytes and parses tag and length. Returns: false (both outputs 0) at the end of the file,
    // for a truncated header or null arguments; GetReadStatus tells which.
    virtual bool ReadFieldHeader(FILE* stream, uint32_t* tag, uint32_t* length);
    // Empties the buffer and reads `count` bytes into it. A count above the buffer size is stepped
    // over in the stream and answered false (kOversized). Returns: true when all bytes were read.
    virtual bool ReadRecord(FILE* stream, uint32_t count);
    // Reading on after damage: the first offset at or after `from` where a whole record starts. Its
    // 8-byte header and payload lie inside the file's `size` bytes, its length is at most the record
    // buffer, and `accept`(tag, payload, length) takes it; the subclass's own checks of a record
    // (known tag, fields that tile it, required fields) make a false find very unlikely. Each place
    // is tried once, so the scan is linear in the bytes passed over (times what `accept` reads).
    // Returns: the offset, or -1 when none is left (or the file cannot be read); the stream's
    // position is then anywhere.
    using RecordCheck = std::function<bool(uint32_t tag, const uint8_t* payload, uint32_t length)>;
    static off_t FindWholeRecord(FILE* stream, off_t from, off_t size, const RecordCheck& accept);
    // Writes the built record and empties the buffer. An overflowed record is refused whole. On the
    // open append file a failed write is cut off again, so the file ends after whole records.
    // Returns: true when the record is in the stream.
    virtual bool WriteRecord(FILE* stream);

    // Opens the file for appending and takes the advisory lock, holding the journal mutex until Close.
    // Refuses at once when the mutex is already held. When the file cannot be opened even after
    // creating its folder, the failure is reported (once until an open succeeds again) and the queue
    // is kept. Returns: true when the file is open.
    bool OpenForAppend();
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    void SetFailed(bool failed) { m_failed = failed; }
    bool IsFailed() const { return m_failed; }
    bool IsLoaded() const { return m_loaded; }
    void ResetRecordBuffer();
    bool HasOverflowed() const { return m_overflowed; }
    ReadStatus GetReadStatus() const { return m_readStatus; }
    const uint8_t* GetRecordData() const { return m_buffer; }
    int GetRecordLength() const { return m_length; }
    int GetReadPosition() const { return m_readPosition; }
    int GetRemaining() const { return m_length - m_readPosition; }
    // Log file of this journal's failures, in the support folder.
    static constexpr const char16_t* kLogName = u"LibraryFiles.log";

protected:
    // Deletes every queued record through DeleteQueuedRecord, under the queue's lock. Subclasses call
    // it from their destructor (the base destructor can no longer reach the subclass's records).
    void DiscardQueue();
    virtual void DeleteQueuedRecord(void* record);
    void Report(const char16_t* what);

    int m_driveIndex = 0;
    CWideString m_driveRoot;
    CWideString m_path;
    bool m_safe = false;
    CSimpleMutex m_mutex;
    uint8_t* m_buffer;
    int m_length = 0;
    int m_readPosition = 0;
    CContainerList m_queue;
    FILE* m_file = nullptr;
    int m_folderKind = kNoFolder;
    bool m_enabled = true;
    // Set on the thread that flushes, read by the threads that queue.
    std::atomic<bool> m_failed{false};
    bool m_loaded = true;

private:
    bool Fits(int count);
    // The writers' steps, called by the field writers without a virtual call each.
    void PutU32(uint32_t value);
    void PutUTF16(const char16_t* text, int units);

    bool m_overflowed = false;
    bool m_holdsMutex = false;
    ReadStatus m_readStatus = ReadStatus::kOk;
};
