#include "audio/fx_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "bus/message_dispatcher.h"
#include "effects/core/effect.h"
#include "effects/core/stereo_processor.h"
#include "foundation/wstr.h"

namespace {

void CopyFrames(float* to, const float* from, int frames) noexcept
{
    std::memcpy(to, from, sizeof(float) * 2 * static_cast<size_t>(frames));
}

void ZeroFrames(float* to, int frames) noexcept { std::memset(to, 0, sizeof(float) * 2 * static_cast<size_t>(frames)); }

}  // namespace

CFXProcessor::CFXProcessor(int insertId, int unitIndex, uint32_t flags)
    : CInsert(insertId), m_flags(flags), m_selectionTimer(this, &CFXProcessor::OnSelectionTimer),
      m_doublePressTimer(this, &CFXProcessor::OnDoublePressTimer), m_unitIndex(unitIndex),
      m_selected((flags & kFaderFXLayout) ? 0 : (unitIndex == 0 ? 2 : 5)), m_scratch(new float[2 * kMaxChunkFrames]()),
      m_dry(new float[2 * kMaxChunkFrames]()), m_work(new float[2 * kMaxChunkFrames]()),
      m_silence(new float[2 * kMaxChunkFrames]()), m_nullEffect(new stereo_null_effect)
{
    m_send.SetBypass(true);
    m_pitchedTempo[0] = m_pitchedTempo[1] = m_pitchedTempo[2] = m_pitchedTempo[3] = 0.0f;
    m_singleAssignDeck = -1;
    m_bpmSourceDeck = 0;
    m_tapMode = 0;
    InitControl();
}

CFXProcessor::~CFXProcessor()
{
    ShutdownControl();
    delete m_nullEffect;
    for (CEffect*& effect : m_effects) {
        delete effect;
        effect = nullptr;
    }
    delete[] m_scratch;
    delete[] m_dry;
    delete[] m_work;
    delete[] m_silence;
}

bool CFXProcessor::IsTailType(const CEffect* effect) noexcept
{
    if (!effect)
        return false;
    int type = effect->effect_id.load(std::memory_order_relaxed);
    return type == kTypeReverb || type == kTypeEcho;
}

bool CFXProcessor::IsEchoType(const CEffect* effect) noexcept
{
    return effect && effect->effect_id.load(std::memory_order_relaxed) == kTypeEcho;
}

CEffect* CFXProcessor::GetEffect(int position) const
{
    return position >= 0 && position < kPositions ? m_effects[position] : nullptr;
}

// ---- Control side ----

void CFXProcessor::SetBypass(bool off)
{
    SetEffectOff(off);
    if (CEffect* effect = GetSelectedEffect())
        effect->SetOption(!off);
}

bool CFXProcessor::IsBypassed() const
{
    return m_off.load(std::memory_order_relaxed) && m_fadeSettled.load(std::memory_order_relaxed);
}

void CFXProcessor::SetPassThrough(bool passThrough)
{
    CAudioProcessingComponent::SetPassThrough(passThrough);
    if (CEffect* effect = GetSelectedEffect())
        effect->CheckReset();
    // The send's copy is not cleared from here (the audio thread owns it): a send that is no longer fed
    // gives silence from its second pull on.
    if (passThrough && m_mode == kModeNSFX && !m_send.IsBypassed()) {
        m_send.SetBypass(true);
        SendAppMessage(kUpdateMonitorMix, 0, this);
    }
}

void CFXProcessor::SetUnitName(const char16_t* name)
{
    CAudioProcessingComponent::SetName(name);
    if (!name) {
        m_send.SetName(nullptr);
        return;
    }
    static const char16_t kSuffix[] = u" Cue Send";
    size_t length = 0;
    while (name[length])
        ++length;
    char16_t* full = new char16_t[length + sizeof(kSuffix) / sizeof(char16_t)];
    std::memcpy(full, name, sizeof(char16_t) * length);
    std::memcpy(full + length, kSuffix, sizeof(kSuffix));
    m_send.SetName(full);
    delete[] full;
}

