// Firmware exchanges against scripted fake controllers on the in-process MIDI path: the bytes of the
// first packets and their checksum, a silent controller failing after its retries, damaged replies
// refused, images refused unless whole, chunks kept within one record, nothing started while the
// setting is off, and version replies read only when they are whole.

#include "tests/midi/midi_test_support.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/preferences.h"
#include "foundation/wide_string.h"
#include "gui/gui_knob.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "midi/midi_firmware_screen.h"
#include "midi/midi_firmware_update.h"
#include "midi/midi_input_manager_models.h"
#include "midi/midi_manager.h"
#include "midi/midi_model_output_managers.h"
#include "midi/midi_ns7_audio_log.h"
#include "foundation/support_folder.h"
#include "tests/support/message_log.h"

#include <cstdio>
#include <deque>
#include <functional>

using namespace miditest;
using Bytes = std::vector<uint8_t>;

namespace {

using MessageLog = nuvio_test::MessageLog;

// Wraps raw bytes in the packet record that DispatchPacket and the version parsers take. Nothing
// is checked here, so tests can build damaged or cut-short messages as easily as whole ones.
MIDIPacketRecord Record(const Bytes& bytes)
{
    MIDIPacketRecord record;
    record.Append(bytes.data(), uint32_t(bytes.size()));
    return record;
}

// A controller played by a script: what the program sent reaches `answer`, whose replies come back one
// per pass of the exchange, through the controller's source.
class FirmwareTest : public MIDITest {
protected:
    // The ids stand for the controller's two directions: replies are dispatched as coming from 11,
    // and the output manager is looked up under 12. They differ, so a mix-up of the two sides
    // cannot pass unnoticed.
    static constexpr int kSource = 11;
    static constexpr int kDestination = 12;

    // The update setting is switched on before the managers exist, so a test that wants it off has
    // to say so itself. XoneDXRefusesDamagedReplies also calls this by hand to get a new manager
    // for each case.
    void SetUp() override
    {
        MIDITest::SetUp();
        SetPreferenceInt(kFirmwareUpdatePreference, 1, 1);
        manager = std::make_unique<CMIDIManager>();
    }
    // The manager goes first and the queue is drained after it, so messages still waiting at that
    // point are delivered before the base fixture is taken down and do not leak into the next
    // test.
    void TearDown() override
    {
        manager.reset();
        DeliverQueuedMessages();
        MIDITest::TearDown();
    }
    // Creates the input and output managers of one model on the fixture's two ids and returns the
    // input side. Tests that need the output side get it from FindOutputManager(kDestination).
    CMIDIInputManager* Connect(int model, const char16_t* name)
    {
        return manager->AddModelManagers(model, kSource, kDestination, name);
    }
    // Flushes the output, hands the new packets to the script and feeds back one waiting reply.
    void Pass()
    {
        // The output has to be flushed before the script is consulted, because the script sees
        // just what has arrived in hooks.sent.
        manager->OutputTick(true);
        // seen is an index into hooks.sent, so a packet reaches the script once. A test that
        // clears hooks.sent after a Pass must set seen back to 0; otherwise seen stays beyond the
        // new size and the next packets are never shown to the script.
        while (seen < hooks.sent.size()) {
            const Bytes& packet = hooks.sent[seen++];
            if (answer)
                for (Bytes& reply : answer(packet))
                    replies.push_back(std::move(reply));
        }
        // One reply per pass keeps two-step answers apart: when a script returns "erased" and
        // "ready" together, the exchange gets a Step between them and has to handle them as
        // separate events.
        if (!replies.empty()) {
            manager->DispatchPacket(kSource, Record(replies.front()));
            replies.pop_front();
        }
        // Messages posted while the packet was handled are delivered here, so a test can look at
        // its log or widgets straight after Pass.
        DeliverQueuedMessages();
    }
    // Picks out the sent packets whose third byte is the given command, in sending order. Packets
    // shorter than three bytes are skipped, which keeps the index in range.
    std::vector<Bytes> SentWith(uint8_t command) const
    {
        std::vector<Bytes> out;
        for (const Bytes& p : hooks.sent)
            if (p.size() > 2 && p[2] == command)
                out.push_back(p);
        return out;
    }

    std::unique_ptr<CMIDIManager> manager;
    // The script: it gets one sent packet and returns the replies to queue, possibly none. While
    // it is unset the controller is silent, which is how the timeout tests work.
    std::function<std::vector<Bytes>(const Bytes&)> answer;
    // Replies not yet fed back, oldest first. It outlives a single exchange, so a test that runs
    // several exchanges in one body has to empty it between them.
    std::deque<Bytes> replies;
    size_t seen = 0;
};

// ---- Xone:DX

TEST(XoneDXPacket, ChecksumAndPacketLayout)
{
    // The nine digits are the customary input for comparing CRC variants, so this pins the
    // polynomial, the start value and the bit order independently of any packet.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(XoneDXChecksum(check, sizeof check), 0x31C3);  // the CRC-16/XMODEM check value
    // The whole packet is spelled out: start byte, 0x00, command 6, four address nibbles, then the
    // checksum 0xCD85 as the nibbles C, D, 8, 5, then the end byte.
    EXPECT_EQ(BuildXoneDXPacket(6, 0), (Bytes{0xF0, 0x00, 0x06, 0, 0, 0, 0, 0x0C, 0x0D, 0x08, 0x05, 0xF7}));
    // The second argument is half the byte address: the first block lies at byte 4096, so 2048 is
    // passed. 2048 is 0x0800, which goes out as the nibbles 0, 8, 0, 0.
    const Bytes block = BuildXoneDXPacket(3, 2048);
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 7), (Bytes{0xF0, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00}));
    // The checksum covers the six bytes after the start byte: 0x00, the command and the four
    // address nibbles. It is split into nibbles like the address, since a data byte inside a sysex
    // message may not have its top bit set.
    const uint16_t crc = XoneDXChecksum(block.data() + 1, 6);
    EXPECT_EQ(Bytes(block.begin() + 7, block.end()),
              (Bytes{uint8_t(crc >> 12), uint8_t((crc >> 8) & 15), uint8_t((crc >> 4) & 15), uint8_t(crc & 15), 0xF7}));
    // A payload word gives six nibbles, most significant first, and every byte stays below 0x80.
    const uint32_t word = 0xFFABCDEF;
    // Only the low 24 bits of the word travel: 0xFFABCDEF gives A to F and the top 0xFF is
    // dropped. Six nibbles on top of the 12 bytes of a bare packet make the 18 checked below.
    const Bytes withPayload = BuildXoneDXPacket(3, 0xFFFF, &word, 1);
    ASSERT_EQ(withPayload.size(), 18u);
    EXPECT_EQ(Bytes(withPayload.begin() + 7, withPayload.begin() + 13), (Bytes{0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));
    EXPECT_TRUE(IsFramedSysex(withPayload.data(), uint32_t(withPayload.size()), 12));
}

constexpr char16_t kDX[] = u"Allen&Heath Xone:DX MIDI 1";

// Builds a reply with the status in its third byte and 0x01 as filler. The length must be at least
// 4, because the end byte is written last and would overwrite the status in a shorter one. Length
// 4 gives F0 00 status F7.
Bytes DXReply(uint8_t status, size_t length)
{
    Bytes reply(length, 0x01);
    reply[0] = 0xF0;
    reply[1] = 0x00;
    reply[2] = status;
    reply.back() = 0xF7;
    return reply;
}

