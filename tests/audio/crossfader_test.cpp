// The crossfader: side gains by curve, reverse, disable and fader start.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/crossfader.h"
#include "audio/fader.h"
#include "tests/audio/recording_audio_hooks.h"

namespace {

// Records what the crossfader asks of its host. `closed` keeps just the last state of a side,
// while `starts` and `enables` keep every call in order, so tests can check counts and sequence.
class CFakeHost : public ICrossfaderHost {
public:
    // The parameter hides the member of the same name, hence `this->`.
    void SetSideClosed(int side, bool closed) override { this->closed[side] = closed; }
    void FaderStart(int deck, bool open) override { starts.emplace_back(deck, open); }
    void SetFaderStartEnabled(int deck, bool enabled) override { enables.emplace_back(deck, enabled); }
    bool CanDisable() override { return canDisable; }
    bool closed[2] = {false, false};
    std::vector<std::pair<int, bool>> starts;
    std::vector<std::pair<int, bool>> enables;
    bool canDisable = true;
};

// Puts fader `a` on side 0 and `b` on side 1. The host is declared before the crossfader and so
// outlives it, which keeps the pointer given to SetHost valid.
class CrossfaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        xf.SetHost(&host);
        xf.AssignFader(&a, 0);
        xf.AssignFader(&b, 1);
    }
    CFakeHost host;
    CCrossfader xf;
    CFader a{0};
    CFader b{1};
};

}  // namespace

TEST_F(CrossfaderTest, CutCurveGivesSideGains)
{
    // At width 1.0 a side's gain between the ends is its distance from its closed end less 0.01:
    // position 0.2 gives 0.2 - 0.01 = 0.19 on side 1 and 0.8 - 0.01 = 0.79 on side 0. At the
    // narrowest width both sides are fully open at 0.5, and side 0 closes between 0.9988 and
    // 0.9995.
    struct Case {
        float curveControl;  // width 1.0 at 0 down to 0.0012 at 1
        float position;
        float side0;
        float side1;
    } cases[] = {
        {0.0f, 0.5f, 0.49f, 0.49f},  {0.0f, 0.0f, 1.0f, 0.0f},    {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.2f, 0.79f, 0.19f},
        {1.0f, 0.0012f, 1.0f, 0.0f}, {1.0f, 0.0011f, 1.0f, 0.0f}, {1.0f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.9988f, 1.0f, 1.0f},
        {1.0f, 0.9995f, 0.0f, 1.0f}, {1.0f, 0.0005f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curveControl << " at " << c.position);
        xf.HandleCurve(c.curveControl);
        xf.HandlePosition(c.position);
        EXPECT_NEAR(xf.GetSideGain(0), c.side0, 1e-4);
        EXPECT_NEAR(xf.GetSideGain(1), c.side1, 1e-4);
        EXPECT_NEAR(a.GetTargetGain(), c.side0, 1e-4);
        EXPECT_NEAR(b.GetTargetGain(), c.side1, 1e-4);
        // A side counts as closed only at a gain of exactly zero, so at 0.19 it is still open.
        EXPECT_EQ(host.closed[0], c.side0 == 0.0f);
        EXPECT_EQ(host.closed[1], c.side1 == 0.0f);
    }
    // The last case left the control at 1, and that is what is read back, not the width of 0.0012
    // it stands for.
    EXPECT_NEAR(xf.GetCurveOutput(), 1.0f, 1e-6);
}

