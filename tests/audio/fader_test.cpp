// Line faders, trims and gains: curves, ramps and their control handling.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/fader.h"
#include "test_blocks.h"

namespace {

// Frames from the first gain change until the gain stands at `target`.
int RampLength(const std::vector<float>& gains, float target)
{
    // The index is turned into a frame count: the first frame already carries one ramp step, so a
    // target first met at index 799 means a ramp of 800 frames. The result is -1 if the gains
    // never come within 1e-6 of the target, which fails every length check below.
    for (size_t i = 0; i < gains.size(); ++i)
        if (std::fabs(gains[i] - target) < 1e-6f)
            return static_cast<int>(i) + 1;
    return -1;
}

}  // namespace

TEST(FaderTest, OneChangeRampsOver800Frames)
{
    CFader fader;
    fader.SetValue(0.0f);
    std::vector<float> gains = Gains(fader, 1200);
    // A new fader stands at gain 1, and the first frame is already one step down: 1 - 1/800 =
    // 0.99875. Index 399 has taken 400 steps and stands at 0.5.
    EXPECT_NEAR(gains[0], 1.0f - 1.0f / 800.0f, 1e-6);
    EXPECT_NEAR(gains[399], 0.5f, 1e-4);
    // The tolerance of one frame absorbs the rounding that builds up over hundreds of float steps,
    // yet the last gain must be exactly 0, so the ramp has to land on its target and not merely
    // near it.
    EXPECT_NEAR(RampLength(gains, 0.0f), 800, 1);
    EXPECT_EQ(gains[1199], 0.0f);
    for (size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE(gains[i], gains[i - 1]);
}

// The ramp is 800 frames divided by the changes since the last block, in whole numbers and at
// least 1: 800 / 3 gives 266, while 801 and 5000 changes would give 0 and are held at 1.
TEST(FaderTest, ChangesBetweenBlocksShortenTheRamp)
{
    struct Case {
        int changes;
        int frames;
    } cases[] = {{1, 800}, {3, 266}, {800, 1}, {801, 1}, {5000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        CFader fader;
        // Only the last change goes to 0. The earlier ones all ask for 0.5, so the measured length
        // also shows that the newest target wins.
        for (int i = 0; i < c.changes; ++i)
            fader.SetValue(i == c.changes - 1 ? 0.0f : 0.5f);
        std::vector<float> gains = Gains(fader, 1024);
        EXPECT_NEAR(RampLength(gains, 0.0f), c.frames, 1);
        // Catches the infinity or NaN that would spread through the gains if a step were ever
        // computed by dividing by a ramp length of 0.
        for (float g : gains)
            ASSERT_TRUE(std::isfinite(g));
    }
}

TEST(FaderTest, RampFollowsANewTargetMidway)
{
    CFader fader;
    fader.SetValue(0.0f);
    std::vector<float> first = Gains(fader, 400);
    EXPECT_NEAR(first.back(), 0.5f, 1e-3);
    // The new target gets its own full 800 frames from the present gain, not the 400 left over
    // from the old ramp. The distance is half as long, so each step is half as large: 0.5 / 800.
    fader.SetValue(1.0f);
    std::vector<float> second = Gains(fader, 1000);
    EXPECT_GT(second[0], first.back());
    EXPECT_NEAR(RampLength(second, 1.0f), 800, 1);
}

// The exponential curve is (10^x - 1) / 9, so 0.5 gives about 0.240 and 1 gives exactly 1. The
// power curve raises the position to an exponent that runs from 0.1 at control 0 to 3.33333 at
// control 1: 0.5 becomes about 0.933 or 0.099.
TEST(FaderTest, CurvesMapPositionToGain)
{
    struct Case {
        int curve;
        double curveControl;  // -1: parameter left at 1
        float position;
        float gain;
    } cases[] = {
        {CFader::kLinear, -1, 0.25f, 0.25f},
        {CFader::kExponential, -1, 0.5f, static_cast<float>(std::sqrt(10.0) / 9.0 - 1.0 / 9.0)},
        {CFader::kExponential, -1, 1.0f, 1.0f},
        {CFader::kSquare, -1, 0.5f, 0.25f},
        {CFader::kPower, 0.0, 0.5f, static_cast<float>(std::pow(0.5, 0.1))},
        {CFader::kPower, 1.0, 0.5f, static_cast<float>(std::pow(0.5, 3.33333))},
        {CFader::kPower, 1.0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curve << " at " << c.position);
        CFader fader;
        fader.SetCurve(c.curve);
        if (c.curveControl >= 0)
            fader.HandleCurve(static_cast<float>(c.curveControl));
        fader.SetValue(c.position);
        EXPECT_NEAR(fader.GetTargetGain(), c.gain, 1e-5);
    }
    // Power curve at the soft end: near unity for almost the whole travel.
    CFader soft;
    soft.SetCurve(CFader::kPower);
    soft.HandleCurve(0.0f);
    soft.SetValue(0.1f);
    // The exponent is 0.1 here, and 0.1 to the power 0.1 is about 0.794, just above the bound.
    EXPECT_GT(soft.GetTargetGain(), 0.79f);
}

TEST(FaderTest, ScaleAppliesBeforeTheCurve)
{
    // Linear with scale 2 reaches 2; a square trim with scale 2 reaches 4 and is unity at the centre;
    // the exponential curve is clamped at 1.
    CFader linear;
    linear.SetScale(2.0);
    linear.HandleValue(1.0f);
    EXPECT_FLOAT_EQ(linear.GetTargetGain(), 2.0f);
    // The output reports the control's own position without the scale, so what is sent back
    // matches what came in.
    EXPECT_FLOAT_EQ(linear.GetValueOutput(), 1.0f);

    CFader trim;
    trim.SetCurve(CFader::kSquare);
    trim.SetScale(2.0);
    trim.HandleValue(0.5f);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 1.0f);
    trim.HandleValue(1.0f);
    EXPECT_FLOAT_EQ(trim.GetTargetGain(), 4.0f);

    CFader exponential;
    exponential.SetCurve(CFader::kExponential);
    exponential.SetScale(2.0);
    exponential.HandleValue(1.0f);
    EXPECT_FLOAT_EQ(exponential.GetTargetGain(), 1.0f);

    // A new scale re-applies the position: 0.5 at scale 1 becomes 1.0 at scale 2.
    CFader rescaled;
    rescaled.HandleValue(0.5f);
    rescaled.SetScale(2.0);
    EXPECT_FLOAT_EQ(rescaled.GetTargetGain(), 1.0f);
    EXPECT_FLOAT_EQ(rescaled.GetValueOutput(), 0.5f);
}

// A move made while disconnected is remembered but leaves the target at 0.8. Reconnecting applies
// the remembered 0.2 without a further move of the control.
TEST(FaderTest, DisconnectFreezesAndReconnectJumpsToTheControl)
{
    CFader fader(0);
    fader.HandleValue(0.8f);
    fader.HandleDisconnect(true);
    fader.HandleValue(0.2f);
    EXPECT_FLOAT_EQ(fader.GetTargetGain(), 0.8f);
    fader.HandleDisconnect(false);
    EXPECT_FLOAT_EQ(fader.GetTargetGain(), 0.2f);
}

TEST(FaderTest, NamedControlDrivesOnlyItsFader)
{
    CFader fader;
    fader.SetName(u"Master Gain");
    EXPECT_FALSE(fader.HandleNamedChange(u"Headphone Overdrive", 0.3f));
    // A null name must be refused even though this fader has a name, and below a fader that was
    // never named refuses every name offered.
    EXPECT_FALSE(fader.HandleNamedChange(nullptr, 0.3f));
    EXPECT_TRUE(fader.HandleNamedChange(u"Master Gain", 0.3f));
    EXPECT_FLOAT_EQ(fader.GetTargetGain(), 0.3f);
    CFader unnamed;
    EXPECT_FALSE(unnamed.HandleNamedChange(u"Master Gain", 0.3f));
}

TEST(FaderTest, CurveOutputRoundTrips)
{
    CFader fader;
    fader.HandleCurve(0.25f);
    EXPECT_NEAR(fader.GetCurveOutput(), 0.25f, 1e-6);
    fader.SetPersistKey(u"Audio_Master_Gain");
    EXPECT_EQ(std::u16string(fader.GetPersistKey()), u"Audio_Master_Gain");
    // The default value of 0.4 is separate from the gain of 1 at which the ramps of a new fader
    // start.
    EXPECT_FLOAT_EQ(fader.GetDefaultValue(), 0.4f);
}

TEST(FaderTest, BlockGainAdvancesLikeTheRamp)
{
    CFader fader;
    fader.SetValue(0.0f);
    float step = 0.0f;
    // The call returns 0, the target, and reports the step as a positive size although the gain is
    // falling. It also moves the current gain on by the whole block: 1 - 400/800 = 0.5.
    EXPECT_FLOAT_EQ(fader.GetBlockGain(&step, 400, false), 0.0f);
    EXPECT_NEAR(step, 1.0f / 800.0f, 1e-7);
    EXPECT_NEAR(fader.GetCurrentGain(), 0.5f, 1e-4);
    // 1000 frames are more than the 400 that remain, so the gain must stop at exactly 0 and not
    // run below it.
    fader.GetBlockGain(&step, 1000, false);
    EXPECT_EQ(fader.GetCurrentGain(), 0.0f);
}

TEST(FaderTest, AutoFaderMovesByItsStepEveryBlock)
{
    CAutoFader fader;
    fader.SetValue(0.0f);
    // Lets the ramp down to 0 finish before a step is set, so the moves below start from position
    // 0.
    Gains(fader, 1000);
    fader.SetRampStep(0.25f);
    Gains(fader, 256, 256);
    EXPECT_FLOAT_EQ(static_cast<float>(fader.GetPosition()), 0.25f);
    // Each block adds one step whatever its length in frames: six more blocks would bring 0.25 to
    // 1.75, which is held at 1.
    Gains(fader, 256 * 6, 256);
    EXPECT_FLOAT_EQ(static_cast<float>(fader.GetPosition()), 1.0f);  // clamped
    fader.SetRampStep(-0.5f);
    Gains(fader, 256, 256);
    EXPECT_FLOAT_EQ(fader.GetTargetGain(), 0.5f);
}
