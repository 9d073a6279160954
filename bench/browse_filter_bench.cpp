// The browse filter at 200,000 songs: the value lists and the filtering of the four browse columns
// (genre, BPM, artist, album), each column over the rows the columns before it left, beside its
// floor: one std::sort + std::unique over the same lower-case strings (pre-extracted) per column.

#include "library/browse_filter.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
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

// Songs with 40 genres, 5,000 artists, 20,000 albums and 120 BPM values; rows in shuffled order.
struct Rows {
    std::vector<CSongInfo*> songs;
    std::vector<CSongEntry*> entries;

    Rows()
    {
        std::mt19937 random(31);
        for (int n = 0; n < kSongs; ++n) {
            char16_t* path = Text("/home/dj/Music/%06d.mp3", n);
            auto* song = new CBenchSong(path);
            delete[] path;
            song->AddRef();
            song->SetGenre(Text("Genre %d", int(random() % 40)));
            song->SetArtist(Text("Some Artist %05d", int(random() % 5000)));
            song->SetAlbum(Text("Their Album Name %d", int(random() % 20000)));
            int32_t bpm = 70 + int32_t(random() % 120);
            song->SetData(15, &bpm, false);
            auto* entry = new CSongEntry;
            entry->AddRef();
            entry->SetSong(song);
            songs.push_back(song);
            entries.push_back(entry);
        }
    }
    ~Rows()
    {
        for (CSongEntry* entry : entries)
            entry->Release();
        for (CSongInfo* song : songs)
            song->Release();
    }
    void Fill(CArrayContainerList* list) const
    {
        list->RemoveAll();
        for (CSongEntry* entry : entries)
            list->AddTail(entry);
    }
};

const Rows& TheRows()
{
    static Rows rows;
    return rows;
}

constexpr int kColumns[] = {kBrowseGenre, kBrowseBpm, kBrowseArtist, kBrowseAlbum};

// Each column: its value list, then the rows of its first real value (the browse area's pass).
void BM_BrowseFourColumns(benchmark::State& state)
{
    const Rows& rows = TheRows();
    CArrayContainerList list(kSongs);
    size_t values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rows.Fill(&list);
        state.ResumeTiming();
        values = 0;
        for (int type : kColumns) {
            std::vector<std::u16string> list16 = BuildBrowseValueList(type, &list);
            values += list16.size();
            if (list16.size() > 1)
                FilterBrowseList(type, list16[1].c_str(), &list);
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = double(values);
    state.counters["rows_left"] = double(list.GetCount());
}
BENCHMARK(BM_BrowseFourColumns)->Unit(benchmark::kMillisecond);

// The four value lists, each over every row: the same work as the floor below.
void BM_BrowseValueListsAllRows(benchmark::State& state)
{
    const Rows& rows = TheRows();
    CArrayContainerList list(kSongs);
    size_t values = 0;
    for (auto _ : state) {
        values = 0;
        for (int type : kColumns) {
            state.PauseTiming();
            rows.Fill(&list);
            state.ResumeTiming();
            values += BuildBrowseValueList(type, &list).size();
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = double(values);
}
BENCHMARK(BM_BrowseValueListsAllRows)->Unit(benchmark::kMillisecond);

// The floor: per column, std::sort + std::unique over the same lower-case strings copied out first.
void BM_SortUniqueFloor(benchmark::State& state)
{
    const Rows& rows = TheRows();
    std::vector<std::vector<std::u16string>> keys(4);
    const int fields[] = {9, 15, 7, 8};
    for (int c = 0; c < 4; ++c) {
        for (CSongInfo* song : rows.songs) {
            const char16_t* text = c == 1 ? song->GetText(fields[c]) : song->GetSearchText(fields[c]);
            keys[size_t(c)].emplace_back(text ? text : u"");
        }
    }
    size_t values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::vector<std::u16string>> work = keys;
        state.ResumeTiming();
        values = 0;
        for (auto& column : work) {
            std::sort(column.begin(), column.end());
            values += size_t(std::unique(column.begin(), column.end()) - column.begin());
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = double(values);
}
BENCHMARK(BM_SortUniqueFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
