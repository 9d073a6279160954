// MP4 songs: the song record from the file's items and audio, the program's data written by the tag
// writer and read back, text edits reaching the file, damaged files, and block reads.
#include "tests/support/null_hooks.h"
#include "bus/app_hooks.h"
#include "bus/app_message_ids.h"
#include "tests/support/bus_singletons.h"
#include "formats/qt_buffer_reader.h"
#include "formats/qt_info.h"
#include "formats/qt_tag_writer.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_marker.h"
#include "metadata/tag_writer.h"
#include "tests/formats/mp4_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

using namespace mp4_test;

namespace {

class MovieHooks : public CNullAppHooks {
public:
    bool IsMovieAudioAvailable() override { return true; }
    bool IsMovieAudioUsable() override { return true; }
    bool SetStatusBarText(const char16_t* text, bool, int, int) override
    {
        status = text ? text : u"";
        return true;
    }
    std::u16string status;  // the last status-bar text
};

std::string Text(CSongInfo* song, int field)
{
    const char16_t* text = song->GetFieldValue(field);
    char* utf8 = text ? WStrToUTF8(text) : nullptr;
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

class QtSongTest : public ::testing::Test {
protected:
    QtSongTest() { SetAppHooks(&hooks); }
    ~QtSongTest() override
    {
        for (CQtInfo* s : songs)
            s->Release();
        SetAppHooks(nullptr);
    }
    CQtInfo* Song(const std::string& path)
    {
        std::u16string wide(path.begin(), path.end());
        auto* song = new CQtInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        song->ReadInfo();
        return song;
    }
    std::string Fixture(const char* name, const std::string& mutagen = "")
    {
        std::string path = folder / (std::string(name) + ".m4a");
        for (const auto& f : kFixtures)
            if (std::string(f.name) == name) {
                EXPECT_TRUE(MakeFixture(f, path));
            }
        if (!mutagen.empty()) {
            EXPECT_TRUE(Shell("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n" +
                              mutagen + "\nf.save()\" " + path));
        }
        return path;
    }

    MovieHooks hooks;
    TempFolder folder;
    std::vector<CQtInfo*> songs;
};

}  // namespace

TEST_F(QtSongTest, SongRecordComesFromTheItemsAndTheAudio)
{
    std::string path = Fixture("aac_end", "f['\\xa9nam'] = ['Title'];f['\\xa9ART'] = ['Artist'];f['\\xa9alb'] = "
                                          "['Album'];f['trkn'] = [(7, 12)];f['disk'] = [(2, 3)];f['tmpo'] = [128];"
                                          "f['\\xa9day'] = ['1999'];f['\\xa9gen'] = ['Acid Jazz Fusion']");
    CQtInfo* song = Song(path);
    EXPECT_TRUE(song->ArePropertiesKnown());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_FALSE(song->IsUnsupported());
    EXPECT_FALSE(song->UsesMetadataSidecar());
    EXPECT_EQ(Text(song, kFieldTitle), "Title");
    EXPECT_EQ(Text(song, kFieldArtist), "Artist");
    EXPECT_EQ(Text(song, kFieldAlbum), "Album");
    EXPECT_EQ(Text(song, kFieldYear), "1999");
    EXPECT_EQ(Text(song, kFieldGenre), "Acid Jazz Fusion");
    EXPECT_EQ(song->GetTrackNumber(), 7);
    EXPECT_EQ(song->GetDiscNumber(), 2);
    EXPECT_DOUBLE_EQ(song->GetBPM(), 128.0);
    EXPECT_DOUBLE_EQ(song->GetSampleCount(), 1.5 * 44100);
    EXPECT_DOUBLE_EQ(song->GetSampleRate(), 44100.0);
    EXPECT_TRUE(song->IsStereo());
    EXPECT_EQ(Text(song, kFieldLengthText), "00:01.50");
    EXPECT_EQ(Text(song, kFieldSampleRateText), "44.1k");
    // Without the program's gains the song has none yet: the analysis computes them, as for the
    // other formats.
    EXPECT_FALSE(song->HasAutoGain());

    // Editing a field puts it into the file with the next tag write; the genre list's last name
    // ("Dance Hall", stored as number 126) reads back.
    song->SetTitle(UTF8ToWStr("New Title"));
    song->SetGenre(UTF8ToWStr("Dance Hall"));
    std::string md5 = AudioMd5(path);
    CQtTagWriter writer(song);
    writer.RewriteStep();
    EXPECT_TRUE(writer.IsFinished());
    EXPECT_FALSE(writer.HasError());
    std::map<std::string, std::string> tags = MutagenTags(path);
    EXPECT_EQ(tags["\\xa9nam"], "New Title");
    EXPECT_EQ(tags["\\xa9gen"], "Dance Hall");
    EXPECT_EQ(tags["trkn"], "7");
    EXPECT_EQ(AudioMd5(path), md5);
    CQtInfo* again = Song(path);
    EXPECT_EQ(Text(again, kFieldTitle), "New Title");
    EXPECT_EQ(Text(again, kFieldGenre), "Dance Hall");
}

// Every text field the song keeps in the file's items reaches it with the tag write and reads back in
// other software (mutagen): in a file without the metadata structure (the write adds it) and in one
// that has it; an emptied field takes its item out.
TEST_F(QtSongTest, EveryTextFieldReachesTheFileAndAnEmptiedOneLeavesIt)
{
    struct Field {
        int id;
        const char* value;
        const char* item;  // as mutagen names it
    } fields[] = {
        {kFieldTitle, "Tïtle", "\\xa9nam"},    {kFieldArtist, "Ärtist", "\\xa9ART"},
        {kFieldAlbum, "Album", "\\xa9alb"},    {kFieldComment, "A comment", "\\xa9cmt"},
        {kFieldGrouping, "Group", "\\xa9grp"}, {kFieldComposer, "Composer", "\\xa9wrt"},
        {kFieldYear, "2024", "\\xa9day"},      {kFieldGenre, "Trip-Hop", "\\xa9gen"},
    };
    for (const char* fixture : {"aac_end", "alac_end_tagged"}) {
        SCOPED_TRACE(fixture);
        std::string path = Fixture(fixture);
        const std::string md5 = AudioMd5(path);
        CQtInfo* song = Song(path);
        for (const Field& f : fields)
            song->SetTextField(UTF8ToWStr(f.value), f.id);
        CQtTagWriter writer(song);
        writer.RewriteStep();
        ASSERT_FALSE(writer.HasError());
        std::map<std::string, std::string> tags = MutagenTags(path);
        ASSERT_EQ(tags.count("ERROR"), 0u) << tags["ERROR"];
        for (const Field& f : fields)
            EXPECT_EQ(tags[f.item], f.value) << f.item;
        EXPECT_EQ(AudioMd5(path), md5);
        CQtInfo* again = Song(path);
        for (const Field& f : fields)
            EXPECT_EQ(Text(again, f.id), f.value) << f.item;

        for (const Field& f : fields)
            again->SetTextField(UTF8ToWStr(""), f.id);
        CQtTagWriter clear(again);
        clear.RewriteStep();
        ASSERT_FALSE(clear.HasError());
        tags = MutagenTags(path);
        ASSERT_EQ(tags.count("ERROR"), 0u) << tags["ERROR"];
        for (const Field& f : fields)
            EXPECT_EQ(tags.count(f.item), 0u) << f.item;
        EXPECT_EQ(tags.count("gnre"), 0u);
        EXPECT_EQ(AudioMd5(path), md5);
    }
}

// The key other software keeps in the free-form item "----:com.apple.iTunes:initialkey" is read and
// written back in its place; the other free-form items stay.
TEST_F(QtSongTest, KeyLivesInTheITunesFreeFormItem)
{
    struct Case {
        const char* fixture;
        const char* mutagen;
        std::string key;
    } cases[] = {
        {"aac_end",
         "from mutagen.mp4 import MP4FreeForm;f['----:com.apple.iTunes:initialkey'] = [MP4FreeForm(b'Am')];"
         "f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]",
         "Am"},
        {"alac_end_tagged",
         "from mutagen.mp4 import MP4FreeForm;f['----:com.apple.iTunes:INITIALKEY'] = "
         "[MP4FreeForm(b'10A')]",
         "10A"},
        {"aac_start", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = Fixture(c.fixture, c.mutagen);
        CQtInfo* song = Song(path);
        EXPECT_EQ(Text(song, kFieldKey), c.key);
        song->SetKey(UTF8ToWStr("F#m"));
        std::string md5 = AudioMd5(path);
        CQtTagWriter writer(song);
        writer.RewriteStep();
        ASSERT_FALSE(writer.HasError());
        EXPECT_EQ(AudioMd5(path), md5);
        std::string keys =
            Capture("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                    "print(sorted((k.lower(), [bytes(x) for x in v]) for k, v in f.tags.items() "
                    "if k.startswith('----')))\" " +
                    path);
        std::string expected = "[('----:com.apple.itunes:initialkey', [b'F#m'])";
        if (std::string(c.fixture) == "aac_end")
            expected = "[('----:com.apple.itunes:initialkey', [b'F#m']), ('----:com.apple.itunes:mood', [b'calm'])";
        EXPECT_EQ(keys, expected + "]\n");
        EXPECT_NE(ProbeTags(path).find("initialkey=F#m"), std::string::npos) << ProbeTags(path);
        CQtInfo* again = Song(path);
        EXPECT_EQ(Text(again, kFieldKey), "F#m");

        // An emptied key takes the item out.
        again->SetKey(UTF8ToWStr(""));
        CQtTagWriter clear(again);
        clear.RewriteStep();
        ASSERT_FALSE(clear.HasError());
        EXPECT_EQ(Text(Song(path), kFieldKey), "");
        EXPECT_EQ(ProbeTags(path).find("initialkey"), std::string::npos);
    }
}

// The song keeps its gain as a factor: a gain read from a tag comes back a hair off its 1/512 dB
// step, and each rewrite must not move it a step towards 0 dB.
TEST_F(QtSongTest, AGainIsWrittenBackOnTheStepItWasReadFrom)
{
    CQtInfo* song = Song(Fixture("aac_start_tagged"));
    for (int steps : {-9244, -9234, -1541, -512, 256, 12000}) {
        song->SetGainDb(steps / 512.0);  // as the gain atom gives it
        QTVDR::QtAtomPayload rvad;
        ASSERT_TRUE(CQtTagWriter::BuildRelativeVolume(song, &rvad));
        ASSERT_EQ(rvad.bytes.size(), 47u);
        EXPECT_EQ(int16_t(uint16_t(rvad.bytes[45] << 8 | rvad.bytes[46])), steps);
    }
}

TEST_F(QtSongTest, ProgramDataWrittenByTheTagWriterReadsBack)
{
    for (const char* name : {"aac_start_tagged", "alac_end_tagged"}) {
        SCOPED_TRACE(name);
        std::string path = Fixture(name);
        std::string md5 = AudioMd5(path);
        CQtInfo* song = Song(path);
        song->SetCuePoint(1000, 0xFF0000, CSongMarker::kCue, 0);
        song->SetCuePoint(1234, 0x00FF00, CSongMarker::kCue, 3);
        song->SetLoop(300, 800, 0x0000FF, 2);
        song->SetGainDb(-3.0);
        song->SetBPM(123.456);
        song->SetAutoGain(-4.5);
        song->SetHasAutoGain(true);
        song->SetAnalysisVersion(0x0203);
        song->SetLabelColor(0x123456, false);

        QTVDR::QtAtomPayload rvad;
        ASSERT_TRUE(CQtTagWriter::BuildRelativeVolume(song, &rvad));
        ASSERT_EQ(rvad.bytes.size(), 47u);
        EXPECT_EQ(rvad.bytes[45], 0xFA);  // -3 dB x 512 = -1536
        EXPECT_EQ(rvad.bytes[46], 0x00);
        QTVDR::QtAtomPayload markers2;
        if (CQtTagWriter::BuildMarkers2(song, &markers2)) {
            EXPECT_EQ((markers2.bytes.size() - 44) % 512, 0u);
        }

        // The pending cover picture goes with the full write.
        std::string picture = folder / "cover.jpg";
        std::vector<uint8_t> jpeg(2000, 'j');
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        WriteFile(picture, jpeg);
        song->SetArtFilePath(UTF8ToWStr(picture.c_str()));

        CQtTagWriter writer(song);
        writer.RewriteStep();
        ASSERT_FALSE(writer.HasError());
        EXPECT_EQ(AudioMd5(path), md5);
        std::map<std::string, std::string> tags = MutagenTags(path);
        EXPECT_EQ(tags["tmpo"], "123");
        EXPECT_EQ(tags["covr"], "2000");
        EXPECT_EQ(tags["\\xa9nam"], "Mutagen Title");

        CQtInfo* again = Song(path);
        EXPECT_NEAR(again->GetGainDb(), -3.0, 1e-9);
        EXPECT_DOUBLE_EQ(again->GetBPM(), 123.46);
        EXPECT_DOUBLE_EQ(again->GetAutoGain(), -4.5);
        EXPECT_EQ(again->GetAnalysisVersion(), 0x0203);
        EXPECT_EQ(again->GetLabelColor(), 0x123456u);
        ASSERT_NE(again->GetCuePoint(0), nullptr);
        EXPECT_EQ(again->GetCuePoint(0)->GetStart(), 1000);
        EXPECT_EQ(again->GetCuePoint(3)->GetStart(), 1234);
        EXPECT_EQ(again->GetMarker(2)->GetStart(), 300);
        EXPECT_EQ(again->GetMarker(2)->GetEnd(), 800);

        // A single-kind write with a smaller gain text leaves a file that still reads.
        again->SetGainDb(0.0);
        again->SetBPM(99.5);
        CQtTagWriter small(again);
        ASSERT_TRUE(small.WriteGain());
        CQtInfo* third = Song(path);
        EXPECT_DOUBLE_EQ(third->GetBPM(), 99.5);
        EXPECT_NEAR(third->GetGainDb(), 0.0, 1e-9);
        EXPECT_EQ(third->GetCuePoint(3)->GetStart(), 1234);
        EXPECT_EQ(MutagenTags(path).count("ERROR"), 0u);
        EXPECT_EQ(AudioMd5(path), md5);
    }
}

// A song without an automatic gain (never analysed, or its analysis undone) keeps none through the
// file when the user's gain is written: the next analysis still computes one.
TEST_F(QtSongTest, AUserGainWithoutAnAutomaticOneReadsBackWithoutOne)
{
    const struct {
        const char* name;
        double staleAutoGain;  // left behind by an undone analysis; 0 for none ever
    } cases[] = {{"never analysed", 0.0}, {"analysis undone", -4.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixture("aac_start_tagged");
        CQtInfo* song = Song(path);
        ASSERT_FALSE(song->HasAutoGain());
        if (c.staleAutoGain != 0.0)
            song->SetAutoGain(c.staleAutoGain);
        song->SetGainDb(-3.0);
        CQtTagWriter writer(song);
        ASSERT_TRUE(writer.WriteGain());

        CQtInfo* again = Song(path);
        EXPECT_NEAR(again->GetGainDb(), -3.0, 1e-9);
        EXPECT_FALSE(again->HasAutoGain()) << again->GetAutoGain();
    }
}

// The program's gain item carries the song's BPM even when it has none (0.00): read back, that is no
// BPM, so the next analysis still finds one and a tempo item set by another program stays. A BPM the
// item does carry reads back as found, typed or analysed, so the analysis leaves it alone.
TEST_F(QtSongTest, TheGainItemsBpmReadsBackAsTheSongHadIt)
{
    const struct {
        const char* name;
        double bpm;      // the song's when the item is written
        int laterTempo;  // a tempo item another program writes afterwards; 0 for none
        double readBpm;
        bool readAutomatic;
    } cases[] = {
        {"never had a BPM", 0.0, 0, 0.0, false},
        {"tempo set by another program since", 0.0, 128, 128.0, true},
        {"a typed BPM", 126.5, 0, 126.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixture("aac_start_tagged");
        CQtInfo* song = Song(path);
        ASSERT_FALSE(song->HasAutoBPM());
        if (c.bpm != 0.0)
            song->SetBPM(c.bpm);
        song->SetGainDb(-3.0);
        CQtTagWriter writer(song);
        ASSERT_TRUE(writer.WriteGain());
        if (c.laterTempo != 0) {
            ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                              "f['tmpo'] = [" +
                              std::to_string(c.laterTempo) + "]\nf.save()\" " + path));
        }

        CQtInfo* again = Song(path);
        EXPECT_NEAR(again->GetGainDb(), -3.0, 1e-9) << "the gain item was not read";
        EXPECT_DOUBLE_EQ(again->GetBPM(), c.readBpm);
        EXPECT_EQ(again->HasAutoBPM(), c.readAutomatic);
    }
}

// A BPM the user cleared leaves the file: the tempo item does not bring it back, for this program or
// for others.
TEST_F(QtSongTest, AClearedBpmTakesTheTempoItemAway)
{
    const std::string path = Fixture("aac_start_tagged", "f['tmpo'] = [128]");
    CQtInfo* song = Song(path);
    ASSERT_DOUBLE_EQ(song->GetBPM(), 128.0);
    song->SetBPM(0.0);
    CQtTagWriter writer(song);
    writer.RewriteStep();
    ASSERT_FALSE(writer.HasError());
    std::map<std::string, std::string> tags = MutagenTags(path);
    EXPECT_EQ(tags.count("ERROR"), 0u);
    EXPECT_EQ(tags.count("tmpo"), 0u);
    EXPECT_EQ(tags["\\xa9nam"], "Mutagen Title");
    EXPECT_DOUBLE_EQ(Song(path)->GetBPM(), 0.0);
}

// A cue point set or cleared after a full write reaches the file with the markers write alone: the
// newer markers item, which a reading takes over the older one, is written with it.
TEST_F(QtSongTest, AMarkersWriteKeepsTheNewerMarkersItemInStep)
{
    std::string path = Fixture("aac_start_tagged");
    CQtInfo* song = Song(path);
    song->SetCuePoint(1000, 0xFF0000, CSongMarker::kCue, 0);
    song->SetCuePoint(1234, 0x00FF00, CSongMarker::kCue, 3);
    song->SetCuePoint(4321, 0x0000FF, CSongMarker::kCue, 6);  // beyond the older item's five
    CQtTagWriter full(song);
    full.RewriteStep();
    ASSERT_FALSE(full.HasError());

    CQtInfo* again = Song(path);
    ASSERT_NE(again->GetCuePoint(3), nullptr);
    ASSERT_EQ(again->GetCuePoint(3)->GetStart(), 1234);
    again->ClearCuePoint(3);
    again->SetCuePoint(2000, 0xFF0000, CSongMarker::kCue, 0);
    again->ClearCuePoint(6);
    CQtTagWriter markers(again);
    ASSERT_TRUE(markers.WriteMarkers());

    CQtInfo* third = Song(path);
    ASSERT_NE(third->GetCuePoint(0), nullptr);
    EXPECT_EQ(third->GetCuePoint(0)->GetStart(), 2000);
    EXPECT_FALSE(third->GetCuePoint(3) && third->GetCuePoint(3)->IsCueSet());
    EXPECT_FALSE(third->GetCuePoint(6) && third->GetCuePoint(6)->IsCueSet());
    EXPECT_EQ(MutagenTags(path).count("ERROR"), 0u);
}

// With the option to sort cue points by time, the file's cue points read in time order, as from
// the other formats' tags and the sidecar; without it they keep their stored places.
TEST_F(QtSongTest, CuePointsReadInTimeOrderWhenTheOptionIsOn)
{
    struct SortHooks : CNullMetadataHooks {
        bool SortsCuesByTime() override { return on; }
        bool on = false;
    } hooks;
    ScopedMetadataHooks scoped(&hooks);
    std::string path = Fixture("aac_start_tagged");
    CQtInfo* song = Song(path);
    song->SetCuePoint(50000, 0xFF0000, CSongMarker::kCue, 0);
    song->SetCuePoint(1000, 0x00FF00, CSongMarker::kCue, 1);
    CQtTagWriter writer(song);
    writer.RewriteStep();
    ASSERT_FALSE(writer.HasError());
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "sorted" : "as stored");
        hooks.on = on;
        CQtInfo* again = Song(path);
        ASSERT_NE(again->GetCuePoint(0), nullptr);
        ASSERT_NE(again->GetCuePoint(1), nullptr);
        EXPECT_EQ(again->GetCuePoint(0)->GetStart(), on ? 1000 : 50000);
        EXPECT_EQ(again->GetCuePoint(0)->GetColor(), on ? 0x00FF00u : 0xFF0000u);
        EXPECT_EQ(again->GetCuePoint(1)->GetStart(), on ? 50000 : 1000);
    }
}

TEST_F(QtSongTest, BlockReadsAndDamagedFiles)
{
    std::string path = Fixture("aac_start");
    CQtInfo* song = Song(path);
    CBufferReader* reader = CreateBufferReader(song, nullptr, false);
    ASSERT_NE(reader, nullptr);
    std::vector<float> l(4096), r(4096);
    EXPECT_EQ(reader->ReadSplit(l.data(), r.data(), 1000, 4096), 4096);
    float peak = 0;
    for (float x : l)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.2f);
    // Past the end: a short read is reported and the rest is silence.
    EXPECT_EQ(reader->ReadSplit(l.data(), r.data(), int64_t(song->GetSampleCount()) - 96, 4096), 96);
    EXPECT_EQ(l[100], 0.0f);
    delete reader;

    std::vector<uint8_t> bytes = ReadFile(path);
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool corrupt, unsupported;
    } cases[] = {
        {"text", std::vector<uint8_t>(3000, 'x'), true, false},
        {"moov damaged", bytes, true, false},
        {"media data cut", std::vector<uint8_t>(bytes.begin(), bytes.end() - bytes.size() / 3), true, false},
    };
    cases[1].bytes[40] = '%';  // a type inside the movie atom
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = folder / "damaged.m4a";
        WriteFile(damaged, c.bytes);
        CQtInfo* bad = Song(damaged);
        EXPECT_EQ(bad->IsCorrupt(), c.corrupt);
        if (bad->IsCorrupt() && !bad->ArePropertiesKnown()) {
            EXPECT_EQ(bad->CreateBufferReader(nullptr, false), nullptr);
        }
        EXPECT_EQ(bad->CreateTagWriter() != nullptr, false);
    }
}

