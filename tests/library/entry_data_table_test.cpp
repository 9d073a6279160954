/*
 * Checks how column tables keep widths, order and sort state, how that layout goes through a
 * record file and back, and how a song column turns an old column name into a field and its text.
 * A new track list asks for its starting columns through the global message dispatcher, so one
 * test installs its own dispatcher and answers as the main list. The layout tests write one record
 * into a temporary folder and load it into a fresh table. Columns are compared by id and in order,
 * since position matters to loading, copying and the special sort click.
 */
#include "library/entry_data_table.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library_test_support.h"
#include "metadata/entry_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> Ids(CEntryDataTable& table)
{
    // The list keeps the cursor that First and Next move, so the lock is held for the whole walk
    // and released before the ids are returned.
    std::vector<int> ids;
    CContainerList* columns = table.GetColumns();
    columns->Lock();
    for (void* item = columns->First(); item; item = columns->Next())
        ids.push_back(static_cast<CEntryDataColumn*>(item)->GetId());
    columns->Unlock();
    return ids;
}

TEST(EntryDataTableTest, WidthRules)
{
    CEntryDataTable table;
    table.AddColumnWithWidth(kFieldArtist, 250, false);
    EXPECT_EQ(table.GetColumnWidth(kFieldArtist), 2);  // capped by the fit width until the screen measures
    // With true the width counts as set: 300 is taken in full and the fit width moves to 301,
    // whereas the false above left 250 capped at 2.
    table.AddColumnWithWidth(kFieldAlbum, 300, true);
    EXPECT_EQ(table.GetColumnWidth(kFieldAlbum), 300);
    CEntryDataColumn* album = table.GetColumn(kFieldAlbum);
    EXPECT_EQ(album->GetFitWidth(), 301);
    EXPECT_TRUE(album->IsWidthSet());
    album->SetMinWidth(40);
    table.SetColumnWidth(kFieldAlbum, 10, true);
    EXPECT_EQ(table.GetColumnWidth(kFieldAlbum), 40);
    table.SetColumnWidth(kFieldAlbum, 0, true);
    EXPECT_EQ(table.GetColumnWidth(kFieldAlbum), 40);  // back to its fit width, raised to the minimum
    EXPECT_FALSE(album->IsWidthSet());
    // Genre was never added, and a missing column reports width 0 rather than failing.
    EXPECT_EQ(table.GetColumnWidth(kFieldGenre), 0);
}

TEST(EntryDataTableTest, SortClicksKeepEachColumnsDirection)
{
    CEntryDataTable table;
    // The order matters to the 70 cases below: album is the fifth column and genre the sixth.
    for (int id : {kFieldStatus, kFieldLabelColor, kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre, kFieldBPM})
        table.AddColumn(id);
    // The first click selects artist and the second reverses it. Clicking title then starts
    // forward, and coming back to artist selects it without toggling, so it is still reversed.
    table.ClickSortColumn(kFieldArtist);
    table.ClickSortColumn(kFieldArtist);
    EXPECT_TRUE(table.IsSortReversed());
    table.ClickSortColumn(kFieldTitle);
    EXPECT_EQ(table.GetSortColumn(), kFieldTitle);
    EXPECT_FALSE(table.IsSortReversed());
    table.ClickSortColumn(kFieldArtist);
    EXPECT_TRUE(table.IsSortReversed());  // its own direction, kept

    // 70 advances within the first five columns, else goes to the third; it never toggles.
    struct Case {
        int from;
        int expected;
    };
    // Status is first, so 70 moves to the second column; album, the fifth, still advances to
    // genre. Genre and BPM lie past the fifth, and 0 is no column, so these go to title, the
    // third.
    const Case cases[] = {{kFieldStatus, kFieldLabelColor},
                          {kFieldAlbum, kFieldGenre},
                          {kFieldGenre, kFieldTitle},
                          {kFieldBPM, kFieldTitle},
                          {0, kFieldTitle}};
    for (const Case& c : cases) {
        table.SetSortColumn(c.from);
        table.ClickSortColumn(70);
        EXPECT_EQ(table.GetSortColumn(), c.expected) << c.from;
    }
}

