/*
 * Brings decks, the sample player and device inputs into the chains. The decoder inputs gather
 * audio in small blocks: each ProcessBuffer call appends at m_fill, and a pull by Process, or Rest
 * in its place, sets that position back to 0 while the samples stay in the buffer. The sample
 * player's mixers read the source's output buffers directly from their start, so the source has to
 * render before they run. The provider is looked up on every call, and without one no decoder or
 * player is touched.
 */
#include "audio/sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/deck_audio_source.h"

namespace {

IAudioDeckDecoder* DeckDecoder(int deck) noexcept
{
    IAudioDeckProvider* provider = GetAudioDeckProvider();
    return provider ? provider->GetDecoder(deck) : nullptr;
}

IAudioSamplePlayer* SamplePlayer() noexcept
{
    IAudioDeckProvider* provider = GetAudioDeckProvider();
    return provider ? provider->GetSamplePlayer() : nullptr;
}

}  // namespace

CDecoderInput::CDecoderInput(int deck) : m_deck(deck), m_render(new float[2 * kRenderFrames]()) {}

CDecoderInput::~CDecoderInput() { delete[] m_render; }

void CDecoderInput::SetSampleRate(int rate)
{
    if (IAudioDeckDecoder* decoder = DeckDecoder(m_deck))
        decoder->SetOutputSampleRate(rate);
}

// ---- Audio thread ----

void CDecoderInput::WakeIfDue(IAudioDeckDecoder* decoder, int countdown) noexcept
{
    // An empty cache and an elapsed countdown are separate reasons, told apart by the second
    // argument; both calls can happen in one pass.
    if (decoder->NeedsData())
        decoder->WakeReader(1, true);
    if (countdown < 1)
        decoder->WakeReader(1, false);
}

int CDecoderInput::Rearm(int countdown) noexcept
{
    // Adds intervals instead of setting the value, so an overshoot is carried over and wake-ups
    // keep their average spacing: -100 becomes 1948, and -2048 passes through 0 to 2048.
    while (countdown < 1)
        countdown += kWakeInterval;
    return countdown;
}

float* CDecoderInput::ProcessBuffer(float* block, int frames) noexcept
{
    IAudioDeckDecoder* decoder = DeckDecoder(m_deck);
    if (!decoder)
        return block;
    // Cuts the request to the room left: with 4000 frames gathered, a call for 512 renders 96. The
    // countdown then falls by those 96 too.
    frames = std::min(frames, kRenderFrames - m_fill);
    if (frames <= 0)
        return block;
    decoder->Render(m_render + 2 * m_fill, frames);
    m_fill += frames;
    m_wakeCountdown -= frames;
    // Comes after Render, so the decoder still moves on while bypassed. The whole accumulation is
    // zeroed, including blocks rendered before the bypass was set.
    if (IsBypassed())
        std::memset(m_render, 0, sizeof(float) * 2 * static_cast<size_t>(m_fill));
    return block;
}

float* CDecoderInput::Process(float* block, int frames) noexcept
{
    if (IAudioDeckDecoder* decoder = DeckDecoder(m_deck)) {
        // The wake has to come before Rearm, which lifts the countdown to at least 1 and would
        // hide that it ran out.
        WakeIfDue(decoder, m_wakeCountdown);
        m_wakeCountdown = Rearm(m_wakeCountdown);
    }
    m_fill = 0;
    return m_render;
}

bool CDecoderInput::IsAtRest(int frames) const noexcept
{
    return IsDigitalSilence(m_render, 2 * std::clamp(frames, 0, kRenderFrames));
}

// Process is virtual, so for the sample player's source this wakes the slot readers and resets
// that class's own m_fill. Neither version uses the block, so null will do.
void CDecoderInput::Rest(int frames) noexcept { Process(nullptr, frames); }

// ---- Sample player ----

CSamplePlayerDecoderInput::CSamplePlayerDecoderInput() : CDecoderInput(0), m_pull(new float[2 * kOutputFrames]())
{
    // Zeroed at allocation, so a mixer that reads an output before the first render finds silence.
    for (float*& output : m_outputs)
        output = new float[2 * kOutputFrames]();
}

CSamplePlayerDecoderInput::~CSamplePlayerDecoderInput()
{
    delete[] m_pull;
    for (float* output : m_outputs)
        delete[] output;
}

// Hides the base method and does not override it: a call through a CDecoderInput pointer would set
// the rate of deck 0's decoder instead of the slots.
void CSamplePlayerDecoderInput::SetSampleRate(int rate)
{
    IAudioSamplePlayer* player = SamplePlayer();
    if (!player)
        return;
    for (int slot = 0; slot < player->GetSlotCount(); ++slot)
        if (IAudioDeckDecoder* decoder = player->GetSlotDecoder(slot))
            decoder->SetOutputSampleRate(rate);
}

