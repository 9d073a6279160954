#include "platform/midi_ports.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <rtmidi/RtMidi.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/alsa_card_ids.h"
#include "platform/alsa_messages.h"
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
    if (!m_ready.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return !m_queue.empty(); }))
        return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    m_bytes -= out->bytes.size();
    return true;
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

// A JACK MIDI input of our own for one source: every JACK event reaches the queue as it came. (RtMidi's
// JACK input holds back every later event after a system-exclusive message without its 0xF7, until
// some event ends with 0xF7, which leaves a controller unheard; our MIDI layer reads the bytes itself.)
// The process callback copies the events into a ring buffer and wakes a thread of its own, which
// hands them to the queue: nothing on JACK's thread allocates, locks or waits.
class CJackMIDIInput {
public:
    CJackMIDIInput(uint32_t id, CMIDIInputQueue* queue) : m_id(id), m_queue(queue) { sem_init(&m_wake, 0, 0); }
    ~CJackMIDIInput()
    {
        Close();
        sem_destroy(&m_wake);
    }
    CJackMIDIInput(const CJackMIDIInput&) = delete;
    CJackMIDIInput& operator=(const CJackMIDIInput&) = delete;

    // Opens a client named `clientName` with one input port connected to the port `source` (its full
    // name). Returns: false with `*error` set when any step fails (nothing is left open).
    bool Open(const std::string& clientName, const std::string& source, std::string* error)
    {
        m_client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
        if (!m_client) {
            *error = "no JACK client for " + source;
            return false;
        }
        m_ring = jack_ringbuffer_create(kRingBytes);
        m_port = jack_port_register(m_client, (clientName + " in").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!m_ring || !m_port || jack_set_process_callback(m_client, &CJackMIDIInput::Process, this) != 0) {
            *error = "cannot make a JACK MIDI input for " + source;
            Close();
            return false;
        }
        m_running.store(true, std::memory_order_release);
        m_thread = std::thread([this] { Deliver(); });
        if (jack_activate(m_client) != 0 || jack_connect(m_client, source.c_str(), jack_port_name(m_port)) != 0) {
            *error = "cannot connect to the JACK MIDI source " + source;
            Close();
            return false;
        }
        return true;
    }

    void Close()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
            m_client = nullptr;
            m_port = nullptr;
        }
        if (m_running.exchange(false, std::memory_order_acq_rel)) {
            sem_post(&m_wake);
            m_thread.join();
        }
        if (m_ring) {
            jack_ringbuffer_free(m_ring);
            m_ring = nullptr;
        }
    }

private:
    static constexpr size_t kRingBytes = 64 * 1024;

    static int Process(jack_nframes_t frames, void* self)
    {
        auto* input = static_cast<CJackMIDIInput*>(self);
        void* buffer = jack_port_get_buffer(input->m_port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        bool any = false;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            const uint32_t size = uint32_t(event.size);
            // An event that does not fit is dropped whole (the reader is far behind).
            if (jack_ringbuffer_write_space(input->m_ring) < sizeof size + size)
                continue;
            jack_ringbuffer_write(input->m_ring, reinterpret_cast<const char*>(&size), sizeof size);
            jack_ringbuffer_write(input->m_ring, reinterpret_cast<const char*>(event.buffer), size);
            any = true;
        }
        if (any)
            sem_post(&input->m_wake);
        return 0;
    }

    void Deliver()
    {
        while (m_running.load(std::memory_order_acquire)) {
            if (sem_wait(&m_wake) != 0)
                continue;  // a signal: wait again
            uint32_t size = 0;
            while (jack_ringbuffer_read_space(m_ring) >= sizeof size) {
                jack_ringbuffer_read(m_ring, reinterpret_cast<char*>(&size), sizeof size);
                std::vector<uint8_t> bytes(size);
                jack_ringbuffer_read(m_ring, reinterpret_cast<char*>(bytes.data()), size);
                m_queue->Push(MIDIInputBytes{m_id, NowMs(), std::move(bytes)});
            }
        }
    }

    uint32_t m_id;
    CMIDIInputQueue* m_queue;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    jack_ringbuffer_t* m_ring = nullptr;
    sem_t m_wake;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class CRtMidiPorts : public CMIDIPorts {
public:
    CRtMidiPorts(RtMidi::Api api, std::string clientName) : m_api(api), m_clientName(std::move(clientName)) {}

    ~CRtMidiPorts() override
    {
        if (m_jackWatch) {
            jack_deactivate(m_jackWatch);
            jack_client_close(m_jackWatch);
        }
        if (m_alsaWatch)
            snd_seq_close(m_alsaWatch);
    }

    bool Open()
    {
        WatchEndpoints();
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
            auto jack = std::make_unique<CJackMIDIInput>(id, &m_input);
            std::string error;
            if (!jack->Open(m_clientName, name, &error)) {
                NoteLocked(error);
                return false;
            }
            Input input;
            input.jack = std::move(jack);
            m_inputs[id] = std::move(input);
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
        if (input.jack) {
            input.jack->Close();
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
        try {
            it->second->closePort();
        } catch (const RtMidiError&) {
        }
        m_outputs.erase(it);
    }

    bool Send(uint32_t destinationId, const uint8_t* bytes, size_t length) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_outputs.find(destinationId);
        if (it == m_outputs.end())
            return false;
        try {
            it->second->sendMessage(bytes, length);
        } catch (const RtMidiError& e) {
            NoteLocked(e.getMessage());
            return false;
        }
        return true;
    }

    bool WaitForInput(MIDIInputBytes* out, int timeoutMs) override { return m_input.Wait(out, timeoutMs); }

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
        std::unique_ptr<CJackMIDIInput> jack;  // instead of the port, over JACK
    };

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
            m_jackWatch = jack_client_open((m_clientName + " watch").c_str(), JackNoStartServer, nullptr);
            if (!m_jackWatch)
                return;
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
        RtMidi* lister = sources ? static_cast<RtMidi*>(m_sourceLister.get()) : m_destinationLister.get();
        const unsigned count = lister->getPortCount();
        auto& ids = sources ? m_sourceIds : m_destinationIds;
        for (unsigned i = 0; i < count; ++i) {
            const std::string full = lister->getPortName(i);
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
        RtMidi* lister = source ? static_cast<RtMidi*>(m_sourceLister.get()) : m_destinationLister.get();
        const unsigned count = lister->getPortCount();
        for (unsigned i = 0; i < count; ++i)
            if (lister->getPortName(i) == full)
                *index = int(i);
        return full;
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
    jack_client_t* m_jackWatch = nullptr;
    snd_seq_t* m_alsaWatch = nullptr;
    std::atomic<bool> m_endpointsChanged{true};
    std::mutex m_noteLock;
    std::vector<std::string> m_notes;
};

bool JackServerRuns()
{
    QuietAlsaMessages();
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("nuvio-probe", JackNoStartServer, &status);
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
