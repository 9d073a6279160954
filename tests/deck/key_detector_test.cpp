// The musical key of whole songs: chord progressions synthesised by sox run through the overview
// filler (the key lands in the song's key field, a key the song has is kept), and the detector
// alone on tones at the sample rates it decimates from, and on audio that has no key.
#include "deck/analysis/key_detector.h"

#include "analysis_test_support.h"
#include "metadata/entry_fields.h"
#include "metadata/song_services.h"
#include "metadata/tag_writer.h"
#include "tests/support/command.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace analysis_test;

namespace {

// A chord is its notes in semitones from A4 (440 Hz).
using Chord = std::vector<int>;

// Writes a stereo 44.1 kHz WAV of plucked chords, one second each, the progression played twice.
bool MakeProgression(const std::string& folder, const std::vector<Chord>& chords, const std::string& path)
{
    std::string parts;
    for (size_t i = 0; i < chords.size(); ++i) {
        std::string part = folder + "/chord" + std::to_string(i) + ".wav";
        std::string command = "sox -n -r 44100 -c 1 " + part + " synth 1";
        for (int note : chords[i])
            command += " pluck %" + std::to_string(note);
        if (!Shell(command + " remix - norm -3"))
            return false;
        parts += " " + part;
    }
    return Shell("sox" + parts + " -b 16 " + path + " repeat 1 channels 2");
}

std::u16string KeyOf(CSongInfo* song)
{
    const char16_t* key = song->GetFieldValue(kFieldKey);
    return key ? key : u"";
}

// Runs the song through a filler on this thread. Returns: the final stage.
int32_t Analyse(CSongInfo* song)
{
    CBlockFormat format = MakeFormat();
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetSong(song);
    filler.SetEnabled(true);
    int32_t stage = RunFiller(filler);
    filler.SetSong(nullptr);
    return stage;
}

std::vector<float> Tones(const std::vector<double>& hz, double seconds, int rate)
{
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        for (double f : hz)
            v += std::sin(2.0 * M_PI * f * double(i) / rate);
        out[i] = float(0.2 * v);
    }
    return out;
}

int DetectMono(const std::vector<float>& samples, int rate)
{
    CKeyDetector::PrepareTables();
    CKeyDetector detector;
    detector.Init(rate);
    // In blocks of uneven length, as the filler's blocks end wherever the song does.
    for (size_t at = 0; at < samples.size(); at += 7001) {
        const int32_t n = int32_t(std::min<size_t>(7001, samples.size() - at));
        detector.AddBlock(samples.data() + at, samples.data() + at, n);
    }
    return detector.Detect();
}

double Hz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

}  // namespace

