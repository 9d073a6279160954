// End to end over a real MIDI transport with no sound card: a private JACK server on its dummy driver,
// scripted controllers (python3-rtmidi) with virtual ports named like supported models, and the
// program's MIDI ports, device layer and MIDI manager. The controller appears, its mapping loads and
// its start-up message reaches it, its play button plays deck A and the lamp answers after one GUI
// pass and one output tick, and when its ports go its managers go too.

#include "tests/support/null_hooks.h"
#include "tests/midi/midi_test_support.h"
#include "tests/support/scoped_temp.h"
#include "tests/support/message_log.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <portaudio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "audio/audio_stream.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "gui/gui_hooks.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_manager.h"
#include "platform/alsa_messages.h"
#include "platform/jack_server.h"

using namespace miditest;

namespace {

constexpr int kDeadlineMs = 20000;

bool Before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }
std::chrono::steady_clock::time_point Deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
}

// A child process with its stdin and stdout on pipes.
class Child {
public:
    bool Start(const std::vector<std::string>& argv, bool quiet)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // A server or controller left behind by a test process that died would hold its JACK
            // server slot: it ends with us.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(in[0], 0);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(quiet ? devnull : out[1], 1);
            dup2(devnull, 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        return true;
    }
    ~Child()
    {
        if (m_in >= 0)
            close(m_in);
        if (m_out >= 0)
            close(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Asks the child to end and waits until it has.
    void End()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool Exited()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }
    void Say(const std::string& line)
    {
        const std::string text = line + "\n";
        (void)!write(m_in, text.data(), text.size());
    }
    // The next line printed, or "" when none came before `end`.
    std::string ReadLine(std::chrono::steady_clock::time_point end)
    {
        for (;;) {
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            if (!Before(end))
                return "";
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, size_t(n));
        }
    }
    // Reads lines until one equals `wanted`, running `step` between reads. Returns: whether it came.
    template <typename Step>
    bool AwaitLine(const std::string& wanted, Step step)
    {
        const auto end = Deadline();
        while (Before(end)) {
            step();
            if (ReadLine(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) == wanted)
                return true;
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

using MessageLog = nuvio_test::MessageLog;

class ManagerPresent : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return true; }
};

// One model on JACK: the lines its scripted controller prints ("in ..." for what reached it).
struct JackRow {
    const char* model;
    int mode;
    const char* startup;    // its start-up message
    const char* firstLamp;  // a lamp of its preset going out dark at start
    const char* press;      // its play button of deck A
    const char* lit;        // the play lamp answering
};

class EndToEndMIDIJack : public MIDITest {
protected:
    // Plugs in a scripted controller named as `row`, plays deck A from it and unplugs it.
    void RunController(const JackRow& row);

    void SetUp() override
    {
        MIDITest::SetUp();
        SetGUIHooks(&guiHooks);
        // Long cycles (about 85 ms) and a long client time-out: on a loaded machine a client that has not
        // finished its cycle in time loses that cycle's MIDI. The server's name holds our process id, so
        // test processes running side by side (other build trees, parallel ctest) each have their own.
        const std::string server = "nuvio-midi-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        if (!jackd.Start({"jackd", "--no-realtime", "-t", "10000", "-n", server, "-d", "dummy", "-r", "48000", "-p",
                          "4096", "-w", "85333"},
                         true))
            GTEST_SKIP() << "jackd cannot start (is jackd2 installed?)";
        // The server answers once our ports open over JACK.
        const auto end = Deadline();
        while (Before(end) && !jackd.Exited()) {
            std::unique_ptr<platform::CMIDIPorts> opened = platform::OpenSystemMIDIPorts("Vorlan DJ nuvio");
            if (opened && std::string(opened->GetTransportName()) == "JACK") {
                systemPorts = std::move(opened);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!systemPorts)
            GTEST_SKIP()
                << "jackd -d dummy did not start (run it by hand to see why): no JACK server to test MIDI over";
    }
    void TearDown() override
    {
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        systemPorts.reset();
        DeliverQueuedMessages();
        SetGUIHooks(nullptr);
        unsetenv("JACK_DEFAULT_SERVER");
        MIDITest::TearDown();
    }
    // One pass of the main thread: posted messages, the layer's task when the set-up changed, outputs.
    void MainPass()
    {
        gNow += 60;
        std::this_thread::yield();
        DeliverQueuedMessages();
        if (layer->IsSetupChanged())
            layer->Run();
        gUserIOManager->PublishOutputs();
    }

    ManagerPresent guiHooks;
    Child jackd;
    std::unique_ptr<platform::CMIDIPorts> systemPorts;
    std::unique_ptr<CMIDIManager> manager;
    std::unique_ptr<CMIDIDeviceLayer> layer;
};

}  // namespace

