#include "audio/standalone_player.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_hooks.h"
#include "audio/delayed_post.h"
#include "audio/fader.h"
#include "audio/fake_audio_device.h"
#include "audio/graph/signal_chain.h"
#include "audio/sources.h"
#include "deck/turntable_decoder.h"
#include "deck/velocity_manager.h"

namespace {

std::atomic<CStandalonePlayer*> g_player{nullptr};

// kRestartStream values the player posts to itself: a restart held back by the back-off, and the
// second and later attempts to open the output.
constexpr intptr_t kDeferredRestart = 1;
constexpr intptr_t kFirstRetryAttempt = 2;

constexpr int kMessages[] = {kVCI300Mode,         kNumarkNK14Mode, kNumarkNS7Mode,    kAHDXMode,     kDDJS1Mode,
                             kNovationTwitchMode, kNS6Mode,        kDisconnectedMode, kDenonHCXMode, kRestartStream};

}  // namespace

CStandalonePlayer::CStandalonePlayer(CTurntableDecoder* firstDeck, IStandalonePlayerHost& host)
    : m_host(&host), m_deck(firstDeck),
      m_device(new CFakeAudioDevice(kDeviceRate, 2, kDeviceFrames, &CStandalonePlayer::Render)),
      m_input(new CDecoderInput(0)), m_chain(new CSignalChain), m_fader(new CFader(-1))
{
    m_fader->SetCurve(CFader::kLinear);
    m_fader->SetName(u"Gain Standalone Player");
    m_chain->SetSource(m_input);
    m_chain->AddComponent(m_fader);
    g_player.store(this, std::memory_order_release);
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
}

CStandalonePlayer::~CStandalonePlayer()
{
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    if (IsRunning())
        Stop();
    m_device->StopThread();
    CStandalonePlayer* self = this;
    g_player.compare_exchange_strong(self, nullptr);
    delete m_chain;  // with its source and the fader
    delete m_device;
}

CStandalonePlayer* CStandalonePlayer::Get() { return g_player.load(std::memory_order_acquire); }

bool CStandalonePlayer::IsOnTimerDevice() const { return m_onTimer; }

void CStandalonePlayer::SetGain(float value) { m_fader->SetValue(value); }

bool CStandalonePlayer::OpenOutput()
{
    // The player's own close must not look like a lost device.
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
    CAudioStream::SetForcedSampleRate(0);
    if (!CAudioStream::Open(&CStandalonePlayer::Render, CAudioStream::kHostApiDefault, m_framesPerBuffer, nullptr, 0, 0,
                            false))
        return false;
    // The decks render at the device's rate from the first callback on, and the timer device (when it
    // ran) has stopped before the stream starts: only one of them renders at a time.
    if (m_onTimer) {
        m_device->StopThread();
        m_onTimer = false;
    }
    ApplyRate(CAudioStream::GetSampleRate());
    if (!CAudioStream::Start())
        return false;
    CAudioStream::SetFinishedHandler(&CStandalonePlayer::OnStreamFinished);
    return true;
}

void CStandalonePlayer::SetFramesPerBuffer(int frames)
{
    frames = std::clamp(frames, CAudioStream::kMinFramesPerBuffer, CAudioStream::kMaxFramesPerBuffer);
    if (frames == m_framesPerBuffer)
        return;
    m_framesPerBuffer = frames;
    // The timer device renders while the output does not open; its own attempts use the new size.
    if (!IsRunning() || m_onTimer)
        return;
    if (!OpenOutput()) {
        StartTimerDevice();
        m_host->PostAfter(m_openRetryDelayMs, kRestartStream, kFirstRetryAttempt, this);
    }
}

void CStandalonePlayer::ApplyRate(int rate)
{
    m_sampleRate.store(rate, std::memory_order_relaxed);
    if (m_deck)
        m_deck->SetOutputSampleRate(rate);
    m_input->SetSampleRate(rate);
    if (IComputerOutputMix* mix = GetMix())
        mix->PrepareComputerOutput(rate);
}

void CStandalonePlayer::StartTimerDevice()
{
    ApplyRate(kDeviceRate);
    m_onTimer = true;
    m_device->StartThread();
}

void CStandalonePlayer::SetMix(IComputerOutputMix* mix)
{
    if (mix == GetMix())
        return;
    // Stopping closes the stream and ends the timer device's thread: no render runs during the change.
    const bool running = IsRunning();
    if (running)
        Stop();
    m_mix.store(mix, std::memory_order_release);
    if (running)
        Start();
}