TEST_F(CrossfaderTest, PowerCurveAndReverse)
{
    // A side's gain is its distance from its closed end raised to the exponent: 0.25 to the power
    // 0.1 is about 0.871, and 0.75 to the power 0.1 about 0.972.
    xf.HandleCurveFunction(CCrossfader::kPower);
    xf.HandleCurvePower(1.0f);  // exponent 0.1
    xf.HandlePosition(0.25f);
    EXPECT_NEAR(xf.GetSideGain(1), std::pow(0.25, 0.1), 1e-5);
    EXPECT_NEAR(xf.GetSideGain(0), std::pow(0.75, 0.1), 1e-5);
    EXPECT_NEAR(xf.GetCurvePowerOutput(), 1.0f, 1e-6);

    // An absolute event sets the state it carries. Reversing hands fader `a` the gain that side 1
    // had, 0.871 instead of 0.972.
    xf.HandleReverse(true, true);
    EXPECT_NEAR(a.GetTargetGain(), std::pow(0.25, 0.1), 1e-5);
    EXPECT_TRUE(xf.GetReversedOutput());
    xf.HandleReverse(false, false);  // a relative press toggles
    EXPECT_FALSE(xf.GetReversedOutput());
    // Toggles reverse back on, so that the suppression below has something to suppress; it must
    // clear the published state and restore the fader's gain.
    xf.HandleReverse(false, false);
    xf.SetReverseSuppressed(true);
    EXPECT_FALSE(xf.GetReversedOutput());
    EXPECT_NEAR(a.GetTargetGain(), std::pow(0.75, 0.1), 1e-5);

    CCrossfader other(false);
    other.HandleReverse(true, true);
    EXPECT_FALSE(other.GetReversedOutput());  // only the main crossfader reverses
}

TEST_F(CrossfaderTest, DisabledGivesUnityAndWarnsOncePerFiveSeconds)
{
    nuvio_test::CRecordingAudioHooks hooks;
    // Side 1 is closed at this end, so its unity gain below comes from the disabling and not from
    // the curve.
    xf.HandlePosition(0.0f);
    xf.HandleDisable(true);
    EXPECT_TRUE(xf.GetDisabledOutput());
    EXPECT_EQ(xf.GetSideGain(0), 1.0f);
    EXPECT_EQ(xf.GetSideGain(1), 1.0f);
    // Two moves in quick succession give a single warning.
    xf.HandlePosition(0.7f);
    xf.HandlePosition(0.2f);
    ASSERT_EQ(hooks.texts.size(), 1u);
    EXPECT_EQ(hooks.texts[0], u"Warning: Crossfader is disabled.");
    xf.HandleDisable(false);
    EXPECT_FALSE(xf.GetDisabledOutput());
    // The position was followed while disabled: the last move, to 0.2, now counts, and (0.2 -
    // 0.01) / 0.5 = 0.38 at the initial width of 0.5.
    EXPECT_NEAR(xf.GetSideGain(1), 0.19f / 0.5f, 1e-6);

    // The host can refuse, and the request then leaves the crossfader enabled.
    host.canDisable = false;
    xf.HandleDisable(true);
    EXPECT_FALSE(xf.GetDisabledOutput());
}

TEST_F(CrossfaderTest, FaderStartAtTheEnds)
{
    xf.SetFaderStart(true, false);
    xf.HandlePosition(0.3f);
    xf.HandlePosition(0.7f);
    EXPECT_TRUE(host.starts.empty());  // moves between the ends call nothing
    xf.HandlePosition(1.0f);
    ASSERT_EQ(host.starts.size(), 2u);
    EXPECT_EQ(host.starts[0], std::make_pair(0, false));  // side 0 closes: deck 0 stops at its cue
    EXPECT_EQ(host.starts[1], std::make_pair(1, true));
    host.starts.clear();
    // Deck 1 was already reported open at the far end and is reported again, so a host has to
    // accept repeated opens.
    xf.HandlePosition(0.5f);  // leaving an end opens both
    ASSERT_EQ(host.starts.size(), 2u);
    EXPECT_EQ(host.starts[0], std::make_pair(0, true));

    xf.HandleReverse(true, true);
    // Cleared after the reverse, so that only the calls of the next move are counted.
    host.starts.clear();
    xf.HandlePosition(0.0f);
    ASSERT_EQ(host.starts.size(), 2u);
    EXPECT_EQ(host.starts[0], std::make_pair(0, false));  // reversed: side 0 closes at the 0 end

    host.starts.clear();
    xf.SetFaderStart(false, false);
    // The same move to an end closed a deck earlier in this test; with fader start off it reaches
    // no deck.
    xf.HandlePosition(1.0f);
    EXPECT_TRUE(host.starts.empty());
}

