/*
 * Checks what CArrayContainerList promises about order, capacity, its cursor, copying and sorting.
 * Most tests use letters as items: It turns a letter into a stable address, Fill appends a word,
 * and Order spells the list back as a string to compare. The sort tests store addresses of ints in
 * a vector instead, so they can check both the values and which element ended up where.
 */
#include "foundation/array_container_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The items are addresses inside this array, so two calls of It('A') give the same pointer, as the
// tests for duplicates and lookups need. The letters O to W are left out and cannot be used in a
// word.
char g_letters[] = "ABCDEFGHIJKLMNXYZ";

void* It(char c)
{
    // The - 1 leaves out the terminating zero, so a letter that is not in the array yields null
    // and not the address of the terminator.
    char* at = std::find(g_letters, g_letters + sizeof g_letters - 1, c);
    return at == g_letters + sizeof g_letters - 1 ? nullptr : at;
}

// Null prints as "-", which makes a cursor outside the list visible in a spelled-out walk.
std::string Name(void* item) { return item ? std::string(1, *static_cast<char*>(item)) : std::string("-"); }

std::string Order(const CArrayContainerList& list)
{
    std::string order;
    for (int i = 0; i < list.GetCount(); ++i)
        order += Name(list.GetAt(i));
    return order;
}

// A failed ASSERT leaves this helper but not the test that called it, and it compiles here because
// the function returns void.
void Fill(CArrayContainerList& list, const std::string& word)
{
    for (char c : word)
        ASSERT_TRUE(list.AddTail(It(c)));
}

}  // namespace