TEST_F(FirmwareTest, XoneDXRunsToCompletionWithAControllerThatAnswers)
{
    Connect(kAHDXMode, kDX);
    MessageLog log({kFirmwareUpdateComplete, kFirmwareUpdateError});
    // A controller that does everything right. The number of replies matters as much as their
    // content: command 5 and each block request need two before the exchange goes on, while
    // command 6 needs one.
    answer = [](const Bytes& packet) -> std::vector<Bytes> {
        switch (packet[2]) {
        case 6:
            return {DXReply(1, 4)};
        case 5:
            return {DXReply(1, 4), DXReply(1, 4)};  // erased, then ready for the first block
        case 3:
            return {DXReply(1, 300), DXReply(1, 4)};  // the block's data, then ready for the next
        default:
            return {};
        }
    };
    CXoneDXFirmwareUpdate update(manager.get(), kDX, kDX);
    ASSERT_TRUE(update.Begin(gNow));
    // The bound stops a stuck exchange from hanging the test. A full run consumes 1 + 2 + 177 * 2
    // = 357 replies, one per pass, so 2000 passes leave ample room.
    for (int i = 0; i < 2000 && update.IsRunning(); ++i) {
        Pass();
        update.Step(gNow += 10);
    }
    // The last Step comes after the last Pass, so a completion message it queued would otherwise
    // still be waiting when the log is compared.
    DeliverQueuedMessages();
    EXPECT_EQ(update.GetState(), CXoneDXFirmwareUpdate::kIdle);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateComplete, 1}}));
    ASSERT_FALSE(hooks.sent.empty());
    EXPECT_EQ(hooks.sent.front(), BuildXoneDXPacket(6, 0));
    const std::vector<Bytes> blocks = SentWith(3);
    // The count follows from the range with both ends included: (49152 - 4096) / 256 + 1 = 177.
    ASSERT_EQ(blocks.size(), 177u);  // byte addresses 4096 to 49152 in steps of 256
    EXPECT_EQ(blocks.front(), BuildXoneDXPacket(3, 2048));
    EXPECT_EQ(blocks.back(), BuildXoneDXPacket(3, 49152 / 2));
    // Progress has to end at exactly full, whatever the fraction after the last block was.
    EXPECT_FLOAT_EQ(update.GetProgress(), 1.0f);
}

TEST_F(FirmwareTest, XoneDXSilentControllerGetsSixRequestsTwoSecondsApartThenTheError)
{
    Connect(kAHDXMode, kDX);
    MessageLog log({kFirmwareUpdateError});
    CXoneDXFirmwareUpdate update(manager.get(), kDX, kDX);
    ASSERT_TRUE(update.Begin(gNow));
    std::vector<uint32_t> times;
    // No script is set, so each request goes unanswered. The clock moves in steps of 100 ms, which
    // divide 2000 evenly, so a retry falls exactly on a step and the intervals can be compared for
    // equality.
    for (int i = 0; i < 2000 && update.IsRunning(); ++i) {
        const size_t before = hooks.sent.size();
        Pass();
        // Step queues a retry at the present gNow and the Pass of the next round flushes it before
        // the clock moves again, so the recorded time is the time at which the exchange decided to
        // send.
        if (hooks.sent.size() > before)
            times.push_back(gNow);
        update.Step(gNow += 100);
    }
    Pass();
    EXPECT_EQ(update.GetState(), CXoneDXFirmwareUpdate::kFailed);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
    ASSERT_EQ(hooks.sent.size(), 6u);
    // A retry repeats the first packet byte for byte; the exchange never gets beyond command 6
    // without a reply.
    for (const Bytes& packet : hooks.sent)
        EXPECT_EQ(packet, BuildXoneDXPacket(6, 0));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 2000u);
}

