// The device stream over a real PortAudio stream on ALSA devices that this test defines in its own ALSA
// configuration: "file" plugins over "null" write what the stream played to files, so no sound card is
// needed (capture comes from "null" too). The null device takes data as fast as it comes; the render callback sleeps a little to keep
// the files small.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/alsa_card_ids.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"
#include "audio/limiter.h"
#include "tests/support/raw_capture.h"
#include "tests/support/scoped_temp.h"
#include "tests/audio/recording_audio_hooks.h"

namespace {

std::string g_dir;

// Every test of this file sets the configuration up before its first open, so PortAudio (which reads
// ALSA's configuration when it initialises) only ever sees ours.
class CStreamEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_folder = std::make_unique<nuvio_test::ScopedTempFolder>("nuvio-stream");
        ASSERT_TRUE(m_folder->IsValid());
        g_dir = m_folder->Path().string();
        std::string conf = g_dir + "/asound.conf";
        FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const char* name : {"default", "nuviotest", "nuviousb"})
            std::fprintf(f,
                         "pcm.%s { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile "
                         "\"/dev/zero\" format \"raw\" }\n"
                         "  playback.pcm { type file slave.pcm { type null } file \"%s/%s.raw\" format \"raw\" } }\n",
                         name, g_dir.c_str(), name);
        std::fclose(f);
        m_env = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
        // A USB card whose id names the configured device "nuviousb".
        mkdir((g_dir + "/card3").c_str(), 0755);
        WriteText(g_dir + "/card3/id", "nuviousb\n");
        WriteText(g_dir + "/card3/usbid", "154e:500b\n");
        platform::SetAsoundRootForTesting(g_dir.c_str());
    }
    void TearDown() override
    {
        platform::SetAsoundRootForTesting(nullptr);
        m_env.reset();
        m_folder.reset();
    }
    static void WriteText(const std::string& path, const char* text)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }

private:
    std::unique_ptr<nuvio_test::ScopedTempFolder> m_folder;
    std::unique_ptr<nuvio_test::ScopedEnv> m_env;
};

[[maybe_unused]] testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new CStreamEnvironment);

// What the render callback writes: channel c holds kLevel x (c + 1), or a sine through a limiter.
constexpr float kLevel = 0.03f;
std::atomic<int> g_calls{0};
std::atomic<int> g_maxFrames{0};
std::atomic<int> g_sleepUs{1000};
std::atomic<bool> g_sine{false};
CLimiter* g_limiter = nullptr;
double g_phase = 0.0;
// The name of the thread the first callback ran on (published by g_calls).
char g_threadName[16] = {};

void Render(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    if (g_calls.load() == 0)
        pthread_getname_np(pthread_self(), g_threadName, sizeof g_threadName);
    if (frames > g_maxFrames.load())
        g_maxFrames.store(frames);
    if (g_sine.load()) {
        // +6 dBFS: amplitude 2.
        float block[2 * kMaxBlockFrames];
        for (int i = 0; i < frames; ++i) {
            block[2 * i] = block[2 * i + 1] = static_cast<float>(2.0 * std::sin(g_phase));
            g_phase += 2.0 * M_PI * 441.0 / 44100.0;
        }
        g_limiter->Process(block, frames);
        for (int i = 0; i < frames; ++i) {
            outputs->channels[0][i] = block[2 * i];
            outputs->channels[1][i] = block[2 * i + 1];
        }
    } else {
        for (int c = 0; c < outputs->channelCount; ++c)
            for (int i = 0; i < frames; ++i)
                outputs->channels[c][i] = kLevel * static_cast<float>(c + 1);
    }
    g_calls.fetch_add(1);
    if (int us = g_sleepUs.load())
        usleep(us);
}

std::atomic<int> g_finished{0};
void OnFinished() { g_finished.fetch_add(1); }

