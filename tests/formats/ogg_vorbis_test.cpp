// Ogg Vorbis files: properties and samples against ffmpeg, the comment mapping (files tagged by
// vorbiscomment and mutagen), damaged files, and the comment rewrite checked with vorbiscomment,
// ogginfo, mutagen and ffmpeg's decoded audio.
#include "formats/ogg_vorbis_buffer_reader.h"
#include "metadata/tag_writer.h"
#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/ogg_vorbis_tag_writer.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/entry_fields.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "tests/support/command.h"
#include "tests/support/tone.h"

using namespace wave_test;

namespace {

using nuvio_test::Capture;

// Hashes the decoded audio and not the file, so a change of comments alone leaves the result
// equal. A failed run may print nothing, so a caller should check that the first hash is not empty
// before comparing two of them.
std::string AudioMd5(const std::string& path)
{
    return Capture("ffmpeg -v error -i '" + path + "' -map 0:a -f md5 - 2>/dev/null");
}

// Turns a null field into visible text, so that an absent field can be compared like any other
// value and shows up readably in a failure message.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Makes a heap copy including the terminating zero (n + 1 units). The tests pass the array
// straight to a setter of the song and do not delete it themselves.
char16_t* NewText(const char16_t* text)
{
    size_t n = std::char_traits<char16_t>::length(text);
    char16_t* out = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(out, text, n + 1);
    return out;
}

// Holds one reference to a song whose properties have been read, and gives it back at the end of
// the scope. It must not be copied, since both copies would release the same reference.
struct Song {
    explicit Song(const std::string& path)
    {
        // Widens byte by byte, which is right for ASCII paths only. A path with multi-byte
        // characters has to be converted from UTF-8 instead, as the test of the longest name does.
        std::u16string wide(path.begin(), path.end());
        info = new COggVorbisInfo(0, wide.c_str(), false);
        info->AddRef();
        info->ReadInfo();
    }
    ~Song() { info->Release(); }
    COggVorbisInfo* info;
};

// Drives a complete tag write: the in-place attempt is expected to decline, then the rewrite runs
// step by step until it finishes. Success needs both a finished writer and no error. The cast is
// unchecked, so the info has to be one of an Ogg Vorbis file.
bool Rewrite(CSongInfo* info, std::string* error = nullptr)
{
    auto* writer = static_cast<COggVorbisTagWriter*>(info->CreateTagWriter());
    EXPECT_FALSE(writer->WriteInPlace());
    // The bound turns a rewrite that never ends into a failed test: when it runs out, IsFinished
    // is still false and so is the result.
    for (int guard = 0; guard < 100000 && !writer->IsFinished(); ++guard)
        writer->RewriteStep();
    bool ok = writer->IsFinished() && !writer->HasError();
    // The message is copied while the writer still exists. Without an error the caller's string is
    // left as it was.
    if (error && writer->GetLastError())
        *error = writer->GetLastError();
    delete writer;
    return ok;
}

// googletest builds a new fixture object for each test, so tests do not see each other's files.
// Songs and readers local to a test body are destroyed before the folder is.
class OggVorbisTest : public ::testing::Test {
protected:
    nuvio_test::ScopedTempFolder temp{"nuvio-ogg"};
    // Most shell commands below use the result without quotes, so names should have no spaces or
    // shell characters unless the command quotes them.
    std::string Path(const char* name) { return (temp.Path() / name).string(); }
};

}  // namespace

// Checks the file name rule and the eight-digit hex numbers that the program's own comments are
// built from.
TEST(OggVorbisNames, IsOggFileAndHexNumbers)
{
    EXPECT_TRUE(COggVorbisInfo::IsOggFile(u"/m/a.ogg"));
    EXPECT_TRUE(COggVorbisInfo::IsOggFile(u"/m/a.OgG"));
    // The extension alone is no name, and the next line shows that a leading dot rules a file out
    // even when a full name follows it.
    EXPECT_FALSE(COggVorbisInfo::IsOggFile(u".ogg"));
    EXPECT_FALSE(COggVorbisInfo::IsOggFile(u"/m/.a.ogg"));
    EXPECT_FALSE(COggVorbisInfo::IsOggFile(u"/m/a.oga"));
    EXPECT_FALSE(COggVorbisInfo::IsOggFile(nullptr));
    EXPECT_EQ(OggVorbisComments::UInt32ToHexText(1), "00000001");
    // A value with the top bit set shows that the conversion is unsigned, and that letters come
    // out in upper case.
    EXPECT_EQ(OggVorbisComments::UInt32ToHexText(0xFF0000AB), "FF0000AB");
    EXPECT_EQ(OggVorbisComments::HexTextToUInt32("0000001F"), 31u);
    // The lower-case f is such a character as well: the 1 before it gives 16 and the f adds
    // nothing, so the result is 0x10 and not 0x1F.
    EXPECT_EQ(OggVorbisComments::HexTextToUInt32("00x0001f"), 0x10u);  // other characters count as 0
    EXPECT_EQ(OggVorbisComments::HexTextToUInt32(nullptr), 0u);
}

