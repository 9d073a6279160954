#include "audio/mix_render.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_hooks.h"
#include "audio/deck_audio_source.h"
#include "audio/graph/signal_chain.h"
#include "audio/mix_graph.h"
#include "audio/sources.h"
#include "deck/sync_manager.h"
#include "deck/velocity_manager.h"
#include "foundation/realtime_thread.h"

CMixRender::~CMixRender() { FreeMixBuffers(); }

void CMixRender::AllocateMixBuffers(int frames)
{
    frames = std::clamp(frames, kPreRenderFrames, kMaxBlockFrames);
    if (frames == m_allocatedFrames)
        return;
    FreeMixBuffers();
    for (float*& buffer : m_work)
        buffer = new float[2 * static_cast<size_t>(frames)]();
    m_samplePlayerBuffer = new float[2 * static_cast<size_t>(frames)]();
    m_allocatedFrames = frames;
}

void CMixRender::FreeMixBuffers()
{
    for (float*& buffer : m_work) {
        delete[] buffer;
        buffer = nullptr;
    }
    delete[] m_samplePlayerBuffer;
    m_samplePlayerBuffer = nullptr;
    m_allocatedFrames = 0;
}

void CMixRender::SetSampleRate(int rate)
{
    if (rate > 0)
        m_sampleRate.store(rate, std::memory_order_relaxed);
}

// ---- Audio thread ----

void CMixRender::RenderInternalMix(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                   int32_t usbDropout) noexcept
{
    Render(Mode::kInternal, frames, inputs, outputs, usbDropout);
}

void CMixRender::RenderSeparateDecks(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                     int32_t usbDropout) noexcept
{
    Render(Mode::kSeparate, frames, inputs, outputs, usbDropout);
}

void CMixRender::Render(Mode mode, int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                        int32_t usbDropout) noexcept
{
    // The render never allocates, blocks or logs; test builds abort when it tries.
    CRealtimeScope realtime;
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    if (usbDropout != 0)
        if (IAudioIndicator* indicator = m_usbDropout.load(std::memory_order_acquire))
            indicator->Trigger();
    // Whatever this buffer does not write is silence.
    if (outputs)
        for (int c = 0; c < outputs->channelCount && c < kMaxStreamChannels; ++c)
            if (outputs->channels[c] && frames > 0)
                std::memset(outputs->channels[c], 0, sizeof(float) * static_cast<size_t>(frames));
    CMixGraph* graph = m_graph.load(std::memory_order_acquire);
    if (!graph || !graph->IsBuilt() || m_allocatedFrames == 0 || frames <= 0)
        return;
    // A disconnect that arrives during the buffer takes effect at the next one.
    const bool disconnected = mode == Mode::kInternal && m_disconnected.load(std::memory_order_acquire);
    for (int offset = 0; offset < frames;) {
        int pass = std::min(frames - offset, m_allocatedFrames);
        RenderPass(mode, graph, pass, offset, inputs, outputs, disconnected);
        offset += pass;
    }
    if (mode == Mode::kInternal)
        WakeRecorder();
}

void CMixRender::PreRender(CMixGraph* graph, int decks, int frames) noexcept
{
    // Each deck renders block by block into its decoder input, which accumulates the buffer for the
    // strip's later pull; the work buffer only serves as scratch. The remainder of a buffer that is not
    // a multiple of 32 frames is rendered as a last short block, so the decks keep real time.
    float* scratch = m_work[0];
    for (int done = 0; done < frames; done += kPreRenderFrames) {
        int block = std::min(kPreRenderFrames, frames - done);
        for (int d = 0; d < decks; ++d)
            if (CDecoderInput* input = graph->GetDecoderInput(d))
                input->CAudioProcessingComponent::Process(scratch, block);
    }
    CSamplePlayerDecoderInput* samples = graph->GetSamplePlayerInput();
    if (!samples)
        return;
    // The pull begins the sample player's buffer; its blocks follow.
    samples->Process(m_samplePlayerBuffer, frames);
    for (int done = 0; done < frames; done += kPreRenderFrames) {
        int block = std::min(kPreRenderFrames, frames - done);
        samples->CAudioProcessingComponent::Process(m_samplePlayerBuffer, block);
    }
}