TEST(CArrayContainerListTest, AddsPlaceItemsAndRefuseNullAndBadIndexes)
{
    struct Case {
        const char* name;
        std::function<bool(CArrayContainerList&)> change;
        bool result;
        std::string order;
    };
    // Every case starts from ABC. The index names the item to insert behind, so -1 to 2 are valid
    // here, and a refused call must return false and leave the order alone. Duplicates as such are
    // allowed, as the last case shows; inserting an item after itself is not.
    const Case cases[] = {
        {"add head", [](auto& l) { return l.AddHead(It('D')); }, true, "DABC"},
        {"insert after absent other: front", [](auto& l) { return l.InsertAfter(It('X'), It('Y')); }, true, "XABC"},
        {"insert after null other: front", [](auto& l) { return l.InsertAfter(It('X'), nullptr); }, true, "XABC"},
        {"insert after a middle item", [](auto& l) { return l.InsertAfter(It('X'), It('B')); }, true, "ABXC"},
        {"insert after the last item", [](auto& l) { return l.InsertAfter(It('X'), It('C')); }, true, "ABCX"},
        {"insert item after itself", [](auto& l) { return l.InsertAfter(It('A'), It('A')); }, false, "ABC"},
        {"insert null", [](auto& l) { return l.InsertAfter(nullptr, It('A')); }, false, "ABC"},
        {"add null at tail", [](auto& l) { return l.AddTail(nullptr); }, false, "ABC"},
        {"index -1: front", [](auto& l) { return l.InsertAfterIndex(It('X'), -1); }, true, "XABC"},
        {"index count - 1: back", [](auto& l) { return l.InsertAfterIndex(It('X'), 2); }, true, "ABCX"},
        {"index below -1", [](auto& l) { return l.InsertAfterIndex(It('X'), -2); }, false, "ABC"},
        {"index past the back", [](auto& l) { return l.InsertAfterIndex(It('X'), 3); }, false, "ABC"},
        {"repeated pointer is kept", [](auto& l) { return l.AddTail(It('A')); }, true, "ABCA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a grow step of 2, the third letter already forces a reallocation before the change
        // under test.
        CArrayContainerList list(2);
        Fill(list, "ABC");
        EXPECT_EQ(c.change(list), c.result);
        EXPECT_EQ(Order(list), c.order);
    }
    CArrayContainerList empty(4);
    EXPECT_TRUE(empty.AddHead(It('A')));
    EXPECT_EQ(empty.GetCount(), 1);
    EXPECT_EQ(empty.First(), It('A'));
}

TEST(CArrayContainerListTest, CapacityDoublesAndHalvesInWholeGrowSteps)
{
    CArrayContainerList list(4);
    EXPECT_EQ(list.GetCapacity(), 4);
    const std::string word = "ABCDEFGHIJKL";
    // Growth happens when an item finds the list full: the 5th doubles 4 to 8 and the 9th doubles
    // 8 to 16.
    const int capacityAfterAdd[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16};
    for (size_t i = 0; i < word.size(); ++i) {
        ASSERT_TRUE(list.AddTail(It(word[i])));
        EXPECT_EQ(list.GetCapacity(), capacityAfterAdd[i]) << "after " << i + 1 << " items";
    }
    // Removing from the front, count 11 down to 0: half goes back once three quarters stand free,
    // never below one grow step.
    const int capacityAfterRemove[] = {16, 16, 16, 16, 16, 16, 16, 8, 8, 4, 4, 4};
    // At count 4 of 16, 12 places are free and the capacity drops to 8; at count 2 of 8 it drops
    // to 4. The gap between the growing and shrinking points keeps the list from reallocating back
    // and forth.
    for (size_t i = 0; i < word.size(); ++i) {
        list.RemoveAt(0);
        EXPECT_EQ(list.GetCapacity(), capacityAfterRemove[i]) << "count " << list.GetCount();
        EXPECT_EQ(Order(list), word.substr(i + 1));  // the items survive every reallocation
    }
}

// A list grown item by item, then changed back and forth around one count, reallocates a number of
// times that grows with the logarithm of its size, not with the size.
TEST(CArrayContainerListTest, GrowingAndShrinkingReallocateRarely)
{
    CArrayContainerList list(100);
    int changes = 0;
    int capacity = list.GetCapacity();
    auto count = [&] {
        if (list.GetCapacity() != capacity)
            ++changes;
        capacity = list.GetCapacity();
    };
    for (int i = 0; i < 200000; ++i) {
        // The remainder keeps the letters within A to L, which all exist in g_letters, so no add
        // is refused as null.
        list.AddTail(It(static_cast<char>('A' + i % 12)));
        count();
    }
    // Doubling from 100 passes 200000 at 100 * 2^11 = 204800, which takes 11 changes; growing by a
    // fixed 100 would take about 2000.
    EXPECT_LE(changes, 12);
    changes = 0;
    // At 200000 of 204800 neither limit is near: halving would need the count to fall to 51200.
    for (int i = 0; i < 1000; ++i) {
        list.RemoveAt(list.GetCount() - 1);
        count();
        list.AddTail(It('B'));
        count();
    }
    EXPECT_EQ(changes, 0);
    while (list.GetCount() > 0) {
        list.RemoveAt(list.GetCount() - 1);
        count();
    }
    // The way down takes the same 11 steps, from 204800 back to 100.
    EXPECT_LE(changes, 12);
    EXPECT_EQ(list.GetCapacity(), 100);
}

TEST(CArrayContainerListTest, RemovalsIgnoreAbsentItemsAndIndexesOutOfRange)
{
    struct Case {
        const char* name;
        std::function<void(CArrayContainerList&)> change;
        std::string order;
    };
    const Case cases[] = {
        {"index -1", [](auto& l) { l.RemoveAt(-1); }, "ABCD"},
        {"index count", [](auto& l) { l.RemoveAt(4); }, "ABCD"},
        {"middle index", [](auto& l) { l.RemoveAt(1); }, "ACD"},
        {"last index", [](auto& l) { l.RemoveAt(3); }, "ABC"},
        {"absent item", [](auto& l) { l.Remove(It('X')); }, "ABCD"},
        {"null item", [](auto& l) { l.Remove(nullptr); }, "ABCD"},
        {"first occurrence only",
         [](auto& l) {
             // The list is now ABCDB, so removing B must take the one at index 1 and leave the one
             // at the end.
             l.AddTail(It('B'));
             l.Remove(It('B'));
         },
         "ACDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CArrayContainerList list(4);
        Fill(list, "ABCD");
        c.change(list);
        EXPECT_EQ(Order(list), c.order);
    }
}

TEST(CArrayContainerListTest, CursorKeepsCountingPastEitherEnd)
{
    CArrayContainerList list(4);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);  // cursor 0 on an empty list
    Fill(list, "ABC");
    // The earlier Last on the empty list must not have left the cursor at -1, or this would be
    // null.
    EXPECT_EQ(list.Current(), It('A'));
    std::string walk = Name(list.First());
    // The calls visit positions 1 to 4. The cursor is not held at the end, so it takes two Prev
    // calls to reach C again.
    for (int i = 0; i < 4; ++i)
        walk += Name(list.Next());
    EXPECT_EQ(walk, "ABC--");         // cursor now 4
    EXPECT_EQ(list.Prev(), nullptr);  // 3
    EXPECT_EQ(list.Prev(), It('C'));  // 2
    EXPECT_EQ(list.First(), It('A'));
    EXPECT_EQ(list.Prev(), nullptr);  // -1
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(list.Next(), It('A'));
    EXPECT_EQ(list.Last(), It('C'));

    EXPECT_EQ(list.Find(It('B')), It('B'));  // Find moves the cursor to what it found
    EXPECT_EQ(list.Current(), It('B'));
    // A failed search leaves the cursor where the last successful one put it.
    EXPECT_EQ(list.Find(It('X')), nullptr);
    EXPECT_EQ(list.Current(), It('B'));
    EXPECT_EQ(list.IndexOf(It('C')), 2);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    list.AddHead(It('D'));  // an insertion before the cursor moves the current item under it
    EXPECT_EQ(list.Current(), It('A'));
}

TEST(CArrayContainerListTest, RemoveAllGoesBackToOneGrowStep)
{
    CArrayContainerList list(4);
    Fill(list, "ABCDEFGHIJKL");
    // Moves the cursor off 0, so that the last check can tell a reset cursor from an untouched
    // one, which would give B.
    list.Next();
    ASSERT_EQ(list.GetCapacity(), 16);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 4);
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(list.GetAt(0), nullptr);
    Fill(list, "AB");
    EXPECT_EQ(list.Current(), It('A'));  // the cursor was reset to 0
}

