// The MP3 track record: the frame walk against ffprobe's packet positions, damaged streams, the
// frame-size rule, and the frame index stored in the tag (its payload and its trip through a file).
#include "formats/mp3_info.h"

#include "metadata/entry_fields.h"
#include "metadata/markers_codec.h"
#include "metadata/song_services.h"
#include "tests/support/null_hooks.h"
#include "metadata/tag_writer.h"
#include "tests/formats/mp3_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace mp3test;

namespace {

const char* const kTone = "synth 2 sine 300-3000 gain -6";

class Mp3InfoTest : public ::testing::Test {
protected:
    mpegtest::TempFolder folder;
    std::string File(const char* name) { return folder.File(name); }
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    return std::vector<uint8_t>(bytes.begin() + long(from), bytes.begin() + long(std::min(to, bytes.size())));
}

}  // namespace

TEST(Mp3InfoNames, IsMp3File)
{
    EXPECT_TRUE(CMp3Info::IsMp3File(u"/m/a.mp3"));
    EXPECT_TRUE(CMp3Info::IsMp3File(u"/m/a.MP3"));
    EXPECT_FALSE(CMp3Info::IsMp3File(u".mp3"));
    EXPECT_FALSE(CMp3Info::IsMp3File(u"/m/.a.mp3"));
    EXPECT_FALSE(CMp3Info::IsMp3File(u"/m/a.mp4"));
    EXPECT_FALSE(CMp3Info::IsMp3File(nullptr));
}

TEST(Mp3FrameLength, Sizes)
{
    struct Case {
        uint32_t word;
        int32_t length, bitrate;
    } cases[] = {
        {0xFFFB9000, 413, 128000},  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
        {0xFFFB9200, 414, 128000},  // the same with padding
        {0xFFFB9800, 572, 128000},  // at 32 kHz
        {0xFFF38000, 204, 64000},   // MPEG-2 layer III, 64 kbit/s, 22.05 kHz
        {0xFFF58400, 380, 64000},   // MPEG-2 layer II, 64 kbit/s, 24 kHz: not halved
        {0xFFFF4000, 132, 128000},  // MPEG-1 layer I, 128 kbit/s, 44.1 kHz: (12 * 128000 / 44100) * 4 - 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        int32_t length = 0, bitrate = 0;
        ASSERT_TRUE(GetMp3FrameLength(c.word, &length, &bitrate));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(bitrate, c.bitrate);
    }
    int32_t length, bitrate;
    EXPECT_FALSE(GetMp3FrameLength(0xFFE39000, &length, &bitrate));  // MPEG 2.5 (11 sync bits)
    EXPECT_FALSE(GetMp3FrameLength(0xFFFB0000, &length, &bitrate));  // free format
    EXPECT_FALSE(GetMp3FrameLength(0xFFFB9C00, &length, &bitrate));  // sample-rate index 3
}

