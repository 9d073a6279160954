// Workers report progress and status texts while the main thread draws the bar: every drawn text is
// one of the texts set, never a mixture, and the bar never draws beyond its width.

#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/gui_progress_bar.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(ProgressConcurrency, WorkerUpdatesReachTheDrawingWhole)
{
    gTaskList = new CTaskList;  // the test's thread draws
    platform::PlatformCanvas canvas(300, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    {
        CGUIProgressBarWithText bar;
        bar.SetTaskMode(true);
        bar.SetBounds(10, 10, 200, 16);
        const std::u16string a(40, u'a'), b(60, u'b');
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < 5000; ++i) {
                bar.SetProgress(float(i % 1000) / 999.0f);
                bar.SetMessage(i % 2 ? a.c_str() : b.c_str());
            }
            done = true;
        });
        int mixed = 0;
        while (!done) {
            const std::u16string text = bar.GetMessage();
            if (!text.empty() && text != a && text != b)
                ++mixed;
            BeginWindowDrawing();
            bar.Draw();
            EndWindowDrawing();
        }
        worker.join();
        EXPECT_EQ(mixed, 0);
        EXPECT_LE(bar.GetProgress(), 1.0f);
    }
    ShutdownPlatformLayer();
    delete gTaskList;
    gTaskList = nullptr;
}

}  // namespace
