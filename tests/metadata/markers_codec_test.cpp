/*
 * Checks the marker codec in both directions: bytes built from a song are compared with bytes
 * written by hand, or read into a second song whose fields are then checked. The helpers assemble
 * marker data as a two-byte version, then entries made of a zero-terminated name, a four-byte
 * big-endian length and a payload. The other bodies, such as beat grid and overview, start with 44
 * bytes whose last two hold a version where the tests touch them, and any data follows from offset
 * 44. Buffers handed out by the codec belong to the caller, so the tests free them with delete[].
 * Damaged input is made by patching a built body or by adding broken entries after a good one.
 */
#include "metadata/markers_codec.h"

#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_overview.h"
#include "song_test_support.h"

#include "foundation/wstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// GoogleTest makes a new fixture object for each test, so the log is installed again before each
// body runs.
class MarkersCodecTest : public ::testing::Test {
protected:
    void SetUp() override { ServiceLog::Install(); }
};

// Copies the built buffer into a vector and frees it, so callers can compare with == and search
// without owning memory. The reported size leaves out the closing zero, hence the size + 1: a song
// with only the COLOR and BPMLOCK entries reports 29 and gives 30 bytes here.
Bytes Binary(CSongInfo* song)
{
    uint8_t* binary = nullptr;
    int size = 0;
    EXPECT_TRUE(CMarkersCodec::BuildMarkers2(song, -1, &binary, &size));
    Bytes out(binary, binary + size + 1);  // with the extra zero byte
    delete[] binary;
    return out;
}

// Takes ints so that computed values need no cast at the call; each one is cut to its low eight
// bits.
void Append(Bytes& b, std::initializer_list<int> bytes)
{
    for (int v : bytes)
        b.push_back(uint8_t(v));
}
// The + 1 copies the terminating zero too, which is what separates an entry's name from its
// length.
void AppendName(Bytes& b, const char* name) { b.insert(b.end(), name, name + strlen(name) + 1); }
// Writes the high byte first: 0x112233 becomes 00 11 22 33.
void AppendU32(Bytes& b, uint32_t v) { Append(b, {int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }

TEST_F(MarkersCodecTest, SongWithoutMarkersGivesColourAndLockEntriesAndFortyCharacters)
{
    CLocalTestSong song(u"/x/a.mp3");
    song.SetLabelColor(0xFF0000, false);
    // The version comes first: major 1, minor 1.
    Bytes expected = {1, 1};
    AppendName(expected, "COLOR");
    AppendU32(expected, 4);
    AppendU32(expected, 0xFF0000);
    AppendName(expected, "BPMLOCK");
    AppendU32(expected, 1);
    // The first zero is the one-byte BPMLOCK payload, meaning unlocked; the second is the extra
    // byte that Binary() keeps.
    Append(expected, {0, 0});
    EXPECT_EQ(Binary(&song), expected);

    char* text = nullptr;
    int length = 0;
    ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&song, -1, &text, &length));
    // 30 bytes, the extra zero included, encode to exactly 40 base64 characters with no padding.
    // The reported length also counts the terminating zero, which makes 41.
    EXPECT_EQ(length, 41);
    EXPECT_EQ(strlen(text), 40u);
    EXPECT_EQ(strchr(text, '='), nullptr);
    delete[] text;

    // The third argument limits the length, zero included, so 40 is one too small for 41. A
    // refusal resets both outputs, which leaves the caller nothing to free; the other calls pass
    // -1 for no limit.
    EXPECT_FALSE(CMarkersCodec::EncodeMarkers2(&song, 40, &text, &length));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(CMarkersCodec::EncodeMarkers2(&song, 28, &text, &length));
}

