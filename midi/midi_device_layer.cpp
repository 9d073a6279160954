#include "midi/midi_device_layer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/supported_controllers.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/wide_string.h"
#include "midi/midi_manager.h"

namespace {

constexpr uint32_t kListEveryMs = 100;
// How many listings follow the system's notice that the endpoints changed (2 s of them).
constexpr int kListingsAfterChange = 20;
// How long letting go of the controllers waits for their lights-off messages to leave.
constexpr int kLightsOffWaitMs = 1000;

std::string ToUTF8(const char16_t* text)
{
    std::unique_ptr<char[]> utf8(CWideString(text).ToUTF8());
    return utf8 ? utf8.get() : "";
}

void LogLine(const std::string& line)
{
    const CWideString text(line.c_str());
    AppendLogLine(text.GetString(), u"MIDI.log", true);
}

}  // namespace

// The model name an endpoint connects as: its table row's, else its special model's; null for an
// endpoint that is no controller, or whose row waits for a readiness question or a mode switch.
static const char16_t* ModelOfEndpoint(const platform::MIDIEndpoint& endpoint, bool source)
{
    if (const SupportedControllerInfo* row = CMIDIDeviceLayer::MatchEndpoint(endpoint, source))
        return row->askReady || row->firstConnect ? nullptr : row->modelName;
    const SpecialMIDIModel* model = CMIDIDeviceLayer::MatchSpecialEndpoint(endpoint);
    return model ? model->name : nullptr;
}

// Whether the model connected under `name` is a controller with a mode of its own: a table row, or a
// special model that announces its mode (not an effects unit beside the controller).
static bool HasControllerMode(const char16_t* name)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        if (name && std::u16string_view(row.modelName) == name)
            return true;
    const SpecialMIDIModel* model = FindSpecialMIDIModel(name);
    return model && model->announce;
}

CMIDIDeviceLayer::CMIDIDeviceLayer(CMIDIManager* manager, std::unique_ptr<platform::CMIDIPorts> ports)
    : m_manager(manager), m_ports(std::move(ports))
{
}

CMIDIDeviceLayer::~CMIDIDeviceLayer() { Close(); }

const SupportedControllerInfo* CMIDIDeviceLayer::MatchEndpoint(const platform::MIDIEndpoint& endpoint, bool source)
{
    if (endpoint.name.empty() && endpoint.portName.empty())
        return nullptr;
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        const std::string wanted = ToUTF8(source ? row.midiSourceName : row.midiDestinationName);
        if (wanted != endpoint.name && wanted != endpoint.portName)
            continue;
        if (endpoint.usbProductId != 0 && endpoint.usbProductId != row.usbProductId)
            continue;
        return &row;
    }
    return nullptr;
}

const SpecialMIDIModel* CMIDIDeviceLayer::MatchSpecialEndpoint(const platform::MIDIEndpoint& endpoint)
{
    if (endpoint.name.empty() && endpoint.portName.empty())
        return nullptr;
    for (const SpecialMIDIModel& model : kSpecialMIDIModels) {
        const std::string wanted = ToUTF8(model.name);
        if (wanted != endpoint.name && wanted != endpoint.portName)
            continue;
        if (endpoint.usbProductId != 0 && model.usbProductId != 0 && endpoint.usbProductId != model.usbProductId)
            continue;
        return &model;
    }
    return nullptr;
}

void CMIDIDeviceLayer::Open()
{
    if (m_running.load() || !m_ports)
        return;
    Rescan();
    m_running.store(true);
    m_receiveThread = std::thread([this] { ReceiveLoop(); });
    m_sendThread = std::thread([this] { SendLoop(); });
    pthread_setname_np(m_receiveThread.native_handle(), "MIDIReceive");
    pthread_setname_np(m_sendThread.native_handle(), "MIDISend");
    CTask::Start();
}

void CMIDIDeviceLayer::Close()
{
    CTask::Stop(false);
    bool wasRunning;
    {
        // Cleared under the lock the send thread holds while it tests the flag before it sleeps: a
        // thread between its test and its sleep would otherwise miss the wake-up and sleep for good.
        std::lock_guard<std::mutex> hold(m_sendLock);
        wasRunning = m_running.exchange(false);
    }
    if (wasRunning) {
        m_sendWake.notify_all();
        m_ports->InterruptWait();
        m_receiveThread.join();
        m_sendThread.join();
    }
    if (!m_ports)
        return;
    std::lock_guard<std::mutex> hold(m_connectLock);
    DisconnectAllLocked();
    m_released.clear();
}

