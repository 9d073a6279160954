#pragma once
// CEntry: a record that the library shows in a table (a song, a list entry, a played track, a
// history session). A reference-counted set of typed field values (CEntryData) with a text cache for
// formatted numbers, a width cache, lower-case search copies and a link to the table row that shows it.
// CompareFieldValues and friends order records by one field for sorting and filtering.
//
// Thread: any for the value operations (the store locks itself). Pointers returned by GetText,
// GetRaw and GetSearchText stay valid until that field changes; a caller that may race with a change
// holds a lock of its own (the track record uses its locks). GetTextWidth runs on the main thread.

#include "foundation/lock.h"
#include "metadata/entry_data.h"
#include "metadata/entry_fields.h"

#include <atomic>
#include <cstdint>
#include <string>

class CEntry;

// The table-row widget that shows an entry. The widget sets and clears the link itself; an entry
// destroyed first tells the widget to forget it.
class CEntryView {
public:
    virtual void DetachEntry(CEntry* entry) = 0;

protected:
    ~CEntryView() = default;
};

class CEntry : public CReferenceCounter {
public:
    CEntry();
    ~CEntry() override;

    // Returns: the field as text (a text field's stored buffer; numbers formatted once and cached),
    // or null for absent fields, flags, id 18 and unknown ids.
    virtual const char16_t* GetText(int id);
    // The field's text (as GetText answers it) copied out while the record's writers are kept out: a
    // reader on one thread while another may set the field (the screens drawing a shared record) uses
    // this rather than GetText. Returns: false (out emptied) when the field has no text.
    virtual bool CopyText(int id, std::u16string* out);
    // Returns: the stored bytes, or null.
    virtual const void* GetRaw(int id);
    // Stores the field from text (numbers parsed; dates, times and flags cannot be set from text),
    // drops the cached text and width, and calls OnFieldChanged when `notify`.
    virtual void SetText(int id, const char16_t* text, bool notify);
    // Stores a value of the field's type (null removes), then as SetText.
    virtual void SetData(int id, const void* value, bool notify);
    // The lower-case search copy, or null.
    virtual const char16_t* GetSearchText(int id);
    virtual void SetSearchText(int id, const char16_t* text);
    // This record's search copies of the `count` fields `ids` (as CEntry::GetSearchText answers each,
    // null when absent) into `texts`, the texts read under one hold of each store's lock rather than
    // one per field. The pointers stay valid as GetSearchText's do.
    void GetSearchTexts(const int* ids, int count, const char16_t** texts);
    // The same without making a search copy that is still to be made: such a field's own text is
    // given, its bit set in `*fold` (bit i for ids[i], count at most 64), and its search copy is that
    // text with every unit through WCharToLower.
    void PeekSearchTexts(const int* ids, int count, const char16_t** texts, uint64_t* fold);
    // For an entry no other thread can reach yet (just made, not yet handed to a list, table or
    // thread): stores the text field `id` from the first `units` units of `text` (up to a zero unit)
    // with its lower-case search copy, taking no lock; a null text removes both. The result is that of
    // SetText followed by SetSearchText with the lower-case text. The lower-case copy of an id below
    // 64 is made on the first GetSearchText (a library loader fills many records that are never
    // searched). Returns: the stored text, or null.
    const char16_t* FillTextWithSearch(int id, const char16_t* text, int units);
    // The same for a text that ends another text field's (CEntryData::FillTextTail: a song's file
    // name is the end of its path), sharing its bytes where the store can.
    const char16_t* FillTextTailWithSearch(int id, int from, int offset);
    // The same for SetData without notice: stores a value of the field's type (null removes).
    void FillData(int id, const void* value);
    // Thread: main. Returns: the pixel width of the field's text, measured once (by the metadata
    // hooks' MeasureText) and cached.
    virtual int GetTextWidth(int id);
    // The serialised entry form (see CEntryData::Serialize).
    virtual bool Serialize(uint8_t* buffer, int* size, bool bigEndian);
    // Copies every field of `other` (through a native-order serialised copy).
    virtual void CopyFrom(CEntry* other);
    virtual bool Deserialize(const uint8_t* bytes, int count, bool bigEndian);
    // Returns: the integer of field 1, or -1 when absent.
    virtual int GetId();
    virtual void InvalidateTextWidth(int id);
    // Hook called by SetText and SetData when notified; empty here.
    virtual void OnFieldChanged(int id, const void* value, bool notify);
    virtual void SetView(CEntryView* view);
    virtual CEntryView* GetView();
    // Returns: the shared record this entry refers to; null here.
    virtual CEntry* GetSharedEntry();
    virtual void FreeTextCache(int id);
    virtual void FreeSearchCache(int id);
    // The record whose own stores hold field `id` (this entry, or the shared record it reads that
    // field from), so that a copy of the field stays current while that record's change stamp reads
    // the same; null when the entry keeps the field outside its stores.
    virtual CEntry* GetFieldRecord(int id) { return this; }
    // Moves whenever a field or a search copy of this record changes (see CEntryData::GetChangeStamp).
    uint64_t GetChangeStamp() const { return m_data.GetChangeStamp(); }
    // This record's own search copy of the text field `id` (as CEntry::GetSearchText answers it),
    // copied under the store's lock. Returns: false (out emptied) when absent.
    bool CopySearchText(int id, std::u16string* out);
    // The same, except that a search copy still to be made is made into `out` alone and not kept:
    // for a reader that keeps its own copy (a sort), so that reading many records neither grows
    // them nor moves the count of changes (CEntryData::GetAnyChangeCount).
    bool CopySearchTextUnkept(int id, std::u16string* out);
    // CopySearchTextUnkept of the text fields `ids` (at most 64) at once, each store walked under
    // one hold of its lock: the copy of ids[k] is appended to `out` at offsets[k], lengths[k] units
    // long; lengths[k] is -1 when absent (and for fields that are not texts).
    void AppendSearchTextsUnkept(const int* ids, int count, std::u16string* out, int* offsets, int* lengths);