// A main track list that answers kGetDefaultColumns, and a listener for removed columns.
struct MainList : CMessageReceiver {
    // While this is null kGetDefaultColumns goes unanswered, and a new table falls back on its
    // built-in columns.
    CSongEntryDataTable* table = nullptr;
    std::vector<int> deleted;
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kDeletingEntryDataTableColumn) {
            // The count is read during the message, because the column may be gone once the
            // removal returns.
            deleted.push_back(reinterpret_cast<CEntryDataColumn*>(value)->GetRefCount());
            return true;
        }
        if (message != kGetDefaultColumns || !table)
            return false;
        auto* list = reinterpret_cast<CContainerList*>(value);
        for (void* item = table->GetColumns()->First(); item; item = table->GetColumns()->Next()) {
            // The list holds bare pointers, so each column handed over gets a reference of its own
            // for its new holder.
            static_cast<CEntryDataColumn*>(item)->AddRef();
            list->AddTail(item);
        }
        return true;
    }
};

TEST(EntryDataTableTest, NewTrackListsCopyTheMainList)
{
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = gMessageDispatcher;
    // The tables send through this global, so it must be replaced before the first one is built.
    // The inner block destroys both tables before the old dispatcher returns.
    gMessageDispatcher = &dispatcher;
    MainList main;
    dispatcher.Register(kGetDefaultColumns, &main);
    dispatcher.Register(kDeletingEntryDataTableColumn, &main);
    {
        CSongEntryDataTable library(0);
        EXPECT_EQ(Ids(library), (std::vector<int>{kFieldStatus, kFieldLabelColor, kFieldTitle}));
        library.AddColumn(kFieldArtist);
        library.AddColumn(kFieldKey);
        // Key lands right after label colour, giving status, label colour, key, title, artist. The
        // crate below repeats that order with column 34 put in before key.
        library.MoveColumn(kFieldKey, kFieldLabelColor);
        library.SetSortColumn(kFieldArtist);
        library.ToggleSortDirection();
        main.table = &library;

        CSongEntryDataTable crate(2);
        EXPECT_EQ(Ids(crate),
                  (std::vector<int>{kFieldStatus, kFieldLabelColor, 34, kFieldKey, kFieldTitle, kFieldArtist}));
        EXPECT_EQ(crate.GetSortColumn(), kFieldArtist);
        // The sort column is copied from the main list but its reversed direction is not.
        EXPECT_FALSE(crate.IsSortReversed());
        main.table = nullptr;

        // The column is still alive (its one reference) when the screens hear of its removal.
        crate.RemoveColumn(kFieldKey);
        ASSERT_EQ(main.deleted.size(), 1u);
        EXPECT_GE(main.deleted[0], 1);
        // Clearing the flag first shows that removing all columns does not set it again.
        crate.SetModified(false);
        crate.RemoveAllColumns();
        EXPECT_FALSE(crate.IsModified());
    }
    gMessageDispatcher = saved;
}

class LayoutFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/nuvio-layout-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/window.pref";
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so the file goes first.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // One record: the name item, then the given items.
    void Write(const std::vector<std::pair<std::u16string, std::u16string>>& items)
    {
        CRecordManager file{CWideString(path.c_str())};
        ASSERT_TRUE(file.OpenForWrite());
        file.WriteBeginRecord();
        file.WriteItem(CWideString(u"name"), CWideString(u"Main"));
        for (const auto& [name, value] : items)
            file.WriteItem(CWideString(name.c_str()), CWideString(value.c_str()));
        file.WriteEndRecord();
        ASSERT_TRUE(file.CloseWrite());
    }
    // ReadRecord has to come before LoadLayout, which takes its items from the record just read. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void Load(CEntryDataTable& table)
    {
        CRecordManager file{CWideString(path.c_str())};
        ASSERT_TRUE(file.OpenForRead());
        ASSERT_TRUE(file.ReadRecord());
        table.LoadLayout(&file);
    }
    std::string dir, path;
};

