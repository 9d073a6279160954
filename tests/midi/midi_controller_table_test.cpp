// Every supported controller, plugged in as a scripted controller on the loopback ports: its shipped
// preset loads, its start-up messages leave, its play button plays deck A and the play lamp answers.

#include "tests/midi/midi_test_support.h"
#include "tests/support/null_hooks.h"
#include "tests/support/message_log.h"

#include <tinyxml.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/supported_controllers.h"
#include "gui/gui_hooks.h"
#include "midi/midi_builtin_presets.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_input_manager_models.h"
#include "midi/midi_manager.h"
#include "midi/midi_model_output_managers.h"

using namespace miditest;
using Bytes = std::vector<std::vector<uint8_t>>;

namespace {

// Upper limit for one wait on the layer's sending; a wait that succeeds can return sooner.
constexpr int kDeadlineMs = 10000;

// Records the mode requests in the order they arrive. It has to exist before the device layer
// opens, or it would miss the request made on connection.
class ModeLog : public CMessageReceiver {
public:
    ModeLog() { RegisterForAppMessage(kChangeModeRequest, this); }
    ~ModeLog() override { UnregisterFromAppMessage(kChangeModeRequest, this); }
    bool Receive(int, intptr_t value, void*) override
    {
        modes.push_back(int(value));
        return false;
    }
    std::vector<int> modes;
};

class PresentHooks : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return true; }
};

// "F0 7E 7F 06 01 F7; 9C 7A 7F" -> the messages.
Bytes Messages(const char* text)
{
    // Starts with one empty message for the first bytes to go into; each separator opens another.
    Bytes out(1);
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // The semicolon is recognised only as a word of its own, so the tables keep a space on
        // both sides of it.
        if (word == ";") {
            out.emplace_back();
            continue;
        }
        out.back().push_back(uint8_t(std::stoi(word, nullptr, 16)));
    }
    // Drops a last message that got no bytes. An empty text therefore gives an empty list, not a
    // list holding one empty message.
    if (out.back().empty())
        out.pop_back();
    return out;
}

// Shared by the last two rows of the table below: eight note messages with value 0, four on each
// of two channels, followed by three system exclusive messages.
const char* const kBeatMixStartup = "91 30 00 ; 91 34 00 ; 91 38 00 ; 91 3C 00 ; 92 30 00 ; 92 34 00 ; 92 38 00 ; "
                                    "92 3C 00 ; F0 0A 00 F7 ; F0 0B 00 F7 ; F0 7E 7F 06 01 F7";
// The messages each row sends when it starts, in table order.
const char* const kStartup[kSupportedControllerCount] = {
    "F0 7E 7F 06 01 F7",
    "",
    "",
    "",
    "",
    "F0 00 01 3F 7F 47 60 00 01 00 00 00 54 01 00 F7 ; F0 00 01 3F 7F 47 62 00 01 01 F7",
    "",
    "F0 7E 7F 06 01 F7",
    "F0 7E 7F 56 44 4A 20 69 6E 69 74 F7",
    "F0 7E 7F 56 44 4A 20 69 6E 69 74 F7",
    "B0 4A 39",
    "F0 00 01 3F 7F 4B 60 00 04 04 01 00 00 F7",
    "",
    "F0 00 20 7F 03 01 F7 ; 9C 7A 7F",
    "B0 4A 39",
    "F0 00 20 7F 03 01 F7",
    "F0 7E 7F 00 02 F7",
    "F0 00 01 3F 7F 2A 60 00 01 01 F7",
    "F0 00 01 3F 7F 4C 60 00 04 04 01 00 00 F7",
    kBeatMixStartup,
    kBeatMixStartup,
};

// Builds the three bytes a preset element stands for. A Note On with channel 3, control 26 and
// value 127 becomes 92 1A 7F, because channels count from 1 in the text and from 0 in the status
// byte.
std::vector<uint8_t> ShortMessage(const TiXmlElement* e)
{
    // These values stay in place for attributes the element lacks, since a failed query leaves its
    // variable alone.
    int channel = 1, control = 0, value = 0;
    e->QueryIntAttribute("channel", &channel);
    e->QueryIntAttribute("control", &control);
    e->QueryIntAttribute("value", &value);
    // The element must have an event_type, as a string cannot be built from null. Any type other
    // than Control Change is treated as a note.
    const std::string type = e->Attribute("event_type");
    const int status = type == "Control Change" ? 0xB0 : 0x90;
    return {uint8_t(status | (channel - 1)), uint8_t(control), uint8_t(value)};
}

