// The render of one device buffer through the mixing graph, called directly (no device): two decks
// playing known tones come out of the master with exactly the gains of their faders, the crossfader
// and the headroom; the cue is pre-fader; the pre-render runs in 32-frame blocks, decks before the
// sample player; outputs follow the channel count and the disconnected mode; the recorder is woken
// every 10th buffer; every effect of the catalogue, selected on an FX unit, is heard in the master.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "audio/crossfader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/fx_processor.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/mixer.h"
#include "audio/record_send.h"
#include "audio/send.h"
#include "audio/sources.h"
#include "deck/velocity_manager.h"
#include "effects/maps/effect_catalogue.h"
#include "effects/processors/braker.h"
#include "effects/processors/repeater.h"
#include "effects/processors/ringmod.h"
#include "effects/processors/tremolo.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/tone_decks.h"
#include "tests/support/audio_callback.h"

namespace {

constexpr double kToneA = 93 * 44100.0 / 4096.0;   // 1001.3 Hz, on a bin of the 4096-frame window
constexpr double kToneB = 186 * 44100.0 / 4096.0;  // 2002.6 Hz
constexpr float kLevelA = 0.4f;
constexpr float kLevelB = 0.3f;

// The device side of a render call: up to 4 output and 2 input channels of 1024 frames.
struct DeviceBuffers {
    explicit DeviceBuffers(int outputChannels, int inputChannels = 0)
    {
        outputs.channelCount = outputChannels;
        for (int c = 0; c < outputChannels; ++c)
            outputs.channels[c] = out[c].data();
        inputs.channelCount = inputChannels;
        for (int c = 0; c < inputChannels; ++c)
            inputs.channels[c] = in[c].data();
    }
    AudioChannelBuffers inputs;
    AudioChannelBuffers outputs;
    std::vector<float> out[4] = {std::vector<float>(1024), std::vector<float>(1024), std::vector<float>(1024),
                                 std::vector<float>(1024)};
    std::vector<float> in[2] = {std::vector<float>(1024), std::vector<float>(1024)};
};

class MixRenderTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        decks.Load(0, kToneA, kLevelA, &log);
        decks.Load(1, kToneB, kLevelB, &log);
        decks.samples.log = &log;
        SetAudioDeckProvider(&decks);
    }
    void TearDown() override
    {
        render.SetGraph(nullptr);
        graph.TearDown();
        SetAudioDeckProvider(nullptr);
        BusTest::TearDown();
    }
    void Build(int deckCount, bool programMixes = true, int aux = 0)
    {
        MixGraphShape shape;
        shape.deckCount = deckCount;
        shape.auxCount = aux;
        shape.programMixes = programMixes;
        graph.Build(shape);
        graph.GetMasterGain()->SetValue(1.0f);  // unity, as the master gain control at 0.5 puts it
        render.SetGraph(&graph);
        render.AllocateMixBuffers(512);
        render.SetDisconnected(false);
    }
    // Renders `settle` buffers, then captures `capture` buffers of output channel `channel`.
    std::vector<float> Capture(int channel, bool separate = false, int settle = 40, int capture = 8)
    {
        DeviceBuffers device(4);
        std::vector<float> captured;
        for (int b = 0; b < settle + capture; ++b) {
            if (separate)
                render.RenderSeparateDecks(512, &device.inputs, &device.outputs, 0);
            else
                render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
            if (b >= settle)
                captured.insert(captured.end(), device.out[channel].begin(), device.out[channel].begin() + 512);
        }
        return captured;
    }
    // The master gain of a deck's strip, as the nodes' targets say.
    float StripGain(int deck)
    {
        const CMixGraph::Channel& c = graph.GetChannel(deck);
        return c.trim->GetTargetGain() * c.lineFader->GetTargetGain() * c.crossfaderGain->GetTargetGain() *
               c.headroom->GetTargetGain() * graph.GetMasterGain()->GetTargetGain();
    }

    nuvio_test::RenderLog log;
    nuvio_test::ToneDeckProvider decks;
    CMixGraph graph;
    CMixRender render;
};

}  // namespace

