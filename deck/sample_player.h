#pragma once
// The sample player: four slots, each a small player for a short sound with its own playback engine,
// block cache and reader, and the manager that owns them, mixes the slots of one output bus for the
// audio graph with the player's own gain, mute fade and limiter, and keeps the player's settings.
//
// Thread: loading, settings, keys and messages on the main thread; RenderBus and MixInto on the audio
// thread. The gains and the mute are atomics: the audio thread never waits for the main thread. The
// mute fade and the limiter are the audio thread's own state, one per output bus.

#include <atomic>
#include <cstdint>
#include <string>

#include "bus/base_manager.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "deck/virtual_player_manager.h"
#include "deck/block_format.h"
#include "deck/turntable_decoder.h"

class CDeckControllers;
class COverviewFiller;
class CInstantDoublesManager;
class CSamplePlayerManager;

// A slot's playback engine: a turntable decoder with a trigger tail, so a slot that was just stopped
// keeps being rendered while its stop ramp is heard.
class CSamplePlayerDecoder : public CTurntableDecoder {
public:
    static constexpr int kTriggerFrames = 450;
    // Thread: main. True restarts the countdown.
    void SetTriggered(bool on);
    // Thread: audio. Counts rendered frames off; the flag clears once the countdown drops below 1.
    void CountDown(int frames) noexcept;
    bool IsTriggered() const noexcept { return m_triggered.load(std::memory_order_acquire); }
    // Thread: audio (the hardware link's wake-ups). Hands `request` to the slot's reader and wakes its
    // thread when the slot's cache lock is free; does nothing when it is busy.
    void WakeReaderAt(int request, bool flag) noexcept;

private:
    std::atomic<bool> m_triggered{false};
    std::atomic<int> m_countdown{kTriggerFrames};
};

class CSamplePlayerComponent : public CMessageReceiver {
public:
    enum PlayMode { kTrigger = 0, kHold = 1, kToggle = 2, kSync = 3 };
    // The output bus of slots that follow the manager's output.
    static constexpr int kDefaultBus = 5;
    static constexpr int kBusCount = 6;

    explicit CSamplePlayerComponent(int slot);
    ~CSamplePlayerComponent() override;
    CSamplePlayerComponent(const CSamplePlayerComponent&) = delete;
    CSamplePlayerComponent& operator=(const CSamplePlayerComponent&) = delete;

    // The manager the slot answers to: its decoder's player manager, the one whose stored play-from
    // points a first load applies, and the owner of the slot's controllers (made anew here).
    void BindManager(CSamplePlayerManager* manager);
    // Loads a song (null unloads) and leaves the slot stopped at its play-from point; a batch analyser
    // working on the song lets go of it first. Returns: 0 when loaded or unloaded, 1 when the file is
    // missing, 3 when it is unsupported (the slot is then empty), 2 when an analyser would not let go
    // of the song (the slot keeps what it had).
    int LoadSong(CSongInfo* song);
    // Plays (false) or stops (true) the slot from its play-from point.
    void Trigger(bool stop);
    void SetPlayMode(int mode);
    int GetPlayMode() const { return m_playMode; }
    int GetPreviousPlayMode() const { return m_previousPlayMode; }
    // A cue (or -1: the start) or a saved loop becomes the play-from point.
    void SelectCue(int cue);
    void SelectLoop(int loop);
    void SelectNextMarker();
    void SelectPreviousMarker();
    // The first set loop, else the first set cue of 0..4, else the start.
    void SelectDefaultPlayFrom();
    int GetCueIndex() const { return m_cueIndex; }
    int GetLoopIndex() const { return m_loopIndex; }
    bool IsCueSet(int cue);
    bool IsLoopSet(int loop);
    // Whether the slot plays from cue point `cue` (loop `loop`); -1 asks whether none is selected.
    bool IsCueSelected(int cue) const { return m_cueIndex == cue; }
    bool IsLoopSelected(int loop) const { return m_loopIndex == loop; }

