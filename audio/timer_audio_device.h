#pragma once
// Stands in for the audio device when none opens: a worker thread that measures the time that passed and
// calls a render callback with that much audio, in chunks of at most 32 frames, into buffers nobody plays.
// A pass that comes late by more than half a buffer renders one buffer's time; time lost beyond that is
// not caught up.

#include <atomic>
#include <pthread.h>

#include "audio/audio_stream.h"
#include "foundation/lock.h"

class CTimerAudioDevice {
public:
    // The largest chunk handed to the callback.
    static constexpr int kChunkFrames = 32;

    // Thread: main. `ignored` stands for a channel count the device does not use.
    CTimerAudioDevice(unsigned sampleRate, int ignored, int framesPerBuffer, AudioRenderCallback callback);
    // The thread must be stopped first.
    ~CTimerAudioDevice();
    CTimerAudioDevice(const CTimerAudioDevice&) = delete;
    CTimerAudioDevice& operator=(const CTimerAudioDevice&) = delete;

    // Thread: main. Start does nothing while the thread runs; Stop does nothing while it does not, and
    // returns after the thread has ended.
    void StartThread();
    void StopThread();
    bool IsStopped() const { return m_stopped.load(); }

    // Buffer time in whole milliseconds (23 for 1024 frames at 44100 Hz).
    int GetBufferTimeMs() const;
    // Thread: the device's thread (tests call it directly). Renders the audio of a pass that comes
    // `elapsedMs` after the previous one. Returns: the frames rendered.
    int RenderPass(int64_t elapsedMs) noexcept;

private:
    static void* ThreadProc(void* self);
    void Run();

    AudioRenderCallback m_callback;
    unsigned m_sampleRate;
    int m_framesPerBuffer;
    AudioChannelBuffers m_inputs;
    AudioChannelBuffers m_outputs;
    pthread_t m_thread{};
    bool m_running = false;
    std::atomic<bool> m_stopped{true};
    CSync m_wake;
};
