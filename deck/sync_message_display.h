#pragma once
// CSyncMessageDisplay: watches the sync state every deck and every sample slot publishes
// (kDeckSyncState) and, the first time one player starts syncing after a time in which none did,
// tells the DJ on the status bar that the other decks can now be matched to it.
// One for the process: start-up creates it near its end and shut-down deletes it.
// Thread: main (output values are published on the GUI tick).

#include "deck/deck_component.h"

#include <vector>

class CSyncMessageDisplay : public CUserOutputMessageReceiver {
public:
    // Registers for kDeckSyncState of the four decks (deck set 0) and of the sample player's slots
    // (deck set 1; none without a sample player).
    CSyncMessageDisplay();
    ~CSyncMessageDisplay() override;
    CSyncMessageDisplay(const CSyncMessageDisplay&) = delete;
    CSyncMessageDisplay& operator=(const CSyncMessageDisplay&) = delete;

    void OnOutput(UserIO_MessageData* record) override;

    bool IsArmed() const { return m_armed; }

private:
    // States 3 (tempo sync) and 5 (beat sync) are a player syncing.
    static bool IsSyncing(int state) { return state == 3 || state == 5; }
    int CountSyncing() const;

    // Last published sync state per player of deck sets 0 and 1.
    std::vector<int> m_states[2];
    bool m_armed = false;
};