TEST_F(EndToEndMIDIJack, AControllerOnJackPlaysDeckAAndLeaves)
{
    // The MixTrack Pro II lights its lamps with 0x64; the DDJ-SB has its decks on channels of their own.
    const JackRow rows[] = {
        {"MixTrack Pro II", 860, "in f0 00 01 3f 7f 4b 60 00 04 04 01 00 00 f7", "in 90 3b 00", "send 90 3b 7f",
         "in 90 3b 64"},
        {"PIONEER DDJ-SB", 864, "in f0 00 20 7f 03 01 f7", "in 90 0b 00", "send 90 0b 7f", "in 90 0b 7f"},
    };
    manager = std::make_unique<CMIDIManager>();
    layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(systemPorts));
    hooks.ports = layer.get();
    layer->Open();
    EXPECT_EQ(manager->GetInputCount(), 0);
    for (const JackRow& row : rows) {
        SCOPED_TRACE(row.model);
        RunController(row);
        if (HasFatalFailure())
            return;
    }
}

void EndToEndMIDIJack::RunController(const JackRow& row)
{
    MessageLog log{kChangeModeRequest, kDisconnectedMode};
    FakeTransport transport;

    const std::string script = std::string(NUVIO_SOURCE_DIR) + "/tests/midi/scripted_controller.py";
    Child controller;
    ASSERT_TRUE(controller.Start({"/usr/bin/python3", script, row.model}, false));
    ASSERT_EQ(controller.ReadLine(Deadline()), "ready") << "python3-rtmidi's controller did not open its ports";

    // It appears: both managers, the model announced, its start-up message on its input.
    const auto appeared = Deadline();
    while (Before(appeared) && (manager->GetInputCount() < 1 || manager->GetOutputCount() < 1))
        MainPass();
    ASSERT_EQ(manager->GetInputCount(), 1);
    ASSERT_EQ(manager->GetOutputCount(), 1);
    DeliverQueuedMessages();
    EXPECT_NE(std::find(log.got.begin(), log.got.end(), std::make_pair(int(kChangeModeRequest), row.mode)),
              log.got.end());
    EXPECT_TRUE(controller.AwaitLine(row.startup, [&] {
        MainPass();
        manager->OutputTick(false);
    }));
    // Let the first lamps out, then press play on deck A.
    EXPECT_TRUE(controller.AwaitLine(row.firstLamp, [&] {
        MainPass();
        manager->OutputTick(false);
    }));
    // A system-exclusive message that never ends does not silence the buttons after it.
    controller.Say("send f0 01 02 03");
    controller.Say(row.press);
    const auto pressed = Deadline();
    while (Before(pressed) && !transport.playing)
        DeliverQueuedMessages();
    ASSERT_TRUE(transport.playing);
    // One GUI pass publishes the lamp's state, one output tick sends it.
    MainPass();
    manager->OutputTick(false);
    EXPECT_TRUE(controller.AwaitLine(row.lit, [] {}));

    // Unplugged: the managers go and no controller is left.
    controller.Say("close");
    EXPECT_TRUE(controller.AwaitLine("closed", [] {}));
    const auto gone = Deadline();
    while (Before(gone) && (manager->GetInputCount() > 0 || manager->GetOutputCount() > 0))
        MainPass();
    EXPECT_EQ(manager->GetInputCount(), 0);
    EXPECT_EQ(manager->GetOutputCount(), 0);
    DeliverQueuedMessages();
    EXPECT_NE(std::find(log.got.begin(), log.got.end(), std::make_pair(int(kDisconnectedMode), 1)), log.got.end());
    controller.Say("quit");
}

