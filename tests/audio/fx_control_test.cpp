// The FX unit's control side driven through the buses: FX mode messages build and drop the effect map,
// selection and parameter events of the unit's deck change the unit, beats and free time follow the
// encoder, a switched-off unit does not run its effect, the double press saves a user preset, and the
// selection, the beats step and the presets file persist and replay.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/fx_processor.h"
#include "effects/core/effect.h"
#include "effects/maps/effect_maps.h"
#include "foundation/clock.h"
#include "foundation/support_folder.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_map.h"
#include "tests/audio/recording_audio_hooks.h"

namespace {

uint32_t g_now = 10000;
uint32_t Now() { return g_now; }

class MessageLog : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        messages.push_back({message, value});
        return false;
    }
    int Count(int message) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.first == message;
        return n;
    }
    intptr_t Last(int message) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->first == message)
                return it->second;
        return -1;
    }
    std::vector<std::pair<int, intptr_t>> messages;
};

class FXControlTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        g_now = 10000;
        SetMillisecondSource(&Now);
        InitSupportFolder();
        CFXProcessor::ResetSharedTables();
        TestEffectMap::count = 6;
        RegisterTestEffectMaps(true);
        for (int message : {kEffectOnChanged, kEffectSaved, kEffectLoaded, kUpdateEffectType})
            gMessageDispatcher->Register(message, &log);
    }
    void TearDown() override
    {
        RegisterTestEffectMaps(false);
        SetMillisecondSource(nullptr);
        BusTest::TearDown();
    }

    void Advance(uint32_t ms)
    {
        g_now += ms;
        gTaskList->RunDue();
    }
    static void Int(int event, int deck, int value, int property, bool absolute = false)
    {
        UserIO_IntMessageData* record = NewUserIOIntMessage(event, kDefaultDecks, deck, value, property);
        record->absolute = absolute;
        SendUserIOMessage(event, record);
    }
    static void Float(int event, int deck, float value, int property)
    {
        SendUserIOMessage(event, NewUserIOFloatMessage(event, kDefaultDecks, deck, value, property));
    }
    static void Press(int event, int deck, int property) { Int(event, deck, 1, property); }
    std::filesystem::path PresetsPath() const
    {
        return m_temp.Path() / "Music" / "_Vorlan_" / "Audio Effects" / "user_presets.txt";
    }

    nuvio_test::ScopedEnv m_home{"HOME", m_temp.Path().string()};
    MessageLog log;
};

// Runs blocks of a constant 1.0 through the unit.
void RunBlocks(CFXProcessor& unit, int blocks, int frames = 256)
{
    std::vector<float> block(2 * static_cast<size_t>(frames));
    for (int n = 0; n < blocks; ++n) {
        std::fill(block.begin(), block.end(), 1.0f);
        unit.ProcessBuffer(block.data(), frames);
    }
}

std::string Utf8(const char16_t* text)
{
    std::unique_ptr<char[]> utf8(CWideString(text).ToUTF8());
    return utf8.get();
}

int EffectCalls(CFXProcessor& unit, int position)
{
    auto* effect = dynamic_cast<TestSyncedEffect*>(unit.GetEffect(position));
    return effect ? effect->calls.load() : -1;
}

}  // namespace

