#pragma once
// Renders one device buffer of the mixing graph. Per buffer: the players' tempo step (beat-grid
// hand-over, song tempos, links and velocities), the sync election, a pre-render of every deck and of
// the sample player in 32-frame blocks (so the players see a fixed control granularity whatever the
// buffer size), the players' positions, then the master, cue and record chains over the whole buffer
// and the copy to the device outputs: master to outputs 1 and 2, cue to outputs 3 and 4 (or, when the
// interface mixes, deck A to 1 and 2 and deck B to 3 and 4).
//
// The work buffers are allocated on the main thread before the stream opens; the render never
// allocates, never waits for another thread and does no I/O. A device buffer larger than the work
// buffers is rendered in several passes.

#include <atomic>
#include <cstdint>

#include "audio/audio_stream.h"

class CMixGraph;
class IAudioIndicator;

// The recorder's writer, woken from the audio thread about every 10 device buffers.
class IMixRecorderWake {
public:
    // Thread: audio. Must not block or allocate.
    virtual void WakeWriter() noexcept = 0;

protected:
    ~IMixRecorderWake() = default;
};

class CMixRender {
public:
    // Frames of one pre-render block.
    static constexpr int kPreRenderFrames = 32;
    // Device buffers between two wake-ups of the recorder.
    static constexpr int kRecorderWakeInterval = 10;

    CMixRender() = default;
    ~CMixRender();
    CMixRender(const CMixRender&) = delete;
    CMixRender& operator=(const CMixRender&) = delete;

    // Thread: main, stream closed. The graph the render runs (null: the render outputs silence).
    void SetGraph(CMixGraph* graph) { m_graph.store(graph, std::memory_order_release); }
    CMixGraph* GetGraph() const { return m_graph.load(std::memory_order_acquire); }
    // Thread: main, stream closed. Does nothing when `frames` equals the allocated frames; otherwise
    // frees the work buffers and allocates them anew for `frames` (clamped to 32..1024) frames.
    void AllocateMixBuffers(int frames);
    // Thread: main, stream closed. Frees the work buffers (the next allocation makes them again).
    void FreeMixBuffers();
    int GetAllocatedFrames() const { return m_allocatedFrames; }
    // Thread: main. The device rate, by which the players' clocks advance per buffer.
    void SetSampleRate(int rate);
    // Thread: main. Null: no recorder.
    void SetRecorder(IMixRecorderWake* recorder) { m_recorder.store(recorder, std::memory_order_release); }
    // Thread: main. Lit when the device reports a dropout of the USB link (null: none).
    void SetUsbDropoutIndicator(IAudioIndicator* indicator)
    {
        m_usbDropout.store(indicator, std::memory_order_release);
    }
    // Thread: any. While disconnected, the internal mix reads no line input and writes no cue output.
    void SetDisconnected(bool disconnected) { m_disconnected.store(disconnected, std::memory_order_release); }
    bool IsDisconnected() const { return m_disconnected.load(std::memory_order_acquire); }

    // Thread: audio. The render for interfaces whose mix the program makes. Output channels 0 to 3
    // are device outputs 1 to 4; channels beyond those written are silent.
    void RenderInternalMix(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                           int32_t usbDropout) noexcept;
    // Thread: audio. The render for interfaces that mix in hardware: decks 1 and 2 separately. With
    // fewer than 4 output channels every output is silent.
    void RenderSeparateDecks(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                             int32_t usbDropout) noexcept;

    // Thread: any. Device buffers rendered since the object was made.
    uint64_t GetCallbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    // Thread: any. Off: every pass runs the whole graph, even when everything rests (for comparisons).
    void SetRestPathEnabled(bool enabled) { m_restPathEnabled.store(enabled, std::memory_order_relaxed); }
    // Thread: any. Passes of the internal mix that took the rest path (every stage at rest, outputs
    // silent).
    uint64_t GetRestPassCount() const { return m_restPasses.load(std::memory_order_relaxed); }

private:
    enum class Mode { kInternal, kSeparate };
    void Render(Mode mode, int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                int32_t usbDropout) noexcept;
    // One pass over at most the allocated frames, writing from `offset` on.
    void RenderPass(Mode mode, CMixGraph* graph, int frames, int offset, const AudioChannelBuffers* inputs,
                    AudioChannelBuffers* outputs, bool disconnected) noexcept;
    void PreRender(CMixGraph* graph, int decks, int frames) noexcept;
    void WakeRecorder() noexcept;

    std::atomic<CMixGraph*> m_graph{nullptr};
    std::atomic<IMixRecorderWake*> m_recorder{nullptr};
    std::atomic<IAudioIndicator*> m_usbDropout{nullptr};
    std::atomic<bool> m_disconnected{true};
    std::atomic<int> m_sampleRate{44100};
    std::atomic<uint64_t> m_callbacks{0};
    std::atomic<uint64_t> m_restPasses{0};
    std::atomic<bool> m_restPathEnabled{true};

    // Main thread while the stream is closed; read by the audio thread.
    int m_allocatedFrames = 0;
    float* m_work[3] = {};
    float* m_samplePlayerBuffer = nullptr;

    // Audio thread only.
    int m_recorderCountdown = kRecorderWakeInterval;
};
