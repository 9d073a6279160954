#pragma once
// Test helpers: the bus singletons (task list, message bus, user-input dispatcher) made on the calling
// thread, which thereby becomes the main thread, and deleted again with an emptied preferences store.

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/preferences_testing.h"
#include "foundation/task.h"

namespace nuvio_test {

inline void CreateBusSingletons()
{
    ResetPreferencesForTesting();
    gTaskList = new CTaskList;
    gMessageDispatcher = new CMessageDispatcher;
    gUserIOManager = new CUserIOManager;
}

inline void DeleteBusSingletons()
{
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gMessageDispatcher;
    gMessageDispatcher = nullptr;
    while (CTask* task = gTaskList->GetHead())
        gTaskList->Remove(task);
    delete gTaskList;
    gTaskList = nullptr;
    ResetPreferencesForTesting();
}

}  // namespace nuvio_test
