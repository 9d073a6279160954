// The timer-driven render without a device.

#include <gtest/gtest.h>

#include <vector>

#include "audio/timer_audio_device.h"

namespace {

// A global because the render callback is a plain function without a context pointer; each case
// has to clear it first.
std::vector<int> g_chunks;

void Record(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    g_chunks.push_back(frames);
    EXPECT_EQ(inputs->channelCount, 0);
    EXPECT_EQ(outputs->channelCount, 2);
    // Fills the whole chunk on both channels, so the output buffers must have room for every frame
    // announced.
    for (int i = 0; i < frames; ++i)
        outputs->channels[0][i] = outputs->channels[1][i] = 1.0f;
}

}  // namespace

TEST(TimerAudioDeviceTest, PassRendersTheTimeThatPassedInChunksOf32)
{
    struct Case {
        int64_t elapsedMs;
        int frames;
        int chunks;
        int lastChunk;
    } cases[] = {
        {23, 1014, 32, 22},                                // 23 x 44.1 = 31 x 32 + 22
        {5, 220, 7, 28},                                   // 6 x 32 + 28
        {12, 1014, 32, 22},                                // more than half a buffer late: one buffer time (23 < 24)
        {100, 1014, 32, 22},                               // a delayed thread does not catch up
        {1, 44, 2, 12},      {0, 0, 0, 0}, {-5, 0, 0, 0},  // a clock that went backwards renders nothing
    };
    CTimerAudioDevice device(44100, 2, 1024, &Record);
    // 1024 frames at 44100 Hz last 23.2 ms, kept as 23.
    EXPECT_EQ(device.GetBufferTimeMs(), 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        g_chunks.clear();
        EXPECT_EQ(device.RenderPass(c.elapsedMs), c.frames);
        ASSERT_EQ(static_cast<int>(g_chunks.size()), c.chunks);
        // A pass without frames makes no callback, and back() must not be called on an empty
        // vector.
        if (c.chunks > 0) {
            EXPECT_EQ(g_chunks.back(), c.lastChunk);
        }
        for (int n : g_chunks)
            ASSERT_LE(n, 32);
    }
}

TEST(TimerAudioDeviceTest, WithoutCallbackItOnlySleeps)
{
    CTimerAudioDevice device(44100, 2, 1024, nullptr);
    // The same 23 ms give 1014 frames when there is a callback; without one the pass reports none.
    EXPECT_EQ(device.RenderPass(23), 0);
    device.StartThread();
    EXPECT_FALSE(device.IsStopped());
    device.StopThread();
    EXPECT_TRUE(device.IsStopped());
}