TEST_F(MixRenderTest, TonesReachTheMasterWithTheFaderCrossfaderAndHeadroomGains)
{
    Build(2);
    EXPECT_NEAR(graph.GetChannel(0).headroom->GetTargetGain(), 0.66742f, 1e-5f);
    const double deckA = nuvio_test::DeckToneAmplitude(kToneA, kLevelA);
    const double deckB = nuvio_test::DeckToneAmplitude(kToneB, kLevelB);
    struct Case {
        const char* what;
        float lineA;
        float lineB;
        float crossfader;
    } cases[] = {
        {"faders open, crossfader centred", 1.0f, 1.0f, 0.5f},
        {"deck A fader half down", 0.5f, 1.0f, 0.5f},
        {"crossfader toward A", 1.0f, 0.8f, 0.2f},
        {"crossfader at B", 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph.GetChannel(0).lineFader->SetValue(c.lineA);
        graph.GetChannel(1).lineFader->SetValue(c.lineB);
        graph.GetMainCrossfader()->HandlePosition(c.crossfader);
        std::vector<float> left = Capture(0);
        std::vector<float> right = Capture(1, false, 0, 8);
        double expectA = deckA * StripGain(0);
        double expectB = deckB * StripGain(1);
        EXPECT_NEAR(nuvio_test::ToneAmplitude(left, kToneA), expectA, 0.01 * kLevelA + 1e-4);
        EXPECT_NEAR(nuvio_test::ToneAmplitude(left, kToneB), expectB, 0.01 * kLevelB + 1e-4);
        EXPECT_NEAR(nuvio_test::ToneAmplitude(right, kToneA), expectA, 0.01 * kLevelA + 1e-4);
    }
    // At the B end the A side is closed: deck A is gone from the master.
    EXPECT_FLOAT_EQ(graph.GetMainCrossfader()->GetSideGain(0), 0.0f);
}

TEST_F(MixRenderTest, CueIsTakenBeforeTheLineFaderAndOnlyFromTheCuedDeck)
{
    Build(2);
    graph.GetChannel(1).cueSend->SetBypass(false);  // PFL on deck B
    graph.GetMonitorMix()->HandlePosition(0.0f);    // the headphones hear the cue alone
    graph.GetChannel(1).lineFader->SetValue(0.0f);
    std::vector<float> cue = Capture(2);
    std::vector<float> master = Capture(0, false, 0, 8);
    EXPECT_GT(nuvio_test::ToneAmplitude(cue, kToneB), 0.05);
    EXPECT_LT(nuvio_test::ToneAmplitude(cue, kToneA), 1e-4);
    EXPECT_LT(nuvio_test::ToneAmplitude(master, kToneB), 1e-4);  // the line fader closed it in the master
    EXPECT_GT(nuvio_test::ToneAmplitude(master, kToneA), 0.05);
}

TEST_F(MixRenderTest, PreRenderRunsDecksThenSamplePlayerIn32FrameBlocks)
{
    Build(2);
    DeviceBuffers device(4);
    struct Case {
        int frames;
        std::vector<int> blocks;  // frames of each deck's calls
    } cases[] = {
        {512, std::vector<int>(16, 32)},
        {100, {32, 32, 32, 4}},  // the remainder is rendered too, so the decks keep real time
        {64, {32, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        log.Clear();
        log.enabled = true;
        render.RenderInternalMix(c.frames, &device.inputs, &device.outputs, 0);
        log.enabled = false;
        int n = log.count.load();
        ASSERT_EQ(n, static_cast<int>(3 * c.blocks.size()));
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(log.who[2 * b], 0);
            EXPECT_EQ(log.who[2 * b + 1], 1);
            EXPECT_EQ(log.frames[2 * b], c.blocks[b]);
            // After every deck's blocks, the sample player's.
            EXPECT_EQ(log.who[2 * c.blocks.size() + b], 100);
            EXPECT_EQ(log.frames[2 * c.blocks.size() + b], c.blocks[b]);
        }
        EXPECT_NEAR(decks.decks[0].decoder.GetPlayPosition(), decks.decks[1].decoder.GetPlayPosition(), 1e-9);
    }
    // A device buffer larger than the work buffers is rendered in two passes, whole.
    render.AllocateMixBuffers(256);
    double before = decks.decks[0].decoder.GetPlayPosition();
    render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
    EXPECT_NEAR(decks.decks[0].decoder.GetPlayPosition() - before, 512 / 44100.0, 1e-6);
}

TEST_F(MixRenderTest, OutputsFollowChannelCountModeAndDisconnection)
{
    Build(2);
    graph.GetChannel(0).cueSend->SetBypass(false);
    struct Case {
        const char* what;
        bool separate;
        bool disconnected;
        int channels;
        bool master;  // outputs 1-2 carry sound
        bool cue;     // outputs 3-4 carry sound
    } cases[] = {
        {"internal, 4 channels", false, false, 4, true, true},   {"internal, 2 channels", false, false, 2, true, false},
        {"internal, disconnected", false, true, 4, true, false}, {"separate, 4 channels", true, false, 4, true, true},
        {"separate, 2 channels", true, false, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render.SetDisconnected(c.disconnected);
        DeviceBuffers device(c.channels);
        // Stale values in the device buffers must not survive.
        for (auto& channel : device.out)
            std::fill(channel.begin(), channel.end(), 0.7f);
        for (int b = 0; b < 20; ++b) {
            if (c.separate)
                render.RenderSeparateDecks(512, &device.inputs, &device.outputs, 0);
            else
                render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
        }
        auto peak = [&](int ch) {
            float p = 0.0f;
            for (int i = 0; i < 512; ++i)
                p = std::max(p, std::fabs(device.out[ch][i]));
            return p;
        };
        EXPECT_EQ(peak(0) > 0.01f, c.master);
        if (c.channels == 4) {
            EXPECT_EQ(peak(2) > 0.01f, c.cue);
        }
    }
    // Separate decks: deck A alone on outputs 1-2, deck B alone on 3-4.
    std::vector<float> a = Capture(0, true);
    std::vector<float> b = Capture(2, true, 0, 8);
    EXPECT_GT(nuvio_test::ToneAmplitude(a, kToneA), 0.1);
    EXPECT_LT(nuvio_test::ToneAmplitude(a, kToneB), 1e-4);
    EXPECT_GT(nuvio_test::ToneAmplitude(b, kToneB), 0.1);
}

TEST_F(MixRenderTest, AuxLineInputTakesDeviceInputsOneAndTwoUnlessDisconnected)
{
    Build(2, true, 1);
    CInput* line = graph.GetLineInput(0);
    ASSERT_NE(line, nullptr);
    DeviceBuffers device(4, 2);
    std::fill(device.in[0].begin(), device.in[0].end(), 0.25f);
    std::fill(device.in[1].begin(), device.in[1].end(), -0.25f);
    float block[2 * 8] = {};
    render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
    nuvio_test::AsAudioCallback([&] { line->ProcessBuffer(block, 8); });
    EXPECT_FLOAT_EQ(block[0], 0.25f);
    EXPECT_FLOAT_EQ(block[1], -0.25f);
    // Disconnected, the device's input is not read, not even through the buffers of the last callback.
    render.SetDisconnected(true);
    render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
    block[0] = 0.5f;
    nuvio_test::AsAudioCallback([&] { line->ProcessBuffer(block, 8); });
    EXPECT_FLOAT_EQ(block[0], 0.5f);
    render.SetDisconnected(false);
    render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
    // Muted (thru mute): silence.
    line->SetMuted(true);
    nuvio_test::AsAudioCallback([&] { line->ProcessBuffer(block, 8); });
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    line->SetMuted(false);
    // A device without inputs gives the line input no buffers: the block is left as it was.
    DeviceBuffers noInputs(4, 0);
    render.RenderInternalMix(512, &noInputs.inputs, &noInputs.outputs, 0);
    block[0] = 0.5f;
    nuvio_test::AsAudioCallback([&] { line->ProcessBuffer(block, 8); });
    EXPECT_FLOAT_EQ(block[0], 0.5f);
}

namespace {
// A recorder that keeps every byte it is handed (up to the room reserved before the render).
class CKeepingRecorder : public IRecordSink {
public:
    CKeepingRecorder() { bytes.reserve(1 << 20); }
    int GetSource() noexcept override { return 0; }
    void PushSamples(int, int, const uint8_t* pcm, int frames, int channels, int bits) noexcept override
    {
        size_t n = static_cast<size_t>(frames * channels * bits / 8);
        if (bytes.size() + n <= bytes.capacity())
            bytes.insert(bytes.end(), pcm, pcm + n);
    }
    bool StoresAudio(int, int, int) noexcept override { return true; }
    void PushSilence(int, int, int) noexcept override {}
    std::vector<uint8_t> bytes;
};
}  // namespace

// A capture device that hands back samples that are not numbers, are infinite or are far beyond full
// scale: the render turns them into silence where they enter, so every output, the recording and every
// meter carry exactly what the same input with silence in their place gives.
TEST_F(MixRenderTest, CaptureSamplesThatAreNotNumbersReachNoOutputRecordingOrMeter)
{
    struct Result {
        std::vector<float> outputs[4];
        std::vector<uint8_t> recording;
        std::vector<float> meters;
    };
    auto run = [&](float bad) {
        Build(2, true, 1);
        decks.decks[0].decoder.SetPlaying(false, false, true);
        decks.decks[1].decoder.SetPlaying(false, false, true);
        CKeepingRecorder recorder;
        graph.GetRecordTap()->SetRecorder(&recorder);
        CAudioProcessingComponent* metered[] = {graph.GetChannel(2).strip, graph.GetChannel(2).cueSend,
                                                graph.GetMasterGain(), graph.GetMasterLimiter()};
        for (CAudioProcessingComponent* node : metered)
            node->ReadPeakDB(2);
        DeviceBuffers device(4, 2);
        Result result;
        long n = 0;
        for (int b = 0; b < 24; ++b) {
            for (int i = 0; i < 512; ++i, ++n) {
                float v = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * kToneA * static_cast<double>(n) / 44100.0));
                device.in[0][i] = v;
                device.in[1][i] = -v;
            }
            // A bad sample on one side, on both sides, and a run of them.
            if (b % 4 == 1) {
                device.in[0][7] = bad;
                device.in[0][300] = device.in[1][300] = bad;
                for (int i = 400; i < 440; ++i)
                    device.in[1][i] = bad;
            }
            render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
            for (int c = 0; c < 4; ++c)
                result.outputs[c].insert(result.outputs[c].end(), device.out[c].begin(), device.out[c].begin() + 512);
        }
        for (CAudioProcessingComponent* node : metered)
            result.meters.push_back(node->ReadPeakDB(2));
        graph.GetRecordTap()->SetRecorder(nullptr);
        result.recording = recorder.bytes;
        return result;
    };
    const Result clean = run(0.0f);
    ASSERT_GT(clean.recording.size(), 0u);
    for (float peak : clean.meters)
        ASSERT_GT(peak, -20.0f);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 1e6f};
    for (float value : bad) {
        SCOPED_TRACE(value);
        const Result result = run(value);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(result.outputs[c], clean.outputs[c]) << "output " << c + 1;
        EXPECT_EQ(result.recording, clean.recording);
        EXPECT_EQ(result.meters, clean.meters);
    }
}