TEST_F(FXControlTest, ModeMessageBuildsTheMapAndSelectionEventsMoveTheUnit)
{
    CFXProcessor unit(1, 0, 0);
    EXPECT_EQ(unit.GetSelectedPosition(), 2);
    Press(kEffectNext, 1, 0);  // no map yet: no per-deck events
    EXPECT_EQ(unit.GetSelectedPosition(), 2);
    // The stored press is not carried out again when the unit enters its mode.

    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    ASSERT_NE(unit.GetEffectMap(), nullptr);
    EXPECT_EQ(TestEffectMap::last->mode, CFXProcessor::kModeVFX);
    EXPECT_TRUE(unit.IsConnected());
    EXPECT_EQ(unit.GetEffectCount(), 6);
    EXPECT_EQ(Utf8(unit.GetEffectName(3)), "FLANGER");
    // Without a saved selection: position deck x 3 + unit, beats step 6; the unit starts off.
    EXPECT_EQ(unit.GetSelectedPosition(), 3);
    EXPECT_EQ(unit.GetBeatsIndex(), 6);
    EXPECT_FALSE(unit.IsOn());

    struct Step {
        const char* what;
        int event;
        int deck;
        int property;
        bool absolute;
        int expected;
    };
    const Step steps[] = {
        {"next", kEffectNext, 1, 0, false, 4},
        {"another unit's property", kEffectNext, 1, 1, false, 4},
        {"another deck", kEffectNext, 0, 0, false, 4},
        {"next", kEffectNext, 1, 0, false, 5},
        {"next at the last stays", kEffectNext, 1, 0, false, 5},
        {"absolute next wraps", kEffectNext, 1, 0, true, 0},
        {"prev at the first stays", kEffectPrev, 1, 0, false, 0},
        {"scroll", kEffectScroll, 1, 0, false, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Int(s.event, s.deck, 1, s.property, s.absolute);
        Int(s.event, s.deck, 0, s.property, s.absolute);
        EXPECT_EQ(unit.GetSelectedPosition(), s.expected);
        EXPECT_EQ(unit.GetCursor(), s.expected);
    }
    // The menu item carries position + 1; items outside the menu are ignored.
    for (intptr_t item : {3, 0, 40}) {
        SendUserIOMessage(kEffectMenuSelect, NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 1,
                                                                     reinterpret_cast<void*>(item), 0));
        EXPECT_EQ(unit.GetSelectedPosition(), 2);
    }
    // Activating the selected position in select mode selects the next one 20 ms later.
    Press(kEffectSelectMode, 1, 0);
    EXPECT_TRUE(unit.IsSelectMode());
    Press(kEffectSelectActivate, 1, 0);
    EXPECT_FALSE(unit.IsSelectMode());
    Advance(10);
    EXPECT_EQ(unit.GetSelectedPosition(), 2);
    Advance(15);
    EXPECT_EQ(unit.GetSelectedPosition(), 3);
    gMessageDispatcher->DeliverPosted();
    EXPECT_GT(log.Count(kEffectLoaded), 0);

    // The hardware unit leaves: the unit goes back to the on-screen (Nuvio) mode, whose events move it.
    SendAppMessage(kVFXHardwareConnected, 0, nullptr);
    ASSERT_NE(unit.GetEffectMap(), nullptr);
    EXPECT_EQ(TestEffectMap::last->mode, CFXProcessor::kModeNuvio);
    EXPECT_EQ(unit.GetFXMode(), CFXProcessor::kModeNuvio);
    EXPECT_TRUE(unit.IsConnected());
    const int before = unit.GetSelectedPosition();
    Press(kEffectNext, 1, 0);
    EXPECT_EQ(unit.GetSelectedPosition(), before + 1);
}

