#pragma once
// The effects unit of a channel strip: up to twelve effect objects, one per position of the active
// effect map, of which the selected one runs in place on the channel's block. Every audible change is a
// linear 2205-frame crossfade: switching the unit on or off (wet and dry fades), switching from one
// effect to another, and the input and dry-to-wet fades of the tail effects (REVERB and ECHO), whose
// tail keeps sounding on top of the dry signal after the unit is switched off. After a reset of the
// block count the effect is fed silence for 49 blocks while the channel passes dry.
//
// A unit that is switched off does not run its effect once its output can no longer be heard: a
// non-tail effect runs while off only to feed a live cue send; a tail effect stops once its tail has
// stayed below kTailFloor for kTailSleepFrames frames (it is then asked to clear its state).
//
// Threads: ProcessBuffer runs on the audio thread; everything else on the control thread (the thread
// that delivers messages and controller events). Effect objects are replaced or deleted only while the
// control side holds the audio thread out of the unit (busy/hold handshake, sequentially consistent
// atomics); the audio side never waits: a block that meets the hold passes unchanged. On/off requests
// travel to the audio side as a one-slot request that the next block applies.

#include <atomic>
#include <cstdint>

#include "audio/insert.h"
#include "audio/graph/linear_crossfade.h"
#include "audio/send.h"

class CEffect;
class stereo_null_effect;

class CFXProcessor : public CInsert {
public:
    static constexpr int kPositions = 12;
    static constexpr uint32_t kFadeFrames = 2205;
    // Blocks are processed in pieces of at most this many frames (the largest block a send copies).
    static constexpr int kMaxChunkFrames = kMaxBlockFrames;
    static constexpr unsigned kStartupBlocks = 50;
    static constexpr float kTailFloor = 1.0e-5f;  // -100 dBFS
    static constexpr uint32_t kTailSleepFrames = 10 * 44100;
    // Flags word of the constructor.
    static constexpr uint32_t kFaderFXLayout = 1;
    // Effect types the unit treats apart.
    static constexpr int kTypeDelay = 0;
    static constexpr int kTypeReverb = 1;
    static constexpr int kTypeEcho = 8;
    static constexpr int kTypeSweptLPF = 10;
    static constexpr int kTypeSweptHPF = 11;
    static constexpr int kModeNSFX = 2;

    CFXProcessor(int insertId, int unitIndex, uint32_t flags);
    ~CFXProcessor() override;

    // Node operations.
    // Thread: control. Switches the unit off (true) or on with its fades and tells the selected effect.
    void SetBypass(bool off) override;
    // True only when the unit is off and its on/off fade has ended.
    bool IsBypassed() const override;
    void SetPassThrough(bool passThrough) override;
    // Thread: audio. Any block size works; blocks above kMaxChunkFrames run in pieces.
    float* ProcessBuffer(float* buffer, int frames) noexcept override;
    virtual void SetUnitName(const char16_t* name);
    void ReapplyOnState() override { SetBypass(!IsOn()); }
    int GetInsertStage() const override;
    void TempoChanged() override { OnTempoChanged(); }

    // Thread: control. Installs `effect` (owned from now on, may be null) at `position` and deletes the
    // effect it replaces. A position outside 0..11 deletes `effect`.
    void SetEffect(int position, CEffect* effect);
    // Thread: control. Keeps the audio thread out of the unit until ReleaseAudioThread; waits (yielding)
    // while a block is being processed.
    void HoldAudioThread();
    void ReleaseAudioThread();
    // Thread: control. Selects a position (0..11): crossfades from the old effect while on, and deletes
    // the effect of the position that was previous before, unless it is still in use.
    void SwitchEffect(int position);
    // Thread: control. Switches the unit off or on with the fades.
    void SetEffectOff(bool off);
    // Thread: control. Feeds the effect silence for the next 49 blocks (start-up mute).
    void ResetBlockCount();
    // Thread: control. A new FX mode: the first swept-filter selections mute again; 0 disconnects.
    void SetFXMode(int mode);
    int GetFXMode() const { return m_mode; }

