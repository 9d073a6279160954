#pragma once
// The GUI timer's work for tests of the running application: one tick delivers the posted messages
// (application and user input), runs the application object's update and the due tasks.

#include <chrono>
#include <functional>
#include <thread>

#include "app/scratch.h"
#include "bus/message_dispatcher.h"
#include "foundation/task.h"
#include "tests/support/patience.h"

namespace apptest {

inline void Tick()
{
    DeliverQueuedMessages();
    if (gScratch)
        gScratch->Update();
    if (gTaskList)
        gTaskList->RunDue();
}

// Ticks until `done` answers true, for at most the tests' patience.
inline bool TickUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (std::chrono::steady_clock::now() < end) {
        Tick();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace apptest
