// The native mixer and the stand-alone player over real PortAudio streams on ALSA devices that this
// test defines in its own ALSA configuration ("file" plugins over "null", so no sound card is needed):
// connecting to a controller's interface, retrying a failed connect and handing the output to the
// stand-alone player, restarting after repeated device loss with back-off, the player's fall-back to
// the timer-driven device, and the mixer's user-input events and outputs.

#include "tests/support/null_mixer_host.h"
#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"
#include "audio/crossfader.h"
#include "audio/ducking_fader.h"
#include "audio/fader.h"
#include "audio/housekeeping_thread.h"
#include "audio/native_mixer.h"
#include "audio/record_send.h"
#include "audio/recording_manager.h"
#include "audio/send.h"
#include "audio/sources.h"
#include <functional>
#include "audio/standalone_player.h"
#include "tests/audio/recording_audio_hooks.h"
#include "test_blocks.h"
#include "tests/audio/tone_decks.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/raw_capture.h"
#include "tests/support/scoped_temp.h"

namespace {

std::string g_dir;

// "default" stands for the computer's output (it can be made to fail, with every other device), "nuvioctl" for a controller's
// interface and "nuvionull" for one whose output is dropped.
void WriteAlsaConfiguration(bool defaultWorks)
{
    std::string conf = g_dir + "/asound.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (defaultWorks)
        std::fprintf(f,
                     "pcm.default { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" "
                     "infile \"/dev/zero\" format \"raw\" }\n"
                     "  playback.pcm { type file slave.pcm { type null } file \"%s/default.raw\" format \"raw\" } }\n",
                     g_dir.c_str());
    else
        std::fprintf(f, "pcm.default { type hw card 99 }\n");
    // Without a working default the machine has no output at all, as on a computer without sound.
    if (defaultWorks)
        std::fprintf(f,
                     "pcm.nuvioctl { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" "
                     "infile \"/dev/zero\" format \"raw\" }\n"
                     "  playback.pcm { type file slave.pcm { type null } file \"%s/nuvioctl.raw\" format \"raw\" } }\n"
                     "pcm.nuvionull { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" "
                     "infile \"/dev/zero\" format \"raw\" } playback.pcm { type null } }\n",
                     g_dir.c_str());
    std::fclose(f);
    // ALSA reloads its configuration when the file's time changes; make sure it does.
    static int generation = 0;
    struct timespec times[2] = {{1000000000 + ++generation, 0}, {1000000000 + generation, 0}};
    utimensat(AT_FDCWD, conf.c_str(), times, 0);
}

class CDeviceEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_folder = std::make_unique<nuvio_test::ScopedTempFolder>("nuvio-mixer");
        ASSERT_TRUE(m_folder->IsValid());
        g_dir = m_folder->Path().string();
        WriteAlsaConfiguration(true);
        m_env = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", g_dir + "/asound.conf");
    }
    void TearDown() override
    {
        m_env.reset();
        m_folder.reset();
    }

private:
    std::unique_ptr<nuvio_test::ScopedTempFolder> m_folder;
    std::unique_ptr<nuvio_test::ScopedEnv> m_env;
};

[[maybe_unused]] testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new CDeviceEnvironment);

constexpr double kTone = 93 * 44100.0 / 4096.0;

// Records the delayed posts instead of arming timers; the test delivers them itself.
struct DelayedPost {
    int delayMs;
    int message;
    intptr_t value;
    void* sender;
};

class CTestMixerHost : public nuvio_test::CNullMixerHost {
public:
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        posts.push_back({delayMs, message, value, sender});
    }
    void ShowMasterLevelMeter(const MasterLevelMeterChoice& c) override { meter = c; }
    // The aux routing menu, when a test gives it a ticked item (kind 0 is the aux).
    bool HasRoutingMenu(int kind) override { return kind == 0 && !auxRouting.empty(); }
    bool IsRoutingItemTicked(int kind, const char16_t* item) override { return kind == 0 && auxRouting == item; }
    std::vector<DelayedPost> posts;
    MasterLevelMeterChoice meter;
    std::u16string auxRouting;
};

class CTestPlayerHost : public IStandalonePlayerHost {
public:
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        posts.push_back({delayMs, message, value, sender});
    }
    bool IsAutoPlayActive(int) override { return autoPlay; }
    void SetAutoPlay(int, bool on) override { autoPlay = on; }
    void EndJogScratch(int) override { ++jogScratchEnds; }
    void EndScratch(int) override { ++scratchEnds; }
    void ResetPlatter(int) override { ++platterResets; }
    std::vector<DelayedPost> posts;
    bool autoPlay = false;
    int jogScratchEnds = 0;
    int scratchEnds = 0;
    int platterResets = 0;
};

