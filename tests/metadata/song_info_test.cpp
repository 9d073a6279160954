/*
 * Checks one song record through its methods: paths, tag fields, status bits, cue points and
 * loops, gain, beat grid, linked parts and use counts. Values go in through setters or the
 * loader's fill methods and are read back as text, as raw field bytes or as a whole serialised
 * record. Where a change must reach the rest of the program, the tests on the fixture look in
 * ServiceLog for what was posted, sent or queued for tag writing. Texts for the setters that keep
 * their argument are heap copies from Dup, which the tests do not delete.
 */
#include "tests/support/null_hooks.h"
#include "metadata/song_info.h"

#include "metadata/beat_grid_holder.h"
#include "metadata/songs_in_use.h"
#include "metadata/song_entry_data.h"
#include "metadata/song_frame_index.h"
#include "metadata/song_overview.h"
#include "song_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives a null text its own visible value, so that null and empty compare as different and no
// string is built from a null pointer.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Makes a heap copy with its terminator, two bytes a unit. The text must not be null, and the
// array passes to the setter that receives it.
char16_t* Dup(const char16_t* t)
{
    size_t n = std::char_traits<char16_t>::length(t);
    char16_t* c = new char16_t[n + 1];
    memcpy(c, t, (n + 1) * 2);
    return c;
}

// Reads a field's eight bytes as a double. An absent field reads as -1, which keeps it apart from
// a stored 0.
double Decimal(CEntry& e, int id)
{
    const void* raw = e.GetRaw(id);
    double d = -1;
    if (raw)
        memcpy(&d, raw, 8);
    return d;
}

// The four-byte counterpart of Decimal, with the same -1 for an absent field.
int32_t Integer(CEntry& e, int id)
{
    const void* raw = e.GetRaw(id);
    int32_t v = -1;
    if (raw)
        memcpy(&v, raw, 4);
    return v;
}

class SongInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ServiceLog::Install(); }
    void TearDown() override { ServiceLog::Uninstall(); }
};

}  // namespace

TEST_F(SongInfoTest, PathsAndHash)
{
    CLocalTestSong s(u"/Volumes/Disk/Music/A.mp3");
    EXPECT_EQ(Text(s.GetLocation()), u"/Volumes/Disk/Music");
    EXPECT_EQ(Text(s.GetFileName()), u"A.mp3");
    // Fields 2, 3 and 4 hold the full path, the folder and the file name; the search copy of a
    // field is in lower case.
    EXPECT_EQ(Text(s.GetText(4)), u"A.mp3");
    EXPECT_EQ(Text(s.GetSearchText(4)), u"a.mp3");
    EXPECT_EQ(Text(s.GetText(3)), u"/Volumes/Disk/Music");
    EXPECT_EQ(Text(s.GetText(2)), u"/Volumes/Disk/Music/A.mp3");
    EXPECT_EQ(Text(s.GetPath()), u"/Volumes/Disk/Music/A.mp3");
    EXPECT_EQ(s.GetPathHash(), HashSongPath(u"/Volumes/Disk/Music/A.mp3"));
    EXPECT_EQ(HashSongPath(u"A"), 0x041);
    // The order of the letters counts: 0x41 shifted left once is 0x82, and XORed with 0x42 that
    // gives 0x0C0.
    EXPECT_EQ(HashSongPath(u"AB"), 0x0C0);
    // A record that nobody has filled already has this value, kept as plain chars and therefore
    // read raw.
    EXPECT_STREQ(static_cast<const char*>(s.GetRaw(18)), "eng");
    s.SetPath(Dup(u"/m/Other/b.flac"));  // the drive is found for the new path
    EXPECT_EQ(Text(s.GetFileName()), u"b.flac");
    EXPECT_EQ(s.GetDriveId(), 7);
    EXPECT_EQ(Text(s.GetDriveRoot()), u"/m/");
    EXPECT_EQ(s.GetPathHash(), HashSongPath(u"/m/Other/b.flac"));
    // The songs of a drive share one copy of its root, which stays valid after either goes.
    const char16_t* root;
    {
        CLocalTestSong other(u"/m/Another/c.mp3");
        root = other.GetDriveRoot();
        EXPECT_EQ(root, s.GetDriveRoot());
    }
    // Finding the drive again must give back the same shared copy, hence the comparison of
    // pointers and not of texts.
    s.UpdateDriveRoot();
    EXPECT_EQ(s.GetDriveRoot(), root);
    EXPECT_EQ(Text(root), u"/m/");
}

TEST_F(SongInfoTest, PathHelpers)
{
    EXPECT_EQ(GetFileNamePart(nullptr), nullptr);
    EXPECT_EQ(Text(GetFileNamePart(u"")), u"");
    EXPECT_EQ(Text(GetFileNamePart(u"x.mp3")), u"x.mp3");
    // Backslashes separate folders as well as slashes.
    EXPECT_EQ(Text(GetFileNamePart(u"a\\b\\c.mp3")), u"c.mp3");
    struct Case {
        const char16_t* path;
        bool visible;
    };
    for (const Case& c : {Case{u"/x/.hidden.mp3", false}, Case{u".a", false}, Case{u"/x/a.mp3", true}}) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(IsVisibleFilePath(c.path), c.visible);
    }
    struct Folder {
        const char16_t* path;
        const char16_t* folder;
    };
    // The path is cut at its last separator. With none, or with the only one at the start, no
    // folder is left and the answer is null, not an empty text.
    for (const Folder& c : {Folder{u"/a/b.mp3", u"/a"}, Folder{u"/b.mp3", nullptr}, Folder{u"b", nullptr},
                            Folder{u"ab", nullptr}, Folder{u"a/b/", u"a/b"}}) {
        char16_t* folder = GetFolderPart(c.path);
        EXPECT_EQ(Text(folder), Text(c.folder));
        // The caller owns the returned array; deleting the null answer does nothing.
        delete[] folder;
    }
}

