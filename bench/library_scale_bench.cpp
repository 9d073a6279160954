// The track list at 200,000 and 1,000,000 songs, each figure printed beside its floor or peer from the
// same run: a sort by artist, by BPM and by date added beside std::sort of the same values (the sort
// keys alone, copied out beforehand), and keys typed into the search box beside SQLite's LIKE over the
// same texts in an in-memory table: keys that match every row early, a third, a few and none. Each key
// is the first typed into a library just loaded from its file, as the application starts: right after
// the list appears, while the list's worker is still gathering the search texts, after the gathering
// and after a sort, with the rows each found, which must agree. Last, the library file of as many
// songs loaded by a new song database, beside a plain read of the file's bytes, in processor and wall
// time, with what the load waited for; and the loaded library saved again safely, beside the same
// bytes written, fsynced, renamed over a second name and the folder fsynced (wall time).
//
// Usage: library_scale_bench [--songs N]... [--runs N] [--sorts-only | --loads-only | --searches-only]
// [--key K]...   (default: 200000 and 1000000 songs, 5 runs; each figure is the median of the runs, in
// seconds of processor time (and wall time where said); --sorts-only leaves out the searches and the
// loads, --loads-only the sorts and the searches, --searches-only the sorts and the loads; --key types
// only the keys given, of those below). Run it
// on one core:
// taskset -c 0 library_scale_bench.

