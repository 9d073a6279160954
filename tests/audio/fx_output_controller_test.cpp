// The values the FX unit publishes: only for its own deck, with the unit index as property; the effect
// menu tree rebuilt once per mode change; on/off, names, beats, tempo, texts and the fader-driven level.

#include <memory>
#include <string>

#include "audio/fx_output_controller.h"
#include "deck/deck_component.h"
#include "effects/core/effect.h"
#include "foundation/clock.h"
#include "foundation/wide_string.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_map.h"

namespace {

std::string Utf8(const char16_t* text)
{
    std::unique_ptr<char[]> utf8(CWideString(text).ToUTF8());
    return utf8.get();
}

class FXOutputTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        CFXProcessor::ResetSharedTables();
        TestEffectMap::count = 6;
        RegisterTestEffectMaps(true);
    }
    void TearDown() override
    {
        RegisterTestEffectMaps(false);
        BusTest::TearDown();
    }
    std::unique_ptr<UserIO_MessageData> Get(CFXProcessorOutputController& unit, int id, int deck)
    {
        return std::unique_ptr<UserIO_MessageData>(unit.GetOutput(nullptr, id, deck, 0));
    }
};

}  // namespace

TEST_F(FXOutputTest, MenuTreeIsRebuiltOnceAfterTheModeMessage)
{
    CFXProcessorOutputController unit(1, 0, 0);
    EXPECT_EQ(Get(unit, kEffectMenuPopulate, 1), nullptr);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    auto record = Get(unit, kEffectMenuPopulate, 1);
    ASSERT_NE(record, nullptr);
    auto* root = static_cast<CEffectMenuTreeAtom*>(record->GetPointer());
    ASSERT_EQ(root, unit.GetMenuTree());
    ASSERT_EQ(root->children.size(), 6u);
    const char* names[] = {"REVERB", "DELAY", "LPF", "FLANGER", "TREMOLO", "ECHO"};
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(root->children[p]->value, p + 1);
        EXPECT_EQ(Utf8(root->children[p]->text), names[p]);
        EXPECT_EQ(root->children[p]->parent, root);
        EXPECT_EQ(root->children[p]->previous, p ? root->children[p - 1] : nullptr);
    }
    EXPECT_EQ(record->property, 0);
    EXPECT_EQ(Get(unit, kEffectMenuPopulate, 1), nullptr);
    // Choosing item k selects position k - 1.
    SendUserIOMessage(kEffectMenuSelect, NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 1,
                                                                 reinterpret_cast<void*>(intptr_t{4}), 0));
    EXPECT_EQ(unit.GetSelectedPosition(), 3);
    EXPECT_EQ(reinterpret_cast<intptr_t>(Get(unit, kEffectMenuSelect, 1)->GetPointer()), 4);
}

TEST_F(FXOutputTest, PublishedValuesForTheUnitsDeck)
{
    CFXProcessorOutputController unit(2, 1, 0);
    unit.SetDeckIndex(2);
    SendAppMessage(kVFXHardwareConnected, 1, nullptr);
    ASSERT_EQ(unit.GetSelectedPosition(), 0);  // deck 2 unit 1 would be 7: past the map
    // Another deck's query and an id the unit does not answer give nothing.
    EXPECT_EQ(Get(unit, kEffectOn, 1), nullptr);
    EXPECT_EQ(Get(unit, kEffectWet, 2), nullptr);

    auto on = Get(unit, kEffectOn, 2);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->GetInt(), 0);
    EXPECT_EQ(on->property, 1);
    EXPECT_EQ(on->deck, 2);
    EXPECT_FLOAT_EQ(Get(unit, kEffectOnPioneer, 2)->GetFloat(), 1.0f);
    // Off with no takeover pending: no level for parameter 2.
    EXPECT_EQ(Get(unit, kEffectModLevel, 2), nullptr);

    SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 2, 1, 1));
    EXPECT_EQ(Get(unit, kEffectOn, 2)->GetInt(), 1);
    EXPECT_FLOAT_EQ(Get(unit, kEffectOnPioneer, 2)->GetFloat(), 2.0f);
    auto level = Get(unit, kEffectModLevel, 2);
    ASSERT_NE(level, nullptr);
    EXPECT_NEAR(level->GetFloat(), unit.GetParam(2) * 0.992f + 0.008f, 1e-6f);
    EXPECT_TRUE(level->changed);  // the last query gave nothing
    EXPECT_FALSE(Get(unit, kEffectModLevel, 2)->changed);

    EXPECT_EQ(Utf8(Get(unit, kCurrentEffectName, 2)->GetString()), "REVERB");
    EXPECT_EQ(Utf8(Get(unit, kEffectHeaderP2, 2)->GetString()), "P2 1");
    auto time = Get(unit, kEffectTime, 2);
    const UserIO_Fraction* beats = time->GetFraction();
    ASSERT_NE(beats, nullptr);
    EXPECT_EQ(beats->numerator, unit.GetBeats().numerator);
    EXPECT_EQ(beats->denominator, unit.GetBeats().denominator);
    EXPECT_FLOAT_EQ(Get(unit, kEffectBPM, 2)->GetFloat(), 120.0f);
    EXPECT_FLOAT_EQ(Get(unit, kEffectBeatsMult, 2)->GetFloat(), 6.0f);
    EXPECT_EQ(Get(unit, kEffectAutoMode, 2)->GetInt(), 1);
    EXPECT_EQ(Get(unit, kEffectCue, 2)->GetInt(), 0);
    SendUserIOMessage(kEffectCue, NewUserIOIntMessage(kEffectCue, kDefaultDecks, 2, 1, 1));
    EXPECT_EQ(Get(unit, kEffectCue, 2)->GetInt(), 1);
    EXPECT_EQ(Get(unit, kEffectCueSelectMode, 2)->GetInt(), 2);

    // A working record of the right kind is filled in place and its text kept when there is no name.
    UserIO_MessageData* working = Get(unit, kSelectedEffectName, 2).release();
    SendUserIOMessage(kEffectSelectMode, NewUserIOIntMessage(kEffectSelectMode, kDefaultDecks, 2, 1, 1));
    SendUserIOMessage(kEffectPreSelect, NewUserIOIntMessage(kEffectPreSelect, kDefaultDecks, 2, 1, 1));
    EXPECT_EQ(unit.GetOutput(working, kSelectedEffectName, 2, 0), working);
    EXPECT_EQ(Utf8(working->GetString()), "DELAY");
    EXPECT_EQ(Get(unit, kEffectSelectMode, 2)->GetInt(), 1);
    delete working;
}