TEST_F(SongInfoTest, TitleFromFileName)
{
    struct Case {
        const char16_t* path;
        const char16_t* title;
        const char16_t* expected;
    };
    // A title of spaces alone counts as missing and is replaced, while one with leading spaces
    // before a letter is kept as it is. Extensions of three and four letters are cut off.
    const Case cases[] = {
        {u"/m/track.flac", nullptr, u"track"}, {u"/m/track.mp3", nullptr, u"track"},
        {u"/m/a.b", nullptr, u"<null>"},       {u"/m/track.mp3", u"  x", u"  x"},
        {u"/m/track.mp3", u"   ", u"track"},   {u"/m/noextension", nullptr, u"noextension"},
    };
    for (const Case& c : cases) {
        CLocalTestSong s(c.path);
        if (c.title)
            s.SetTitle(Dup(c.title));
        s.SetTitleFromFileName();
        EXPECT_EQ(Text(s.GetText(6)), c.expected);
    }
}

// Length texts round to hundredths before minutes and seconds split, so no song reads "00:60.00".
TEST(SongLengthText, RoundsBeforeItSplitsMinutes)
{
    // 59.999 seconds round to 6000 hundredths, which split into one minute and nothing over;
    // splitting first would leave 60.00 seconds. Minutes run on past 59 without hours, so 6000
    // seconds read 100:00.00, and negative or NaN lengths read as zero.
    const struct {
        double seconds;
        const char16_t* text;
    } cases[] = {
        {0.0, u"00:00.00"},     {12.04, u"00:12.04"},   {59.994, u"00:59.99"},
        {59.999, u"01:00.00"},  {179.996, u"03:00.00"}, {3599.999, u"60:00.00"},
        {6000.0, u"100:00.00"}, {-1.0, u"00:00.00"},    {std::nan(""), u"00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SongLengthText(c.seconds), std::u16string(c.text)) << c.seconds;
}

TEST_F(SongInfoTest, BPMFields)
{
    CLocalTestSong s(u"/m/a.mp3");
    // One text feeds two fields: the decimal in 16 and the whole number in 15, where 127.6 becomes
    // 128.
    s.SetBPMText(Dup(u"127.6"));
    EXPECT_DOUBLE_EQ(Decimal(s, 16), 127.6);
    EXPECT_EQ(Integer(s, 15), 128);
    EXPECT_DOUBLE_EQ(s.GetBPM(), 127.6);
    // A null text stores zeros and does not remove the fields, since Decimal and Integer would
    // answer -1 for absent ones.
    s.SetBPMText(nullptr);
    EXPECT_DOUBLE_EQ(Decimal(s, 16), 0.0);
    EXPECT_EQ(Integer(s, 15), 0);
    EXPECT_EQ(s.GetBPM(), 0.0);
    s.SetBPM(128.0);
    EXPECT_EQ(Text(s.GetText(16)), u"128.00");
    EXPECT_EQ(Text(s.GetText(15)), u"128");
}

namespace {

// Serialises in two passes: the first, without a buffer, only asks for the size, and the second
// fills a vector of that size.
std::vector<uint8_t> Serialised(CEntry& e)
{
    int size = 0;
    if (!e.Serialize(nullptr, &size, false))
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    e.Serialize(bytes.data(), &size, false);
    return bytes;
}

// Sends a text to the setter for its field, as a heap copy the setter takes over. The function has
// to return void because FAIL returns from it without a value.
void SetThroughSetter(CSongInfo& s, int id, const char16_t* text)
{
    char16_t* owned = text ? Dup(text) : nullptr;
    switch (id) {
    case kFieldTitle:
        return s.SetTitle(owned);
    case kFieldArtist:
        return s.SetArtist(owned);
    case kFieldKey:
        return s.SetKey(owned);
    case kFieldBPM:
        return s.SetBPMText(owned);
    default:
        FAIL() << "no setter for " << id;
    }
}

}  // namespace

// A loader fills a new record without the setters' locks: the record must come out exactly as the
// setters leave it, search copies included, also when a field is filled again.
TEST_F(SongInfoTest, FilledFieldsMatchTheSetters)
{
    // The count lets a fill receive only part of a text, or one with a null in the middle, which a
    // terminated string cannot express.
    struct Case {
        int id;
        const char16_t* text;
        int units;  // of `text` given to the fill; -1 for all
    };
    // In the rows with halves, 126.5 rounds to 126 and 127.5 to 128. The row with 9 units runs
    // past the inner null, so the fill must stop at "cut"; the row with 4 units must store "Long"
    // and nothing after it.
    const Case cases[] = {
        {kFieldTitle, u"Mixed Case", -1},
        {kFieldTitle, u"lower only", -1},
        {kFieldTitle, u"", -1},
        {kFieldTitle, nullptr, 0},
        {kFieldTitle, u"\u00C9t\u00C9", -1},
        {kFieldTitle, u"cut\0Rest", 9},
        {kFieldTitle, u"Longer than eight units of text", 4},
        {kFieldArtist, u"ab", -1},
        {kFieldKey, u"Am", -1},
        {kFieldBPM, u"127.6", -1},
        {kFieldBPM, u"1.2E2", -1},
        {kFieldBPM, u"", -1},
        {kFieldBPM, nullptr, 0},
        {kFieldBPM, u"0", -1},
        // Read and rounded as the setter's text reader and printing do: halves to even, and the
        // texts outside plain digits and one point.
        {kFieldBPM, u"126.5", -1},
        {kFieldBPM, u"127.5", -1},
        {kFieldBPM, u"0.1", -1},
        {kFieldBPM, u"128.005", -1},
        {kFieldBPM, u"5.", -1},
        {kFieldBPM, u".5", -1},
        {kFieldBPM, u"999999999999999", -1},
        {kFieldBPM, u"1234567890123.456", -1},
        {kFieldBPM, u"3000000000.5", -1},
        {kFieldBPM, u"1.2.3", -1},
    };
    for (const Case& c : cases) {
        const std::u16string shown = c.text ? std::u16string(c.text) : u"<null>";
        SCOPED_TRACE(std::to_string(c.id) + " " + std::string(shown.begin(), shown.end()));
        // The rows with a null text carry the count 0, so the length is never taken of a null
        // pointer.
        const int units = c.units >= 0 ? c.units : int(std::char_traits<char16_t>::length(c.text));
        const std::u16string given = c.text ? std::u16string(c.text, size_t(units)) : u"";
        // Each case runs on a fresh record and over an earlier text, once with capitals and once
        // already in lower case, so that a refill has to replace either kind of search copy.
        for (const char16_t* before : {static_cast<const char16_t*>(nullptr), u"Was Here", u"was here"}) {
            CLocalTestSong set(u"/m/A Folder/Some File.mp3");
            CLocalTestSong filled(u"/m/A Folder/Some File.mp3");
            if (before) {
                SetThroughSetter(set, c.id, before);
                filled.FillText(c.id, before, int(std::char_traits<char16_t>::length(before)));
            }
            // The setter takes a terminated text, so its copy ends at the first null of the given
            // units, while the fill gets the units uncut with their count.
            SetThroughSetter(set, c.id, c.text ? std::u16string(given.c_str()).c_str() : nullptr);
            filled.FillText(c.id, c.text ? given.data() : nullptr, units);
            // Equal bytes show that the fill left the same fields with the same values, including
            // ones it must not have touched.
            EXPECT_EQ(Serialised(filled), Serialised(set));
            // The rounded BPM is compared for every case because setting the BPM text writes that
            // field as well.
            for (int id : {c.id, int(kFieldBPMRounded)})
                EXPECT_EQ(Text(filled.GetSearchText(id)), Text(set.GetSearchText(id)));
            EXPECT_EQ(filled.GetBPM(), set.GetBPM());
        }
    }
    // A new record's path is stored as SetPath stores it.
    CLocalTestSong made(u"/m/Some Folder/Track One.mp3");
    // One record gets the path in its constructor, the other replaces a different path, so
    // anything left over from the old path would show.
    CLocalTestSong moved(u"/elsewhere/x.mp3");
    moved.SetPath(Dup(u"/m/Some Folder/Track One.mp3"));
    EXPECT_EQ(Serialised(made), Serialised(moved));
    for (int id : {int(kFieldFullPath), int(kFieldLocation), int(kFieldFileName)})
        EXPECT_EQ(Text(made.GetSearchText(id)), Text(moved.GetSearchText(id)));
    EXPECT_EQ(made.GetPathHash(), moved.GetPathHash());
}

// The numbers and flags a loader fills end as their setters leave them, also over earlier values.
TEST_F(SongInfoTest, FilledNumbersAndFlagsMatchTheSetters)
{
    struct Case {
        int id;
        int32_t value;
    };
    // The track numbers 0 and -3 are here because the setter may leave the field alone for a
    // number that is not positive; the fill has to end the same way.
    const Case cases[] = {
        {kFieldDateAdded, 1600000000}, {kFieldTrackNumber, 7},       {kFieldTrackNumber, 0}, {kFieldTrackNumber, -3},
        {kFieldLabelColor, 0x123456},  {kFieldLabelColor, 0xFFFFFF}, {kFieldByteSize, 4096},
    };
    for (const Case& c : cases)
        for (bool twice : {false, true}) {
            SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value) + (twice ? " twice" : ""));
            CLocalTestSong set(u"/m/a.mp3");
            CLocalTestSong filled(u"/m/a.mp3");
            // Counts down, so a run of two writes 5 first and the case's value last. Both records
            // go through the same sequence.
            for (int n = twice ? 2 : 1; n > 0; --n) {
                const int32_t value = n == 2 ? 5 : c.value;
                if (c.id == kFieldDateAdded)
                    set.SetDateAdded(value);
                else if (c.id == kFieldTrackNumber)
                    set.SetTrackNumber(value);
                else if (c.id == kFieldLabelColor)
                    set.SetLabelColor(uint32_t(value), false);
                else
                    set.SetData(c.id, &value, false);
                filled.FillNumber(c.id, value);
            }
            EXPECT_EQ(Serialised(filled), Serialised(set));
            EXPECT_EQ(filled.GetTrackNumber(), set.GetTrackNumber());
            EXPECT_EQ(filled.GetLabelColor(), set.GetLabelColor());
        }
    // Goes through the eight combinations of the three flags; bits 5, for example, is missing and
    // read-only but not from iTunes.
    for (int bits = 0; bits < 8; ++bits) {
        CLocalTestSong set(u"/m/a.mp3");
        CLocalTestSong filled(u"/m/a.mp3");
        // The video flag is set first on both records, so a fill that overwrote the whole status
        // and not just its own bit would be noticed.
        set.SetIsVideo(true);
        filled.SetIsVideo(true);
        set.SetMissing(bits & 1);
        set.SetFromiTunes(bits & 2);
        set.SetReadOnly(bits & 4);
        filled.FillMissing(bits & 1);
        filled.FillFromiTunes(bits & 2);
        filled.FillReadOnly(bits & 4);
        EXPECT_EQ(Serialised(filled), Serialised(set)) << bits;
        EXPECT_EQ(filled.IsMissing(), set.IsMissing());
        EXPECT_EQ(filled.IsFromiTunes(), set.IsFromiTunes());
        EXPECT_EQ(filled.IsReadOnly(), set.IsReadOnly());
    }
}