class CCountingIndicator : public IAudioIndicator {
public:
    void Trigger() noexcept override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

bool WaitForCalls(int calls)
{
    for (int i = 0; i < 10000 && g_calls.load() < calls; ++i)
        usleep(1000);
    return g_calls.load() >= calls;
}

std::vector<float> ReadRaw(const char* device) { return nuvio_test::ReadRawFloats(g_dir + "/" + device + ".raw"); }

class AudioStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls.store(0);
        g_threadName[0] = '\0';
        g_maxFrames.store(0);
        g_sleepUs.store(1000);
        g_sine.store(false);
        g_finished.store(0);
        CAudioStream::SetForcedSampleRate(0);
        CAudioStream::SetFinishedHandler(nullptr);
        for (const char* name : {"default", "nuviotest", "nuviousb"})
            std::remove((g_dir + "/" + name + ".raw").c_str());
    }
    void TearDown() override
    {
        CAudioStream::Close();
        CAudioStream::SetFinishedHandler(nullptr);
        CAudioStream::SetForcedSampleRate(0);
    }
};

}  // namespace

TEST_F(AudioStreamTest, PlaysWithFadeInAndFadeOutOnTheMatchedDevice)
{
    CAudioStream::SetFinishedHandler(&OnFinished);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 64, "nuviotest", 0, 0, true));
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_EQ(CAudioStream::GetSampleRate(), 44100);
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 64);
    // A configured device takes any channel count; without the counts its caller uses, the stream
    // opens the most a channel set holds.
    int channels = CAudioStream::GetOutputChannelCount();
    EXPECT_EQ(channels, kMaxStreamChannels);
    EXPECT_EQ(CAudioStream::GetInputChannelCount(), kMaxStreamChannels);
    ASSERT_TRUE(WaitForCalls(4096 / 32 + 40));
    EXPECT_EQ(g_maxFrames.load(), 32) << "one period, half the buffer";
    CAudioStream::Close();
    EXPECT_FALSE(CAudioStream::IsOpen());
    EXPECT_EQ(g_finished.load(), 1);

    std::vector<float> s = ReadRaw("nuviotest");
    size_t frames = s.size() / channels;
    ASSERT_GT(frames, 4096u + 64u);
    size_t first = 0;
    while (first < frames && s[first * channels] == 0.0f)
        ++first;
    ASSERT_LT(first + 4096, frames);
    // Fade-in: the gain rises by 1/4096 per frame from 0 (the first frame of the first buffer is silent).
    for (size_t k = 0; k < 4096; k += 97) {
        float gain = static_cast<float>(k + 1) / 4096.0f;
        ASSERT_NEAR(s[(first + k) * channels], kLevel * gain, 1e-6) << k;
        ASSERT_NEAR(s[(first + k) * channels + 15], 16 * kLevel * gain, 1e-5) << k;
    }
    EXPECT_FLOAT_EQ(s[(first + 4095) * channels + 1], 2 * kLevel);
    // Fade-out: from the last full frame to silence within 32 frames, then nothing but silence.
    size_t lastFull = frames;
    while (lastFull > 0 && s[(lastFull - 1) * channels] != kLevel)
        --lastFull;
    ASSERT_GT(lastFull, first + 4096);
    size_t lastSound = lastFull;
    while (lastSound < frames && s[lastSound * channels] != 0.0f) {
        EXPECT_LT(s[lastSound * channels], s[(lastSound - 1) * channels]);
        ++lastSound;
    }
    EXPECT_LE(lastSound - lastFull, 32u);
    EXPECT_EQ(lastSound - lastFull, 31u) << "the fade-out was cut short";
    for (size_t i = lastSound * channels; i < s.size(); ++i)
        ASSERT_EQ(s[i], 0.0f) << i;
}

TEST_F(AudioStreamTest, DefaultDeviceOpensStereoOutputOnly)
{
    ASSERT_TRUE(CAudioStream::OpenDefaultDevice(&Render));
    EXPECT_EQ(CAudioStream::GetOutputChannelCount(), 2);
    EXPECT_EQ(CAudioStream::GetInputChannelCount(), 0);
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 512);
    ASSERT_TRUE(WaitForCalls(3));
    // Per-thread figures (top -H, /proc) show the output under its own name.
    EXPECT_STREQ(g_threadName, "AudioOutput");
    CAudioStream::Close();
    EXPECT_GT(ReadRaw("default").size(), 2u * 512u);
    EXPECT_TRUE(ReadRaw("nuviotest").empty());
}

