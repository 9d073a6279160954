/*
 * Checks the store behind an entry, which keeps typed values by field id, and the layers over it:
 * text formatting, byte records, comparison, search copies and change stamps. Values go in through
 * the setters or Deserialize and come out raw, as text or through Serialize, whose records follow
 * ascending field id. Many tests use that last property and compare whole stores by their
 * serialised bytes. Lengths are counted in bytes and include a text's terminator. Formatting and
 * serialising are called twice, first with a null buffer to learn the size and then to write. The
 * entry pool appears where a store must behave the same in and out of a pool.
 */
#include "metadata/entry.h"

#include "foundation/date_text.h"
#include "foundation/wstr.h"
#include "metadata/entry_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes null comparable and printable, and keeps it distinct from an empty text, which several
// tests need to tell apart.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Measures with a null buffer, then writes into one of exactly that size. The entry needs at least
// one field: Serialize answers false for an entry without any, which fails the expectation here.
std::vector<uint8_t> SerializeEntry(CEntry& e, bool bigEndian)
{
    int size = 0;
    EXPECT_TRUE(e.Serialize(nullptr, &size, bigEndian));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Goes in as the room available and comes back as the bytes written.
    int written = size;
    EXPECT_TRUE(e.Serialize(bytes.data(), &written, bigEndian));
    EXPECT_EQ(written, size);
    return bytes;
}

// Runs Debian's python3 with `script` over `bytes` (written to a temporary file) and returns stdout.
std::string RunPython(const char* script, const std::vector<uint8_t>& bytes)
{
    // mkstemp puts the chosen name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/nuvio_entry_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Flushes the bytes before python3 opens the file, and closes fd too, since fdopen took it
    // over.
    fclose(f);
    // The shell gets the script inside single quotes, so a script must not contain one itself. The
    // path arrives as sys.argv[1].
    std::string command = std::string("/usr/bin/python3 -c '") + script + "' " + path;
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    // A line longer than the buffer arrives in pieces that are joined again. Reading to the end
    // before pclose lets the script finish writing.
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p) {
        // pclose returns the exit status, so an exception in the script fails the test here as
        // well as in the caller's comparison.
        EXPECT_EQ(pclose(p), 0);
    }
    remove(path);
    return out;
}

}  // namespace

TEST(EntryFieldsTest, TypesNamesAndKeys)
{
    struct Case {
        int id;
        int type;
        const char16_t* name;
        const char* exportKey;
        const char* historyKey;
    };
    // Null means that the field has no such name or key. Ids 0, 70 and -1 lie outside the fields
    // and answer with type 4 and no names, while id 2 is a real text field that has none either.
    const Case cases[] = {
        {0, 4, nullptr, nullptr, nullptr},
        {1, 2, u"unique id", nullptr, "history_id"},
        {2, 0, nullptr, nullptr, nullptr},
        {6, 0, u"song", "Name", "name"},
        {16, 6, u"bpm", "BPM", "bpm"},
        {18, 1, nullptr, nullptr, "comment_language"},
        {25, 7, u"added", nullptr, "date_added"},
        {32, 5, u"% played", "PercentPlayed", "percent_played"},
        {45, 10, u"playtime", "ReviewPlaytime", "review_playtime"},
        {54, 7, nullptr, "LastEdit", "last_edit"},
        {59, 9, u"utc offset", "UTCOffset", "utc_offset"},
        {66, 2, u"\u25CF", nullptr, nullptr},
        {69, 2, nullptr, nullptr, "pk_track_id"},
        {70, 4, nullptr, nullptr, nullptr},
        {-1, 4, nullptr, nullptr, nullptr},
    };
    // EXPECT_STREQ treats two nulls as equal and a null as different from any text, so the keys
    // need no wrapping. The char16_t names go through Text for the same effect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(GetEntryFieldType(c.id), c.type);
        EXPECT_EQ(Text(GetEntryFieldName(c.id)), Text(c.name));
        EXPECT_STREQ(GetEntryFieldExportKey(c.id), c.exportKey);
        EXPECT_STREQ(GetEntryFieldHistoryKey(c.id), c.historyKey);
    }
    // Bytes per unit of a type: 2 for texts, 8 for the BPM double. Deserialize relies on such
    // sizes when it drops a payload shorter than one unit.
    EXPECT_EQ(GetEntryTypeUnitSize(0), 2);
    EXPECT_EQ(GetEntryTypeUnitSize(6), 8);
    EXPECT_EQ(GetEntryTypeUnitSize(8), 4);
    EXPECT_EQ(GetEntryTypeUnitSize(3), 1);
}

