#include "platform/midi_ports.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <pthread.h>
#include <rtmidi/RtMidi.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/alsa_card_ids.h"
#include "platform/alsa_messages.h"
#include "platform/jack_server.h"
#include "platform/usb_devices.h"

namespace platform {

std::string GetMIDIEndpointName(const MIDIEndpoint& endpoint, bool preferDeviceName)
{
    const std::string& device = endpoint.name;
    if (device.empty())
        return endpoint.portName;
    if (preferDeviceName && endpoint.devicePortCount < 2)
        return device;
    if (device == endpoint.portName)
        return device;
    return endpoint.portName.empty() ? device : device + " " + endpoint.portName;
}

namespace {

uint32_t NowMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- Received-bytes queue

void CMIDIInputQueue::Push(MIDIInputBytes bytes)
{
    if (bytes.bytes.size() > kByteCapacity)
        return;  // more than the whole queue may hold: no receiver takes it
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bytes += bytes.bytes.size();
        m_queue.push_back(std::move(bytes));
        while (m_queue.size() > kCapacity || m_bytes > kByteCapacity) {
            m_bytes -= m_queue.front().bytes.size();
            m_queue.pop_front();
        }
    }
    m_ready.notify_one();
}

bool CMIDIInputQueue::Wait(MIDIInputBytes* out, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_ready.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return !m_queue.empty() || m_interrupted; });
    if (m_queue.empty()) {
        m_interrupted = false;
        return false;
    }
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    m_bytes -= out->bytes.size();
    return true;
}

void CMIDIInputQueue::Interrupt()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_interrupted = true;
    }
    m_ready.notify_all();
}

size_t CMIDIInputQueue::GetQueuedBytes()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
}

// ---- Loopback

uint32_t CLoopbackMIDIPorts::Add(const std::string& name, int usbProductId, bool source)
{
    std::lock_guard<std::mutex> hold(m_lock);
    Endpoint e;
    e.info.id = m_nextId++;
    e.info.name = name;
    e.info.portName = name;
    e.info.usbProductId = usbProductId;
    e.source = source;
    const uint32_t id = e.info.id;
    m_endpoints.emplace(id, std::move(e));
    m_endpointsChanged.store(true);
    return id;
}

uint32_t CLoopbackMIDIPorts::AddSource(const std::string& name, int usbProductId)
{
    return Add(name, usbProductId, true);
}

uint32_t CLoopbackMIDIPorts::AddDestination(const std::string& name, int usbProductId)
{
    return Add(name, usbProductId, false);
}

void CLoopbackMIDIPorts::RemoveEndpoint(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    if (it == m_endpoints.end())
        return;
    m_gone[id] = std::move(it->second.sent);
    m_endpoints.erase(it);
    m_endpointsChanged.store(true);
}

std::vector<MIDIEndpoint> CLoopbackMIDIPorts::List(bool sources)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<MIDIEndpoint> list;
    for (const auto& [id, e] : m_endpoints)
        if (e.source == sources && e.listed)
            list.push_back(e.info);
    return list;
}

void CLoopbackMIDIPorts::SetListed(uint32_t id, bool listed)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (auto it = m_endpoints.find(id); it != m_endpoints.end())
        it->second.listed = listed;
}

void CLoopbackMIDIPorts::RefuseConnections(uint32_t id, int count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (auto it = m_endpoints.find(id); it != m_endpoints.end())
        it->second.refusals = count;
}

std::vector<MIDIEndpoint> CLoopbackMIDIPorts::ListSources() { return List(true); }
std::vector<MIDIEndpoint> CLoopbackMIDIPorts::ListDestinations() { return List(false); }

bool CLoopbackMIDIPorts::ConnectSource(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    if (it == m_endpoints.end() || !it->second.source || !it->second.listed)
        return false;
    if (it->second.refusals > 0) {
        --it->second.refusals;
        return false;
    }
    it->second.connected = true;
    return true;
}

void CLoopbackMIDIPorts::DisconnectSource(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    if (it != m_endpoints.end())
        it->second.connected = false;
}

