#pragma once
// The effects unit of a channel strip: up to twelve effect objects, one per position of the active
// effect map, of which the selected one runs in place on the channel's block. Every audible change is a
// linear crossfade of 50 ms (2205 frames at 44100 Hz): switching the unit on or off (wet and dry fades), switching from one
// effect to another, and the input and dry-to-wet fades of the tail effects (REVERB and ECHO), whose
// tail keeps sounding on top of the dry signal after the unit is switched off. After a reset of the
// block count the effect is fed silence for 49 blocks while the channel passes dry.
//
// A unit that is switched off does not run its effect once its output can no longer be heard: a
// non-tail effect runs while off only to feed a live cue send (one that missed blocks so clears its
// state when the unit is switched on again, so it never plays back what it heard before); a tail effect stops once its tail has
// stayed below kTailFloor for kTailSleepFrames frames (it is then asked to clear its state).
//
// Threads: ProcessBuffer runs on the audio thread; everything else on the control thread (the thread
// that delivers messages and controller events). Effect objects are replaced or deleted only while the
// control side holds the audio thread out of the unit (busy/hold handshake, sequentially consistent
// atomics); the audio side never waits: a block that meets the hold passes unchanged. On/off requests
// travel to the audio side as a one-slot request that the next block applies.
//
// The control side (fx_processor_control.cpp): the FX mode messages choose and build the effect map,
// the user-input events of the unit's deck select effects (by name, index, menu, stepping or after a
// delay), set the knob parameters, the main value, the beats or the free time, switch the unit on and
// off and route its cue send; the unit's selection and beats step persist in the preferences and the
// user presets in "Audio Effects/user_presets.txt" of the support folder.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "audio/insert.h"
#include "audio/graph/linear_crossfade.h"
#include "audio/send.h"
#include "effects/core/note_duration.h"
#include "effects/maps/effect_map.h"

class CEffect;
class stereo_null_effect;
class CFXProcessor;

// A one-shot delay on the main thread's task list that calls back into its unit.
class CFXDelayTask : public CTask {
public:
    using Callback = void (CFXProcessor::*)();
    CFXDelayTask(CFXProcessor* owner, Callback callback) : m_owner(owner), m_callback(callback) {}
    ~CFXDelayTask() override;
    // Thread: main. Arms (or re-arms) the delay from now.
    void Arm(uint32_t milliseconds);
    void Cancel();
    bool IsArmed() { return CTask::IsRunning(); }
    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    CFXProcessor* m_owner;
    Callback m_callback;
    uint32_t m_start = 0;
    uint32_t m_interval = 0;
};

class CFXProcessor : public CInsert, public CUserOutputMessageReceiver, public CMessageReceiver, public IEffectUnit {
public:
    static constexpr int kPositions = 12;
    static constexpr uint32_t kFadeFrames = 2205;  // at 44100 Hz; FadeFramesAt scales it
    // Blocks are processed in pieces of at most this many frames (the largest block a send copies).
    static constexpr int kMaxChunkFrames = kMaxBlockFrames;
    static constexpr unsigned kStartupBlocks = 50;
    static constexpr float kTailFloor = 1.0e-5f;              // -100 dBFS
    static constexpr uint32_t kTailSleepFrames = 10 * 44100;  // at 44100 Hz: ten seconds
    // Flags word of the constructor.
    static constexpr uint32_t kFaderFXLayout = 1;
    // Effect types the unit treats apart.
    static constexpr int kTypeDelay = 0;
    static constexpr int kTypeReverb = 1;
    static constexpr int kTypeEcho = 8;
    static constexpr int kTypeSweptLPF = 10;
    static constexpr int kTypeSweptHPF = 11;
    static constexpr int kTypeTremolo = 9;
    static constexpr int kTypeRepeater = 12;
    static constexpr int kTypeReverser = 13;
    // FX modes.
    static constexpr int kModeNone = 0;
    static constexpr int kModeVFX = 1;
    static constexpr int kModeNSFX = 2;
    static constexpr int kModeAHFX = 3;
    static constexpr int kModePNFX = 4;
    static constexpr int kModeTwitch = 5;
    static constexpr int kModeFaderFX = 6;
    static constexpr int kModeNuvio = 7;
    static constexpr uint32_t kSelectDelayMs = 20;
    static constexpr uint32_t kPreSelectDelayMs = 1000;
    static constexpr uint32_t kDoublePressMs = 500;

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
    // Thread: audio. Rest path: at rest when held or not connected, or off and settled with nothing
    // that would run the effect (no fade, no outside input, no pre-listen, a tail asleep).
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;
    virtual void SetUnitName(const char16_t* name);
    void ReapplyOnState() override { SetBypass(!IsOn()); }
    int GetInsertStage() const override;
    void TempoChanged() override { OnTempoChanged(); }