// A bare AAC stream (ADTS, as ffmpeg and most encoders write .aac files) has no atoms: it still
// plays its tone, and its data goes to the XML sidecar.
TEST_F(QtSongTest, ABareAacStreamPlaysAndKeepsItsDataInTheSidecar)
{
    std::string wav = folder / "tone.wav", aac = folder / "tone.aac";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 2 sine 441 gain -6"));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 160k " + aac));
    CQtInfo* song = Song(aac);
    EXPECT_FALSE(song->IsCorrupt()) << Text(song, kFieldTitle);
    EXPECT_FALSE(song->IsUnsupported());
    ASSERT_TRUE(song->ArePropertiesKnown());
    EXPECT_EQ(Text(song, kFieldTitle), "tone");
    EXPECT_EQ(Text(song, kFieldSampleRateText), "44.1k");
    EXPECT_NEAR(song->GetSampleCount(), 88200, 2048);
    EXPECT_TRUE(song->UsesMetadataSidecar());
    EXPECT_EQ(song->GetMetadataManager(), nullptr);
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    EXPECT_NE(dynamic_cast<CQtXMLTagWriter*>(writer.get()), nullptr);
    std::unique_ptr<CBufferReader> reader(CreateBufferReader(song, nullptr, false));
    ASSERT_NE(reader, nullptr);
    std::vector<float> l(44100), r(44100);
    ASSERT_EQ(reader->ReadSplit(l.data(), r.data(), 22050, 44100), 44100);
    EXPECT_NEAR(nuvio_test::ToneAmplitude(l, 441, 44100), 0.5, 0.05);
    EXPECT_NEAR(nuvio_test::ToneAmplitude(r, 441, 44100), 0.5, 0.05);
}