TEST_F(SongInfoTest, TrackNumberAndFlags)
{
    CLocalTestSong s(u"/m/a.mp3");
    s.SetTrackNumber(3);
    EXPECT_EQ(Integer(s, 26), 3);
    int32_t other = 9;
    // Puts 9 into the field behind the setter's back. It survives the two calls below only if
    // neither of them writes the field.
    s.SetData(26, &other, false);
    s.SetTrackNumber(3);  // unchanged: the field is not touched
    s.SetTrackNumber(0);
    EXPECT_EQ(Integer(s, 26), 9);
    s.SetFromiTunes(true);
    s.SetIsVideo(true);
    s.SetReadOnly(true);
    EXPECT_EQ(s.GetStatus(), 4 | 64 | 256);
    s.SetIsVideo(false);
    // Clearing the video flag takes away 64 and leaves the other two bits standing.
    EXPECT_EQ(s.GetStatus(), 4 | 256);
    s.SetPlayed(true);
    // WasPlayed remembers that the song was played once, even after the played flag is cleared.
    s.SetPlayed(false);
    EXPECT_TRUE(s.WasPlayed());
    EXPECT_FALSE(s.IsPlayed());
    s.SetAnalysisVersionText(u"3.7");
    // The major number sits above the low eight bits: 3.7 gives 3 * 256 + 7 = 775.
    EXPECT_EQ(s.GetAnalysisVersion(), (3 << 8) | 7);
    // A text without a point, or without digits after it, is not a version and leaves the earlier
    // one in place.
    s.SetAnalysisVersionText(u"4.");
    s.SetAnalysisVersionText(u"4");
    EXPECT_EQ(s.GetAnalysisVersion(), (3 << 8) | 7);
    s.SetCodecName(u"MPEG-4 Apple Lossless");
    EXPECT_EQ(s.GetCodecClass(), 0);
    s.SetCodecName(u"AAC");
    EXPECT_EQ(s.GetCodecClass(), 2);
    EXPECT_EQ(Text(s.GetArtMimeType()), u"");
    s.SetArtMimeType(u"image/png");
    s.SetArtFrameOffset(12);
    // Reading the tags anew first forgets the old picture, which leaves an empty type and the
    // offset -1.
    s.ReadTags();
    EXPECT_EQ(Text(s.GetArtMimeType()), u"");
    EXPECT_EQ(s.GetArtFrameOffset(), -1);
}

