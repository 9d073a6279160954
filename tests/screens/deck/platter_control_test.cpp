// The controller platter: the revolutions each jog mode reads from the controller's messages, the
// dropout indicator of the tick-and-clock mode, scrolling, search, and mode -1 doing nothing.

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "deck/turntable_decoder.h"
#include "deck_screens_test_support.h"
#include "gui/gui_knob.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/gui_slider.h"
#include "gui/midi_message_record.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_platter_control.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

#include <cmath>
#include <vector>

namespace {

// One deck whose decoder stands alone, and the deck beside it.
class OneDeck : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int index) override
    {
        return index == 0 ? &decoder : (index == 1 ? &other : nullptr);
    }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CTurntableDecoder decoder;
    CTurntableDecoder other;
};

class PlatterControlTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gLayoutManager = new CGUILayoutManager(CBigRect(0, 0, 400, 300));
        indicator = new CGUIHoldIndicator;
        indicator->SetName(u"MIDI Dropout Indicator");
        gLayoutManager->RegisterElement(indicator);
        platter = new CGUIPlatterControl;
        platter->SetVirtualPlayerManager(&deck);
        platter->SetDeckIndex(0);
        platter->GetUrgency(g_testNow);  // resolves the indicator on the main thread
        Watch(kScrollFocusedContainer);
    }
    void TearDown() override
    {
        CGUIPlatterControl::SetJogMode(-1);
        delete platter;
        delete indicator;
        delete gLayoutManager;
        gLayoutManager = nullptr;
        GuiTest::TearDown();
    }
    void Send(int kind, int value, float mapped = 0.0f, uint32_t time = 0)
    {
        MIDIMessageRecord m;
        m.kind = kind;
        m.value = value;
        m.timeMs = time;
        platter->MIDIInput(mapped, 0, &m);
    }
    double Last(CGUIPlatterControl::Motion* motion = nullptr)
    {
        double revolutions = 0.0;
        const CGUIPlatterControl::Motion m = platter->GetLastMotion(&revolutions);
        if (motion)
            *motion = m;
        return revolutions;
    }

    OneDeck deck;
    CGUIHoldIndicator* indicator = nullptr;
    CGUIPlatterControl* platter = nullptr;
};

TEST_F(PlatterControlTest, WithoutAJogModeNothingMoves)
{
    Send(11, 64, 0.5f);
    platter->MIDIStep(0, 1480);
    platter->Run();
    CGUIPlatterControl::Motion motion;
    Last(&motion);
    EXPECT_EQ(motion, CGUIPlatterControl::Motion::kNone);
}

TEST_F(PlatterControlTest, AbsolutePositionsAndRelativeStepsGiveRevolutions)
{
    CGUIPlatterControl::SetJogMode(1);
    Send(11, 0, 0.95f);  // the first position only sets the reference
    CGUIPlatterControl::Motion motion;
    Last(&motion);
    EXPECT_EQ(motion, CGUIPlatterControl::Motion::kNone);
    Send(11, 0, 0.05f);  // across the wrap: +0.1 turn x 10
    EXPECT_NEAR(Last(&motion), 1.0, 1e-6);
    EXPECT_EQ(motion, CGUIPlatterControl::Motion::kNudge);
    Send(11, 0, 0.95f);
    EXPECT_NEAR(Last(), -1.0, 1e-6);

    CGUIPlatterControl::SetJogMode(4);
    platter->MIDIStep(0, 1480);
    EXPECT_DOUBLE_EQ(Last(), 1.0);
    platter->MIDIStep(1, 1480);
    EXPECT_DOUBLE_EQ(Last(), -1.0);
}

