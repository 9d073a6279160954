// The track list at 200,000 and 1,000,000 songs of a library as DJs' libraries look: 8,000 artists
// named in words (some accented), titles of two to five words and a fifth of them remixes, BPMs in
// tenths (many songs share a rounded BPM), dates added in random order. Each figure is printed beside
// its goal and its floor or peer from the same run: a click on the header of each column a DJ sorts by
// (how long it holds the GUI thread, and the processor time to the sorted list) beside std::sort of
// the same keys copied out beforehand; keys typed into the search box beside SQLite's LIKE over the
// same texts in an in-memory table: keys that match every row early, a third, a few and none. Each key
// is the first typed into a library just loaded from its file, as the application starts: right after
// the list appears, while the list's worker is still gathering the search texts, after the gathering
// and after a sort, with the rows each found, which must agree; then a word typed key by key and taken
// back (the later keys); and what reading every row's search texts from the records costs cold, beside
// the same texts read from one buffer. Last, the library file of as many songs loaded by a new song
// database, beside a plain read of the file's bytes, in processor and wall time, with what the load
// waited for; and the loaded library saved again safely, beside the same bytes written, fsynced,
// renamed over a second name and the folder fsynced (wall time).
//
// Usage: library_scale_bench [--songs N]... [--runs N] [--sorts-only | --loads-only | --searches-only]
// [--key K]... [--first-key-only]   (default: 200000 and 1000000 songs, 5 runs; each figure is the
// median of the runs, in seconds of processor time (and wall time where said); --sorts-only leaves
// out the searches and the loads, --loads-only the sorts and the searches, --searches-only the sorts
// and the loads; --key types only the keys given, of those below; --first-key-only types them only
// right after the list appears, prints each run's figures and leaves out the later keys and the
// record reads). Run it on one core:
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
#include <iterator>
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