    // Thread: control. Installs `effect` (owned from now on, may be null) at `position` and deletes the
    // effect it replaces. A position outside 0..11 deletes `effect`.
    void SetEffect(int position, CEffect* effect) override;
    // Thread: control. Keeps the audio thread out of the unit until ReleaseAudioThread; waits (yielding)
    // while a block is being processed.
    void HoldAudioThread();
    void ReleaseAudioThread();
    // Chunks that passed the channel dry because the controls held the unit. Thread: any.
    uint64_t GetDryChunkCount() const noexcept { return m_dryChunks.load(std::memory_order_relaxed); }
    // Thread: control. Selects a position (0..11): crossfades from the old effect while on, and deletes
    // the effect of the position that was previous before, unless it is still in use.
    void SwitchEffect(int position);
    // Thread: control. Switches the unit off or on with the fades.
    void SetEffectOff(bool off);
    // Thread: control. Feeds the effect silence for the next 49 blocks (start-up mute).
    void ResetBlockCount();
    // Thread: control. A new FX mode: the first swept-filter selections mute again; 0 disconnects.
    void SetFXMode(int mode);
    int GetFXMode() const override { return m_mode; }

    void SetConnected(bool connected) { m_connected.store(connected); }
    bool IsConnected() const { return m_connected.load(); }
    void SetThru(bool thru) { m_thru.store(thru, std::memory_order_relaxed); }
    bool IsOn() const { return m_on.load(std::memory_order_relaxed); }
    // The off flag: true while the effect is not heard.
    bool IsOff() const { return m_off.load(std::memory_order_relaxed); }
    int GetUnitIndex() const override { return m_unitIndex; }
    // Thread: control.
    int GetSelectedPosition() const override { return m_selected; }
    int GetPreviousPosition() const { return m_previous; }
    CEffect* GetEffect(int position) const override;
    CEffect* GetSelectedEffect() const { return GetEffect(m_selected); }
    int GetSampleRate() const override { return m_sampleRate; }
    // Thread: control (never the audio thread: it builds effects). The rate of the graph the unit plays
    // in (44100 until set). A new rate rebuilds the effects of the map at that rate, applies the knobs,
    // the beats and the tempo to the selected one again and scales the fades; a rate that is not
    // positive or the same rate changes nothing.
    void SetSampleRate(int rate);
    // The on/off and switch fades' length at `rate`: kFadeFrames at 44100 Hz, the same 50 ms at others.
    static uint32_t FadeFramesAt(int rate);
    uint32_t GetFadeFrames() const { return m_fadeFrames; }
    CSend& GetSend() { return m_send; }
    // True while a switched-off tail effect is no longer run (its tail died out).
    bool IsTailAsleep() const { return m_tailAsleep.load(std::memory_order_relaxed); }

    // ---- Control side (Thread: the thread delivering messages and events, normally main) ----