TEST(EntryDataTest, StoresTextsCutShortWithTerminator)
{
    CEntryData d;
    // Four bytes hold two units, and the last one is given up for the terminator, so "abc" is
    // stored as "a".
    EXPECT_TRUE(d.SetValueWithLength(6, u"abc", 4));
    EXPECT_EQ(Text(static_cast<const char16_t*>(d.GetValue(6))), u"a");
    // This field has one-byte units: of the four bytes "engl" three stay and the fourth becomes
    // the terminator.
    EXPECT_TRUE(d.SetValueWithLength(18, "engl", 4));
    EXPECT_STREQ(static_cast<const char*>(d.GetValue(18)), "eng");
    // A text length too short for any unit still gives a terminated (empty) text.
    EXPECT_TRUE(d.SetValueWithLength(7, u"x", 1));
    EXPECT_EQ(Text(static_cast<const char16_t*>(d.GetValue(7))), u"");
    EXPECT_FALSE(d.SetValue(0, u"x"));
    EXPECT_FALSE(d.SetValue(70, u"x"));
    EXPECT_EQ(d.GetValue(70), nullptr);
}

// A loader's hint sizes a store's first block of nodes; fields beyond it, removals and refills work
// alike whatever the hint (in and out of a pool), and the hint serves one store only.
TEST(EntryDataTest, FirstBlockHintKeepsEveryField)
{
    // Fills ids 1 to 30 with long texts at odd ids, short ones at even ids and id x 7 in four-byte
    // fields; fields of another size stay unset. Long and short texts are mixed because a short
    // one can be kept without bytes of its own.
    auto fill = [](CEntryData& d) {
        for (int id = 1; id <= 30; ++id) {
            int32_t v = id * 7;
            if (GetEntryFieldType(id) == kFieldText)
                d.SetValue(id, id % 2 ? u"a text longer than eight bytes" : u"ab");
            else if (GetEntryFieldFixedLength(id) == 4)
                d.SetValue(id, &v);
        }
        // Removes 3, 8, 13, 18, 23 and 28, which leaves gaps. Field 8 is then stored again, and
        // field 60 lies far beyond the ids filled before.
        for (int id = 3; id <= 30; id += 5)
            d.RemoveValue(id);
        d.SetValue(8, u"again, after removals");
        d.SetValue(60, u"last");
    };
    // Equal bytes mean equal ids, lengths and values in the same order, so one comparison covers
    // the whole store.
    auto bytes = [](CEntryData& d) {
        int size = 0;
        EXPECT_TRUE(d.Serialize(nullptr, &size, false));
        std::vector<uint8_t> out(size_t(size), 0);
        EXPECT_TRUE(d.Serialize(out.data(), &size, false));
        return out;
    };
    CEntryData plain;
    fill(plain);
    const std::vector<uint8_t> expected = bytes(plain);
    for (bool pooled : {false, true})
        for (int hint : {1, 3, 16, 40, 500}) {
            // Declared before the scope, so that the scope ends before its pool does. Without a
            // scope the pool stays unused.
            CEntryPool pool;
            std::optional<CEntryPool::Scope> scope;
            if (pooled)
                scope.emplace(pool);
            // Set directly before the store it is meant for: the next store to be made takes the
            // hint, and a CEntryData placed in between would use it up.
            CEntryData::SetFirstBlockHint(hint);
            auto* hinted = new CEntryData;
            fill(*hinted);
            EXPECT_EQ(bytes(*hinted), expected) << "hint " << hint;
            EXPECT_EQ(hinted->GetCount(), plain.GetCount());
            CEntryData next;  // the hint was taken by the first store
            fill(next);
            EXPECT_EQ(bytes(next), expected);
            delete hinted;
        }
}

// Stores, replacements and removals in any order, leaving free nodes between present ones in
// blocks of any size, find every field where it is and none that is gone (checked against a map).
TEST(EntryDataTest, StoresAndRemovalsInAnyOrderMatchAMap)
{
    std::vector<int> ids;
    // Just the four-byte fields, so that one int32_t serves as the value of each of them.
    for (int id = 1; id <= kMaxEntryField; ++id)
        if (GetEntryFieldFixedLength(id) == 4)
            ids.push_back(id);
    for (int hint : {0, 2, 9}) {
        // A fixed seed for each hint repeats the same sequence in every run, so the step number in
        // a failure message can be reached again.
        std::mt19937 random(uint32_t(68 + hint));
        CEntryData::SetFirstBlockHint(hint);
        CEntryData d;
        std::map<int, int32_t> model;
        for (int step = 0; step < 4000; ++step) {
            const int id = ids[random() % ids.size()];
            // About one step in three removes. The field may be absent already, in which case both
            // the store and the map must stay as they are.
            if (random() % 3 == 0) {
                d.RemoveValue(id);
                model.erase(id);
            } else {
                const int32_t value = int32_t(random());
                d.SetValue(id, &value);
                model[id] = value;
            }
            ASSERT_EQ(d.GetCount(), int(model.size()));
            // Many fields read at once answer as each read alone.
            std::vector<const void*> many(ids.size());
            d.GetValues(ids.data(), int(ids.size()), many.data());
            for (size_t k = 0; k < ids.size(); ++k)
                ASSERT_EQ(many[k], d.GetValue(ids[k])) << "step " << step << " id " << ids[k];
            // Looks at all candidate ids after each step, not just the one touched, so a field
            // lost or misplaced by a neighbour's change shows up at the step that caused it.
            for (int other : ids) {
                const void* stored = d.GetValue(other);
                const auto found = model.find(other);
                ASSERT_EQ(stored != nullptr, found != model.end()) << "step " << step << " id " << other;
                if (stored) {
                    ASSERT_EQ(memcmp(stored, &found->second, 4), 0) << "step " << step << " id " << other;
                }
            }
        }
    }
}

