// The MP3 tag writer: a rebuild and an in-place write keep the audio bytes and exactly the ID3v1
// blocks the file had, the tags read back with mutagen, and a rebuild that cannot copy every audio
// byte or cannot write leaves the song's file as it was.
#include "formats/mp3_tag_writer.h"

#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/tag_writer.h"
#include "tests/formats/mp3_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace mp3test;

namespace {

class Mp3TagWriterTest : public ::testing::Test {
protected:
    mpegtest::TempFolder folder;
    std::string File(const char* name) { return folder.File(name); }
};

// Title, artist and the count of ID3v1 blocks ("TAG" 128 bytes before the end, and before that).
std::string Mutagen(const std::string& path)
{
    return Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                   "print(t['TIT2'].text[0], t['TPE1'].text[0])\" '" +
                   path + "' 2>&1");
}

int TrailerCount(const std::string& path)
{
    std::vector<uint8_t> b = ReadFile(path);
    int n = 0;
    for (size_t end = b.size(); end >= 128 && !memcmp(b.data() + end - 128, "TAG", 3); end -= 128)
        ++n;
    return n;
}

void SetNames(CMp3Info* song)
{
    char16_t* title = new char16_t[8];
    std::char_traits<char16_t>::copy(title, u"Nuvio T", 8);
    song->SetTitle(title);
    char16_t* artist = new char16_t[10];
    std::char_traits<char16_t>::copy(artist, u"Some Band", 10);
    song->SetArtist(artist);
}

// Runs a rebuild to its end. Returns: whether it reported no error.
bool Rebuild(CMp3Info* song, int* steps = nullptr)
{
    CTagWriter* writer = song->CreateTagWriter();
    int n = 0;
    while (!writer->IsFinished() && n < 100000) {
        writer->RewriteStep();
        ++n;
    }
    bool ok = !writer->HasError();
    EXPECT_FLOAT_EQ(writer->GetProgress(), 1.0f);
    delete writer;
    if (steps)
        *steps = n;
    return ok;
}

}  // namespace

TEST_F(Mp3TagWriterTest, RebuildAndInPlaceKeepTheAudioAndTheTrailers)
{
    struct Case {
        const char* name;
        const char* encoder;
        int trailers;
    } cases[] = {
        {"plain.mp3", "lame --quiet -b 128 %s %s", 0},
        {"v1.mp3", "lame --quiet -b 128 --tt Old --add-id3v2 --id3v1-only %s %s", 1},
        {"v1v2.mp3", "lame --quiet -b 128 --tt Old --ta Old --add-id3v2 %s %s", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File(c.name);
        ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 2 sine 440", c.encoder));
        ASSERT_EQ(TrailerCount(path), c.trailers);
        const std::string md5 = AudioMd5(path);
        ASSERT_FALSE(md5.empty());
        Song song(path);
        song.info->ReadInfo();
        SetNames(song.info);

        // No tag yet, or a tag too small for the new frames: the in-place write refuses and the
        // rebuild runs.
        {
            CTagWriter* writer = song.info->CreateTagWriter();
            bool inPlace = writer->WriteInPlace();
            delete writer;
            if (!inPlace) {
                int steps = 0;
                EXPECT_TRUE(Rebuild(song.info, &steps));
                EXPECT_GE(steps, 3);
            }
        }
        EXPECT_EQ(Mutagen(path), "Nuvio T Some Band\n");
        EXPECT_EQ(AudioMd5(path), md5);
        EXPECT_EQ(TrailerCount(path), c.trailers);
        EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));

        // The tag now has room (512 bytes of padding): a change is written in place.
        char16_t* title = new char16_t[4];
        std::char_traits<char16_t>::copy(title, u"New", 4);
        song.info->SetTitle(title);
        const size_t size = ReadFile(path).size();
        CTagWriter* writer = song.info->CreateTagWriter();
        EXPECT_TRUE(writer->WriteInPlace());
        delete writer;
        EXPECT_EQ(ReadFile(path).size(), size);
        EXPECT_EQ(Mutagen(path), "New Some Band\n");
        EXPECT_EQ(AudioMd5(path), md5);
        EXPECT_EQ(TrailerCount(path), c.trailers);
        EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
    }
}

TEST_F(Mp3TagWriterTest, ACopyCutShortLeavesTheFile)
{
    std::string path = File("short.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 4 sine 440", "lame --quiet -b 320 %s %s"));
    Song song(path);
    song.info->ReadInfo();
    SetNames(song.info);
    CTagWriter* writer = song.info->CreateTagWriter();
    writer->RewriteStep();  // the tag
    writer->RewriteStep();  // the first 128 KB
    // The file loses its end while the copy runs.
    const size_t keep = 140000;
    ASSERT_EQ(truncate(path.c_str(), off_t(keep)), 0);
    const std::vector<uint8_t> before = ReadFile(path);
    while (!writer->IsFinished())
        writer->RewriteStep();
    EXPECT_TRUE(writer->HasError());
    delete writer;
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
}

