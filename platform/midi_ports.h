#pragma once
// The program's MIDI ports: the system's MIDI sources and destinations by name, connecting to them,
// the bytes received from connected sources, and sending to connected destinations. Two back ends
// stand behind one interface: the system's (RtMidi over the ALSA sequencer, or JACK MIDI while a JACK
// server runs, all of our JACK ports on one client that exists only while a port is open) and an
// in-process loopback whose endpoints a test adds, feeds and reads.
//
// The caller pulls: it lists the endpoints when it wants to see what changed (hot-plug is a new or a
// missing endpoint in the next list), and takes received bytes with WaitForInput on its own thread.
// Nothing here calls back into the caller.
//
// Endpoint names. Under the ALSA sequencer a USB controller is a client named after the device's
// short name (the card name, e.g. "MixTrack Pro II") with ports such as "MixTrack Pro II MIDI 1"; under
// JACK a port is "client:port". An endpoint's name is its client name; its port name (without ALSA's
// trailing "client:port" numbers) is kept beside it, so a port named like a controller also matches.
// The USB product id is the one of the ALSA card with the client's name (0 when none is known).
//
// Thread: every operation is safe from any thread; WaitForInput is meant for one receiving thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

namespace platform {

struct MIDIEndpoint {
    uint32_t id = 0;          // stable while the endpoint exists; never 0
    std::string name;         // the client name
    std::string portName;     // the port's own name
    int usbProductId = 0;     // 0: unknown
    int devicePortCount = 1;  // the ports of the same direction its client (the device) has
};

// The name of an endpoint: its port's name, with the device's (client's) name put in front, separated
// by one blank, when that differs ("MixTrack Pro II MixTrack Pro II MIDI 1"); a name equal to the
// device's is given once. Preferring the device name, a device with fewer than two ports is named by
// its device name alone. An endpoint without a device name is named by its port's name.
std::string GetMIDIEndpointName(const MIDIEndpoint& endpoint, bool preferDeviceName);

// Bytes one source delivered at once: one or more whole messages, or a piece of a system-exclusive
// message.
struct MIDIInputBytes {
    uint32_t sourceId = 0;
    uint32_t timeMs = 0;
    std::vector<uint8_t> bytes;
};

class CMIDIPorts {
public:
    virtual ~CMIDIPorts() = default;
    // "ALSA", "JACK" or "loopback".
    virtual const char* GetTransportName() const = 0;
    virtual std::vector<MIDIEndpoint> ListSources() = 0;
    virtual std::vector<MIDIEndpoint> ListDestinations() = 0;
    // Returns: false when the endpoint is gone or cannot be opened.
    virtual bool ConnectSource(uint32_t id) = 0;
    virtual void DisconnectSource(uint32_t id) = 0;
    virtual bool ConnectDestination(uint32_t id) = 0;
    virtual void DisconnectDestination(uint32_t id) = 0;
    // Sends one whole message. Returns: false when the destination is not connected.
    virtual bool Send(uint32_t destinationId, const uint8_t* bytes, size_t length) = 0;
    // Waits up to `timeoutMs` for received bytes. Returns: true with `out` filled; false at the
    // time-out, or at once after InterruptWait.
    virtual bool WaitForInput(MIDIInputBytes* out, int timeoutMs) = 0;
    // Ends the WaitForInput that waits now, or else the next one, without bytes (a receiver stopping).
    virtual void InterruptWait() = 0;
    // Diagnostics gathered since the last call (the caller logs them), one per line.
    virtual std::vector<std::string> TakeDiagnostics() = 0;
    // Whether endpoints may have come, gone or been renamed since the last call (true at the first
    // call), so that a caller lists them only then. A back end that the system tells nothing answers
    // true every time.
    virtual bool TakeEndpointsChanged() = 0;
};

// The system's ports for a client named `clientName`: JACK MIDI when a JACK server answers, else the
// ALSA sequencer. Returns: null when neither can be opened (no MIDI in this run).
std::unique_ptr<CMIDIPorts> OpenSystemMIDIPorts(const char* clientName);

// The received-bytes queue both back ends share, bounded in deliveries and in bytes: the oldest
// deliveries are dropped when a receiver stops taking them, and a delivery larger than the whole
// bound is dropped at once.
class CMIDIInputQueue {
public:
    static constexpr size_t kCapacity = 4096;
    static constexpr size_t kByteCapacity = 1 << 20;

