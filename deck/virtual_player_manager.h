#pragma once
// CVirtualPlayerManager: what the components bound to one player (a deck or a sample-player slot)
// ask about their player, by player index. The deck manager and the sample player manager implement
// it. The bus holds it as its opaque CPlayerProvider (user-input handlers and output controllers);
// CDeckComponent and CDeckUserIOReceiver reach the players through it.

#include "bus/player_provider.h"

class CTurntableDecoder;
class CSongInfo;
class CScratchDynBuffer;
class CBufferReader;
class CAutoLoopManager;
class CSongOverview;
class COverviewFiller;

// Per-player sync slots of a manager: two numbers and a flag per player.
class CDeckSyncPool {
public:
    explicit CDeckSyncPool(int playerCount);
    ~CDeckSyncPool();
    CDeckSyncPool(const CDeckSyncPool&) = delete;
    CDeckSyncPool& operator=(const CDeckSyncPool&) = delete;

    // Entries start at 0. An index outside the players is ignored by Set and reads 0, 0, false.
    void Set(int index, double a, double b, bool flag);
    void Get(int index, double* a, double* b, bool* flag) const;

private:
    int m_count;
    double* m_a;
    double* m_b;
    unsigned char* m_flag;
};

class CVirtualPlayerManager : public CPlayerProvider {
public:
    // Deletes the sync pool that the derived constructor created.
    ~CVirtualPlayerManager() override;

    virtual CTurntableDecoder* GetDecoder(int index) = 0;
    virtual int GetCurrentLoopSlot(int index) = 0;
    virtual void SetCurrentLoopSlot(int index, int slot) = 0;
    virtual void SelectNextLoopSlot(int index, bool extra) = 0;
    virtual void SelectPreviousLoopSlot(int index, bool extra) = 0;
    virtual void SetSyncSlot(int index, double a, double b, bool flag);
    virtual void GetSyncSlot(int index, double* a, double* b, bool* flag);
    virtual CScratchDynBuffer* GetDynBuffer(int index);
    virtual COverviewFiller* GetOverviewFiller(int index);
    virtual CSongInfo* GetSongInfo(int index);
    virtual CBufferReader* GetBufferReader(int index);
    virtual CSongOverview* GetSongOverview(int index);
    virtual CAutoLoopManager* GetAutoLoopManager(int index);

protected:
    CDeckSyncPool* m_syncPool = nullptr;
};

// The two player managers by their layout names ("gDeckManager", "gSamplePlayerManager"). The deck
// layer sets them when it creates the managers and clears them when it deletes them.
// Thread: set on the main thread at start-up and shut-down; read anywhere.
void SetPlayerManagers(CVirtualPlayerManager* deckManager, CVirtualPlayerManager* samplePlayerManager);
CVirtualPlayerManager* GetDeckPlayerManager();
// Thread: any but main. The deck manager for a use that must not outlive it: null, or the manager,
// which then is not deleted before LeaveDeckPlayerManager.
CVirtualPlayerManager* VisitDeckPlayerManager();
void LeaveDeckPlayerManager();
// Thread: main, after the deck manager was cleared. Returns once no visit of it is left.
void WaitForDeckPlayerManagerVisits();
CVirtualPlayerManager* GetSamplePlayerPlayerManager();
