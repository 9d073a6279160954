// Files as other software writes them, damaged or valid, of every container format: a damaged file is
// refused, or marked, with its reason, and never plays as silence or noise without a word; a valid
// file plays or is refused as unsupported, saying what is unsupported.
#include "tests/support/null_hooks.h"
#include "bus/app_hooks.h"
#include "deck/buffer_reader.h"
#include "formats/aiff_buffer_reader.h"
#include "formats/ogg_vorbis_buffer_reader.h"
#include "formats/qt_buffer_reader.h"
#include "formats/song_types.h"
#include "formats/wave_buffer_reader.h"
#include "metadata/song_info.h"
#include "tests/support/scoped_temp.h"
#include "tests/support/tone.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using wave_test::Shell;

namespace {

class MovieHooks : public CNullAppHooks {
public:
    bool IsMovieAudioAvailable() override { return true; }
    bool IsMovieAudioUsable() override { return true; }
};

std::u16string Text(const char16_t* text) { return text ? text : u""; }

std::string Fixture(const char* name) { return std::string(NUVIO_SOURCE_DIR "/tests/formats/fixtures/") + name; }

class FoundFiles : public ::testing::Test {
protected:
    FoundFiles()
    {
        SetAppHooks(&hooks);
        RegisterFormatSongTypes(&registry);
    }
    ~FoundFiles() override
    {
        for (CSongInfo* song : songs)
            song->Release();
        SetAppHooks(nullptr);
    }
    // The song of `path` as the library makes it, its info read.
    CSongInfo* Song(const std::string& path)
    {
        std::u16string wide(path.begin(), path.end());
        const CSongType* type = registry.Find(wide.c_str(), CSongProbe());
        EXPECT_NE(type, nullptr) << path;
        if (!type)
            return nullptr;
        CSongInfo* song = type->create(0, wide.c_str());
        song->AddRef();
        songs.push_back(song);
        song->ReadInfo();
        return song;
    }
    // The whole song's left channel through its own reader, counting damaged frames as the
    // analysis does.
    static std::vector<float> ReadLeft(CSongInfo* song)
    {
        std::unique_ptr<CBufferReader> reader(dynamic_cast<CBufferReader*>(song->CreateBufferReader(nullptr, false)));
        EXPECT_NE(reader, nullptr);
        if (!reader)
            return {};
        reader->SetCountBadFrames(true);
        const int64_t total = int64_t(song->GetSampleCount());
        const bool split =
            dynamic_cast<CQtBufferReader*>(reader.get()) || dynamic_cast<COggVorbisBufferReader*>(reader.get());
        const int used = song->IsStereo() ? 2 : 1;
        std::vector<float> out(static_cast<size_t>(total));
        std::vector<float> l(4096), r(4096), interleaved(4096 * 2);
        for (int64_t at = 0; at < total; at += 4096) {
            const int n = int(std::min<int64_t>(4096, total - at));
            if (split) {
                reader->ReadSplit(l.data(), r.data(), at, n);
            } else {
                reader->ReadInterleaved(interleaved.data(), at, n);
                for (int i = 0; i < n; ++i)
                    l[size_t(i)] = interleaved[size_t(i * used)];
            }
            std::copy(l.begin(), l.begin() + n, out.begin() + at);
        }
        return out;
    }