// Properties and samples as ffmpeg's decoder gives them; contiguous reads never seek, a read
// elsewhere does and gives the same samples.
TEST_F(OggVorbisTest, DecodesLikeFfmpegAndSeeksOnlyWhenItMustJump)
{
    std::string wav = Path("source.wav"), ref = Path("ref.f32");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 440 sine 660 gain -6"));
    ASSERT_TRUE(Shell("oggenc -Q -b 128 --managed -o " + Path("tone.ogg") + " " + wav));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + Path("tone.ogg") + " -f f32le " + ref));
    std::vector<float> expected = ReadFloats(ref);

    Song song(Path("tone.ogg"));
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    EXPECT_EQ(Text(song.info->GetText(kFieldSampleRateText)), u"44.1k");
    EXPECT_EQ(Text(song.info->GetText(kFieldBitrateText)), u"128.0kbps");
    EXPECT_EQ(Text(song.info->GetText(kFieldLengthText)), u"00:03.00");
    EXPECT_TRUE(song.info->IsStereo());
    const int frames = int(song.info->GetSampleCount());
    // The reference is interleaved stereo, two floats per frame: 3 s at 44100 Hz are 132300 frames
    // and 264600 floats. This is an ASSERT because the comparison below indexes expected by the
    // frame count.
    ASSERT_EQ(size_t(frames) * 2, expected.size());

    COggVorbisBufferReader reader(song.info, nullptr, false);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    // Vorbis block sizes are powers of two, so chunks of this size start and end at changing
    // places inside the blocks. 132300 frames take 26 reads, the last one of 3325 frames.
    const int chunk = 5159;
    for (int at = 0; at < frames; at += chunk) {
        int n = std::min(chunk, frames - at);
        ASSERT_EQ(reader.ReadSplit(left.data() + at, right.data() + at, at, n), n);
    }
    // The whole run of 26 reads accounts for a single seek, so none of the reads that carry on
    // from the one before it added another.
    EXPECT_EQ(reader.GetSeekCount(), 1);
    double worst = 0;
    for (int i = 0; i < frames; ++i)
        worst = std::max({worst, double(std::fabs(left[size_t(i)] - expected[2 * size_t(i)])),
                          double(std::fabs(right[size_t(i)] - expected[2 * size_t(i) + 1]))});
    // The limit leaves room for rounding differences between two decoders; it is about three steps
    // of a 16-bit sample (1e-4 * 32768 = 3.3).
    EXPECT_LT(worst, 1e-4);

    std::vector<float> l(1000), r(1000);
    // The reader stands at the end of the stream by now, so this position forces a jump back and
    // the count goes up by one.
    ASSERT_EQ(reader.ReadSplit(l.data(), r.data(), 77777, 1000), 1000);
    EXPECT_EQ(reader.GetSeekCount(), 2);
    // Compared for exact equality, unlike the check against ffmpeg: the same decoder has to give
    // identical samples whether it arrived by a seek or by reading on.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(l[size_t(i)], left[77777 + size_t(i)]) << i;
    EXPECT_FALSE(song.info->IsCorrupt());
}

// A surround stream plays its front pair: Vorbis orders 3 and 5 to 8 channels front left, centre,
// front right, so the right side is the third channel there and the second otherwise.
TEST_F(OggVorbisTest, SurroundStreamsPlayTheirFrontPair)
{
    // WAV channel order is front left, front right, centre, ...: each channel its own tone.
    const double tones[] = {300, 500, 700, 900, 1100, 1300};
    // 3 and 6 channels take the right side from the third Vorbis channel, 4 channels from the
    // second, so both branches of the rule are covered.
    for (int channels : {3, 4, 6}) {
        SCOPED_TRACE(channels);
        std::string synth;
        // Whole numbers keep the command simple: to_string of a double would give 300.000000.
        for (int c = 0; c < channels; ++c)
            synth += " sine " + std::to_string(int(tones[c]));
        std::string wav = Path("surround.wav"), ogg = Path("surround.ogg");
        ASSERT_TRUE(Shell("sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 " + wav + " synth 1" + synth +
                          " gain -6"));
        ASSERT_TRUE(Shell("oggenc -Q -o " + ogg + " " + wav));
        Song song(ogg);
        ASSERT_TRUE(song.info->ArePropertiesKnown());
        COggVorbisBufferReader reader(song.info, nullptr, false);
        // Half a second from the middle of the one-second file, clear of both ends. It holds whole
        // cycles of the tones, 150 of 300 Hz and 250 of 500 Hz, so one tone does not leak into the
        // measurement of another.
        std::vector<float> left(22050), right(22050);
        ASSERT_EQ(reader.ReadSplit(left.data(), right.data(), 11025, 22050), 22050);
        // A gain of -6 dB leaves an amplitude of about 0.5, so 0.4 allows for coding loss and
        // still shows that the tone is at full strength.
        EXPECT_GT(nuvio_test::ToneAmplitude(left, 300, 44100), 0.4);
        EXPECT_GT(nuvio_test::ToneAmplitude(right, 500, 44100), 0.4);
        // 700 Hz is what a wrong choice would play on the right: it is the centre in the files
        // with 3 and 6 channels, which Vorbis stores second, and the third channel in the one with
        // 4.
        for (double other : {700.0, 900.0})
            EXPECT_LT(nuvio_test::ToneAmplitude(right, other, 44100), 0.05) << other;
    }
}