TEST_F(FirmwareTest, XoneDXRefusesDamagedReplies)
{
    // Each case names the command whose reply is damaged, so the refusal is tested at three
    // stages: the opening request, the erase and the block data. The 299-byte reply is well formed
    // and just one byte short of the 300 expected.
    struct {
        const char* what;
        Bytes reply;
        int atCommand;
    } const cases[] = {
        {"third byte 0", DXReply(0, 4), 6},
        {"no end byte", Bytes{0xF0, 0x00, 0x01, 0x01}, 6},
        {"data byte above 0x7F", Bytes{0xF0, 0x00, 0x01, 0x90, 0xF7}, 5},
        {"block data shorter than 300 bytes", DXReply(1, 299), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share one test body, so the fixture is rebuilt by hand. The packets, the index and
        // the waiting replies are cleared as well, or a reply left from one case would be fed to
        // the next.
        TearDown();
        SetUp();
        hooks.sent.clear();
        seen = 0;
        replies.clear();
        Connect(kAHDXMode, kDX);
        MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
        // Commands other than the one under test get good replies, so the exchange actually
        // reaches the damaged one. The lambda holds c by reference and is therefore valid for this
        // round of the loop; the next round replaces it before its first Pass.
        answer = [&](const Bytes& packet) -> std::vector<Bytes> {
            if (packet[2] == c.atCommand)
                return {c.reply};
            return packet[2] == 5 ? std::vector<Bytes>{DXReply(1, 4), DXReply(1, 4)}
                                  : std::vector<Bytes>{DXReply(1, 4)};
        };
        CXoneDXFirmwareUpdate update(manager.get(), kDX, kDX);
        ASSERT_TRUE(update.Begin(gNow));
        for (int i = 0; i < 50 && update.IsRunning(); ++i) {
            Pass();
            update.Step(gNow += 10);
        }
        DeliverQueuedMessages();
        EXPECT_EQ(update.GetState(), CXoneDXFirmwareUpdate::kFailed);
        EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
        // Damage is treated differently from silence: a silent controller is asked six times, but
        // a damaged reply ends the exchange at once, so the command must have gone out a single
        // time.
        EXPECT_EQ(SentWith(uint8_t(c.atCommand)).size(), 1u) << "a damaged reply was asked for again";
    }
}

TEST_F(FirmwareTest, NothingStartsWhileTheSettingIsOffOrWithoutTheController)
{
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
    // This has to come before Connect, since the point is that no output manager carries the name
    // yet.
    CXoneDXFirmwareUpdate noController(manager.get(), kDX, kDX);
    EXPECT_FALSE(noController.Begin(gNow)) << "no output manager: nothing was sent";
    Connect(kAHDXMode, kDX);
    // The controller is connected by now, so the setting is the one remaining reason for the
    // refusal.
    SetPreferenceInt(kFirmwareUpdatePreference, 0, 1);
    CXoneDXFirmwareUpdate off(manager.get(), kDX, kDX);
    EXPECT_FALSE(off.Begin(gNow));
    EXPECT_FALSE(off.IsRunning());
    Pass();
    EXPECT_TRUE(hooks.sent.empty());
    DeliverQueuedMessages();
    // Each refused Begin reports its own error, one for the absent controller and one for the
    // setting.
    EXPECT_EQ(log.Count(kFirmwareUpdateError), 2);
    EXPECT_EQ(log.Count(kFirmwareUpdateComplete), 0);
}

// ---- Images

Bytes Sysex(size_t length, uint8_t fill = 0x11)
{
    Bytes message(length, fill);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// Concatenates messages without separators, the form in which CFirmwareImage::Load expects an
// image.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FirmwareImage, OnlyWholeMessagesWithinOneRecordPass)
{
    // The limit of 512 bytes applies to a single message, not to the image: the first case holds
    // 532 bytes and passes, while one message of 513 bytes is refused.
    struct {
        const char* what;
        Bytes bytes;
        bool verified;
    } const cases[] = {
        {"two messages", Join({Sysex(20), Sysex(512)}), true},
        {"empty", {}, false},
        {"a message longer than one record", Sysex(513), false},
        {"a stray byte between messages", Join({Sysex(20), Bytes{0x90}, Sysex(20)}), false},
        {"a message without its end", Join({Sysex(20), Bytes{0xF0, 0x01}}), false},
        {"a data byte of 0x80", Sysex(20, 0x80), false},
    };
    for (const auto& c : cases) {
        CFirmwareImage image;
        EXPECT_EQ(image.Load(c.bytes.data(), c.bytes.size()), c.verified) << c.what;
        EXPECT_EQ(image.IsVerified(), c.verified) << c.what;
        // A refused image must carry a reason, because the update screen shows that text to the
        // user.
        if (!c.verified) {
            EXPECT_FALSE(image.GetError().empty()) << c.what;
        }
    }
}

// ---- NS7 family

TEST_F(FirmwareTest, NS7StreamsWholeMessagesInChunksOnceTheControllerIsReady)
{
    constexpr char16_t kNS7[] = u"Numark NS7";
    Connect(kNumarkNS7Mode, kNS7);
    // 30 messages of 300 bytes: three per 1000-byte chunk.
    Bytes bytes;
    // The fill is the message's number, 0 to 29, so the comparison at the end catches swapped,
    // missing or repeated messages. The values stay below 0x80, as sysex data must.
    for (int i = 0; i < 30; ++i)
        bytes = Join({bytes, Sysex(300, uint8_t(i))});
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
    // The last argument, 0x4E, shows up as the sixth byte of the update-mode message checked
    // below.
    CNS7FirmwareStream stream(manager.get(), kNS7, kNumarkNS7Mode, 0x4E);
    ASSERT_TRUE(stream.Begin(&image, gNow));
    Pass();
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0],
              (Bytes{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4E, 0x75, 0x00, 0x01, 0x04, 0x01, 0x0F, 0x0F, 0x0F, 0x00, 0xF7}));
    // Nothing streams before the controller reports that it is ready.
    stream.Step(gNow += 10000);
    Pass();
    EXPECT_EQ(hooks.sent.size(), 1u);
    stream.OnUpdateMode(CNS7FirmwareStream::kStreaming, gNow);
    stream.Step(gNow += 1);  // too soon after the report
    EXPECT_EQ(stream.GetBytesSent(), 0u);
    std::vector<size_t> chunks;
    // The clock moves 3 ms per step and each step must send a chunk. The guard of 100 chunks turns
    // an endless stream into a failure instead of a hang.
    while (!stream.IsFinished()) {
        const size_t before = stream.GetBytesSent();
        stream.Step(gNow += 3);
        chunks.push_back(stream.GetBytesSent() - before);
        ASSERT_LT(chunks.size(), 100u);
    }
    Pass();
    // A chunk is never filled by splitting a message: three messages make 900 bytes, a fourth
    // would make 1200 and exceed 1000, so it waits for the next chunk. 9000 bytes thus take ten
    // chunks.
    EXPECT_EQ(chunks, std::vector<size_t>(10, 900));
    // The update-mode message plus 30 image messages: the chunks only pace the sending, and each
    // sysex message still arrives as a packet of its own.
    ASSERT_EQ(hooks.sent.size(), 31u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(hooks.sent[size_t(i) + 1], Sysex(300, uint8_t(i)));
    // Progress is measured against a fixed size and not against the image's length, so this small
    // image ends at about 0.06 although the stream has finished.
    EXPECT_NEAR(stream.GetProgress(), 9000.0 / 148528.0, 1e-6);
}

TEST_F(FirmwareTest, NS7RefusesToStartWithoutAVerifiedImageAndNS6StartsStreamingAfterFiveSeconds)
{
    constexpr char16_t kNS6[] = u"Numark NS6";
    Connect(kNS6Mode, kNS6);
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete, kNS7FirmwareUpdateMode});
    CNS7FirmwareStream stream(manager.get(), kNS6, kNS6Mode, 0x50);
    CFirmwareImage broken;
    // 600 bytes exceed the 512 allowed for one message, so Load refuses the image and it stays
    // unverified. Begin has to turn it down just as it does a null image, with one error each.
    const Bytes bad = Sysex(600);
    EXPECT_FALSE(broken.Load(bad.data(), bad.size()));
    EXPECT_FALSE(stream.Begin(&broken, gNow));
    EXPECT_FALSE(stream.Begin(nullptr, gNow));
    // The refused Begin must leave nothing armed: even 10 s later, longer than the NS6 waits
    // before it streams, no packet may go out.
    stream.Step(gNow += 10000);
    Pass();
    EXPECT_TRUE(hooks.sent.empty()) << "something was sent without an image";
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}, {kFirmwareUpdateError, 1}}));

    log.got.clear();
    const Bytes good = Sysex(100);
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(good.data(), good.size()));
    ASSERT_TRUE(stream.Begin(&image, gNow));
    // The wait ends strictly after 5000 ms: at 5000 the stream is still waiting, at 5001 it
    // streams. The NS7 differs, since it stays silent until its controller reports that it is
    // ready.
    stream.Step(gNow += 5000);
    EXPECT_EQ(stream.GetState(), CNS7FirmwareStream::kWaiting);
    stream.Step(gNow += 1);
    EXPECT_EQ(stream.GetState(), CNS7FirmwareStream::kStreaming);
    // The change to streaming sends no data itself; the chunk goes out on a later step, here 3 ms
    // on. The image is one message of 100 bytes, so this single chunk also finishes it.
    stream.Step(gNow += 3);
    Pass();
    EXPECT_TRUE(stream.IsFinished());
    EXPECT_EQ(hooks.sent.size(), 2u);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kNS7FirmwareUpdateMode, 0}, {kFirmwareUpdateComplete, 1}}));
}

TEST_F(FirmwareTest, NS6ReportsFailureWhenTheStreamCouldNotReachTheController)
{
    constexpr char16_t kNS6[] = u"Numark NS6";
    Connect(kNS6Mode, kNS6);
    hooks.linked = false;  // the hardware link refuses everything
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
    const Bytes bytes = Sysex(100);
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
    CNS7FirmwareStream stream(manager.get(), kNS6, kNS6Mode, 0);
    ASSERT_TRUE(stream.Begin(&image, gNow));
    // Each step jumps past the 5 s wait, so the first starts the streaming and the rest give the
    // stream time to find that its data was not accepted. It must end in the error state with one
    // report, not as complete.
    for (int i = 0; i < 5; ++i)
        stream.Step(gNow += 5001);
    Pass();
    EXPECT_EQ(stream.GetState(), CNS7FirmwareStream::kError);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
}

// ---- Twitch

constexpr char16_t kTwitch[] = u"Twitch";

// The message is 26 bytes long: six header bytes with the kind in the last, 19 bytes of fill and
// the end byte. The tests use kind 0x72 for blocks and 0x73 for the closing message.
Bytes TwitchMessage(uint8_t kind, uint8_t fill)
{
    Bytes m{0xF0, 0x00, 0x20, 0x29, 0x00, kind};
    m.insert(m.end(), 19, fill);
    m.push_back(0xF7);
    return m;
}

// The count is split into two 7-bit halves, low half first, to keep data bytes below 0x80: a count
// of 200 would be sent as 72 and 1. Passing another kind gives a well-formed reply that is no
// acknowledgement.
Bytes TwitchAck(int count, uint8_t kind = 0x72)
{
    return {0xF0, 0x00, 0x20, 0x29, 0x00, kind, uint8_t(count & 127), uint8_t(count >> 7), 0xF7};
}