// How long the platter waits for the controller before a released touch ends: 10 send periods of 5 ms,
// 3 with an NS6 (which reports more often), and the setup screen's send rate knob sets the period (its
// value 10: 20 ms).
TEST_F(PlatterControlTest, AReleasedTouchEndsAfterTheControllersSendPeriods)
{
    CGUIKnob knob;
    knob.SetName(u"Midi Send Rate Knob");
    knob.SetRange(1.0f, 20.0f);
    knob.SetValue(10.0f);
    const struct {
        bool ns6, knob;
        uint32_t silence;  // ms after the release
        bool ends;
    } kCases[] = {
        {false, false, 100, true}, {false, false, 40, false}, {true, false, 20, true}, {false, true, 100, false}};
    CGUIPlatterControl::SetJogMode(1);
    for (const auto& c : kCases) {
        SetCurrentControllerMode(c.ns6 ? ControllerMode::kNS6 : ControllerMode::kNone);
        if (c.knob) {
            gLayoutManager->RegisterElement(&knob);
            SendAppMessage(kMidiSendRate, 0, nullptr);
        }
        Send(11, 0, 0.95f);  // the reference position
        Send(9, 127, 1.0f);  // touched
        Send(9, 0, 0.0f);    // and let go
        g_testNow += c.silence;
        platter->Run();
        Send(11, 0, 0.05f);  // a touch that lasts moves on from the reference
        EXPECT_EQ(std::fabs(Last() - 1.0) < 1e-6, !c.ends) << c.silence << (c.ns6 ? " NS6" : "");
        g_testNow += 1000;
        platter->Run();
        Send(11, 0, 0.95f);
    }
    SetCurrentControllerMode(ControllerMode::kNone);
}

TEST_F(PlatterControlTest, TickMessagesWrapAndAMissingClockLightsTheIndicator)
{
    CGUIPlatterControl::SetJogMode(3);
    Send(11, 120);  // the first tick with scratch mode off only sets the reference
    Send(14, 100, 0.0f, 10);
    Send(11, 4);
    EXPECT_NEAR(Last() * 3600.0, 12.0, 1e-9);
    Send(14, 200, 0.0f, 14);
    Send(11, 120);
    EXPECT_NEAR(Last() * 3600.0, -12.0, 1e-9);
    EXPECT_EQ(indicator->GetUnmaskedCount(), 0);
    EXPECT_FALSE(deck.decoder.IsPlatterMessageLost());
    // Two ticks without a clock stamp between: a message was lost, and the render is told.
    Send(11, 121);
    EXPECT_EQ(indicator->GetUnmaskedCount(), 1);
    EXPECT_EQ(indicator->GetLitCount(), CGUIHoldIndicator::kHoldCount);
    EXPECT_TRUE(deck.decoder.IsPlatterMessageLost());
}

// The clock stamps of a scrubbing jog give the render one platter speed per 32-frame block. At
// 32000 Hz a block lasts 1 ms; the clock counts 2822.4 a ms and a tick is 1411.2 clock units at
// speed 1, so each stamp below is (ticks, clock delta) and its speed is ticks x 1411.2 / delta.
TEST_F(PlatterControlTest, ClockStampsAreSpreadOverTheRendersBlocks)
{
    struct Stamp {
        int ticks, clock;
    };
    struct Case {
        const char* what;
        double rate;
        bool rpm45;
        std::vector<Stamp> stamps;
        std::vector<float> pushed;
    };
    const Case cases[] = {
        {"2.5 ms at 1.0: two whole blocks, half a block carried", 32000.0, false, {{5, 7056}}, {1.0f, 1.0f}},
        {"the carried half block is finished at the next speed (4.0)",
         32000.0,
         false,
         {{5, 7056}, {10, 3528}},
         {1.0f, 1.0f, 2.5f}},
        {"and again at 0.8 with three quarters carried",
         32000.0,
         false,
         {{5, 7056}, {10, 3528}, {1, 1764}},
         {1.0f, 1.0f, 2.5f, 3.2f}},
        {"stamps shorter than a block add up", 32000.0, false, {{1, 1764}, {1, 1764}}, {0.8f}},
        {"44.1 kHz: blocks of 0.7256 ms", 44100.0, false, {{5, 7056}}, {1.0f, 1.0f, 1.0f}},
        {"45 RPM: the speeds are given in 33 1/3 terms", 32000.0, true, {{5, 7056}}, {1 / 1.35f, 1 / 1.35f}},
    };
    CGUIPlatterControl::SetJogMode(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneDeck fresh;
        CGUIPlatterControl control;
        control.SetVirtualPlayerManager(&fresh);
        control.SetDeckIndex(0);
        fresh.decoder.SetOutputSampleRate(c.rate);
        control.Receive(c.rpm45 ? k45RPM : k33RPM, 0, nullptr);
        control.SetScratchMode(true);  // the jog scrubs
        ASSERT_TRUE(fresh.decoder.IsJogScratching());
        auto send = [&](int kind, int value, uint32_t time) {
            MIDIMessageRecord m;
            m.kind = kind;
            m.value = value;
            m.timeMs = time;
            control.MIDIInput(0.0f, 0, &m);
        };
        int tick = 0, clock = 0;
        uint32_t t = 1000;
        send(11, tick, t);   // the first tick only sets the reference
        send(14, clock, t);  // nothing gathered: nothing measured
        for (const Stamp& stamp : c.stamps) {
            tick = (tick + stamp.ticks) & 0x7F;
            clock = (clock + stamp.clock) & 0x3FFF;
            t += 2;
            send(11, tick, t);
            send(14, clock, t);
        }
        EXPECT_EQ(fresh.decoder.GetPlatterSpeedWriteIndex() + 1, int(c.pushed.size()));
        for (size_t i = 0; i < c.pushed.size(); ++i)
            EXPECT_NEAR(fresh.decoder.GetPlatterSpeedAt(int(i)), c.pushed[i], 1e-5) << "block " << i;
    }
}