// What the application object does with the mixer's and the player's messages.
class CAppStandIn : public CMessageReceiver {
public:
    explicit CAppStandIn(CNativeMixer* mixer) : m_mixer(mixer)
    {
        RegisterForAppMessage(kRevertToDisconnectedMode, this);
        RegisterForAppMessage(kShowSoundCardError, this);
    }
    ~CAppStandIn() override
    {
        UnregisterFromAppMessage(kRevertToDisconnectedMode, this);
        UnregisterFromAppMessage(kShowSoundCardError, this);
    }
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kRevertToDisconnectedMode) {
            revertText = reinterpret_cast<const char16_t*>(value);
            m_mixer->CloseAudioStream();
            SendAppMessage(kDisconnectedMode, 1, nullptr);
        } else {
            soundCardErrors.push_back(static_cast<int>(value));
        }
        return true;
    }
    std::u16string revertText;
    std::vector<int> soundCardErrors;

private:
    CNativeMixer* m_mixer;
};

const AudioControllerRow kRows[] = {
    // A 2-deck controller with an aux input whose interface is "nuvioctl".
    {kTyphoonMode, 0, 0, u"TYPHOON DJ-Controller", CAudioStream::kHostApiDefault, "nuvioctl", 2, true, true, false,
     true},
    // An interface that never opens.
    {kVCI100MK2Mode, 0, 0, u"VCI-100MKII", CAudioStream::kHostApiDefault, "no such device", 4, true, false, true, true},
    // A 4-deck controller whose output is dropped.
    {kReloopTM4Mode, 0, 0, u"Terminal Mix 4", CAudioStream::kHostApiDefault, "nuvionull", 4, true, false, false, true},
    // A row that names no device at all: nothing may be opened for it.
    {kDDJErgoMode, 0, 0, u"PIONEER DDJ-ERGO", CAudioStream::kHostApiDefault, "", 2, true, false, false, true},
};

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    for (int i = 0; i < ms && !done(); ++i)
        usleep(1000);
    return done();
}

class NativeMixerTest : public testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        WriteAlsaConfiguration(true);
        decks.Load(0, kTone, 0.4f);
        decks.Load(1, 2 * kTone, 0.3f);
        SetAudioDeckProvider(&decks);
        mixer = std::make_unique<CNativeMixer>(host);
        mixer->SetControllerTable(kRows, 4);
        player = std::make_unique<CStandalonePlayer>(&decks.decks[0].decoder, playerHost);
        mixer->SetStandalonePlayer(player.get());
        app = std::make_unique<CAppStandIn>(mixer.get());
    }
    void TearDown() override
    {
        app.reset();
        player.reset();
        mixer.reset();
        CAudioStream::Close();
        SetAudioDeckProvider(nullptr);
        nuvio_test::DeleteBusSingletons();
    }
    uint64_t Callbacks() { return mixer->GetRender().GetCallbackCount(); }
    bool WaitForCallbacks(uint64_t more)
    {
        uint64_t target = Callbacks() + more;
        return WaitFor([&] { return Callbacks() >= target; });
    }
    // Delivers the delayed posts the mixer asked for, as their timers would.
    void DeliverPosts(std::vector<DelayedPost>& posts)
    {
        std::vector<DelayedPost> due;
        due.swap(posts);
        for (const DelayedPost& p : due)
            PostAppMessage(p.message, p.value, p.sender);
        gMessageDispatcher->DeliverPosted();
    }

    nuvio_test::ToneDeckProvider decks;
    CTestMixerHost host;
    CTestPlayerHost playerHost;
    std::unique_ptr<CNativeMixer> mixer;
    std::unique_ptr<CStandalonePlayer> player;
    std::unique_ptr<CAppStandIn> app;
};

}  // namespace

