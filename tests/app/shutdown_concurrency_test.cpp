// Quitting while a large import runs: the whole application is started, many songs are dropped on
// the library and it shuts down at once, every worker still at work. After the first round each
// starts on the library (with a smart crate) that the round before saved. Every round but the last
// quits while the tag reader has thousands of songs to go, the middle ones also while the batch
// analysers work and the relocator searches, the last one while the start-up drive still loads the
// songs and crates. Under AddressSanitizer and ThreadSanitizer a worker that outlives what it
// reaches shows up.
#include "app/drop_and_power.h"
#include "app/scratch.h"
#include "app/startup.h"
#include "deck/deck_hooks.h"
#include "app_test_support.h"
#include "bus/message_dispatcher.h"
#include "foundation/task.h"
#include "foundation/wide_string.h"
#include "gui/gui_element.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/directory_reader.h"
#include "library/file_relocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs every step many times slower: fewer songs keep the same workers busy.
constexpr int kSongs = 3000;
#else
constexpr int kSongs = 20000;
#endif
constexpr int kRounds = 4;

// A mono 16-bit WAV file of a quarter second of a quiet tone.
void WriteWave(const fs::path& path)
{
    const uint32_t rate = 22050, frames = rate / 4, dataBytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        put16(uint16_t(int16_t((i % 50) * 40 - 1000)));
}

std::string SongName(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "song%05d.wav", index);
    return name;
}

// `count` songs in one folder: hard links of one file (copies where the file system refuses links).
std::vector<std::string> MakeSongFolder(const fs::path& folder, int count)
{
    std::vector<std::string> paths;
    fs::create_directories(folder);
    const fs::path first = folder / SongName(0);
    WriteWave(first);
    for (int i = 1; i < count; ++i) {
        std::error_code error;
        fs::create_hard_link(first, folder / SongName(i), error);
        if (error)
            fs::copy_file(first, folder / SongName(i));
        paths.push_back((folder / SongName(i)).string());
    }
    paths.push_back(first.string());
    return paths;
}

// The middle of the main library's track list, where a drop adds songs to the library.
bool LibraryPoint(int* x, int* y)
{
    CGUIElement* library = gLayoutManager ? gLayoutManager->FindElement(u"Main Library") : nullptr;
    if (!library)
        return false;
    const CBigRect bounds = library->GetBounds();
    *x = (bounds.left + bounds.right) / 2;
    *y = (bounds.top + bounds.bottom) / 2;
    return true;
}

// Whether a batch analyser works on a song of the library.
bool AnyBeingAnalysed()
{
    bool any = false;
    GetDeckHooks().ForEachDatabaseSong(&any, [](void* context, CSongInfo* song) {
        if (song && gScratch && gScratch->IsSongBeingAnalysed(song))
            *static_cast<bool*>(context) = true;
    });
    return any;
}

TEST(Shutdown, QuittingDuringALargeImportStopsEveryWorkerBeforeWhatItReaches)
{
    apptest::ScratchHome home;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1280, 800));
        ASSERT_NE(gDatabaseManager, nullptr);
        ASSERT_NE(gCrateManager, nullptr);
        if (round == 0) {
            // Saved with the library: the start-up drive loads it in the rounds after.
            gCrateManager->NewSmartCrate(false);
        } else if (round < kRounds - 1) {
            // The batch analysers start on the saved songs once the start-up drive has loaded them.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!AnyBeingAnalysed()) {
                ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the analysis never started";
                DeliverQueuedMessages();
                gTaskList->RunDue();
            }
        }
        if (round < kRounds - 1) {
            // New songs dropped on the library: each waits for the tag reader.
            const std::vector<std::string> paths =
                MakeSongFolder(fs::path(home.root) / "Music" / ("Dropped " + std::to_string(round)), kSongs);
            int x = 0, y = 0;
            ASSERT_TRUE(LibraryPoint(&x, &y));
            ASSERT_TRUE(ReceiveDroppedFiles(paths, x, y));
            DeliverQueuedMessages();
            gTaskList->RunDue();
        }
        if (round > 0 && round < kRounds - 1) {
            // Songs of the earlier drop went missing: the relocator searches the music folder for
            // them and shows its progress in the status bar.
            for (int i = 0; i < 10; ++i)
                fs::remove(fs::path(home.root) / "Music" / "Dropped 0" / SongName(i));
            ASSERT_NE(gFileRelocator, nullptr);
            gFileRelocator->SearchFolder(CWideString((home.root + "/Music").c_str()).GetString());
        }
        // Quit at once: the last round while the start-up drive still loads the saved library and
        // its crates.
        ShutdownApplication();
        ShutdownProcessServices();
    }
}

}  // namespace
