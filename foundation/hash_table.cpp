/*
 * Implements two chained hash tables, one keyed by text and one by callbacks, whose entries carry
 * a count and point to items the tables do not own. An item is hashed to a bucket, and the
 * bucket's nodes are then compared one by one. Lookups read nodes directly, while First, Next and
 * Last use the bucket lists' own cursors, so the two do not disturb each other. The text table
 * also serves as a song index, choosing buckets by each song's cached path hash instead of hashing
 * the key. Callbacks must be set before items can be added, except for songs, which need none.
 */
#include "foundation/hash_table.h"

#include "foundation/lock.h"
#include "foundation/wstr.h"

#include <cstdint>

namespace {

constexpr int kDefaultBucketCount = 1024;
// Songs cache the hash of their path as computed for a table of this many buckets.
constexpr int kSongHashBucketCount = 1024;

// The entry a bucket node holds (read-only walks over the nodes leave the bucket's cursor alone).
template <class Entry>
Entry* EntryAt(const CContainerLinked* node)
{
    return static_cast<Entry*>(const_cast<CContainerLinked*>(node)->GetItem());
}

void PrepareBuckets(CContainerList* buckets, int count)
{
    for (int i = 0; i < count; ++i) {
        buckets[i].SetUnique(false);
        buckets[i].SetSharedAccess(true);
    }
}

}  // namespace

// ---- CStringHashTable

CStringHashTable::CStringHashTable() : CStringHashTable(kDefaultBucketCount) {}

// A count of zero or less becomes 1, so there is always a bucket to index. The array is allocated
// in the body because m_buckets is declared before m_bucketCount: an initializer for it would read
// the count before it is set.
CStringHashTable::CStringHashTable(int bucketCount) : m_bucketCount(bucketCount > 0 ? bucketCount : 1)
{
    m_buckets = new CContainerList[m_bucketCount];
    PrepareBuckets(m_buckets, m_bucketCount);
}

CStringHashTable::~CStringHashTable()
{
    RemoveAll();
    delete[] m_buckets;
}

// For "AB" with 1024 buckets, h becomes 65, then 130 ^ 66 = 192. When bit 9 is set the rotate
// brings it back as bit 0, so 512 turns into 1 before the next unit is mixed in. Masking with
// bucketCount - 1 keeps the result below the bucket count.
int CStringHashTable::HashText(const char16_t* text, int bucketCount)
{
    if (!text || bucketCount <= 0)
        return 0;
    uint32_t mask = static_cast<uint32_t>(bucketCount - 1);
    uint32_t h = 0;
    for (const char16_t* p = text; *p; ++p) {
        // The rotate takes bit 9 whatever the bucket count, so the song index's cached 10-bit
        // hash stays valid; other bucket counts only mask the result at each step.
        h = (((h >> 9) & 1) | (h << 1)) ^ static_cast<uint32_t>(*p);
        h &= mask;
    }
    return static_cast<int>(h);
}

int CStringHashTable::Hash(const char16_t* text) const { return HashText(text, m_bucketCount); }

// The bucket number is not checked here; Hash and SongBucket both give one in range. The first
// match in insertion order wins.
CStringHashTableEntry* CStringHashTable::FindInBucket(int bucket, const char16_t* key) const
{
    for (const CContainerLinked* node = m_buckets[bucket].GetHeadNode(); node; node = node->GetNext()) {
        auto* entry = EntryAt<CStringHashTableEntry>(node);
        if (WStrCmp(entry->key, key) == 0)
            return entry;
    }
    return nullptr;
}

// The entry must be in the given bucket and is unlinked before it is freed, so the list never
// holds a dangling pointer. m_count is left to the caller.
void CStringHashTable::FreeEntry(int bucket, CStringHashTableEntry* entry)
{
    m_buckets[bucket].Remove(entry);
    delete[] entry->key;
    delete entry;
}

// A duplicate only raises the counts: the first item stays stored and the new pointer is dropped.
// m_count therefore counts adds, not keys; three adds of one key give one entry and a total of 3.
bool CStringHashTable::Add(void* item)
{
    if (!item || !m_keyFunction)
        return false;
    const char16_t* key = m_keyFunction(item);
    if (!key)
        return false;
    int bucket = Hash(key);
    if (CStringHashTableEntry* entry = FindInBucket(bucket, key)) {
        if (!m_countDuplicates)
            return false;
        ++entry->count;
        ++m_count;
        return true;
    }
    // The key is copied, so the table does not depend on the item's text staying in memory. An
    // item whose key changes while stored is no longer found through its new key.
    m_buckets[bucket].AddTail(new CStringHashTableEntry{item, WStrDup(key), 1});
    ++m_count;
    return true;
}

