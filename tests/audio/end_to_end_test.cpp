// From song files to the sound card: two songs made by sox (one a WAV, one encoded to MP3 by lame) are loaded onto decks 1 and 2 through the
// deck manager, started with kPlay on the user-input bus (the decks' playback controls), handed to the mix graph by the deck engine
// provider and played by the real PortAudio stream onto an ALSA "file" device this test defines (over
// "null", so no sound card is needed). The captured master must hold both tones at the gains the
// upfaders and the crossfader give, and play on without a gap or a phase jump for 10 s.

#include "tests/support/null_mixer_host.h"
#include "tests/support/null_hooks.h"
#include "tests/support/player_host.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"
#include "audio/crossfader.h"
#include "audio/deck_engine_provider.h"
#include "audio/ducking_fader.h"
#include "audio/fader.h"
#include "audio/mix_graph.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "controls/controls_factory.h"
#include "deck/deck.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/sample_player.h"
#include "deck/scratch_dyn_buffer.h"
#include "formats/mp3_info.h"
#include "formats/wave_info.h"
#include "tests/audio/tone_decks.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/raw_capture.h"
#include "tests/support/scoped_temp.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;
constexpr double kSongLevel = 0.25;  // -12 dB: both decks together stay clear of the limiter
constexpr int kBufferFrames = 512;
// The device holds the buffer as two periods; each callback renders one.
constexpr int kCallbackFrames = kBufferFrames / 2;

// Writes stdin to a file no faster than real time. The ALSA "null" device takes audio as fast as it
// comes; piping the "file" plugin's copy through this makes the stream block like a sound card.
const char kPacer[] = R"(import sys, time
out = open(sys.argv[1], 'wb')
rate = float(sys.argv[2])
start = time.monotonic()
total = 0
while True:
    data = sys.stdin.buffer.read1(16384)
    if not data:
        break
    out.write(data)
    total += len(data)
    ahead = total / rate - (time.monotonic() - start)
    if ahead > 0.02:
        time.sleep(ahead - 0.02)
out.close()
)";

// "nuvioctl" stands for a controller's interface (the 4 channels its graph uses), "default" for the computer's own
// output (2 channels); both write what they play, in real time, to raw float files. Their inputs are
// silent: ALSA's "null" capture hands out whatever its buffer held, which the aux strip would mix in.
void WriteAlsaConfiguration(const std::string& dir)
{
    std::string pacer = dir + "/pacer.py";
    FILE* script = std::fopen(pacer.c_str(), "w");
    ASSERT_NE(script, nullptr);
    std::fputs(kPacer, script);
    std::fclose(script);
    std::string conf = dir + "/asound.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (auto [name, channels] : {std::pair{"default", 2}, std::pair{"nuvioctl", CNativeMixer::kUsedOutputs}})
        std::fprintf(f,
                     "pcm.%s { type asym\n"
                     "  capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile \"/dev/zero\"\n"
                     "    format \"raw\" }\n"
                     "  playback.pcm { type file slave.pcm { type null } format \"raw\"\n"
                     "    file \"|/usr/bin/python3 %s %s/%s.raw %d\" } }\n",
                     name, pacer.c_str(), dir.c_str(), name, channels * 4 * 44100);
    std::fclose(f);
    // ALSA reloads its configuration when the file's time changes; make sure it does.
    struct timespec times[2] = {{1000000001, 0}, {1000000001, 0}};
    utimensat(AT_FDCWD, conf.c_str(), times, 0);
}

// Reads a capture once the pacer has stopped writing it.
std::vector<float> ReadRaw(const std::string& path)
{
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uintmax_t now = std::filesystem::file_size(path, error);
        if (!error && now == size)
            break;
        size = now;
    }
    return nuvio_test::ReadRawFloats(path);
}

// One channel of an interleaved capture.
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

// A least-squares fit of two steady sines (and an offset) to x[first, first + n): their amplitudes and
// the RMS of what the fit leaves. A gap, a click or a phase jump inside the window leaves a residue.
struct ToneFit {
    double amplitudeA = 0.0;
    double amplitudeB = 0.0;
    double phaseA = 0.0;  // against a sine running since frame 0
    double phaseB = 0.0;
    double residualRms = 0.0;
    double signalRms = 0.0;
};