TEST_F(SongInfoTest, Gain)
{
    CLocalTestSong s(u"/m/a.mp3");
    s.SetGainDb(24.0);
    // 24 dB is a factor of 10 to the power 24/20, about 15.85. The 24.1 dB below would be about
    // 16.03, outside the tolerance, so it shows the limit at 24.
    EXPECT_NEAR(s.GetTrackGain(), 15.85, 0.01);
    EXPECT_NEAR(s.GetPlaybackGain(), 15.85, 0.01);
    s.SetGainDb(24.1);
    EXPECT_NEAR(s.GetTrackGain(), 15.85, 0.01);
    // Zero has no value in decibels, so it is ignored and the earlier gain stays.
    s.SetGain(0.0);
    EXPECT_NEAR(s.GetGainDb(), 24.0, 1e-9);
    // A zero automatic gain is stored as -0.001.
    s.SetAutoGain(0.0);
    EXPECT_DOUBLE_EQ(s.GetAutoGain(), -0.001);
    s.SetPlaybackGain(40.0);
    // The playback gain has no such upper limit when it is set directly.
    EXPECT_DOUBLE_EQ(s.GetPlaybackGain(), 40.0);
}

TEST_F(SongInfoTest, CuePoints)
{
    CLocalTestSong s(u"/m/a.mp3");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.AddCuePoint(1000 * i, 0, 1), i);
    // Adding takes the lowest free number and returns it.
    EXPECT_EQ(s.AddCuePoint(9000, 0, 1), 5);
    EXPECT_TRUE(s.GetCuePoint(5)->IsCueSet());
    EXPECT_EQ(s.GetCuePoint(32), nullptr);
    // Markers number the ten loops first and the cue points after them, so marker 15 is cue point
    // 5 and marker 3 is a loop.
    EXPECT_EQ(s.GetMarker(15), s.GetCuePoint(5));
    EXPECT_EQ(s.GetMarker(3)->GetKind(), CSongMarker::kLoop);
    // Fills the remaining 26 numbers, which with the six added above makes 32 changes. The refused
    // add that follows must neither post nor queue anything.
    for (int i = 6; i < 32; ++i)
        s.SetCuePoint(i, 0, 1, i);
    EXPECT_EQ(s.AddCuePoint(1, 0, 1), -1);
    // Each change queued a markers write and posted (never sent) the change.
    EXPECT_EQ(ServiceLog::Count(kSongMarkerChanged), 32);
    EXPECT_EQ(ServiceLog::SentCount(), 0u);
    EXPECT_EQ(ServiceLog::Get().queued.size(), 32u);
    EXPECT_EQ(ServiceLog::Get().queued[0].second, kTagWriteMarkers);

    CLocalTestSong t(u"/m/b.mp3");
    EXPECT_EQ(t.ReadNearestCuePoint(10).start, -1);       // no records made yet
    EXPECT_FALSE(t.FindNearestCuePoint(10)->IsCueSet());  // the spare record
    EXPECT_EQ(t.ReadNearestCuePoint(10).kind, CSongMarker::kUnset);
    t.SetCuePoint(1000, 0x102030, 1, 0);
    t.SetCuePoint(3000, 0x405060, 1, 1);
    // This one lies exactly at the position asked for below, so it would win at once if it were
    // considered.
    t.SetCuePoint(2000, 0, 1, 7);  // not a main cue point: never the nearest
    EXPECT_EQ(t.FindNearestCuePoint(2000), t.GetCuePoint(0));
    // From 2001 the distances are 1001 to the first cue point and 999 to the second.
    EXPECT_EQ(t.FindNearestCuePoint(2001), t.GetCuePoint(1));
    EXPECT_EQ(t.ReadNearestCuePoint(2000).start, 1000);  // a tie goes to the lower number
    EXPECT_EQ(t.ReadNearestCuePoint(2000).color, 0x102030u);
    EXPECT_EQ(t.ReadNearestCuePoint(2001).start, 3000);
    // A new colour changes only the colour of a set cue point.
    t.GetCuePoint(1)->SetLocked(true);
    EXPECT_TRUE(t.SetCueColor(1, 0xABCDEF));
    EXPECT_EQ(t.ReadCuePoint(1).color, 0xABCDEFu);
    EXPECT_EQ(t.ReadCuePoint(1).start, 3000);
    EXPECT_TRUE(t.ReadCuePoint(1).locked);
    // Number 3 is a valid cue point that is not set; the other two lie outside the range.
    for (int refused : {3, -1, 32})
        EXPECT_FALSE(t.SetCueColor(refused, 0xABCDEF)) << refused;
    EXPECT_EQ(t.ReadCuePoint(3).color, 0u);
    // Copies of a number outside the cue points read as not set (never as a loop record).
    t.SetLoop(100, 200, 0, 9);
    for (int outside : {-1, -10, 32})
        EXPECT_EQ(t.ReadCuePoint(outside).start, -1) << outside;
    t.SetCuePointAtSample(88200.0, 0, 1, 2);  // no rate yet: 0 ms
    EXPECT_EQ(t.GetCuePoint(2)->GetStart(), 0);
    t.SetSampleRateValue(44100.0);
    // With the rate known, 88200 samples at 44100 a second are 2000 ms.
    t.SetCuePointAtSample(88200.0, 0, 1, 2);
    EXPECT_EQ(t.GetCuePoint(2)->GetStart(), 2000);
    t.SetCueName(2, u"Drop");
    EXPECT_EQ(Text(t.GetCuePoint(2)->GetName()), u"Drop");
    t.ClearCuePoint(2);
    EXPECT_FALSE(t.GetCuePoint(2)->IsCueSet());
}

