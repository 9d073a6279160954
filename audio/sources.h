#pragma once
// The nodes that start the chains: a deck (CDecoderInput), the sample player's six outputs
// (CSamplePlayerDecoderInput, and CSamplePlayerMixer adding one of them into a chain), and a device
// input pair (CInput). All processing runs on the audio thread; buffers are allocated with the node.

#include "audio/graph/audio_processing_component.h"

class IAudioDeckDecoder;

// Renders a deck in small blocks until a device buffer's worth has accumulated; the channel chain then
// pulls the whole buffer.
class CDecoderInput : public CAudioProcessingComponent {
public:
    // Frames one device buffer's accumulation may hold.
    static constexpr int kRenderFrames = 4096;
    // The reader is woken again after this many frames.
    static constexpr int kWakeInterval = 2048;

    explicit CDecoderInput(int deck);
    ~CDecoderInput() override;

    int GetDeckIndex() const { return m_deck; }
    // Thread: main, stream closed. Reader wake-ups of the decks alternate when their countdowns differ.
    void SetWakeCountdown(int frames) { m_wakeCountdown = frames; }
    int GetWakeCountdown() const { return m_wakeCountdown; }
    int GetFillPosition() const { return m_fill; }
    // Thread: main, stream closed. Passes the device rate to the deck's decoder.
    void SetSampleRate(int rate);

    // Thread: audio. Renders the deck's next `frames` frames behind those already accumulated (the block
    // is ignored and returned). A bypassed deck keeps playing but is silent in the mix. Frames beyond the
    // render buffer are not rendered.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Wakes the deck's reader when due and starts a new accumulation. Returns: the frames
    // rendered since the previous pull.
    float* Process(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: at rest when the accumulated frames the chain takes are silent; Rest
    // does the pull's wake-ups and starts a new accumulation.
    bool IsAtRest(int frames) const noexcept override;
    void Rest(int frames) noexcept override;

protected:
    // Thread: audio. Wakes `decoder`'s reader when its cache is empty or `countdown` ran out.
    static void WakeIfDue(IAudioDeckDecoder* decoder, int countdown) noexcept;
    static int Rearm(int countdown) noexcept;

private:
    const int m_deck;
    float* m_render;
    int m_fill = 0;
    int m_wakeCountdown = 0;
};

// The sample player's source: renders its six outputs (slots routed to output k) in small blocks; the
// sample-player mixers of the chains read them. One instance serves the whole graph.
class CSamplePlayerDecoderInput : public CDecoderInput {
public:
    static constexpr int kOutputCount = 6;
    static constexpr int kOutputFrames = kMaxBlockFrames;

    CSamplePlayerDecoderInput();
    ~CSamplePlayerDecoderInput() override;

    // Thread: main, stream closed.
    void SetWakeCountdown(int frames) { m_wakeCountdown = frames; }
    int GetWakeCountdown() const { return m_wakeCountdown; }
    void SetSampleRate(int rate);
    // Thread: audio.
    const float* GetOutputBuffer(int output) const noexcept;

    // Thread: audio. Renders `frames` more frames of every output.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Wakes the slot readers when due and starts a new accumulation.
    float* Process(float* block, int frames) noexcept override;

private:
    float* m_pull;
    float* m_outputs[kOutputCount];
    int m_fill = 0;
    int m_wakeCountdown = 0;
};

// Adds one output of the sample player (and optionally its master output, 5) into a chain.
class CSamplePlayerMixer : public CAudioProcessingComponent {
public:
    static constexpr int kMasterOutput = 5;

    CSamplePlayerMixer(int output, bool addMasterOutput, const CSamplePlayerDecoderInput* source);
    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. At rest when the outputs it adds are silent.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int) noexcept override {}

private:
    const int m_output;
    const bool m_addMaster;
    const CSamplePlayerDecoderInput* m_source;
};

// Brings a device input pair (aux or microphone) into a chain.
class CInput : public CAudioProcessingComponent {
public:
    // Thread: audio (the render, before each device buffer). Also clears the interleaved pointer.
    void SetChannelBuffers(const float* left, const float* right) noexcept;
    void SetInterleavedBuffer(const float* interleaved) noexcept { m_interleaved = interleaved; }
    // Thread: any. A muted input delivers silence.
    void SetMuted(bool muted) { m_muted.store(muted, std::memory_order_relaxed); }
    bool IsMuted() const { return m_muted.load(std::memory_order_relaxed); }
    // Thread: audio. Copies or interleaves the input into the block; without input the block is left.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. At rest when muted, without input, or when the input is silent.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int) noexcept override {}

private:
    std::atomic<bool> m_muted{false};
    const float* m_left = nullptr;
    const float* m_right = nullptr;
    const float* m_interleaved = nullptr;
};