namespace {
class CCountingWake : public IMixRecorderWake {
public:
    void WakeWriter() noexcept override { wakes.push_back(calls); }
    std::vector<int> wakes;
    int calls = 0;
};
}  // namespace

// The master clock runs while some deck plays its song and holds still while every deck is stopped;
// it runs again as soon as one deck plays.
TEST_F(MixRenderTest, MasterClockRunsOnlyWhileADeckPlays)
{
    Build(2);
    CGhostVelocityManager* clock = CVelocityManager::GetGhost();
    ASSERT_NE(clock, nullptr);
    DeviceBuffers device(4);
    auto advance = [&] {
        const double before = clock->GetPosition();
        for (int i = 0; i < 4; ++i)
            render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
        return clock->GetPosition() - before;
    };
    ASSERT_NE(clock->GetVelocity(), 0.0);
    EXPECT_NE(advance(), 0.0) << "both decks play";
    decks.decks[0].decoder.SetPlaying(false, false);
    EXPECT_NE(advance(), 0.0) << "deck B still plays";
    decks.decks[1].decoder.SetPlaying(false, false);
    EXPECT_EQ(advance(), 0.0) << "every deck stopped";
    decks.decks[1].decoder.SetPlaying(true, false);
    EXPECT_NE(advance(), 0.0) << "deck B plays again";
}

