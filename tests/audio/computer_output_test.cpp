// The computer's output with no controller connected, rendered offline through the stand-alone player
// as its device would call it: the native mixer's computer graph mixes decks A and B at the gains of
// the crossfader, and the channel fader, the EQ and the FX unit that the on-screen mixer moves act on
// the output; the sample player is heard through the master; the cue reaches no output of the
// computer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"
#include "audio/native_mixer.h"
#include "audio/sources.h"
#include "audio/standalone_player.h"
#include "bus/userio_manager.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_maps.h"
#include "foundation/support_folder.h"
#include "tests/audio/tone_decks.h"
#include "tests/support/null_mixer_host.h"
#include "tests/support/player_host.h"
#include "tests/bus/bus_fixture.h"

namespace {

constexpr double kToneA = 93 * 44100.0 / 4096.0;   // 1001.3 Hz, on a bin of the 4096-frame window
constexpr double kToneB = 186 * 44100.0 / 4096.0;  // 2002.6 Hz
constexpr float kLevelA = 0.4f;
constexpr float kLevelB = 0.3f;
constexpr double kToneSamples = 279 * 44100.0 / 4096.0;  // 3003.9 Hz
constexpr float kLevelSamples = 0.2f;

// A sample player whose master output carries a steady sine (its deck outputs are silent).
class ToneSamplePlayer : public IAudioSamplePlayer {
public:
    int GetSlotCount() noexcept override { return 0; }
    IAudioDeckDecoder* GetSlotDecoder(int) noexcept override { return nullptr; }
    void RenderOutput(float* block, int frames, int output) noexcept override
    {
        for (int i = 0; i < frames; ++i) {
            float v = 0.0f;
            if (output == CSamplePlayerMixer::kMasterOutput)
                v = kLevelSamples * static_cast<float>(std::sin(2.0 * M_PI * kToneSamples *
                                                                static_cast<double>(m_frame + i) / 44100.0));
            block[2 * i] = block[2 * i + 1] = v;
        }
        if (output == CSamplePlayerMixer::kMasterOutput)
            m_frame += frames;
    }
    void MixInto(const float* source, float* destination, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            destination[i] += source[i];
    }

private:
    long m_frame = 0;
};

class TonesProvider : public nuvio_test::ToneDeckProvider {
public:
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return &toneSamples; }
    ToneSamplePlayer toneSamples;
};

class CQuietMixerHost : public nuvio_test::CNullMixerHost {
public:
    void PostAfter(int, int, intptr_t, void*) override {}
};

struct Levels {
    double a = 0.0;        // deck A's tone on the left output
    double b = 0.0;        // deck B's tone
    double samples = 0.0;  // the sample player's tone
    float cue = 0.0f;      // the loudest sample of outputs 3 and 4
};

class ComputerOutputTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        InitSupportFolder();
        CFXProcessor::ResetSharedTables();
        RegisterEffectMaps();
        decks.Load(0, kToneA, kLevelA);
        decks.Load(1, kToneB, kLevelB);
        SetAudioDeckProvider(&decks);
        mixer = std::make_unique<CNativeMixer>(host);
        player = std::make_unique<CStandalonePlayer>(&decks.decks[0].decoder, playerHost);
        // No controller: the player is handed the computer graph (it is not started, so no device
        // renders; the test calls the player's render itself).
        mixer->SetStandalonePlayer(player.get());
        for (int c = 0; c < 4; ++c)
            outputs.channels[c] = out[c].data();
        outputs.channelCount = 4;
    }
    void TearDown() override
    {
        mixer->SetStandalonePlayer(nullptr);
        player.reset();
        mixer.reset();
        SetAudioDeckProvider(nullptr);
        for (EffectMapKind kind :
             {EffectMapKind::kVFX, EffectMapKind::kNSFX, EffectMapKind::kFader, EffectMapKind::kNuvio})
            SetEffectMapFactory(kind, nullptr);
        BusTest::TearDown();
    }
    // Renders `settle` device buffers, then measures 8 more (4096 frames).
    Levels Measure(int settle = 40)
    {
        std::vector<float> left;
        Levels levels;
        for (int b = 0; b < settle + 8; ++b) {
            CStandalonePlayer::Render(512, nullptr, &outputs, 0, 0);
            if (b < settle)
                continue;
            left.insert(left.end(), out[0].begin(), out[0].begin() + 512);
            for (int c = 2; c < 4; ++c)
                for (int i = 0; i < 512; ++i)
                    levels.cue = std::max(levels.cue, std::fabs(out[c][i]));
        }
        levels.a = nuvio_test::ToneAmplitude(left, kToneA);
        levels.b = nuvio_test::ToneAmplitude(left, kToneB);
        levels.samples = nuvio_test::ToneAmplitude(left, kToneSamples);
        return levels;
    }
    // What a deck's tone becomes on its way to the output: its strip's gains, the master's and the
    // computer output's own (the nodes' targets).
    double ExpectedLevel(int deck)
    {
        const CMixGraph& graph = mixer->GetGraph();
        const CMixGraph::Channel& strip = graph.GetChannel(deck);
        double gain = strip.trim->GetTargetGain() * strip.lineFader->GetTargetGain() *
                      strip.crossfaderGain->GetTargetGain() * strip.headroom->GetTargetGain() *
                      graph.GetMasterGain()->GetTargetGain() * player->GetMeterComponent()->GetTargetGain();
        return gain * (deck == 0 ? nuvio_test::DeckToneAmplitude(kToneA, kLevelA)
                                 : nuvio_test::DeckToneAmplitude(kToneB, kLevelB));
    }

    nuvio_test::ScopedEnv home{"HOME", m_temp.Path().string()};
    TonesProvider decks;
    CQuietMixerHost host;
    nuvio_test::CRecordingPlayerHost playerHost;
    std::unique_ptr<CNativeMixer> mixer;
    std::unique_ptr<CStandalonePlayer> player;
    AudioChannelBuffers outputs;
    std::vector<float> out[4] = {std::vector<float>(1024), std::vector<float>(1024), std::vector<float>(1024),
                                 std::vector<float>(1024)};
};

}  // namespace

