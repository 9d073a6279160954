// A song's info read again on one thread while another uses it: a WAV sample source opening on the
// data records a read rebuilds, and a tag write exchanging the file (closing the info's handle) while
// a read walks that handle, for each format that keeps a handle of its own. Both threads start
// together at a latch and run a fixed number of rounds; under ThreadSanitizer an unguarded access is
// reported, under AddressSanitizer a freed record or stream is.
#include "formats/aiff_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/wave_info.h"

#include "metadata/tag_writer.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

using namespace wave_test;

namespace {

constexpr int kFrames = 64;

// 16-bit stereo: frame i holds (i * 256, -i * 256); a LIST/INFO title and no ID3 chunk.
std::vector<uint8_t> Fixture()
{
    Riff body;
    body.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 16));
    Riff info;
    info.Tag("INFO");
    info.Chunk("INAM", std::string("Race", 5));
    body.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
    Riff samples;
    for (int i = 0; i < kFrames; ++i) {
        samples.U16(uint16_t(i * 256));
        samples.U16(uint16_t(-i * 256));
    }
    body.Chunk("data", std::string(samples.bytes.begin(), samples.bytes.end()));
    return body.Wave();
}

struct Song {
    explicit Song(const std::string& path)
    {
        const std::u16string wide(path.begin(), path.end());
        info = new CWaveInfo(0, wide.c_str(), false);
        info->AddRef();
        info->ReadInfo();
    }
    ~Song() { info->Release(); }
    CWaveInfo* info;
};

// Writes a copy of the song file through the tag writer's temporary file and exchange, as a rewrite
// ends.
class Exchanger : public CTagWriter {
public:
    explicit Exchanger(CSongInfo* song) : CTagWriter(song) {}
    bool Exchange(const std::u16string& path, const std::vector<uint8_t>& bytes)
    {
        const bool ok = OpenTemporary(path.c_str()) &&
                        fwrite(bytes.data(), 1, bytes.size(), m_target) == bytes.size() && ReplaceOriginal();
        CloseTemporary();
        return ok;
    }
};

TEST(SongFileConcurrency, SourceOpensWhileTheInfoIsReadAgain)
{
    nuvio_test::ScopedTempFolder temp("nuvio-wave-race");
    const std::string path = (temp.Path() / "race.wav").string();
    WriteFile(path, Fixture());
    Song song(path);
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    constexpr int kRounds = 400;
    std::latch start(2);
    std::thread reader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i)
            song.info->ReadInfo();
    });
    start.arrive_and_wait();
    int opened = 0, wrong = 0;
    float frames[8];
    for (int i = 0; i < kRounds; ++i) {
        CWaveSampleSource source;
        if (!source.Open(song.info))
            continue;
        ++opened;
        source.ReadInterleaved(frames, 10, 4);
        for (int f = 0; f < 4; ++f)
            wrong += frames[2 * f] != float((10 + f) * 256) * 3.0518509e-5f ||
                     frames[2 * f + 1] != float(-(10 + f) * 256) * 3.0518509e-5f;
        source.Close();
    }
    reader.join();
    EXPECT_EQ(opened, kRounds) << "every open sees a whole record";
    EXPECT_EQ(wrong, 0);
}

TEST(SongFileConcurrency, ExchangeClosesTheHandleOnlyBetweenReads)
{
    nuvio_test::ScopedTempFolder temp("nuvio-wave-race");
    const std::string wav = (temp.Path() / "tone.wav").string();
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.2 sine 440"));
    const struct {
        const char* name;
        std::function<CSongInfo*(const char16_t*)> make;
        std::string command;  // makes the file from the tone (none: the hand-made WAV)
    } cases[] = {
        {"race.wav", [](const char16_t* p) -> CSongInfo* { return new CWaveInfo(0, p, false); }, ""},
        {"race.aiff", [](const char16_t* p) -> CSongInfo* { return new CAiffInfo(0, p, false); }, "sox " + wav + " "},
        {"race.ogg", [](const char16_t* p) -> CSongInfo* { return new COggVorbisInfo(0, p, false); },
         "oggenc -Q " + wav + " -o "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (temp.Path() / c.name).string();
        if (c.command.empty())
            WriteFile(path, Fixture());
        else
            ASSERT_TRUE(Shell(c.command + path));
        const std::vector<uint8_t> bytes = ReadFile(path);
        const std::u16string wide(path.begin(), path.end());
        CSongInfo* song = c.make(wide.c_str());
        song->AddRef();
        song->ReadInfo();
        ASSERT_TRUE(song->ArePropertiesKnown());
        const double frames = song->GetSampleCount();
        constexpr int kRounds = 150;
        std::latch start(2);
        std::thread reader([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                song->ReadTags();
                song->ReadStoredOverview();
            }
        });
        start.arrive_and_wait();
        int exchanged = 0;
        for (int i = 0; i < kRounds; ++i) {
            Exchanger writer(song);
            exchanged += writer.Exchange(wide, bytes);
        }
        reader.join();
        EXPECT_EQ(exchanged, kRounds);
        EXPECT_EQ(ReadFile(path), bytes);
        song->ReadInfo();
        EXPECT_TRUE(song->ArePropertiesKnown());
        EXPECT_FALSE(song->IsCorrupt());
        EXPECT_EQ(song->GetSampleCount(), frames);
        song->Release();
    }
}

}  // namespace