ToneFit FitTones(const std::vector<float>& x, size_t first, size_t n)
{
    constexpr int k = 5;
    double normal[k][k + 1] = {};
    auto basis = [](size_t i, double* b) {
        double t = static_cast<double>(i) / kRate;
        b[0] = std::cos(2.0 * M_PI * kToneA * t);
        b[1] = std::sin(2.0 * M_PI * kToneA * t);
        b[2] = std::cos(2.0 * M_PI * kToneB * t);
        b[3] = std::sin(2.0 * M_PI * kToneB * t);
        b[4] = 1.0;
    };
    double b[k];
    for (size_t i = first; i < first + n; ++i) {
        basis(i, b);
        for (int r = 0; r < k; ++r) {
            for (int c = 0; c < k; ++c)
                normal[r][c] += b[r] * b[c];
            normal[r][k] += b[r] * x[i];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < k; ++col) {
        int pivot = col;
        for (int r = col + 1; r < k; ++r)
            if (std::fabs(normal[r][col]) > std::fabs(normal[pivot][col]))
                pivot = r;
        std::swap(normal[col], normal[pivot]);
        for (int r = col + 1; r < k; ++r) {
            double f = normal[r][col] / normal[col][col];
            for (int c = col; c <= k; ++c)
                normal[r][c] -= f * normal[col][c];
        }
    }
    double coef[k];
    for (int r = k - 1; r >= 0; --r) {
        double s = normal[r][k];
        for (int c = r + 1; c < k; ++c)
            s -= normal[r][c] * coef[c];
        coef[r] = s / normal[r][r];
    }
    ToneFit fit;
    fit.amplitudeA = std::hypot(coef[0], coef[1]);
    fit.amplitudeB = std::hypot(coef[2], coef[3]);
    fit.phaseA = std::atan2(coef[1], coef[0]);
    fit.phaseB = std::atan2(coef[3], coef[2]);
    double residual = 0.0;
    double signal = 0.0;
    for (size_t i = first; i < first + n; ++i) {
        basis(i, b);
        double model = 0.0;
        for (int c = 0; c < k; ++c)
            model += coef[c] * b[c];
        residual += (x[i] - model) * (x[i] - model);
        signal += static_cast<double>(x[i]) * x[i];
    }
    fit.residualRms = std::sqrt(residual / static_cast<double>(n));
    fit.signalRms = std::sqrt(signal / static_cast<double>(n));
    return fit;
}

// The longest run of consecutive exact zeros in x[first, end).
size_t LongestZeroRun(const std::vector<float>& x, size_t first, size_t end)
{
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = first; i < end; ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class CTestMixerHost : public nuvio_test::CNullMixerHost {
public:
    void PostAfter(int, int, intptr_t, void*) override { ++posts; }
    int posts = 0;
};

const AudioControllerRow kRows[] = {
    {kTyphoonMode, 0, 0, u"TYPHOON DJ-Controller", CAudioStream::kHostApiDefault, "nuvioctl", 2, true, true, false,
     true},
};

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.IsValid());
        dir = temp.Path().string();
        WriteAlsaConfiguration(dir);
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", dir + "/asound.conf");
        nuvio_test::CreateBusSingletons();
        SetDeckHooks(&hooks);
        // The decks' transport and pitch controls answer kPlay.
        SetDeckControllerFactory(&controls);
        gDeckManager = new CDeckManager(kDefaultDecks);
        provider = std::make_unique<CDeckEngineProvider>(gDeckManager);
        SetAudioDeckProvider(provider.get());
    }
    void TearDown() override
    {
        player.reset();
        mixer.reset();
        CAudioStream::Close();
        SetAudioDeckProvider(nullptr);
        provider.reset();
        delete gDeckManager;
        gDeckManager = nullptr;
        SetDeckControllerFactory(nullptr);
        for (CSongInfo* song : songs)
            song->Release();
        SetDeckHooks(nullptr);
        nuvio_test::DeleteBusSingletons();
        alsa.reset();
    }

    // A mono 16-bit WAV song of a steady sine made by sox.
    CSongInfo* ToneSong(const std::string& name, double frequency, double seconds)
    {
        // An ".mp3" song is encoded by lame from the same tone.
        const bool mp3 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0;
        std::string path = dir + "/" + name;
        std::string wave = mp3 ? path + ".wav" : path;
        char arguments[512];
        std::snprintf(arguments, sizeof arguments,
                      "sox -n -r 44100 -c 1 -b 16 %s synth %.1f sine %.1f vol %.3f >/dev/null 2>&1", wave.c_str(),
                      seconds, frequency, kSongLevel);
        EXPECT_EQ(std::system(arguments), 0);
        if (mp3) {
            std::snprintf(arguments, sizeof arguments, "lame --quiet -b 192 %s %s", wave.c_str(), path.c_str());
            EXPECT_EQ(std::system(arguments), 0) << "lame is needed";
        }
        std::u16string wide(path.begin(), path.end());
        CSongInfo* song = mp3 ? static_cast<CSongInfo*>(new CMp3Info(0, wide.c_str(), false))
                              : static_cast<CSongInfo*>(new CWaveInfo(0, wide.c_str(), false));
        song->AddRef();
        songs.push_back(song);
        return song;
    }

    // Waits until the deck's cache holds its first `seconds` (the reader works on its own thread).
    bool WaitForAudio(int deck, double seconds)
    {
        CScratchDynBuffer* cache = gDeckManager->GetDeck(deck)->GetBlockCache();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int32_t fpb = cache->GetFramesPerBlock();
            bool all = fpb > 0;
            for (int32_t f = 0; all && f < int32_t(seconds * kRate); f += fpb / 2)
                all = cache->IsPresent(f / fpb);
            if (all)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The gain the deck's channel strip and the master give a deck's audio (the nodes' targets).
    double ChannelGain(int deck)
    {
        CMixGraph& graph = mixer->GetGraph();
        const CMixGraph::Channel& channel = graph.GetChannel(deck);
        double gain = channel.trim->GetTargetGain() * channel.lineFader->GetTargetGain() *
                      channel.crossfaderGain->GetTargetGain() * graph.GetMasterGain()->GetTargetGain();
        if (channel.headroom)
            gain *= channel.headroom->GetTargetGain();
        return gain;
    }

    nuvio_test::ScopedTempFolder temp{"nuvio-e2e"};
    std::string dir;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    CNullDeckHooks hooks;
    CControlsFactory controls;
    std::unique_ptr<CDeckEngineProvider> provider;
    CTestMixerHost host;
    nuvio_test::CRecordingPlayerHost playerHost{true};
    std::unique_ptr<CNativeMixer> mixer;
    std::unique_ptr<CStandalonePlayer> player;
    std::vector<CSongInfo*> songs;
};

}  // namespace