TEST_F(SongInfoTest, SortAndRestoreCueOrder)
{
    CLocalTestSong s(u"/m/a.mp3");
    // A start of -1 leaves that cue point unset, and two share the start 2000 to test the order of
    // equals.
    const int starts[] = {5000, -1, 2000, -1, 2000};
    CSongMarker* records[5];
    for (int i = 0; i < 5; ++i) {
        if (starts[i] >= 0)
            s.SetCuePoint(starts[i], uint32_t(i), 1, i);
        // Keeps the record pointers, because sorting rearranges the records among the numbers and
        // their identity shows where each one went.
        records[i] = s.GetCuePoint(i);
    }
    // Sorted by start: the records 2 and 4 at 2000 keep their order, then comes 0 at 5000, and the
    // unset ones go last.
    s.SortCuePoints();
    EXPECT_EQ(s.GetCuePoint(0), records[2]);
    EXPECT_EQ(s.GetCuePoint(1), records[4]);
    EXPECT_EQ(s.GetCuePoint(2), records[0]);
    EXPECT_FALSE(s.GetCuePoint(3)->IsCueSet());
    EXPECT_FALSE(s.GetCuePoint(4)->IsCueSet());
    s.RestoreCueOrder();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.GetCuePoint(i), records[i]);
    // After a change the saved order is no longer valid: restoring keeps the sorted order.
    s.SortCuePoints();
    s.SetCuePoint(7000, 0, 1, 4);
    s.RestoreCueOrder();
    EXPECT_EQ(s.GetCuePoint(0), records[2]);
}

TEST_F(SongInfoTest, LoopsAndLinks)
{
    CLocalTestSong s(u"/m/a.mp3");
    EXPECT_EQ(s.AddLoop(100, 200, 5), 0);
    EXPECT_EQ(s.AddLoop(300, 400, 5), 1);
    EXPECT_TRUE(s.GetMarker(1)->IsLoopSet());
    // Links cue point 1 to loop 1.
    s.SetLoopLink(1, 1);
    EXPECT_EQ(s.FindCueForLoop(1), 1);
    // Clearing a loop also removes the link to it. The answer is the linked cue point's number, or
    // 3 for loop 0, which had no link, and for number 10, which is past the last loop.
    EXPECT_EQ(s.ClearLoop(1), 1);
    EXPECT_EQ(s.GetLoopLink(1), -1);
    EXPECT_EQ(s.FindCueForLoop(1), -1);
    EXPECT_EQ(s.ClearLoop(0), 3);
    EXPECT_FALSE(s.GetMarker(0)->IsCueSet());
    EXPECT_EQ(s.ClearLoop(10), 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.AddLoop(i, i + 10, 0), i);
    // The ten loops are taken, so there is no number left to give.
    EXPECT_EQ(s.AddLoop(1, 2, 0), -1);
    s.SetCuePoint(100, 0, 1, 0);
    s.GetCuePoint(0)->SetEnd(900);
    s.GetCuePoint(0)->SetEnabled(true);
    // Takes away only the loop part of the cue point: its start stays set.
    s.ClearCueLoop(0);
    EXPECT_TRUE(s.GetCuePoint(0)->IsCueSet());
    EXPECT_FALSE(s.GetCuePoint(0)->IsLoopSet());
}

TEST_F(SongInfoTest, CorruptAndUnsupported)
{
    CLocalTestSong s(u"/m/a.mp3");
    s.SetCorrupt(true, u"Corrupt file: This mp3 contains no valid frames");
    // A second message while the song is already corrupt is dropped, so the first reason stays,
    // and no further playlist update is posted.
    s.SetCorrupt(true, u"Corrupt file: This mp3 contains invalid frames");
    EXPECT_EQ(Text(s.GetCorruptMessage()), u"Corrupt file: This mp3 contains no valid frames");
    EXPECT_EQ(s.GetStatus() & kStatusCorrupt, kStatusCorrupt);
    s.SetCorrupt(false, nullptr);
    EXPECT_EQ(s.GetCorruptMessage(), nullptr);
    EXPECT_EQ(s.GetStatus() & kStatusCorrupt, 0);
    // The wording does not decide the flag: a message that says unsupported still marks the song
    // corrupt when it comes in through SetCorrupt.
    s.SetCorrupt(true, u"Unsupported file: This mp3 contains multiple layers");
    EXPECT_EQ(Text(s.GetCorruptMessage()), u"Unsupported file: This mp3 contains multiple layers");
    EXPECT_TRUE(s.IsCorrupt());
    EXPECT_FALSE(s.IsUnsupported());
    // The three changes are set, cleared and set again.
    EXPECT_EQ(ServiceLog::Count(kUpdateVisiblePlaylists), 3);  // one per change of the flag

    s.SetUnsupported(true, u"Unsupported file format", u"detail");
    EXPECT_EQ(s.GetStatus() & kStatusUnsupported, kStatusUnsupported);
    s.SetUnsupported(false, nullptr, nullptr);  // clearing keeps the texts
    EXPECT_EQ(Text(s.GetUnsupportedMessage()), u"Unsupported file format");
    EXPECT_EQ(Text(s.GetUnsupportedDetail()), u"detail");
    // Without a message the flag is not set at all.
    s.SetUnsupportedUTF8(true, nullptr);
    EXPECT_FALSE(s.IsUnsupported());
    s.SetUnsupportedUTF8(true, "QuickTime to be installed");
    EXPECT_TRUE(s.IsUnsupported());
    EXPECT_EQ(Text(s.GetUnsupportedMessage()), u"QuickTime to be installed");
    // The detail comes from the earlier call, since this form carries only a message.
    EXPECT_EQ(Text(s.GetUnsupportedDetail()), u"detail");
    s.SetCodecName(u"AAC");
    // The same codec name gives class 2 on a song that is not marked unsupported.
    EXPECT_EQ(s.GetCodecClass(), 1);
    EXPECT_EQ(ServiceLog::SentCount(), 0u);
}

