/*
 * Tests the reading, rewriting and in-place updating of ID3 tags on real files and in memory. A
 * typical test puts bytes into a temporary song file, lets Read fill a tag object and a song from
 * it, edits the song and passes both to WriteTagsToFile. The tag object that read the file is also
 * the one that writes it, because it knows which old frames to keep. The result is then checked by
 * raw bytes, by a fresh reader with a fresh song, and by mutagen run as a separate Python process.
 * The last groups call the static frame writers directly, through a memory stream or a null stream
 * that makes them count without writing.
 */
#include "metadata/id3_tag_file.h"

#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/markers_codec.h"
#include "metadata/song_overview.h"
#include "metadata/tag_writer.h"
#include "song_test_support.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Makes 3000 bytes that stand for the audio. The i >> 8 term shifts the pattern by one in each
// block of 256 (byte 0 is 0, byte 256 is 1), so audio that moved by a multiple of 256 bytes does
// not compare equal.
Bytes Audio()
{
    Bytes b(3000);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 7 + (i >> 8));
    return b;
}

// Googletest makes one fixture object per test, so the folder and the song path are not shared
// between tests. The helpers work on m_path, which lets a test call them in sequence on the same
// file.
class ID3WriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLog::Install();
        // A failed assertion in SetUp keeps the test body from running, so no test works on a path
        // in a folder that could not be made.
        ASSERT_TRUE(m_temp.IsValid());
        m_path = (m_temp.Path() / "song.mp3").string();
    }
    void WriteFile(const Bytes& bytes)
    {
        // The stream is a temporary that ends with the statement, so the bytes are flushed and the
        // file is closed before a reader opens it.
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Writes a version 2.3 tag of `frames` padded to `size` bytes (under 0x80, so its size is one
    // byte), then the audio. Returns: the audio.
    Bytes WriteTagAndAudio(Bytes frames, size_t size)
    {
        // Fills up with zeros, which ID3 reads as padding. The frames must fit in `size`, because
        // resize would cut longer ones.
        frames.resize(size, 0);
        // The size counts what follows the ten header bytes. Below 0x80 its last syncsafe byte
        // equals the plain number, so the other three can stay zero.
        Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, uint8_t(size)};
        file.insert(file.end(), frames.begin(), frames.end());
        const Bytes audio = Audio();
        file.insert(file.end(), audio.begin(), audio.end());
        WriteFile(file);
        return audio;
    }
    Bytes ReadFile()
    {
        std::ifstream in(m_path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Runs Debian's python3 with mutagen; the script sees `path` and `tags` (or None) and prints.
    std::string Python(const std::string& script, const std::string& arguments = "")
    {
        // The script lies in the same folder as the song; FilesInFolder leaves .py files out of
        // its count for this reason.
        std::string file = (m_temp.Path() / "oracle.py").string();
        // Copies the names of mutagen.id3 into the script's globals, so scripts can write ID3 or
        // TIT2 without a prefix. The closing of this temporary stream flushes the script before
        // python3 starts.
        std::ofstream(file)
            << "import sys\nimport mutagen.id3 as m\nglobals().update({k: getattr(m, k) for k in dir(m)})\n"
               "path = sys.argv[1]\n"
            << script;
        // Standard error is joined to the output, so a Python traceback shows up in the failure
        // message. The first argument is the song path, and `arguments` is what a script sees from
        // sys.argv[2] on.
        std::string command = "/usr/bin/python3 " + file + " " + m_path + " " + arguments + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string output;
        char buffer[1024];
        // A line longer than the buffer comes in several pieces, which the appending joins again;
        // the titles and comments of some tests need this.
        while (p && fgets(buffer, sizeof buffer, p))
            output += buffer;
        // A script that raises ends with a nonzero status and fails here, also when its caller
        // ignores the output. As an EXPECT it lets the function return what was printed.
        EXPECT_EQ(p ? pclose(p) : -1, 0) << output;
        return output;
    }
    // Reads the tags as the MP3 format does: the trailer, then the tag at the start.
    void Read(CID3TagFile* tag, CSongInfo* song)
    {
        Vorlan::CFileReader file(m_path.c_str(), "rb");
        // Runs before the tag at the start is read, and only if the seek to 128 bytes before the
        // end succeeds, so a file shorter than a trailer skips it.
        if (file.SeekEnd(-128))
            tag->ReadID3v1(&file, song);
        file.SeekSet(0);
        int position = 0;
        // ReadTag is expected to succeed on a file without a tag too, as several tests begin with
        // bare audio. The assertion leaves only this helper; a calling test goes on after a
        // failure.
        ASSERT_TRUE(tag->ReadTag(&file, song, &position));
    }
    // Compares the audio with the end of the file, `trailer` bytes before its last one. The tag in
    // front may therefore have any length, and its growth does not count as a change.
    bool AudioUnchanged(const Bytes& audio, size_t trailer = 0)
    {
        Bytes now = ReadFile();
        // Without this test a shorter file would put the start of the comparison before the
        // beginning of the buffer.
        if (now.size() < audio.size() + trailer)
            return false;
        return std::equal(audio.begin(), audio.end(), now.end() - long(audio.size() + trailer));
    }
    int FilesInFolder()
    {
        // Counts the direct entries of the folder, links included. One song and no other file
        // gives 1, so a temporary copy left behind raises the number.
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(m_temp.Path()))
            n += e.path().extension() != ".py";
        return n;
    }
    nuvio_test::ScopedTempFolder m_temp{"nuvio-id3w"};
    std::string m_path;
};

const char* kDump = R"PY(
tags = ID3(path)
print("version", tags.version[1])
for f in sorted(tags.getall("TIT2") + tags.getall("TPE1") + tags.getall("TCON") + tags.getall("TKEY") +
                tags.getall("TBPM") + tags.getall("TRCK") + tags.getall("TXXX") + tags.getall("TYER") +
                tags.getall("TDRC"), key=lambda f: f.FrameID):
    print(f.FrameID, repr(str(f.text[0])))
for c in tags.getall("COMM"):
    print("COMM", repr(c.desc), repr(c.lang), repr(c.text[0]))
for g in tags.getall("GEOB"):
    print("GEOB", g.desc, g.data.hex())
for r in tags.getall("RVA2"):
    print("RVA2", r.desc, r.channel, round(r.gain * 512))
for r in tags.getall("RVAD"):
    print("RVAD", r._data.hex() if hasattr(r, "_data") else "")
for a in tags.getall("APIC"):
    print("APIC", int(a.type), a.mime, a.data[:4].hex())
)PY";

// Looks for a part of the output, not for a whole line. A check that must also pin the end of a
// line has to include the line break in the text it looks for.
bool Has(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

TEST_F(ID3WriteTest, NewTagOnAFileWithoutOneIsReadByMutagen)
{
    Bytes audio = Audio();
    WriteFile(audio);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    // The flat sign has no Latin-1 code, so the title needs UTF-16, and 300 letters make its frame
    // longer than one size byte can tell.
    std::u16string longTitle = u"Title " + std::u16string(300, u'a') + u" \u266D";
    song.SetTitle(WStrDup(longTitle.c_str()));
    song.SetArtist(WStrDup(u"Art\u00E9"));
    song.SetGenre(WStrDup(u"Drum (Live)"));
    song.SetKey(WStrDup(u"E\u266Dm"));
    song.SetBPM(128.4);
    song.SetComment(WStrDup(u"Hello"));
    song.SetCommentDescriptor(WStrDup(u"Desc \u266D"));
    song.SetGainDb(-3.01);
    song.SetCuePoint(1234, 0xFF0000, 1, 0);
    song.SetTagsRead();
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    EXPECT_TRUE(AudioUnchanged(audio));
    EXPECT_EQ(FilesInFolder(), 1);  // no temporary file left beside it

    std::string out = Python(kDump);
    EXPECT_TRUE(Has(out, "version 3")) << out;
    EXPECT_TRUE(Has(out, "TIT2 'Title " + std::string(300, 'a') + " \u266D'")) << out;
    EXPECT_TRUE(Has(out, "TPE1 'Art\u00E9'")) << out;
    // In a 2.3 genre an opening parenthesis starts a reference to a numbered genre, so a literal
    // one is written twice. Our reader undoes this below, where the genre comes back as Drum
    // (Live).
    EXPECT_TRUE(Has(out, "TCON 'Drum ((Live)'")) << out;
    EXPECT_TRUE(Has(out, "TKEY 'E\u266Dm'")) << out;
    EXPECT_TRUE(Has(out, "TBPM '128'")) << out;  // written although the key needs UTF-16
    // One encoding for descriptor and text.
    EXPECT_TRUE(Has(out, "COMM 'Desc \u266D' 'eng' 'Hello'")) << out;
    EXPECT_TRUE(Has(out, "GEOB Vorlan Analysis")) << out;
    EXPECT_TRUE(Has(out, "GEOB Vorlan Markers_")) << out;
    EXPECT_TRUE(Has(out, "GEOB Vorlan BeatGrid")) << out;

    // The Markers2 payload bytes are exactly the encoder's text, zero-padded to a multiple of 512.
    char* text = nullptr;
    // EncodeMarkers2 hands over an array that the caller deletes with delete[]; the length comes
    // separately.
    int length = 0;
    ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&song, -1, &text, &length));
    std::string hex = "0101";
    char b[3];
    for (int i = 0; i < length; ++i) {
        // The cast keeps a byte of 0x80 or more from being widened as a negative number, which
        // would print more than two digits. The buffer holds two digits and the terminator.
        snprintf(b, sizeof b, "%02x", uint8_t(text[i]));
        hex += b;
    }
    delete[] text;
    // The division rounds down and one block is added: for a text of 100 bytes 144 / 512 + 1 gives
    // one block, so 512 - 44 - 100 = 368 zero bytes follow. A sum that is already a multiple gets
    // a whole further block, so the payload ends with at least one zero.
    int padded = ((44 + length) / 512 + 1) * 512;
    hex += std::string(size_t(padded - 44 - length) * 2, '0');
    // The line break pins the amount of padding. Without it a payload with more zeros at its end
    // would match as well.
    EXPECT_TRUE(Has(out, "GEOB Vorlan Markers2 " + hex + "\n")) << out;

    // Our own reader gets everything back.
    CLocalTestSong back(u"/x/song.mp3");
    CID3TagFile again;
    Read(&again, &back);
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldTitle)), longTitle);
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldGenre)), u"Drum (Live)");
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldCommentDescriptor)), u"Desc \u266D");
    // The gain is stored in steps of 1/512 dB: -3.01 * 512 = -1541.12 becomes -1541, which reads
    // back as about -3.0098. The tolerance is about one step.
    EXPECT_NEAR(back.GetGainDb(), -3.01, 0.002);
    EXPECT_EQ(back.GetCuePoint(0)->GetStart(), 1234);
    // The 128.4 set above went into TBPM as 128, and only that whole number comes back.
    EXPECT_DOUBLE_EQ(back.GetBPM(), 128.0);
}