TEST_F(Mp3InfoTest, WalkFindsEveryFrameThatFfprobeFinds)
{
    struct Case {
        const char* name;
        int rate, channels;
        const char* encoder;
        int layer, version;
        bool stereo;
    } cases[] = {
        {"cbr44.mp3", 44100, 2, "lame --quiet -b 128 %s %s", 3, 1, true},
        {"vbr22mono.mp3", 22050, 1, "lame --quiet -V 4 -m m %s %s", 3, 0, false},
        {"tagged48.mp3", 48000, 2, "lame --quiet -b 192 --tt Title --ta Artist --add-id3v2 --pad-id3v2-size 3000 %s %s",
         3, 1, true},
        {"crc44.mp3", 44100, 2, "lame --quiet -p -b 128 %s %s", 3, 1, true},
        {"layer2.mp2", 48000, 2, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 192k -f mp2 %s", 2, 1, true},
        {"layer2_24k.mp2", 24000, 1, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 64k -f mp2 %s", 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File(c.name);
        ASSERT_TRUE(MakeFixture(path, c.rate, c.channels, kTone, c.encoder));
        Song song(path);
        song.info->ReadInfo();
        ASSERT_TRUE(song.Walk());
        std::vector<uint32_t> expected = FfprobePositions(path);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(song.Offsets(), expected);
        EXPECT_EQ(song.index->GetFrameCount(), expected.size());
        EXPECT_EQ(song.info->GetLayer(), c.layer);
        EXPECT_EQ(song.info->GetVersionBit(), c.version);
        EXPECT_EQ(song.info->IsStereo(), c.stereo);
        EXPECT_EQ(song.info->GetStreamSampleRate(), c.rate);
        EXPECT_EQ(song.info->GetSampleRate(), c.rate);
        EXPECT_EQ(song.info->GetSampleCount(), double(expected.size()) * song.info->GetSamplesPerFrame());
        EXPECT_EQ(song.info->GetByteSize(), int32_t(ReadFile(path).size()));
        EXPECT_FALSE(song.info->IsCorrupt()) << song.Corrupt();
        EXPECT_FLOAT_EQ(song.info->GetScanProgress(), 1.0f);
    }
}

TEST_F(Mp3InfoTest, FreeFormatStreamsWalkLikeTheirFixedRateTwins)
{
    // Free format (bitrate index 0): the frame size comes from the distance between headers. The encoders
    // write the same frames with the bitrate index set, and ffprobe, which reads only that twin, counts them.
    struct Case {
        const char* name;
        int rate, channels;
        const char* freeEncoder;
        const char* fixedEncoder;
        int layer;
        double bitrate;
    } cases[] = {
        {"free320.mp3", 44100, 2, "lame --quiet --freeformat -b 320 --tt Title --add-id3v2 %s %s",
         "lame --quiet -b 320 %s %s", 3, 320000},
        {"free640.mp3", 32000, 2, "lame --quiet --freeformat -b 640 %s %s", nullptr, 3, 640000},
        {"free256.mp2", 32000, 2, "twolame --quiet --freeformat -b 256 %s %s", "twolame --quiet -b 256 %s %s", 2,
         256000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File(c.name);
        ASSERT_TRUE(MakeFixture(path, c.rate, c.channels, kTone, c.freeEncoder));
        Song song(path);
        song.info->ReadInfo();
        ASSERT_TRUE(song.Walk());
        const uint32_t frames = song.index->GetFrameCount();
        if (c.fixedEncoder) {
            std::string twin = File("twin.mp3");
            ASSERT_TRUE(MakeFixture(twin, c.rate, c.channels, kTone, c.fixedEncoder));
            EXPECT_EQ(frames, FfprobePositions(twin).size());
        } else {
            // libmpg123 reads this one.
            mpegtest::Decoded reference = mpegtest::DecodeReference(path);
            EXPECT_EQ(frames, reference.samples.size() / size_t(c.channels * 1152));
        }
        EXPECT_EQ(song.info->GetLayer(), c.layer);
        EXPECT_EQ(song.info->GetStreamSampleRate(), c.rate);
        EXPECT_EQ(song.info->GetSampleCount(), double(frames) * song.info->GetSamplesPerFrame());
        EXPECT_NEAR(song.info->GetAverageBitrate(), c.bitrate, c.bitrate * 0.003);
        EXPECT_FALSE(song.info->IsCorrupt()) << song.Corrupt();
        EXPECT_FLOAT_EQ(song.info->GetScanProgress(), 1.0f);
    }
}

TEST_F(Mp3InfoTest, PublishesTheLibraryTexts)
{
    std::string path = File("t.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 2 sine 440", "lame --quiet -b 128 --tt Song %s %s"));
    Song song(path);
    song.info->ReadInfo();
    EXPECT_FALSE(song.info->ArePropertiesKnown());  // reading the info reads no frame
    ASSERT_TRUE(song.Walk());
    auto text = [&](int field) {
        std::string s;
        for (const char16_t* p = song.info->GetFieldValue(field); p && *p; ++p)
            s.push_back(char(*p));
        return s;
    };
    EXPECT_EQ(text(kFieldTitle), "Song");
    EXPECT_EQ(text(kFieldBitrateText), "128.0kbps");
    EXPECT_EQ(text(kFieldSampleRateText), "44.1k");
    // lame pads the two seconds to whole frames: 78 frames of 1152 samples.
    EXPECT_EQ(text(kFieldLengthText), "00:02.04");
}

TEST_F(Mp3InfoTest, JunkBetweenFramesIsReportedAndLeftOutOfTheIndex)
{
    std::string clean = File("clean.mp3"), junk = File("junk.mp3");
    ASSERT_TRUE(MakeFixture(clean, 44100, 2, kTone, "lame --quiet -b 128 %s %s"));
    std::vector<uint32_t> positions = FfprobePositions(clean);
    ASSERT_GT(positions.size(), 12u);
    std::vector<uint8_t> bytes = ReadFile(clean);
    bytes.insert(bytes.begin() + positions[11], 100, 0x55);
    ASSERT_TRUE(WriteFile(junk, bytes));
    Song song(junk);
    ASSERT_TRUE(song.Walk());
    std::vector<uint32_t> expected = positions;
    for (size_t i = 11; i < expected.size(); ++i)
        expected[i] += 100;
    EXPECT_EQ(song.Offsets(), expected);
    EXPECT_EQ(song.Corrupt(), "Corrupt file: This file contains invalid audio data");
}

TEST_F(Mp3InfoTest, TheFirstFrameFollowsAVersion23TagWhateverItsUndefinedFlagSays)
{
    // Flag 0x10 announces a footer only in version 2.4 tags; a 2.3 tag with the bit set ends at its size.
    std::string clean = File("clean.mp3"), tagged = File("tagged.mp3");
    ASSERT_TRUE(MakeFixture(clean, 44100, 2, kTone, "lame --quiet -t -b 128 %s %s"));
    std::vector<uint32_t> expected = FfprobePositions(clean);
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 20};
    bytes.resize(30, 0);
    std::vector<uint8_t> audio = ReadFile(clean);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    ASSERT_TRUE(WriteFile(tagged, bytes));
    for (uint32_t& at : expected)
        at += 30;
    Song song(tagged);
    ASSERT_TRUE(song.Walk());
    EXPECT_EQ(song.Offsets(), expected);
}

TEST_F(Mp3InfoTest, DamagedStreams)
{
    std::string mp3 = File("a.mp3"), mp2 = File("b.mp2");
    ASSERT_TRUE(MakeFixture(mp3, 44100, 2, kTone, "lame --quiet -t -b 128 %s %s"));  // -t: no info frame
    ASSERT_TRUE(MakeFixture(mp2, 44100, 2, kTone, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 192k -f mp2 %s"));
    std::vector<uint8_t> three = ReadFile(mp3), two = ReadFile(mp2);
    std::vector<uint32_t> threeAt = FfprobePositions(mp3), twoAt = FfprobePositions(mp2);
    ASSERT_GT(threeAt.size(), 11u);
    ASSERT_GT(twoAt.size(), 11u);

    // Ten layer II frames, then ten layer III frames: equal counts choose layer III.
    std::vector<uint8_t> mixed = Slice(two, 0, twoAt[10]);
    std::vector<uint8_t> tail = Slice(three, 0, threeAt[10]);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    // A tag and nothing else.
    std::vector<uint8_t> tagOnly = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagOnly.resize(30, 0);
    // The last frame cut in half.
    std::vector<uint8_t> cut = Slice(three, 0, threeAt.back() + 200);
    // Every third layer II header with the reserved emphasis value: only those frames are lost.
    std::vector<uint8_t> emphasis = two;
    uint32_t kept = 0;
    for (size_t i = 0; i < twoAt.size(); ++i)
        if (i % 3 == 2)
            emphasis[twoAt[i] + 3] = uint8_t((emphasis[twoAt[i] + 3] & ~3) | 2);
        else
            ++kept;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t frames;
        int layer;
        const char* message;
    } cases[] = {
        {"mixed", mixed, 20, 3, "Unsupported file: This mp3 contains multiple layers"},
        {"tag only", tagOnly, 0, 0, "Corrupt file: This mp3 contains no valid frames"},
        {"cut", cut, uint32_t(threeAt.size() - 1), 3, ""},
        {"empty", {}, 0, 0, "Corrupt file: This mp3 contains no valid frames"},
        {"reserved emphasis", emphasis, kept, 2, "Corrupt file: This file contains invalid audio data"},
        // One layer II frame followed by bytes that are no header (an illegal stream of the conformance
        // set): bytes that look like one header make no stream.
        {"lone frame", ReadFile(NUVIO_SOURCE_DIR "/tests/formats/fixtures/ILL2_overalloc2.bit"), 0, 0,
         "Corrupt file: This mp3 contains no valid frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = File("case.mp3");
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        Song song(path);
        ASSERT_TRUE(song.Walk());
        EXPECT_EQ(song.index->GetFrameCount(), c.frames);
        EXPECT_EQ(song.info->GetLayer(), c.layer);
        EXPECT_EQ(song.Corrupt(), c.message);
        if (c.frames == 0) {
            EXPECT_EQ(song.info->GetAverageBitrate(), 0.0);
        }
    }
}

TEST_F(Mp3InfoTest, Mpeg25StreamsHaveNoFrames)
{
    // MPEG 2.5 layer III headers (11 sync bits) with empty bodies.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 50; ++i) {
        bytes.insert(bytes.end(), {0xFF, 0xE3, 0x90, 0x00});
        bytes.resize(bytes.size() + 200, 0);
    }
    std::string path = File("25.mp3");
    ASSERT_TRUE(WriteBytes(path, bytes));
    Song song(path);
    ASSERT_TRUE(song.Walk());
    EXPECT_EQ(song.index->GetFrameCount(), 0u);
    EXPECT_EQ(song.Corrupt(), "Corrupt file: This mp3 contains no valid frames");
}

TEST_F(Mp3InfoTest, WalkStepsAreBounded)
{
    std::string path = File("steps.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, kTone, "lame --quiet -b 128 %s %s"));
    size_t frames = FfprobePositions(path).size();
    Song song(path);
    int steps = 0;
    while (!song.info->ArePropertiesKnown() && steps < 1000) {
        song.info->DoTask();
        ++steps;
        if (!song.info->ArePropertiesKnown()) {
            EXPECT_LT(song.info->GetScanProgress(), 1.0f);
        }
    }
    // 20 frames a step without a reader; the step that meets the end of the file publishes.
    EXPECT_EQ(steps, int(frames / CMp3Info::kIdleWalkBudget) + 1);
}

// ---- The stored index

namespace {

// The stored payload of a walked song (the body after its 44-byte header).
std::vector<uint8_t> StoredPayload(Song& song)
{
    std::vector<uint8_t> body;
    EXPECT_TRUE(song.info->BuildStoredFrameIndex(&body));
    if (body.size() < size_t(kPayloadHeaderSize))
        return {};
    int major = 0, minor = 0;
    EXPECT_TRUE(CMarkersCodec::CheckHeader(body.data(), int(body.size()), kFrameIndexDescription, &major, &minor));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);
    return std::vector<uint8_t>(body.begin() + kPayloadHeaderSize, body.end());
}

}  // namespace

TEST_F(Mp3InfoTest, StoredIndexRoundTrip)
{
    std::string path = File("s.mp3");
    ASSERT_TRUE(MakeFixture(path, 22050, 1, kTone, "lame --quiet -V 3 -m m %s %s"));
    Song walked(path);
    ASSERT_TRUE(walked.Walk());
    std::vector<uint8_t> payload = StoredPayload(walked);
    uint32_t n = walked.index->GetFrameCount();
    ASSERT_EQ(payload.size(), 52 + 2 * size_t(n) + 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 20)), "000000022050.000000");

    Song stored(path);
    ASSERT_TRUE(stored.info->ReadStoredFrameIndex(payload.data(), payload.size()));
    EXPECT_FALSE(stored.index->IsValid());  // the first frame is found when a reader starts
    stored.index->SetBaseOffset(walked.index->GetFrameOffset(0));
    stored.index->SetValid(true);
    EXPECT_EQ(stored.Offsets(), walked.Offsets());
    EXPECT_EQ(stored.info->GetLayer(), 3);
    EXPECT_EQ(stored.info->GetVersionBit(), 0);
    EXPECT_EQ(stored.info->GetSampleRateIndex(), walked.info->GetSampleRateIndex());
    EXPECT_EQ(stored.info->GetChannelMode(), 3);
    EXPECT_FALSE(stored.info->IsStereo());
    EXPECT_NEAR(stored.info->GetAverageBitrate(), walked.info->GetAverageBitrate(), 1e-6);
    EXPECT_EQ(stored.info->GetSampleCount(), walked.info->GetSampleCount());
    EXPECT_EQ(stored.info->GetSampleRate(), 22050);
}