// Connects a Twitch and prepares an image of three blocks and a closing message. The image is not
// handed over here, so each test decides whether the manager gets this one, another or none.
class TwitchFirmwareTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        twitch = dynamic_cast<CMIDIInputManagerTwitch*>(Connect(kNovationTwitchMode, kTwitch));
        ASSERT_NE(twitch, nullptr);
        const Bytes bytes =
            Join({TwitchMessage(0x72, 1), TwitchMessage(0x72, 2), TwitchMessage(0x72, 3), TwitchMessage(0x73, 4)});
        ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
        ASSERT_TRUE(IsTwitchImage(image));
    }
    // Run lets the update act, Pass sends what it queued and feeds back one reply, which the next
    // Run then sees. The loop stops as soon as the update ends; 100 passes cover 10 s of test
    // time.
    void RunUpdate(int passes)
    {
        for (int i = 0; i < passes && twitch->GetUpdate().IsUpdating(); ++i) {
            twitch->Run();
            Pass();
            gNow += 100;
        }
    }
    CMIDIInputManagerTwitch* twitch = nullptr;
    // The tests hand over its address. TearDown releases the manager before the fixture's members
    // are destroyed, so the image exists for as long as the manager does.
    CFirmwareImage image;
};

TEST_F(TwitchFirmwareTest, EveryBlockGoesOutOnItsAcknowledgementThenTheEnd)
{
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
    // The update-mode message is acknowledged with count 0, and block n with count n, so the
    // counts run 0, 1, 2, 3. The closing message gets no reply, and the update must succeed all
    // the same.
    answer = [](const Bytes& packet) -> std::vector<Bytes> {
        if (packet[5] == 0x71)
            return {TwitchAck(0)};
        if (packet[5] == 0x72)
            return {TwitchAck(packet[6])};  // the blocks' fill is their number
        return {};
    };
    twitch->SetFirmwareImage(&image);
    // The update is started by the message the confirm button sends, so the input manager's own
    // handling is covered along with the exchange.
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    ASSERT_TRUE(twitch->GetUpdate().IsUpdating());
    EXPECT_GT(twitch->GetPriority(gNow), 0.0f);
    RunUpdate(100);
    EXPECT_TRUE(twitch->GetUpdate().Succeeded());
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateComplete, 1}}));
    // One update-mode message, three blocks and the closing message. Anything more would mean that
    // a block was repeated.
    ASSERT_EQ(hooks.sent.size(), 5u);
    EXPECT_EQ(hooks.sent[0], (Bytes{0xF0, 0x00, 0x20, 0x29, 0x00, 0x71, 0x0F, 0x5A, 0xF7}));
    EXPECT_EQ(hooks.sent[1], TwitchMessage(0x72, 1));
    EXPECT_EQ(hooks.sent[3], TwitchMessage(0x72, 3));
    EXPECT_EQ(hooks.sent[4], TwitchMessage(0x73, 4));
}

// The controller's own report, kept until the set-up screen opens: a version shows the status, the
// update-mode report starts the update, anything else is dropped and the next report waited for.
TEST_F(TwitchFirmwareTest, TheSetupScreenShowsTheReportedVersionOrStartsAWaitingUpdate)
{
    FirmwareRow row(*layout);
    auto& [status, button] = row;
    // The version sits in the last byte before the end byte; 31 is one below the version that
    // counts as current, and the copy with 32 is exactly at it.
    const Bytes version31{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, 0x00, 31, 0xF7};
    Bytes version32 = version31;
    version32[9] = 32;
    const struct {
        Bytes report;
        const char16_t* status;
        bool buttonShown;
        bool updateStarts;
    } cases[] = {
        {version31, u"Update Available", true, false},
        {version32, u"Up To Date", false, false},
        {TwitchAck(0), u"", false, true},
        {Bytes{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x01, 0xF7}, u"", false, false},  // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.report));
        // Status and button are put back to a known state, so a text or a visible button left by
        // the previous case cannot make this one pass.
        status.SetMessage(u"");
        button.Hide();
        MessageLog log({kEnterFirmwareUpdateMode, kFirmwareUpdateYes});
        manager->DispatchPacket(kSource, Record(c.report));
        SendAppMessage(kSetupScreen, 1, nullptr);
        DeliverQueuedMessages();
        EXPECT_EQ(status.GetMessage(), std::u16string(c.status));
        EXPECT_EQ(button.IsVisible(), c.buttonShown);
        EXPECT_EQ(log.Has(kFirmwareUpdateYes, 1), c.updateStarts);
        EXPECT_EQ(log.Has(kEnterFirmwareUpdateMode, 0), c.updateStarts);
        // Without an image the update is refused; the next report is waited for again.
        twitch->TakeSysexCapture();
        twitch->ArmSysexCapture(true);
    }
    // A damaged report is dropped and the version that follows is read.
    manager->DispatchPacket(kSource, Record(Bytes{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x01, 0xF7}));
    SendAppMessage(kSetupScreen, 1, nullptr);
    // The capture is not armed by hand between the two reports. That the second one is read shows
    // that opening the set-up screen on a damaged report armed it again.
    manager->DispatchPacket(kSource, Record(version32));
    SendAppMessage(kSetupScreen, 1, nullptr);
    EXPECT_EQ(status.GetMessage(), std::u16string(u"Up To Date"));
}

TEST_F(TwitchFirmwareTest, AWrongAcknowledgementIsIgnoredAndTheUpdateFailsAfterTwoSeconds)
{
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
    answer = [](const Bytes&) -> std::vector<Bytes> {
        // The first reply is whole but of kind 0x71; the second has the right kind but stops after
        // the first count byte, without its end. Neither may release the first block.
        return {TwitchAck(0, 0x71), Bytes{0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x00}};  // wrong kind; cut short
    };
    twitch->SetFirmwareImage(&image);
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    const uint32_t start = gNow;
    RunUpdate(100);
    EXPECT_FALSE(twitch->GetUpdate().IsUpdating());
    EXPECT_FALSE(twitch->GetUpdate().Succeeded());
    // Time advances 100 ms per pass, so the failure is seen on the first pass beyond 2000 ms.
    // Unlike the Xone:DX exchange, the request is not repeated: the single packet sent is the
    // update-mode message.
    EXPECT_GT(gNow - start, 2000u);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
    EXPECT_EQ(hooks.sent.size(), 1u) << "a block went out without an acknowledgement";
}

TEST_F(TwitchFirmwareTest, WithoutAnImageNothingIsSentAndFailureIsReported)
{
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete, kMainScreen});
    CFirmwareImage notTwitch;
    // Whole, so Load accepts it, and at 26 bytes as long as a Twitch message. What must rule it
    // out is its content, which lacks the Twitch header.
    const Bytes other = Sysex(26);
    ASSERT_TRUE(notTwitch.Load(other.data(), other.size()));
    for (const CFirmwareImage* given : std::vector<const CFirmwareImage*>{nullptr, &notTwitch}) {
        twitch->SetFirmwareImage(given);  // null: the support folder holds no image
        SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
        EXPECT_FALSE(twitch->GetUpdate().IsUpdating());
        RunUpdate(10);
        Pass();
    }
    EXPECT_TRUE(hooks.sent.empty());
    // One error per attempt. The main screen message is watched too, so the list also proves that
    // a refusal does not change the screen.
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}, {kFirmwareUpdateError, 1}}));
}

// ---- Version replies

