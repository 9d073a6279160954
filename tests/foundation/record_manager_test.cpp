/*
 * Tests the reader and writer of record files, which hold big-endian UTF-16 lines with
 * "[name]value" items between a begin and an end line. Reading goes from OpenForRead to
 * ReadRecord, which loads one record, and then to the item calls that move a cursor within it.
 * Writing goes from OpenForWrite through begin, items and end to CloseWrite, which puts the new
 * file in place. The tests build files byte by byte or read them back, so the format is checked
 * apart from the class's own round trip.
 */
#include "foundation/record_manager.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

// The text as big-endian UTF-16 bytes.
std::string BigEndian(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text) {
        // The high byte goes first whatever the machine's own byte order: U+00E9 becomes 00 E9. A
        // character outside the basic plane is simply two units, four bytes.
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

CWideString W(const char16_t* text) { return CWideString(text); }

}  // namespace

TEST(RecordManagerTest, ParsesItemsAsTheFormatSays)
{
    TempFolder t;
    // Of the lines in the first record, three count as items: a, b and c. Leading blanks before a
    // bracket are skipped and the first closing bracket ends the name, so b holds "x]y". Dropped
    // are "[d]" with no value, "[]1" with no name, "a1" with no bracket and "[e1" with no closing
    // one.
    WriteTextFile(t / "r.pref", BigEndian(u"ignored line\n[begin record]\n[a]1\n[b]x]y\n  [c]3\n[d]\n[]1\na1\n[e1\n"
                                          u"[end record]\n[begin record] \n[begin record]\r\n[end record]\n"
                                          u"[begin record]\n[z]last\n[end record]\n"));
    CRecordManager records(CWideString((t / "r.pref").c_str()));
    ASSERT_TRUE(records.OpenForRead());
    ASSERT_TRUE(records.ReadRecord());
    EXPECT_EQ(records.GetItemCount(), 3);
    EXPECT_TRUE(records.FindItem(W(u"b")));
    EXPECT_EQ(records.GetValue(), W(u"x]y"));
    EXPECT_TRUE(records.FindItem(W(u"c")));
    EXPECT_EQ(records.GetValue(), W(u"3"));
    // A failed search also clears the current item: the value reads as empty and not as that of c,
    // found just before.
    EXPECT_FALSE(records.FindItem(W(u"d")));
    EXPECT_EQ(records.GetValue(), CWideString());
    ASSERT_TRUE(records.FirstItem());
    EXPECT_EQ(records.GetName(), W(u"a"));
    EXPECT_EQ(records.GetValue(), W(u"1"));
    EXPECT_TRUE(records.NextItem());
    EXPECT_TRUE(records.NextItem());
    // Three items allow two steps from the first; the third step reports the end.
    EXPECT_FALSE(records.NextItem());

    // The begin line followed by a blank or a carriage return starts no record.
    ASSERT_TRUE(records.ReadRecord());
    EXPECT_EQ(records.GetItemCount(), 1);
    // No FirstItem or FindItem is needed here, since reading a record leaves the cursor on its
    // first item.
    EXPECT_EQ(records.GetName(), W(u"z"));
    EXPECT_FALSE(records.ReadRecord());
    // A failed read leaves no items behind, so the previous record cannot be mistaken for a new
    // one.
    EXPECT_EQ(records.GetItemCount(), 0);
    // The malformed lines above are skipped without being counted as damage.
    EXPECT_FALSE(records.HasDamage());
}

TEST(RecordManagerTest, WritesBigEndianLinesAndReadsThemBack)
{
    TempFolder t;
    CRecordManager records(CWideString((t / "w.pref").c_str()));
    ASSERT_TRUE(records.OpenForWrite());
    records.WriteBeginRecord();
    EXPECT_TRUE(records.WriteItem(W(u"n"), W(u"v")));
    EXPECT_TRUE(records.WriteItem(W(u"crate"), W(u"Caf\u00e9 \u266b")));
    // Refused because the text could not be read back as written: a closing bracket would end the
    // name early, a line feed would split the item in two, and an item with an empty value is
    // dropped by the reader.
    EXPECT_FALSE(records.WriteItem(W(u"a]b"), W(u"v")));
    EXPECT_FALSE(records.WriteItem(W(u"n"), W(u"line\nfeed")));
    EXPECT_FALSE(records.WriteItem(W(u"empty"), CWideString()));
    records.WriteEndRecord();
    ASSERT_TRUE(records.CloseWrite());
    std::string bytes = ReadTextFile(t / "w.pref");
    // The begin line has 14 characters and a line feed, so 15 units of two bytes make 30.
    EXPECT_EQ(bytes.substr(0, 30), BigEndian(u"[begin record]\n"));
    // The line "[n]v" with its line feed is 5 units, 10 bytes. The length is passed explicitly
    // because the literal starts with a zero byte.
    EXPECT_EQ(bytes.substr(30, 10), std::string("\x00\x5B\x00\x6E\x00\x5D\x00\x76\x00\x0A", 10));
    ASSERT_TRUE(records.OpenForRead());
    ASSERT_TRUE(records.ReadRecord());
    EXPECT_TRUE(records.FindItem(W(u"crate")));
    EXPECT_EQ(records.GetValue(), W(u"Caf\u00e9 \u266b"));
    // Two items and not five: the refused ones left nothing in the file.
    EXPECT_EQ(records.GetItemCount(), 2);

    // A manager that was not opened must tolerate these calls and report failure where they return
    // a result.
    CRecordManager closed;
    closed.WriteBeginRecord();
    EXPECT_FALSE(closed.WriteItem(W(u"n"), W(u"v")));
    EXPECT_FALSE(closed.ReadRecord());
}