// Works by key, not by pointer, so another item with an equal key lowers the same entry's count.
void CStringHashTable::Remove(void* item)
{
    if (!item || !m_keyFunction)
        return;
    const char16_t* key = m_keyFunction(item);
    if (!key)
        return;
    int bucket = Hash(key);
    CStringHashTableEntry* entry = FindInBucket(bucket, key);
    if (!entry)
        return;
    // Counts of 0, as AddSong stores them, are freed here just like 1.
    if (entry->count <= 1)
        FreeEntry(bucket, entry);
    else
        --entry->count;
    --m_count;
}

CStringHashTableEntry* CStringHashTable::FindEntry(const char16_t* key)
{
    return key ? FindInBucket(Hash(key), key) : nullptr;
}

void* CStringHashTable::Find(const char16_t* key)
{
    CStringHashTableEntry* entry = FindEntry(key);
    return entry ? entry->item : nullptr;
}

void* CStringHashTable::FindItem(void* item)
{
    if (!item || !m_keyFunction)
        return nullptr;
    // A null key from the callback is handled by FindEntry, which answers null.
    return Find(m_keyFunction(item));
}

int CStringHashTable::GetKeyCount(const char16_t* key)
{
    CStringHashTableEntry* entry = FindEntry(key);
    return entry ? entry->count : 0;
}

void CStringHashTable::RemoveAll()
{
    for (int b = 0; b < m_bucketCount; ++b) {
        CContainerList& list = m_buckets[b];
        // The entry is freed while its node stays linked, which works because the walk goes on
        // through the node and not the entry. The nodes themselves go in list.RemoveAll below.
        for (const CContainerLinked* node = list.GetHeadNode(); node; node = node->GetNext()) {
            auto* entry = EntryAt<CStringHashTableEntry>(node);
            delete[] entry->key;
            delete entry;
        }
        list.RemoveAll();
    }
    m_count = 0;
}

// ---- Walk

void* CStringHashTable::First()
{
    for (int b = 0; b < m_bucketCount; ++b) {
        if (auto* entry = static_cast<CStringHashTableEntry*>(m_buckets[b].First())) {
            m_walkBucket = b;
            return entry->item;
        }
    }
    return nullptr;
}

// Continues at the cursor of the walk bucket, and when that is used up moves to the first entry of
// the next filled bucket. Call First beforehand, since it sets both the bucket and the cursor.
void* CStringHashTable::Next()
{
    if (m_walkBucket < 0 || m_walkBucket >= m_bucketCount)
        return nullptr;
    if (auto* entry = static_cast<CStringHashTableEntry*>(m_buckets[m_walkBucket].Next()))
        return entry->item;
    for (int b = m_walkBucket + 1; b < m_bucketCount; ++b) {
        if (auto* entry = static_cast<CStringHashTableEntry*>(m_buckets[b].First())) {
            m_walkBucket = b;
            return entry->item;
        }
    }
    return nullptr;
}

void* CStringHashTable::Last()
{
    for (int b = m_bucketCount - 1; b >= 0; --b) {
        if (auto* entry = static_cast<CStringHashTableEntry*>(m_buckets[b].Last())) {
            m_walkBucket = b;
            return entry->item;
        }
    }
    return nullptr;
}

// Reads the head node instead of calling First, so a walk in progress keeps its position.
void* CStringHashTable::GetFirstItem()
{
    for (int b = 0; b < m_bucketCount; ++b) {
        if (const CContainerLinked* node = m_buckets[b].GetHeadNode())
            return EntryAt<CStringHashTableEntry>(node)->item;
    }
    return nullptr;
}

// ---- Song index

int CStringHashTable::SongBucket(int pathHash) const
{
    // The cached hash is trusted for no more than an index: out of range it is folded in.
    return static_cast<int>(static_cast<uint32_t>(pathHash) % static_cast<uint32_t>(m_bucketCount));
}

// The song's cached hash must equal HashText of its path with 1024 buckets, or FindSong will look
// in another bucket. No reference is taken here, yet ReleaseAll gives one up, so the caller must
// hand one over.
void CStringHashTable::AddSong(CIndexedSong* song)
{
    if (!song)
        return;
    auto* entry = new CStringHashTableEntry{song, WStrDup(song->GetIndexPath()), 0};
    m_buckets[SongBucket(song->GetPathHash())].AddTail(entry);
    ++m_count;
}

// Frees the first entry in the song's bucket with the same path. The song's reference count is not
// touched, unlike in ReleaseAll.
bool CStringHashTable::RemoveSong(CIndexedSong* song)
{
    if (!song)
        return false;
    int bucket = SongBucket(song->GetPathHash());
    CStringHashTableEntry* entry = FindInBucket(bucket, song->GetIndexPath());
    if (!entry)
        return false;
    FreeEntry(bucket, entry);
    --m_count;
    return true;
}

