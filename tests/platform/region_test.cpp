/*
 * Compares region arithmetic with a slow but obvious model, a set of single pixels. Random unions,
 * subtractions and intersections are applied to the region and to the set side by side, and after
 * each step both must cover the same pixels. A fixed example then covers intersecting two regions.
 */
#include "platform/region.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Right and bottom are exclusive: left 2 and right 5 give columns 2, 3 and 4, and equal edges give
// no pixels.
Pixels PixelsOf(const platform::PlatformRect& r)
{
    Pixels p;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            p.insert({x, y});
    return p;
}

Pixels PixelsOf(const platform::PlatformRegion& region)
{
    Pixels p;
    for (const platform::PlatformRect& r : region.Rects())
        for (const auto& px : PixelsOf(r)) {
            // The second member is false if the pixel was already there. The set alone would hide
            // such an overlap, while Area would count the pixel twice.
            EXPECT_TRUE(p.insert(px).second) << "rectangles overlap at " << px.first << "," << px.second;
        }
    return p;
}

// Every operation against the same operation on plain pixel sets, over random rectangles.
TEST(PlatformRegion, OperationsMatchPixelSets)
{
    // The fixed seed repeats the same sequence on each run, so the round and step in a failure
    // message can be reproduced.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> coord(0, 24);
    auto randomRect = [&] {
        int a = coord(random), b = coord(random), c = coord(random), d = coord(random);
        // Sorting the coordinates avoids inverted rectangles. Equal ones still occur, so empty
        // rectangles are tested as well.
        return platform::PlatformRect{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    };
    for (int round = 0; round < 200; ++round) {
        platform::PlatformRegion region;
        Pixels expected;
        for (int step = 0; step < 6; ++step) {
            const platform::PlatformRect r = randomRect();
            const Pixels rp = PixelsOf(r);
            switch (random() % 3) {
            case 0:
                region.UnionRect(r);
                expected.insert(rp.begin(), rp.end());
                break;
            case 1:
                region.SubtractRect(r);
                for (const auto& p : rp)
                    expected.erase(p);
                break;
            default: {
                region.IntersectRect(r);
                Pixels kept;
                for (const auto& p : expected)
                    if (rp.count(p))
                        kept.insert(p);
                expected.swap(kept);
            }
            }
            ASSERT_EQ(PixelsOf(region), expected) << "round " << round << " step " << step;
            ASSERT_EQ(region.Area(), long(expected.size()));
            ASSERT_EQ(region.IsEmpty(), expected.empty());
        }
        const platform::PlatformRect bounds = region.Bounds();
        for (const auto& p : expected) {
            // Checks that the bounds enclose the region, not that they are as tight as possible.
            ASSERT_TRUE(region.Contains(p.first, p.second));
            ASSERT_TRUE(bounds.Contains(p.first, p.second));
        }
    }
}

TEST(PlatformRegion, IntersectWithRegion)
{
    platform::PlatformRegion a(platform::PlatformRect{0, 0, 10, 10});
    a.SubtractRect({3, 3, 6, 6});
    platform::PlatformRegion b(platform::PlatformRect{5, 0, 15, 10});
    a.Intersect(b);
    EXPECT_EQ(a.Area(), 50 - 1 * 3);  // columns 5..9, minus the hole's column 5 in rows 3..5
    EXPECT_FALSE(a.Contains(5, 4));
    EXPECT_TRUE(a.Contains(6, 4));
    EXPECT_FALSE(a.Contains(10, 0));
}

}  // namespace
