// Crates and smart crates at library scale:
// - a smart crate refill over 200,000 songs with three text rules, as the manager's thread runs it
//   (BeginRefresh on the main thread, steps of 1000 on the worker, ApplyRefresh), beside its floor:
//   a loop calling Matches on the same songs. The counters give the main thread's part (the refill
//   request) and the time of ApplyRefresh, which holds the crate's lock for 1000 songs at a time.
// - 1,000 crates of 200 songs on one drive: the save of every crate file and a fresh load of them.

#include "bus/message_dispatcher.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/library_folder.h"
#include "library/smart_crate.h"
#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSongs = 200000;

class CBenchSong : public CSongInfo {
public:
    CBenchSong(int drive, const char16_t* path) : CSongInfo(drive, path, true) {}
    void ReadStoredOverview() override {}
    void ReadInfo() override {}
    bool OnLastRelease(bool) override { return false; }
};

char16_t* Text(const char* format, int n)
{
    char ascii[200];
    const int len = snprintf(ascii, sizeof ascii, format, n);
    auto* text = new char16_t[size_t(len) + 1];
    for (int i = 0; i <= len; ++i)
        text[i] = char16_t(static_cast<unsigned char>(ascii[i]));
    return text;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Library {
    CMessageDispatcher dispatcher;
    std::unique_ptr<CDatabaseManager> manager = std::make_unique<CDatabaseManager>();
    std::vector<CSongInfo*> songs;

    explicit Library(int count, const std::string& root = "/bench/Music/", int drive = 0)
    {
        gMessageDispatcher = &dispatcher;
        std::mt19937 random(31);
        for (int n = 0; n < count; ++n) {
            char16_t* path = Text((root + "%06d.mp3").c_str(), n);
            auto* song = new CBenchSong(drive, path);
            delete[] path;
            song->AddRef();
            song->SetInLibrary(true);
            song->SetArtist(Text("Some Artist %05d", int(random() % 5000)));
            song->SetGenre(Text("Genre %d", int(random() % 40)));
            song->SetTitle(Text("Title %d", int(random() % 100000)));
            manager->AddSongInfo(song, true, false, false);
            songs.push_back(song);
        }
    }
    ~Library()
    {
        manager->Shutdown(false);
        manager.reset();
        for (CSongInfo* song : songs)
            song->Release();
        gMessageDispatcher = nullptr;
    }
};

void AddRules(CSmartCrate* crate)
{
    crate->AddRule(new CSmartCrateStringRule(7, ESmartCondition::kContains, CWideString(u"artist 0")));
    crate->AddRule(new CSmartCrateStringRule(9, ESmartCondition::kIsNot, CWideString(u"genre 3")));
    crate->AddRule(new CSmartCrateStringRule(6, ESmartCondition::kAfter, CWideString(u"title 2")));
}

void BM_SmartCrateRefill(benchmark::State& state)
{
    Library library(kSongs);
    CSmartCrate crate(CWideString(u"Bench"));
    crate.SetDatabaseManager(library.manager.get());
    AddRules(&crate);
    double request = 0, apply = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        crate.BeginRefresh();
        request = std::max(request, Ms(std::chrono::steady_clock::now() - start));
        while (!crate.RefreshStep()) {
        }
        start = std::chrono::steady_clock::now();
        crate.ApplyRefresh();
        apply = Ms(std::chrono::steady_clock::now() - start);
    }
    state.counters["songs_in_crate"] = crate.GetCount();
    state.counters["main_thread_request_ms"] = request;
    // ApplyRefresh takes the crate's lock once per 1000 songs; its whole time bounds the longest hold.
    state.counters["apply_ms"] = apply;
    state.counters["apply_steps"] = double((crate.GetCount() + CSmartCrate::kStepSongs - 1) / CSmartCrate::kStepSongs);
}
BENCHMARK(BM_SmartCrateRefill)->Unit(benchmark::kMillisecond);

// The floor: the rules alone over the same songs.
void BM_SmartCrateMatchesOnly(benchmark::State& state)
{
    Library library(kSongs);
    CSmartCrate crate(CWideString(u"Bench"));
    AddRules(&crate);
    for (auto _ : state) {
        int matched = 0;
        for (CSongInfo* song : library.songs)
            matched += crate.Matches(song) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_SmartCrateMatchesOnly)->Unit(benchmark::kMillisecond);

// 1,000 crates of 200 songs on one drive: save every crate file, then load them into a fresh manager.
void BM_CratesSaveAndLoad(benchmark::State& state)
{
    char folder[] = "/tmp/nuvio-crate-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = std::string(folder) + "/";
    std::filesystem::create_directories(root + "_DRAVON_");
    std::filesystem::create_directories(root + "home");
    setenv("HOME", (root + "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "home/.local/share").c_str(), 1);
    InitSupportFolder();
    constexpr int kDrive = 5;
    Library library(1000 * 200 / 4, root, kDrive);  // every song sits in four crates
    CDriveContainer* drive =
        library.manager->AddDrive(kDrive, WStrDup(CWideString(root.c_str()).GetString()), WStrDup(u"Bench"));
    while (!drive->IsLoaded())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drive->StopThread();
    double saveMs = 0, loadMs = 0;
    for (auto _ : state) {
        CCrateManager crates;
        crates.SetDatabaseManager(library.manager.get());
        for (int c = 0; c < 1000; ++c) {
            CCrate* crate = crates.GetOrCreateCrate(CWideString(("Crate " + std::to_string(c)).c_str()));
            crate->Lock();
            for (int s = 0; s < 200; ++s)
                crate->AddSong(library.songs[size_t((c * 200 + s) % library.songs.size())], false);
            crate->SetDirty(true);
            crate->Unlock();
        }
        auto start = std::chrono::steady_clock::now();
        const bool saved = CLibraryFolder(drive, &crates).SaveCrates();
        saveMs = Ms(std::chrono::steady_clock::now() - start);
        state.counters["saved"] = saved;
        CCrateManager loaded;
        loaded.SetDatabaseManager(library.manager.get());
        start = std::chrono::steady_clock::now();
        CLibraryFolder(drive, &loaded).LoadCrates();
        loadMs = Ms(std::chrono::steady_clock::now() - start);
        state.counters["crates_loaded"] = loaded.GetCrateCount();
    }
    state.counters["save_ms"] = saveMs;
    state.counters["load_ms"] = loadMs;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CratesSaveAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
