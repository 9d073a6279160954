// The MIDI manager and the device layer over the loopback ports: controllers found by name and USB id,
// managers made and removed as ports come and go, the model's mapping and start-up messages, input
// dispatch with system-exclusive messages gathered per source, and sending in bounded lists.

#include "tests/support/null_hooks.h"
#include "tests/support/message_log.h"
#include "tests/support/patience.h"
#include "tests/midi/midi_test_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <map>
#include <filesystem>
#include <thread>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "controls/supported_controllers.h"
#include "gui/gui_hooks.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"
#include "midi/midi_output_manager.h"

using namespace miditest;
using Bytes = std::vector<std::vector<uint8_t>>;

namespace {

constexpr int kDeadlineMs = 10000;

// Repeats `step` until `done` holds or the deadline passes.

using MessageLog = nuvio_test::MessageLog;

class MIDIManagerPresentHooks : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return true; }
};

class MIDIManagerTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        SetGUIHooks(&guiHooks);
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        ports = owned.get();
        manager = std::make_unique<CMIDIManager>();
        layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
        hooks.ports = layer.get();
    }
    void TearDown() override
    {
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        DeliverQueuedMessages();
        SetGUIHooks(nullptr);
        MIDITest::TearDown();
    }
    // Lets the receive thread list the ports again and waits until it saw the change.
    void AwaitSetupChange()
    {
        ASSERT_TRUE(WaitFor([&] { return layer->IsSetupChanged(); }, [&] { gNow += 100; }));
        layer->Run();
        DeliverQueuedMessages();
    }
    Bytes SentAfterFlush(uint32_t destination, size_t count)
    {
        EXPECT_TRUE(WaitFor([&] { return ports->Sent(destination).size() >= count; },
                            [&] {
                                gNow += 60;
                                manager->OutputTick(false);
                                layer->WaitUntilSent(kDeadlineMs);
                            }));
        return ports->Sent(destination);
    }

    MIDIManagerPresentHooks guiHooks;
    platform::CLoopbackMIDIPorts* ports = nullptr;
    std::unique_ptr<CMIDIManager> manager;
    std::unique_ptr<CMIDIDeviceLayer> layer;
};

const std::vector<uint8_t> kMixTrackStartup = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60,
                                               0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};

}  // namespace

TEST(MIDIEndpointMatch, NameAndUsbProductIdPickTheRow)
{
    struct {
        const char* name;
        const char* port;
        int productId;
        const char16_t* model;  // null: no row
    } const cases[] = {
        {"MixTrack Pro II", "MixTrack Pro II MIDI 1", 0x004B, u"MixTrack Pro II"},
        {"MixTrack Pro II", "MixTrack Pro II MIDI 1", 0, u"MixTrack Pro II"},  // id unknown: name alone
        {"MixTrack Pro II", "MixTrack Pro II MIDI 1", 0x1234, nullptr},        // another device's id
        {"ctl-out", "MixTrack Pro II", 0, u"MixTrack Pro II"},                 // JACK: the port carries it
        {"Some Keyboard", "Some Keyboard MIDI 1", 0, nullptr},
        {"", "", 0, nullptr},
    };
    for (const auto& c : cases) {
        platform::MIDIEndpoint endpoint;
        endpoint.id = 1;
        endpoint.name = c.name;
        endpoint.portName = c.port;
        endpoint.usbProductId = c.productId;
        for (bool source : {true, false}) {
            const SupportedControllerInfo* row = CMIDIDeviceLayer::MatchEndpoint(endpoint, source);
            if (!c.model)
                EXPECT_EQ(row, nullptr) << c.name << " " << c.productId;
            else
                EXPECT_TRUE(row && std::u16string_view(row->modelName) == c.model) << c.name << " " << c.productId;
        }
    }
}

// An endpoint's name: the device (client) name in front of the port's name, once when they are equal;
// preferring the device name, a device with one port goes by its device name alone.
TEST(MIDIEndpointName, DeviceNameInFrontOrAlone)
{
    struct {
        const char* device;
        const char* port;
        int devicePorts;
        bool preferDevice;
        const char* expected;
    } const cases[] = {
        {"X", "P", 1, true, "X"},   {"X", "P", 1, false, "X P"},
        {"X", "P", 2, true, "X P"}, {"X", "X", 1, false, "X"},
        {"X", "X", 2, true, "X"},   {"MixTrack Pro II", "MixTrack Pro II MIDI 1", 1, true, "MixTrack Pro II"},
        {"", "P", 1, true, "P"},    {"X", "", 2, false, "X"},
    };
    for (const auto& c : cases) {
        platform::MIDIEndpoint endpoint;
        endpoint.name = c.device;
        endpoint.portName = c.port;
        endpoint.devicePortCount = c.devicePorts;
        EXPECT_EQ(platform::GetMIDIEndpointName(endpoint, c.preferDevice), c.expected)
            << c.device << " / " << c.port << " / " << c.devicePorts << " / " << c.preferDevice;
    }
}

