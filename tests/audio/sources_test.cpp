// Sends, deck and sample-player sources, device inputs and the record tap.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/deck_audio_source.h"
#include "audio/fader.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/record_send.h"
#include "audio/send.h"
#include "audio/sources.h"
#include "test_blocks.h"
#include "tests/audio/recording_audio_hooks.h"
#include "tests/support/audio_callback.h"

namespace {

// A deck that plays a ramp: frame n of the deck holds n / 1000 on both channels.
class CFakeDecoder : public IAudioDeckDecoder {
public:
    // The frame counter carries over from call to call, so a sample read later tells which frame
    // of the deck it is; a skipped or repeated render shows up as a wrong value.
    void Render(float* block, int frames) noexcept override
    {
        for (int i = 0; i < frames; ++i)
            block[2 * i] = block[2 * i + 1] = static_cast<float>(played++) / 1000.0f;
    }
    bool NeedsData() noexcept override { return empty; }
    // The flag picks which of the two counters goes up, so a test can tell an urgent wake from an
    // ordinary one; the frame argument is ignored.
    void WakeReader(int, bool urgent) noexcept override { ++(urgent ? urgentWakes : wakes); }
    void SetOutputSampleRate(int r) override { rate = r; }
    uint64_t GetBusyBlockCount() const noexcept override { return busyBlocks; }
    bool IsPlayingSong() const noexcept override { return false; }
    uint64_t busyBlocks = 0;
    int played = 0;
    bool empty = false;
    int wakes = 0;
    int urgentWakes = 0;
    int rate = 0;
};

class CFakePlayer : public IAudioSamplePlayer {
public:
    int GetSlotCount() noexcept override { return 4; }
    // The slot is not range-checked: it must be 0 to 3, in step with GetSlotCount.
    IAudioDeckDecoder* GetSlotDecoder(int slot) noexcept override { return &slots[slot]; }
    // Each output renders its own constant, 0.1 x (output + 1), so output 0 gives 0.1 and output 2
    // gives 0.3. The level found in a mix therefore tells which outputs went into it.
    void RenderOutput(float* block, int frames, int output) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.1f * static_cast<float>(output + 1);
    }
    // Adds to the destination instead of overwriting it, so what the block already holds stays in
    // the sum.
    void MixInto(const float* source, float* destination, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            destination[i] += source[i];
    }
    CFakeDecoder slots[4];
};

class CFakeProvider : public IAudioDeckProvider {
public:
    // Only decks 0 and 1 exist. Any other index gives null, which is how a test gets an input
    // without a decoder.
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override { return deck >= 0 && deck < 2 ? &decks[deck] : nullptr; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return &player; }
    CFakeDecoder decks[2];
    CFakePlayer player;
};

class CFakeRecorder : public IRecordSink {
public:
    int GetSource() noexcept override { return source; }
    // Keeps a copy of the last push only; a new push replaces the bytes of the one before. The
    // size is in bytes: 16 stereo frames of 24 bits are 16 x 2 x 24 / 8 = 96.
    void PushSamples(int formatCode, int from, const uint8_t* pcm, int frames, int channels, int bits) noexcept override
    {
        format = formatCode;
        this->bits = bits;
        this->frames = frames;
        bytes.assign(pcm, pcm + frames * channels * bits / 8);
    }
    bool StoresAudio(int, int, int) noexcept override { return true; }
    void PushSilence(int, int, int) noexcept override {}
    int source = 0;
    int format = 0;
    int bits = 0;
    int frames = 0;
    std::vector<uint8_t> bytes;
};

class SourcesTest : public testing::Test {
protected:
    // The provider is registered globally but lives in the fixture, so TearDown has to take it out
    // again before the fixture is destroyed.
    void SetUp() override { SetAudioDeckProvider(&provider); }
    void TearDown() override { SetAudioDeckProvider(nullptr); }
    CFakeProvider provider;
};

}  // namespace

