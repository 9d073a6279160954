#pragma once
// The manager registry: a manager made before start-up runs announces itself under a fixed index
// (0..7), so that start-up can find it, tell it when the system starts and when it is ready, and
// shut it down. The sample player manager registers at index 3.
// Thread: main only; no lock.

inline constexpr int kManagerRegistrySize = 8;

class CBaseManager {
public:
    // Stores the manager at `index` (0..7, not checked); a later manager at the index replaces it.
    explicit CBaseManager(int index);
    virtual ~CBaseManager();

    virtual void Start();
    virtual void Ready();
    virtual bool IsBusy();
    // Shut-down of a manager that is still busy: it is left to finish and not deleted.
    virtual void ShutdownBusy();

    int GetRegistryIndex() const { return m_index; }

private:
    int m_index;
};

// Returns: the manager at `index`, or null.
CBaseManager* GetManager(int index);
void StartManagers();
void ReadyManagers();
// Indices 0..7 in order: a busy manager gets ShutdownBusy and stays alive; the others are deleted.
// The registry is empty afterwards.
void ShutdownManagers();