// What the sources deliver waits in a queue bounded in deliveries and in bytes: a source flooding a
// receiver that does not keep up costs no more memory than the bound, the newest deliveries are kept,
// and one delivery larger than the whole bound is not kept at all.
TEST(MIDIInputQueue, BoundedInDeliveriesAndBytes)
{
    platform::CMIDIInputQueue queue;
    auto delivery = [](uint32_t time, size_t size) {
        platform::MIDIInputBytes bytes;
        bytes.timeMs = time;
        bytes.bytes.assign(size, 0x7F);
        return bytes;
    };
    const size_t deliveries = platform::CMIDIInputQueue::kCapacity + 100;
    for (uint32_t i = 0; i < deliveries; ++i)
        queue.Push(delivery(i, 3));
    platform::MIDIInputBytes out;
    ASSERT_TRUE(queue.Wait(&out, 0));
    EXPECT_EQ(out.timeMs, 100u);  // the oldest went
    EXPECT_EQ(queue.GetQueuedBytes(), 3 * (platform::CMIDIInputQueue::kCapacity - 1));
    while (queue.Wait(&out, 0)) {
    }
    EXPECT_EQ(queue.GetQueuedBytes(), 0u);

    const size_t piece = platform::CMIDIInputQueue::kByteCapacity / 3;
    for (uint32_t i = 0; i < 10; ++i)
        queue.Push(delivery(i, piece));
    EXPECT_LE(queue.GetQueuedBytes(), platform::CMIDIInputQueue::kByteCapacity);
    ASSERT_TRUE(queue.Wait(&out, 0));
    EXPECT_EQ(out.timeMs, 7u);  // the newest three are kept
    while (queue.Wait(&out, 0)) {
    }
    queue.Push(delivery(99, platform::CMIDIInputQueue::kByteCapacity + 1));
    EXPECT_FALSE(queue.Wait(&out, 0));
    EXPECT_EQ(queue.GetQueuedBytes(), 0u);
}

// A receiver asked to stop is not kept waiting for bytes: the wait that runs, or the next one, ends
// at once and empty; after it the queue waits and delivers as before.
TEST(MIDIInputQueue, AnInterruptEndsOneWaitWithoutBytes)
{
    platform::CMIDIInputQueue queue;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        platform::MIDIInputBytes out;
        result = queue.Wait(&out, 3600 * 1000) ? 1 : 0;
    });
    queue.Interrupt();
    const bool ended = WaitFor([&] { return result.load() >= 0; }, [] {});
    if (!ended)
        queue.Push(platform::MIDIInputBytes{1, 0, {0x90, 1, 1}});  // lets the waiter go
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.load(), 0);

    platform::MIDIInputBytes out;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Wait(&out, 30));  // the interrupt was used up: this one waits its time
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(30));
    queue.Push(platform::MIDIInputBytes{1, 0, {0x90, 1, 1}});
    ASSERT_TRUE(queue.Wait(&out, 0));
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x90, 1, 1}));
}

// Between listings of the ports an idle receive thread sleeps until the next one is due, instead of
// waking many times for nothing; bytes still wake it at once (the other tests feed and wait for them).
TEST_F(MIDIManagerTest, AnIdleReceiveThreadSleepsUntilTheNextListing)
{
    class CountingPorts : public platform::CLoopbackMIDIPorts {
    public:
        bool WaitForInput(platform::MIDIInputBytes* out, int timeoutMs) override
        {
            {
                std::lock_guard<std::mutex> hold(lock);
                timeouts.push_back(timeoutMs);
            }
            return CLoopbackMIDIPorts::WaitForInput(out, timeoutMs);
        }
        std::vector<int> Timeouts()
        {
            std::lock_guard<std::mutex> hold(lock);
            return timeouts;
        }
        std::mutex lock;
        std::vector<int> timeouts;
    };
    layer.reset();
    auto owned = std::make_unique<CountingPorts>();
    CountingPorts* counting = owned.get();
    layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
    hooks.ports = layer.get();
    layer->Open();
    // The clock stands still just after a listing: each wait lasts the whole interval.
    ASSERT_TRUE(WaitFor([&] { return counting->Timeouts().size() >= 2; }, [] {}));
    for (int timeout : counting->Timeouts())
        EXPECT_EQ(timeout, 100);
    // 60 ms later, the rest of the interval.
    gNow += 60;
    ASSERT_TRUE(WaitFor([&] { return counting->Timeouts().back() == 40; }, [] {}));
    layer->Close();  // interrupts the waiting thread
}

// Stopping MIDI right after it started (a restart, a quick quit) ends both of its threads: a send
// thread that tested the running flag just before it was cleared must still be woken. A round that
// does not end within the patience is a hung stop, and the test ends the program with its message.
TEST_F(MIDIManagerTest, StoppingRightAfterStartingNeverHangs)
{
    std::mutex lock;
    std::condition_variable progressed;
    int rounds = 0;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (int seen = -1; !finished;) {
            if (rounds == seen) {
                std::fprintf(stderr, "MIDI stop hung after %d rounds\n", rounds);
                std::abort();
            }
            seen = rounds;
            progressed.wait_for(hold, nuvio_test::Patience(), [&] { return finished || rounds != seen; });
        }
    });
    for (int round = 0; round < 400; ++round) {
        layer->Open();
        layer->Close();
        std::lock_guard<std::mutex> hold(lock);
        ++rounds;
        progressed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
    }
    progressed.notify_all();
    watchdog.join();
    EXPECT_EQ(rounds, 400);
}