// Comments written by vorbiscomment: names in any case, empty values ignored, COMMENT and
// DESCRIPTION, gain, and the program's legacy markers and beat grid.
TEST_F(OggVorbisTest, ReadsCommentsOfOtherSoftwareAndTheProgramsOwn)
{
    std::string ogg = Path("tags.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 1 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + ogg + " " + wav));
    // Three numbers of eight hex digits come before the list; the two literals join to 00000002,
    // 00000005 and 000000FF, and the last is the label colour checked below. In the entry, 1 is
    // the kind, 1000 the start and 16711680 the colour 0xFF0000.
    const std::string markers = "VORLAN_MARKERS=00000002000000050000"
                                "00FF(1,1000,-1,0,16711680,0)";
    // The third number is the count of records, 2 here. A record holds its time and then the beats
    // up to the next one, while the last record holds a tempo: 8 beats between 0.5 s and 4.5 s
    // agree with its 120 BPM.
    const std::string grid = "VORLAN_BEATGRID=000000010000000000000002(0.500000,8)(4.500000,120.000000)";
    // The empty TITLE= follows title=Song on purpose: it must neither replace nor clear the title
    // that was found.
    ASSERT_TRUE(Shell("vorbiscomment -w -t 'title=Song' -t 'TITLE=' -t 'artist=Ärtist' -t 'COMMENT=Old' "
                      "-t 'GAIN=-3.500000' -t 'YEAR=1999' -t 'bpm=128' -t '" +
                      markers + "' -t '" + grid + "' " + ogg));
    Song song(ogg);
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Song");
    EXPECT_EQ(Text(song.info->GetText(kFieldArtist)), u"\u00c4rtist");
    EXPECT_EQ(Text(song.info->GetText(kFieldComment)), u"Old");
    EXPECT_EQ(Text(song.info->GetText(kFieldYear)), u"1999");
    EXPECT_NEAR(song.info->GetGainDb(), -3.5, 1e-6);
    EXPECT_EQ(song.info->GetLabelColor(), 0xFFu);
    CSongMarker* cue = song.info->GetCuePoint(0);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->GetKind(), 1);
    EXPECT_EQ(cue->GetStart(), 1000);
    EXPECT_EQ(cue->GetColor(), 0xFF0000u);
    // A cue point that is not set is still an object and not null; its start of -1 marks it as
    // unused.
    EXPECT_EQ(song.info->GetCuePoint(1)->GetStart(), -1);
    CBeatGridHolder* holder = song.info->GetBeatGridHolder();
    // The records wait in the holder after reading, and CopyPendingRecords fills the caller's
    // array, which has to have room for the pending count.
    ASSERT_EQ(holder->GetPendingCount(), 2);
    CPackedBeatMarker records[2];
    ASSERT_EQ(holder->CopyPendingRecords(records), 2);
    EXPECT_FLOAT_EQ(records[0].time, 0.5f);
    EXPECT_EQ(records[0].beatsToNext, 8);
    EXPECT_FLOAT_EQ(records[1].time, 4.5f);
    EXPECT_FLOAT_EQ(records[1].bpm, 120.0f);
}