TEST(SendTest, CopiesForAConsumerAndGoesStaleAfterOnePull)
{
    CSend send;
    std::vector<float> block = ConstantBlock(64, 0.5f, -0.5f);
    // A send has two sides. The call qualified with the base class feeds it, as a chain does with
    // a member, and hands back the same block; the plain Process call is the consumer's pull.
    EXPECT_EQ(nuvio_test::AsAudioCallback([&] { return send.CAudioProcessingComponent::Process(block.data(), 64); }),
              block.data());
    std::vector<float> scratch(2 * 64);
    float* copy = nuvio_test::AsAudioCallback([&] { return send.Process(scratch.data(), 64); });
    EXPECT_EQ(copy[0], 0.5f);
    // Sample 127 is the right channel of the last frame (2 x 63 + 1), so this covers the channel
    // order and the full length of the copy.
    EXPECT_EQ(copy[127], -0.5f);
    copy = nuvio_test::AsAudioCallback(
        [&] { return send.Process(scratch.data(), 64); });  // pulled again without being fed
    EXPECT_EQ(copy[0], 0.0f);

    // Built with false, the send does not go stale: the first pull's result is ignored, and the
    // second, with no feed between, must still return the 0.5.
    CSend keeps(false);
    nuvio_test::AsAudioCallback([&] { keeps.CAudioProcessingComponent::Process(block.data(), 64); });
    nuvio_test::AsAudioCallback([&] { keeps.Process(scratch.data(), 64); });
    EXPECT_EQ(nuvio_test::AsAudioCallback([&] { return keeps.Process(scratch.data(), 64); })[0], 0.5f);
}

TEST(SendTest, BypassedSendFeedsSilenceUntilCleared)
{
    CSend send;
    send.SetBypass(true);
    std::vector<float> block = ConstantBlock(64, 0.5f, 0.5f);
    nuvio_test::AsAudioCallback([&] { send.CAudioProcessingComponent::Process(block.data(), 64); });
    EXPECT_EQ(block[0], 0.5f);  // the chain goes on with its signal
    // The pull passes no block of its own, so the samples have to come from memory that the caller
    // did not supply.
    EXPECT_EQ(nuvio_test::AsAudioCallback([&] { return send.Process(nullptr, 64); })[0], 0.0f);
    send.SetBypass(false);
    // The send is fed again after the bypass is cleared, because the block that came in during the
    // bypass was replaced by silence.
    nuvio_test::AsAudioCallback([&] { send.CAudioProcessingComponent::Process(block.data(), 64); });
    EXPECT_EQ(nuvio_test::AsAudioCallback([&] { return send.Process(nullptr, 64); })[0], 0.5f);
}

TEST(SendTest, SendAsChainSourceAndMember)
{
    // The same send is a member of one chain and the source of another. It is allocated here and
    // deleted after the inner scope, so it outlives both chains.
    CSend* pre = new CSend;
    {
        CSignalChain strip;
        strip.AddComponent(pre);
        CSignalChain cue;
        cue.SetSource(pre);
        std::vector<float> block = ConstantBlock(32, 0.25f, 0.25f);
        // The strip has to run first: its pass fills the send that the cue chain then pulls from.
        nuvio_test::AsAudioCallback([&] { strip.ProcessBuffer(block.data(), 32); });
        // Starts at 9.0 so that a cue chain that left the block alone could not pass for one that
        // delivered the 0.25.
        std::vector<float> cueBlock(2 * 32, 9.0f);
        nuvio_test::AsAudioCallback([&] { cue.ProcessBuffer(cueBlock.data(), 32); });
        EXPECT_EQ(cueBlock[0], 0.25f);
    }
    // Both chains are gone; the send belongs to neither (ASan reports a double delete).
    delete pre;
}