TEST_F(NativeMixerTest, RecordTapsTakeTheRecordersDepthAndShowTheRecordedSourceOnMicLevel)
{
    nuvio_test::CRecordingAudioHooks hooks;
    mixer->BuildMixGraph(true);
    CRecordSend* tap = mixer->GetGraph().GetRecordTap();
    ASSERT_NE(tap, nullptr);
    CRecordingManager recorder(nullptr);
    recorder.SetSource(1, 0);
    mixer->SetRecordingManager(&recorder);
    EXPECT_EQ(hooks.micLevelMeter, tap->GetGainFader()) << "the tap of the recorded source shows";
    // The recorder takes only blocks of its own depth: it meters them when it takes them.
    auto taken = [&] {
        std::vector<float> block = ConstantBlock(64, 0.25f, -0.25f);
        tap->Process(block.data(), 64);
        float level = 0.0f;
        return recorder.GetLevels(true, &level, nullptr, nullptr) && level > 0.0f;
    };
    EXPECT_TRUE(taken());
    recorder.SetSource(2, 0);
    EXPECT_FALSE(taken()) << "the tap still pushes 16-bit";
    mixer->UpdateRecordTaps();
    EXPECT_TRUE(taken());
    recorder.SetSource(1, 0);
    mixer->UpdateRecordTaps();
    EXPECT_TRUE(taken());

    // A channel's source shows that channel's tap; a source no tap serves shows nothing.
    recorder.SetSource(1, 3);
    mixer->UpdateRecordTaps();
    EXPECT_EQ(hooks.micLevelMeter, mixer->GetGraph().GetChannel(0).recordTap->GetGainFader());
    EXPECT_FALSE(taken());
    recorder.SetSource(1, 2);
    mixer->UpdateRecordTaps();
    EXPECT_EQ(hooks.micLevelMeter, nullptr);
    recorder.SetSource(1, 0);
    mixer->UpdateRecordTaps();
    EXPECT_EQ(hooks.micLevelMeter, tap->GetGainFader());

    mixer->SetRecordingManager(nullptr);
    EXPECT_EQ(hooks.micLevelMeter, nullptr);
}

TEST_F(NativeMixerTest, ConnectOpensTheInterfaceWithTheRowsGraphAndPlaysTheDecks)
{
    EXPECT_TRUE(CNativeMixer::IsDisconnectedMode());
    // Before any controller the computer graph plays on the player's output.
    EXPECT_TRUE(mixer->IsComputerGraph());
    player->Start();
    std::remove((g_dir + "/nuvioctl.raw").c_str());
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    EXPECT_FALSE(CNativeMixer::IsDisconnectedMode());
    // The controller's graph takes over: the player stopped and gave the computer graph back.
    EXPECT_FALSE(mixer->IsComputerGraph());
    EXPECT_FALSE(player->IsRunning());
    EXPECT_EQ(player->GetMix(), nullptr);
    ASSERT_TRUE(mixer->IsGraphBuilt());
    EXPECT_EQ(mixer->GetGraph().GetChannelCount(), 3);  // 2 decks and the aux
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 512);
    // Each callback renders half the buffer: enough of them for the 8192 frames measured below.
    ASSERT_TRUE(WaitForCallbacks(40));
    // A second mode message while connected is not taken.
    EXPECT_FALSE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    EXPECT_EQ(mixer->GetGraph().GetDeckCount(), 2);
    mixer->CloseAudioStream();

    // The master reached outputs 1 and 2 of the interface with deck A's tone.
    std::vector<float> s = nuvio_test::ReadRawFloats(g_dir + "/nuvioctl.raw");
    int channels = CNativeMixer::kUsedOutputs;
    ASSERT_GT(s.size(), static_cast<size_t>(channels) * 8192);
    // The stream ends in its fade-out and silence; measure before that.
    size_t end = s.size() / channels;
    while (end > 0 && s[(end - 1) * channels] == 0.0f)
        --end;
    ASSERT_GT(end, 4096u + 64u);
    std::vector<float> tail;
    for (size_t i = end - 64 - 4096; i < end - 64; ++i)
        tail.push_back(s[i * channels]);
    EXPECT_GT(nuvio_test::ToneAmplitude(tail, kTone), 0.01);

    // Disconnected mode replaces the controller's graph by the computer's (4 decks, no aux) and hands
    // the output to the stand-alone player, which plays it.
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    EXPECT_TRUE(CNativeMixer::IsDisconnectedMode());
    EXPECT_TRUE(mixer->IsComputerGraph());
    EXPECT_EQ(mixer->GetGraph().GetDeckCount(), 4);
    EXPECT_EQ(mixer->GetGraph().GetChannelCount(), 4);
    EXPECT_EQ(player->GetMix(), mixer.get());
    EXPECT_TRUE(player->IsRunning());
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_FALSE(SendAppMessage(kDisconnectedMode, 1, nullptr));  // already disconnected
}