// Callers may hold a raw value pointer while other fields come and go. Field 26 is stored first,
// then enough texts are added to make the store grow, and the address must not move.
TEST(EntryDataTest, PointersStayValidWhileOtherFieldsChange)
{
    CEntryData d;
    int32_t n = 42;
    d.SetValue(26, &n);
    const void* raw = d.GetValue(26);
    for (int id = 2; id <= 64; ++id)
        if (GetEntryFieldType(id) == kFieldText)
            d.SetValue(id, u"some longer text value");
    EXPECT_EQ(d.GetValue(26), raw);
    EXPECT_EQ(*static_cast<const int32_t*>(raw), 42);
    d.RemoveValue(6);
    d.SetValue(51, nullptr);
    EXPECT_EQ(d.GetValue(26), raw);
    int count = 0;
    int last = 0;
    // The position of the walk is kept in the store itself, since Next takes no argument. Ids must
    // rise strictly; starting from 0 works because id 0 cannot be stored.
    for (const CEntryValue* v = d.First(); v; v = d.Next()) {
        EXPECT_GT(v->id, last);
        last = v->id;
        ++count;
    }
    EXPECT_EQ(count, d.GetCount());
    // Field 64 is the highest id the loop above fills, so it ends the order.
    EXPECT_EQ(d.Last()->id, 64);
}

TEST(EntryTest, SettingFromText)
{
    CEntry e;
    e.SetText(25, u"1234", false);  // a date cannot be set from text
    EXPECT_EQ(e.GetRaw(25), nullptr);
    e.SetText(33, u"1", false);  // nor a flag
    EXPECT_EQ(e.GetRaw(33), nullptr);
    e.SetText(26, nullptr, false);  // an integer from null is 0
    ASSERT_NE(e.GetRaw(26), nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(e.GetRaw(26)), 0);
    // Leading blanks are skipped and reading stops at the first character that is not a digit.
    e.SetText(26, u" 12abc", false);
    EXPECT_EQ(Text(e.GetText(26)), u"12");
    e.SetText(6, u"Title", false);
    EXPECT_EQ(Text(e.GetText(6)), u"Title");
    e.SetText(6, nullptr, false);  // a text from null removes the field
    EXPECT_EQ(e.GetRaw(6), nullptr);
    // The entry's id is field 1 read as an integer, or -1 while that field is absent.
    EXPECT_EQ(e.GetId(), -1);
    e.SetText(1, u"77", false);
    EXPECT_EQ(e.GetId(), 77);
}

TEST(EntryTest, FormatsNumbersAndDropsStaleText)
{
    CEntry e;
    double bpm = 128.5;
    e.SetData(16, &bpm, false);
    EXPECT_EQ(Text(e.GetText(16)), u"128.50");
    // The text for 128.5 has already been made and handed out. Storing a new number must discard
    // it, or GetText would go on answering 128.50.
    bpm = 90.0;
    e.SetData(16, &bpm, false);
    EXPECT_EQ(Text(e.GetText(16)), u"90.00");
    // 3725 = 1 x 3600 + 2 x 60 + 5, shown as hours, minutes and seconds.
    int32_t seconds = 3725;
    e.SetData(45, &seconds, false);
    EXPECT_EQ(Text(e.GetText(45)), u"01:02:05");
    float percent = 12.5f;
    e.SetData(32, &percent, false);
    EXPECT_EQ(Text(e.GetText(32)), u"12.500000");
    e.SetData(18, "eng", false);
    EXPECT_EQ(e.GetText(18), nullptr);
    uint8_t flag = 1;
    e.SetData(33, &flag, false);
    EXPECT_EQ(e.GetText(33), nullptr);
    int32_t added = 86400 * 365;
    e.SetData(25, &added, false);
    ASSERT_NE(e.GetText(25), nullptr);
    // The date is shown in local time, so its exact text depends on the machine; more than eight
    // units is all that is required.
    EXPECT_GT(std::u16string(e.GetText(25)).size(), 8u);
    EXPECT_EQ(e.GetText(0), nullptr);
    EXPECT_EQ(e.GetText(70), nullptr);
}

