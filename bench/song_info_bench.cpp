// Memory and time to create a library's worth of track records with typical fields: what the drive
// scan or the song database load does for every file. Reports bytes per song (heap in use after the
// records are made, from glibc's allocator statistics) and records per second.

#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <vector>

namespace {

class CBenchSong : public CSongInfo {
public:
    CBenchSong(const char16_t* path) : CSongInfo(0, path, true) {}
    void ReadStoredOverview() override {}
};

char16_t* Text(const char* format, int n)
{
    char ascii[160];
    int len = snprintf(ascii, sizeof ascii, format, n);
    char16_t* t = new char16_t[size_t(len) + 1];
    for (int i = 0; i <= len; ++i)
        t[i] = char16_t(static_cast<unsigned char>(ascii[i]));
    return t;
}

// The fields a format reader fills for an ordinary tagged MP3.
CSongInfo* MakeSong(int n)
{
    char16_t* path = Text("/home/dj/Music/Some Artist %05d/Their Album Name/07 - A Typical Title.mp3", n);
    CSongInfo* song = new CBenchSong(path);
    delete[] path;
    song->AddRef();
    song->SetTitle(Text("A Typical Title %d", n));
    song->SetArtist(Text("Some Artist %05d", n));
    song->SetAlbum(Text("Their Album Name %d", n % 1000));
    song->SetGenre(Text("House", 0));
    song->SetLength(Text("04:%02d.25", n % 60));
    song->SetSize(Text("%d.4MB", 5 + n % 9));
    song->SetBitrate(Text("320.0kbps", 0));
    song->SetSampleRate(Text("44100", 0));
    song->SetYear(Text("%d", 1990 + n % 30));
    song->SetKey(Text("Am", 0));
    song->SetBPM(120.0 + n % 10);
    song->SetTrackNumber(7);
    int32_t bytes = 9000000 + n;
    song->SetData(kFieldByteSize, &bytes, false);
    song->SetSampleRateValue(44100.0);
    song->SetSampleCount(44100.0 * 250);
    song->SetStereo(true);
    song->SetInfoValid(true);
    song->SetInfoRead();
    song->SetTagsRead();
    return song;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_CreateLibrary(benchmark::State& state)
{
    const int count = int(state.range(0));
    double bytesPerSong = 0;
    for (auto _ : state) {
        std::vector<CSongInfo*> songs;
        songs.reserve(size_t(count));
        size_t before = HeapInUse();
        for (int i = 0; i < count; ++i)
            songs.push_back(MakeSong(i));
        size_t after = HeapInUse();
        bytesPerSong = double(after - before) / count;
        state.PauseTiming();
        for (CSongInfo* song : songs)
            song->Release();
        state.ResumeTiming();
    }
    state.counters["bytes_per_song"] = bytesPerSong;
    state.counters["songs_per_second"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateLibrary)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a record that is only known by its path costs (the library's file probe).
void BM_CreateBareRecords(benchmark::State& state)
{
    const int count = int(state.range(0));
    double bytesPerSong = 0;
    for (auto _ : state) {
        std::vector<CSongInfo*> songs;
        songs.reserve(size_t(count));
        size_t before = HeapInUse();
        for (int i = 0; i < count; ++i) {
            char16_t* path = Text("/home/dj/Music/Some Artist %05d/Their Album Name/07 - A Typical Title.mp3", i);
            songs.push_back(new CBenchSong(path));
            delete[] path;
        }
        bytesPerSong = double(HeapInUse() - before) / count;
        state.PauseTiming();
        for (CSongInfo* song : songs)
            delete song;
        state.ResumeTiming();
    }
    state.counters["bytes_per_song"] = bytesPerSong;
}
BENCHMARK(BM_CreateBareRecords)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