TEST_F(Mp3TagWriterTest, AReadOnlyFileIsNotTouched)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the owner's permission bits do not bind root";
    std::string path = File("ro.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 1 sine 440", "lame --quiet -b 128 %s %s"));
    chmod(path.c_str(), 0444);
    const std::vector<uint8_t> before = ReadFile(path);
    Song song(path);
    SetNames(song.info);
    EXPECT_FALSE(Rebuild(song.info));
    EXPECT_TRUE(song.info->IsReadOnly());
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
}

TEST_F(Mp3TagWriterTest, ATemporaryFileThatCannotBeMadeLeavesTheFile)
{
    std::string path = File("t.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 1 sine 440", "lame --quiet -b 128 %s %s"));
    // A folder where the temporary file would go.
    ASSERT_EQ(mkdir((tag_files::TemporaryPathFor(path)).c_str(), 0755), 0);
    const std::vector<uint8_t> before = ReadFile(path);
    Song song(path);
    SetNames(song.info);
    EXPECT_FALSE(Rebuild(song.info));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_TRUE(std::filesystem::is_directory(tag_files::TemporaryPathFor(path)));
}

// ID3v2.2 tags as iTunes writes them (plainly or unsynchronised, with an ID3v1 trailer or without)
// are written in place and rebuilt in their version; mutagen and ffprobe read the result, and the
// other software's frames stay.
TEST_F(Mp3TagWriterTest, ID3v22TagsAreWrittenInPlaceAndRebuilt)
{
    std::string plain = File("plain.mp3");
    ASSERT_TRUE(MakeFixture(plain, 44100, 2, "synth 1 sine 440", "lame --quiet -b 128 %s %s"));
    const std::vector<uint8_t> audio = ReadFile(plain);
    for (bool unsynchronised : {false, true}) {
        for (bool trailer : {false, true}) {
            SCOPED_TRACE(std::string(unsynchronised ? "unsynchronised" : "plain") + (trailer ? " with ID3v1" : ""));
            std::vector<uint8_t> tag = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0};
            auto frame = [&](const char* id, const std::string& body) {
                tag.insert(tag.end(), id, id + 3);
                tag.insert(tag.end(), {uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())});
                tag.insert(tag.end(), body.begin(), body.end());
            };
            frame("TT2", std::string("\0Old\0", 5));
            frame("TP1", std::string("\1\xFF\xFE"
                                     "B\0a\0n\0d\0\0\0",
                                     13));
            frame("COM", std::string("\0engiTunNORM\0 000001", 20));
            frame("TEN", std::string("\0iTunes v7\0", 11));
            frame("PIC", std::string("\0JPG\3\0", 6) + "\xFF\xD8\xFF\xE0" + std::string(100000, 'j'));  // a 24-bit size
            tag.resize(tag.size() + 6000, 0);  // room for an in-place write
            if (unsynchronised) {
                std::vector<uint8_t> u(tag.begin(), tag.begin() + 10);
                for (size_t i = 10; i < tag.size(); ++i) {
                    u.push_back(tag[i]);
                    if (tag[i] == 0xFF && (i + 1 == tag.size() || tag[i + 1] >= 0xE0 || tag[i + 1] == 0))
                        u.push_back(0);
                }
                u[5] = 0x80;
                tag = u;
            }
            const uint32_t n = uint32_t(tag.size() - 10);
            tag[6] = uint8_t(n >> 21 & 0x7F);
            tag[7] = uint8_t(n >> 14 & 0x7F);
            tag[8] = uint8_t(n >> 7 & 0x7F);
            tag[9] = uint8_t(n & 0x7F);
            tag.insert(tag.end(), audio.begin(), audio.end());
            if (trailer) {
                std::string v1 = "TAG" + std::string("Old") + std::string(122, '\0');
                tag.insert(tag.end(), v1.begin(), v1.end());
            }
            std::string path = File("v22.mp3");
            WriteFile(path, tag);
            const std::string md5 = AudioMd5(path);
            Song song(path);
            song.info->ReadInfo();
            ASSERT_TRUE(song.Walk());
            EXPECT_EQ(std::u16string(song.info->GetFieldValue(kFieldArtist)), u"Band");
            SetNames(song.info);
            CTagWriter* writer = song.info->CreateTagWriter();
            EXPECT_TRUE(writer->WriteInPlace());
            delete writer;
            // A comment too long for the tag's room: the file is rebuilt.
            song.info->SetComment(WStrDup(std::u16string(7000, u'c').c_str()));
            EXPECT_TRUE(Rebuild(song.info));
            EXPECT_EQ(AudioMd5(path), md5);
            EXPECT_EQ(TrailerCount(path), trailer ? 1 : 0);
            const std::string seen =
                Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                        "print(t.version, t['TIT2'].text[0], t['TPE1'].text[0], t['TENC'].text[0], "
                        "t['COMM:iTunNORM:eng'].text[0], len(t['COMM::eng'].text[0]), "
                        "t.getall('APIC')[0].mime)\" '" +
                        path + "' 2>&1");
            EXPECT_EQ(seen, "(2, 2, 0) Nuvio T Some Band iTunes v7  000001 7000 image/jpeg\n");
            const std::string probed = Capture("ffprobe -v error -show_entries format_tags=title,artist -of "
                                               "default=nw=1 '" +
                                               path + "' 2>/dev/null");
            EXPECT_EQ(probed, "TAG:title=Nuvio T\nTAG:artist=Some Band\n");
        }
    }
}
