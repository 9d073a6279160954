// The FX unit's audio side: untouched blocks while not connected, wet and dry fades of 50 ms at any
// block size and rate, the start-up mute, crossfades on effect switches, the echo tail after
// switching off, the thru path, and switched-off units that do not run their effect.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/fx_processor.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_effects.h"

namespace {

using FXProcessorTest = BusTest;
constexpr int kFade = static_cast<int>(CFXProcessor::kFadeFrames);

// Runs `frames` frames of `input(n)` (n counted from the call) through the unit in blocks and returns
// the left channel of the output.
template <typename Input>
std::vector<float> RunInput(CFXProcessor& unit, int frames, int blockFrames, Input input)
{
    std::vector<float> out;
    std::vector<float> block;
    for (int done = 0; done < frames; done += blockFrames) {
        int n = std::min(blockFrames, frames - done);
        block.assign(2 * static_cast<size_t>(n), 0.0f);
        for (int i = 0; i < n; ++i)
            block[2 * i] = block[2 * i + 1] = input(done + i);
        unit.ProcessBuffer(block.data(), n);
        for (int i = 0; i < n; ++i)
            out.push_back(block[2 * i]);
    }
    return out;
}

std::vector<float> RunConstant(CFXProcessor& unit, int frames, int blockFrames = 64, float value = 1.0f)
{
    return RunInput(unit, frames, blockFrames, [value](int) { return value; });
}

// A connected unit past its start-up mute.
void Connect(CFXProcessor& unit)
{
    unit.SetFXMode(7);
    RunConstant(unit, 64 * 50);
}

}  // namespace

TEST_F(FXProcessorTest, UnconnectedUnitLeavesTheBlockBitForBit)
{
    CFXProcessor unit(0, 0, 0);
    unit.SetEffect(2, new TestGain(0.5f));
    unit.SetBypass(false);
    std::vector<float> block(2 * 1500);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = std::sin(0.01f * static_cast<float>(i)) * 0.7f;
    std::vector<float> copy = block;
    for (int i = 0; i < 60; ++i)
        unit.ProcessBuffer(block.data(), 1500);
    EXPECT_EQ(std::memcmp(block.data(), copy.data(), sizeof(float) * block.size()), 0);
    EXPECT_EQ(static_cast<TestGain*>(unit.GetEffect(2))->calls.load(), 0);
}

// While its controls hold the unit, the audio thread passes the channel dry and counts each chunk it
// could not process; an unconnected unit is not in use and counts nothing.
TEST_F(FXProcessorTest, HeldUnitPassesDryAndCountsTheChunks)
{
    CFXProcessor unit(0, 0, 0);
    unit.SetEffect(2, new TestGain(0.5f));
    RunConstant(unit, 64 * 3);
    EXPECT_EQ(unit.GetDryChunkCount(), 0u);  // not connected
    Connect(unit);
    unit.SetBypass(false);
    RunConstant(unit, 3000);
    EXPECT_EQ(RunConstant(unit, 64).front(), 0.5f);
    unit.HoldAudioThread();
    // Two blocks, the second longer than one chunk.
    EXPECT_EQ(RunConstant(unit, 64).front(), 1.0f);
    std::vector<float> out = RunConstant(unit, CFXProcessor::kMaxChunkFrames + 10, CFXProcessor::kMaxChunkFrames + 10);
    unit.ReleaseAudioThread();
    for (float v : out)
        ASSERT_EQ(v, 1.0f);
    EXPECT_EQ(unit.GetDryChunkCount(), 3u);
    EXPECT_EQ(RunConstant(unit, 64).front(), 0.5f);
    EXPECT_EQ(unit.GetDryChunkCount(), 3u);
}

