// A raw 3-byte MIDI packet to its user-input handler, on one core: the input manager's decode (try-lock,
// table lookup, 14-bit pair, relative encoder) and the user-input send that runs the handler, beside a
// plain table lookup with a direct handler call, the floor of any such path. The bus runs on this
// thread as its main thread, so every send reaches the handler at once; every 1024 packets a GUI tick
// (DeliverQueuedMessages) returns the replaced records to the pool, as the running program does.
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/task.h"
#include "midi/midi_input_manager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

struct Bus {
    Bus()
    {
        gTaskList = new CTaskList;
        gMessageDispatcher = new CMessageDispatcher;
        gUserIOManager = new CUserIOManager;
        ReserveUserIORecords(1 << 16);
    }
    ~Bus()
    {
        delete gUserIOManager;
        delete gMessageDispatcher;
        delete gTaskList;
    }
};

class Sink : public CUserIOMessageReceiver {
public:
    Sink() : CUserIOMessageReceiver(0, nullptr) { RegisterUserIOReceiver(kCrossfader, this, -1, kDefaultDecks); }
    ~Sink() override { UnregisterUserIOReceiver(kCrossfader, this, -1, kDefaultDecks); }
    bool Handle(int, UserIO_MessageData* record) override
    {
        sum += record->GetInt();
        return true;
    }
    int64_t sum = 0;
};

const char* const kMapping = R"(<midi>
  <Control channel="1" event_type="Control Change" control="20" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="1" complement_control="33" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="21" data_type="Relative 2's Complement" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Note On" control="60" userio_event="kCrossfader"/>
</midi>)";

MIDIPacketRecord Packet(uint8_t a, uint8_t b, uint8_t c)
{
    MIDIPacketRecord packet;
    packet.data[0] = a;
    packet.data[1] = b;
    packet.data[2] = c;
    packet.length = 3;
    return packet;
}

void BM_PacketToHandler(benchmark::State& state)
{
    Bus bus;
    Sink sink;
    auto manager = std::make_unique<CMIDIInputManager>(1, u"Bench");
    manager->LoadMappingText(kMapping);
    const std::array<MIDIPacketRecord, 4> packets = {Packet(0xB0, 20, 64), Packet(0xB0, 1, 10), Packet(0xB0, 33, 5),
                                                     Packet(0xB0, 21, 1)};
    size_t i = 0;
    for (auto _ : state) {
        manager->HandlePacket(packets[i++ & 3]);
        if ((i & 1023) == 0)
            DeliverQueuedMessages();
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketToHandler);

void BM_NoteToHandler(benchmark::State& state)
{
    Bus bus;
    Sink sink;
    auto manager = std::make_unique<CMIDIInputManager>(1, u"Bench");
    manager->LoadMappingText(kMapping);
    const MIDIPacketRecord packet = Packet(0x90, 60, 100);
    size_t i = 0;
    for (auto _ : state) {
        manager->HandlePacket(packet);
        if ((++i & 1023) == 0)
            DeliverQueuedMessages();
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoteToHandler);

// The floor: the same bytes looked up in a plain [16][128] table of handler numbers and summed.
void BM_PlainTableLookup(benchmark::State& state)
{
    static int table[16][128];
    table[0][20] = 1;
    int64_t sum = 0;
    const std::array<MIDIPacketRecord, 4> packets = {Packet(0xB0, 20, 64), Packet(0xB0, 1, 10), Packet(0xB0, 33, 5),
                                                     Packet(0xB0, 21, 1)};
    size_t i = 0;
    for (auto _ : state) {
        const MIDIPacketRecord& p = packets[i++ & 3];
        if (p.length % 3 == 0 && table[p.data[0] & 15][p.data[1] & 127])
            sum += p.data[2];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTableLookup);

}  // namespace

BENCHMARK_MAIN();
