/*
 * Turns a sync-all press into a sync state on each sample slot's player and reports the combined
 * state back as a light and a button colour. HandleEvent writes the states; GetOutput reads them
 * back from the players through ColorState, so the press itself is not stored. The colour message
 * is a side effect of the light being asked for, sent when the combined state differs from
 * m_lastColorState.
 */
#include "controls/sync_all_control.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/syncable_object.h"
#include "deck/turntable_decoder.h"
#include "gui/color_manager.h"

namespace {

constexpr int kEvents[] = {kBeatSyncAll, kBeatSyncAllOff};

}  // namespace

CUserIOSyncAllControl::CUserIOSyncAllControl(int deckSet, CVirtualPlayerManager* provider, int slotCount)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider), m_slotCount(slotCount)
{
    // Both buttons serve the whole slot set, so they register on deck 0; the destructor has to
    // name the same deck.
    m_receiverDeck = 0;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, 0, deckSet);
    RegisterUserOutputController(kBeatSyncAll, this, 0, deckSet);
}

CUserIOSyncAllControl::~CUserIOSyncAllControl()
{
    UnregisterUserOutputController(kBeatSyncAll, this, 0, m_outputDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, 0, m_receiverDeckSet);
}

bool CUserIOSyncAllControl::HandleEvent(int event, UserIO_MessageData* record)
{
    // A release carries false and is dropped, so one click acts once.
    if (record == nullptr || !record->GetBool())
        return false;
    for (int slot = 0; slot < m_slotCount; ++slot) {
        CTurntableDecoder* player = GetDeck(slot);
        if (player == nullptr)
            continue;
        if (event == kBeatSyncAllOff) {
            player->SetSyncState(CSyncableObject::kStateOff, false);
        } else if (event == kBeatSyncAll) {
            player->SetResyncPending(true);
            player->SetSyncState(player->IsStopped() ? CSyncableObject::kStateBeatArmed : CSyncableObject::kStateBeat,
                                 false);
        }
    }
    return false;
}

int CUserIOSyncAllControl::ColorState() const
{
    bool any = false;
    bool phase = false;
    for (int slot = 0; slot < m_slotCount; ++slot) {
        CTurntableDecoder* player = GetDeck(slot);
        if (player == nullptr)
            continue;
        any = true;
        const int state = player->GetSyncState();
        // One unsynced player decides the result whatever came before it: beat, off, beat gives 0,
        // not 2.
        if (state <= CSyncableObject::kStateOff)
            return 0;  // off (a player that never synced counts as off)
        phase = phase || state == CSyncableObject::kStateBeat;
    }
    return !any ? 0 : (phase ? 2 : 1);
}

UserIO_MessageData* CUserIOSyncAllControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    if (outputId != kBeatSyncAll)
        return nullptr;
    const int state = ColorState();
    // Repeated requests for the light do not resend the colour. The field starts at 0, so nothing
    // goes out before a first sync.
    if (state != m_lastColorState) {
        m_lastColorState = state;
        const int index = state == 2 ? kColorPhase : (state == 1 ? kColorSynced : kColorNone);
        // A float holds whole numbers exactly up to 24 bits, so the masked colour survives the
        // float record unchanged.
        const uint32_t rgb = CColorManager::GetColor(index) & 0xFFFFFFu;
        SendUserIOMessage(kBeatSyncAllBackground, NewUserIOFloatMessage(kBeatSyncAllBackground, m_outputDeckSet, 0,
                                                                        static_cast<float>(rgb), 0));
        if (state != 0)
            SendAppMessage(kShowTESSELAllOffButton, 1, this);
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, state != 0 ? 1 : 0, 0);
}