TEST_F(AudioStreamTest, ChoosesTheDeviceByUsbIds)
{
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, nullptr, 0x154e, 0x500b, true));
    ASSERT_TRUE(WaitForCalls(3));
    CAudioStream::Close();
    EXPECT_FALSE(ReadRaw("nuviousb").empty());
    EXPECT_TRUE(ReadRaw("nuviotest").empty());
    EXPECT_TRUE(ReadRaw("default").empty());

    // Ids of no device, and a pattern of no device: nothing opens, and the rate reads 44100.
    EXPECT_FALSE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, nullptr, 0x154e, 0x500c, true));
    EXPECT_FALSE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, "no such device", 0, 0, true));
    EXPECT_EQ(CAudioStream::GetSampleRate(), 44100);
    EXPECT_FALSE(CAudioStream::IsOpen());
}

TEST_F(AudioStreamTest, RateTheDeviceRefusesIsRetriedAt44100)
{
    CAudioStream::SetForcedSampleRate(96000);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 128, "nuviotest", 0, 0, false));
    EXPECT_EQ(CAudioStream::GetSampleRate(), 96000);
    CAudioStream::Close();
    CAudioStream::SetForcedSampleRate(1000000);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 128, "nuviotest", 0, 0, false));
    EXPECT_EQ(CAudioStream::GetSampleRate(), 44100);
}

// The device whose rate is set at its own controls: the mismatch text only when it refuses the rate.
TEST_F(AudioStreamTest, ForcedRateMismatchTextOnlyWhenTheDeviceRefuses)
{
    nuvio_test::CRecordingAudioHooks hooks;
    CAudioStream::SetForcedSampleRate(48000);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 128, nullptr, 0x154e, 0x500b, false));
    EXPECT_EQ(CAudioStream::GetSampleRate(), 48000);
    EXPECT_TRUE(hooks.texts.empty());
    CAudioStream::SetForcedSampleRate(1000000);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 128, nullptr, 0x154e, 0x500b, false));
    EXPECT_EQ(CAudioStream::GetSampleRate(), 44100);
    ASSERT_EQ(hooks.texts.size(), 1u);
    EXPECT_EQ(hooks.displayMs[0], 3000);
    EXPECT_EQ(hooks.texts[0], u"Error: Sample rate mismatch. If you're getting no audio, please set HC5000 hardware "
                              u"preset \"Audio Fs Sel\" to AUTO");
}

TEST_F(AudioStreamTest, BufferSizesAreClampedTo64Through1024)
{
    struct Case {
        int asked;
        int opened;
    } cases[] = {{16, 64}, {64, 64}, {333, 333}, {1024, 1024}, {4096, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, c.asked, "nuviotest", 0, 0, false));
        EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), c.opened);
    }
}

// The device holds the chosen buffer in all, as two periods: the render comes once per period with
// half the buffer, so a sound waits behind one buffer at most, not two.
TEST_F(AudioStreamTest, TheRenderComesOncePerHalfBuffer)
{
    for (int frames : {64, 256, 1024}) {
        SCOPED_TRACE(frames);
        g_maxFrames.store(0);
        g_calls.store(0);
        ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, frames, "nuviotest", 0, 0, true));
        ASSERT_TRUE(WaitForCalls(8));
        EXPECT_EQ(g_maxFrames.load(), frames / 2);
        EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), frames);
    }
}

TEST_F(AudioStreamTest, RunningTimeStartsAtTheFirstCallback)
{
    EXPECT_EQ(CAudioStream::GetRunningTimeMs(), 0);
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, "nuviotest", 0, 0, false));
    usleep(20000);
    EXPECT_EQ(CAudioStream::GetRunningTimeMs(), 0);
    int64_t opened = AudioClockMs();
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, "nuviotest", 0, 0, true));
    g_sleepUs.store(5000);
    ASSERT_TRUE(WaitForCalls(1));
    ASSERT_TRUE(WaitForCalls(g_calls.load() + 10));
    int32_t running = CAudioStream::GetRunningTimeMs();
    EXPECT_GE(running, 40);
    EXPECT_LE(running, AudioClockMs() - opened);
    EXPECT_GE(CAudioStream::GetLatestCallbackTick(), opened);
    CAudioStream::Close();
    EXPECT_EQ(CAudioStream::GetRunningTimeMs(), 0);
}

