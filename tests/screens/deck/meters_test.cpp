// Level meter, BPM match lamp, hold indicator and tap tempo: the numbers the Parts give, the colour
// sequence of a dropout, the log totals, and pictures of the meter and lamp.

#include "audio/graph/audio_processing_component.h"
#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck_screens_test_support.h"
#include "foundation/support_folder.h"
#include "gui/layout_manager.h"
#include "midi/midi_output_manager.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_sync_control.h"
#include "screens/deck/gui_tap_tempo_control.h"
#include "deck/turntable_decoder.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

TEST(LevelMeterTest, DecibelsMapOntoSegments)
{
    struct Case {
        double dB;
        int lit;
    } cases[] = {{-15, 10}, {-30, 0}, {-45, 0}, {0, 20}, {6, 20}, {-3, 18}, {-10000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(LevelMeterLitSegments(c.dB, 20, 0, 30), c.lit) << c.dB;
    // A +6 dB top shifts the scale.
    EXPECT_EQ(LevelMeterLitSegments(-12, 20, 6, 30), 10);
    EXPECT_EQ(LevelMeterLitSegments(-12, 20, 0, 0), 0);  // no range: nothing lit, no division by 0
}

class LevelMeterWidgetTest : public GuiTest {};

// Feeds the component one block of constant samples (stereo interleaved).
void Feed(CAudioProcessingComponent& c, float left, float right)
{
    float block[64];
    for (int i = 0; i < 32; ++i) {
        block[2 * i] = left;
        block[2 * i + 1] = right;
    }
    c.Process(block, 32);
}

TEST_F(LevelMeterWidgetTest, PeaksFromASourceLightTheBarsAndTheControllerLEDs)
{
    CGUILevelMeter meter(3, std::array<const char16_t*, 3>{u"draw_bars", u"stereo", u"size"}.data(),
                         std::array<const char16_t*, 3>{u"true", u"true", u"8"}.data());
    meter.SetSize(18, 160);
    EXPECT_EQ(meter.GetSegments(), 20);
    CAudioProcessingComponent source;
    source.ReadPeakDB(0);
    source.ReadPeakDB(1);
    meter.SetMeterComponent(&source);
    Feed(source, float(std::pow(10.0, -15.0 / 20.0)), 0.5f);
    meter.Update();
    EXPECT_EQ(meter.GetLeftLit(), 10);
    EXPECT_EQ(meter.GetRightLit(), 15);  // -6.02 dB: 15.98 segments
    // 16 LEDs for two bars of 8 ("size"): the left half lights 8 x 10 / 20 = 4.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(meter.GetLEDValue(i, 16), i < 4 ? 127 : 0) << i;
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(meter.GetLEDValue(i, 16), i - 8 < 6 ? 127 : 0) << i;
    // A single-value output: (LED count / segments) x lit, in integers.
    EXPECT_EQ(meter.GetLEDValue(0, 1), 0);

    // No new peak: the bars keep their counts.
    meter.Update();
    EXPECT_EQ(meter.GetLeftLit(), 10);
    // A meter too small for one segment answers 0 instead of dividing by zero.
    meter.SetSize(6, 6);
    EXPECT_EQ(meter.GetLEDValue(0, 16), 0);
    EXPECT_EQ(meter.GetLEDValue(0, 2), 0);
}

// A meter named by a controller's LED bar output shows its bars there from the moment it is bound: the
// bar's messages are what its output sends, not the (absent) "Off" ones.
TEST_F(LevelMeterWidgetTest, AMeterBoundToAControllersLEDBarLightsIt)
{
    CGUILevelMeter meter(3, std::array<const char16_t*, 3>{u"draw_bars", u"stereo", u"size"}.data(),
                         std::array<const char16_t*, 3>{u"true", u"true", u"2"}.data());
    meter.SetName(u"Master Level Meter");
    meter.SetSize(18, 160);
    CGUILayoutManager layout(CBigRect(0, 0, 200, 200));
    gLayoutManager = &layout;
    layout.RegisterElement(&meter);
    CMIDIOutputManager output(1, u"Controller");
    std::string text = "<midi><Output name=\"Master Level Meter\">";
    for (int led = 0; led < 4; ++led)
        text += "<MultiValue event_type=\"Control Change\" channel=\"1\" control=\"" + std::to_string(20 + led) +
                "\" value=\"0\"/>";
    text += "</Output></midi>";
    output.LoadOutputMappingText(text.c_str());
    EXPECT_EQ(meter.GetOutputState(), kMIDIOutMultiValue);
    output.OnControlOutputChanged(&meter);  // as the posted change reaches it
    MIDIPacketRecord bytes;
    ASSERT_TRUE(output.GetControlOutputBytes(&meter, &bytes)) << "the LED bar has messages to send";
    EXPECT_EQ(bytes.length, 12u);
    gLayoutManager = nullptr;
}

TEST_F(LevelMeterWidgetTest, DrawsGreenAmberRedSegmentsAndTheClipLight)
{
    platform::PlatformCanvas canvas(60, 170);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    FillRectWithColour(CBigRect(0, 0, 60, 170), 0x101114);
    CGUILevelMeter meter(2, std::array<const char16_t*, 2>{u"draw_bars", u"stereo"}.data(),
                         std::array<const char16_t*, 2>{u"true", u"true"}.data());
    meter.SetBounds(4, 5, 18, 160);
    CAudioProcessingComponent source;
    source.ReadPeakDB(0);
    source.ReadPeakDB(1);
    meter.SetMeterComponent(&source);
    Feed(source, float(std::pow(10.0, -15.0 / 20.0)), 0.9f);
    meter.Update();
    BeginWindowDrawing();
    meter.Draw();
    // A plain (bar) meter and an LED meter showing clip at zero level beside it.
    CGUILevelMeter plain;
    plain.SetBounds(30, 5, 8, 160);
    plain.SetLevel(-7.5);
    plain.Draw();
    CGUILevelMeter clip(1, std::array<const char16_t*, 1>{u"draw_bars"}.data(),
                        std::array<const char16_t*, 1>{u"true"}.data());
    clip.SetBounds(44, 5, 9, 160);
    clip.SetClip(true);
    clip.Draw();
    EndWindowDrawing();
    // The bottom segment of the left bar is lit green; the top of the clip meter is lit red.
    const uint32_t bottom = canvas.GetPixel(8, 160);
    EXPECT_GT((bottom >> 8) & 0xFF, (bottom >> 16) & 0xFF);
    const uint32_t top = canvas.GetPixel(48, 9);
    EXPECT_GT((top >> 16) & 0xFF, 0xA0u);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "level_meter.png", &actual), 20) << actual;
    ShutdownPlatformLayer();
}

