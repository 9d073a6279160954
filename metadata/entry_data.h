#pragma once
// CEntryData: the keyed value store of one library record. Up to 69 typed values, addressed by the
// field ids 1 to 69 (metadata/entry_fields.h), each held in one value node. Every operation takes the
// store's lock for its own duration. Also the serialised entry form in which the library files keep
// records: per present field, in ascending id order, a 32-bit id, a 32-bit payload length and the
// payload (big-endian in files, native order in memory).
//
// Nodes live in fixed blocks of ten that never move, and values of up to 8 bytes are kept inside
// their node, so a record with twenty fields costs three small allocations plus one per longer text.
// Thread: any. A pointer returned by GetValue stays valid until that field is replaced or removed;
// a caller that reads it while another thread may change the field holds a lock of its own.

#include "foundation/lock.h"
#include "metadata/entry_fields.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One stored value.
struct CEntryValue {
    uint16_t id;      // field id; 0 marks a free node
    uint16_t spare;   // kPooled: the bytes are a CEntryPool piece
    uint32_t length;  // bytes
    union {
        uint8_t* heap;       // length above kInlineBytes
        uint8_t inlined[8];  // length up to kInlineBytes
    };

    static constexpr uint32_t kInlineBytes = 8;
    static constexpr uint16_t kPooled = 1;
    const uint8_t* Data() const { return length > kInlineBytes ? heap : inlined; }
    uint8_t* Data() { return length > kInlineBytes ? heap : inlined; }
};

class CEntryData;

// A copy of every field of one store, taken under one hold of its lock; formatted and written out
// afterwards without locks. Reused from record to record, so its buffer is kept.
class CEntrySnapshot {
public:
    CEntrySnapshot();
    // Returns: the field's stored bytes (a text with its terminator) and their count, or null.
    const void* Get(int id, int* length) const;
    // The field as FormatText gives it (numbers formatted, texts as stored, cut at a zero unit) into
    // `*out`. Returns: false (out emptied) when absent or not shown as text.
    bool FormatText(int id, std::u16string* out) const;

private:
    friend class CEntryData;
    std::vector<char16_t> m_units;  // the values one after another, each from a whole unit
    uint32_t m_offset[kEntryFieldSlots];
    int32_t m_length[kEntryFieldSlots];  // bytes; -1 when absent
};

// The text of a stored value of field `id` as CEntryData::FormatText shows it, into `text` (at least
// 255 units). Returns: false for types not shown as text (flags, 8-bit text, none) and for texts.
bool FormatEntryNumber(int id, const void* value, int length, char16_t* text, int capacity);

class CEntryData {
public:
    CEntryData();
    virtual ~CEntryData();
    CEntryData(const CEntryData&) = delete;
    CEntryData& operator=(const CEntryData&) = delete;
    // Made inside a CEntryPool scope, a store (its blocks and longer values too) is cut from the pool.
    static void* operator new(size_t bytes);
    static void operator delete(void* store);

    // Stores a value whose byte length follows from the id (texts by their length). A null source
    // removes the field. Returns: false for ids outside 1..69 and ids that take no value.
    bool SetValue(int id, const void* source);
    // The same with the byte length given. Texts are forced to end in a terminator, so a text cut
    // short keeps its first units and a zero.
    bool SetValueWithLength(int id, const void* source, int length);
    bool RemoveValue(int id) { return SetValueWithLength(id, nullptr, 0); }
    // For a store no other thread can reach yet (its record is just made and not yet handed on):
    // stores the text field `id` from the first `units` units of `text` and a terminator, or
    // removes it for a null text, without taking the lock. Returns: the stored text, or null.
    char16_t* FillText(int id, const char16_t* text, int units);
    // The same for a text that ends another text field's: field `id` becomes the text of field
    // `from` from unit `offset` on. Stored values never change where they lie, so when `from` lies
    // in a loader's pool the two share its bytes rather than keeping a copy. Returns: the stored
    // text, or null (and `id` removed) when `from` holds no text that long; null, changing nothing,
    // when `id` is not a text field or is `from`.
    const char16_t* FillTextTail(int id, int from, int offset);
    // The same for any value (as SetValueWithLength).
    void FillValue(int id, const void* source, int length);
    // The same for reading: the stored bytes and their count, or null when absent.
    const void* PeekValue(int id, int* length);
    // Returns: the stored bytes, or null when absent.
    const void* GetValue(int id);
    // GetValue of each of the `count` ids into `values`, under one hold of the lock.
    void GetValues(const int* ids, int count, const void** values);
    bool HasValue(int id);
    // With a null destination `*count` receives the stored byte length; otherwise at most `*count`
    // bytes are copied and `*count` receives the number copied. Returns: true when present (and, when
    // copying, at least one byte could be copied).
    bool CopyValue(int id, void* destination, int* count);
    // Copies the first bytes of field `id`, at most `capacity` (the rest of the destination kept).
    // Returns: whether the field is present, even when it holds no byte.
    bool CopyPrefix(int id, void* destination, int capacity);
    // Copies the text field `id` (up to its first zero unit) under one hold of the lock.
    // Returns: false (out emptied) when absent or not a text field.
    bool CopyText(int id, std::u16string* out);
    // Appends the text fields `ids` (each up to its first zero unit) to `out` under one hold of the
    // lock: for each k, the text of ids[k] starts at offsets[at[k]] and has lengths[at[k]] units;
    // an absent field, or one that is not a text, leaves both alone.
    void AppendTexts(const int* ids, int count, std::u16string* out, const int* at, int* offsets, int* lengths);
    // Fetches the stored fields into the cache ahead of a read (a reader of many stores calls it a
    // few stores ahead). Takes no lock and changes nothing.
    void PrefetchNodes() const;

