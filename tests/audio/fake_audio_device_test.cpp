// The timer-driven render without a device.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "audio/fake_audio_device.h"

namespace {

// Chunk sizes in the order of the calls. The callback is a plain function without a context
// argument, so its findings go to globals. No lock is needed because RenderPass calls it on the
// test's own thread.
std::vector<int> g_chunks;

void Record(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    g_chunks.push_back(frames);
    EXPECT_EQ(inputs->channelCount, 0);
    EXPECT_EQ(outputs->channelCount, 2);
    for (int i = 0; i < frames; ++i)
        outputs->channels[0][i] = outputs->channels[1][i] = 1.0f;
}

// Frames rendered by the device's own thread, told to a waiting test.
std::mutex g_threadMutex;
std::condition_variable g_threadRendered;
int g_threadFrames = 0;

void CountOnThread(int32_t frames, AudioChannelBuffers*, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    // The device's thread writes the count while the test reads it, so both sides must hold this
    // mutex.
    std::lock_guard<std::mutex> lock(g_threadMutex);
    EXPECT_LE(frames, 32);
    EXPECT_EQ(outputs->valid, 1);
    g_threadFrames += frames;
    g_threadRendered.notify_all();
}

}  // namespace

// Elapsed time becomes frames by truncation: 5 ms x 44.1 = 220.5, so 220. The buffer time is 1024
// / 44.1 = 23 ms, which caps the longer delays, and doubling 12 ms gives 24, already past it, so
// that pass renders a full 23 ms too.
TEST(FakeAudioDeviceTest, PassRendersTheTimeThatPassedInChunksOf32)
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
    CFakeAudioDevice device(44100, 2, 1024, &Record);
    EXPECT_EQ(device.GetBufferTimeMs(), 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        g_chunks.clear();
        EXPECT_EQ(device.RenderPass(c.elapsedMs), c.frames);
        // A fatal check, because back() on an empty list below would be undefined.
        ASSERT_EQ(static_cast<int>(g_chunks.size()), c.chunks);
        if (c.chunks > 0) {
            EXPECT_EQ(g_chunks.back(), c.lastChunk);
        }
        for (int n : g_chunks)
            ASSERT_LE(n, 32);
    }
}

// The same 23 ms that gives 1014 frames with a callback gives 0 without one, yet the thread can
// still be started and stopped.
TEST(FakeAudioDeviceTest, WithoutCallbackItOnlySleeps)
{
    CFakeAudioDevice device(44100, 2, 1024, nullptr);
    EXPECT_EQ(device.RenderPass(23), 0);
    device.StartThread();
    EXPECT_FALSE(device.IsStopped());
    device.StopThread();
    EXPECT_TRUE(device.IsStopped());
}

TEST(FakeAudioDeviceTest, ThreadRendersUntilStoppedAndStartsAgain)
{
    CFakeAudioDevice device(44100, 2, 1024, &CountOnThread);
    EXPECT_TRUE(device.IsStopped()) << "constructed with its thread not running";
    // The second run proves that a stopped device can be started again. The count is reset before
    // each start so frames of the first run cannot satisfy the second.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            std::lock_guard<std::mutex> lock(g_threadMutex);
            g_threadFrames = 0;
        }
        device.StartThread();
        ASSERT_FALSE(device.IsStopped());
        {
            // Two buffers' worth proves the thread keeps passing, not just once.
            std::unique_lock<std::mutex> lock(g_threadMutex);
            // The predicate covers frames rendered before the wait begins as well as spurious
            // wakeups. The 60 seconds are only a limit for failure; 2048 frames last about 46 ms.
            ASSERT_TRUE(
                g_threadRendered.wait_for(lock, std::chrono::seconds(60), [] { return g_threadFrames >= 2048; }));
        }
        // The lock must be released by now: the callback takes the same mutex, and a thread
        // blocked there could not finish its pass and stop.
        device.StopThread();
        EXPECT_TRUE(device.IsStopped());
        EXPECT_FALSE(device.HasThread());
    }
}