bool CLoopbackMIDIPorts::ConnectDestination(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    if (it == m_endpoints.end() || it->second.source || !it->second.listed)
        return false;
    if (it->second.refusals > 0) {
        --it->second.refusals;
        return false;
    }
    it->second.connected = true;
    return true;
}

void CLoopbackMIDIPorts::DisconnectDestination(uint32_t id) { DisconnectSource(id); }

bool CLoopbackMIDIPorts::Send(uint32_t destinationId, const uint8_t* bytes, size_t length)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_endpoints.find(destinationId);
        if (it == m_endpoints.end() || it->second.source || !it->second.connected)
            return false;
        it->second.sent.emplace_back(bytes, bytes + length);
    }
    m_sentChanged.notify_all();
    return true;
}

bool CLoopbackMIDIPorts::WaitForInput(MIDIInputBytes* out, int timeoutMs) { return m_input.Wait(out, timeoutMs); }

bool CLoopbackMIDIPorts::Feed(uint32_t id, std::vector<uint8_t> bytes, uint32_t timeMs)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_endpoints.find(id);
        if (it == m_endpoints.end() || !it->second.source || !it->second.connected)
            return false;
    }
    m_input.Push(MIDIInputBytes{id, timeMs ? timeMs : NowMs(), std::move(bytes)});
    return true;
}

std::vector<std::vector<uint8_t>> CLoopbackMIDIPorts::Sent(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    return it != m_endpoints.end() ? it->second.sent : m_gone[id];
}

bool CLoopbackMIDIPorts::IsConnected(uint32_t id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_endpoints.find(id);
    return it != m_endpoints.end() && it->second.connected;
}

// ---- RtMidi

namespace {

// "client:port 24:0" (ALSA) or "client:port" (JACK) into the client and the port name.
void SplitPortName(const std::string& full, bool alsa, std::string* client, std::string* port)
{
    std::string text = full;
    if (alsa) {
        // ALSA's names end in " <client>:<port>".
        const size_t space = text.rfind(' ');
        if (space != std::string::npos) {
            const std::string tail = text.substr(space + 1);
            const size_t colon = tail.find(':');
            const bool numbers = colon != std::string::npos && colon > 0 && colon + 1 < tail.size() &&
                                 tail.find_first_not_of("0123456789:") == std::string::npos;
            if (numbers)
                text.resize(space);
        }
    }
    const size_t colon = text.find(':');
    *client = colon == std::string::npos ? text : text.substr(0, colon);
    *port = colon == std::string::npos ? text : text.substr(colon + 1);
}

// Set by JACK when the server a client of ours is on went away (it ended or crashed). JACK calls it on a
// thread of its own; the client is then dead: it is closed without asking the server anything more.
void NoteJackServerGone(jack_status_t, const char*, void* gone)
{
    static_cast<std::atomic<bool>*>(gone)->store(true, std::memory_order_release);
}

// Closes a client of ours. A client whose server went away is only closed: libjack crashes when it is
// asked to deactivate such a client.
void CloseJackClient(jack_client_t* client, const std::atomic<bool>& serverGone)
{
    if (!serverGone.load(std::memory_order_acquire))
        jack_deactivate(client);
    jack_client_close(client);
}

// Every JACK MIDI port of ours on one JACK client, opened with the first connected endpoint and closed
// with the last. JACK wakes each client that processes in every period (hundreds of times a second),
// so a client per port would cost an idle program CPU for each controller plugged in.
//
// Inputs: every JACK event reaches the queue as it came. (RtMidi's JACK input holds back every later
// event after a system-exclusive message without its 0xF7, until some event ends with 0xF7, which
// leaves a controller unheard; our MIDI layer reads the bytes itself.) The process callback copies the
// events into a ring buffer and wakes a thread of its own, which hands them to the queue: nothing on
// JACK's thread allocates, locks or waits. Outputs: messages wait in a ring per port and leave in the
// next period.
class CJackMIDIHub {
public:
    // `serverGone` is set once the server went away: the watching client asks for the server's notice
    // (the server tells every client alike), this one, which processes in every period, does not.
    CJackMIDIHub(CMIDIInputQueue* queue, std::atomic<bool>* serverGone) : m_queue(queue), m_serverGone(serverGone)
    {
        sem_init(&m_wake, 0, 0);
    }
    ~CJackMIDIHub()
    {
        for (Slot& slot : m_slots)
            if (slot.used)
                ReleaseSlot(slot);
        CloseClient();
        sem_destroy(&m_wake);
    }
    CJackMIDIHub(const CJackMIDIHub&) = delete;
    CJackMIDIHub& operator=(const CJackMIDIHub&) = delete;

