/*
 * Checks a table that finds items by a text key, a second one that works through hash and equality
 * callbacks, and the multithreaded wrapper around each. Both tables store plain pointers to items
 * that live in the tests themselves; removing an entry frees the entry and leaves the item alone.
 * Equal items passed to Add share one entry, which either counts them or refuses the newcomer,
 * while songs passed to AddSong get an entry each. Setup comes first: Add takes nothing until the
 * key callback is set or Init has run.
 */
#include "foundation/hash_table.h"
#include "foundation/lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An item keyed by its name.
struct Named {
    std::u16string name;
};

// The pointer leads into the item's own string, so it can go stale when the name changes. The cast
// from void* checks nothing: items must be handed over as Named pointers.
const char16_t* NameKey(void* item) { return static_cast<Named*>(item)->name.c_str(); }

// Counts releases instead of deleting anything.
class CountingReference : public CReferenceCounter {
public:
    void Release() override { ++releases; }
    int releases = 0;
};

// The song index sees a song through CIndexedSong only.
class FakeSong : public CIndexedSong {
public:
    // A pathHash of 0 or more is reported as given, even outside the table's range. The default -1
    // has the hash worked out from the path for 1024 buckets, the count of a default table.
    explicit FakeSong(std::u16string path, int pathHash = -1)
        : m_path(std::move(path)), m_hash(pathHash >= 0 ? pathHash : CStringHashTable::HashText(m_path.c_str(), 1024))
    {
    }
    const char16_t* GetIndexPath() override { return m_path.c_str(); }
    int GetPathHash() override { return m_hash; }
    CReferenceCounter* GetIndexReference() override { return &reference; }

    CountingReference reference;

private:
    // Must stay declared before m_hash: members are built in this order, and the constructor
    // hashes m_path.
    std::u16string m_path;
    int m_hash;
};

// The void* is valid here only if it was made from a CIndexedSong pointer, which is why the tests
// cast a song before they pass it to Add or Remove.
const char16_t* SongKey(void* item) { return static_cast<CIndexedSong*>(item)->GetIndexPath(); }

}  // namespace

// Each character is folded in by rotating the hash left one bit and XORing the character code. For
// "AB", 65 becomes 130, and 130 ^ 66 = 192.
TEST(CStringHashTableTest, HashRotatesWithinTenBitsAndMasksToTheBucketCount)
{
    struct Case {
        const char16_t* text;
        int buckets;
        int hash;  // from an outside implementation of the formula
    };
    // A hash for few buckets is not the low bits of one for many: the sixteen-letter text gives
    // 472 with 1024 buckets and 472 & 15 is 8, yet with 16 buckets it gives 14. A hash kept from
    // one table size can't be narrowed for another.
    const Case cases[] = {
        {u"A", 1024, 65},
        {u"AB", 1024, 192},
        {u"", 1024, 0},
        {nullptr, 1024, 0},
        {u"Music/Track.mp3", 1024, 907},  // bit 9 wraps round: 391 without the rotate
        {u"abcdefghijklmnop", 1024, 472},
        {u"zzzzzzzzzzzz", 1024, 881},
        {u"abcdefghijklmnop", 16, 14},
        {u"a\u00C0", 1024, 2},
    };
    for (const Case& c : cases) {
        // The case index comes from the pointer distance; the text cannot serve as a name because
        // it may be null.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        EXPECT_EQ(CStringHashTable::HashText(c.text, c.buckets), c.hash);
        CStringHashTable table(c.buckets);
        // The member form has to agree with the static one: a song stored under its HashText value
        // is later looked up by path text alone.
        EXPECT_EQ(table.Hash(c.text), c.hash);
    }
    CStringHashTable standard;
    EXPECT_EQ(standard.GetBucketCount(), 1024);
    CStringHashTable none(0);  // no buckets asked: one bucket, so every hash is 0
    EXPECT_EQ(none.Hash(u"Music/Track.mp3"), 0);
}