TEST_F(EndToEndTest, TwoDecksPlayThroughTheMixGraphAtTheirFaderGainsWithoutDropouts)
{
    CSongInfo* a = ToneSong("a.wav", kToneA, 14.0);
    CSongInfo* b = ToneSong("b.mp3", kToneB, 14.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, a, nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, b, nullptr, false, nullptr, false));

    mixer = std::make_unique<CNativeMixer>(host);
    mixer->SetControllerTable(kRows, 1);
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    ASSERT_TRUE(CAudioStream::IsOpen());
    ASSERT_EQ(CAudioStream::GetFramesPerBuffer(), kBufferFrames);
    DeliverQueuedMessages();
    // The graph wakes the decks' readers, which fill the caches.
    ASSERT_TRUE(WaitForAudio(0, 1.0));
    ASSERT_TRUE(WaitForAudio(1, 1.0));

    // Phase 1: both upfaders open, the crossfader in the middle.
    SendUserIOFloat(kUpfader, 0, 1.0f, kDefaultDecks, false);
    SendUserIOFloat(kUpfader, 1, 1.0f, kDefaultDecks, false);
    SendUserIOFloat(kCrossfader, -1, 0.5f, kDefaultDecks, false);
    const double phase1[2] = {ChannelGain(0), ChannelGain(1)};
    ASSERT_GT(phase1[0], 0.1);
    ASSERT_GT(phase1[1], 0.1);
    EXPECT_TRUE(SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false));
    EXPECT_TRUE(SendUserIOInt(kPlay, 1, 1, kDefaultDecks, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));

    // Phase 2: deck 1's upfader at a half, the crossfader most of the way to deck 2's side.
    const uint64_t switchCallback = mixer->GetRender().GetCallbackCount();
    SendUserIOFloat(kUpfader, 0, 0.5f, kDefaultDecks, false);
    SendUserIOFloat(kCrossfader, -1, 0.8f, kDefaultDecks, false);
    const double phase2[2] = {ChannelGain(0), ChannelGain(1)};
    EXPECT_LT(phase2[0], 0.8 * phase1[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    const uint64_t endCallback = mixer->GetRender().GetCallbackCount();
    const double playedA = gDeckManager->GetDeckDecoder(0)->GetPlayPosition();
    mixer->CloseAudioStream();

    // The stream kept up with real time and the decks advanced with it.
    EXPECT_GT(static_cast<double>(endCallback) * kCallbackFrames / kRate, 10.0);
    EXPECT_GT(playedA, 10.0);

    std::vector<float> raw = ReadRaw(dir + "/nuvioctl.raw");
    std::vector<float> left = Channel(raw, CNativeMixer::kUsedOutputs, 0);
    std::vector<float> right = Channel(raw, CNativeMixer::kUsedOutputs, 1);
    ASSERT_GT(left.size(), static_cast<size_t>(10.8 * kRate));

    // The decks start where the master first carries sound; their start ramps are over 0.5 s later.
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f)
        ++start;
    const size_t settled = start + static_cast<size_t>(0.5 * kRate);
    const size_t switchFrame = static_cast<size_t>(switchCallback) * kCallbackFrames;
    ASSERT_GT(switchFrame, settled + static_cast<size_t>(kRate));
    // The stream ends in its fade-out; stop well before.
    const size_t end =
        std::min(left.size(), static_cast<size_t>(endCallback) * kCallbackFrames) - static_cast<size_t>(0.3 * kRate);
    ASSERT_GT(end, settled + static_cast<size_t>(10.0 * kRate)) << "less than 10 s of playback captured";

    // Both channels carry the same mono songs.
    for (size_t i = settled; i < end; i += 997)
        ASSERT_NEAR(left[i], right[i], 1e-6f) << "frame " << i;

    // Windows of 1024 frames overlapping by half, so every frame lies in two windows. The ones near the
    // fader move hold the gain ramps and are left out.
    const size_t window = 1024;
    const size_t guard = static_cast<size_t>(0.5 * kRate);
    struct Series {
        std::vector<double> amplitude[2];
        std::vector<double> phase[2];
    } series[2];
    double worstResidue = 0.0;
    size_t worstAt = 0;
    for (size_t first = settled; first + window <= end; first += window / 2) {
        if (first + window + guard > switchFrame && first < switchFrame + guard)
            continue;
        ToneFit fit = FitTones(left, first, window);
        double residue = fit.residualRms / fit.signalRms;
        if (residue > worstResidue) {
            worstResidue = residue;
            worstAt = first;
        }
        Series& s = series[first < switchFrame ? 0 : 1];
        s.amplitude[0].push_back(fit.amplitudeA);
        s.amplitude[1].push_back(fit.amplitudeB);
        s.phase[0].push_back(fit.phaseA);
        s.phase[1].push_back(fit.phaseB);
    }
    // A silent stretch, a click or a burst of noise leaves part of a window unexplained by the two tones.
    EXPECT_LT(worstResidue, 0.01) << "gap near " << static_cast<double>(worstAt) / kRate << " s";
    EXPECT_LT(LongestZeroRun(left, settled, end), 4u);

    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double* gains[2] = {phase1, phase2};
    double level[2][2];
    for (int phase = 0; phase < 2; ++phase) {
        for (int deck = 0; deck < 2; ++deck) {
            SCOPED_TRACE(testing::Message() << "phase " << phase + 1 << ", deck " << deck + 1);
            const std::vector<double>& amplitude = series[phase].amplitude[deck];
            ASSERT_GT(amplitude.size(), 100u);
            // Each tone at its deck's gains (the decoder's own filters take a few per cent).
            level[phase][deck] = median(amplitude);
            double want = kSongLevel * gains[phase][deck];
            EXPECT_NEAR(level[phase][deck], want, 0.08 * want);
            // Continuous phase: a lost or repeated block of 32 frames turns either tone by more than
            // 1.7 rad, a lost device buffer by more than 0.6 rad. The loud tones are checked.
            if (want < 0.1)
                continue;
            std::vector<double> phases = series[phase].phase[deck];
            for (size_t i = 1; i < phases.size(); ++i)
                phases[i] = phases[i - 1] + std::remainder(phases[i] - phases[i - 1], 2.0 * M_PI);
            auto [lo, hi] = std::minmax_element(phases.begin(), phases.end());
            EXPECT_LT(*hi - *lo, 0.3) << "the tone's phase moved";
        }
    }
    // The fader move changed each tone by exactly what the gains say.
    for (int deck = 0; deck < 2; ++deck)
        EXPECT_NEAR(level[1][deck] / level[0][deck], phase2[deck] / phase1[deck], 0.05 * phase2[deck] / phase1[deck])
            << "deck " << deck + 1;
}