    // Opens a port of ours connected to the JACK port `other` (its full name): an input from a source,
    // or an output to a destination. Returns: false with `*error` set when any step fails (nothing of
    // it is left open).
    bool Add(uint32_t id, bool output, const std::string& clientName, const std::string& other, std::string* error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Slot* slot = nullptr;
        for (Slot& s : m_slots)
            if (!s.used) {
                slot = &s;
                break;
            }
        if (!slot) {
            *error = "too many JACK MIDI ports for " + other;
            return false;
        }
        if (!OpenClient(clientName)) {
            *error = "no JACK client for " + other;
            return false;
        }
        const std::string portName = (output ? "out " : "in ") + std::to_string(id);
        jack_port_t* port = jack_port_register(m_client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               output ? JackPortIsOutput : JackPortIsInput, 0);
        jack_ringbuffer_t* ring = output ? jack_ringbuffer_create(kRingBytes) : nullptr;
        if (!port || (output && !ring)) {
            if (port)
                jack_port_unregister(m_client, port);
            if (ring)
                jack_ringbuffer_free(ring);
            *error = "cannot make a JACK MIDI port for " + other;
            CloseClientWhenUnused();
            return false;
        }
        slot->used = true;
        slot->id = id;
        slot->output = output;
        slot->ring = ring;
        slot->written = true;  // a new port's buffer is cleared in its first period
        slot->port.store(port, std::memory_order_release);
        const std::string ours = jack_port_name(port);
        const int connected = output ? jack_connect(m_client, ours.c_str(), other.c_str())
                                     : jack_connect(m_client, other.c_str(), ours.c_str());
        if (connected != 0 && connected != EEXIST) {
            ReleaseSlot(*slot);
            CloseClientWhenUnused();
            *error = std::string("cannot connect to the JACK MIDI ") + (output ? "destination " : "source ") + other;
            return false;
        }
        return true;
    }

    void Remove(uint32_t id, bool output)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (Slot& slot : m_slots)
            if (slot.used && slot.id == id && slot.output == output)
                ReleaseSlot(slot);
        CloseClientWhenUnused();
    }

    bool Has(uint32_t id, bool output)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return FindLocked(id, output) != nullptr;
    }

    // Queues one message for the next period. Returns: false when the output is not open, or its
    // queue is full.
    bool Send(uint32_t id, const uint8_t* bytes, size_t length)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Slot* slot = FindLocked(id, true);
        if (!slot || length == 0 || length > kRingBytes / 2)
            return false;
        const uint32_t size = uint32_t(length);
        if (jack_ringbuffer_write_space(slot->ring) < sizeof size + size)
            return false;
        jack_ringbuffer_write(slot->ring, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(slot->ring, reinterpret_cast<const char*>(bytes), size);
        return true;
    }

