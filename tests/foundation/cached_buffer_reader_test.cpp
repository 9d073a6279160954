/*
 * Checks that a block-caching reader returns the right frames without needless decoding, and that
 * byte buffers grow and stop at their ends. A test subclass computes each sample from its frame
 * and channel, so output can be verified without stored audio, and its log of decode calls shows
 * whether a request was answered from the held block.
 */
#include "foundation/cached_buffer_reader.h"
#include "foundation/memory_buffers.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Decodes frame f of channel c as f * 2 + c, and records each block it decodes.
class CountingReader : public CCachedBufferReader {
public:
    explicit CountingReader(int channels) : CCachedBufferReader(channels) {}
    std::vector<int> decoded;
    bool fail = false;

protected:
    bool DecodeBlock(float* output, int first, int count) override
    {
        // Logged before the failure check, so a failed attempt counts as a decode too.
        decoded.push_back(first);
        if (fail)
            return false;
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < GetChannels(); ++c)
                output[f * GetChannels() + c] = static_cast<float>((first + f) * 2 + c);
        return true;
    }
};

void ExpectFrames(const std::vector<float>& out, int first, int count)
{
    for (int f = 0; f < count; ++f) {
        ASSERT_EQ(out[f * 2], static_cast<float>((first + f) * 2)) << "frame " << first + f;
        ASSERT_EQ(out[f * 2 + 1], static_cast<float>((first + f) * 2 + 1));
    }
}

}  // namespace

TEST(CachedBufferReaderTest, ServesRequestsFromOneBlock)
{
    constexpr int B = CCachedBufferReader::kBlockFrames;
    CountingReader reader(2);
    std::vector<float> out(2 * 1000);
    struct Step {
        int first, count;
        std::vector<int> decodes;
        int heldStart;
    } steps[] = {
        {0, 512, {0}, 0}, {512, 512, {}, 0}, {49400, 400, {B}, B}, {49500, 200, {0}, 0}, {100000, 10, {2 * B}, 2 * B},
    };
    // The third step starts inside held block 0 and runs into the next, so only B is decoded;
    // going back then costs another decode of block 0.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.first);
        reader.decoded.clear();
        EXPECT_EQ(reader.ReadInterleaved(out.data(), s.first, s.count), s.count);
        EXPECT_EQ(reader.decoded, s.decodes);
        EXPECT_EQ(reader.GetCachedStart(), s.heldStart);
        ExpectFrames(out, s.first, s.count);
    }
    EXPECT_EQ(reader.ReadInterleaved(out.data(), -1, 10), 0);

    reader.fail = true;
    // The decode fails, yet the full count is returned and the 4 * 2 = 8 samples are silence,
    // out[7] being the last.
    EXPECT_EQ(reader.ReadInterleaved(out.data(), 5 * B, 4), 4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[7], 0.0f);
}

TEST(MemoryBuffersTest, WriterGrowsAndReaderWalks)
{
    BufferWriter writer;
    const uint8_t three[3] = {1, 2, 3};
    writer.Write(three, 3);
    EXPECT_EQ(writer.GetCapacity(), 8);
    uint8_t ten[10] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    writer.Write(ten, 10);
    EXPECT_EQ(writer.GetCapacity(), 38);
    EXPECT_EQ(writer.GetLength(), 13);

    BufferReader reader(writer.GetData(), writer.GetLength());
    EXPECT_EQ(reader.PeekByte(), 1);
    EXPECT_EQ(reader.ReadByte(), 1);
    // Offset 12 is the last of the 13 bytes. Beyond it reads give 0, as a stored zero would, so
    // HasMore is what tells the end.
    reader.Seek(12);
    EXPECT_EQ(reader.ReadByte(), 13);
    EXPECT_FALSE(reader.HasMore());
    EXPECT_EQ(reader.ReadByte(), 0);
    reader.Seek(500);
    EXPECT_EQ(reader.PeekByte(), 0);
    EXPECT_EQ(reader.Size(), 13);
}