// The JACK server ends (the user stopped it, it crashed) while a controller plays over it: the program
// goes on without it, the controller leaves as if unplugged, and MIDI stops and starts again cleanly.
TEST_F(EndToEndMIDIJack, AServerThatEndsLeavesTheProgramRunning)
{
    manager = std::make_unique<CMIDIManager>();
    layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(systemPorts));
    hooks.ports = layer.get();
    layer->Open();
    const std::string script = std::string(NUVIO_SOURCE_DIR) + "/tests/midi/scripted_controller.py";
    Child controller;
    ASSERT_TRUE(controller.Start({"/usr/bin/python3", script, "MixTrack Pro II"}, false));
    ASSERT_EQ(controller.ReadLine(Deadline()), "ready") << "python3-rtmidi's controller did not open its ports";
    const auto appeared = Deadline();
    while (Before(appeared) && (manager->GetInputCount() < 1 || manager->GetOutputCount() < 1))
        MainPass();
    ASSERT_EQ(manager->GetOutputCount(), 1);
    // Lamps keep leaving for the controller while the server ends.
    MainPass();
    manager->OutputTick(true);

    jackd.End();
    const auto gone = Deadline();
    while (Before(gone) && (manager->GetInputCount() > 0 || manager->GetOutputCount() > 0)) {
        MainPass();
        manager->OutputTick(true);
    }
    EXPECT_EQ(manager->GetInputCount(), 0);
    EXPECT_EQ(manager->GetOutputCount(), 0);
    layer->Close();
    layer->Open();
    MainPass();
    layer->Close();
    controller.End();
}

namespace {

void SilentRender(int32_t, AudioChannelBuffers*, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    for (int32_t c = 0; c < outputs->channelCount; ++c)
        std::memset(outputs->channels[c], 0, size_t(outputs->bytesPerChannel));
}

// Counts the clients that join the JACK server, by the start of their names.
struct ClientWatch {
    static void OnClient(const char* name, int joined, void* self)
    {
        auto* watch = static_cast<ClientWatch*>(self);
        if (joined && std::strncmp(name, "PortAudio", 9) == 0)
            ++watch->portAudio;
        if (joined && std::strcmp(name, "nuvio-fence") == 0)
            watch->fenced = true;
    }
    std::atomic<int> portAudio{0};
    std::atomic<bool> fenced{false};
};

}  // namespace

