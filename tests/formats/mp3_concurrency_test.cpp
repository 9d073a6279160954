// An MP3 reader's thread takes or builds the frame index while other threads read the song's tags,
// its stored overview and its stored-index body.
#include "formats/mp3_buffer_reader.h"

#include "metadata/tag_writer.h"
#include "tests/formats/mp3_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace mp3test;

// Runs two rounds over one generated file, each with a fresh song record and reader. Round 0
// starts with no index stored by this program, and at its end a tag writer rewrites the file so
// that round 1 starts from the result. In both rounds a second thread keeps calling the record
// until the index is valid, and the offsets are then compared with ffprobe's.
TEST(Mp3Concurrency, ReaderThreadBuildsTheIndexWhileTagsAreRead)
{
    mpegtest::TempFolder folder;
    std::string path = folder.File("c.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 6 sine 300-3000", "lame --quiet -b 128 --tt T --add-id3v2 %s %s"));
    for (int round = 0; round < 2; ++round) {
        // Taken anew each round, because rewriting the tag can move the audio frames.
        const std::vector<uint32_t> expected = FfprobePositions(path);
        Song song(path);
        song.info->ReadInfo();
        CMp3BufferReader* reader = new CMp3BufferReader(song.info, nullptr, false);
        std::atomic<bool> done{false};
        // No fatal assertion may come between here and the join: returning with a joinable thread
        // ends the process.
        std::thread other([&] {
            std::vector<uint8_t> body;
            while (!done.load()) {
                song.info->ReadTags();
                song.info->ReadStoredOverview();
                song.info->BuildStoredFrameIndex(&body);
                song.info->GetPriority(0);
            }
        });
        reader->StartThread();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // On a timeout the loop just ends, and the expectations below report the failure.
        while (!(song.info->ArePropertiesKnown() && song.index->IsValid()) &&
               std::chrono::steady_clock::now() < deadline) {
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Set on both ways out of the loop, or the join would never return.
        done.store(true);
        other.join();
        // Both threads have ended before the offsets are read.
        reader->StopThread();
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_EQ(song.Offsets(), expected);
        EXPECT_FALSE(song.info->IsCorrupt()) << song.Corrupt();
        delete reader;
        if (round == 0) {
            // The second round finds the index stored in the file.
            CTagWriter* writer = song.info->CreateTagWriter();
            while (!writer->IsFinished())
                writer->RewriteStep();
            EXPECT_FALSE(writer->HasError());
            delete writer;
        }
    }
}