const float* CSamplePlayerDecoderInput::GetOutputBuffer(int output) const noexcept
{
    return output >= 0 && output < kOutputCount ? m_outputs[output] : nullptr;
}

float* CSamplePlayerDecoderInput::ProcessBuffer(float* block, int frames) noexcept
{
    IAudioSamplePlayer* player = SamplePlayer();
    frames = std::min(frames, kOutputFrames - m_fill);
    if (!player || frames <= 0)
        return block;
    // Every output is rendered at the same offset and m_fill moves on only afterwards, which keeps
    // the six aligned in time.
    for (int k = 0; k < kOutputCount; ++k)
        player->RenderOutput(m_outputs[k] + 2 * m_fill, frames, k);
    m_fill += frames;
    m_wakeCountdown -= frames;
    return block;
}

float* CSamplePlayerDecoderInput::Process(float* block, int frames) noexcept
{
    if (IAudioSamplePlayer* player = SamplePlayer()) {
        int slots = player->GetSlotCount();
        for (int slot = 0; slot < slots; ++slot)
            if (IAudioDeckDecoder* decoder = player->GetSlotDecoder(slot))
                WakeIfDue(decoder, m_wakeCountdown);
        // The slots share one countdown, so it is rearmed after the loop; doing so inside would
        // give only the first slot with a decoder its timed wake-up.
        m_wakeCountdown = Rearm(m_wakeCountdown);
    }
    m_fill = 0;
    // This class never renders into m_pull; the slots' sound reaches the chains through the output
    // buffers.
    return m_pull;
}

CSamplePlayerMixer::CSamplePlayerMixer(int output, bool addMasterOutput, const CSamplePlayerDecoderInput* source)
    : m_output(output), m_addMaster(addMasterOutput), m_source(source)
{
}

float* CSamplePlayerMixer::ProcessBuffer(float* block, int frames) noexcept
{
    IAudioSamplePlayer* player = SamplePlayer();
    if (!player || !m_source)
        return block;
    frames = std::min(frames, CSamplePlayerDecoderInput::kOutputFrames);
    // An output number out of range gives null here, and the mixer then adds at most the master
    // output.
    if (const float* output = m_source->GetOutputBuffer(m_output))
        player->MixInto(output, block, frames);
    if (m_addMaster)
        player->MixInto(m_source->GetOutputBuffer(kMasterOutput), block, frames);
    return block;
}

bool CSamplePlayerMixer::IsBufferAtRest(int frames) const noexcept
{
    if (!SamplePlayer() || !m_source)
        return true;
    const int count = 2 * std::clamp(frames, 0, CSamplePlayerDecoderInput::kOutputFrames);
    const float* output = m_source->GetOutputBuffer(m_output);
    return (!output || IsDigitalSilence(output, count)) &&
           (!m_addMaster || IsDigitalSilence(m_source->GetOutputBuffer(kMasterOutput), count));
}

// ---- Device input ----

void CInput::SetChannelBuffers(const float* left, const float* right) noexcept
{
    m_left = left;
    m_right = right;
    // ProcessBuffer prefers the interleaved pointer, so one left over from before would win over
    // the new channel pair.
    m_interleaved = nullptr;
}

namespace {

// A capture device may hand back anything (a null device leaves its buffer as it found it): what is not
// a number, or is far beyond full scale, becomes silence here, before any node meters or mixes it. A
// select, not a branch, so that the loops vectorise.
constexpr float kInputCeiling = 16.0f;

// A comparison with NaN is false, so NaN becomes 0 like infinities and values such as -20; exactly
// 16 still passes.
inline float Captured(float v) noexcept { return std::fabs(v) <= kInputCeiling ? v : 0.0f; }

}  // namespace

float* CInput::ProcessBuffer(float* block, int frames) noexcept
{
    if (IsMuted()) {
        std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    } else if (m_interleaved) {
        const float* in = m_interleaved;
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = Captured(in[i]);
    } else if (m_left && m_right) {
        for (int i = 0; i < frames; ++i) {
            block[2 * i] = Captured(m_left[i]);
            block[2 * i + 1] = Captured(m_right[i]);
        }
    }
    return block;
}

bool CInput::IsBufferAtRest(int frames) const noexcept
{
    if (IsMuted())
        return true;
    // Looks at the sources in the same order as ProcessBuffer, so the rest check judges the buffer
    // that would be copied.
    if (m_interleaved)
        return IsDigitalSilence(m_interleaved, 2 * frames);
    if (m_left && m_right)
        return IsDigitalSilence(m_left, frames) && IsDigitalSilence(m_right, frames);
    return true;
}