// A snapshot taken under one hold of the lock formats every field as the store itself does; the
// date's one conversion to local time gives the date text, a space and the time text.
TEST(EntryTest, SnapshotFormatsFieldsAsTheStore)
{
    CEntry e;
    e.SetText(6, u"A Title", false);
    // Eighteen bytes are nine units: "cut", the zero, "rest" and the terminator. Formatting has to
    // stop at the first zero although more is stored.
    e.GetData().SetValueWithLength(7, u"cut\0rest", 18);  // a zero unit inside the stored text
    double bpm = 127.456;
    e.SetData(16, &bpm, false);
    int32_t seconds = 1600000123;
    e.SetData(25, &seconds, false);
    e.SetData(28, &seconds, false);
    int32_t duration = 3725;
    e.SetData(45, &duration, false);
    int32_t track = -7;
    e.SetData(26, &track, false);
    float percent = 12.5f;
    e.SetData(32, &percent, false);
    uint8_t flag = 1;
    e.SetData(33, &flag, false);
    e.SetData(18, "eng", false);
    // Two bytes in a field that normally holds four. What matters is that the snapshot and the
    // store treat it alike, whatever they answer.
    e.GetData().SetValueWithLength(12, "\x01\x02", 2);  // a number stored short

    CEntrySnapshot snapshot;
    ASSERT_TRUE(e.GetData().TakeSnapshot(&snapshot));
    std::u16string fromSnapshot;
    // Runs from 0 to 70 to include an id outside the fields at either end.
    for (int id = 0; id <= 70; ++id) {
        int capacity = 0;
        std::u16string fromStore;
        // The first call gives the capacity and the second writes the text. The string is then cut
        // at its terminator, because the capacity may be larger than the text.
        if (e.GetData().FormatText(id, nullptr, &capacity)) {
            fromStore.resize(size_t(capacity));
            e.GetData().FormatText(id, fromStore.data(), &capacity);
            fromStore.resize(std::char_traits<char16_t>::length(fromStore.c_str()));
        }
        const bool present = snapshot.FormatText(id, &fromSnapshot);
        EXPECT_EQ(present, capacity > 0) << "id " << id;
        EXPECT_EQ(fromSnapshot, fromStore) << "id " << id;
    }
    // Id 70 came last and has no value, so the string must have been emptied instead of keeping
    // the text of an earlier field.
    EXPECT_EQ(fromSnapshot.size(), 0u);
    snapshot.FormatText(25, &fromSnapshot);
    EXPECT_EQ(fromSnapshot, std::u16string((FormatDate(seconds) + u" " + FormatTime(seconds)).GetString()));
    EXPECT_EQ(Text(e.GetText(7)), u"cut");
}

// The last argument of SetText and SetData asks for the OnFieldChanged call. Field 7 is set
// without it and so is missing from the list.
TEST(EntryTest, NotifiesOnlyWhenAsked)
{
    struct Watch : CEntry {
        std::vector<int> ids;
        void OnFieldChanged(int id, const void*, bool) override { ids.push_back(id); }
    } e;
    e.SetText(7, u"A", false);
    e.SetText(8, u"B", true);
    int32_t n = 3;
    e.SetData(26, &n, true);
    EXPECT_EQ(e.ids, (std::vector<int>{8, 26}));
}

TEST(EntryTest, SerialisesOnlyNonEmptyFields)
{
    CEntry none;
    // An unlikely starting value: finding it again shows that a refused call leaves the size
    // alone.
    int size = -5;
    EXPECT_FALSE(none.Serialize(nullptr, &size, true));
    EXPECT_EQ(size, -5);
    EXPECT_FALSE(none.Serialize(nullptr, nullptr, true));

    CEntry emptyTitle;
    // A present but empty text differs from no field at all: the call succeeds and the record
    // takes 0 bytes.
    emptyTitle.SetText(6, u"", false);
    EXPECT_TRUE(emptyTitle.Serialize(nullptr, &size, true));
    EXPECT_EQ(size, 0);

    CEntry ab;
    ab.SetText(6, u"ab", false);
    // Four bytes of id (6), four bytes of length (6), then two characters and the terminator at
    // two bytes each. The length covers the payload alone, so the record is 14 bytes long.
    std::vector<uint8_t> expected = {0, 0, 0, 6, 0, 0, 0, 6, 0, 0x61, 0, 0x62, 0, 0};
    EXPECT_EQ(SerializeEntry(ab, true), expected);

    // A field added between measuring and writing (another thread, in the real program) must not
    // make the write run past the buffer that was measured: it answers false with the new total,
    // and copying an entry still copies all of it.
    int measured = 0;
    ASSERT_TRUE(ab.Serialize(nullptr, &measured, false));
    ab.SetText(7, u"an artist with a long name", false);
    // The 64 extra bytes hold a marker value, so a write past the measured size can be seen
    // without leaving the buffer.
    std::vector<uint8_t> small(size_t(measured) + 64, 0xEE);
    int room = measured;
    EXPECT_FALSE(ab.Serialize(small.data(), &room, false));
    EXPECT_GT(room, measured);
    EXPECT_TRUE(std::all_of(small.begin() + measured, small.end(), [](uint8_t b) { return b == 0xEE; }));
    CEntry copy;
    copy.CopyFrom(&ab);
    EXPECT_EQ(SerializeEntry(copy, true), SerializeEntry(ab, true));
}