int CFXProcessor::GetInsertStage() const
{
    const CEffect* effect = GetSelectedEffect();
    if (!effect)
        return 2;
    int type = effect->effect_id.load(std::memory_order_relaxed);
    return type == kTypeDelay || type == kTypeReverb || type == kTypeEcho ? 2 : 1;
}

void CFXProcessor::HoldAudioThread()
{
    m_hold.store(true);
    while (m_busy.load())
        std::this_thread::yield();
}

void CFXProcessor::ReleaseAudioThread() { m_hold.store(false); }

void CFXProcessor::SetEffect(int position, CEffect* effect)
{
    if (position < 0 || position >= kPositions) {
        delete effect;
        return;
    }
    HoldAudioThread();
    CEffect* old = m_effects[position];
    m_effects[position] = effect;
    if (position == m_selected) {
        SettleFades();
        m_tailAsleep.store(false, std::memory_order_relaxed);
        m_tailSilentFrames = 0;
    }
    ReleaseAudioThread();
    if (old != effect)
        delete old;
}

uint32_t CFXProcessor::FadeFramesAt(int rate)
{
    if (rate <= 0 || rate == 44100)
        return kFadeFrames;
    return static_cast<uint32_t>(std::lround(static_cast<double>(kFadeFrames) * rate / 44100.0));
}

void CFXProcessor::SetSampleRate(int rate)
{
    if (rate <= 0 || rate == m_sampleRate)
        return;
    HoldAudioThread();
    m_sampleRate = rate;
    m_fadeFrames = FadeFramesAt(rate);
    m_tailSleepFrames = 10u * static_cast<uint32_t>(rate);
    ReleaseAudioThread();
    if (!m_map)
        return;
    // Every effect the map built keeps its sizes and times for the rate it was made at: it is made again.
    m_map->RebuildEffects(this);
    CEffect* effect = GetSelectedEffect();
    if (!effect)
        return;
    effect->SetBPM(UpdateTempo());
    if (IsOn())
        effect->SetOption(true);
    for (int kind = 1; kind <= 3; ++kind) {
        float x = m_params[kind - 1];
        if (x >= 0.0f && x <= 1.0f) {
            std::atomic<float>& slot = kind == 1 ? effect->param1 : kind == 2 ? effect->param2 : effect->param3;
            slot.store(x, std::memory_order_relaxed);
        }
        m_map->ApplyParam(kind, this, m_selected);
    }
    ApplyMainAndBeats();
}

void CFXProcessor::SettleFades()
{
    if (m_stateA == kFadingIn)
        SetOffState(false);
    else if (m_stateA == kFadingOut)
        SetOffState(true);
    m_stateA = kSettled;
    m_fadeSettled.store(true, std::memory_order_relaxed);
    m_tailState = kSettled;
}

void CFXProcessor::SwitchEffect(int position)
{
    if (position < 0 || position >= kPositions)
        return;
    // The Nuvio map builds a position's effect when it is selected.
    const bool rebuildsOnSelection = m_map && m_map->GetKind() == EffectMapKind::kNuvio;
    if (rebuildsOnSelection)
        m_map->RebuildEffect(this, position);
    CEffect* removed = nullptr;
    HoldAudioThread();
    int oldPrevious = m_previous;
    // Choosing the selected position again leaves nothing to fade from: the position that came before
    // stays the previous one (its fade, if under way, goes on), so the effect is never its own
    // predecessor and runs once per block.
    const bool again = position == m_selected;
    if (!again) {
        m_previous = m_selected;
        m_selected = position;
    }
    CEffect* cur = m_effects[m_selected];
    if (cur)
        cur->CheckReset();
    int type = cur ? cur->effect_id.load(std::memory_order_relaxed) : -1;
    if ((type == kTypeSweptHPF && !m_sweptHPFSeen) || (type == kTypeSweptLPF && !m_sweptLPFSeen))
        m_blockCount = 0;
    if (type == kTypeSweptHPF)
        m_sweptHPFSeen = true;
    if (type == kTypeSweptLPF)
        m_sweptLPFSeen = true;
    if (!again) {
        // A fade that was under way belongs to the old effect: it ends where it was going.
        SettleFades();
        m_tailAsleep.store(false, std::memory_order_relaxed);
        m_tailSilentFrames = 0;
        if (IsOn()) {
            m_previousDone = false;
            m_rampB.Start(m_fadeFrames);
        }
    }
    // Only a map that builds a position's effect on selection gets an emptied position back: with the
    // maps that build every position at mode entry, each position keeps its effect.
    if (rebuildsOnSelection && oldPrevious != -1 && oldPrevious != m_previous && oldPrevious != m_selected) {
        removed = m_effects[oldPrevious];
        m_effects[oldPrevious] = nullptr;
    }
    ReleaseAudioThread();
    delete removed;
    if (m_mode == kModeNSFX)
        PostAppMessage(kUpdateMonitorMix, 0, this);
}