bool IsDeckA(const TiXmlElement* e, const char* event)
{
    const char* name = e->Attribute("userio_event");
    const char* deck = e->Attribute("deck_id");
    // A row without a deck_id counts as deck A. Rows that need a modifier are passed over, so a
    // shifted function of the same event is not picked by mistake.
    return name && std::string(name) == event && (!deck || std::string(deck) == "0") && !e->Attribute("on_modifier");
}

class MIDIControllerTableTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        SetGUIHooks(&guiHooks);
    }
    void TearDown() override
    {
        // Queued messages are delivered while the GUI hooks are still installed, so their
        // receivers can still use them.
        DeliverQueuedMessages();
        SetGUIHooks(nullptr);
        MIDITest::TearDown();
    }
    PresentHooks guiHooks;
};

}  // namespace

TEST_F(MIDIControllerTableTest, EveryRowConnectsStartsAndPlaysWithItsPreset)
{
    for (int index = 0; index < kSupportedControllerCount; ++index) {
        // The same index picks the start-up text in kStartup, so both tables must keep the same
        // order.
        const SupportedControllerInfo& row = kSupportedControllers[index];
        std::unique_ptr<char[]> name(CWideString(row.modelName).ToUTF8());
        SCOPED_TRACE(std::string("row ") + std::to_string(index) + " " + name.get());
        ModeLog log;
        FakeTransport transport;
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        // Kept because ownership moves into the layer on the next lines. It is valid only until
        // the layer is reset.
        platform::CLoopbackMIDIPorts* ports = owned.get();
        auto manager = std::make_unique<CMIDIManager>();
        auto layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
        hooks.ports = layer.get();
        // Both endpoints are added before Open, so the controller is already plugged in when the
        // layer starts.
        const uint32_t source = ports->AddSource(name.get(), row.usbProductId);
        const uint32_t destination = ports->AddDestination(name.get(), row.usbProductId);
        layer->Open();
        DeliverQueuedMessages();
        ASSERT_EQ(manager->GetInputCount(), 1);
        ASSERT_EQ(manager->GetOutputCount(), 1);
        // Compares the whole list, so a second request fails as surely as a wrong one.
        EXPECT_EQ(log.modes, std::vector<int>{row.modeMessage});

        // The start-up messages leave once the model's delay has passed, before any lamp.
        gNow += uint32_t(row.startupDelayMs) + 1;
        manager->OutputTick(true);
        ASSERT_TRUE(layer->WaitUntilSent(kDeadlineMs));
        const Bytes startup = Messages(kStartup[index]);
        Bytes sent = ports->Sent(destination);
        // Asserted first because the next line takes that many messages from the front. Only this
        // prefix is compared, so lamp messages may follow it, and a row with no start-up text
        // passes with an empty prefix.
        ASSERT_GE(sent.size(), startup.size());
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(startup.size())), startup);

        // The row's own preset: its play button of deck A and the lamp that answers it.
        TiXmlDocument document;
        ASSERT_TRUE(document.Parse(GetBuiltInMIDIPreset(row.modelName)));
        const TiXmlElement* root = document.RootElement();
        const TiXmlElement* play = root->FirstChildElement("Control");
        // Ends at the first matching row, or at null when the preset has none.
        while (play && !IsDeckA(play, "kPlayPause"))
            play = play->NextSiblingElement("Control");
        const TiXmlElement* lamp = root->FirstChildElement("Output");
        while (lamp && !IsDeckA(lamp, "kPlay"))
            lamp = lamp->NextSiblingElement("Output");
        if (!play) {
            // A model whose layout nobody has published: its preset maps nothing, the user learns it.
            EXPECT_EQ(root->FirstChildElement("Control"), nullptr);
        } else {
            ASSERT_TRUE(lamp);
            // The lamp's On element gives the exact bytes expected back after the press.
            const std::vector<uint8_t> on = ShortMessage(lamp->FirstChildElement("On"));
            int channel = 1, note = 0;
            play->QueryIntAttribute("channel", &channel);
            play->QueryIntAttribute("control", &note);
            // The press is sent as a Note On at full velocity; for channel 1 the status byte is
            // 0x90.
            ASSERT_TRUE(ports->Feed(source, {uint8_t(0x90 | (channel - 1)), uint8_t(note), 0x7F}));
            // The second function runs between checks and delivers what the press has queued,
            // since the deck cannot start until that happens on this thread.
            ASSERT_TRUE(WaitFor([&] { return transport.playing.load(); }, [] { DeliverQueuedMessages(); }));
            DeliverQueuedMessages();
            gUserIOManager->PublishOutputs();
            // The list was taken before the press, so the search below starts after those messages
            // and a lamp lit at start-up cannot pass for the answer.
            const size_t before = sent.size();
            ASSERT_TRUE(WaitFor(
                [&] {
                    sent = ports->Sent(destination);
                    return std::find(sent.begin() + long(before), sent.end(), on) != sent.end();
                },
                [&] {
                    // The clock does not move by itself, so each pass advances it before the tick
                    // and then waits for the output to leave.
                    gNow += 60;
                    manager->OutputTick(false);
                    layer->WaitUntilSent(kDeadlineMs);
                }));
        }
        // The layer goes first because it was given a pointer to the manager, and the hook that
        // points at the layer is cleared right after. The last delivery empties the queue so that
        // nothing from this row reaches the next.
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        DeliverQueuedMessages();
    }
}