TEST_F(MixRenderTest, RecorderIsWokenOnEveryTenthBufferOfTheInternalMix)
{
    Build(2);
    CCountingWake wake;
    wake.wakes.reserve(16);
    render.SetRecorder(&wake);
    DeviceBuffers device(4);
    for (wake.calls = 1; wake.calls <= 30; ++wake.calls)
        render.RenderInternalMix(128, &device.inputs, &device.outputs, 0);
    for (int i = 0; i < 10; ++i)
        render.RenderSeparateDecks(128, &device.inputs, &device.outputs, 0);
    render.SetRecorder(nullptr);
    EXPECT_EQ(wake.wakes, (std::vector<int>{10, 20, 30}));
}

namespace {

// Knob settings that make an effect clearly heard within half a second (the default sets leave the
// repeater, braker and tremolo silent on their wet side, cycle them every 100 s and sweep the ring
// modulator very slowly).
void MakeAudible(stereo_processor_spec& stored)
{
    for (processor_spec* set : {stored.left_spec, stored.right_spec}) {
        if (auto* s = dynamic_cast<repeater_spec*>(set)) {
            s->wet_level = 1.0f;
            s->cycle_frequency = 4.0f;
        }
        if (auto* s = dynamic_cast<braker_spec*>(set)) {
            s->wet_level = 1.0f;
            s->cycle_frequency = 4.0f;
        }
        if (auto* s = dynamic_cast<tremolo_spec*>(set)) {
            s->depth = 1.0f;
            s->lfo_rate = 4.0f;
        }
        if (auto* s = dynamic_cast<ringmod_spec*>(set))
            s->carrier_frequency = 500.0f;
    }
}

}  // namespace