void CFXProcessor::SetEffectOff(bool off)
{
    if (off != m_requestedOff) {
        m_requestedOff = off;
        m_on.store(!off, std::memory_order_relaxed);
        if (IsPassThrough()) {
            // Skipped by the graph: the state changes without a fade.
            m_off.store(off, std::memory_order_relaxed);
            m_request.store(off ? kSetOff : kSetOn);
            return;
        }
        // A tail effect is off (or on) at once; its fades only shape its input and the dry-to-wet change.
        if (IsTailType(GetSelectedEffect()))
            m_off.store(off, std::memory_order_relaxed);
        m_request.store(off ? kFadeOff : kFadeOn);
    }
    if (m_mode == kModeNSFX && m_send.IsBypassed() != off) {
        m_send.SetBypass(off);
        SendAppMessage(kUpdateMonitorMix, 0, this);
    }
}

void CFXProcessor::ResetBlockCount()
{
    HoldAudioThread();
    m_blockCount = 0;
    ReleaseAudioThread();
}

void CFXProcessor::SetFXMode(int mode)
{
    m_mode = mode;
    m_sweptHPFSeen = false;
    m_sweptLPFSeen = false;
    ResetBlockCount();
    SetConnected(mode != 0);
}

// ---- Audio thread ----

void CFXProcessor::SetOffState(bool off) noexcept
{
    m_audioOff = off;
    m_off.store(off, std::memory_order_relaxed);
}

void CFXProcessor::ApplyRequest(bool tail) noexcept
{
    int request = m_request.exchange(kNoRequest);
    if (request == kNoRequest)
        return;
    if (request == kSetOn || request == kSetOff) {
        SetOffState(request == kSetOff);
        m_stateA = kSettled;
        m_tailState = kSettled;
        m_fadeSettled.store(true, std::memory_order_relaxed);
        return;
    }
    bool off = request == kFadeOff;
    if (tail) {
        m_stateA = kSettled;
        m_fadeSettled.store(true, std::memory_order_relaxed);
        SetOffState(off);
        m_rampC.Start(m_fadeFrames);
        m_rampD.Start(m_fadeFrames);
        m_tailState = off ? kFadingOut : kFadingIn;
        m_tailCounter = 0;
        m_tailSilentFrames = 0;
        m_tailAsleep.store(false, std::memory_order_relaxed);
        return;
    }
    if (off == m_audioOff) {
        // Switched back before the fade ended: stay where the unit is.
        m_stateA = kSettled;
        m_fadeSettled.store(true, std::memory_order_relaxed);
        return;
    }
    m_rampA.Start(m_fadeFrames);
    m_stateA = off ? kFadingOut : kFadingIn;
    m_fadeSettled.store(false, std::memory_order_relaxed);
}

void CFXProcessor::RunSend(float* block, int frames) noexcept
{
    m_send.CAudioProcessingComponent::Process(block, frames);
}

float* CFXProcessor::ProcessBuffer(float* buffer, int frames) noexcept
{
    if (!buffer || frames <= 0)
        return buffer;
    for (int done = 0; done < frames; done += kMaxChunkFrames)
        ProcessChunk(buffer + 2 * done, std::min(kMaxChunkFrames, frames - done));
    return buffer;
}

