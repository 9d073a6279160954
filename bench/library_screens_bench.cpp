// The track list at 200,000 songs: the click into the search box and each key typed into it (the
// list narrows as the text grows; a backspace filters all rows again), the first key without a click, a sort by a text, a number and a date column, and
// drawing the list after scrolling one page, a sort by artist at four table sizes, beside the floor of a plain scan of the same lower-case
// strings (pre-extracted) for the search.

#include "foundation/drawing.h"
#include "gui/gui_edit_box.h"
#include "library/entry_data_table.h"
#include "library/song_list.h"
#include "library/sort_order.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/library_screen_support.h"
#include "tests/support/null_hooks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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

const char* const kWords[] = {"deep", "house", "techno", "night", "soul", "dub", "acid", "disco", "minimal", "groove"};

// The library's text width and natural order, as the application answers them.
class LibraryMetadataHooks : public CNullMetadataHooks {
public:
    int MeasureText(const char16_t* text) override { return LibraryEntryTextWidth(text); }
    int CompareNatural(const char16_t* a, const char16_t* b) override { return ::CompareNatural(a, b); }
    bool NaturalSortKey(const char16_t* text, std::string* key) override { return ::NaturalSortKey(text, key); }
};

struct Library {
    Library()
    {
        SetMetadataHooks(&metadata);
        canvas = std::make_unique<platform::PlatformCanvas>(1920, 1080);
        InitPlatformLayer(canvas.get());
        list = std::make_unique<CArraySongList>();
        list->ReserveCapacity(kSongs);
        for (int i = 0; i < kSongs; ++i) {
            char16_t* path = Text("/music/library/%07d.mp3", i);
            auto* song = new CBenchSong(path);
            delete[] path;
            song->AddRef();
            char title[96];
            snprintf(title, sizeof title, "%s %s %%d", kWords[i % 10], kWords[(i / 10) % 10]);
            song->SetTitle(Text(title, i));
            song->SetArtist(Text("Artist %d", i % 5000));
            song->SetAlbum(Text("Album %d", i % 20000));
            song->SetGenre(Text(kWords[(i / 100) % 10], 0));
            song->SetBPM(90.0 + (i % 600) / 10.0);
            list->AddSong(song, false);
            songs.push_back(song);
            std::u16string haystack;
            for (int id : {4, 6, 7, 8, 9})
                if (const char16_t* t = song->GetSearchText(id)) {
                    haystack += t;
                    haystack += u'\x01';
                }
            plain.push_back(haystack);
        }
        table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
        table->SetSongList(list.get());
        table->SetViewRect(CBigRect(0, 0, 1900, 1000));
        for (int field : {kFieldArtist, kFieldBPMRounded, kFieldDateAdded})
            table->GetModel()->AddColumn(field);
        const bool flags[13] = {true, true, true, true, true, true, true, true, true, true, true, true, true};
        table->SetSearchFields(flags);
        table->SetSearchBox(&box);
        table->ProcessPending();
    }
    ~Library()
    {
        table.reset();
        list.reset();
        for (CSongInfo* song : songs)
            song->Release();
        ShutdownPlatformLayer();
        SetMetadataHooks(nullptr);
    }

    LibraryMetadataHooks metadata;
    std::unique_ptr<platform::PlatformCanvas> canvas;
    std::unique_ptr<CArraySongList> list;
    std::unique_ptr<CGUISongContainer> table;
    std::vector<CSongInfo*> songs;
    std::vector<std::u16string> plain;
    CGUIEditBox box;
};

Library& Shared()
{
    static Library library;
    return library;
}

const char16_t* const kTyping[] = {u"d", u"de", u"dee", u"deep", u"deep ", u"deep h", u"deep ho", u"deep hou"};

// Each key of "deep hou" typed in turn, then cleared: the time per key.
void BM_SearchPerKey(benchmark::State& state)
{
    Library& library = Shared();
    for (auto _ : state) {
        for (const char16_t* text : kTyping) {
            library.box.SetText(text);
            library.table->ProcessPending();
        }
        state.PauseTiming();
        library.box.SetText(u"");
        library.table->ProcessPending();
        state.ResumeTiming();
    }
    state.counters["keys"] = double(std::size(kTyping));
    state.counters["shown"] = library.table->GetDisplayCount();
}
BENCHMARK(BM_SearchPerKey)->Unit(benchmark::kMillisecond);

// Leaves the search box empty and without the focus (the list keeps its search texts, which its
// worker gathered once it had rows).
void LeaveSearchBox(Library& library)
{
    library.box.SetFocus(false);
    library.box.SetText(u"");
    library.table->ProcessPending();
}

