// libFuzzer target: the journal reader walking a library file of any content, fields nested in
// records included, reading on after damage at the next whole record. Any input must end in a clean
// end of file, never a crash or a hang.

#include "foundation/journal.h"

#include <cstdint>
#include <cstdio>

namespace {

class CFuzzJournal : public CJournal {
public:
    bool Load() override { return false; }
    bool Save() override { return false; }
    bool WriteNextQueued() override { return false; }
    bool ReadHeader(FILE*) override { return false; }
    void WriteHeader(FILE*) override {}

    // Walks the fields in the buffer from the read position up to `end`, nesting when the first
    // letter of a tag is 'o' (a record made of fields, as the library files use them).
    void WalkFields(int end, int depth)
    {
        while (end - GetReadPosition() >= 8) {
            uint32_t tag = ReadTag();
            uint32_t length = ReadLength();
            if (length > static_cast<uint32_t>(end - GetReadPosition()))
                return;  // the field runs past its record: damage, stop here
            int fieldEnd = GetReadPosition() + static_cast<int>(length);
            char kind = static_cast<char>(tag >> 24);
            if (kind == 'o' && depth < 8) {
                WalkFields(fieldEnd, depth + 1);
            } else if (kind == 't' || kind == 'p') {
                delete[] ReadUTF16(static_cast<int>(length / 2));
            } else if (length == 4) {
                ReadU32();
            } else if (length == 2) {
                ReadU16();
            } else if (length == 1) {
                ReadBool();
            } else {
                delete[] ReadBytes(static_cast<int>(length));
            }
            while (GetReadPosition() < fieldEnd)
                ReadBool();
        }
    }
};

// A record whose payload is tiled by fields, as the library files' readers ask before reading on.
bool FieldsTile(uint32_t tag, const uint8_t* payload, uint32_t length)
{
    if (static_cast<char>(tag >> 24) != 'o')
        return false;
    uint32_t at = 0;
    while (length - at >= 8) {
        const uint8_t* p = payload + at + 4;
        const uint32_t field = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (field > length - at - 8)
            return false;
        at += 8 + field;
    }
    return at == length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream)
        return 0;
    CFuzzJournal journal;
    uint32_t tag = 0, length = 0;
    off_t start = 0;
    while (journal.ReadFieldHeader(stream, &tag, &length)) {
        if (!journal.ReadRecord(stream, length)) {
            // Damage: read on at the next whole record after the start of this one.
            const off_t next = CJournal::FindWholeRecord(stream, start + 1, off_t(size), FieldsTile);
            if (next <= start || fseeko(stream, next, SEEK_SET) != 0)
                break;
            start = next;
            continue;
        }
        journal.WalkFields(journal.GetRecordLength(), 0);
        start = ftello(stream);
    }
    fclose(stream);
    return 0;
}