// The jog mode's lost-message cases: neither a doubled tick nor a stamp without a tick gives the
// render a speed, both tell it to start its reading afresh, and a stamp that finds 4 ticks after
// 3.5 ms on average is a (masked) dropout that pushes nothing.
TEST_F(PlatterControlTest, LostJogMessagesPushNothingAndRestartTheRender)
{
    CGUIPlatterControl::SetJogMode(3);
    SendAppMessage(kScratchA, 1, nullptr);
    ASSERT_TRUE(deck.decoder.IsJogScratching());
    int tick = 10, clock = 0;
    uint32_t t = 1000;
    Send(11, tick, 0.0f, t);
    Send(14, clock, 0.0f, t);
    for (int i = 0; i < 4; ++i) {
        tick += 1;
        clock += 1411;
        t += 3 + (i % 2);
        Send(11, tick, 0.0f, t);
        Send(14, clock, 0.0f, t);
    }
    const int written = deck.decoder.GetPlatterSpeedWriteIndex();
    ASSERT_GE(written, 0) << "the platter turned: speeds were pushed";
    ASSERT_FALSE(deck.decoder.IsPlatterMessageLost());

    // Four ticks gathered before one stamp after 3.5 ms on average.
    tick += 4;
    t += 4;
    Send(11, tick, 0.0f, t);
    clock += 4 * 1411;
    Send(14, clock, 0.0f, t);
    EXPECT_EQ(indicator->GetMaskedCount(), 1);
    EXPECT_EQ(deck.decoder.GetPlatterSpeedWriteIndex(), written);
    EXPECT_FALSE(deck.decoder.IsPlatterMessageLost()) << "a masked dropout is not a lost message";

    // A stamp without a tick before it.
    Send(14, clock + 1411, 0.0f, t + 1);
    EXPECT_EQ(indicator->GetUnmaskedCount(), 1);
    EXPECT_TRUE(deck.decoder.IsPlatterMessageLost());
    EXPECT_EQ(deck.decoder.GetPlatterSpeedWriteIndex(), written);

    // The next good tick and stamp push again; the mark stays for the render to take, which it
    // does at its next block.
    clock += 1411;
    t += 2;
    Send(11, ++tick, 0.0f, t);
    Send(14, clock, 0.0f, t);
    EXPECT_NE(deck.decoder.GetPlatterSpeedWriteIndex(), written);
    EXPECT_TRUE(deck.decoder.IsPlatterMessageLost());
}

