#pragma once
// CUserIOGridEditControl: the beat-grid buttons of one deck. The grid lock and the live nudge always
// work; the grid edits (markers, stretching, slipping, tap-along re-gridding) and the grid-edit mode
// with its backup to accept or reject work only while the beat-grid mode switch is on. A song whose
// grid is locked refuses every edit with a status text. The process-wide grid-edit deck, frozen view
// position and freeze flag are what the waveforms, the application's keys and the tap tempo read.
//
// Thread: Handle runs on the sender's thread (main or MIDI), GetOutput on the main thread. The
// process-wide values are atomics; grid changes happen under the beat-grid holder's lock.

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CBeatGrid;
class CBeatGridHolder;
class CSongInfo;

class CUserIOGridEditControl : public CUserOutputController, public CDeckUserIOReceiver {
public:
    static constexpr int kMaxTaps = 64;

    CUserIOGridEditControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOGridEditControl() override;
    CUserIOGridEditControl(const CUserIOGridEditControl&) = delete;
    CUserIOGridEditControl& operator=(const CUserIOGridEditControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    // Returns: true only when a locked grid refused the event.
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // The deck in grid-edit mode, -1 for none.
    static int GetGridEditDeck();
    // The frozen view position in seconds (the waveform's drag moves it).
    static double GetFrozenPosition();
    static void SetFrozenPosition(double seconds);
    static bool IsFreezeMode();
    // Back to no grid-edit deck, position 0, not frozen (start-up state).
    static void ResetProcessState();

    int GetTapCount() const { return m_tapCount; }

private:
    // The play position the grid edits use: the frozen one for the frozen grid-edit deck.
    double GridPosition(int deck) const;
    void EnterEditMode(int event, int deck, CSongInfo* song);
    void AcceptEdit(int deck, CSongInfo* song);
    void RejectEdit(CSongInfo* song);
    void ToggleLock(int deck, CSongInfo* song);
    void TapAlong(int deck, CSongInfo* song);
    double SnapToTransient(int deck, double seconds) const;

    bool m_anchorHeld = false;
    double m_anchorBeat = 0.0;
    int m_tapCount = 0;
    int m_missCount = 0;
    double m_rawTaps[kMaxTaps] = {};
    double m_snappedTaps[kMaxTaps] = {};
    double m_lastTapOffset = 0.0;
};