void CFXProcessor::ProcessChunk(float* buffer, int frames) noexcept
{
    m_busy.store(true);
    if (m_hold.load() || !m_connected.load()) {
        // A unit its controls hold passes the channel dry; a disconnected unit is simply not in use.
        if (m_hold.load() && m_connected.load())
            m_dryChunks.fetch_add(1, std::memory_order_relaxed);
        m_busy.store(false);
        return;
    }
    CEffect* cur = m_effects[m_selected];
    CEffect* prev = m_previous >= 0 ? m_effects[m_previous] : nullptr;
    bool tail = IsTailType(cur);
    ApplyRequest(tail);
    if (m_blockCount < kStartupBlocks)
        ++m_blockCount;

    if (m_thru.load(std::memory_order_relaxed)) {
        m_nullEffect->Process(buffer, frames);
        m_busy.store(false);
        return;
    }

    bool haveInput = m_inputFrames == frames;
    const float* dry = buffer;
    if (haveInput) {
        float wet = GetWetFactor();
        for (int i = 0; i < 2 * frames; ++i)
            m_input[i] *= wet;
        CopyFrames(m_audioOff ? m_scratch : buffer, m_input, frames);
        dry = m_input;
    } else if (m_audioOff) {
        CopyFrames(m_scratch, buffer, frames);
    }

    if (!m_audioOff)
        ProcessOn(buffer, frames, cur, prev, tail);
    else if (tail)
        ProcessOffTail(buffer, frames, cur, prev);
    else
        ProcessOff(buffer, dry, frames, cur);

    m_busy.store(false);
    if (m_inputFrames > 0)
        ZeroFrames(m_input, m_inputFrames);
}

bool CFXProcessor::IsBufferAtRest(int) const noexcept
{
    m_busy.store(true);
    bool rest = true;
    if (!m_hold.load() && m_connected.load()) {
        const CEffect* cur = m_effects[m_selected];
        rest = !m_thru.load(std::memory_order_relaxed) && m_request.load() == kNoRequest && m_audioOff &&
               m_stateA == kSettled && m_blockCount >= kStartupBlocks && m_inputFrames == 0;
        if (rest && IsTailType(cur))
            rest = m_tailState == kSettled && m_tailAsleep.load(std::memory_order_relaxed) && m_previousDone;
        else if (rest)
            rest = !cur || m_send.IsBypassed();
    }
    m_busy.store(false);
    return rest;
}

void CFXProcessor::RestBuffer(int frames) noexcept
{
    for (int done = 0; done < frames; done += kMaxChunkFrames) {
        int n = std::min(kMaxChunkFrames, frames - done);
        m_busy.store(true);
        if (!m_hold.load() && m_connected.load()) {
            // A tail asleep still counts its frames; the unit's send hears the silent channel.
            if (IsTailType(m_effects[m_selected]))
                m_tailCounter += static_cast<uint32_t>(n);
            m_send.CAudioProcessingComponent::Rest(n);
        }
        m_busy.store(false);
    }
}

void CFXProcessor::ProcessOn(float* buffer, int frames, CEffect* cur, CEffect* prev, bool tail) noexcept
{
    bool started = m_blockCount >= kStartupBlocks;
    CopyFrames(m_dry, buffer, frames);
    float* w = buffer;
    if (!started) {
        ZeroFrames(m_scratch, frames);
        w = m_scratch;
    }
    if (tail && m_tailState == kFadingIn) {
        if (m_rampC.IsDone())
            m_tailState = kSettled;
        else
            m_rampC.Fade(m_silence, w, w, frames);
    }
    // The dry block of the dry-to-wet fade is the effect's own input.
    float* tailDry = started ? m_dry : m_silence;
    if (cur)
        cur->Process(w, frames);
    if (tail && m_tailState == kFadingIn && !m_rampD.IsDone())
        m_rampD.Fade(tailDry, w, w, frames);
    if (started && !m_previousDone && prev) {
        CopyFrames(m_scratch, m_dry, frames);
        prev->Process(m_scratch, frames);
        m_rampB.Fade(m_scratch, buffer, buffer, frames);
        if (m_rampB.IsDone())
            m_previousDone = true;
    }
    if (!tail && m_stateA == kFadingOut) {
        // Wet to dry.
        m_rampA.Fade(buffer, m_dry, buffer, frames);
        if (m_rampA.IsDone()) {
            m_stateA = kSettled;
            SetOffState(true);
            m_on.store(false, std::memory_order_relaxed);
            m_fadeSettled.store(true, std::memory_order_relaxed);
        }
    }
    RunSend(buffer, frames);
}

