#pragma once
// CDeckComponent: the base of everything bound to one player: its player index, its deck set and the
// player manager that owns the player. Layout elements bind a component through SetAttributes.

#include "bus/virtual_player_manager.h"

class CDeckComponent {
public:
    CDeckComponent() = default;
    virtual ~CDeckComponent() = default;

    virtual void SetDeckIndex(int index);
    virtual void SetDeckSet(int deckSet);
    // The player's song, through the manager; null without one.
    virtual CSongInfo* GetSongInfo();
    // "virtual_player_manager" ("gDeckManager" or "gSamplePlayerManager"), "deck_id" (decimal) and
    // "deck_set" (a deck-set word; other words are ignored). Without a manager afterwards, the deck
    // manager is bound.
    virtual void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values);

    int GetDeckIndex() const { return m_deckIndex; }
    int GetDeckSet() const { return m_deckSet; }
    void SetVirtualPlayerManager(CVirtualPlayerManager* manager) { m_manager = manager; }
    CVirtualPlayerManager* GetVirtualPlayerManager() const { return m_manager; }

    // Forwarders to the bound manager with this component's index; null without a manager.
    CScratchDynBuffer* GetDynBuffer();
    CBufferReader* GetBufferReader();
    CAutoLoopManager* GetAutoLoopManager();
    CSongOverview* GetSongOverview();
    // The bound manager's decoder, else the deck manager's; null when neither exists.
    CTurntableDecoder* GetTurntableDecoder();

protected:
    int m_deckIndex = -1;
    int m_deckSet = 0;
    CVirtualPlayerManager* m_manager = nullptr;
};