TEST_F(CrossfaderTest, FaderStartSwitchPerSide)
{
    xf.HandleFaderStartEnable(1, true);
    EXPECT_TRUE(host.enables.empty());  // only while fader start is enabled
    xf.SetFaderStart(true, true);
    xf.HandleFaderStartEnable(1, true);
    ASSERT_EQ(host.enables.size(), 1u);
    EXPECT_EQ(host.enables[0], std::make_pair(1, true));
    // The number reported to the host is the fader's own, 2 here, and not that of its side.
    CFader c(2);
    xf.AssignFader(&c, 1);  // a fader assigned to side 1 takes that side's switch
    EXPECT_EQ(host.enables.back(), std::make_pair(2, true));
    EXPECT_EQ(xf.GetFaderSide(&c), 1);
    // Assigning again moves the fader to the other side; no removal is needed first.
    xf.AssignFader(&c, 0);
    EXPECT_EQ(xf.GetFaderSide(&c), 0);
    // `c` is destroyed before the fixture's crossfader, so it is taken off while its address is
    // still valid. An unassigned fader has side -1.
    xf.RemoveFader(&c);
    EXPECT_EQ(xf.GetFaderSide(&c), -1);
}

TEST_F(CrossfaderTest, OutputsAndTheirKeys)
{
    struct Case {
        CCrossfader::Output output;
        const char16_t* key;
        int persist;
        bool isFloat;
        float defaultValue;
    } cases[] = {
        {CCrossfader::Output::kReverse, u"Audio_Crossfader_Reversed", 1, false, 0.0f},
        {CCrossfader::Output::kCurve, u"Audio_Crossfader_Curve", 1, true, 0.5f},
        {CCrossfader::Output::kDisable, u"crossfader disable", 0, false, 0.0f},
        {CCrossfader::Output::kCurvePower, u"crossfader curve power", 0, true, 0.5f},
    };
    for (const Case& c : cases) {
        // The trace shows the key's length: 25 for reverse, 18 for disable, 22 for the two curve
        // outputs.
        SCOPED_TRACE(std::u16string(c.key).size());
        const char16_t* key = nullptr;
        // -1 is none of the expected values, so a call that left `persist` unwritten would fail
        // the check.
        int persist = -1;
        ASSERT_TRUE(xf.GetPersistKey(c.output, &key, &persist));
        // Wrapped in a string to compare the characters; two bare pointers would compare
        // addresses.
        EXPECT_EQ(std::u16string(key), c.key);
        EXPECT_EQ(persist, c.persist);
        EXPECT_EQ(CCrossfader::IsFloatOutput(c.output), c.isFloat);
        EXPECT_EQ(CCrossfader::GetDefaultValue(c.output), c.defaultValue);
    }
    const char16_t* key = nullptr;
    int persist = 0;
    // A crossfader that is not the main one has no keys to store its outputs under.
    EXPECT_FALSE(CCrossfader(false).GetPersistKey(CCrossfader::Output::kCurve, &key, &persist));

    xf.HandleCurvePower(0.25f);
    xf.HandleReverse(true, true);
    // Values come back as floats for both kinds of output: the knob's own position for the curve
    // power, 1 or 0 for the switches.
    EXPECT_NEAR(xf.GetOutputValue(CCrossfader::Output::kCurvePower), 0.25f, 1e-6);
    EXPECT_EQ(xf.GetOutputValue(CCrossfader::Output::kReverse), 1.0f);
    EXPECT_EQ(xf.GetOutputValue(CCrossfader::Output::kDisable), 0.0f);
}