// The deck plays at the speed the jog's clock stamps measure: a motorised platter turning at 1.0,
// then 0.5, then 1.5, reported every 2 ms, with the render running in 32-frame blocks between the
// reports. A doubled message on the way only restarts the render's reading.
TEST_F(PlatterControlTest, TheRenderPlaysTheSpeedsTheJogMeasures)
{
    constexpr double kRate = 44100.0;
    SineSource source;
    CTurntableDecoder& d = deck.decoder;
    d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
    d.SetOutputSampleRate(kRate);
    d.SetControllerConnected(true);
    d.SetMotorisedPlatter(true);
    d.SetPlayPositionMs(10000.0, false);
    d.SetPlaying(true, false);
    int64_t rendered = 0;  // frames
    float out[64];
    auto renderUntil = [&](double ms) {
        while (rendered + 32 <= int64_t(ms * kRate / 1000.0)) {
            nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
            rendered += 32;
        }
    };
    renderUntil(10.0);

    CGUIPlatterControl::SetJogMode(3);
    SendAppMessage(kScratchA, 1, nullptr);
    ASSERT_TRUE(d.IsJogScratching());
    int tick = 0;
    double clock = 0.0, now = 10.0;
    Send(11, tick, 0.0f, uint32_t(now));
    Send(14, 0, 0.0f, uint32_t(now));
    for (double speed : {1.0, 0.5, 1.5}) {
        SCOPED_TRACE(speed);
        double start = 0.0, from = 0.0;
        // 2 ticks a ms at 1.0; the clock counts 2822.4 a ms whatever the speed.
        for (int report = 0; report < 100; ++report) {
            const int ticks = int(std::lround(speed * 4.0));
            tick = (tick + ticks) & 0x7F;
            clock = std::fmod(clock + 2.0 * 2822.4, 16384.0);
            now += 2.0;
            Send(11, tick, 0.0f, uint32_t(now));
            if (report == 50) {
                // A doubled tick: the render reads afresh at its next block and plays on.
                Send(11, tick, 0.0f, uint32_t(now));
                ASSERT_TRUE(d.IsPlatterMessageLost());
            }
            Send(14, int(clock), 0.0f, uint32_t(now));
            renderUntil(now);
            if (report > 50) {
                ASSERT_FALSE(d.IsPlatterMessageLost()) << "the render took the mark";
            }
            if (report > 10) {
                ASSERT_NEAR(d.GetLastSpeed(), speed, 0.01) << "report " << report;
            }
            if (report == 20) {
                start = d.GetPlayPosition();
                from = now;
            }
        }
        // Once the speed has settled the audio moves as far as the platter turns.
        EXPECT_NEAR((d.GetPlayPosition() - start) * 1000.0, speed * (now - from), 1.0);
    }
}

TEST_F(PlatterControlTest, ScrollingPostsWholeStepsAndKeepsTheRest)
{
    CGUIPlatterControl::SetJogMode(4);
    SendAppMessage(kScrollMode, 1, nullptr);
    platter->OnTouch(true);
    EXPECT_TRUE(CGUIPlatterControl::IsScrollActive());
    platter->MIDIStep(0, 0);  // nothing
    // 0.01 revolutions = 163.84 units: nothing yet.
    platter->JogToPosition(0.0f, 1.0f);
    platter->JogToPosition(0.01f, 1.0f);
    DeliverFrame();
    EXPECT_EQ(log.Count(kScrollFocusedContainer), 0);
    platter->JogToPosition(0.02f, 1.0f);
    DeliverFrame();
    ASSERT_EQ(log.Count(kScrollFocusedContainer), 1);
    EXPECT_EQ(log.entries.back().value, 1);
    EXPECT_NEAR(platter->GetScrollAccumulator(), 27.68f, 0.01f);
    SendAppMessage(kScrollMode, 0, nullptr);
    EXPECT_FALSE(CGUIPlatterControl::IsScrollActive());
}

TEST_F(PlatterControlTest, ShiftAndTouchSearchAtMostEvery101Milliseconds)
{
    CGUIPlatterControl::SetJogMode(4);
    g_testNow = 5000;
    SendAppMessage(kShiftA, 1, nullptr);
    platter->OnTouch(true);
    g_testNow = 5200;
    platter->MIDIStep(0, 740);  // half a turn: searched at once (200 ms since the shift)
    CGUIPlatterControl::Motion motion;
    Last(&motion);
    EXPECT_EQ(motion, CGUIPlatterControl::Motion::kSearch);
    EXPECT_EQ(platter->GetSearchAccumulator(), 0.0);
    g_testNow = 5250;
    platter->MIDIStep(0, 740);  // 50 ms later: gathered
    EXPECT_DOUBLE_EQ(platter->GetSearchAccumulator(), 0.5);
    g_testNow = 5302;
    platter->MIDIStep(0, 740);
    EXPECT_EQ(platter->GetSearchAccumulator(), 0.0);
}

