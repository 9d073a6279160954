// The USB link reports its events from its own thread: the application object handles them on the
// main thread only, at the next pass of the task list.
#include "scratch_fakes.h"

#include <thread>

namespace scratchtest {
namespace {

class ScratchHardwareEvents : public ScratchTest {};

TEST_F(ScratchHardwareEvents, LinkEventsFromAnotherThreadWaitForTheMainThread)
{
    App();
    std::thread link([this] { CScratch::OnHardwareEvent(2, scratch.get()); });
    link.join();
    EXPECT_TRUE(gui.warning.empty()) << "no widget touched off the main thread";
    EXPECT_FALSE(scratch->IsLinkActive());
    gTaskList->RunDue();
    DeliverQueuedMessages();
    EXPECT_EQ(gui.warning, u"Device Startup Failed");
    EXPECT_TRUE(scratch->IsLinkActive());

    // On the main thread the event is handled at once.
    CScratch::OnHardwareEvent(1, scratch.get());
    EXPECT_EQ(gui.warning, u"HARDWARE DISCONNECTED");
    EXPECT_FALSE(scratch->IsLinkActive());
}

}  // namespace
}  // namespace scratchtest