// The big-endian record of several types, read by an independent decoder (python's struct).
TEST(EntryTest, BigEndianRecordReadsBackInPython)
{
    CEntry e;
    e.SetText(6, u"ab", false);
    // Seven characters and the terminator make 16 bytes, the length expected in the output below.
    e.SetText(7, u"Ünïcode", false);
    int32_t track = -3;
    e.SetData(26, &track, false);
    double bpm = 127.25;
    e.SetData(16, &bpm, false);
    // 0.75 and 127.25 are exact in binary, so two decimals print them without rounding.
    float played = 0.75f;
    e.SetData(32, &played, false);
    e.SetData(18, "eng", false);
    uint8_t flag = 1;
    e.SetData(52, &flag, false);
    std::vector<uint8_t> bytes = SerializeEntry(e, true);

    // Walks the records by their own lengths: an id and a length, both big-endian, then the
    // payload. It uses double quotes throughout because RunPython wraps it in single ones.
    const char* script = "import struct,sys\n"
                         "b=open(sys.argv[1],\"rb\").read(); i=0\n"
                         "while i < len(b):\n"
                         "  fid,n=struct.unpack_from(\">II\",b,i); p=b[i+8:i+8+n]; i+=8+n\n"
                         "  if fid in (6,7): v=p.decode(\"utf-16-be\").rstrip(chr(0))\n"
                         "  elif fid==16: v=\"%.2f\"%struct.unpack(\">d\",p)[0]\n"
                         "  elif fid==32: v=\"%.2f\"%struct.unpack(\">f\",p)[0]\n"
                         "  elif fid==26: v=struct.unpack(\">i\",p)[0]\n"
                         "  elif fid==18: v=p.rstrip(bytes(1)).decode()\n"
                         "  else: v=p[0]\n"
                         "  sys.stdout.buffer.write((\"%d %d %s\\n\"%(fid,n,v)).encode(\"utf-8\"))\n";
    std::string out = RunPython(script, bytes);
    // Field 26 was set before 16 but comes after it, as records follow the id. The literal is
    // split before "code" because the letter c would otherwise be read as part of the hex escape.
    EXPECT_EQ(out, "6 6 ab\n"
                   "7 16 \xC3\x9cn\xC3\xAf"
                   "code\n"
                   "16 8 127.25\n"
                   "18 4 eng\n"
                   "26 4 -3\n"
                   "32 4 0.75\n"
                   "52 1 1\n");

    // And back: both byte orders give the same fields.
    for (bool bigEndian : {true, false}) {
        // Writing the copy in big-endian form whichever order it was read from gives one reference
        // to compare with.
        CEntry copy;
        std::vector<uint8_t> b = SerializeEntry(e, bigEndian);
        ASSERT_TRUE(copy.Deserialize(b.data(), int(b.size()), bigEndian));
        EXPECT_EQ(SerializeEntry(copy, true), bytes);
    }
}

