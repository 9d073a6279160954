// Whole-song analysis of generated songs of known tempo and loudness: the automatic BPM after
// folding into a range that holds the true tempo, and the automatic gain against ffmpeg's
// ReplayGain measurement (the two differ by their reference level only).
#include "analysis_test_support.h"

#include "deck/analysis/bpm_detector.h"
#include "formats/song_types.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

using namespace analysis_test;

namespace {

struct Result {
    double bpm = 0.0;
    double gain = 0.0;
    int32_t stage = -1;
};

Result Analyse(const std::string& path, int preset)
{
    CBlockFormat format = MakeFormat();
    Song song(path);
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    // The range preset is what the panel answers; without a panel the detector folds here.
    Result r;
    r.stage = RunFiller(filler);
    r.bpm = CBPMDetector::FoldToRange(song.info->GetBPM(), preset);
    r.gain = song.info->GetAutoGain();
    filler.SetSong(nullptr);
    return r;
}

// The automatic BPM of a file of any format, folded into `preset`. An MP3's frames are walked first, as
// the program's song tasks do before anything reads it.
double AnalyseFile(const std::string& path, int preset)
{
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    std::u16string wide = Wide(path);
    const CSongType* type = registry.Find(wide.c_str(), CSongProbe());
    if (!type)
        return -1.0;
    CSongInfo* song = type->create(0, wide.c_str());
    song->AddRef();
    song->ReadInfo();
    song->RetainOverview();
    song->RetainFrameIndex();
    if (!song->ArePropertiesKnown() && song->BeginScan()) {
        for (int i = 0; i < 1000000 && !song->ArePropertiesKnown() && !song->IsCorrupt(); ++i)
            song->DoTask();
        song->EndScan();
    }
    CBlockFormat format = MakeFormat();
    double bpm = -1.0;
    {
        COverviewFiller filler(&format, nullptr, false, true);
        filler.SetAutoBpmOn(true);
        filler.SetSong(song);
        filler.SetEnabled(true);
        if (RunFiller(filler) == COverviewFiller::kStageDone)
            bpm = CBPMDetector::FoldToRange(song->GetBPM(), preset);
        filler.SetSong(nullptr);
    }
    song->ReleaseFrameIndex();
    song->ReleaseOverview();
    song->Release();
    return bpm;
}

// ffmpeg's track gain in dB, or NAN.
double FfmpegTrackGain(const std::string& path)
{
    std::string command = "ffmpeg -hide_banner -nostats -i " + path + " -af replaygain -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return NAN;
    char line[512];
    double gain = NAN;
    while (fgets(line, sizeof line, pipe)) {
        const char* p = strstr(line, "track_gain = ");
        if (p)
            gain = atof(p + 13);
    }
    pclose(pipe);
    return gain;
}

}  // namespace

TEST(AnalysisAccuracy, AutomaticBpmOfKnownTempos)
{
    nuvio_test::ScopedTempFolder temp("nuvio-bpm");
    struct Case {
        double bpm;
        int preset;  // a range that holds the tempo
    } cases[] = {{90, 0}, {100, 0}, {120, 0}, {128, 0}, {140, 4}, {174, 4}};
    for (const char* kind : {"click", "drums"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << kind << " at " << c.bpm << " BPM");
            std::string path = (temp.Path() / (std::string(kind) + ".wav")).string();
            ASSERT_TRUE(MakeFixture(temp.Path().string(), kind, c.bpm, 20.0, 44100, 2, -3.0, path));
            Result r = Analyse(path, c.preset);
            EXPECT_EQ(r.stage, COverviewFiller::kStageDone);
            EXPECT_NEAR(r.bpm, c.bpm, 0.05);
        }
    }
}

TEST(AnalysisAccuracy, TempoOfDrumPatternsInTheDefaultRange)
{
    // Rendered drum patterns of known tempo, read in the default range (39.5 to 185.5 BPM), which holds
    // every one of them: fast material with a kick or a snare on every beat reads at its own tempo, not
    // at half of it, and slower material keeps its tempo. A shuffle is read neither at 3/4 of its tempo
    // nor at twice that.
    nuvio_test::ScopedTempFolder temp("nuvio-tempo");
    struct Case {
        const char* kind;
        double bpm;
    } cases[] = {{"house", 124}, {"techno", 140}, {"techno", 150}, {"breakbeat", 132}, {"breakbeat", 160},
                 {"drums", 174}, {"hiphop", 88},  {"hiphop", 95},  {"drums", 90},      {"click", 100},
                 {"click", 80},  {"swing", 96},   {"dnb", 174}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " at " << c.bpm << " BPM");
        std::string path = (temp.Path() / (std::string(c.kind) + ".wav")).string();
        ASSERT_TRUE(MakeFixture(temp.Path().string(), c.kind, c.bpm, 20.0, 44100, 2, -3.0, path));
        Result r = Analyse(path, 0);
        EXPECT_EQ(r.stage, COverviewFiller::kStageDone);
        EXPECT_NEAR(r.bpm, c.bpm, 0.05);
    }
}

