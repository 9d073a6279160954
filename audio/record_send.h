#pragma once
// The record tap: converts the signal at its place in the graph, through its own gain fader and limiter,
// to interleaved 16- or 24-bit PCM (the depth it was told, SetFormat) and pushes it to the recorder when
// the recorder records this tap's source. The block itself is never changed. The layout's "Mic Level"
// meter can show the tap's gain fader, which runs only while the tap records: the audio thread keeps the
// fader's peaks in atomics and the GUI reads them.

#include <atomic>
#include <cstdint>

#include "audio/graph/audio_processing_component.h"

class CFader;
class CLimiter;

// What the tap needs of the recorder.
class IRecordSink {
public:
    // Thread: any. The record source the recorder takes (in the recorder's numbering).
    virtual int GetSource() noexcept = 0;
    // Thread: audio. Takes `frames` frames of interleaved PCM; must not block.
    // `formatCode`: 1 for 16-bit, 2 for 24-bit.
    virtual void PushSamples(int formatCode, int source, const uint8_t* pcm, int frames, int channels,
                             int bits) noexcept = 0;
    // Thread: audio. The rest path: true when PushSamples of digital silence in this format would store
    // audio (a recording is being written); false when it would only touch the levels, which
    // PushSilence then does.
    virtual bool StoresAudio(int formatCode, int source, int bits) noexcept = 0;
    virtual void PushSilence(int formatCode, int source, int bits) noexcept = 0;

protected:
    ~IRecordSink() = default;
};

class CRecordSend : public CAudioProcessingComponent {
public:
    enum Format { k16Bit = 0, k24Bit = 1 };

    // Thread: main. The gain fader follows the record-gain control of every deck.
    explicit CRecordSend(int source);
    ~CRecordSend() override;

    int GetSource() const { return m_source; }
    // Thread: main. Null also takes the "Mic Level" meter off this tap when it shows it.
    void SetRecorder(IRecordSink* recorder);
    // k16Bit or k24Bit: the depth of the PCM pushed from the next block on.
    void SetFormat(int format) { m_format.store(format == k24Bit ? k24Bit : k16Bit, std::memory_order_relaxed); }
    // Thread: main. The "Mic Level" meter shows this tap's gain fader, so the level that is recorded.
    void UpdateMeter();
    // Thread: main. The "Mic Level" meter shows nothing when it showed this tap.
    void HideMeter();
    // The fader the record-gain control drives.
    CFader* GetGainFader() const { return m_gain; }
    CLimiter* GetLimiter() const { return m_limiter; }

    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: at rest while it pushes nothing to a recorder, or silence to one that
    // stores none, through a gain and a limiter at rest.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;

private:
    const int m_source;
    std::atomic<IRecordSink*> m_recorder{nullptr};
    std::atomic<int> m_format{k16Bit};
    CFader* m_gain;
    CLimiter* m_limiter;
    // Whether the "Mic Level" meter was last given this tap's fader (main thread).
    bool m_meterShown = false;
    // Sized for the largest block at 24 bits, so the audio thread never allocates.
    uint8_t* m_pcm;
    float* m_copy;

    // Thread: audio. The recorder that takes this tap's pushes now, or null.
    IRecordSink* ActiveRecorder() const noexcept;
    // Thread: audio. The format code and bits of a push.
    void PushFormat(int* code, int* bits) const noexcept;
};