private:
    static constexpr size_t kRingBytes = 64 * 1024;
    static constexpr int kSlots = 16;

    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};  // read by the process callback
        jack_ringbuffer_t* ring = nullptr;        // an output's messages waiting for the next period
        bool written = false;                     // the output's buffer may hold events (the callback's own)
        uint32_t id = 0;
        bool output = false;
        bool used = false;
    };

    Slot* FindLocked(uint32_t id, bool output)
    {
        for (Slot& slot : m_slots)
            if (slot.used && slot.id == id && slot.output == output)
                return &slot;
        return nullptr;
    }

    bool OpenClient(const std::string& clientName)
    {
        if (m_client)
            return true;
        if (m_serverGone->load(std::memory_order_acquire))
            return false;  // no server to open a client on
        m_client = OpenJackClient(clientName.c_str());
        if (!m_client)
            return false;
        m_inputRing = jack_ringbuffer_create(kRingBytes);
        if (!m_inputRing || jack_set_process_callback(m_client, &CJackMIDIHub::Process, this) != 0 ||
            jack_set_thread_init_callback(m_client, &CJackMIDIHub::NameProcessThread, nullptr) != 0) {
            CloseClient();
            return false;
        }
        m_running.store(true, std::memory_order_release);
        m_thread = std::thread([this] { Deliver(); });
        pthread_setname_np(m_thread.native_handle(), "MIDIHubDeliver");
        if (jack_activate(m_client) != 0) {
            CloseClient();
            return false;
        }
        return true;
    }

    void CloseClientWhenUnused()
    {
        for (const Slot& slot : m_slots)
            if (slot.used)
                return;
        CloseClient();
    }

    void CloseClient()
    {
        if (m_client) {
            CloseJackClient(m_client, *m_serverGone);
            m_client = nullptr;
        }
        if (m_running.exchange(false, std::memory_order_acq_rel)) {
            sem_post(&m_wake);
            m_thread.join();
        }
        if (m_inputRing) {
            jack_ringbuffer_free(m_inputRing);
            m_inputRing = nullptr;
        }
    }

    // The process callback lets go of the port before it is unregistered: it is taken out of the
    // slot, and unregistered once the callback has begun a later period (or after a while, when the
    // server stands still).
    void ReleaseSlot(Slot& slot)
    {
        jack_port_t* port = slot.port.exchange(nullptr, std::memory_order_acq_rel);
        const uint32_t seen = m_periods.load(std::memory_order_acquire);
        for (int waited = 0; waited < 200 && m_periods.load(std::memory_order_acquire) - seen < 2; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (port && m_client && !m_serverGone->load(std::memory_order_acquire))
            jack_port_unregister(m_client, port);
        if (slot.ring)
            jack_ringbuffer_free(slot.ring);
        slot.ring = nullptr;
        slot.used = false;
    }

    // Named threads tell their CPU apart in the system's per-thread figures.
    static void NameProcessThread(void*) { pthread_setname_np(pthread_self(), "JackMIDIHub"); }

    static int Process(jack_nframes_t frames, void* self)
    {
        auto* hub = static_cast<CJackMIDIHub*>(self);
        bool any = false;
        for (Slot& slot : hub->m_slots) {
            jack_port_t* port = slot.port.load(std::memory_order_acquire);
            if (!port)
                continue;
            if (slot.output) {
                // An output's buffer keeps what was written into it until it is cleared: one that was
                // left empty stays so until a message waits.
                if (slot.written || jack_ringbuffer_read_space(slot.ring) > 0)
                    slot.written = Write(slot, jack_port_get_buffer(port, frames));
            } else {
                any = hub->Read(slot.id, jack_port_get_buffer(port, frames)) || any;
            }
        }
        hub->m_periods.fetch_add(1, std::memory_order_acq_rel);
        if (any)
            sem_post(&hub->m_wake);
        return 0;
    }

    // The messages waiting for the output go into its buffer as far as they fit; one that can never fit
    // is dropped. Returns: whether the buffer holds an event.
    static bool Write(Slot& slot, void* buffer)
    {
        jack_midi_clear_buffer(buffer);
        bool first = true, wrote = false;
        uint32_t size = 0;
        while (jack_ringbuffer_read_space(slot.ring) >= sizeof size) {
            jack_ringbuffer_peek(slot.ring, reinterpret_cast<char*>(&size), sizeof size);
            const bool fits = size <= jack_midi_max_event_size(buffer);
            if (!fits && !first)
                break;  // the next period
            jack_ringbuffer_read_advance(slot.ring, sizeof size);
            jack_midi_data_t* out = fits ? jack_midi_event_reserve(buffer, 0, size) : nullptr;
            if (out)
                jack_ringbuffer_read(slot.ring, reinterpret_cast<char*>(out), size);
            else
                jack_ringbuffer_read_advance(slot.ring, size);
            wrote = wrote || out;
            first = false;
        }
        return wrote;
    }

    bool Read(uint32_t id, void* buffer)
    {
        const uint32_t count = jack_midi_get_event_count(buffer);
        bool any = false;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            const uint32_t size = uint32_t(event.size);
            // An event that does not fit is dropped whole (the reader is far behind).
            if (jack_ringbuffer_write_space(m_inputRing) < sizeof id + sizeof size + size)
                continue;
            jack_ringbuffer_write(m_inputRing, reinterpret_cast<const char*>(&id), sizeof id);
            jack_ringbuffer_write(m_inputRing, reinterpret_cast<const char*>(&size), sizeof size);
            jack_ringbuffer_write(m_inputRing, reinterpret_cast<const char*>(event.buffer), size);
            any = true;
        }
        return any;
    }

    void Deliver()
    {
        while (m_running.load(std::memory_order_acquire)) {
            if (sem_wait(&m_wake) != 0)
                continue;  // a signal: wait again
            uint32_t id = 0, size = 0;
            while (jack_ringbuffer_read_space(m_inputRing) >= sizeof id + sizeof size) {
                jack_ringbuffer_read(m_inputRing, reinterpret_cast<char*>(&id), sizeof id);
                jack_ringbuffer_read(m_inputRing, reinterpret_cast<char*>(&size), sizeof size);
                std::vector<uint8_t> bytes(size);
                jack_ringbuffer_read(m_inputRing, reinterpret_cast<char*>(bytes.data()), size);
                m_queue->Push(MIDIInputBytes{id, NowMs(), std::move(bytes)});
            }
        }
    }

    CMIDIInputQueue* m_queue;
    std::atomic<bool>* m_serverGone;
    std::mutex m_lock;  // the slots and the client, for everything but the process callback
    Slot m_slots[kSlots];
    jack_client_t* m_client = nullptr;
    jack_ringbuffer_t* m_inputRing = nullptr;
    std::atomic<uint32_t> m_periods{0};
    sem_t m_wake;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class CRtMidiPorts : public CMIDIPorts {
public:
    CRtMidiPorts(RtMidi::Api api, std::string clientName) : m_api(api), m_clientName(std::move(clientName)) {}

    ~CRtMidiPorts() override
    {
        if (m_jackWatch)
            CloseJackClient(m_jackWatch, m_jackGone);
        if (m_alsaWatch)
            snd_seq_close(m_alsaWatch);
    }

    bool Open()
    {
        WatchEndpoints();
        // Over JACK the watching client lists the ports: RtMidi's listers would be two more clients
        // that JACK wakes in every period.
        if (m_jackWatch)
            return true;
        try {
            m_sourceLister = std::make_unique<RtMidiIn>(m_api, m_clientName);
            m_destinationLister = std::make_unique<RtMidiOut>(m_api, m_clientName);
            m_sourceLister->setErrorCallback(&CRtMidiPorts::OnError, this);
            m_destinationLister->setErrorCallback(&CRtMidiPorts::OnError, this);
        } catch (const RtMidiError& e) {
            Note(e.getMessage());
            return false;
        }
        return true;
    }

    const char* GetTransportName() const override { return m_api == RtMidi::UNIX_JACK ? "JACK" : "ALSA"; }

    std::vector<MIDIEndpoint> ListSources() override { return List(true); }
    std::vector<MIDIEndpoint> ListDestinations() override { return List(false); }

    bool ConnectSource(uint32_t id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_inputs.count(id))
            return true;
        int index = -1;
        const std::string name = FindPort(true, id, &index);
        if (index < 0)
            return false;
        if (m_api == RtMidi::UNIX_JACK) {
            std::string error;
            if (!m_hub.Add(id, false, m_clientName, name, &error)) {
                NoteLocked(error);
                return false;
            }
            m_inputs[id] = Input{};
            return true;
        }
        try {
            auto in = std::make_unique<RtMidiIn>(m_api, m_clientName, 1024);
            in->setErrorCallback(&CRtMidiPorts::OnError, this);
            // Take system-exclusive messages; drop timing clock and active sensing.
            in->ignoreTypes(false, true, true);
            auto context = std::make_unique<InputContext>(InputContext{this, id});
            in->setCallback(&CRtMidiPorts::OnInput, context.get());
            in->openPort(unsigned(index), m_clientName + " in");
            m_inputs[id] = Input{std::move(in), std::move(context)};
        } catch (const RtMidiError& e) {
            NoteLocked("cannot open MIDI source " + name + ": " + e.getMessage());
            return false;
        }
        return true;
    }

    void DisconnectSource(uint32_t id) override
    {
        Input input;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto it = m_inputs.find(id);
            if (it == m_inputs.end())
                return;
            input = std::move(it->second);
            m_inputs.erase(it);
        }
        // Closed outside the lock: closing joins the receive thread.
        if (!input.port) {
            m_hub.Remove(id, false);
            return;
        }
        try {
            input.port->cancelCallback();
            input.port->closePort();
        } catch (const RtMidiError&) {
        }
    }

    bool ConnectDestination(uint32_t id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_outputs.count(id))
            return true;
        int index = -1;
        const std::string name = FindPort(false, id, &index);
        if (index < 0)
            return false;
        if (m_api == RtMidi::UNIX_JACK) {
            std::string error;
            if (!m_hub.Add(id, true, m_clientName, name, &error)) {
                NoteLocked(error);
                return false;
            }
            m_outputs[id] = nullptr;
            return true;
        }
        try {
            auto out = std::make_unique<RtMidiOut>(m_api, m_clientName);
            out->setErrorCallback(&CRtMidiPorts::OnError, this);
            out->openPort(unsigned(index), m_clientName + " out");
            m_outputs[id] = std::move(out);
        } catch (const RtMidiError& e) {
            NoteLocked("cannot open MIDI destination " + name + ": " + e.getMessage());
            return false;
        }
        return true;
    }

    void DisconnectDestination(uint32_t id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_outputs.find(id);
        if (it == m_outputs.end())
            return;
        if (!it->second) {
            m_hub.Remove(id, true);
        } else {
            try {
                it->second->closePort();
            } catch (const RtMidiError&) {
            }
        }
        m_outputs.erase(it);
    }

    bool Send(uint32_t destinationId, const uint8_t* bytes, size_t length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_outputs.find(destinationId);
        if (it == m_outputs.end())
            return false;
        if (!it->second)
            return m_hub.Send(destinationId, bytes, length);
        try {
            it->second->sendMessage(bytes, length);
        } catch (const RtMidiError& e) {
            NoteLocked(e.getMessage());
            return false;
        }
        return true;
    }

    bool WaitForInput(MIDIInputBytes* out, int timeoutMs) override { return m_input.Wait(out, timeoutMs); }
    void InterruptWait() override { m_input.Interrupt(); }

    bool TakeEndpointsChanged() override
    {
        if (m_alsaWatch) {
            // The announcements of clients and ports that came, went or changed, read without waiting.
            while (snd_seq_event_input_pending(m_alsaWatch, 1) > 0) {
                snd_seq_event_t* event = nullptr;
                if (snd_seq_event_input(m_alsaWatch, &event) < 0)
                    break;
                if (event && event->type >= SND_SEQ_EVENT_CLIENT_START && event->type <= SND_SEQ_EVENT_PORT_CHANGE)
                    m_endpointsChanged.store(true);
            }
        }
        if (!m_jackWatch && !m_alsaWatch)
            return true;  // nothing tells us: every call may see a change
        return m_endpointsChanged.exchange(false);
    }

    std::vector<std::string> TakeDiagnostics() override
    {
        std::lock_guard<std::mutex> hold(m_noteLock);
        return std::exchange(m_notes, {});
    }