TEST_F(SourcesTest, DeckInputAccumulatesSmallBlocksForOnePull)
{
    CDecoderInput input(0);
    // 16 blocks of 32 frames make 512, the size of the single pull below. Frame 511 of the ramp is
    // then the last one in the buffer and holds 0.511.
    for (int i = 0; i < 16; ++i)
        nuvio_test::AsAudioCallback([&] { input.CAudioProcessingComponent::Process(nullptr, 32); });
    EXPECT_EQ(input.GetFillPosition(), 512);
    float* buffer = nuvio_test::AsAudioCallback([&] { return input.Process(nullptr, 512); });
    EXPECT_EQ(buffer[2 * 511], 0.511f);
    EXPECT_EQ(input.GetFillPosition(), 0);
    // The pull emptied the buffer but did not rewind the deck, so the next block begins with frame
    // 512, which holds 0.512.
    nuvio_test::AsAudioCallback([&] { input.CAudioProcessingComponent::Process(nullptr, 32); });
    EXPECT_EQ(nuvio_test::AsAudioCallback([&] { return input.Process(nullptr, 32); })[0], 0.512f);

    // A deck without a decoder renders nothing; frames beyond the render buffer are dropped.
    CDecoderInput none(5);
    nuvio_test::AsAudioCallback([&] { none.CAudioProcessingComponent::Process(nullptr, 32); });
    EXPECT_EQ(none.GetFillPosition(), 0);
    CDecoderInput full(1);
    // 200 blocks of 32 offer 6400 frames, and the fill position must stop at the buffer's
    // capacity.
    for (int i = 0; i < 200; ++i)
        nuvio_test::AsAudioCallback([&] { full.CAudioProcessingComponent::Process(nullptr, 32); });
    EXPECT_EQ(full.GetFillPosition(), CDecoderInput::kRenderFrames);
}

TEST_F(SourcesTest, MutedDeckKeepsPlayingInSilence)
{
    CDecoderInput input(0);
    input.SetBypass(true);
    for (int i = 0; i < 4; ++i)
        nuvio_test::AsAudioCallback([&] { input.CAudioProcessingComponent::Process(nullptr, 32); });
    float* buffer = nuvio_test::AsAudioCallback([&] { return input.Process(nullptr, 128); });
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(buffer[i], 0.0f);
    // All 4 x 32 = 128 frames were still taken from the deck, so its position moves on while it is
    // muted.
    EXPECT_EQ(provider.decks[0].played, 128);
}

TEST_F(SourcesTest, ReaderWakeCountdownRearmsIn2048Steps)
{
    struct Case {
        int countdown;
        int rearmed;
        // A countdown at or below zero is due and goes up by 2048 until it is positive: -10
        // becomes 2038, and -3000 needs two steps (-952, then 1096) but wakes the reader just
        // once. 500 is not due and stays.
        int wakes;
    } cases[] = {{-10, 2038, 1}, {-3000, 1096, 1}, {0, 2048, 1}, {500, 500, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countdown);
        // The deck belongs to the fixture and is shared by the cases, so its count has to start
        // again for each of them.
        provider.decks[1].wakes = 0;
        CDecoderInput input(1);
        input.SetWakeCountdown(c.countdown);
        // A pull of zero frames leaves the stored countdown alone to decide about the wake.
        nuvio_test::AsAudioCallback([&] { input.Process(nullptr, 0); });
        EXPECT_EQ(input.GetWakeCountdown(), c.rearmed);
        EXPECT_EQ(provider.decks[1].wakes, c.wakes);
    }
    // A deck that reports it needs data gets the urgent wake even though the countdown of 100 is
    // not due.
    provider.decks[1].empty = true;
    CDecoderInput input(1);
    input.SetWakeCountdown(100);
    nuvio_test::AsAudioCallback([&] { input.Process(nullptr, 0); });
    EXPECT_EQ(provider.decks[1].urgentWakes, 1);

    input.SetSampleRate(48000);
    EXPECT_EQ(provider.decks[1].rate, 48000);
}