TEST_F(MixRenderTest, EveryCatalogueEffectRunsOnAnFXUnitInTheRender)
{
    Build(2);
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    ASSERT_NE(unit, nullptr);
    unit->SetFXMode(CFXProcessor::kModeNuvio);
    Capture(0, false, 60, 0);  // past the unit's start-up mute
    // The decks start again from the same place for the dry and the wet render, so the two compare
    // sample by sample.
    auto restart = [&] {
        decks.Load(0, kToneA, kLevelA, &log);
        decks.Load(1, kToneB, kLevelB, &log);
    };
    for (int id = 0; id < effect_catalogue::kIdCount; ++id) {
        SCOPED_TRACE(id);
        stereo_processor_spec stored;
        effect_catalogue::FillDefaultSets(&stored, id, 44100);
        MakeAudible(stored);
        CEffect* effect = effect_catalogue::CreateEffect(id, &stored);
        ASSERT_NE(effect, nullptr);
        effect->SetSpec(&stored);
        unit->SetEffect(unit->GetSelectedPosition(), effect);
        restart();
        std::vector<float> dry = Capture(0, false, 40, 8);
        restart();
        unit->SetBypass(false);
        std::vector<float> wet = Capture(0, false, 40, 8);
        unit->SetBypass(true);
        double difference = 0.0;
        for (size_t i = 0; i < wet.size(); ++i) {
            ASSERT_TRUE(std::isfinite(wet[i])) << i;
            difference = std::max(difference, static_cast<double>(std::fabs(wet[i] - dry[i])));
        }
        if (id >= effect_catalogue::kUser1) {
            EXPECT_LT(difference, 1e-6);  // the user slots pass the deck unchanged
        } else {
            EXPECT_GT(difference, 0.01);
        }
    }
}

// A recorder that writes only while `recording`; what it was handed, without allocating.
class CCountingRecorder : public IRecordSink {
public:
    int GetSource() noexcept override { return 0; }
    void PushSamples(int, int, const uint8_t* pcm, int frames, int channels, int bits) noexcept override
    {
        ++levelUpdates;
        if (!recording)
            return;
        for (int i = 0; i < frames * channels * bits / 8; ++i)
            storedSum += pcm[i];
        storedBytes += static_cast<uint64_t>(frames * channels * bits / 8);
    }
    bool StoresAudio(int, int, int) noexcept override { return recording; }
    void PushSilence(int, int, int) noexcept override { ++levelUpdates; }
    bool recording = false;
    uint64_t levelUpdates = 0;
    uint64_t storedBytes = 0;
    uint64_t storedSum = 0;
};