TEST(EntryTest, DeserialiseSkipsBadRecords)
{
    // Appends one big-endian record. lengthDelta makes the stated length differ from the real
    // payload: with 100, a four-byte payload claims 104 bytes.
    auto record = [](std::vector<uint8_t>& out, uint32_t id, std::vector<uint8_t> payload, int lengthDelta = 0) {
        uint32_t n = uint32_t(int(payload.size()) + lengthDelta);
        for (uint32_t v : {id, n})
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(v >> s));
        out.insert(out.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> b;
    record(b, 0, {0, 0x41, 0, 0});       // id 0: skipped
    record(b, 70, {0, 0x41, 0, 0});      // id 70: skipped
    record(b, 26, {0, 1});               // shorter than one 32-bit unit: skipped
    record(b, 6, {0, 0x54, 0, 0});       // title "T"
    record(b, 12, {0, 0, 1, 0});         // 256
    record(b, 7, {0, 0x41, 0, 0}, 100);  // runs past the end: ends the walk
    CEntry e;
    // Set beforehand to show that reading records adds to an entry and does not empty it first.
    e.SetText(8, u"kept", false);
    // Skipped records do not make the call fail; false is the answer for null data or a length of
    // 0, as checked below.
    ASSERT_TRUE(e.Deserialize(b.data(), int(b.size()), true));
    EXPECT_EQ(Text(e.GetText(6)), u"T");
    EXPECT_EQ(Text(e.GetText(12)), u"256");
    EXPECT_EQ(e.GetRaw(26), nullptr);
    EXPECT_EQ(e.GetRaw(7), nullptr);
    EXPECT_EQ(Text(e.GetText(8)), u"kept");
    EXPECT_FALSE(e.Deserialize(nullptr, 10, true));
    EXPECT_FALSE(e.Deserialize(b.data(), 0, true));

    // A text payload without its terminator is stored terminated.
    std::vector<uint8_t> open;
    // "Hi" without a terminator: the last of the two units is replaced by one, which leaves "H".
    record(open, 9, {0, 0x48, 0, 0x69});
    ASSERT_TRUE(e.Deserialize(open.data(), int(open.size()), true));
    EXPECT_EQ(Text(e.GetText(9)), u"H");
}

TEST(EntryTest, CopyFromSharesNothing)
{
    CEntry a, b;
    a.SetText(6, u"Title", false);
    int32_t n = 9;
    a.SetData(26, &n, false);
    EXPECT_EQ(Text(b.GetText(26)), u"<null>");
    b.CopyFrom(&a);
    EXPECT_EQ(Text(b.GetText(6)), u"Title");
    EXPECT_EQ(Text(b.GetText(26)), u"9");
    a.SetText(6, u"Other", false);
    EXPECT_EQ(Text(b.GetText(6)), u"Title");
    // A null source is ignored and the fields copied before stay.
    b.CopyFrom(nullptr);
    EXPECT_EQ(Text(b.GetText(6)), u"Title");
}

// The rule depends on the field's type, above all for an absent value. A plain integer counts as 0
// when absent and compares unsigned, so -1 comes after 1. A play time is signed and equals
// everything when absent. A date or flag sorts first when absent, even before a date of -1, while
// an absent text sorts last.
TEST(EntryCompareTest, FieldOrder)
{
    int32_t zero = 0, one = 1, minus = -1;
    uint8_t f0 = 0, f1 = 1;
    double bpm = 1.0;
    struct Case {
        const char* name;
        int id;
        const void* a;
        const void* b;
        int expected;
    };
    const Case cases[] = {
        {"integer absent equals 0", 26, nullptr, &zero, 0},
        {"integer unsigned", 26, &minus, &one, 1},
        {"play time absent gives 0", 28, nullptr, &one, 0},
        {"play time signed", 28, &minus, &one, -1},
        {"date absent first", 25, nullptr, &minus, -1},
        {"date both absent", 25, nullptr, nullptr, 0},
        {"date signed", 25, &one, &minus, 1},
        {"flag absent first", 33, &f0, nullptr, 1},
        {"flag bytes", 33, &f1, &f0, 1},
        {"bpm never orders", 16, &bpm, nullptr, 0},
        {"text", 6, u"b", u"a", 1},
        {"text null last", 6, nullptr, u"a", 1},
        {"unknown id", 70, &one, &zero, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareFieldValues(c.id, c.a, c.b), c.expected);
    }
}

// Every field ordered by number: its sort numbers order any two stored values (absent included)
// exactly as CompareFieldValues does.
TEST(EntryCompareTest, SortNumbersOrderAsTheFieldComparison)
{
    // Covers both ends of the signed range and the step across zero, where signed and unsigned
    // order part. 255 and 256 differ in their low byte, which matters to fields that read just one
    // byte.
    const int32_t patterns[] = {INT32_MIN, -2, -1, 0, 1, 2, 255, 256, INT32_MAX};
    // Padded with zeros to eight bytes, so that a field wider than four bytes still reads inside
    // the array.
    std::vector<std::array<uint8_t, 8>> values;
    for (int32_t pattern : patterns) {
        std::array<uint8_t, 8> bytes{};
        memcpy(bytes.data(), &pattern, 4);
        values.push_back(bytes);
    }
    int numberFields = 0;
    for (int id = 0; id <= kMaxEntryField + 1; ++id) {
        if (GetFieldOrder(id) != FieldOrder::kNumber)
            continue;
        ++numberFields;
        // The index one past the end stands for an absent value, so nine patterns give 10 x 10
        // pairs for each field.
        for (size_t a = 0; a <= values.size(); ++a)
            for (size_t b = 0; b <= values.size(); ++b) {
                const void* x = a < values.size() ? values[a].data() : nullptr;
                const void* y = b < values.size() ? values[b].data() : nullptr;
                const uint64_t nx = GetFieldSortNumber(id, x), ny = GetFieldSortNumber(id, y);
                // Sort numbers are arbitrary 64-bit values, so their order is reduced to -1, 0 or
                // 1 before it is held against the comparison.
                EXPECT_EQ(nx < ny ? -1 : (nx > ny ? 1 : 0), CompareFieldValues(id, x, y))
                    << "field " << id << " values " << a << ", " << b;
            }
    }
    // Guards the loop itself: had GetFieldOrder stopped answering kNumber, the checks above would
    // pass without comparing anything.
    EXPECT_GT(numberFields, 30);
    // Play times (an absent one equals every time) are no order of numbers; texts order as texts.
    EXPECT_EQ(GetFieldOrder(28), FieldOrder::kOther);
    EXPECT_EQ(GetFieldOrder(6), FieldOrder::kText);
    EXPECT_EQ(GetFieldOrder(0), FieldOrder::kOther);
    EXPECT_EQ(GetFieldOrder(kMaxEntryField + 1), FieldOrder::kOther);
}

// The change stamp moves on every kind of change to a field or a search copy and on nothing that
// only reads; no two stores share one.
TEST(EntryTest, ChangeStampMovesOnEveryChangeAndOnlyThen)
{
    CEntry e;
    CEntry other;
    EXPECT_NE(e.GetChangeStamp(), other.GetChangeStamp());
    int32_t n = 7;
    // A big-endian record for field 8: four payload bytes, the letter y and a terminator, 12 bytes
    // in all.
    uint8_t record[] = {0, 0, 0, 8, 0, 0, 0, 4, 0, 0x79, 0, 0};
    struct Step {
        const char* name;
        // A plain function pointer, so the steps cannot capture anything and get the number and
        // the record as arguments.
        void (*run)(CEntry& e, int32_t* n, uint8_t* record);
        bool changes;
    };
    // The steps share one entry and depend on their order: field 26 is absent in "remove an absent
    // field" because the step before removed it. Storing an equal value counts as a change, and so
    // does dropping a search copy that was never set; removing an absent field does not.
    const Step steps[] = {
        {"set data", [](CEntry& e, int32_t* n, uint8_t*) { e.SetData(26, n, false); }, true},
        {"set the same data again", [](CEntry& e, int32_t* n, uint8_t*) { e.SetData(26, n, false); }, true},
        {"set text", [](CEntry& e, int32_t*, uint8_t*) { e.SetText(7, u"Artist", false); }, true},
        {"set search copy", [](CEntry& e, int32_t*, uint8_t*) { e.SetSearchText(7, u"artist"); }, true},
        {"read everything",
         [](CEntry& e, int32_t*, uint8_t*) {
             // Formatting field 26 as text and measuring a record count as reading, so none of
             // these calls may move the stamp.
             std::u16string copy;
             e.GetText(26);
             e.GetRaw(7);
             e.GetSearchText(7);
             e.CopySearchText(7, &copy);
             uint8_t raw[8];
             e.GetData().CopyPrefix(26, raw, 8);
             int size = 0;
             e.Serialize(nullptr, &size, false);
         },
         false},
        {"drop a search copy", [](CEntry& e, int32_t*, uint8_t*) { e.SetSearchText(8, nullptr); }, true},
        {"remove a field", [](CEntry& e, int32_t*, uint8_t*) { e.SetData(26, nullptr, false); }, true},
        {"remove an absent field", [](CEntry& e, int32_t*, uint8_t*) { e.SetData(26, nullptr, false); }, false},
        {"deserialise", [](CEntry& e, int32_t*, uint8_t* record) { e.Deserialize(record, 12, true); }, true},
        {"clear", [](CEntry& e, int32_t*, uint8_t*) { e.GetData().Clear(); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = e.GetChangeStamp();
        step.run(e, &n, record);
        // Tests for a different stamp and not a larger one, so the tests promise no direction.
        EXPECT_EQ(e.GetChangeStamp() != before, step.changes) << step.name;
    }
}

// BPM values differ when their whole parts do: 120.0 and 120.9 count as the same, 121.0 does not.
// The fraction is therefore cut off and not rounded, which would have made 120.9 equal to 121.
TEST(EntryCompareTest, DifferenceTest)
{
    CEntry a, b;
    double x = 120.0, y = 120.9, z = 121.0;
    a.SetData(16, &x, false);
    b.SetData(16, &y, false);
    EXPECT_EQ(CompareFieldDifference(16, &a, &b), 0);
    b.SetData(16, &z, false);
    EXPECT_NE(CompareFieldDifference(16, &a, &b), 0);
    EXPECT_EQ(CompareFieldDifference(6, &a, &b), 0);  // both absent
    a.SetText(6, u"x", false);
    EXPECT_EQ(CompareFieldDifference(6, &a, &b), -1);  // one absent
    b.SetText(6, u"x", false);
    EXPECT_EQ(CompareFieldDifference(6, &a, &b), 0);
    uint8_t f = 1;
    a.SetData(52, &f, false);
    b.SetData(52, &f, false);
    EXPECT_EQ(CompareFieldDifference(52, &a, &b), -1);  // two flags never compare equal
    // Without a second entry there is nothing to order, and the answer is 0.
    EXPECT_EQ(CompareEntriesByField(6, &a, nullptr), 0);
}

TEST(EntryTest, SearchCopies)
{
    CEntry e;
    EXPECT_EQ(e.GetSearchText(6), nullptr);
    e.SetSearchText(6, u"lower");
    EXPECT_EQ(Text(e.GetSearchText(6)), u"lower");
    // Field 15 has no value of its own; a search copy can exist without one and is replaced by the
    // next.
    e.SetSearchText(15, u"128");
    EXPECT_EQ(Text(e.GetSearchText(15)), u"128");
    e.SetSearchText(15, u"64");
    EXPECT_EQ(Text(e.GetSearchText(15)), u"64");
    EXPECT_EQ(e.GetSearchText(70), nullptr);

    // A search copy equal to the field is kept once, and survives a later change of the field.
    e.SetText(7, u"abc", false);
    e.SetSearchText(7, u"abc");
    // Equal pointers show that one text serves as both the field and its search copy.
    EXPECT_EQ(e.GetSearchText(7), e.GetText(7));
    // The shared text must pass to the search copy here. Freeing it with the old field value would
    // leave the copy pointing at released memory.
    e.SetText(7, u"Changed", false);
    EXPECT_EQ(Text(e.GetSearchText(7)), u"abc");
    e.SetSearchText(7, u"changed");
    EXPECT_EQ(Text(e.GetSearchText(7)), u"changed");
    int32_t n = 12;
    e.SetData(26, &n, false);
    e.SetSearchText(26, u"12");
    // The same hand-over when the field is removed; here the shared text is the one formatted from
    // the number 12.
    e.SetData(26, nullptr, false);
    EXPECT_EQ(Text(e.GetSearchText(26)), u"12");
    e.SetText(8, u"x", false);
    e.SetSearchText(8, u"x");
    // Gives field 8 the text "y" through Deserialize, the third way a field can change under a
    // shared search copy.
    uint8_t record[] = {0, 0, 0, 8, 0, 0, 0, 4, 0, 0x79, 0, 0};
    ASSERT_TRUE(e.Deserialize(record, sizeof record, true));
    EXPECT_EQ(Text(e.GetText(8)), u"y");
    EXPECT_EQ(Text(e.GetSearchText(8)), u"x");
    e.SetSearchText(8, nullptr);
    EXPECT_EQ(e.GetSearchText(8), nullptr);
}

// A filled text's lower-case copy is made when first asked for, from the text as filled: a later
// change of the field alone keeps it (as the setters do), a new search copy or a removal replaces it.
TEST(EntryTest, FilledSearchCopiesAreMadeOnFirstUse)
{
    struct Case {
        const char16_t* filled;
        void (*change)(CEntry& e);
        const char16_t* search;  // expected afterwards; null for none
    };
    // Each case fills field 6 and makes one change before the search text is first read. The
    // accented case shows that lower-casing goes beyond ASCII, and the "Kept Copy" cases that the
    // copy comes from the filled text although the field has moved on to "Other".
    const Case cases[] = {
        {u"Mixed Case Title", [](CEntry&) {}, u"mixed case title"},
        {u"\u00C9T\u00C9", [](CEntry&) {}, u"\u00E9t\u00E9"},
        {u"already lower", [](CEntry&) {}, u"already lower"},
        {u"Kept Copy", [](CEntry& e) { e.SetText(6, u"Other", false); }, u"kept copy"},
        {u"Kept Copy", [](CEntry& e) { e.SetData(6, u"Other", false); }, u"kept copy"},
        {u"Replaced", [](CEntry& e) { e.SetSearchText(6, u"own"); }, u"own"},
        {u"Replaced", [](CEntry& e) { e.FillTextWithSearch(6, u"Again", 5); }, u"again"},
        {u"Removed", [](CEntry& e) { e.FillTextWithSearch(6, nullptr, 0); }, nullptr},
        {u"Removed", [](CEntry& e) { e.SetSearchText(6, nullptr); }, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CEntry e;
        e.FillTextWithSearch(6, c.filled, int(std::char_traits<char16_t>::length(c.filled)));
        c.change(e);
        // Read without making it: the field's own text lower-cased, or the copy itself.
        const int title = 6;
        const char16_t* peeked = nullptr;
        uint64_t fold = 0;
        // Gives the stored text without building a copy. Bit i of fold says that text i still has
        // to be lower-cased by the caller, which the loop below does for the single field asked
        // for.
        e.PeekSearchTexts(&title, 1, &peeked, &fold);
        std::u16string seen = Text(peeked);
        if (peeked && (fold & 1))
            for (char16_t& unit : seen)
                unit = WCharToLower(unit);
        EXPECT_EQ(seen, Text(c.search)) << "case " << i;
        // Copied without keeping it: the same text, and no store changed.
        uint64_t changes = CEntryData::GetAnyChangeCount();
        std::u16string unkept = u"left";
        const bool copiedUnkept = e.CopySearchTextUnkept(6, &unkept);
        EXPECT_EQ(copiedUnkept ? unkept : u"<null>", Text(c.search)) << "case " << i;
        // Several fields at once, appended after what the buffer held: the same text; an absent
        // field and a number have none.
        const int ids[] = {7, 6, kFieldTrackNumber};
        const int32_t track = 5;
        e.SetData(kFieldTrackNumber, &track, false);
        std::u16string several = u"held";
        int offsets[3] = {}, lengths[3] = {};
        e.AppendSearchTextsUnkept(ids, 3, &several, offsets, lengths);
        // A length of -1 means no text, so the offset is used only after that check. Offsets count
        // from the start of the buffer, including the "held" that was already there.
        EXPECT_EQ(lengths[1] < 0 ? u"<null>" : several.substr(size_t(offsets[1]), size_t(lengths[1])), Text(c.search))
            << "case " << i;
        EXPECT_EQ(lengths[0], -1) << "case " << i;
        EXPECT_EQ(lengths[2], -1) << "case " << i;
        EXPECT_EQ(several.substr(0, 4), u"held") << "case " << i;
        // Read again because storing the track number above was itself a change. The repeated call
        // must then leave the count of changes where it is.
        changes = CEntryData::GetAnyChangeCount();
        e.AppendSearchTextsUnkept(ids, 3, &several, offsets, lengths);
        EXPECT_EQ(CEntryData::GetAnyChangeCount(), changes) << "case " << i;
        std::u16string copy;
        const bool copied = e.CopySearchText(6, &copy);
        const char16_t* search = e.GetSearchText(6);
        EXPECT_EQ(Text(search), Text(c.search)) << "case " << i;
        // The first request makes the lower-case copy and keeps it; the second must return the
        // same address.
        EXPECT_EQ(search, e.GetSearchText(6));  // made once
        EXPECT_EQ(copied ? copy : u"<null>", Text(c.search)) << "case " << i;
    }
    // A lower-case text is its own search copy.
    CEntry e;
    e.FillTextWithSearch(7, u"abc", 3);
    EXPECT_EQ(e.GetSearchText(7), e.GetText(7));
}