// The names other software uses for the year, track, key and comment are read, and a rewrite
// replaces the comment that held the field under the file's own name, so that no stale value stays.
TEST_F(OggVorbisTest, StandardNamesAreReadAndRewrittenInPlaceOfTheOldValue)
{
    std::string plain = Path("plain.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + plain + " " + wav));
    // One file as other software tagged it, what should be read from it, and what the comments
    // should look like after a rewrite. A field goes back under the name it was found with, as in
    // date=1999 becoming DATE=2020; without an earlier name the year goes to YEAR, the key to
    // INITIALKEY and the comment to DESCRIPTION.
    struct Case {
        const char* tags;  // vorbiscomment -t arguments
        // The expected readings, with <null> for a field that is absent. Only the year is taken
        // from a full date: 2019-05-03 reads as 2019.
        std::u16string year, key, comment;
        // 7/12 reads as 7. The track is not set by this test, so the same number is expected after
        // the rewrite, and 0 where there was none.
        int track;
        // Null leaves the field as it was read. That is how the first case shows that an unchanged
        // DATE keeps its month and day.
        const char16_t *newYear, *newKey, *newComment;
        std::vector<std::string> present, absent;  // in vorbiscomment -l after the rewrite
    } cases[] = {
        {"-t DATE=2019-05-03 -t TRACKNUMBER=7/12 -t INITIALKEY=Am -t COMMENT=Old",
         u"2019",
         u"Am",
         u"Old",
         7,
         nullptr,
         u"Bm",
         u"New",
         {"DATE=2019-05-03", "INITIALKEY=Bm", "COMMENT=New", "TRACKNUMBER=7/12"},
         {"INITIALKEY=Am", "DESCRIPTION=", "YEAR=", "COMMENT=Old"}},
        {"-t key=F#m -t date=1999 -t tracknumber=3",
         u"1999",
         u"F#m",
         u"<null>",
         3,
         u"2020",
         u"C",
         u"Hi",
         {"KEY=C", "DATE=2020", "DESCRIPTION=Hi"},
         {"F#m", "1999", "INITIALKEY=", "YEAR="}},
        {"-t ARTIST=A",
         u"<null>",
         u"<null>",
         u"<null>",
         0,
         u"2001",
         u"Am",
         nullptr,
         {"INITIALKEY=Am", "YEAR=2001"},
         {}},
        // A description beside the comment stays; the comment read (the later one) is replaced.
        {"-t DESCRIPTION=Liner -t COMMENT=c",
         u"<null>",
         u"<null>",
         u"c",
         0,
         nullptr,
         nullptr,
         u"n",
         {"DESCRIPTION=Liner", "COMMENT=n"},
         {"COMMENT=c\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        std::string ogg = Path("names.ogg");
        // Starts from the untagged file again, so that no comment of the case before can satisfy
        // or spoil this one.
        std::filesystem::copy_file(plain, ogg, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(Shell(std::string("vorbiscomment -w ") + c.tags + " " + ogg));
        {
            // The inner scope releases the song before the file is listed and read again, so the
            // checks below work from the disk and not from this object.
            Song song(ogg);
            ASSERT_TRUE(song.info->ArePropertiesKnown());
            EXPECT_EQ(Text(song.info->GetText(kFieldYear)), c.year);
            EXPECT_EQ(Text(song.info->GetText(kFieldKey)), c.key);
            EXPECT_EQ(Text(song.info->GetText(kFieldComment)), c.comment);
            EXPECT_EQ(song.info->GetTrackNumber(), c.track);
            if (c.newYear)
                song.info->SetYear(NewText(c.newYear));
            if (c.newKey)
                song.info->SetKey(NewText(c.newKey));
            if (c.newComment)
                song.info->SetComment(NewText(c.newComment));
            ASSERT_TRUE(Rewrite(song.info));
        }
        const std::string listed = Capture("vorbiscomment -l " + ogg);
        // The added line end makes the value match in full, but the start is not anchored: KEY=C
        // would also be found inside INITIALKEY=C. The second case therefore lists INITIALKEY= as
        // absent.
        for (const std::string& line : c.present)
            EXPECT_NE(listed.find(line + "\n"), std::string::npos) << line << "\n" << listed;
        // These are searched as they stand, without a line end, so F#m must not turn up under any
        // name. An entry that needs the line end, such as COMMENT=c, brings its own.
        for (const std::string& text : c.absent)
            EXPECT_EQ(listed.find(text), std::string::npos) << text << "\n" << listed;
        Song again(ogg);
        // Where no new value was set there is nothing to compare; the listing has already covered
        // the unchanged comments.
        if (c.newKey) {
            EXPECT_EQ(Text(again.info->GetText(kFieldKey)), c.newKey);
        }
        if (c.newYear) {
            EXPECT_EQ(Text(again.info->GetText(kFieldYear)), c.newYear);
        }
        EXPECT_EQ(again.info->GetTrackNumber(), c.track);
    }
}

// A cleared comment stays cleared: no comment under the other name shows through afterwards.
TEST_F(OggVorbisTest, AClearedCommentLeavesNoOlderCommentBehind)
{
    std::string plain = Path("plain.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + plain + " " + wav));
    // Both orders are tried because only one of the two comments is the one that is read. Removing
    // just that one would let the other appear as the song's comment at the next read.
    for (const char* tags :
         {"-t DESCRIPTION=Liner -t COMMENT=c", "-t COMMENT=c -t DESCRIPTION=Liner", "-t COMMENT=c"}) {
        SCOPED_TRACE(tags);
        std::string ogg = Path("cleared.ogg");
        std::filesystem::copy_file(plain, ogg, std::filesystem::copy_options::overwrite_existing);
        // ENCODER_NOTE stands for a comment the program does not know; it shows that clearing
        // takes away the comment names and not everything.
        ASSERT_TRUE(Shell(std::string("vorbiscomment -w ") + tags + " -t ENCODER_NOTE=x " + ogg));
        {
            Song song(ogg);
            // Without a comment to begin with, the checks after the rewrite would hold even if
            // clearing did nothing.
            ASSERT_NE(song.info->GetText(kFieldComment), nullptr);
            // Null clears the field, and the rewrite then has to drop COMMENT as well as
            // DESCRIPTION, whichever of them was read.
            song.info->SetComment(nullptr);
            ASSERT_TRUE(Rewrite(song.info));
        }
        const std::string listed = Capture("vorbiscomment -l " + ogg);
        EXPECT_EQ(listed.find("COMMENT="), std::string::npos) << listed;
        EXPECT_EQ(listed.find("DESCRIPTION="), std::string::npos) << listed;
        EXPECT_NE(listed.find("ENCODER_NOTE=x\n"), std::string::npos) << listed;
        Song again(ogg);
        EXPECT_EQ(Text(again.info->GetText(kFieldComment)), u"<null>");
    }
}

// A song without a BPM writes no BPM comment, and one whose BPM was cleared loses it.
TEST_F(OggVorbisTest, ASongWithoutBPMHasNoBPMComment)
{
    std::string plain = Path("plain.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + plain + " " + wav));
    // The cases cross a file with and without a BPM with a value that is left alone, cleared or
    // set. BPM=128 comes back as 128.00, so the number is written anew with two decimals even when
    // nobody changed it.
    struct Case {
        const char* tags;    // vorbiscomment -t arguments
        double bpm;          // set before the rewrite; negative: left as read
        const char* listed;  // the BPM line after the rewrite, null: none
    } cases[] = {
        {"-t ARTIST=A", -1, nullptr},
        {"-t BPM=128", -1, "BPM=128.00"},
        {"-t BPM=128", 0, nullptr},
        {"-t ARTIST=A", 93.5, "BPM=93.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tags) + " " + std::to_string(c.bpm));
        std::string ogg = Path("bpm.ogg");
        std::filesystem::copy_file(plain, ogg, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(Shell(std::string("vorbiscomment -w ") + c.tags + " " + ogg));
        {
            Song song(ogg);
            // Zero has to pass this test, because setting 0 is how a BPM is cleared; only the
            // negative marker skips the call.
            if (c.bpm >= 0)
                song.info->SetBPM(c.bpm);
            ASSERT_TRUE(Rewrite(song.info));
        }
        const std::string listed = Capture("vorbiscomment -l " + ogg);
        if (c.listed) {
            EXPECT_NE(listed.find(std::string(c.listed) + "\n"), std::string::npos) << listed;
        } else {
            // Searches for the name alone, so a comment such as BPM=0.00 would fail here too.
            EXPECT_EQ(listed.find("BPM="), std::string::npos) << listed;
        }
    }
}

// Files tagged by mutagen and by ffmpeg read right.
TEST_F(OggVorbisTest, ReadsTagsOfMutagenAndFfmpeg)
{
    std::string wav = Path("source.wav"), plain = Path("plain.ogg");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.5 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + plain + " " + wav));
    struct Case {
        const char* name;
        // Each %s stands for the path of the file to make; the mutagen command needs it twice,
        // once for cp and once for the script.
        std::string command;
    } cases[] = {
        {"mutagen.ogg", "cp " + plain +
                            " %s && /usr/bin/python3 -c \"import sys; from mutagen.oggvorbis import "
                            "OggVorbis; f = OggVorbis(sys.argv[1]); f['title'] = 'T\u00ebst'; f['artist'] = 'A'; "
                            "f['genre'] = 'House'; f.save()\" %s"},
        {"ffmpeg.ogg", "ffmpeg -v error -y -i " + plain +
                           " -c copy -metadata title=T\u00ebst -metadata artist=A -metadata genre=House %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path(c.name), command = c.command;
        // Replaces until no %s is left. The path must not contain %s itself, or the loop would
        // keep finding it and never end.
        for (size_t at; (at = command.find("%s")) != std::string::npos;)
            command.replace(at, 2, path);
        ASSERT_TRUE(Shell(command)) << command;
        Song song(path);
        ASSERT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"T\u00ebst");
        EXPECT_EQ(Text(song.info->GetText(kFieldArtist)), u"A");
        EXPECT_EQ(Text(song.info->GetText(kFieldGenre)), u"House");
    }
}

// Our rewrite: vorbiscomment and mutagen read what we wrote, ogginfo finds no fault, the decoded
// audio is unchanged, other software's comments stay, and our reader gets everything back.
TEST_F(OggVorbisTest, RewriteKeepsTheAudioAndOtherComments)
{
    std::string ogg = Path("rewrite.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 4 sine 440"));
    // Sets up three kinds of comment: a title that gets replaced, a COMMENT that is read but not
    // changed, and a name the program does not know.
    ASSERT_TRUE(Shell("oggenc -Q -q 3 -t Old -c 'COMMENT=keep me' -c 'ENCODER_NOTE=x' -o " + ogg + " " + wav));
    const std::string md5 = AudioMd5(ogg);
    // Two failed hashes would both be empty and compare equal at the end, so the first one is
    // checked here.
    ASSERT_FALSE(md5.empty());
    {
        Song song(ogg);
        ASSERT_TRUE(song.info->ArePropertiesKnown());
        song.info->SetTitle(NewText(u"Nüvio"));
        song.info->SetArtist(NewText(u"Band"));
        song.info->SetGainDb(2.5);
        song.info->SetCuePoint(1500, 0x00FF00, 1, 0);
        // Retaining gives access to the overview's columns and is paired with ReleaseOverview,
        // which comes after the rewrite so that the overview is still held while the tags are
        // written.
        CSongOverview* overview = song.info->RetainOverview();
        ASSERT_NE(overview, nullptr);
        uint8_t column[16];
        for (int c = 0; c < CSongOverview::GetColumnCount(); ++c) {
            // Each value depends on both the column and the row, so swapped or shifted data would
            // show: row 3 of column 7 holds 10.
            for (int i = 0; i < 16; ++i)
                column[i] = uint8_t(c + i);
            overview->SetColumn(column, c, 16);
        }
        ASSERT_TRUE(Rewrite(song.info));
        song.info->ReleaseOverview();
    }
    // The rewrite goes through a temporary file, and after success none may be left beside the
    // song.
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(ogg)));
    std::string listed = Capture("vorbiscomment -l " + ogg);
    EXPECT_NE(listed.find("TITLE=Nüvio\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ARTIST=Band\n"), std::string::npos);
    EXPECT_NE(listed.find("COMMENT=keep me\n"), std::string::npos);
    EXPECT_NE(listed.find("ENCODER_NOTE=x\n"), std::string::npos);
    EXPECT_NE(listed.find("GAIN=2.500000\n"), std::string::npos);
    // A song without a beat grid still gets the comment, with its three leading numbers and a
    // record count of zero.
    EXPECT_NE(listed.find("VORLAN_BEATGRID=000000010000000000000000\n"), std::string::npos);
    EXPECT_EQ(listed.find("TITLE=Old"), std::string::npos);
    // The comment must stay under COMMENT alone; the False shows that no DESCRIPTION was added
    // beside it.
    EXPECT_EQ(Capture("/usr/bin/python3 -c \"import sys; from mutagen.oggvorbis import OggVorbis; "
                      "f = OggVorbis(sys.argv[1]); print(f['title'][0], f['comment'][0], 'description' in f, "
                      "f.info.sample_rate)\" " +
                      ogg),
              "Nüvio keep me False 48000\n");
    // Both output streams are captured, so a complaint is found whichever of them ogginfo prints
    // it to.
    std::string check = Capture("ogginfo " + ogg + " 2>&1");
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
    EXPECT_EQ(AudioMd5(ogg), md5);

    Song again(ogg);
    EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"Nüvio");
    EXPECT_NEAR(again.info->GetGainDb(), 2.5, 1e-5);
    EXPECT_EQ(again.info->GetCuePoint(0)->GetStart(), 1500);
    EXPECT_EQ(again.info->GetCuePoint(0)->GetColor(), 0x00FF00u);
    CSongOverview* overview = again.info->RetainOverview();
    ASSERT_NE(overview, nullptr);
    // The stored columns are loaded by this separate call, made while the overview is retained.
    again.info->ReadStoredOverview();
    const uint8_t* column = overview->GetColumn(7, 16);
    ASSERT_NE(column, nullptr);
    // Column 7, row 3 of the pattern written above: 7 + 3 = 10.
    EXPECT_EQ(column[3], 10);
    again.info->ReleaseOverview();
}

// A second logical stream chained after the first is copied byte for byte after the rewritten one.
TEST_F(OggVorbisTest, RewriteKeepsChainedStreams)
{
    std::string first = Path("first.ogg"), second = Path("second.ogg"), chained = Path("chained.ogg");
    std::string wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1.5 sine 300"));
    // The streams need different serial numbers, because Ogg tells logical streams apart by them.
    ASSERT_TRUE(Shell("oggenc -Q -s 1111 -o " + first + " " + wav));
    ASSERT_TRUE(Shell("oggenc -Q -s 2222 -t Second -o " + second + " " + wav));
    std::vector<uint8_t> bytes = ReadFile(first), tail = ReadFile(second);
    // Joining two complete Ogg files end to end is all it takes to make a chained one.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    WriteFile(chained, bytes);
    Song song(chained);
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    // Both streams count towards the length: 2 * 1.5 s * 44100 Hz = 132300 samples.
    EXPECT_NEAR(song.info->GetSampleCount(), 2 * 1.5 * 44100, 1.0);
    song.info->SetTitle(NewText(u"A much longer title than before, so the header grows"));
    ASSERT_TRUE(Rewrite(song.info));
    std::vector<uint8_t> after = ReadFile(chained);
    // Keeps the iterator arithmetic of the next check inside the vector; a file that had lost its
    // second stream fails here.
    ASSERT_GT(after.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - std::ptrdiff_t(tail.size())));
    std::string check = Capture("ogginfo " + chained + " 2>&1");
    EXPECT_EQ(check.find("ERROR"), std::string::npos) << check;
    Song again(chained);
    EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"A much longer title than before, so the header grows");
}

