// What keeps the GUI tick at its full rate: output changes and frames that come close together, not
// a frame on its own such as a flashing button's.

#include "app/gui_tick_activity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Tick {
    uint32_t ms;
    bool presents;
    bool changesOutput;
    bool active;
};

TEST(GUITickActivityTest, MovingPicturesAndOutputChangesAreActivityLoneFramesAreNot)
{
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"nothing happens", {{0, false, false, false}, {17, false, false, false}, {33, false, false, false}}},
        {"a button flashing every 250 ms at 60 Hz",
         {{0, true, false, false},
          {17, false, false, false},
          {250, true, false, false},
          {500, true, false, false},
          {750, true, false, false}}},
        {"the same flash at the quiet rate (125 ms ticks)",
         {{0, true, false, false},
          {125, false, false, false},
          {250, true, false, false},
          {375, false, false, false},
          {500, true, false, false}}},
        {"a scrolling waveform: a frame on every tick",
         {{0, true, false, false}, {17, true, false, true}, {33, true, false, true}, {50, true, false, true}}},
        {"a picture moving at 30 Hz", {{0, true, false, false}, {17, false, false, false}, {33, true, false, true}}},
        {"movement starting at the quiet rate",
         {{0, false, false, false}, {125, true, false, false}, {250, true, false, true}}},
        {"an output value changing without a frame",
         {{0, false, false, false}, {17, false, true, true}, {33, false, false, false}}},
        {"a lone frame long after the last", {{0, true, false, false}, {1000, true, false, false}}},
    };
    for (const Case& c : cases) {
        CGUITickActivity activity;
        uint64_t presents = 0, changes = 0;
        for (const Tick& t : c.ticks) {
            presents += t.presents ? 1 : 0;
            changes += t.changesOutput ? 1 : 0;
            EXPECT_EQ(activity.AfterTick(t.ms, presents, changes), t.active) << c.what << ", tick at " << t.ms << " ms";
        }
    }
}

TEST(GUITickActivityTest, SeveralFramesInOneTickAreOneFrameAndTheClockMayWrap)
{
    CGUITickActivity activity;
    EXPECT_FALSE(activity.AfterTick(0xFFFFFFC0u, 2, 0)) << "two flushes in one tick are one frame";
    EXPECT_TRUE(activity.AfterTick(0x00000010u, 3, 0)) << "the next frame 80 ms later, across the wrap";
    EXPECT_FALSE(activity.AfterTick(0x00000140u, 4, 0)) << "and one 304 ms after that";
}

}  // namespace
