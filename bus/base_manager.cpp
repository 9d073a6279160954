/*
 * A fixed table of managers, filled by their constructors and walked in index order to start,
 * ready and shut them down. The table does not keep managers alive, but ShutdownManagers deletes
 * those that are not busy.
 */
#include "bus/base_manager.h"

namespace {
// Constant-initialised: usable by managers constructed before main.
constinit CBaseManager* g_registry[kManagerRegistrySize] = {};
}  // namespace

CBaseManager::CBaseManager(int index) : m_index(index) { g_registry[index] = this; }

// A manager deleted by its owner leaves the registry, so no stale pointer remains.
CBaseManager::~CBaseManager()
{
    // The comparison with this keeps a manager that was replaced at its index from clearing its
    // successor's entry.
    if (m_index >= 0 && m_index < kManagerRegistrySize && g_registry[m_index] == this)
        g_registry[m_index] = nullptr;
}

void CBaseManager::Start() {}
void CBaseManager::Ready() {}
bool CBaseManager::IsBusy() { return false; }
void CBaseManager::ShutdownBusy() {}

CBaseManager* GetManager(int index)
{
    if (index < 0 || index >= kManagerRegistrySize)
        return nullptr;
    return g_registry[index];
}

void StartManagers()
{
    for (CBaseManager* manager : g_registry)
        if (manager)
            manager->Start();
}

void ReadyManagers()
{
    for (CBaseManager* manager : g_registry)
        if (manager)
            manager->Ready();
}

void ShutdownManagers()
{
    for (int i = 0; i < kManagerRegistrySize; ++i) {
        CBaseManager* manager = g_registry[i];
        if (!manager)
            continue;
        // Emptied first, so GetManager no longer finds a manager that is shutting down, and its
        // destructor leaves the slot alone.
        g_registry[i] = nullptr;
        if (manager->IsBusy())
            manager->ShutdownBusy();
        else
            delete manager;
    }
}
