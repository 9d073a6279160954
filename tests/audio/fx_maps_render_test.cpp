// The effect maps in the offline render: the Nuvio mode built by its message, an echo selected on deck
// 1 from the effect menu at 120 BPM repeats a tone burst at the selected beat fraction, also in a graph
// at another rate; the tempo-synced effects' cycles keep their beat at 48 kHz; and the thru logic
// announces its changes to the effects units and the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/fader.h"
#include "audio/fx_output_controller.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/mixer.h"
#include "audio/thru_mode_logic.h"
#include "effects/core/effect.h"
#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_maps.h"
#include "foundation/support_folder.h"
#include "tests/audio/tone_decks.h"
#include "tests/bus/bus_fixture.h"

namespace {

// The first sample from `from` on whose magnitude reaches `level`; -1 when none.
long Onset(const std::vector<float>& x, size_t from, float level)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) >= level)
            return static_cast<long>(i);
    return -1;
}

// The frames between the first two upward crossings of the middle of its range by the oscillator set
// `set` (one cycle of any of its shapes); -1 when it does not cross twice in `frames` frames.
long CyclePeriod(const processor_spec& set, int frames)
{
    lfo oscillator;
    oscillator.SetSpec(&set);
    std::vector<float> v(static_cast<size_t>(frames));
    for (int done = 0; done < frames; done += 4096)
        oscillator.ProcessSamples(v.data() + done, std::min(4096, frames - done));
    auto [low, high] = std::minmax_element(v.begin(), v.end());
    const float middle = 0.5f * (*low + *high);
    long first = -1;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < middle && v[i] >= middle) {
            if (first >= 0)
                return static_cast<long>(i) - first;
            first = static_cast<long>(i);
        }
    }
    return -1;
}

class FXMapsRenderTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        InitSupportFolder();
        CFXProcessor::ResetSharedTables();
        RegisterEffectMaps();
        decks.Load(0, 1000.0, 0.4f);
        decks.Load(1, 1000.0, 0.0f);
        decks.decks[0].decoder.SetPlaying(false, false, true);
        SetAudioDeckProvider(&decks);
        BuildGraph(44100);
        render.AllocateMixBuffers(512);
        render.SetDisconnected(false);
        for (int c = 0; c < 4; ++c)
            outputs.channels[c] = out[c].data();
        outputs.channelCount = 4;
    }
    // Builds the graph (again) for `rate`, with the master at unity.
    void BuildGraph(int rate)
    {
        render.SetGraph(nullptr);
        MixGraphShape shape;
        shape.deckCount = 2;
        shape.programMixes = true;
        shape.sampleRate = rate;
        graph.Build(shape);
        graph.GetMasterGain()->SetValue(1.0f);
        render.SetGraph(&graph);
    }
    // Deck 1's unit 1 in the Nuvio mode: ECHO selected from the menu, the macro all the way up, on, at
    // beat step 3 (1/2 beat).
    CFXProcessor* HalfBeatEcho()
    {
        CFXProcessor* unit = graph.GetChannel(0).fx[0];
        SendAppMessage(kNuvioFXConnected, 1, nullptr);
        SendUserIOMessage(kEffectMenuSelect,
                          NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 0, reinterpret_cast<void*>(5), 0));
        SendUserIOMessage(kEffectMain, NewUserIOFloatMessage(kEffectMain, kDefaultDecks, 0, 1.0f, 0));
        SendAppMessage(kEffectProcessor1Toggle, 1, nullptr);
        unit->SetBeatsIndex(3);
        return unit;
    }
    // Plays a tone burst on deck 1 and returns the frames from the burst to the echo's first repeat;
    // -1 when there is no burst or no repeat.
    long FirstRepeat(long expected)
    {
        Render(80);  // the start-up mute, the on fade and the delay's glide pass
        std::vector<float> master;
        decks.decks[0].decoder.SetPlaying(true, false, true);
        Render(1, &master);
        decks.decks[0].decoder.SetPlaying(false, false, true);
        Render(static_cast<int>(expected) / 512 + 8, &master);
        long burst = Onset(master, 0, 0.02f);
        if (burst < 0)
            return -1;
        float peak = 0.0f;
        for (long i = burst; i < burst + 400; ++i)
            peak = std::max(peak, std::fabs(master[static_cast<size_t>(i)]));
        long repeat = Onset(master, static_cast<size_t>(burst + 1024), 0.05f * peak);
        return repeat < 0 ? -1 : repeat - burst;
    }

    void TearDown() override
    {
        render.SetGraph(nullptr);
        graph.TearDown();
        SetAudioDeckProvider(nullptr);
        for (EffectMapKind kind :
             {EffectMapKind::kVFX, EffectMapKind::kNSFX, EffectMapKind::kFader, EffectMapKind::kNuvio})
            SetEffectMapFactory(kind, nullptr);
        BusTest::TearDown();
    }
    // Renders `buffers` of 512 frames and appends the master's left channel to `into` (if given).
    void Render(int buffers, std::vector<float>* into = nullptr)
    {
        for (int b = 0; b < buffers; ++b) {
            render.RenderInternalMix(512, &inputs, &outputs, 0);
            if (into)
                into->insert(into->end(), out[0].begin(), out[0].begin() + 512);
        }
    }

    nuvio_test::ToneDeckProvider decks;
    CMixGraph graph;
    CMixRender render;
    AudioChannelBuffers inputs;
    AudioChannelBuffers outputs;
    std::vector<float> out[4] = {std::vector<float>(1024), std::vector<float>(1024), std::vector<float>(1024),
                                 std::vector<float>(1024)};
    nuvio_test::ScopedEnv m_home{"HOME", m_temp.Path().string()};
};

}  // namespace