    // Application messages: the FX modes, the per-unit parameter and on/off messages, effect types and
    // widget selections. Returns: false (every unit of the process sees every message).
    bool Receive(int message, intptr_t value, void* sender) override;
    // User-input events of the unit's deck; the rest goes to the insert.
    bool Handle(int event, UserIO_MessageData* record) override;
    // The pitched tempo of the decks (output kPitchedBPM).
    void OnOutput(UserIO_MessageData* record) override;
    void OnTempoChanged() override;
    void RefreshTempo() override;
    void OnAssignmentChanged(int code) override;

    // Builds or drops the effect map for the FX mode message.
    void OnFXHardwareMode(int message, intptr_t value);
    void SelectEffect(int position);
    void SelectEffectByName(const char16_t* name);
    void ScheduleSelection(int position, uint32_t milliseconds);
    void SetEffectTypeAt(int position, int type) override;
    static int GetEffectTypeAt(int position);
    void SetEffectName(int position, const char16_t* name) override;
    // Map hooks: a knob value the macro computed, a layout knob the map moves, and the defaults and
    // knobs taken again after the map rebuilt the selected position.
    void SetParamValue(int kind, float value) override;
    void SetWidgetKnob(const char16_t* name, float value) override;
    void ReapplyKnobDefaults(int listIndex) override;
    // Null when unset.
    const char16_t* GetEffectName(int position) const;
    void SetBeats(NoteDuration beats);
    void SetBeatsIndex(int index);
    // Kind 1..3: the knob parameter; others do nothing.
    void SetParam(int kind, float value);
    // Moves `value` by `delta` steps of an n-step knob. Returns: the new value.
    static float StepParam(float& value, int steps, int delta);
    // Writes parameter k (1..3) into the selected effect and the layout's knob, then the map.
    void ApplyParamValue(int kind);
    // Sets the parameters a selection of the position starts from. Returns: which it set (kDefaulted1..3).
    int ApplyParamDefaults(int position);
    void ApplyParamValues(int defaulted);
    static constexpr int kDefaulted1 = 1, kDefaulted2 = 2, kDefaulted3 = 4;
    void ApplyMainAndBeats();
    int GetParamStepCount(int kind) const;
    static float StepValue(int step, int steps);
    static int ValueStep(float value, int steps);
    static bool IsTailTypeId(int type) { return type == kTypeReverb || type == kTypeEcho; }

    // User presets and saved selections.
    void SaveUserPresets();
    // Returns: true when all twelve records were read.
    bool LoadUserPresets(const char16_t* path);
    bool LoadUserPresets();
    void SaveSelection();
    void RestoreSelection();
    static bool IsUserPresetSaved(int position);
    static bool GetUserPresetValues(int position, float* param2, float* param3);
    static bool ArePresetsLoaded() { return s_presetsLoaded; }
    // Back to the start-up content of the shared tables (effect types, presets); for a fresh process.
    static void ResetSharedTables();

    // Read-outs for the maps and the outputs.
    float GetParam(int kind) const override;
    float GetMain() const override { return m_main; }
    NoteDuration GetBeats() const override { return m_beats; }
    NoteDuration GetFreeTime() const override { return m_freeTime; }
    bool IsFreeMode() const override { return m_freeMode; }
    int GetBeatsIndex() const { return m_beatsIndex; }
    int GetCursor() const { return m_cursor; }
    int GetNextPosition() const { return m_next; }
    bool IsSelectMode() const { return m_selectMode; }
    bool IsP3Display() const { return m_p3Display; }
    bool IsThruMute() const { return m_thruMute; }
    bool IsMenuDirty() const { return m_menuDirty; }
    void ClearMenuDirty() { m_menuDirty = false; }
    bool IsFaderPending() const { return m_faderPending; }
    bool IsFaderConnected() const { return m_faderConnected; }
    float GetFaderLevel() const { return m_faderLevel; }
    int GetEffectCount() const;
    CEffectMap* GetEffectMap() const { return m_map; }
    uint32_t GetFlags() const { return m_flags; }
    // The channel's deck: the unit's deck index once set, else its insert id.
    int GetChannelDeck() const;
    // Thread: control. Updates the thru state from the thru mute and the aux assignment.
    void UpdateThru();