// The interfaces here take any channel count (more than a channel set holds): each opens with the
// channels its model's graph uses, master and cue out and, with an aux line, its stereo input.
TEST_F(NativeMixerTest, AnInterfaceThatTakesAnyChannelCountOpensWhatTheGraphUses)
{
    struct Case {
        int mode;
        int outputs;
        int inputs;
    };
    for (const Case& c : {Case{kTyphoonMode, 4, 2}, Case{kReloopTM4Mode, 4, 0}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(SendAppMessage(c.mode, 0, nullptr));
        ASSERT_TRUE(CAudioStream::IsOpen());
        EXPECT_EQ(CAudioStream::GetOutputChannelCount(), c.outputs);
        EXPECT_EQ(CAudioStream::GetInputChannelCount(), c.inputs);
        // The graph still plays through them.
        EXPECT_TRUE(WaitForCallbacks(5));
        ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    }
}

TEST_F(NativeMixerTest, DisconnectedModeAfterDisconnectAudioStillHandsOverToTheComputer)
{
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    ASSERT_TRUE(WaitForCallbacks(5));
    // The audio is disconnected but the controller's stream and graph stay.
    ASSERT_TRUE(SendAppMessage(kDisconnectAudio, 0, nullptr));
    EXPECT_TRUE(CNativeMixer::IsDisconnectedMode());
    EXPECT_FALSE(mixer->IsComputerGraph());
    EXPECT_FALSE(SendAppMessage(kDisconnectAudio, 0, nullptr));  // already disconnected
    // Disconnected mode then closes them and the computer's output takes over.
    EXPECT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    EXPECT_TRUE(mixer->IsComputerGraph());
    EXPECT_EQ(mixer->GetGraph().GetDeckCount(), 4);
    EXPECT_EQ(player->GetMix(), mixer.get());
    EXPECT_TRUE(player->IsRunning());
    EXPECT_FALSE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    // After kDisconnectAudio the same mode message connects again.
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    ASSERT_TRUE(SendAppMessage(kDisconnectAudio, 0, nullptr));
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    EXPECT_FALSE(CNativeMixer::IsDisconnectedMode());
    EXPECT_FALSE(mixer->IsComputerGraph());
    mixer->CloseAudioStream();
}

TEST_F(NativeMixerTest, FailedConnectIsRetriedFiveTimesThenTheStandalonePlayerTakesOver)
{
    ASSERT_TRUE(SendAppMessage(kVCI100MK2Mode, 0, nullptr));
    int attempts = 1;
    while (!host.posts.empty()) {
        ASSERT_EQ(host.posts.size(), 1u);
        EXPECT_EQ(host.posts[0].delayMs, 500);
        EXPECT_EQ(host.posts[0].message, kTryStartStreaming);
        EXPECT_EQ(host.posts[0].value, kVCI100MK2Mode);
        DeliverPosts(host.posts);
        ++attempts;
        ASSERT_LE(attempts, 10);
    }
    EXPECT_EQ(attempts, 6);
    EXPECT_EQ(app->revertText, u"Error: Failed to connect audio!!");
    // The application's answer (close, then disconnected mode) starts the stand-alone player on the
    // computer's output, where deck 1 plays through its channel strip and the master of the computer
    // graph.
    EXPECT_TRUE(CNativeMixer::IsDisconnectedMode());
    EXPECT_TRUE(player->IsRunning());
    EXPECT_FALSE(player->IsOnTimerDevice());
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_EQ(CAudioStream::GetOutputChannelCount(), 2);
    EXPECT_TRUE(decks.decks[0].decoder.IsInternalMode());
    EXPECT_TRUE(playerHost.autoPlay);
    ASSERT_TRUE(mixer->IsComputerGraph());
    const CMixGraph& graph = mixer->GetGraph();
    const CMixGraph::Channel& strip = graph.GetChannel(0);
    const double gain = strip.trim->GetTargetGain() * strip.lineFader->GetTargetGain() *
                        strip.crossfaderGain->GetTargetGain() * strip.headroom->GetTargetGain() *
                        graph.GetMasterGain()->GetTargetGain();
    ASSERT_GT(gain, 0.1);
    double start = decks.decks[0].decoder.GetPlayPosition();
    ASSERT_TRUE(WaitFor([&] { return decks.decks[0].decoder.GetPlayPosition() > start + 0.2; }));
    player->Stop();
    EXPECT_FALSE(playerHost.autoPlay);  // restored
    std::vector<float> s = nuvio_test::ReadRawFloats(g_dir + "/default.raw");
    // The stream ends in its fade-out and silence; measure before that.
    size_t end = s.size() / 2;
    while (end > 0 && s[2 * (end - 1)] == 0.0f)
        --end;
    ASSERT_GT(end, 8192u + 64u);
    std::vector<float> left;
    for (size_t i = end - 64 - 4096; i < end - 64; ++i)
        left.push_back(s[2 * i]);
    EXPECT_NEAR(nuvio_test::ToneAmplitude(left, kTone), gain * nuvio_test::DeckToneAmplitude(kTone, 0.4f), 0.01);

    // A retry that arrives after the connection was given up opens nothing.
    EXPECT_FALSE(mixer->Receive(kTryStartStreaming, kVCI100MK2Mode, mixer.get()));
    EXPECT_TRUE(host.posts.empty());
}

TEST_F(NativeMixerTest, ARowThatNamesNoDeviceOpensNothing)
{
    ASSERT_TRUE(SendAppMessage(kDDJErgoMode, 0, nullptr));
    EXPECT_FALSE(CAudioStream::IsOpen());
    ASSERT_EQ(host.posts.size(), 1u);  // retried like any failed open
}

TEST_F(NativeMixerTest, RepeatedDeviceLossRestartsTheStreamWithBackOff)
{
    ASSERT_TRUE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    ASSERT_TRUE(CAudioStream::IsOpen());
    ASSERT_TRUE(WaitForCallbacks(5));

    // The first loss restarts at once.
    CNativeMixer::OnStreamFinished();
    EXPECT_TRUE(CAudioStream::IsRestartRequested());
    CNativeMixer::OnStreamFinished();  // one request per stream
    gMessageDispatcher->DeliverPosted();
    EXPECT_TRUE(host.posts.empty());
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_FALSE(CAudioStream::IsRestartRequested());
    ASSERT_TRUE(WaitForCallbacks(5));

    // Each further loss waits twice as long as the one before; the stream stays as it is meanwhile.
    for (int delay : {500, 1000, 2000}) {
        SCOPED_TRACE(delay);
        CNativeMixer::OnStreamFinished();
        gMessageDispatcher->DeliverPosted();
        ASSERT_EQ(host.posts.size(), 1u);
        EXPECT_EQ(host.posts[0].delayMs, delay);
        EXPECT_EQ(host.posts[0].message, kRestartStream);
        EXPECT_TRUE(CAudioStream::IsRestartRequested());
        DeliverPosts(host.posts);
        EXPECT_TRUE(CAudioStream::IsOpen());
        EXPECT_FALSE(CAudioStream::IsRestartRequested());
        ASSERT_TRUE(WaitForCallbacks(5));
    }
    // Restarts are refused in disconnected mode.
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    player->Stop();
    EXPECT_FALSE(mixer->RestartStream());
}

TEST_F(NativeMixerTest, StandalonePlayerFallsBackToTheTimerDeviceAndRetriesWithoutBlocking)
{
    WriteAlsaConfiguration(false);
    player->SetOpenRetryDelayForTesting(500);
    player->Start();
    EXPECT_TRUE(player->IsRunning());
    EXPECT_TRUE(player->IsOnTimerDevice());
    EXPECT_FALSE(CAudioStream::IsOpen());
    // The deck advances on the timer device.
    double start = decks.decks[0].decoder.GetPlayPosition();
    ASSERT_TRUE(WaitFor([&] { return decks.decks[0].decoder.GetPlayPosition() > start + 0.1; }));
    // Attempts 2 and 3 come later; the error shows after the third.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        ASSERT_EQ(playerHost.posts.size(), 1u);
        EXPECT_EQ(playerHost.posts[0].delayMs, 500);
        EXPECT_EQ(playerHost.posts[0].value, attempt);
        EXPECT_TRUE(app->soundCardErrors.empty());
        DeliverPosts(playerHost.posts);
    }
    EXPECT_TRUE(playerHost.posts.empty());
    EXPECT_EQ(app->soundCardErrors, std::vector<int>{1});
    EXPECT_TRUE(player->IsOnTimerDevice());
    player->Stop();
    EXPECT_EQ(app->soundCardErrors, (std::vector<int>{1, 0}));

    // With the output back, a start whose first attempt fails recovers at the second one.
    player->Start();
    ASSERT_EQ(playerHost.posts.size(), 1u);
    WriteAlsaConfiguration(true);
    DeliverPosts(playerHost.posts);
    EXPECT_FALSE(player->IsOnTimerDevice());
    EXPECT_TRUE(CAudioStream::IsOpen());
    player->Stop();
}

