/*
 * Feeds one place of the audio graph to the recorder. For each block, ProcessBuffer copies the
 * signal, runs the copy through the tap's own gain fader and limiter, packs it as PCM and pushes
 * it, while the graph keeps its untouched block. The rest path answers the same questions for
 * silence, so it must choose the recorder and the format exactly as the normal path does. The main
 * thread sets the recorder and the format through atomics and owns the link between the fader and
 * the level meter.
 */
#include "audio/record_send.h"

#include <algorithm>
#include <cstring>

#include "bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "audio/fader.h"
#include "audio/limiter.h"

namespace {
constexpr int kBytesPerFrame24 = 6;
}  // namespace

CRecordSend::CRecordSend(int source)
    : m_source(source), m_gain(new CFader(-1)), m_limiter(new CLimiter),
      m_pcm(new uint8_t[kBytesPerFrame24 * kMaxBlockFrames]()), m_copy(new float[2 * kMaxBlockFrames]())
{
    m_limiter->SetName(u"Record Send Limiter");
    m_gain->BindValueEvent(kRecordGain, -1, kDefaultDecks);
}

CRecordSend::~CRecordSend()
{
    // The meter holds a pointer to m_gain, so it has to let go before the fader is deleted.
    HideMeter();
    delete m_gain;
    delete m_limiter;
    delete[] m_pcm;
    delete[] m_copy;
}

void CRecordSend::SetRecorder(IRecordSink* recorder)
{
    if (!recorder)
        HideMeter();
    m_recorder.store(recorder, std::memory_order_release);
}

void CRecordSend::UpdateMeter()
{
    GetAudioHooks().SetMicLevelMeter(m_gain);
    m_meterShown = true;
}

void CRecordSend::HideMeter()
{
    // The one meter may be showing another tap, so a tap that did not put its fader there leaves
    // it alone.
    if (!m_meterShown)
        return;
    GetAudioHooks().SetMicLevelMeter(nullptr);
    m_meterShown = false;
}

// ---- Audio thread ----

float* CRecordSend::ProcessBuffer(float* block, int frames) noexcept
{
    IRecordSink* recorder = m_recorder.load(std::memory_order_acquire);
    if (IsBypassed() || !recorder || recorder->GetSource() != m_source)
        return block;
    // Keeps the copy inside m_copy and m_pcm, both sized for kMaxBlockFrames.
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    std::memcpy(m_copy, block, sizeof(float) * 2 * static_cast<size_t>(frames));
    float* signal = m_gain->CAudioProcessingComponent::Process(m_copy, frames);
    signal = m_limiter->CAudioProcessingComponent::Process(signal, frames);

    int code, bits;
    PushFormat(&code, &bits);
    bool deep = bits == 24;
    uint8_t* out = m_pcm;
    for (int i = 0; i < 2 * frames; ++i) {
        float s = signal[i];
        if (deep) {
            // Scales to 24 bits and truncates: 0.5 becomes 4194303, stored low byte first as FF FF
            // 3F.
            int32_t v = static_cast<int32_t>(s * 8388607.0f);
            *out++ = static_cast<uint8_t>(v & 0xFF);
            *out++ = static_cast<uint8_t>((v >> 8) & 0xFF);
            *out++ = static_cast<uint8_t>((v >> 16) & 0xFF);
        } else {
            int32_t v = static_cast<int32_t>(s * 32767.0f);
            *out++ = static_cast<uint8_t>(v & 0xFF);
            *out++ = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    recorder->PushSamples(code, m_source, m_pcm, frames, 2, bits);
    return block;
}

IRecordSink* CRecordSend::ActiveRecorder() const noexcept
{
    IRecordSink* recorder = m_recorder.load(std::memory_order_acquire);
    return IsBypassed() || !recorder || recorder->GetSource() != m_source ? nullptr : recorder;
}

void CRecordSend::PushFormat(int* code, int* bits) const noexcept
{
    const bool deep = m_format.load(std::memory_order_relaxed) == k24Bit;
    *code = deep ? 2 : 1;
    *bits = deep ? 24 : 16;
}

bool CRecordSend::IsBufferAtRest(int frames) const noexcept
{
    IRecordSink* recorder = ActiveRecorder();
    if (!recorder)
        return true;
    int code, bits;
    PushFormat(&code, &bits);
    // A recorder that is writing a take needs the silence as real samples, or the take would be
    // shorter than the time it covers.
    return m_gain->CAudioProcessingComponent::IsAtRest(frames) &&
           m_limiter->CAudioProcessingComponent::IsAtRest(frames) && !recorder->StoresAudio(code, m_source, bits);
}

void CRecordSend::RestBuffer(int frames) noexcept
{
    IRecordSink* recorder = ActiveRecorder();
    if (!recorder)
        return;
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    m_gain->CAudioProcessingComponent::Rest(frames);
    m_limiter->CAudioProcessingComponent::Rest(frames);
    int code, bits;
    PushFormat(&code, &bits);
    recorder->PushSilence(code, m_source, bits);
}
