// The slicer's window and playing slice read by the screens and the pad lights while the render
// moves them and the pads are pressed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "deck/slicer.h"
#include "metadata/beat_grid.h"
#include "tests/support/audio_callback.h"

namespace {

// A steady 120 BPM grid from 0 s: a 2-beat window is 1 s, a slice 1/8 s.
class SteadyGrid : public CSlicerSource {
public:
    CBeatGrid* AcquireGrid(bool* locked) noexcept override
    {
        *locked = false;
        return &grid;
    }
    CBeatGrid grid{0.001, 120.0};
};

TEST(SlicerConcurrency, ScreensReadTheWindowAndPlayingSliceWhileTheRenderMovesThem)
{
    SteadyGrid source;
    CSlicer slicer(&source, -1, 0);
    slicer.SetWindowBeats(2);
    slicer.SetLooped(true);
    slicer.SetEnabled(true);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        double pos = 0.0, centre = 0.0;
        bool changed = false;
        while (!stop.load()) {
            nuvio_test::AsAudioCallback([&] {
                pos += 0.001;
                slicer.Process(&pos, &centre, &changed);
            });
            blocks.fetch_add(1);
        }
    });

    int shown = 0;
    for (int round = 0; blocks.load() < 4000 || round < 2000; ++round) {
        slicer.TriggerSlice(round % 9 == 0 ? -1 : round % 8);
        if (!slicer.IsActive())
            continue;
        const int playing = slicer.GetPlayingSlice();
        EXPECT_GE(playing, 0);
        EXPECT_LT(playing, CSlicer::kSliceCount);
        const double start = slicer.GetWindowStart(), end = slicer.GetWindowEnd();
        EXPECT_LE(start, end);
        (void)slicer.GetWindowStartBeat();
        (void)slicer.GetWindowEndBeat();
        (void)slicer.GetSliceStart();
        (void)slicer.GetSliceEnd();
        (void)slicer.GetPositionSlice();
        (void)slicer.GetLinearPosition();
        ++shown;
        if (round % 16 == 0)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(shown, 0);
}

}  // namespace
