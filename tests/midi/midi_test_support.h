#pragma once
// The MIDI layer's test fixture: the bus singletons, a hand-driven millisecond clock, a temporary home
// (so presets land in its support folder), a layout manager that knows the test's widgets by name, one
// fake MIDI hooks object that records the packets sent, a capture of user-input messages, and a
// learnable widget that records what MIDI did to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/user_output.h"
#include "bus/userio_manager.h"
#include "foundation/clock.h"
#include "foundation/support_folder.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/midi_message_record.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_hooks.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_mapping_document.h"
#include "midi/midi_packet.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/patience.h"
#include "tests/support/temp_folder.h"

namespace miditest {

// Runs `step` until `done` answers true; false when the test's patience runs out first.
template <typename Done, typename Step>
bool WaitFor(Done done, Step step)
{
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        step();
        std::this_thread::yield();
    }
    return true;
}

inline std::atomic<uint32_t> gNow{100000};
inline uint32_t FakeClock() { return gNow.load(); }

class FakeMIDIHooks : public CMIDIHooks {
public:
    int platterType = -1;
    bool linked = true;
    std::vector<std::vector<uint8_t>> sent;  // one entry per packet
    // Runs when a mapping is being written (the writer asks for the platter type first).
    std::function<void()> whileSaving;

    void SetPlatterType(int type) override { platterType = type; }
    int GetPlatterType() override
    {
        if (whileSaving)
            whileSaving();
        return platterType;
    }
    // With ports set, packets go out through them (the application's route); otherwise they are kept.
    CMIDIDeviceLayer* ports = nullptr;
    bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count) override
    {
        if (ports)
            return ports->SendMIDIMessages(deviceId, packets, count);
        if (!linked)
            return false;
        for (int i = 0; i < count; ++i)
            sent.emplace_back(packets[i]->data, packets[i]->data + packets[i]->length);
        return true;
    }
    // Messages that reached a mapped control.
    std::atomic<int> inputs{0};
    void OnControllerInput() override { ++inputs; }
    // Dropout reports of controllers.
    std::atomic<int> dropouts{0};
    void OnControllerDropout() override { ++dropouts; }
    // Stands in for the MIDI manager, which saves through the first learnable manager.
    int autoSaves = 0;
    void AutoSaveMapping(CMIDIInputManager* changed) override
    {
        ++autoSaves;
        changed->AutoSave();
    }
};

// What one user-input message carried.
struct Received {
    int event;
    int deck;
    int value;
    int divisor;
    bool absolute;
    bool operator==(const Received&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Received& r)
{
    return out << "{event " << r.event << " deck " << r.deck << " value " << r.value << "/" << r.divisor
               << (r.absolute ? " absolute" : "") << "}";
}

class UserIOCapture : public CUserIOMessageReceiver {
public:
    explicit UserIOCapture(std::initializer_list<int> events) : CUserIOMessageReceiver(kDefaultDecks, nullptr)
    {
        for (int event : events) {
            m_events.push_back(event);
            RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
        }
    }
    ~UserIOCapture() override
    {
        for (int event : m_events)
            UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        received.push_back({event, record->deck, record->GetInt(), record->GetDivisor(), record->absolute});
        return true;
    }
    std::vector<Received> received;

private:
    std::vector<int> m_events;
};

// A learnable widget that records its MIDI input.
class FakeControl : public CGUIMIDIAssignableControl {
public:
    explicit FakeControl(const char16_t* name) { SetName(name); }
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override
    {
        std::lock_guard<std::mutex> hold(m_inputLock);
        inputs.push_back(value);
        lastModifiers = modifiers;
        if (message)
            lastMessage = *message;
    }
    void MIDIStep(int32_t direction, uint32_t steps) override
    {
        this->steps.push_back(direction ? -int(steps) : int(steps));
    }
    // For tests whose MIDI arrives on the device layer's thread while they wait on the main thread.
    std::vector<float> Inputs() const
    {
        std::lock_guard<std::mutex> hold(m_inputLock);
        return inputs;
    }
    void ClearInputs()
    {
        std::lock_guard<std::mutex> hold(m_inputLock);
        inputs.clear();
    }
    std::vector<float> inputs;
    std::vector<int> steps;
    uint32_t lastModifiers = 0;
    MIDIMessageRecord lastMessage;

private:
    mutable std::mutex m_inputLock;
};

inline MIDIPacketRecord Packet(std::initializer_list<int> bytes)
{
    MIDIPacketRecord packet;
    for (int byte : bytes)
        packet.data[packet.length++] = uint8_t(byte);
    return packet;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether xmllint finds the file well-formed.
inline bool XmlLintAccepts(const std::string& path)
{
    const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Deck A's transport as far as the lamp test needs it: kPlayPause toggles, kPlay publishes the state.
class FakeTransport : public CUserIOMessageReceiver, public CUserOutputController {
public:
    FakeTransport() : CUserIOMessageReceiver(kDefaultDecks, nullptr), CUserOutputController(kDefaultDecks, nullptr)
    {
        RegisterUserIOReceiver(kPlayPause, this, -1, kDefaultDecks);
        RegisterUserOutputController(kPlay, this, 0, kDefaultDecks);
    }
    ~FakeTransport() override
    {
        UnregisterUserOutputController(kPlay, this, 0, kDefaultDecks);
        UnregisterUserIOReceiver(kPlayPause, this, -1, kDefaultDecks);
    }
    bool Handle(int, UserIO_MessageData* record) override
    {
        if (record->deck == 0 && record->GetInt() != 0)
            playing = !playing;
        return true;
    }
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, playing ? 1 : 0, property);
    }
    std::atomic<bool> playing{false};
};

// The MIDI set-up page's firmware row: the status text and the update button, known to the layout by name.
struct FirmwareRow {
    explicit FirmwareRow(CGUILayoutManager& layout)
    {
        status.SetName(u"Firmware Status");
        button.SetName(u"Firmware Update Button");
        layout.RegisterElement(&status);
        layout.RegisterElement(&button);
    }
    CGUIMessageBox status{u""};
    CGUIButton button;
};

class MIDITest : public testing::Test {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        InitSupportFolder();
        nuvio_test::CreateBusSingletons();
        SetMillisecondSource(&FakeClock);
        gNow = 100000;
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 1024, 700));
        gLayoutManager = layout.get();
        SetMIDIHooks(&hooks);
    }
    void TearDown() override
    {
        SetMIDIHooks(nullptr);
        gLayoutManager = nullptr;
        controls.clear();
        layout.reset();
        SetMillisecondSource(nullptr);
        nuvio_test::DeleteBusSingletons();
    }
    FakeControl* AddControl(const char16_t* name)
    {
        controls.push_back(std::make_unique<FakeControl>(name));
        layout->RegisterElement(controls.back().get());
        return controls.back().get();
    }
    std::string PresetFile(const char* name) const
    {
        std::unique_ptr<char[]> folder(GetMIDIPresetFolderUTF8());
        return std::string(folder.get()) + "/" + name + ".xml";
    }
    static char* GetMIDIPresetFolderUTF8() { return GetMIDIPresetFolder().ToUTF8(); }

    TempFolder temp;
    FakeMIDIHooks hooks;
    std::unique_ptr<CGUILayoutManager> layout;
    std::vector<std::unique_ptr<FakeControl>> controls;
};

}  // namespace miditest