TEST_F(AudioStreamTest, SlowCallbackLightsTheDropoutIndicator)
{
    CCountingIndicator indicator;
    CAudioStream::SetDropoutIndicator(&indicator);
    // 12 ms of a 512-frame buffer (11.6 ms at 44100 Hz) is beyond half of it.
    g_sleepUs.store(12000);
    uint32_t before = CAudioStream::GetDropoutCount();
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 512, "nuviotest", 0, 0, true));
    ASSERT_TRUE(WaitForCalls(3));
    CAudioStream::Close();
    CAudioStream::SetDropoutIndicator(nullptr);
    EXPECT_GE(indicator.count.load(), 2);
    EXPECT_GE(CAudioStream::GetDropoutCount() - before, 2u);
}

// Each callback renders half the buffer (one of the device's two periods): one that takes 3.5 ms of
// the 5.8 ms it has before a 512-frame buffer runs dry is in time, though it took more than half of
// its own period.
TEST_F(AudioStreamTest, ACallbackWithinHalfTheBufferIsNotADropout)
{
    CCountingIndicator indicator;
    CAudioStream::SetDropoutIndicator(&indicator);
    g_sleepUs.store(3500);
    uint32_t before = CAudioStream::GetDropoutCount();
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 512, "nuviotest", 0, 0, true));
    const int first = g_calls.load();
    ASSERT_TRUE(WaitForCalls(first + 10));
    CAudioStream::Close();
    CAudioStream::SetDropoutIndicator(nullptr);
    const int calls = g_calls.load() - first;
    // A loaded machine may stretch a few of them; most are in time.
    EXPECT_LT(2 * static_cast<int>(CAudioStream::GetDropoutCount() - before), calls);
    EXPECT_LT(2 * indicator.count.load(), calls);
}

TEST_F(AudioStreamTest, OpeningAnotherDeviceClosesTheFirstWithItsFade)
{
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 64, "nuviotest", 0, 0, true));
    ASSERT_TRUE(WaitForCalls(80));
    ASSERT_TRUE(CAudioStream::Open(&Render, CAudioStream::kHostApiDefault, 256, nullptr, 0x154e, 0x500b, true));
    int calls = g_calls.load();
    ASSERT_TRUE(WaitForCalls(calls + 3));
    CAudioStream::Close();
    std::vector<float> first = ReadRaw("nuviotest");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), 0.0f);  // ended in silence after its fade-out
    EXPECT_FALSE(ReadRaw("nuviousb").empty());
}

// The captured output of a +6 dBFS sine through the limiter, measured by sox: never above full scale.
TEST_F(AudioStreamTest, LimitedSinePeaksAtFullScaleBySox)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    CLimiter limiter;
    g_limiter = &limiter;
    g_phase = 0.0;
    g_sine.store(true);
    g_sleepUs.store(200);
    ASSERT_TRUE(CAudioStream::OpenDefaultDevice(&Render));
    ASSERT_TRUE(WaitForCalls(40));
    CAudioStream::Close();
    g_limiter = nullptr;
    EXPECT_GT(limiter.GetLimitedBlocks(), 0u);

    std::string command =
        "sox -t raw -e floating-point -b 32 -c 2 -r 44100 '" + g_dir + "/default.raw' -n remix 1 stats 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    double peakDb = 100.0;
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "Pk lev dB %lf", &peakDb);
    pclose(pipe);
    EXPECT_LE(peakDb, 0.0);
    EXPECT_GT(peakDb, -0.1);

    // Hard-limited, each period of the steady part is close to a full-scale sine (-3 dB RMS), never a
    // square wave (0 dB). The fades, the silence the device is primed with and any silence a late
    // callback leaves do not reach full scale, so they are left out. One period is 100 frames.
    std::vector<float> samples = ReadRaw("default");
    std::vector<double> periodRmsDb;
    for (size_t start = 0; start + 200 <= samples.size(); start += 200) {
        double sum = 0.0;
        float peak = 0.0f;
        for (size_t i = start; i < start + 200; i += 2) {
            sum += double(samples[i]) * samples[i];
            peak = std::max(peak, std::fabs(samples[i]));
        }
        if (peak >= 0.99f)
            periodRmsDb.push_back(10.0 * std::log10(sum / 100.0));
    }
    ASSERT_GE(periodRmsDb.size(), 10u);
    std::sort(periodRmsDb.begin(), periodRmsDb.end());
    double median = periodRmsDb[periodRmsDb.size() / 2];
    EXPECT_GT(median, -3.5);
    EXPECT_LT(median, -2.0);
}