TEST(FirmwareVersions, RepliesAreReadOnlyWhenWhole)
{
    uint32_t version = 0;
    // The version is sent as decimal digits, one per byte: 1, 2, 5 reads as 125, and 0, 9, 9 as
    // 99.
    EXPECT_TRUE(ParseDDJS1Version(Record({0xF0, 0x19, 0, 1, 2, 5, 0xF7}), &version));
    EXPECT_EQ(version, 125u);
    EXPECT_TRUE(IsDDJS1UpToDate(version));
    EXPECT_TRUE(ParseDDJS1Version(Record({0xF0, 0x19, 0, 0, 9, 9, 0xF7}), &version));
    EXPECT_EQ(version, 99u);
    EXPECT_FALSE(IsDDJS1UpToDate(version));
    EXPECT_FALSE(ParseDDJS1Version(Record({0xF0, 0x19, 0, 1, 0xF7}), &version));        // short
    EXPECT_FALSE(ParseDDJS1Version(Record({0xF0, 0x18, 0, 1, 2, 5, 0xF7}), &version));  // other reply
    EXPECT_FALSE(ParseDDJS1Version(Record({0xF0, 0x19, 0, 1, 2, 5}), &version));        // no end

    EXPECT_TRUE(ParseTwitchVersion(Record({0xF0, 0, 0x20, 0x29, 0, 0x70, 0, 0, 0, 32, 0xF7}), &version));
    EXPECT_EQ(version, 32u);
    EXPECT_TRUE(IsTwitchUpToDate(32));
    EXPECT_FALSE(IsTwitchUpToDate(31));
    // The bytes are not simply joined: the 1 in the ninth byte lands at bit 16, and the 2 after it
    // forms the low part, giving 0x10002.
    EXPECT_TRUE(ParseTwitchVersion(Record({0xF0, 0, 0x20, 0x29, 0, 0x70, 0, 0, 1, 2, 0xF7}), &version));
    EXPECT_EQ(version, 0x10002u);
    EXPECT_FALSE(ParseTwitchVersion(Record({0xF0, 0, 0x20, 0x29, 0, 0x70, 0, 0xF7}), &version));
    EXPECT_TRUE(IsTwitchUpdateModeReply(Record(TwitchAck(3))));
    // A reply with one byte after its end is refused as well, so the length has to match exactly
    // and not merely suffice.
    EXPECT_FALSE(IsTwitchUpdateModeReply(Record(Join({TwitchAck(3), Bytes{0}}))));

    Bytes identity(17, 0);
    identity.front() = 0xF0;
    identity.back() = 0xF7;
    // The version is stored least significant byte first from byte 12: 08, 01, 01 reads as
    // 0x00010108.
    identity[12] = 0x08;
    identity[13] = 0x01;
    identity[14] = 0x01;
    EXPECT_TRUE(ParseNumarkIdentityVersion(Record(identity), &version));
    EXPECT_EQ(version, 0x00010108u);
    // The first 15 bytes still contain the three version bytes, but the end is gone. The reply
    // must be refused for not being whole even though its version could be read.
    EXPECT_FALSE(ParseNumarkIdentityVersion(Record(Bytes(identity.begin(), identity.begin() + 15)), &version));

    struct {
        int model;
        uint32_t version;
        // Each model has a threshold of its own, tested one below and exactly at it, so both a
        // shifted limit and a mix-up of models would show.
        bool upToDate;
    } const ns7[] = {{kNumarkNS7Mode, 0x10004, false}, {kNumarkNS7Mode, 0x10005, true}, {kNumarkNK14Mode, 0x205, false},
                     {kNumarkNK14Mode, 0x206, true},   {kNS6Mode, 0x10107, false},      {kNS6Mode, 0x10108, true}};
    for (const auto& c : ns7)
        EXPECT_EQ(IsNS7UpToDate(c.model, c.version), c.upToDate) << c.model << " " << c.version;
}

}  // namespace

// ---- The exchanges driven by the update screen's buttons and the controllers' own reports

namespace {

TEST_F(FirmwareTest, XoneDXUpdateRunsFromTheConfirmButtonThroughItsInputManager)
{
    auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(Connect(kAHDXMode, kDX));
    ASSERT_NE(dx, nullptr);
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete, kSetupScreen});
    SetPreferenceInt(kFirmwareUpdatePreference, 0, 1);
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    EXPECT_FALSE(dx->GetUpdate().IsRunning()) << "started while the setting is off";
    SetPreferenceInt(kFirmwareUpdatePreference, 1, 1);
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    ASSERT_TRUE(dx->GetUpdate().IsRunning());
    EXPECT_GT(dx->GetPriority(gNow), 0.0f);
    // Had this been obeyed, the set-up screen message would appear between the two errors in the
    // log compared at the end.
    SendAppMessage(kFirmwareUpdateNo, 1, nullptr);  // ignored while the exchange runs
    // Steps of 500 ms put a retry on every fourth round. The order matters: Pass flushes what the
    // previous Run queued before the clock moves on.
    for (int i = 0; i < 200 && dx->GetUpdate().IsRunning(); ++i) {
        Pass();
        gNow += 500;
        dx->Run();
    }
    Pass();
    EXPECT_EQ(dx->GetUpdate().GetState(), CXoneDXFirmwareUpdate::kFailed);
    EXPECT_EQ(hooks.sent.size(), 6u);
    SendAppMessage(kFirmwareUpdateNo, 1, nullptr);
    DeliverQueuedMessages();
    // The first error is the refusal with the setting off, the second the silent controller. The
    // set-up screen comes from the No sent after the exchange had ended.
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{
                           {kFirmwareUpdateError, 1}, {kFirmwareUpdateError, 1}, {kSetupScreen, 1}}));
}

// The update screen as the Xone:DX's update shows it: the model's warning opens the screen, a refusal
// for the setting says so, a running exchange says it updates and fills the bar block by block, and a
// controller that stops answering leaves the retry question with the bar where it stopped.
TEST_F(FirmwareTest, TheUpdateScreenShowsTheExchangesTextsAndProgress)
{
    CGUIMessageBox message(u""), completion(u""), errorCode(u"");
    CGUIProgressBar bar;
    CGUIButton yes;
    // The update code finds its widgets by these names in the layout, so a name that does not
    // match leaves the widget untouched and the checks on it fail.
    const std::pair<CGUIElement*, const char16_t*> widgets[] = {{&message, u"Firmware Update Message"},
                                                                {&completion, u"Firmware Update Message 3"},
                                                                {&errorCode, u"Firmware Error Code"},
                                                                {&bar, u"Firmware Update Progress"},
                                                                {&yes, u"Firmware Update Yes"}};
    for (const auto& [widget, name] : widgets) {
        widget->SetName(name);
        layout->RegisterElement(widget);
    }
    auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(Connect(kAHDXMode, kDX));
    ASSERT_NE(dx, nullptr);
    MessageLog log({kFirmwareUpdateScreen});

    SendAppMessage(kEnterFirmwareUpdateMode, 1, nullptr);
    EXPECT_EQ(message.GetMessage(), kFirmwareAudioStopsText);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateScreen, 1}}));

    SetPreferenceInt(kFirmwareUpdatePreference, 0, 1);
    // The button is passed along as the sender and starts pressed, so its release by the handler
    // can be observed.
    yes.SetState(true);
    SendAppMessage(kFirmwareUpdateYes, 1, &yes);
    DeliverQueuedMessages();
    EXPECT_EQ(message.GetMessage(), kFirmwareUpdatesOffText);
    EXPECT_FALSE(yes.GetState()) << "the button answers once";

    SetPreferenceInt(kFirmwareUpdatePreference, 1, 1);
    // A value other than zero, so the check after the start proves that the bar was reset.
    bar.SetProgress(0.5f);
    int blocks = 0;
    answer = [&blocks](const Bytes& packet) -> std::vector<Bytes> {
        switch (packet[2]) {
        case 6:
            return {DXReply(1, 4)};
        case 5:
            return {DXReply(1, 4), DXReply(1, 4)};
        case 3:
            // Ten blocks answered, then silence.
            return ++blocks <= 10 ? std::vector<Bytes>{DXReply(1, 300), DXReply(1, 4)} : std::vector<Bytes>{};
        default:
            return {};
        }
    };
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    EXPECT_EQ(message.GetMessage(), kFirmwareUpdatingText);
    EXPECT_EQ(bar.GetProgress(), 0.0f);
    float last = 0.0f;
    bool grew = true;
    for (int i = 0; i < 2000 && dx->GetUpdate().IsRunning(); ++i) {
        Pass();
        gNow += 100;
        dx->Run();
        // Compared after every Run and remembered, so one step backwards anywhere in the run fails
        // the test, not just a wrong end value.
        grew = grew && bar.GetProgress() >= last;
        last = bar.GetProgress();
    }
    DeliverQueuedMessages();
    EXPECT_TRUE(grew) << "the bar never goes back";
    // The tenth block starts at 4096 + 9 * 256 = 6400, so the bar stops at 6400 / 49259, about
    // 0.13. It is neither filled nor cleared by the failure.
    EXPECT_FLOAT_EQ(bar.GetProgress(), float(4096 + 9 * 256) / 49259.0f);  // the tenth block's address
    EXPECT_EQ(message.GetMessage(), kFirmwareRetryText);
    EXPECT_EQ(completion.GetMessage(), u"");
}