TEST_F(NativeMixerTest, StandalonePlayerReopensALostDeviceEveryTimeWithBackOff)
{
    player->Start();
    ASSERT_TRUE(CAudioStream::IsOpen());
    CStandalonePlayer::OnStreamFinished();
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(player->GetRestartCount(), 1);
    EXPECT_TRUE(CAudioStream::IsOpen());
    EXPECT_TRUE(playerHost.posts.empty());
    for (int delay : {500, 1000}) {
        CStandalonePlayer::OnStreamFinished();
        gMessageDispatcher->DeliverPosted();
        ASSERT_EQ(playerHost.posts.size(), 1u);
        EXPECT_EQ(playerHost.posts[0].delayMs, delay);
        DeliverPosts(playerHost.posts);
        EXPECT_TRUE(CAudioStream::IsOpen());
    }
    EXPECT_EQ(player->GetRestartCount(), 3);
    player->Stop();
}

TEST_F(NativeMixerTest, MixerEventsDriveTheGraphAndItsOutputs)
{
    ASSERT_TRUE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    mixer->CloseAudioStream();
    DeliverQueuedMessages();  // the outputs' initial values
    CMixGraph& graph = mixer->GetGraph();
    CCrossfader* xf = graph.GetMainCrossfader();

    // Master and cue gain: the control's 0.5 is unity on the nodes.
    SendUserIOFloat(kMasterGain, -1, 0.5f, 0, false);
    EXPECT_FLOAT_EQ(graph.GetMasterGain()->GetTargetGain(), 1.0f);
    SendUserIOFloat(kCueGain, -1, 0.25f, 0, false);
    EXPECT_FLOAT_EQ(graph.GetHeadphoneFader()->GetTargetGain(), 0.5f);

    // PFL: a press toggles, a release does not; an absolute message sets.
    SendUserIOInt(kDeckPFL, 2, 1, 0, false);
    SendUserIOInt(kDeckPFL, 2, 0, 0, false);
    EXPECT_TRUE(mixer->IsChannelCueOn(2));
    SendUserIOInt(kDeckPFL, 2, 1, 0, false);
    EXPECT_FALSE(mixer->IsChannelCueOn(2));
    SendUserIOInt(kDeckPFL, 2, 1, 0, true);
    SendUserIOInt(kDeckPFL, 2, 1, 0, true);
    EXPECT_TRUE(mixer->IsChannelCueOn(2));

    // Crossfader assignment: three presses go side A, side B, unassigned at full gain.
    CFader* gain = graph.GetChannel(1).crossfaderGain;
    xf->HandlePosition(0.0f);  // side B closed
    EXPECT_EQ(xf->GetFaderSide(gain), 1);
    SendUserIOInt(kCrossfaderAssign, 1, 1, 0, false);
    EXPECT_EQ(xf->GetFaderSide(gain), -1);
    EXPECT_FLOAT_EQ(gain->GetTargetGain(), 1.0f);
    SendUserIOInt(kCrossfaderAssign, 1, 1, 0, false);
    EXPECT_EQ(xf->GetFaderSide(gain), 0);
    SendUserIOInt(kCrossfaderAssign, 1, 1, 0, false);
    EXPECT_EQ(xf->GetFaderSide(gain), 1);
    EXPECT_FLOAT_EQ(gain->GetTargetGain(), 0.0f);
    // A: 1 unassigns, 0 assigns to side A. Y: 1 assigns to side B.
    SendUserIOInt(kCrossfaderAssignA, 3, 1, 0, true);
    EXPECT_EQ(xf->GetFaderSide(graph.GetChannel(3).crossfaderGain), -1);
    SendUserIOInt(kCrossfaderAssignA, 3, 0, 0, true);
    EXPECT_EQ(xf->GetFaderSide(graph.GetChannel(3).crossfaderGain), 0);
    SendUserIOInt(kCrossfaderAssignY, 3, 1, 0, true);
    EXPECT_EQ(xf->GetFaderSide(graph.GetChannel(3).crossfaderGain), 1);

    // Input thru (absolute) silences a deck's decoder input; events for decks the graph lacks are ignored.
    SendUserIOInt(kInputThru, 0, 1, 0, true);
    EXPECT_TRUE(graph.GetDecoderInput(0)->IsBypassed());
    EXPECT_FALSE(mixer->IsDeckAudible(1));  // its crossfader side is closed
    SendUserIOInt(kDeckPFL, 7, 1, 0, true);

    // Talk-over ducks every deck.
    SendUserIOInt(kTalkOver, 0, 1, 0, true);
    EXPECT_TRUE(mixer->IsTalkOver());

    // Published outputs.
    UserIO_FloatMessageData working;
    UserIO_MessageData* out = mixer->GetOutput(&working, kMasterGain, -1, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_FLOAT_EQ(out->GetFloat(), 0.5f);
    UserIO_IntMessageData intWorking;
    out = mixer->GetOutput(&intWorking, kDeckPFL, 2, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInt(), 1);
    out = mixer->GetOutput(&intWorking, kCrossfaderAssignY, 3, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInt(), 1);
    int persist = -1;
    char16_t* key = mixer->GetPersistKey(kCueGain, -1, 0, &persist);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::u16string(key), u"Audio_Cue_Gain");
    EXPECT_EQ(persist, 1);
    delete[] key;
    key = mixer->GetPersistKey(kRecordGain, -1, 0, &persist);
    EXPECT_EQ(persist, 0);
    delete[] key;
    // Levels: -35 dB and below read 0, 0 dB and above read 1.
    float last[kMaxStreamChannels] = {};
    EXPECT_FLOAT_EQ(mixer->NormaliseLevel(-17.5f, 0, last), 0.5f);
    EXPECT_FLOAT_EQ(mixer->NormaliseLevel(kPeakNothing, 0, last), 0.5f);  // no fresh reading keeps the last
    EXPECT_FLOAT_EQ(mixer->NormaliseLevel(3.0f, 1, last), 1.0f);

    // A new connect replays the stored assignments (Y only when X reads false) and, on a controller
    // that does not keep it, returns the cue gain to 0.5.
    SendUserIOInt(kCrossfaderAssignY, 1, 1, 0, true);
    SendUserIOInt(kCrossfaderAssignX, 1, 1, 0, true);
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    ASSERT_TRUE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    mixer->CloseAudioStream();
    DeliverQueuedMessages();
    CMixGraph& rebuilt = mixer->GetGraph();
    EXPECT_EQ(rebuilt.GetMainCrossfader()->GetFaderSide(rebuilt.GetChannel(1).crossfaderGain), 0);
    // Deck 4: Y (1) is replayed, then A (stored 0, "assign"), which comes last and wins.
    EXPECT_EQ(rebuilt.GetMainCrossfader()->GetFaderSide(rebuilt.GetChannel(3).crossfaderGain), 0);
    EXPECT_FLOAT_EQ(mixer->GetStoredCueGain(), 0.5f);
    EXPECT_FLOAT_EQ(rebuilt.GetHeadphoneFader()->GetTargetGain(), 1.0f);
    EXPECT_TRUE(mixer->IsChannelCueOn(2));  // the stored absolute PFL
}