TEST_F(LayoutFileTest, SavedLayoutReadsBack)
{
    CSongEntryDataTable table(0);
    table.AddColumnWithWidth(kFieldArtist, 0, false);
    table.SetColumnWidth(kFieldTitle, 250, true);
    table.SetSortColumn(kFieldArtist);
    table.ToggleSortDirection();
    CContainerList items;
    table.SaveLayout(&items);
    std::vector<std::pair<std::u16string, std::u16string>> written;
    for (void* item = items.First(); item; item = items.Next()) {
        auto* record = static_cast<CRecordItem*>(item);
        written.emplace_back(record->GetName().GetString(), record->GetValue().GetString());
        // SaveLayout hands over newly made items, and the caller deletes them.
        delete record;
    }
    // A reversed sort is saved as "rsort", and a width that was not set as 0. Status and label
    // colour are not written, yet the loaded table has them in front.
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"rsort", u"artist"}, {u"song", u"250"}, {u"artist", u"0"}};
    EXPECT_EQ(written, expected);

    Write(written);
    CSongEntryDataTable loaded(0);
    Load(loaded);
    EXPECT_EQ(Ids(loaded), (std::vector<int>{kFieldStatus, kFieldLabelColor, kFieldTitle, kFieldArtist}));
    EXPECT_EQ(loaded.GetSortColumn(), kFieldArtist);
    EXPECT_TRUE(loaded.IsSortReversed());
    EXPECT_EQ(loaded.GetColumnWidth(kFieldTitle), 250);
    EXPECT_TRUE(loaded.IsModified());
    EXPECT_EQ(loaded.GetSavedColumns()->GetCount(), 4);
}

TEST_F(LayoutFileTest, UnknownNamesAreSkippedAndABadSortPicksSong)
{
    // Columns follow the file's order, so album comes before song. A width that is no number still
    // adds its column.
    Write({{u"album", u"80"}, {u"no such field", u"5"}, {u"song", u"x"}, {u"sort", u"nothing"}});
    CSongEntryDataTable table(0);
    Load(table);
    EXPECT_EQ(Ids(table), (std::vector<int>{kFieldStatus, kFieldLabelColor, kFieldAlbum, kFieldTitle}));
    EXPECT_EQ(table.GetSortColumn(), kFieldTitle);
    EXPECT_FALSE(table.IsSortReversed());
    EXPECT_EQ(table.GetColumnWidth(kFieldAlbum), 80);
    // 0 means no such field, so the record's own name item cannot become a column.
    EXPECT_EQ(FindEntryFieldByName(u"name"), 0);
    EXPECT_EQ(FindEntryFieldByName(u"bpm"), 15);
}

char16_t* KeyText()
{
    auto* text = new char16_t[3]{u'A', u'm', 0};
    return text;
}

TEST(SongColumnTest, LegacyNamesAndWidths)
{
    CSongColumn column(100, 20);
    // Names are case-sensitive: "key" is legacy column 25 and "Key" is 26.
    column.SetName(CWideString(u"key"));
    EXPECT_EQ(column.GetLegacyId(), 25);
    EXPECT_EQ(column.GetFieldId(), 51);
    column.SetName(CWideString(u"Key"));
    EXPECT_EQ(column.GetLegacyId(), 26);
    EXPECT_EQ(std::u16string(CSongColumn::GetLegacyColumnName(23)), u"");
    // Each legacy column shows the text of its field; "bpm" shows the decimal BPM (field 16).
    CSongEntry entry;
    CLibTestSong* song = new CLibTestSong(u"/m/Folder/file.mp3");
    entry.SetSong(song);
    song->SetBPM(128.0);
    song->SetKey(KeyText());
    struct Case {
        const char16_t* name;
        const char16_t* expected;
    };
    const Case cases[] = {{u"filename", u"file.mp3"}, {u"key", u"Am"}, {u"bpm", song->GetText(kFieldBPM)}};
    for (const Case& c : cases) {
        column.SetName(CWideString(c.name));
        ASSERT_NE(column.GetValueFunction(), nullptr);
        EXPECT_EQ(std::u16string(column.GetValueFunction()(&entry)), std::u16string(c.expected));
    }
    // Status has no text to show, so callers must check for a null function before calling it.
    column.SetName(CWideString(u"status"));
    EXPECT_EQ(column.GetValueFunction(), nullptr);
    column.SetName(CWideString(u"key"));

    // 200 exceeds the fit width of 60, so it is capped there and the column stays automatic; 30 is
    // below it, so it is taken as a chosen width.
    column.GrowFitWidth(60);
    column.SetWidth(200);
    EXPECT_EQ(column.GetWidth(), 60);
    EXPECT_TRUE(column.IsAutomatic());
    column.SetWidth(30);
    EXPECT_FALSE(column.IsAutomatic());
    EXPECT_EQ(column.GetWidth(), 30);
}

}  // namespace
