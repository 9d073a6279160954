#pragma once
// CDeckEngineProvider: hands the mix graph and the stand-alone player the deck manager's decks. Each
// deck's decoder is wrapped once, at construction, so the audio thread only reads a fixed table.
//
// The deck manager must outlive the provider, and the provider must be uninstalled
// (SetAudioDeckProvider(nullptr)) with the stream closed before it is destroyed.
// Thread: constructed and destroyed on the main thread; the decoder calls run on the audio thread
// (SetOutputSampleRate on the main thread with the stream closed).

#include "audio/deck_audio_source.h"

class CDeckManager;
class CSamplePlayerDecoder;
class CSamplePlayerManager;
class CTurntableDecoder;

class CDeckEngineProvider : public IAudioDeckProvider {
public:
    static constexpr int kMaxDecks = 4;
    // The decoder renders at most this many frames per call; longer requests are split.
    static constexpr int kChunkFrames = 32;

    // Takes the decoders of `manager`'s decks (null: every deck renders nothing) and the sample
    // player's slots (null, or a manager not started: no sample player).
    explicit CDeckEngineProvider(CDeckManager* manager, CSamplePlayerManager* samplePlayer = nullptr);
    virtual ~CDeckEngineProvider() = default;
    CDeckEngineProvider(const CDeckEngineProvider&) = delete;
    CDeckEngineProvider& operator=(const CDeckEngineProvider&) = delete;

    IAudioDeckDecoder* GetDecoder(int deck) noexcept override;
    IAudioSamplePlayer* GetSamplePlayer() noexcept override;

private:
    class CDeckDecoder : public IAudioDeckDecoder {
    public:
        // A sample slot's decoder wakes its reader under the slot's cache lock.
        void Bind(CTurntableDecoder* decoder, CSamplePlayerDecoder* slot = nullptr)
        {
            m_decoder = decoder;
            m_slot = slot;
        }
        bool IsBound() const { return m_decoder != nullptr; }
        // Renders in chunks the decoder takes; a busy decoder gives silence for its chunk.
        void Render(float* block, int frames) noexcept override;
        // True when the deck's cache holds nothing ahead; false when the decoder is busy (being
        // given a song), so a load never stalls the audio thread.
        bool NeedsData() noexcept override;
        void WakeReader(int request, bool urgent) noexcept override;
        void SetOutputSampleRate(int rate) override;
        uint64_t GetBusyBlockCount() const noexcept override;
        bool IsPlayingSong() const noexcept override;

    private:
        CTurntableDecoder* m_decoder = nullptr;
        CSamplePlayerDecoder* m_slot = nullptr;
    };

    class CSlots : public IAudioSamplePlayer {
    public:
        static constexpr int kMaxSlots = 4;
        void Bind(CSamplePlayerManager* manager);
        bool IsBound() const { return m_manager != nullptr; }
        int GetSlotCount() noexcept override { return m_count; }
        IAudioDeckDecoder* GetSlotDecoder(int slot) noexcept override;
        void RenderOutput(float* block, int frames, int output) noexcept override;
        void MixInto(const float* source, float* destination, int frames) noexcept override;

    private:
        CSamplePlayerManager* m_manager = nullptr;
        int m_count = 0;
        CDeckDecoder m_slots[kMaxSlots];
    };

    CDeckDecoder m_decks[kMaxDecks];
    CSlots m_samplePlayer;
};