char16_t* Copy(const std::u16string& text)
{
    auto* copy = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

// A small generator of the names a DJ's library holds: each song's fields follow from its number
// alone (so a library made in memory and one saved to its file hold the same songs).
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Words of names and titles, some accented, some that the search keys below look for.
const char16_t* const kNameWords[] = {
    u"deep",   u"house",  u"techno",  u"night",   u"soul",    u"dub",    u"acid",   u"disco",  u"minimal", u"groove",
    u"zé",     u"mü",     u"café",    u"señor",   u"björk",   u"élan",   u"über",   u"façade", u"mañana",  u"naïve",
    u"black",  u"blue",   u"sun",     u"moon",    u"river",   u"city",   u"dream",  u"fire",   u"love",    u"time",
    u"echo",   u"shadow", u"light",   u"storm",   u"ocean",   u"velvet", u"golden", u"silver", u"empire",  u"kings",
    u"the",    u"of",     u"and",     u"in",      u"my",      u"your",   u"lost",   u"found",  u"high",    u"low",
    u"tokyo",  u"berlin", u"detroit", u"paris",   u"chicago", u"ibiza",  u"leo",    u"nova",   u"orbit",   u"pulse",
    u"rhythm", u"sound",  u"system",  u"machine", u"future",  u"past",   u"2",      u"99",     u"3000",    u"vol 2",
};
constexpr int kNameWordCount = int(sizeof kNameWords / sizeof kNameWords[0]);
const char16_t* const kGenres[] = {u"House",  u"Deep House",  u"Tech House",  u"Techno",     u"Minimal",
                                   u"Disco",  u"Nu Disco",    u"Drum & Bass", u"Dubstep",    u"Hip-Hop",
                                   u"Trance", u"Progressive", u"Electro",     u"Afro House", u"Garage",
                                   u"Breaks", u"Soul",        u"Funk",        u"Pop",        u"Dub"};
constexpr int kArtistCount = 8000;

// `words` words chosen by `seed`, each capitalised as tags usually are.
std::u16string Words(uint64_t seed, int words)
{
    std::u16string text;
    for (int w = 0; w < words; ++w) {
        seed = Mix(seed);
        std::u16string word = kNameWords[seed % kNameWordCount];
        if (word[0] >= u'a' && word[0] <= u'z')
            word[0] = char16_t(word[0] - u'a' + u'A');
        if (!text.empty())
            text += u' ';
        text += word;
    }
    return text;
}

// Artist `a` of the 8,000: one to three words, some with an "&" or "feat." of another.
std::u16string ArtistName(int a)
{
    const uint64_t h = Mix(uint64_t(a) * 7919 + 1);
    std::u16string name = Words(h, 1 + int(h % 3)) + u' ' + std::u16string(1, char16_t(u'A' + a % 26));
    if (h % 17 == 0)
        name += u" & " + Words(h >> 8, 1);
    return name;
}

struct SongText {
    std::u16string path, title, artist, album, genre;
    double bpm;
    int32_t added;
    int track;
};

// Song `i`: an artist of 8,000 (a few with many songs, most with few), an album of that artist, a
// title of two to five words and a fifth of them "(… Remix)", BPMs 80.0 to 169.9 in tenths (so many
// songs share one rounded BPM), a date added in random order over ten years.
SongText MakeText(int i)
{
    const uint64_t h = Mix(uint64_t(i));
    SongText s;
    const int a = int((Mix(h) % kArtistCount) * (Mix(h + 1) % kArtistCount) / kArtistCount);
    s.artist = ArtistName(a);
    s.album = Words(uint64_t(a) * 31 + (h >> 20) % 4, 1 + int((h >> 24) % 3));
    s.title = Words(h >> 3, 2 + int((h >> 40) % 4));
    if (h % 5 == 0)
        s.title += u" (" + ArtistName(int((h >> 12) % kArtistCount)) + u" Remix)";
    s.genre = kGenres[(h >> 44) % 20];
    s.bpm = 80.0 + double((h >> 16) % 900) / 10.0;
    s.added = int32_t(1300000000 + (Mix(h + 2) % (10ull * 365 * 86400)));
    s.track = 1 + int((h >> 50) % 12);
    char number[16];
    snprintf(number, sizeof number, "%02d %07d ", s.track, i);
    s.path = u"/music/" + s.artist + u"/" + s.album + u"/" + std::u16string(number, number + strlen(number)) + s.title +
             u".mp3";
    return s;
}

// The library's text width and natural order, as the application answers them.
class LibraryMetadataHooks : public CNullMetadataHooks {
public:
    int MeasureText(const char16_t* text) override { return LibraryEntryTextWidth(text); }
    int CompareNatural(const char16_t* a, const char16_t* b) override { return ::CompareNatural(a, b); }
    bool NaturalSortKey(const char16_t* text, std::string* key) override { return ::NaturalSortKey(text, key); }
};

// Song `i` of MakeText; `tagged` gives it the fields an ordinary tagged MP3 gives besides.
CSongInfo* MakeSong(int i, bool tagged)
{
    const SongText text = MakeText(i);
    CSongInfo* song =
        tagged ? static_cast<CSongInfo*>(new CMp3Info(1, text.path.c_str(), false)) : new CBenchSong(text.path.c_str());
    song->SetTitle(Copy(text.title));
    song->SetArtist(Copy(text.artist));
    song->SetAlbum(Copy(text.album));
    song->SetGenre(Copy(text.genre));
    song->SetBPM(text.bpm);
    song->SetDateAdded(text.added);
    song->SetTrackNumber(text.track);
    if (tagged) {
        song->SetLength(Copy(u"06:12"));
        song->SetBitrate(Copy(u"320kbps"));
        song->SetSampleRate(Copy(u"44.1kHz"));
        char bpm[16];
        snprintf(bpm, sizeof bpm, "%.2f", text.bpm);
        song->SetBPMText(Copy(std::u16string(bpm, bpm + strlen(bpm))));
    }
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
        for (int field :
             {kFieldArtist, kFieldTitle, kFieldAlbum, kFieldGenre, kFieldBPMRounded, kFieldDateAdded, kFieldLocation})
            table.GetModel()->AddColumn(field);
        table.ProcessPending();
    }
    ~Table() { table.SetSearchBox(nullptr); }
    CGUISongContainer table;
};

// ---- Sorting

double WallNow();

