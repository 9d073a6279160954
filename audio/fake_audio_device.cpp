/*
 * Paces a render callback by the clock instead of by hardware. ThreadProc measures the time since
 * the last pass and hands it to RenderPass, which turns it into frames and calls the callback
 * chunk by chunk; the thread then waits about one buffer time or until woken. The output buffers
 * belong to the object and are reused for each chunk.
 */
#include "audio/fake_audio_device.h"

#include "audio/audio_hooks.h"

CFakeAudioDevice::CFakeAudioDevice(unsigned sampleRate, int, int framesPerBuffer, AudioRenderCallback callback)
    : CThreadedTask(&CFakeAudioDevice::ThreadProc), m_callback(callback), m_sampleRate(sampleRate ? sampleRate : 44100),
      m_framesPerBuffer(framesPerBuffer)
{
    m_outputs.channelCount = 2;
    m_outputs.bytesPerChannel = framesPerBuffer * 4;
    m_outputs.valid = 1;
    // The callback never gets more than a chunk, but the buffers hold a whole buffer as a device's would.
    int frames = framesPerBuffer > kChunkFrames ? framesPerBuffer : kChunkFrames;
    m_outputs.channels[0] = new float[frames]();
    m_outputs.channels[1] = new float[frames]();
}

CFakeAudioDevice::~CFakeAudioDevice()
{
    // The callback is given the channel buffers on the thread, so the thread has to end before
    // they are freed.
    StopThread();
    delete[] m_outputs.channels[0];
    delete[] m_outputs.channels[1];
}

int CFakeAudioDevice::GetBufferTimeMs() const
{
    return static_cast<int>(static_cast<int64_t>(m_framesPerBuffer) * 1000 / m_sampleRate);
}

int CFakeAudioDevice::ThreadProc(CThreadedTask* task)
{
    auto* device = static_cast<CFakeAudioDevice*>(task);
    int64_t previous = AudioClockMs();
    while (!device->IsStopped()) {
        const int64_t now = AudioClockMs();
        device->RenderPass(now - previous);
        previous = now;
        const int bufferMs = device->GetBufferTimeMs();
        device->WaitForWake(bufferMs > 0 ? bufferMs : 1);
    }
    device->ClearWoken();
    device->OnThreadExit();
    return 0;
}

// ---- The device's thread ----

int CFakeAudioDevice::RenderPass(int64_t elapsedMs) noexcept
{
    if (!m_callback || elapsedMs <= 0)
        return 0;
    int64_t bufferMs = GetBufferTimeMs();
    // With a 23 ms buffer, 11 ms elapsed renders 11 ms (485 frames at 44100 Hz), while 12 ms
    // already renders the full 23 ms (1014 frames).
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
