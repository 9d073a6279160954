#pragma once
// CUserIOSyncControl: the sync buttons of one deck. Sync asks the sync manager to tie the deck to
// the best partner deck (the master; the deck follows), sync-off ends the deck's sync, and both end
// a pending cue-delete mode. It lights the sync buttons: on while the deck is in sync, blinking for
// the sync-all states.
//
// Partner choice: with a 2-deck controller the pressed deck leads the other one of the pair;
// otherwise the pressed deck follows the first of (the deck the opposite side shows, the other deck
// of that side, the deck's layer partner) that is synced and playing, else synced, else playing with
// a tempo, else stopped with a tempo; it syncs alone when none is.
//
// Thread: Handle runs on the sender's thread (a controller's input on the MIDI thread, a click on the
// main thread), GetOutput on the main thread. The button flags both use are atomics (relaxed: a race
// may show a press one tick late, never more).

#include "bus/user_output.h"
#include "deck/deck_component.h"

#include <atomic>

class CUserIOSyncControl : public CUserOutputController, public CDeckUserIOReceiver {
public:
    // `hardwareDecks`: the decks of the connected controller (0: none connected).
    CUserIOSyncControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider, int (*hardwareDecks)() = nullptr);
    ~CUserIOSyncControl() override;
    CUserIOSyncControl(const CUserIOSyncControl&) = delete;
    CUserIOSyncControl& operator=(const CUserIOSyncControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // The deck a sync pressed on the control's deck pairs it with: with a 2-deck controller the other
    // deck of the pair (which follows), otherwise the master (the deck itself when it syncs alone).
    int ChoosePartner();

    // Whether a sync request reached the sync manager in this run. The first sync control destroyed
    // reports it to the usage analytics, once per run.
    static bool WasSyncUsed();
    static void ResetSessionFlagsForTesting();

private:
    void ResetCueMode();

    int (*m_hardwareDecks)() = nullptr;
    std::atomic<bool> m_cueModeHeld{false};
    std::atomic<bool> m_cueModeResetPending{false};
    std::atomic<bool> m_syncOffHeld{false};
};