// The gain a deck strip's talk-over node gives a steady signal after `frames` frames, in device-sized blocks.
float DuckedLevel(CDuckingFader* ducking, int frames)
{
    std::vector<float> block(2 * 512);
    float level = 0.0f;
    for (int done = 0; done < frames; done += 512) {
        std::fill(block.begin(), block.end(), 1.0f);
        level = ducking->Process(block.data(), 512)[2 * 511];
    }
    return level;
}

TEST_F(NativeMixerTest, TalkOverOnACrossfaderSideFollowsWhetherThatSideIsHeard)
{
    host.auxRouting = u"X-F A";
    ASSERT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
    mixer->CloseAudioStream();
    DeliverQueuedMessages();
    CMixGraph& graph = mixer->GetGraph();
    CCrossfader* xf = graph.GetMainCrossfader();
    CDuckingFader* deck1 = graph.GetChannel(0).ducking;
    ASSERT_NE(deck1, nullptr);
    const int second = CAudioStream::GetSampleRate();
    xf->HandlePosition(0.0f);  // the aux's side A fully open
    SendUserIOInt(kTalkOver, 0, 1, 0, true);
    EXPECT_NEAR(DuckedLevel(deck1, second / 10), 0.1f, 1e-4f);

    // Moving the crossfader while side A stays open keeps the decks down under the voice.
    xf->HandlePosition(0.2f);
    xf->HandlePosition(0.1f);
    EXPECT_NEAR(DuckedLevel(deck1, second), 0.1f, 1e-4f);
    // Closing side A silences the voice: the decks come back.
    xf->HandlePosition(1.0f);
    EXPECT_NEAR(DuckedLevel(deck1, second), 1.0f, 1e-4f);
    // Opening it again while talk-over is still on ducks them again.
    xf->HandlePosition(0.0f);
    EXPECT_NEAR(DuckedLevel(deck1, second / 10), 0.1f, 1e-4f);
    // Muting the voice in the routing menu releases the decks; routing it back to the open side ducks them.
    host.auxRouting = u"Mute";
    SendAppMessage(kAuxSignalRoutingMenu, 0, nullptr);
    EXPECT_NEAR(DuckedLevel(deck1, second), 1.0f, 1e-4f);
    host.auxRouting = u"X-F A";
    SendAppMessage(kAuxSignalRoutingMenu, 0, nullptr);
    EXPECT_NEAR(DuckedLevel(deck1, second / 10), 0.1f, 1e-4f);
    // Talk-over off releases them.
    SendUserIOInt(kTalkOver, 0, 0, 0, true);
    EXPECT_NEAR(DuckedLevel(deck1, second), 1.0f, 1e-4f);
}

