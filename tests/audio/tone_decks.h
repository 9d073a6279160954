#pragma once
// Decks for the mix tests: each deck is a real turntable decoder playing a sine (the deck engine's
// synthetic source), handed to the graph through the deck provider. Optionally every render call is
// written to a shared log (deck index, or 100 for the sample player) so tests can see the order.

#include <atomic>
#include <cmath>
#include <vector>

#include "audio/deck_audio_source.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

namespace nuvio_test {

// A log of render calls, sized up front so logging never allocates.
struct RenderLog {
    static constexpr int kCapacity = 4096;
    int who[kCapacity] = {};
    int frames[kCapacity] = {};
    std::atomic<int> count{0};
    bool enabled = false;
    void Add(int deck, int n) noexcept
    {
        if (!enabled)
            return;
        int i = count.fetch_add(1);
        if (i < kCapacity) {
            who[i] = deck;
            frames[i] = n;
        }
    }
    void Clear() { count.store(0); }
};

class ToneDeck : public IAudioDeckDecoder {
public:
    ToneDeck() = default;
    void Load(int index, double frequency, float level, RenderLog* log)
    {
        m_index = index;
        m_log = log;
        source.frequency = frequency;
        source.level = level;
        decoder.SetSource(&source, 44100.0, 600.0, 120.0, 1.0f);
        decoder.SetPlaying(true, false);
    }
    void Render(float* block, int frames) noexcept override
    {
        if (m_log)
            m_log->Add(m_index, frames);
        for (int done = 0; done < frames;) {
            int n = std::min(32, frames - done);
            nuvio_test::AsAudioCallback([&] { decoder.Render(block + 2 * done, n); });
            done += n;
        }
    }
    bool NeedsData() noexcept override { return false; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int rate) override { decoder.SetOutputSampleRate(rate); }
    uint64_t GetBusyBlockCount() const noexcept override { return decoder.GetBusyBlockCount(); }
    bool IsPlayingSong() const noexcept override { return decoder.HasSong() && decoder.IsPlaying(); }

    SineSource source;
    CTurntableDecoder decoder;

private:
    int m_index = 0;
    RenderLog* m_log = nullptr;
};

class LoggingSamplePlayer : public IAudioSamplePlayer {
public:
    int GetSlotCount() noexcept override { return 0; }
    IAudioDeckDecoder* GetSlotDecoder(int) noexcept override { return nullptr; }
    void RenderOutput(float* block, int frames, int output) noexcept override
    {
        if (output == 0 && log)
            log->Add(100, frames);
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.0f;
    }
    void MixInto(const float* source, float* destination, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            destination[i] += source[i];
    }
    RenderLog* log = nullptr;
};

class ToneDeckProvider : public IAudioDeckProvider {
public:
    static constexpr int kDecks = 4;
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override
    {
        return deck >= 0 && deck < kDecks && loaded[deck] ? &decks[deck] : nullptr;
    }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return &samples; }
    void Load(int deck, double frequency, float level, RenderLog* log = nullptr)
    {
        decks[deck].Load(deck, frequency, level, log);
        loaded[deck] = true;
    }
    ToneDeck decks[kDecks];
    bool loaded[kDecks] = {};
    LoggingSamplePlayer samples;
};

// Amplitude of a sine at `frequency` in `x` (Hann-windowed single-bin transform).
inline double ToneAmplitude(const std::vector<float>& x, double frequency, double rate = 44100.0)
{
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

// The amplitude a tone deck itself puts out for a sine of `frequency` and `level` (the decoder's
// de-emphasis shapes the synthetic source, which carries no emphasis).
inline double DeckToneAmplitude(double frequency, float level)
{
    ToneDeck deck;
    deck.Load(0, frequency, level, nullptr);
    std::vector<float> block(2 * 4096);
    for (int k = 0; k < 4; ++k)
        nuvio_test::AsAudioCallback([&] { deck.Render(block.data(), 4096); });
    std::vector<float> left(4096);
    for (int i = 0; i < 4096; ++i)
        left[i] = block[2 * i];
    return ToneAmplitude(left, frequency);
}

}  // namespace nuvio_test