TEST_F(FirmwareTest, NS7StreamFollowsTheControllersReports)
{
    constexpr char16_t kNS7[] = u"Numark NS7";
    ASSERT_NE(dynamic_cast<CMIDIInputManagerNS7*>(Connect(kNumarkNS7Mode, kNS7)), nullptr);
    // The stream belongs to the output side; the controller's reports come through the input side.
    auto* ns7 = dynamic_cast<CMIDIOutputManagerNS7*>(manager->FindOutputManager(kDestination));
    ASSERT_NE(ns7, nullptr);
    MessageLog log({kFirmwareUpdateError, kFirmwareUpdateComplete});
    CGUIMessageBox message(u"");
    message.SetName(u"Firmware Update Message");
    layout->RegisterElement(&message);
    // No image in the support folder: refused, nothing sent, and the screen says which image is missing.
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    Pass();
    EXPECT_TRUE(hooks.sent.empty());
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
    const std::string path = GetFirmwareImagePath(kNS7);
    // The expected text is built from the path the program itself computes, since the support
    // folder differs between machines.
    EXPECT_EQ(
        message.GetMessage(),
        std::u16string(CWideString(("The firmware image " + path + " cannot be used: cannot open the image.").c_str())
                           .GetString()));

    log.got.clear();
    // Two messages of 400 bytes fit into a 1000-byte chunk and the third does not, so the image
    // takes two chunks, 800 and then 400 bytes.
    const Bytes bytes = Join({Sysex(400, 1), Sysex(400, 2), Sysex(400, 3)});
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
    ns7->SetFirmwareImage(&image);
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    Pass();
    ASSERT_EQ(hooks.sent.size(), 1u);  // the update-mode message
    EXPECT_EQ(hooks.sent[0][6], 0x75);
    // The controller says it is ready for data, and later that it finished.
    manager->DispatchPacket(kSource, Record({0xB0, 111, 2}));
    Pass();
    // Ten runs 5 ms apart are more than the two chunks need; the extra runs must not send anything
    // further.
    for (int i = 0; i < 10; ++i) {
        gNow += 5;
        ns7->GetUpdateTask().Run();
    }
    Pass();
    ASSERT_EQ(hooks.sent.size(), 4u);
    EXPECT_EQ(hooks.sent[3], Sysex(400, 3));
    EXPECT_EQ(ns7->GetStream().GetBytesSent(), 1200u);
    // The H8 version starts with a text so that its clearing after the update can be seen. The
    // boxes join the layout just before the success report, which is what fills them.
    CGUIMessageBox status(u""), version(u""), h8Version(u"0x00000001");
    status.SetName(u"Firmware Status");
    version.SetName(u"Firmware Version");
    h8Version.SetName(u"H8 Firmware Version");
    for (CGUIMessageBox* box : {&status, &version, &h8Version})
        layout->RegisterElement(box);
    MessageLog screens({kSetupScreen, kChangeModeRequest});
    manager->DispatchPacket(kSource, Record({0xB0, 111, 3}));
    Pass();
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateComplete, 1}}));
    // The controller runs the model's current firmware now.
    EXPECT_EQ(status.GetMessage(), std::u16string(u"Up To Date"));
    // 0x00010005 is the lowest version IsNS7UpToDate accepts for the NS7, so the shown version and
    // the "Up To Date" status agree.
    EXPECT_EQ(version.GetMessage(), std::u16string(u"0x00010005"));
    EXPECT_EQ(h8Version.GetMessage(), std::u16string(u""));
    // The set-up screen comes back 10 s after the success, once, and not before.
    gNow += CMIDIOutputManagerNS7::kCompletedWaitMs - 1;
    ns7->GetUpdateTask().Run();
    DeliverQueuedMessages();
    EXPECT_EQ(screens.got, (std::vector<std::pair<int, int>>{{kChangeModeRequest, kNumarkNS7Mode}}));
    gNow += 1;
    ns7->GetUpdateTask().Run();
    // The second run at the same time checks that the wait is used up by the first; otherwise the
    // set-up screen would be requested twice.
    ns7->GetUpdateTask().Run();
    DeliverQueuedMessages();
    EXPECT_EQ(screens.got, (std::vector<std::pair<int, int>>{{kChangeModeRequest, kNumarkNS7Mode}, {kSetupScreen, 1}}));

    // An error the controller reports stops the stream and shows its code.
    CGUIMessageBox errorCode(u"");
    errorCode.SetName(u"Firmware Error Code");
    layout->RegisterElement(&errorCode);
    log.got.clear();
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    // Controller number 112 carries an error and its value is the code shown, here 7. It arrives
    // without a readiness report before it, so an error has to stop a stream that is still waiting
    // too.
    manager->DispatchPacket(kSource, Record({0xB0, 112, 7}));
    Pass();
    EXPECT_EQ(ns7->GetStream().GetState(), CNS7FirmwareStream::kError);
    EXPECT_EQ(errorCode.GetMessage(), std::u16string(u"ERROR #: 7"));
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));
}

// A controller restarted during its update comes back in its update mode while the update screen still
// shows: the screen gives the error code -2 and asks to try again; the confirm button then streams the
// image without asking for the update mode again.
TEST_F(FirmwareTest, NS7ThatComesBackDuringItsUpdateGetsTheImageWithoutBeingAskedAgain)
{
    constexpr char16_t kNS7[] = u"Numark NS7";
    CGUIMessageBox message(u""), errorCode(u"");
    message.SetName(u"Firmware Update Message");
    errorCode.SetName(u"Firmware Error Code");
    layout->RegisterElement(&message);
    layout->RegisterElement(&errorCode);
    // The update screen must be current before the managers are created, because their creation is
    // when a returning controller is recognised as being in the middle of its update.
    SendAppMessage(kFirmwareUpdateScreen, 1, nullptr);
    ASSERT_EQ(layout->GetCurrentScreen(), kFirmwareUpdateScreen - kAllScreens);
    MessageLog log({kFirmwareUpdateError, kMainScreen});
    // Just the device name is given here, unlike in Connect, so the program chooses the model's
    // managers itself as it does when a controller is plugged in.
    manager->CreateInputManager(kSource, kNS7);
    manager->CreateOutputManager(kDestination, kNS7);
    auto* ns7 = dynamic_cast<CMIDIOutputManagerNS7*>(manager->FindOutputManager(kDestination));
    ASSERT_NE(ns7, nullptr);
    DeliverQueuedMessages();
    EXPECT_EQ(errorCode.GetMessage(), std::u16string(u"ERROR #: -2"));
    EXPECT_EQ(message.GetMessage(), std::u16string(kFirmwareRetryText));
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareUpdateError, 1}}));

    // It says it waits for data before the user answers.
    manager->DispatchPacket(kSource, Record({0xB0, 111, 2}));
    Pass();
    const Bytes bytes = Join({Sysex(400, 1), Sysex(400, 2)});
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
    ns7->SetFirmwareImage(&image);
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    for (int i = 0; i < 10; ++i) {
        gNow += 5;
        ns7->GetUpdateTask().Run();
    }
    Pass();
    // The exact list proves two things: the image went out whole and in order, and no update-mode
    // message preceded it.
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{Sysex(400, 1), Sysex(400, 2)}));

    // The screen's OK goes back to the main screen.
    log.got.clear();
    SendAppMessage(kFirmwareUpdateOk, 1, nullptr);
    DeliverQueuedMessages();
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kMainScreen, 1}}));
}