    MovieHooks hooks;
    CSongTypeRegistry registry;
    std::vector<CSongInfo*> songs;
    nuvio_test::ScopedTempFolder temp{"nuvio-found-files"};
};

float Peak(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

}  // namespace

// Files whose header promises audio that their body cannot give, and valid files in a variant the
// program does not read: each is refused with its reason, with no samples, at once.
TEST_F(FoundFiles, RefusedWithTheirReason)
{
    const std::u16string noAudio = u"Corrupt file: This song contains no audio data";
    struct {
        const char* name;
        std::u16string message;
    } const cases[] = {
        // Sample tables of size 0: a 300 ms header with no frame behind it.
        {"m4a_stts_size0.m4a", noAudio},
        {"m4a_stsz_size0.m4a", noAudio},
        {"wav_bits0.wav", u"Corrupt file: This wav's format chunk gives 0 bits per sample"},
        // The first audio page fails its checksum: the length comes from the last page, yet a read
        // from the start finds nothing.
        {"ogg_badcrc_midpage.ogg", u"Corrupt file: This ogg file contains damaged data"},
        {"rf64_valid.wav", u"Unsupported file: This file is an RF64 wav, whose 64-bit sizes are not supported"},
        // 32-bit float samples: as a WAV file of float samples says.
        {"aifc_float32_valid.aifc", u"Unsupported file: This file's data is not in PCM format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSongInfo* song = Song(Fixture(c.name));
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(song->ArePropertiesKnown());
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(Text(song->GetCorruptMessage()), c.message);
        EXPECT_EQ(song->GetSampleCount(), 0.0);
    }
}

// AAC frames the decoder refuses, and frames that decode far beyond full scale, play as silence of
// their length; the analysis's read marks the song as it marks an MP3 with a run of damaged frames.
TEST_F(FoundFiles, DamagedAacFramesPlaySilentAndMarkTheSong)
{
    CSongInfo* song = Song(Fixture("m4a_aac_burst_noflag.m4a"));
    ASSERT_NE(song, nullptr);
    ASSERT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->GetSampleCount(), 3.0 * 44100);
    std::vector<float> left = ReadLeft(song);
    // The source is a tone of amplitude 0.5; the decoder's output around a damaged frame stays
    // within full scale (it reached 2.26 before).
    EXPECT_LT(Peak(left), 1.0f);
    EXPECT_TRUE(song->IsCorrupt());
    EXPECT_EQ(Text(song->GetCorruptMessage()),
              u"Corrupt file: This file contains corrupt frames that may result in audible glitches");
    // Damaged frames keep their places: the frames after them play where a whole decode has them
    // (the last second is the tone, not a second of silence or a shifted tone).
    std::vector<float> tail(left.end() - 44100 / 2, left.end() - 2048);
    EXPECT_GT(nuvio_test::ToneAmplitude(tail, 440.0, 44100.0), 0.3);
}

// Valid files play: an Ogg file whose last page is damaged plays what is whole; 32-bit integer
// samples play alike in WAV and AIFF (one rule for both).
TEST_F(FoundFiles, ValidFilesAndWholePartsPlay)
{
    {
        SCOPED_TRACE("ogg_badcrc_lastpage.ogg");
        CSongInfo* song = Song(Fixture("ogg_badcrc_lastpage.ogg"));
        ASSERT_NE(song, nullptr);
        EXPECT_FALSE(song->IsCorrupt());
        EXPECT_GT(song->GetSampleCount(), 44100.0);
        EXPECT_GT(Peak(ReadLeft(song)), 0.2f);
        EXPECT_FALSE(song->IsCorrupt());
    }
    for (const char* name : {"tone32.wav", "tone32.aiff"}) {
        SCOPED_TRACE(name);
        std::string path = (temp.Path() / name).string();
        ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 32 -e signed-integer " + path + " synth 1 sine 441 gain -6.0206"))
            << "sox is needed (scripts/packages.txt)";
        CSongInfo* song = Song(path);
        ASSERT_NE(song, nullptr);
        EXPECT_FALSE(song->IsCorrupt()) << std::string(Text(song->GetCorruptMessage()).begin(),
                                                       Text(song->GetCorruptMessage()).end());
        ASSERT_EQ(song->GetSampleCount(), 44100.0);
        std::vector<float> left = ReadLeft(song);
        EXPECT_NEAR(nuvio_test::ToneAmplitude(left, 441.0, 44100.0), 0.5, 0.01);
    }
}

// Rates above 96 kHz are refused by every format with the same reason (the decks hold no more): an
// Apple Lossless file at 192 kHz played as silence without a word.
TEST_F(FoundFiles, RatesAboveTheDecksAreRefusedByEveryFormat)
{
    const std::u16string message = u"Unsupported file: This file has a sampling rate greater than 96kHz";
    const std::string wav = (temp.Path() / "high.wav").string();
    ASSERT_TRUE(Shell("sox -n -r 192000 -c 2 -b 16 " + wav + " synth 0.5 sine 440 gain -6"));
    struct {
        const char* name;
        std::string encode;  // from the WAV file to the file named last
    } const cases[] = {
        {"high.m4a", "ffmpeg -v error -y -i " + wav + " -c:a alac"},
        {"high.aiff", "sox " + wav},
        {"high.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (temp.Path() / c.name).string();
        if (!c.encode.empty()) {
            ASSERT_TRUE(Shell(c.encode + " " + path));
        }
        CSongInfo* song = Song(path);
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(Text(song->GetCorruptMessage()), message);
        EXPECT_TRUE(song->ArePropertiesKnown());
        EXPECT_FALSE(song->GetSampleCount() > 0.0);
    }
}