CIndexedSong* CStringHashTable::FindSongEntry(CIndexedSong* song)
{
    if (!song)
        return nullptr;
    CStringHashTableEntry* entry = FindInBucket(SongBucket(song->GetPathHash()), song->GetIndexPath());
    return entry ? static_cast<CIndexedSong*>(entry->item) : nullptr;
}

CIndexedSong* CStringHashTable::FindSong(const char16_t* path)
{
    if (!path)
        return nullptr;
    // Hashes for 1024 buckets first and then folds the result, as AddSong does: with 256 buckets,
    // hash 700 lands in bucket 700 % 256 = 188. Calling Hash here would mask at every step and
    // could give a different bucket.
    CStringHashTableEntry* entry = FindInBucket(SongBucket(HashText(path, kSongHashBucketCount)), path);
    return entry ? static_cast<CIndexedSong*>(entry->item) : nullptr;
}

void CStringHashTable::ReleaseAll()
{
    for (int b = 0; b < m_bucketCount; ++b) {
        CContainerList& list = m_buckets[b];
        // Starts again from the head each time, because the current entry is freed and a release
        // may remove others.
        while (auto* entry = static_cast<CStringHashTableEntry*>(list.First())) {
            // Unlinked before the releases, so a song that leaves the index while it is destroyed
            // finds nothing left to remove.
            auto* song = static_cast<CIndexedSong*>(entry->item);
            // A count of 0 or 1 gives one release, a count of 3 gives three.
            int releases = entry->count > 1 ? entry->count : 1;
            FreeEntry(b, entry);
            --m_count;
            // Fetched once before the loop; the last release may destroy the song, so it must not
            // be used afterwards.
            CReferenceCounter* reference = song->GetIndexReference();
            for (int i = 0; i < releases; ++i)
                reference->Release();
        }
    }
    // The loop subtracts one per entry, while counted duplicates each added one: an entry with
    // count 3 would leave 2 behind.
    m_count = 0;
}

// ---- CHashTable

CHashTable::~CHashTable()
{
    RemoveAll();
    delete[] m_buckets;
}

// A second call replaces only the callbacks. Stored entries are not moved, so a new hash function
// must place them in the same buckets for them to be found.
void CHashTable::Init(int bucketCount, HashFunction hash, EqualFunction equal)
{
    if (!m_buckets && bucketCount > 0) {
        m_buckets = new CContainerList[bucketCount];
        m_bucketCount = bucketCount;
        PrepareBuckets(m_buckets, m_bucketCount);
    }
    m_hash = hash;
    m_equal = equal;
}

// The callback's answer is range-checked here, so the other methods need only test for a negative
// bucket before indexing.
int CHashTable::BucketOf(void* item) const
{
    if (!item || !m_hash || !m_buckets)
        return -1;
    int bucket = m_hash(item, m_bucketCount);
    return bucket >= 0 && bucket < m_bucketCount ? bucket : -1;
}

bool CHashTable::Add(void* item)
{
    int bucket = BucketOf(item);
    if (bucket < 0)
        return false;
    if (CHashTableEntry* entry = FindEntry(item)) {
        if (!m_countDuplicates)
            return false;
        ++entry->count;
        return true;
    }
    m_buckets[bucket].AddTail(new CHashTableEntry{item, 1});
    return true;
}

// Compares with the equality callback inside one bucket only, so items that compare equal must
// also hash alike.
CHashTableEntry* CHashTable::FindEntry(void* item)
{
    if (!m_equal)
        return nullptr;
    int bucket = BucketOf(item);
    if (bucket < 0)
        return nullptr;
    for (const CContainerLinked* node = m_buckets[bucket].GetHeadNode(); node; node = node->GetNext()) {
        auto* entry = EntryAt<CHashTableEntry>(node);
        if (m_equal(entry->item, item))
            return entry;
    }
    return nullptr;
}

void* CHashTable::Find(void* item)
{
    CHashTableEntry* entry = FindEntry(item);
    return entry ? entry->item : nullptr;
}

void CHashTable::Remove(void* item)
{
    CHashTableEntry* entry = FindEntry(item);
    if (!entry)
        return;
    if (entry->count > 0)
        --entry->count;
    if (entry->count == 0) {
        // The bucket is computed again from the item, so the hash must give the same answer as in
        // FindEntry a moment ago. Unlinking comes before the delete.
        m_buckets[BucketOf(item)].Remove(entry);
        delete entry;
    }
}

void CHashTable::RemoveAll()
{
    // Before Init the bucket count is 0, so the loop does not run and the null array is never
    // indexed; the destructor relies on this.
    for (int b = 0; b < m_bucketCount; ++b) {
        CContainerList& list = m_buckets[b];
        for (const CContainerLinked* node = list.GetHeadNode(); node; node = node->GetNext())
            delete EntryAt<CHashTableEntry>(node);
        list.RemoveAll();
    }
}