TEST(KeyDetector, ChordProgressionsGiveTheirKeyInTheSongsField)
{
    nuvio_test::ScopedTempFolder temp("nuvio-key");
    struct Case {
        const char* name;
        std::vector<Chord> chords;
        const char16_t* key;
    } cases[] = {
        // I IV V I in C major: C E G, F A C, G B D, C E G (with a bass note an octave or two down).
        {"c-major", {{-9, -5, -2, -21}, {-4, 0, 3, -16}, {-2, 2, 5, -14}, {-9, -5, -2, -21}}, u"C"},
        // i iv V i in A minor: A C E, D F A, E G# B, A C E.
        {"a-minor", {{0, 3, 7, -24}, {-7, -4, 0, -19}, {-5, -1, 2, -17}, {0, 3, 7, -24}}, u"Am"},
        // I IV V I in F# major: F# A# C#, B D# F#, C# E# G#, F# A# C#.
        {"f-sharp-major", {{-3, 1, 4, -15}, {2, 6, 9, -10}, {-8, -4, -1, -20}, {-3, 1, 4, -15}}, u"F#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (temp.Path() / (std::string(c.name) + ".wav")).string();
        ASSERT_TRUE(MakeProgression(temp.Path().string(), c.chords, path));
        Song song(path);
        EXPECT_EQ(Analyse(song.info), COverviewFiller::kStageDone);
        EXPECT_EQ(KeyOf(song.info), c.key);
    }
}

namespace {
std::vector<std::pair<CSongInfo*, int>> g_tagWrites;
}  // namespace

TEST(KeyDetector, ChordsUnderLoudDrumsKeepTheirKey)
{
    // The A minor progression mixed under a drum pattern twice as loud.
    nuvio_test::ScopedTempFolder temp("nuvio-key");
    const std::string folder = temp.Path().string();
    const std::string chords = folder + "/chords.wav", drums = folder + "/drums.wav", song = folder + "/song.wav";
    ASSERT_TRUE(MakeProgression(folder, {{0, 3, 7, -24}, {-7, -4, 0, -19}, {-5, -1, 2, -17}, {0, 3, 7, -24}}, chords));
    ASSERT_TRUE(MakeFixture(folder, "drums", 124, 8.0, 44100, 2, -1.0, drums));
    ASSERT_TRUE(Shell("sox -m -v 0.5 " + chords + " -v 1 " + drums + " -b 16 " + song));
    Song mixed(song);
    EXPECT_EQ(Analyse(mixed.info), COverviewFiller::kStageDone);
    EXPECT_EQ(KeyOf(mixed.info), u"Am");
}

TEST(KeyDetector, TheDetectedKeyIsWrittenToTheFilesTag)
{
    nuvio_test::ScopedTempFolder temp("nuvio-key");
    std::string path = (temp.Path() / "a-minor.wav").string();
    ASSERT_TRUE(MakeProgression(temp.Path().string(), {{0, 3, 7, -24}, {-7, -4, 0, -19}, {-5, -1, 2, -17}}, path));
    g_tagWrites.clear();
    CSongServices services;
    services.queueTagWrite = [](CSongInfo* song, int kind) { g_tagWrites.emplace_back(song, kind); };
    SetSongServices(services);
    Song song(path);
    Analyse(song.info);
    SetSongServices(CSongServices{});
    ASSERT_EQ(KeyOf(song.info), u"Am");
    // The filler queues the write; here it runs as the tag-write queue would run it.
    ASSERT_EQ(g_tagWrites.size(), 1u);
    EXPECT_EQ(g_tagWrites[0].second, kTagWriteAll);
    CTagWriter* writer = song.info->CreateTagWriter();
    ASSERT_NE(writer, nullptr);
    for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    EXPECT_FALSE(writer->HasError());
    delete writer;
    EXPECT_EQ(nuvio_test::Capture("/usr/bin/python3 -c \"import sys; from mutagen.wave import WAVE; "
                                  "print(WAVE(sys.argv[1]).tags['TKEY'].text[0], end='')\" " +
                                  path),
              "Am");
}

TEST(KeyDetector, AKeyTheSongHasIsKept)
{
    nuvio_test::ScopedTempFolder temp("nuvio-key");
    std::string path = (temp.Path() / "c.wav").string();
    ASSERT_TRUE(MakeProgression(temp.Path().string(), {{-9, -5, -2}, {-4, 0, 3}, {-2, 2, 5}}, path));
    Song song(path);
    char16_t* typed = new char16_t[4]{u'G', u'#', u'm', 0};
    song.info->SetKey(typed);
    EXPECT_EQ(Analyse(song.info), COverviewFiller::kStageDone);
    EXPECT_EQ(KeyOf(song.info), u"G#m");
}

TEST(KeyDetector, SilenceAndVeryShortSongsGetNoKey)
{
    nuvio_test::ScopedTempFolder temp("nuvio-key");
    struct Case {
        const char* name;
        std::string sox;
    } cases[] = {
        {"silence", "sox -n -r 44100 -c 2 -b 16 %s trim 0 8"},
        {"short-chord", "sox -n -r 44100 -c 2 -b 16 %s synth 0.3 pluck %-9 pluck %-5 pluck %-2 remix - channels 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (temp.Path() / (std::string(c.name) + ".wav")).string();
        std::string command = c.sox;
        command.replace(command.find("%s"), 2, path);
        ASSERT_TRUE(Shell(command));
        Song song(path);
        Analyse(song.info);
        EXPECT_EQ(KeyOf(song.info), u"");
    }
}

TEST(KeyDetector, TriadAtEachSampleRate)
{
    // A major triad held (A C# E over an A bass) at rates that decimate by 1, 2, 4 and 8.
    for (int rate : {8000, 22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(DetectMono(Tones({Hz(-24), Hz(0), Hz(4), Hz(7)}, 6.0, rate), rate), 9);  // "A"
    }
    EXPECT_EQ(std::u16string(CKeyDetector::KeyName(9)), u"A");
}

TEST(KeyDetector, ADetunedSongIsHeardInItsOwnTuning)
{
    // A minor triad (A C E over an A bass) played sharp or flat of A = 440 Hz by up to 45 cents:
    // still A minor, with the tuning found to within 5 cents.
    for (double cents : {-45.0, -30.0, 0.0, 20.0, 40.0, 45.0}) {
        SCOPED_TRACE(cents);
        const double s = cents / 100.0;
        std::vector<float> tones = Tones({Hz(-24) * std::pow(2.0, s / 12), Hz(0) * std::pow(2.0, s / 12),
                                          Hz(3) * std::pow(2.0, s / 12), Hz(7) * std::pow(2.0, s / 12)},
                                         6.0, 44100);
        CKeyDetector::PrepareTables();
        CKeyDetector detector;
        detector.Init(44100);
        detector.AddBlock(tones.data(), tones.data(), int32_t(tones.size()));
        EXPECT_EQ(detector.Detect(), 21);  // "Am"
        EXPECT_NEAR(detector.GetTuning(), s, 0.05);
    }
}

TEST(KeyDetector, NoiseAndDamagedSamplesGiveNoKey)
{
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<float> noise(44100 * 10);
    for (float& v : noise)
        v = normal(random);
    EXPECT_EQ(DetectMono(noise, 44100), CKeyDetector::kNoKey);

    // Not-a-number samples (a damaged decode) count as silence, not as poison for the whole song.
    std::vector<float> tones = Tones({Hz(-24), Hz(0), Hz(4), Hz(7)}, 6.0, 44100);
    for (size_t i = 0; i < tones.size(); i += 997)
        tones[i] = NAN;
    EXPECT_EQ(DetectMono(tones, 44100), 9);

    CKeyDetector uninitialised;
    EXPECT_EQ(uninitialised.Detect(), CKeyDetector::kNoKey);
    EXPECT_EQ(CKeyDetector::KeyName(24), nullptr);
    EXPECT_EQ(CKeyDetector::KeyName(-1), nullptr);
}