    void Push(MIDIInputBytes bytes);
    bool Wait(MIDIInputBytes* out, int timeoutMs);
    // The waiting Wait, or else the next one that finds the queue empty, returns false at once.
    void Interrupt();
    size_t GetQueuedBytes();

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<MIDIInputBytes> m_queue;
    size_t m_bytes = 0;
    bool m_interrupted = false;
};

// In-process ports for tests. The test plays the controllers: it adds and removes endpoints, feeds
// bytes as a source (one call is one delivery, so a sysex may come in pieces), and reads what the
// program sent to a destination.
class CLoopbackMIDIPorts : public CMIDIPorts {
public:
    const char* GetTransportName() const override { return "loopback"; }
    std::vector<MIDIEndpoint> ListSources() override;
    std::vector<MIDIEndpoint> ListDestinations() override;
    bool ConnectSource(uint32_t id) override;
    void DisconnectSource(uint32_t id) override;
    bool ConnectDestination(uint32_t id) override;
    void DisconnectDestination(uint32_t id) override;
    bool Send(uint32_t destinationId, const uint8_t* bytes, size_t length) override;
    bool WaitForInput(MIDIInputBytes* out, int timeoutMs) override;
    void InterruptWait() override { m_input.Interrupt(); }
    std::vector<std::string> TakeDiagnostics() override { return {}; }
    bool TakeEndpointsChanged() override { return m_endpointsChanged.exchange(false); }

    // Test side. Returns: the new endpoint's id.
    uint32_t AddSource(const std::string& name, int usbProductId = 0);
    uint32_t AddDestination(const std::string& name, int usbProductId = 0);
    void RemoveEndpoint(uint32_t id);
    // Shows or hides an endpoint in the lists without a notice of change, as a JACK client's port that
    // is registered (and noticed) before its client is active and so only listed later.
    void SetListed(uint32_t id, bool listed);
    // The next `count` attempts to connect the endpoint fail.
    void RefuseConnections(uint32_t id, int count);
    // Whether a change of the endpoints is noticed but not yet taken (TakeEndpointsChanged).
    bool IsChangeNoticePending() const { return m_endpointsChanged.load(); }
    // Delivers `bytes` from source `id`. Returns: false when the program has not connected it.
    bool Feed(uint32_t id, std::vector<uint8_t> bytes, uint32_t timeMs = 0);
    // Every message sent to destination `id` so far, in order (kept after a disconnect).
    std::vector<std::vector<uint8_t>> Sent(uint32_t id);
    bool IsConnected(uint32_t id);
    // Waits until `predicate` holds for the messages sent to `id`, or `timeoutMs` passes.
    template <typename Predicate>
    bool WaitForSent(uint32_t id, int timeoutMs, Predicate predicate);

private:
    struct Endpoint {
        MIDIEndpoint info;
        bool source = false;
        bool connected = false;
        bool listed = true;
        int refusals = 0;
        std::vector<std::vector<uint8_t>> sent;
    };
    std::vector<MIDIEndpoint> List(bool sources);
    uint32_t Add(const std::string& name, int usbProductId, bool source);

    std::mutex m_lock;
    std::condition_variable m_sentChanged;
    std::map<uint32_t, Endpoint> m_endpoints;
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> m_gone;  // what removed destinations received
    uint32_t m_nextId = 1;
    std::atomic<bool> m_endpointsChanged{true};
    CMIDIInputQueue m_input;
};

template <typename Predicate>
bool CLoopbackMIDIPorts::WaitForSent(uint32_t id, int timeoutMs, Predicate predicate)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_sentChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_endpoints.find(id);
        const auto& sent = it != m_endpoints.end() ? it->second.sent : m_gone[id];
        return predicate(sent);
    });
}

}  // namespace platform
