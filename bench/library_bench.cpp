// The library at 200,000 songs: inserting into the song database, looking songs up by path,
// sorting a track list, and what the database adds to each song's memory. Each is reported beside
// its floor on the same keys in the same run: std::unordered_map for insert and lookup, std::sort
// over pre-extracted lower-case keys for the sort.

#include "library/database_manager.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "library/sort_order.h"
#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSongs = 200000;

class CBenchSong : public CSongInfo {
public:
    explicit CBenchSong(const char16_t* path) : CSongInfo(0, path, true) {}
    void ReadStoredOverview() override {}
};

char16_t* Text(const char* format, int n)
{
    char ascii[160];
    const int len = snprintf(ascii, sizeof ascii, format, n);
    auto* text = new char16_t[size_t(len) + 1];
    for (int i = 0; i <= len; ++i)
        text[i] = char16_t(static_cast<unsigned char>(ascii[i]));
    return text;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// A library's songs with the fields an ordinary tagged MP3 gives, in a shuffled order.
struct Library {
    std::vector<CSongInfo*> songs;
    std::vector<std::u16string> paths;
    size_t recordBytes = 0;

    Library()
    {
        std::vector<int> order(kSongs);
        for (int i = 0; i < kSongs; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(29));
        const size_t before = HeapInUse();
        for (int n : order) {
            char16_t* path = Text("/home/dj/Music/Some Artist %05d/Their Album Name/07 - A Typical Title.mp3", n);
            auto* song = new CBenchSong(path);
            paths.emplace_back(path);
            delete[] path;
            song->AddRef();
            song->SetTitle(Text("Track %d", n));
            song->SetArtist(Text("Some Artist %05d", n % 5000));
            song->SetAlbum(Text("Their Album Name %d", n % 1000));
            song->SetTrackNumber(n % 12 + 1);
            song->SetDateAdded(1600000000 + n);
            songs.push_back(song);
        }
        recordBytes = HeapInUse() - before;
    }
    ~Library()
    {
        for (CSongInfo* song : songs)
            song->Release();
    }
};

Library& Songs()
{
    static Library* library = new Library;  // built once for every benchmark of the run
    return *library;
}

void BM_DatabaseInsert(benchmark::State& state)
{
    Library& library = Songs();
    double bytesPerSong = 0;
    for (auto _ : state) {
        auto* manager = new CDatabaseManager;
        const size_t before = HeapInUse();
        manager->InsertSongs(library.songs.data(), kSongs, false);
        bytesPerSong = double(HeapInUse() - before) / kSongs;
        state.PauseTiming();
        delete manager;
        state.ResumeTiming();
    }
    state.counters["db_bytes_per_song"] = bytesPerSong;
    state.counters["record_bytes_per_song"] = double(library.recordBytes) / kSongs;
    state.counters["total_bytes_per_song"] = bytesPerSong + double(library.recordBytes) / kSongs;
}
BENCHMARK(BM_DatabaseInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FloorUnorderedMapInsert(benchmark::State& state)
{
    Library& library = Songs();
    for (auto _ : state) {
        std::unordered_map<std::u16string, CSongInfo*> map;
        for (int i = 0; i < kSongs; ++i)
            map.emplace(library.songs[size_t(i)]->GetPath(), library.songs[size_t(i)]);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_FloorUnorderedMapInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DatabaseLookup(benchmark::State& state)
{
    Library& library = Songs();
    CDatabaseManager manager;
    manager.InsertSongs(library.songs.data(), kSongs, false);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.FindSongInfo(library.paths[i].c_str()));
        i = (i + 7919) % library.paths.size();
    }
}
BENCHMARK(BM_DatabaseLookup);

void BM_FloorUnorderedMapLookup(benchmark::State& state)
{
    Library& library = Songs();
    std::unordered_map<std::u16string, CSongInfo*> map;
    for (CSongInfo* song : library.songs)
        map.emplace(song->GetPath(), song);
    size_t i = 0;
    for (auto _ : state) {
        // The same work as the database's lookup: a key is made from the path text.
        benchmark::DoNotOptimize(map.find(std::u16string(library.paths[i].c_str())));
        i = (i + 7919) % library.paths.size();
    }
}
BENCHMARK(BM_FloorUnorderedMapLookup);

// The track list of the whole library sorted by one legacy column (1 song, 2 artist, 22 added).
void BM_SortSongEntries(benchmark::State& state)
{
    Library& library = Songs();
    std::vector<CSongEntry*> entries;
    for (CSongInfo* song : library.songs) {
        auto* entry = new CSongEntry;
        entry->SetSong(song);
        entries.push_back(entry);
    }
    std::vector<CEntry*> work(entries.begin(), entries.end());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(entries.begin(), entries.end(), work.begin());
        state.ResumeTiming();
        SortSongEntries(work.data(), int(work.size()), int(state.range(0)), false);
    }
    for (CSongEntry* entry : entries)
        delete entry;
}
BENCHMARK(BM_SortSongEntries)->Arg(1)->Arg(2)->Arg(22)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FloorStdSortOnLowerCaseTitles(benchmark::State& state)
{
    Library& library = Songs();
    std::vector<std::u16string> keys;
    for (CSongInfo* song : library.songs)
        keys.emplace_back(song->GetSearchText(kFieldTitle));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::u16string> work = keys;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_FloorStdSortOnLowerCaseTitles)->Unit(benchmark::kMillisecond)->Iterations(3);

// Songs with a path and a title only, for lists larger than the library above.
const std::vector<CSongInfo*>& PlainSongs(size_t count)
{
    static std::vector<CSongInfo*>* songs = new std::vector<CSongInfo*>;  // kept for every benchmark
    while (songs->size() < count) {
        char16_t* path = Text("/home/dj/Music/Crate Digging/%07d - A Typical Title.mp3", int(songs->size()));
        auto* song = new CBenchSong(path);
        delete[] path;
        song->AddRef();
        song->SetTitle(Text("Track %d", int(songs->size())));
        songs->push_back(song);
    }
    return *songs;
}

// A crate holding every song: adding `state.range(0)` distinct songs; the time should grow with
// the count.
void BM_ArrayListAddAll(benchmark::State& state)
{
    const std::vector<CSongInfo*>& all = PlainSongs(size_t(state.range(0)));
    for (auto _ : state) {
        auto* list = new CArraySongList;
        list->Lock();
        for (int64_t i = 0; i < state.range(0); ++i)
            list->AddSong(all[size_t(i)], true);
        list->Unlock();
        state.PauseTiming();
        delete list;
        state.ResumeTiming();
    }
    state.counters["songs"] = double(state.range(0));
}
BENCHMARK(BM_ArrayListAddAll)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
