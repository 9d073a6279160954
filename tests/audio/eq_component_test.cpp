// The channel EQ node: knob curve, range switch, band kills measured against the crossover formula,
// the idle pass-through, the crossover file and the super-filter mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "audio/eq_component.h"
#include "tests/effects/response.h"
#include "tests/support/scoped_temp.h"

namespace {

std::function<void(float*, int)> Through(CEQComponent& eq)
{
    return [&eq](float* block, int frames) { eq.ProcessBuffer(block, frames); };
}

std::vector<float> Sine(int frames, double hz, float level, int offset = 0)
{
    std::vector<float> block(2 * frames);
    for (int i = 0; i < frames; ++i)
        block[2 * i] = block[2 * i + 1] =
            level * static_cast<float>(std::sin(2 * M_PI * hz * (i + offset) / kTestRate));
    return block;
}

}  // namespace

TEST(EQComponentTest, KnobCurveAndRangeSwitch)
{
    struct {
        float knob, range;
        double gain;
    } curve[] = {{0.0f, 6, 0.0}, {0.25f, 6, 0.5},  {0.5f, 6, 1.0},  {0.75f, 6, 1.5},
                 {1.0f, 6, 2.0}, {0.75f, 12, 2.5}, {1.0f, 12, 4.0}, {0.25f, 12, 0.5}};
    for (auto c : curve)
        EXPECT_DOUBLE_EQ(CEQComponent::BandGain(c.knob, c.range), c.gain) << c.knob << " " << c.range;

    CEQComponent eq(300, 4000);
    eq.HandleHigh(0.75f);
    eq.HandleLow(0.25f);
    double g[3];
    eq.HandleRange(true);
    eq.GetGains(g);
    EXPECT_EQ(eq.GetRange(), 12.0f);
    EXPECT_DOUBLE_EQ(g[2], 2.5);  // the boost keeps its knob position
    EXPECT_DOUBLE_EQ(g[0], 0.5);  // cuts are unchanged
    EXPECT_DOUBLE_EQ(g[1], 1.0);
    eq.HandleRange(false);
    eq.GetGains(g);
    EXPECT_DOUBLE_EQ(g[2], 1.5);
}