TEST_F(ComputerOutputTest, DecksAAndBAreMixedAtTheCrossfadersGains)
{
    ASSERT_TRUE(CNativeMixer::IsDisconnectedMode());
    ASSERT_TRUE(mixer->IsComputerGraph());
    ASSERT_EQ(player->GetMix(), mixer.get());
    ASSERT_EQ(mixer->GetGraph().GetDeckCount(), 4);
    // A sits on the crossfader's side 0, B on side 1.
    struct Case {
        float position;
        bool aHeard;
        bool bHeard;
    } cases[] = {{0.5f, true, true}, {0.0f, true, false}, {1.0f, false, true}, {0.3f, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        SendUserIOFloat(kCrossfader, -1, c.position, kDefaultDecks, false);
        Levels levels = Measure();
        if (c.aHeard) {
            ASSERT_GT(ExpectedLevel(0), 0.02);
            EXPECT_NEAR(levels.a, ExpectedLevel(0), 0.03 * ExpectedLevel(0));
        } else {
            EXPECT_LT(levels.a, 1e-4);
        }
        if (c.bHeard) {
            ASSERT_GT(ExpectedLevel(1), 0.02);
            EXPECT_NEAR(levels.b, ExpectedLevel(1), 0.03 * ExpectedLevel(1));
        } else {
            EXPECT_LT(levels.b, 1e-4);
        }
    }
}

TEST_F(ComputerOutputTest, ChannelFaderEQAndFXOfTheScreenActOnTheOutput)
{
    SendUserIOFloat(kCrossfader, -1, 0.5f, kDefaultDecks, false);
    const Levels open = Measure();
    ASSERT_GT(open.a, 0.02);
    ASSERT_GT(open.b, 0.02);
    EXPECT_EQ(open.cue, 0.0f);

    // Deck A's channel fader halfway: A follows its fader, B stays.
    const double before = ExpectedLevel(0);
    SendUserIOFloat(kUpfader, 0, 0.5f, kDefaultDecks, false);
    ASSERT_LT(ExpectedLevel(0), 0.9 * before);
    Levels levels = Measure();
    EXPECT_NEAR(levels.a, ExpectedLevel(0), 0.03 * ExpectedLevel(0));
    EXPECT_NEAR(levels.b, open.b, 0.03 * open.b);
    SendUserIOFloat(kUpfader, 0, 1.0f, kDefaultDecks, false);

    // Deck A's mid band killed: its 1 kHz tone falls by more than 12 dB (the crossovers' slopes let
    // some through), B's stays.
    SendUserIOFloat(kDeckEQMid, 0, 0.0f, kDefaultDecks, false);
    levels = Measure();
    EXPECT_LT(levels.a, 0.25 * open.a);
    EXPECT_NEAR(levels.b, open.b, 0.03 * open.b);
    SendUserIOFloat(kDeckEQMid, 0, 0.5f, kDefaultDecks, false);
    levels = Measure();
    EXPECT_NEAR(levels.a, open.a, 0.03 * open.a);

    // Deck A's FX unit switched on by its on-screen button with the depth knob up changes A's sound;
    // B's channel has its own unit, which stays off.
    SendUserIOFloat(kEffectDepth, 0, 1.0f, kDefaultDecks, false);
    SendUserIOInt(kEffectOn, 0, 1, kDefaultDecks, false);
    ASSERT_TRUE(mixer->GetGraph().GetChannel(0).fx[0]->IsOn());
    EXPECT_FALSE(mixer->GetGraph().GetChannel(1).fx[0]->IsOn());
    levels = Measure(80);
    EXPECT_GT(std::fabs(levels.a - open.a), 0.1 * open.a);
    EXPECT_NEAR(levels.b, open.b, 0.03 * open.b);

    // Deck A cued: the cue is metered but no output of the computer carries it.
    SendUserIOInt(kDeckPFL, 0, 1, kDefaultDecks, true);
    ASSERT_TRUE(mixer->IsChannelCueOn(0));
    EXPECT_EQ(Measure().cue, 0.0f);
}

TEST_F(ComputerOutputTest, TheSamplePlayerIsHeardThroughTheMaster)
{
    const Levels levels = Measure();
    const double expected = kLevelSamples * CMixGraph::HeadroomGain(4, false) *
                            mixer->GetGraph().GetMasterGain()->GetTargetGain() *
                            player->GetMeterComponent()->GetTargetGain();
    ASSERT_GT(expected, 0.02);
    EXPECT_NEAR(levels.samples, expected, 0.03 * expected);
    EXPECT_GT(levels.a, 0.02);
}

// The computer's output opened at 48 kHz: the native mixer hands the rate to every effects unit of its
// graph, and a unit's selected effect is built again for it.
TEST_F(ComputerOutputTest, EffectsUnitsPlayAtTheOutputsRate)
{
    CMixGraph& graph = mixer->GetGraph();
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    ASSERT_NE(unit->GetSelectedEffect(), nullptr);
    mixer->PrepareComputerOutput(48000);
    for (int deck = 0; deck < graph.GetDeckCount(); ++deck)
        for (CFXProcessor* fx : graph.GetChannel(deck).fx)
            EXPECT_EQ(fx->GetSampleRate(), 48000) << deck;
    auto* effect = dynamic_cast<stereo_processor*>(unit->GetSelectedEffect());
    ASSERT_NE(effect, nullptr);
    auto* channel = dynamic_cast<processor*>(effect->left_channel());
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(channel->get_spec(), nullptr);
    EXPECT_EQ(channel->get_spec()->sample_rate, 48000);
    mixer->PrepareComputerOutput(44100);  // the shared sine tables as the other tests expect them
}