// A sample-player slot's meter (bars, no node, no deck): the panel sets its level while the slot plays.
TEST_F(LevelMeterWidgetTest, ABarMeterWithoutASourceShowsTheLevelItsOwnerSets)
{
    platform::PlatformCanvas canvas(140, 20);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto draw = [&](double level) {
        FillRectWithColour(CBigRect(0, 0, 140, 20), 0x101114);
        CGUILevelMeter meter(3, std::array<const char16_t*, 3>{u"draw_bars", u"stereo", u"horizontal"}.data(),
                             std::array<const char16_t*, 3>{u"true", u"false", u"true"}.data());
        meter.SetBounds(4, 5, 120, 6);
        meter.SetLevel(level);
        meter.Update();
        BeginWindowDrawing();
        meter.Draw();
        EndWindowDrawing();
        return std::make_pair(canvas.GetPixel(10, 7), canvas.GetPixel(110, 7));
    };
    const auto dark = draw(0.0);
    const auto half = draw(0.5);
    EXPECT_NE(half.first, dark.first) << "the left half is lit";
    EXPECT_EQ(half.second, dark.second) << "the right end stays dark";
    ShutdownPlatformLayer();
}

TEST(BPMMatchLampTest, LampIndexFoldsOctavesAndShowsWhichDeckIsFaster)
{
    struct Case {
        double a, b;
        int index;
    } cases[] = {
        {128, 64, 6},     {120, 121, 7}, {121, 120, 5}, {101, 100, 4}, {100.1, 100, 5},
        {100.01, 100, 6}, {0, 120, 0},   {120, 0, 0},   {90, 60, 11},  {60, 90, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BPMMatchLampIndex(c.a, c.b), c.index) << c.a << " " << c.b;
}

// The lamp compares the tempi the decks play at: each song's tempo times the deck's velocity.
TEST(BPMMatchLampTest, TheLampComparesThePlayingTempi)
{
    class CSilence : public CDeckFrameSource {
    public:
        bool GetFrames(float*, float*, int32_t, int32_t, double, double, bool, bool*) noexcept override
        {
            return false;
        }
        void GetJumpWindow(int32_t, int32_t, const float** left, const float** right) noexcept override
        {
            *left = *right = nullptr;
        }
        bool IsOnsetAt(double) const noexcept override { return false; }
        void SetPlayForward(bool) noexcept override {}
    } silence;
    CTurntableDecoder a, b;
    a.SetSource(&silence, 44100.0, 60.0, 120.0, 1.0f);
    b.SetSource(&silence, 44100.0, 60.0, 120.0, 1.0f);
    CGUISyncControl lamp;
    lamp.SetDecks(&a, &b);
    EXPECT_EQ(lamp.GetOutputValue(0, 1), 6);
    // Deck B, out of internal mode, plays at 121.2 BPM although no platter speed was measured yet:
    // deck A is slower.
    b.SetInternalMode(false);
    b.SetVelocity(1.01);
    EXPECT_EQ(lamp.GetOutputValue(0, 1), 8);
    lamp.SetDecks(nullptr, nullptr);
    a.SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
    b.SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
}

class HoldIndicatorTest : public GuiTest {};

TEST_F(HoldIndicatorTest, ADropoutShowsRedForASecondThenAmberThenFades)
{
    platform::PlatformCanvas canvas(80, 24);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto* lamp = MakeWidget<CGUIHoldIndicator>({{u"indicator_size", u"16"}, {u"background", u"202020"}});
    lamp->SetBounds(2, 2, 16, 16);
    auto step = [&](uint32_t now) {
        g_testNow = now;
        lamp->GetUrgency(now);
        lamp->Draw();
    };
    step(1000);
    EXPECT_FALSE(lamp->IsLampPainted());
    lamp->Trigger();
    step(1000);
    EXPECT_EQ(lamp->GetLampColour(), CGUIHoldIndicator::kRed);
    step(1900);
    EXPECT_EQ(lamp->GetLampColour(), CGUIHoldIndicator::kRed);
    for (uint32_t t : {2001u, 3002u, 4003u}) {
        step(t);
        EXPECT_EQ(lamp->GetLampColour(), CGUIHoldIndicator::kAmber) << t;
        EXPECT_TRUE(lamp->IsLampPainted());
    }
    step(5004);  // the fifth second: fading
    EXPECT_EQ(lamp->GetLitCount(), 1);
    EXPECT_TRUE(lamp->IsLampPainted());
    step(5300);  // a quarter into it the lamp is no longer painted
    EXPECT_FALSE(lamp->IsLampPainted());
    step(6100);
    EXPECT_EQ(lamp->GetLitCount(), 0);
    EXPECT_FALSE(lamp->IsLampPainted());
    // A repeated trigger keeps it red.
    lamp->Trigger();
    step(7000);
    lamp->Trigger();
    step(7600);
    EXPECT_EQ(lamp->GetLampColour(), CGUIHoldIndicator::kRed);
    // A masked dropout away from the setup screen only counts.
    lamp->TriggerMasked();
    EXPECT_EQ(lamp->GetMaskedCount(), 1);
    EXPECT_EQ(lamp->GetUnmaskedCount(), 3);
    delete lamp;

    // The message beside the lamp shows for as long as the lamp is lit, the whole fading second too.
    auto* tagged =
        MakeWidget<CGUIHoldIndicator>({{u"indicator_size", u"16"}, {u"message", u"LATE"}, {u"background", u"202020"}});
    const CBigRect box = tagged->GetBounds();
    ASSERT_GT(box.right, 16 + 8) << "the element is widened for its message";
    auto textArea = [&](uint32_t now) {
        g_testNow = now;
        tagged->GetUrgency(now);
        tagged->Draw();
        std::vector<uint32_t> pixels;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left + 16 + 8; x < std::min(box.right, canvas.Width()); ++x)
                pixels.push_back(canvas.GetPixel(x, y) & 0xFFFFFF);
        return pixels;
    };
    const std::vector<uint32_t> dark = textArea(8000);
    tagged->Trigger();
    textArea(8000);
    const std::vector<uint32_t> shown = textArea(11001);  // amber
    EXPECT_NE(shown, dark) << "the message shows while the lamp is lit";
    textArea(12002);
    EXPECT_EQ(tagged->GetLitCount(), 1);
    const std::vector<uint32_t> fading = textArea(12400);
    EXPECT_FALSE(tagged->IsLampPainted());
    EXPECT_EQ(fading, shown) << "the message stays through the fading second";
    textArea(13100);
    EXPECT_EQ(tagged->GetLitCount(), 0);
    EXPECT_EQ(textArea(13100), dark);
    delete tagged;
    ShutdownPlatformLayer();
}