TEST_F(FXMapsRenderTest, NuvioEchoOnDeckOneRepeatsAtTheSelectedBeatFraction)
{
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    ASSERT_NE(unit, nullptr);
    SendAppMessage(kNuvioFXConnected, 1, nullptr);
    ASSERT_NE(unit->GetEffectMap(), nullptr);
    ASSERT_EQ(unit->GetEffectMap()->GetKind(), EffectMapKind::kNuvio);
    // Menu item 5 is position 4, ECHO; the macro knob all the way up; the unit switched on.
    SendUserIOMessage(kEffectMenuSelect,
                      NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 0, reinterpret_cast<void*>(5), 0));
    ASSERT_EQ(unit->GetSelectedPosition(), 4);
    ASSERT_EQ(unit->GetSelectedEffect()->effect_id.load(), CFXProcessor::kTypeEcho);
    SendUserIOMessage(kEffectMain, NewUserIOFloatMessage(kEffectMain, kDefaultDecks, 0, 1.0f, 0));
    EXPECT_FLOAT_EQ(unit->GetParam(1), 1.0f);
    SendAppMessage(kEffectProcessor1Toggle, 1, nullptr);
    EXPECT_TRUE(unit->IsOn());
    EXPECT_FLOAT_EQ(unit->GetTempo(), 120.0f);
    // The displays show the map's names and texts of the macro's parameters.
    auto* outputs = dynamic_cast<CFXProcessorOutputController*>(unit);
    ASSERT_NE(outputs, nullptr);
    auto text = [&](int id) {
        std::unique_ptr<UserIO_MessageData> record(outputs->GetOutput(nullptr, id, 0, 0));
        std::unique_ptr<char[]> utf8(CWideString(record ? record->GetString() : u"-").ToUTF8());
        return std::string(utf8.get());
    };
    EXPECT_EQ(text(kCurrentEffectName), "ECHO");
    EXPECT_EQ(text(kEffectHeaderP2), "FEEDBACK");
    EXPECT_EQ(text(kEffectHeaderP3), "FB FILT");

    struct Case {
        int step;
        NoteDuration beats;
        long samples;  // at 120 BPM and 44100 Hz
    } cases[] = {{3, {1, 2}, 11025}, {4, {3, 4}, 16537}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        unit->SetBeatsIndex(c.step);
        ASSERT_EQ(unit->GetBeats(), c.beats);
        Render(80);  // the start-up mute, the on fade and the delay's glide pass; old repeats die out
        std::vector<float> master;
        decks.decks[0].decoder.SetPlaying(true, false, true);
        Render(1, &master);
        decks.decks[0].decoder.SetPlaying(false, false, true);
        Render(2 * static_cast<int>(c.samples) / 512 + 8, &master);

        long burst = Onset(master, 0, 0.02f);
        ASSERT_GE(burst, 0);
        float peak = 0.0f;
        for (long i = burst; i < burst + 400; ++i)
            peak = std::max(peak, std::fabs(master[i]));
        // Silence after the burst, then the first and second repeats a beat fraction apart.
        long first = Onset(master, static_cast<size_t>(burst + 1024), 0.05f * peak);
        ASSERT_GE(first, 0);
        EXPECT_NEAR(first - burst, c.samples, 64);
        long second = Onset(master, static_cast<size_t>(first + 1024), 0.05f * peak);
        ASSERT_GE(second, 0);
        EXPECT_NEAR(second - burst, 2 * c.samples, 128);
        Render(200);  // let this case's repeats fade
    }
}

