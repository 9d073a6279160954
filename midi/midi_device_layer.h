#pragma once
// CMIDIDeviceLayer: the link between the system's MIDI ports (platform/midi_ports.h) and the MIDI
// manager. It matches sources and destinations against the supported-controller table by endpoint name
// and USB product id (or as one of the special models outside the table), connects the matching ones and has the MIDI manager create their managers,
// removes them when their ports go, joins system-exclusive messages that arrive in pieces (per source)
// and hands every message to CMIDIManager::DispatchPacket, and sends the output managers' messages.
//
// Threads:
// - the receive thread takes what the sources deliver and dispatches it; every 100 ms, for a while after
//   the system said the ports changed (or after a connection failed), it also lists the ports and, when
//   the list changed (a controller plugged in or pulled out), marks the set-up changed;
// - the layer is a main-thread task: while the set-up is marked changed it runs Rescan, which connects
//   and removes (so managers are made and deleted on the main thread, as learn and the widgets expect);
// - the send thread empties the send queue: short messages in lists of at most 256 bytes, a longer
//   system-exclusive message on its own, and the connected model's send pause between messages, waited
//   on this thread with no lock held. SendMIDIMessages only queues, so the housekeeping thread's flush
//   (which holds the MIDI manager's output lock) never waits for a device.

#include "foundation/task.h"
#include "midi/midi_packet.h"
#include "platform/midi_ports.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

class CMIDIManager;
struct SpecialMIDIModel;
struct SupportedControllerInfo;

inline constexpr uint32_t kMIDIPacketListBytes = 256;
inline constexpr size_t kMaxQueuedMessages = 16384;

class CMIDIDeviceLayer : public CTask {
public:
    // `manager` outlives the layer.
    CMIDIDeviceLayer(CMIDIManager* manager, std::unique_ptr<platform::CMIDIPorts> ports);
    // Closes.
    ~CMIDIDeviceLayer() override;

    // Thread: main. Connects what is there, loads the mappings and starts both threads.
    void Open();
    // Thread: main. Sends what is queued, stops both threads, disconnects every port and removes the
    // managers of the controllers it connected.
    void Close();

    // Thread: main. Lets go of every controller connected now (its managers are removed) while the
    // threads run on: the ports it has now stay unconnected until they go away, and ports that appear
    // later connect as usual. Used when a controller's audio interface could not be opened, so that
    // the program does not take the same controller again and again. The controllers' lights go off
    // first: a controller let go shows nothing of the program any more.
    void ReleaseControllers();

    // Thread: main. Connects new sources and destinations, removes the gone ones, then
    // CMIDIManager::LoadBuiltInMappings.
    void Rescan();
    // Whether messages to `destination` are taken (it is connected and not yet gone).
    bool IsMIDIDestinationConnected(uint32_t destination);
    bool IsSetupChanged() const { return m_setupChanged.load(std::memory_order_acquire); }
    float GetPriority(uint32_t now) override;
    void Run() override;

    // Thread: any. Queues `count` messages for destination `deviceId`. A note message replaces one of
    // the same destination, channel and note still waiting (a lamp takes its latest state; the queue of a
    // controller slower than its lamps' changes stays as long as its lamps are many); beyond
    // kMaxQueuedMessages waiting, other messages are dropped (counted). Returns: false when that
    // destination is not connected.
    bool SendMIDIMessages(int deviceId, const MIDIPacketRecord* const* packets, int count);
    // Thread: any. Waits until the send queue is empty and nothing is being sent, or `timeoutMs`.
    bool WaitUntilSent(int timeoutMs);

    // The first row whose source (destination) name equals the endpoint's client or port name and,
    // when the endpoint's USB product id is known, whose product id equals it; null when none.
    static const SupportedControllerInfo* MatchEndpoint(const platform::MIDIEndpoint& endpoint, bool source);
    // The model outside the table whose name equals the endpoint's client or port name and, when both
    // product ids are known, whose product id equals it; null when none.
    static const SpecialMIDIModel* MatchSpecialEndpoint(const platform::MIDIEndpoint& endpoint);

    // Thread: any. What the send thread has done so far.
    struct SendCounts {
        int packetLists = 0;  // lists of short messages (and short system-exclusive messages)
        int longSysex = 0;    // system-exclusive messages longer than one list, sent on their own
        uint32_t largestList = 0;
        int replacedNotes = 0;  // note messages that took the place of an older one still waiting
        int dropped = 0;        // messages dropped because the queue was full
    };
    SendCounts GetSendCounts();
    platform::CMIDIPorts* GetPorts() { return m_ports.get(); }

private:
    struct Outgoing {
        uint32_t destination;
        std::vector<uint8_t> bytes;
    };
    // Thread: main, under m_connectLock. Connect every source (destination) of the list that matches a
    // model and is not connected or released yet, and have the MIDI manager create its manager.
    void ConnectMIDISources(const std::vector<platform::MIDIEndpoint>& sources);
    void ConnectMIDIDestinations(const std::vector<platform::MIDIEndpoint>& destinations);
    // Connects one destination as `model` and creates its output manager. Returns: false when it was
    // connected already or cannot be opened.
    bool ConnectMIDIDestination(uint32_t destination, const char16_t* model);
    void ReceiveLoop();
    void SendLoop();
    void HandleInput(const platform::MIDIInputBytes& input);
    // Sends one list (the queue lock is not held); then waits the send pause of each message.
    void SendList(uint32_t destination, const std::vector<std::vector<uint8_t>>& list);
    bool WaitPause(int ms);
    // The sorted ids of every source and destination now.
    std::vector<uint32_t> ListIds();
    void LogDiagnostics();
    // Thread: main, under m_connectLock. Disconnects every connected port and removes its manager.
    void DisconnectAllLocked();

    CMIDIManager* m_manager;
    std::unique_ptr<platform::CMIDIPorts> m_ports;

    std::mutex m_connectLock;  // the connected endpoints, with the model name of each
    std::map<uint32_t, const char16_t*> m_sources;
    std::map<uint32_t, const char16_t*> m_destinations;
    std::vector<uint32_t> m_scannedIds;  // sorted: what the last rescan saw
    std::set<uint32_t> m_released;       // let go of: not connected again while they are there
    // The destinations that take messages. Its lock is taken after the MIDI manager's output lock
    // (a flush sends while holding that), never before it.
    std::mutex m_destinationLock;
    std::set<uint32_t> m_sendable;
    std::atomic<bool> m_setupChanged{false};
    std::atomic<bool> m_connectFailed{false};  // a matching endpoint could not be connected

    std::mutex m_sendLock;
    std::condition_variable m_sendWake;
    std::condition_variable m_sendIdle;
    std::deque<Outgoing> m_sendQueue;
    // The note messages waiting in m_sendQueue: (destination, channel, note) -> index.
    std::unordered_map<uint64_t, size_t> m_queuedNotes;
    bool m_sending = false;
    SendCounts m_counts;

    std::atomic<bool> m_running{false};
    std::thread m_receiveThread;
    std::thread m_sendThread;
};
