#include "library/path_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Item {
    const char16_t* path;
    int id;
};

const char16_t* ItemPath(const Item& item) { return item.path; }

using Index = CPathIndex<Item, &ItemPath>;

// Values whose hashes share a few home places (and wrap around the table's end) stay reachable
// through any order of inserts and erases: checked against a plain map after every step.
TEST(PathIndexTest, CollidingValuesStayReachableThroughInsertsAndErases)
{
    std::vector<std::u16string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(u"/music/" + std::u16string(1, char16_t(u'a' + i % 26)) +
                        std::u16string(size_t(i / 26 + 1), u'x'));
    // Hashes from a handful of values: the homes of 14, 15, 30 and 31 sit at the end of a table of
    // 16 or 32 places, so their runs wrap to its start.
    const size_t hashes[] = {14, 15, 30, 31, 46, 0, 1};
    std::mt19937 random(68);
    Index index;
    std::map<int, size_t> held;  // id -> hash
    for (int step = 0; step < 3000; ++step) {
        const int id = int(random() % paths.size());
        if (held.count(id) && random() % 2) {
            ASSERT_TRUE(index.Erase(held[id], [id](const Item& item) { return item.id == id; }));
            held.erase(id);
        } else if (!held.count(id)) {
            const size_t hash = hashes[random() % std::size(hashes)];
            index.Insert(hash, Item{paths[size_t(id)].c_str(), id});
            held[id] = hash;
        }
        ASSERT_EQ(index.Size(), held.size());
        for (int other = 0; other < int(paths.size()); ++other) {
            const auto found = held.find(other);
            if (found == held.end()) {
                for (size_t hash : hashes)
                    ASSERT_EQ(index.Find(paths[size_t(other)].c_str(), hash), nullptr) << "step " << step;
                continue;
            }
            const Item* item = index.Find(paths[size_t(other)].c_str(), found->second);
            ASSERT_NE(item, nullptr) << "step " << step << " id " << other;
            ASSERT_EQ(item->id, other);
        }
    }
}

// A value is erased by its own address (as a list drops one slot), and one looked up under a hash
// it was not stored under (its song's path changed) is still found by the search everywhere.
TEST(PathIndexTest, EraseByAddressAndFindUnderAnotherHash)
{
    Index index;
    const std::u16string a = u"/a.mp3", b = u"/b.mp3", c = u"/c.mp3";
    index.Insert(Index::Hash(a.c_str()), Item{a.c_str(), 1});
    index.Insert(Index::Hash(b.c_str()), Item{b.c_str(), 2});
    index.Insert(Index::Hash(c.c_str()), Item{c.c_str(), 3});

    Item* second = index.FindIf(Index::Hash(u"/renamed.mp3"), [](const Item& item) { return item.id == 2; });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->path, b.c_str());
    EXPECT_TRUE(index.Erase(Index::Hash(b.c_str()), [second](const Item& item) { return &item == second; }));
    EXPECT_FALSE(index.Erase(Index::Hash(b.c_str()), [](const Item& item) { return item.id == 2; }));

    EXPECT_EQ(index.Find(b.c_str()), nullptr);
    ASSERT_NE(index.Find(a.c_str()), nullptr);
    EXPECT_EQ(index.Find(a.c_str())->id, 1);
    ASSERT_NE(index.Find(c.c_str()), nullptr);
    EXPECT_EQ(index.Find(c.c_str())->id, 3);
    EXPECT_EQ(index.Find(nullptr), nullptr);
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Find(a.c_str()), nullptr);
}

}  // namespace