// The echo of a graph built at 48 kHz, and that of a graph built at 44.1 kHz and then played at 96 kHz
// (its units are rebuilt with the echo selected, on, at its knobs and beats), repeats after half a beat.
TEST_F(FXMapsRenderTest, EchoRepeatsAtItsBeatFractionAtTheGraphRate)
{
    const struct Case {
        int buildRate;
        int playRate;
        long samples;  // half a beat at 120 BPM
    } cases[] = {{48000, 48000, 12000}, {44100, 96000, 24000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playRate);
        BuildGraph(c.buildRate);
        CFXProcessor* unit = HalfBeatEcho();
        graph.SetSampleRate(c.playRate);
        ASSERT_EQ(unit->GetSampleRate(), c.playRate);
        ASSERT_NE(unit->GetSelectedEffect(), nullptr);
        ASSERT_EQ(unit->GetSelectedEffect()->effect_id.load(), CFXProcessor::kTypeEcho);
        EXPECT_TRUE(unit->IsOn());
        EXPECT_FLOAT_EQ(unit->GetParam(1), 1.0f);
        EXPECT_EQ(unit->GetBeats(), (NoteDuration{1, 2}));
        EXPECT_NEAR(FirstRepeat(c.samples), c.samples, 64);
    }
}

// In a graph playing at 48 kHz every tempo-synced effect of the VFX map cycles once per beat at 120
// BPM: the sweeps of the swept filters, the flanger, the phaser and the tremolo, and the cycles of the
// repeater, the reverser and the braker (whose oscillators make two values per frame).
TEST_F(FXMapsRenderTest, TempoSyncedEffectsKeepTheirBeatAt48kHz)
{
    graph.SetSampleRate(48000);
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    ASSERT_NE(unit->GetEffectMap(), nullptr);
    unit->SetBypass(false);
    const struct Row {
        const char* name;
        int position;
        int type;
        int valuesPerFrame;
    } rows[] = {{"swept LPF", 2, 10, 1}, {"FLANGER", 3, 5, 1},   {"PHASER", 4, 4, 1},     {"swept HPF", 5, 11, 1},
                {"TREMOLO", 8, 9, 1},    {"REPEATER", 9, 12, 2}, {"REVERSER", 10, 13, 2}, {"BRAKER", 11, 14, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unit->SelectEffect(row.position);
        ASSERT_NE(unit->GetSelectedEffect(), nullptr);
        ASSERT_EQ(unit->GetSelectedEffect()->effect_id.load(), row.type);
        if (row.type == CFXProcessor::kTypeTremolo)
            unit->SetParam(2, 0.0f);  // the pulse: its knob's default picks a ramp
        unit->SetBeatsIndex(5);
        ASSERT_EQ(unit->GetBeats(), (NoteDuration{1, 1}));
        Render(4);  // the effect takes its set and hands its oscillator the cycle
        auto* wrapper = dynamic_cast<stereo_processor*>(unit->GetSelectedEffect());
        ASSERT_NE(wrapper, nullptr);
        auto* user = dynamic_cast<lfo_user*>(wrapper->left_channel());
        ASSERT_NE(user, nullptr);
        const processor_spec* cycle = user->get_modulator().get_spec();
        ASSERT_NE(cycle, nullptr);
        const double expected = 24000.0 * row.valuesPerFrame;  // a beat at 120 BPM and 48 kHz
        EXPECT_NEAR(CyclePeriod(*cycle, static_cast<int>(3 * expected)), expected, 2.0);
    }
}

TEST_F(FXMapsRenderTest, ThruLogicAnnouncesEachChangeOnce)
{
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    SendAppMessage(kNuvioFXConnected, 1, nullptr);  // the units take deck events from here on
    struct Log : CMessageReceiver {
        bool Receive(int, intptr_t value, void*) override
        {
            values.push_back(static_cast<int>(value));
            return false;
        }
        std::vector<int> values;
    } log;
    gMessageDispatcher->Register(kChangePioneerThruMode, &log);

    CThruModeFXLogic logic;
    logic.SetEnabled(true);  // every channel starts in state 4: thru at once
    EXPECT_TRUE(logic.IsActive());
    EXPECT_TRUE(unit->IsThruMute());
    logic.SetChannelState(1, 2);
    EXPECT_FALSE(logic.IsActive());
    EXPECT_TRUE(logic.AnyChannelBelowThru());
    EXPECT_FALSE(unit->IsThruMute());
    logic.SetChannelState(1, 2);  // no change, no announcement
    logic.SetChannelState(3, 7);  // a channel outside 0..3 changes nothing
    logic.StoreChannelState(2, 2);
    EXPECT_FALSE(logic.IsActive());
    logic.SetChannelState(2, 2);
    EXPECT_TRUE(logic.IsActive());
    logic.SetEnabled(false);
    EXPECT_EQ(log.values, (std::vector<int>{1, 0, 1, 0}));
    gMessageDispatcher->Unregister(kChangePioneerThruMode, &log);
}

// The hardware FX modes build every position of their map at mode entry; however the positions are
// selected, each keeps its own effect (the one its name says). The Nuvio map builds the selected
// position, which then holds its effect.
TEST_F(FXMapsRenderTest, EveryModeKeepsEveryEffectThroughAnySelectionOrder)
{
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    const std::vector<int> orders[] = {
        {2, 3, 4, 2},
        {5, 6, 5, 7, 6, 5},
        {11, 0, 11, 1, 10, 2, 9},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1},
    };
    const struct Mode {
        const char* name;
        int message;
        bool buildsAll;
    } modes[] = {{"VFX", kVFXHardwareConnected, true},         {"NSFX", kNSFXHardwareConnected, true},
                 {"AHFX", kAHFXHardwareConnected, true},       {"PNFX", kPNFXHardwareConnected, true},
                 {"Twitch", kTwitchFXHardwareConnected, true}, {"Nuvio", kNuvioFXConnected, false}};
    auto name = [&](int p) {
        std::unique_ptr<char[]> utf8(CWideString(unit->GetEffectName(p) ? unit->GetEffectName(p) : u"-").ToUTF8());
        return std::string(utf8.get());
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        SendAppMessage(mode.message, 1, nullptr);
        ASSERT_NE(unit->GetEffectMap(), nullptr);
        const int count = unit->GetEffectCount();
        ASSERT_GT(count, 1);
        // What the map built: each position's effect type and name.
        std::vector<int> types(static_cast<size_t>(count), -1);
        std::vector<std::string> names(static_cast<size_t>(count));
        for (int p = 0; p < count; ++p) {
            names[static_cast<size_t>(p)] = name(p);
            if (mode.buildsAll) {
                ASSERT_NE(unit->GetEffect(p), nullptr) << "position " << p << " after mode entry";
                types[static_cast<size_t>(p)] = unit->GetEffect(p)->effect_id.load();
            }
        }
        for (const std::vector<int>& order : orders) {
            for (int p : order) {
                if (p >= count)
                    continue;
                SCOPED_TRACE(p);
                unit->SelectEffect(p);
                ASSERT_EQ(unit->GetSelectedPosition(), p);
                ASSERT_NE(unit->GetSelectedEffect(), nullptr);
                EXPECT_EQ(name(p), names[static_cast<size_t>(p)]);
                if (!mode.buildsAll)
                    continue;
                EXPECT_EQ(unit->GetSelectedEffect()->effect_id.load(), types[static_cast<size_t>(p)]);
                for (int q = 0; q < count; ++q) {
                    ASSERT_NE(unit->GetEffect(q), nullptr) << "position " << q << " was emptied";
                    EXPECT_EQ(unit->GetEffect(q)->effect_id.load(), types[static_cast<size_t>(q)]) << q;
                }
            }
        }
        // The hardware leaves; the next mode enters from the Nuvio mode.
        if (mode.message != kNuvioFXConnected)
            SendAppMessage(mode.message, 0, nullptr);
    }
}