TEST_F(MIDIManagerTest, AControllerPlugsInPlaysDeckAAndLeaves)
{
    MessageLog log({kMIDIInputDeviceConnected, kMIDIOutputDeviceConnected, kMIDIInputDeviceDisconnected,
                    kMIDIOutputDeviceDisconnected, kChangeModeRequest, kDisconnectedMode});
    FakeTransport transport;
    layer->Open();
    EXPECT_EQ(manager->GetInputCount(), 0);

    // Plugged in while running: found by the receive thread's listing, connected on the main thread.
    const uint32_t source = ports->AddSource("MixTrack Pro II", 0x004B);
    const uint32_t destination = ports->AddDestination("MixTrack Pro II", 0x004B);
    ports->AddSource("Some Keyboard");
    AwaitSetupChange();
    EXPECT_EQ(manager->GetInputCount(), 1);
    EXPECT_EQ(manager->GetOutputCount(), 1);
    EXPECT_TRUE(log.Has(kMIDIInputDeviceConnected, int(source)));
    EXPECT_TRUE(log.Has(kMIDIOutputDeviceConnected, int(destination)));
    EXPECT_TRUE(log.Has(kChangeModeRequest, kMixTrackProMK2Mode));
    EXPECT_EQ(hooks.platterType, 1);  // the on-screen platters follow its jog wheels
    EXPECT_FALSE(manager->IsInputPending(int(source)));
    EXPECT_TRUE(layer->IsMIDIDestinationConnected(destination));

    // The start-up message leaves first; the lamps follow from the next tick.
    Bytes sent = SentAfterFlush(destination, 1);
    EXPECT_EQ(sent.front(), kMixTrackStartup);
    sent = SentAfterFlush(destination, 5);  // then the four lamps of the mapping
    EXPECT_NE(std::find(sent.begin() + 1, sent.end(), std::vector<uint8_t>{0x90, 59, 0}), sent.end());

    // The mapped play button of deck A plays it, and its lamp answers.
    const size_t before = ports->Sent(destination).size();
    ASSERT_TRUE(ports->Feed(source, {0x90, 59, 127}));
    ASSERT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
    DeliverQueuedMessages();
    gUserIOManager->PublishOutputs();
    sent = SentAfterFlush(destination, before + 1);
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{0x90, 59, 0x64}));  // the model's lit value

    // Unplugged: both managers go and the program falls back to no controller.
    ports->RemoveEndpoint(source);
    ports->RemoveEndpoint(destination);
    AwaitSetupChange();
    EXPECT_EQ(manager->GetInputCount(), 0);
    EXPECT_EQ(manager->GetOutputCount(), 0);
    EXPECT_FALSE(layer->IsMIDIDestinationConnected(destination));
    EXPECT_TRUE(log.Has(kMIDIInputDeviceDisconnected, int(source)));
    EXPECT_TRUE(log.Has(kMIDIOutputDeviceDisconnected, int(destination)));
    EXPECT_TRUE(log.Has(kDisconnectedMode, 1));
}

// An effects unit beside the controller is no controller mode of its own: unplugging it tells that the
// unit went, and the controller stays the connected one.
TEST_F(MIDIManagerTest, UnpluggingAnEffectsUnitLeavesTheControllerConnected)
{
    MessageLog log({kChangeModeRequest, kDisconnectedMode, kVFXHardwareConnected});
    layer->Open();
    ports->AddSource("MixTrack Pro II", 0x004B);
    ports->AddDestination("MixTrack Pro II", 0x004B);
    const uint32_t unitSource = ports->AddSource("VFX-1");
    const uint32_t unitDestination = ports->AddDestination("VFX-1");
    AwaitSetupChange();
    DeliverQueuedMessages();
    ASSERT_EQ(manager->GetInputCount(), 2);
    EXPECT_TRUE(log.Has(kChangeModeRequest, kMixTrackProMK2Mode));
    EXPECT_TRUE(log.Has(kVFXHardwareConnected, 1));

    ports->RemoveEndpoint(unitSource);
    ports->RemoveEndpoint(unitDestination);
    AwaitSetupChange();
    DeliverQueuedMessages();
    EXPECT_EQ(manager->GetInputCount(), 1);
    EXPECT_TRUE(log.Has(kVFXHardwareConnected, 0));
    for (const auto& [message, value] : log.got)
        EXPECT_NE(message, kDisconnectedMode) << "value " << value;
}

// Models plugged in and out of one running program, one after another, the next one plugged right
// after the last one left (in the same listing) or after a listing without any: each plays deck A
// with its own play button while it is there.
TEST_F(MIDIManagerTest, ModelsPluggedInTurnEachPlayDeckA)
{
    MessageLog log({kChangeModeRequest});
    FakeTransport transport;
    layer->Open();
    struct Model {
        const char* name;
        int productId;
        std::vector<uint8_t> play;
        bool sameListing;  // plugged in the listing in which the one before left
    } const models[] = {
        {"PIONEER DDJ-SB", 0x0190, {0x90, 0x0B, 0x7F}, false},
        {"BeatMix4", 0x7270, {0x91, 0x24, 0x7F}, false},
        {"MC6000MK2", 0x5021, {0x90, 0x43, 0x7F}, true},
        {"Terminal Mix 2", 0x629C, {0x90, 0x25, 0x7F}, false},
        {"TYPHOON DJ-Controller", 0x0121, {0x90, 0x32, 0x7F}, true},
    };
    uint32_t source = 0, destination = 0;
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        if (source != 0) {
            ports->RemoveEndpoint(source);
            ports->RemoveEndpoint(destination);
            if (!m.sameListing) {
                AwaitSetupChange();
                ASSERT_EQ(manager->GetInputCount(), 0);
            }
        }
        source = ports->AddSource(m.name, m.productId);
        destination = ports->AddDestination(m.name, m.productId);
        AwaitSetupChange();
        ASSERT_EQ(manager->GetInputCount(), 1);
        ASSERT_EQ(manager->GetOutputCount(), 1);
        const bool was = transport.playing.load();
        ASSERT_TRUE(ports->Feed(source, m.play));
        std::vector<uint8_t> release = m.play;
        release[2] = 0;
        ASSERT_TRUE(ports->Feed(source, release));
        EXPECT_TRUE(WaitFor([&] { return transport.playing.load() != was; }, [] { DeliverQueuedMessages(); }));
    }
}