// 2205 frames at 44.1 kHz: 50 ms at the rate of the unit's graph.
TEST_F(FXProcessorTest, WetAndDryFadesTake50msAtAnyBlockSizeAndRate)
{
    const struct {
        int rate;
        int fade;
    } rates[] = {{44100, kFade}, {48000, 2400}, {96000, 4800}};
    for (const auto& r : rates) {
        for (int blockFrames : {64, 441, 1024, 1536}) {
            SCOPED_TRACE(blockFrames);
            SCOPED_TRACE(r.rate);
            CFXProcessor unit(0, 0, 0);
            unit.SetSampleRate(r.rate);
            unit.SetEffect(2, new TestGain(0.0f));  // fully wet is silence
            Connect(unit);
            EXPECT_TRUE(unit.IsBypassed());

            const int frames = r.fade + 800;
            unit.SetBypass(false);
            EXPECT_TRUE(unit.IsOn());
            std::vector<float> out = RunConstant(unit, frames, blockFrames);
            for (int n = 0; n < frames; ++n)
                ASSERT_NEAR(out[n], n < r.fade ? 1.0f - static_cast<float>(n) / r.fade : 0.0f, 1e-5f) << n;
            EXPECT_FALSE(unit.IsOff());
            EXPECT_FALSE(unit.IsBypassed());

            unit.SetBypass(true);
            EXPECT_FALSE(unit.IsOn());
            EXPECT_FALSE(unit.IsBypassed());  // still fading
            out = RunConstant(unit, frames, blockFrames);
            for (int n = 0; n < frames; ++n)
                ASSERT_NEAR(out[n], n < r.fade ? static_cast<float>(n) / r.fade : 1.0f, 1e-5f) << n;
            EXPECT_TRUE(unit.IsOff());
            EXPECT_TRUE(unit.IsBypassed());
        }
    }
}

TEST_F(FXProcessorTest, StartUpMutePassesDryFor49Blocks)
{
    CFXProcessor unit(1, 0, 0);
    unit.SetEffect(2, new TestGain(0.5f));
    unit.SetFXMode(7);
    unit.SetBypass(false);  // switched on while muted: the channel stays dry, no dip
    std::vector<float> out = RunConstant(unit, 64 * 49);
    for (float v : out)
        ASSERT_EQ(v, 1.0f);
    out = RunConstant(unit, 64);
    EXPECT_EQ(out.front(), 0.5f);

    unit.ResetBlockCount();
    out = RunConstant(unit, 64 * 49);
    for (float v : out)
        ASSERT_EQ(v, 1.0f);
    EXPECT_EQ(RunConstant(unit, 64).front(), 0.5f);
}

TEST_F(FXProcessorTest, SwitchCrossfadesAndKeepsEveryEffectWithoutAMapThatRebuildsThem)
{
    // Without a map that builds a position's effect on selection, no position may lose its effect:
    // nothing would build it again.
    std::atomic<int> deaths{0};
    CFXProcessor unit(0, 0, 0);
    unit.SetEffect(11, new TestGain(2.0f, 5, &deaths));
    unit.SetEffect(2, new TestGain(0.0f, 5, &deaths));
    unit.SetEffect(5, new TestGain(0.5f, 5, &deaths));
    unit.SetEffect(7, new TestGain(1.0f, 9, &deaths));
    Connect(unit);
    unit.SetBypass(false);
    RunConstant(unit, 3000);

    unit.SwitchEffect(5);
    std::vector<float> out = RunConstant(unit, 3000, 100);
    for (int n = 0; n < 3000; ++n)
        ASSERT_NEAR(out[n], 0.5f * std::min(1.0f, static_cast<float>(n) / kFade), 1e-5f) << n;

    unit.SwitchEffect(7);
    out = RunConstant(unit, 3000, 100);
    for (int n = 0; n < 3000; ++n)
        ASSERT_NEAR(out[n], 0.5f + 0.5f * std::min(1.0f, static_cast<float>(n) / kFade), 1e-5f) << n;
    EXPECT_EQ(deaths.load(), 0);
    for (int position : {11, 2, 5, 7})
        EXPECT_NE(unit.GetEffect(position), nullptr) << position;

    // Back to a position selected before last: its own effect plays again.
    unit.SwitchEffect(11);
    out = RunConstant(unit, 3000, 100);
    EXPECT_NEAR(out.back(), 2.0f, 1e-5f);

    // Replacing the effect of a position deletes the old one.
    unit.SetEffect(7, new TestGain(0.25f, 9, &deaths));
    EXPECT_EQ(deaths.load(), 1);
    unit.SwitchEffect(7);
    EXPECT_EQ(RunConstant(unit, 3000, 100).back(), 0.25f);
}