// What the DJ marks on a song is kept in its file and comes back at the next start: cue points with
// their names and colours, a saved loop and the beat grid.
TEST_F(ID3WriteTest, CuesLoopsAndTheBeatGridComeBackFromTheFile)
{
    WriteFile(Audio());
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    song.SetCuePoint(1234, 0xFF0000, 1, 0);
    // Slot 1 stays empty between the two cue points. The reader must give the second one back in
    // slot 2 and not move it up.
    song.SetCuePoint(5678, 0x00FF00, 1, 2);
    song.SetCueName(2, u"Drop");
    song.SetLoop(2000, 4000, 0x0000FF, 1);
    // A grid marker carries the number of beats to the next one, and the last carries a tempo. The
    // values agree: 8 beats from 0.5 s to 4.5 s are 2 beats a second, which is the 120 BPM of the
    // last marker.
    auto* grid = new CPackedBeatMarker[2];
    grid[0].time = 0.5f;
    grid[0].beatsToNext = 8;
    grid[1].time = 4.5f;
    grid[1].bpm = 120.0f;
    song.GetBeatGridHolder()->SetPendingGrid(grid, 2);
    song.SetTagsRead();
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));

    CLocalTestSong back(u"/x/song.mp3");
    CID3TagFile again;
    Read(&again, &back);
    const struct {
        int slot;
        int32_t start;
        uint32_t color;
        // Null means that the name is not compared; a start of -1 stands for an empty slot, whose
        // colour is not compared.
        const char16_t* name;
    } cues[] = {{0, 1234, 0xFF0000, nullptr}, {1, -1, 0, nullptr}, {2, 5678, 0x00FF00, u"Drop"}};
    for (const auto& cue : cues) {
        CSongMarker* marker = back.GetCuePoint(cue.slot);
        ASSERT_NE(marker, nullptr) << cue.slot;
        EXPECT_EQ(marker->GetStart(), cue.start) << cue.slot;
        if (cue.start >= 0) {
            // Only the low 24 bits are the colour that was set; the mask leaves the top byte out
            // of the comparison.
            EXPECT_EQ(marker->GetColor() & 0xFFFFFFu, cue.color) << cue.slot;
        }
        if (cue.name) {
            EXPECT_EQ(std::u16string(marker->GetName() ? marker->GetName() : u""), cue.name);
        }
    }
    // Loops are addressed in a numbering of their own: this is the slot 1 given to SetLoop, while
    // cue point 1 is checked as empty above.
    CSongMarker* loop = back.GetMarker(1);
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->IsLoopSet());
    EXPECT_EQ(loop->GetStart(), 2000);
    EXPECT_EQ(loop->GetEnd(), 4000);
    CBeatGridHolder* holder = back.GetBeatGridHolder();
    // After a read the grid is still held as packed records and not as a built grid, so the test
    // copies the records out. The assertion on the count comes first because the array has room
    // for two.
    ASSERT_EQ(holder->GetPendingCount(), 2);
    CPackedBeatMarker records[2];
    ASSERT_EQ(holder->CopyPendingRecords(records), 2);
    EXPECT_FLOAT_EQ(records[0].time, 0.5f);
    EXPECT_EQ(records[0].beatsToNext, 8);
    EXPECT_FLOAT_EQ(records[1].time, 4.5f);
    EXPECT_FLOAT_EQ(records[1].bpm, 120.0f);
}

// Makes a tag with frames of other programs. Despite the name, the tag version is the script's
// second argument, 3 or 4. The fixed 1024 bytes of padding decide which way a rewrite goes: small
// edits fit into the tag's area, and a comment of 5000 letters does not.
const char* kMutagenV24 = R"PY(
open(path, "ab").close()
tags = ID3()
tags.add(TIT2(encoding=3, text="Old title"))
tags.add(TCON(encoding=0, text="(17)"))
tags.add(TRCK(encoding=0, text="3/9"))
tags.add(TXXX(encoding=0, desc="Other", text="kept"))
tags.add(COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 0"))
tags.add(COMM(encoding=0, lang="eng", desc="", text="old comment text"))
tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=b"\xff\xd8\xff\xe0JFIF"))
tags.add(RVA2(desc="Other", channel=1, gain=1.0, peak=0.0))
tags.add(TPE2(encoding=0, text="Album artist"))
tags.save(path, v2_version=int(sys.argv[2]), padding=lambda info: 1024)
)PY";

TEST_F(ID3WriteTest, RewriteInPlaceKeepsForeignFramesAndTheAudio)
{
    for (int version : {3, 4}) {
        Bytes audio = Audio();
        WriteFile(audio);
        Python(kMutagenV24, std::to_string(version));
        // Taken after mutagen has added its tag, so an equal size after the write shows that the
        // new tag filled exactly the old area.
        size_t before = ReadFile().size();
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        // The frame holds the reference (17), which the reader turns into the genre's name.
        EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldGenre)), u"Rock");
        song.SetTitle(WStrDup(u"New title"));
        song.SetComment(WStrDup(u"new"));
        song.SetGenre(WStrDup(u"rock"));  // the same genre without regard to case: the raw (17) stays
        song.SetGainDb(-3.01);
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        EXPECT_EQ(ReadFile().size(), before) << "written in place";
        EXPECT_TRUE(AudioUnchanged(audio));

        std::string out = Python(kDump);
        EXPECT_TRUE(Has(out, "version " + std::to_string(version))) << out;
        EXPECT_TRUE(Has(out, "TIT2 'New title'")) << out;
        EXPECT_FALSE(Has(out, "Old title")) << out;
        EXPECT_TRUE(Has(out, "TCON 'Rock'")) << out;  // mutagen stores the name
        EXPECT_TRUE(Has(out, "TRCK '3/9'")) << out;
        EXPECT_TRUE(Has(out, "TXXX 'kept'")) << out;
        EXPECT_TRUE(Has(out, "COMM 'iTunNORM' 'eng' ' 0'")) << out;
        EXPECT_TRUE(Has(out, "COMM '' 'eng' 'new'")) << out;
        EXPECT_FALSE(Has(out, "old comment text")) << out;
        EXPECT_TRUE(Has(out, "APIC 3 image/jpeg ffd8ffe0")) << out;
        // The RVA2 frame described as Other must keep its gain of 1.0 dB, which is 512 steps. The
        // program's own gain is a separate frame, told apart by its description VorlanGain.
        EXPECT_TRUE(Has(out, "RVA2 Other 1 512")) << out;
        if (version == 4) {
            EXPECT_TRUE(Has(out, "RVA2 VorlanGain 1 -1541")) << out;
        }

        Bytes file = ReadFile();
        if (version == 3) {
            // A 2.3 tag stores the gain as RVAD: frame size 10, two flag bytes, a zero byte for a
            // decrease on both channels, 16 bits per value, then the amount for each channel.
            // 0x0605 is 1541, the size of -3.01 dB in steps of 1/512 dB. The search stops after
            // these 16 bytes and leaves the last four of the body open.
            const uint8_t rvad[] = {'R', 'V', 'A', 'D', 0, 0, 0, 10, 0, 0, 0, 16, 0x06, 0x05, 0x06, 0x05};
            EXPECT_NE(std::search(file.begin(), file.end(), rvad, rvad + 16), file.end());
        }
    }
}

TEST_F(ID3WriteTest, ATagThatOutgrowsItsAreaMovesThroughANewFile)
{
    Bytes audio = Audio();
    WriteFile(audio);
    Python(kMutagenV24, "4");
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    // 5000 letters are more than the old tag's frames and its 1024 bytes of padding can make room
    // for, so the audio has to move.
    std::u16string comment(5000, u'c');
    song.SetComment(WStrDup(comment.c_str()));
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    EXPECT_TRUE(AudioUnchanged(audio));
    // The new file must have taken the place of the song, with no second file left beside it.
    EXPECT_EQ(FilesInFolder(), 1);
    std::string out = Python(kDump);
    EXPECT_TRUE(Has(out, "COMM '' 'eng' '" + std::string(5000, 'c') + "'")) << out.substr(0, 300);
    EXPECT_TRUE(Has(out, "TRCK '3/9'")) << out;
    Bytes file = ReadFile();
    // 512 bytes of padding end the new tag.
    int size = (file[6] & 0x7F) << 21 | (file[7] & 0x7F) << 14 | (file[8] & 0x7F) << 7 | (file[9] & 0x7F);
    // The size field leaves out the ten header bytes, so header, stated size and audio must add up
    // to the whole file. This also shows that the start of the padding computed below is right.
    ASSERT_EQ(size_t(size + 10 + audio.size()), file.size());
    EXPECT_EQ(std::count(file.begin() + size + 10 - 512, file.begin() + size + 10, 0), 512);
}