// A controller that takes its messages slower than its lamps change (the BeatMix waits 3 ms after each)
// gets each lamp's latest state, not every state it went through: a burst of lamp changes leaves in
// a moment and ends on the last state of each lamp, and the queue stays as long as the lamps are many.
// Beyond its bound, other messages are dropped.
TEST_F(MIDIManagerTest, LampChangesToASlowControllerKeepTheirLatestStateAndTheQueueBounded)
{
    const uint32_t source = ports->AddSource("BeatMix4", 0x7270);
    const uint32_t destination = ports->AddDestination("BeatMix4", 0x7270);
    layer->Rescan();  // connected; nothing is sent yet
    ASSERT_TRUE(layer->IsMIDIDestinationConnected(destination));
    ASSERT_TRUE(ports->IsConnected(source));

    MIDIPacketRecord sysex;
    const uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    sysex.Append(bytes, 3);
    const MIDIPacketRecord* one[] = {&sysex};
    for (size_t i = 0; i < kMaxQueuedMessages + 100; ++i)
        layer->SendMIDIMessages(int(destination), one, 1);
    EXPECT_EQ(layer->GetSendCounts().dropped, 100);

    layer->Open();
    ASSERT_TRUE(layer->WaitUntilSent(kDeadlineMs));
    SetConnectedControllerByMessage(kReloopBeatMix4Mode);
    ASSERT_EQ(GetConnectedControllerInfo()->sendPauseMs, 3);
    const size_t before = ports->Sent(destination).size();
    constexpr int kChanges = 20000, kLamps = 8;
    for (int i = 0; i < kChanges; ++i) {
        MIDIPacketRecord lamp;
        const uint8_t message[] = {0x91, uint8_t(0x20 + i % kLamps), uint8_t(i % 3 == 0 ? 0x7F : 0)};
        lamp.Append(message, 3);
        const MIDIPacketRecord* list[] = {&lamp};
        ASSERT_TRUE(layer->SendMIDIMessages(int(destination), list, 1));
    }
    ASSERT_TRUE(layer->WaitUntilSent(kDeadlineMs));
    const Bytes sent = ports->Sent(destination);
    EXPECT_LT(sent.size() - before, size_t(kChanges / 10));
    EXPECT_GT(layer->GetSendCounts().replacedNotes, kChanges / 2);
    for (int lamp = 0; lamp < kLamps; ++lamp) {
        const int last = kChanges - kLamps + lamp;  // the last change of this lamp
        auto it = std::find_if(sent.rbegin(), sent.rend(), [&](const std::vector<uint8_t>& m) {
            return m.size() == 3 && m[0] == 0x91 && m[1] == 0x20 + lamp;
        });
        ASSERT_NE(it, sent.rend()) << lamp;
        EXPECT_EQ((*it)[2], last % 3 == 0 ? 0x7F : 0) << lamp;
    }
    SetConnectedControllerByMessage(kDisconnectedMode);
}

// A controller whose ports were noticed before they could be listed (a JACK client registers its ports
// before it is active) is still found once they are; one whose port refused the first connection is
// connected at a later try. Neither waits for another change of the ports.
TEST_F(MIDIManagerTest, PortsListedLateOrRefusingAtFirstAreStillConnected)
{
    FakeTransport transport;
    layer->Open();
    const uint32_t source = ports->AddSource("MixTrack Pro II", 0x004B);
    ports->SetListed(source, false);
    const uint32_t destination = ports->AddDestination("MixTrack Pro II", 0x004B);
    ports->SetListed(destination, false);
    // The notice is taken while the ports cannot be listed yet.
    ASSERT_TRUE(WaitFor([&] { return !ports->IsChangeNoticePending(); }, [&] { gNow += 100; }));
    EXPECT_EQ(manager->GetInputCount(), 0);
    ports->SetListed(source, true);
    ports->SetListed(destination, true);
    ports->RefuseConnections(source, 1);
    AwaitSetupChange();
    if (manager->GetInputCount() == 0)
        AwaitSetupChange();  // the refused source is tried again
    EXPECT_EQ(manager->GetInputCount(), 1);
    EXPECT_EQ(manager->GetOutputCount(), 1);
    ASSERT_TRUE(ports->Feed(source, {0x90, 59, 127}));
    EXPECT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
}

// A controller outside the table gets its built-in mapping by the preset's own name: the device
// "Twitch" loads "Novation Twitch", so its play button plays deck A without any set-up.
TEST_F(MIDIManagerTest, ATwitchLoadsItsBuiltInMappingByItself)
{
    MessageLog log({kChangeModeRequest});
    FakeTransport transport;
    layer->Open();
    const uint32_t source = ports->AddSource("Twitch");
    ports->AddDestination("Twitch");
    AwaitSetupChange();
    ASSERT_EQ(manager->GetInputCount(), 1);
    EXPECT_TRUE(log.Has(kChangeModeRequest, kNovationTwitchMode));
    ASSERT_TRUE(ports->Feed(source, {0x97, 23, 127}));  // deck A's play button (channel 8)
    EXPECT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
}