// A write that cannot reach the file says so on the status bar, naming the metadata structure when
// the write was to add it to the file.
TEST_F(QtSongTest, AFailedWriteSaysWhatItCouldNotWrite)
{
    for (bool structure : {true, false}) {
        SCOPED_TRACE(structure);
        std::string path = Fixture("aac_end");
        CQtInfo* song = Song(path);
        if (!structure) {
            // A first write gives the file its structure.
            song->SetTitle(UTF8ToWStr("First"));
            CQtTagWriter first(song);
            ASSERT_TRUE(first.WriteGain());
            song = Song(path);
        }
        song->SetTitle(UTF8ToWStr("Blocked"));
        ASSERT_NE(song->GetMetadataManager(), nullptr);
        EXPECT_EQ(song->GetMetadataManager()->IsStructurePending(), structure);
        // A folder where the rewrite's copy would be made keeps the write from reaching the file.
        const std::filesystem::path blocker = tag_files::TemporaryPathFor(path);
        std::filesystem::create_directories(blocker / "inside");
        hooks.status.clear();
        CQtTagWriter writer(song);
        EXPECT_FALSE(writer.WriteGain());
        std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(hooks.status, (structure ? u"There was an error writing the meta data structure to the media file: "
                                           : u"There was an error writing to the media file: ") +
                                    wide);
        std::filesystem::remove_all(blocker);
    }
}