TEST_F(FXControlTest, PreSelectTurnsTheBeatsOutsideSelectModeAndMovesTheCursorInIt)
{
    struct Case {
        const char* what;
        int message;
        bool movesCursor;
        bool delayedSelect;
    };
    const Case cases[] = {
        {"VFX", kVFXHardwareConnected, false, false},         {"AHFX", kAHFXHardwareConnected, false, false},
        {"Twitch", kTwitchFXHardwareConnected, false, false}, {"Nuvio", kNuvioFXConnected, false, false},
        {"NSFX", kNSFXHardwareConnected, true, false},        {"PNFX", kPNFXHardwareConnected, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFXProcessor unit(0, 1, 0);
        SendAppMessage(c.message, 1, nullptr);
        int selected = unit.GetSelectedPosition();
        int beats = unit.GetBeatsIndex();
        Int(kEffectPreSelect, 0, 1, 1);
        if (c.movesCursor) {
            EXPECT_EQ(unit.GetCursor(), (selected + 1) % 6);
            EXPECT_EQ(unit.GetBeatsIndex(), beats);
            Advance(1001);
            EXPECT_EQ(unit.GetSelectedPosition(), c.delayedSelect ? (selected + 1) % 6 : selected);
        } else {
            EXPECT_EQ(unit.GetCursor(), selected);
            EXPECT_EQ(unit.GetBeatsIndex(), beats + 1);
            // In select mode the same turn moves the cursor back.
            Press(kEffectSelectMode, 0, 1);
            Int(kEffectPreSelect, 0, 127, 1);
            EXPECT_EQ(unit.GetCursor(), (selected + 5) % 6);
            EXPECT_EQ(unit.GetBeatsIndex(), beats + 1);
        }
    }
}

TEST_F(FXControlTest, FreeTimeStepsByOnePercentBetween10And5000Ms)
{
    CFXProcessor unit(1, 0, 0);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    // FLANGER at step 6: 3/2 beats, 750 ms at the fallback tempo of 120.
    EXPECT_EQ(unit.GetBeats(), NoteDuration(3, 2));
    Press(kEffectFreeMode, 1, 0);
    ASSERT_TRUE(unit.IsFreeMode());
    EXPECT_EQ(unit.GetFreeTime(), NoteDuration(90000, 60000));
    auto ms = [&] { return static_cast<float>(unit.GetFreeTime().numerator) / unit.GetTempo(); };
    Int(kEffectTime, 1, 1, 0);
    EXPECT_NEAR(ms(), 757.5f, 0.01f);
    Int(kEffectTime, 1, 127, 0);  // one step back
    EXPECT_NEAR(ms(), 757.5f - 7.575f, 0.02f);
    for (int i = 0; i < 100; ++i)
        Int(kEffectTime, 1, 63, 0);
    EXPECT_NEAR(ms(), 5000.0f, 0.01f);
    for (int i = 0; i < 100; ++i)
        Int(kEffectTime, 1, 65, 0);  // 63 steps back each
    EXPECT_NEAR(ms(), 10.0f, 0.01f);
    Int(kEffectTime, 1, 1, 0);  // at least 1 ms
    EXPECT_NEAR(ms(), 11.0f, 0.01f);
    // The beats stay where they were while the free time runs.
    EXPECT_EQ(unit.GetBeats(), NoteDuration(3, 2));
    // A tempo change of the source deck keeps the free time on the effect.
    EXPECT_EQ(TestEffectMap::last->lastBeats, unit.GetFreeTime());
    UserIO_FloatMessageData tempo;
    tempo.event = kPitchedBPM;
    tempo.deck = 0;  // the unit's tempo source
    tempo.value = 126.0f;
    unit.OnOutput(&tempo);
    ASSERT_FLOAT_EQ(unit.GetTempo(), 126.0f);
    EXPECT_EQ(TestEffectMap::last->lastBeats, unit.GetFreeTime());
}

TEST_F(FXControlTest, BeatStepsOfDelayAndEchoInTheVFXModes)
{
    struct Case {
        int message;
        int index;
        NoteDuration expected;
    };
    const Case cases[] = {
        {kVFXHardwareConnected, 0, {1, 8}},      {kVFXHardwareConnected, 10, {1, 32}},
        {kVFXHardwareConnected, 11, {1, 16}},    {kVFXHardwareConnected, 5, {1, 1}},
        {kTwitchFXHardwareConnected, 0, {1, 8}}, {kNSFXHardwareConnected, 0, {1, 32}},
        {kNSFXHardwareConnected, 11, {8, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CFXProcessor unit(0, 0, 0);
        SendAppMessage(c.message, 1, nullptr);
        SendUserIOMessage(kEffectMenuSelect, NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 0,
                                                                     reinterpret_cast<void*>(intptr_t{2}), 0));
        ASSERT_EQ(unit.GetSelectedPosition(), 1);  // DELAY
        Int(kEffectBeatsMult, 0, c.index, 0);
        EXPECT_EQ(unit.GetBeatsIndex(), c.index);
        EXPECT_EQ(unit.GetBeats(), c.expected);
    }
    // The note-duration buttons pick a step of the table directly.
    CFXProcessor unit(0, 0, 0);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);  // REVERB selected
    Press(kEffectNoteDuration1_4, 0, 0);
    EXPECT_EQ(unit.GetBeatsIndex(), 2);
    EXPECT_EQ(unit.GetBeats(), NoteDuration(1, 4));
    EXPECT_EQ(TestEffectMap::last->lastBeats, NoteDuration(1, 4));
}

// The knob defaults a selection shows are the values the selected effect and the map run with.
TEST_F(FXControlTest, ASelectedEffectRunsWithTheKnobDefaultsItShows)
{
    struct Case {
        const char* what;
        int message;
        int flags;
        bool knob1;  // the mode defaults knob 1 too
    } cases[] = {
        {"VFX", kVFXHardwareConnected, 0, false},
        {"NSFX", kNSFXHardwareConnected, 0, false},
        {"fader FX", kTwitchFXHardwareConnected, CFXProcessor::kFaderFXLayout, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFXProcessor unit(1, 0, c.flags);
        SendAppMessage(c.message, 1, nullptr);
        TestEffectMap* map = TestEffectMap::last;
        const int position = unit.GetSelectedPosition() == 2 ? 3 : 2;
        map->applied.clear();
        unit.SelectEffect(position);
        CEffect* effect = unit.GetSelectedEffect();
        ASSERT_NE(effect, nullptr);
        EXPECT_FLOAT_EQ(unit.GetParam(2), 0.2f + 0.01f * position);
        EXPECT_FLOAT_EQ(effect->param2.load(), unit.GetParam(2));
        EXPECT_FLOAT_EQ(effect->param3.load(), unit.GetParam(3));
        if (c.knob1) {
            EXPECT_FLOAT_EQ(effect->param1.load(), unit.GetParam(1));
        }
        for (int kind : {c.knob1 ? 1 : 2, 2, 3})
            EXPECT_GT(std::count(map->applied.begin(), map->applied.end(), kind), 0) << "parameter " << kind;
    }
}

// Every turn of the time encoder moves the Nuvio map's beats, at either end of its ten steps.
TEST_F(FXControlTest, TheNuvioTimeEncoderHasNoDeadSteps)
{
    RegisterEffectMaps();
    CFXProcessor unit(1, 0, 0);
    SendAppMessage(kNuvioFXConnected, 1, nullptr);
    unit.SelectEffect(4);  // ECHO
    ASSERT_NE(unit.GetSelectedEffect(), nullptr);
    for (int i = 0; i < 12; ++i)
        Int(kEffectTime, 1, 1, 0);
    EXPECT_EQ(unit.GetBeats(), NoteDuration(8, 1));
    Int(kEffectTime, 1, 127, 0);  // one step back
    EXPECT_EQ(unit.GetBeats(), NoteDuration(4, 1));
}

TEST_F(FXControlTest, ParameterStepping)
{
    struct Case {
        float value;
        int steps;
        int delta;
        float expected;
    };
    const Case cases[] = {{0.5f, 5, 1, 0.7501f},
                          {0.5f, 5, -1, 0.2501f},
                          {1.0f, 41, 1, 1.0f},
                          {0.0f, 41, -3, 0.0001f},
                          {2.0f, 12, -1, 10.0f / 11.0f + 0.0001f}};
    for (const Case& c : cases) {
        float v = c.value;
        CFXProcessor::StepParam(v, c.steps, c.delta);
        EXPECT_NEAR(v, c.expected, 1e-6f) << c.value << " " << c.steps << " " << c.delta;
    }
    EXPECT_NEAR(CFXProcessor::StepValue(3, 5), 0.7501f, 1e-6f);
    EXPECT_NEAR(CFXProcessor::StepValue(9, 5), 1.0001f, 1e-6f);
    EXPECT_EQ(CFXProcessor::ValueStep(0.99f, 5), 3);
    EXPECT_EQ(CFXProcessor::ValueStep(-1.0f, 5), 0);
}

TEST_F(FXControlTest, ParameterEventsReachTheSelectedEffectAndTheMap)
{
    CFXProcessor unit(1, 0, 0);
    unit.SetBPMDeck(1);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    TestEffectMap* map = TestEffectMap::last;
    CEffect* effect = unit.GetSelectedEffect();
    ASSERT_NE(effect, nullptr);
    map->applied.clear();

    Float(kEffectDepth, 1, 0.25f, 0);
    Float(kEffectMod, 1, 0.6f, 0);
    Float(kEffectX, 1, 1.5f, 0);  // out of range: kept by the unit, not written into the effect
    Float(kEffectMain, 1, 0.4f, 0);
    Float(kEffectMod, 1, 0.9f, 2);  // another unit's
    EXPECT_FLOAT_EQ(unit.GetParam(1), 0.25f);
    EXPECT_FLOAT_EQ(effect->param1.load(), 0.25f);
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.6f);
    EXPECT_FLOAT_EQ(effect->param2.load(), 0.6f);
    EXPECT_FLOAT_EQ(unit.GetParam(3), 1.5f);
    EXPECT_NE(effect->param3.load(), 1.5f);
    EXPECT_FLOAT_EQ(unit.GetMain(), 0.4f);
    EXPECT_EQ(map->applied, (std::vector<int>{1, 2, 3, 0}));

    // The parameter-2 message of unit 0 carries a float by pointer; a null pointer is ignored.
    float x = 0.7f;
    SendAppMessage(kEffectsParameterA2, reinterpret_cast<intptr_t>(&x), nullptr);
    SendAppMessage(kEffectsParameterA2, 0, nullptr);
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.7f);
    EXPECT_FLOAT_EQ(effect->param2.load(), 0.7f);

    // TREMOLO has a five-step parameter 2 in the VFX mode.
    Int(kEffectMenuSelectRelative, 1, 1, 0);
    ASSERT_EQ(unit.GetSelectedPosition(), 4);
    Float(kEffectMod, 1, 0.5f, 0);
    Int(kEffectModRelative, 1, 1, 0);
    EXPECT_NEAR(unit.GetParam(2), 0.7501f, 1e-6f);
    EXPECT_NEAR(unit.GetSelectedEffect()->param2.load(), 0.7501f, 1e-6f);

    // The decks' pitched tempo reaches the unit and its effect.
    UserIO_FloatMessageData tempo;
    tempo.event = kPitchedBPM;
    tempo.deck = 1;
    tempo.value = 126.0f;
    unit.OnOutput(&tempo);
    EXPECT_FLOAT_EQ(unit.GetTempo(), 126.0f);
    EXPECT_FLOAT_EQ(unit.GetSelectedEffect()->GetBPM(), 126.0f);
}