TEST_F(Mp3InfoTest, BadStoredPayloadsAreRefused)
{
    std::string path = File("s.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, kTone, "lame --quiet -b 128 %s %s"));
    Song walked(path);
    ASSERT_TRUE(walked.Walk());
    const std::vector<uint8_t> good = StoredPayload(walked);
    const size_t n = walked.index->GetFrameCount();
    const size_t trailer = 52 + 2 * n;
    ASSERT_EQ(good.size(), trailer + 5);

    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;  // written at `at`; empty: the payload is cut at `at`
    } cases[] = {
        {"layer 0", trailer, {0}},
        {"layer 4", trailer, {4}},
        {"sample-rate index 3", trailer + 1, {3}},
        {"sample-rate index 4", trailer + 1, {4}},
        {"version 2", trailer + 2, {2}},
        {"stereo flag 5", trailer + 3, {5}},
        {"channel mode 4", trailer + 4, {4}},
        {"rate text of another rate", 20, {'0', '0', '0', '0', '0', '0', '4', '8'}},
        {"no frames", 48, {0, 0, 0, 0}},
        {"more frames than bytes", 48, {0, 0, 0x7F, 0x7F}},
        {"first delta not 0", 52, {0, 1}},
        {"a delta of 0", 54, {0, 0}},
        {"cut inside the header", 40, {}},
        {"cut inside the offsets", 52 + n, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        if (c.bytes.empty())
            bad.resize(c.at);
        else
            std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
        Song song(path);
        EXPECT_FALSE(song.info->ReadStoredFrameIndex(bad.data(), bad.size()));
        EXPECT_EQ(song.index->GetFrameCount(), 0u);
        EXPECT_EQ(song.info->GetLayer(), 0);
    }

    // Without the trailer the values held so far stay: a fresh record has no layer, so a starting
    // reader asks for a walk.
    Song bare(path);
    ASSERT_TRUE(bare.info->ReadStoredFrameIndex(good.data(), trailer));
    EXPECT_EQ(bare.index->GetFrameCount(), n);
    EXPECT_EQ(bare.info->GetLayer(), 0);
}

TEST_F(Mp3InfoTest, GapsTooLargeForTheStoredForm)
{
    // Frames 20000 bytes apart cannot be stored in 14 bits: nothing is stored.
    std::string clean = File("clean.mp3"), gap = File("gap.mp3");
    ASSERT_TRUE(MakeFixture(clean, 44100, 2, kTone, "lame --quiet -b 128 %s %s"));
    std::vector<uint32_t> positions = FfprobePositions(clean);
    std::vector<uint8_t> bytes = ReadFile(clean);
    bytes.insert(bytes.begin() + positions[5], 20000, 0);
    ASSERT_TRUE(WriteFile(gap, bytes));
    Song song(gap);
    ASSERT_TRUE(song.Walk());
    std::vector<uint8_t> body;
    EXPECT_FALSE(song.info->BuildStoredFrameIndex(&body));
    EXPECT_TRUE(body.empty());
}

namespace {

std::vector<std::pair<CSongInfo*, int>> g_queued;
class QueueRecorder : public CNullMetadataHooks {
public:
    bool HasTagWriteQueue() override { return true; }
    void QueueTagWrite(CSongInfo* song, int kind) override { g_queued.push_back({song, kind}); }
};

}  // namespace

TEST_F(Mp3InfoTest, AWalkedIndexIsStoredInTheFileAndTakenBackWithoutAWalk)
{
    std::string path = File("r.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, kTone, "lame --quiet -V 2 --tt Title --add-id3v2 %s %s"));
    QueueRecorder recorder;
    ScopedMetadataHooks installed(&recorder);
    g_queued.clear();

    std::vector<uint32_t> offsets;
    {
        Song song(path);
        song.info->ReadInfo();
        ASSERT_TRUE(song.Walk());
        offsets = song.Offsets();
        ASSERT_EQ(g_queued.size(), 1u);
        EXPECT_EQ(g_queued[0].first, song.info);
        EXPECT_EQ(g_queued[0].second, kTagWriteAll);
        CTagWriter* writer = song.info->CreateTagWriter();
        while (!writer->IsFinished())
            writer->RewriteStep();
        EXPECT_FALSE(writer->HasError());
        delete writer;
        // The tag grew: the index follows the audio.
        EXPECT_EQ(song.Offsets(), FfprobePositions(path));
    }
    SetMetadataHooks(nullptr);  // nothing is queued from here on
    std::string frames =
        Capture("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                "print([f.desc for f in t.getall('GEOB')].count('Vorlan Offsets_'), t['TIT2'].text[0])\" '" +
                path + "'");
    EXPECT_EQ(frames, "1 Title\n");

    // A fresh record takes the stored index: no walk runs (the index task is never called).
    Song again(path);
    again.info->ReadInfo();
    again.info->AcquireFrameIndex(nullptr);
    EXPECT_TRUE(again.info->ArePropertiesKnown());
    EXPECT_TRUE(again.index->IsValid());
    EXPECT_EQ(again.Offsets(), FfprobePositions(path));
    EXPECT_EQ(again.info->GetLayer(), 3);
    EXPECT_TRUE(again.info->IsStereo());
    EXPECT_EQ(again.info->GetSampleRate(), 44100);
    EXPECT_EQ(again.index->GetFrameCount(), offsets.size());

    // Another program saves the tag as ID3v2.4 (other frame sizes, other padding): the stored index is
    // still found and lands on the moved frames.
    ASSERT_TRUE(RunCommand("/usr/bin/python3 -c \"import mutagen.id3,sys; t=mutagen.id3.ID3(sys.argv[1]); "
                           "t.save(v2_version=4, padding=lambda info: 3000)\" '" +
                           path + "'"));
    Song v24(path);
    v24.info->AcquireFrameIndex(nullptr);
    EXPECT_TRUE(v24.index->IsValid());
    EXPECT_EQ(v24.Offsets(), FfprobePositions(path));

    // A stored index that no longer fits the audio is dropped and a walk is asked for.
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<uint32_t> at = FfprobePositions(path);
    bytes.erase(bytes.begin() + at[3], bytes.begin() + at[4]);  // one frame less
    ASSERT_TRUE(WriteFile(path, bytes));
    Song changed(path);
    changed.info->AcquireFrameIndex(nullptr);
    EXPECT_FALSE(changed.index->IsValid());
    EXPECT_FALSE(changed.info->ArePropertiesKnown());
    ASSERT_TRUE(changed.Walk());
    EXPECT_EQ(changed.Offsets(), FfprobePositions(path));
}
