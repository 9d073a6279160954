// The LFO's six shapes, restarts, set equality and the chunked LFO-driven base.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/core/lfo.h"

namespace {

lfo_spec Spec(int shape, double frequency, double minimum = 0.0, double maximum = 1.0, double phase = 0.0)
{
    lfo_spec s(44100);
    s.shape = shape;
    s.frequency = frequency;
    s.minimum = minimum;
    s.maximum = maximum;
    s.phase = phase;
    return s;
}

void Give(lfo& osc, lfo_spec set) { osc.SetSpec(&set); }

std::vector<float> Render(lfo& osc, int n)
{
    std::vector<float> out(n);
    osc.ProcessSamples(out.data(), n);
    return out;
}

// An LFO that has applied `set` once and was then restarted, so its waveform starts from the top.
void Restarted(lfo& osc, const lfo_spec& set)
{
    osc.SetSpec(&set);
    Render(osc, 1);
    osc.SetOption(true);
}

// An effect whose output is its modulation values, handed its LFO set from apply_spec.
class modulation_probe : public lfo_user {
public:
    explicit modulation_probe(const lfo_spec& set) : sweep(set)
    {
        lfo_spec any;
        SetSpec(&any);
    }
    void NoteDurationChanged() override {}
    std::vector<int> chunks;

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override { set_lfo_spec(sweep); }
    void process_block(float* samples, int count) noexcept override
    {
        chunks.push_back(count);
        std::copy(modulation, modulation + count, samples);
    }

private:
    lfo_spec sweep;
};

}  // namespace

TEST(LfoTest, RaisedCosineStartsAtTheTopAfterARestart)
{
    lfo osc;
    Restarted(osc, Spec(1, 1.0));
    std::vector<float> v = Render(osc, 44100);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_NEAR(v[11025], 0.5f, 1e-5);
    EXPECT_NEAR(v[22050], 0.0f, 1e-6);
    EXPECT_NEAR(v[33075], 0.5f, 1e-5);
}

TEST(LfoTest, SineShapesSpans)
{
    struct Case {
        int shape;
        float low, high;
    } cases[] = {{0, -2.0f, 0.0f}, {1, 0.0f, 1.0f}, {6, 0.0f, 2.0f}, {9, 0.0f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        lfo osc;
        Restarted(osc, Spec(c.shape, 10.0));
        std::vector<float> v = Render(osc, 44100);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        EXPECT_NEAR(*lo, c.low, 1e-4);
        EXPECT_NEAR(*hi, c.high, 1e-4);
    }
}

TEST(LfoTest, TriangleAndItsPhase)
{
    lfo osc;
    Restarted(osc, Spec(2, 1.0));
    std::vector<float> v = Render(osc, 44100);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_NEAR(v[22050], 1.0f, 1e-6);
    EXPECT_NEAR(v[11025], 0.5f, 1e-6);
    EXPECT_NEAR(v[44099], 0.0f, 1e-4);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.begin() + 22051));

    lfo shifted;
    Restarted(shifted, Spec(2, 1.0, 0.0, 1.0, 0.25));
    EXPECT_NEAR(Render(shifted, 1)[0], 0.5f, 1e-4);

    // The squared triangle lingers near the minimum: half way up it stands at a quarter.
    lfo squared;
    Restarted(squared, Spec(5, 1.0));
    std::vector<float> s = Render(squared, 22051);
    EXPECT_NEAR(s[11025], 0.25f, 1e-5);
    EXPECT_NEAR(s[22050], 1.0f, 1e-5);
}

