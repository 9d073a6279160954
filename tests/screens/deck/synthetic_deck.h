#pragma once
// A synthetic deck for the waveform screens, shared by the tests and the benchmarks: a song of a given
// length, a block cache whose records are written directly (from a formula of the sub-block), a
// reader whose play position the caller sets, and a turntable decoder for the velocity.

#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

inline uint32_t g_waveNow = 1000;
inline uint32_t WaveClock() { return g_waveNow; }

class CSyntheticSong : public CSongInfo {
public:
    CSyntheticSong(int64_t frames, double rate) : CSongInfo(0, u"/synthetic/song.wav", false)
    {
        SetSampleCount(double(frames));
        SetSampleRateValue(rate);
        SetStereo(true);
        SetInfoValid(true);
        SetInfoRead(true);
        AddRef();
    }
    void ReadStoredOverview() override {}
    bool IsFileBased() override { return false; }
};

// What one sub-block holds: band energies (8 per channel) and an amplitude envelope 0..1.
struct SubBlockContent {
    float bands[16] = {};
    float amplitude = 0.0f;
    float onset[16] = {};
};
using ContentFunction = std::function<SubBlockContent(int64_t subBlock)>;

// Low energy on the beat (every 120 sub-blocks = 0.5 s), mid between, high on the off-beat.
inline SubBlockContent BeatContent(int64_t s)
{
    SubBlockContent c;
    const int64_t phase = s % 120;
    const float beat = phase < 30 ? 1.0f - float(phase) / 30.0f : 0.0f;
    const float off = (phase >= 60 && phase < 75) ? 1.0f - float(phase - 60) / 15.0f : 0.0f;
    for (int ch = 0; ch < 2; ++ch) {
        c.bands[ch * 8 + 0] = 1.1f * beat;
        c.bands[ch * 8 + 1] = 0.8f * beat;
        c.bands[ch * 8 + 3] = 0.35f + 0.1f * float((s / 7) % 3);
        c.bands[ch * 8 + 6] = 0.9f * off;
        c.bands[ch * 8 + 7] = 0.7f * off;
        c.onset[ch * 8 + 0] = phase == 0 ? 0.3f : 0.0f;
        c.onset[ch * 8 + 6] = phase == 60 ? 0.2f : 0.0f;
    }
    c.amplitude = std::min(1.0f, 0.25f + 0.7f * beat + 0.4f * off + 0.05f * float((s / 3) % 4));
    return c;
}

class SyntheticDeck {
public:
    // A song of `seconds` at 44.1 kHz; every block of the song is written into the cache (the cache
    // holds 60 s, so longer songs get the blocks around `playSeconds`).
    SyntheticDeck(double seconds, ContentFunction content = BeatContent, double playSeconds = 0.0)
    {
        m_format.SetCacheLengthMs(60000);
        m_format.SetMaxSampleRate(96000);
        m_format.SetAnalysisRate(240);
        m_format.Update(0);
        cache = std::make_unique<CScratchDynBuffer>(&m_format);
        song = new CSyntheticSong(int64_t(seconds * 44100.0), 44100.0);
        cache->SetSong(song);
        song->RetainOverview();
        reader = std::make_unique<CBufferReader>(song, cache.get(), false);
        reader->SetInitialised(true);
        const int32_t spb = cache->GetSubBlocksPerBlock();
        const int32_t frames = cache->GetFramesPerBlock();
        const int32_t lastBlock = int32_t((int64_t(seconds * 44100.0) - 1) / frames);
        const int32_t playBlock = int32_t(playSeconds * 44100.0 / frames);
        const int32_t half = cache->GetBlockCount() / 2 - 2;
        const int32_t first = std::max(0, playBlock - half), last = std::min(lastBlock, playBlock + half);
        cache->SetPlayBlockForTest(playBlock);
        cache->GetWriteLock().Lock();
        for (int32_t b = first; b <= last; ++b) {
            CDynBufferBlock* slot = cache->GetRingRecord(b);
            slot->BeginWrite();
            slot->EnsureStorage();
            slot->Clear();
            for (int32_t i = 0; i < spb; ++i) {
                const SubBlockContent c = content(int64_t(b) * spb + i);
                for (int k = 0; k < 8; ++k) {
                    slot->Bands()[i].bandLeft[k] = c.bands[k];
                    slot->Bands()[i].bandRight[k] = c.bands[k + 8];
                    slot->Onsets()[i].fluxLeft[k] = c.onset[k];
                    slot->Onsets()[i].fluxRight[k] = c.onset[k + 8];
                }
                FillLevels(slot->Levels()[i], c.amplitude);
            }
            cache->StoreBlock(b, slot);
        }
        cache->GetWriteLock().Unlock();
        decoder = std::make_unique<CTurntableDecoder>();
    }
    ~SyntheticDeck()
    {
        reader.reset();
        cache.reset();
        decoder.reset();
        song->ReleaseOverview();
        song->Release();
    }

    // A sine-like spread: both halves, samples of both channels between -a and +a.
    static void FillLevels(CLevelRecord& record, float a)
    {
        for (CLevelHalf& half : record.halves) {
            const int lo = std::clamp(int((1.0f - a) * 36.0f), 0, 71), hi = std::clamp(int((1.0f + a) * 36.0f), 0, 71);
            const int width = hi - lo + 1;
            for (int i = 0; i < kLevels; ++i) {
                half.levelCount[i] = i >= lo && i <= hi ? uint16_t(std::max(1, 184 / width)) : 0;
                half.levelPosition[i] = 0.5f;
            }
            // A sine dwells at its peaks.
            half.levelCount[lo] = uint16_t(half.levelCount[lo] + 10);
            half.levelCount[hi] = uint16_t(half.levelCount[hi] + 10);
        }
    }

    void SetPosition(double seconds) { reader->SetPlayPosition(seconds, 0.0); }

    CBlockFormat m_format;
    std::unique_ptr<CScratchDynBuffer> cache;
    CSyntheticSong* song;
    std::unique_ptr<CBufferReader> reader;
    std::unique_ptr<CTurntableDecoder> decoder;
};

// Deck 0 of a one-deck manager: the synthetic deck's song, cache, reader and decoder.
class OneDeckManager : public CVirtualPlayerManager {
public:
    explicit OneDeckManager(SyntheticDeck* deck) : m_deck(deck) {}
    CTurntableDecoder* GetDecoder(int index) override { return index == 0 ? m_deck->decoder.get() : nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CScratchDynBuffer* GetDynBuffer(int index) override { return index == 0 ? m_deck->cache.get() : nullptr; }
    CSongInfo* GetSongInfo(int index) override { return index == 0 ? m_deck->song : nullptr; }
    CBufferReader* GetBufferReader(int index) override { return index == 0 ? m_deck->reader.get() : nullptr; }
    CSongOverview* GetSongOverview(int index) override { return index == 0 ? m_deck->song->GetOverview() : nullptr; }

private:
    SyntheticDeck* m_deck;
};