namespace {

void CopyOut(const float* block, int frames, float* left, float* right) noexcept
{
    for (int i = 0; i < frames; ++i) {
        left[i] = block[2 * i];
        right[i] = block[2 * i + 1];
    }
}

bool HasChannels(const AudioChannelBuffers* set, int count) noexcept
{
    if (!set || set->channelCount < count)
        return false;
    for (int c = 0; c < count; ++c)
        if (!set->channels[c])
            return false;
    return true;
}

}  // namespace

void CMixRender::RenderPass(Mode mode, CMixGraph* graph, int frames, int offset, const AudioChannelBuffers* inputs,
                            AudioChannelBuffers* outputs, bool disconnected) noexcept
{
    // Tempo: grids, song tempos, links and velocities of every player, then the sync election.
    CVelocityManager::BeginBuffer();
    if (CSyncManager* sync = GetGlobalSyncManager())
        sync->Update();

    const int decks = mode == Mode::kInternal ? graph->GetDeckCount() : 2;
    PreRender(graph, decks, frames);

    // The players' positions at the end of this pass; the master clock advances by its duration, and
    // only while some deck plays its song (it holds its beat phase while all are stopped).
    bool anyPlaying = false;
    if (IAudioDeckProvider* provider = GetAudioDeckProvider())
        for (int d = 0; d < graph->GetDeckCount() && !anyPlaying; ++d)
            if (IAudioDeckDecoder* decoder = provider->GetDecoder(d))
                anyPlaying = decoder->IsPlayingSong();
    int rate = m_sampleRate.load(std::memory_order_relaxed);
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate > 0 ? rate : 44100);
    CVelocityManager::EndBuffer(anyPlaying ? seconds : 0.0);

    if (mode == Mode::kSeparate) {
        CSignalChain* deckA = graph->GetDeckChain(0);
        CSignalChain* deckB = graph->GetDeckChain(1);
        float* a = deckA ? deckA->Process(m_work[0], frames) : nullptr;
        float* b = deckB ? deckB->Process(m_work[1], frames) : nullptr;
        if (HasChannels(outputs, 4)) {
            if (a)
                CopyOut(a, frames, outputs->channels[0] + offset, outputs->channels[1] + offset);
            if (b)
                CopyOut(b, frames, outputs->channels[2] + offset, outputs->channels[3] + offset);
        }
        return;
    }

    // Line input i takes device inputs 2i + 1 and 2i + 2; disconnected, none (the buffers of an earlier
    // callback are not read either).
    int pairs = inputs && !disconnected ? inputs->channelCount / 2 : 0;
    for (int i = 0; i < graph->GetChannelCount() - graph->GetDeckCount(); ++i) {
        CInput* line = graph->GetLineInput(i);
        if (!line)
            continue;
        if (i < pairs && inputs->channels[2 * i] && inputs->channels[2 * i + 1])
            line->SetChannelBuffers(inputs->channels[2 * i] + offset, inputs->channels[2 * i + 1] + offset);
        else
            line->SetChannelBuffers(nullptr, nullptr);
    }

    CSignalChain* master = graph->GetMasterChain();
    CSignalChain* cue = graph->GetCueChain();
    CSignalChain* record = graph->GetRecordChain();
    // The rest path: when no deck, sample slot or input sounds and every stage is at rest, the chains
    // would turn silence into silence; only their state moves on, and the outputs stay as cleared. The
    // master and cue chains begin with their mixers, which write the whole block.
    if (m_restPathEnabled.load(std::memory_order_relaxed) && (!master || master->IsAtRest(frames)) &&
        (!cue || cue->IsAtRest(frames)) && (!record || record->IsAtRest(frames))) {
        if (master)
            master->Rest(frames);
        if (cue)
            cue->Rest(frames);
        if (record)
            record->Rest(frames);
        m_restPasses.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* masterBlock = master ? master->Process(m_work[0], frames) : nullptr;
    float* cueBlock = cue ? cue->Process(m_work[1], frames) : nullptr;
    if (record)
        record->Process(m_work[2], frames);
    if (masterBlock && HasChannels(outputs, 2))
        CopyOut(masterBlock, frames, outputs->channels[0] + offset, outputs->channels[1] + offset);
    if (!disconnected && cueBlock && HasChannels(outputs, 4))
        CopyOut(cueBlock, frames, outputs->channels[2] + offset, outputs->channels[3] + offset);
}

void CMixRender::WakeRecorder() noexcept
{
    if (--m_recorderCountdown > 0)
        return;
    m_recorderCountdown = kRecorderWakeInterval;
    if (IMixRecorderWake* recorder = m_recorder.load(std::memory_order_acquire))
        recorder->WakeWriter();
}