TEST_F(ID3WriteTest, AMovedTagWritesThroughALinkKeepsTheOwnerAndClearsALeftover)
{
    // The song is a symbolic link to the file; a copy left by a write that was killed lies beside it.
    Bytes audio = Audio();
    const std::string file = (m_temp.Path() / "real.mp3").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
    std::filesystem::create_symlink(file, m_path);
    const std::string leftover = (m_temp.Path() / ".real.mp3.nuvio-rewrite").string();
    // The copy is named after the link's target and lies in the target's folder. Fixing the exact
    // name here makes sure that the leftover made below is the file the writer will meet.
    ASSERT_EQ(tag_files::TemporaryPathFor(file), leftover);
    std::ofstream(leftover) << std::string(100, 'x');
    // Another program's files of similar names are never taken for ours.
    for (const char* name : {"real.mp3.tmp", ".real.mp3.nuvio-rewrite~", ".song.mp3.tmp"})
        std::ofstream((m_temp.Path() / name).string()) << "theirs";
    // Only root may give a file to another owner, so the ownership part runs only then. The rest
    // of the test does not depend on it.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 1234, 2345), 0);
    }
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    song.SetComment(WStrDup(std::u16string(2000, u'c').c_str()));  // no tag to rewrite in place
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    // A writer that renamed its new file onto the path it was given would replace the link by a
    // plain file and leave the target with the old content.
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_TRUE(AudioUnchanged(audio));
    EXPECT_TRUE(Has(Python(kDump), "COMM '' 'eng' 'ccc")) << "the link's target holds the new tag";
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(FilesInFolder(), 2 + 3);  // the link, its target and the other program's files
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
    }
}

TEST_F(ID3WriteTest, ID3v1KeepsItsYearAndGenre)
{
    Bytes audio = Audio();
    // An ID3v1 trailer is 128 bytes with fixed places: the title starts at 3, the artist at 33,
    // the year at 93, and the genre number is the last byte.
    Bytes v1(128, 0);
    memcpy(v1.data(), "TAG", 3);
    memcpy(v1.data() + 3, "Old", 3);
    memcpy(v1.data() + 93, "1999", 4);
    v1[127] = 17;
    Bytes file = audio;
    file.insert(file.end(), v1.begin(), v1.end());
    WriteFile(file);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    ASSERT_TRUE(tag.HasID3v1());
    // The title field has room for 30 bytes, so 40 letters have to be cut.
    song.SetTitle(WStrDup(std::u16string(40, u'T').c_str()));
    song.SetArtist(WStrDup(u"\u266D only"));  // needs UTF-16: not stored in the trailer
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    Bytes now = ReadFile();
    // The trailer must still be the last 128 bytes, directly after the audio, while the new ID3v2
    // tag went in front.
    ASSERT_TRUE(AudioUnchanged(audio, 128));
    Bytes trailer(now.end() - 128, now.end());
    EXPECT_EQ(std::string(trailer.begin(), trailer.begin() + 3), "TAG");
    // The string ends at the first zero byte. 29 letters therefore mean that the last byte of the
    // 30-byte field, at offset 32, was kept as the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&trailer[3])), std::string(29, 'T'));
    // The artist field begins here. A zero shows it was left empty, not filled with replacement
    // characters.
    EXPECT_EQ(trailer[33], 0);
    EXPECT_EQ(std::string(trailer.begin() + 93, trailer.begin() + 97), "1999");
    EXPECT_EQ(trailer[127], 17);
    std::string out = Python("import mutagen.id3\nprint(mutagen.id3.ParseID3v1(open(path,'rb').read()[-128:]))\n");
    EXPECT_TRUE(Has(out, "TDRC")) << out;
}

TEST_F(ID3WriteTest, ID3v11TrackNumberIsReadAndWritten)
{
    // mutagen writes an ID3v1.1 trailer (track in the last comment byte); the ID3v2 tag is then removed so
    // that only the trailer speaks.
    Bytes audio = Audio();
    WriteFile(audio);
    Python("t = ID3()\nt.add(TIT2(text='Tune'))\nt.add(TRCK(text='7'))\n"
           "t['COMM'] = COMM(lang='eng', desc='', text='twenty-eight characters long')\n"
           "t.save(path, v1=2)\nimport mutagen.id3\nmutagen.id3.delete(path, delete_v1=False)\n");
    // Audio and trailer alone are left, which confirms that the ID3v2 tag is gone before the
    // reader runs.
    ASSERT_EQ(ReadFile().size(), audio.size() + 128);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    EXPECT_EQ(song.GetTrackNumber(), 7);
    // The comment uses all 28 bytes that ID3v1.1 leaves it. The zero and the track number behind
    // it must not be read as part of the text.
    EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldComment)), u"twenty-eight characters long");
    const std::string dump = "import mutagen.id3\nv1 = mutagen.id3.ParseID3v1(open(path,'rb').read()[-128:])\n"
                             "print(v1['TRCK'], *[v for k, v in v1.items() if k.startswith('COMM')])\n";
    struct Step {
        int track;
        const char* expected;
    } steps[] = {{7, "7 twenty-eight characters long"}, {12, "12 twenty-eight characters long"}};
    // The first step writes the number that was read, the second another one. Both use the same
    // tag object without reading the file again, and the full-length comment must not lose a
    // letter to the track byte.
    for (const Step& step : steps) {
        song.SetTrackNumber(step.track);
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        EXPECT_TRUE(AudioUnchanged(audio, 128));
        EXPECT_TRUE(Has(Python(dump), step.expected)) << step.track;
    }
}

TEST_F(ID3WriteTest, ID3v22TextsInUTF16EndWithTwoZeroBytes)
{
    // A 2.2 tag keeps its version on a rewrite; its UTF-16 texts (a new title, the genre kept as it was
    // written) each end with a two-byte terminator.
    Bytes tag = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0};
    // A 2.2 frame header has six bytes: an id of three letters and a plain big-endian size of
    // three bytes, with no flags. The bodies here are under 256 bytes, so the last size byte is
    // enough.
    auto frame = [&](const char* id, const Bytes& body) {
        tag.insert(tag.end(), id, id + 3);
        tag.insert(tag.end(), {0, 0, uint8_t(body.size())});
        tag.insert(tag.end(), body.begin(), body.end());
    };
    frame("TT2", {0, 'o', 'l', 'd', 0});
    // Encoding 1, the byte order mark FF FE, then (17)x in little-endian UTF-16 and a two-byte
    // terminator. That makes 1 + 2 + 10 + 2 = 15 bytes.
    frame("TCO", {1, 0xFF, 0xFE, '(', 0, '1', 0, '7', 0, ')', 0, 'x', 0, 0, 0});
    tag.resize(tag.size() + 20, 0);
    // Filled in last, when the length is known: frames of 11 and 21 bytes and 20 bytes of padding
    // give 52, which fits in one syncsafe byte.
    tag[9] = uint8_t(tag.size() - 10);
    Bytes audio = Audio();
    Bytes file = tag;
    file.insert(file.end(), audio.begin(), audio.end());
    WriteFile(file);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag22;
    Read(&tag22, &song);
    song.SetTitle(WStrDup(u"Fl\u00E2t \u266D"));
    ASSERT_TRUE(tag22.WriteTagsToFile(m_path.c_str(), &song));
    EXPECT_TRUE(AudioUnchanged(audio));
    Bytes now = ReadFile();
    ASSERT_EQ(now[3], 2);
    const size_t end = 10 + size_t((now[6] & 0x7F) << 21 | (now[7] & 0x7F) << 14 | (now[8] & 0x7F) << 7 | now[9]);
    int wide = 0;
    // Walks the frames as a reader would, from header to header. A zero where an id should start
    // is the padding and ends the walk.
    for (size_t at = 10; at + 6 < end && now[at];) {
        const size_t length = size_t(now[at + 3] << 16 | now[at + 4] << 8 | now[at + 5]);
        // Keeps a wrong frame size from sending the reads below beyond the tag.
        ASSERT_LE(at + 6 + length, end);
        const uint8_t* body = now.data() + at + 6;
        if (length > 0 && body[0] == 1) {
            SCOPED_TRACE(std::string(now.begin() + long(at), now.begin() + long(at) + 3));
            ++wide;
            // One encoding byte and whole two-byte units give an odd length. A terminator of a
            // single zero would make it even.
            EXPECT_EQ(length % 2, 1u);
            EXPECT_EQ(body[length - 1] | body[length - 2], 0);
        }
        at += 6 + length;
    }
    // Exactly the title and the genre must have been seen. Without this count the loop would also
    // pass if it met no UTF-16 text at all.
    EXPECT_EQ(wide, 2);
    std::string out = Python("tags = ID3(path)\nprint(tags['TIT2'].text, tags['TCON'].text)\n");
    EXPECT_TRUE(Has(out, "['Fl\u00E2t \u266D'] ['Rock', 'x']")) << out;
}