void CFXProcessor::ProcessOffTail(float* buffer, int frames, CEffect* cur, CEffect* prev) noexcept
{
    float* w = m_scratch;
    if (m_tailState == kFadingOut) {
        if (m_rampC.IsDone())
            m_tailState = kSettled;
        else
            m_rampC.Fade(w, m_silence, w, frames);
    }
    if (m_tailState == kSettled)
        ZeroFrames(w, frames);
    bool asleep = m_tailAsleep.load(std::memory_order_relaxed);
    if (cur && !asleep)
        cur->Process(w, frames);
    if (!m_previousDone && prev) {
        ZeroFrames(m_work, frames);
        prev->Process(m_work, frames);
        m_rampB.Fade(m_work, w, w, frames);
        if (m_rampB.IsDone())
            m_previousDone = true;
    }
    bool echoRamp = IsEchoType(cur) && m_tailState != kSettled;
    if (m_blockCount >= kStartupBlocks) {
        for (int i = 0; i < frames; ++i) {
            // The echo tail comes in over the first 2205 frames and then stays at full level.
            float g =
                echoRamp ? std::min(static_cast<float>(m_tailCounter) / static_cast<float>(m_fadeFrames), 1.0f) : 1.0f;
            buffer[2 * i] += w[2 * i] * g;
            buffer[2 * i + 1] += w[2 * i + 1] * g;
            ++m_tailCounter;
        }
    }
    // Once the tail has died out the effect is not run any more; it clears its state before it runs
    // again.
    if (cur && !asleep && m_tailState == kSettled && m_previousDone) {
        float peak = 0.0f;
        for (int i = 0; i < 2 * frames; ++i)
            peak = std::max(peak, std::fabs(w[i]));
        if (peak < kTailFloor) {
            m_tailSilentFrames += static_cast<uint32_t>(frames);
            if (m_tailSilentFrames >= m_tailSleepFrames) {
                m_tailAsleep.store(true, std::memory_order_relaxed);
                cur->CheckReset();
            }
        } else {
            m_tailSilentFrames = 0;
        }
    }
    RunSend(buffer, frames);
}

void CFXProcessor::ProcessOff(float* buffer, const float* dry, int frames, CEffect* cur) noexcept
{
    float* w = m_scratch;
    bool started = m_blockCount >= kStartupBlocks;
    if (!started)
        ZeroFrames(w, frames);
    if (m_stateA == kFadingIn) {
        // An effect that was not run while the unit was off holds what it heard before: it starts clean
        // instead of playing that back.
        if (cur && m_skippedWhileOff)
            cur->CheckReset();
        m_skippedWhileOff = false;
        if (cur)
            cur->Process(w, frames);
        // While the effect is muted the channel stays dry, so the fade goes from dry to dry.
        if (!started)
            CopyFrames(w, dry, frames);
        // Dry to wet.
        m_rampA.Fade(dry, w, buffer, frames);
        if (m_rampA.IsDone()) {
            m_stateA = kSettled;
            SetOffState(false);
            m_on.store(true, std::memory_order_relaxed);
            m_fadeSettled.store(true, std::memory_order_relaxed);
        }
    } else if (cur && m_stateA == kSettled && !m_send.IsBypassed()) {
        // Only a live cue send hears the effect of a unit that is off (pre-listen).
        cur->Process(w, frames);
        m_skippedWhileOff = false;
    } else if (cur) {
        m_skippedWhileOff = true;
    }
    RunSend(w, frames);
}