TEST_F(HoldIndicatorTest, TotalsAreAppendedToTheDropoutLogAndTheLogIsKeptSmall)
{
    char pattern[] = "/tmp/nuvio_hold_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    InitSupportFolder();
    const std::string log = home + "/Music/_Vorlan_/DropoutCount.log";
    for (int run = 0; run < 2; ++run) {
        auto* lamp = new CGUIHoldIndicator;
        lamp->SetName(u"Callback Dropout Indicator");
        for (int i = 0; i < 3; ++i)
            lamp->Trigger();
        lamp->TriggerMasked();
        delete lamp;
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string once = "Callback Dropout Indicator\nTotal Unmasked Dropouts: 3\nTotal Masked Dropouts: 1\n";
    EXPECT_EQ(text.str(), once + once);
    // A log past its limit starts over.
    {
        std::ofstream big(log, std::ios::app);
        big << std::string(CGUIHoldIndicator::kLogLimitBytes + 10, 'x');
    }
    delete new CGUIHoldIndicator;
    std::ifstream again(log);
    std::stringstream after;
    after << again.rdbuf();
    EXPECT_LT(after.str().size(), 200u);
    // The support folder stays in the (removed) temporary home: a later write in this process lands
    // in a temporary folder again, never in the user's music folder.
    setenv("HOME", savedHome.c_str(), 1);
    std::system(("rm -rf " + home).c_str());
}

class TapTempoTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 0, 400, 300));
        field = new CGUITapTempoControl;
        field->SetName(u"Tap Tempo A");
        gLayoutManager->RegisterElement(field);
        button = new CGUITapTempoHardwareControl;
        Watch(kTapTempoSetA);
        Watch(kFocusOnLibrarySelector);
    }
    void TearDown() override
    {
        delete button;
        delete field;
        delete gLayoutManager;
        gLayoutManager = nullptr;
        GuiTest::TearDown();
    }
    void Publish(int event, float value)
    {
        UserIO_MessageData* record =
            event == kTapTempoState ? static_cast<UserIO_MessageData*>(NewUserIOIntMessage(event, 0, 0, int(value), 0))
                                    : NewUserIOFloatMessage(event, 0, 0, value, 0);
        field->OnOutput(record);
        delete record;
    }
    void RunAt(uint32_t now)
    {
        g_testNow = now;
        button->Run();
    }
    CGUITapTempoControl* field = nullptr;
    CGUITapTempoHardwareControl* button = nullptr;
};