TEST_F(FXControlTest, OnOffEventsAndASwitchedOffUnitDoesNotRunItsEffect)
{
    CFXProcessor unit(0, 1, 0);  // DELAY, not a tail effect
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    ASSERT_EQ(unit.GetSelectedPosition(), 1);
    EXPECT_EQ(TestEffectMap::last->rebuilds, 1);  // the Nuvio map builds on selection
    RunBlocks(unit, 60);
    int idle = EffectCalls(unit, 1);
    RunBlocks(unit, 20);
    EXPECT_EQ(EffectCalls(unit, 1), idle);

    Press(kEffectOn, 0, 1);
    EXPECT_TRUE(unit.IsOn());
    EXPECT_EQ(log.Last(kEffectOnChanged), 1);
    RunBlocks(unit, 20);
    EXPECT_GT(EffectCalls(unit, 1), idle);

    Press(kEffectOn, 0, 1);
    EXPECT_EQ(log.Last(kEffectOnChanged), 0);
    RunBlocks(unit, 20);  // past the 2205-frame fade
    EXPECT_TRUE(unit.IsOff());
    int off = EffectCalls(unit, 1);
    RunBlocks(unit, 20);
    EXPECT_EQ(EffectCalls(unit, 1), off);

    // The explicit form sets the state; the cue button makes the send live, which pre-listens the effect.
    Int(kEffectOnExplicit, 0, 0, 1);
    EXPECT_FALSE(unit.IsOn());
    Press(kEffectCue, 0, 1);
    EXPECT_FALSE(unit.GetSend().IsBypassed());
    RunBlocks(unit, 5);
    EXPECT_GT(EffectCalls(unit, 1), off);
    Int(kEffectOnExplicit, 0, 1, 1);
    EXPECT_TRUE(unit.IsOn());

    // The on/off message of unit 1 switches every unit 1.
    SendAppMessage(kEffectProcessor2Toggle, 0, nullptr);
    EXPECT_FALSE(unit.IsOn());
}

