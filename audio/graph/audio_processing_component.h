#pragma once
// The node every element of the mixing graph derives from. A node works on one block in place: interleaved
// stereo frames of two floats (left, right), full scale +-1.0, never more than kMaxBlockFrames frames.
// Nodes are created, wired and deleted on the main thread while the stream is closed; processing runs on
// the audio thread; flags and peaks are atomics shared with the control and GUI threads.

#include <atomic>

// The largest block handed through the graph (the largest device buffer). Scratch storage is sized on it.
inline constexpr int kMaxBlockFrames = 1024;

// Level reported for a metered node that processed only digital silence, and for a node that processed
// nothing since its peaks were last read.
inline constexpr float kPeakSilence = -9999.0f;
inline constexpr float kPeakNothing = -10000.0f;

// Who reads a node's peaks. Each reader has its own peak hold, so one reader's reading does not take
// the peaks another has not seen yet (the meters and the level outputs read the same nodes).
enum PeakReader : int {
    kPeakReaderMeters = 0,
    kPeakReaderMasterLevel = 1,
    kPeakReaderChannelLevel = 2,
    kPeakReaderCount = 3,
};

class CAudioProcessingComponent {
public:
    CAudioProcessingComponent() = default;
    virtual ~CAudioProcessingComponent();
    CAudioProcessingComponent(const CAudioProcessingComponent&) = delete;
    CAudioProcessingComponent& operator=(const CAudioProcessingComponent&) = delete;

    // Thread: main.
    virtual void Reset() {}
    virtual void Hook() {}
    // Stores its own copy of the text (null clears it).
    virtual void SetName(const char16_t* name);
    const char16_t* GetName() const { return m_name; }
    // True for nodes that chains and mixers must never delete (sends are owned by the graph's tables).
    virtual bool IsSend() const { return false; }

    // Thread: any. A bypassed node still runs its work; bypass only decides that its input block travels on.
    virtual void SetBypass(bool bypass);
    virtual bool IsBypassed() const;
    // A pass-through node skips its work entirely; its peaks are still measured on the untouched block.
    virtual void SetPassThrough(bool passThrough);
    bool IsPassThrough() const { return m_passThrough.load(std::memory_order_relaxed); }

    // Thread: GUI. Level of the loudest sample since the last read, in dBFS: channel 0 left, 1 right, 2 the
    // louder of both. Starts metering on first use; -9999 for digital silence, -10000 when nothing was
    // processed since this reader's last read. Any other channel returns -10000 and leaves the peaks
    // alone.
    float ReadPeakDB(int channel, int reader = kPeakReaderMeters);
    void ResetPeaks();

    // Thread: audio. Runs the node: its own work unless passed through, the peak scan when metered.
    // Returns: the input block when bypassed, else the block holding the result. Sources override it to
    // hand out a buffer of their own; chains call the base routine on their members explicitly.
    virtual float* Process(float* block, int frames) noexcept;
    // Thread: audio. The node's own work on `frames` frames. Returns: the block holding the result.
    virtual float* ProcessBuffer(float* block, int frames) noexcept { return block; }

    // The rest path: when every node a render would run is at rest, the render skips the audio work and
    // only keeps the nodes' state as a run on digital silence (every bit zero) would leave it.
    //
    // Thread: audio. True when Process on a silent block (for a source: whatever it would hand out)
    // gives a block whose every bit is zero, and every change it makes to the node's state is one that
    // Rest repeats. Mirrors Process: a pass-through node is at rest, any other asks IsBufferAtRest.
    virtual bool IsAtRest(int frames) const noexcept;
    // Thread: audio. The state changes of Process on a silent block of a node at rest: RestBuffer
    // unless passed through, and the silence the peak scan would see.
    virtual void Rest(int frames) noexcept;
    // Thread: audio. IsAtRest and Rest of the node's own work (mirrors ProcessBuffer). A node that does
    // not know stays off the rest path.
    virtual bool IsBufferAtRest(int frames) const noexcept { return false; }
    virtual void RestBuffer(int frames) noexcept {}

private:
    // Thread: audio.
    void MeasurePeaks(const float* block, int frames) noexcept;
    // Thread: audio. What MeasurePeaks records for a silent block.
    void MeasureSilence() noexcept;

    char16_t* m_name = nullptr;
    std::atomic<bool> m_bypass{false};
    std::atomic<bool> m_passThrough{false};
    // Squared amplitudes, left and right per reader; a reader takes and resets each one in a single
    // exchange, so no peak is lost.
    std::atomic<float> m_peaks[kPeakReaderCount][2] = {
        {kPeakNothing, kPeakNothing}, {kPeakNothing, kPeakNothing}, {kPeakNothing, kPeakNothing}};
    std::atomic<bool> m_metering{false};
};

// Thread: any. True when the first `count` floats of `data` are all +0.0 (every bit zero).
bool IsDigitalSilence(const float* data, int count) noexcept;

// A gain stage that a consumer can ask for its per-block gain instead of running it in series.
class CGainStep : public CAudioProcessingComponent {
public:
    // Thread: audio. Advances the stage's current gain by `frames` ramp steps toward its target.
    // `selector` picks one gain of a stage with several (the two-input mixer: true = input 1).
    // Returns: the target gain; `step` receives the per-frame ramp step.
    virtual float GetBlockGain(float* step, int frames, bool selector) noexcept = 0;
};