TEST_F(SongInfoTest, KeepLeadingNumber)
{
    struct Case {
        const char16_t* text;
        int decimals;
        const char16_t* expected;
    };
    // Leading spaces are skipped and extra decimals are cut, not rounded: 128.456 becomes 128.45.
    // Without a digit before the point nothing is kept.
    const Case cases[] = {
        {u"  128.456bpm", 2, u"128.45"},
        {u"  128.456bpm", 0, u"128"},
        {u"abc", 2, u""},
        {u".5", 2, u""},
        {u"", 2, u""},
        {u"120", 3, u"120"},
    };
    for (const Case& c : cases) {
        std::u16string t(c.text);
        KeepLeadingNumber(t.data(), c.decimals);
        // The text is shortened in place by an earlier terminator while the string keeps its old
        // size, so it is read up to that terminator.
        EXPECT_EQ(std::u16string(t.c_str()), c.expected);
    }
    KeepLeadingNumber(nullptr, 2);
}

TEST_F(SongInfoTest, SnapshotIsDetached)
{
    CLocalTestSong s(u"/m/Folder/a.mp3");
    s.SetArtist(Dup(u"Artist"));
    s.SetSize(Dup(u"4.5MB"));
    // Taken before any BPM is set: the field must be absent from the snapshot and not a stored
    // zero.
    CSongEntryData without(&s);
    EXPECT_EQ(without.GetRaw(16), nullptr);
    s.SetBPM(128.0);
    CSongEntryData snap(&s);
    EXPECT_DOUBLE_EQ(Decimal(snap, 16), 128.0);
    EXPECT_EQ(Integer(snap, 15), 128);
    EXPECT_EQ(Text(snap.GetText(11)), u"4.5MB");  // the size stays text
    EXPECT_EQ(Text(snap.GetText(2)), u"/m/Folder/a.mp3");
    EXPECT_EQ(Text(snap.GetText(3)), u"/m/Folder");
    EXPECT_STREQ(static_cast<const char*>(snap.GetRaw(18)), "eng");
    s.SetArtist(Dup(u"Changed"));
    // The snapshot has its own copy of the text, so changing the song afterwards neither alters it
    // nor leaves it with a freed pointer.
    EXPECT_EQ(Text(snap.GetText(7)), u"Artist");
    EXPECT_NE(snap.GetText(7), s.GetText(7));
    EXPECT_FALSE(snap.CopyFromSongInfo(nullptr));
}

TEST_F(SongInfoTest, TagChangeTest)
{
    CLocalTestSong s(u"/m/a.mp3");
    s.SetSize(Dup(u"4.5MB"));
    s.SetArtist(Dup(u"Artist"));
    s.SetBPM(120.0);
    // The check compares the fields before and after reading the tags; onRead stands for what the
    // file contains at that reading.
    EXPECT_FALSE(s.CheckTagsChanged());  // nothing re-read: no change, the size compares as text
    s.onRead = [](CTestSong* song) { song->SetBPM(120.4); };
    // 120.0 and 120.4 both round to 120, so the difference is not reported as a change.
    EXPECT_FALSE(s.CheckTagsChanged());  // less than one BPM apart, same rounded BPM
    s.onRead = [](CTestSong* song) { song->SetArtist(Dup(u"Other")); };
    EXPECT_TRUE(s.CheckTagsChanged());
    // Only the changed artist was reported, and exactly once.
    ASSERT_EQ(ServiceLog::Get().updated.size(), 1u);
    EXPECT_EQ(ServiceLog::Get().updated[0], &s);
    s.onRead = nullptr;
    CLocalTestSong noBpm(u"/m/b.mp3");
    noBpm.SetBPMText(nullptr);  // a stored 0 and an absent BPM are the same
    EXPECT_FALSE(noBpm.CheckTagsChanged());
}

TEST_F(SongInfoTest, OverviewAndFrameIndexLinks)
{
    CLocalTestSong s(u"/m/a.mp3");
    EXPECT_EQ(s.GetOverview(), nullptr);
    // The first request makes the overview and reads it; the second returns the same one with
    // another reference, so the read count stays at 1.
    CSongOverview* o = s.RetainOverview();
    EXPECT_EQ(s.RetainOverview(), o);
    EXPECT_EQ(s.overviewReads, 1);
    EXPECT_EQ(o->GetRefCount(), 2);
    // Gives back one of the two references, so the link must still hold.
    s.ReleaseOverview();
    EXPECT_EQ(s.GetOverview(), o);
    o->Release();  // the last reference clears the link
    EXPECT_EQ(s.GetOverview(), nullptr);
    s.ReleaseOverview();  // nothing to release

    CSongFrameIndex* f = s.RetainFrameIndex();
    EXPECT_EQ(s.GetFrameIndex(), f);
    // This was the only reference, so the index goes and the song's link is cleared with it.
    s.ReleaseFrameIndex();
    EXPECT_EQ(s.GetFrameIndex(), nullptr);

    // An overview that outlives its song forgets it instead of reaching back.
    CTestSong* gone = new CTestSong(u"/m/c.mp3");
    CSongOverview* kept = gone->RetainOverview();
    // The song goes first, while the test still holds a reference to the overview; that reference
    // has to be released separately below.
    delete gone;
    EXPECT_EQ(kept->GetSong(), nullptr);
    kept->Release();
}

