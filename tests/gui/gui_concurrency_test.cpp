// Other threads may mark widgets dirty (a status notice, a MIDI-driven control) while the main thread
// draws; they never draw themselves.

#include "foundation/task.h"
#include "gui/gui_flow_containers.h"
#include "gui_test_support.h"

#include <atomic>
#include <thread>

namespace {

class GuiConcurrencyTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gTaskList = new CTaskList;  // the test's thread becomes the drawing thread
    }
    void TearDown() override
    {
        delete gTaskList;
        gTaskList = nullptr;
        GuiTest::TearDown();
    }
};

TEST_F(GuiConcurrencyTest, OtherThreadsMarkDirtyAndNeverDraw)
{
    auto* panel = new CGUIVerticalFlowContainer();
    Swatch* swatch = new Swatch(10, 10);
    panel->AddChild(swatch);
    panel->SetBounds(5, 5, 20, 20);
    panel->Attach(nullptr);
    const int drawsBefore = swatch->draws;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 20000; ++i)
            swatch->SetDirty(true);
        swatch->Show();  // state only: the drawing waits for the main thread
        done = true;
    });
    int seen = 0;
    while (!done) {
        if (swatch->IsDirty()) {
            ++seen;
            swatch->SetDirty(false);
        }
    }
    other.join();
    (void)seen;  // how many marks the main thread saw depends on the scheduling
    EXPECT_EQ(swatch->draws, drawsBefore);
    EXPECT_TRUE(swatch->IsVisible());
    panel->Draw();  // the frame draws it on the main thread
    EXPECT_EQ(swatch->draws, drawsBefore + 1);
    EXPECT_FALSE(swatch->IsDirty());
    delete panel;
}

}  // namespace