namespace {

// The pages of an Ogg file as offsets and lengths, walked from the first byte without checking
// checksums (a damaged page is still a page here).
struct Page {
    // The length covers the page header, the table of segment sizes and the body.
    size_t offset, length;
};

// Adds up each page from its own header: 27 fixed bytes, one size byte per segment, then the body.
// Two segments of 255 and 10 bytes make 27 + 2 + 265 = 294. The walk stops at the first place that
// does not begin with OggS, so bytes after such a gap are not listed.
std::vector<Page> WalkPages(const std::vector<uint8_t>& bytes)
{
    std::vector<Page> pages;
    size_t at = 0;
    // The first condition also keeps the segment count at offset 26 inside the data.
    while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
        const size_t segments = bytes[at + 26];
        size_t length = 27 + segments;
        // The second condition stops at the end of the data when the table is cut short. The
        // length of a last page that is cut short may still point past the end.
        for (size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            length += bytes[at + 27 + i];
        pages.push_back({at, length});
        at += length;
    }
    return pages;
}

// How many of the pages hold the three Vorbis headers (packets end at lacing values below 255).
size_t HeaderPageCount(const std::vector<uint8_t>& bytes, const std::vector<Page>& pages)
{
    // Counts the ends of packets, not their beginnings. A packet of 600 bytes has the sizes 255,
    // 255, 90 and one of 510 bytes has 255, 255, 0, so there is exactly one size below 255 per
    // packet.
    int packets = 0;
    for (size_t n = 0; n < pages.size(); ++n) {
        for (size_t i = 0; i < bytes[pages[n].offset + 26]; ++i)
            packets += bytes[pages[n].offset + 27 + i] < 255;
        // Vorbis begins the audio on a new page, so the page where the third packet ends holds
        // headers only. The index plus one is the number of header pages and also the index of the
        // first audio page.
        if (packets >= 3)
            return n + 1;
    }
    // With fewer than three complete packets, all pages count as headers.
    return pages.size();
}

}  // namespace