// The graph is rebuilt when the interface's audio is lost and the controller connects again: the
// decks stay ducked under a talk-over that is still on, from the new graph's first block. A controller
// that goes away takes its talk-over with it: nothing is left that could release it.
TEST_F(NativeMixerTest, TalkOverLastsAcrossARebuiltGraphButNotAcrossADisconnect)
{
    auto connect = [&] {
        EXPECT_TRUE(SendAppMessage(kTyphoonMode, 0, nullptr));
        mixer->CloseAudioStream();
        DeliverQueuedMessages();
        return mixer->GetGraph().GetChannel(0).ducking;
    };
    CDuckingFader* deck1 = connect();
    ASSERT_NE(deck1, nullptr);
    SendUserIOInt(kTalkOver, 0, 1, 0, true);
    EXPECT_NEAR(DuckedLevel(deck1, CAudioStream::GetSampleRate() / 10), 0.1f, 1e-4f);

    ASSERT_TRUE(SendAppMessage(kDisconnectAudio, 0, nullptr));
    deck1 = connect();
    ASSERT_NE(deck1, nullptr);
    EXPECT_TRUE(mixer->IsTalkOver());
    EXPECT_NEAR(DuckedLevel(deck1, 512), 0.1f, 1e-4f);
    SendUserIOInt(kTalkOver, 0, 0, 0, true);
    EXPECT_NEAR(DuckedLevel(deck1, CAudioStream::GetSampleRate()), 1.0f, 1e-4f);

    SendUserIOInt(kTalkOver, 0, 1, 0, true);
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    EXPECT_FALSE(mixer->IsTalkOver());
    ASSERT_TRUE(mixer->IsGraphBuilt());
    EXPECT_NEAR(DuckedLevel(mixer->GetGraph().GetChannel(0).ducking, 512), 1.0f, 1e-4f);
    deck1 = connect();
    EXPECT_NEAR(DuckedLevel(deck1, 512), 1.0f, 1e-4f);
}