TEST_F(SongInfoTest, UseAndAccessCounts)
{
    CLocalTestSong s(u"/m/a.mp3");
    s.AddUse();
    s.AddUse();
    s.ReleaseUse();
    // The hook for the last release must run only when the count reaches zero, not at the first of
    // two releases.
    EXPECT_EQ(s.lastReleases, 0);
    s.ReleaseUse();
    EXPECT_EQ(s.lastReleases, 1);
    // An end without a beginning must not take the count below zero, or the next beginning would
    // only bring it back to zero and the file would seem idle.
    s.EndFileAccess();
    EXPECT_FALSE(s.IsFileBusy());
    s.BeginFileAccess();
    EXPECT_TRUE(s.IsFileBusy());
    s.EndFileAccess();
    s.EndFileAccess();
    s.BeginFileAccess();
    EXPECT_TRUE(s.IsFileBusy());

    // Made on the heap because the record deletes itself at its final release, which a local one
    // could not survive.
    CTestSong* counted = new CTestSong(u"/m/b.mp3");
    counted->AddRef();
    counted->Release();  // the final release runs the last-release hook and deletes the record
}

TEST_F(SongInfoTest, VideoTrack)
{
    CLocalTestSong video(u"/m/clips/v.mp4", 7);
    CLocalTestSong s(u"/m/a.mp3");
    s.SetVideoTrack(&video);
    // Fields 35, 36 and 37 hold the full path, the path below the drive's root and the file name
    // of the video.
    EXPECT_EQ(Text(s.GetText(35)), u"/m/clips/v.mp4");
    EXPECT_EQ(Text(s.GetText(36)), u"clips/v.mp4");
    EXPECT_EQ(Text(s.GetText(37)), u"v.mp4");
    EXPECT_EQ(s.GetStatus() & kStatusVideoTrack, kStatusVideoTrack);
    s.SetVideoTrack(nullptr);
    EXPECT_FALSE(s.HasVideoTrack());
    EXPECT_FALSE(s.HasVideoTrackPath());
    EXPECT_EQ(s.GetText(37), nullptr);
    EXPECT_EQ(s.GetStatus() & kStatusVideoTrack, 0);
    // A path below the root is enough: the full path is put together from the song's own root,
    // /m/, and this text.
    s.SetVideoTrackPath(u"x/y.mov");
    EXPECT_EQ(Text(s.GetText(35)), u"/m/x/y.mov");
    EXPECT_EQ(Text(s.GetText(37)), u"y.mov");

    CLocalTestSong copy(u"/m/b.mp3");
    s.SetBitrate(Dup(u"320.0kbps"));
    s.SetInLibrary(true);
    s.SetDateAdded(1234);
    // Brings over the library flag and date as well as the tag fields and the video path.
    copy.CopyFromLibraryEntry(&s);
    EXPECT_TRUE(copy.IsInLibrary());
    EXPECT_EQ(copy.GetDateAdded(), 1234);
    EXPECT_EQ(Text(copy.GetText(13)), u"320.0kbps");
    EXPECT_EQ(Text(copy.GetText(36)), u"x/y.mov");
}

// Locking the grid reads the file first, so that the write that follows carries its tags; not while
// another holder (a deck) has the song: its record is the one that counts.
TEST_F(SongInfoTest, LockingTheGridReadsTheFileFirstOnlyWhenTheSongIsFree)
{
    for (const bool onDeck : {false, true}) {
        SCOPED_TRACE(onDeck);
        CLocalTestSong s(u"/m/a.mp3");
        int reads = 0;
        s.onRead = [&](CTestSong*) { ++reads; };
        s.SetSampleRateValue(44100.0);
        s.SetSampleCount(44100.0 * 60);
        s.SetBeatGrid(new CBeatGrid(0.01, 0.0, 124.0));
        if (onDeck)
            AddSongUse(&s, SongUse::kDeck, 0);
        s.SetBeatGridLocked(true, true);
        // On the free pass there is no such use and the call changes nothing. On the other pass it
        // must happen before the song is destroyed, since the use is recorded by the song's
        // address.
        RemoveSongUse(&s, SongUse::kDeck, 0);
        EXPECT_EQ(reads, onDeck ? 0 : 1);
        ASSERT_FALSE(ServiceLog::Get().queued.empty());
        // The write is queued in both passes; only the reading before it depends on the deck.
        EXPECT_EQ(ServiceLog::Get().queued.back().first, &s);
    }
}

TEST_F(SongInfoTest, BeatGridThroughTheSong)
{
    CLocalTestSong s(u"/m/a.mp3");
    EXPECT_FALSE(s.IsBeatGridLocked());
    s.SetSampleRateValue(44100.0);
    s.SetSampleCount(44100.0 * 60);
    s.SetBeatGrid(new CBeatGrid(0.01, 0.0, 124.0));
    // Takes the tempo of the grid, 124, over into the song's BPM fields.
    s.UpdateBPMFromBeatGrid();
    EXPECT_DOUBLE_EQ(s.GetBPM(), 124.0);
    s.SetBeatGridLocked(true, true);
    EXPECT_TRUE(s.IsBeatGridLocked());
    EXPECT_EQ(s.GetStatus() & kStatusGridLocked, kStatusGridLocked);
    ASSERT_FALSE(ServiceLog::Get().queued.empty());
    EXPECT_EQ(ServiceLog::Get().queued.back().second, kTagWriteAll);
    size_t queued = ServiceLog::Get().queued.size();
    s.SetBeatGridLocked(true, true);  // unchanged: nothing queued
    EXPECT_EQ(ServiceLog::Get().queued.size(), queued);
    // The state 0 is a marker for the next step: a commit that went through would turn it into 3,
    // as the unlocked one does further down.
    s.GetBeatGridHolder()->SetGridState(0);
    s.CommitBeatGridEdit();  // locked: nothing changes, nothing is queued
    EXPECT_EQ(ServiceLog::Get().queued.size(), queued);
    EXPECT_EQ(s.GetBeatGridHolder()->GetGridState(), 0);
    s.SetBeatGridLocked(false, false);
    s.SetBeatGrid(new CBeatGrid(0.01, 0.0, 126.0));
    s.CommitBeatGridEdit();
    EXPECT_DOUBLE_EQ(s.GetBPM(), 126.0);
    EXPECT_EQ(s.GetBeatGridHolder()->GetGridState(), 3);
    // Only the commit added a write: unlocking with false as the second argument queued nothing.
    EXPECT_EQ(ServiceLog::Get().queued.size(), queued + 1);
    EXPECT_EQ(ServiceLog::Count(kUpdateVisiblePlaylists), 1);
}