// A click on the header of each column a DJ sorts by, each from the order the click before left: how
// long the click holds the GUI thread (wall), and the processor time from the click to the sorted
// list shown (the helper threads' included), beside std::sort of the same keys read out beforehand
// (texts by the natural order, numbers as stored); the goals are a hold under 0.1 s and a sort under
// 1 s of processor time.
void Sorts(Library& library, int runs)
{
    Table shown(library);
    CGUISongContainer& table = shown.table;
    // The list's worker gathers the search texts as soon as the list has rows; the sorts are timed
    // after it is done, so that its processor time is not counted as theirs.
    const int count = int(table.GetRows().size());
    for (int tick = 0; table.GetSearchCacheRowCount() < count && tick < 1000000; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        table.ProcessPending();
    }
    struct Column {
        int field;
        const char* name;
    };
    const Column columns[] = {{kFieldArtist, "artist"},    {kFieldTitle, "song"},     {kFieldAlbum, "album"},
                              {kFieldGenre, "genre"},      {kFieldBPMRounded, "bpm"}, {kFieldDateAdded, "added"},
                              {kFieldLocation, "location"}};
    constexpr int kColumns = int(sizeof columns / sizeof columns[0]);
    std::vector<double> hold[kColumns], cpu[kColumns], floor[kColumns];
    for (int run = 0; run < runs; ++run)
        for (int c = 0; c < kColumns; ++c) {
            const double wall = WallNow();
            const auto start = Clock::now();
            table.SetSortField(columns[c].field);
            table.ProcessPending();
            double held = WallNow() - wall;
            // The GUI's ticks, 10 ms apart, until the sorted order is shown.
            while (table.IsSortPending()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const double tick = WallNow();
                table.ProcessPending();
                held = std::max(held, WallNow() - tick);
            }
            cpu[c].push_back(Seconds(start));
            hold[c].push_back(held);
        }
    // The floor: the sort keys alone, read out beforehand, by std::sort.
    for (int c = 0; c < kColumns; ++c) {
        const int field = columns[c].field;
        if (GetEntryFieldType(field) == kFieldText) {
            std::vector<std::u16string> texts;
            texts.reserve(library.songs.size());
            for (CSongInfo* song : library.songs) {
                const char16_t* text = song->GetSearchText(field);
                texts.push_back(text ? text : u"");
            }
            for (int run = 0; run < runs; ++run) {
                std::vector<std::u16string> copy = texts;
                const auto start = Clock::now();
                std::sort(copy.begin(), copy.end(), [](const std::u16string& x, const std::u16string& y) {
                    return CompareNatural(x.c_str(), y.c_str()) < 0;
                });
                floor[c].push_back(Seconds(start));
            }
        } else {
            std::vector<uint32_t> numbers;
            numbers.reserve(library.songs.size());
            for (CSongInfo* song : library.songs) {
                const void* raw = song->GetRaw(field);
                uint32_t number = 0;
                if (raw)
                    std::memcpy(&number, raw, sizeof number);
                numbers.push_back(number);
            }
            for (int run = 0; run < runs; ++run) {
                std::vector<uint32_t> copy = numbers;
                const auto start = Clock::now();
                std::sort(copy.begin(), copy.end());
                floor[c].push_back(Seconds(start));
            }
        }
    }
    printf("sort %zu songs, a click on a column header: the GUI thread held (goal < 0.100 s), processor time to the "
           "sorted list, the column's first sort and later ones (goal < 1 s), std::sort of the same keys\n",
           library.songs.size());
    for (int c = 0; c < kColumns; ++c) {
        // The first click on a column reads its keys from the songs; later ones find them kept.
        const std::vector<double> later(cpu[c].begin() + 1, cpu[c].end());
        printf("  by %-9s  held %7.3f s (max %7.3f)   processor first %7.3f s, later %7.3f s   std::sort %7.3f s\n",
               columns[c].name, Median(hold[c]), *std::max_element(hold[c].begin(), hold[c].end()), cpu[c][0],
               later.empty() ? cpu[c][0] : Median(later), Median(floor[c]));
    }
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
void Searches(const LibraryFolder& folder, int runs, const std::vector<std::string>& only, bool firstOnly)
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
            if (firstOnly) {
                cpu[k][0].push_back(typed[0].cpu);
                wall[k][0].push_back(typed[0].wall);
                rows[k][0] = typed[0].found.size();
                if (run == 0)
                    expected[k] = SqlitePeer(library).Count(keys[k]);
                continue;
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
            // Each key as first typed, not the rows found for it before.
            table.ForgetSearches();
            typed[2] = TypeKey(table, shown.box, keys[k]);
            TypeKey(table, shown.box, "");
            // The sort as a click starts it, on the list's worker; the key is typed once the sorted
            // order is shown.
            table.SetSortField(kFieldBPMRounded);
            table.ProcessPending();
            while (table.IsSortPending()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                table.ProcessPending();
            }
            table.ForgetSearches();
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
    printf("search %zu, the key typed first: processor s / wall s (rows); goal for the first key right after the "
           "list appears < %.3f s wall\n",
           songs, songs > 500000 ? 0.250 : 0.050);
    printf("  %-13s", "key");
    for (const char* name : whenNames)
        printf(" %-30s", name);
    printf(" %s\n", "SQLite LIKE (rows)");
    for (int k = 0; k < int(keys.size()); ++k) {
        printf("  %-13s", keys[k]);
        for (int w = 0; w < kWhen; ++w)
            printf("   %6.3f / %6.3f (%7zu)   ", Median(cpu[k][w]), Median(wall[k][w]), rows[k][w]);
        printf(" %6.3f (%7d)\n", Median(sqlite[k]), expected[k]);
        if (firstOnly) {
            printf("  %-13s each run's wall s right after the list appears:", keys[k]);
            for (double w : wall[k][0])
                printf(" %.3f", w);
            printf("; processor s:");
            for (double c : cpu[k][0])
                printf(" %.3f", c);
            printf("\n");
        }
        if (differ[k] || (!strchr(keys[k], ' ') && int(rows[k][0]) != expected[k]))
            fprintf(stderr, "the key '%s' found other rows at another time (or than SQLite)\n", keys[k]);
    }
}

// What the first key typed right after the list appears pays per row (it matches the rows against
// their songs' records until the list's worker has gathered the texts): one pass over the rows of a
// list just shown, its worker stopped, the caches flushed before each pass by touching a buffer larger
// than them: to each row's song and its record; to every search text of each record, read whole; and
// the floor, the same texts read whole from one buffer they were copied into beforehand.
void RecordReads(const LibraryFolder& folder, int runs)
{
    const std::vector<int> fields(std::begin(CGUISongContainer::kSearchFieldIds),
                                  std::end(CGUISongContainer::kSearchFieldIds));
    constexpr int kPasses = 3;
    const char* const names[kPasses] = {"each row's song record", "each record's search texts, whole",
                                        "the same texts from one buffer (floor)"};
    std::vector<double> wall[kPasses];
    std::vector<char> flush(size_t(256) << 20, 1);
    size_t rowCount = 0, check = 0;
    for (int run = 0; run < runs; ++run) {
        Library library(folder);
        ShownList shown(library, kAllSearchFields);
        shown.list.table.DropSearchCache();  // no worker reads the records meanwhile
        const std::vector<CGUIEntryData*> rows = shown.list.table.GetRows();
        rowCount = rows.size();
        auto texts = [&](CGUIEntryData* row, const char16_t** out) {
            uint64_t fold = 0;
            row->GetRowSong()->PeekSearchTexts(fields.data(), int(fields.size()), out, &fold);
        };
        std::vector<char16_t> stream;  // each text of each row with its terminator, one after another
        for (CGUIEntryData* row : rows) {
            const char16_t* found[std::size(CGUISongContainer::kSearchFieldIds)];
            texts(row, found);
            for (const char16_t* text : found)
                if (text)
                    stream.insert(stream.end(), text, text + std::char_traits<char16_t>::length(text) + 1);
        }
        auto pass = [&](int k, auto body) {
            for (size_t at = 0; at < flush.size(); at += 64)
                check += size_t(flush[at]++);
            const double start = WallNow();
            body();
            wall[k].push_back(WallNow() - start);
        };
        pass(0, [&] {
            for (CGUIEntryData* row : rows)
                check += size_t(row->GetRowSong()->HasOverview());
        });
        pass(1, [&] {
            for (CGUIEntryData* row : rows) {
                const char16_t* found[std::size(CGUISongContainer::kSearchFieldIds)];
                texts(row, found);
                for (const char16_t* text : found)
                    for (; text && *text; ++text)
                        check += *text == u'z';
            }
        });
        pass(2, [&] { check += size_t(std::count(stream.begin(), stream.end(), u'z')); });
    }
    asm volatile("" : : "g"(check) : "memory");  // the reads are not left out
    printf("search %zu, what reading the rows' search texts costs, cold, one pass over the rows (wall):", rowCount);
    for (int k = 0; k < kPasses; ++k)
        printf("%s %s %.1f ms (%.0f ns a row)", k ? ";" : "", names[k], Median(wall[k]) * 1e3,
               Median(wall[k]) * 1e9 / double(std::max<size_t>(1, rowCount)));
    printf("\n");
}

// A word typed key by key, then taken back, into the search box of a library loaded from its file
// once its texts are gathered: each key after the first (goal < 10 ms at 200,000 songs, < 50 ms at
// 1,000,000), wall time of the tick that shows its rows.
void LaterKeys(const LibraryFolder& folder, int runs)
{
    const char* const keys[] = {"d",      "de",   "dee", "deep", "deep ", "deep h", "deep ho", "deep hou", "deep ho",
                                "deep h", "deep", "dee", "de",   "d",     "m",      "mi",      "min",      "mü"};
    constexpr size_t kKeys = sizeof keys / sizeof keys[0];
    std::vector<double> wall, cpu, perKey[kKeys];
    size_t songs = 0;
    for (int run = 0; run < runs; ++run) {
        Library library(folder);
        songs = library.songs.size();
        ShownList shown(library, kAllSearchFields);
        CGUISongContainer& table = shown.list.table;
        const int count = int(table.GetRows().size());
        for (int tick = 0; table.GetSearchCacheRowCount() < count && tick < 1000000; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            table.ProcessPending();
        }
        for (size_t k = 0; k < kKeys; ++k) {
            const Typed typed = TypeKey(table, shown.box, keys[k]);
            perKey[k].push_back(typed.wall);
            if (k > 0) {
                wall.push_back(typed.wall);
                cpu.push_back(typed.cpu);
            }
        }
    }
    printf("search %zu, each key of the word typed and taken back (wall s):", songs);
    for (size_t k = 0; k < kKeys; ++k)
        printf(" '%s' %.4f", keys[k], Median(perKey[k]));
    printf("\n");
    std::sort(wall.begin(), wall.end());
    printf("search %zu, later keys (a word typed and taken back): median %.4f s, 90%% %.4f s, max %.4f s wall "
           "(goal < %.3f s); processor median %.4f s\n",
           songs, Median(wall), wall.empty() ? 0 : wall[wall.size() * 9 / 10], wall.empty() ? 0 : wall.back(),
           songs > 500000 ? 0.050 : 0.010, Median(cpu));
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
    folder.Save(count, [](int i) { return MakeSong(i, true); });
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
    printf("load %d songs (%.0f MB)  ours %8.3f s (wall %8.3f s, goal < %.1f s)   fread of the file %8.3f s (wall "
           "%8.3f s)   (songs loaded %d)\n",
           count, megabytes, Median(ours), Median(oursWall), 4.0 * count / 1e6, Median(floor), Median(floorWall),
           loaded);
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
    bool firstKeyOnly = false;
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
        else if (!strcmp(argv[i], "--first-key-only"))
            firstKeyOnly = searchesOnly = true;
        else {
            fprintf(stderr,
                    "usage: %s [--songs N]... [--runs N] [--sorts-only | --loads-only | --searches-only] "
                    "[--key K]... [--first-key-only]\n",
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
                Searches(folder, runs, keys, firstKeyOnly);
                if (!firstKeyOnly) {
                    LaterKeys(folder, runs);
                    RecordReads(folder, runs);
                }
            }
        }
        if (!sortsOnly && !searchesOnly)
            Loads(std::max(1, size), runs);
    }
    ShutdownPlatformLayer();
    SetMetadataHooks(nullptr);
    return 0;
}