    void SetRepeat(bool on);
    bool IsRepeat() const { return m_repeat; }
    void SetMuted(bool on);
    bool IsMuted() const { return m_muted; }
    void SetKeylock(bool on);
    bool IsKeylock() const { return m_decoder.IsKeylockOn(); }
    void SetVelocity(double rate);
    void SetDeckGain(double linear);
    double GetDeckGain() const { return m_deckGain; }
    // The song's gain in dB (10^(dB / 20) linear; above +24 dB is ignored); 0 without a song.
    void SetSongGainDb(double db);
    double GetSongGainDb() const;
    // Hot-cue preview of cue `cue` while `down`.
    void PreviewCue(int cue, bool down);
    void SetPitchBend(bool on, bool up);
    void SetPermanentPitchChange(bool on, bool up);
    bool IsPitchBendActive(bool up) const;
    bool IsPermanentPitchChangeActive(bool up) const;
    // -9999 without a song or while stopped; -10000 when a channel measured nothing since the last
    // take; else the louder channel's held peak in dB.
    float TakePeakLevelDb();
    void SetUseManagerOutput(bool on);
    bool UsesManagerOutput() const { return m_usesManagerOutput.load(std::memory_order_relaxed); }
    // Ignored while the slot follows the manager's output.
    void SelectSlotOutput(int bus);
    int GetSlotOutput() const { return m_slotOutput.load(std::memory_order_relaxed); }
    // Back to the defaults (the decoder is not told).
    void ResetSettings();
    bool IsChanged() const { return m_changed; }
    void ClearChanged() { m_changed = false; }

    // Thread: any (the render asks too).
    bool IsPlaying() const { return m_decoder.HasSong() && !m_decoder.IsStopped(); }
    bool IsTriggered() const { return m_decoder.IsTriggered(); }
    // Thread: audio.
    bool IsHandingOver() const noexcept { return m_decoder.IsHandingOver(); }
    // Thread: audio. Renders up to 50 frames and counts the trigger tail down.
    void Render(float* destination, int frames) noexcept;
    // Thread: audio. Wakes the slot's reader (the hardware link asks).
    void WakeReader() noexcept { m_decoder.WakeReaderAt(1, false); }
    // The filler that builds the overview (and automatic BPM and gain) of a song that has none yet,
    // or null.
    COverviewFiller* GetOverviewFiller() const { return m_filler; }
    // The controllers the factory made for this slot (its pitch control), or null.
    CDeckControllers* GetControllers() const { return m_controllers; }

    CSamplePlayerDecoder* GetDecoder() { return &m_decoder; }
    CScratchDynBuffer* GetCache() { return m_cache; }
    CBufferReader* GetReader() { return m_reader; }
    CSongInfo* GetSong() { return m_song; }
    int GetSlotIndex() const { return m_slot; }

    bool Receive(int message, intptr_t value, void* sender) override;

private:
    void ApplyPlayMode();
    void ApplyLoop();
    void DeleteFiller();
    void TellReaderPosition();
    CSongMarker* Loop(int loop);

    int m_slot;
    CSamplePlayerManager* m_manager;
    CSamplePlayerDecoder m_decoder;
    CBlockFormat m_format;
    CScratchDynBuffer* m_cache = nullptr;
    CBufferReader* m_reader = nullptr;
    CSongInfo* m_song = nullptr;
    bool m_repeat = false;
    bool m_muted = false;
    int m_cueIndex = -1;
    int m_loopIndex = -1;
    bool m_firstLoadDone = false;
    double m_deckGain = 1.0;
    std::atomic<int> m_slotOutput{kDefaultBus};
    std::atomic<bool> m_usesManagerOutput{true};
    bool m_changed = false;
    int m_previousPlayMode = kTrigger;
    int m_playMode = kTrigger;
    bool m_bendUp = false, m_bendDown = false, m_permanentUp = false, m_permanentDown = false;
    CDeckControllers* m_controllers = nullptr;
    COverviewFiller* m_filler = nullptr;
};

class CSamplePlayerManager : public CBaseManager, public CVirtualPlayerManager, public CMessageReceiver {
public:
    static constexpr int kSlotCount = 4;
    static constexpr int kMuteFadeFrames = 88;
    static constexpr int kMaxBuses = 8;

    // Registers at index 3 of the manager registry; the slots are made by Start.
    CSamplePlayerManager();
    ~CSamplePlayerManager() override;
    CSamplePlayerManager(const CSamplePlayerManager&) = delete;
    CSamplePlayerManager& operator=(const CSamplePlayerManager&) = delete;

    // ---- Manager registry.
    void Start() override;
    bool IsEnabled() const { return m_enabled.load(std::memory_order_acquire); }

    // ---- Player manager: the slots by index.
    CTurntableDecoder* GetDecoder(int index) override;
    int GetCurrentLoopSlot(int index) override;
    void SetCurrentLoopSlot(int index, int loop) override;
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CScratchDynBuffer* GetDynBuffer(int index) override;
    CSongInfo* GetSongInfo(int index) override;
    CBufferReader* GetBufferReader(int index) override;
    // The overview of the slot's song (null without a song or before it has one).
    CSongOverview* GetSongOverview(int index) override;

