// A tag edit of a WAV or AIFF file, as other programs wrote it, is seen by every reader: ffprobe (which
// takes a WAV's INFO list alone when it is not empty, and an AIFF's text chunks beside its tag), mutagen
// (the ID3 tag) and our own reader; the audio and the other items stay.
#include "formats/aiff_info.h"
#include "formats/wave_info.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/tag_writer.h"
#include "tests/support/command.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace wave_test;

namespace {

using nuvio_test::Capture;

std::string AudioMd5(const std::string& path)
{
    return Capture("ffmpeg -v error -i '" + path + "' -map 0:a -f md5 - 2>/dev/null");
}

std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Writes the song's tags as the tag-writing queue does: in place when the writer can, else rebuilt.
bool WriteTags(CSongInfo* song)
{
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    if (!writer)
        return false;
    if (writer->WriteInPlace())
        return true;
    writer.reset();  // its temporary file goes first
    writer.reset(song->CreateTagWriter());
    for (int step = 0; step < 100000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    return writer->IsFinished() && !writer->HasError();
}

CSongInfo* OpenSong(const std::string& path)
{
    std::u16string wide(path.begin(), path.end());
    CSongInfo* song = path.ends_with(".wav") ? static_cast<CSongInfo*>(new CWaveInfo(0, wide.c_str(), false))
                                             : static_cast<CSongInfo*>(new CAiffInfo(0, wide.c_str(), false));
    song->AddRef();
    song->ReadInfo();
    return song;
}

const char* kMutagenReader = R"PY(
import sys
from mutagen.wave import WAVE
from mutagen.aiff import AIFF
f = (WAVE if sys.argv[1].endswith('.wav') else AIFF)(sys.argv[1])
t = f.tags
def get(key):
    return str(t[key]) if t is not None and key in t else '-'
comments = [str(v) for k, v in (t.items() if t is not None else []) if k.startswith('COMM')]
print('title=%s|artist=%s|comment=%s' % (get('TIT2'), get('TPE1'), ','.join(comments) or '-'))
)PY";

}  // namespace

TEST(TagEditReaders, AnEditIsSeenByFfprobeMutagenAndOurReader)
{
    nuvio_test::ScopedTempFolder temp("nuvio-tag-edit");
    const std::string folder = temp.Path().string();
    const std::string source = folder + "/source.wav", reader = folder + "/reader.py";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + source + " synth 0.2 sine 440"));
    WriteFile(reader, std::vector<uint8_t>(kMutagenReader, kMutagenReader + strlen(kMutagenReader)));
    const std::string ffmpeg = "ffmpeg -v error -y -i " + source + " -bitexact ";
    const std::string mutagenTag = "/usr/bin/python3 -c \"import sys; from mutagen.wave import WAVE; "
                                   "from mutagen.aiff import AIFF; from mutagen.id3 import TIT2, TPE1, COMM; "
                                   "p = sys.argv[1]; f = (WAVE if p.endswith('.wav') else AIFF)(p); f.add_tags(); "
                                   "f.tags.add(TIT2(encoding=3, text='Tagged')); "
                                   "f.tags.add(TPE1(encoding=3, text='Tagger')); f.save()\" ";
    struct Case {
        const char* name;
        const char* file;
        std::string make;  // the command that writes the file (its path appended)
        std::string then;  // a second command, or empty
        const char* kept;  // a tag of ffprobe's that stays, or empty
    } cases[] = {
        {"ffmpeg WAV with INFO title, artist and date", "a.wav",
         ffmpeg + "-metadata title='Old title' -metadata artist='Old artist' -metadata date=2021 ", "", "date=2021"},
        {"ffmpeg WAV with INFO of the encoder only", "b.wav", "ffmpeg -v error -y -i " + source + " ", "",
         "encoder=Lavf"},
        {"ffmpeg WAV with INFO, then mutagen's tag", "c.wav", ffmpeg + "-metadata title='Old title' ", mutagenTag, ""},
        {"sox WAV with mutagen's tag", "d.wav", "cp " + source + " ", mutagenTag, ""},
        {"ffmpeg AIFF with NAME, ANNO and an ID3 chunk", "e.aiff",
         ffmpeg + "-write_id3v2 1 -metadata title='Old title' -metadata comment='Old comment' ", "", ""},
        {"ffmpeg AIFF with NAME", "f.aiff", ffmpeg + "-metadata title='Old title' ", "", ""},
        {"sox AIFF with mutagen's tag", "g.aiff", "sox " + source + " ", mutagenTag, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.file;
        ASSERT_TRUE(Shell(c.make + path));
        if (!c.then.empty()) {
            ASSERT_TRUE(Shell(c.then + path));
        }
        const std::string audio = AudioMd5(path);
        ASSERT_FALSE(audio.empty());
        {
            CSongInfo* song = OpenSong(path);
            song->SetTitle(WStrDup(u"New title \u00e9"));
            song->SetArtist(WStrDup(u"New artist"));
            song->SetComment(WStrDup(u"New comment"));
            EXPECT_TRUE(WriteTags(song));
            song->Release();
        }
        const std::string probed =
            Capture("ffprobe -v error -show_entries format_tags -of compact=p=0:nk=0 '" + path + "'");
        EXPECT_NE(probed.find("tag:title=New title \u00e9"), std::string::npos) << probed;
        EXPECT_NE(probed.find("tag:artist=New artist"), std::string::npos) << probed;
        EXPECT_NE(probed.find("tag:comment=New comment"), std::string::npos) << probed;
        EXPECT_EQ(probed.find("Old"), std::string::npos) << probed;
        if (*c.kept) {
            EXPECT_NE(probed.find(std::string("tag:") + c.kept), std::string::npos) << probed;
        }
        EXPECT_EQ(Capture("/usr/bin/python3 " + reader + " '" + path + "'"),
                  "title=New title \u00e9|artist=New artist|comment=New comment\n");
        EXPECT_EQ(AudioMd5(path), audio);
        CSongInfo* again = OpenSong(path);
        EXPECT_EQ(Text(again->GetText(kFieldTitle)), u"New title \u00e9");
        EXPECT_EQ(Text(again->GetText(kFieldArtist)), u"New artist");
        EXPECT_EQ(Text(again->GetText(kFieldComment)), u"New comment");
        again->Release();

        // A second edit of the same file, now written by us, is seen as well.
        CSongInfo* song = OpenSong(path);
        song->SetTitle(WStrDup(u"Second"));
        EXPECT_TRUE(WriteTags(song));
        song->Release();
        EXPECT_NE(Capture("ffprobe -v error -show_entries format_tags=title -of compact=p=0:nk=0 '" + path + "'")
                      .find("title=Second"),
                  std::string::npos);
    }
}

TEST(TagEditReaders, AiffTextChunksAreReadWhereTheTagHasNoText)
{
    // Programs that write no ID3 tag keep the title and comment in the AIFF's text chunks (ffmpeg writes
    // no "AUTH").
    nuvio_test::ScopedTempFolder temp("nuvio-aiff-text");
    const std::string path = temp.Path().string() + "/t.aiff";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + temp.Path().string() + "/s.wav synth 0.1 sine 440"));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + temp.Path().string() +
                      "/s.wav -metadata title='Chunk title' -metadata comment='Chunk comment' " + path));
    CSongInfo* song = OpenSong(path);
    EXPECT_EQ(Text(song->GetText(kFieldTitle)), u"Chunk title");
    EXPECT_EQ(Text(song->GetText(kFieldComment)), u"Chunk comment");
    song->Release();
}