TEST(CArrayContainerListTest, CopyToReplacesTheOtherListButNotItsCursor)
{
    CArrayContainerList source(2);
    Fill(source, "ABCDE");
    CArrayContainerList target(8);
    Fill(target, "XYZ");
    target.Next();
    target.Next();  // cursor 2
    source.CopyTo(target);
    EXPECT_EQ(Order(target), "ABCDE");
    // Five items with a step of 2 need 2, 4, then 8 places, and the target takes over that
    // capacity.
    EXPECT_EQ(target.GetCapacity(), source.GetCapacity());
    EXPECT_EQ(target.Current(), It('C'));
    for (int i = 0; i < 3; ++i)
        target.RemoveAt(0);  // the copied grow step of 2 governs from now on: 8 halves to 4
    // Two items remain in 8 places, so 6 are free and the capacity halves. With the target's old
    // step of 8 it would have stayed at 8.
    EXPECT_EQ(target.GetCapacity(), 4);
    EXPECT_EQ(Order(source), "ABCDE");
}

namespace {

// Items must point to ints. Comparing instead of subtracting keeps the sign right for values far
// apart, where x - y could overflow.
int CompareValues(void* a, void* b)
{
    int x = *static_cast<int*>(a);
    int y = *static_cast<int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<int> Values(const CArrayContainerList& list)
{
    std::vector<int> values;
    for (int i = 0; i < list.GetCount(); ++i)
        values.push_back(*static_cast<int*>(list.GetAt(i)));
    return values;
}

}  // namespace

TEST(CArrayContainerListTest, SortOrdersByTheComparatorOfTheCall)
{
    // 37 values drawn from 20 possible ones must contain repeats, which the check on equal values
    // needs. The fixed seed gives the same input on every run.
    std::vector<int> values(37);
    std::mt19937 random(7);
    for (int& v : values)
        v = static_cast<int>(random() % 20);  // with repeats
    CArrayContainerList list(8);
    // The list holds addresses into the vector, so the vector must not be resized or reordered
    // while the list is in use.
    for (int& v : values)
        list.AddTail(&v);

    // A null function pointer and an empty std::function are both tried, since calling either
    // would crash or throw.
    list.Sort(nullptr);
    list.Sort(std::function<int(void*, void*)>());
    EXPECT_EQ(Values(list), values);  // no comparator: nothing moves

    list.Sort(&CompareValues);
    // Sorts a copy, because sorting the original would change the ints that the list points to.
    std::vector<int> ascending = values;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(Values(list), ascending);
    std::vector<int> sorted = Values(list);
    for (int i = 1; i < list.GetCount(); ++i) {
        if (sorted[i - 1] == sorted[i]) {  // equal values keep their earlier order
            // Addresses rise with the position in the vector, so a lower address means the item
            // was added earlier.
            EXPECT_LT(list.GetAt(i - 1), list.GetAt(i));
        }
    }

    bool descending = true;
    // The capture shows that a comparator may carry state, which a plain function pointer could
    // not.
    list.Sort([descending](void* a, void* b) { return descending ? CompareValues(b, a) : 0; });
    std::vector<int> expected(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(Values(list), expected);
}

TEST(CArrayContainerListTest, SortWithAnInconsistentComparatorKeepsTheSameItems)
{
    // A comparator that is no order at all (like one comparing NaN values) must not make the sort
    // read or write outside the list.
    std::vector<int> values(300);
    for (int i = 0; i < 300; ++i)
        values[i] = i;
    CArrayContainerList list(16);
    for (int& v : values)
        list.AddTail(&v);
    std::mt19937 random(11);
    // The cast comes before the subtraction, so a remainder of 0 becomes -1 and not a huge
    // unsigned number. The results are -1, 0 or 1, unrelated to the items.
    list.Sort([&random](void*, void*) { return static_cast<int>(random() % 3) - 1; });
    std::vector<int> after = Values(list);
    // The order after such a sort is arbitrary, so it is normalized first. The input was 0 to 299
    // in order, and a lost or doubled item would still show as a difference.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, values);
}