// A tag write into a file with a damaged page (its checksum fails) changes no byte after the
// headers: the damaged page stays as it was, the pages around it keep their audio; when the new
// headers take more pages, only the sequence numbers and checksums of the intact pages move.
TEST_F(OggVorbisTest, RewriteOfADamagedFileKeepsEveryAudioByte)
{
    std::string wav = Path("source.wav"), clean = Path("clean.ogg");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 5 sine 440 sine 660"));
    ASSERT_TRUE(Shell("oggenc -Q -q 2 -t Old -o " + clean + " " + wav));
    const std::vector<uint8_t> fresh = ReadFile(clean);
    const std::vector<Page> freshPages = WalkPages(fresh);
    const size_t headerPages = HeaderPageCount(fresh, freshPages);
    // The cases damage the first audio page, the one after it and the last; three audio pages make
    // these three different pages.
    ASSERT_GE(freshPages.size(), headerPages + 3);
    struct Case {
        const char* name;
        size_t damagedPage;  // one byte of its body flipped
        bool longComment;    // the new headers take one page more
    };
    const Case cases[] = {
        {"first audio page", headerPages, false},
        {"last page", freshPages.size() - 1, false},
        {"first audio page, headers grow", headerPages, true},
        {"middle page, headers grow", headerPages + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = fresh;
        const Page damaged = freshPages[c.damagedPage];
        // Flips a single bit near the end of the body. The header and the segment table stay
        // intact, so the page can still be walked and only its checksum no longer fits.
        bytes[damaged.offset + damaged.length - 7] ^= 0x10;
        const std::string ogg = Path("damaged.ogg");
        WriteFile(ogg, bytes);
        // A page body holds at most 255 * 255 = 65025 bytes, so a comment of 70000 bytes pushes
        // the headers onto one more page, while 10 bytes leave the count as it was.
        const std::string comment(c.longComment ? 70000 : 10, 'c');
        {
            Song song(ogg);
            song.info->SetTitle(NewText(u"New Title"));
            song.info->SetComment(NewText(std::u16string(comment.begin(), comment.end()).c_str()));
            std::string error;
            ASSERT_TRUE(Rewrite(song.info, &error)) << error;
        }
        const std::vector<uint8_t> after = ReadFile(ogg);
        const std::vector<Page> afterPages = WalkPages(after);
        const size_t afterHeaders = HeaderPageCount(after, afterPages);
        EXPECT_EQ(afterHeaders, c.longComment ? headerPages + 1 : headerPages);
        // afterHeaders is used as an index on the next line, so at least one page has to follow
        // the headers.
        ASSERT_LT(afterHeaders, afterPages.size());
        const size_t oldTail = freshPages[headerPages].offset, newTail = afterPages[afterHeaders].offset;
        // With equal lengths after the headers, each old byte has exactly one counterpart, and the
        // byte loop below stays in range.
        ASSERT_EQ(after.size() - newTail, bytes.size() - oldTail) << "bytes after the headers were lost or added";
        // Every byte after the headers, but the sequence number and checksum of an intact page whose
        // number moved.
        size_t differing = 0;
        for (size_t n = headerPages; n < freshPages.size(); ++n) {
            const Page& page = freshPages[n];
            for (size_t i = 0; i < page.length; ++i) {
                // Bytes 18 to 21 of a page header are the sequence number and 22 to 25 the
                // checksum. The damaged page gets no such exception: a new checksum over its
                // altered body would make the damage look like valid data.
                const bool renumbered = c.longComment && n != c.damagedPage && i >= 18 && i < 26;
                // Moves an old offset to the new file by its distance from the first audio page,
                // since the headers in front may have changed in size.
                if (!renumbered && bytes[page.offset + i] != after[page.offset - oldTail + newTail + i])
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
        // The file had no comment before, so the new one is expected under DESCRIPTION; its length
        // shows that even the 70000 characters came through whole.
        EXPECT_EQ(Capture("/usr/bin/python3 -c \"import sys; from mutagen.oggvorbis import OggVorbis; "
                          "f = OggVorbis(sys.argv[1]); print(f['title'][0], len(f['description'][0]))\" " +
                          ogg),
                  "New Title " + std::to_string(comment.size()) + "\n");
    }
}

// A file whose name takes the longest name the file system allows (255 bytes, here of multi-byte
// characters) gets its tags like any other: its rewritten copy has a name that fits.
TEST_F(OggVorbisTest, RewriteOfAFileWithTheLongestNameAllowed)
{
    std::string name;
    for (int i = 0; i < 50; ++i)
        name += "\xC3\xBC\xE2\x99\xAD";  // "ü♭": 5 bytes
    name += "a.ogg";                     // 255 bytes in all
    // The limit counts bytes, not characters: this name has only 105 characters, so a length taken
    // from the UTF-16 text would seem far from the limit.
    ASSERT_EQ(name.size(), 255u);
    const std::string ogg = Path(name.c_str()), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -t Old -o '" + ogg + "' " + wav));
    {
        // Converts the path properly from UTF-8. Song widens single bytes and would spoil these
        // characters, which is why the references are handled by hand here.
        const std::u16string wide = std::filesystem::path(ogg).u16string();
        auto* info = new COggVorbisInfo(0, wide.c_str(), false);
        info->AddRef();
        info->ReadInfo();
        info->SetTitle(NewText(u"Written"));
        std::string error;
        // An EXPECT and not an ASSERT, so that a failure still reaches the Release below.
        EXPECT_TRUE(Rewrite(info, &error)) << error;
        info->Release();
    }
    EXPECT_EQ(Capture("/usr/bin/python3 -c \"import sys; from mutagen.oggvorbis import OggVorbis; "
                      "print(OggVorbis(sys.argv[1])['title'][0])\" '" +
                      ogg + "'"),
              "Written\n");
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(ogg)));
}

// Damaged input: a file that is not Ogg is never rewritten; damaged pages read as silence with one
// status, never endless retries or a hang.
TEST_F(OggVorbisTest, DamagedFilesGiveAStatus)
{
    std::string bad = Path("bad.ogg");
    // 5000 equal bytes contain no OggS anywhere, so there is no page to recover.
    WriteFile(bad, std::vector<uint8_t>(5000, 'x'));
    {
        Song song(bad);
        // Known as damaged at once: nothing waits for its properties.
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_TRUE(song.info->IsCorrupt());
        EXPECT_EQ(song.info->GetSampleCount(), 0.0);
        std::string error;
        // A refused rewrite has to say why, leave the input as it was and take its temporary file
        // away; the next three checks cover one of these each.
        EXPECT_FALSE(Rewrite(song.info, &error));
        EXPECT_EQ(error, "Input is not an Ogg bitstream.");
        EXPECT_EQ(ReadFile(bad), std::vector<uint8_t>(5000, 'x'));
        EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(bad)));
    }
    std::string ogg = Path("damaged.ogg"), wav = Path("source.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 6 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + ogg + " " + wav));
    std::vector<uint8_t> bytes = ReadFile(ogg);
    // Overwrites 3000 bytes from the middle on. The headers and the first part stay whole, so the
    // song opens normally and the reader meets the damage only later.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
        bytes[i] = uint8_t(i * 7);
    WriteFile(ogg, bytes);
    Song song(ogg);
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    COggVorbisBufferReader reader(song.info, nullptr, false);
    const int frames = int(song.info->GetSampleCount());
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int at = 0; at < frames; at += 5159) {
        int n = std::min(5159, frames - at);
        // Each read must deliver the full count, across the damage as well, so that positions
        // after it still match the length of the song.
        EXPECT_EQ(reader.ReadSplit(left.data() + at, right.data() + at, at, n), n);
    }
    // Checked after reading, when the reader has come across the damage.
    EXPECT_TRUE(song.info->IsCorrupt());
    // Sound from before the damage must survive. Two neighbouring samples are added because a sine
    // can pass through zero at one of them, but not at both.
    EXPECT_GT(std::fabs(left[1000]) + std::fabs(left[1001]), 0.0f);
}