TEST(QtProbe, ExtensionsAndVideo)
{
    MovieHooks hooks;
    SetAppHooks(&hooks);
    struct {
        const char16_t* path;
        bool report, video, expected;
    } const cases[] = {
        {u"/m/a.m4a", true, false, true},      {u"/m/song.AAC", true, false, true},
        {u".m4a", true, false, false},         {u"/m/.hidden.m4a", true, false, false},
        {u"/m/clip.mp4", false, true, true},   {u"/m/clip.mp4", true, true, false},
        {u"/m/clip.mp4", false, false, false}, {u"/m/song.mp3", false, true, false},
    };
    for (const auto& c : cases) {
        std::u16string p(c.path);
        EXPECT_EQ(CQtInfo::IsQuickTimeFile(c.path, c.report, c.video), c.expected) << std::string(p.begin(), p.end());
    }
    SetAppHooks(nullptr);
    EXPECT_FALSE(CQtInfo::IsQuickTimeFile(u"/m/a.m4a", true, false));  // no decoder: refused when reporting
}

// A song whose data lives in the XML sidecar gets the sidecar writer, and every write reports what
// the sidecar handler answered.
TEST_F(QtSongTest, SidecarSongsWriteThroughTheHandler)
{
    struct Handler : CMessageReceiver {
        bool answer = true;
        std::vector<int> seen;
        bool Receive(int message, intptr_t, void*) override
        {
            seen.push_back(message);
            return answer;
        }
    } handler;
    nuvio_test::CreateBusSingletons();
    for (int m : {kReadXMLMetadata, kWriteXMLMetadata, kWriteXMLOverview})
        gMessageDispatcher->Register(m, &handler);
    CQtInfo* song = Song(Fixture("aac_end"));
    EXPECT_TRUE(song->UsesMetadataSidecar());
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    ASSERT_NE(dynamic_cast<CQtXMLTagWriter*>(writer.get()), nullptr);
    handler.seen.clear();
    EXPECT_TRUE(writer->WriteMarkers());
    EXPECT_EQ(handler.seen, (std::vector<int>{kWriteXMLMetadata, kWriteXMLOverview}));
    handler.answer = false;
    EXPECT_FALSE(writer->WriteGain());
    EXPECT_FALSE(writer->ReplaceOriginal());
    nuvio_test::DeleteBusSingletons();
}

