#pragma once
// What the graph's sources need of the deck engine: each deck's decoder and the sample player. The deck
// engine installs a provider at start-up; until then the sources render nothing.

#include <cstdint>

class IAudioDeckDecoder {
public:
    // Thread: audio. Renders the deck's next frames as interleaved stereo at the output rate.
    virtual void Render(float* block, int frames) noexcept = 0;
    // Thread: audio. True when the deck's cache holds nothing ahead of the play position.
    virtual bool NeedsData() noexcept = 0;
    // Thread: audio. Try-locks the decoder and wakes its reader with `request`; does nothing when busy.
    virtual void WakeReader(int request, bool urgent) noexcept = 0;
    // Thread: main, stream closed.
    virtual void SetOutputSampleRate(int rate) = 0;
    // Thread: any. Blocks the decoder rendered as silence because its lock was busy.
    virtual uint64_t GetBusyBlockCount() const noexcept = 0;
    // Thread: audio. True when the deck has a song and plays it (the master clock runs only while a
    // deck does).
    virtual bool IsPlayingSong() const noexcept = 0;

protected:
    ~IAudioDeckDecoder() = default;
};

class IAudioSamplePlayer {
public:
    // Thread: any.
    virtual int GetSlotCount() noexcept = 0;
    virtual IAudioDeckDecoder* GetSlotDecoder(int slot) noexcept = 0;
    // Thread: audio. Zeroes `block` and adds every slot routed to `output`.
    virtual void RenderOutput(float* block, int frames, int output) noexcept = 0;
    // Thread: audio. Adds `source` into `destination`. Must not block: when the player's lock is busy the
    // add is skipped for this block.
    virtual void MixInto(const float* source, float* destination, int frames) noexcept = 0;

protected:
    ~IAudioSamplePlayer() = default;
};

class IAudioDeckProvider {
public:
    // Thread: any. The deck's decoder, or null.
    virtual IAudioDeckDecoder* GetDecoder(int deck) noexcept = 0;
    // Thread: any. The sample player, or null.
    virtual IAudioSamplePlayer* GetSamplePlayer() noexcept = 0;

protected:
    ~IAudioDeckProvider() = default;
};

// Thread: main, stream closed.
void SetAudioDeckProvider(IAudioDeckProvider* provider);
// Thread: any.
IAudioDeckProvider* GetAudioDeckProvider() noexcept;