// Writes the tag of case argv[2] in front of the audio already in `path`: frames with unsynchronisation
// (of the whole tag or of each frame), data-length indicators and zlib compression, as no tool writes them.
const char* kEncodedTags = R"PY(
import struct, zlib
case = sys.argv[2]
jpeg = b'\xff\xd8\xff\xe0\x00\x10JFIF\x00' + bytes(range(256)) * 2 + b'\xff\x00\xff\xf0\xff\xd9'
png = b'\x89PNG\r\n\x1a\n' + bytes(range(0, 250)) * 2
def unsync(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def text(s):
    return b'\x00' + s.encode('latin-1')
comm = b'\x00eng\x00' + b'Comment'
apic = lambda mime, kind, data: b'\x00' + mime + b'\x00' + bytes([kind]) + b'\x00' + data
frames = [(b'APIC', apic(b'image/jpeg', 3, jpeg)), (b'TIT2', text('Title')), (b'COMM', comm),
          (b'APIC', apic(b'image/png', 4, png))]
def v23(frames, compress):
    out = b''
    for fid, body in frames:
        if compress:
            packed = struct.pack('>I', len(body)) + zlib.compress(body)
            out += fid + struct.pack('>I', len(packed)) + b'\x00\x80' + packed
        else:
            out += fid + struct.pack('>I', len(body)) + b'\x00\x00' + body
    return out
def v24(frames, fmt):
    out = b''
    for fid, body in frames:
        data = body
        if fmt & 0x08:
            data = zlib.compress(data)
        if fmt & 0x02:
            data = unsync(data)
        if fmt & 0x01:
            data = syncsafe(len(body)) + data
        out += fid + syncsafe(len(data)) + bytes([0, fmt]) + data
    return out
if case == 'v23-unsync':
    version, flags, body = 3, 0x80, unsync(v23(frames, False))
elif case == 'v23-zlib':
    version, flags, body = 3, 0, v23(frames, True)
elif case == 'v24-unsync-dli':
    version, flags, body = 4, 0, v24(frames, 0x03)
elif case == 'v24-unsync':
    version, flags, body = 4, 0, v24(frames, 0x02)
elif case == 'v24-tag-unsync':
    version, flags, body = 4, 0x80, b''.join(f + syncsafe(len(unsync(b))) + b'\x00\x00' + unsync(b) for f, b in frames)
elif case == 'v24-zlib':
    version, flags, body = 4, 0, v24(frames, 0x09)
body += b'\x00' * 16
audio = open(path, 'rb').read()
open(path, 'wb').write(b'ID3' + bytes([version, 0, flags]) + syncsafe(len(body)) + body + audio)
)PY";

TEST_F(ID3WriteTest, UnsynchronisedAndCompressedTagsAreReadAndWrittenBackDecoded)
{
    const Bytes audio = Audio();
    const std::string check =
        "t = ID3(path)\nprint(t.version[1], t.unknown_frames, t['TIT2'].text[0], t.getall('COMM')[0].text[0],"
        " [(a.mime, len(a.data), a.data[:4].hex()) for a in t.getall('APIC')])\n";
    // Each name selects a branch of the script. The cases cover unsynchronisation of the whole tag
    // and of single frames, with and without a data length, and zlib in both versions, which put
    // the uncompressed size in different forms in front of the data.
    for (const char* name : {"v23-unsync", "v23-zlib", "v24-unsync-dli", "v24-unsync", "v24-tag-unsync", "v24-zlib"}) {
        SCOPED_TRACE(name);
        WriteFile(audio);
        Python(kEncodedTags, name);
        const std::string before = Python(check);
        const int version = std::string(name).substr(0, 3) == "v23" ? 3 : 4;
        // mutagen reads the fixture as written.
        ASSERT_TRUE(Has(before, std::to_string(version) + " [] Title Comment [('image/jpeg', 529, 'ffd8ffe0'), "
                                                          "('image/png', 508, '89504e47')]"))
            << before;
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        EXPECT_EQ(tag.GetReadStatus(), CID3TagFile::kReadOK);
        EXPECT_FALSE(tag.IsUnsupported());
        EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldTitle)), u"Title");
        EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldComment)), u"Comment");
        // The front cover is located in the file: read there as it is, or, unsynchronised, through
        // a decoded copy; a compressed one cannot be read from the file.
        Bytes file = ReadFile();
        if (std::string(name).find("zlib") != std::string::npos) {
            // No offset is given, because the bytes at any place in the file would be compressed
            // data and not a picture.
            EXPECT_EQ(song.GetArtDataOffset(), -1);
        } else {
            ASSERT_GE(song.GetArtDataOffset(), 0);
            EXPECT_EQ(song.GetArtPictureType(), 3);
            EXPECT_EQ(std::string(file.begin() + song.GetArtFrameOffset(), file.begin() + song.GetArtFrameOffset() + 4),
                      "APIC");
            // Rebuilds the script's JPEG. It has an FF before E0, before 00 and before F0, and
            // another FF 00 where the two runs of 256 values meet, all places where
            // unsynchronisation puts in a zero that the reader has to take out again.
            Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
            for (int copy = 0; copy < 2; ++copy)
                for (int b = 0; b < 256; ++b)
                    jpeg.push_back(uint8_t(b));
            jpeg.insert(jpeg.end(), {0xFF, 0x00, 0xFF, 0xF0, 0xFF, 0xD9});
            Bytes read;
            // A negative end means that the picture lies in the file as it is and can be taken
            // from its offset directly.
            if (song.GetArtUnsynchronisedEnd() < 0) {
                // The end is limited to the file size, so a wrong offset near the end gives a
                // failed comparison and not a read beyond the buffer.
                read.assign(file.begin() + song.GetArtDataOffset(),
                            file.begin() + std::min(file.size(), song.GetArtDataOffset() + jpeg.size()));
            } else {
                FILE* stream = fopen(m_path.c_str(), "rb");
                ASSERT_NE(stream, nullptr);
                // The decoded copy is a stream of its own that the caller closes. The source is
                // closed before the copy is read, so the copy must not depend on it.
                FILE* decoded = song.DecodeUnsynchronisedArt(stream);
                fclose(stream);
                ASSERT_NE(decoded, nullptr);
                int c;
                while ((c = fgetc(decoded)) != EOF)
                    read.push_back(uint8_t(c));
                fclose(decoded);
            }
            EXPECT_EQ(read, jpeg);
        }

        // Written back decoded: every frame kept, nothing lost.
        song.SetTitle(WStrDup(u"New"));
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        EXPECT_TRUE(AudioUnchanged(audio));
        file = ReadFile();
        // The unsynchronisation bit of the tag header has to be gone, since the frames now hold
        // their plain bytes.
        EXPECT_EQ(file[5] & 0x80, 0);
        const std::string after = Python(check);
        EXPECT_TRUE(Has(after, std::to_string(version) + " [] New Comment [('image/jpeg', 529, 'ffd8ffe0'), "
                                                         "('image/png', 508, '89504e47')]"))
            << after;
        CLocalTestSong again(u"/x/song.mp3");
        CID3TagFile reread;
        Read(&reread, &again);
        // After the rewrite the cover has an offset in each case, also where it was compressed
        // before, and the picture's first bytes stand there undecoded.
        ASSERT_GE(again.GetArtDataOffset(), 0);
        EXPECT_EQ(memcmp(file.data() + again.GetArtDataOffset(), "\xff\xd8\xff\xe0", 4), 0);
    }
}

TEST_F(ID3WriteTest, RefusedTagsLeaveTheFileAlone)
{
    // A 2.3 frame asking for compression: the tag cannot be rewritten.
    Bytes tagBytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 40};
    // The second flag byte, 0x80, asks for compression, but the body has three bytes. In 2.3 a
    // compressed frame begins with a four-byte size, so this one cannot be unpacked, unlike the
    // compressed frames of the previous test.
    Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0x80, 0, 'a', 'b'};
    tagBytes.insert(tagBytes.end(), frame.begin(), frame.end());
    tagBytes.resize(50, 0);
    Bytes file = tagBytes;
    Bytes audio = Audio();
    file.insert(file.end(), audio.begin(), audio.end());
    WriteFile(file);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    EXPECT_TRUE(tag.IsUnsupported());
    song.SetTitle(WStrDup(u"x"));
    EXPECT_FALSE(tag.WriteTagsToFile(m_path.c_str(), &song));
    // The comparison covers the whole file, tag included, so a partial write before the refusal
    // would show.
    EXPECT_EQ(ReadFile(), file);

    // A damaged tag is not rewritten either (frames after the damage would be lost).
    file[9] = 60;  // the tag claims more than the file's frames hold
    // The header now promises 10 + 60 bytes and the file ends after 30, in the middle of the tag.
    Bytes cut(file.begin(), file.begin() + 30);
    WriteFile(cut);
    CID3TagFile damaged;
    CLocalTestSong other(u"/x/song.mp3");
    Read(&damaged, &other);
    EXPECT_EQ(damaged.GetReadStatus(), CID3TagFile::kReadDamaged);
    EXPECT_FALSE(damaged.WriteTagsToFile(m_path.c_str(), &other));
    EXPECT_EQ(ReadFile(), cut);
}

TEST_F(ID3WriteTest, AStoredGridNotYetBuiltSurvivesARewrite)
{
    WriteFile(Audio());
    {
        // Both objects live only in this block. The song declared after it therefore knows the
        // grid from the file alone.
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        song.SetBeatGrid(new CBeatGrid(0.01, 1.0, 120.0));  // one marker at 1 s, 120 BPM
        song.GetBeatGridHolder()->SetGridState(3);
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    }
    // Read again: the grid waits as packed records. A deck that loads the song makes empty grids
    // before the analysis builds the stored one; a title edit then writes the tags.
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    ASSERT_EQ(song.GetBeatGridHolder()->GetPendingCount(), 1);
    // Leaves the song with empty grids beside the one pending record. The write that follows must
    // store the record and not take the empty grids for the song's grid.
    song.GetBeatGridHolder()->EnsureGrids(0.01);
    song.SetTitle(WStrDup(u"Renamed"));
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));

    // Version 1.0, one record: 1.0 s and 120 BPM as big-endian floats, then the trailing byte.
    std::string out = Python(kDump);
    EXPECT_TRUE(Has(out, "TIT2 'Renamed'")) << out;
    EXPECT_TRUE(Has(out, "GEOB Vorlan BeatGrid 0100000000013f80000042f0000000\n")) << out;
}

