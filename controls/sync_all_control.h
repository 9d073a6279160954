#pragma once
// CUserIOSyncAllControl: the sample player's sync-all buttons. Sync all puts every slot that has a
// player into the sync-all states (tempo and phase while it plays, armed while it is stopped) and asks
// each for a resync; sync-all off ends every slot's sync. Its light is on while every slot with a
// player is synced; the button's colour tells none, all armed, or at least one slot locked in phase.
//
// Thread: Handle and GetOutput on the main thread.

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CUserIOSyncAllControl : public CUserOutputController, public CDeckUserIOReceiver {
public:
    // The colour-manager colours of the button per state (0 none, 1 all synced, 2 one in phase).
    static constexpr int kColorNone = 58, kColorSynced = 103, kColorPhase = 102;

    CUserIOSyncAllControl(int deckSet, CVirtualPlayerManager* provider, int slotCount);
    ~CUserIOSyncAllControl() override;
    CUserIOSyncAllControl(const CUserIOSyncAllControl&) = delete;
    CUserIOSyncAllControl& operator=(const CUserIOSyncAllControl&) = delete;

    // Never consumes an event.
    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // 0 not all synced (or no player), 1 all synced, 2 all synced and one in phase.
    int ColorState() const;
    int GetLastColorState() const { return m_lastColorState; }

private:
    int m_slotCount;
    int m_lastColorState = 0;
};