// A click into the search box, then each key of
// "deep hou" timed alone (milliseconds per key as counters).
void BM_SearchKeyByKey(benchmark::State& state)
{
    Library& library = Shared();
    std::vector<double> total(std::size(kTyping), 0.0);
    double focus = 0;
    int shown = 0;
    for (auto _ : state) {
        LeaveSearchBox(library);
        const auto clicked = std::chrono::steady_clock::now();
        library.box.SetFocus(true);
        library.table->ProcessPending();
        focus += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count();
        for (size_t i = 0; i < std::size(kTyping); ++i) {
            const auto start = std::chrono::steady_clock::now();
            library.box.SetText(kTyping[i]);
            library.table->ProcessPending();
            total[i] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        shown = library.table->GetDisplayCount();
        library.box.SetText(u"");
        library.table->ProcessPending();
    }
    for (size_t i = 0; i < total.size(); ++i)
        state.counters["key" + std::to_string(i + 1) + "_ms"] = total[i] / double(state.iterations());
    state.counters["focus_ms"] = focus / double(state.iterations());
    // The rows shown for the whole text, beside a plain scan's count of the same.
    int expected = 0;
    for (const std::u16string& haystack : library.plain)
        expected += haystack.find(u"deep") != std::u16string::npos && haystack.find(u"hou") != std::u16string::npos;
    state.counters["shown"] = shown;
    state.counters["expected"] = expected;
}
BENCHMARK(BM_SearchKeyByKey)->Unit(benchmark::kMillisecond);

// A click into the search box, then GUI ticks 10 ms apart until the search texts are all gathered
// (by the list's worker), then the first key: the longest tick (the click's included), the ticks
// needed, and the first key's time.
void BM_SearchClickThenTicks(benchmark::State& state)
{
    Library& library = Shared();
    double click = 0, longest = 0, ticks = 0, key = 0;
    for (auto _ : state) {
        LeaveSearchBox(library);
        auto start = std::chrono::steady_clock::now();
        library.box.SetFocus(true);
        library.table->ProcessPending();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        click += ms;
        longest = std::max(longest, ms);
        const int rows = int(library.table->GetRows().size());
        for (int guard = 0; library.table->GetSearchCacheRowCount() < rows && guard < 100000; ++guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            start = std::chrono::steady_clock::now();
            library.table->ProcessPending();
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, ms);
            ++ticks;
        }
        start = std::chrono::steady_clock::now();
        library.box.SetText(kTyping[0]);
        library.table->ProcessPending();
        key += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        library.box.SetText(u"");
        library.table->ProcessPending();
    }
    const double n = double(state.iterations());
    state.counters["click_ms"] = click / n;
    state.counters["longest_tick_ms"] = longest;
    state.counters["ticks_to_gather"] = ticks / n;
    state.counters["key1_ms"] = key / n;
}
BENCHMARK(BM_SearchClickThenTicks)->Unit(benchmark::kMillisecond);

// The first key typed into a box that got no click first.
void BM_SearchColdFirstKey(benchmark::State& state)
{
    Library& library = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        LeaveSearchBox(library);
        state.ResumeTiming();
        library.box.SetText(u"d");
        library.table->ProcessPending();
    }
    LeaveSearchBox(library);
    library.box.SetFocus(true);
}
BENCHMARK(BM_SearchColdFirstKey)->Unit(benchmark::kMillisecond);

// A backspace from "deep h" to "deep ": every row is filtered again.
void BM_SearchBackspace(benchmark::State& state)
{
    Library& library = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        library.box.SetText(u"deep h");
        library.table->ProcessPending();
        state.ResumeTiming();
        library.box.SetText(u"deep ");
        library.table->ProcessPending();
    }
}
BENCHMARK(BM_SearchBackspace)->Unit(benchmark::kMillisecond);

// The floor: the first word over every row's pre-extracted strings.
void BM_PlainScan(benchmark::State& state)
{
    Library& library = Shared();
    for (auto _ : state) {
        int found = 0;
        for (const std::u16string& haystack : library.plain)
            found += haystack.find(u"deep") != std::u16string::npos;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

void BM_SortBy(benchmark::State& state)
{
    Library& library = Shared();
    library.box.SetText(u"");
    library.table->ProcessPending();
    const int field = int(state.range(0));
    for (auto _ : state) {
        library.table->SetSortField(field);
        library.table->SortRows();
    }
}
BENCHMARK(BM_SortBy)
    ->Arg(kFieldTitle)
    ->Arg(kFieldArtist)
    ->Arg(kFieldBPMRounded)
    ->Arg(kFieldDateAdded)
    ->Unit(benchmark::kMillisecond);

// A sort by artist over the first `state.range(0)` songs, in a table of their own: the time per
// n log2 n row comparisons should stay about the same as the table grows.
void BM_SortArtistBySize(benchmark::State& state)
{
    Library& library = Shared();
    const size_t count = size_t(state.range(0));
    CArraySongList list;
    list.ReserveCapacity(int(count));
    for (size_t i = 0; i < count; ++i)
        list.AddSong(library.songs[i], false);
    CGUISongContainer table(new CSongEntryDataTable(0));
    table.SetSongList(&list);
    table.SetViewRect(CBigRect(0, 0, 1900, 1000));
    table.GetModel()->AddColumn(kFieldArtist);
    table.ProcessPending();
    table.SetSortField(kFieldArtist);
    for (auto _ : state)
        table.SortRows();
    state.counters["s_per_nlogn"] =
        benchmark::Counter(double(state.iterations()) * double(count) * std::log2(double(count)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortArtistBySize)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Scrolling one page down and drawing the visible rows at 1920 x 1080.
void BM_ScrollPage(benchmark::State& state)
{
    Library& library = Shared();
    library.box.SetText(u"");
    library.table->ProcessPending();
    int page = 0;
    for (auto _ : state) {
        const int step = library.table->GetRowHeight() * 55;
        library.table->ScrollBy(0, (page++ % 100 == 99) ? step * 99 : -step);
        BeginWindowDrawing();
        library.table->Draw();
        EndWindowDrawing();
    }
    state.counters["rows_drawn"] = library.table->GetLastDrawnRowCount();
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
