/*
 * Drives a render callback from a worker thread paced by a timed wait instead of audio hardware.
 * Each pass measures the time since the previous one, turns it into a frame count and requests
 * that many frames in small chunks. StopThread sets the stop flag, wakes the waiting thread and
 * joins it, so the buffers can be freed afterwards.
 */
#include "audio/timer_audio_device.h"

#include "audio/audio_hooks.h"

CTimerAudioDevice::CTimerAudioDevice(unsigned sampleRate, int, int framesPerBuffer, AudioRenderCallback callback)
    : m_callback(callback), m_sampleRate(sampleRate ? sampleRate : 44100), m_framesPerBuffer(framesPerBuffer)
{
    m_outputs.channelCount = 2;
    m_outputs.bytesPerChannel = framesPerBuffer * 4;
    m_outputs.valid = 1;
    // The callback never gets more than a chunk, but the buffers hold a whole buffer as a device's would.
    int frames = framesPerBuffer > kChunkFrames ? framesPerBuffer : kChunkFrames;
    m_outputs.channels[0] = new float[frames]();
    m_outputs.channels[1] = new float[frames]();
}

CTimerAudioDevice::~CTimerAudioDevice()
{
    StopThread();
    delete[] m_outputs.channels[0];
    delete[] m_outputs.channels[1];
}

void CTimerAudioDevice::StartThread()
{
    if (m_running)
        return;
    // Cleared before the thread exists, because Run tests it first and would otherwise end at
    // once.
    m_stopped.store(false);
    if (pthread_create(&m_thread, nullptr, &CTimerAudioDevice::ThreadProc, this) != 0) {
        m_stopped.store(true);
        return;
    }
    m_running = true;
}

void CTimerAudioDevice::StopThread()
{
    if (!m_running)
        return;
    m_stopped.store(true);
    m_wake.Signal(true);
    // A thread must not join itself, so a call from the render callback skips the join.
    if (!pthread_equal(pthread_self(), m_thread))
        pthread_join(m_thread, nullptr);
    m_running = false;
}

int CTimerAudioDevice::GetBufferTimeMs() const
{
    return static_cast<int>(static_cast<int64_t>(m_framesPerBuffer) * 1000 / m_sampleRate);
}

void* CTimerAudioDevice::ThreadProc(void* self)
{
    static_cast<CTimerAudioDevice*>(self)->Run();
    return nullptr;
}

void CTimerAudioDevice::Run()
{
    int64_t previous = AudioClockMs();
    while (!m_stopped.load()) {
        int64_t now = AudioClockMs();
        RenderPass(now - previous);
        previous = now;
        // A short buffer such as 32 frames at 44100 Hz truncates to 0 ms; the wait is then 1.
        m_wake.Wait(GetBufferTimeMs() > 0 ? GetBufferTimeMs() : 1);
    }
}

// ---- The device's thread ----

int CTimerAudioDevice::RenderPass(int64_t elapsedMs) noexcept
{
    if (!m_callback || elapsedMs <= 0)
        return 0;
    int64_t bufferMs = GetBufferTimeMs();
    // With 1024 frames at 44100 Hz the buffer is 23 ms: 10 ms elapsed renders 441 frames, while 12
    // ms already renders the full 23 ms, 1014 frames.
    int64_t renderMs = bufferMs < 2 * elapsedMs ? bufferMs : elapsedMs;
    int n = static_cast<int>(renderMs * m_sampleRate / 1000);
    int rendered = 0;
    while (n > 0) {
        int chunk = n < kChunkFrames ? n : kChunkFrames;
        m_callback(chunk, &m_inputs, &m_outputs, 0, 0);
        rendered += chunk;
        n -= kChunkFrames;
    }
    return rendered;
}