private:
    struct InputContext {
        CRtMidiPorts* owner;
        uint32_t id;
    };
    struct Input {
        std::unique_ptr<RtMidiIn> port;
        std::unique_ptr<InputContext> context;
    };  // over JACK both are null: the hub holds the port

    static void OnInput(double, std::vector<unsigned char>* message, void* user)
    {
        auto* context = static_cast<InputContext*>(user);
        if (!message || message->empty())
            return;
        context->owner->m_input.Push(MIDIInputBytes{context->id, NowMs(), *message});
    }

    // Asks the system to tell when endpoints come or go: JACK's client and port registrations, or the
    // ALSA sequencer's announcements. Without it (a refusal) the endpoints are listed at every call.
    void WatchEndpoints()
    {
        if (m_api == RtMidi::UNIX_JACK) {
            m_jackWatch = OpenJackClient((m_clientName + " watch").c_str());
            if (!m_jackWatch)
                return;
            jack_on_info_shutdown(m_jackWatch, &CRtMidiPorts::OnJackGone, this);
            if (jack_set_port_registration_callback(m_jackWatch, &CRtMidiPorts::OnJackPort, this) != 0 ||
                jack_set_client_registration_callback(m_jackWatch, &CRtMidiPorts::OnJackClient, this) != 0 ||
                jack_set_port_rename_callback(m_jackWatch, &CRtMidiPorts::OnJackRename, this) != 0 ||
                jack_activate(m_jackWatch) != 0) {
                jack_client_close(m_jackWatch);
                m_jackWatch = nullptr;
            }
            return;
        }
        if (snd_seq_open(&m_alsaWatch, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            m_alsaWatch = nullptr;
            return;
        }
        snd_seq_set_client_name(m_alsaWatch, (m_clientName + " watch").c_str());
        // A port that only we write to: it is no destination others see.
        const int port =
            snd_seq_create_simple_port(m_alsaWatch, "watch", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0 ||
            snd_seq_connect_from(m_alsaWatch, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
            snd_seq_close(m_alsaWatch);
            m_alsaWatch = nullptr;
        }
    }
    // The server went away: every port of it with it, which the next listing shows.
    static void OnJackGone(jack_status_t status, const char* reason, void* self)
    {
        auto* ports = static_cast<CRtMidiPorts*>(self);
        NoteJackServerGone(status, reason, &ports->m_jackGone);
        ports->m_endpointsChanged.store(true);
    }
    static void OnJackPort(jack_port_id_t, int, void* self)
    {
        static_cast<CRtMidiPorts*>(self)->m_endpointsChanged.store(true);
    }
    static void OnJackClient(const char*, int, void* self)
    {
        static_cast<CRtMidiPorts*>(self)->m_endpointsChanged.store(true);
    }
    static void OnJackRename(jack_port_id_t, const char*, const char*, void* self)
    {
        static_cast<CRtMidiPorts*>(self)->m_endpointsChanged.store(true);
    }

    static void OnError(RtMidiError::Type, const std::string& text, void* user)
    {
        static_cast<CRtMidiPorts*>(user)->Note(text);
    }

    void Note(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_noteLock);
        if (m_notes.size() < 100)
            m_notes.push_back(text);
    }
    void NoteLocked(const std::string& text) { Note(text); }

    std::vector<MIDIEndpoint> List(bool sources)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<MIDIEndpoint> list;
        const std::vector<std::string> names = PortNames(sources);
        auto& ids = sources ? m_sourceIds : m_destinationIds;
        for (const std::string& full : names) {
            if (full.empty())
                continue;
            MIDIEndpoint e;
            SplitPortName(full, m_api == RtMidi::LINUX_ALSA, &e.name, &e.portName);
            // Our own ports are not controllers.
            if (e.name.rfind(m_clientName, 0) == 0)
                continue;
            auto found = ids.find(full);
            if (found == ids.end())
                found = ids.emplace(full, m_nextId++).first;
            e.id = found->second;
            e.usbProductId = GetUsbProductIdForCardName(e.name.c_str());
            list.push_back(std::move(e));
        }
        // A client that is no ALSA card may still be named like its USB device.
        std::map<std::string, int> byDeviceName;
        for (MIDIEndpoint& e : list) {
            if (e.usbProductId != 0)
                continue;
            auto known = byDeviceName.find(e.name);
            if (known == byDeviceName.end())
                known = byDeviceName.emplace(e.name, GetUSBProductIdForServiceName(e.name.c_str())).first;
            e.usbProductId = known->second;
        }
        for (MIDIEndpoint& e : list)
            e.devicePortCount = int(std::count_if(list.begin(), list.end(),
                                                  [&](const MIDIEndpoint& other) { return other.name == e.name; }));
        return list;
    }

    // The full name of endpoint `id` and its index in the lister's list now (-1 when gone).
    std::string FindPort(bool source, uint32_t id, int* index)
    {
        const auto& ids = source ? m_sourceIds : m_destinationIds;
        std::string full;
        for (const auto& [name, known] : ids)
            if (known == id)
                full = name;
        *index = -1;
        if (full.empty())
            return full;
        const std::vector<std::string> names = PortNames(source);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == full)
                *index = int(i);
        return full;
    }

    // The full names of the system's MIDI ports of one direction, in the lister's order.
    std::vector<std::string> PortNames(bool sources)
    {
        std::vector<std::string> names;
        if (m_jackWatch) {
            if (m_jackGone.load(std::memory_order_acquire))
                return names;  // the server went away with its ports
            // A source is a port that JACK reads from (an output); a destination one it writes to.
            const char** ports = jack_get_ports(m_jackWatch, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                                sources ? JackPortIsOutput : JackPortIsInput);
            for (size_t i = 0; ports && ports[i]; ++i)
                names.emplace_back(ports[i]);
            if (ports)
                jack_free(ports);
            return names;
        }
        RtMidi* lister = sources ? static_cast<RtMidi*>(m_sourceLister.get()) : m_destinationLister.get();
        if (!lister)
            return names;
        const unsigned count = lister->getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(lister->getPortName(i));
        return names;
    }

    RtMidi::Api m_api;
    std::string m_clientName;
    std::mutex m_lock;  // the listers, the open ports and the id maps
    std::unique_ptr<RtMidiIn> m_sourceLister;
    std::unique_ptr<RtMidiOut> m_destinationLister;
    std::map<std::string, uint32_t> m_sourceIds;
    std::map<std::string, uint32_t> m_destinationIds;
    uint32_t m_nextId = 1;
    std::map<uint32_t, Input> m_inputs;
    std::map<uint32_t, std::unique_ptr<RtMidiOut>> m_outputs;
    CMIDIInputQueue m_input;
    std::atomic<bool> m_jackGone{false};  // the JACK server went away
    CJackMIDIHub m_hub{&m_input, &m_jackGone};
    jack_client_t* m_jackWatch = nullptr;
    snd_seq_t* m_alsaWatch = nullptr;
    std::atomic<bool> m_endpointsChanged{true};
    std::mutex m_noteLock;
    std::vector<std::string> m_notes;
};

bool JackServerRuns()
{
    QuietAlsaMessages();
    jack_client_t* probe = OpenJackClient("nuvio-probe");
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

// Asked before RtMidi, which prints its own failure to stderr.
bool AlsaSequencerOpens()
{
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

}  // namespace

std::unique_ptr<CMIDIPorts> OpenSystemMIDIPorts(const char* clientName)
{
    RtMidi::Api api = RtMidi::LINUX_ALSA;
    if (JackServerRuns())
        api = RtMidi::UNIX_JACK;
    else if (!AlsaSequencerOpens())
        return nullptr;
    auto ports = std::make_unique<CRtMidiPorts>(api, clientName ? clientName : "nuvio");
    if (!ports->Open())
        return nullptr;
    return ports;
}

}  // namespace platform