void CMIDIDeviceLayer::DisconnectAllLocked()
{
    for (const auto& [id, row] : m_sources) {
        m_ports->DisconnectSource(id);
        m_manager->RemoveInputManagerById(int(id));
    }
    m_sources.clear();
    m_manager->LockOutputs(true);
    for (const auto& [id, row] : m_destinations) {
        m_manager->RemoveOutputManagerById(int(id));
        std::lock_guard<std::mutex> sendable(m_destinationLock);
        m_sendable.erase(id);
    }
    m_manager->LockOutputs(false);
    for (const auto& [id, row] : m_destinations)
        m_ports->DisconnectDestination(id);
    m_destinations.clear();
}

void CMIDIDeviceLayer::ReleaseControllers()
{
    if (!m_ports)
        return;
    // A lamp left as it was would go on showing a deck playing, a loop on, after the program stopped
    // driving it: the lights go off, and leave before the ports close.
    m_manager->SwitchOffOutputs();
    if (m_running.load(std::memory_order_acquire))
        WaitUntilSent(kLightsOffWaitMs);
    std::lock_guard<std::mutex> hold(m_connectLock);
    for (const auto& [id, row] : m_sources)
        m_released.insert(id);
    for (const auto& [id, row] : m_destinations)
        m_released.insert(id);
    if (!m_sources.empty() || !m_destinations.empty())
        LogLine("MIDI controllers released until they are plugged in again");
    DisconnectAllLocked();
    m_manager->SetModeSwitchSent(false);
}

std::vector<uint32_t> CMIDIDeviceLayer::ListIds()
{
    std::vector<uint32_t> ids;
    for (const platform::MIDIEndpoint& e : m_ports->ListSources())
        ids.push_back(e.id);
    for (const platform::MIDIEndpoint& e : m_ports->ListDestinations())
        ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void CMIDIDeviceLayer::Rescan()
{
    if (!m_ports)
        return;
    m_setupChanged.store(false, std::memory_order_release);
    const std::vector<platform::MIDIEndpoint> sources = m_ports->ListSources();
    const std::vector<platform::MIDIEndpoint> destinations = m_ports->ListDestinations();
    std::set<uint32_t> present;
    for (const auto& e : sources)
        present.insert(e.id);
    for (const auto& e : destinations)
        present.insert(e.id);

    std::unique_lock<std::mutex> hold(m_connectLock);
    m_scannedIds.assign(present.begin(), present.end());
    std::erase_if(m_released, [&](uint32_t id) { return !present.count(id); });
    // Gone first: a controller pulled out and plugged in again comes back under new ids.
    bool removedController = false;
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        m_ports->DisconnectSource(it->first);
        m_manager->RemoveInputManagerById(int(it->first));
        LogLine("MIDI source of " + ToUTF8(it->second) + " removed");
        removedController = removedController || HasControllerMode(it->second);
        it = m_sources.erase(it);
    }
    for (auto it = m_destinations.begin(); it != m_destinations.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        m_manager->LockOutputs(true);
        m_manager->RemoveOutputManagerById(int(it->first));
        {
            std::lock_guard<std::mutex> sendable(m_destinationLock);
            m_sendable.erase(it->first);
        }
        m_manager->LockOutputs(false);
        m_ports->DisconnectDestination(it->first);
        LogLine("MIDI destination of " + ToUTF8(it->second) + " removed");
        removedController = removedController || HasControllerMode(it->second);
        it = m_destinations.erase(it);
    }
    if (removedController) {
        PostAppMessage(kDisconnectedMode, 1, nullptr);
        m_manager->SetModeSwitchSent(false);
    }

    ConnectMIDISources(sources);
    ConnectMIDIDestinations(destinations);
    hold.unlock();
    m_manager->LoadBuiltInMappings();
    LogDiagnostics();
}