// Sets values that differ from each other in each field, so that a swapped or dropped field shows
// up after the round trip. Cue 31 stands for a high index, and the loop covers repeat and lock.
TEST_F(MarkersCodecTest, CuesAndLoopsSurviveEncodeAndDecode)
{
    CLocalTestSong song(u"/x/a.mp3");
    song.SetCuePoint(1500, 0x00FF00, 1, 3);
    song.SetCueName(3, u"Drop \u266D");
    const uint8_t extra[] = {9, 8, 7};
    song.GetCuePoint(3)->SetExtraData(extra, 3);
    song.SetCuePoint(99000, 0x0000FF, 1, 31);
    song.SetLoop(1000, 3000, 0x123456, 2);
    song.GetMarker(2)->SetRepeat(4);
    song.GetMarker(2)->SetLocked(true);
    song.SetLoop(5000, 6000, 0x1, 9);  // the tenth loop is never stored
    song.SetBeatGridLocked(true, false);

    Bytes b = Binary(&song);
    // A cue named with 8 UTF-8 bytes and 3 extra bytes: L = 12 + 9 + 3.
    const char cue[] = "CUE";
    // Searching for four characters includes the zero after CUE, so a longer name that merely
    // starts with these letters does not match.
    auto at = std::search(b.begin(), b.end(), cue, cue + 4);
    ASSERT_NE(at, b.end());
    // The length follows the four name bytes, and at[7] is its low byte. The fixed fields take 12
    // bytes, the name 8 plus its zero, and the extra data 3, which gives 24.
    EXPECT_EQ(at[4 + 3], 12 + 9 + 3);

    char* text = nullptr;
    int length = 0;
    ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&song, -1, &text, &length));
    CLocalTestSong copy(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::DecodeMarkers2(&copy, length, text, false));
    delete[] text;

    CSongMarker* c = copy.GetCuePoint(3);
    EXPECT_EQ(c->GetStart(), 1500);
    EXPECT_EQ(c->GetColor(), 0x00FF00u);
    EXPECT_EQ(c->GetKind(), 1);
    EXPECT_EQ(std::u16string(c->GetName()), u"Drop \u266D");
    int32_t n = 0;
    const uint8_t* e = c->GetExtraData(&n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(memcmp(e, extra, 3), 0);
    EXPECT_EQ(copy.GetCuePoint(31)->GetStart(), 99000);
    CSongMarker* l = copy.GetMarker(2);
    EXPECT_EQ(l->GetStart(), 1000);
    EXPECT_EQ(l->GetEnd(), 3000);
    EXPECT_EQ(l->GetRepeat(), 4);
    EXPECT_TRUE(l->IsLocked());
    // The kind was never set by the test: a loop reads back as kind 3, while the cue above keeps
    // the 1 it was given.
    EXPECT_EQ(l->GetKind(), 3);
    // An unnamed marker reads back as a null name, not as an empty string.
    EXPECT_EQ(l->GetName(), nullptr);
    EXPECT_FALSE(copy.GetMarker(9)->IsCueSet());
    EXPECT_TRUE(copy.IsBeatGridLocked());
    EXPECT_TRUE(copy.AreTagsRead());
    EXPECT_FALSE(copy.IsCorrupt());
    // A rebuild of what was read gives the same binary.
    EXPECT_EQ(Binary(&copy), b);
}

// Even without a name the payload ends with the name's zero byte, and the 21 includes it.
TEST_F(MarkersCodecTest, LoopWithoutNameHasLengthTwentyOne)
{
    CLocalTestSong song(u"/x/a.mp3");
    song.SetLoop(1000, 3000, 0, 0);
    Bytes b = Binary(&song);
    const char loop[] = "LOOP";
    auto at = std::search(b.begin(), b.end(), loop, loop + 5);
    ASSERT_NE(at, b.end());
    // The name LOOP takes five bytes with its zero, so the low byte of the length is at offset 8.
    EXPECT_EQ(at[5 + 3], 21);
}

// Gives the smallest useful input: the chosen version and one COLOR entry of 0x112233. It has no
// closing zero byte, so the parser must also accept data that ends right after an entry.
Bytes Entries(std::initializer_list<int> version)
{
    Bytes b;
    Append(b, version);
    AppendName(b, "COLOR");
    AppendU32(b, 4);
    AppendU32(b, 0x112233);
    return b;
}

