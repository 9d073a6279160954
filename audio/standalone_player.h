#pragma once
// CStandalonePlayer: the computer's default output while no supported controller is connected. It
// plays the mix the native mixer builds for the computer (every deck through its channel strip, the
// crossfader, the FX units, the sample player and the master) and, until a mix is installed, the first
// deck alone. Either goes through one gain fader ("Gain Standalone Player") to the output. It starts
// when no controller is connected and stops when a controller's audio takes over. When the default
// output does not open after 3 attempts, a timer-driven device renders instead so the decks still
// advance, and the user is told there is no sound card. While it runs the first deck is in internal
// mode with auto-play on.
//
// A device that is lost while the player runs is reopened: the stream's finished handler asks for a
// restart, and repeated losses are reopened less and less often (see CRestartBackoff).
//
// Start, Stop and Receive run on the main thread; the render runs on the stream's thread or the
// timer device's thread and takes no lock of its own.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "audio/audio_stream.h"
#include "audio/restart_backoff.h"

class CDecoderInput;
class CFader;
class CFakeAudioDevice;
class CSignalChain;
class CTurntableDecoder;

// A mix the player renders in place of its first deck: the native mixer's graph for the computer.
class IComputerOutputMix {
public:
    // Thread: main, while nothing renders. The output's rate, before the first render at that rate.
    virtual void PrepareComputerOutput(int rate) = 0;
    // Thread: audio (the stream's or the timer device's). Fills the first `frames` samples of every
    // output channel; the master goes to channels 1 and 2.
    virtual void RenderComputerOutput(int32_t frames, AudioChannelBuffers* outputs) noexcept = 0;

protected:
    ~IComputerOutputMix() = default;
};

// What the player asks of the deck manager and the main thread; the application answers over its decks.
class IStandalonePlayerHost {
public:
    // Thread: main.
    virtual bool IsAutoPlayActive(int deck) = 0;
    virtual void SetAutoPlay(int deck, bool on) = 0;
    // Ends a jog scratch on the deck (without its release ramp).
    virtual void EndJogScratch(int deck) = 0;
    // Lets go of the deck's platter (without its release ramp), as a controller that is gone never will.
    virtual void EndScratch(int deck) = 0;
    // The deck's platter revolution scale and its velocity manager's pending input.
    virtual void ResetPlatter(int deck) = 0;
    // Posts the message on the main thread after `delayMs` without blocking (PostAppMessageAfter).
    virtual void PostAfter(int delayMs, int message, intptr_t value, void* sender) = 0;

protected:
    ~IStandalonePlayerHost() = default;
};

class CStandalonePlayer : public CMessageReceiver {
public:
    static constexpr int kOpenAttempts = 3;
    static constexpr int kOpenRetryDelayMs = 500;
    static constexpr int kDeviceRate = 44100;
    static constexpr int kDeviceFrames = 1024;
    static constexpr int kChunkFrames = 32;

    // Thread: main. `firstDeck` is the first deck's decoder (null: the player renders silence); the
    // audio is pulled through the deck provider's deck 0. Becomes the process's player.
    CStandalonePlayer(CTurntableDecoder* firstDeck, IStandalonePlayerHost& host);
    ~CStandalonePlayer() override;
    CStandalonePlayer(const CStandalonePlayer&) = delete;
    CStandalonePlayer& operator=(const CStandalonePlayer&) = delete;

    static CStandalonePlayer* Get();

    // Thread: main.
    void Start();
    void Stop();
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // True while the timer device renders in place of the output.
    bool IsOnTimerDevice() const;
    void SetGain(float value);
    // The node the "Level Meter SA" shows: the output's gain fader, whatever renders.
    CFader* GetMeterComponent() const { return m_fader; }
    // Installs the mix the output plays (null: the first deck alone). A running output is closed and
    // opened again around the change, so no render sees it half made.
    void SetMix(IComputerOutputMix* mix);
    IComputerOutputMix* GetMix() const { return m_mix.load(std::memory_order_acquire); }
    // The frames per buffer the output is opened with (64 to 1024; the audio output's latency). A
    // change while the output plays reopens it with the new size.
    void SetFramesPerBuffer(int frames);
    int GetFramesPerBuffer() const { return m_framesPerBuffer; }
    // Waits between open attempts; tests shorten it.
    void SetOpenRetryDelayForTesting(int ms) { m_openRetryDelayMs = ms; }

    // Controller mode messages announce the player's mode; kDisconnectedMode ends the first two
    // decks' platter and jog scratches;
    // kRestartStream reopens a lost device while running. Never reports handled.
    bool Receive(int message, intptr_t value, void* sender) override;

    // The render callback (stream thread or timer-device thread).
    static void Render(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs, int32_t usbDropout,
                       int32_t reserved);
    // The stream's finished handler: asks the main thread to reopen the device.
    static void OnStreamFinished();

    // Thread: any. Restarts of the device since the player was made.
    int GetRestartCount() const { return m_restarts.load(std::memory_order_relaxed); }

private:
    bool OpenOutput();
    // The output's rate reaches the first deck and the mix; nothing renders meanwhile.
    void ApplyRate(int rate);
    // The timer device renders in place of the output, at its own rate.
    void StartTimerDevice();
    void RenderInto(int32_t frames, AudioChannelBuffers* outputs) noexcept;
    void RestartOutput(intptr_t value, void* sender);

    IStandalonePlayerHost* m_host;
    CTurntableDecoder* m_deck;
    CFakeAudioDevice* m_device;
    CDecoderInput* m_input;
    CSignalChain* m_chain;
    CFader* m_fader;
    std::atomic<IComputerOutputMix*> m_mix{nullptr};
    std::atomic<bool> m_running{false};
    bool m_savedAutoPlay = false;
    bool m_announced = false;
    bool m_onTimer = false;
    int m_openRetryDelayMs = kOpenRetryDelayMs;
    int m_framesPerBuffer = CAudioStream::kDefaultFramesPerBuffer;
    std::atomic<int> m_sampleRate{kDeviceRate};
    std::atomic<int> m_restarts{0};
    CRestartBackoff m_backoff;
    // Audio thread only.
    float m_block[2 * kChunkFrames] = {};
};