TEST_F(TapTempoTest, TheButtonAcceptsTheTappedTempoAfterFiveSilentBeats)
{
    Publish(kTapTempoBPM, 120.0f);
    Publish(kTapTempoState, 3);
    g_testNow = 10000;
    button->SetState(true);
    button->SetState(false);
    EXPECT_TRUE(button->IsWaiting());
    RunAt(12400);
    EXPECT_EQ(log.Count(kTapTempoSetA), 0);
    RunAt(12501);  // 5 x 500 ms
    EXPECT_EQ(log.Count(kTapTempoSetA), 1);
    EXPECT_FALSE(button->IsWaiting());
    // Not in state 3 then: the tapping ends without setting anything.
    Publish(kTapTempoState, 2);
    g_testNow = 20000;
    button->SetState(true);
    button->SetState(false);
    RunAt(22600);
    EXPECT_EQ(log.Count(kTapTempoSetA), 1);
    EXPECT_FALSE(button->IsWaiting());
}

TEST_F(TapTempoTest, AHeldPressJumpsToTheCrateTreeAndSetsNothing)
{
    Publish(kTapTempoBPM, 120.0f);
    Publish(kTapTempoState, 3);
    g_testNow = 5000;
    button->SetState(true);
    RunAt(5900);
    RunAt(6200);
    EXPECT_FALSE(button->GetState());
    EXPECT_EQ(log.Count(kTapTempoSetA), 0);
    DeliverFrame();
    EXPECT_EQ(log.Count(kFocusOnLibrarySelector), 1);
    // The field shows each state as the Part says.
    struct Case {
        int state;
        const char16_t* text;
    } cases[] = {{1, u"TAP"}, {2, u"..."}, {3, u"120.00"}, {4, u"120.00"}, {5, u""}, {0, u"TAP"}};
    platform::PlatformCanvas canvas(80, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    field->SetBounds(1, 1, 70, 28);
    for (const Case& c : cases) {
        Publish(kTapTempoState, float(c.state));
        field->Draw();
        EXPECT_EQ(field->GetValueText(), c.text) << c.state;
    }
    ShutdownPlatformLayer();
}

TEST_F(TapTempoTest, ADeckInTheSyncTempoRangeShowsItsPlayingTempo)
{
    OneDecoderDeck deck;
    field->SetVirtualPlayerManager(&deck);
    field->SetDeckIndex(0);
    // Sync off and no link: the velocity manager's tempo, 0 without a song.
    field->Update();
    EXPECT_EQ(field->GetShownBPM(), 0.0);
    // Held to the sync tempo range: the decoder's playing tempo, 120 without a song.
    deck.decoder.SetTempoRangeHold(true);
    field->SetDirty(false);
    field->Update();
    EXPECT_EQ(field->GetShownBPM(), 120.0);
    field->SetVirtualPlayerManager(nullptr);
}

// The tap-tempo controller's two outputs, as the user-input bus publishes them each tick.
class TapOutputs : public CUserOutputController {
public:
    TapOutputs() : CUserOutputController(kDefaultDecks, nullptr) {}
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        if (outputId == kTapTempoState)
            return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, state, property);
        return SetUserIOFloatMessage(working, outputId, kDefaultDecks, deck, bpm, property);
    }
    bool IsFloatOutput(int outputId) override { return outputId == kTapTempoBPM; }
    int state = 0;
    float bpm = 0.0f;
};