TEST_F(EndToEndTest, StandalonePlayerPlaysTheFirstDeckOnTheComputerOutput)
{
    CSongInfo* a = ToneSong("a.wav", kToneA, 4.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, a, nullptr, false, nullptr, false));
    player = std::make_unique<CStandalonePlayer>(gDeckManager->GetDeckDecoder(0), playerHost);
    player->SetGain(1.0f);
    player->Start();
    ASSERT_TRUE(player->IsRunning());
    ASSERT_FALSE(player->IsOnTimerDevice());
    ASSERT_TRUE(WaitForAudio(0, 1.0));
    EXPECT_TRUE(SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    player->Stop();

    std::vector<float> left = Channel(ReadRaw(dir + "/default.raw"), 2, 0);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f)
        ++start;
    ASSERT_GT(left.size(), start + static_cast<size_t>(0.5 * kRate) + 8192);
    std::vector<float> settled(left.begin() + static_cast<long>(start + 0.3 * kRate),
                               left.begin() + static_cast<long>(start + 0.3 * kRate) + 8192);
    EXPECT_GT(nuvio_test::ToneAmplitude(settled, kToneA), 0.3 * kSongLevel);
    EXPECT_LT(nuvio_test::ToneAmplitude(settled, kToneB), 0.01 * kSongLevel);
    // Without the mix graph in between, the deck's audio is a clean, continuous sine.
    const size_t from = start + static_cast<size_t>(0.3 * kRate);
    for (size_t first = from; first + 1024 <= from + static_cast<size_t>(0.5 * kRate); first += 512) {
        ToneFit fit = FitTones(left, first, 1024);
        ASSERT_LT(fit.residualRms, 0.01 * fit.signalRms) << "at " << static_cast<double>(first) / kRate << " s";
    }
}