TEST(AnalysisAccuracy, TempoOfRenderedSongsByGenre)
{
    // Songs with drums, bass and chords, read in the default range (39.5 to 185.5 BPM), which holds every
    // tempo here. Above about 140 BPM a 4-beat bar is too short to be a bar candidate and the song first
    // reads at half its tempo: drum and bass with its two-step or break, breakbeat and dubstep (a DJ counts
    // its half-time feel at 140) read at their own tempo, while slower songs with a kick, a snare on 2 and
    // 4 and sixteenths, straight or swung, keep theirs. A shuffle (triplet eighths) reads at its tempo, not
    // at three quarters of it.
    nuvio_test::ScopedTempFolder temp("nuvio-genres");
    struct Case {
        const char* genre;
        double bpm;
    } cases[] = {{"house", 124},     {"swinghouse", 126}, {"techno", 135}, {"techno", 140},       {"breakbeat", 136},
                 {"breakbeat", 140}, {"dubstep", 140},    {"dnb", 170},    {"dnb", 174},          {"dnb", 178},
                 {"amen", 175},      {"hiphop", 90},      {"hiphop", 96},  {"boombap", 92},       {"hiphop", 80},
                 {"ballad", 70},     {"pop", 100},        {"shuffle", 96}, {"shufflehouse", 126}, {"halftime", 85}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.genre << " at " << c.bpm << " BPM");
        std::string path = (temp.Path() / "song.wav").string();
        ASSERT_TRUE(MakeSong(temp.Path().string(), c.genre, c.bpm, 16.0, path));
        Result r = Analyse(path, 0);
        EXPECT_EQ(r.stage, COverviewFiller::kStageDone);
        EXPECT_NEAR(r.bpm, c.bpm, 0.1);
    }
}

TEST(AnalysisAccuracy, TempoOfFastStraightAndSwungMusicWholeAndInExcerpts)
{
    // Clips of 30 s, or excerpts of 10 s cut anywhere in a bar, read in the default range (39.5 to 185.5
    // BPM), which holds each tempo and its half or double. A kick on every beat reads at its tempo with
    // sparse hats or none, over a breakdown or an intro without the kick, at 140 (whose bar is a hair
    // shorter than the shortest bar candidate at 44.1 kHz) and faster; so do breaks near 170, while
    // swung hip-hop keeps its slow tempo. An MP3 reads as the WAV it was encoded from.
    nuvio_test::ScopedTempFolder temp("nuvio-fast");
    struct Case {
        const char* genre;
        double bpm;
        int seed;
        double excerptAt;  // the second where a 10-second excerpt starts; 0: a 30-second clip
        bool mp3;
    } cases[] = {
        {"techno_sparse", 140, 5, 0, true},     {"techno_nohat", 140, 1, 0, false},
        {"techno_break", 140, 6, 0, false},     {"techno_intro", 140, 5, 0, false},
        {"techno", 160, 0, 0, false},           {"techno_sparse", 160, 1, 0, true},
        {"techno", 172.5, 0, 0, false},         {"techno_nohat", 172.5, 1, 0, false},
        {"breakbeat", 170, 1, 0, false},        {"jungle", 172, 1, 0, false},
        {"hiphop_swing", 76, 0, 0, false},      {"hiphop_swing", 88, 1, 0, true},
        {"boombap", 92, 0, 0, false},           {"techno", 160, 12, 7.3, true},
        {"techno_sparse", 140, 10, 9.1, false}, {"techno", 140, 12, 5.3, false},
        {"hiphop_swing", 88, 10, 8.4, true},    {"hiphop_swing", 76, 12, 6.6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.genre << " at " << c.bpm << " BPM, seed " << c.seed
                                        << (c.excerptAt > 0 ? ", an excerpt" : ""));
        const std::string wav = (temp.Path() / "clip.wav").string();
        ASSERT_TRUE(MakeTempoClip(temp.Path().string(), c.genre, c.bpm, c.excerptAt > 0 ? 10.0 : 30.0, c.seed,
                                  c.excerptAt, wav));
        const double bpm = AnalyseFile(wav, 0);
        EXPECT_NEAR(bpm, c.bpm, 0.2);
        if (c.mp3) {
            const std::string mp3 = (temp.Path() / "clip.mp3").string();
            ASSERT_TRUE(Shell("lame --quiet -b 160 " + wav + " " + mp3));
            EXPECT_NEAR(AnalyseFile(mp3, 0), bpm, 0.2) << "the MP3";
        }
    }
}

TEST(AnalysisAccuracy, GainFollowsReplayGainWithAConstantOffset)
{
    nuvio_test::ScopedTempFolder temp("nuvio-gain");
    struct Case {
        const char* kind;
        double value;
        double level;
    } cases[] = {{"noise", 0, -2}, {"drums", 124, -9}, {"tone", 1000, -20}, {"noise", 0, -30}, {"tone", 3000, -6}};
    std::vector<double> offsets;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " at " << c.level << " dBFS");
        std::string path = (temp.Path() / "g.wav").string();
        ASSERT_TRUE(MakeFixture(temp.Path().string(), c.kind, c.value, 10.0, 44100, 2, c.level, path));
        double reference = FfmpegTrackGain(path);
        ASSERT_FALSE(std::isnan(reference));
        Result r = Analyse(path, 0);
        offsets.push_back(r.gain - reference);
    }
    // The same material 28 dB apart: the offset does not follow the level.
    EXPECT_NEAR(offsets[0], offsets[3], 0.03);
    // Different material: the two weightings agree to a few tenths of a dB.
    auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LT(*high - *low, 0.4) << "offsets from " << *low << " to " << *high;
}
