// Four scrolling waveforms on a 1920 x 1080 back buffer, each 1920 x 72, drawn at 60 frames per second
// as the draw task does (Update and Draw every tick): playing at normal pitch, at +50 % pitch, and a
// full redraw of all four (what a velocity change or a cue jump costs). The floor beside them: a
// plain blit of the same four areas from offscreen bitmaps. Beside them the four decks' waveforms with
// their track overviews and beat-matching strips, as the main screen draws them while the decks play.
// "core_percent" is the share of one core that 60 such frames a second take.
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/offscreen_bitmap.h"
#include "platform/canvas.h"
#include "deck/virtual_player_manager.h"
#include "metadata/song_info.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_overview.h"
#include "tests/screens/deck/synthetic_deck.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kThickness = 72;
constexpr int kDecks = 4;

class BenchBuffer : public CGUIBuffer {
public:
    explicit BenchBuffer(CTurntableDecoder* decoder) : m_decoder(decoder) {}

protected:
    CTurntableDecoder* Decoder() override { return m_decoder; }

private:
    CTurntableDecoder* m_decoder;
};

class BenchBeatStrip : public CGUIBeatBuffer {
public:
    explicit BenchBeatStrip(CTurntableDecoder* decoder) : m_decoder(decoder) {}

protected:
    CTurntableDecoder* Decoder() override { return m_decoder; }

private:
    CTurntableDecoder* m_decoder;
};

// The overviews' view of the synthetic decks.
class BenchDeckManager : public CVirtualPlayerManager {
public:
    explicit BenchDeckManager(std::vector<std::unique_ptr<SyntheticDeck>>* decks) : m_decks(decks) {}
    SyntheticDeck* Deck(int index)
    {
        return index >= 0 && index < int(m_decks->size()) ? (*m_decks)[size_t(index)].get() : nullptr;
    }
    CTurntableDecoder* GetDecoder(int index) override { return Deck(index) ? Deck(index)->decoder.get() : nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CScratchDynBuffer* GetDynBuffer(int index) override { return Deck(index) ? Deck(index)->cache.get() : nullptr; }
    CSongInfo* GetSongInfo(int index) override { return Deck(index) ? Deck(index)->song : nullptr; }
    CBufferReader* GetBufferReader(int index) override { return Deck(index) ? Deck(index)->reader.get() : nullptr; }
    CSongOverview* GetSongOverview(int index) override
    {
        return Deck(index) ? Deck(index)->song->GetOverview() : nullptr;
    }

private:
    std::vector<std::unique_ptr<SyntheticDeck>>* m_decks;
};

struct Screen {
    Screen() : canvas(1920, 1080)
    {
        SetMillisecondSource(&WaveClock);
        gMessageDispatcher = new CMessageDispatcher;
        InitPlatformLayer(&canvas);
        CGUIBuffer::SetSharedDivisor(nullptr, 1);
        for (int i = 0; i < kDecks; ++i) {
            decks.push_back(std::make_unique<SyntheticDeck>(28.0));
            auto buffer = std::make_unique<BenchBuffer>(decks.back()->decoder.get());
            buffer->SetBounds(0, 20 + i * 90, kWidth, kThickness);
            buffer->SetTrack(decks.back()->song, decks.back()->reader.get());
            buffer->SetSampleBuffer(decks.back()->cache.get());
            buffers.push_back(std::move(buffer));
            positions.push_back(6.0 + i);
        }
    }
    ~Screen()
    {
        strips.clear();
        overviews.clear();
        buffers.clear();
        decks.clear();
        ShutdownPlatformLayer();
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
        SetMillisecondSource(nullptr);
    }
    // The track overview and the beat strip of every deck (below the waveforms).
    void AddStrips()
    {
        manager = std::make_unique<BenchDeckManager>(&decks);
        for (int i = 0; i < kDecks; ++i) {
            auto overview = std::make_unique<CGUIBufferOverview>();
            overview->SetVirtualPlayerManager(manager.get());
            overview->SetDeckIndex(i);
            overview->SetBounds(480 * i, 400, 440, 24);
            overviews.push_back(std::move(overview));
            auto strip = std::make_unique<BenchBeatStrip>(decks[size_t(i)]->decoder.get());
            strip->SetBounds(0, 440 + 50 * i, kWidth / 2, 40);
            strip->SetTrack(decks[size_t(i)]->song, decks[size_t(i)]->reader.get());
            strip->SetSampleBuffer(decks[size_t(i)]->cache.get());
            strips.push_back(std::move(strip));
        }
    }
    void Frame(double velocity)
    {
        BeginWindowDrawing();
        for (int i = 0; i < kDecks; ++i) {
            positions[i] += velocity / 60.0;
            if (positions[i] > 25.0)
                positions[i] = 5.0;
            decks[i]->SetPosition(positions[i]);
            buffers[i]->Update();
            buffers[i]->Draw();
            if (!overviews.empty()) {
                overviews[size_t(i)]->Update();
                overviews[size_t(i)]->Draw();
                strips[size_t(i)]->Update();
                strips[size_t(i)]->Draw();
            }
        }
        EndWindowDrawing();
    }