// Switching a unit on for a side that shows deck 3 or 4 warns at once (an urgent notice does not
// wait behind others); the unit switches all the same.
TEST_F(FXControlTest, OnOffForASideShowingDeckThreeOrFourWarnsAtOnce)
{
    auto hooks = std::make_unique<nuvio_test::CRecordingAudioHooks>();
    CFXProcessor unit(0, 1, 0);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    Press(kEffectOn, 0, 1);
    EXPECT_TRUE(hooks->texts.empty());
    hooks->activeDecks[0] = 2;
    Press(kEffectOn, 0, 1);
    EXPECT_FALSE(unit.IsOn());
    ASSERT_EQ(hooks->texts.size(), 1u);
    EXPECT_EQ(hooks->texts[0], u"Effects can only be applied to Decks 1 and 2.");
    EXPECT_TRUE(hooks->urgent[0]);
    EXPECT_EQ(hooks->displayMs[0], 6000);
}

// The three units of a deck each answer only the tap and beat buttons that name them; the deck's
// thru is shared.
TEST_F(FXControlTest, TapAndBeatButtonsDriveOnlyTheirOwnUnit)
{
    CFXProcessor units[3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    struct Case {
        int event;
        int value;
    } cases[] = {{kEffectBeatsMult, 9}, {kEffectBeatsMultIncrease, 1}, {kEffectBeatsMultDecrease, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        for (CFXProcessor& unit : units)
            unit.SetBeatsIndex(5);
        Int(c.event, 0, c.value, 1);
        EXPECT_EQ(units[0].GetBeatsIndex(), 5);
        EXPECT_NE(units[1].GetBeatsIndex(), 5);
        EXPECT_EQ(units[2].GetBeatsIndex(), 5);
    }

    // Unit 2's tap button held down taps unit 2 only.
    Int(kEffectAutoMode, 0, 1, 2);
    EXPECT_TRUE(units[2].IsTapActive());
    EXPECT_FALSE(units[0].IsTapActive());
    EXPECT_FALSE(units[1].IsTapActive());
    Int(kEffectAutoMode, 0, 0, 2);
    EXPECT_FALSE(units[2].IsTapActive());

    Int(kThruMute, 0, 127, 0);
    for (CFXProcessor& unit : units)
        EXPECT_TRUE(unit.IsThruMute());
}

TEST_F(FXControlTest, UpfaderFromAControllerThreadReachesTheUnitOnTheMainThread)
{
    CFXProcessor unit(0, 0, CFXProcessor::kFaderFXLayout);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    Int(kEffectOnExplicit, 0, 1, 0);
    ASSERT_TRUE(unit.IsOn());
    // On the main thread the upfader moves the second parameter at once.
    Float(kUpfader, 0, 0.3f, 0);
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.3f);
    // From a controller's thread it waits for the main thread; the last of several values wins.
    std::thread controller([] {
        for (float x : {0.4f, 0.5f, 0.6f})
            Float(kUpfader, 0, x, 0);
        Int(kThruMute, 0, 127, 0);
    });
    controller.join();
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.3f);
    EXPECT_FALSE(unit.IsThruMute());
    DeliverQueuedMessages();
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.6f);
    EXPECT_TRUE(unit.IsThruMute());
}

