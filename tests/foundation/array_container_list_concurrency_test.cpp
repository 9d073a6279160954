#include "foundation/array_container_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace {

int Ascending(void* a, void* b)
{
    int x = *static_cast<int*>(a);
    int y = *static_cast<int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int Descending(void* a, void* b) { return Ascending(b, a); }

}  // namespace

// Two lists sorted at the same moment on two threads, each with its own comparator: a sort that kept
// its comparator anywhere shared would mix them up (and the thread sanitizer would see the race).
TEST(CArrayContainerListConcurrencyTest, TwoThreadsSortAtOnceEachWithItsOwnComparator)
{
    const int kItems = 20000;
    std::vector<int> values(kItems);
    for (int i = 0; i < kItems; ++i)
        values[i] = (i * 7919) % kItems;  // a fixed shuffle of 0 .. kItems - 1

    for (int round = 0; round < 3; ++round) {
        CArrayContainerListMultiThreaded up(64);
        CArrayContainerList down(64);
        for (int& v : values) {
            up.AddTail(&v);
            down.AddTail(&v);
        }
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            up.Sort(&Ascending);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            down.Sort([](void* x, void* y) { return Descending(x, y); });
        });
        a.join();
        b.join();
        for (int i = 0; i < kItems; ++i) {
            ASSERT_EQ(*static_cast<int*>(up.GetAt(i)), i) << "round " << round;
            ASSERT_EQ(*static_cast<int*>(down.GetAt(i)), kItems - 1 - i) << "round " << round;
        }
    }
}