    platform::PlatformCanvas canvas;
    std::vector<std::unique_ptr<SyntheticDeck>> decks;
    std::vector<std::unique_ptr<BenchBuffer>> buffers;
    std::vector<double> positions;
    std::unique_ptr<BenchDeckManager> manager;
    std::vector<std::unique_ptr<CGUIBufferOverview>> overviews;
    std::vector<std::unique_ptr<BenchBeatStrip>> strips;
};

void SetCorePercent(benchmark::State& state)
{
    // 60 frames a second: the seconds per frame x 60 x 100.
    state.counters["core_percent"] =
        benchmark::Counter(1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FourWaveformsScrolling(benchmark::State& state)
{
    const double velocity = double(state.range(0)) / 100.0;
    Screen screen;
    for (auto& deck : screen.decks)
        deck->decoder->SetVelocity(velocity);
    screen.Frame(velocity);
    for (auto _ : state)
        screen.Frame(velocity);
    SetCorePercent(state);
}
BENCHMARK(BM_FourWaveformsScrolling)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

void BM_FourDecksWaveformOverviewBeatStrip(benchmark::State& state)
{
    Screen screen;
    screen.AddStrips();
    screen.Frame(1.0);
    for (auto _ : state)
        screen.Frame(1.0);
    SetCorePercent(state);
}
BENCHMARK(BM_FourDecksWaveformOverviewBeatStrip)->Unit(benchmark::kMicrosecond);

void BM_FourWaveformsFullRedraw(benchmark::State& state)
{
    Screen screen;
    screen.Frame(1.0);
    for (auto _ : state) {
        SendAppMessage(kUpdateWaveforms, 0, nullptr);
        screen.Frame(1.0);
    }
    SetCorePercent(state);
}
BENCHMARK(BM_FourWaveformsFullRedraw)->Unit(benchmark::kMicrosecond);

// The floor: the four areas copied from offscreen bitmaps, nothing rendered.
void BM_FourAreasBlit(benchmark::State& state)
{
    platform::PlatformCanvas canvas(1920, 1080);
    InitPlatformLayer(&canvas);
    std::vector<std::unique_ptr<COffscreenBitmap>> rings;
    for (int i = 0; i < kDecks; ++i) {
        rings.push_back(std::make_unique<COffscreenBitmap>(CBigRect(0, 0, kWidth, kThickness), true));
        rings.back()->Fill(0x203040 + i);
    }
    for (auto _ : state) {
        BeginWindowDrawing();
        for (int i = 0; i < kDecks; ++i)
            rings[i]->DrawAt(0, 20 + i * 90);
        EndWindowDrawing();
        benchmark::DoNotOptimize(canvas.Pixels());
    }
    SetCorePercent(state);
    ShutdownPlatformLayer();
}
BENCHMARK(BM_FourAreasBlit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