void CMIDIDeviceLayer::ConnectMIDISources(const std::vector<platform::MIDIEndpoint>& sources)
{
    if (sources.empty())
        m_manager->ResetDeviceSlots();
    for (const platform::MIDIEndpoint& e : sources) {
        if (m_sources.count(e.id) || m_released.count(e.id))
            continue;
        const char16_t* model = ModelOfEndpoint(e, true);
        if (!model)
            continue;
        if (!m_ports->ConnectSource(e.id)) {
            m_connectFailed.store(true, std::memory_order_release);  // tried again at the next listing
            continue;
        }
        m_sources[e.id] = model;
        m_manager->CreateInputManager(int(e.id), model);
        LogLine("MIDI source \"" + platform::GetMIDIEndpointName(e, false) + "\" connected as " + ToUTF8(model) +
                " over " + m_ports->GetTransportName());
    }
}

void CMIDIDeviceLayer::ConnectMIDIDestinations(const std::vector<platform::MIDIEndpoint>& destinations)
{
    for (const platform::MIDIEndpoint& e : destinations) {
        if (m_destinations.count(e.id) || m_released.count(e.id))
            continue;
        const char16_t* model = ModelOfEndpoint(e, false);
        if (!model)
            continue;
        if (ConnectMIDIDestination(e.id, model))
            LogLine("MIDI destination \"" + platform::GetMIDIEndpointName(e, false) + "\" connected as " +
                    ToUTF8(model));
        else
            m_connectFailed.store(true, std::memory_order_release);
    }
}

bool CMIDIDeviceLayer::ConnectMIDIDestination(uint32_t destination, const char16_t* model)
{
    if (m_destinations.count(destination) || !m_ports->ConnectDestination(destination))
        return false;
    // The MIDI manager's output lock before the destinations' lock.
    m_manager->LockOutputs(true);
    m_destinations[destination] = model;
    {
        std::lock_guard<std::mutex> sendable(m_destinationLock);
        m_sendable.insert(destination);
    }
    m_manager->CreateOutputManager(int(destination), model);
    m_manager->LockOutputs(false);
    return true;
}

bool CMIDIDeviceLayer::IsMIDIDestinationConnected(uint32_t destination)
{
    std::lock_guard<std::mutex> hold(m_destinationLock);
    return m_sendable.count(destination) != 0;
}

float CMIDIDeviceLayer::GetPriority(uint32_t) { return IsSetupChanged() ? 1.0f : 0.0f; }

void CMIDIDeviceLayer::Run() { Rescan(); }

void CMIDIDeviceLayer::LogDiagnostics()
{
    for (const std::string& line : m_ports->TakeDiagnostics())
        LogLine(line);
}

// ---- Receiving

void CMIDIDeviceLayer::ReceiveLoop()
{
    uint32_t lastList = GetMilliseconds();
    int listingsLeft = 0;
    platform::MIDIInputBytes input;
    while (m_running.load(std::memory_order_acquire)) {
        // Received bytes are handled as they come; without them the thread sleeps until the next
        // listing is due, and wakes no more often than that.
        const uint32_t sinceList = MillisecondsBetween(lastList, GetMilliseconds());
        const int wait = sinceList >= kListEveryMs ? 0 : int(kListEveryMs - sinceList);
        if (m_ports->WaitForInput(&input, wait))
            HandleInput(input);
        const uint32_t now = GetMilliseconds();
        // The endpoints are listed only while the system says they change: listing them costs the
        // MIDI service work for every port, which an idle controller must not cost ten times a second.
        // The system may tell of a port before it can be listed (a JACK client's port is registered
        // before its client is active), so they are listed for a while after every change; and a
        // controller that matched but could not be connected is tried again.
        if (MillisecondsBetween(lastList, now) >= kListEveryMs) {
            lastList = now;
            LogDiagnostics();
            if (m_ports->TakeEndpointsChanged())
                listingsLeft = kListingsAfterChange;
            const bool retry = m_connectFailed.exchange(false, std::memory_order_acq_rel);
            if (!retry && listingsLeft <= 0)
                continue;
            --listingsLeft;
            // Changed since the last rescan: the main thread's task rescans.
            const std::vector<uint32_t> ids = ListIds();
            std::lock_guard<std::mutex> hold(m_connectLock);
            // A released controller that goes away is free to come back, even under the same ids.
            std::erase_if(m_released, [&](uint32_t id) { return !std::binary_search(ids.begin(), ids.end(), id); });
            if (retry || ids != m_scannedIds)
                m_setupChanged.store(true, std::memory_order_release);
        }
    }
}

void CMIDIDeviceLayer::HandleInput(const platform::MIDIInputBytes& input)
{
    m_manager->ReceiveBytes(int(input.sourceId), input.bytes.data(), input.bytes.size(), input.timeMs);
}