    // ---- Slots.
    int GetSlotCount() const { return m_started ? kSlotCount : 0; }
    CSamplePlayerComponent* GetSlot(int index) const;
    bool IsSongInSlots(const CSongInfo* song) const;
    // Loads (null unloads) a slot and tells the library: kChangedSongOnSamplePlayer, and
    // kMissingSongDeck or kUnsupportedSongDeck with the slot index when the file cannot play.
    void LoadSongToSlot(CSongInfo* song, int slot);
    void UnloadAll();
    // The slot's song came through LoadSongToSlot (only such slots keep their track across runs).
    bool IsLoadedByManager(int slot) const;
    void Trigger(bool stop, int slot);
    // A key or pad by the slot's play mode: trigger restarts, hold plays while held, toggle and sync
    // start or stop.
    void TriggerByKey(bool down, int slot);

    // The slot operations by slot index: the slot's own arguments, then the slot. A slot index out of
    // range changes nothing and asks give the empty slot's answer.
    bool IsPlaying(int slot) const;
    void SetPlayMode(int mode, int slot);
    int GetPlayMode(int slot) const;
    void SetRepeat(bool on, int slot);
    bool IsRepeat(int slot) const;
    void PreviewCue(int cue, bool down, int slot);
    void SelectCue(int cue, int slot);
    bool IsCueSet(int cue, int slot) const;
    int GetCueIndex(int slot) const;
    int GetLoopIndex(int slot) const;
    void SelectNextMarker(int slot);
    void SelectPreviousMarker(int slot);
    // The slot's level (linear, floored at 0).
    void SetDeckGain(double linear, int slot);
    double GetDeckGain(int slot) const;
    void SetVelocity(double rate, int slot);
    void SetKeylock(bool on, int slot);
    bool IsKeylock(int slot) const;
    void SetPitchBend(bool on, bool up, int slot);
    void SetPermanentPitchChange(bool on, bool up, int slot);
    bool IsPitchBendActive(bool up, int slot) const;
    bool IsPermanentPitchChangeActive(bool up, int slot) const;
    void SetMuted(bool on, int slot);
    bool IsMuted(int slot) const;
    void SetUseManagerOutput(bool on, int slot);
    bool UsesManagerOutput(int slot) const;
    // -9999 for an empty or stopped slot (see CSamplePlayerComponent::TakePeakLevelDb).
    float TakePeakLevelDb(int slot);
    // The bank of sounds the slots hold: there is one, bank 0.
    int GetBank() const { return m_bank; }
    // The keyboard: Z X C V B N name slots 1 to 6 (virtual key codes 6, 7, 8, 9, 11, 45); Option
    // stops, Option and Control load the library's selection. Returns: whether the key was handled.
    bool HandleKey(int key, bool down, bool cueKeysUseShift, int modifiers, bool ignore);