TEST(CStringHashTableTest, EqualKeysAreCountedOrRefused)
{
    struct Case {
        const char* name;
        bool countDuplicates;
        bool secondAdd;
        int countAfterTwoAdds;
    };
    const Case cases[] = {
        {"counting duplicates", true, true, 2},
        {"refusing duplicates", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringHashTable table;
        table.SetKeyFunction(&NameKey);
        table.SetCountDuplicates(c.countDuplicates);
        Named first{u"Crate"};
        Named twin{u"Crate"};  // another item with an equal key
        EXPECT_TRUE(table.Add(&first));
        EXPECT_EQ(table.Add(&twin), c.secondAdd);
        // Both counts include duplicates: with counting on, two Adds give 2 although a single
        // entry holds them.
        EXPECT_EQ(table.GetKeyCount(u"Crate"), c.countAfterTwoAdds);
        EXPECT_EQ(table.GetCount(), c.countAfterTwoAdds);
        EXPECT_EQ(table.Find(u"Crate"), &first);  // the first item stays the stored one
        EXPECT_EQ(table.FindItem(&twin), &first);
        EXPECT_EQ(table.Find(u"crate"), nullptr);  // keys are case-sensitive

        // twin was never stored, so Remove has to go by key. When counting, the count falls from 2
        // to 1 to 0 and first stays findable until the end; when refusing, it starts at 1 and one
        // Remove empties the table.
        for (int left = c.countAfterTwoAdds - 1; left >= 0; --left) {
            table.Remove(&twin);
            EXPECT_EQ(table.GetKeyCount(u"Crate"), left);
            EXPECT_EQ(table.Find(u"Crate"), left ? &first : nullptr);
            EXPECT_EQ(table.GetCount(), left);
        }
        table.Remove(&first);  // nothing left to remove
        EXPECT_EQ(table.GetCount(), 0);
    }
}

TEST(CStringHashTableTest, AddNeedsAnItemAndAKeyCallback)
{
    CStringHashTable table;
    Named item{u"Deck"};
    EXPECT_FALSE(table.Add(&item));  // no key callback yet
    table.Remove(&item);
    EXPECT_EQ(table.FindItem(&item), nullptr);
    table.SetKeyFunction(&NameKey);
    EXPECT_FALSE(table.Add(nullptr));
    EXPECT_EQ(table.FindEntry(nullptr), nullptr);
    EXPECT_TRUE(table.Add(&item));
    CStringHashTableEntry* entry = table.FindEntry(u"Deck");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->key, item.name.c_str());  // the entry keeps its own copy of the key
    item.name = u"Renamed";
    EXPECT_EQ(table.Find(u"Deck"), &item);
    EXPECT_EQ(table.GetCount(), 1);
    // The table goes away holding an entry: its destructor frees it (the leak checker would report).
}

TEST(CStringHashTableTest, WalkGoesUpTheBucketsInInsertionOrder)
{
    CStringHashTable table;
    table.SetKeyFunction(&NameKey);
    EXPECT_EQ(table.First(), nullptr);
    EXPECT_EQ(table.Last(), nullptr);
    EXPECT_EQ(table.GetFirstItem(), nullptr);

    // A one-character text hashes to its own code, so these names choose their buckets. The
    // two-character name joins bucket 2, because 97 rotated is 194 and 194 ^ 192 = 2.
    Named inFive{u"\u0005"};    // bucket 5
    Named inTwo{u"\u0002"};     // bucket 2
    Named alsoTwo{u"a\u00C0"};  // bucket 2, added later
    Named inNine{u"\u0009"};
    // inFive goes in before the bucket 2 items, so a walk in plain insertion order would fail the
    // check below.
    for (Named* n : {&inFive, &inTwo, &alsoTwo, &inNine})
        ASSERT_TRUE(table.Add(n));
    ASSERT_EQ(table.Hash(alsoTwo.name.c_str()), 2);

    EXPECT_EQ(table.GetFirstItem(), &inTwo);
    // The table itself keeps the walk position: First sets it and Next moves it on, so two walks
    // over one table would disturb each other.
    std::vector<void*> walk{table.First()};
    EXPECT_EQ(table.Find(u"\u0002"), &inTwo);  // a lookup in the walk bucket keeps the position
    while (void* item = table.Next())
        walk.push_back(item);
    EXPECT_EQ(walk, (std::vector<void*>{&inTwo, &alsoTwo, &inFive, &inNine}));
    // The loop has already met the end once; a further Next must stay at null instead of starting
    // over.
    EXPECT_EQ(table.Next(), nullptr);
    EXPECT_EQ(table.Last(), &inNine);

    table.RemoveAll();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.First(), nullptr);
    EXPECT_EQ(inFive.name, u"\u0005");  // items untouched
}

