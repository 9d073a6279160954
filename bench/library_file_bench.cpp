// The library's files and folders: loading a song database file of 200,000 songs (beside a plain read
// of the same bytes as the floor) and safely saving it (beside the same bytes written, fsynced and
// renamed, median of 5), scanning a folder tree of 10,000 files (beside `find` on the same tree), and
// reading the tags of real MP3 files (songs per second).

#include "bench/save_floor.h"
#include "bus/message_dispatcher.h"
#include "formats/mp3_info.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/song_database_journal.h"
#include "library/tag_reader.h"
#include "metadata/entry_pool.h"
#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSongs = 200000;
constexpr int kFiles = 10000;

// The folder of the bench's files; a child started for a cold load is given its parent's.
std::string g_folder;

std::string Folder()
{
    if (g_folder.empty()) {
        char name[] = "/tmp/nuvio-library-bench-XXXXXX";
        g_folder = mkdtemp(name);
    }
    return g_folder;
}

char16_t* Text(const std::string& text) { return WStrDup(CWideString(text.c_str()).GetString()); }

CMessageDispatcher& Dispatcher()
{
    static CMessageDispatcher dispatcher;
    gMessageDispatcher = &dispatcher;
    return dispatcher;
}

std::unique_ptr<CSongDatabaseJournal> Journal(CDatabaseManager* manager)
{
    auto journal = std::make_unique<CSongDatabaseJournal>(1, WStrDup(u"/music/"));
    journal->SetDatabaseManager(manager);
    journal->SetPath(CWideString((Folder() + "/database").c_str()), false);
    return journal;
}

// A library of songs with the fields an ordinary tagged MP3 gives, saved once.
CDatabaseManager& Library()
{
    static CDatabaseManager* manager = [] {
        Dispatcher();
        auto* m = new CDatabaseManager;
        for (int n = 0; n < kSongs; ++n) {
            std::string path = "/music/Some Artist " + std::to_string(n % 5000) + "/Their Album/" + std::to_string(n) +
                               " - A Typical Title.mp3";
            auto* song = new CMp3Info(1, CWideString(path.c_str()).GetString(), false);
            song->SetTitle(Text("A Typical Title " + std::to_string(n)));
            song->SetArtist(Text("Some Artist " + std::to_string(n % 5000)));
            song->SetAlbum(Text("Their Album"));
            song->SetGenre(Text("House"));
            song->SetLength(Text("06:12"));
            song->SetBitrate(Text("320kbps"));
            song->SetSampleRate(Text("44.1kHz"));
            song->SetBPMText(Text("124.00"));
            song->SetTrackNumber(n % 12 + 1);
            song->SetDateAdded(1600000000 + n);
            song->SetInfoRead(true);
            song->SetInLibrary(true);
            m->InsertSong(song, false);
        }
        auto journal = Journal(m);
        journal->Load();
        journal->Save();
        return m;
    }();
    return *manager;
}

// The safe save on the wall clock, each run followed by its floor: the same bytes written to a new
// file beside it, fsynced, renamed over a second name and the folder fsynced.
void BM_SaveDatabase(benchmark::State& state)
{
    CDatabaseManager& library = Library();
    auto journal = Journal(&library);
    journal->Load();  // the songs are there already: nothing is added
    const std::vector<char> bytes = save_floor::ReadFile(Folder() + "/database V2");
    save_floor::WriteSyncRename(Folder(), bytes);  // the floor's second name exists, as the library file does
    std::vector<double> saves, floors;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool saved = journal->Save();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double floor = save_floor::WriteSyncRename(Folder(), bytes);
        if (!saved || floor < 0) {
            state.SkipWithError("the save or its floor failed");
            return;
        }
        state.SetIterationTime(seconds);
        saves.push_back(seconds);
        floors.push_back(floor);
    }
    std::sort(saves.begin(), saves.end());
    std::sort(floors.begin(), floors.end());
    const double save = saves[saves.size() / 2], floor = floors[floors.size() / 2];
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["median ms"] = save * 1e3;
    state.counters["floor ms"] = floor * 1e3;
    state.counters["x floor"] = save / floor;
    fprintf(stderr, "save %d songs: median %.1f ms, write+fsync+rename of the same bytes %.1f ms: %.2fx the floor\n",
            kSongs, save * 1e3, floor * 1e3, save / floor);
}

void BM_LoadDatabase(benchmark::State& state)
{
    Library();
    for (auto _ : state) {
        state.PauseTiming();
        auto* manager = new CDatabaseManager;
        const size_t heapBefore = mallinfo2().uordblks;
        const size_t pooledBefore = CEntryPool::GetPooledBytes();
        state.ResumeTiming();
        auto journal = Journal(manager);
        journal->Load();
        state.PauseTiming();
        state.counters["heap B/song"] = double(mallinfo2().uordblks - heapBefore) / kSongs;
        state.counters["pool B/song"] = double(CEntryPool::GetPooledBytes() - pooledBefore) / kSongs;
        if (manager->GetSongDatabase()->GetCount() != kSongs)
            state.SkipWithError("songs missing");
        journal.reset();
        delete manager;
        state.ResumeTiming();
    }
}

// A cold load: a new process (nothing of the heap made yet) loads the file once, after its pages
// were dropped from the page cache, as at the program's start.
double LoadOnce()
{
    Dispatcher();
    auto* manager = new CDatabaseManager;
    auto start = std::chrono::steady_clock::now();
    auto journal = Journal(manager);
    journal->Load();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (manager->GetSongDatabase()->GetCount() != kSongs)
        return -1;
    fprintf(stderr, "pool B/song %.0f, heap B/song %.0f\n", double(CEntryPool::GetPooledBytes()) / kSongs,
            double(mallinfo2().uordblks) / kSongs);
    return seconds;
}