// The colour tells whether the entries were parsed. 1.0 is refused while 0.5 and 1.2 pass, so the
// rule is not a plain minimum. Major 127 is refused but 200 passes, which fits a major compared as
// a signed byte, where 200 is -56.
TEST_F(MarkersCodecTest, VersionsRefusedAndAccepted)
{
    struct Case {
        int major, minor;
        bool parsed;
    } cases[] = {
        {1, 0, false}, {2, 0, false}, {127, 9, false}, {0, 5, true}, {1, 2, true}, {1, 1, true}, {200, 0, true},
    };
    for (auto& c : cases) {
        CLocalTestSong song(u"/x/a.mp3");
        const uint8_t kept[] = {'X', 0, 0, 0, 0, 0};
        // A complete entry with no payload: the name X, its zero and a length of 0, six bytes in
        // all.
        song.KeepMarkerEntry(kept, 6);
        Bytes b = Entries({c.major, c.minor});
        CMarkersCodec::ParseMarkers2(&song, int(b.size()), b.data(), false);
        int count = -1;
        // Entries kept from an earlier read are dropped in all these cases, even when the version
        // is refused, so old entries cannot mix with a later read.
        EXPECT_EQ(song.GetKeptMarkerEntries(&count), nullptr);
        EXPECT_EQ(song.GetLabelColor() == 0x112233u, c.parsed) << c.major << "." << c.minor;
        EXPECT_EQ(song.AreTagsRead(), c.parsed);
    }
}

// Data the codec cannot place in the song must survive a read and a write. The three entries cover
// an unknown name, a cue index of 40 and a loop index of 9, each well formed so that only the name
// or the index keeps it from being used.
TEST_F(MarkersCodecTest, UnknownEntriesAndOutOfRangeIndexesAreKeptAndWrittenBack)
{
    Bytes b = Entries({1, 1});
    Bytes abcd;
    AppendName(abcd, "ABCD");
    AppendU32(abcd, 3);
    Append(abcd, {7, 8, 9});
    Bytes cue40;
    AppendName(cue40, "CUE");
    AppendU32(cue40, 13);
    // The second byte is the index. The payload is the 12 fixed bytes plus the zero of an empty
    // name, 13 in all.
    Append(cue40, {0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});
    Bytes loop9;
    AppendName(loop9, "LOOP");
    AppendU32(loop9, 21);
    Append(loop9, {0, 9});
    // 19 zeros after the two bytes above make up the stated length of 21.
    for (int i = 0; i < 19; ++i)
        loop9.push_back(0);
    for (const Bytes* e : {&abcd, &cue40, &loop9})
        b.insert(b.end(), e->begin(), e->end());

    CLocalTestSong song(u"/x/a.mp3");
    CMarkersCodec::ParseMarkers2(&song, int(b.size()), b.data(), false);
    int count = 0;
    const CKeptMarkerEntry* kept = song.GetKeptMarkerEntries(&count);
    ASSERT_EQ(count, 3);
    // A kept entry holds the name and length as well as the payload, so it can be copied back
    // without being rebuilt.
    EXPECT_EQ(Bytes(kept[0].bytes, kept[0].bytes + kept[0].length), abcd);
    EXPECT_EQ(Bytes(kept[1].bytes, kept[1].bytes + kept[1].length), cue40);
    EXPECT_EQ(Bytes(kept[2].bytes, kept[2].bytes + kept[2].length), loop9);

    // Written back after the BPMLOCK entry, byte for byte.
    Bytes rebuilt = Binary(&song);
    Bytes tail = abcd;
    tail.insert(tail.end(), cue40.begin(), cue40.end());
    tail.insert(tail.end(), loop9.begin(), loop9.end());
    // The extra zero that Binary() returns comes after the last kept entry.
    tail.push_back(0);
    // Guards the subtraction below, which would step before the start of the vector if the rebuilt
    // data were shorter than the tail.
    ASSERT_GT(rebuilt.size(), tail.size());
    EXPECT_EQ(Bytes(rebuilt.end() - long(tail.size()), rebuilt.end()), tail);
    const char lock[] = "BPMLOCK";
    auto at = std::search(rebuilt.begin(), rebuilt.end(), lock, lock + 8);
    // BPMLOCK takes 8 name bytes, 4 length bytes and 1 payload byte. Thirteen bytes on, the first
    // kept entry must begin, with nothing in between.
    EXPECT_EQ(at + 13, rebuilt.end() - long(tail.size()));
}