// Plugging a controller in or out reports no firmware version: that message belongs to the firmware
// exchanges, and a connection posting it would show a bogus version for the hardware.
TEST_F(MIDIManagerTest, ConnectingAControllerReportsNoFirmwareVersion)
{
    MessageLog log({kFirmwareVersionUInt32, kChangeModeRequest, kDisconnectedMode});
    layer->Open();
    const uint32_t source = ports->AddSource("Terminal Mix 4", 0x102F);
    const uint32_t destination = ports->AddDestination("Terminal Mix 4", 0x102F);
    AwaitSetupChange();
    ASSERT_EQ(manager->GetInputCount(), 1);
    EXPECT_TRUE(log.Has(kChangeModeRequest, kReloopTM4Mode));
    ports->RemoveEndpoint(source);
    ports->RemoveEndpoint(destination);
    AwaitSetupChange();
    DeliverQueuedMessages();
    EXPECT_TRUE(log.Has(kDisconnectedMode, 1));
    for (const auto& [message, value] : log.got)
        EXPECT_NE(message, kFirmwareVersionUInt32) << "value " << value;
}

// A controller whose audio interface could not open is let go; the program goes on watching the
// ports, takes another controller plugged in meanwhile, and takes the first again once it comes back.
TEST_F(MIDIManagerTest, AReleasedControllerComesBackOnlyWhenPluggedInAgain)
{
    const uint32_t source = ports->AddSource("MixTrack Pro II", 0x004B);
    const uint32_t destination = ports->AddDestination("MixTrack Pro II", 0x004B);
    layer->Open();
    ASSERT_EQ(manager->GetInputCount(), 1);
    ASSERT_EQ(manager->GetOutputCount(), 1);

    layer->ReleaseControllers();
    EXPECT_EQ(manager->GetInputCount(), 0);
    EXPECT_EQ(manager->GetOutputCount(), 0);
    layer->Rescan();
    EXPECT_EQ(manager->GetInputCount(), 0) << "a released controller was taken again while still plugged in";
    EXPECT_FALSE(layer->SendMIDIMessages(int(destination), nullptr, 0));

    // Another controller plugged in meanwhile is found by the running receive thread.
    ports->AddSource("N4");
    AwaitSetupChange();
    EXPECT_EQ(manager->GetInputCount(), 1);

    // Unplugged and plugged in again: taken again.
    for (uint32_t id : {source, destination})
        ports->RemoveEndpoint(id);
    AwaitSetupChange();
    ports->AddSource("MixTrack Pro II", 0x004B);
    ports->AddDestination("MixTrack Pro II", 0x004B);
    AwaitSetupChange();
    EXPECT_EQ(manager->GetInputCount(), 2);
    EXPECT_EQ(manager->GetOutputCount(), 1);
}

// Let go while deck A plays, the controller is left dark: its play lamp does not stay lit for a deck the
// program no longer lets it drive (nor do its other lamps).
TEST_F(MIDIManagerTest, AReleasedControllerIsLeftWithItsLightsOff)
{
    FakeTransport transport;
    const uint32_t source = ports->AddSource("MixTrack Pro II", 0x004B);
    const uint32_t destination = ports->AddDestination("MixTrack Pro II", 0x004B);
    layer->Open();
    ASSERT_EQ(manager->GetOutputCount(), 1);
    SentAfterFlush(destination, 5);  // the start-up message and the lamps
    ASSERT_TRUE(ports->Feed(source, {0x90, 59, 127}));
    ASSERT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
    DeliverQueuedMessages();
    gUserIOManager->PublishOutputs();
    const std::vector<uint8_t> lit = {0x90, 59, 0x64};
    ASSERT_EQ(SentAfterFlush(destination, ports->Sent(destination).size() + 1).back(), lit);

    layer->ReleaseControllers();
    // What each lamp was last told.
    std::map<std::pair<int, int>, int> lamps;
    for (const std::vector<uint8_t>& m : ports->Sent(destination))
        if (m.size() == 3 && (m[0] & 0xF0) == 0x90)
            lamps[{m[0], m[1]}] = m[2];
    EXPECT_EQ((lamps[{0x90, 59}]), 0) << "deck A's play lamp stayed lit";
    for (const auto& [lamp, value] : lamps)
        EXPECT_EQ(value, 0) << "lamp " << lamp.first << " " << lamp.second;
}

