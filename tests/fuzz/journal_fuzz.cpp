// libFuzzer target: the journal reader walking a library file of any content, fields nested in
// records included. Any input must end in a clean end of file or a reported damage, never a crash.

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
    while (journal.ReadFieldHeader(stream, &tag, &length)) {
        if (!journal.ReadRecord(stream, length)) {
            if (journal.GetReadStatus() == CJournal::ReadStatus::kOversized)
                continue;
            break;
        }
        journal.WalkFields(journal.GetRecordLength(), 0);
    }
    fclose(stream);
    return 0;
}