TEST_F(EndToEndTest, ASampleSlotPlaysIntoTheCapturedMaster)
{
    CSamplePlayerManager samples;
    samples.Start();
    SetAudioDeckProvider(nullptr);
    provider = std::make_unique<CDeckEngineProvider>(gDeckManager, &samples);
    SetAudioDeckProvider(provider.get());
    CSongInfo* tone = ToneSong("sample.wav", kToneB, 4.0);
    ASSERT_EQ(samples.GetSlot(0)->LoadSong(tone), 0);

    mixer = std::make_unique<CNativeMixer>(host);
    mixer->SetControllerTable(kRows, 1);
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    ASSERT_TRUE(CAudioStream::IsOpen());
    DeliverQueuedMessages();
    // The graph wakes the slot's reader. Its whole look-ahead is read before the trigger, so that a
    // slow sanitizer build on a busy machine judges the chain, not how far the reader got ahead.
    CScratchDynBuffer* cache = samples.GetSlot(0)->GetCache();
    auto allPresent = [cache] {
        if (cache->GetFramesPerBlock() <= 0 || cache->GetBlockCount() <= 0)
            return false;
        for (int32_t block = 0; block < std::min(cache->GetBlockCount(), cache->GetLookAhead()); ++block)
            if (!cache->IsPresent(block))
                return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!allPresent() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(allPresent());
    samples.Trigger(false, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    mixer->CloseAudioStream();
    SetAudioDeckProvider(nullptr);

    std::vector<float> left = Channel(ReadRaw(dir + "/nuvioctl.raw"), CNativeMixer::kUsedOutputs, 0);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f)
        ++start;
    ASSERT_GT(left.size(), start + static_cast<size_t>(0.8 * kRate));
    // The slot's tone, steady and alone, through the sample player's chain and the master.
    std::vector<float> settled(left.begin() + static_cast<long>(start + 0.1 * kRate),
                               left.begin() + static_cast<long>(start + 0.1 * kRate) + 8192);
    EXPECT_GT(nuvio_test::ToneAmplitude(settled, kToneB), 0.2 * kSongLevel);
    EXPECT_LT(nuvio_test::ToneAmplitude(settled, kToneA), 0.01 * kSongLevel);
    const size_t from = start + static_cast<size_t>(0.1 * kRate);
    for (size_t first = from; first + 1024 <= from + static_cast<size_t>(0.5 * kRate); first += 512) {
        ToneFit fit = FitTones(left, first, 1024);
        ASSERT_LT(fit.residualRms, 0.01 * fit.signalRms) << "at " << static_cast<double>(first) / kRate << " s";
    }
    provider.reset();
}