TEST_F(QtSongTest, ProgramItemReadersTakeOnlyTheirOwnWellFormedItem)
{
    std::string path = Fixture("aac_start_tagged");
    CQtInfo* song = Song(path);
    // A file without the program's data: every reader answers false.
    EXPECT_FALSE(song->ReadAnalysisItem());
    EXPECT_FALSE(song->ReadRelativeVolumeItem());
    EXPECT_FALSE(song->ReadMarkersItem());
    EXPECT_FALSE(song->ReadMarkers2Item());
    EXPECT_FALSE(song->ReadBeatGridItem());
    EXPECT_FALSE(song->ReadAutotagsItem());
    EXPECT_FALSE(song->ReadVideoAssociationItem());
    EXPECT_FALSE(song->ReadOverviewItem());

    song->SetGainDb(-3.0);
    song->SetAnalysisVersion(0x0203);
    song->SetCuePoint(1000, 0xFF0000, CSongMarker::kCue, 0);
    {
        CQtTagWriter writer(song);
        writer.RewriteStep();
        ASSERT_FALSE(writer.HasError());
    }
    CQtInfo* again = Song(path);
    again->SetGainDb(0.0);
    again->SetAnalysisVersion(0);
    EXPECT_TRUE(again->ReadRelativeVolumeItem());
    EXPECT_NEAR(again->GetGainDb(), -3.0, 1e-9);
    EXPECT_TRUE(again->ReadAnalysisItem());
    EXPECT_EQ(again->GetAnalysisVersion(), 0x0203);
    EXPECT_TRUE(again->ReadMarkersItem());
    EXPECT_EQ(again->GetCuePoint(0)->GetStart(), 1000);

    // A relative-volume item of another version is not taken; the gain stays.
    QTVDR::QtAtomPayload rvad;
    ASSERT_TRUE(CQtTagWriter::BuildRelativeVolume(again, &rvad));
    rvad.bytes[44] = 2;
    {
        QTVDR::CQtMetaDataManager* manager = again->GetMetadataManager();
        ASSERT_NE(manager, nullptr);
        std::lock_guard<std::mutex> lock(manager->Lock());
        ASSERT_TRUE(manager->StoreRelativeVolume(rvad, true));
        EXPECT_EQ(manager->GetRelativeVolumeSize(), rvad.bytes.size());
        std::vector<uint8_t> back;
        EXPECT_TRUE(manager->ReadRelativeVolume(back));
        EXPECT_EQ(back, rvad.bytes);
    }
    again->SetGainDb(1.5);
    EXPECT_FALSE(again->ReadRelativeVolumeItem());
    EXPECT_NEAR(again->GetGainDb(), 1.5, 1e-9);
}