// The rest path against the full render of the same events, from fresh decks and graphs: every output
// bit, every meter reading and what the recorder was handed agree, and the rest path is taken exactly
// in the steps where every source and stage rests (ramps of the master gain and the cue mix move on
// inside it; a recording being written keeps the full path). A deck that played and stopped comes back
// to it within a bounded time: its held sample settles to silence, then its EQ flushes its ringing;
// when it plays again, it sounds the same on both paths.
TEST_F(MixRenderTest, RestPathMatchesTheFullRenderOfSilenceBitForBit)
{
    struct World {
        CMixGraph& mix;
        nuvio_test::ToneDeckProvider& decks;
        CCountingRecorder& recorder;
    };
    struct Step {
        const char* what;
        void (*act)(World&);
        int buffers;
        int settle;  // buffers before every pass rests; -1: none rests
    };
    const Step steps[] = {
        {"decks loaded and stopped", [](World&) {}, 12, 1},
        {"master gain ramps in silence", [](World& w) { w.mix.GetMasterGain()->SetValue(0.3f); }, 4, 1},
        {"cue mix ramps in silence", [](World& w) { w.mix.GetMonitorMix()->HandlePosition(0.2f); }, 4, 1},
        {"recording silence", [](World& w) { w.recorder.recording = true; }, 4, -1},
        {"recording stopped", [](World& w) { w.recorder.recording = false; }, 4, 1},
        {"deck A plays behind a ramping line fader",
         [](World& w) {
             w.mix.GetChannel(0).lineFader->SetValue(0.6f);
             w.decks.decks[0].decoder.SetPlaying(true, false);
         },
         12, -1},
        // The deck falls silent once its hold settles, then its EQ flushes its ringing.
        {"deck A stopped", [](World& w) { w.decks.decks[0].decoder.SetPlaying(false, false); }, 40, 24},
        {"deck A EQ'd plays again",
         [](World& w) {
             w.mix.GetChannel(0).eq->HandleLow(0.8f);
             w.decks.decks[0].decoder.SetPlaying(true, false);
         },
         12, -1},
        // The 0.4 s brake takes 35 buffers.
        {"deck A braked to a stop", [](World& w) { w.decks.decks[0].decoder.SetPlaying(false, true); }, 80, 35 + 24},
        // The EQ's gain ramp runs on at rest; the music after it shows where it got to.
        {"EQ turned at rest", [](World& w) { w.mix.GetChannel(0).eq->HandleHigh(0.1f); }, 3, 0},
        {"deck A plays once more", [](World& w) { w.decks.decks[0].decoder.SetPlaying(true, false); }, 6, -1},
    };
    struct Trace {
        std::vector<uint32_t> bits;
        std::vector<double> meters;
        std::vector<uint64_t> restPasses;    // per step
        std::vector<int> firstOfRestingRun;  // per step: the buffer from which every pass rested, or -1
    };
    auto run = [&](bool restPath) {
        Trace trace;
        auto provider = std::make_unique<nuvio_test::ToneDeckProvider>();
        provider->Load(0, kToneA, kLevelA);
        provider->Load(1, kToneB, kLevelB);
        for (int d = 0; d < 2; ++d) {
            provider->decks[d].decoder.SetPlaying(false, false);
            provider->decks[d].decoder.SetStandingShortcut(restPath);
        }
        SetAudioDeckProvider(provider.get());
        CMixGraph mix;
        mix.Build(MixGraphShape{});
        CCountingRecorder recorder;
        mix.GetRecordTap()->SetRecorder(&recorder);
        CMixRender renderer;
        renderer.SetGraph(&mix);
        renderer.AllocateMixBuffers(512);
        renderer.SetDisconnected(false);
        renderer.SetRestPathEnabled(restPath);
        DeviceBuffers device(4);
        World world{mix, *provider, recorder};
        for (const Step& step : steps) {
            step.act(world);
            uint64_t before = renderer.GetRestPassCount();
            int restingFrom = -1;
            for (int b = 0; b < step.buffers; ++b) {
                uint64_t passes = renderer.GetRestPassCount();
                renderer.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
                if (renderer.GetRestPassCount() == passes)
                    restingFrom = -1;
                else if (restingFrom < 0)
                    restingFrom = b;
                for (int c = 0; c < 4; ++c)
                    for (int i = 0; i < 512; ++i) {
                        uint32_t bits;
                        std::memcpy(&bits, &device.out[c][static_cast<size_t>(i)], sizeof bits);
                        trace.bits.push_back(bits);
                    }
                // The meters a screen reads: the master gain, the master limiter, a strip, the record tap.
                trace.meters.push_back(mix.GetMasterGain()->ReadPeakDB(2));
                trace.meters.push_back(mix.GetMasterLimiter()->ReadPeakDB(0));
                trace.meters.push_back(mix.GetChannel(0).lineFader->ReadPeakDB(1));
                trace.meters.push_back(mix.GetRecordTap()->GetGainFader()->ReadPeakDB(2));
                trace.meters.push_back(static_cast<double>(recorder.levelUpdates));
                trace.meters.push_back(static_cast<double>(recorder.storedBytes));
                trace.meters.push_back(static_cast<double>(recorder.storedSum));
            }
            trace.restPasses.push_back(renderer.GetRestPassCount() - before);
            trace.firstOfRestingRun.push_back(restingFrom);
        }
        trace.meters.push_back(mix.GetMasterGain()->GetCurrentGain());
        trace.meters.push_back(mix.GetChannel(0).lineFader->GetCurrentGain());
        trace.meters.push_back(mix.GetMasterLimiter()->GetGain());
        renderer.SetGraph(nullptr);
        mix.TearDown();
        SetAudioDeckProvider(&decks);
        return trace;
    };
    Trace full = run(false);
    Trace rest = run(true);
    ASSERT_EQ(full.bits.size(), rest.bits.size());
    EXPECT_TRUE(full.bits == rest.bits);
    EXPECT_EQ(full.meters, rest.meters);
    for (size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE(steps[s].what);
        EXPECT_EQ(full.restPasses[s], 0u);
        if (steps[s].settle >= 0) {
            EXPECT_GE(rest.firstOfRestingRun[s], 0);
            EXPECT_LE(rest.firstOfRestingRun[s], steps[s].settle);
        } else {
            EXPECT_EQ(rest.restPasses[s], 0u);
        }
    }
    // The deck was heard: the comparison covers sound, not only silence.
    EXPECT_TRUE(std::any_of(full.bits.begin(), full.bits.end(), [](uint32_t b) { return b != 0; }));
}