// ---- Sending

bool CMIDIDeviceLayer::SendMIDIMessages(int deviceId, const MIDIPacketRecord* const* packets, int count)
{
    if (!IsMIDIDestinationConnected(uint32_t(deviceId)))
        return false;
    {
        std::lock_guard<std::mutex> hold(m_sendLock);
        for (int i = 0; i < count; ++i) {
            if (!packets[i] || packets[i]->length == 0)
                continue;
            const uint8_t* data = packets[i]->data;
            const uint32_t length = packets[i]->length;
            const bool note = length == 3 && (data[0] & 0xE0) == 0x80;
            if (note) {
                const uint64_t key = (uint64_t(uint32_t(deviceId)) << 16) | (uint64_t(data[0] & 0x0F) << 8) | data[1];
                auto [it, added] = m_queuedNotes.try_emplace(key, m_sendQueue.size());
                if (!added) {
                    m_sendQueue[it->second].bytes.assign(data, data + length);
                    ++m_counts.replacedNotes;
                    continue;
                }
            } else if (m_sendQueue.size() >= kMaxQueuedMessages) {
                ++m_counts.dropped;
                continue;
            }
            m_sendQueue.push_back(Outgoing{uint32_t(deviceId), std::vector<uint8_t>(data, data + length)});
        }
    }
    m_sendWake.notify_one();
    return true;
}

bool CMIDIDeviceLayer::WaitPause(int ms)
{
    std::unique_lock<std::mutex> hold(m_sendLock);
    return !m_sendWake.wait_for(hold, std::chrono::milliseconds(ms),
                                [&] { return !m_running.load(std::memory_order_acquire); });
}

void CMIDIDeviceLayer::SendList(uint32_t destination, const std::vector<std::vector<uint8_t>>& list)
{
    const SupportedControllerInfo* connected = GetConnectedControllerInfo();
    const int pause = connected ? connected->sendPauseMs : 0;
    for (const std::vector<uint8_t>& message : list) {
        m_ports->Send(destination, message.data(), message.size());
        if (pause > 0)
            WaitPause(pause);
    }
}

void CMIDIDeviceLayer::SendLoop()
{
    for (;;) {
        std::vector<Outgoing> batch;
        {
            std::unique_lock<std::mutex> hold(m_sendLock);
            m_sending = false;
            m_sendIdle.notify_all();
            m_sendWake.wait(hold, [&] { return !m_sendQueue.empty() || !m_running.load(std::memory_order_acquire); });
            if (m_sendQueue.empty())
                return;  // stopping, with everything sent
            m_sending = true;
            batch.assign(std::make_move_iterator(m_sendQueue.begin()), std::make_move_iterator(m_sendQueue.end()));
            m_sendQueue.clear();
            m_queuedNotes.clear();
        }
        // Lists of at most 256 bytes per destination, in queue order; a longer system-exclusive message
        // leaves on its own after the list gathered ahead of it.
        std::vector<std::vector<uint8_t>> list;
        uint32_t listBytes = 0;
        uint32_t listDestination = 0;
        auto flushList = [&] {
            if (list.empty())
                return;
            SendList(listDestination, list);
            {
                std::lock_guard<std::mutex> hold(m_sendLock);
                ++m_counts.packetLists;
                m_counts.largestList = std::max(m_counts.largestList, listBytes);
            }
            list.clear();
            listBytes = 0;
        };
        for (Outgoing& out : batch) {
            if (!list.empty() && out.destination != listDestination)
                flushList();
            if (out.bytes.size() > kMIDIPacketListBytes) {
                flushList();
                SendList(out.destination, {out.bytes});
                std::lock_guard<std::mutex> hold(m_sendLock);
                ++m_counts.longSysex;
                continue;
            }
            if (listBytes + out.bytes.size() > kMIDIPacketListBytes)
                flushList();
            listDestination = out.destination;
            listBytes += uint32_t(out.bytes.size());
            list.push_back(std::move(out.bytes));
        }
        flushList();
    }
}

bool CMIDIDeviceLayer::WaitUntilSent(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_sendLock);
    return m_sendIdle.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_sendQueue.empty() && !m_sending; });
}

CMIDIDeviceLayer::SendCounts CMIDIDeviceLayer::GetSendCounts()
{
    std::lock_guard<std::mutex> hold(m_sendLock);
    return m_counts;
}