// Each report of the controller starts the image again from its first byte, and an update that failed
// without a report asks the controller for its update mode again when the user tries again.
TEST_F(FirmwareTest, NS7ImageStartsAgainOnEveryReportAndARetryAsksForTheUpdateMode)
{
    constexpr char16_t kNS7[] = u"Numark NS7";
    Connect(kNumarkNS7Mode, kNS7);
    auto* ns7 = dynamic_cast<CMIDIOutputManagerNS7*>(manager->FindOutputManager(kDestination));
    ASSERT_NE(ns7, nullptr);
    CGUIMessageBox message(u"");
    message.SetName(u"Firmware Update Message");
    layout->RegisterElement(&message);
    const Bytes bytes = Join({Sysex(400, 1), Sysex(400, 2), Sysex(400, 3)});
    CFirmwareImage image;
    ASSERT_TRUE(image.Load(bytes.data(), bytes.size()));
    ns7->SetFirmwareImage(&image);
    const Bytes updateMode = NS7UpdateModeMessage(0);
    // Advances the task in 5 ms steps and flushes once at the end, so the packets of several
    // chunks can land in hooks.sent together, in the order they were queued.
    auto runTask = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            gNow += 5;
            ns7->GetUpdateTask().Run();
        }
        Pass();
    };
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    manager->DispatchPacket(kSource, Record({0xB0, 111, 2}));
    Pass();
    runTask(1);  // the first chunk: two messages
    // The second report arrives after 800 of 1200 bytes. The stream has to drop its position, so
    // messages 1 and 2 appear twice and message 3 once.
    manager->DispatchPacket(kSource, Record({0xB0, 111, 2}));
    Pass();
    runTask(10);
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{updateMode, Sysex(400, 1), Sysex(400, 2), Sysex(400, 1), Sysex(400, 2),
                                              Sysex(400, 3)}));

    hooks.sent.clear();
    seen = 0;
    // A completion message with value 0 stands for an update that did not succeed. No controller
    // report goes with it, so the earlier readiness must not be relied on and the retry has to
    // begin with the update-mode message.
    PostAppMessage(kFirmwareUpdateComplete, 0, nullptr);
    DeliverQueuedMessages();
    EXPECT_EQ(message.GetMessage(), std::u16string(kFirmwareRetryText));
    SendAppMessage(kFirmwareUpdateYes, 1, nullptr);
    Pass();
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{updateMode})) << "the retry sent nothing";
    EXPECT_EQ(message.GetMessage(), std::u16string(kFirmwareUpdatingText));
}

}  // namespace

namespace {

TEST_F(FirmwareTest, NumarkIdentityIsAskedFourTimesFiveSecondsApartAndTheSendRateReturnsEitherWay)
{
    constexpr char16_t kAudio[] = u"Numark USB Audio Device";
    // The ids 20 and 21 keep this output manager apart from the receiver, which listens on
    // kSource. What links the two is the device name they share.
    manager->AddModelManagers(0, 20, 21, kAudio);  // the output side for the request
    CSysexReceiverNS7 receiver(kSource, kAudio, manager.get());
    MessageLog log({kMidiSendRate});
    // The send rate's readers take the knob's value.
    CGUIKnob knob;
    knob.SetName(u"Midi Send Rate Knob");
    knob.SetRange(1.0f, 20.0f);
    // Set to 10, within the range of 1 to 20, so the change to 4 is visible. It is set to 10 again
    // further down to prove that the successful path restores the rate as well.
    knob.SetValue(10.0f);
    CGUIMessageBox h8Version(u"");
    h8Version.SetName(u"H8 Firmware Version");
    layout->RegisterElement(&knob);
    layout->RegisterElement(&h8Version);
    SendAppMessage(kVCI300Mode, 1, nullptr);
    // One second per round: four requests 5 s apart take some twenty rounds, and the bound of 100
    // keeps a receiver that never gives up from hanging the test.
    for (int i = 0; i < 100 && receiver.IsBusy(); ++i) {
        gNow += 1000;
        receiver.Run();
        Pass();
    }
    ASSERT_EQ(hooks.sent.size(), 4u);
    // This is the standard MIDI identity request; the replies fed in below begin with the matching
    // 06 02.
    for (const Bytes& request : hooks.sent)
        EXPECT_EQ(request, (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
    // Without an answer the version stays 0 and the H8 box stays empty, but the send rate must
    // still be put back.
    EXPECT_EQ(receiver.GetVersion(), 0u);
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kMidiSendRate, 4}}));
    EXPECT_FLOAT_EQ(knob.GetValue(), 4.0f);
    EXPECT_EQ(h8Version.GetMessage(), std::u16string(u""));
    knob.SetValue(10.0f);

    // A short reply is not read; the whole one gives the version.
    log.got.clear();
    SendAppMessage(kVCI300Mode, 1, nullptr);
    // HandlePacket takes the reply and Run evaluates it. The short one leaves the receiver busy,
    // so it goes on waiting and a later whole reply can still be used.
    receiver.HandlePacket(Record({0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7}));
    receiver.Run();
    EXPECT_TRUE(receiver.IsBusy());
    Bytes reply(17, 0x00);
    reply.front() = 0xF0;
    reply.back() = 0xF7;
    // Bytes 12 to 14 hold 05, 00, 01, least significant first, which is 0x00010005.
    reply[12] = 0x05;
    reply[14] = 0x01;
    receiver.HandlePacket(Record(reply));
    receiver.Run();
    DeliverQueuedMessages();
    EXPECT_FALSE(receiver.IsBusy());
    EXPECT_EQ(receiver.GetVersion(), 0x00010005u);
    EXPECT_EQ(h8Version.GetMessage(), std::u16string(u"0x00010005"));
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kMidiSendRate, 4}}));
    EXPECT_FLOAT_EQ(knob.GetValue(), 4.0f);
}

}  // namespace

namespace {

TEST_F(FirmwareTest, VersionChecksTakeTheCapturedReplyAndAnnounceTheVersion)
{
    constexpr char16_t kDDJ[] = u"PIONEER DDJ-S1";
    Connect(kDDJS1Mode, kDDJ);
    MessageLog log({kFirmwareVersionUInt32});
    uint32_t version = 0;
    EXPECT_FALSE(TakeDDJS1Version(manager.get(), kDDJ, &version)) << "nothing captured yet";
    manager->ArmSysexCapture(kDDJ, true);
    manager->DispatchPacket(kSource, Record({0xF0, 0x19, 0, 1, 2}));  // cut short
    EXPECT_FALSE(TakeDDJS1Version(manager.get(), kDDJ, &version));
    // The damaged reply used up the capture, so it is armed again before the next one is sent.
    manager->ArmSysexCapture(kDDJ, true);
    manager->DispatchPacket(kSource, Record({0xF0, 0x19, 0, 1, 2, 5, 0xF7}));
    EXPECT_TRUE(TakeDDJS1Version(manager.get(), kDDJ, &version));
    EXPECT_EQ(version, 125u);
    EXPECT_FALSE(TakeTwitchVersion(manager.get(), kDDJ, &version)) << "the capture was taken";
    DeliverQueuedMessages();
    // A single announcement: the take with nothing captured and the one with the damaged reply
    // must not announce anything.
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kFirmwareVersionUInt32, 125}}));
}

