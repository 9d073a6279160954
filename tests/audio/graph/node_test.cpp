// The node contract: bypass, pass-through, peak meters in dB, chains and the linear crossfade.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/graph/audio_processing_component.h"
#include "audio/graph/linear_crossfade.h"
#include "audio/graph/signal_chain.h"

namespace {

// Multiplies by a gain and counts its runs; records its own destruction.
class CScaleNode : public CAudioProcessingComponent {
public:
    // The counter is optional and not owned; when given, it must outlive the node, because the
    // destructor writes to it.
    explicit CScaleNode(float gain, int* destroyed = nullptr) : m_gain(gain), m_destroyed(destroyed) {}
    ~CScaleNode() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    // Works in place on interleaved stereo, hence 2 * frames samples, and returns the pointer it
    // was given.
    float* ProcessBuffer(float* block, int frames) noexcept override
    {
        ++runs;
        for (int i = 0; i < 2 * frames; ++i)
            block[i] *= m_gain;
        return block;
    }
    int runs = 0;

private:
    float m_gain;
    int* m_destroyed;
};

// A node that works out of place: its result is its own buffer.
class COutOfPlaceNode : public CAudioProcessingComponent {
public:
    // Leaves the input block untouched, so a test can tell from the returned pointer and the
    // values which buffer was used. `frames` may be at most kMaxBlockFrames, the size of m_out.
    float* ProcessBuffer(float* block, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            m_out[i] = block[i] + 1.0f;
        return m_out.data();
    }
    std::vector<float> m_out = std::vector<float>(2 * kMaxBlockFrames);
};

// Differs from its base in IsSend alone, so a different fate in a chain's destructor can come only
// from that answer.
class CSendLike : public CScaleNode {
public:
    using CScaleNode::CScaleNode;
    bool IsSend() const override { return true; }
};

// A source that hands out a fixed buffer, or null.
class CConstantSource : public CAudioProcessingComponent {
public:
    explicit CConstantSource(float value, bool null = false) : m_null(null), m_buffer(2 * kMaxBlockFrames, value) {}
    // Overrides Process itself, not ProcessBuffer, so none of the base class's handling around the
    // work runs for this source.
    float* Process(float*, int) noexcept override { return m_null ? nullptr : m_buffer.data(); }

private:
    bool m_null;
    std::vector<float> m_buffer;
};

// Builds interleaved stereo: frame i has its left sample at 2 * i and its right at 2 * i + 1.
std::vector<float> Block(int frames, float left, float right)
{
    std::vector<float> b(2 * frames);
    for (int i = 0; i < frames; ++i) {
        b[2 * i] = left;
        b[2 * i + 1] = right;
    }
    return b;
}

}  // namespace

TEST(AudioProcessingComponentTest, PeaksReadInDecibelsAndResetOnRead)
{
    CScaleNode node(1.0f);
    EXPECT_EQ(node.ReadPeakDB(2), -10000.0f);  // starts metering; nothing processed yet
    auto block = Block(64, 0.5f, 1.0f);
    // Index 10 is the left sample of frame 5. Its magnitude of 0.25 is below the 0.5 around it, so
    // the left peak stays at 20 x log10(0.5) = -6.02 dB.
    block[10] = -0.25f;
    node.Process(block.data(), 64);
    EXPECT_NEAR(node.ReadPeakDB(0), -6.0206f, 1e-3);
    EXPECT_NEAR(node.ReadPeakDB(1), 0.0f, 1e-6);
    EXPECT_EQ(node.ReadPeakDB(0), -10000.0f);  // reset by the read

    auto silence = Block(64, 0.0f, 0.0f);
    node.Process(silence.data(), 64);
    // Measured silence reads -9999, while a peak with nothing measured since the last reset reads
    // -10000, so the two cases can be told apart.
    EXPECT_EQ(node.ReadPeakDB(2), -9999.0f);

    node.Process(block.data(), 64);
    EXPECT_EQ(node.ReadPeakDB(3), -10000.0f);  // other channels leave the peaks alone
    // Channel 2 gives the louder side: right at 1.0 is 0 dB, while left at 0.5 would be -6.02 dB.
    EXPECT_NEAR(node.ReadPeakDB(2), 0.0f, 1e-6);
    node.Process(block.data(), 64);
    node.ResetPeaks();
    EXPECT_EQ(node.ReadPeakDB(2), -10000.0f);
}