TEST(LfoTest, ANewRateKeepsTheTriangleWhereItStands)
{
    // The right channel of a stereo sweep runs a quarter cycle ahead through its phase. A new tempo
    // gives it a new rate: it goes on from where it stands, without a jump, and stays ahead of a
    // channel without phase. A new phase or a restart moves it again.
    lfo ahead, plain;
    Restarted(ahead, Spec(5, 1.0, 0.0, 1.0, 0.25));
    Restarted(plain, Spec(5, 1.0));
    Render(ahead, 1000);
    Render(plain, 1000);
    float before = Render(ahead, 1)[0];
    Give(ahead, Spec(5, 1.02, 0.0, 1.0, 0.25));
    Give(plain, Spec(5, 1.02));
    EXPECT_NEAR(Render(ahead, 1)[0], before, 1e-3);
    Render(plain, 1);
    // Later on both still stand a quarter cycle apart: the one ahead reaches the top first.
    std::vector<float> a = Render(ahead, 44100), b = Render(plain, 44100);
    auto top = [](const std::vector<float>& v) {
        return std::find_if(v.begin(), v.end(), [](float x) { return x > 0.9999f; }) - v.begin();
    };
    const double period = 44100.0 / 1.02;
    EXPECT_NEAR(std::fmod(top(b) - top(a) + period, period), 0.25 * period, 3);

    Give(ahead, Spec(5, 1.02, 0.0, 1.0, 0.5));
    EXPECT_GT(std::fabs(Render(ahead, 1)[0] - a.back()), 0.05);
    ahead.SetOption(true);
    EXPECT_NEAR(Render(ahead, 1)[0], 1.0f, 1e-3);  // from the bottom half a cycle on: the top
}

TEST(LfoTest, FallingSawtooth)
{
    lfo osc;
    Give(osc, Spec(3, 2.0, 0.2, 0.8));
    std::vector<float> v = Render(osc, 22050 + 10);
    const double period = 44100.0 / 2.0;
    EXPECT_FLOAT_EQ(v[0], 0.8f);
    EXPECT_NEAR(v[0] - v[1], 0.6 / period, 1e-6);
    EXPECT_NEAR(v[11025], 0.5f, 1e-4);
    // It jumps back to the top once per period.
    auto jump = std::adjacent_find(v.begin(), v.end(), [](float a, float b) { return b > a; });
    EXPECT_NEAR(jump - v.begin(), 22049, 1);
}

// The phase step of the triangle and sawtooth set-ups, walked one sample at a time as the set-up
// describes it: the triangle from its restart position, the sawtooth from its top with the amplitude
// of the set before. The walk's count-down by 1 / period may round to one sample more or less.
double WalkedTriangle(double f, double phase)
{
    float period = 44100.0f / static_cast<float>(f);
    double position = 0.0, step = 2.0 / period;
    for (double k = std::min(phase, 1.0); k > 0.0; k -= 1.0 / period) {
        position += step;
        if (position > 1.0) {
            position = 2.0 - position;
            step = -step;
        }
        if (position < 0.0) {
            position = -position;
            step = -step;
        }
    }
    return position;
}

double WalkedSawtooth(double f, double phase, double previousAmplitude)
{
    double period = 44100.0f / static_cast<float>(f);
    double step = 1.0 / period, value = 1.0, counter = 0.0;
    for (double k = std::min(phase, 1.0); k > 0.0; k -= step) {
        if (value > 1.0)
            value -= 1.0;
        else if (counter > period - 441.0)
            value -= previousAmplitude / 441.0;
        else
            value += step;
        counter = counter > period ? 0.0 : counter + 1.0;
    }
    return value;
}

TEST(LfoTest, PhaseStepsMatchTheWalkAndASlowSweepTakesItAtOnce)
{
    struct Case {
        double frequency, phase;
    };
    for (Case c : {Case{3.0, 0.3}, Case{3.0, 0.75}, Case{3.0, 1.0}, Case{3.0, 2.0}, Case{7.0, 0.5}, Case{150.0, 1.0}}) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, phase " << c.phase);
        lfo triangle;
        Restarted(triangle, Spec(2, c.frequency, 0.0, 1.0, c.phase));
        const double oneStep = 2.0 * c.frequency / 44100.0 + 1e-6;
        EXPECT_NEAR(Render(triangle, 1)[0], WalkedTriangle(c.frequency, c.phase), oneStep);

        // The sawtooth's walk runs down its fall with the amplitude the set before gave it (0.6).
        lfo sawtooth;
        Give(sawtooth, Spec(3, 10.0, 0.2, 0.8));
        Render(sawtooth, 1);
        Give(sawtooth, Spec(3, c.frequency, 0.0, 1.0, c.phase));
        EXPECT_NEAR(Render(sawtooth, 1)[0], WalkedSawtooth(c.frequency, c.phase, 0.6), oneStep);
    }

    // A sweep of one cycle in about 140 years: half a cycle on, without walking the samples one by one.
    for (int shape : {2, 3, 5}) {
        SCOPED_TRACE(shape);
        lfo slow;
        Restarted(slow, Spec(shape, 1e-7, 0.0, 1.0, 0.5));
        EXPECT_NEAR(Render(slow, 1)[0], shape == 3 ? 0.5f : 1.0f, 1e-6);
    }
}

