// The recorder's writer thread against an audio thread that pushes blocks and wakes it: everything
// pushed reaches the file once, in order, across many wraps of the ring, while the main thread reads the
// recorded time and levels.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_manager.h"
#include "audio/usb_device_link.h"
#include "foundation/support_folder.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/temp_folder.h"

namespace {
using RecorderConcurrencyTest = BusTest;
}  // namespace

TEST_F(RecorderConcurrencyTest, WriterThreadStoresEveryPushedFrameInOrder)
{
    TempFolder folder;
    folder.UseAsHome();
    InitSupportFolder();
    CUSBDeviceLink link;
    CRecordingManager recorder(&link);
    recorder.SetSource(1, 0);
    recorder.Start();
    ASSERT_TRUE(recorder.IsRecording());

    constexpr int kBlock = 256;
    constexpr int kBlocks = 3000;  // about three ring sizes
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<uint8_t> pcm(4 * kBlock);
        for (int b = 0; b < kBlocks; ++b) {
            for (int i = 0; i < 2 * kBlock; ++i) {
                uint16_t v = static_cast<uint16_t>(b * 2 * kBlock + i);
                pcm[2 * i] = static_cast<uint8_t>(v);
                pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
            // A device's buffer period gives the writer time; here the pushing waits for it.
            while (recorder.GetPendingBytes() > CRecordingManager::kRingBytes / 2) {
                recorder.WakeWriter();
                std::this_thread::yield();
            }
            recorder.PushSamples(1, 0, pcm.data(), kBlock, 2, 16);
            if (b % 10 == 9)
                recorder.WakeWriter();
        }
        done.store(true);
    });
    float level = 0.0f;
    while (!done.load()) {
        (void)recorder.GetRecordedMs();
        (void)recorder.GetLevels(true, &level, nullptr, nullptr);
        std::this_thread::yield();
    }
    audio.join();
    recorder.Stop();

    char* support = GetSupportFolderPath().ToUTF8();
    std::string text = ReadTextFile(std::string(support) + "/Recording temp/Vorlan Recording 1.wav");
    delete[] support;
    ASSERT_GT(text.size(), 44u);
    size_t samples = (text.size() - 44) / 2;
    ASSERT_EQ(samples, static_cast<size_t>(2 * kBlock * kBlocks));
    const auto* data = reinterpret_cast<const uint8_t*>(text.data() + 44);
    size_t wrong = 0;
    for (size_t i = 0; i < samples; ++i)
        wrong += static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)) != static_cast<uint16_t>(i);
    EXPECT_EQ(wrong, 0u);
}