// A hardware FX unit that leaves hands every unit back to the on-screen controls: the units are in the
// Nuvio mode again, and an echo selected from the screen's menu and switched on repeats the deck.
TEST_F(FXMapsRenderTest, TheOnScreenUnitsWorkAgainWhenAnFXUnitLeaves)
{
    SendAppMessage(kNuvioFXConnected, 1, nullptr);
    for (const int message : {kVFXHardwareConnected, kNSFXHardwareConnected}) {
        SCOPED_TRACE(message);
        SendAppMessage(message, 1, nullptr);
        SendAppMessage(message, 0, nullptr);
        for (int deck = 0; deck < 2; ++deck)
            for (CFXProcessor* unit : graph.GetChannel(deck).fx) {
                ASSERT_NE(unit->GetEffectMap(), nullptr);
                EXPECT_EQ(unit->GetEffectMap()->GetKind(), EffectMapKind::kNuvio);
                EXPECT_EQ(unit->GetFXMode(), CFXProcessor::kModeNuvio);
                EXPECT_TRUE(unit->IsConnected());
            }
    }
    CFXProcessor* unit = graph.GetChannel(0).fx[0];
    SendUserIOMessage(kEffectMenuSelect,
                      NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 0, reinterpret_cast<void*>(5), 0));
    ASSERT_NE(unit->GetSelectedEffect(), nullptr);
    ASSERT_EQ(unit->GetSelectedEffect()->effect_id.load(), CFXProcessor::kTypeEcho);
    SendUserIOMessage(kEffectMain, NewUserIOFloatMessage(kEffectMain, kDefaultDecks, 0, 1.0f, 0));
    SendAppMessage(kEffectProcessor1Toggle, 1, nullptr);
    ASSERT_TRUE(unit->IsOn());
    unit->SetBeatsIndex(3);  // 1/2 beat: 11025 samples at 120 BPM
    Render(80);
    std::vector<float> master;
    decks.decks[0].decoder.SetPlaying(true, false, true);
    Render(1, &master);
    decks.decks[0].decoder.SetPlaying(false, false, true);
    Render(2 * 11025 / 512 + 8, &master);
    long burst = Onset(master, 0, 0.02f);
    ASSERT_GE(burst, 0);
    float peak = 0.0f;
    for (long i = burst; i < burst + 400; ++i)
        peak = std::max(peak, std::fabs(master[i]));
    long repeat = Onset(master, static_cast<size_t>(burst + 1024), 0.05f * peak);
    ASSERT_GE(repeat, 0) << "the echo is silent";
    EXPECT_NEAR(repeat - burst, 11025, 64);
}