TEST_F(PlatterControlTest, ALayerSwitchHandsTheTurningPlatterBackToItsDeck)
{
    CGUIPlatterControl::SetJogMode(3);
    SendAppMessage(kScratchA, 1, nullptr);
    EXPECT_TRUE(deck.decoder.IsJogScratching()) << "scratch mode on: the jog scrubs";
    // The jog turns: ticks with their clock stamps give the platter a speed.
    int tick = 10;
    uint32_t t = 1000;
    Send(11, tick);
    Send(14, 100, 0.0f, t);
    for (int i = 0; i < 4; ++i) {
        Send(11, ++tick);
        t += 3 + (i % 2);
        Send(14, 200 + 20 * i, 0.0f, t);
    }
    ASSERT_NE(platter->GetLastPlatterSpeed(), 0.0);

    // Layer away and back; `playing` and the other deck's velocity (0: stopped) set the scene.
    auto switchBack = [&](bool playing, double otherVelocity) {
        deck.decoder.SetStopped(!playing, false);
        deck.decoder.SetVelocity(1.0);
        deck.other.SetStopped(otherVelocity == 0.0, false);
        deck.other.SetVelocity(otherVelocity);
        SendAppMessage(kV7DeckAActive, 0, nullptr);
        EXPECT_FALSE(deck.decoder.IsJogScratching());
        SendAppMessage(kV7DeckBActive, 1, nullptr);  // the other deck's layer: not ours
        SendAppMessage(kV7DeckAActive, 1, nullptr);
        EXPECT_TRUE(deck.decoder.IsJogScratching());
    };
    // Stopped: the deck waits for the platter to settle.
    switchBack(false, 0.0);
    EXPECT_TRUE(deck.decoder.IsMotorSettling());
    EXPECT_FALSE(deck.decoder.IsMotorCatchingUp());
    // Playing beside a stopped deck: it plays on at its own speed until the platter catches up.
    switchBack(true, 0.0);
    EXPECT_TRUE(deck.decoder.IsMotorCatchingUp());
    EXPECT_FALSE(deck.decoder.IsMotorSettling());
    EXPECT_EQ(deck.decoder.GetPlatterHoldMs(), 0);
    // Playing beside a faster deck: the platter speed is held 1300 ms per unit of difference.
    switchBack(true, 1.5);
    EXPECT_EQ(deck.decoder.GetPlatterHoldMs(), 650);
}

TEST_F(PlatterControlTest, RpmButtonsSetTheSpeedAndScratchChangesWaitForTheTouch)
{
    SendAppMessage(k45RPM, 0, nullptr);
    EXPECT_FLOAT_EQ(float(platter->GetPlatterRPM()), 45.0f);
    EXPECT_DOUBLE_EQ(deck.decoder.GetPlatterRevolutionScale(), 1.35);
    SendAppMessage(k33RPM, 0, nullptr);
    EXPECT_NEAR(platter->GetPlatterRPM(), 100.0 / 3.0, 1e-5);

    CGUIPlatterControl::SetJogMode(4);
    platter->OnTouch(true);
    SendAppMessage(kScratchA, 1, nullptr);
    EXPECT_FALSE(platter->IsScratchMode()) << "held: the change waits";
    platter->OnTouch(false);
    platter->OnTouch(true);
    EXPECT_TRUE(platter->IsScratchMode());
}

// A connection announces the speed only where both RPM buttons are on screen: 33, except on a VCI-300,
// whose 33 button keeps its state (off at first, so 45 lights and the platter turns at 45).
TEST_F(PlatterControlTest, AConnectionAnnouncesTheSpeedOnlyWithBothRpmButtons)
{
    struct Case {
        const char* what;
        int modeMessage;
        bool buttons;
        float rpm;
        double scale;
    };
    const Case cases[] = {
        {"no buttons: a 45 chosen before stays", kNumarkNS7Mode, false, 45.0f, 1.35},
        {"buttons, another controller: 33", kNumarkNS7Mode, true, 100.0f / 3.0f, 1.0},
        {"buttons, VCI-300: the 33 button is off, so 45", kVCI300Mode, true, 45.0f, 1.35},
    };
    // The layout has no way to take a widget back: the buttons come once, after the case without them.
    CGUIButton b33, b45;
    b33.SetName(u"33 RPM Button");
    b45.SetName(u"45 RPM Button");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.buttons && !gLayoutManager->IsRegistered(u"33 RPM Button")) {
            gLayoutManager->RegisterElement(&b33);
            gLayoutManager->RegisterElement(&b45);
        }
        gLayoutManager->Receive(kChangeModeRequest, c.modeMessage, nullptr);
        SendAppMessage(k45RPM, 0, nullptr);
        b33.SetState(false);
        SendAppMessage(kConnectedMode, 1, nullptr);
        EXPECT_FLOAT_EQ(float(platter->GetPlatterRPM()), c.rpm);
        EXPECT_DOUBLE_EQ(deck.decoder.GetPlatterRevolutionScale(), c.scale);
        if (c.buttons) {
            EXPECT_EQ(b45.GetState(), c.rpm == 45.0f);
            EXPECT_EQ(b33.GetState(), c.rpm != 45.0f);
        }
    }
}

}  // namespace