// Switching between audio devices (the computer's output, a controller's interface and back) while a
// JACK server carries the MIDI leaves the server's graph alone: the audio library joins the server once,
// not at every device switch, so the MIDI clients on it keep their cycles.
TEST_F(EndToEndMIDIJack, SwitchingAudioDevicesJoinsTheJackServerOnce)
{
    nuvio_test::ScopedTempFolder folder("nuvio-jack-audio");
    ASSERT_TRUE(folder.IsValid());
    const std::string conf = folder.Path().string() + "/asound.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "pcm.default { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile "
                    "\"/dev/zero\" format \"raw\" } playback.pcm { type null } }\n");
    std::fclose(f);
    nuvio_test::ScopedEnv alsa("ALSA_CONFIG_PATH", conf);

    ClientWatch watch;
    jack_client_t* watcher = jack_client_open("nuvio-watch", JackNoStartServer, nullptr);
    ASSERT_NE(watcher, nullptr);
    jack_set_client_registration_callback(watcher, &ClientWatch::OnClient, &watch);
    ASSERT_EQ(jack_activate(watcher), 0);

    // The computer's output, a device chosen by name (as a controller's interface is) and back.
    for (const char* device : {static_cast<const char*>(nullptr), "default", static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(CAudioStream::Open(&SilentRender, CAudioStream::kHostApiDefault, 512, device, 0, 0, true))
            << (device ? device : "default");
        CAudioStream::Close();
    }
    // Notifications arrive in order: once a client opened after the switches is seen, every client the
    // switches opened has been counted.
    jack_client_t* fence = jack_client_open("nuvio-fence", JackNoStartServer, nullptr);
    ASSERT_NE(fence, nullptr);
    const auto end = Deadline();
    while (Before(end) && !watch.fenced)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    jack_client_close(fence);
    jack_deactivate(watcher);
    jack_client_close(watcher);
    ASSERT_TRUE(watch.fenced);
    EXPECT_LE(watch.portAudio.load(), 1);
}

namespace {

// The clients that own our ports now (JACK answers at once), and whether a client of that name exists.
std::set<std::string> OurPortClients(jack_client_t* asking)
{
    std::set<std::string> clients;
    const char** ports = jack_get_ports(asking, "^Vorlan DJ nuvio", nullptr, 0);
    for (size_t i = 0; ports && ports[i]; ++i)
        clients.insert(std::string(ports[i]).substr(0, std::string(ports[i]).find(':')));
    if (ports)
        jack_free(ports);
    return clients;
}

bool ClientExists(jack_client_t* asking, const std::string& name)
{
    char* uuid = jack_get_uuid_for_client_name(asking, name.c_str());
    if (!uuid)
        return false;
    jack_free(uuid);
    return true;
}

}  // namespace

// JACK wakes every client in every period: a controller's input and output ports live on one client of
// ours, which opens with the first port and closes with the last.
TEST_F(EndToEndMIDIJack, AControllersPortsShareOneJackClientThatLeavesWithThem)
{
    // A device with one port each way, named like a controller.
    jack_client_t* device = jack_client_open("MixTrack Pro II", JackNoStartServer, nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(jack_port_register(device, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0), nullptr);
    ASSERT_NE(jack_port_register(device, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0), nullptr);
    ASSERT_EQ(jack_activate(device), 0);

    auto named = [](const std::vector<platform::MIDIEndpoint>& list) {
        for (const platform::MIDIEndpoint& e : list)
            if (e.name == "MixTrack Pro II")
                return e.id;
        return uint32_t(0);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const uint32_t source = named(systemPorts->ListSources());
        const uint32_t destination = named(systemPorts->ListDestinations());
        ASSERT_NE(source, 0u);
        ASSERT_NE(destination, 0u);
        EXPECT_TRUE(OurPortClients(device).empty());
        ASSERT_TRUE(systemPorts->ConnectSource(source));
        ASSERT_TRUE(systemPorts->ConnectDestination(destination));
        const uint8_t lamp[] = {0x90, 0x3B, 0x64};
        EXPECT_TRUE(systemPorts->Send(destination, lamp, sizeof lamp));
        const std::set<std::string> clients = OurPortClients(device);
        ASSERT_EQ(clients.size(), 1u) << "one client for both ports";
        EXPECT_TRUE(jack_port_connected(jack_port_by_name(device, "MixTrack Pro II:out")));
        EXPECT_TRUE(jack_port_connected(jack_port_by_name(device, "MixTrack Pro II:in")));

        systemPorts->DisconnectSource(source);
        EXPECT_TRUE(ClientExists(device, *clients.begin())) << "the output still uses the client";
        systemPorts->DisconnectDestination(destination);
        EXPECT_FALSE(ClientExists(device, *clients.begin())) << "the client leaves with the last port";
        EXPECT_FALSE(systemPorts->Send(destination, lamp, sizeof lamp));
    }
    jack_client_close(device);
}

namespace {

// What the program's start does, in a process forked for it with one thread (as main() has it): the
// user's server is `server`, the default ALSA device is the one `alsaConfig` describes. Returns: 0, or
// the number of the first expectation that failed.
int StartLikeTheProgram(const std::string& server, const std::string& alsaConfig)
{
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
    platform::QuietAlsaMessages();  // the server may not answer at once
    platform::HideJackServerFromPortAudio();
    const char* seen = getenv("JACK_DEFAULT_SERVER");
    if (!seen || server == seen)
        return 1;  // the process's environment still names the server
    bool childSees = false;
    for (char** entry = platform::ChildEnvironment(); *entry; ++entry)
        childSees = childSees || std::string(*entry) == "JACK_DEFAULT_SERVER=" + server;
    if (!childSees)
        return 2;  // a program started by this one would not find the user's server

    jack_client_t* watcher = nullptr;
    const auto end = Deadline();
    while (Before(end) && !(watcher = platform::OpenJackClient("nuvio-watch")))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!watcher)
        return 3;  // our own clients do not reach the server
    ClientWatch watch;
    jack_set_client_registration_callback(watcher, &ClientWatch::OnClient, &watch);
    if (jack_activate(watcher) != 0)
        return 3;
    std::unique_ptr<platform::CMIDIPorts> ports = platform::OpenSystemMIDIPorts("Vorlan DJ nuvio");
    if (!ports || std::string(ports->GetTransportName()) != "JACK")
        return 4;  // the MIDI no longer goes over JACK while a server runs
    // The first open initialises the audio library; a device it does not know makes it look again.
    if (!CAudioStream::Open(&SilentRender, CAudioStream::kHostApiDefault, 512, nullptr, 0, 0, true))
        return 5;
    CAudioStream::Close();
    CAudioStream::Open(&SilentRender, CAudioStream::kHostApiDefault, 512, "no such device", 0, 0, true);
    CAudioStream::Close();
    jack_client_t* fence = platform::OpenJackClient("nuvio-fence");
    while (fence && Before(end) && !watch.fenced)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!watch.fenced)
        return 6;
    if (watch.portAudio.load() != 0)
        return 7;  // the audio library joined the server
    ports.reset();
    jack_client_close(fence);
    jack_deactivate(watcher);
    jack_client_close(watcher);
    return 0;
}

size_t ThreadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

}  // namespace

