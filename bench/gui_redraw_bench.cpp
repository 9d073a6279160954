// Redraw cost of the widget tree on a 1920 x 1080 back buffer: a full redraw of a tree of 500
// widgets (panels with gradients, borders and stripes; skin buttons, knob frames and plain swatches),
// and a frame in which one widget changed (every widget polled, the task list walked, the one dirty
// widget drawn). The floor beside them: one fill and one blit of the whole back buffer.
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/task.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_task_element.h"
#include "gui/offscreen_bitmap.h"
#include "platform/canvas.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }

// A skin image or a frame of a strip, redrawn from its own task when dirty.
class Widget : public CGUITaskElement {
public:
    Widget(const char16_t* name, int frames, int frame) : m_frame(frame)
    {
        if (const SkinImageData* image = FindSkinImage(name)) {
            m_bitmap = std::make_unique<COffscreenBitmap>(image, frames, 0x1B1E23, true, 1.0f);
            SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
        }
    }
    void Draw() override
    {
        if (m_bitmap)
            m_bitmap->DrawFrame(m_bounds.left, m_bounds.top, m_frame, false);
        SetDirty(false);
    }
    void Step() { m_frame = (m_frame + 1) % 32; }

private:
    std::unique_ptr<COffscreenBitmap> m_bitmap;
    int m_frame;
};

struct Tree {
    Tree() : canvas(1920, 1080)
    {
        SetMillisecondSource(&Now);
        gTaskList = new CTaskList;
        gMessageDispatcher = new CMessageDispatcher;
        InitPlatformLayer(&canvas);
        root = new CGUIVerticalFlowContainer(3, 0);
        root->SetPadding(8, 8);
        root->SetVGap(6);
        root->SetBackground(0x0B0C0E, false);
        int count = 1;
        for (int r = 0; r < 20; ++r) {
            auto* row = new CGUIHorizontalFlowContainer(0, 2);
            row->SetPadding(6, 4);
            row->SetHGap(6);
            if (r % 3 == 2)
                row->SetStripe(0x1B1E23, 2, 0x22262C, 2);
            else
                row->SetGradient(GUIGradient{{0x2B3038, 0x1B1E23}, {0, 100}, 2, 0});
            row->SetBorder(0x3C424C, 1);
            ++count;
            for (int c = 0; c < 24; ++c, ++count) {
                Widget* w = c % 3 == 0   ? new Widget(u"kKnob_A.png", 32, c)
                            : c % 3 == 1 ? new Widget(u"bCue_B_OFF.png", 1, 0)
                                         : new Widget(u"bSync_C_ON.png", 1, 0);
                row->AddChild(w);
                widgets.push_back(w);
            }
            root->AddChild(row);
        }
        widgetCount = count;
        root->SetBounds(0, 0, 1920, 1080);
        root->Attach(nullptr);
        BeginWindowDrawing();
    }
    ~Tree()
    {
        delete root;
        ShutdownPlatformLayer();
        delete gMessageDispatcher;
        delete gTaskList;
        SetMillisecondSource(nullptr);
    }
    platform::PlatformCanvas canvas;
    CGUIVerticalFlowContainer* root = nullptr;
    std::vector<Widget*> widgets;
    int widgetCount = 0;
};

void BM_FullRedraw(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state) {
        tree.root->Draw();
        benchmark::DoNotOptimize(tree.canvas.Pixels()[1000]);
    }
    state.counters["widgets"] = tree.widgetCount;
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_OneWidgetFrame(benchmark::State& state)
{
    Tree tree;
    tree.root->Draw();
    size_t next = 0;
    for (auto _ : state) {
        g_now += 17;
        Widget* changed = tree.widgets[next++ % tree.widgets.size()];
        changed->Step();
        changed->SetDirty(true);
        tree.root->Update();                  // every widget polled
        const int ran = gTaskList->RunDue();  // the dirty one draws itself
        gMessageDispatcher->DeliverPosted();
        benchmark::DoNotOptimize(ran);
    }
}
BENCHMARK(BM_OneWidgetFrame)->Unit(benchmark::kMicrosecond);

void BM_FloorFill(benchmark::State& state)
{
    platform::PlatformCanvas canvas(1920, 1080);
    uint32_t colour = 0;
    for (auto _ : state) {
        canvas.FillRect(canvas.Bounds(), colour++ & 0xFFFFFF);
        benchmark::DoNotOptimize(canvas.Pixels()[1000]);
    }
}
BENCHMARK(BM_FloorFill)->Unit(benchmark::kMillisecond);

void BM_FloorBlit(benchmark::State& state)
{
    platform::PlatformCanvas canvas(1920, 1080);
    InitPlatformLayer(&canvas);
    BeginWindowDrawing();
    COffscreenBitmap source(CBigRect(0, 0, 1920, 1080), true);
    source.Fill(0x123456);
    for (auto _ : state) {
        source.DrawAt(0, 0);
        benchmark::DoNotOptimize(canvas.Pixels()[1000]);
    }
    ShutdownPlatformLayer();
}
BENCHMARK(BM_FloorBlit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