// A field that goes (its deck panel is taken down) leaves both outputs: the next publication of a
// tapping reaches no field that is gone.
TEST_F(TapTempoTest, AFieldThatGoesLeavesTheTapOutputs)
{
    gUserIOManager = new CUserIOManager;
    TapOutputs outputs;
    RegisterUserOutputController(kTapTempoState, &outputs, 0, kDefaultDecks);
    RegisterUserOutputController(kTapTempoBPM, &outputs, 0, kDefaultDecks);
    auto* tap = MakeWidget<CGUITapTempoControl>({{u"deck_id", u"0"}});
    outputs.state = 2;
    outputs.bpm = 121.0f;
    gUserIOManager->PublishOutputs();
    EXPECT_EQ(tap->GetTapState(), 2);
    EXPECT_EQ(tap->GetTappedBPM(), 121.0);
    delete tap;
    outputs.state = 3;
    outputs.bpm = 122.0f;
    gUserIOManager->PublishOutputs();
    UnregisterUserOutputController(kTapTempoState, &outputs, 0, kDefaultDecks);
    UnregisterUserOutputController(kTapTempoBPM, &outputs, 0, kDefaultDecks);
    delete gUserIOManager;
    gUserIOManager = nullptr;
}

}  // namespace

#include "screens/deck/gui_cpu_meter.h"
#include "gui/tool_tips.h"

namespace {

TEST(CPUMeterTest, LoadComesFromProcStatAndTheBarApproachesIt)
{
    CPUTicks a, b;
    ASSERT_TRUE(ParseCPUTicks("intr 5\ncpu  100 20 30 850 7 0 0\ncpu0 1 2 3 4\n", &a));
    EXPECT_EQ(a.user, 100u);
    EXPECT_EQ(a.idle, 850u);
    ASSERT_TRUE(ParseCPUTicks("cpu  160 40 50 880 7 0 0\n", &b));
    EXPECT_FLOAT_EQ(CPULoadBetween(a, b), 100.0f / 130.0f);
    EXPECT_EQ(CPULoadBetween(b, b), 0.0f);
    EXPECT_EQ(CPULoadBetween(b, a), 0.0f) << "counters going back count as no time";
    EXPECT_FALSE(ParseCPUTicks("garbage", &a));

    CGUICPUMeter meter;
    meter.SetStatPath("/proc/stat");
    EXPECT_EQ(meter.Measure(), 0.0f) << "the first reading reports 0";
    const float second = meter.Measure();
    EXPECT_GE(second, 0.0f);
    EXPECT_LE(second, 1.0f);
    // A constant 0.85: after 16 runs the mean is 0.85 and each run closes a tenth of the gap.
    for (int i = 0; i < 16; ++i)
        meter.Step(0.85f);
    const float after16 = meter.GetValue();
    meter.Step(0.85f);
    EXPECT_NEAR(meter.GetValue(), after16 + (0.85f - after16) * 0.1f, 1e-5);
    for (int i = 0; i < 200; ++i)
        meter.Step(0.85f);
    EXPECT_NEAR(meter.GetValue(), 0.85f, 1e-3);
    meter.SetStatPath("/nonexistent/stat");
    EXPECT_EQ(meter.Measure(), 0.0f);
}

}  // namespace

