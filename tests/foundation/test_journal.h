/*
 * Supplies a small concrete journal that queues records, writes them to a file and reads them
 * back. Queue hands heap records to the base class's queue; WriteNextQueued takes the oldest, has
 * Build lay it out in the shared record buffer and writes that buffer out. Load goes the other way
 * and collects what it reads in loaded. The buffer holds one record at a time, so a build must be
 * written before the next one begins.
 */
#pragma once
// A small journal for the tests: a header field "vrsn" with a text, then records "otrk" holding a
// path ("ptrk", text), a number ("ubpm", u32) and a flag ("bflg", u8).

#include "foundation/journal.h"
#include "foundation/wstr.h"

#include <string>
#include <vector>

struct TestRecord {
    virtual ~TestRecord() = default;
    std::u16string path;
    uint32_t bpm = 0;
    uint8_t flag = 0;
};

constexpr uint32_t kTagVersion = MakeJournalTag("vrsn");
constexpr uint32_t kTagTrack = MakeJournalTag("otrk");
constexpr uint32_t kTagPath = MakeJournalTag("ptrk");
constexpr uint32_t kTagBpm = MakeJournalTag("ubpm");
constexpr uint32_t kTagFlag = MakeJournalTag("bflg");

class CTestJournal : public CJournal {
public:
    CTestJournal(const CWideString& path, const CWideString& root = CWideString(), int folderKind = kNoFolder)
    {
        m_path = path;
        m_driveRoot = root;
        m_folderKind = folderKind;
    }
    // Discarded here because, once the base destructor runs, a virtual call no longer reaches this
    // class's DeleteQueuedRecord.
    ~CTestJournal() override { DiscardQueue(); }

    // The queue owns the record from here until WriteNextQueued or DeleteQueuedRecord deletes it.
    void Queue(const std::u16string& path, uint32_t bpm, uint8_t flag = 0)
    {
        auto* record = new TestRecord;
        record->path = path;
        record->bpm = bpm;
        record->flag = flag;
        m_queue.Lock();
        m_queue.AddTail(record);
        m_queue.Unlock();
    }
    int QueuedCount()
    {
        m_queue.Lock();
        int n = m_queue.GetCount();
        m_queue.Unlock();
        return n;
    }

    void Build(const TestRecord& r)
    {
        ResetRecordBuffer();
        WriteTag(kTagTrack);
        // Placeholder, patched at offset 4 once the size is known. The stored length leaves out
        // the record's own 8 bytes of tag and length: with 4 bytes of path text the buffer holds 8
        // + 12 + 12 + 9 = 41 bytes and 33 is stored.
        WriteLength(0);
        WriteTextField(kTagPath, r.path.c_str());
        WriteU32Field(kTagBpm, r.bpm);
        WriteU8Field(kTagFlag, r.flag);
        PatchU32(4, static_cast<uint32_t>(GetRecordLength() - 8));
    }

    // The record leaves the queue once it is in the file, or when it is refused as too large.
    bool WriteNextQueued() override
    {
        if (IsFailed() || !IsOpen())
            return false;
        // The lock covers only the look at the head, not the file write, so other threads can
        // queue meanwhile. The record stays queued until its fate is known.
        m_queue.Lock();
        auto* record = static_cast<TestRecord*>(m_queue.First());
        m_queue.Unlock();
        if (!record)
            return false;
        Build(*record);
        bool tooLarge = HasOverflowed();
        bool ok = WriteRecord(m_file);
        // A failed write keeps the record at the head for another try. One that is too large would
        // fail each time, so it is dropped and reported as handled, letting the caller go on to
        // the next.
        if (ok || tooLarge) {
            m_queue.Lock();
            m_queue.Remove(record);
            m_queue.Unlock();
            delete record;
        }
        return ok || tooLarge;
    }

    // Reads every record; stops at the first damage and tells what it found.
    bool Load() override
    {
        loaded.clear();
        FILE* f = WFOpen(GetPath().GetString(), u"rb");
        if (!f)
            return false;
        bool ok = ReadHeader(f);
        uint32_t tag, length;
        while (ok && ReadFieldHeader(f, &tag, &length)) {
            if (!ReadRecord(f, length)) {
                // An oversized record does not count as damage: the loop goes on with the next
                // header. Another failure clears ok and ends it.
                ok = GetReadStatus() == ReadStatus::kOversized;
                continue;
            }
            if (tag != kTagTrack)
                continue;
            TestRecord r;
            while (GetRemaining() >= 8) {
                uint32_t fieldTag = ReadTag();
                uint32_t fieldLength = ReadLength();
                // A field cannot reach past its record. The break leaves only the inner loop, so
                // the fields read so far are still added to loaded before the outer loop stops.
                if (fieldLength > static_cast<uint32_t>(GetRemaining())) {
                    ok = false;
                    break;
                }
                if (fieldTag == kTagPath) {
                    char16_t* text = ReadUTF16(static_cast<int>(fieldLength / 2));
                    r.path = text ? text : u"";
                    delete[] text;
                } else if (fieldTag == kTagBpm) {
                    r.bpm = ReadU32();
                } else if (fieldTag == kTagFlag) {
                    r.flag = ReadU8();
                } else {
                    // Unknown fields are read and thrown away to move on to the next field.
                    delete[] ReadBytes(static_cast<int>(fieldLength));
                }
            }
            loaded.push_back(r);
        }
        // The loop also ends when a header cannot be read; only a proper end of file counts as
        // success.
        if (ok && GetReadStatus() != ReadStatus::kEndOfFile)
            ok = false;
        fclose(f);
        return ok;
    }
    bool Save() override { return false; }
    bool ReadHeader(FILE* stream) override
    {
        uint32_t tag, length;
        if (!ReadFieldHeader(stream, &tag, &length) || tag != kTagVersion || !ReadRecord(stream, length))
            return false;
        char16_t* text = ReadUTF16(static_cast<int>(length / 2));
        bool ok = text && WStrCmp(text, u"1.0/Test") == 0;
        delete[] text;
        return ok;
    }
    // The version field has the same tag and length layout as a record, so ReadHeader can read it
    // back with the record functions.
    void WriteHeader(FILE* stream) override
    {
        ResetRecordBuffer();
        WriteTextField(kTagVersion, u"1.0/Test");
        WriteRecord(stream);
    }

    std::vector<TestRecord> loaded;

protected:
    void DeleteQueuedRecord(void* record) override { delete static_cast<TestRecord*>(record); }
};