// Each tail follows a valid COLOR entry and breaks in a different place: in the name, in the
// length or in the payload. The colour must stay, and the song counts as read as well as corrupt.
// The length 0xFFFFFFFF would be -1 as a signed number, so it also covers a bounds check that
// could be fooled by sign or overflow.
TEST_F(MarkersCodecTest, DamageKeepsWhatCameBeforeAndMarksTheSongCorrupt)
{
    Bytes good = Entries({1, 1});
    struct Case {
        const char* what;
        Bytes tail;
    } cases[] = {
        {"name without zero", {'C', 'U', 'E'}},
        {"length past the end", {'C', 'U', 'E', 0, 0, 0, 0, 50, 1, 2}},
        {"length cut", {'C', 'U', 'E', 0, 0, 0}},
        {"huge length", {'C', 'U', 'E', 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto& c : cases) {
        CLocalTestSong song(u"/x/a.mp3");
        Bytes b = good;
        b.insert(b.end(), c.tail.begin(), c.tail.end());
        CMarkersCodec::ParseMarkers2(&song, int(b.size()), b.data(), false);
        EXPECT_TRUE(song.IsCorrupt()) << c.what;
        EXPECT_EQ(song.GetLabelColor(), 0x112233u) << c.what;
        EXPECT_TRUE(song.AreTagsRead()) << c.what;
    }
    // Entries shorter than their fixed fields are skipped; a short colour gives white.
    CLocalTestSong song(u"/x/a.mp3");
    song.SetCuePoint(100, 5, 1, 0);
    Bytes b = {1, 1};
    AppendName(b, "CUE");
    // One byte short of the 12 fixed ones. The entry names index 0 and start 9, so the start of
    // 100 below shows that it was left out. The COLOR entry after it is still reached, because the
    // stated length lets the parser step over the short cue.
    AppendU32(b, 11);
    Append(b, {0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0});
    AppendName(b, "COLOR");
    AppendU32(b, 2);
    Append(b, {1, 2});
    CMarkersCodec::ParseMarkers2(&song, int(b.size()), b.data(), false);
    EXPECT_FALSE(song.IsCorrupt());
    EXPECT_EQ(song.GetCuePoint(0)->GetStart(), 100);
    EXPECT_EQ(song.GetLabelColor(), 0xFFFFFFu);
}

// With the last argument true, an older payload is taken to have filled the first cues and the
// loops already. Those keep their position and colour and gain only a name, while a later cue such
// as 6 is read whole. The source values all differ from the target's, so any overwrite is visible.
TEST_F(MarkersCodecTest, LegacyFirstTakesOnlyNamesForTheFirstCuesAndTheLoops)
{
    CLocalTestSong source(u"/x/a.mp3");
    source.SetCuePoint(1000, 0xAA, 1, 0);
    source.SetCueName(0, u"Intro");
    source.SetCuePoint(2000, 0xBB, 1, 1);
    source.SetCuePoint(7000, 0xCC, 1, 6);
    source.SetLoop(100, 200, 0xDD, 0);
    source.SetLabelColor(0x445566, false);
    Bytes b = Binary(&source);

    CLocalTestSong song(u"/x/b.mp3");
    song.SetCuePoint(1111, 0x11, 1, 0);  // set by the older payload
    song.SetLoop(300, 400, 0x22, 0);
    CMarkersCodec::ParseMarkers2(&song, int(b.size()), b.data(), true);
    EXPECT_EQ(song.GetCuePoint(0)->GetStart(), 1111);
    EXPECT_EQ(song.GetCuePoint(0)->GetColor(), 0x11u);
    EXPECT_EQ(std::u16string(song.GetCuePoint(0)->GetName()), u"Intro");
    EXPECT_FALSE(song.GetCuePoint(1)->IsCueSet());  // unset in the older payload: skipped
    EXPECT_EQ(song.GetCuePoint(6)->GetStart(), 7000);
    EXPECT_EQ(song.GetMarker(0)->GetStart(), 300);
    // The label colour is not taken over in this mode either.
    EXPECT_NE(song.GetLabelColor(), 0x445566u);
}

// Fills 240 columns of 16 bytes with a running count, so each byte value occurs and its place in
// the body can be worked out: column c, row i lands at 44 + c * 16 + i.
TEST_F(MarkersCodecTest, OverviewBodyAvoidsZeroAnd255AndReadsBack)
{
    CLocalTestSong song(u"/x/a.mp3");
    CSongOverview* overview = song.RetainOverview();
    uint8_t column[16];
    for (int c = 0; c < 240; ++c) {
        for (int i = 0; i < 16; ++i)
            column[i] = uint8_t((c * 16 + i) % 256);
        overview->SetColumn(column, c);
    }
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildOverviewBody(&song, &size);
    ASSERT_NE(body, nullptr);
    // 44 bytes plus 240 * 16 = 3840 of column data.
    ASSERT_EQ(size, 3884);
    EXPECT_EQ(body[42], 1);
    EXPECT_EQ(body[43], 5);
    EXPECT_EQ(body[44], 1);          // was 0
    // Column 15, row 15 holds 15 * 16 + 15 = 255. Both ends of the range move inward by one, and
    // values between them, such as the 17 below, stay as they are.
    EXPECT_EQ(body[44 + 255], 254);  // was 255
    EXPECT_EQ(body[44 + 17], 17);

    CLocalTestSong other(u"/x/b.mp3");
    EXPECT_TRUE(CMarkersCodec::ReadOverviewBody(&other, body, size, false));
    EXPECT_TRUE(other.HasOverview());
    // The size comes to 53, which leaves nine data bytes. Either outcome passes, a refused read or
    // a song left without an overview; only a true result together with an overview fails.
    EXPECT_FALSE(CMarkersCodec::ReadOverviewBody(&other, body, size - 1 - 3840 + 10, false) && other.HasOverview());
    // Built data never holds a zero, so one inside the columns marks them as unusable. The read
    // still returns true but removes the overview loaded before.
    body[100] = 0;
    EXPECT_TRUE(CMarkersCodec::ReadOverviewBody(&other, body, size, false));
    EXPECT_FALSE(other.HasOverview());
    // A wrong minor version, in contrast, makes the read itself return false.
    body[43] = 4;
    EXPECT_FALSE(CMarkersCodec::ReadOverviewBody(&other, body, size, false));
    delete[] body;
    // Gives back the reference taken by RetainOverview().
    overview->Release();
}

TEST_F(MarkersCodecTest, BeatGridBodyRoundTripAndLyingCount)
{
    CLocalTestSong song(u"/x/a.mp3");
    CBeatGrid* grid = new CBeatGrid(0.01, 1.0, 120.0);
    grid->AddMarkerAtTime(9.0, 120.0);
    song.SetBeatGrid(grid);
    song.GetBeatGridHolder()->SetGridState(3);
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildBeatGridBody(&song, &size);
    // The data is a four-byte count, eight bytes for each of the two records and one closing byte,
    // 65 in all.
    ASSERT_EQ(size, 44 + 4 + 2 * 8 + 1);
    EXPECT_EQ(body[44 + 3], 2);
    // The first time 1.0 s as a big-endian float: 3F 80 00 00.
    EXPECT_EQ(body[48], 0x3F);
    EXPECT_EQ(body[49], 0x80);

    CLocalTestSong other(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::ReadBeatGridBody(&other, body, size));
    CBeatGridHolder* holder = other.GetBeatGridHolder();
    // Reading does not build a grid: the records wait in the holder as pending, and are copied out
    // in packed form.
    EXPECT_EQ(holder->GetPendingCount(), 2);
    EXPECT_EQ(holder->GetGridState(), 3);
    CPackedBeatMarker records[2];
    holder->CopyPendingRecords(records);
    EXPECT_FLOAT_EQ(records[0].time, 1.0f);
    EXPECT_FLOAT_EQ(records[1].time, 9.0f);
    EXPECT_FLOAT_EQ(records[1].bpm, 120.0f);

    // A count of a million in a body that holds two records reads two.
    body[44] = 0x00;
    // With the low bytes 00 02 left in place the count becomes 0x000F0002, or 983042. The reader
    // must bound it by the body size: (65 - 44 - 4 - 1) / 8 = 2.
    body[45] = 0x0F;
    CLocalTestSong lying(u"/x/c.mp3");
    ASSERT_TRUE(CMarkersCodec::ReadBeatGridBody(&lying, body, size));
    EXPECT_EQ(lying.GetBeatGridHolder()->GetPendingCount(), 2);
    delete[] body;

    // With grid state 0 the body holds no records.
    song.GetBeatGridHolder()->SetGridState(0);
    body = CMarkersCodec::BuildBeatGridBody(&song, &size);
    EXPECT_EQ(size, 44 + 4 + 1);
    delete[] body;
}

// Uses more records than kMaxBeatMarkers, so a write that went through a limit of that size would
// lose the end of the list, where the tempo is.
TEST_F(MarkersCodecTest, AStoredGridNotYetBuiltIsWrittenBackWhole)
{
    // A grid read from a file waits as packed records; written again before it is built, every
    // record goes back, the tempo of the last one included, however many there are.
    CLocalTestSong song(u"/x/a.mp3");
    const int n = kMaxBeatMarkers + 22;
    auto* records = new CPackedBeatMarker[n];
    for (int i = 0; i < n; ++i) {
        records[i].time = float(i);
        records[i].beatsToNext = 2;
    }
    // The last record has no next marker to count beats to, so it carries the tempo instead.
    records[n - 1].bpm = 126.5f;
    song.GetBeatGridHolder()->SetPendingGrid(records, n);
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildBeatGridBody(&song, &size);
    CLocalTestSong other(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::ReadBeatGridBody(&other, body, size));
    delete[] body;
    CBeatGridHolder* holder = other.GetBeatGridHolder();
    ASSERT_EQ(holder->GetPendingCount(), n);
    std::vector<CPackedBeatMarker> back(n);
    holder->CopyPendingRecords(back.data());
    EXPECT_FLOAT_EQ(back[n - 2].time, float(n - 2));
    EXPECT_EQ(back[n - 2].beatsToNext, 2);
    EXPECT_FLOAT_EQ(back[n - 1].bpm, 126.5f);
}

// Separates two ways of ending up without a grid: DeleteGrids() only lets the built objects go and
// keeps the stored records for writing, while ClearGrid() discards the records too.
TEST_F(MarkersCodecTest, AStoredGridBuiltAndLetGoIsStillWrittenBack)
{
    // An analysis builds the stored grid and lets the grids go when it is done with the song; a
    // later tag write must still store the grid, not an empty one.
    CLocalTestSong song(u"/x/a.mp3");
    auto* records = new CPackedBeatMarker[2];
    records[0].time = 0.5f;
    // Eight beats over the 4 seconds to the next record are 120 BPM, which agrees with the tempo
    // in the last record.
    records[0].beatsToNext = 8;
    records[1].time = 4.5f;
    records[1].bpm = 120.0f;
    CBeatGridHolder* holder = song.GetBeatGridHolder();
    holder->SetPendingGrid(records, 2);
    holder->BuildFromPending(0.01);
    holder->DeleteGrids();
    // The holder counts as empty here, so writing cannot rely on IsEmpty() to decide whether there
    // is a grid to store.
    EXPECT_TRUE(holder->IsEmpty());

    int size = 0;
    uint8_t* body = CMarkersCodec::BuildBeatGridBody(&song, &size);
    CLocalTestSong other(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::ReadBeatGridBody(&other, body, size));
    delete[] body;
    CBeatGridHolder* back = other.GetBeatGridHolder();
    ASSERT_EQ(back->GetPendingCount(), 2);
    CPackedBeatMarker got[2];
    back->CopyPendingRecords(got);
    EXPECT_FLOAT_EQ(got[0].time, 0.5f);
    EXPECT_EQ(got[0].beatsToNext, 8);
    EXPECT_FLOAT_EQ(got[1].time, 4.5f);
    EXPECT_FLOAT_EQ(got[1].bpm, 120.0f);

    // A grid cleared by the user is not brought back.
    CLocalTestSong cleared(u"/x/c.mp3");
    CBeatGridHolder* clearedHolder = cleared.GetBeatGridHolder();
    auto* one = new CPackedBeatMarker[1];
    one[0].time = 1.0f;
    one[0].bpm = 124.0f;
    clearedHolder->SetPendingGrid(one, 1);
    clearedHolder->BuildFromPending(0.01);
    clearedHolder->ClearGrid();
    // The same call as in the first half, so the ClearGrid() before it is what makes the
    // difference.
    clearedHolder->DeleteGrids();
    EXPECT_FALSE(clearedHolder->HasPendingGrid());
    body = CMarkersCodec::BuildBeatGridBody(&cleared, &size);
    // Only the count and the closing byte follow the first 44 bytes, as for a body without
    // records.
    EXPECT_EQ(size, 44 + 4 + 1);
    delete[] body;
}

TEST_F(MarkersCodecTest, AutotagsAnalysisAndVideoBodies)
{
    CLocalTestSong song(u"/x/a.mp3");
    song.SetBPM(128.5);
    song.SetAutoGain(-3.25);
    song.SetAutoGainAdjust(0.5);
    song.SetAnalysisVersion(0x0203);
    song.SetVideoTrackPath(u"videos/\u00E9t\u00E9.mp4");
    song.SetVideoEffects(u"fx:\u266D");

    int size = 0;
    uint8_t* body = CMarkersCodec::BuildAutotagsBody(&song, &size);
    // The length 20 is given because the text contains zeros: 7 + 7 + 6 bytes. The literal is
    // split before 0.500 because \0 followed by another 0 would be read as a single octal escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body + 44), size_t(size - 44)), std::string("128.50\0-3.250\0"
                                                                                              "0.500\0",
                                                                                              20));
    double bpm = 0, gain = 0, adjust = 0;
    bool hasAdjust = false;
    ASSERT_TRUE(CMarkersCodec::ReadAutotagsBody(body, size, &bpm, &gain, &adjust, &hasAdjust));
    EXPECT_DOUBLE_EQ(bpm, 128.5);
    EXPECT_DOUBLE_EQ(gain, -3.25);
    EXPECT_DOUBLE_EQ(adjust, 0.5);
    EXPECT_TRUE(hasAdjust);
    // Version 1.0 with a BPM in hundredths and a text cut off without its zero byte.
    body[43] = 0;
    // Ten bytes, with no zero after -1.5, so the size of 54 below ends exactly at the last digit
    // and the reader has to stop there. In this version 12850 means 128.50.
    memcpy(body + 44, "12850\0-1.5", 10);
    ASSERT_TRUE(CMarkersCodec::ReadAutotagsBody(body, 54, &bpm, &gain, &adjust, &hasAdjust));
    EXPECT_DOUBLE_EQ(bpm, 128.5);
    EXPECT_DOUBLE_EQ(gain, -1.5);
    // The third text is absent, and the flag reports that to the caller.
    EXPECT_FALSE(hasAdjust);
    delete[] body;

    body = CMarkersCodec::BuildAnalysisBody(&song, &size);
    // Nothing follows the first 44 bytes, so the analysis version has to travel within them.
    ASSERT_EQ(size, 44);
    CLocalTestSong other(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::ReadAnalysisBody(&other, body, size));
    EXPECT_EQ(other.GetAnalysisVersion(), 0x0203);
    delete[] body;

    int encoding = -1;
    body = CMarkersCodec::BuildVidAssocBody(&song, &size, &encoding);
    ASSERT_NE(body, nullptr);
    // The encoding is returned beside the body and must be handed back to the reader, which needs
    // it to decode the path. The values match the ID3v2 text encodings: 0 for ISO-8859-1 and 3 for
    // UTF-8.
    EXPECT_EQ(encoding, 0);  // every character fits ISO-8859-1
    ASSERT_TRUE(CMarkersCodec::ReadVidAssocBody(&other, body, size, encoding));
    EXPECT_EQ(std::u16string(other.GetFieldValue(kFieldVideoRelativePath)), u"videos/\u00E9t\u00E9.mp4");
    // A stated length below 2 or past the body is bounded.
    body[47] = 1;
    EXPECT_TRUE(CMarkersCodec::ReadVidAssocBody(&other, body, size, encoding));
    // The length is big-endian from offset 44, so changing its first byte makes it far larger than
    // the body. The read must still succeed without going past the end.
    body[44] = 0x7F;
    EXPECT_TRUE(CMarkersCodec::ReadVidAssocBody(&other, body, size, encoding));
    delete[] body;

    song.SetVideoTrackPath(u"v/\u266D.mp4");
    body = CMarkersCodec::BuildVidAssocBody(&song, &size, &encoding);
    // The flat sign is outside ISO-8859-1, so one such character switches the whole path to UTF-8.
    EXPECT_EQ(encoding, 3);
    ASSERT_TRUE(CMarkersCodec::ReadVidAssocBody(&other, body, size, encoding));
    EXPECT_EQ(std::u16string(other.GetFieldValue(kFieldVideoRelativePath)), u"v/\u266D.mp4");
    delete[] body;

    body = CMarkersCodec::BuildVidEffexBody(&song, &size);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(CMarkersCodec::ReadVidEffexBody(&other, body, size));
    EXPECT_EQ(std::u16string(other.GetFieldValue(kFieldVideoEffects)), u"fx:\u266D");
    // A size of 47 leaves three bytes after the first 44, too few for the reader to accept.
    EXPECT_FALSE(CMarkersCodec::ReadVidEffexBody(&other, body, 47));
    delete[] body;

    CLocalTestSong bare(u"/x/c.mp3");
    // A song without a video path or effects gives no body at all, so callers must check for null
    // before using the result.
    EXPECT_EQ(CMarkersCodec::BuildVidAssocBody(&bare, &size, &encoding), nullptr);
    EXPECT_EQ(CMarkersCodec::BuildVidEffexBody(&bare, &size), nullptr);
}