    // ---- The player's own settings.
    double GetMasterGainDb() const;
    void SetMasterGainDb(double db);
    // The same gain as a factor (a negative or non-finite one is ignored).
    void SetMasterGainLinear(float gain);
    float GetSamplerGain() const { return m_samplerGain.load(std::memory_order_relaxed); }
    void SetMasterKnobGain(float linear) { m_masterKnobGain.store(linear, std::memory_order_relaxed); }
    void SetLimiter(bool on) { m_limiterOn.store(on, std::memory_order_relaxed); }
    bool IsLimiterOn() const { return m_limiterOn.load(std::memory_order_relaxed); }
    // The limiter gain of the manager's output bus.
    float GetLimiterGain() const;
    // The balance of the player's output, 0 (left only) to 1 (right only), 0.5 centred: the far side
    // fades out while the near side stays at full level. Thread: any.
    void SetPan(float pan);
    float GetPan() const { return m_pan.load(std::memory_order_relaxed); }
    // Fades the player out or in over 88 frames.
    void SetMute(bool on) { m_muted.store(on, std::memory_order_relaxed); }
    bool IsMuted() const { return m_muted.load(std::memory_order_relaxed); }
    void SelectManagerOutput(int bus);
    int GetManagerOutput() const { return m_managerOutput.load(std::memory_order_relaxed); }
    bool IsManagerOutputSelected(int bus) const { return GetManagerOutput() == bus; }
    // The last position of the panel's gain knob (0 to 1), kept for the panel.
    void SetGainKnobPosition(float position) { m_gainKnobPosition.store(position, std::memory_order_relaxed); }
    float GetGainKnobPosition() const { return m_gainKnobPosition.load(std::memory_order_relaxed); }
    void SetOutputSampleRate(double hz);
    // Thread: audio. Every slot's reader is woken (the hardware link asks).
    void WakeAllReaders() noexcept;
    // Thread: audio. The slot's cache lock, try-locked; Unlock only after a lock that succeeded.
    bool TryLockSlotCache(int slot) noexcept;
    void UnlockSlotCache(int slot) noexcept;
    // "SamplePlayer_Gain", "SamplePlayer_Mute" and the controller model's output-bus key.
    void LoadOutputSettings();
    void SaveOutputSettings();
    // "SamplePlayer_Slot_Play_From_" + n of every changed slot.
    void SavePlayFromAll();
    // Resets the slot's settings to the defaults and selects its stored play-from point.
    void ApplyStoredPlayFrom(int slot);
    // "SamplePlayer_Slot_Track_" + n of every slot loaded through LoadSongToSlot and changed: the
    // song's path without its drive root, or no key for an empty slot.
    void SaveSlotTracks();
    // Loads every empty slot's stored track that a drive of the library holds. Until the library's
    // import finished, the stored play-from points are applied too: to every slot the first time, then
    // to the slots whose track came back. After it (a controller connected again) a slot whose track
    // came back only selects its stored play-from point and keeps its settings.
    void LoadStoredTracks();
    // The stored track of a slot (a path without its drive root), empty for none.
    const std::u16string& GetStoredTrackPath(int slot) const;
    CDeckControllers* GetControllers() const { return m_controllers; }

    // The doubles that RenderBus applies first (null: none). Thread: main, before the stream runs.
    void SetInstantDoublesManager(CInstantDoublesManager* doubles) { m_doubles.store(doubles); }

    // ---- Audio thread.
    // Applies the pending instant doubles, zeroes `frames` stereo frames of `destination` and mixes every playing or triggered slot routed
    // to `bus` into it. Returns: whether a slot was mixed.
    bool RenderBus(float* destination, int frames, int bus) noexcept;
    // Adds `source`'s stereo frames into `destination`.
    static void MixInto(const float* source, float* destination, int frames) noexcept;

    bool Receive(int message, intptr_t value, void* sender) override;

private:
    struct BusState {
        bool rendered = false;  // the bus has been rendered since the start
        bool muted = false;     // what the fade last went toward
        int fadeFramesLeft = 0;
        float fadeGain = 1.0f;
        float fadeStep = 0.0f;
        float limiterGain = 1.0f;
    };
    // The output-bus key of the controller whose settings are loaded (m_outputMode).
    const char16_t* OutputKey() const;
    void ReadStoredTrackPaths();
    // Selects the slot's stored "SamplePlayer_Slot_Play_From_" + n point (the start without one).
    void SelectStoredPlayFrom(int slot);

    CSamplePlayerComponent* m_slots[kSlotCount] = {};
    bool m_started = false;
    int m_bank = 0;
    std::atomic<bool> m_enabled{false};
    std::atomic<float> m_samplerGain{1.0f};
    std::atomic<float> m_masterKnobGain{1.0f};
    std::atomic<bool> m_limiterOn{false};
    std::atomic<float> m_pan{0.5f};
    std::atomic<bool> m_muted{false};
    std::atomic<float> m_publishedLimiterGain[kMaxBuses];
    std::atomic<int> m_managerOutput{CSamplePlayerComponent::kDefaultBus};
    std::atomic<float> m_gainKnobPosition{0.0f};
    // The controller mode the output settings were loaded for: the decks' hooks' answer at the last
    // kConnectedMode, kDisconnected after a disconnect (whose save still uses the key it loaded from).
    ControllerMode m_outputMode = ControllerMode::kDisconnected;
    bool m_connected = false;
    bool m_importFinished = false;
    // Every slot has had its stored play-from point (the first restore, at the start).
    bool m_storedPlayFromApplied = false;
    bool m_loadedByManager[kSlotCount] = {};
    std::u16string m_storedTrackPath[kSlotCount];
    BusState m_bus[kMaxBuses];
    std::atomic<CInstantDoublesManager*> m_doubles{nullptr};
    // The manager's own controllers (its sample-player control), made at Start.
    CDeckControllers* m_controllers = nullptr;
    float m_chunk[2 * 32] = {};
};