TEST_F(MIDIManagerTest, StartUpWaitsForTheModelsDelayWithTheLampsSilent)
{
    const uint32_t source = ports->AddSource("BeatMix2");
    const uint32_t destination = ports->AddDestination("BeatMix2");
    layer->Open();
    ASSERT_EQ(manager->GetInputCount(), 1);
    // A lamp that would go out at once if the output were not held back.
    manager->LockOutputs(true);
    manager->FindOutputManager(int(destination))
        ->LoadOutputMappingText(R"(<midi><Output userio_event="kPlay" deck_id="0">
        <On event_type="Note On" channel="1" control="1" value="127"/>
        <Off event_type="Note On" channel="1" control="1" value="0"/></Output></midi>)");
    manager->LockOutputs(false);
    const uint32_t start = gNow;
    for (uint32_t t : {0u, 1000u, 1999u}) {
        gNow = start + t;
        manager->OutputTick(true);
        layer->WaitUntilSent(kDeadlineMs);
        EXPECT_TRUE(ports->Sent(destination).empty()) << t;
    }
    gNow = start + 2000;
    manager->OutputTick(true);
    ASSERT_TRUE(layer->WaitUntilSent(kDeadlineMs));
    Bytes sent = ports->Sent(destination);
    // Eight pad lamps off, then the record's system-exclusive messages (its stray leading 0xF7 dropped),
    // then the lamps: the shipped mapping's and the one loaded here.
    ASSERT_GE(sent.size(), 12u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x91, 0x30, 0x00}));
    EXPECT_EQ(sent[8], (std::vector<uint8_t>{0xF0, 0x0A, 0x00, 0xF7}));
    EXPECT_EQ(sent[10], (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_NE(std::find(sent.begin() + 11, sent.end(), std::vector<uint8_t>{0x90, 1, 0}), sent.end());  // same tick
    (void)source;
}

TEST_F(MIDIManagerTest, SysexInPiecesArrivesWholePerSourceAndOverlongIsDropped)
{
    const uint32_t a = ports->AddSource("MixTrack Pro II");
    const uint32_t b = ports->AddSource("N4");
    layer->Open();
    ASSERT_EQ(manager->GetInputCount(), 2);
    auto capture = [&](const char16_t* name) {
        MIDIPacketRecord record;
        EXPECT_TRUE(WaitFor([&] { return manager->IsSysexCaptured(name); }, [] {}));
        manager->TakeSysexCapture(name, &record);
        return std::vector<uint8_t>(record.data, record.data + record.length);
    };
    manager->ArmSysexCapture(u"MixTrack Pro II", true);
    manager->ArmSysexCapture(u"N4", true);
    // Two sources interleave their pieces; each message is gathered on its own.
    ports->Feed(a, {0xF0, 0x00, 0x01});
    ports->Feed(b, {0xF0, 0x11});
    ports->Feed(a, {0x3F, 0x7F});
    ports->Feed(b, {0x22, 0xF7});
    ports->Feed(a, {0x42, 0xF7});
    EXPECT_EQ(capture(u"MixTrack Pro II"), (std::vector<uint8_t>{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x42, 0xF7}));
    EXPECT_EQ(capture(u"N4"), (std::vector<uint8_t>{0xF0, 0x11, 0x22, 0xF7}));

    // A message longer than a record is dropped whole; the next one arrives.
    manager->ArmSysexCapture(u"MixTrack Pro II", true);
    std::vector<uint8_t> longPiece(400, 0x10);
    longPiece.front() = 0xF0;
    ports->Feed(a, longPiece);
    ports->Feed(a, std::vector<uint8_t>(400, 0x10));
    ports->Feed(a, {0x10, 0xF7});
    ports->Feed(a, {0xF0, 0x55, 0xF7});
    EXPECT_EQ(capture(u"MixTrack Pro II"), (std::vector<uint8_t>{0xF0, 0x55, 0xF7}));
}

TEST_F(MIDIManagerTest, SendingUsesBoundedListsAndLongSysexAlone)
{
    const uint32_t destination = ports->AddDestination("MixTrack Pro II");
    ports->AddSource("MixTrack Pro II");
    layer->Open();
    std::vector<MIDIPacketRecord> records(100);
    for (int i = 0; i < 100; ++i)
        records[i] = Packet({0x90, i, 127});
    MIDIPacketRecord mid, big;
    mid.data[mid.length++] = 0xF0;
    while (mid.length < 199)
        mid.data[mid.length++] = 0x01;
    mid.data[mid.length++] = 0xF7;
    big.data[big.length++] = 0xF0;
    while (big.length < 299)
        big.data[big.length++] = 0x02;
    big.data[big.length++] = 0xF7;
    records.push_back(mid);
    records.push_back(big);
    std::vector<const MIDIPacketRecord*> list;
    for (const MIDIPacketRecord& r : records)
        list.push_back(&r);
    ASSERT_TRUE(layer->SendMIDIMessages(int(destination), list.data(), int(list.size())));
    ASSERT_TRUE(layer->WaitUntilSent(kDeadlineMs));
    const Bytes sent = ports->Sent(destination);
    ASSERT_EQ(sent.size(), 102u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(sent[i], (std::vector<uint8_t>{0x90, uint8_t(i), 127}));
    EXPECT_EQ(sent[100].size(), 200u);
    EXPECT_EQ(sent[101].size(), 300u);
    const CMIDIDeviceLayer::SendCounts counts = layer->GetSendCounts();
    EXPECT_EQ(counts.longSysex, 1);
    EXPECT_LE(counts.largestList, kMIDIPacketListBytes);
    // 85 short messages fill the first list (255 bytes); the other 15 and the 200-byte sysex the second.
    EXPECT_EQ(counts.packetLists, 2);
    // An unconnected destination takes nothing.
    EXPECT_FALSE(layer->SendMIDIMessages(int(destination) + 100, list.data(), 1));
}

TEST_F(MIDIManagerTest, RegistryRules)
{
    MessageLog log({kMIDIOutputDeviceDisconnected});
    // A second input report for one id gives the same manager; a second output report disconnects.
    CMIDIInputManager* first = manager->CreateInputManager(7, u"MixTrack Pro II");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager->CreateInputManager(7, u"MixTrack Pro II"), first);
    EXPECT_EQ(manager->CreateInputManager(8, u"Unknown Thing"), nullptr);
    manager->LockOutputs(true);
    manager->CreateOutputManager(9, u"MixTrack Pro II");
    manager->CreateOutputManager(9, u"MixTrack Pro II");
    manager->LockOutputs(false);
    EXPECT_EQ(manager->GetOutputCount(), 0);
    DeliverQueuedMessages();
    EXPECT_TRUE(log.Has(kMIDIOutputDeviceDisconnected, 9));
    // A packet from a source without a manager is dropped.
    manager->DispatchPacket(1234, Packet({0x90, 1, 1}));
    // After shut-down ticks send nothing.
    manager->LockOutputs(true);
    manager->CreateOutputManager(9, u"MixTrack Pro II");
    const uint8_t lamp[3] = {0x90, 1, 127};
    manager->FindOutputManager(9)->AddOutput(nullptr, 1, lamp, 0, 127, 500, -1, false, nullptr);
    manager->LockOutputs(false);
    manager->Shutdown();
    hooks.sent.clear();
    hooks.ports = nullptr;
    manager->OutputTick(true);
    EXPECT_TRUE(hooks.sent.empty());
}

TEST_F(MIDIManagerTest, LearnSavesThroughTheManagersFirstLearnableInput)
{
    CMIDIInputManager* a = manager->CreateInputManager(1, u"MixTrack Pro II");
    CMIDIInputManager* b = manager->CreateInputManager(2, u"N4");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(manager->CountLearnableInputs(), 2);
    FakeControl* knob = AddControl(u"Knob");
    a->Assign(knob, 0, 0, 0xB, 1, false);
    EXPECT_EQ(hooks.autoSaves, 1);
    EXPECT_TRUE(manager->AutoSave());
    const std::string text = ReadText(PresetFile("AUTO_SAVE"));
    EXPECT_NE(text.find(R"(control="1")"), std::string::npos);
    b->SetLearnable(false);
    a->SetLearnable(false);
    EXPECT_FALSE(manager->SavePreset(u"none"));
    EXPECT_FALSE(std::filesystem::exists(PresetFile("none")));
}

// A double-click assignment (from a preset or a saved mapping) goes when the user removes the widget's
// assignment, and the learned file loses it too.
TEST_F(MIDIManagerTest, RemovingAWidgetsAssignmentTakesItsDoubleClickToo)
{
    CMIDIInputManager* input = manager->CreateInputManager(1, u"MixTrack Pro II");
    ASSERT_NE(input, nullptr);
    FakeControl* button = AddControl(u"Button");
    input->LoadMappingText(
        R"(<midi><Control name="Button" channel="1" event_type="Note On" control="61" control_type="Double Click"/></midi>)");
    ASSERT_TRUE(button->IsAssigned(0));
    ASSERT_TRUE(manager->AutoSave());
    ASSERT_NE(ReadText(PresetFile("AUTO_SAVE")).find(R"(name="Button")"), std::string::npos);

    manager->RemoveAssignment(button, 0);
    EXPECT_FALSE(button->IsAssigned(0));
    EXPECT_EQ(ReadText(PresetFile("AUTO_SAVE")).find(R"(name="Button")"), std::string::npos);
    gNow += 1000;
    input->HandlePacket(Packet({0x90, 61, 127}));
    input->HandlePacket(Packet({0x90, 61, 127}));
    EXPECT_TRUE(button->inputs.empty()) << "the double click drives the widget no more";
}

namespace {

class MIDIRestartTest : public MIDIManagerTest {
protected:
    // The controller plugged in before the program starts.
    CMIDIInputManager* Start()
    {
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        ports = owned.get();
        manager = std::make_unique<CMIDIManager>();
        layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
        hooks.ports = layer.get();
        source = ports->AddSource("MixTrack Pro II", 0x004B);
        ports->AddDestination("MixTrack Pro II", 0x004B);
        layer->Open();
        DeliverQueuedMessages();
        return manager->FindInputManager(int(source));
    }
    // Quits as the program does: the managers go, the widgets stay.
    void Quit()
    {
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        DeliverQueuedMessages();
    }
    // Learns the knob that sends control change `number` on `channel` (two of its messages, then the
    // quiet time).
    void Learn(CMIDIInputManager* input, FakeControl* widget, int channel, int number, uint32_t keys = 0)
    {
        input->ArmLearn(widget, keys);
        ASSERT_TRUE(ports->Feed(source, {uint8_t(0xB0 | channel), uint8_t(number), 20}));
        ASSERT_TRUE(ports->Feed(source, {uint8_t(0xB0 | channel), uint8_t(number), 21}));
        ASSERT_TRUE(WaitFor([&] { return input->GetPriority(gNow) > 0.0f; }, [] {}));
        gNow += kMIDILearnQuietMs;
        input->Run();
        DeliverQueuedMessages();
    }
    // What the widget received after the controller sent `value` on the control.
    std::vector<float> Turn(FakeControl* widget, int channel, int number, int value)
    {
        widget->ClearInputs();
        EXPECT_TRUE(ports->Feed(source, {uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)}));
        WaitFor([&] { return !widget->Inputs().empty(); }, [] { DeliverQueuedMessages(); });
        return widget->Inputs();
    }
    std::string SupportFile(const char* name) const
    {
        std::unique_ptr<char[]> folder(GetSupportFolderPath().ToUTF8());
        return std::string(folder.get()) + "/" + name;
    }

    uint32_t source = 0;
};

}  // namespace