TEST_F(FXControlTest, DoublePressOfTheThirdParameterSavesAUserPreset)
{
    TestEffectMap::count = 12;
    CFXProcessor unit(2, 0, 0);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    ASSERT_EQ(unit.GetSelectedPosition(), 6);
    Float(kEffectMod, 2, 0.25f, 0);
    Float(kEffectX, 2, 0.75f, 0);

    Press(kDisplayEffectP3, 2, 0);
    EXPECT_TRUE(unit.IsP3Display());
    Int(kDisplayEffectP3, 2, 0, 0);
    Advance(600);
    Press(kDisplayEffectP3, 2, 0);  // too late: a new count
    EXPECT_EQ(log.Count(kEffectSaved), 0);
    Advance(400);
    Press(kDisplayEffectP3, 2, 0);
    EXPECT_EQ(log.Count(kEffectSaved), 1);
    EXPECT_EQ(log.Last(kEffectSaved), 2);  // the insert id
    EXPECT_TRUE(CFXProcessor::IsUserPresetSaved(6));
    float p2 = 0, p3 = 0;
    CFXProcessor::GetUserPresetValues(6, &p2, &p3);
    EXPECT_FLOAT_EQ(p2, 0.25f);
    EXPECT_FLOAT_EQ(p3, 0.75f);

    std::ifstream file(PresetsPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "REVERB 0 0 0");
    EXPECT_EQ(lines[2], "LPF 0 0 0");
    EXPECT_EQ(lines[6], "CRUSHER 1 0.25 0.75");
    EXPECT_FALSE(std::filesystem::exists(PresetsPath().string() + ".tmp"));

    // A saved preset gives parameters 2 and 3 when its position is selected again.
    Press(kEffectPrev, 2, 0);
    Press(kEffectNext, 2, 0);
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.25f);
    EXPECT_FLOAT_EQ(unit.GetParam(3), 0.75f);
}