// Eight long cue names make the text longer than one line, so decoding has to pass over line feeds
// in the middle of the data.
TEST_F(MarkersCodecTest, DecodeSkipsLineFeedsAndRejectsNothing)
{
    CLocalTestSong song(u"/x/a.mp3");
    for (int i = 0; i < 8; ++i) {
        song.SetCuePoint(1000 * (i + 1), 0, 1, i);
        song.SetCueName(i, u"a rather long cue name so that the text wraps");
    }
    char* text = nullptr;
    int length = 0;
    ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&song, -1, &text, &length));
    EXPECT_NE(strchr(text, '\n'), nullptr);
    // The first line feed comes after 72 characters, which hold 54 bytes.
    EXPECT_EQ(strchr(text, '\n') - text, 72);
    CLocalTestSong copy(u"/x/b.mp3");
    ASSERT_TRUE(CMarkersCodec::DecodeMarkers2(&copy, length, text, false));
    // The last cue is checked because it lies beyond the line breaks: 1000 * (7 + 1) = 8000.
    EXPECT_EQ(copy.GetCuePoint(7)->GetStart(), 8000);
    delete[] text;
    // Line feeds and padding alone hold no data, so this fails in the same way as the empty text
    // below.
    EXPECT_FALSE(CMarkersCodec::DecodeMarkers2(&copy, 3, "\n\n=", false));
    EXPECT_FALSE(CMarkersCodec::DecodeMarkers2(&copy, 0, "", false));
}

}  // namespace