#include "screens/deck/gui_hardware_controls.h"
#include "screens/deck/gui_sync_control.h"

namespace {

// A platter that stood still (no messages) and turns again: the first clock stamp spans the pause.
// That is a slow measurement, not a lost message: the indicator stays dark and nothing is logged.
TEST_F(PlatterControlTest, APauseOfThePlatterIsNoDropout)
{
    CGUIPlatterControl::SetJogMode(3);
    deck.decoder.SetLoopInAdjust(true);  // the ticks are gathered for the clock
    // At 33 1/3 RPM: a tick every 0.45 ms or so, 1411 clock units (the clock counts 2822.4 a ms).
    int tick = 10;
    double clock = 100.0, t = 1000.0;
    Send(11, tick);
    Send(14, int(clock), 0.0f, uint32_t(t));
    for (int i = 0; i < 40; ++i) {
        Send(11, (++tick) & 0x7F);
        t += 0.5;
        clock = std::fmod(clock + 1411.2, 16384.0);
        Send(14, int(clock), 0.0f, uint32_t(t));
    }
    ASSERT_NEAR(platter->GetLastPlatterSpeed(), 1.0, 0.2);
    ASSERT_EQ(indicator->GetUnmaskedCount(), 0);
    for (double pause : {400.0, 2000.0, 60000.0}) {
        SCOPED_TRACE(pause);
        Send(11, (++tick) & 0x7F);
        t += pause;
        clock = std::fmod(clock + 2822.4 * pause, 16384.0);
        Send(14, int(clock), 0.0f, uint32_t(t));
        EXPECT_EQ(indicator->GetUnmaskedCount(), 0);
        EXPECT_EQ(indicator->GetMaskedCount(), 0);
        EXPECT_LT(std::fabs(platter->GetLastPlatterSpeed()), 0.05) << "one tick over the whole pause";
    }
}

TEST_F(PlatterControlTest, AClockStampAfterTooManyTicksIsAMaskedDropout)
{
    CGUIPlatterControl::SetJogMode(3);
    // While a loop point is trimmed the ticks are gathered for the clock instead of nudging.
    deck.decoder.SetLoopInAdjust(true);
    ASSERT_TRUE(deck.decoder.IsLoopInAdjustOn());
    Send(11, 10);
    Send(14, 100, 0.0f, 1000);  // the first tick only set the reference: nothing to measure
    uint32_t t = 1000;
    // Messages 3.5 ms apart on average, one tick each.
    int tick = 10;
    for (int i = 0; i < 4; ++i) {
        Send(11, ++tick);
        t += 3 + (i % 2);
        Send(14, 200 + 20 * i, 0.0f, t);
    }
    EXPECT_EQ(indicator->GetMaskedCount(), 0);
    const int masked = indicator->GetMaskedCount();
    // Four ticks gathered before one stamp: shown as a masked dropout, no speed taken.
    const double speed = platter->GetLastPlatterSpeed();
    Send(11, tick + 4);
    t += 4;
    Send(14, 400, 0.0f, t);
    EXPECT_EQ(indicator->GetMaskedCount(), masked + 1);
    EXPECT_EQ(platter->GetLastPlatterSpeed(), speed);
}

TEST_F(PlatterControlTest, TheSyncColourIsSentPerClassOfSyncState)
{
    CGUISyncClock clock;
    clock.SetVirtualPlayerManager(&deck);
    clock.SetDeckIndex(0);
    clock.Update();
    const int64_t off = clock.GetLastSentColour();
    EXPECT_GE(off, 0);
    deck.decoder.SetSyncState(2, false);
    clock.Update();
    const int64_t autoTempo = clock.GetLastSentColour();
    clock.SetDirty(false);
    deck.decoder.SetSyncState(3, false);  // same class: nothing sent
    clock.Update();
    EXPECT_FALSE(clock.IsDirty());
    EXPECT_EQ(clock.GetLastSentColour(), autoTempo);
    deck.decoder.SetSyncState(5, false);
    clock.Update();
    EXPECT_TRUE(clock.IsDirty());
    (void)off;
}

TEST_F(PlatterControlTest, ThePlayButtonDarkAtTheCuePointAndFlashingElsewhere)
{
    CGUIPlayPauseHardwareControl play;
    play.SetVirtualPlayerManager(&deck);
    play.SetDeckIndex(0);
    ASSERT_TRUE(deck.decoder.IsStopped());
    play.Run();
    EXPECT_EQ(play.GetTransportState(), deck.decoder.IsAtCuePoint() ? 2 : 1);
    EXPECT_EQ(play.IsFlashing(), play.GetTransportState() == 1);
    EXPECT_FALSE(play.GetState());
}

}  // namespace