TEST_F(FXControlTest, PresetsFileLoadsWholeOrNotAtAll)
{
    std::filesystem::create_directories(PresetsPath().parent_path());
    auto write = [&](const std::string& fifth) {
        std::ofstream out(PresetsPath());
        const char* names[] = {"REVERB",  "DELAY", "lpf",     "FLANGER",  nullptr,    "HPF",
                               "CRUSHER", "ECHO",  "TREMOLO", "REPEATER", "REVERSER", "BRAKER"};
        for (int i = 0; i < 12; ++i)
            out << (names[i] ? names[i] : fifth) << (i == 0 ? " 1 0.25 0.75\n" : " 0 0 1.5\n");
    };
    std::u16string path = CWideString(PresetsPath().string().c_str()).GetString();

    write("CHORUS");
    CFXProcessor unit(0, 0, 0);
    EXPECT_FALSE(unit.LoadUserPresets(path.c_str()));
    EXPECT_FALSE(CFXProcessor::ArePresetsLoaded());
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(2), 3);

    write("PHASER");
    EXPECT_TRUE(unit.LoadUserPresets(path.c_str()));
    EXPECT_TRUE(CFXProcessor::ArePresetsLoaded());
    // LPF and HPF load as the swept filters; values are clamped to 0..1.
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(2), 10);
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(5), 11);
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(4), 4);
    EXPECT_TRUE(CFXProcessor::IsUserPresetSaved(0));
    float p2 = 0, p3 = 0;
    CFXProcessor::GetUserPresetValues(1, &p2, &p3);
    EXPECT_FLOAT_EQ(p3, 1.0f);

    // With presets loaded, a VFX build asks the map to rebuild its assignable positions.
    TestEffectMap::count = 12;
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    EXPECT_EQ(TestEffectMap::last->replaced, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(unit.GetEffect(4)->effect_id.load(), 4);
}

TEST_F(FXControlTest, SelectionAndBeatsPersistAndStoredEventsReplay)
{
    {
        CFXProcessor unit(1, 0, 0);
        SendAppMessage(kNuvioFXConnected, 0, nullptr);
        SendUserIOMessage(kEffectMenuSelect, NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 1,
                                                                     reinterpret_cast<void*>(intptr_t{5}), 0));
        ASSERT_EQ(unit.GetSelectedPosition(), 4);
        Int(kEffectBeatsMult, 1, 9, 0);
        ASSERT_EQ(unit.GetBeatsIndex(), 9);
    }
    // A stored main value of the deck is replayed when the next unit enters its mode.
    Float(kEffectMain, 1, 0.3f, 0);
    CFXProcessor unit(1, 0, 0);
    EXPECT_EQ(unit.GetSelectedPosition(), 2);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    EXPECT_EQ(unit.GetSelectedPosition(), 4);
    EXPECT_EQ(unit.GetBeatsIndex(), 9);
    EXPECT_FLOAT_EQ(unit.GetMain(), 0.3f);
    // Without a saved name the unit selects deck x 3 + unit, or 0 past the map's positions.
    CFXProcessor other(1, 1, 0);
    CFXProcessor last(3, 2, 0);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    EXPECT_EQ(other.GetSelectedPosition(), 4);
    EXPECT_EQ(last.GetSelectedPosition(), 0);
    EXPECT_EQ(unit.GetSelectedPosition(), 4);  // already in the mode: nothing rebuilt
}

