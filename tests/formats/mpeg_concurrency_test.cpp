// Several decks decode at once: decoders on different threads share only the constant tables, which are
// built on first use. Each thread's output must equal a decode on its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/formats/mpeg_test_support.h"

using namespace mpegtest;

TEST(MpegConcurrencyTest, DecodersOnSeveralThreadsAgreeWithEachOther)
{
    TempFolder folder;
    const std::string wav = folder.File("in.wav");
    ASSERT_TRUE(
        RunCommand("sox -n -r 44100 -c 2 " + wav + " synth 0.5 square 3 sine 440 remix 1,2 1,2 gain -9 2>/dev/null"));
    ASSERT_TRUE(RunCommand("lame --quiet -V 2 " + wav + " " + folder.File("a.mp3")));
    ASSERT_TRUE(RunCommand("twolame --quiet -b 192 " + wav + " " + folder.File("a.mp2") + " >/dev/null 2>&1"));
    const std::vector<uint8_t> files[2] = {ReadFile(folder.File("a.mp3")), ReadFile(folder.File("a.mp2"))};

    // Start all threads before any table exists.
    std::vector<Decoded> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = DecodeOurs(files[i % 2]); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        Decoded alone = DecodeOurs(files[i % 2]);
        ASSERT_FALSE(alone.samples.empty());
        EXPECT_EQ(results[size_t(i)].samples, alone.samples) << "thread " << i;
    }
}
