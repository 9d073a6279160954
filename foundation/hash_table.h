#pragma once
// Chained hash tables over CContainerList buckets. Entries are counted, so one key can be added
// several times and removed as often; neither table owns its items. No lock inside: users lock around
// each use (the multithreaded forms carry a CLock for that).

#include "foundation/container_list.h"

class CReferenceCounter;

// What the song index needs of a stored song: its path (the key), its cached bucket (the text hash of
// the path with 1024 buckets) and its reference count. The track record implements it.
class CIndexedSong {
public:
    virtual const char16_t* GetIndexPath() = 0;
    virtual int GetPathHash() = 0;
    virtual CReferenceCounter* GetIndexReference() = 0;

protected:
    ~CIndexedSong() = default;
};

struct CStringHashTableEntry {
    void* item;
    char16_t* key;  // owned copy
    int count;
};

class CStringHashTable {
public:
    using KeyFunction = const char16_t* (*)(void* item);

    CStringHashTable();                          // 1024 buckets
    explicit CStringHashTable(int bucketCount);  // at least 1
    ~CStringHashTable();                         // frees the remaining entries, never the items
    CStringHashTable(const CStringHashTable&) = delete;
    CStringHashTable& operator=(const CStringHashTable&) = delete;

    void SetKeyFunction(KeyFunction key) { m_keyFunction = key; }
    void SetCountDuplicates(bool count) { m_countDuplicates = count; }
    int GetCount() const { return m_count; }
    int GetBucketCount() const { return m_bucketCount; }

    // h = rotate-left-within-10-bits(h) ^ unit for each unit, masked to bucket count - 1; null or
    // empty text: 0.
    int Hash(const char16_t* text) const;
    static int HashText(const char16_t* text, int bucketCount);

    // Add: false for a null item, a null key or no key callback; a key already present gets count + 1
    // with count-duplicates set, else false. Remove: count - 1, and the entry goes at 1 or 0.
    bool Add(void* item);
    void Remove(void* item);
    // Lookups leave the walk position alone.
    CStringHashTableEntry* FindEntry(const char16_t* key);
    void* Find(const char16_t* key);
    void* FindItem(void* item);
    int GetKeyCount(const char16_t* key);
    void RemoveAll();

    // Walk: buckets from 0 up, insertion order within a bucket. The position lives in the bucket
    // lists' cursors, so a lookup in the walk bucket during a walk moves it.
    void* First();
    void* Next();
    void* Last();
    void* GetFirstItem();

    // The library's song index, keyed by path; the stored items are the CIndexedSong pointers. The
    // bucket is the song's cached path hash (taken modulo the bucket count for other table sizes).
    // AddSong stores the song with count 0 and no duplicate test.
    void AddSong(CIndexedSong* song);
    bool RemoveSong(CIndexedSong* song);
    CIndexedSong* FindSongEntry(CIndexedSong* song);
    CIndexedSong* FindSong(const char16_t* path);
    // Releases each song once per count (at least once) and frees every entry.
    void ReleaseAll();

private:
    // First entry of the bucket whose key equals `key` (ordinal), without moving the bucket's cursor.
    CStringHashTableEntry* FindInBucket(int bucket, const char16_t* key) const;
    void FreeEntry(int bucket, CStringHashTableEntry* entry);
    int SongBucket(int pathHash) const;
    CStringHashTableEntry* FindSongInBucket(int bucket, const char16_t* path) const;

    CContainerList* m_buckets;
    int m_count = 0;
    KeyFunction m_keyFunction = nullptr;
    bool m_countDuplicates = false;
    int m_walkBucket = 0;
    int m_bucketCount;
};

struct CHashTableEntry {
    void* item;
    int count;
};

class CHashTable {
public:
    using HashFunction = int (*)(void* item, int bucketCount);
    using EqualFunction = bool (*)(void* a, void* b);

    CHashTable() = default;
    virtual ~CHashTable();  // frees the remaining entries, never the items
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;

    // Allocates the buckets once (a second call keeps them) and sets the callbacks.
    void Init(int bucketCount, HashFunction hash, EqualFunction equal);
    void SetCountDuplicates(bool count) { m_countDuplicates = count; }

    // Add: false for a null item, without hash callback or buckets, or when the hash callback answers
    // a bucket out of range; an equal entry gets count + 1 with count-duplicates set, else false.
    bool Add(void* item);
    CHashTableEntry* FindEntry(void* item);
    void* Find(void* item);
    void Remove(void* item);
    void RemoveAll();

private:
    // The item's bucket, or -1 without buckets or hash callback or for an out-of-range hash.
    int BucketOf(void* item) const;

    CContainerList* m_buckets = nullptr;
    int m_bucketCount = 0;
    HashFunction m_hash = nullptr;
    EqualFunction m_equal = nullptr;
    bool m_countDuplicates = false;
};

class CHashTableMultithreaded : public CLock {
public:
    virtual ~CHashTableMultithreaded() = default;
    virtual bool Add(void* item) { return m_table.Add(item); }
    virtual void Remove(void* item) { m_table.Remove(item); }
    virtual void* Find(void* item) { return m_table.Find(item); }
    CHashTable& Table() { return m_table; }

private:
    CHashTable m_table;
};

class CStringHashTableMultithreaded : public CLock {
public:
    CStringHashTableMultithreaded() = default;
    explicit CStringHashTableMultithreaded(int bucketCount) : m_table(bucketCount) {}
    virtual ~CStringHashTableMultithreaded() = default;
    virtual void AddSong(CIndexedSong* song) { m_table.AddSong(song); }
    virtual bool RemoveSong(CIndexedSong* song) { return m_table.RemoveSong(song); }
    virtual CIndexedSong* FindSongEntry(CIndexedSong* song) { return m_table.FindSongEntry(song); }
    virtual CIndexedSong* FindSong(const char16_t* path) { return m_table.FindSong(path); }
    virtual void ReleaseAll() { m_table.ReleaseAll(); }
    virtual bool Add(void* item) { return m_table.Add(item); }
    virtual void Remove(void* item) { m_table.Remove(item); }
    virtual void* FindItem(void* item) { return m_table.FindItem(item); }
    virtual void* Find(const char16_t* key) { return m_table.Find(key); }
    CStringHashTable& Table() { return m_table; }

private:
    CStringHashTable m_table;
};
