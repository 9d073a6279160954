#pragma once
// Stands in for the audio device when none opens: a worker thread that measures the time that passed and
// calls a render callback with that much audio, in chunks of at most 32 frames, into buffers nobody plays.
// A pass that comes late by more than half a buffer renders one buffer's time; time lost beyond that is
// not caught up. The owner starts and stops the thread with StartThread and StopThread.

#include "audio/audio_stream.h"
#include "foundation/threaded_task.h"

#include <cstdint>

class CFakeAudioDevice : public CThreadedTask {
public:
    // The largest chunk handed to the callback.
    static constexpr int kChunkFrames = 32;

    // Thread: main. `ignored` stands for a channel count the device does not use.
    CFakeAudioDevice(unsigned sampleRate, int ignored, int framesPerBuffer, AudioRenderCallback callback);
    // Stops the thread when the owner has not.
    ~CFakeAudioDevice() override;
    CFakeAudioDevice(const CFakeAudioDevice&) = delete;
    CFakeAudioDevice& operator=(const CFakeAudioDevice&) = delete;

    // The thread does not use the base loop: no work step, no wait time-out.
    void DoWork() override {}
    int GetWaitTimeout() override { return 0; }

    // Buffer time in whole milliseconds (23 for 1024 frames at 44100 Hz).
    int GetBufferTimeMs() const;
    // Thread: the device's thread (tests call it directly). Renders the audio of a pass that comes
    // `elapsedMs` after the previous one. Returns: the frames rendered.
    int RenderPass(int64_t elapsedMs) noexcept;

    // The device: one pass per buffer time (sooner when woken) until the task is stopped.
    static int ThreadProc(CThreadedTask* task);

private:
    AudioRenderCallback m_callback;
    unsigned m_sampleRate;
    int m_framesPerBuffer;
    AudioChannelBuffers m_inputs;
    AudioChannelBuffers m_outputs;
};