TEST(LfoTest, PulseCycleAndSetEquality)
{
    modulation_probe probe(Spec(4, 1.0));
    std::vector<float> v(44102 + 100);
    probe.ProcessSamples(v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[21608], 1.0f);
    EXPECT_LT(v[21609], 1.0f);
    EXPECT_NEAR(v[22049], 0.0f, 1e-5);
    EXPECT_NEAR(v[22050], 0.0f, 1e-6);
    EXPECT_NEAR(v[43658], 0.0f, 1e-6);
    EXPECT_NEAR(v[43659], 1.0f / 441.0f, 1e-6);
    EXPECT_NEAR(v[44101], 443.0f / 441.0f, 1e-4);
    EXPECT_EQ(v[44102], 1.0f);  // a cycle of 44102 samples
    EXPECT_EQ(probe.chunks, (std::vector<int>{5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 4202}));

    // The same set again (the effect re-applying its own set) does not restart the cycle.
    std::vector<float> before(30000);
    probe.ProcessSamples(before.data(), 30000);  // now deep in the low part
    lfo_spec any;
    probe.SetSpec(&any);
    std::vector<float> after(10);
    probe.ProcessSamples(after.data(), 10);
    EXPECT_NEAR(after[0], 0.0f, 1e-6);

    // A different set restarts it.
    lfo osc;
    Give(osc, Spec(4, 1.0));
    Render(osc, 30000);
    Give(osc, Spec(4, 2.0));
    EXPECT_EQ(Render(osc, 1)[0], 1.0f);
}

TEST(LfoTest, ZeroFrequencyStandsStill)
{
    for (int shape : {1, 2, 3, 4}) {
        SCOPED_TRACE(shape);
        lfo osc;
        Restarted(osc, Spec(shape, 0.0));
        std::vector<float> v = Render(osc, 1000);
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
}

TEST(LfoUserTest, ChunksContinueAndOptionRestartsOnce)
{
    modulation_probe whole(Spec(3, 3.0));
    modulation_probe pieces(Spec(3, 3.0));
    std::vector<float> a(12000), b(12000);
    whole.ProcessSamples(a.data(), 12000);
    EXPECT_EQ(whole.chunks, (std::vector<int>{5000, 5000, 2000}));
    for (int start = 0; start < 12000; start += 700)
        pieces.ProcessSamples(b.data() + start, std::min(700, 12000 - start));
    EXPECT_EQ(a, b);

    // Sawtooth: a restart brings it back to its top.
    auto next = [&](modulation_probe& p) {
        float x = 0;
        p.ProcessSamples(&x, 1);
        return x;
    };
    whole.SetOption(true);
    EXPECT_FLOAT_EQ(next(whole), 1.0f);
    for (int i = 0; i < 1000; ++i)
        next(whole);
    whole.SetOption(true);  // already on: no restart
    EXPECT_LT(next(whole), 0.95f);
    whole.SetOption(false);
    whole.SetOption(true);
    EXPECT_FLOAT_EQ(next(whole), 1.0f);
}

TEST(LfoUserTest, OptionRestartSurvivesASetHandedOverBeforeTheNextBlock)
{
    // Switching the effect on while its knobs move: the effect's next set reaches the LFO in the same
    // block as the restart, and the sweep must still start again from its top.
    modulation_probe probe(Spec(1, 3.0));
    std::vector<float> run(1000);
    probe.ProcessSamples(run.data(), 1000);
    probe.SetOption(true);
    lfo_spec any;
    probe.SetSpec(&any);
    float x = 0;
    probe.ProcessSamples(&x, 1);
    EXPECT_FLOAT_EQ(x, 1.0f);
}
