#include "library/song_entry.h"

#include "library_test_support.h"
#include "tests/support/null_hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SongEntryTest, FieldsGoToTheSongExceptThePlaceInTheList)
{
    SongPool pool;
    CLibTestSong* song = pool.Make(u"/m/a.mp3");
    CSongEntry first, second;
    first.SetSong(song);
    second.SetSong(song);
    first.SetText(kFieldArtist, u"x", false);
    EXPECT_EQ(std::u16string(second.GetText(kFieldArtist)), u"x");
    EXPECT_EQ(std::u16string(song->GetText(kFieldArtist)), u"x");

    first.SetPosition(5);
    EXPECT_EQ(std::u16string(first.GetText(kFieldEntryPosition)), u"5");
    EXPECT_EQ(second.GetText(kFieldEntryPosition), nullptr);
    EXPECT_EQ(song->GetText(kFieldEntryPosition), nullptr);
    EXPECT_EQ(first.GetPosition(), 5);
    EXPECT_EQ(second.GetPosition(), 0);
}

// The integer value of each kind of field, taken from the song for its fields and from the entry for
// its place in the list; a song's cached text is dropped so a value stored underneath shows.
TEST(SongEntryTest, IntegerValuesOfEveryKindOfField)
{
    SongPool pool;
    CLibTestSong* song = pool.Make(u"/m/a.mp3");
    CSongEntry entry, songless;
    entry.SetSong(song);
    const double bpm = 127.6;
    const float percent = 42.9f;
    const uint8_t flag = 1;
    entry.SetStoredText(kFieldBPMRounded, u"128");
    song->SetData(kFieldBPM, &bpm, false);
    song->SetData(kFieldPercentPlayed, &percent, false);
    song->SetData(39, &flag, false);
    entry.SetText(kFieldTitle, u"77", false);
    entry.SetPosition(9);
    const struct {
        int field;
        int value;
    } cases[] = {{kFieldBPMRounded, 128}, {kFieldBPM, 127},  {kFieldPercentPlayed, 42}, {39, 1},
                 {kFieldTitle, 0},        {kFieldArtist, 0}, {kFieldEntryPosition, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(entry.GetInt(c.field), c.value) << "field " << c.field;
        EXPECT_EQ(entry.GetSongInt(c.field), c.field == kFieldEntryPosition ? 0 : c.value) << "field " << c.field;
    }
    EXPECT_EQ(songless.GetSongInt(kFieldBPMRounded), 0);
    songless.SetStoredText(kFieldBPMRounded, u"90");
    EXPECT_EQ(songless.GetInt(kFieldBPMRounded), 90) << "an entry without a song keeps its own";

    // A value filled in underneath the cached text shows once the field is invalidated.
    EXPECT_EQ(std::u16string(entry.GetText(kFieldBPMRounded)), u"128");
    const int32_t faster = 130;
    song->FillData(kFieldBPMRounded, &faster);
    entry.InvalidateInt(kFieldBPMRounded);
    EXPECT_EQ(std::u16string(entry.GetText(kFieldBPMRounded)), u"130");
    EXPECT_EQ(entry.GetInt(kFieldBPMRounded), 130);
}

// A list measures its cells through the entry; the text is the song's, so a width measured before the
// song's text changed (a length read later, a title edited in another list) is measured again.
TEST(SongEntryTest, TextWidthsFollowTheSongsText)
{
    // Seven pixels a code unit.
    class Measure : public CNullMetadataHooks {
    public:
        int MeasureText(const char16_t* text) override { return int(std::u16string(text).size()) * 7; }
    } measure;
    ScopedMetadataHooks installed(&measure);
    SongPool pool;
    CLibTestSong* song = pool.Make(u"/m/w.mp3");
    song->SetText(kFieldLengthText, u"0:12", false);
    CSongEntry entry, other;
    entry.SetSong(song);
    other.SetSong(song);
    EXPECT_EQ(entry.GetTextWidth(kFieldLengthText), 4 * 7);
    song->SetText(kFieldLengthText, u"02:30.05", false);
    EXPECT_EQ(entry.GetTextWidth(kFieldLengthText), 8 * 7) << "the width of the song's old text";
    other.SetText(kFieldTitle, u"Edited", false);
    EXPECT_EQ(entry.GetTextWidth(kFieldTitle), 6 * 7);
    other.SetText(kFieldTitle, u"Edited Again", false);
    EXPECT_EQ(entry.GetTextWidth(kFieldTitle), 12 * 7);
    // The place in the list is the entry's own.
    entry.SetPosition(12345);
    EXPECT_EQ(entry.GetTextWidth(kFieldEntryPosition), 5 * 7);
    entry.SetPosition(7);
    EXPECT_EQ(entry.GetTextWidth(kFieldEntryPosition), 1 * 7);
}

TEST(SongEntryTest, AnEntryWithoutSongAnswersItsOwnFields)
{
    CSongEntry entry;
    entry.SetText(kFieldTitle, u"own", false);
    EXPECT_EQ(std::u16string(entry.GetText(kFieldTitle)), u"own");
    EXPECT_EQ(entry.GetSharedEntry(), nullptr);
    EXPECT_EQ(GetTitleText(&entry), nullptr);
}

TEST(SongEntryTest, TheEntryHoldsItsSongAlive)
{
    auto* song = new CLibTestSong(u"/m/b.mp3");
    auto* entry = new CSongEntry;
    entry->SetSong(song);
    EXPECT_EQ(song->GetRefCount(), 1);
    song->AddRef();
    delete entry;
    EXPECT_EQ(song->GetRefCount(), 1);
    song->Release();
}

TEST(SongEntrySelectionTest, SelectsByKeyAndKnowsWhichObject)
{
    CSongEntry original, copy, other;
    copy.SetKey(original.GetKey());
    EXPECT_NE(std::u16string(original.GetKey()), std::u16string(other.GetKey()));

    CSongEntrySelection selection;
    EXPECT_TRUE(selection.Select(&copy));
    EXPECT_FALSE(selection.Select(&original));  // its key is there already
    EXPECT_TRUE(selection.IsSelected(&copy));
    EXPECT_FALSE(selection.IsSelected(&original));
    EXPECT_EQ(selection.Find(original.GetKey()), &copy);
    selection.Toggle(&original);  // removes the key's item
    EXPECT_EQ(selection.GetCount(), 0);
    selection.Toggle(&other);
    EXPECT_TRUE(selection.IsSelected(&other));
}

}  // namespace
