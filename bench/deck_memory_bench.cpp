// Resident memory of the decoded-audio caches: four decks (60 s caches) and four sample slots (7.5 s)
// holding 44.1 kHz stereo songs, each filled around its play position, each deck with a cue point
// and a loop kept decoded. Reports the resident size of the process and the bytes the caches hold,
// and the time one fill takes.

#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "metadata/song_info.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Length, rate and channel layout are set by hand, so no audio file has to exist. The constructor
// takes the first reference itself, and ~Player gives it back with Release().
class CBenchSong : public CSongInfo {
public:
    CBenchSong(double seconds) : CSongInfo(0, u"/bench/song.wav", false)
    {
        SetSampleCount(seconds * 44100.0);
        SetSampleRateValue(44100.0);
        SetStereo(true);
        SetInfoValid(true);
        AddRef();
    }
    void ReadStoredOverview() override {}
    bool IsFileBased() override { return false; }
};

class CToneReader : public CBufferReader {
public:
    using CBufferReader::CBufferReader;
    // Each sample depends only on its absolute frame, so blocks join without a break in whatever
    // order they are requested. A step of 0.0627 radians per frame is about 440 Hz at 44.1 kHz.
    int ReadInterleaved(float* out, int64_t start, int count) override
    {
        for (int i = 0; i < count; ++i)
            out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(double(start + i) * 0.0627));
        return count;
    }
};

double ResidentMB()
{
    // The second field of statm is the resident size in pages, converted here at 4096 bytes a
    // page: 25600 pages give 100 MB. If the file can't be opened or parsed, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * 4096.0 / 1048576.0;
}

struct Player {
    Player(int cacheMs, bool deck)
    {
        format.SetCacheLengthMs(cacheMs);
        format.SetMaxSampleRate(96000);
        format.SetAnalysisRate(240);
        format.Update(0);
        cache = std::make_unique<CScratchDynBuffer>(&format);
        song = new CBenchSong(360.0);
        if (deck) {
            song->SetCuePoint(200000, 0xFF0000, 1, 0);
            song->SetLoop(250000, 254000, 0x00FF00, 0);
        }
        cache->SetSong(song);
        cache->SetCurrentLoop(0);
        reader = std::make_unique<CToneReader>(song, cache.get(), false);
        reader->PrepareBuffers();
        cache->SetPlayBlockForTest(deck ? 1000 : 300);
    }
    ~Player()
    {
        // The reader was built on raw pointers to the song and the cache, so it goes first. The
        // cache then drops the song before the last reference taken here is released.
        reader.reset();
        cache->SetSong(nullptr);
        song->Release();
    }
    void Fill()
    {
        for (int i = 0; i < 2000; ++i)
            reader->FillBuffer();
    }
    CBlockFormat format;
    std::unique_ptr<CScratchDynBuffer> cache;
    CBenchSong* song;
    std::unique_ptr<CToneReader> reader;
};

void BM_FourDecksFourSlots(benchmark::State& state)
{
    for (auto _ : state) {
        // Taken before any player exists, so the difference below also counts songs and readers,
        // not just cache storage.
        double before = ResidentMB();
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < 4; ++i)
            players.push_back(std::make_unique<Player>(60000, true));
        for (int i = 0; i < 4; ++i)
            players.push_back(std::make_unique<Player>(7500, false));
        for (auto& p : players)
            p->Fill();
        size_t bytes = 0;
        for (auto& p : players)
            bytes += p->cache->GetStorageBytes();
        // Read while the players are still alive; they are destroyed at the end of the loop body.
        state.counters["resident_MB"] = ResidentMB();
        state.counters["resident_added_MB"] = ResidentMB() - before;
        state.counters["cache_MB"] = double(bytes) / 1048576.0;
    }
}
// With a single iteration, memory the allocator keeps from an earlier round can't hide growth. The
// reported time covers building, filling and destroying all eight players.
BENCHMARK(BM_FourDecksFourSlots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