TEST(AudioProcessingComponentTest, EachReaderKeepsItsOwnPeaks)
{
    CScaleNode node(1.0f);
    // This one read, made with the default reader, starts the measuring that all three readers
    // below rely on.
    node.ReadPeakDB(2);
    auto loud = Block(32, 1.0f, 1.0f);
    auto quiet = Block(32, 0.5f, 0.5f);
    node.Process(loud.data(), 32);
    // The meters read first; the level outputs still see the loud block.
    EXPECT_NEAR(node.ReadPeakDB(2, kPeakReaderMeters), 0.0f, 1e-6);
    node.Process(quiet.data(), 32);
    // This reader has not read since the loud block, so its peak is the maximum over both blocks,
    // 1.0. The meters reset theirs in between and see just the quiet 0.5.
    EXPECT_NEAR(node.ReadPeakDB(2, kPeakReaderMasterLevel), 0.0f, 1e-6);
    EXPECT_NEAR(node.ReadPeakDB(2, kPeakReaderChannelLevel), 0.0f, 1e-6);
    EXPECT_NEAR(node.ReadPeakDB(2, kPeakReaderMeters), -6.0206f, 1e-3);
    EXPECT_EQ(node.ReadPeakDB(2, kPeakReaderMasterLevel), -10000.0f);
    EXPECT_EQ(node.ReadPeakDB(2, kPeakReaderCount), -10000.0f);  // no such reader
}

TEST(AudioProcessingComponentTest, UnmeteredNodeIsNotMeasured)
{
    CScaleNode node(1.0f);
    auto block = Block(16, 1.0f, 1.0f);
    node.Process(block.data(), 16);
    // Left is the side that proves the point: this read does not reset it, so its -10000 below
    // means the earlier block at 1.0 was never measured.
    node.ReadPeakDB(1);  // metering starts only now; right was reset by the read
    EXPECT_EQ(node.ReadPeakDB(0), -10000.0f);
}

TEST(AudioProcessingComponentTest, PassThroughSkipsWorkButMeters)
{
    CScaleNode node(0.5f);
    node.ReadPeakDB(2);
    node.SetPassThrough(true);
    auto block = Block(8, 1.0f, 1.0f);
    EXPECT_EQ(node.Process(block.data(), 8), block.data());
    EXPECT_EQ(node.runs, 0);
    EXPECT_EQ(block[0], 1.0f);
    // 0 dB is the level of the unscaled input; had the gain of 0.5 been applied, the peak would
    // read -6.02 dB.
    EXPECT_NEAR(node.ReadPeakDB(0), 0.0f, 1e-6);
}

TEST(AudioProcessingComponentTest, BypassStillRunsButPassesTheInputPointer)
{
    COutOfPlaceNode node;
    auto block = Block(4, 0.25f, 0.25f);
    EXPECT_EQ(node.Process(block.data(), 4), node.m_out.data());
    node.SetBypass(true);
    // Clearing the sample removes the first run's result, so the 1.25 found later (0.25 + 1) must
    // come from the bypassed run.
    node.m_out[0] = 0.0f;
    EXPECT_EQ(node.Process(block.data(), 4), block.data());
    EXPECT_EQ(node.m_out[0], 1.25f);  // the work ran anyway
}