TEST_F(QtSongTest, MarkerEntriesAndTheTempoItem)
{
    CQtInfo* song = Song(Fixture("aac_start_tagged"));
    song->SetLoop(0x01020304, 0x0A0B0C0D, 0x00AABBCC, 2);
    CSongMarker* loop = song->GetMarker(2);
    loop->SetRepeat(-1);
    loop->SetLocked(true);
    uint8_t entry[CQtTagWriter::kMarkerEntrySize];
    CQtTagWriter::PackMarkerEntry(loop, entry);
    const uint8_t expected[] = {1,    2,    3,    4,    0x0A, 0x0B, 0x0C, 0x0D, uint8_t(loop->IsEnabled() ? 1 : 0),
                                0xFF, 0xFF, 0xFF, 0xFF, 0,    0xAA, 0xBB, 0xCC, loop->GetKind(),
                                1};
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 19), std::vector<uint8_t>(expected, expected + 19));
    // The older markers payload is 14 such entries between its count and the label colour.
    QTVDR::QtAtomPayload markers;
    ASSERT_TRUE(CQtTagWriter::BuildMarkers(song, &markers));
    ASSERT_EQ(markers.bytes.size(), 318u);
    EXPECT_TRUE(std::equal(entry, entry + 19, markers.bytes.begin() + 48 + 7 * 19));

    CQtTagWriter writer(song);
    song->SetBPM(0.0);
    EXPECT_FALSE(writer.UpdateTempo());
    song->SetBPM(126.4);
    EXPECT_TRUE(writer.UpdateTempo());
}