TEST(EQComponentTest, MeasuredResponseFollowsTheCrossoverFormula)
{
    struct Case {
        const char* name;
        float low, mid, high;  // knob positions
        double hz;
        double stated;  // the level the formula gives, where the issue states one (NAN: none)
    } cases[] = {
        {"flat 40 Hz", 0.5f, 0.5f, 0.5f, 40, 0.0},
        {"flat 300 Hz", 0.5f, 0.5f, 0.5f, 300, 0.0},
        {"flat 2 kHz", 0.5f, 0.5f, 0.5f, 2000, 0.0},
        {"flat 12 kHz", 0.5f, 0.5f, 0.5f, 12000, 0.0},
        {"low kill 100 Hz", 0.0f, 0.5f, 0.5f, 100, -20.0},
        {"mid kill 1 kHz", 0.5f, 0.0f, 0.5f, 1000, -17.5},
        {"high kill 10 kHz", 0.5f, 0.5f, 0.0f, 10000, -19.7},
        {"low +6 dB 50 Hz", 1.0f, 0.5f, 0.5f, 50, NAN},
        {"mid 0.75 at 1 kHz", 0.5f, 0.75f, 0.5f, 1000, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEQComponent eq(300, 4000);
        eq.HandleLow(c.low);
        eq.HandleMid(c.mid);
        eq.HandleHigh(c.high);
        double measured = MeasureGainDb(Through(eq), c.hz);
        double expected = CrossoverGainDb(c.hz, CEQComponent::BandGain(c.low, 6), CEQComponent::BandGain(c.mid, 6),
                                          CEQComponent::BandGain(c.high, 6));
        bool flat = c.low == 0.5f && c.mid == 0.5f && c.high == 0.5f;
        EXPECT_NEAR(measured, expected, flat ? 0.01 : 0.02);
        if (!std::isnan(c.stated)) {
            EXPECT_NEAR(expected, c.stated, 0.05);
        }
    }
}

TEST(EQComponentTest, SilentChannelPassesUntouchedUntilFirstSignal)
{
    CEQComponent eq(300, 4000);
    eq.HandleLow(0.0f);
    std::vector<float> quiet = Sine(512, 50, 0.0004f);
    std::vector<float> copy = quiet;
    for (int i = 0; i < 8; ++i) {
        eq.ProcessBuffer(quiet.data(), 512);
        ASSERT_EQ(quiet, copy);
    }
    std::vector<float> loud = Sine(512, 50, 0.001f);
    copy = loud;
    eq.ProcessBuffer(loud.data(), 512);
    EXPECT_NE(loud, copy);
    // Once seen, signal stays seen: quiet blocks are EQ'd too.
    quiet = Sine(512, 50, 0.0004f);
    copy = quiet;
    eq.ProcessBuffer(quiet.data(), 512);
    EXPECT_NE(quiet, copy);
}

// Knobs set while the channel was silent hold from its first sound: a killed band does not glide down
// from unity then.
TEST(EQComponentTest, KnobsSetBeforeTheFirstSoundApplyAtOnce)
{
    CEQComponent eq(300, 4000);
    eq.HandleLow(0.0f);
    const int frames = 8192;
    std::vector<float> block = Sine(frames, 60, 0.5f);
    for (int done = 0; done < frames; done += 512)
        eq.ProcessBuffer(block.data() + 2 * done, 512);
    auto leftAmplitude = [&](int from, int to) {
        std::vector<float> left;
        for (int i = from; i < to; ++i)
            left.push_back(block[2 * i]);
        return ToneAmplitude(left.data(), to - from, 60);
    };
    const double settled = leftAmplitude(4096, frames);
    EXPECT_LT(settled, 0.05);
    // Past the first milliseconds, in which the sections start from rest.
    EXPECT_NEAR(leftAmplitude(256, 2048), settled, 0.01);
}

TEST(EQComponentTest, CrossoversFromTheFile)
{
    nuvio_test::ScopedTempFolder folder;
    ASSERT_TRUE(folder.IsValid());
    struct Case {
        const char* text;  // null: no file
        bool ok;
        int low, high;
    } cases[] = {
        {"200,5000", true, 200, 5000}, {"4000,300", false, 300, 4000},  {"300,300", false, 300, 4000},
        {"abc", false, 300, 4000},     {"250", false, 300, 4000},       {"0,1000", false, 300, 4000},
        {"-5,1000", false, 300, 4000}, {"200,30000", false, 300, 4000}, {nullptr, false, 300, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        std::filesystem::path path = folder.Path() / "eq.txt";
        std::filesystem::remove(path);
        if (c.text)
            std::ofstream(path) << c.text;
        int low = -1, high = -1;
        EXPECT_EQ(CEQComponent::ReadCrossovers(path.c_str(), &low, &high), c.ok);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }

    // The default constructor reads "eq.txt" from the current directory.
    std::ofstream(folder.Path() / "eq.txt") << "200,5000";
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    CEQComponent fromFile;
    std::filesystem::current_path(before);
    EXPECT_EQ(fromFile.GetLowCrossover(), 200);
    EXPECT_EQ(fromFile.GetHighCrossover(), 5000);
    // The bank is built on the moved crossovers.
    fromFile.HandleLow(0.0f);
    EXPECT_NEAR(MeasureGainDb(Through(fromFile), 150), CrossoverGainDb(150, 0, 1, 1, 200, 5000), 0.02);

    CEQComponent swapped(4000, 300);
    EXPECT_EQ(swapped.GetLowCrossover(), 300);
    EXPECT_EQ(swapped.GetHighCrossover(), 4000);
}

TEST(EQComponentTest, SuperFilterModeMovesTheKnobs)
{
    CEQComponent eq(300, 4000);
    std::vector<float> block = Sine(500, 440, 0.3f);
    eq.HandleSuperFilter(true);
    for (int i = 0; i < 3; ++i) {
        eq.ProcessBuffer(block.data(), 500);
        EXPECT_FALSE(eq.IsSuperFilterOn());
    }
    eq.ProcessBuffer(block.data(), 500);  // 2000 frames: the switch is complete
    EXPECT_TRUE(eq.IsSuperFilterOn());

    // The bass knob drives the filter (gain x 0.5 as position), the mid knob the bass gain.
    eq.HandleLow(0.25f);  // gain 0.5 -> position 0.25 -> low-pass table entry 63
    EXPECT_FLOAT_EQ(eq.GetSuperFilter().GetPosition(), 0.25f);
    double expected = std::pow(10.0, std::log10(80.0) + 63.0 / 127.0 * (std::log10(17000.0) - std::log10(80.0)));
    EXPECT_NEAR(eq.GetSuperFilter().GetLowPassSpec().frequency, expected, 0.01);
    eq.HandleMid(0.75f);
    double g[3];
    eq.GetGains(g);
    EXPECT_DOUBLE_EQ(g[0], 1.5);
    EXPECT_DOUBLE_EQ(g[1], 1.0);

    // A request for the mode it is in changes nothing; the opposite one switches back in 2000 frames.
    eq.HandleSuperFilter(true);
    eq.ProcessBuffer(block.data(), 500);
    EXPECT_TRUE(eq.IsSuperFilterOn());
    eq.HandleSuperFilter(false);
    for (int i = 0; i < 4; ++i)
        eq.ProcessBuffer(block.data(), 500);
    EXPECT_FALSE(eq.IsSuperFilterOn());
    eq.HandleMid(0.25f);
    eq.GetGains(g);
    EXPECT_DOUBLE_EQ(g[1], 0.5);
}

TEST(EQComponentTest, SwitchingTheSuperFilterDoesNotChangeTheEQLevel)
{
    // With the DJ filter standing open the two modes sound alike, so the crossfade between them must
    // keep the EQ'd level: each side is EQ'd exactly once.
    CEQComponent switching(300, 4000), steady(300, 4000);
    for (CEQComponent* eq : {&switching, &steady}) {
        eq->HandleLow(1.0f);  // +6 dB
        eq->HandleHigh(0.25f);
    }
    const int blockFrames = 256;
    int offset = 0;
    auto run = [&](bool compare) {
        std::vector<float> a = Sine(blockFrames, 60, 0.2f, offset);
        std::vector<float> b = a;
        switching.ProcessBuffer(a.data(), blockFrames);
        steady.ProcessBuffer(b.data(), blockFrames);
        offset += blockFrames;
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::fabs(a[i] - b[i]));
        if (compare) {
            EXPECT_LT(worst, 2e-3f) << "block at frame " << offset;
        }
    };
    for (int i = 0; i < 16; ++i)
        run(false);  // both reach their gains
    switching.HandleSuperFilter(true);
    for (int i = 0; i < 4; ++i)
        run(false);  // the switched-in bank and filter settle
    for (int i = 0; i < 12; ++i)
        run(true);
    EXPECT_TRUE(switching.IsSuperFilterOn());
}

// The bank's sections never ring down to zero by themselves. After enough digital silence the EQ sets
// their memories to zero, which brings the channel back to the rest path; while music plays, and
// through gaps shorter than the flush wait, it sounds bit for bit as the bank alone.
TEST(EQComponentTest, SilenceFlushesTheRingingBankAndLeavesTheMusicAlone)
{
    CEQComponent eq(300, 4000);
    CCrossoverEQ bank(300, 4000, CEQComponent::kBankSampleRate);
    eq.HandleLow(0.8f);
    eq.HandleMid(0.3f);
    eq.HandleHigh(0.65f);
    double gains[3];
    eq.GetGains(gains);
    bank.SetGains(gains[0], gains[1], gains[2]);
    bank.JumpToTargets();  // as the EQ takes knobs set before its first sound
    constexpr int kFrames = 512;
    int offset = 0;
    // Renders `blocks` blocks of music (or digital silence) through both; returns the largest output
    // difference and whether every output bit matched.
    auto run = [&](int blocks, bool music, bool* same, double* largest) {
        *same = true;
        *largest = 0.0;
        for (int b = 0; b < blocks; ++b, offset += kFrames) {
            std::vector<float> a = music ? Sine(kFrames, 97.0, 0.5f, offset) : std::vector<float>(2 * kFrames);
            if (music) {
                std::vector<float> high = Sine(kFrames, 5100.0, 0.3f, offset);
                for (size_t i = 0; i < a.size(); ++i)
                    a[i] += high[i];
            }
            std::vector<float> r = a;
            eq.ProcessBuffer(a.data(), kFrames);
            bank.ProcessStereo(r.data(), kFrames);
            *same = *same && std::memcmp(a.data(), r.data(), sizeof(float) * a.size()) == 0;
            for (size_t i = 0; i < a.size(); ++i)
                *largest = std::max(*largest, std::fabs(static_cast<double>(a[i]) - r[i]));
        }
    };
    bool same = false;
    double largest = 0.0;
    run(40, true, &same, &largest);
    EXPECT_TRUE(same) << "music";
    EXPECT_FALSE(eq.IsAtRest(kFrames));
    run(CEQComponent::kFlushAfterFrames / kFrames - 1, false, &same, &largest);
    EXPECT_TRUE(same) << "a short gap";
    run(40, true, &same, &largest);
    EXPECT_TRUE(same) << "music after the gap";
    // Long silence: the bank alone rings on, the EQ comes to rest within a bounded time.
    int blocks = 0;
    for (; blocks < 200 && !eq.IsAtRest(kFrames); ++blocks)
        run(1, false, &same, &largest);
    EXPECT_TRUE(eq.IsAtRest(kFrames));
    EXPECT_LT(blocks, 40);
    EXPECT_LT(largest, 1e-20);
    EXPECT_FALSE(bank.IsStateBelow(0.0f));
    // The music that follows differs from the never-flushed bank by no more than the ringing was.
    run(40, true, &same, &largest);
    EXPECT_LT(largest, 1e-12);
    EXPECT_FALSE(eq.IsAtRest(kFrames));
}
