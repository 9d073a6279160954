#pragma once
// The base of the effects unit: a graph node that knows the tempo its effects follow (the pitched tempo
// of its BPM source deck, or the tap tempo in tap mode, 120 as fallback), takes the tap button of its
// deck, answers the source-assignment events of the controllers and can carry an input block that
// insert slots mix in. The insert id is the channel's deck index (0..3).
//
// Thread: handlers, the task and SetBPMDeck run on the main thread. The tempo is read by the unit's
// effects; the input block is filled and cleared on the audio thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "bus/userio_message_receiver.h"
#include "audio/graph/audio_processing_component.h"
#include "audio/tap_tempo_control.h"
#include "foundation/lock.h"
#include "foundation/task.h"

class CInsert;

// A place in the graph that can take an insert (owned by the graph's insert channel manager).
class CInsertSlot {
public:
    virtual ~CInsertSlot() = default;
    // True when an assignment press of `event` on `deck` is meant for this slot.
    virtual bool Takes(int event, int deck) = 0;
    virtual void TakeInsert(CInsert* insert) = 0;
    virtual void ReleaseInsert(CInsert* insert) = 0;
    virtual bool Holds(const CInsert* insert) = 0;
    // True when the slot is assigned to the insert with this id.
    virtual bool IsAssignedTo(int insertId) = 0;
};

class CInsert : public CAudioProcessingComponent, public CUserIOMessageReceiver, public CTask {
public:
    // The largest block the insert's input buffer takes.
    static constexpr int kMaxInputFrames = 1536;
    static constexpr int kDeckCount = 4;

    explicit CInsert(int insertId);
    ~CInsert() override;

    // 1.0 while the tap button is held, else -10 (also the task's priority).
    virtual float GetTapPriority() const;
    // The tap hold check: a one-second hold leaves tap mode or arms the BPM source select.
    virtual void RunTask();
    bool Handle(int event, UserIO_MessageData* record) override;
    virtual int GetInsertStage() const { return 0; }
    virtual void ReapplyOnState() = 0;
    // Looks up the stored value of the event at the address and passes it to Handle.
    virtual void ReplayUserIOValue(int event, int deck, int deckSet, int property);
    virtual void OnTempoChanged() {}
    virtual bool IsInsert() const { return true; }
    virtual void RefreshTempo() { UpdateTempo(); }
    // Sends kEffectAssignmentChanged with `code` and the insert as sender.
    virtual void OnAssignmentChanged(int code);
    // Called when the recomputed tempo changed.
    virtual void TempoChanged() {}

    // CTask.
    float GetPriority(uint32_t now) override { return GetTapPriority(); }
    void Run() override { RunTask(); }

    // Recomputes the tempo. Returns: the tempo in BPM.
    float UpdateTempo();
    float GetTempo() const { return m_tempo.load(std::memory_order_relaxed); }
    void SetBPMDeck(int deck);
    // The tap button (pressed or released).
    void OnTap(bool pressed);
    // Stores the last pitched tempo of `deck` (0..3) and recomputes the tempo.
    void SetPitchedTempo(int deck, float bpm);

    // Thread: audio. Adds `frames` frames (at most kMaxInputFrames) to the input block.
    void AccumulateInput(const float* block, int frames) noexcept;
    // Thread: any.
    float GetWetFactor() const noexcept { return m_wetFactor.load(std::memory_order_relaxed); }
    void SetWetFactor(float factor) { m_wetFactor.store(factor, std::memory_order_relaxed); }

    void AddSlot(CInsertSlot* slot);
    void RemoveSlot(CInsertSlot* slot);
    // Sets pass-through to the opposite of `flag` when no slot is assigned to this insert.
    void SyncPassThrough(bool flag);

    int GetInsertId() const { return m_insertId; }
    int GetBPMSourceDeck() const { return m_bpmSourceDeck; }
    int GetSingleAssignDeck() const { return m_singleAssignDeck; }
    bool IsTapMode() const { return m_tapMode != 0; }
    bool IsTapActive() const { return m_tapActive; }
    bool IsSourceSelectArmed() const { return m_sourceSelectArmed; }
    void SetSourceSelectAllowed(bool allowed) { m_sourceSelectAllowed = allowed; }
    bool IsAuxAssigned() const { return m_auxAssigned; }
    CInsertSlot* GetCurrentSlot() const { return m_currentSlot; }
    CTapTempoControl& GetTapTempo() { return m_tapTempo; }

protected:
    // Assignment tracking of an assign press for `deck` with the slot's new state.
    void TrackAssignment(int event, int deck, bool assigned);
    void ChooseBPMSource(int deck);

    const int m_insertId;
    std::atomic<float> m_tempo{0.0f};
    std::atomic<float> m_wetFactor{0.0f};
    CInsertSlot* m_currentSlot = nullptr;
    CLock m_slotLock;
    std::vector<CInsertSlot*> m_slots;

    // Input block: filled by insert slots and cleared by the unit on the audio thread.
    float* m_input;
    int m_inputFrames = 0;

    float m_pitchedTempo[kDeckCount] = {};
    int m_singleAssignDeck = -1;
    int m_bpmSourceDeck = 0;
    int m_tapMode = 0;
    CTapTempoControl m_tapTempo;
    uint32_t m_tapPressTime = 0;
    bool m_tapActive = false;
    bool m_sourceSelectArmed = false;
    bool m_sourceSelectAllowed = true;
    bool m_auxAssigned = false;
};