TEST_F(QtSongTest, ReaderClosesAndOpensAgain)
{
    CQtInfo* song = Song(Fixture("aac_start_tagged"));
    CQtBufferReader reader(song, nullptr, false);
    std::vector<float> left(256), right(256), again(256, 9.0f), right2(256);
    reader.ReadSplit(left.data(), right.data(), 2000, 256);
    EXPECT_TRUE(reader.Open());  // already open
    reader.Close();
    reader.Close();
    reader.ReadSplit(again.data(), right2.data(), 2000, 256);
    EXPECT_EQ(again, std::vector<float>(256, 0.0f));  // closed: silence
    ASSERT_TRUE(reader.Open());
    reader.ReadSplit(again.data(), right2.data(), 2000, 256);
    EXPECT_EQ(again, left);
    EXPECT_NE(left, std::vector<float>(256, 0.0f));
}

// A sidecar song relocated to a new file: the new song reads the old sidecars, a full tag write of it
// is queued, and the sidecars move to the new file's place in the drive's Metadata folder.
TEST_F(QtSongTest, ARelocatedSidecarSongTakesItsSidecarsAlong)
{
    namespace fs = std::filesystem;
    const std::string root = folder / "drive/";
    struct DriveHooks : CNullMetadataHooks {
        std::u16string root;
        std::vector<std::pair<CSongInfo*, int>> queued;
        char16_t* CopyDriveRoot(int drive) override { return drive == 1 ? WStrDup(root.c_str()) : nullptr; }
        void QueueTagWrite(CSongInfo* song, int kind) override { queued.emplace_back(song, kind); }
    } hooks;
    hooks.root = std::u16string(root.begin(), root.end());
    ScopedMetadataHooks scoped(&hooks);
    nuvio_test::CreateBusSingletons();
    auto manager = std::make_unique<CMetadataManager>();

    // A raw AAC stream: no atoms the program can write into, so its data lives in sidecars.
    const std::string fixture = folder / "raw.aac";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=1' -c:a aac -f adts " + fixture));
    for (const char* place : {"Music", "Moved"}) {
        fs::create_directories(root + place);
        fs::copy_file(fixture, root + place + "/a.aac");
    }
    auto song = [this](const std::string& path) {
        std::u16string wide(path.begin(), path.end());
        auto* s = new CQtInfo(1, wide.c_str(), false);
        s->AddRef();
        songs.push_back(s);
        s->ReadInfo();
        return s;
    };
    CQtInfo* old = song(root + "Music/a.aac");
    ASSERT_TRUE(old->UsesMetadataSidecar());
    old->SetTitle(WStrDup(u"Sidecar Title"));
    ASSERT_TRUE(CMetadataManager::WriteSidecarMetadata(old));
    const std::string metadata = root + "_DRAVON_/Metadata";
    ASSERT_TRUE(fs::exists(metadata + "/Music/a.aac.xml"));

    CQtInfo* moved = song(root + "Moved/a.aac");
    hooks.queued.clear();
    moved->CopyFromLibraryEntry(old);
    EXPECT_EQ(Text(moved, kFieldTitle), "Sidecar Title");
    EXPECT_FALSE(fs::exists(metadata + "/Music/a.aac.xml"));
    EXPECT_TRUE(fs::exists(metadata + "/Moved/a.aac.xml"));
    EXPECT_EQ(hooks.queued, (std::vector<std::pair<CSongInfo*, int>>{{moved, 0}}));

    // A song without sidecar data passes on its library data only: nothing is read, moved or written.
    CQtInfo* tagged = Song(Fixture("aac_start_tagged"));
    ASSERT_FALSE(tagged->UsesMetadataSidecar());
    hooks.queued.clear();
    moved->CopyFromLibraryEntry(tagged);
    EXPECT_TRUE(hooks.queued.empty());
    EXPECT_TRUE(fs::exists(metadata + "/Moved/a.aac.xml"));

    manager.reset();
    nuvio_test::DeleteBusSingletons();
}

// Movie fragments point at their media with file offsets that no chunk-offset table holds: a write
// that would move the media data is refused with the failure on the status bar, and the file stays
// as it was and keeps playing.
TEST_F(QtSongTest, AFragmentedFileIsNeverShiftedUnderItsFragments)
{
    for (const char* flags : {"frag_keyframe+empty_moov", "frag_keyframe"}) {
        SCOPED_TRACE(flags);
        std::string path = folder / "fragmented.m4a";
        ASSERT_TRUE(
            Shell(std::string("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300+400*t)*t):s=44100:d=3' "
                              "-c:a aac -frag_duration 500000 -movflags ") +
                  flags + " " + path));
        const std::string md5 = AudioMd5(path);
        ASSERT_NE(md5.find("MD5="), std::string::npos);
        const std::vector<uint8_t> before = ReadFile(path);
        CQtInfo* song = Song(path);
        song->SetTextField(UTF8ToWStr("A title"), kFieldTitle);
        hooks.status.clear();
        CQtTagWriter writer(song);
        writer.RewriteStep();
        EXPECT_EQ(AudioMd5(path), md5);
        EXPECT_TRUE(writer.HasError());
        EXPECT_EQ(ReadFile(path), before);
        std::u16string wide(path.begin(), path.end());
        EXPECT_EQ(hooks.status, u"There was an error writing the meta data structure to the media file: " + wide);
    }
}