TEST_F(FXOutputTest, ValuesReachViewsThroughTheOutputBus)
{
    class View : public CUserOutputMessageReceiver {
    public:
        void OnOutput(UserIO_MessageData* record) override { values.push_back(record->GetInt()); }
        std::vector<int> values;
    } view;
    CFXProcessorOutputController unit(0, 0, 0);
    SendAppMessage(kNuvioFXConnected, 0, nullptr);
    RegisterUserOutputReceiver(kEffectOn, &view, 0, kDefaultDecks);
    gUserIOManager->PublishOutputs();
    SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 0, 1, 0));
    gUserIOManager->PublishOutputs();
    UnregisterUserOutputReceiver(kEffectOn, &view, 0, kDefaultDecks);
    EXPECT_EQ(view.values, (std::vector<int>{0, 1}));
}

namespace {

uint32_t g_clock = 1000;
uint32_t Clock() { return g_clock; }

class FaderLog : public CUserIOMessageReceiver {
public:
    FaderLog() : CUserIOMessageReceiver(kDefaultDecks, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        values.push_back(record->GetInt());
        return false;
    }
    std::vector<int> values;
};

}  // namespace

// In the fader FX layout a swept effect that is on takes the line fader over; switched off, the fader
// drives the volume again once it comes back to where the effect left it, and the level shown for
// parameter 2 blinks until then.
TEST_F(FXOutputTest, FaderTakeoverOfTheFaderLayout)
{
    g_clock = 1000;
    SetMillisecondSource(&Clock);
    FaderLog disconnects;
    RegisterUserIOReceiver(kDisconnectFader, &disconnects, 1, kDefaultDecks);
    // Unit 1 of deck 1 follows the line fader of deck 2.
    CFXProcessorOutputController unit(0, 1, CFXProcessor::kFaderFXLayout);
    unit.SetDeckIndex(0);
    SendAppMessage(kTwitchFXHardwareConnected, 1, nullptr);
    ASSERT_EQ(unit.GetFXMode(), CFXProcessor::kModeFaderFX);
    ASSERT_EQ(unit.GetCursor(), 1);           // a swept effect
    EXPECT_FLOAT_EQ(unit.GetParam(1), 0.1f);  // the map's default for the position

    SendUserIOFloat(kUpfader, 1, 0.8f, kDefaultDecks, true);
    SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 0, 1, 1));
    ASSERT_TRUE(unit.IsOn());
    EXPECT_FALSE(unit.IsFaderConnected());
    EXPECT_EQ(disconnects.values, std::vector<int>{1});
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.8f);
    // The fader now moves parameter 2.
    SendUserIOFloat(kUpfader, 1, 0.3f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(unit.GetParam(2), 0.3f);

    SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 0, 1, 1));
    EXPECT_FALSE(unit.IsOn());
    EXPECT_TRUE(unit.IsFaderPending());
    for (uint32_t t : {0u, 100u, 124u, 125u, 200u, 249u, 250u, 374u, 375u}) {
        g_clock = 2000 + t;  // 2000 is a multiple of 250
        auto level = Get(unit, kEffectModLevel, 0);
        ASSERT_NE(level, nullptr);
        EXPECT_FLOAT_EQ(level->GetFloat(), t % 250 > 124 ? 0.0f : 0.8f * 0.992f + 0.008f) << t;
    }
    // Below the remembered level the fader has to come up to it (or within 0.05) to take over.
    SendUserIOFloat(kUpfader, 1, 0.5f, kDefaultDecks, true);
    EXPECT_TRUE(unit.IsFaderPending());
    SendUserIOFloat(kUpfader, 1, 0.76f, kDefaultDecks, true);
    EXPECT_FALSE(unit.IsFaderPending());
    EXPECT_EQ(disconnects.values, (std::vector<int>{1, 0}));
    // Off and no takeover pending: no level.
    EXPECT_EQ(Get(unit, kEffectModLevel, 0), nullptr);
    UnregisterUserIOReceiver(kDisconnectFader, &disconnects, 1, kDefaultDecks);
    SetMillisecondSource(nullptr);
}