TEST(CStringHashTableTest, SongIndexFindsSongsByPath)
{
    CStringHashTable index;
    index.SetKeyFunction(&SongKey);
    FakeSong a(u"/music/a.mp3");
    FakeSong b(u"/music/b.mp3");
    FakeSong sameAsA(u"/music/a.mp3");
    index.AddSong(&a);
    index.AddSong(&b);
    index.AddSong(nullptr);
    EXPECT_EQ(index.GetCount(), 2);
    EXPECT_EQ(index.GetKeyCount(u"/music/a.mp3"), 0);  // songs are stored with count 0
    EXPECT_EQ(index.FindSong(u"/music/a.mp3"), &a);
    EXPECT_EQ(index.FindSong(u"/music/A.mp3"), nullptr);
    EXPECT_EQ(index.FindSong(nullptr), nullptr);
    // sameAsA is not in the index yet. Songs match by path, so the stored song comes back, not the
    // one asked with.
    EXPECT_EQ(index.FindSongEntry(&sameAsA), &a);
    // Find returns the stored void*, made from a CIndexedSong pointer, so the expected value goes
    // through the same two conversions.
    EXPECT_EQ(index.Find(u"/music/b.mp3"), static_cast<void*>(static_cast<CIndexedSong*>(&b)));

    EXPECT_TRUE(index.RemoveSong(&sameAsA));  // by path: removes a's entry
    EXPECT_FALSE(index.RemoveSong(&a));
    EXPECT_FALSE(index.RemoveSong(nullptr));
    EXPECT_EQ(index.FindSong(u"/music/a.mp3"), nullptr);
    index.Remove(static_cast<CIndexedSong*>(&b));  // a count-0 entry goes with one Remove
    EXPECT_EQ(index.FindSong(u"/music/b.mp3"), nullptr);
    EXPECT_EQ(index.GetCount(), 0);

    index.AddSong(&a);
    index.AddSong(&sameAsA);  // no duplicate test
    EXPECT_EQ(index.GetCount(), 2);
    // Each call takes out one entry with this path, so the same song can be passed twice to clear
    // both.
    EXPECT_TRUE(index.RemoveSong(&a));
    EXPECT_TRUE(index.RemoveSong(&a));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(a.reference.releases + sameAsA.reference.releases, 0);  // removal never releases
}

TEST(CStringHashTableTest, SongWithACachedHashOutOfRangeStaysReachable)
{
    // No key callback is set: AddSong, FindSongEntry and RemoveSong get path and hash from the
    // song itself. With 64 buckets the last index is 63, so all three must settle on the same
    // valid bucket for 5000.
    CStringHashTable index(64);
    FakeSong song(u"/music/far.mp3", 5000);
    index.AddSong(&song);
    EXPECT_EQ(index.FindSongEntry(&song), &song);
    EXPECT_TRUE(index.RemoveSong(&song));
}

TEST(CStringHashTableTest, ReleaseAllReleasesEachSongOncePerCountAtLeastOnce)
{
    CStringHashTable index;
    index.SetKeyFunction(&SongKey);
    // Without this the second and third Add of thrice would be refused and its count would stay at
    // 1.
    index.SetCountDuplicates(true);
    FakeSong indexed(u"/a");  // AddSong: count 0
    FakeSong once(u"/b");     // Add once: count 1
    FakeSong thrice(u"/c");   // Add three times: count 3
    index.AddSong(&indexed);
    index.Add(static_cast<CIndexedSong*>(&once));
    for (int i = 0; i < 3; ++i)
        index.Add(static_cast<CIndexedSong*>(&thrice));
    ASSERT_EQ(index.GetKeyCount(u"/c"), 3);

    // Counts of 0, 1 and 3 give 1, 1 and 3 releases. The counters are reached through
    // GetIndexReference, so this call suits only a table whose items are songs.
    index.ReleaseAll();
    EXPECT_EQ(indexed.reference.releases, 1);
    EXPECT_EQ(once.reference.releases, 1);
    EXPECT_EQ(thrice.reference.releases, 3);
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.First(), nullptr);
}

TEST(CStringHashTableTest, MultithreadedFormForwardsToItsTable)
{
    CStringHashTableMultithreaded shared;
    shared.Table().SetKeyFunction(&NameKey);
    Named item{u"Browser"};
    // The calls below run while this thread holds the lock. If they waited for a lock that one
    // thread cannot take twice, the test would hang here.
    ASSERT_TRUE(shared.Lock());
    EXPECT_TRUE(shared.Add(&item));
    EXPECT_EQ(shared.Find(u"Browser"), &item);
    EXPECT_EQ(shared.FindItem(&item), &item);
    shared.Remove(&item);
    EXPECT_EQ(shared.Find(u"Browser"), nullptr);
    shared.Unlock();
}