    static constexpr int kDefaultEffectTypes[kPositions] = {1, 0, 3, 5, 4, 2, 7, 8, 9, 12, 13, 14};

private:
    // Control-side pieces of the constructor and destructor.
    void InitControl();
    void ShutdownControl();
    void BuildMap(EffectMapKind kind, int mode);
    void EnterNuvioMode();
    void DeleteMap();
    void RegisterDeckEvents();
    void UnregisterDeckEvents();
    void RegisterSourceSelector(int event);
    void UnregisterSourceSelector();
    void OnSelectionTimer();
    void OnDoublePressTimer() {}
    void StepEffectType(bool next);
    void SaveUserPresetOfSelection();
    void FaderFXUpdate();
    void OnUpfader(float level);
    // Thread: any. Keeps an upfader or thru-switch value sent from another thread (a controller's
    // input) for the main thread, which owns the effect map and the selection.
    void HandOffToMainThread(int event, const UserIO_MessageData* record);
    // Thread: main. Applies the values handed off since the last call.
    void ApplyHandedOffValues();
    void DeckStatusMessage(int deck);
    void SendOnOffMessage(int value);
    bool IsShiftHeld() const;
    // Takes the user-input event when the property filter lets it through.
    bool TakesEvent(int event, const UserIO_MessageData* record) const;
    float LastUpfaderLevel() const;
    // The type of the selected effect, or the effect-type table's entry when the position is empty.
    int SelectedType() const;

    static int s_effectTypes[kPositions];
    static bool s_presetSaved[kPositions];
    static float s_presetParam2[kPositions];
    static float s_presetParam3[kPositions];
    static bool s_presetsLoaded;

    const uint32_t m_flags;
    CEffectMap* m_map = nullptr;
    char16_t* m_names[kPositions] = {};
    bool m_modeChangeDone = false;
    int m_next = 0;
    int m_cursor = 0;
    bool m_selectMode = false;
    int m_pendingPosition = 0;
    CFXDelayTask m_selectionTimer;
    CFXDelayTask m_doublePressTimer;
    float m_main = 1.0f;
    float m_params[3] = {1.0f, 1.0f, 0.5f};
    int m_beatsIndex = 5;
    NoteDuration m_beats{1, 1};
    bool m_freeMode = false;
    NoteDuration m_freeTime{1, 1};
    bool m_p3Display = false;
    int m_doublePressCount = 0;
    bool m_thruMute = false;
    // Values from other threads waiting for the main thread: bit 0 upfader, bit 1 thru switch.
    std::atomic<uint32_t> m_handOffPending{0};
    std::atomic<float> m_handOffUpfader{0.0f};
    std::atomic<int> m_handOffThru{0};
    bool m_faderConnected = true;
    bool m_faderPending = false;
    float m_faderLevel = 0.0f;
    bool m_faderBelow = false;
    bool m_menuDirty = false;
    bool m_outputsRegistered = false;
    int m_sourceSelectorEvent = 0;
    int m_registeredDeck = -1;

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
    int m_sampleRate = 44100;
    int m_mode = 0;
    bool m_sweptHPFSeen = false;
    bool m_sweptLPFSeen = false;
    bool m_requestedOff = true;  // control side: the last state asked for

    // Written by the control side only while the audio thread is held.
    CEffect* m_effects[kPositions] = {};
    int m_selected;
    int m_previous = 11;

    mutable std::atomic<bool> m_busy{false};
    std::atomic<bool> m_hold{false};
    std::atomic<uint64_t> m_dryChunks{0};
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
    bool m_skippedWhileOff = false;  // the selected effect missed blocks while the unit was off
    uint32_t m_tailCounter = 0;
    uint32_t m_tailSilentFrames = 0;
    uint32_t m_fadeFrames = kFadeFrames;
    uint32_t m_tailSleepFrames = kTailSleepFrames;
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