void BM_LoadDatabaseCold(benchmark::State& state)
{
    Library();
    const std::string file = Folder() + "/database V2";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        state.SkipWithError("own path unknown");
        return;
    }
    self[n] = 0;
    for (auto _ : state) {
        int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
        const std::string command = std::string("'") + self + "' --load-once='" + Folder() + "'";
        FILE* child = popen(command.c_str(), "r");
        double seconds = -1;
        if (!child || fscanf(child, "%lf", &seconds) != 1)
            seconds = -1;
        if (child)
            pclose(child);
        if (seconds < 0) {
            state.SkipWithError("the cold load failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The floor: the same bytes read in one pass.
void BM_ReadFileFloor(benchmark::State& state)
{
    Library();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        FILE* file = fopen((Folder() + "/database V2").c_str(), "rb");
        size_t total = 0, n;
        while ((n = fread(buffer.data(), 1, buffer.size(), file)) > 0)
            total += n;
        fclose(file);
        benchmark::DoNotOptimize(total);
    }
}

std::string Tree()
{
    static std::string tree = [] {
        std::string top = Folder() + "/tree";
        mkdir(top.c_str(), 0700);
        for (int folder = 0; folder < 100; ++folder) {
            std::string path = top + "/Artist " + std::to_string(folder);
            mkdir(path.c_str(), 0700);
            for (int file = 0; file < kFiles / 100; ++file)
                fclose(fopen((path + "/" + std::to_string(file) + " - Title.mp3").c_str(), "w"));
        }
        return top;
    }();
    return tree;
}

void BM_ScanTree(benchmark::State& state)
{
    Dispatcher();
    const std::string top = Tree();
    for (auto _ : state) {
        state.PauseTiming();
        auto* manager = new CDatabaseManager;
        state.ResumeTiming();
        manager->QueueDirectoryScan(CWideString(top.c_str()).GetString(), nullptr, false);
        manager->GetDirectoryReader()->RunToEnd();
        state.PauseTiming();
        if (manager->GetSongDatabase()->GetCount() != kFiles)
            state.SkipWithError("files missing");
        manager->CancelTagReading();
        delete manager;
        state.ResumeTiming();
    }
    state.counters["files/s"] =
        benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FindFloor(benchmark::State& state)
{
    const std::string command = "find '" + Tree() + "' -type f > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(system(command.c_str()));
}

// Real MP3 files (one made with sox and lame, tagged, copied): tags read by the tag reader's steps.
void BM_TagReading(benchmark::State& state)
{
    Dispatcher();
    const std::string folder = Folder() + "/tags";
    static bool made = false;
    constexpr int kTagged = 500;
    if (!made) {
        mkdir(folder.c_str(), 0700);
        std::string command = "sox -n -r 44100 -c 2 -t wav - synth 2 sine 440 2>/dev/null | lame --quiet --tt Title "
                              "--ta Artist --tl Album --tg House - '" +
                              folder + "/0.mp3'";
        if (system(command.c_str()) != 0) {
            state.SkipWithError("sox or lame missing");
            return;
        }
        for (int n = 1; n < kTagged; ++n)
            std::filesystem::copy_file(folder + "/0.mp3", folder + "/" + std::to_string(n) + ".mp3");
        made = true;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto* manager = new CDatabaseManager;
        for (int n = 0; n < kTagged; ++n)
            manager->GetOrCreateSongInfo(CWideString((folder + "/" + std::to_string(n) + ".mp3").c_str()).GetString(),
                                         false, false);
        CTagReaderManager reader(manager);
        state.ResumeTiming();
        while (reader.ReadNext()) {
        }
        state.PauseTiming();
        delete manager;
        state.ResumeTiming();
    }
    state.counters["songs/s"] =
        benchmark::Counter(double(kTagged) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SaveDatabase)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadDatabaseCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ReadFileFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TagReading)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    const std::string once = "--load-once=";
    if (argc == 2 && std::string(argv[1]).rfind(once, 0) == 0) {
        g_folder = argv[1] + once.size();
        printf("%f\n", LoadOnce());
        fflush(stdout);
        _exit(0);  // the parent's folder stays; nothing is torn down
    }
    // For profiling one step alone: `--make=FOLDER` writes the file there and keeps it;
    // `--save-once=FOLDER [N]` loads it, then saves it N times (1 when not given) and prints the mean
    // seconds of a save on the wall (stdout) and of the process's processor time (stderr).
    const std::string make = "--make=", saveOnce = "--save-once=";
    if (argc == 2 && std::string(argv[1]).rfind(make, 0) == 0) {
        g_folder = argv[1] + make.size();
        Library();
        _exit(0);
    }
    if ((argc == 2 || argc == 3) && std::string(argv[1]).rfind(saveOnce, 0) == 0) {
        g_folder = argv[1] + saveOnce.size();
        const int saves = argc == 3 ? std::max(1, atoi(argv[2])) : 1;
        Dispatcher();
        auto* manager = new CDatabaseManager;
        auto journal = Journal(manager);
        journal->Load();
        auto start = std::chrono::steady_clock::now();
        const double cpuStart = double(clock()) / CLOCKS_PER_SEC;
        bool saved = true;
        for (int n = 0; n < saves; ++n)
            saved = journal->Save() && saved;
        const double cpu = (double(clock()) / CLOCKS_PER_SEC - cpuStart) / saves;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / saves;
        printf("%f\n", saved ? wall : -1.0);
        fprintf(stderr, "processor %f s\n", cpu);
        fflush(stdout);
        _exit(0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