TEST_F(SourcesTest, SamplePlayerOutputsReachTheirChains)
{
    CSamplePlayerDecoderInput player;
    player.SetWakeCountdown(-1);
    nuvio_test::AsAudioCallback(
        [&] { return player.Process(nullptr, 0); });  // the render pulls first, then renders the buffer
    // The player shares one countdown among its slots: -1 + 2048 = 2047, and that single expiry
    // wakes each of the four slots once.
    EXPECT_EQ(player.GetWakeCountdown(), 2047);
    for (const CFakeDecoder& slot : provider.player.slots)
        EXPECT_EQ(slot.wakes, 1);
    // Renders 4 x 32 = 128 frames, the length both mixers read below; nothing more is rendered
    // between the two.
    for (int i = 0; i < 4; ++i)
        nuvio_test::AsAudioCallback([&] { player.CAudioProcessingComponent::Process(nullptr, 32); });

    CSamplePlayerMixer channel(2, false, &player);
    CSamplePlayerMixer deckOutput(0, true, &player);
    std::vector<float> block = ConstantBlock(128, 1.0f, 1.0f);
    nuvio_test::AsAudioCallback([&] { channel.Process(block.data(), 128); });
    // The mixer adds to the signal already in the block: 1.0 plus the 0.3 of output 2. Sample 255
    // is the right channel of the last frame.
    EXPECT_FLOAT_EQ(block[255], 1.3f);
    block = ConstantBlock(128, 0.0f, 0.0f);
    nuvio_test::AsAudioCallback([&] { deckOutput.Process(block.data(), 128); });
    // In the fake player 0.1 is the level of output 0 and 0.6 that of output 5.
    EXPECT_FLOAT_EQ(block[0], 0.1f + 0.6f);
}