// Choosing the selected effect again has no other effect to fade from: the effect runs once per block,
// not a second time as its own predecessor (which would advance its state twice).
TEST_F(FXProcessorTest, ChoosingTheSelectedEffectAgainRunsItOncePerBlock)
{
    CFXProcessor unit(0, 0, 0);
    auto* echo = new TestEcho(100, 0.5f);
    unit.SetEffect(2, echo);
    unit.SetEffect(5, new TestGain(0.5f));
    Connect(unit);
    unit.SetBypass(false);
    unit.SwitchEffect(5);
    unit.SwitchEffect(2);  // the fade from position 5 is still under way
    RunConstant(unit, 640);
    unit.SwitchEffect(2);
    const int before = echo->calls.load();
    std::vector<float> out = RunConstant(unit, 64 * 40);
    EXPECT_EQ(echo->calls.load() - before, 40);
    // The echo carries on where it was: 1 + 0.5 + 0.25 + ... of the constant input, no jump.
    for (size_t n = 1; n < out.size(); ++n)
        ASSERT_GE(out[n], out[n - 1] - 1e-5f) << n;
}

TEST_F(FXProcessorTest, InsertStageFollowsTheSelectedEffect)
{
    CFXProcessor unit(0, 1, 0);  // units 1 and 2 start on position 5
    EXPECT_EQ(unit.GetSelectedPosition(), 5);
    EXPECT_EQ(unit.GetInsertStage(), 2);  // empty
    unit.SetEffect(5, new TestGain(1.0f, 4));
    EXPECT_EQ(unit.GetInsertStage(), 1);
    unit.SetEffect(5, new TestEcho(10, 0.1f));
    EXPECT_EQ(unit.GetInsertStage(), 2);
    CFXProcessor fader(0, 0, CFXProcessor::kFaderFXLayout);
    EXPECT_EQ(fader.GetSelectedPosition(), 0);
}

TEST_F(FXProcessorTest, EchoTailSoundsOnAfterSwitchOffThenSleeps)
{
    constexpr int kDelay = 441;
    constexpr float kFeedback = 0.7f;
    CFXProcessor unit(0, 0, 0);
    auto* echo = new TestEcho(kDelay, kFeedback);
    unit.SetEffect(2, echo);
    Connect(unit);

    // A reference echo fed what the unit feeds its effect: the input faded in over 2205 frames while on,
    // then silence after the switch-off (the input is silent by then).
    TestEcho reference(kDelay, kFeedback);
    auto input = [](int n) { return n < 3000 ? 0.5f * std::sin(0.05f * static_cast<float>(n)) : 0.0f; };
    unit.SetBypass(false);
    std::vector<float> fed(2 * 4000);
    for (int n = 0; n < 4000; ++n)
        fed[2 * n] = fed[2 * n + 1] = input(n) * std::min(1.0f, static_cast<float>(n) / kFade);
    reference.ProcessSamples(fed.data(), 2 * 4000);
    RunInput(unit, 4000, 100, input);

    unit.SetBypass(true);
    EXPECT_TRUE(unit.IsBypassed());  // a tail effect is off at once
    std::vector<float> silence(2 * 8000, 0.0f);
    reference.ProcessSamples(silence.data(), 2 * 8000);
    std::vector<float> out = RunConstant(unit, 8000, 128, 0.0f);
    float lateEnergy = 0.0f;
    for (int n = 0; n < 8000; ++n) {
        float g = std::min(1.0f, static_cast<float>(n) / kFade);
        ASSERT_NEAR(out[n], silence[2 * n] * g, 1e-5f) << n;
        if (n >= kFade)
            lateEnergy += out[n] * out[n];
    }
    EXPECT_GT(lateEnergy, 1e-3f);  // the tail continues past the fade

    // The tail dies out (about 12000 frames after the switch-off); after kTailSleepFrames of silence the
    // effect is no longer run.
    RunConstant(unit, static_cast<int>(CFXProcessor::kTailSleepFrames) + 20000, 512, 0.0f);
    EXPECT_TRUE(unit.IsTailAsleep());
    int calls = echo->calls.load();
    RunConstant(unit, 4096, 512, 0.0f);
    EXPECT_EQ(echo->calls.load(), calls);

    // Switched on again, it runs (with a cleared state) and the dry signal fades to its output.
    unit.SetBypass(false);
    out = RunConstant(unit, 512, 512, 0.0f);
    EXPECT_GT(echo->calls.load(), calls);
    EXPECT_FALSE(unit.IsTailAsleep());
}