    // A number that moves whenever a field is stored or removed (or NoteChange is called), so that a
    // copy of a value taken after reading it is current while it still reads the same. Two stores
    // never share one: its high 32 bits number the store among all stores made.
    uint64_t GetChangeStamp() const { return m_stamp.load(std::memory_order_acquire); }
    // Moves the stamp, for a change kept outside the store that its readers derive from it.
    void NoteChange();
    // A number that moves whenever the stamp of any store moves: a reader that checked stamps after
    // reading it, and reads it unchanged later, knows that no store changed in between.
    static uint64_t GetAnyChangeCount() { return s_anyChange.load(std::memory_order_acquire); }

    // The field as text: numbers formatted, texts as stored. With a null destination `*capacity`
    // receives the units needed including the terminator; otherwise at most `*capacity` units are
    // written, always terminated. Returns: false for absent fields, flags, id 18 and unknown ids.
    bool FormatText(int id, char16_t* destination, int* capacity);
    // Stores the field from text: numbers are parsed, texts stored as they are (null removes them).
    // Returns: false when the id cannot be set from text (dates, times, flags, id 18).
    bool ParseText(int id, const char16_t* text);

    // The serialised form. Without a size pointer, or with no field, answers false. Otherwise
    // `*size` receives the total; the record is written when `buffer` is given and `*size` (its
    // room) holds the record; a buffer that is too small gets nothing and the answer is false.
    bool Serialize(uint8_t* buffer, int* size, bool bigEndian);
    // Reads a serialised record; fields it does not mention keep their values. Damaged records are
    // skipped or end the walk (see the .cpp). Returns: false for null bytes or a count below 1.
    bool Deserialize(const uint8_t* bytes, int count, bool bigEndian);

    // The present fields in ascending id order. The node stays valid until the store changes.
    const CEntryValue* First();
    const CEntryValue* Next();
    const CEntryValue* Last();
    int GetCount();
    // Removes every field.
    void Clear();
    // Copies every field into `snapshot` under one hold of the lock. Returns: false when the lock
    // could not be taken (the snapshot is then empty).
    bool TakeSnapshot(CEntrySnapshot* snapshot);

    // For a loader that knows how many fields the record it makes next will hold: the next store made
    // on this thread that takes its first node makes room for `fields` nodes at once (instead of the
    // usual ten), so that the record's fields fill one block of the right size. 0 clears the hint.
    static void SetFirstBlockHint(int fields);

    // The store's lock. Stores share a fixed set of locks (chosen by address) so that a library of
    // many records pays nothing per store; whoever holds one calls no other store operation meanwhile.
    CLock& GetLock() const;

private:
    struct Block;
    CEntryValue* Find(int id);
    CEntryValue* FindAfter(int id);
    CEntryValue* AllocateNode(int id);
    // The node of field `id`, its bytes freed, or a new one.
    CEntryValue* TakeNode(int id);
    // Returns: the stored node, or null when the value was removed.
    CEntryValue* StoreLocked(int id, const void* source, int length);
    void RemoveLocked(int id);
    // Under the lock (or before the store is shared).
    void BumpStamp()
    {
        m_stamp.store(m_stamp.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        s_anyChange.fetch_add(1, std::memory_order_release);
    }
    static std::atomic<uint64_t> s_anyChange;

    // Changed only under the lock; read without it only to fetch the nodes ahead (PrefetchNodes).
    std::atomic<Block*> m_blocks{nullptr};
    Block* FirstBlock() const { return m_blocks.load(std::memory_order_relaxed); }
    std::atomic<uint64_t> m_stamp;
    int m_count = 0;
    int m_cursor = 0;
};

// Byte length of the stored form of `text` for field `id` (UTF-16 or 8-bit with its terminator, or
// the fixed size of the id). Returns: 0 when the id takes no value.
int GetEntryValueLength(int id, const void* value);
