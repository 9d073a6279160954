#pragma once
// Helpers of the shell tests: a private Xvfb display, a scratch home folder, running commands, texts
// and small audio files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/big_rect.h"
#include "foundation/preferences_testing.h"
#include "foundation/wide_string.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "tests/formats/wave_test_support.h"
#include "tests/support/command.h"
#include "tests/support/patience.h"
#include "tests/support/xvfb.h"

namespace apptest {

inline bool OnPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

using nuvio_test::Capture;

// A fresh folder used as $HOME and $XDG_CONFIG_HOME, so the support folder and the preferences of
// a test never touch the user's own.
class ScratchHome {
public:
    ScratchHome()
    {
        char pattern[] = "/tmp/nuvio-app-test-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/Music");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
        // The program in this home reads its own preference file, not the one an earlier test of the
        // process left open in another home.
        ResetPreferencesForTesting();
    }
    ~ScratchHome()
    {
        // Unwritten settings of this home go with it.
        ResetPreferencesForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

using nuvio_test::Patience;

// `text` as UTF-8 (empty for none).
inline std::string U8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string out(utf8 ? utf8 : "");
    delete[] utf8;
    return out;
}

// `frames` frames of silence as a 16-bit stereo 44.1 kHz WAV file.
inline void WriteSilentWav(const std::string& path, uint32_t frames)
{
    wave_test::Riff body;
    body.Chunk("fmt ", wave_test::Riff::Fmt(1, 2, 44100, 16));
    body.Chunk("data", std::string(size_t(frames) * 4, '\0'));
    wave_test::WriteFile(path, body.Wave());
}

// The program's window on the test's display, once it is mapped; empty when none came within `patience`
// (twice Patience() unless given: a start-up on a loaded machine is the slowest thing the tests wait for)
// or when the program `child` (if given) ended first.
inline std::string FindNuvioWindow(std::chrono::milliseconds patience = 2 * Patience(), pid_t child = -1)
{
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t ended{};  // left waitable for the caller
        if (child > 0 && waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            return std::string();
        const std::string id = Capture("xdotool search --name '^Vorlan DJ nuvio$' 2>/dev/null | head -1");
        if (!id.empty())
            return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

// Starts a private Xvfb server; Display() is empty when it could not be started.
class XvfbServer {
public:
    bool Start(const char* screen = "1280x800x24")
    {
        display = nuvio_test::StartXvfb(screen, &server);
        return !display.empty();
    }
    ~XvfbServer()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    pid_t server = -1;
    std::string display;
};

#ifdef NUVIO_SOURCE_DIR
// ALSA's default device writes what it plays to `dir`/default.raw, no faster than real time (the
// journey's pacer), so the decks advance as on a sound card. Returns the configuration's path (empty on
// failure); set ALSA_CONFIG_PATH to it.
inline std::string WritePacedAlsaConfiguration(const std::string& dir)
{
    const std::string conf = dir + "/asound.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    if (!f)
        return "";
    std::fprintf(f,
                 "pcm.default { type asym\n"
                 "  capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile \"/dev/zero\"\n"
                 "    format \"raw\" }\n"
                 "  playback.pcm { type file slave.pcm { type null } format \"raw\"\n"
                 "    file \"|/usr/bin/python3 %s/tests/journey/pacer.py %s/default.raw %d\" } }\n",
                 NUVIO_SOURCE_DIR, dir.c_str(), 2 * 4 * 44100);
    std::fclose(f);
    // ALSA reloads its configuration when the file's time changes; make sure it does.
    struct timespec times[2] = {{1000000002, 0}, {1000000002, 0}};
    utimensat(AT_FDCWD, conf.c_str(), times, 0);
    return conf;
}
#endif

// What a few GUI ticks deliver in a program started in-process: published outputs, posted messages
// and the widgets' updates.
inline void Settle()
{
    for (int round = 0; round < 4; ++round) {
        gUserIOManager->PublishOutputs();
        gMessageDispatcher->DeliverPosted();
        gLayoutManager->UpdateAll();
    }
}

// Every drive of the library has loaded its songs (the start loads them after the program is up).
inline bool LibraryDrivesLoaded()
{
    bool loaded = gDatabaseManager->LockDriveList();
    CContainerList* drives = gDatabaseManager->GetDriveList();
    for (void* item = drives->First(); loaded && item; item = drives->Next())
        loaded = static_cast<CDriveContainer*>(item)->IsLoaded();
    gDatabaseManager->UnlockDriveList();
    return loaded;
}

inline GUIPoint Centre(const CBigRect& r)
{
    return GUIPoint{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
}

// What a test's helper thread reads of the running program: the main thread publishes a snapshot at
// each tick (also the ticks a drag runs) and the helper waits on them.
template <class Seen>
class TickSnapshots {
public:
    // On the main thread, once per tick.
    void Publish(const Seen& now)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen = now;
        }
        m_ticks.fetch_add(1);
    }
    Seen Now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // Waits (at most the patience) until `done` holds for what the program shows.
    bool WaitFor(const std::function<bool(const Seen&)>& done)
    {
        const auto end = std::chrono::steady_clock::now() + Patience();
        while (!done(Now())) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The ticks published so far.
    long TickCount() const { return m_ticks.load(); }
    // Lets `count` more ticks of the program pass.
    bool Ticks(int count)
    {
        const long until = m_ticks.load() + count;
        return WaitFor([&](const Seen&) { return m_ticks.load() >= until; });
    }

private:
    std::mutex m_mutex;
    Seen m_seen;
    std::atomic<long> m_ticks{0};
};

}  // namespace apptest