// The DDJ-S1's set-up screen asks for its version (only while updates are switched on) and shows
// whether an update is available.
TEST_F(FirmwareTest, DDJS1SetupScreenAsksForTheVersionAndShowsTheStatus)
{
    constexpr char16_t kDDJ[] = u"PIONEER DDJ-S1";
    const Bytes request = {0xF0, 0x19, 0x7F, 0xF7};
    struct Case {
        bool enabled;
        Bytes reply;  // empty: the controller stays silent
        bool known;
        const char16_t* status;
        bool buttonShown;
    };
    // For an unknown version, whether damaged, silent or not asked for, the status stays empty and
    // the button stays as it was, which is shown. Just a version that is known to be current, 125,
    // hides it.
    const Case cases[] = {
        {true, {0xF0, 0x19, 0, 1, 2, 5, 0xF7}, true, u"Up To Date", false},
        {true, {0xF0, 0x19, 0, 0, 9, 9, 0xF7}, true, u"Update Available", true},
        {true, {0xF0, 0x19, 0, 1, 0xF7}, false, u"", true},  // a damaged reply is refused
        {true, {}, false, u"", true},
        {false, {}, false, u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.reply.size());
        // Each case needs a manager that has not yet learned a version. Packets and index are
        // cleared with it so that the request count starts from zero.
        manager = std::make_unique<CMIDIManager>();
        hooks.sent.clear();
        seen = 0;
        SetPreferenceInt(kFirmwareUpdatePreference, c.enabled ? 1 : 0, 1);
        FirmwareRow row(*layout);
        auto& [status, button] = row;
        button.Show();
        Connect(kDDJS1Mode, kDDJ);
        auto* ddj = dynamic_cast<CMIDIOutputManagerDDJS1*>(manager->FindOutputManager(kDestination));
        ASSERT_NE(ddj, nullptr);
        SendAppMessage(kSetupScreen, 1, nullptr);
        Pass();
        EXPECT_EQ(hooks.sent, c.enabled ? std::vector<Bytes>{request} : std::vector<Bytes>{});
        if (!c.reply.empty())
            manager->DispatchPacket(kSource, Record(c.reply));
        // The task judges the reply when the waiting time is over, so the clock is moved by
        // exactly that time before it runs, also in the cases where no reply came.
        gNow += CMIDIOutputManagerDDJS1::kVersionWaitMs;
        ddj->GetVersionTask().Run();
        EXPECT_EQ(ddj->IsVersionKnown(), c.known);
        EXPECT_EQ(std::u16string(status.GetMessage()), c.status);
        EXPECT_EQ(button.IsVisible(), c.buttonShown);
        // Released here, while the widgets of this round still exist, since row goes out of scope
        // at the end of the loop body.
        manager.reset();
    }
}

}  // namespace

// ---- The NS7 audio debug log

namespace {

// Returns the file's bytes unchanged; binary mode keeps line ends from being translated, so the
// text can be compared exactly. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// The ring keeps the last 32 lines between drains, the file gets the banner once per log, and a file
// grown past its limit starts anew.
TEST(NS7AudioLog, KeepsTheLast32LinesAndAppendsThemAfterOneBanner)
{
    const std::string path = testing::TempDir() + "ns7_audio_log_test.txt";
    // The log appends, so a file left by an aborted earlier run would spoil the comparison.
    std::remove(path.c_str());
    {
        CNS7AudioLog log(path);
        for (int i = 0; i < 33; ++i)
            log.Write(("line " + std::to_string(i)).c_str());
        EXPECT_EQ(log.GetPending(), CNS7AudioLog::kLines);
        EXPECT_EQ(log.Drain(), CNS7AudioLog::kLines);
        // Longer than a slot of the ring: the line is cut to kLineBytes - 2 characters and still
        // gets its line end. It also checks writing after a drain, when the ring is empty.
        log.Write(std::string(2000, 'x').c_str());
        EXPECT_EQ(log.Drain(), 1);
        EXPECT_EQ(log.Drain(), 0);
    }
    std::string expected = CNS7AudioLog::kBanner;
    for (int i = 1; i < 33; ++i)
        expected += "line " + std::to_string(i) + "\n";
    expected += std::string(CNS7AudioLog::kLineBytes - 2, 'x') + "\n";
    EXPECT_EQ(ReadAll(path), expected) << "the 33rd line replaced the oldest unwritten one";

    {
        CNS7AudioLog next(path);  // the next run appends after a banner of its own
        next.Write("again");
        next.Drain();
    }
    EXPECT_EQ(ReadAll(path), expected + CNS7AudioLog::kBanner + "again\n");

    {
        FILE* big = std::fopen(path.c_str(), "ab");
        ASSERT_NE(big, nullptr);
        // One byte more than the limit on top of what the file already holds, so it is too large
        // for certain. It is closed before the log is used, which makes its full size visible on
        // disk.
        const std::string filler(CNS7AudioLog::kMaxFileBytes + 1, 'z');
        std::fwrite(filler.data(), 1, filler.size(), big);
        std::fclose(big);
        CNS7AudioLog capped(path);
        capped.Write("fresh");
        capped.Drain();
    }
    // The earlier lines and the filler are gone and the new file gets its own banner.
    EXPECT_EQ(ReadAll(path), std::string(CNS7AudioLog::kBanner) + "fresh\n");
    std::remove(path.c_str());
}

// The controller's dropout report is noted and written out by the NS7 manager's task.
TEST_F(FirmwareTest, NS7DropoutReportsGoToTheAudioDebugLog)
{
    CMIDIInputManager* ns7 = Connect(kNumarkNS7Mode, u"Numark NS7");
    ASSERT_NE(dynamic_cast<CMIDIInputManagerNS7*>(ns7), nullptr);
    // The log is shared by the whole program, so lines left by other tests are drained first;
    // otherwise the count of 1 below could be wrong.
    GetNS7AudioLog().Drain();
    manager->DispatchPacket(kSource, Record({0xB0, 110, 1}));
    EXPECT_EQ(GetNS7AudioLog().GetPending(), 1);
    // A waiting line has to raise the manager's priority above zero even with no update running,
    // as it is the manager's Run that writes the log.
    EXPECT_GT(ns7->GetPriority(gNow), 0.0f);
    ns7->Run();
    EXPECT_EQ(GetNS7AudioLog().GetPending(), 0);
    std::unique_ptr<char[]> folder(GetSupportFolderPath().ToUTF8());
    // This is the program's real log file, to which earlier runs may have added, so the test
    // searches for its lines and does not compare the whole text.
    const std::string text = ReadAll(std::string(folder.get()) + "/NS7_AUDIO_LOG.txt");
    EXPECT_NE(text.find(CNS7AudioLog::kBanner), std::string::npos);
    EXPECT_NE(text.find("Numark NS7 reported an audio dropout\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// The mixer's thru mode and the hardware-state request reach the DDJ-S1 from the program's own senders'
// messages (the thru-mode logic and the controller's screen set-up).
TEST_F(FirmwareTest, DDJS1TakesTheThruModeAndTheHardwareStateRequest)
{
    Connect(kDDJS1Mode, u"PIONEER DDJ-S1");
    ASSERT_NE(dynamic_cast<CMIDIOutputManagerDDJS1*>(manager->FindOutputManager(kDestination)), nullptr);
    // Drops whatever connecting has sent. The index needs no reset here, because no Pass has run
    // yet.
    hooks.sent.clear();
    SendAppMessage(kChangePioneerThruMode, 1, nullptr);
    SendAppMessage(kChangePioneerThruMode, 0, nullptr);
    PostAppMessage(kGetHardwareState, 0, nullptr);
    DeliverQueuedMessages();
    Pass();
    // Thru mode on and off differ in the last byte, 0x7F against 0x00. The two are sent directly
    // and the state request is posted, so it comes last once the queue is delivered.
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{{0x94, 0x70, 0x7F}, {0x94, 0x70, 0x00}, {0xF0, 0x20, 0xF7}}));
}

}  // namespace