namespace {

struct Value {
    int v;
};

// Needs a non-negative v and at least one bucket: a negative v would give a negative index, and 0
// buckets would divide by zero.
int HashValue(void* item, int buckets) { return static_cast<Value*>(item)->v % buckets; }

// Gives the first index past the end, such as 4 for a table of 4 buckets.
int HashOutOfRange(void*, int buckets) { return buckets; }

bool EqualValues(void* a, void* b) { return static_cast<Value*>(a)->v == static_cast<Value*>(b)->v; }

}  // namespace

TEST(CHashTableTest, EqualItemsAreCountedOrRefused)
{
    for (bool countDuplicates : {true, false}) {
        SCOPED_TRACE(countDuplicates ? "counting" : "refusing");
        CHashTable table;
        table.Init(8, &HashValue, &EqualValues);
        table.SetCountDuplicates(countDuplicates);
        Value seven{7};
        Value twin{7};
        // 15 % 8 is 7, so the equality callback alone keeps this item apart from seven.
        Value fifteen{15};  // same bucket as 7, not equal
        EXPECT_TRUE(table.Add(&seven));
        EXPECT_EQ(table.Add(&twin), countDuplicates);
        EXPECT_TRUE(table.Add(&fifteen));
        EXPECT_EQ(table.FindEntry(&twin)->count, countDuplicates ? 2 : 1);
        EXPECT_EQ(table.Find(&twin), &seven);
        EXPECT_EQ(table.Find(&fifteen), &fifteen);

        // When counting, this lowers the count from 2 to 1 and seven stays; when refusing, the
        // only count goes and the entry with it.
        table.Remove(&twin);
        EXPECT_EQ(table.Find(&seven), countDuplicates ? &seven : nullptr);
        table.Remove(&seven);
        EXPECT_EQ(table.Find(&seven), nullptr);
        table.Remove(&seven);  // absent: nothing
        EXPECT_EQ(table.Find(&fifteen), &fifteen);
        // fifteen is left in: the destructor frees its entry
    }
}

TEST(CHashTableTest, RefusesWithoutCallbacksBucketsOrAValidBucket)
{
    Value one{1};
    CHashTable uninitialised;
    EXPECT_FALSE(uninitialised.Add(&one));
    EXPECT_EQ(uninitialised.Find(&one), nullptr);
    uninitialised.Remove(&one);

    CHashTable noBuckets;
    // HashValue would divide by zero here, so the table has to refuse before it calls the hash.
    noBuckets.Init(0, &HashValue, &EqualValues);
    EXPECT_FALSE(noBuckets.Add(&one));
    EXPECT_EQ(noBuckets.Find(&one), nullptr);

    CHashTable badHash;
    badHash.Init(4, &HashOutOfRange, &EqualValues);
    EXPECT_FALSE(badHash.Add(&one));
    EXPECT_EQ(badHash.Find(&one), nullptr);

    CHashTable noEqual;  // without equality every add is a new entry and nothing is found
    noEqual.Init(4, &HashValue, nullptr);
    EXPECT_TRUE(noEqual.Add(&one));
    EXPECT_EQ(noEqual.Find(&one), nullptr);
    EXPECT_FALSE(noEqual.Add(nullptr));

    CHashTable table;
    table.Init(4, &HashValue, &EqualValues);
    ASSERT_TRUE(table.Add(&one));
    table.Init(64, &HashValue, &EqualValues);  // a second Init keeps the buckets and their entries
    EXPECT_EQ(table.Find(&one), &one);
    table.RemoveAll();
    EXPECT_EQ(table.Find(&one), nullptr);
    EXPECT_EQ(one.v, 1);
}

TEST(CHashTableTest, MultithreadedFormForwardsToItsTable)
{
    CHashTableMultithreaded shared;
    shared.Table().Init(16, &HashValue, &EqualValues);
    Value v{3};
    EXPECT_TRUE(shared.Add(&v));
    EXPECT_EQ(shared.Find(&v), &v);
    shared.Remove(&v);
    EXPECT_EQ(shared.Find(&v), nullptr);
}