// A selection saved in a hardware mode names an effect the on-screen mode does not offer: the unit
// keeps its own position, and that position gets its effect.
TEST_F(FXControlTest, ASavedEffectTheModeDoesNotOfferLeavesTheUnitWithAnEffect)
{
    TestEffectMap::count = 12;
    {
        CFXProcessor unit(1, 0, 0);
        SendAppMessage(kVFXHardwareConnected, 1, nullptr);
        unit.SelectEffect(6);
        ASSERT_EQ(Utf8(unit.GetEffectName(6)), "CRUSHER");
    }
    TestEffectMap::count = 6;
    CFXProcessor unit(1, 0, 0);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    EXPECT_EQ(unit.GetSelectedPosition(), 2);
    ASSERT_NE(unit.GetSelectedEffect(), nullptr);
    EXPECT_EQ(unit.GetSelectedEffect()->effect_id.load(), 3);
    EXPECT_EQ(Utf8(unit.GetEffectName(unit.GetSelectedPosition())), "LPF");
}

// A map with fewer positions than the one before: the saved effect, at a position the new map does not
// have, is not selected from the names and effects the old map left there.
TEST_F(FXControlTest, ASmallerMapSelectsOnlyItsOwnPositions)
{
    TestEffectMap::count = 12;
    {
        CFXProcessor unit(1, 0, CFXProcessor::kFaderFXLayout);
        SendAppMessage(kVFXHardwareConnected, 1, nullptr);
        unit.SelectEffect(11);
        ASSERT_EQ(Utf8(unit.GetEffectName(11)), "BRAKER");
    }
    CFXProcessor unit(1, 0, CFXProcessor::kFaderFXLayout);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    ASSERT_EQ(unit.GetSelectedPosition(), 11);
    TestEffectMap::count = 7;
    SendAppMessage(kTwitchFXHardwareConnected, 1, nullptr);
    ASSERT_EQ(unit.GetEffectCount(), 7);
    EXPECT_LT(unit.GetSelectedPosition(), 7);
    ASSERT_NE(unit.GetSelectedEffect(), nullptr);
    EXPECT_EQ(unit.GetSelectedEffect()->effect_id.load(), TestEffectMap::kIds[unit.GetSelectedPosition()]);
}

TEST_F(FXControlTest, WidgetSelectionByNameAndStepsOfTheEffectType)
{
    auto hooks = std::make_unique<nuvio_test::CRecordingAudioHooks>();
    CFXProcessor unit(0, 0, 0);
    unit.SetUnitName(u"FX A");
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    hooks->senderName = u"fx a Flanger Button";
    SendAppMessage(kEffectSelect, 1, &unit);
    Advance(25);
    EXPECT_EQ(unit.GetSelectedPosition(), 3);
    hooks->senderName = u"FX B Echo Button";  // another unit's widget
    SendAppMessage(kEffectSelect, 1, &unit);
    Advance(25);
    EXPECT_EQ(unit.GetSelectedPosition(), 3);
    hooks.reset();

    // Position 3 is assignable in the test map: the next type is written and the map rebuilds it.
    SendAppMessage(kEffectsChangeToNextEffectTypeA, 1, nullptr);
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(3), 6);
    EXPECT_EQ(unit.GetSelectedEffect()->effect_id.load(), 6);
    Press(kEffectPrev, 0, 0);
    SendAppMessage(kEffectsChangeToNextEffectTypeA, 1, nullptr);  // position 2 is not assignable
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(2), 3);

    // The presets file keeps the new type, so the position comes back with it after a restart.
    std::ifstream file(PresetsPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[3], "RINGMOD 0 0 0");
    CFXProcessor::ResetSharedTables();
    CFXProcessor restarted(1, 0, 0);
    EXPECT_EQ(CFXProcessor::GetEffectTypeAt(3), 6);
}