TEST_F(SongInfoTest, KeptEntriesAndSidecarArt)
{
    CLocalTestSong s(u"/m/a.mp3");
    // Starts at -1 to show that the count is written even when there are no entries.
    int n = -1;
    EXPECT_EQ(s.GetKeptMarkerEntries(&n), nullptr);
    EXPECT_EQ(n, 0);
    const uint8_t a[] = {1, 2, 3};
    for (int i = 0; i < 6; ++i)
        s.KeepMarkerEntry(a, 3);
    const CKeptMarkerEntry* kept = s.GetKeptMarkerEntries(&n);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(kept[5].length, 3);
    EXPECT_EQ(kept[5].bytes[2], 3);
    s.ClearKeptMarkerEntries();
    EXPECT_EQ(s.GetKeptMarkerEntries(&n), nullptr);
    EXPECT_EQ(s.GetSidecarArtPath(), nullptr);
    // Asking for the path while none is known sends the request to read the sidecar. Once a path
    // is set, the next call answers from it and sends nothing more.
    ASSERT_EQ(ServiceLog::SentCount(), 1u);  // sent: the sidecar is read before the answer
    EXPECT_EQ(ServiceLog::Get().sent[0].first, kReadXMLMetadata);
    s.SetSidecarArtPath(Dup(u"/m/art.jpg"));
    EXPECT_EQ(Text(s.GetSidecarArtPath()), u"/m/art.jpg");
    EXPECT_EQ(ServiceLog::SentCount(), 1u);
}

TEST_F(SongInfoTest, MissingFileAndFileTime)
{
    // mkstemp writes the real name into this array, so it must be writable. The descriptor is
    // closed at once because only the file's existence matters.
    char path[] = "/tmp/nuvio_song_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Widens the name unit by unit, which is right for the plain ASCII characters it consists of.
    std::u16string wide(path, path + strlen(path));
    CLocalTestSong s(wide.c_str());
    EXPECT_FALSE(s.CheckMissing());
    EXPECT_GT(s.UpdateFileTime(), 0);
    EXPECT_EQ(s.GetFileTime(), s.UpdateFileTime());
    remove(path);
    EXPECT_TRUE(s.CheckMissing());
    EXPECT_TRUE(s.IsMissing());
    EXPECT_EQ(s.GetStatus() & kStatusMissing, kStatusMissing);
    // A file that is gone has the time 0.
    EXPECT_EQ(s.UpdateFileTime(), 0);
}

// Whether a song is in use: the decks, the tag-writing queue and the sample player record what they hold.
TEST(SongInUse, FreeAndLoadedFollowTheDeckTheTagQueueAndTheSamplePlayer)
{
    CLocalTestSong s0(u"/m/0.mp3"), s1(u"/m/1.mp3"), s2(u"/m/2.mp3"), s3(u"/m/3.mp3");
    const CSongInfo* songs[] = {&s0, &s1, &s2, &s3};
    auto song = [&songs](int n) { return songs[n]; };
    EXPECT_TRUE(IsSongFree(song(0), 0));  // nothing in use
    EXPECT_FALSE(IsSongLoaded(song(0)));
    AddSongUse(song(0), SongUse::kDeck, 1);
    AddSongUse(song(1), SongUse::kTagWriter);
    AddSongUse(song(2), SongUse::kSamplePlayer, 0);
    struct Case {
        int song;
        int deck;
        bool free;
        bool loaded;
        bool onDeck;
    };
    // The deck is the one that asks: song 0 on deck 1 is free for deck 1 but not for deck 0, and
    // -1 stands for no deck at all. The tag writer keeps a song from being free without making it
    // loaded, while the sample player does both.
    for (const Case& c :
         {Case{0, 0, false, true, true}, Case{0, 1, true, true, false}, Case{0, -1, false, true, true},
          Case{1, 0, false, false, false}, Case{2, 0, false, true, false}, Case{3, 0, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "song " << c.song << " deck " << c.deck);
        EXPECT_EQ(IsSongFree(song(c.song), c.deck), c.free);
        EXPECT_EQ(IsSongLoaded(song(c.song)), c.loaded);
        EXPECT_EQ(IsSongOnDeck(song(c.song), c.deck), c.onDeck);
    }
    // A song held twice stays in use until both holders let go; a use never added removes nothing.
    AddSongUse(song(0), SongUse::kDeck, 2);
    RemoveSongUse(song(0), SongUse::kDeck, 1);
    RemoveSongUse(song(0), SongUse::kDeck, 3);
    // Deck 1 has let go and deck 3 never held the song, so it is the use by deck 2 that still
    // blocks it.
    EXPECT_FALSE(IsSongFree(song(0), 1));
    RemoveSongUse(song(0), SongUse::kDeck, 2);
    RemoveSongUse(song(1), SongUse::kTagWriter);
    RemoveSongUse(song(2), SongUse::kSamplePlayer, 0);
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(IsSongFree(song(n), -1)) << n;
}