    // For a reader of many records (a sort): fetches this record into the cache ahead of use,
    // without reading it; a few steps later, when the record is in the cache, its fields and its
    // search copies' store. Changes nothing.
    void PrefetchStores() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    }
    void PrefetchFields() const
    {
        m_data.PrefetchNodes();
        if (const CEntryData* search = m_search.load(std::memory_order_relaxed))
            __builtin_prefetch(search);
    }

    // Read access to the value store (the store locks itself).
    CEntryData& GetData() { return m_data; }

protected:
    // Drops cached texts and widths of every field (after a whole-record change).
    void FreeAllCaches();
    // Removes the search copy of `id` without keeping the current text as one (the caller stores a
    // new search copy right after changing the field).
    void DropSearchCopy(int id);
    // For an entry no other thread can reach yet: the field's own value serves as its search copy
    // (as SetSearchText with a text equal to the field's), taking no lock.
    void FillSearchAsField(int id);
    // For an entry no other thread can reach yet, before field `id` is filled: its search copy is
    // no longer the same or pending, and its width unknown. Returns: its bit (0 for ids from 64).
    uint64_t BeginFill(int id);

private:
    struct CachedText;
    const char16_t* GetTextFrom(CEntryData& store, bool search, int id);
    void FreeCached(bool search, int id);
    CEntryData* SearchStore();
    // A search copy equal to the field's own text is not stored twice: its bit is set instead, and the
    // field's text serves as the search copy until the field changes.
    bool IsSearchSame(int id) const;
    void SetSearchSame(int id, bool same);
    // Before the field of `id` changes: a search copy that is the field's text becomes a stored copy.
    void KeepSearchCopy(int id);
    bool SearchMatchesField(int id, const char16_t* text);
    // The texts of fields split by the search texts' readers: `own` (at `ownAt`) from the field's own
    // store, `copies` (at `copyAt`) from the search copies' store.
    void ReadSplitTexts(const int* own, const int* ownAt, int owned, const int* copies, const int* copyAt, int copied,
                        const char16_t** texts);
    // Search copies still to be made from the field's text (ids below 64, set by the fill): the copy
    // is built under the entry's search lock on first use. Any change to a field's search copy first
    // settles its bit (builds the copy, or drops the bit when the copy is replaced).
    bool IsSearchPending(int id) const
    {
        return id < 64 && ((m_searchPending.load(std::memory_order_acquire) >> id) & 1);
    }
    void BuildPendingSearch(int id);
    void DropPendingSearch(int id);

    CEntryData m_data;
    std::atomic<CEntryData*> m_search{nullptr};
    // Formatted copies of non-text fields and of their search copies, one small node per text;
    // guarded by the store's lock.
    CachedText* m_cache = nullptr;
    std::atomic<int32_t*> m_widths{nullptr};  // 70 widths, -1 unknown; made on first use
    std::atomic<CEntryView*> m_view{nullptr};
    std::atomic<uint64_t> m_searchSame{0};     // bit per id below 64
    std::atomic<uint64_t> m_searchPending{0};  // bit per id below 64
};

// Typed order of two stored values of field `id` (null = absent); texts in the metadata hooks'
// natural order. Returns: -1, 0 or 1.
int CompareFieldValues(int id, const void* a, const void* b);
// How CompareFieldValues orders field `id`.
enum class FieldOrder {
    kNumber,  // by GetFieldSortNumber
    kText,    // texts in the metadata hooks' natural order
    kOther,   // neither: only CompareFieldValues itself (an absent play time equals every time...)
};
FieldOrder GetFieldOrder(int id);
// For a field ordered by number: an unsigned number whose order is CompareFieldValues' order of the
// stored value `value` (null = absent) among the field's values.
uint64_t GetFieldSortNumber(int id, const void* value);
// 0 when either entry is null; else CompareFieldValues of their stored values.
int CompareEntriesByField(int id, CEntry* a, CEntry* b);
// The same over the search copies.
int CompareEntriesBySearchText(int id, CEntry* a, CEntry* b);
// Returns: 0 when the two values are equal (both absent included), -1 when only one is present;
// texts by ordinal order, numbers by a - b (the percentage and the decimal truncated toward zero,
// so two BPM values less than 1.0 apart are equal); two present flags always give -1.
int CompareFieldDifference(int id, CEntry* a, CEntry* b);