// Another program that tags the file after it was read moves its atoms: a write from the tree read
// before would point the tables beside the media and drop the other program's items. The write is
// refused with the failure on the status bar; the next one works on the file as it is now.
TEST_F(QtSongTest, AFileChangedByAnotherProgramIsNotWrittenFromItsOldTree)
{
    for (const char* fixture : {"aac_start", "aac_end"}) {
        SCOPED_TRACE(fixture);
        std::string path = Fixture(fixture);
        CQtInfo* song = Song(path);
        ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                          "f['\\xa9cmt'] = ['x' * 20000]\nf.save()\" " +
                          path));
        const std::string md5 = AudioMd5(path);
        const std::vector<uint8_t> before = ReadFile(path);
        song->SetTextField(UTF8ToWStr("A title"), kFieldTitle);
        hooks.status.clear();
        CQtTagWriter writer(song);
        writer.RewriteStep();
        EXPECT_TRUE(writer.HasError());
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(hooks.status.empty());

        song->SetTextField(UTF8ToWStr("A title"), kFieldTitle);
        CQtTagWriter again(song);
        again.RewriteStep();
        EXPECT_FALSE(again.HasError());
        EXPECT_EQ(AudioMd5(path), md5);
        std::map<std::string, std::string> tags = MutagenTags(path);
        EXPECT_EQ(tags["\\xa9cmt"], std::string(20000, 'x'));
        EXPECT_EQ(tags["\\xa9nam"], "A title");
    }
}

// A damaged program atom costs only the program's own data: the song keeps its audio and its items,
// and a file cut inside the atom is flagged as damaged but still plays.
TEST_F(QtSongTest, ADamagedProgramAtomLosesItsDataButNotTheSong)
{
    std::string path = Fixture("aac_start_tagged", "f['\\xa9nam'] = ['Title']");
    CQtInfo* song = Song(path);
    song->SetCuePoint(1000, 0x00FF00, CSongMarker::kCue, 0);
    CQtTagWriter writer(song);
    writer.RewriteStep();
    ASSERT_FALSE(writer.HasError());
    const std::vector<uint8_t> bytes = ReadFile(path);
    auto at = [&](const std::string& text) {
        auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        EXPECT_NE(it, bytes.end()) << text;
        return size_t(it - bytes.begin());
    };
    const size_t program = at("----") - 4, data = at("vorlan data") + 11, mark = at("mark") - 4;
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int cue;
        const char16_t* corrupt;
    } cases[] = {
        {"intact", bytes, 1000, nullptr},
        {"a sub-atom's type with a digit", bytes, -1, nullptr},
        {"the data container overruns the atom", bytes, -1, nullptr},
        {"the file cut inside the atom", std::vector<uint8_t>(bytes.begin(), bytes.end() - 100), -1,
         u"Corrupt file: File structure is incorrect. Audio data may be corrupt."},
    };
    ASSERT_EQ(bytes.size() - program, (size_t(bytes[program + 2]) << 8) + bytes[program + 3]);
    cases[1].bytes[mark + 6] = '1';
    cases[2].bytes[data + 2] += 0x10;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = folder / (std::string("damaged") + std::to_string(&c - cases) + ".m4a");
        WriteFile(damaged, c.bytes);
        CQtInfo* bad = Song(damaged);
        ASSERT_TRUE(bad->ArePropertiesKnown());
        EXPECT_DOUBLE_EQ(bad->GetSampleCount(), 1.5 * 44100);
        EXPECT_EQ(Text(bad, kFieldTitle), "Title");
        ASSERT_NE(bad->GetCuePoint(0), nullptr);
        EXPECT_EQ(bad->GetCuePoint(0)->GetStart(), c.cue);
        EXPECT_EQ(bad->IsCorrupt(), c.corrupt != nullptr);
        if (c.corrupt) {
            ASSERT_NE(bad->GetCorruptMessage(), nullptr);
            EXPECT_EQ(std::u16string(bad->GetCorruptMessage()), c.corrupt);
        }
        std::unique_ptr<CBufferReader> reader(CreateBufferReader(bad, nullptr, false));
        ASSERT_NE(reader, nullptr);
        std::vector<float> l(4096), r(4096);
        EXPECT_EQ(reader->ReadSplit(l.data(), r.data(), 1000, 4096), 4096);
        EXPECT_GT(*std::max_element(l.begin(), l.end()), 0.2f);
        reader.reset();
        // The next tag write gives the file its program data again.
        if (!bad->IsCorrupt()) {
            bad->SetCuePoint(2000, 0x00FF00, CSongMarker::kCue, 0);
            CQtTagWriter rewrite(bad);
            while (!rewrite.IsFinished())
                rewrite.RewriteStep();
            EXPECT_FALSE(rewrite.HasError());
            CQtInfo* again = Song(damaged);
            EXPECT_EQ(again->GetCuePoint(0)->GetStart(), 2000);
            EXPECT_EQ(Text(again, kFieldTitle), "Title");
        }
    }
}