TEST(InputTest, InterleavesTheDevicePair)
{
    CInput input;
    std::vector<float> block = ConstantBlock(4, 9.0f, 9.0f);
    nuvio_test::AsAudioCallback([&] { input.Process(block.data(), 4); });
    EXPECT_EQ(block[0], 9.0f);  // no input: untouched
    float left[4] = {1, 2, 3, 4};
    float right[4] = {-1, -2, -3, -4};
    input.SetChannelBuffers(left, right);
    nuvio_test::AsAudioCallback([&] { input.Process(block.data(), 4); });
    // The input replaces the block's content instead of adding to it: the last frame holds 4 and
    // -4, with nothing left of the 9.0.
    EXPECT_EQ(block[6], 4.0f);
    EXPECT_EQ(block[7], -4.0f);
    float interleaved[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    // The interleaved buffer takes over from the channel pair set before it, so the last sample is
    // now 12 and no longer -4.
    input.SetInterleavedBuffer(interleaved);
    nuvio_test::AsAudioCallback([&] { input.Process(block.data(), 4); });
    EXPECT_EQ(block[7], 12.0f);
}

TEST(RecordSendTest, ConvertsToPcmForItsOwnSource)
{
    struct Case {
        int format;
        int bits;
        int code;
        std::vector<uint8_t> plusOne;
        std::vector<uint8_t> minusOne;
    } cases[] = {
        {CRecordSend::k16Bit, 16, 1, {0xFF, 0x7F}, {0x01, 0x80}},
        {CRecordSend::k24Bit, 24, 2, {0xFF, 0xFF, 0x7F}, {0x01, 0x00, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        CFakeRecorder recorder;
        // The tap pushes only while the recorder's source equals the number the tap was built
        // with, here 3.
        recorder.source = 3;
        CRecordSend tap(3);
        tap.SetFormat(c.format);
        tap.SetRecorder(&recorder);
        std::vector<float> block = ConstantBlock(16, 1.0f, -1.0f);
        nuvio_test::AsAudioCallback([&] { tap.Process(block.data(), 16); });
        EXPECT_EQ(block[0], 1.0f);  // the block itself is never changed
        ASSERT_EQ(recorder.frames, 16);
        EXPECT_EQ(recorder.format, c.code);
        EXPECT_EQ(recorder.bits, c.bits);
        // Bytes per sample, 2 or 3. The first frame is one left sample of this width followed by
        // one right sample.
        size_t width = c.bits / 8;
        std::vector<uint8_t> left(recorder.bytes.begin(), recorder.bytes.begin() + width);
        std::vector<uint8_t> right(recorder.bytes.begin() + width, recorder.bytes.begin() + 2 * width);
        EXPECT_EQ(left, c.plusOne);
        EXPECT_EQ(right, c.minusOne);

        // Another source, or no recorder: nothing is pushed.
        recorder.frames = 0;
        recorder.source = 4;
        nuvio_test::AsAudioCallback([&] { tap.Process(block.data(), 16); });
        EXPECT_EQ(recorder.frames, 0);
    }
    CRecordSend tap(0);
    EXPECT_EQ(std::u16string(tap.GetLimiter()->GetName()), u"Record Send Limiter");
}

TEST(RecordSendTest, MicLevelMeterShowsTheRecordedLevelUntilTheTapLetsGo)
{
    nuvio_test::CRecordingAudioHooks hooks;
    CFakeRecorder recorder;
    // Held by pointer so that the tap can be destroyed in the middle of the test, while the hooks
    // and the recorder are still there to be checked.
    auto tap = std::make_unique<CRecordSend>(0);
    tap->SetRecorder(&recorder);
    tap->SetRecorder(nullptr);
    EXPECT_EQ(hooks.micLevelCalls, 0) << "a tap that never showed leaves the meter alone";

    tap->SetRecorder(&recorder);
    tap->UpdateMeter();
    ASSERT_EQ(hooks.micLevelMeter, tap->GetGainFader());
    // The meter reads the gain fader after the record gain, which runs while the tap records.
    CAudioProcessingComponent* meter = hooks.micLevelMeter;
    // Reads off whatever peak has gathered so far, so that the readings below each stand for the
    // one block before them.
    meter->ReadPeakDB(2);
    tap->GetGainFader()->SetValue(0.5f);
    std::vector<float> block = ConstantBlock(1024, 0.8f, 0.8f);
    nuvio_test::AsAudioCallback([&] { tap->Process(block.data(), 1024); });
    // The gain slides from 1.0 to 0.5 during this block, so its peak is still 0.8, about -1.9 dB.
    // The second block runs wholly at 0.5 and peaks at 0.4, about -8 dB.
    EXPECT_NEAR(meter->ReadPeakDB(2), 20.0f * std::log10(0.8f), 0.1f) << "the peak of the ramp's start";
    nuvio_test::AsAudioCallback([&] { tap->Process(block.data(), 1024); });
    EXPECT_NEAR(meter->ReadPeakDB(2), 20.0f * std::log10(0.4f), 0.1f);
    recorder.source = 1;
    nuvio_test::AsAudioCallback([&] { tap->Process(block.data(), 1024); });
    EXPECT_EQ(meter->ReadPeakDB(2), kPeakNothing) << "another source is recorded: nothing to show";

    tap->SetRecorder(nullptr);
    EXPECT_EQ(hooks.micLevelMeter, nullptr);
    // A deleted tap never leaves the meter on its fader.
    tap->SetRecorder(&recorder);
    tap->UpdateMeter();
    tap.reset();
    EXPECT_EQ(hooks.micLevelMeter, nullptr);
}

TEST(RecordSendTest, GainAndLimiterShapeTheRecording)
{
    CFakeRecorder recorder;
    CRecordSend tap(0);
    tap.SetRecorder(&recorder);
    tap.GetGainFader()->SetValue(0.5f);
    std::vector<float> block = ConstantBlock(1024, 0.1f, 0.1f);
    // This block only lets the gain settle; the levels are checked on the next one, whose push
    // replaces this one's bytes.
    nuvio_test::AsAudioCallback(
        [&] { return tap.Process(block.data(), 1024); });  // the gain ramps to 0.5 within the block
    block = ConstantBlock(1024, 4.0f, 0.5f);
    nuvio_test::AsAudioCallback([&] { tap.Process(block.data(), 1024); });
    int16_t last[2];
    // No format was set, and the recording is read as 16-bit stereo: 4 bytes a frame, so the last
    // of 1024 frames starts at byte 4 x 1023.
    std::memcpy(last, recorder.bytes.data() + 4 * 1023, 4);
    EXPECT_EQ(last[0], 32767);      // 4 x 0.5 limited to full scale
    // The limiter turns both channels down together. The left reaches 2.0 and needs a factor of
    // 0.5, which also halves the right from 0.25 to 0.125, or about 4095 of 32767.
    EXPECT_NEAR(last[1], 4095, 2);  // 0.5 x 0.5, then the limiter's 0.5
}
