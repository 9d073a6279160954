/*
 * Checks reading of ID3 tags into a song: texts, comments, pictures, gain, tempo, cue points,
 * loops and the ID3v1 trailer. Tags come either from TagBuilder, which lays out frames byte by
 * byte, or from mutagen and ffmpeg, run as outside programs. A test puts the tag around filler
 * audio, writes it to a temporary folder and reads it into a fresh song, then compares the song's
 * fields, the read status and the file position. Frames are read in file order, so the order in
 * which a test adds them is often the very thing it checks.
 */
#include "metadata/id3_tag_file.h"

#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/id3_genre.h"
#include "metadata/markers_codec.h"
#include "metadata/song_overview.h"
#include "song_test_support.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using nuvio_test::ScopedTempFolder;

// Adds no terminating zero; where a frame needs one after a text, the caller appends Bytes{0}
// itself.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left side is taken by value, so it is a copy that grows and is returned; neither operand
// changes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds ID3v2 tags byte by byte (the frames as given, no unsynchronisation applied).
struct TagBuilder {
    int version;  // 2, 3 or 4
    std::vector<Bytes> frames;

    // The id must have three letters for version 2 and four for later ones. Version 2 has a plain
    // 3-byte size and no flags, so the flags argument is dropped. Version 3 has a plain 4-byte
    // size, while version 4 uses 7 bits a byte: a body of 200 bytes is 00 00 00 C8 in version 3
    // but 00 00 01 48 in version 4.
    void Frame(const std::string& id, const Bytes& body, int flags = 0)
    {
        Bytes f = Str(id);
        uint32_t n = uint32_t(body.size());
        if (version == 2) {
            f = f + Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        } else if (version == 3) {
            f = f + Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        } else {
            f = f + Bytes{uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
        }
        if (version >= 3)
            f = f + Bytes{uint8_t(flags >> 8), uint8_t(flags)};
        frames.push_back(f + body);
    }
    // The leading zero byte is the encoding number for Latin-1.
    void Text(const std::string& id, const std::string& latin1) { Frame(id, Bytes{0} + Str(latin1)); }
    // The frames stay in the builder, so a test can build again to learn the tag's length. An
    // extended header must come complete with its own size field, as it is put before the frames
    // unchanged.
    Bytes Build(int flags = 0, int padding = 64, const Bytes& extended = {}) const
    {
        Bytes all = extended;
        for (auto& f : frames)
            all = all + f;
        // Zero bytes after the last frame are padding, and they count towards the size in the
        // header.
        all.resize(all.size() + size_t(padding), 0);
        // The size leaves out the 10 header bytes and is written with 7 bits a byte for every
        // version, unlike the frame sizes.
        uint32_t n = uint32_t(all.size());
        Bytes h = Str("ID3") + Bytes{uint8_t(version),        0,
                                     uint8_t(flags),          uint8_t(n >> 21 & 0x7F),
                                     uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                                     uint8_t(n & 0x7F)};
        return h + all;
    }
};

// Filler of known length: the file size minus these 400 bytes gives the length of a tag put before
// it. The repeated byte cannot be mistaken for a tag marker.
Bytes Audio() { return Bytes(400, 0x55); }

// Shared ground for the reading tests: a temporary folder, helpers that write and read whole
// files, and Read, which runs one tag pass and returns its status.
class ID3ReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLog::Install();
        // A fatal failure here keeps the test body from running without a folder to write to.
        ASSERT_TRUE(m_temp.IsValid());
    }
    std::string PathOf(const std::string& name) { return (m_temp.Path() / name).string(); }
    // Writing again under the same name replaces the earlier file, so a test that still needs the
    // first one must pass another name.
    std::string Write(const Bytes& bytes, const std::string& name = "t.mp3")
    {
        std::string path = PathOf(name);
        FILE* f = fopen(path.c_str(), "wb");
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    static Bytes ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Reads the tag at the start of `path` into `song`.
    CID3TagFile::ReadStatus Read(const std::string& path, CSongInfo* song, CID3TagFile* tag = nullptr,
                                 int* out = nullptr)
    {
        CID3TagFile local;
        CID3TagFile* t = tag ? tag : &local;
        Vorlan::CFileReader file(path.c_str(), "rb");
        int position = 0;
        // ReadTag returns true even when there is no tag or it is damaged; what happened is told
        // by the read status. It returns false for a null file or position.
        EXPECT_TRUE(t->ReadTag(&file, song, &position));
        if (out)
            *out = position;
        return t->GetReadStatus();
    }
    // Runs Debian's python3 with mutagen over `path`.
    void Mutagen(const std::string& script, const std::string& path)
    {
        std::string file = PathOf("fixture.py");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before Python starts.
        std::ofstream(file) << "import sys\nimport mutagen.id3 as m\nglobals().update({k: getattr(m, k) for k in "
                               "dir(m)})\npath = sys.argv[1]\n"
                            << script;
        // The path goes into the shell command unquoted, which lets Make append further arguments
        // after it; they arrive in the script as sys.argv[2] and sys.argv[3]. Error output is
        // merged in, so a failing script shows its traceback in the assertion message.
        std::string command = "/usr/bin/python3 " + file + " " + path + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[512];
        std::string output;
        while (fgets(buffer, sizeof buffer, p))
            output += buffer;
        ASSERT_EQ(pclose(p), 0) << output;
    }
    static std::u16string Field(CSongInfo* song, int id)
    {
        const char16_t* t = song->GetFieldValue(id);
        // Keeps a field that was never set apart from one set to an empty text.
        return t ? std::u16string(t) : u"<none>";
    }
    ScopedTempFolder m_temp{"nuvio-id3"};
};