namespace {

using IdLog = nuvio_test::MessageLog;

// Looks for the complete message anywhere in the list; its position does not matter.
bool HasMessage(const Bytes& sent, const std::vector<uint8_t>& message)
{
    return std::find(sent.begin(), sent.end(), message) != sent.end();
}

}  // namespace

// The models outside the supported-controller table connect by their endpoint names: each gets its
// own managers, whose decoding of what it sends (or whose start-up) shows they are the model's.
TEST_F(MIDIControllerTableTest, EverySpecialModelConnectsWithItsModelManagers)
{
    struct Case {
        const char* name;
        int usbProductId;
        int mode;  // announced with kChangeModeRequest; 0: none
        std::vector<uint8_t> feed;
        // Called again on every pass of the wait, so it must only look and change nothing. The
        // input may be null; a dynamic_cast of null gives null, so the checks that cast simply
        // answer false.
        std::function<bool(CMIDIInputManager*, const Bytes& sent, const IdLog&)> decoded;
        // Rows that leave this out only require that an output manager exists.
        std::function<bool(CMIDIOutputManager*)> output = [](CMIDIOutputManager* out) { return out != nullptr; };
    };
    auto ns7Output = [](CMIDIOutputManager* out) { return dynamic_cast<CMIDIOutputManagerNS7*>(out) != nullptr; };
    // The fed message B0 70 05 has to come out as error code 5, which shows that the NS7 manager
    // decoded it. Three models share this check.
    auto ns7Error = [](CMIDIInputManager* in, const Bytes&, const IdLog&) {
        auto* ns7 = dynamic_cast<CMIDIInputManagerNS7*>(in);
        return ns7 && ns7->GetLastErrorCode() == 5;
    };
    const std::vector<Case> cases = {
        {"Numark NS7", 0, kNumarkNS7Mode, {0xB0, 112, 5}, ns7Error, ns7Output},
        {"Numark NK14", 0, kNumarkNK14Mode, {0xB0, 112, 5}, ns7Error, ns7Output},
        {"Numark NS6", 0, kNS6Mode, {0xB0, 112, 5}, ns7Error, ns7Output},
        {"Denon HCX",
         0,
         kDenonHCXMode,
         {},
         [](CMIDIInputManager* in, const Bytes& sent, const IdLog&) {
             return dynamic_cast<CMIDIInputManagerHCX*>(in) && HasMessage(sent, {0xB0, 0x4A, 0x3C}) &&
                    HasMessage(sent, {0xB1, 0x4A, 0x3C});
         }},
        {"Denon DN-HC4500",
         0,
         0,
         {0x80, 0x53, 0x00},
         [](CMIDIInputManager* in, const Bytes&, const IdLog& log) {
             return dynamic_cast<CMIDIHC4500InputManager*>(in) && log.Has(k4500DisplayReset, 1);
         }},
        {"Allen&Heath Xone:DX MIDI 1",
         0,
         kAHDXMode,
         {0xB0, 1, 11},
         [](CMIDIInputManager* in, const Bytes&, const IdLog&) {
             auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(in);
             return dx && dx->GetMajorVersion() == 1 && dx->GetMinorVersion() == 11 && !dx->IsUpdateAvailable();
         }},
        {"PIONEER DDJ-S1",
         0x015C,
         kDDJS1Mode,
         {},
         [](CMIDIInputManager* in, const Bytes&, const IdLog&) { return in != nullptr; },
         [](CMIDIOutputManager* out) { return dynamic_cast<CMIDIOutputManagerDDJS1*>(out) != nullptr; }},
        {"Twitch",
         0,
         kNovationTwitchMode,
         {},
         [](CMIDIInputManager* in, const Bytes& sent, const IdLog&) {
             return dynamic_cast<CMIDIInputManagerTwitch*>(in) && HasMessage(sent, {0xB7, 0x00, 0x01});
         }},
        {"VFX-1",
         0,
         0,
         {},
         [](CMIDIInputManager*, const Bytes&, const IdLog& log) { return log.Has(kVFXHardwareConnected, 1); }},
        {"Numark NSFX",
         0,
         0,
         {},
         [](CMIDIInputManager*, const Bytes&, const IdLog& log) { return log.Has(kNSFXHardwareConnected, 1); },
         ns7Output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeLog modes;
        // Listens for the three messages that some rows use as their proof, and like the mode log
        // it is in place before the layer opens.
        IdLog log({k4500DisplayReset, kVFXHardwareConnected, kNSFXHardwareConnected});
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        platform::CLoopbackMIDIPorts* ports = owned.get();
        auto manager = std::make_unique<CMIDIManager>();
        auto layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
        hooks.ports = layer.get();
        const uint32_t source = ports->AddSource(c.name, c.usbProductId);
        const uint32_t destination = ports->AddDestination(c.name, c.usbProductId);
        layer->Open();
        DeliverQueuedMessages();
        ASSERT_EQ(manager->GetInputCount(), 1);
        ASSERT_EQ(manager->GetOutputCount(), 1);
        // A model with mode 0 must announce nothing at all, so an empty list is expected.
        EXPECT_EQ(modes.modes, c.mode ? std::vector<int>{c.mode} : std::vector<int>{});
        EXPECT_TRUE(c.output(manager->FindOutputManager(int(destination))));
        // Rows with nothing to feed are recognised by their start-up messages, their connection
        // message or their manager types.
        if (!c.feed.empty()) {
            ASSERT_TRUE(ports->Feed(source, c.feed));
        }
        // Copied into a string of its own, because the temporary is gone at the end of this
        // statement and the wait below uses the name many times.
        const std::u16string name = CWideString(c.name).GetString();
        // An expectation rather than an assertion, so when a model fails the clean-up below still
        // runs and the remaining models are tried.
        EXPECT_TRUE(WaitFor(
            [&] {
                // Managers are made and removed on this thread only, so the lookup reads a list that
                // does not change under it.
                CMIDIInputManager* input = manager->FindInputManagerByName(name.c_str());
                return c.decoded(input, ports->Sent(destination), log);
            },
            [&] {
                DeliverQueuedMessages();
                manager->OutputTick(true);
                layer->WaitUntilSent(kDeadlineMs);
            }));
        // Same order as in the table test: layer, hook, manager, then whatever is still queued.
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        DeliverQueuedMessages();
    }

    // The DDJ-S1's name with another product's id is not the DDJ-S1.
    auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
    platform::CLoopbackMIDIPorts* ports = owned.get();
    CMIDIManager manager;
    CMIDIDeviceLayer layer(&manager, std::move(owned));
    // The table above connects this name with id 0x015C. Here only the id differs, so the count of
    // 0 shows that the name alone is not enough.
    ports->AddSource("PIONEER DDJ-S1", 0x0161);
    layer.Open();
    EXPECT_EQ(manager.GetInputCount(), 0);
}