void CStandalonePlayer::Start()
{
    if (!m_announced) {
        SendAppMessage(kStandalonePlayerDRAVONMode, 1, this);
        m_announced = true;
    }
    if (IsRunning())
        return;
    m_backoff.Reset();
    if (!OpenOutput()) {
        // The deck advances on the timer device at once; the next attempts follow without blocking
        // the main thread, and the sound-card error shows when the last one has failed.
        StartTimerDevice();
        m_host->PostAfter(m_openRetryDelayMs, kRestartStream, kFirstRetryAttempt, this);
    }
    m_savedAutoPlay = m_host->IsAutoPlayActive(0);
    m_host->SetAutoPlay(0, true);
    m_host->EndJogScratch(0);
    m_host->EndJogScratch(1);
    if (m_deck) {
        m_deck->SetInternalMode(true);
        m_deck->SetVelocity(1.0);
        m_deck->SetStableSpeed(1.0);
    }
    m_host->ResetPlatter(0);
    m_running.store(true, std::memory_order_release);
}

void CStandalonePlayer::Stop()
{
    if (!IsRunning())
        return;
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
    SendAppMessage(kShowSoundCardError, 0, this);
    m_device->StopThread();
    m_onTimer = false;
    m_running.store(false, std::memory_order_release);
    m_host->SetAutoPlay(0, m_savedAutoPlay);
}

void CStandalonePlayer::RestartOutput(intptr_t value, void* sender)
{
    if (!IsRunning())
        return;
    const bool own = sender == this;
    if (own && value >= kFirstRetryAttempt) {
        // A further attempt to open the output after a failed start.
        if (!m_onTimer)
            return;
        if (OpenOutput()) {
            SendAppMessage(kShowSoundCardError, 0, this);
            return;
        }
        if (!m_onTimer)
            StartTimerDevice();
        if (value < kOpenAttempts)
            m_host->PostAfter(m_openRetryDelayMs, kRestartStream, value + 1, this);
        else
            SendAppMessage(kShowSoundCardError, 1, this);
        return;
    }
    // The device was lost. Repeated losses back off.
    if (!(own && value == kDeferredRestart)) {
        int64_t delay = m_backoff.NextDelay(AudioClockMs());
        if (delay > 0) {
            m_host->PostAfter(static_cast<int>(delay), kRestartStream, kDeferredRestart, this);
            return;
        }
    }
    m_restarts.fetch_add(1, std::memory_order_relaxed);
    if (m_onTimer)
        return;  // the timer device renders; its own attempts are under way
    if (!OpenOutput()) {
        StartTimerDevice();
        m_host->PostAfter(m_openRetryDelayMs, kRestartStream, kFirstRetryAttempt, this);
    }
}

bool CStandalonePlayer::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kDisconnectedMode:
        // A platter held through the controller is let go: its release will never arrive.
        for (int deck : {0, 1}) {
            m_host->EndScratch(deck);
            m_host->EndJogScratch(deck);
        }
        break;
    case kRestartStream:
        RestartOutput(value, sender);
        break;
    default:
        if (message >= kVCI300Mode && message <= kNovationTwitchMode)
            SendAppMessage(kStandalonePlayerDRAVONMode, 1, this);
        break;
    }
    return false;
}

void CStandalonePlayer::OnStreamFinished()
{
    if (CAudioStream::IsRestartRequested())
        return;
    CAudioStream::SetRestartRequested();
    PostAppMessage(kRestartStream, 0, nullptr);
}

// ---- Audio thread ----

void CStandalonePlayer::Render(int32_t frames, AudioChannelBuffers*, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    if (CStandalonePlayer* player = Get())
        player->RenderInto(frames, outputs);
}

void CStandalonePlayer::RenderInto(int32_t frames, AudioChannelBuffers* outputs) noexcept
{
    if (!outputs || outputs->channelCount < 2 || !outputs->channels[0] || !outputs->channels[1] || frames <= 0)
        return;
    float* left = outputs->channels[0];
    float* right = outputs->channels[1];
    if (IComputerOutputMix* mix = m_mix.load(std::memory_order_acquire)) {
        // The mix runs the decks' tempo steps itself; the output's gain follows on its master pair.
        mix->RenderComputerOutput(frames, outputs);
        for (int done = 0; done < frames; done += kChunkFrames) {
            int n = std::min(kChunkFrames, frames - done);
            for (int i = 0; i < n; ++i) {
                m_block[2 * i] = left[done + i];
                m_block[2 * i + 1] = right[done + i];
            }
            const float* out = m_fader->Process(m_block, n);
            for (int i = 0; i < n; ++i) {
                left[done + i] = out[2 * i];
                right[done + i] = out[2 * i + 1];
            }
        }
        return;
    }
    if (!m_deck) {
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    // The deck's tempo step (song tempo, beat-grid hand-over, velocity).
    CVelocityManager::BeginBuffer();
    for (int done = 0; done < frames; done += kChunkFrames) {
        int n = std::min(kChunkFrames, frames - done);
        m_input->CAudioProcessingComponent::Process(m_block, n);
        const float* out = m_chain->Process(m_block, n);
        for (int i = 0; i < n; ++i) {
            left[done + i] = out[2 * i];
            right[done + i] = out[2 * i + 1];
        }
    }
    int rate = m_sampleRate.load(std::memory_order_relaxed);
    CVelocityManager::EndBuffer(static_cast<double>(frames) / static_cast<double>(rate > 0 ? rate : kDeviceRate));
}