// A running JACK server is the audio library's as well as the MIDI's: every initialisation of the audio
// library opens and activates a client of its own, which JACK wakes in every period, though the program
// plays through ALSA devices only. The program's start hides the server from it for the whole run; the
// program's MIDI still goes over that server, and programs it starts still find it.
TEST(JackServerAtProgramStart, TheAudioLibraryFindsNoServerTheMIDIAndStartedProgramsDo)
{
    if (ThreadCount() != 1 || Pa_GetHostApiCount() != paNotInitialized)
        GTEST_SKIP() << "needs a process of its own with one thread and no audio library started (run the suite "
                        "alone, as ctest does)";
    nuvio_test::ScopedTempFolder folder("nuvio-jack-start");
    ASSERT_TRUE(folder.IsValid());
    const std::string conf = folder.Path().string() + "/asound.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "pcm.default { type null }\n");
    std::fclose(f);
    const std::string server = "nuvio-start-test-" + std::to_string(getpid());
    Child jackd;
    ASSERT_TRUE(jackd.Start({"jackd", "--no-realtime", "-t", "10000", "-n", server, "-d", "dummy", "-r", "48000", "-p",
                             "4096", "-w", "85333"},
                            true));
    const pid_t started = fork();
    ASSERT_GE(started, 0);
    if (started == 0)
        _exit(StartLikeTheProgram(server, conf));
    int status = 0;
    ASSERT_EQ(waitpid(started, &status, 0), started);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3 && jackd.Exited())
        GTEST_SKIP() << "jackd -d dummy did not start: no JACK server to test with";
    const char* const failures[] = {"",
                                    "the environment still names the server",
                                    "a started program would not find the user's server",
                                    "our own JACK clients did not reach the server",
                                    "the MIDI did not go over the JACK server",
                                    "the default ALSA device did not open",
                                    "the server's client notifications did not arrive",
                                    "the audio library joined the JACK server"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code > 0 && code < 8 ? failures[code] : "the forked start crashed or exited early");
}

namespace {

// A device on JACK that reads its input in every period: it counts the periods and the events that
// reached it.
struct CountingDevice {
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* device = static_cast<CountingDevice*>(self);
        device->events += jack_midi_get_event_count(jack_port_get_buffer(device->in, frames));
        ++device->periods;
        return 0;
    }
    // Returns: whether `count` more periods passed before the deadline.
    bool AwaitPeriods(uint32_t count)
    {
        const uint32_t start = periods;
        const auto end = Deadline();
        while (Before(end) && periods - start < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return periods - start >= count;
    }
    jack_port_t* in = nullptr;
    std::atomic<uint32_t> events{0};
    std::atomic<uint32_t> periods{0};
};

}  // namespace

// Lamps leave in the next period, each once: the output's buffer is emptied in the period after the one
// that carried them, and an output with nothing to send stays empty.
TEST_F(EndToEndMIDIJack, EachMessageReachesTheControllerOnce)
{
    CountingDevice counting;
    jack_client_t* device = jack_client_open("MixTrack Pro II", JackNoStartServer, nullptr);
    ASSERT_NE(device, nullptr);
    counting.in = jack_port_register(device, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    ASSERT_NE(counting.in, nullptr);
    ASSERT_EQ(jack_set_process_callback(device, &CountingDevice::Process, &counting), 0);
    ASSERT_EQ(jack_activate(device), 0);

    uint32_t destination = 0;
    for (const platform::MIDIEndpoint& e : systemPorts->ListDestinations())
        if (e.name == "MixTrack Pro II")
            destination = e.id;
    ASSERT_NE(destination, 0u);
    ASSERT_TRUE(systemPorts->ConnectDestination(destination));
    ASSERT_TRUE(counting.AwaitPeriods(3));
    EXPECT_EQ(counting.events.load(), 0u) << "a new output is empty";

    uint32_t sent = 0;
    for (const int lamps : {1, 3}) {
        SCOPED_TRACE(lamps);
        for (int i = 0; i < lamps; ++i) {
            const uint8_t lamp[] = {0x90, uint8_t(0x3B + i), 0x64};
            ASSERT_TRUE(systemPorts->Send(destination, lamp, sizeof lamp));
        }
        sent += uint32_t(lamps);
        const auto end = Deadline();
        while (Before(end) && counting.events < sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(counting.events.load(), sent);
        ASSERT_TRUE(counting.AwaitPeriods(5));
        EXPECT_EQ(counting.events.load(), sent) << "a lamp came again in a later period";
    }
    systemPorts->DisconnectDestination(destination);
    jack_client_close(device);
}