TEST_F(FXProcessorTest, SwitchedOffUnitDoesNotRunItsEffectUnlessTheCueSendListens)
{
    CFXProcessor unit(0, 0, 0);
    auto* gain = new TestGain(0.5f);
    unit.SetEffect(2, gain);
    Connect(unit);
    RunConstant(unit, 64 * 100);
    EXPECT_EQ(gain->calls.load(), 0);

    // A live cue send pre-listens the effect on a copy of the input; the channel stays dry.
    unit.GetSend().SetBypass(false);
    std::vector<float> out = RunConstant(unit, 64);
    EXPECT_GT(gain->calls.load(), 0);
    EXPECT_EQ(out.back(), 1.0f);
    float* cue = unit.GetSend().Process(nullptr, 64);
    EXPECT_EQ(cue[0], 0.5f);

    // While on, the send carries the channel's output.
    unit.SetBypass(false);
    RunConstant(unit, 3000, 64, 0.8f);
    cue = unit.GetSend().Process(nullptr, 64);
    EXPECT_FLOAT_EQ(cue[0], 0.4f);

    // Thru: the block passes unchanged and the effect does not run.
    unit.SetThru(true);
    int calls = gain->calls.load();
    out = RunConstant(unit, 256, 64, 0.8f);
    EXPECT_EQ(out.back(), 0.8f);
    EXPECT_EQ(gain->calls.load(), calls);
}

// A DELAY that sat switched off (and was not run) holds the tone it heard before; switched on again over
// silence it starts clean and stays silent instead of playing that tone back.
TEST_F(FXProcessorTest, EffectNotRunWhileOffStartsCleanWhenSwitchedOn)
{
    CFXProcessor unit(0, 0, 0);
    stereo_processor_spec stored;
    ASSERT_TRUE(effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kDelay, 44100));
    unit.SetEffect(2, effect_catalogue::CreateEffect(effect_catalogue::kDelay, &stored));
    Connect(unit);
    unit.SetBypass(false);
    RunInput(unit, 44100, 512, [](int n) { return 0.5f * std::sin(0.05f * static_cast<float>(n)); });
    unit.SetBypass(true);
    RunConstant(unit, 2 * 44100, 512, 0.0f);
    unit.SetBypass(false);
    std::vector<float> out = RunConstant(unit, 44100, 512, 0.0f);
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1e-4f);
}

TEST_F(FXProcessorTest, InputBufferReplacesTheDryInput)
{
    CFXProcessor unit(0, 0, 0);
    unit.SetEffect(2, new TestGain(0.5f));
    Connect(unit);
    unit.SetWetFactor(0.5f);
    std::vector<float> slotBlock(2 * 64, 1.0f);
    std::vector<float> block(2 * 64, 0.3f);
    unit.AccumulateInput(slotBlock.data(), 64);
    unit.AccumulateInput(slotBlock.data(), 64);
    unit.ProcessBuffer(block.data(), 64);
    EXPECT_EQ(block[0], 0.3f);  // off: the channel block passes; the input feeds only the effect side
    unit.SetBypass(false);
    for (int i = 0; i < 40; ++i) {
        block.assign(2 * 64, 0.3f);
        unit.AccumulateInput(slotBlock.data(), 64);
        unit.ProcessBuffer(block.data(), 64);
    }
    EXPECT_FLOAT_EQ(block[0], 0.25f);  // 1.0 x wet 0.5 through the 0.5 gain
}