TEST_F(ID3WriteTest, BPMFramesAndPreservationFlag)
{
    // 2.3 tag: TT22, fBPM, and a frame with the tag-alter-preservation flag.
    auto frame = [](const char* id, const std::string& body, int flags = 0) {
        // Builds a 2.3 frame: the id, a plain big-endian size of four bytes and two flag bytes,
        // then the body. Unlike 2.4, the size is not syncsafe.
        Bytes f(id, id + 4);
        uint32_t n = uint32_t(body.size());
        f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(flags >> 8),
                           uint8_t(flags)});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    Bytes frames;
    // The bodies contain zero bytes, so each length is given; a string made without one would end
    // at the first zero. The literals are split after \0 because digits that follow would join the
    // escape: \012850 starts with the octal character \012.
    for (const Bytes& f : {frame("TT22", std::string("\0"
                                                     "12850",
                                                     6)),
                           frame("TXXX", std::string("\0fBPM\0"
                                                     "128.5",
                                                     11)),
                           frame("TSSE", std::string("\0enc", 4), 0x8000), frame("TPE2", std::string("\0aa", 3)),
                           frame("TCON", std::string("\0(17)", 5))})
        frames.insert(frames.end(), f.begin(), f.end());
    // The 600 zeros make the tag longer than one syncsafe byte can tell. The frames take 79 bytes,
    // so the size is 679 = 5 * 128 + 39, stored as 0, 0, 5, 39.
    frames.resize(frames.size() + 600, 0);
    uint32_t n = uint32_t(frames.size());
    Bytes file = {'I',
                  'D',
                  '3',
                  3,
                  0,
                  0,
                  uint8_t(n >> 21 & 0x7F),
                  uint8_t(n >> 14 & 0x7F),
                  uint8_t(n >> 7 & 0x7F),
                  uint8_t(n & 0x7F)};
    file.insert(file.end(), frames.begin(), frames.end());
    Bytes audio = Audio();
    file.insert(file.end(), audio.begin(), audio.end());
    WriteFile(file);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    // The text frame fBPM and the hundredths in TT22 both say 128.5.
    EXPECT_DOUBLE_EQ(song.GetBPM(), 128.5);
    song.SetBPM(99.25);
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    // Adds a line to the dump. The first flag bit of the TSSE frame asks for it to be dropped when
    // the tag is changed, so False is expected for TSSE and True for TPE2, which does not have the
    // bit.
    std::string out = Python(kDump + std::string("print('TSSE' in tags, 'TPE2' in tags)\n"));
    // One tempo goes to three places that must agree: 99.25 is rounded to 99 in TBPM, written in
    // full in fBPM and as 9925 in TT22.
    EXPECT_TRUE(Has(out, "TBPM '99'")) << out;
    EXPECT_TRUE(Has(out, "TXXX '99.250000'")) << out;
    EXPECT_TRUE(Has(out, "False True")) << out;
    // An unchanged genre goes back as its raw reference; TT22 carries hundredths.
    Bytes now = ReadFile();
    // Both patterns are whole frames of 15 bytes, header included. A size of 5 is the encoding
    // byte and four characters.
    const std::string genre("TCON\0\0\0\x05\0\0\0(17)", 15), tt22("TT22\0\0\0\x05\0\0\0"
                                                                  "9925",
                                                                  15);
    EXPECT_NE(std::search(now.begin(), now.end(), genre.begin(), genre.end()), now.end());
    EXPECT_NE(std::search(now.begin(), now.end(), tt22.begin(), tt22.end()), now.end());
}

// A BPM with a fraction stored by the program without an automatic gain (an older version's sBPM, an
// Autotags frame with gain 0) is still exact after a rewrite, when the file alone is read again.
TEST_F(ID3WriteTest, AStoredFractionalBPMWithoutAutomaticGainSurvivesARewrite)
{
    auto frame = [](const char* id, const std::string& body) {
        Bytes f(id, id + 4);
        uint32_t n = uint32_t(body.size());
        f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    const std::string latin1(1, '\0');
    // The first 45 bytes are the encoding, the MIME type, an empty file name, the description and
    // two bytes of data. Three texts follow, each with its own zero: the tempo and two zero gains.
    const std::string autotags = std::string("\0application/octet-stream\0\0Vorlan Autotags\0\x01\x01", 45) + "126.50" +
                                 '\0' + "0.000" + '\0' + "0.000" + '\0';
    const struct {
        const char* name;
        Bytes stored;
    } cases[] = {
        {"sBPM", frame("sBPM", latin1 + "126.5")},
        {"Autotags", frame("GEOB", autotags)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frames = frame("TBPM", latin1 + "127");
        frames.insert(frames.end(), c.stored.begin(), c.stored.end());
        // With the Autotags frame the frames take 14 + 74 = 88 bytes, so 100 holds both cases and
        // stays below the limit of 0x80.
        const Bytes audio = WriteTagAndAudio(frames, 100);
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        // The stored fraction must win over the rounded 127 in TBPM, which is what other programs
        // see.
        ASSERT_DOUBLE_EQ(song.GetBPM(), 126.5);
        ASSERT_FALSE(song.HasAutoGain());
        song.SetTitle(WStrDup(u"Retitled"));
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        EXPECT_TRUE(AudioUnchanged(audio));
        CLocalTestSong fresh(u"/x/song.mp3");
        CID3TagFile again;
        Read(&again, &fresh);
        // Fails if the rewrite keeps only the whole-number frame, because a fresh song would then
        // read 127.
        EXPECT_DOUBLE_EQ(fresh.GetBPM(), 126.5);
        EXPECT_FALSE(fresh.HasAutoGain());
        EXPECT_TRUE(Has(Python(kDump), "TBPM '127'"));
    }
}

TEST_F(ID3WriteTest, InPlaceUpdatesChangeOneFrameAndKeepItsLength)
{
    for (int version : {3, 4}) {
        Bytes audio = Audio();
        WriteFile(audio);
        Python("open(path, 'ab').close()\nt = ID3()\nt.add(TIT2(encoding=0, text='x'))\nt.save(path, "
               "v2_version=int(sys.argv[2]))\n",
               std::to_string(version));
        CLocalTestSong song(u"/x/song.mp3");
        CSongOverview* overview = song.RetainOverview();
        // The overview is 240 columns of 16 bytes. All get the value 9 here, so the single column
        // changed later can be told from the others.
        uint8_t column[16];
        memset(column, 9, 16);
        for (int c = 0; c < 240; ++c)
            overview->SetColumn(column, c);
        CID3TagFile tag;
        Read(&tag, &song);
        song.SetTagsRead();
        song.SetCuePoint(500, 0x10, 1, 0);
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        // Kept for its size: the updates below must not change the length of the file.
        Bytes written = ReadFile();

        song.SetCuePoint(777, 0x20, 1, 1);
        song.SetCueName(1, u"Second");
        memset(column, 200, 16);
        overview->SetColumn(column, 7);
        FILE* f = fopen(m_path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Has read no tag, so the update functions must find the frames through the open stream by
        // themselves.
        CID3TagFile updater;
        EXPECT_TRUE(updater.UpdateGain(f, -1.0));
        EXPECT_TRUE(updater.UpdateMarkers2(f, &song));
        EXPECT_TRUE(updater.UpdateLegacyMarkers(f, &song));
        EXPECT_TRUE(updater.UpdateOverview(f, &song));
        // The stream is expected back at the start of the file after the four updates.
        EXPECT_EQ(ftell(f), 0);
        fclose(f);
        EXPECT_EQ(ReadFile().size(), written.size());
        EXPECT_TRUE(AudioUnchanged(audio));

        CLocalTestSong back(u"/x/song.mp3");
        CSongOverview* loaded = back.RetainOverview();
        CID3TagFile reader;
        Read(&reader, &back);
        // The tolerance can be this small because -1.0 dB is exactly -512 steps of 1/512 dB, so
        // nothing is lost to rounding.
        EXPECT_NEAR(back.GetGainDb(), -1.0, 1e-9);
        EXPECT_EQ(back.GetCuePoint(1)->GetStart(), 777);
        EXPECT_EQ(std::u16string(back.GetCuePoint(1)->GetName()), u"Second");
        Vorlan::CFileReader file(m_path.c_str(), "rb");
        int position = 0;
        // The overview is loaded by a call of its own, after the rest of the tag was read.
        reader.ReadOverview(&file, &back, &position);
        uint8_t got[16];
        loaded->CopyColumn(7, got);
        EXPECT_EQ(got[0], 200);
        // Pairs with RetainOverview above; the overview of the edited song is released at the end
        // of the loop, after its last use.
        loaded->Release();

        // Markers that outgrow the frame's room are refused and the file stays as it was.
        Bytes before = ReadFile();
        // 32 cue points with names of 100 letters need far more than the padding that the Markers2
        // payload was rounded up with.
        for (int i = 0; i < 32; ++i) {
            song.SetCuePoint(1000 + i, 0, 1, i);
            song.SetCueName(i, std::u16string(100, u'n').c_str());
        }
        f = fopen(m_path.c_str(), "r+b");
        EXPECT_FALSE(updater.UpdateMarkers2(f, &song));
        fclose(f);
        EXPECT_EQ(ReadFile(), before);
        overview->Release();
    }
    // A file without the frames has nothing to update.
    WriteFile(Audio());
    FILE* f = fopen(m_path.c_str(), "r+b");
    CID3TagFile none;
    CLocalTestSong song(u"/x/song.mp3");
    EXPECT_FALSE(none.UpdateGain(f, 1.0));
    EXPECT_FALSE(none.UpdateMarkers2(f, &song));
    fclose(f);
}

TEST_F(ID3WriteTest, HugeNumbersFromAFileWriteBackSafely)
{
    // The stated frame size of 6 is the encoding byte and the five characters 1e250, a tempo that
    // a double can hold and an integer cannot.
    const uint8_t tag[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0,   40,  'T', 'B', 'P',
                           'M', 0,   0,   0, 6, 0, 0, 0, '1', 'e', '2', '5', '0'};
    Bytes file(tag, tag + sizeof tag);
    file.resize(50, 0);
    Bytes audio = Audio();
    file.insert(file.end(), audio.begin(), audio.end());
    WriteFile(file);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile reader;
    Read(&reader, &song);
    EXPECT_GT(song.GetBPM(), 1e24);  // beyond any whole number type the text could be printed from
    EXPECT_TRUE(reader.WriteTagsToFile(m_path.c_str(), &song));
    EXPECT_TRUE(AudioUnchanged(audio));
}

TEST_F(ID3WriteTest, ATagThatEndsTheFileMayGrow)
{
    Bytes audio = Audio();
    // A 2.4 tag with a stated size of 20: a title frame of 13 bytes and 7 zeros. With the header
    // it takes 30 bytes, which the resize below fills up.
    const uint8_t old[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'a', 'b'};
    Bytes file = audio;
    file.insert(file.end(), old, old + sizeof old);
    file.resize(audio.size() + 30, 0);
    WriteFile(file);
    CLocalTestSong song(u"/x/song.wav");
    CID3TagFile tag;
    {
        Vorlan::CFileReader reader(m_path.c_str(), "rb");
        // The tag is not at the start of the file, so the reader must be placed on it first.
        // ReadTag then works from the current position.
        reader.SeekSet(int(audio.size()));
        int position = 0;
        ASSERT_TRUE(tag.ReadTag(&reader, &song, &position));
    }
    EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldTitle)), u"ab");
    song.SetComment(WStrDup(std::u16string(2000, u'z').c_str()));
    FILE* f = fopen(m_path.c_str(), "r+b");
    // RewriteAtEnd also starts from the stream's position, which must be the first byte of the old
    // tag.
    fseek(f, long(audio.size()), SEEK_SET);
    int length = 0;
    ASSERT_TRUE(tag.RewriteAtEnd(f, &song, &length));
    fclose(f);
    Bytes now = ReadFile();
    // The length handed back covers the new tag with its header, so audio and length make up the
    // whole file.
    EXPECT_EQ(now.size(), audio.size() + size_t(length));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.begin()));
    CLocalTestSong back(u"/x/song.wav");
    CID3TagFile reader;
    Vorlan::CFileReader in(m_path.c_str(), "rb");
    in.SeekSet(int(audio.size()));
    int position = 0;
    ASSERT_TRUE(reader.ReadTag(&in, &back, &position));
    // ReadTag reports the same total through its position argument, which shows that the size in
    // the new header agrees with what was written.
    EXPECT_EQ(position, length);
    EXPECT_EQ(reader.GetReadStatus(), CID3TagFile::kReadOK);
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldComment)).size(), 2000u);
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldTitle)), u"ab");

    // A tag followed by other data may not grow.
    now.insert(now.end(), 10, 0x42);
    WriteFile(now);
    song.SetComment(WStrDup(std::u16string(4000, u'y').c_str()));
    f = fopen(m_path.c_str(), "r+b");
    fseek(f, long(audio.size()), SEEK_SET);
    EXPECT_FALSE(reader.RewriteAtEnd(f, &song, &length));
    fclose(f);
    EXPECT_EQ(ReadFile(), now);
}

}  // namespace