TEST(SignalChainTest, RunsSourceThenMembersInOrder)
{
    CSignalChain chain;
    chain.SetSource(new CConstantSource(0.5f));
    auto* half = new CScaleNode(0.5f);
    auto* outOfPlace = new COutOfPlaceNode;
    EXPECT_TRUE(chain.AddComponent(half));
    // A node already in the chain is refused. Since the chain deletes its members, a second entry
    // would mean a second delete as well as a second run.
    EXPECT_FALSE(chain.AddComponent(half));
    EXPECT_TRUE(chain.AddComponent(outOfPlace));
    auto block = Block(32, 9.0f, 9.0f);
    float* result = chain.ProcessBuffer(block.data(), 32);
    EXPECT_EQ(result, outOfPlace->m_out.data());
    // Index 63 is the right sample of frame 31, the last in the block, so the whole block must
    // have been processed.
    EXPECT_FLOAT_EQ(result[63], 1.25f);  // (0.5 x 0.5) + 1

    half->SetPassThrough(true);
    result = chain.CAudioProcessingComponent::Process(block.data(), 32);
    // With the gain skipped this is 0.5 + 1. It also needs the source's buffer to still hold 0.5,
    // so the in-place scaling of the first run must not have reached it.
    EXPECT_FLOAT_EQ(result[0], 1.5f);
    EXPECT_EQ(half->runs, 1);
}

TEST(SignalChainTest, MissingOrNullSourceLeavesTheBlock)
{
    struct Case {
        const char* name;
        CAudioProcessingComponent* source;
    } cases[] = {{"no source", nullptr}, {"null source", new CConstantSource(0.0f, true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSignalChain chain;
        // The chain takes over the source and deletes it at the end of this pass, so each case can
        // be used once.
        chain.SetSource(c.source);
        chain.AddComponent(new CScaleNode(2.0f));
        auto block = Block(8, 0.25f, -0.25f);
        chain.ProcessBuffer(block.data(), 8);
        EXPECT_FLOAT_EQ(block[0], 0.5f);
        EXPECT_FLOAT_EQ(block[1], -0.5f);
    }
}

TEST(SignalChainTest, DeletesEverythingButSends)
{
    int destroyed = 0;
    auto* send = new CSendLike(1.0f, &destroyed);
    auto* sendSource = new CSendLike(1.0f, &destroyed);
    {
        // The inner scope destroys both chains before the count is checked. The three deletions
        // are the first chain's source and its two plain members; the sends, one a member and one
        // a source, survive and are deleted by the test.
        CSignalChain chain;
        chain.SetSource(new CScaleNode(1.0f, &destroyed));
        chain.AddComponent(new CScaleNode(1.0f, &destroyed));
        chain.AddComponent(send);
        chain.AddComponent(new CScaleNode(1.0f, &destroyed));
        CSignalChain second;
        second.SetSource(sendSource);
    }
    EXPECT_EQ(destroyed, 3);
    delete send;
    delete sendSource;
}

TEST(LinearCrossfadeTest, CompletesDuringFourthBlockOf512)
{
    CLinearCrossfade fade;
    EXPECT_TRUE(fade.IsDone());
    fade.Start(2000);
    EXPECT_FALSE(fade.IsDone());
    auto from = Block(512, 1.0f, 1.0f);
    // With ones fading to zeros, each output sample equals the weight of the from signal: frame
    // 100 of 2000 gives 0.95.
    auto to = Block(512, 0.0f, 0.0f);
    std::vector<float> out(2 * 512);
    for (int block = 0; block < 4; ++block) {
        fade.Fade(from.data(), to.data(), out.data(), 512);
        if (block == 0) {
            EXPECT_FLOAT_EQ(out[0], 1.0f);
            EXPECT_FLOAT_EQ(out[2 * 100], 1.0f - 100.0f / 2000.0f);
        }
    }
    EXPECT_TRUE(fade.IsDone());
    // 2000 = 3 x 512 + 464: frames 464..511 of the fourth block are pure to-signal.
    EXPECT_FLOAT_EQ(out[2 * 463], 1.0f - 1999.0f / 2000.0f);
    // Compared exactly, not within a tolerance: once the fade has run out, no remainder of the
    // from signal may be mixed in.
    for (int i = 464; i < 512; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << i;
    // Complete: the to block is copied; the destination may be an input.
    auto dest = Block(512, 0.7f, 0.7f);
    // `dest` is both the from signal and the output here, so its old 0.7 must be fully replaced.
    fade.Fade(dest.data(), to.data(), dest.data(), 512);
    EXPECT_EQ(dest[0], 0.0f);
}
