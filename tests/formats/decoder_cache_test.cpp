// A turntable decoder playing a WAV file from a real block cache filled by the file's reader thread:
// the rendered audio is the file's tone, the render's position reports reach the reader, a reset
// starts the deck at the first audible sample, and phase snapping finds transients through the cache.
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "formats/wave_info.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>
#include "tests/support/tone.h"

using namespace wave_test;

namespace {

constexpr double kRate = 44100.0;

// A WAV song decoded completely into its own cache.
class LoadedWave {
public:
    LoadedWave(const std::string& path)
    {
        std::u16string wide(path.begin(), path.end());
        song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        song->ReadInfo();
        format.SetCacheLengthMs(60000);
        format.SetMaxSampleRate(96000);
        format.SetAnalysisRate(240);
        format.Update(0);
        cache = std::make_unique<CScratchDynBuffer>(&format);
        cache->SetSong(song);
        reader = CreateBufferReader(song, cache.get(), false);
        reader->BeginFindAudioStart();
        cache->SetReader(reader);
    }
    ~LoadedWave()
    {
        cache->SetReader(nullptr);
        cache->SetSong(nullptr);
        song->Release();
    }
    bool WaitUntilLoaded()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int32_t first, end;
            cache->GetLoadedBlockRange(&first, &end);
            if (first == 0 && end > cache->GetLastBlock())
                return true;
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    CWaveInfo* song;
    CBlockFormat format;
    std::unique_ptr<CScratchDynBuffer> cache;
    CBufferReader* reader;  // owned by the cache
};

std::vector<float> Render(CTurntableDecoder& d, double seconds)
{
    std::vector<float> left;
    float out[64];
    for (int b = 0; b < int(seconds * kRate / 32); ++b) {
        d.Render(out, 32);
        for (int i = 0; i < 32; ++i)
            left.push_back(out[2 * i]);
    }
    return left;
}

double Magnitude(const std::vector<float>& x, double f) { return nuvio_test::ToneAmplitude(x, f, kRate); }

TEST(DecoderOnCache, PlaysTheFileFromTheCacheAndReportsToTheReader)
{
    nuvio_test::ScopedTempFolder temp("nuvio-decoder-cache");
    std::string wav = (temp.Path() / "tone.wav").string();
    // 0.3 s of silence, then a 441 Hz tone of amplitude 0.5.
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 441 gain -6.0206 pad 0.3 0"))
        << "sox is needed (scripts/packages.txt)";
    LoadedWave wave(wav);
    ASSERT_TRUE(wave.song->ArePropertiesKnown());
    ASSERT_TRUE(wave.WaitUntilLoaded());
    ASSERT_TRUE(wave.reader->IsAudioStartFound());
    wave.reader->SetAudioStartConsumed(true);

    CTurntableDecoder decoder;
    decoder.SetSong(wave.song, wave.cache.get(), wave.reader);
    EXPECT_TRUE(decoder.HasSong());
    EXPECT_EQ(decoder.GetBlockCache(), wave.cache.get());
    EXPECT_FALSE(decoder.IsBufferStarved());

    // A reset starts at the first audible sample, which also becomes the cue point.
    decoder.ResetPosition();
    decoder.SetPlaying(true, false);
    std::vector<float> out = Render(decoder, 0.01);
    const double audible = wave.reader->GetAudioStartFrames() / kRate;
    EXPECT_NEAR(audible, 0.3, 0.001);
    EXPECT_NEAR(decoder.GetCuePositionMs(), audible * 1000.0, 1.0);

    out = Render(decoder, 0.6);
    std::vector<float> tail(out.end() - 8820, out.end());  // 0.2 s: whole periods of 441 Hz
    // The cache's emphasis and the render's de-emphasis pass 441 Hz at 0.9491 (the pair modelled in
    // double precision with numpy gives an amplitude of 0.47455 for this tone).
    EXPECT_NEAR(Magnitude(tail, 441.0), 0.47455, 0.002);
    EXPECT_LT(Magnitude(tail, 882.0), 0.01);
    EXPECT_NEAR(decoder.GetPlayPosition(), audible + 0.61, 0.002);
    EXPECT_GT(decoder.TakePeakLevelDB(0), -7.0f);

    // Position reports reach the reader; a jump is played from the cache at once.
    EXPECT_NEAR(wave.reader->GetReportedPositionMs(), decoder.GetPlayPositionMs(), 1.0);
    decoder.SetPlayPositionMs(2500.0, false);
    Render(decoder, 0.1);
    EXPECT_NEAR(wave.reader->GetReportedPositionMs(), 2600.0, 2.0);
    decoder.WakeReader();

    // Past the end the cache has no audio: once the old audio of the jump has run out, silence.
    decoder.SetPlayPositionMs(3400.0, false);
    out = Render(decoder, 1.0);
    for (size_t i = out.size() - 4410; i < out.size(); ++i)
        ASSERT_LT(std::fabs(out[i]), 1e-3f) << i;

    decoder.SetSong(nullptr, nullptr, nullptr);
    EXPECT_FALSE(decoder.HasSong());
}

TEST(DecoderOnCache, SnapPhaseLinesTheTransientsUpWithTheMaster)
{
    nuvio_test::ScopedTempFolder temp("nuvio-decoder-snap");
    std::string wav = (temp.Path() / "clicks.wav").string();
    // A short burst every half second, starting at 0.1 s.
    ASSERT_TRUE(
        Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.02 sine 2000 fade 0 0.02 0.018 pad 0.1 0.38 repeat 11"));
    LoadedWave a(wav), b(wav);
    ASSERT_TRUE(a.WaitUntilLoaded());
    ASSERT_TRUE(b.WaitUntilLoaded());

    CSyncManager sync;
    CTurntableDecoder master, follower;
    master.SetSong(a.song, a.cache.get(), a.reader);
    follower.SetSong(b.song, b.cache.get(), b.reader);
    master.SetPlayPositionMs(2150.0, false);    // 50 ms after a burst
    follower.SetPlayPositionMs(4120.0, false);  // 20 ms after one
    Render(master, 0.001);
    Render(follower, 0.001);
    double masterTransient = 0.0, followerTransient = 0.0;
    ASSERT_TRUE(a.cache->FindNearestTransient(4.0, master.GetPlayPosition(), &masterTransient));
    ASSERT_TRUE(b.cache->FindNearestTransient(4.0, follower.GetPlayPosition(), &followerTransient));

    sync.SetRequestedMaster(&master);
    follower.SetSnapOnEngage(true);
    follower.SnapPhase();
    EXPECT_FALSE(follower.IsSnapOnEngage());
    Render(follower, 0.001);
    // The follower now stands as far past its transient as the master stands past its own.
    EXPECT_NEAR(follower.GetPlayPosition() - followerTransient, master.GetPlayPosition() - masterTransient, 0.002);
}

}  // namespace