#include "bench/save_floor.h"
#include "bus/message_dispatcher.h"
#include "formats/mp3_info.h"
#include "foundation/drawing.h"
#include "foundation/wstr.h"
#include "gui/gui_edit_box.h"
#include "library/database_manager.h"
#include "library/entry_data_table.h"
#include "library/song_database_journal.h"
#include "library/song_list.h"
#include "library/sort_order.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/library_screen_support.h"
#include "tests/support/null_hooks.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The processor time of the process (its helper threads included), which a loaded machine disturbs
// far less than the time on the wall.
struct Clock {
    using time_point = double;
    static double now()
    {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
};

double Seconds(double since) { return Clock::now() - since; }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class CBenchSong : public CSongInfo {
public:
    explicit CBenchSong(const char16_t* path) : CSongInfo(0, path, true) {}
    void ReadStoredOverview() override {}
};

std::u16string Text(const char* format, int n)
{
    char ascii[160];
    const int len = snprintf(ascii, sizeof ascii, format, n);
    return std::u16string(ascii, ascii + len);
}

char16_t* Copy(const std::u16string& text)
{
    auto* copy = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

const char* const kWords[] = {"deep", "house", "techno", "night", "soul", "dub", "acid", "disco", "minimal", "groove"};

// The library's text width and natural order, as the application answers them.
class LibraryMetadataHooks : public CNullMetadataHooks {
public:
    int MeasureText(const char16_t* text) override { return LibraryEntryTextWidth(text); }
    int CompareNatural(const char16_t* a, const char16_t* b) override { return ::CompareNatural(a, b); }
};

// The songs as an ordinary tagged library gives them: a title of two words and a number, 5,000
// artists, 20,000 albums, ten genres, 600 tempos and songs added in batches of 50.
CSongInfo* MakeSong(int i, bool tagged)
{
    char16_t* path = Copy(Text("/music/library/%07d.mp3", i));
    CSongInfo* song = tagged ? static_cast<CSongInfo*>(new CMp3Info(1, path, false)) : new CBenchSong(path);
    delete[] path;
    char title[96];
    snprintf(title, sizeof title, "%s %s %%d", kWords[i % 10], kWords[(i / 10) % 10]);
    song->SetTitle(Copy(Text(title, i)));
    song->SetArtist(Copy(Text("Artist %d", i % 5000)));
    song->SetAlbum(Copy(Text("Album %d", i % 20000)));
    song->SetGenre(Copy(Text(kWords[(i / 100) % 10], 0)));
    song->SetBPM(90.0 + (i % 600) / 10.0);
    song->SetDateAdded(1600000000 + (i / 50) * 60);
    return song;
}

// A folder for library files, removed at the end; the database sends its messages through a
// dispatcher, as in the application.
struct LibraryFolder {
    LibraryFolder()
    {
        char name[] = "/tmp/nuvio-scale-bench-XXXXXX";
        if (mkdtemp(name))
            path = name;
        else
            fprintf(stderr, "no folder for the library file\n");
        before = gMessageDispatcher;
        if (!before)
            gMessageDispatcher = &dispatcher;
    }
    ~LibraryFolder()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
        gMessageDispatcher = before;
    }
    std::unique_ptr<CSongDatabaseJournal> Journal(CDatabaseManager* manager) const
    {
        auto made = std::make_unique<CSongDatabaseJournal>(1, WStrDup(u"/music/"));
        made->SetDatabaseManager(manager);
        made->SetPath(CWideString((path + "/database").c_str()), false);
        return made;
    }
    // Saves the `count` songs `make` gives into the library file.
    void Save(int count, const std::function<CSongInfo*(int)>& make) const
    {
        auto* manager = new CDatabaseManager;
        for (int i = 0; i < count; ++i) {
            CSongInfo* song = make(i);
            song->SetInfoRead(true);
            song->SetInLibrary(true);
            manager->InsertSong(song, false);
        }
        auto saver = Journal(manager);
        saver->Load();
        saver->Save();
        saver.reset();
        delete manager;
    }
    std::string File() const { return path + "/database V2"; }
    std::string path;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* before = nullptr;
};

struct Library {
    // Songs made here, with their search copies made by the setters.
    explicit Library(int count)
    {
        list->ReserveCapacity(count);
        for (int i = 0; i < count; ++i)
            Add(MakeSong(i, false));
    }
    // The songs of the library file, as a new song database loads them when the application starts.
    explicit Library(const LibraryFolder& folder) : manager(new CDatabaseManager)
    {
        folder.Journal(manager.get())->Load();
        list->ReserveCapacity(manager->GetSongDatabase()->GetCount());
        for (CSongInfo* song = manager->FirstSong(); song; song = manager->NextSong())
            Add(song);
    }
    void Add(CSongInfo* song)
    {
        song->AddRef();
        list->AddSong(song, false);
        songs.push_back(song);
    }
    ~Library()
    {
        list.reset();
        for (CSongInfo* song : songs)
            song->Release();
        manager.reset();
    }
    std::unique_ptr<CDatabaseManager> manager;
    std::unique_ptr<CArraySongList> list = std::make_unique<CArraySongList>();
    std::vector<CSongInfo*> songs;
};

struct Table {
    // `searchFields`: the 13 search field flags, set before the rows are made.
    explicit Table(Library& library, const bool* searchFields = nullptr) : table(new CSongEntryDataTable(0))
    {
        if (searchFields)
            table.SetSearchFields(searchFields);
        table.SetSongList(library.list.get());
        table.SetViewRect(CBigRect(0, 0, 1900, 1000));
        for (int field : {kFieldArtist, kFieldBPMRounded, kFieldDateAdded})
            table.GetModel()->AddColumn(field);
        table.ProcessPending();
    }
    ~Table() { table.SetSearchBox(nullptr); }
    CGUISongContainer table;
};

// ---- Sorting

void Sorts(Library& library, int runs)
{
    Table shown(library);
    CGUISongContainer& table = shown.table;
    const int fields[] = {kFieldArtist, kFieldBPMRounded, kFieldDateAdded};
    const char* names[] = {"artist", "BPM", "date added"};
    std::vector<double> ours[3];
    for (int run = 0; run < runs; ++run)
        for (int f = 0; f < 3; ++f) {
            // Each sort starts from the order the one before left.
            table.SetSortField(fields[f]);
            const auto start = Clock::now();
            table.SortRows();
            ours[f].push_back(Seconds(start));
        }
    // The floor: the sort keys alone, read out beforehand, by std::sort.
    std::vector<std::u16string> artists;
    std::vector<uint32_t> bpms;
    std::vector<int32_t> dates;
    for (CSongInfo* song : library.songs) {
        const char16_t* artist = song->GetSearchText(kFieldArtist);
        artists.push_back(artist ? artist : u"");
        const void* bpm = song->GetRaw(kFieldBPMRounded);
        bpms.push_back(bpm ? *static_cast<const uint32_t*>(bpm) : 0);
        const void* date = song->GetRaw(kFieldDateAdded);
        dates.push_back(date ? *static_cast<const int32_t*>(date) : 0);
    }
    std::vector<double> floor[3];
    for (int run = 0; run < runs; ++run) {
        std::vector<std::u16string> a = artists;
        auto start = Clock::now();
        std::sort(a.begin(), a.end(), [](const std::u16string& x, const std::u16string& y) {
            return CompareNatural(x.c_str(), y.c_str()) < 0;
        });
        floor[0].push_back(Seconds(start));
        std::vector<uint32_t> b = bpms;
        start = Clock::now();
        std::sort(b.begin(), b.end());
        floor[1].push_back(Seconds(start));
        std::vector<int32_t> d = dates;
        start = Clock::now();
        std::sort(d.begin(), d.end());
        floor[2].push_back(Seconds(start));
    }
    for (int f = 0; f < 3; ++f)
        printf("sort %zu by %-10s  ours %8.3f s   std::sort of the same values %8.3f s\n", library.songs.size(),
               names[f], Median(ours[f]), Median(floor[f]));
}

// ---- Search

// SQLite's LIKE over the same texts (file name, title, artist, album, genre) in an in-memory table.
struct SqlitePeer {
    explicit SqlitePeer(Library& library)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE songs(file TEXT, title TEXT, artist TEXT, album TEXT, genre TEXT)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO songs VALUES(?,?,?,?,?)", -1, &insert, nullptr);
        for (CSongInfo* song : library.songs) {
            const int ids[] = {kFieldFileName, kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre};
            for (int i = 0; i < 5; ++i) {
                const char16_t* text = song->GetText(ids[i]);
                sqlite3_bind_text16(insert, i + 1, text ? text : u"", -1, SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~SqlitePeer() { sqlite3_close(db); }
    int Count(const char* word)
    {
        const std::string like = std::string("%") + word + "%";
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM songs WHERE file LIKE ?1 OR title LIKE ?1 OR artist LIKE ?1 OR "
                           "album LIKE ?1 OR genre LIKE ?1",
                           -1, &query, nullptr);
        sqlite3_bind_text(query, 1, like.c_str(), -1, SQLITE_TRANSIENT);
        int count = -1;
        if (sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
        return count;
    }
    sqlite3* db = nullptr;
};

double WallNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The bytes of the process's memory that are resident.
double ResidentBytes()
{
    double bytes = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        long pages = 0, resident = 0;
        if (fscanf(statm, "%ld %ld", &pages, &resident) == 2)
            bytes = double(resident) * double(sysconf(_SC_PAGESIZE));
        fclose(statm);
    }
    return bytes;
}

// The bytes the heap holds in use, in every arena (the helper threads' too): the totals malloc_info
// gives last, what the arenas took from the system less what they hold free, and the blocks mapped
// alone.
double HeapInUse()
{
    char* xml = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&xml, &size);
    if (!out)
        return 0;
    malloc_info(0, out);
    fclose(out);
    const std::string text(xml, size);
    free(xml);
    const size_t totals = text.rfind("</heap>");
    auto field = [&](const char* tag) {
        const size_t at = text.find(tag, totals == std::string::npos ? 0 : totals);
        return at == std::string::npos ? 0.0 : atof(text.c_str() + text.find("size=\"", at) + 6);
    };
    return field("<system type=\"current\"") - field("<total type=\"fast\"") - field("<total type=\"rest\"") +
           field("<total type=\"mmap\"");
}

// One key typed into the search box and the tick that shows its rows: processor time (the helper
// threads' included) and wall time, and the songs of the rows found in their order.
struct Typed {
    double cpu = 0, wall = 0;
    std::vector<CEntry*> found;
};
Typed TypeKey(CGUISongContainer& table, CGUIEditBox& box, const char* key)
{
    const std::u16string text(key, key + strlen(key));
    const double wall = WallNow();
    const auto start = Clock::now();
    box.SetText(text.c_str());
    table.ProcessPending();
    Typed typed{Seconds(start), WallNow() - wall, {}};
    typed.found.reserve(table.GetDisplayRows().size());
    for (CGUIEntryData* row : table.GetDisplayRows())
        typed.found.push_back(row->GetEntry());
    return typed;
}

// A new track list of the library, shown: the tick that makes its rows hands their search texts to
// the list's worker.
struct ShownList {
    explicit ShownList(Library& library, const bool* flags) : list(library, flags)
    {
        box.SetFocus(false);
        list.table.SetSearchBox(&box);
    }
    ~ShownList() { list.table.SetSearchBox(nullptr); }
    Table list;
    CGUIEditBox box;
};

const bool kAllSearchFields[13] = {true, true, true, true, true, true, true, true, true, true, true, true, true};

// Keys that match every row early ("a", "d"), a third ("dub"), a word of two ("techno house"), a few
// ("12345", "zq") and none ("zzq"), each typed first into the search box of a library just loaded
// from its file, as when the application has started: right after the list appears, while its worker
// gathers the texts (a tick after it began), after the gathering, and after a sort by BPM.
void Searches(const LibraryFolder& folder, int runs, const std::vector<std::string>& only)
{
    std::vector<const char*> keys;
    for (const char* key : {"d", "a", "dub", "techno house", "12345", "zq", "zzq"})
        if (only.empty() || std::find(only.begin(), only.end(), key) != only.end())
            keys.push_back(key);
    constexpr int kKeys = 7;
    constexpr int kWhen = 4;
    const char* const whenNames[kWhen] = {"right after the list appears", "while the texts are gathered",
                                          "after the gathering", "after a sort by BPM"};
    std::vector<double> cpu[kKeys][kWhen], wall[kKeys][kWhen], sqlite[kKeys], listTick, warm, ticks, listMemory;
    size_t rows[kKeys][kWhen] = {};
    int expected[kKeys] = {};
    bool differ[kKeys] = {};
    size_t songs = 0;
    for (int run = 0; run < runs; ++run)
        for (int k = 0; k < int(keys.size()); ++k) {
            Library library(folder);
            songs = library.songs.size();
            Typed typed[kWhen];
            const double heapBefore = HeapInUse();
            {
                auto start = Clock::now();
                ShownList first(library, kAllSearchFields);
                listTick.push_back(Seconds(start));
                typed[0] = TypeKey(first.list.table, first.box, keys[k]);
            }
            ShownList shown(library, kAllSearchFields);
            CGUISongContainer& table = shown.list.table;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            table.ProcessPending();
            typed[1] = TypeKey(table, shown.box, keys[k]);
            TypeKey(table, shown.box, "");
            // GUI ticks 10 ms apart, until the worker has gathered every text.
            const int count = int(table.GetRows().size());
            int tickCount = 0;
            const auto start = Clock::now();
            while (table.GetSearchCacheRowCount() < count && tickCount < 1000000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                table.ProcessPending();
                ++tickCount;
            }
            warm.push_back(Seconds(start));
            listMemory.push_back(HeapInUse() - heapBefore);
            ticks.push_back(tickCount);
            typed[2] = TypeKey(table, shown.box, keys[k]);
            TypeKey(table, shown.box, "");
            table.SetSortField(kFieldBPMRounded);
            table.SortRows();
            table.ProcessPending();
            typed[3] = TypeKey(table, shown.box, keys[k]);
            for (int w = 0; w < kWhen; ++w) {
                cpu[k][w].push_back(typed[w].cpu);
                wall[k][w].push_back(typed[w].wall);
                rows[k][w] = typed[w].found.size();
            }
            differ[k] = differ[k] || typed[0].found != typed[1].found || typed[1].found != typed[2].found ||
                        typed[2].found.size() != typed[3].found.size();
            if (run == 0) {
                SqlitePeer peer(library);
                for (int r = 0; r < runs; ++r) {
                    const auto at = Clock::now();
                    expected[k] = peer.Count(keys[k]);
                    sqlite[k].push_back(Seconds(at));
                }
            }
        }
    printf("search %zu songs loaded from their file, the tick that shows the list (rows made, texts handed to "
           "the worker) %.3f s; the worker gathers them in %.3f s of the process's processor time (%.0f ticks); the "
           "list with its texts gathered takes %.0f MB of the heap\n",
           songs, Median(listTick), Median(warm), Median(ticks), Median(listMemory) / 1e6);
    printf("search %zu, the key typed first: processor s / wall s (rows)\n", songs);
    printf("  %-13s", "key");
    for (const char* name : whenNames)
        printf(" %-30s", name);
    printf(" %s\n", "SQLite LIKE (rows)");
    for (int k = 0; k < int(keys.size()); ++k) {
        printf("  %-13s", keys[k]);
        for (int w = 0; w < kWhen; ++w)
            printf("   %6.3f / %6.3f (%7zu)   ", Median(cpu[k][w]), Median(wall[k][w]), rows[k][w]);
        printf(" %6.3f (%7d)\n", Median(sqlite[k]), expected[k]);
        if (differ[k] || (!strchr(keys[k], ' ') && int(rows[k][0]) != expected[k]))
            fprintf(stderr, "the key '%s' found other rows at another time (or than SQLite)\n", keys[k]);
    }
}

// ---- Loading

struct Usage {
    Usage()
    {
        rusage r;
        getrusage(RUSAGE_SELF, &r);
        user = double(r.ru_utime.tv_sec) + double(r.ru_utime.tv_usec) * 1e-6;
        system = double(r.ru_stime.tv_sec) + double(r.ru_stime.tv_usec) * 1e-6;
        minorFaults = double(r.ru_minflt);
        majorFaults = double(r.ru_majflt);
        waits = double(r.ru_nvcsw);
        preempted = double(r.ru_nivcsw);
        residentBytes = ResidentBytes();
    }
    double user, system, minorFaults, majorFaults, waits, preempted, residentBytes;
};

// The library file of `count` songs with the fields an ordinary tagged MP3 gives, saved once, then
// loaded by a new song database on each run; the floor is a plain read of the same bytes. Wall time
// beside processor time, and what the process waited for: page faults, waits (voluntary switches) and
// preemptions by other processes.
void Loads(int count, int runs)
{
    LibraryFolder folder;
    if (folder.path.empty())
        return;
    folder.Save(count, [](int i) {
        const std::u16string path =
            Text("/music/Some Artist %d/Their Album/", i % 5000) + Text("%d - A Typical Title.mp3", i);
        auto* song = new CMp3Info(1, path.c_str(), false);
        song->SetTitle(Copy(Text("A Typical Title %d", i)));
        song->SetArtist(Copy(Text("Some Artist %d", i % 5000)));
        song->SetAlbum(Copy(Text("Their Album %d", i % 20000)));
        song->SetGenre(Copy(Text(kWords[(i / 100) % 10], 0)));
        song->SetLength(Copy(u"06:12"));
        song->SetBitrate(Copy(u"320kbps"));
        song->SetSampleRate(Copy(u"44.1kHz"));
        song->SetBPMText(Copy(Text("%d.00", 90 + i % 60)));
        song->SetTrackNumber(i % 12 + 1);
        song->SetDateAdded(1600000000 + (i / 50) * 60);
        return song;
    });
    const std::string file = folder.File();
    const std::vector<char> bytes = save_floor::ReadFile(file);
    save_floor::WriteSyncRename(folder.path, bytes);  // the floor's second name exists, as the library file does
    std::vector<double> ours, oursWall, floor, floorWall, user, system, minor, major, waits, preempted, freeWall,
        resident, save, saveWall, saveFloor;
    bool saved = true;
    int loaded = 0;
    for (int run = 0; run < runs; ++run) {
        auto* manager = new CDatabaseManager;
        const Usage before;
        double wall = WallNow();
        auto start = Clock::now();
        auto loader = folder.Journal(manager);
        loader->Load();
        ours.push_back(Seconds(start));
        oursWall.push_back(WallNow() - wall);
        const Usage after;
        user.push_back(after.user - before.user);
        system.push_back(after.system - before.system);
        minor.push_back(after.minorFaults - before.minorFaults);
        major.push_back(after.majorFaults - before.majorFaults);
        waits.push_back(after.waits - before.waits);
        preempted.push_back(after.preempted - before.preempted);
        resident.push_back(after.residentBytes - before.residentBytes);
        loaded = manager->GetSongDatabase()->GetCount();
        // The loaded library saved again, then its floor.
        wall = WallNow();
        start = Clock::now();
        saved = loader->Save() && saved;
        save.push_back(Seconds(start));
        saveWall.push_back(WallNow() - wall);
        const double floorSeconds = save_floor::WriteSyncRename(folder.path, bytes);
        saved = floorSeconds >= 0 && saved;
        saveFloor.push_back(floorSeconds);
        wall = WallNow();
        loader.reset();
        delete manager;
        freeWall.push_back(WallNow() - wall);
        std::vector<char> buffer(1 << 20);
        wall = WallNow();
        start = Clock::now();
        if (FILE* in = fopen(file.c_str(), "rb")) {
            while (fread(buffer.data(), 1, buffer.size(), in) > 0) {
            }
            fclose(in);
        }
        floor.push_back(Seconds(start));
        floorWall.push_back(WallNow() - wall);
    }
    std::error_code error;
    const double megabytes = double(std::filesystem::file_size(file, error)) / 1e6;
    printf("load %d songs (%.0f MB)  ours %8.3f s (wall %8.3f s)   fread of the file %8.3f s (wall %8.3f s)   "
           "(songs loaded %d)\n",
           count, megabytes, Median(ours), Median(oursWall), Median(floor), Median(floorWall), loaded);
    printf("load %d songs: user %.3f s, system %.3f s, memory taken %.0f MB, page faults %.0f minor / %.0f major, "
           "%.0f waits, %.0f preemptions; the database let go in %.3f s wall\n",
           count, Median(user), Median(system), Median(resident) / 1e6, Median(minor), Median(major), Median(waits),
           Median(preempted), Median(freeWall));
    printf("save %d songs  ours wall %8.3f s (processor %8.3f s)   write+fsync+rename of the same bytes wall %8.3f s  "
           "%.2fx the floor%s\n",
           count, Median(saveWall), Median(save), Median(saveFloor), Median(saveWall) / Median(saveFloor),
           saved ? "" : "   (a save or its floor FAILED)");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    int runs = 5;
    bool sortsOnly = false;
    bool loadsOnly = false;
    bool searchesOnly = false;
    std::vector<std::string> keys;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--songs") && i + 1 < argc)
            sizes.push_back(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--sorts-only"))
            sortsOnly = true;
        else if (!strcmp(argv[i], "--loads-only"))
            loadsOnly = true;
        else if (!strcmp(argv[i], "--searches-only"))
            searchesOnly = true;
        else if (!strcmp(argv[i], "--key") && i + 1 < argc)
            keys.push_back(argv[++i]);
        else {
            fprintf(stderr,
                    "usage: %s [--songs N]... [--runs N] [--sorts-only | --loads-only | --searches-only] "
                    "[--key K]...\n",
                    argv[0]);
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {200000, 1000000};
    LibraryMetadataHooks metadata;
    SetMetadataHooks(&metadata);
    auto canvas = std::make_unique<platform::PlatformCanvas>(1920, 1080);
    InitPlatformLayer(canvas.get());
    for (int size : sizes) {
        if (!loadsOnly) {
            if (!searchesOnly) {
                Library library(std::max(1, size));
                Sorts(library, runs);
            }
            if (!sortsOnly) {
                LibraryFolder folder;
                folder.Save(std::max(1, size), [](int i) { return MakeSong(i, true); });
                Searches(folder, runs, keys);
            }
        }
        if (!sortsOnly && !searchesOnly)
            Loads(std::max(1, size), runs);
    }
    ShutdownPlatformLayer();
    SetMetadataHooks(nullptr);
    return 0;
}
