// What keeps the GUI tick at its full rate: output changes and parts of the window redrawn again soon,
// not frames that each redraw their own part now and then, such as a flashing button's next to a
// clock's second, even when a loaded machine brings one of them late.

#include "app/gui_tick_activity.h"

#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::PlatformRect;
using platform::PlatformRegion;

// Parts of the window: a flashing play button, the clock, another lamp, a waveform and the same
// waveform scrolled a little.
const PlatformRect kFlash{10, 10, 60, 40};
const PlatformRect kClock{900, 0, 1000, 20};
const PlatformRect kLamp{70, 10, 120, 40};
const PlatformRect kWave{0, 100, 1000, 200};
const PlatformRect kWaveShifted{0, 150, 1000, 250};

struct Tick {
    uint32_t ms;
    std::vector<PlatformRect> drawn;  // what the tick's frame redrew (nothing: no frame)
    bool changesOutput;
    bool active;
};

PlatformRegion RegionOf(const std::vector<PlatformRect>& rects)
{
    PlatformRegion region;
    for (const PlatformRect& r : rects)
        if (!r.IsEmpty())
            region.UnionRect(r);
    return region;
}

TEST(GUITickActivityTest, PartsRedrawnAgainSoonAndOutputChangesAreActivityFlashesAndLoneFramesAreNot)
{
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"nothing happens", {{0, {}, false, false}, {17, {}, false, false}, {33, {}, false, false}}},
        {"a button flashing every 250 ms at 60 Hz",
         {{0, {kFlash}, false, false},
          {17, {}, false, false},
          {250, {kFlash}, false, false},
          {500, {kFlash}, false, false},
          {750, {kFlash}, false, false}}},
        {"the flash with the clock's second and another lamp between its frames, at the quiet rate",
         {{0, {kFlash}, false, false},
          {125, {kClock}, false, false},
          {250, {kFlash}, false, false},
          {375, {kLamp}, false, false},
          {500, {kFlash, kClock}, false, false},
          {625, {kLamp}, false, false},
          {750, {kFlash}, false, false}}},
        {"the same at the full rate, stray frames a tick or two from a flash",
         {{0, {kFlash}, false, false},
          {17, {kClock}, false, false},
          {233, {kLamp}, false, false},
          {250, {kFlash}, false, false},
          {267, {kClock}, false, false},
          {500, {kFlash}, false, false}}},
        {"the flash on a loaded machine: one frame comes late, the next on time (seen at 256-frame JACK periods)",
         {{0, {kFlash}, false, false},
          {250, {kFlash}, false, false},
          {558, {kFlash}, false, false},
          {866, {kFlash}, false, false},
          {1047, {kFlash}, false, false},
          {1266, {kFlash}, false, false}}},
        {"a late quiet tick takes the next flash phase's frame",
         {{0, {kFlash}, false, false},
          {250, {kFlash}, false, false},
          {375, {kFlash}, false, false},
          {750, {kFlash}, false, false}}},
        {"movement where a button flashed counts from its second quick redraw",
         {{0, {kFlash}, false, false},
          {250, {kFlash}, false, false},
          {300, {kFlash}, false, false},
          {317, {kFlash}, false, true}}},
        {"a scrolling waveform: a frame on every tick",
         {{0, {kWave}, false, false}, {17, {kWave}, false, true}, {33, {kWave}, false, true}}},
        {"a picture moving at 30 Hz", {{0, {kWave}, false, false}, {17, {}, false, false}, {33, {kWave}, false, true}}},
        {"movement starting at the quiet rate",
         {{0, {}, false, false}, {125, {kWave}, false, false}, {250, {kWave}, false, true}}},
        {"movement starting at the quiet rate in a flash's tick",
         {{0, {kFlash}, false, false}, {125, {kWave}, false, false}, {250, {kFlash, kWave}, false, true}}},
        {"a moving part whose frames overlap without matching",
         {{0, {kWave}, false, false}, {17, {kWaveShifted}, false, true}}},
        {"an output value changing without a frame",
         {{0, {}, false, false}, {17, {}, true, true}, {33, {}, false, false}}},
        {"a part redrawn again just inside and just outside the gap",
         {{0, {kLamp}, false, false}, {199, {kLamp}, false, true}, {399, {kLamp}, false, false}}},
        {"a lone frame long after the last", {{0, {kWave}, false, false}, {1000, {kWave}, false, false}}},
    };
    for (const Case& c : cases) {
        CGUITickActivity activity;
        uint64_t changes = 0;
        for (const Tick& t : c.ticks) {
            changes += t.changesOutput ? 1 : 0;
            EXPECT_EQ(activity.AfterTick(t.ms, RegionOf(t.drawn), changes), t.active)
                << c.what << ", tick at " << t.ms << " ms";
        }
    }
}

// The canvas hands over what all the flushes of a tick presented, once; the millisecond clock may wrap.
TEST(GUITickActivityTest, AllFlushesOfATickAreOneFrameAndTheClockMayWrap)
{
    platform::PlatformCanvas canvas(1000, 300);
    CGUITickActivity activity;
    canvas.TakePresented();  // the new canvas's first picture
    canvas.FillRect(kFlash, 0xFF0000);
    canvas.Flush();
    canvas.FillRect(kWave, 0x00FF00);
    canvas.Flush();
    EXPECT_FALSE(activity.AfterTick(0xFFFFFFC0u, canvas.TakePresented(), 0)) << "two flushes in one tick are one frame";
    EXPECT_TRUE(canvas.TakePresented().IsEmpty()) << "handed over once";

    canvas.FillRect(kWave, 0x0000FF);
    canvas.Flush();
    EXPECT_TRUE(activity.AfterTick(0x00000010u, canvas.TakePresented(), 0))
        << "the waveform again 80 ms later, across the wrap";
    canvas.FillRect(kFlash, 0x00FF00);
    canvas.Flush();
    EXPECT_FALSE(activity.AfterTick(0x00000140u, canvas.TakePresented(), 0)) << "the flash 384 ms after its last frame";
}

}  // namespace
