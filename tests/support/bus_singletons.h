#pragma once
// Test helpers: the bus singletons (task list, message bus, user-input dispatcher) made on the calling
// thread, which thereby becomes the main thread, and deleted again with an emptied preferences store.

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "tests/support/null_hooks.h"
#include "foundation/preferences_testing.h"
#include "foundation/task.h"

namespace nuvio_test {

// Task adds from other threads travel over the message bus while it exists, as the application's
// foundation hooks send them.
class BusTaskAdds : public CNullFoundationHooks {
public:
    bool CanPostTaskAdds() override { return gMessageDispatcher != nullptr; }
    void PostTaskAdd(intptr_t request, void* list) override { PostAppMessage(kAddTask, request, list); }
};

inline BusTaskAdds& BusTaskAddHooks()
{
    static BusTaskAdds hooks;
    return hooks;
}

inline void CreateBusSingletons()
{
    ResetPreferencesForTesting();
    gTaskList = new CTaskList;
    gMessageDispatcher = new CMessageDispatcher;
    gUserIOManager = new CUserIOManager;
    SetFoundationHooks(&BusTaskAddHooks());
}

inline void DeleteBusSingletons()
{
    if (&GetFoundationHooks() == &BusTaskAddHooks())
        SetFoundationHooks(nullptr);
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