// An echo turned off rings on: its unit is not at rest, so the render keeps the full path, until the
// tail has died out and the unit sleeps.
TEST_F(MixRenderTest, AnEchoTailKeepsTheUnitOffTheRestPathUntilItSleeps)
{
    Build(2);
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    unit->SetFXMode(CFXProcessor::kModeNuvio);
    stereo_processor_spec stored;
    effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kEcho, 44100);
    CEffect* echo = effect_catalogue::CreateEffect(effect_catalogue::kEcho, &stored);
    ASSERT_NE(echo, nullptr);
    echo->SetSpec(&stored);
    unit->SetEffect(unit->GetSelectedPosition(), echo);
    unit->SetEffectOff(false);
    Capture(0, false, 60, 0);  // the deck through the echo, past the unit's start-up mute
    EXPECT_FALSE(unit->IsAtRest(512));
    decks.decks[0].decoder.SetPlaying(false, false);
    decks.decks[1].decoder.SetPlaying(false, false);
    unit->SetEffectOff(true);
    DeviceBuffers device(4);
    bool heardTail = false;
    int buffers = 0;
    for (; buffers < 2000 && !unit->IsAtRest(512); ++buffers) {
        render.RenderInternalMix(512, &device.inputs, &device.outputs, 0);
        for (float s : device.out[0])
            heardTail |= s != 0.0f;
    }
    EXPECT_TRUE(heardTail);
    // It sleeps only after 10 s below the floor.
    EXPECT_GE(buffers, static_cast<int>(CFXProcessor::kTailSleepFrames / 512));
    EXPECT_TRUE(unit->IsAtRest(512));
}