    void SetConnected(bool connected) { m_connected.store(connected); }
    bool IsConnected() const { return m_connected.load(); }
    void SetThru(bool thru) { m_thru.store(thru, std::memory_order_relaxed); }
    bool IsOn() const { return m_on.load(std::memory_order_relaxed); }
    // The off flag: true while the effect is not heard.
    bool IsOff() const { return m_off.load(std::memory_order_relaxed); }
    int GetUnitIndex() const { return m_unitIndex; }
    // Thread: control.
    int GetSelectedPosition() const { return m_selected; }
    int GetPreviousPosition() const { return m_previous; }
    CEffect* GetEffect(int position) const;
    CEffect* GetSelectedEffect() const { return GetEffect(m_selected); }
    int GetSampleRate() const { return m_sampleRate; }
    CSend& GetSend() { return m_send; }
    // True while a switched-off tail effect is no longer run (its tail died out).
    bool IsTailAsleep() const { return m_tailAsleep.load(std::memory_order_relaxed); }

private:
    enum Request : int { kNoRequest = -1, kFadeOn = 0, kFadeOff = 1, kSetOn = 2, kSetOff = 3 };
    enum Fade : int { kFadingOut = 0, kFadingIn = 1, kSettled = 2 };

    static bool IsTailType(const CEffect* effect) noexcept;
    static bool IsEchoType(const CEffect* effect) noexcept;
    // Thread: control, audio held. Ends half-done on/off fades at their destination.
    void SettleFades();
    // Thread: audio. Starts the fades of a pending on/off request.
    void ApplyRequest(bool tail) noexcept;
    // Thread: audio. One piece of at most kMaxChunkFrames frames.
    void ProcessChunk(float* buffer, int frames) noexcept;
    // Thread: audio. The unit is on: the effect is heard (with the switch and wet-to-dry fades).
    void ProcessOn(float* buffer, int frames, CEffect* cur, CEffect* prev, bool tail) noexcept;
    // Thread: audio. A tail effect that is off: its tail on top of the dry signal.
    void ProcessOffTail(float* buffer, int frames, CEffect* cur, CEffect* prev) noexcept;
    // Thread: audio. Another effect that is off: the dry-to-wet fade, or the cue pre-listen.
    void ProcessOff(float* buffer, const float* dry, int frames, CEffect* cur) noexcept;
    // Thread: audio.
    void RunSend(float* block, int frames) noexcept;
    // Thread: audio (or control while the audio thread is held).
    void SetOffState(bool off) noexcept;

    const int m_unitIndex;
    const int m_sampleRate = 44100;
    int m_mode = 0;
    bool m_sweptHPFSeen = false;
    bool m_sweptLPFSeen = false;
    bool m_requestedOff = true;  // control side: the last state asked for

    // Written by the control side only while the audio thread is held.
    CEffect* m_effects[kPositions] = {};
    int m_selected;
    int m_previous = 11;

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_thru{false};
    std::atomic<int> m_request{kNoRequest};
    std::atomic<bool> m_on{false};
    std::atomic<bool> m_off{true};
    std::atomic<bool> m_fadeSettled{true};
    std::atomic<bool> m_tailAsleep{false};

    // Audio side (the control side touches them only while holding the audio thread).
    bool m_audioOff = true;
    unsigned m_blockCount = 0;
    int m_stateA = kSettled;
    int m_tailState = kSettled;
    bool m_previousDone = true;
    uint32_t m_tailCounter = 0;
    uint32_t m_tailSilentFrames = 0;
    CLinearCrossfade m_rampA;
    CLinearCrossfade m_rampB;
    CLinearCrossfade m_rampC;
    CLinearCrossfade m_rampD;
    float* m_scratch;  // kMaxChunkFrames frames each
    float* m_dry;
    float* m_work;
    float* m_silence;

    stereo_null_effect* m_nullEffect;
    CSend m_send;
};