namespace {

TEST_F(ID3WriteTest, AKillAtAnyInstantLeavesTheOriginalWholeAndItsCopyIsClearedLater)
{
    // A file of some megabytes whose tag must move: the copy takes a while to write.
    Bytes audio(1 << 20);
    // As in Audio, the shifted term keeps the pattern from repeating, here from one block of 4096
    // bytes to the next.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i * 13 + (i >> 12));
    WriteFile(audio);
    const std::string temp = tag_files::TemporaryPathFor(m_path);
    int leftovers = 0;
    for (int round = 0; round < 16; ++round) {
        // The pipe lets the parent wait until the child has read the song and is about to write,
        // so the delay below is counted from there and not from the fork.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CLocalTestSong song(u"/x/song.mp3");
            CID3TagFile tag;
            Read(&tag, &song);
            // The comment grows by 700 letters per round. That is more than the 512 bytes of
            // padding a finished round leaves, so the tag has to move again even when the child of
            // the round before completed its write.
            song.SetComment(WStrDup(std::u16string(size_t(3000 + round * 700), u'k').c_str()));
            [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
            tag.WriteTagsToFile(m_path.c_str(), &song);
            // Ends the child without the exit handlers and the flushing of stdio buffers that it
            // inherited from the test process.
            _exit(0);
        }
        // The parent gives up its own writing end. Otherwise the read below would wait without end
        // if the child died before sending its byte.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // From at once to well into the copy.
        for (int spin = 0; spin < round * round * 30000; ++spin)
            asm volatile("");
        // The child may have finished already. Its process id stays reserved until waitpid
        // collects it, so the signal cannot reach another process.
        kill(child, SIGKILL);
        int status = 0;
        // After this the child is surely gone and no write of its own can still change the files
        // examined below. The status is not checked, since both a kill and a normal end are right.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The song file is the old one or the whole new one, never a part.
        ASSERT_TRUE(AudioUnchanged(audio)) << round;
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        // The size tells which file is there: exactly the audio means that no round has finished
        // yet and no tag may be found. Any other size must come with a tag that reads without
        // damage.
        EXPECT_EQ(tag.GetReadStatus(),
                  std::filesystem::file_size(m_path) == audio.size() ? CID3TagFile::kReadNoTag : CID3TagFile::kReadOK)
            << round;
        leftovers += std::filesystem::exists(temp);
        // The next read of the song clears a copy the kill left at once; an empty one once it is older
        // than a copy that a writer on a file system without unnamed files may not have locked yet.
        if (std::filesystem::exists(temp) && std::filesystem::file_size(temp) == 0) {
            // Sets both times of the empty copy one second beyond the age limit, so the test need
            // not wait for the copy to grow old.
            const timespec times[2] = {{time(nullptr) - tag_files::kStaleCopyAgeSeconds - 1, 0},
                                       {time(nullptr) - tag_files::kStaleCopyAgeSeconds - 1, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        char16_t* wide = UTF8ToWStr(m_path.c_str());
        CLocalTestSong reader(wide);
        delete[] wide;
        // Opening the song for reading is the step that removes the copy. The song gets the real
        // path for this, unlike the made-up path used in the other tests.
        reader.CloseFileForReading(reader.OpenFileForReading());
        EXPECT_FALSE(std::filesystem::exists(temp)) << round;
    }
    EXPECT_EQ(FilesInFolder(), 1);
    // Recorded and not checked: how many kills leave a copy behind depends on the machine's speed.
    RecordProperty("leftovers", leftovers);
}

TEST_F(ID3WriteTest, TheCommentWrittenReplacesEveryCommentThatCouldBeRead)
{
    // Of several comments the one without a description in English is read (else the first without a
    // description). A rewrite puts the song's comment in place of every comment without a description,
    // whatever its language (none, an empty one, another), so that no reader shows an old one beside
    // it; comments with a description of their own stay.
    struct Case {
        const char* name;
        const char* frames;  // mutagen statements adding the old frames
        const char16_t* read;
    } cases[] = {
        {"english_and_french",
         "t.add(COMM(encoding=0, lang='deu', desc='mine', text='a'))\n"
         "t.add(COMM(encoding=0, lang='fra', desc='', text='b'))\n"
         "t.add(COMM(encoding=0, lang='eng', desc='', text='c'))\n",
         u"c"},
        {"empty_language",
         "t.add(COMM(encoding=0, lang='\\x00\\x00\\x00', desc='', text='b'))\n"
         "t.add(COMM(encoding=0, lang='deu', desc='mine', text='a'))\n",
         u"b"},
        {"unknown_language_and_english",
         "t.add(COMM(encoding=1, lang='XXX', desc='', text='b'))\n"
         "t.add(COMM(encoding=0, lang='deu', desc='mine', text='a'))\n"
         "t.add(COMM(encoding=0, lang='eng', desc='', text='c'))\n",
         u"c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Audio());
        // The frames of the case are pasted between the creation and the saving of the tag. The
        // user text frame is there to show that text frames of other kinds do not disturb the
        // choice of the comment.
        Python(std::string("t = ID3()\n") + c.frames +
               "t.add(TXXX(encoding=0, desc='other', text='x'))\n"
               "t.save(path, v2_version=3)\n");
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        ASSERT_EQ(std::u16string(song.GetFieldValue(kFieldComment)), c.read);
        song.SetComment(WStrDup(u"new"));
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        std::string dump = Python(kDump);
        EXPECT_TRUE(Has(dump, "COMM 'mine' 'deu' 'a'")) << dump;
        EXPECT_FALSE(Has(dump, "'b'")) << dump;
        EXPECT_FALSE(Has(dump, "'c'")) << dump;
        // Two comments are right: the one described as mine and the new one. A third would be an
        // old comment without a description that stayed.
        EXPECT_EQ(Python("print(len(ID3(path).getall('COMM')))\n"), "2\n");
        // A second write of the same song (its tag not read again) replaces the same frame.
        song.SetComment(WStrDup(u"again"));
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        dump = Python(kDump);
        EXPECT_TRUE(Has(dump, "'again'")) << dump;
        EXPECT_TRUE(Has(dump, "COMM 'mine' 'deu' 'a'")) << dump;
        EXPECT_FALSE(Has(dump, "'new'")) << dump;
        EXPECT_EQ(Python("print(len(ID3(path).getall('COMM')))\n"), "2\n");
    }

    // A comment read from ffmpeg's user text frame is written back as a comment frame only.
    WriteFile(Audio());
    Python("t = ID3()\n"
           "t.add(TXXX(encoding=0, desc='comment', text='old'))\n"
           "t.save(path, v2_version=4)\n");
    CLocalTestSong other(u"/x/song.mp3");
    CID3TagFile again;
    Read(&again, &other);
    ASSERT_EQ(std::u16string(other.GetFieldValue(kFieldComment)), u"old");
    other.SetComment(WStrDup(u"fresh"));
    ASSERT_TRUE(again.WriteTagsToFile(m_path.c_str(), &other));
    const std::string dump = Python(kDump);
    EXPECT_TRUE(Has(dump, "COMM '' 'eng' 'fresh'")) << dump;
    // The old user text must go. If it stayed, a reader that prefers it would show the old comment
    // beside the new one.
    EXPECT_FALSE(Has(dump, "'old'")) << dump;
}

// A comment in an encoding no reader knows is never read as the song's comment, and a rewrite keeps it
// byte for byte: it is another program's data.
TEST_F(ID3WriteTest, ACommentInAnUnknownEncodingIsKeptAsItWas)
{
    // The body has 11 bytes: encoding 5, where ID3 defines 0 to 3, then the language, a zero and
    // bytes that include a further zero. A rewrite that tried to find the end of a text in them
    // could cut the frame short.
    const Bytes unknown = {'C', 'O', 'M', 'M', 0, 0, 0, 11, 0, 0, 5, 'e', 'n', 'g', 0, 0xC1, 0xC2, 0, 0xC3, 0xC4, 0xC5};
    const Bytes plain = {'C', 'O', 'M', 'M', 0, 0, 0, 8, 0, 0, 0, 'e', 'n', 'g', 0, 'o', 'l', 'd'};
    Bytes frames = unknown;
    frames.insert(frames.end(), plain.begin(), plain.end());
    // The frames take 21 + 18 bytes. With 30 of padding the size is 69, within the one size byte
    // the helper can write.
    const Bytes audio = WriteTagAndAudio(frames, frames.size() + 30);
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    ASSERT_EQ(std::u16string(song.GetFieldValue(kFieldComment)), u"old");
    song.SetComment(WStrDup(u"new"));
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    const Bytes now = ReadFile();
    // The search is for the whole frame with its header, so a changed size or flag fails as well
    // as a changed body.
    EXPECT_NE(std::search(now.begin(), now.end(), unknown.begin(), unknown.end()), now.end());
    EXPECT_TRUE(AudioUnchanged(audio));
    // Our reader and mutagen still read the new comment alone.
    CLocalTestSong again(u"/x/song.mp3");
    CID3TagFile reread;
    Read(&reread, &again);
    EXPECT_EQ(std::u16string(again.GetFieldValue(kFieldComment)), u"new");
    EXPECT_EQ(Python("print([c.text[0] for c in ID3(path).getall('COMM')])\n"), "['new']\n");
}

}  // namespace

namespace {

// The bytes a writer puts into a memory file, with the counter it grew.
template <typename Write>
Bytes Written(Write write, int* counted)
{
    char* data = nullptr;
    size_t size = 0;
    // The stream fills a buffer that it allocates itself and that the caller frees with free. The
    // pointer and the size are reliable only after a flush or the close, so the bytes are copied
    // after fclose.
    FILE* memory = open_memstream(&data, &size);
    *counted = 0;
    EXPECT_TRUE(write(memory, counted));
    fclose(memory);
    Bytes out(data, data + size);
    free(data);
    return out;
}

}  // namespace

TEST(ID3TagParts, FramesAreLaidOutByVersionAndCountedAlike)
{
    const uint8_t title[] = "Title";
    // A byte order mark, the letter A and the flat sign U+266D in little-endian order, then the
    // two-byte terminator.
    const uint8_t wide[] = {0xFF, 0xFE, 'A', 0, 0x6D, 0x26, 0, 0};
    struct Case {
        const char* name;
        // Takes the stream and the counter; a null stream asks for the count alone. The cases pass
        // a text length of -1 to have the text measured and 0 for an empty text.
        std::function<bool(FILE*, int*)> write;
        Bytes expected;
    } cases[] = {
        {"2.3 text",
         [&](FILE* f, int* c) { return CID3TagFile::WriteTextFrame(f, c, 0x0300, 0, title, -1, "TIT2", false); },
         {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'T', 'i', 't', 'l', 'e'}},
        {"2.2 UTF-16 text ends with its terminator",
         [&](FILE* f, int* c) { return CID3TagFile::WriteTextFrame(f, c, 0x0200, 1, wide, -1, "TT2", false); },
         {'T', 'T', '2', 0, 0, 9, 1, 0xFF, 0xFE, 'A', 0, 0x6D, 0x26, 0, 0}},
        {"empty text: no frame",
         [&](FILE* f, int* c) { return CID3TagFile::WriteTextFrame(f, c, 0x0300, 0, title, 0, "TIT2", false); },
         {}},
        {"empty genre is still written",
         [&](FILE* f, int* c) { return CID3TagFile::WriteTextFrame(f, c, 0x0300, 0, nullptr, 0, "TCON", true); },
         {'T', 'C', 'O', 'N', 0, 0, 0, 1, 0, 0, 0}},
        {"2.4 gain with a syncsafe size",
         [&](FILE* f, int* c) { return CID3TagFile::WriteGainFrame(f, c, 0x0400, -1.0, "RVA2"); },
         {'R', 'V', 'A', '2', 0,   0,   0,   15, 0, 0,    'V',  'o', 'r',
          'l', 'a', 'n', 'G', 'a', 'i', 'n', 0,  1, 0xFE, 0x00, 0}},
        {"2.4 binary frame of 200 bytes",
         [&](FILE* f, int* c) {
             // The frame size is 201, as an encoding byte goes before the 200 bytes. In syncsafe
             // form that is 1 * 128 + 73, hence 1 and 0x49; a plain size would be the single byte
             // 0xC9.
             Bytes body(200, 0xAB);
             return CID3TagFile::WriteBinaryFrame(f, c, 0x0400, body.data(), 200, "GEOB");
         },
         [] {
             Bytes b = {'G', 'E', 'O', 'B', 0, 0, 1, 0x49, 0, 0, 0};
             b.insert(b.end(), 200, 0xAB);
             return b;
         }()},
        {"header",
         [&](FILE* f, int* c) { return CID3TagFile::WriteHeader(f, c, 0x0400, 0x20); },
         {'I', 'D', '3', 4, 0, 0x20, 0, 0, 0, 0}},
        {"byte", [&](FILE* f, int* c) { return CID3TagFile::WriteByte(f, c, 0x1FF); }, {0xFF}},
    };
    for (const Case& c : cases) {
        int counted = 0;
        EXPECT_EQ(Written(c.write, &counted), c.expected) << c.name;
        // The count has to match the bytes, because sizes are found by a counting pass before the
        // real one.
        EXPECT_EQ(counted, int(c.expected.size())) << c.name;
        // Counting mode: nothing written, the same count.
        int measured = 0;
        // The same function runs again with no stream. A writer that adds to the counter only when
        // it writes would fail here.
        EXPECT_TRUE(c.write(nullptr, &measured)) << c.name;
        EXPECT_EQ(measured, counted) << c.name;
    }
    int unused = 0;
    // The largest value that four syncsafe bytes can hold: 28 bits, seven in each byte.
    EXPECT_EQ(Written([](FILE* f, int*) { return CID3TagFile::WriteSizeField(f, 0x0FFFFFFF); }, &unused),
              (Bytes{0x7F, 0x7F, 0x7F, 0x7F}));
    // 300 = 2 * 128 + 44, so the last two bytes are 2 and 0x2C.
    EXPECT_EQ(Written([](FILE* f, int*) { return CID3TagFile::WriteSizeField(f, 300); }, &unused),
              (Bytes{0, 0, 2, 0x2C}));

    struct IdCase {
        int kind;
        uint16_t version;
        // Null where no frame exists for the kind in that version, or where the kind is outside
        // the list.
        const char* id;
    } ids[] = {{CID3TagFile::kFrameYear, 0x0200, "TYE"},       {CID3TagFile::kFrameYear, 0x0300, "TYER"},
               {CID3TagFile::kFrameYear, 0x0400, "TDRC"},      {CID3TagFile::kFrameGain, 0x0400, "RVA2"},
               {CID3TagFile::kFramePicture, 0x0200, "PIC"},    {CID3TagFile::kFrameBPMHundredths, 0x0200, nullptr},
               {CID3TagFile::kFrameKindCount, 0x0300, nullptr}};
    for (const IdCase& c : ids) {
        char* id = CID3TagFile::FrameId(c.kind, c.version);
        if (c.id)
            EXPECT_STREQ(id, c.id);
        else
            EXPECT_EQ(id, nullptr);
        // FrameId returns an array that the caller owns. Deleting the null of the unsupported
        // kinds does nothing.
        delete[] id;
    }
    // The length includes the byte order mark and leaves out the terminator: 2 + 2 + 2 bytes. For
    // Latin-1 it is the number of letters.
    EXPECT_EQ(CID3TagFile::TextByteLength(wide, 1), 6);
    EXPECT_EQ(CID3TagFile::TextByteLength(title, 0), 5);
}

TEST_F(ID3WriteTest, PictureFrameTakesOnlyPNGOrJPEG)
{
    const std::string png = (m_temp.Path() / "cover.png").string();
    // The eight signature bytes of PNG and three more. They are no complete picture, so acceptance
    // shows that the image is not decoded.
    Bytes image = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 11);
    char16_t* path = UTF8ToWStr(png.c_str());
    int counted = 0;
    Bytes frame =
        Written([&](FILE* f, int* c) { return CID3TagFile::WritePictureFrame(f, c, 0x0300, path, "APIC"); }, &counted);
    ASSERT_EQ(frame.size(), 10u + 11 + 22);
    // The whole body size of 33 is in the last of the four size bytes, at offset 7.
    EXPECT_EQ(frame[7], 11 + 22);  // the body: the file and 22 bytes of description
    EXPECT_TRUE(std::equal(image.begin(), image.end(), frame.end() - 11));
    delete[] path;

    const std::string text = (m_temp.Path() / "cover.txt").string();
    std::ofstream(text) << "not a picture";
    path = UTF8ToWStr(text.c_str());
    counted = 0;
    EXPECT_FALSE(CID3TagFile::WritePictureFrame(nullptr, &counted, 0x0300, path, "APIC"));
    // A refused picture must not move the counter, or the tag size computed from it would include
    // a frame that is not written.
    EXPECT_EQ(counted, 0);
    delete[] path;
    EXPECT_FALSE(CID3TagFile::WritePictureFrame(nullptr, &counted, 0x0300, u"/no/such/file.png", "APIC"));
}

TEST_F(ID3WriteTest, KeptFramesAndTheWholeTagThroughTheParts)
{
    WriteFile(Audio());
    Python(kMutagenV24, "3");
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    song.SetTitle(WStrDup(u"New title"));
    song.SetComment(WStrDup(u"new"));

    // The kept frames: TRCK, TPE2, the foreign user text, the iTunes comment and RVA2 stay; the
    // title and the comment that is written anew go.
    Vorlan::CFileReader source(m_path.c_str(), "rb");
    int counted = 0;
    Bytes kept = Written([&](FILE* f, int* c) { return tag.CopyKeptFrames(f, &source, c, &song); }, &counted);
    EXPECT_EQ(counted, int(kept.size()));
    std::string text(kept.begin(), kept.end());
    for (const char* id : {"TRCK", "TPE2", "TXXX", "iTunNORM", "RVA2", "APIC"})
        EXPECT_NE(text.find(id), std::string::npos) << id;
    for (const char* gone : {"TIT2", "Old title", "old comment text"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    {
        // A second reader is used for the size, so the position of `source` that is being checked
        // is not moved by the check.
        Vorlan::CFileReader probe(m_path.c_str(), "rb");
        CID3TagFile sizes;
        EXPECT_EQ(source.Tell(), sizes.GetTagSize(&probe)) << "the source is left after the old tag";
    }

    // The program's frames and the kept ones after a header make a tag the whole writer agrees with.
    source.SeekSet(0);
    int frames = 0;
    Bytes own = Written([&](FILE* f, int* c) { return tag.WriteFrames(f, c, &song, 0x0300); }, &frames);
    EXPECT_EQ(frames, int(own.size()));
    std::string ownText(own.begin(), own.end());
    EXPECT_NE(ownText.find("New title"), std::string::npos);
    EXPECT_NE(ownText.find("Vorlan Analysis"), std::string::npos);
    int whole = 0;
    Bytes complete = Written([&](FILE* f, int*) { return tag.WriteTag(&source, f, &song); }, &whole);
    // The complete tag is the ten-byte header, the program's frames, the kept frames and 512 bytes
    // of padding. Since the parts were made separately, equal sizes show that the whole writer
    // leaves out none of them.
    EXPECT_EQ(complete.size(), 10 + own.size() + kept.size() + 512);

    // No song or a tag the reader refused: nothing kept.
    source.SeekSet(0);
    EXPECT_FALSE(tag.CopyKeptFrames(nullptr, &source, &counted, nullptr));
}

TEST(ID3TagParts, CopyFrameRewritesTheFlagsAndStopsAtAShortSource)
{
    // Ten header bytes and the first byte of the body, the encoding. A caller has already read
    // these, so the source holds only the remaining three bytes.
    const uint8_t header[11] = {'T', 'R', 'C', 'K', 0, 0, 0, 4, 0x80, 0x00, 0};
    const std::string body = "3/9";
    FILE* in = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
    Vorlan::CFileReader source(in);
    int counted = 0;
    Bytes copy =
        Written([&](FILE* f, int* c) { return CID3TagFile::CopyFrame(&source, f, c, header, 3, 0, 0x0300); }, &counted);
    // The flag byte 0x80 comes out as zero while the size stays 4. The count is 10 + 1 + 3 = 14.
    EXPECT_EQ(copy, (Bytes{'T', 'R', 'C', 'K', 0, 0, 0, 4, 0, 0, 0, '3', '/', '9'}));
    EXPECT_EQ(counted, 14);
    // The source is exhausted: a second copy fails.
    EXPECT_FALSE(CID3TagFile::CopyFrame(&source, nullptr, &counted, header, 3, 0, 0x0300));
    fclose(in);
}

TEST_F(ID3WriteTest, AFullRecordingDateSurvivesARewriteWhileItsYearStays)
{
    // The library shows the year of a 2.4 recording time; the file keeps the whole time unless the
    // year is edited.
    struct Case {
        const char16_t* year;  // the song's year at the write, null for the one read
        const char* written;
    };
    // mutagen prints the stored 2021-05-03T10:20 with a space in place of the T. In the first case
    // the song's year is still the 2021 that was read, so the full time must stay; the edited year
    // replaces it entirely.
    const Case cases[] = {{nullptr, "TDRC '2021-05-03 10:20'"}, {u"1999", "TDRC '1999'"}};
    for (const Case& c : cases) {
        WriteFile(Audio());
        Python("open(path, 'ab').close()\n"
               "tags = ID3()\n"
               "tags.add(TDRC(encoding=0, text='2021-05-03T10:20'))\n"
               "tags.save(path, v2_version=4, padding=lambda info: 1024)\n");
        CLocalTestSong song(u"/x/song.mp3");
        CID3TagFile tag;
        Read(&tag, &song);
        EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldYear)), u"2021");
        if (c.year)
            song.SetYear(WStrDup(c.year));
        song.SetTitle(WStrDup(u"Edited"));
        ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
        std::string out = Python(kDump);
        EXPECT_TRUE(Has(out, c.written)) << out;
    }
}

TEST_F(ID3WriteTest, AVersion23TagEndsAtItsSizeWhateverItsUndefinedFlagSays)
{
    // Flag 0x10 announces a footer only from version 2.4 on: a 2.3 tag with that bit set has none,
    // and the audio starts right after its stated size.
    Bytes file = {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 40};
    const uint8_t title[] = {'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 0, 'O', 'l', 'd'};
    file.insert(file.end(), title, title + sizeof title);
    // The header and the 40 stated bytes; the title frame takes 14 of them and the rest is
    // padding.
    file.resize(10 + 40, 0);
    Bytes audio = Audio();
    file.insert(file.end(), audio.begin(), audio.end());
    WriteFile(file);

    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    EXPECT_EQ(std::u16string(song.GetFieldValue(kFieldTitle)), u"Old");
    {
        Vorlan::CFileReader reader(m_path.c_str(), "rb");
        // A footer would add ten bytes and give 60, and a rewrite would then take the first ten
        // bytes of the audio for a part of the tag.
        EXPECT_EQ(tag.GetTagSize(&reader), 50);
    }
    song.SetTitle(WStrDup(u"New"));
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
    EXPECT_TRUE(AudioUnchanged(audio));
}

TEST_F(ID3WriteTest, ASavedLoopKeepsItsSlotAfterAnEarlierOneIsCleared)
{
    WriteFile(Audio());
    CLocalTestSong song(u"/x/song.mp3");
    CID3TagFile tag;
    Read(&tag, &song);
    song.SetLoop(500, 1500, 0xFF0000, 0);
    song.SetLoop(2000, 4000, 0x0000FF, 2);
    song.GetMarker(2)->SetName(u"Verse");
    // Slot 0 is empty when the tag is written. A writer that numbered only the loops it stores
    // would bring Verse back in slot 0.
    song.ClearLoop(0);
    song.SetTagsRead();
    ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));

    CLocalTestSong back(u"/x/song.mp3");
    CID3TagFile again;
    Read(&again, &back);
    EXPECT_FALSE(back.GetMarker(0)->IsCueSet());
    EXPECT_FALSE(back.GetMarker(1)->IsCueSet());
    CSongMarker* loop = back.GetMarker(2);
    EXPECT_EQ(loop->GetStart(), 2000);
    EXPECT_EQ(loop->GetEnd(), 4000);
    EXPECT_EQ(std::u16string(loop->GetName() ? loop->GetName() : u""), u"Verse");
    // The loop must not turn up among the cue points either, which are kept in slots of their own.
    for (int cue = 0; cue < kSongCuePoints; ++cue)
        EXPECT_FALSE(back.GetCuePoint(cue)->IsCueSet()) << cue;
}

// A gain read from a tag is stored as a linear factor; written back, it must give the same 1/512 dB
// steps, or every rewrite would move it one step towards 0 dB.
TEST_F(ID3WriteTest, AGainReadFromATagIsWrittenBackUnchanged)
{
    for (int version : {3, 4}) {
        // Quiet and loud gains of both signs, from about -18.05 dB (-9244 / 512) to 23.4375 dB
        // (12000 / 512). Truncating a product such as 255.9999 instead of rounding it would lose a
        // step.
        for (int steps : {-9244, -9234, -1541, -512, 256, 12000}) {
            WriteFile(Audio());
            Python("open(path, 'ab').close()\nt = ID3()\nt.add(TIT2(encoding=0, text='x'))\nt.save(path, "
                   "v2_version=int(sys.argv[2]))\n",
                   std::to_string(version));
            CLocalTestSong song(u"/x/song.mp3");
            CID3TagFile tag;
            Read(&tag, &song);
            song.SetGainDb(steps / 512.0);  // as the gain frames give it
            song.SetTagsRead();
            ASSERT_TRUE(tag.WriteTagsToFile(m_path.c_str(), &song));
            // The first pass checks the full rewrite. The second writes the song's gain again
            // through UpdateGain, so both ways of storing a gain have to round alike.
            for (bool inPlace : {false, true}) {
                if (inPlace) {
                    FILE* f = fopen(m_path.c_str(), "r+b");
                    ASSERT_NE(f, nullptr);
                    CID3TagFile updater;
                    EXPECT_TRUE(updater.UpdateGain(f, song.GetGainDb()));
                    fclose(f);
                }
                CLocalTestSong back(u"/x/song.mp3");
                CID3TagFile reader;
                Read(&reader, &back);
                // Compared in steps, not in decibels: a deviation of a single step would be a
                // difference of 1, far above the tolerance.
                EXPECT_NEAR(back.GetGainDb() * 512.0, steps, 1e-6)
                    << "version 2." << version << ", " << steps << " steps, in place " << inPlace;
            }
        }
    }
}