// Damage: a record without its end line yields nothing; an over-long line is dropped whole instead
// of being read as a second line; the items around it survive.
TEST(RecordManagerTest, DamagedFilesYieldNoGarbage)
{
    TempFolder t;
    std::u16string longValue(3000, u'x');
    // Puts something that looks like an item deep inside the long value, replacing 8 characters by
    // 8 so that the length stays 3000. A reader that cut the line into pieces could take the tail
    // for an item of its own.
    longValue.replace(2500, 8, u"[evil]go");
    WriteTextFile(t / "d.pref", BigEndian(u"[begin record]\n[a]1\n[long]" + longValue +
                                          u"\n[b]2\n[end record]\n"
                                          u"[begin record]\n[c]3\n"));
    CRecordManager records(CWideString((t / "d.pref").c_str()));
    ASSERT_TRUE(records.OpenForRead());
    ASSERT_TRUE(records.ReadRecord());
    // Items a and b remain from the first record; the long line between them is dropped and
    // reported as damage.
    EXPECT_EQ(records.GetItemCount(), 2);
    EXPECT_TRUE(records.FindItem(W(u"b")));
    EXPECT_FALSE(records.FindItem(W(u"evil")));
    EXPECT_TRUE(records.HasDamage());
    // The second record runs into the end of the file without its end line, so its item c is not
    // handed out.
    EXPECT_FALSE(records.ReadRecord());
    EXPECT_EQ(records.GetItemCount(), 0);

    CRecordManager missing(CWideString((t / "none").c_str()));
    EXPECT_FALSE(missing.OpenForRead());
    EXPECT_FALSE(missing.ReadRecord());
}

// A file being rewritten keeps its earlier records until the new ones are complete: a write that is
// abandoned (the program ends or fails half-way) leaves it as it was, and no temporary behind.
TEST(RecordManagerTest, RewriteReplacesTheFileOnlyWhenComplete)
{
    TempFolder t;
    const CWideString path((t / "layout.pref").c_str());
    auto write = [&](CRecordManager* file, const char16_t* value) {
        file->WriteBeginRecord();
        file->WriteItem(W(u"name"), W(value));
        file->WriteEndRecord();
    };
    // Opens the path with a separate manager, so it sees what another reader would see at that
    // moment. A failure at any step gives "(none)", which would also expose an emptied or missing
    // file.
    auto readBack = [&]() {
        CRecordManager reader(path);
        if (!reader.OpenForRead() || !reader.ReadRecord() || !reader.FindItem(W(u"name")))
            return CWideString(u"(none)");
        return reader.GetValue();
    };
    {
        CRecordManager file(path);
        ASSERT_TRUE(file.OpenForWrite());
        write(&file, u"first");
        ASSERT_TRUE(file.CloseWrite());
    }
    EXPECT_EQ(readBack(), W(u"first"));
    {
        // This writer goes out of scope without CloseWrite, which stands for a program that gives
        // up half-way. Its destructor has to discard the new records and the temporary file.
        CRecordManager file(path);
        ASSERT_TRUE(file.OpenForWrite());
        write(&file, u"second");
        EXPECT_EQ(readBack(), W(u"first"));  // not emptied while the new records are written
    }
    EXPECT_EQ(readBack(), W(u"first"));
    EXPECT_FALSE(Exists(t / "layout.pref.tmp"));

    // The abandoned attempt must not hinder a later one. This writer is still alive during the
    // last checks, so it is CloseWrite and not the destructor that replaces the file and clears
    // the temporary.
    CRecordManager file(path);
    ASSERT_TRUE(file.OpenForWrite());
    write(&file, u"third");
    ASSERT_TRUE(file.CloseWrite());
    EXPECT_EQ(readBack(), W(u"third"));
    EXPECT_FALSE(Exists(t / "layout.pref.tmp"));
}