// Works on plain lists of comments without a file: lookup, removal by prefix and adding.
TEST(OggVorbisComments, FindAddAndRemoveByNameAndPrefix)
{
    std::vector<std::string> comments = {"title=Old", "TITLE", "TITLE=", "Artist=A", "TITLEX=keep", "TITLE=Second"};
    // Only a comment with a value after "=" counts; names match in any case.
    EXPECT_STREQ(COggVorbisInfo::FindComment(comments, "TITLE"), "Old");
    EXPECT_STREQ(COggVorbisTagWriter::FindCommentValue(comments, "artist"), "A");
    EXPECT_EQ(COggVorbisInfo::FindComment(comments, "ALBUM"), nullptr);
    EXPECT_EQ(COggVorbisInfo::FindComment(comments, nullptr), nullptr);

    // Takes out each comment that matches, in any case, so both title=Old and TITLE=Second go.
    COggVorbisTagWriter::RemoveComments(&comments, "TITLE=");
    // "TITLE=" itself is not longer than the prefix; "TITLE" and "TITLEX=..." do not begin with it.
    EXPECT_EQ(comments, (std::vector<std::string>{"TITLE", "TITLE=", "Artist=A", "TITLEX=keep"}));
    // An empty value adds nothing, so together with the next call the four comments left become
    // five.
    COggVorbisTagWriter::AddComment(&comments, "ALBUM", "");
    COggVorbisTagWriter::AddComment(&comments, "ALBUM", "B \xE2\x99\xAD");
    EXPECT_EQ(comments.back(), "ALBUM=B \xE2\x99\xAD");
    EXPECT_EQ(comments.size(), 5u);

    EXPECT_EQ(OggVorbisComments::HexPairToByte(u'F', u'E'), 0xFE);
    EXPECT_EQ(OggVorbisComments::HexPairToByte(u'0', u'7'), 0x07);
    // The flat sign counts as 0 in the high digit and the 1 still counts in the low one.
    EXPECT_EQ(OggVorbisComments::HexPairToByte(u'\u266D', u'1'), 0x01);  // other characters count as 0
}