namespace {
// A stream whose callbacks ran for 5 s and then stopped 2 s ago.
class CStalledStream : public IWatchedStream {
public:
    bool IsOpen() override { return true; }
    int32_t GetRunningTimeMs() override { return 5000; }
    int64_t GetLatestCallbackTick() override { return 10000; }
    bool IsRestartRequested() override { return requested; }
    void SetRestartRequested() override { requested = true; }
    bool requested = false;
};
int64_t StalledClock() { return 12000; }
class CRestartCounter : public CMessageReceiver {
public:
    CRestartCounter() { RegisterForAppMessage(kResetHIDStickerSlip, this); }
    ~CRestartCounter() override { UnregisterFromAppMessage(kResetHIDStickerSlip, this); }
    bool Receive(int, intptr_t, void*) override
    {
        ++restarts;
        return false;
    }
    int restarts = 0;
};
}  // namespace

TEST_F(NativeMixerTest, HousekeepingWatchdogRestartsAStalledStreamOnlyWhileConnected)
{
    CStalledStream stream;
    CStreamWatchdog watchdog(&stream, &StalledClock, nullptr);
    CHousekeepingThread housekeeping(&watchdog);
    // The application answers the housekeeping's question with the mixer's disconnected mode.
    class CMixerMode : public CNullAudioHooks {
        bool IsDisconnectedMode() override { return CNativeMixer::IsDisconnectedMode(); }
    } hooks;
    SetAudioHooks(&hooks);
    CRestartCounter counter;

    housekeeping.Tick();  // disconnected: the stand-alone player owns the device
    gMessageDispatcher->DeliverPosted();
    EXPECT_FALSE(stream.requested);
    EXPECT_EQ(counter.restarts, 0);

    ASSERT_TRUE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    housekeeping.Tick();
    housekeeping.Tick();  // one request per stream
    gMessageDispatcher->DeliverPosted();
    EXPECT_TRUE(stream.requested);
    EXPECT_EQ(counter.restarts, 1);
    EXPECT_TRUE(CAudioStream::IsOpen());
    SetAudioHooks(nullptr);
    ASSERT_TRUE(WaitForCallbacks(3));
}

// The controller's interface takes its own size; once the controller has gone, the computer's output
// reopens with the size it had before, not the interface's.
TEST_F(NativeMixerTest, BufferSizeChangeReopensTheStreamWithNewWorkBuffers)
{
    player->SetFramesPerBuffer(1024);
    ASSERT_TRUE(SendAppMessage(kReloopTM4Mode, 0, nullptr));
    EXPECT_EQ(mixer->GetRender().GetAllocatedFrames(), 512);
    mixer->SetRequestedFrames(256);
    ASSERT_TRUE(mixer->RestartStream());
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 256);
    EXPECT_EQ(mixer->GetRender().GetAllocatedFrames(), 256);
    ASSERT_TRUE(WaitForCallbacks(5));
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 1, nullptr));
    ASSERT_TRUE(player->IsRunning());
    EXPECT_FALSE(player->IsOnTimerDevice());
    EXPECT_EQ(player->GetFramesPerBuffer(), 1024);
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 1024);
}