// A learned control still drives its widget after the program quit and started again with the same
// controller; so does a reversed one, and the built-in mapping is there too.
TEST_F(MIDIRestartTest, LearnedAssignmentsComeBackAtTheNextStart)
{
    Quit();
    FakeControl* trim = AddControl(u"Trim Knob A");
    FakeControl* gain = AddControl(u"Gain Knob B");
    CMIDIInputManager* input = Start();
    ASSERT_NE(input, nullptr);
    Learn(input, trim, 2, 21);
    Learn(input, gain, 0, 7);
    manager->ToggleReversed(gain, 0);
    // A 7-bit control writes its data type only where the pair table would read another kind.
    const std::string saved = ReadText(PresetFile("AUTO_SAVE"));
    EXPECT_NE(saved.find(R"(name="Trim Knob A" channel="3" event_type="Control Change" control="21")"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find(R"(name="Gain Knob B" channel="1" event_type="Control Change" data_type="Absolute 7" )"
                         R"(control="7" reversed="true")"),
              std::string::npos)
        << saved;
    Quit();
    trim->SetAssigned(false, 0);
    gain->SetAssigned(false, 0);

    FakeTransport transport;
    input = Start();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(Turn(trim, 2, 21, 127), std::vector<float>{1.0f});
    EXPECT_EQ(Turn(gain, 0, 7, 127), std::vector<float>{0.0f}) << "reversed";
    EXPECT_TRUE(trim->IsAssigned(0));
    ASSERT_TRUE(ports->Feed(source, {0x90, 59, 127}));  // the built-in play button of deck A
    EXPECT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
    EXPECT_EQ(ReadText(PresetFile("AUTO_SAVE")), saved) << "loading wrote nothing";
}

// The mapping file names only "ctrl", "shift", "alt" and "alt+ctrl". A control learned with another
// key held beside ctrl (shift, or Caps Lock left on) drives its widget the same way before and after a
// restart, and letting go of it with ctrl alone (the assignment the overlay shows) removes it for good.
TEST_F(MIDIRestartTest, AControlLearnedWithExtraKeysIsTheSameAfterARestart)
{
    const uint32_t kCapsLock = 0x400;
    Quit();
    FakeControl* trim = AddControl(u"Trim Knob A");
    for (uint32_t keys : {kModControl | kModShift, kModControl | kCapsLock}) {
        SCOPED_TRACE(keys);
        Quit();
        std::filesystem::remove(PresetFile("AUTO_SAVE"));
        trim->ClearAssigned();
        CMIDIInputManager* input = Start();
        ASSERT_NE(input, nullptr);
        Learn(input, trim, 2, 21, keys);
        ASSERT_EQ(Turn(trim, 2, 21, 127), std::vector<float>{1.0f});
        const uint32_t learned = trim->lastModifiers;
        Quit();
        trim->ClearAssigned();

        input = Start();
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(Turn(trim, 2, 21, 127), std::vector<float>{1.0f});
        EXPECT_EQ(trim->lastModifiers, learned) << "the widget is driven as before the restart";

        Learn(input, trim, 2, 21, keys);
        manager->RemoveAssignment(trim, kModControl);
        EXPECT_FALSE(trim->IsAssigned(kModControl));
        EXPECT_EQ(ReadText(PresetFile("AUTO_SAVE")).find("Trim Knob A"), std::string::npos);
        trim->ClearInputs();
        input->HandlePacket(Packet({0xB2, 21, 5}));
        DeliverQueuedMessages();
        EXPECT_TRUE(trim->Inputs().empty()) << "the control drives the widget no more";
    }
}

// A damaged learned mapping: logged, kept aside untouched, the built-in mapping works; the next learn
// writes a fresh file beside it.
TEST_F(MIDIRestartTest, ADamagedLearnedMappingIsKeptAsideAndTheBuiltInOneIsUsed)
{
    Quit();
    const std::string damaged = R"(<midi><Control name="Trim Knob A" channel="3" event_type="Control)";
    std::filesystem::create_directories(std::filesystem::path(PresetFile("AUTO_SAVE")).parent_path());
    std::ofstream(PresetFile("AUTO_SAVE"), std::ios::binary) << damaged;
    FakeControl* trim = AddControl(u"Trim Knob A");
    FakeTransport transport;
    CMIDIInputManager* input = Start();
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(trim->IsAssigned());
    EXPECT_FALSE(std::filesystem::exists(PresetFile("AUTO_SAVE")));
    const std::string aside = PresetFile("AUTO_SAVE") + ".damaged";
    EXPECT_EQ(ReadText(aside), damaged);
    EXPECT_NE(ReadText(SupportFile("MIDI.log")).find("AUTO_SAVE.xml cannot be read; the built-in mapping is used"),
              std::string::npos)
        << ReadText(SupportFile("MIDI.log"));
    ASSERT_TRUE(ports->Feed(source, {0x90, 59, 127}));
    EXPECT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));

    Learn(input, trim, 2, 21);
    EXPECT_TRUE(trim->IsAssigned(0)) << hooks.autoSaves;
    EXPECT_NE(ReadText(PresetFile("AUTO_SAVE")).find(R"(name="Trim Knob A")"), std::string::npos);
    EXPECT_EQ(ReadText(aside), damaged);
    // A second damaged file does not replace the first one kept.
    Quit();
    std::ofstream(PresetFile("AUTO_SAVE"), std::ios::binary | std::ios::trunc) << "garbage";
    Start();
    EXPECT_EQ(ReadText(aside), damaged);
    EXPECT_EQ(ReadText(PresetFile("AUTO_SAVE") + " (2).damaged"), "garbage");
}