// Turns an overview into comment text and back without a file, and compares each column byte by
// byte.
TEST(OggVorbisComments, OverviewCommentRoundTripsEveryByte)
{
    COggVorbisInfo song(0, u"/m/a.ogg", false);
    // The object lives on the stack, so this reference is not given back with Release: the scope
    // ends its life, not the count.
    song.AddRef();
    CSongOverview* overview = song.RetainOverview();
    ASSERT_NE(overview, nullptr);
    const int columns = CSongOverview::GetColumnCount(), size = CSongOverview::GetColumnSize();
    std::vector<uint8_t> column(static_cast<size_t>(size));
    for (int c = 0; c < columns; ++c) {
        for (int i = 0; i < size; ++i)
            column[size_t(i)] = uint8_t(c * 17 + i * 31);
        // Puts the two extreme bytes into the data for certain: 255 in even columns and 0 in odd
        // ones.
        column[0] = c % 2 ? 0 : 255;
        overview->SetColumn(column.data(), c, size);
    }
    std::vector<std::string> comments;
    COggVorbisTagWriter::AddOverviewComment(&comments, overview);
    ASSERT_EQ(comments.size(), 1u);
    const char* value = COggVorbisInfo::FindComment(comments, "VORLAN_OVERVIEW");
    ASSERT_NE(value, nullptr);
    // 16 digits of header and two hex digits for each byte of the columns.
    EXPECT_EQ(strlen(value), size_t(16 + 2 * columns * size));
    EXPECT_EQ(std::string(value, 16), "0000000100000005");

    COggVorbisInfo back(0, u"/m/b.ogg", false);
    back.AddRef();
    CSongOverview* target = back.RetainOverview();
    ASSERT_TRUE(COggVorbisInfo::DecodeOverviewText(&back, value));
    for (int c = 0; c < columns; ++c) {
        const uint8_t* got = target->GetColumn(c, size);
        const uint8_t* want = overview->GetColumn(c, size);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got, got + size), std::vector<uint8_t>(want, want + size)) << c;
    }
    // A shortened value or another version is refused.
    EXPECT_FALSE(COggVorbisInfo::DecodeOverviewText(&back, std::string(value).substr(0, 100)));
    std::string other = value;
    // Index 15 is the last digit of the header's second number, so 5 becomes 6 while the length
    // and the data stay right.
    other[15] = '6';
    EXPECT_FALSE(COggVorbisInfo::DecodeOverviewText(&back, other));
    back.ReleaseOverview();
    song.ReleaseOverview();
}

// Follows the editor through a whole file: comments first, then packets up to the end, then Clear
// and a second Open on the same input.
TEST_F(OggVorbisTest, CommentEditorReadsHeadersAndPacketsAndOpensAgainAfterClear)
{
    std::string ogg = Path("e.ogg"), wav = Path("e.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 1 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -t 'Editor Title' -o " + ogg + " " + wav));
    // The test owns this handle. Clear leaves it usable for the second Open, and the test closes
    // it after the editor has been freed.
    FILE* input = fopen(ogg.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    VorbisCommentEditor* editor = VorbisCommentEditor::New();
    ASSERT_TRUE(editor->Open(input));
    EXPECT_STREQ(COggVorbisInfo::FindComment(editor->GetComments(), "TITLE"), "Editor Title");
    int64_t samples = 0;
    int packets = 0;
    while (editor->FetchNextPacket()) {
        // Reports on the packet that was just fetched, so it belongs between two fetches.
        samples += editor->GranulesOf();
        ++packets;
    }
    EXPECT_GT(packets, 10);
    // The granules add up to the stream's length (within the last block).
    EXPECT_NEAR(double(samples), 44100.0, 2048.0);
    EXPECT_FALSE(editor->FetchNextPacket());  // stays at the end

    editor->Clear();
    EXPECT_TRUE(editor->GetComments().empty());
    EXPECT_FALSE(editor->FetchNextPacket());  // no input after Clear
    // Reading has left the file position at the end, and the headers have to be read from the
    // start again.
    rewind(input);
    ASSERT_TRUE(editor->Open(input));
    EXPECT_STREQ(COggVorbisInfo::FindComment(editor->GetComments(), "TITLE"), "Editor Title");
    VorbisCommentEditor::Free(editor);
    VorbisCommentEditor::Free(nullptr);
    fclose(input);
}

// Checks the states of a reader: usable without a call to Open at first, silent after Close, and
// the same as before once it is opened again.
TEST_F(OggVorbisTest, ReaderClosesAndOpensAgain)
{
    std::string ogg = Path("r.ogg"), wav = Path("r.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440"));
    ASSERT_TRUE(Shell("oggenc -Q -o " + ogg + " " + wav));
    Song song(ogg);
    COggVorbisBufferReader reader(song.info, nullptr, false);
    std::vector<float> left(256), right(256), again(256), right2(256);
    // No Open comes before this read, yet it has to succeed.
    ASSERT_EQ(reader.ReadSplit(left.data(), right.data(), 1000, 256), 256);
    EXPECT_TRUE(reader.Open());  // already open
    reader.Close();
    // A second Close must do no harm.
    reader.Close();
    // A closed reader does not open itself for a read; it returns 0 frames until Open is called.
    EXPECT_EQ(reader.ReadSplit(again.data(), right2.data(), 1000, 256), 0);  // closed: nothing
    ASSERT_TRUE(reader.Open());
    ASSERT_EQ(reader.ReadSplit(again.data(), right2.data(), 1000, 256), 256);
    // The same position must give identical samples after reopening, so nothing of the earlier
    // decoding state may carry over.
    EXPECT_EQ(again, left);

    // A file that is not Ogg Vorbis does not open.
    std::string bad = Path("bad2.ogg");
    WriteFile(bad, std::vector<uint8_t>(5000, 'x'));
    Song damaged(bad);
    COggVorbisBufferReader refused(damaged.info, nullptr, false);
    EXPECT_FALSE(refused.Open());
}