// A front cover JPEG in Exif form, a back cover and another picture.
const char* kMutagenTags = R"PY(
long_title = "Long " + "x" * 400 + " \u266d"
tags = ID3()
tags.add(TIT2(encoding=1, text=long_title))
tags.add(TPE1(encoding=3, text="Art\u00e9ist"))
tags.add(TALB(encoding=0, text="Alb\u00e9"))
tags.add(TCON(encoding=0, text="(17)"))
tags.add(TBPM(encoding=0, text="128"))
tags.add(TKEY(encoding=0, text="Am"))
tags.add(TRCK(encoding=0, text="7/12"))
tags.add(TPOS(encoding=0, text="2"))
tags.add(TCOM(encoding=0, text="Comp"))
tags.add(TIT1(encoding=0, text="Group"))
tags.add(TPE4(encoding=0, text="Remix"))
tags.add(TPUB(encoding=0, text="Label"))
tags.add(TDRC(encoding=0, text="2019"))
tags.add(COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 0"))
tags.add(COMM(encoding=1, lang="deu", desc="mine", text="Hallo \u266d"))
# mutagen writes frames of one id shortest first
tags.add(COMM(encoding=0, lang="eng", desc="zz", text="later " * 20))
tags.add(APIC(encoding=0, mime="image/png", type=4, desc="back", data=b"\x89PNG back"))
tags.add(APIC(encoding=1, mime="image/jpeg", type=3, desc="front \u266d", data=b"\xff\xd8\xff\xe1Exif"))
tags.add(APIC(encoding=0, mime="image/gif", type=0, desc="other", data=b"GIF89a"))
tags.add(RVA2(desc="VorlanGain", channel=1, gain=-3.0, peak=0.0))
tags.add(GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Vorlan Analysis", data=b"\x02\x03"))
tags.add(GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Vorlan Autotags", data=b"\x01\x01" + b"126.40\x00-2.500\x000.250\x00"))
tags.add(GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Vorlan Markers2", data=bytes.fromhex(sys.argv[2])))
tags.add(GEOB(encoding=0, mime="text/plain", filename="f", desc="Other", data=b"xyz"))
tags.add(TXXX(encoding=0, desc="Something", text="else"))
tags.save(path, v2_version=int(sys.argv[3]))
)PY";

// The Markers2 frame data (version bytes and base64 text) of a song with one named cue.
std::string Markers2Hex()
{
    // The payload is passed to Python on a command line, so its bytes are turned into hex digits,
    // which the script turns back with bytes.fromhex.
    CLocalTestSong song(u"/x/m.mp3");
    song.SetCuePoint(4321, 0xABCDEF, 1, 2);
    song.SetCueName(2, u"Drop");
    char* text = nullptr;
    int length = 0;
    // The encoder allocates the text and reports its length; the caller frees it with delete[].
    EXPECT_TRUE(CMarkersCodec::EncodeMarkers2(&song, -1, &text, &length));
    // These digits are the two version bytes, 1 and 1, that stand before the encoded text.
    std::string hex = "0101";
    // Room for two hex digits and the terminator that snprintf adds.
    char b[3];
    for (int i = 0; i < length; ++i) {
        snprintf(b, sizeof b, "%02x", uint8_t(text[i]));
        hex += b;
    }
    delete[] text;
    return hex;
}

// Runs each test once per ID3v2 version; the parameter is 3 or 4 and is also the version mutagen
// saves with.
class ID3MutagenTest : public ID3ReadTest, public ::testing::WithParamInterface<int> {
protected:
    // Adds the tag to a file that already exists, so the audio has to be written first.
    void Make(const std::string& path)
    {
        Mutagen(std::string(kMutagenTags), path + " " + Markers2Hex() + " " + std::to_string(GetParam()));
    }
};

TEST_P(ID3MutagenTest, ReadsWhatMutagenWrote)
{
    std::string path = Write(Audio());
    Make(path);
    CLocalTestSong song(u"/x/a.mp3");
    CID3TagFile tag;
    int position = 0;
    ASSERT_EQ(Read(path, &song, &tag, &position), CID3TagFile::kReadOK);
    // The version sits in the high byte: parameter 3 gives 0x0300 and 4 gives 0x0400.
    EXPECT_EQ(tag.GetVersion(), GetParam() << 8);
    // The tag stands before the audio, so reading must stop exactly at the first audio byte,
    // padding included.
    EXPECT_EQ(position, int(ReadAll(path).size() - Audio().size()));

    std::u16string title = Field(&song, kFieldTitle);
    // Five characters for the first word and its space, 400 letters, then a space and the flat
    // sign: 407 in all.
    EXPECT_EQ(title.size(), 5u + 400 + 2);  // long texts are not cut
    EXPECT_EQ(title.substr(title.size() - 2), u" \u266D");
    EXPECT_EQ(Field(&song, kFieldArtist), u"Art\u00E9ist");
    EXPECT_EQ(Field(&song, kFieldAlbum), u"Alb\u00E9");
    EXPECT_EQ(Field(&song, kFieldGenre), u"Rock");
    EXPECT_EQ(Field(&song, kFieldKey), u"Am");
    EXPECT_EQ(Field(&song, kFieldYear), u"2019");
    EXPECT_EQ(Field(&song, kFieldComposer), u"Comp");
    EXPECT_EQ(Field(&song, kFieldGrouping), u"Group");
    EXPECT_EQ(Field(&song, kFieldRemixer), u"Remix");
    EXPECT_EQ(Field(&song, kFieldLabel), u"Label");
    // Stored as 7/12; the part after the slash is left out.
    EXPECT_EQ(song.GetTrackNumber(), 7);
    EXPECT_EQ(song.GetDiscNumber(), 2);
    // The iTunes comment is skipped; the first wanted one wins.
    EXPECT_EQ(Field(&song, kFieldComment), u"Hallo \u266D");
    EXPECT_EQ(Field(&song, kFieldCommentDescriptor), u"mine");
    // The front cover wins over the back cover and the later picture; its bytes start at the offset.
    EXPECT_EQ(song.GetArtPictureType(), 3);
    EXPECT_EQ(std::u16string(song.GetArtMimeType()), u"image/jpeg");
    Bytes file = ReadAll(path);
    // Checked before the slices below, which would otherwise step outside the vector if the offset
    // were wrong.
    ASSERT_LT(size_t(song.GetArtDataOffset()) + 4, file.size());
    EXPECT_EQ(Bytes(file.begin() + song.GetArtDataOffset(), file.begin() + song.GetArtDataOffset() + 4),
              (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    EXPECT_EQ(Bytes(file.begin() + song.GetArtFrameOffset(), file.begin() + song.GetArtFrameOffset() + 4), Str("APIC"));
    // Gain, analysis version, automatic tags and markers.
    EXPECT_NEAR(song.GetGainDb(), -3.0, 0.01);
    // The two data bytes 02 03 are the major and minor version, joined as 0x0203.
    EXPECT_EQ(song.GetAnalysisVersion(), 0x0203);
    EXPECT_TRUE(song.HasAutoGain());
    // The automatic tags hold three zero-terminated numbers, 126.40, -2.500 and 0.250: the tempo,
    // this gain and its adjustment.
    EXPECT_NEAR(song.GetAutoGain(), -2.5, 1e-9);
    EXPECT_NEAR(song.GetAutoGainAdjust(), 0.25, 1e-6);
    // Stored 126.4 against TBPM 128 (which is not 126.4 rounded): the other program's TBPM wins.
    EXPECT_DOUBLE_EQ(song.GetBPM(), 128.0);
    EXPECT_TRUE(tag.HasBPMFrame());
    EXPECT_EQ(song.GetCuePoint(2)->GetStart(), 4321);
    EXPECT_EQ(std::u16string(song.GetCuePoint(2)->GetName()), u"Drop");
    EXPECT_TRUE(song.AreTagsRead());
    EXPECT_FALSE(song.IsCorrupt());
    EXPECT_FALSE(tag.IsUnsupported());
    ASSERT_NE(tag.GetGenreFormatter(), nullptr);
    // The song shows the list name, while the formatter keeps the text as it was stored.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.GetGenreFormatter()->GetRawText())), "(17)");
}

TEST_P(ID3MutagenTest, DamagedCopiesNeverReadPastTheirBytes)
{
    std::string path = Write(Audio());
    Make(path);
    Bytes whole = ReadAll(path);
    int tagLength = int(whole.size()) - int(Audio().size());
    // Guards against an empty tag; the random changes below also need more than 10 bytes for their
    // modulus.
    ASSERT_GT(tagLength, 100);
    // Cut anywhere inside the tag: a clear status, no crash.
    for (int cut = 0; cut < tagLength; cut += 5) {
        std::string p = Write(Bytes(whole.begin(), whole.begin() + cut), "cut.mp3");
        CLocalTestSong song(u"/x/cut.mp3");
        CID3TagFile::ReadStatus status = Read(p, &song);
        // With fewer than 10 bytes even the tag header is incomplete, so those cuts are only read,
        // without expecting a certain status.
        if (cut >= 10) {
            EXPECT_EQ(status, CID3TagFile::kReadDamaged) << cut;
            EXPECT_TRUE(song.IsCorrupt()) << cut;
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::u16string(song.GetCorruptMessage()).rfind(u"Corrupt file: ", 0), 0u);
        }
    }
    // Random byte changes with a fixed seed.
    std::mt19937 random(GetParam());
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = whole;
        // Offsets start at 10, so the tag header stays whole and the damage falls on the frames or
        // padding. Otherwise many rounds would end early with no tag found.
        for (int k = 0; k < 4; ++k)
            damaged[10 + random() % uint32_t(tagLength - 10)] = uint8_t(random());
        std::string p = Write(damaged, "damaged.mp3");
        CLocalTestSong song(u"/x/d.mp3");
        // The status is not compared, as a changed byte may or may not matter; the round passes if
        // all three reading passes finish normally.
        Read(p, &song);
        CID3TagFile tag;
        Vorlan::CFileReader file(p.c_str(), "rb");
        int position = 0;
        tag.ReadPictureLocation(&file, &song, &position);
        // Every pass starts at the file's current position, so the file and the counter go back to
        // the tag start together.
        file.SeekSet(0);
        position = 0;
        tag.ReadOverview(&file, &song, &position);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ID3MutagenTest, ::testing::Values(3, 4));

TEST_F(ID3ReadTest, NoTagAndLaterVersions)
{
    CLocalTestSong song(u"/x/a.mp3");
    std::string path = Write(Audio());
    EXPECT_EQ(Read(path, &song), CID3TagFile::kReadNoTag);
    EXPECT_EQ(Field(&song, kFieldTitle), u"<none>");

    TagBuilder b{5};
    b.Text("TIT2", "Five");
    Bytes five = b.Build();
    five[3] = 5;
    path = Write(five + Audio());
    int position = -1;
    EXPECT_EQ(Read(path, &song, nullptr, &position), CID3TagFile::kReadSkipped);
    EXPECT_EQ(position, 10);  // the header bytes only
    EXPECT_EQ(Field(&song, kFieldTitle), u"<none>");

    CID3TagFile tag;
    Vorlan::CFileReader file(path.c_str(), "rb");
    // Here the whole tag counts, header included: 10 + 15 for the frame + 64 padding = 89 bytes.
    // The file is left behind the tag, whereas ReadTag stopped after 10 bytes for the same
    // version.
    EXPECT_EQ(tag.GetTagSize(&file), int(five.size()));
    EXPECT_EQ(file.Tell(), int(five.size()));
    EXPECT_FALSE(tag.ReadTag(nullptr, &song, &position));
    EXPECT_FALSE(tag.ReadTag(&file, &song, nullptr));
}

TEST_F(ID3ReadTest, ID3v22Frames)
{
    TagBuilder b{2};
    b.Text("TT2", "Title22");
    // Encoding 1 with a little-endian mark, so every letter is followed by its zero byte.
    b.Frame("TP1", Bytes{1, 0xFF, 0xFE, 'A', 0, 'B', 0});
    b.Text("TCO", "Drum ((Live)");
    b.Text("TBP", "12850");
    b.Frame("COM", Bytes{0} + Str("eng") + Bytes{0} + Str("twenty-two"));
    // This GIF claims to be the front cover, type 3, yet the PNG of type 0 below must be taken,
    // which shows that the format was the reason for passing it over.
    b.Frame("PIC", Bytes{0} + Str("GIF") + Bytes{3} + Str("d") + Bytes{0} + Str("GIF89a"));
    b.Frame("PIC", Bytes{0} + Str("PNG") + Bytes{0} + Str("d") + Bytes{0} + Str("\x89PNG"));
    // Flag byte 1 makes the first channel positive and the second negative, each stored in 16
    // bits: 0x0400 is 1024 and 0x0200 is 512. The song gets the mean of both in steps of 1/512 dB.
    b.Frame("RVA", Bytes{1, 16, 0x04, 0x00, 0x02, 0x00, 0, 0, 0, 0});
    b.Text("TRK", "/5");
    CLocalTestSong song(u"/x/a.mp3");
    ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
    EXPECT_EQ(Field(&song, kFieldTitle), u"Title22");
    EXPECT_EQ(Field(&song, kFieldArtist), u"AB");
    EXPECT_EQ(Field(&song, kFieldGenre), u"Drum (Live)");
    EXPECT_DOUBLE_EQ(song.GetBPM(), 129.0);  // 128.5 rounded
    EXPECT_EQ(Field(&song, kFieldComment), u"twenty-two");
    EXPECT_EQ(std::u16string(song.GetArtMimeType()), u"image/png");  // GIF ignored
    EXPECT_EQ(song.GetArtPictureType(), 0);
    EXPECT_NEAR(song.GetGainDb(), 0.5, 1e-9);  // (1024 - 512) / 2 / 512
    EXPECT_EQ(song.GetTrackNumber(), 0);       // nothing before the slash
}

TEST_F(ID3ReadTest, ID3v24MultipleValuesAndTimestamps)
{
    // mutagen keeps several values of a 2.4 text frame apart with terminators, in each encoding.
    std::string path = Write(Audio());
    // These are ordinary C++ strings, so the accented letter reaches the script as a character; in
    // the raw string used for the larger fixture Python resolves the escape instead.
    Mutagen("t = ID3()\n"
            "t.add(TCON(encoding=1, text=['Rock', 'Pop', '(17)']))\n"
            "t.add(TPE1(encoding=3, text=['Ann', 'B\u00e9a']))\n"
            "t.add(TALB(encoding=0, text=['One', '', 'Two']))\n"
            "t.add(TDRC(encoding=0, text=['2021-05-03T10:20']))\n"
            "t.save(path, v2_version=4)\n",
            path);
    CLocalTestSong song(u"/x/a.mp3");
    ASSERT_EQ(Read(path, &song), CID3TagFile::kReadOK);
    // The values are looked up one by one before they are joined, so the reference (17) becomes a
    // name even in third place.
    EXPECT_EQ(Field(&song, kFieldGenre), u"Rock, Pop, Rock");
    EXPECT_EQ(Field(&song, kFieldArtist), u"Ann, B\u00E9a");
    // An empty value is dropped together with its separator.
    EXPECT_EQ(Field(&song, kFieldAlbum), u"One, Two");
    // Only the year of the timestamp is kept.
    EXPECT_EQ(Field(&song, kFieldYear), u"2021");
}

TEST_F(ID3ReadTest, UnsynchronisedTagWithExtendedHeader)
{
    // ID3v2.3: the tag flag unsynchronises every frame; an extended header of 6 bytes plus its size.
    TagBuilder b{3};
    b.Frame("TIT2", Bytes{0, 'A', 0xFF, 0x00, 0xE0, 'B'});  // reads A, FF, E0, B
    b.Text("TPE1", "Art");
    // In version 2.3 the size leaves out its own four bytes: 4 + 6 = 10 bytes here.
    Bytes extended = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    CLocalTestSong song(u"/x/a.mp3");
    // Flag 0x80 marks the tag as unsynchronised and 0x40 announces the extended header. Without
    // skipping that header the reader would take its bytes for a frame.
    ASSERT_EQ(Read(Write(b.Build(0x80 | 0x40, 32, extended) + Audio()), &song), CID3TagFile::kReadOK);
    EXPECT_EQ(Field(&song, kFieldTitle), (std::u16string{u'A', 0xFF, 0xE0, u'B'}));
    EXPECT_EQ(Field(&song, kFieldArtist), u"Art");

    // ID3v2.4: the frame flag 0x02; a syncsafe extended-header size that counts itself.
    TagBuilder c{4};
    c.Frame("TIT2", Bytes{0, 'C', 0xFF, 0x00, 'D'}, 0x0002);
    c.Frame("TALB", Bytes{0, 'x'}, 0x0008);  // compressed: skipped and marks the tag unsupported
    // All six bytes are counted by the size 6, including the size field; read the 2.3 way, the
    // reader would start four bytes too late.
    Bytes ext4 = {0, 0, 0, 6, 1, 0};
    CLocalTestSong song4(u"/x/b.mp3");
    CID3TagFile tag;
    ASSERT_EQ(Read(Write(c.Build(0x40, 16, ext4) + Audio()), &song4, &tag), CID3TagFile::kReadOK);
    EXPECT_EQ(Field(&song4, kFieldTitle), (std::u16string{u'C', 0xFF, u'D'}));
    EXPECT_EQ(Field(&song4, kFieldAlbum), u"<none>");
    EXPECT_TRUE(tag.IsUnsupported());

    // An extended header larger than the tag is refused.
    Bytes big = {0, 0, 0x7F, 0x7F, 0, 0};
    CID3TagFile refused;
    EXPECT_EQ(Read(Write(c.Build(0x40, 0, big) + Audio()), &song4, &refused), CID3TagFile::kReadUnsupported);
    EXPECT_TRUE(refused.IsUnsupported());
}

TEST_F(ID3ReadTest, BPMChoice)
{
    // A null text leaves that frame out of the tag. The last two members are the tempo and the
    // automatic-tempo flag expected after reading.
    struct Case {
        const char* tbpm;
        const char* tt22;
        const char* sbpm;
        double bpm;
        bool autoBPM;
    } cases[] = {
        {"128", nullptr, "127.6", 127.6, true},  // TBPM equals the stored BPM rounded: stored wins
        {"130", nullptr, "127.6", 130.0, true},  // another program changed TBPM
        {"127", nullptr, "127.6", 127.6, true},  // equals the stored BPM truncated
        {nullptr, "12850", nullptr, 128.5, true}, {"12850", nullptr, nullptr, 129.0, true},
        {"128", "12725", "127.6", 127.25, true},  // TT22 differs from the stored BPM: it wins
        {nullptr, nullptr, "0", 0.0, false},
    };
    for (auto& c : cases) {
        TagBuilder b{3};
        if (c.tbpm)
            b.Text("TBPM", c.tbpm);
        if (c.tt22)
            b.Text("TT22", c.tt22);
        if (c.sbpm)
            b.Text("sBPM", c.sbpm);
        CLocalTestSong song(u"/x/a.mp3");
        // The song starts with the opposite flag, so the check below passes only if reading really
        // sets or clears it.
        song.SetHasAutoBPM(!c.autoBPM);
        Read(Write(b.Build() + Audio()), &song);
        EXPECT_NEAR(song.GetBPM(), c.bpm, 1e-4) << (c.tbpm ? c.tbpm : "-") << " " << (c.sbpm ? c.sbpm : "-");
        EXPECT_EQ(song.HasAutoBPM(), c.autoBPM);
    }
    TagBuilder f{3};
    // The tempo can also come from a user text frame, with the description fBPM as its key.
    f.Frame("TXXX", Bytes{0} + Str("fBPM") + Bytes{0} + Str("99.5"));
    CLocalTestSong song(u"/x/a.mp3");
    Read(Write(f.Build() + Audio()), &song);
    EXPECT_DOUBLE_EQ(song.GetBPM(), 99.5);
}

TEST_F(ID3ReadTest, CommentsAndFramesOfSizeZero)
{
    TagBuilder b{3};
    b.Frame("TIT1", Bytes{});  // size 0: stepped over
    // Without a zero byte the description never ends, so there is no text to take and the frame is
    // passed over.
    b.Frame("COMM", Bytes{0} + Str("eng") + Str("no terminator"));
    b.Frame("COMM", Bytes{1} + Str("eng") + Bytes{0, 0} + Bytes{0xFF, 0xFE, 'x', 0, 'y'});  // odd UTF-16: invalid
    b.Frame("COMM", Bytes{0} + Str("fra") + Bytes{0} + Str(""));                            // empty: not taken
    b.Frame("COMM", Bytes{0} + Str("fra") + Bytes{0} + Str("Salut"));
    b.Text("TPOS", "1/2");
    CLocalTestSong song(u"/x/a.mp3");
    ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
    EXPECT_EQ(Field(&song, kFieldComment), u"Salut");
    EXPECT_EQ(song.GetDiscNumber(), 1);
    // Frames that cannot be used are left out one by one; they do not mark the song as corrupt.
    EXPECT_FALSE(song.IsCorrupt());
}

TEST_F(ID3ReadTest, CommentChoiceAndTextsWithoutAByteOrderMark)
{
    // Lays out a Latin-1 comment body: encoding, three-letter language, description, its
    // terminator, then the text. An empty description thus leaves two fields separated by the
    // terminator alone.
    auto comm = [](const std::string& language, const std::string& description, const std::string& text) {
        return Bytes{0} + Str(language) + Str(description) + Bytes{0} + Str(text);
    };
    auto txxx = [](const std::string& description, const std::string& text) {
        return Bytes{0} + Str(description) + Bytes{0} + Str(text);
    };
    // The frames are given in file order, since that order decides between comments of equal rank.
    // The marker text in descriptor means that the chosen comment has no description.
    struct Case {
        std::vector<std::pair<std::string, Bytes>> frames;
        std::u16string comment, descriptor;
    };
    const Case cases[] = {
        // Without a description in English wins over earlier ones, described or in another language.
        {{{"COMM", comm("deu", "mine", "a")}, {"COMM", comm("fra", "", "b")}, {"COMM", comm("eng", "", "c")}},
         u"c",
         u"<none>"},
        {{{"COMM", comm("deu", "mine", "a")}, {"COMM", comm("fra", "", "b")}, {"COMM", comm("ita", "", "x")}},
         u"b",
         u"<none>"},
        {{{"COMM", comm("eng", "iTunNORM", " 0")}, {"COMM", comm("deu", "mine", "a")}}, u"a", u"mine"},
        // ffmpeg writes the comment as a user text frame; a comment frame still wins over it.
        {{{"TXXX", txxx("comment", "from ffmpeg")}}, u"from ffmpeg", u"<none>"},
        {{{"TXXX", txxx("COMMENT", "t")}, {"COMM", comm("deu", "mine", "a")}}, u"a", u"mine"},
        {{{"TXXX", txxx("other", "t")}}, u"<none>", u"<none>"},
    };
    for (const Case& c : cases) {
        TagBuilder b{3};
        for (const auto& [id, body] : c.frames)
            b.Frame(id, body);
        // A new song for every case, so a comment kept from the case before cannot influence the
        // choice.
        CLocalTestSong song(u"/x/a.mp3");
        ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
        EXPECT_EQ(Field(&song, kFieldComment), c.comment) << c.frames.size();
        EXPECT_EQ(Field(&song, kFieldCommentDescriptor), c.descriptor) << c.frames.size();
    }

    // UTF-16 without a byte order mark: the order is told from the text.
    struct Text {
        Bytes body;
        std::u16string title;
    };
    // For letters below 0x100 the zero byte comes second in little-endian order and first in
    // big-endian order. The flat sign, 0x266D, has no zero byte, so it checks that the order found
    // is applied to the whole text.
    const Text texts[] = {
        {{1, 'H', 0, 0xE9, 0, 'l', 0, 0x6D, 0x26}, u"H\u00E9l\u266D"},  // little-endian
        {{1, 0, 'H', 0, 0xE9, 0, 'l', 0x26, 0x6D}, u"H\u00E9l\u266D"},  // big-endian
        {{1, 0xFE, 0xFF, 0, 'A', 0x26, 0x6D}, u"A\u266D"},              // marked
        {{2, 0, 'B', 0, 'e'}, u"Be"},                                   // encoding 2 is big-endian
    };
    for (const Text& t : texts) {
        TagBuilder b{3};
        b.Frame("TIT2", t.body);
        CLocalTestSong song(u"/x/a.mp3");
        ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
        EXPECT_EQ(Field(&song, kFieldTitle), t.title);
    }
    // What ffmpeg writes for a comment is read back.
    std::string path = PathOf("ffmpeg.mp3");
    // Makes a tenth of a second of silence; ffmpeg with the libmp3lame encoder must be installed.
    // The single quotes keep the comment one argument in the shell.
    std::string command = "ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -c:a libmp3lame "
                          "-metadata comment='Said by ffmpeg' " +
                          path;
    ASSERT_EQ(system(command.c_str()), 0);
    CLocalTestSong song(u"/x/a.mp3");
    ASSERT_EQ(Read(path, &song), CID3TagFile::kReadOK);
    EXPECT_EQ(Field(&song, kFieldComment), u"Said by ffmpeg");
}

TEST_F(ID3ReadTest, ProgramFramesAndGain)
{
    // Builds an object frame body. The first of the two zero bytes ends the MIME type and the
    // second is an empty file name; the description follows with its own terminator, then the two
    // version bytes that stand before the data.
    auto geob = [](const char* description, int major, int minor, const Bytes& data) {
        Bytes b = Bytes{0} + Str("application/octet-stream") + Bytes{0, 0} + Str(description) + Bytes{0};
        return b + Bytes{uint8_t(major), uint8_t(minor)} + data;
    };
    // The older markers list, version 2.5: kinds 1, 1, 3, 0; start -1 is 0F 7F 7F 7F 7F.
    auto group5 = [](int32_t v) {
        uint32_t u = uint32_t(v);
        return Bytes{uint8_t(u >> 28 & 0x0F), uint8_t(u >> 21 & 0x7F), uint8_t(u >> 14 & 0x7F), uint8_t(u >> 7 & 0x7F),
                     uint8_t(u & 0x7F)};
    };
    // Four groups of 7 bits hold 28 bits, enough for a colour: 0x123456 becomes 00 48 68 56.
    auto group4 = [](uint32_t u) {
        return Bytes{uint8_t(u >> 21 & 0x7F), uint8_t(u >> 14 & 0x7F), uint8_t(u >> 7 & 0x7F), uint8_t(u & 0x7F)};
    };
    // The list starts with its number of entries, which must match the loop below.
    Bytes legacy = group4(4);
    int kinds[] = {1, 1, 3, 0};
    // Each entry takes 22 bytes and starts at 1000, 2000, 3000 or 4000 ms. Only the third, of kind
    // 3, gets an end, because it becomes a loop.
    for (int i = 0; i < 4; ++i)
        legacy = legacy + group5(1000 * (i + 1)) + group5(i == 2 ? 9000 : -1) + Bytes{1} + group5(-1) +
                 group4(0x123456) + Bytes{uint8_t(kinds[i]), 0};
    // The label colour follows the last entry.
    legacy = legacy + group4(0x00FF00);

    // A count of 1, then two big-endian floats: 3F800000 is 1.0 and 42F00000 is 120.0.
    Bytes grid = {0, 0, 0, 1, 0x3F, 0x80, 0, 0, 0x42, 0xF0, 0, 0, 0};  // one marker: 1 s, 120 BPM
    TagBuilder b{4};
    b.Frame("GEOB", geob("Vorlan Markers_", 2, 5, legacy));
    b.Frame("GEOB", geob("Vorlan BeatGrid", 1, 0, grid));
    b.Frame("GEOB", geob("Vorlan BeatGrid", 1, 1, grid));  // another version: passed over
    b.Frame("GEOB", geob("Vorlan Overview", 1, 5, Bytes(3840, 7)));
    b.Frame("GEOB", geob("Vorlan VidAssoc", 1, 0, Bytes{0, 0, 0, 5} + Str("v.mp4")));
    b.Frame("GEOB", geob("Vorlan Offsets_", 1, 2, Bytes(100, 0)));
    b.Frame("RVA2", Str("VorlanGain") + Bytes{0, 2, 0x04, 0x00, 0});    // channel type 2: ignored
    // Flag byte 0 makes both channels negative: (-512 - 512) / 2 / 512 = -1.
    b.Frame("RVAD", Bytes{0, 16, 0x02, 0x00, 0x02, 0x00, 0, 0, 0, 0});  // -1 dB
    CLocalTestSong song(u"/x/a.mp3");
    CID3TagFile tag;
    std::string path = Write(b.Build() + Audio());
    ASSERT_EQ(Read(path, &song, &tag), CID3TagFile::kReadOK);
    // Cue points and loops are numbered apart: entries one, two and four become cue points 0 to 2,
    // and the third becomes marker 0.
    EXPECT_EQ(song.GetCuePoint(0)->GetStart(), 1000);
    EXPECT_EQ(song.GetCuePoint(1)->GetStart(), 2000);
    EXPECT_EQ(song.GetCuePoint(2)->GetStart(), 4000);  // the kind-0 entry
    EXPECT_EQ(song.GetCuePoint(2)->GetKind(), 0);
    EXPECT_EQ(song.GetMarker(0)->GetStart(), 3000);
    EXPECT_EQ(song.GetMarker(0)->GetEnd(), 9000);
    EXPECT_EQ(song.GetCuePoint(0)->GetEnd(), -1);
    EXPECT_EQ(song.GetCuePoint(0)->GetColor(), 0x123456u);
    EXPECT_EQ(song.GetLabelColor(), 0x00FF00u);
    EXPECT_EQ(song.GetBeatGridHolder()->GetPendingCount(), 1);
    EXPECT_TRUE(tag.HasOverviewFrame());
    EXPECT_TRUE(song.HasOverview());
    EXPECT_EQ(Field(&song, kFieldVideoRelativePath), u"v.mp4");
    EXPECT_NEAR(song.GetGainDb(), -1.0, 1e-9);

    // Without a song only the overview flag is taken.
    CID3TagFile bare;
    EXPECT_EQ(Read(path, nullptr, &bare), CID3TagFile::kReadOK);
    EXPECT_TRUE(bare.HasOverviewFrame());

    // The overview pass loads the columns.
    CLocalTestSong loaded(u"/x/c.mp3");
    // Retained here, so it has to be released at the end of the test.
    CSongOverview* overview = loaded.RetainOverview();
    Vorlan::CFileReader file(path.c_str(), "rb");
    int position = 0;
    bare.ReadOverview(&file, &loaded, &position);
    // The overview pass also ends right behind the tag, as a normal read does.
    EXPECT_EQ(position, int(b.Build().size()));
    EXPECT_TRUE(loaded.HasOverview());
    overview->Release();
}

TEST_F(ID3ReadTest, OlderMarkerListsSortTheirCuePointsWhileTheOptionIsOn)
{
    // Answers the sorting question with a fixed value and inherits the remaining hooks unchanged.
    class SortingCues : public CNullMetadataHooks {
    public:
        explicit SortingCues(bool on) : m_on(on) {}
        bool SortsCuesByTime() override { return m_on; }

    private:
        bool m_on;
    };
    auto group5 = [](int32_t v) {
        uint32_t u = uint32_t(v);
        return Bytes{uint8_t(u >> 28 & 0x0F), uint8_t(u >> 21 & 0x7F), uint8_t(u >> 14 & 0x7F), uint8_t(u >> 7 & 0x7F),
                     uint8_t(u & 0x7F)};
    };
    // Four zero bytes serve both as the colour of an entry and as the label colour at the end of
    // the list.
    Bytes four = {0, 0, 0, 0};
    Bytes count = {0, 0, 0, 2};
    // Two cue points, the later one first: version 2.5 entries and version 1.4 entries.
    Bytes v25 = count, v14 = count;
    // A version 1.4 entry has no end field: start, colour and kind follow one another directly.
    // Both lists keep 5000 before 1000, so unsorted reading would leave the later cue point first.
    for (int32_t start : {5000, 1000}) {
        v25 = v25 + group5(start) + group5(-1) + Bytes{0} + group5(-1) + four + Bytes{1, 0};
        v14 = v14 + group5(start) + four + Bytes{1};
    }
    // The newer markers payload of the same tag names the two cue points by their stored index.
    std::string markers2;
    {
        CLocalTestSong named(u"/x/n.mp3");
        // The indices follow the stored order, not time: 0 is the cue point at 5000. After
        // sorting, names matched by index alone would be swapped.
        named.SetCuePoint(5000, 0, 1, 0);
        named.SetCuePoint(1000, 0, 1, 1);
        named.SetCueName(0, u"late");
        named.SetCueName(1, u"early");
        char* text = nullptr;
        int length = 0;
        ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&named, -1, &text, &length));
        markers2.assign(text, size_t(length));
        delete[] text;
    }
    struct Case {
        int minor;
        bool on;
        int32_t first;
    };
    // The last case shows that version 1.4 entries come out in time order even with the option
    // off, while version 2.5 entries follow the option.
    const Case cases[] = {{5, true, 1000}, {5, false, 5000}, {4, false, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version minor " << c.minor << (c.on ? ", sorting on" : ", sorting off"));
        SortingCues hooks(c.on);
        // Declared after hooks, so it is destroyed first, while the object it points to still
        // exists.
        ScopedMetadataHooks installed(&hooks);
        Bytes data = (c.minor == 5 ? v25 : v14) + four;
        TagBuilder b{4};
        b.Frame("GEOB", Bytes{0} + Str("application/octet-stream") + Bytes{0, 0} + Str("Vorlan Markers_") +
                            Bytes{0, uint8_t(c.minor == 5 ? 2 : 1), uint8_t(c.minor)} + data);
        b.Frame("GEOB", Bytes{0} + Str("application/octet-stream") + Bytes{0, 0} + Str("Vorlan Markers2") +
                            Bytes{0, 1, 1} + Bytes(markers2.begin(), markers2.end()));
        CLocalTestSong song(u"/x/a.mp3");
        ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
        EXPECT_EQ(song.GetCuePoint(0)->GetStart(), c.first);
        // The two starts add up to 6000, so this is the one not expected in first place.
        EXPECT_EQ(song.GetCuePoint(1)->GetStart(), 6000 - c.first);
        // Each name stays with its own cue point, sorted or not.
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(song.GetCuePoint(i)->GetName(), nullptr);
            EXPECT_EQ(std::u16string(song.GetCuePoint(i)->GetName()),
                      song.GetCuePoint(i)->GetStart() == 1000 ? u"early" : u"late");
        }
    }
}

TEST_F(ID3ReadTest, MarkerNamesSurviveWhicheverMarkerListComesFirst)
{
    auto group5 = [](int32_t v) {
        uint32_t u = uint32_t(v);
        return Bytes{uint8_t(u >> 28 & 0x0F), uint8_t(u >> 21 & 0x7F), uint8_t(u >> 14 & 0x7F), uint8_t(u >> 7 & 0x7F),
                     uint8_t(u & 0x7F)};
    };
    // The older list, version 2.5: cue 0 at 1 s and loop 0 from 3 s to 9 s.
    Bytes legacy = Bytes{0, 0, 0, 2};
    legacy = legacy + group5(1000) + group5(-1) + Bytes{1} + group5(-1) + Bytes{0, 0, 0, 0} + Bytes{1, 0};
    // Kind 3 and a real end make this entry the loop; the cue point above has kind 1 and -1 as its
    // end.
    legacy = legacy + group5(3000) + group5(9000) + Bytes{1} + group5(-1) + Bytes{0, 0, 0, 0} + Bytes{3, 0};
    legacy = legacy + Bytes{0, 0, 0, 0};
    // The newer list names both and adds cue 6.
    std::string markers2;
    {
        CLocalTestSong named(u"/x/n.mp3");
        named.SetCuePoint(1000, 0, 1, 0);
        named.SetCuePoint(7000, 0, 1, 6);
        named.SetLoop(3000, 9000, 0, 0);
        named.SetCueName(0, u"intro");
        named.SetCueName(6, u"drop");
        // The loop is named through its marker, since SetCueName addresses cue points by index.
        named.GetMarker(0)->SetName(u"break");
        char* text = nullptr;
        int length = 0;
        ASSERT_TRUE(CMarkersCodec::EncodeMarkers2(&named, -1, &text, &length));
        markers2.assign(text, size_t(length));
        delete[] text;
    }
    // The zero byte before the numbers ends the description; 2 and 5 are the version of the list.
    const Bytes older =
        Bytes{0} + Str("application/octet-stream") + Bytes{0, 0} + Str("Vorlan Markers_") + Bytes{0, 2, 5} + legacy;
    const Bytes newer = Bytes{0} + Str("application/octet-stream") + Bytes{0, 0} + Str("Vorlan Markers2") +
                        Bytes{0, 1, 1} + Bytes(markers2.begin(), markers2.end());
    auto name = [](CSongMarker* marker) {
        return marker->GetName() ? std::u16string(marker->GetName()) : std::u16string(u"(none)");
    };
    // Both orders are tried because the second list read must add to what the first one left, not
    // wipe its names.
    for (bool newerFirst : {false, true}) {
        SCOPED_TRACE(newerFirst ? "newer list first" : "older list first");
        TagBuilder b{3};
        b.Frame("GEOB", newerFirst ? newer : older);
        b.Frame("GEOB", newerFirst ? older : newer);
        CLocalTestSong song(u"/x/a.mp3");
        ASSERT_EQ(Read(Write(b.Build() + Audio()), &song), CID3TagFile::kReadOK);
        EXPECT_EQ(song.GetCuePoint(0)->GetStart(), 1000);
        EXPECT_EQ(name(song.GetCuePoint(0)), u"intro");
        // The older list does not know cue 6, so reading that list last must leave it in place.
        EXPECT_EQ(song.GetCuePoint(6)->GetStart(), 7000);
        EXPECT_EQ(name(song.GetCuePoint(6)), u"drop");
        EXPECT_EQ(song.GetMarker(0)->GetEnd(), 9000);
        EXPECT_EQ(name(song.GetMarker(0)), u"break");
    }
}

TEST_F(ID3ReadTest, ID3v1Trailer)
{
    // Fixed places in 128 bytes: marker at 0, title at 3, artist at 33, year at 93, comment at 97
    // and the genre number in the last byte. Unused bytes stay zero and end the shorter texts.
    Bytes v1(128, 0);
    memcpy(v1.data(), "TAG", 3);
    memcpy(v1.data() + 3, "Old title", 9);
    memcpy(v1.data() + 33, "Old artist", 10);
    memcpy(v1.data() + 93, "1999", 4);
    memcpy(v1.data() + 97, "Note\xE9", 5);
    v1[127] = 17;
    std::string path = Write(Audio() + v1);
    CID3TagFile tag;
    CLocalTestSong song(u"/x/a.mp3");
    Vorlan::CFileReader file(path.c_str(), "rb");
    // ReadID3v1 reads from the current position and does not look for the trailer itself.
    file.SeekEnd(-128);
    EXPECT_TRUE(tag.ReadID3v1(&file, &song));
    EXPECT_TRUE(tag.HasID3v1());
    EXPECT_EQ(Field(&song, kFieldTitle), u"Old title");
    EXPECT_EQ(Field(&song, kFieldYear), u"1999");
    EXPECT_EQ(Field(&song, kFieldComment), u"Note\u00E9");
    EXPECT_EQ(Field(&song, kFieldGenre), u"Rock");

    // 0xFF has no name in the list. The song still holds Rock from the first read, so the check
    // also shows that the old genre is cleared.
    v1[127] = 0xFF;
    path = Write(Audio() + v1, "b.mp3");
    Vorlan::CFileReader other(path.c_str(), "rb");
    other.SeekEnd(-128);
    EXPECT_TRUE(tag.ReadID3v1(&other, &song));
    EXPECT_EQ(Field(&song, kFieldGenre), u"<none>");

    // Left at the start of the file, where audio stands instead of the marker. A fresh tag object
    // is needed because the other one has already found a trailer.
    Vorlan::CFileReader none(path.c_str(), "rb");
    CID3TagFile fresh;
    EXPECT_FALSE(fresh.ReadID3v1(&none, &song));
    EXPECT_FALSE(fresh.HasID3v1());
}

}  // namespace