// The tool tip ends with what the render lost to busy locks, after the help file's lines of the meter.
TEST(CPUMeterTest, ToolTipEndsWithWhatTheRenderLostToBusyLocks)
{
    CGUICPUMeter meter;
    EXPECT_EQ(meter.GetToolTip(), nullptr);  // no help tip and nothing read yet
    meter.ShowRenderMisses(u"No audio lost to a busy lock");
    CToolTipInfo* tip = meter.GetToolTip();
    ASSERT_NE(tip, nullptr);
    ASSERT_EQ(tip->GetLineCount(), 1);
    EXPECT_TRUE(tip->GetLineText(0) == u"No audio lost to a busy lock");

    CToolTipInfo help(u"CGUICPUMeter");
    help.SetWidth(250);
    help.AddLine(u"Processor load", true);
    meter.SetToolTipInfo(&help);
    tip = meter.GetToolTip();
    ASSERT_EQ(tip->GetLineCount(), 2);
    EXPECT_TRUE(tip->GetLineText(0) == u"Processor load");
    EXPECT_TRUE(tip->GetLine(0)->IsBold());
    EXPECT_TRUE(tip->GetLineText(1) == u"No audio lost to a busy lock");
    EXPECT_EQ(tip->GetWidth(), 250);
    tip->SetMeasured(250);
    EXPECT_EQ(meter.GetToolTip(), tip);  // unchanged: kept with its measure

    meter.ShowRenderMisses(u"Lost to a busy lock: Deck 2 silent 3 blocks");
    tip = meter.GetToolTip();
    ASSERT_EQ(tip->GetLineCount(), 2);
    EXPECT_TRUE(tip->GetLineText(1) == u"Lost to a busy lock: Deck 2 silent 3 blocks");
    EXPECT_EQ(tip->GetMeasured(), 0);  // measured anew
    meter.SetToolTipInfo(nullptr);
}

// The bar is drawn again only when it would look different, and only in the first frame of each
// quarter second of the clock, where flashing buttons change phase: on a still screen the meter alone
// neither keeps the GUI tick at its full rate nor adds frames between a flash's.
class CPUMeterRedrawTest : public GuiTest {};

TEST_F(CPUMeterRedrawTest, TheBarIsMarkedOnlyWhenItsPictureChangesAtAQuarterSecond)
{
    platform::PlatformCanvas canvas(40, 10);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    {
        CGUICPUMeter meter;
        meter.SetBounds(0, 0, 32, 8);
        g_testNow = 40 * CGUICPUMeter::kRedrawGapMs;
        meter.SetValue(0.25f);
        EXPECT_FALSE(meter.IsDirty()) << "a new level waits for the frame's update";
        meter.Update();
        EXPECT_TRUE(meter.IsDirty());
        meter.Draw();
        meter.SetDirty(false);
        struct Case {
            uint32_t later;  // ms after the last update
            float level;
            bool marked;
            const char* why;
        };
        const Case cases[] = {
            {CGUICPUMeter::kRedrawGapMs, 0.26f, false, "a level within the same pixel asks for no picture"},
            {100, 0.5f, false, "a changed bar waits within its quarter second"},
            {100, 0.5f, false, "still the same quarter second"},
            {50, 0.5f, true, "the first frame of the next quarter second draws it"},
            {1, 0.75f, false, "one picture per quarter second"},
        };
        for (const Case& c : cases) {
            g_testNow += c.later;
            meter.SetValue(c.level);
            meter.Update();
            EXPECT_EQ(meter.IsDirty(), c.marked) << c.why;
            if (meter.IsDirty()) {
                meter.Draw();
                meter.SetDirty(false);
            }
        }
        // Drawn as a tracker bar: green, and the red zone lit whole from 80 %.
        g_testNow += CGUICPUMeter::kRedrawGapMs;
        meter.SetValue(0.85f);
        meter.Update();
        EXPECT_TRUE(meter.IsDirty());
        meter.Draw();
        EXPECT_EQ(canvas.GetPixel(10, 4) & 0xFFFFFF, 0x00D000u);
        EXPECT_EQ(canvas.GetPixel(29, 4) & 0xFFFFFF, 0xFF0000u) << "the red zone runs to the bar's end";
    }
    ShutdownPlatformLayer();
}