namespace {

TEST_F(PlatterControlTest, TheDenonRangeButtonTogglesKeyLockOnAShortPressOnly)
{
    auto* range = new CGUIButton;
    range->SetName(u"Denon Toggle Velocity Slider Range A");
    auto* keyLock = new CGUIButton;
    keyLock->SetName(u"Key Lock Button A");
    auto* slider = new CGUISlider(nullptr, nullptr, 0);
    slider->SetName(u"Half Range Velocity Slider A");
    gLayoutManager->RegisterElement(range);
    gLayoutManager->RegisterElement(keyLock);
    gLayoutManager->RegisterElement(slider);
    auto* denon = MakeWidget<CGUIDenonControls>({{u"deck_id", u"0"}});
    const float low = slider->GetRangeLow(), high = slider->GetRangeHigh();
    g_testNow = 1000;
    range->SetState(true);
    SendAppMessage(kDenonToggleVelocitySliderRangeA, 0, nullptr);
    g_testNow = 1300;
    range->SetState(false);
    SendAppMessage(kDenonToggleVelocitySliderRangeA, 0, nullptr);
    EXPECT_TRUE(keyLock->GetState()) << "a short press toggles key lock";
    EXPECT_EQ(slider->GetRangeLow(), low);
    EXPECT_EQ(slider->GetRangeHigh(), high);
    // A hold of more than a second changes the range instead; the release then does nothing.
    range->SetState(true);
    SendAppMessage(kDenonToggleVelocitySliderRangeA, 0, nullptr);
    g_testNow = 2400;
    denon->Run();
    range->SetState(false);
    SendAppMessage(kDenonToggleVelocitySliderRangeA, 0, nullptr);
    EXPECT_TRUE(keyLock->GetState());
    // The range flag is not kept, so every hold gives the half-range slider the wide range.
    EXPECT_FLOAT_EQ(slider->GetRangeLow(), 1.16f);
    EXPECT_FLOAT_EQ(slider->GetRangeHigh(), 0.84f);
    // Flip then A1 clears the loop slot and turns flip off.
    auto* flip = new CGUIButton;
    flip->SetName(u"Denon Flip Button A");
    auto* a1 = new CGUIButton;
    a1->SetName(u"Denon A1 Button A");
    gLayoutManager->RegisterElement(flip);
    gLayoutManager->RegisterElement(a1);
    Watch(kClearLoopA);
    flip->SetState(true);
    SendAppMessage(kDenonFlipButtonA, 0, nullptr);
    EXPECT_TRUE(denon->IsFlipOn());
    a1->SetState(true);
    SendAppMessage(kDenonA1ButtonA, 0, nullptr);
    EXPECT_EQ(log.Count(kClearLoopA), 1);
    EXPECT_FALSE(denon->IsFlipOn());
    delete denon;
    delete range;
    delete keyLock;
    delete slider;
    delete flip;
    delete a1;
}

}  // namespace
