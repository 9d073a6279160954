/*
 * Keeps the fields of one record in m_data together with a search form of them, and compares and
 * sorts records by field. For ids below 64 the search form is pending (still to be built in lower
 * case), the same as the field, or a copy of its own in m_search; higher ids have only the copy.
 * Search readers settle or fold a pending field, then let the same bit choose the store. SetText,
 * SetData and Deserialize call KeepSearchCopy before they change a field, so its search text
 * outlasts the change. The Fill functions expect an entry no other thread sees yet.
 */
#include "metadata/entry.h"

#include "foundation/wstr.h"
#include "metadata/metadata_hooks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

// A node of the m_cache list: the formatted text of a field that is not stored as text, with
// `search` telling which store it came from. Node and text share one raw allocation, so it is
// freed with ::operator delete and not with delete.
struct CEntry::CachedText {
    CachedText* next;
    int16_t id;
    bool search;
    char16_t text[1];  // allocated to its length
};

namespace {

// The locks under which pending search copies are built, shared by all entries (chosen by address).
// Held only around the build, which takes no other lock but the stores' own.
constexpr int kSearchLockStripes = 64;
CLock g_searchLocks[kSearchLockStripes];

CLock& SearchLockOf(const void* entry)
{
    // The shift drops the low address bits, in which neighbouring entries hardly differ: addresses
    // 0x1000 and 0x1040 give stripes 0 and 1. Two entries may share a stripe, which costs a wait
    // but mixes nothing up.
    return g_searchLocks[(reinterpret_cast<uintptr_t>(entry) >> 6) % kSearchLockStripes];
}

// Which ids hold text, looked up inline: a search reads every flagged field of every row.
const std::array<bool, kEntryFieldSlots> kTextFields = [] {
    std::array<bool, kEntryFieldSlots> text{};
    for (int id = 0; id < kEntryFieldSlots; ++id)
        text[size_t(id)] = GetEntryFieldType(id) == kFieldText;
    return text;
}();

int Sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t ReadI32(const void* p)
{
    // Copied by bytes because a stored value need not be aligned for an int32_t.
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

CEntry::CEntry() = default;

CEntry::~CEntry()
{
    // The exchange leaves the entry without a view before that view is told to detach.
    if (CEntryView* view = m_view.exchange(nullptr))
        view->DetachEntry(this);
    while (CachedText* c = m_cache) {
        m_cache = c->next;
        ::operator delete(c);
    }
    delete[] m_widths.load();
    delete m_search.load();
}

CEntryData* CEntry::SearchStore()
{
    CEntryData* store = m_search.load(std::memory_order_acquire);
    if (store)
        return store;
    CEntryData* made = new CEntryData();
    // Two threads may both get here with a new store, but only one exchange succeeds. The other
    // puts the winner's pointer into `store`, so both callers end up with the same one.
    if (m_search.compare_exchange_strong(store, made, std::memory_order_acq_rel))
        return made;
    delete made;  // another thread made it first
    return store;
}

bool CEntry::IsSearchSame(int id) const { return id < 64 && ((m_searchSame.load() >> id) & 1); }

void CEntry::SetSearchSame(int id, bool same)
{
    if (id >= 64)
        return;  // the few ids above 63 always keep their own search copy
    uint64_t bit = uint64_t(1) << id;
    if (same)
        m_searchSame.fetch_or(bit);
    else
        m_searchSame.fetch_and(~bit);
}

// Whether `text`, stored as the search copy of `id`, would equal the field's own value.
bool CEntry::SearchMatchesField(int id, const char16_t* text)
{
    const void* own = m_data.GetValue(id);
    // A missing field matches nothing, not even an empty text, so such a search text gets a copy
    // of its own.
    if (!own)
        return false;
    int count = 8;
    switch (GetEntryFieldType(id)) {
    case kFieldText:
        return WStrCmp(static_cast<const char16_t*>(own), text) == 0;
    case kFieldInteger: {
        int32_t parsed = WStrToInt(text), stored = 0;
        count = 4;
        return m_data.CopyValue(id, &stored, &count) && count == 4 && parsed == stored;
    }
    case kFieldDecimal: {
        double parsed = WStrToDouble(text), stored = 0;
        // The bits are compared, not the numbers: 0.0 and -0.0 count as different, and a NaN
        // matches a NaN of the same bits.
        return m_data.CopyValue(id, &stored, &count) && count == 8 && memcmp(&parsed, &stored, 8) == 0;
    }
    default:
        return false;
    }
}

// Settles a pending search copy. Either the field turns out to be lower case already and only the
// same bit is set, or a lowered copy goes to the search store. Callers test the pending bit
// without the lock first, so the common case takes no lock.
void CEntry::BuildPendingSearch(int id)
{
    CLock& lock = SearchLockOf(this);
    lock.Lock();
    // Tested again under the lock, since another thread may have built the copy while this one
    // waited.
    if (IsSearchPending(id)) {
        int bytes = 0;
        char16_t* lower = nullptr;
        if (m_data.CopyValue(id, nullptr, &bytes) && bytes >= 2) {
            // One unit more than the value needs, all zeroed, so the text ends in a zero even if
            // the stored bytes do not: 10 bytes get 6 units.
            lower = new char16_t[size_t(bytes) / 2 + 1]();
            if (!m_data.CopyValue(id, lower, &bytes))
                bytes = 0;
        }
        const int units = bytes / 2;
        int first = 0;
        // Finds the first unit that lower-casing would change. For "abC" this stops at 2 and only
        // the "C" is converted; for "abc" it reaches the end and no copy is needed.
        while (first < units && lower[first] && WCharToLower(lower[first]) == lower[first])
            ++first;
        if (!lower || first == units || !lower[first]) {
            // Already lower case (or no text): the field's own text serves.
            SetSearchSame(id, true);
            if (CEntryData* store = m_search.load(std::memory_order_acquire))
                store->RemoveValue(id);
        } else {
            WUnitsToLower(lower + first, size_t(units - first));
            SetSearchSame(id, false);
            SearchStore()->SetValueWithLength(id, lower, bytes);
        }
        delete[] lower;
        // The pending bit goes last. A reader that finds it clear goes straight on to the same bit
        // and the search store, which must be settled by then.
        m_searchPending.fetch_and(~(uint64_t(1) << id), std::memory_order_release);
    }
    lock.Unlock();
}

void CEntry::DropPendingSearch(int id)
{
    if (!IsSearchPending(id))
        return;
    // Under the lock: a build under way ends first.
    CLock& lock = SearchLockOf(this);
    // Waiting for the build matters: one that finished after the caller's own change would put the
    // old text back into the search store.
    lock.Lock();
    m_searchPending.fetch_and(~(uint64_t(1) << id), std::memory_order_release);
    lock.Unlock();
}

// Detaches the search form from the field and must run before the field changes, because it reads
// the old value. If the field holds "blue" and shares it with the search, "blue" is copied to the
// search store; setting the field to "red" then leaves the search text at "blue".
void CEntry::KeepSearchCopy(int id)
{
    if (IsSearchPending(id))
        BuildPendingSearch(id);
    if (id < 0 || id > kMaxEntryField || !IsSearchSame(id))
        return;
    CEntryData* store = SearchStore();
    int length = 0;
    if (m_data.CopyValue(id, nullptr, &length) && length > 0) {
        uint8_t* copy = new uint8_t[size_t(length)];
        if (m_data.CopyValue(id, copy, &length))
            store->SetValueWithLength(id, copy, length);
        delete[] copy;
    }
    // Cleared after the copy is stored, as a reader that saw the bit clear any sooner would look
    // in the search store and find nothing. A missing field stores no copy, so the search form is
    // then missing too.
    SetSearchSame(id, false);
}

// Leaves the field with no search form at all: neither bit stays set and the copy is removed. The
// change is noted on m_data because nothing there was written that would do so.
void CEntry::DropSearchCopy(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return;
    DropPendingSearch(id);
    SetSearchSame(id, false);
    if (CEntryData* store = m_search.load(std::memory_order_acquire))
        store->RemoveValue(id);
    FreeSearchCache(id);
    m_data.NoteChange();
}

// Unlinks and frees one node; going through the links makes the list head no special case. The
// caller holds the lock of m_data, or owns an entry no other thread sees. GetTextFrom frees the
// former node before adding one, so there is at most one per id and store and the search can stop
// at the first.
void CEntry::FreeCached(bool search, int id)
{
    for (CachedText** link = &m_cache; *link; link = &(*link)->next)
        if ((*link)->id == id && (*link)->search == search) {
            CachedText* c = *link;
            *link = c->next;
            ::operator delete(c);
            return;
        }
}

// Gives a field's text as a pointer that the entry owns: a text field's stored buffer, or a cached
// node that lasts until the field's cache is freed. The list is guarded by the lock of m_data even
// when `store` is the search store. The lock is not held while formatting.
const char16_t* CEntry::GetTextFrom(CEntryData& store, bool search, int id)
{
    if (id < 0 || id > kMaxEntryField)
        return nullptr;
    // A text field's text is the stored buffer itself.
    if (GetEntryFieldType(id) == kFieldText)
        return static_cast<const char16_t*>(store.GetValue(id));
    CLock& lock = m_data.GetLock();
    lock.Lock();
    for (CachedText* c = m_cache; c; c = c->next)
        if (c->id == id && c->search == search) {
            lock.Unlock();
            return c->text;
        }
    lock.Unlock();
    int units = 0;
    // The call without a buffer only measures. When there is nothing to show, a node left from an
    // earlier value is dropped too.
    if (!store.FormatText(id, nullptr, &units) || units < 1) {
        lock.Lock();
        FreeCached(search, id);
        lock.Unlock();
        return nullptr;
    }
    CachedText* made = static_cast<CachedText*>(::operator new(sizeof(CachedText) + size_t(units) * 2));
    made->id = int16_t(id);
    made->search = search;
    // Keeps the text terminated even if the second FormatText writes nothing, as the field may
    // have gone since it was measured.
    made->text[0] = 0;
    store.FormatText(id, made->text, &units);
    lock.Lock();
    FreeCached(search, id);
    made->next = m_cache;
    m_cache = made;
    lock.Unlock();
    return made->text;
}

const char16_t* CEntry::GetText(int id) { return GetTextFrom(m_data, false, id); }

bool CEntry::CopyText(int id, std::u16string* out)
{
    const char16_t* text = GetText(id);
    if (!text) {
        out->clear();
        return false;
    }
    out->assign(text);
    return true;
}

const void* CEntry::GetRaw(int id) { return m_data.GetValue(id); }

void CEntry::SetText(int id, const char16_t* text, bool notify)
{
    KeepSearchCopy(id);
    m_data.ParseText(id, text);
    // Cached text and width go after the new value is stored. Dropped earlier, they could be made
    // again from the old value by another thread and then stay.
    FreeTextCache(id);
    InvalidateTextWidth(id);
    if (notify)
        OnFieldChanged(id, text, notify);
}

void CEntry::SetData(int id, const void* value, bool notify)
{
    KeepSearchCopy(id);
    m_data.SetValue(id, value);
    FreeTextCache(id);
    InvalidateTextWidth(id);
    if (notify)
        OnFieldChanged(id, value, notify);
}

const char16_t* CEntry::GetSearchText(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return nullptr;
    if (IsSearchPending(id))
        BuildPendingSearch(id);
    if (IsSearchSame(id))
        return GetText(id);
    CEntryData* store = m_search.load(std::memory_order_acquire);
    return store ? GetTextFrom(*store, true, id) : nullptr;
}

// own and copies hold ids, ownAt and copyAt the place of each result in `texts`. For ids a, b, c
// where only b has its own copy, own is {a, c} with ownAt {0, 2}, and copies is {b} with copyAt
// {1}. Without a search store the places in copyAt keep the null the callers put there. Neither
// count may exceed kEntryFieldSlots, the size of `values`.
void CEntry::ReadSplitTexts(const int* own, const int* ownAt, int owned, const int* copies, const int* copyAt,
                            int copied, const char16_t** texts)
{
    // Each store is walked once for all its fields.
    const void* values[kEntryFieldSlots];
    if (owned) {
        m_data.GetValues(own, owned, values);
        for (int k = 0; k < owned; ++k)
            texts[ownAt[k]] = static_cast<const char16_t*>(values[k]);
    }
    CEntryData* store = copied ? m_search.load(std::memory_order_acquire) : nullptr;
    if (store) {
        store->GetValues(copies, copied, values);
        for (int k = 0; k < copied; ++k)
            texts[copyAt[k]] = static_cast<const char16_t*>(values[k]);
    }
}

void CEntry::GetSearchTexts(const int* ids, int count, const char16_t** texts)
{
    // Text fields are read from the field's own store (a search copy equal to the field) or from the
    // search store, each store once; other fields through their cached formatted texts.
    int own[kEntryFieldSlots], ownAt[kEntryFieldSlots], copies[kEntryFieldSlots], copyAt[kEntryFieldSlots];
    int owned = 0, copied = 0;
    for (int i = 0; i < count; ++i) {
        const int id = ids[i];
        texts[i] = nullptr;
        if (id < 0 || id > kMaxEntryField)
            continue;
        // Besides fields that are not text, this takes the ids left over once an array is full,
        // which can happen when the list repeats ids.
        if (!kTextFields[size_t(id)] || owned == kEntryFieldSlots || copied == kEntryFieldSlots) {
            texts[i] = GetSearchText(id);
            continue;
        }
        if (IsSearchPending(id))
            BuildPendingSearch(id);
        if (IsSearchSame(id)) {
            own[owned] = id;
            ownAt[owned++] = i;
        } else {
            copies[copied] = id;
            copyAt[copied++] = i;
        }
    }
    ReadSplitTexts(own, ownAt, owned, copies, copyAt, copied, texts);
}

void CEntry::PeekSearchTexts(const int* ids, int count, const char16_t** texts, uint64_t* fold)
{
    // As GetSearchTexts, but a pending copy is read as the field's own text to be lower-cased. The
    // pending bit is cleared only after the copy is settled, so a copy made meanwhile reads the same.
    int own[kEntryFieldSlots], ownAt[kEntryFieldSlots], copies[kEntryFieldSlots], copyAt[kEntryFieldSlots];
    int owned = 0, copied = 0;
    *fold = 0;
    const uint64_t pending = m_searchPending.load(std::memory_order_acquire);
    // *fold has one bit per position in `ids`, not per id: a pending field at position 2 sets the
    // value 4, and the caller must lower-case texts[2] itself. Because of the 64 bits, positions
    // from 64 up are not looked at and their `texts` are left unset.
    for (int i = 0; i < count && i < 64; ++i) {
        const int id = ids[i];
        texts[i] = nullptr;
        if (id < 0 || id > kMaxEntryField)
            continue;
        if (!kTextFields[size_t(id)] || owned == kEntryFieldSlots || copied == kEntryFieldSlots) {
            texts[i] = GetSearchText(id);
            continue;
        }
        const bool lower = id < 64 && ((pending >> id) & 1);
        if (lower)
            *fold |= uint64_t(1) << i;
        if (lower || IsSearchSame(id)) {
            own[owned] = id;
            ownAt[owned++] = i;
        } else {
            copies[copied] = id;
            copyAt[copied++] = i;
        }
    }
    ReadSplitTexts(own, ownAt, owned, copies, copyAt, copied, texts);
}

// Hands out a copy that belongs to the caller, unlike GetSearchText. Only text fields are served;
// for others the result is false and `out` is empty.
bool CEntry::CopySearchText(int id, std::u16string* out)
{
    out->clear();
    if (id < 1 || id > kMaxEntryField || GetEntryFieldType(id) != kFieldText)
        return false;
    if (IsSearchPending(id))
        BuildPendingSearch(id);
    if (IsSearchSame(id))
        return m_data.CopyText(id, out);
    CEntryData* store = m_search.load(std::memory_order_acquire);
    return store && store->CopyText(id, out);
}

// Gives the text CopySearchText would give but leaves a pending field pending, so reading many
// entries once does not make each of them store a lowered copy.
bool CEntry::CopySearchTextUnkept(int id, std::u16string* out)
{
    if (id < 1 || id > kMaxEntryField || !IsSearchPending(id))
        return CopySearchText(id, out);
    // The copy BuildPendingSearch would keep: the field's text in lower case.
    if (!m_data.CopyText(id, out))
        return false;
    WUnitsToLower(out->data(), out->size());
    return true;
}

// Appends the search texts of several fields to one string without building pending copies. For
// position k, offsets[k] and lengths[k] tell where the text lies; a length of -1 means no text,
// and the offset then has no meaning. Positions from 64 up are ignored and their results left
// unset.
void CEntry::AppendSearchTextsUnkept(const int* ids, int count, std::u16string* out, int* offsets, int* lengths)
{
    int own[64], ownAt[64], copies[64], copyAt[64];
    int owned = 0, copied = 0;
    uint64_t fold = 0;  // by k: a copy still to be made, read as the field's text in lower case
    const uint64_t pending = m_searchPending.load(std::memory_order_acquire);
    count = std::min(count, 64);
    for (int k = 0; k < count; ++k) {
        const int id = ids[k];
        lengths[k] = -1;
        if (id < 1 || id > kMaxEntryField || GetEntryFieldType(id) != kFieldText)
            continue;
        const bool lower = id < 64 && ((pending >> id) & 1);
        if (lower || IsSearchSame(id)) {
            fold |= uint64_t(lower) << k;
            own[owned] = id;
            ownAt[owned++] = k;
        } else {
            copies[copied] = id;
            copyAt[copied++] = k;
        }
    }
    if (owned)
        m_data.AppendTexts(own, owned, out, ownAt, offsets, lengths);
    if (CEntryData* store = copied ? m_search.load(std::memory_order_acquire) : nullptr)
        store->AppendTexts(copies, copied, out, copyAt, offsets, lengths);
    // Takes the set bits from the lowest up, as fold & (fold - 1) clears the lowest one: 1010 in
    // binary gives k = 1, then k = 3. This runs after both appends because the string may move
    // while it grows, which is also why places are kept as offsets.
    for (; fold; fold &= fold - 1) {
        const int k = std::countr_zero(fold);
        if (lengths[k] < 0)
            continue;
        WUnitsToLower(out->data() + offsets[k], size_t(lengths[k]));
    }
}

void CEntry::SetSearchText(int id, const char16_t* text)
{
    if (id < 0 || id > kMaxEntryField)
        return;
    DropPendingSearch(id);
    // A search text equal to the field's value is not stored twice: with the field "blue", setting
    // "blue" only sets the same bit, while with the field "Blue" it goes to the search store. Ids
    // from 64 up have no bit and skip the test.
    if (text && id < 64 && SearchMatchesField(id, text)) {
        SetSearchSame(id, true);
        if (CEntryData* store = m_search.load(std::memory_order_acquire))
            store->RemoveValue(id);
    } else {
        SetSearchSame(id, false);
        SearchStore()->ParseText(id, text);
    }
    FreeSearchCache(id);
    m_data.NoteChange();  // the search copy is part of what the record's stamp covers
}

// Sets a text field and its search form together, and returns the stored text. `text` need not be
// terminated: `units` is the upper limit and a zero unit ends it sooner. A null text clears both.
// No other thread may see the entry yet.
const char16_t* CEntry::FillTextWithSearch(int id, const char16_t* text, int units)
{
    if (id < 1 || id > kMaxEntryField || GetEntryFieldType(id) != kFieldText)
        return nullptr;
    const uint64_t pendingBit = BeginFill(id);
    CEntryData* search = m_search.load(std::memory_order_relaxed);
    if (!text) {
        m_data.FillText(id, nullptr, 0);
        if (search)
            search->FillText(id, nullptr, 0);
        return nullptr;
    }
    int length = 0;
    while (length < units && text[length])
        ++length;
    const char16_t* stored = m_data.FillText(id, text, length);
    // Not zero for ids below 64. These drop any older search copy and are only marked as pending.
    if (pendingBit) {
        // The lower-case copy is made when first asked for.
        if (search)
            search->FillText(id, nullptr, 0);
        m_searchPending.store(m_searchPending.load(std::memory_order_relaxed) | pendingBit, std::memory_order_relaxed);
        return stored;
    }
    // The few ids from 64 up always keep a copy of their own, made now.
    if (!search) {
        search = new CEntryData();
        m_search.store(search, std::memory_order_release);
    }
    // The search store first gets the text as it is, and it is then lowered in place inside that
    // store.
    char16_t* lower = search->FillText(id, stored, length);
    WUnitsToLower(lower, size_t(std::max(length, 0)));
    return stored;
}

// Clears the same and pending bits and the width before a fill. For ids from 64 up the mask is 0,
// so no bit changes, and the returned 0 tells the caller to make the search copy at once.
uint64_t CEntry::BeginFill(int id)
{
    // No other thread sees the entry yet: its bits change without atomic read-modify-writes.
    const uint64_t pendingBit = id < 64 ? uint64_t(1) << id : 0;
    m_searchSame.store(m_searchSame.load(std::memory_order_relaxed) & ~pendingBit, std::memory_order_relaxed);
    m_searchPending.store(m_searchPending.load(std::memory_order_relaxed) & ~pendingBit, std::memory_order_relaxed);
    InvalidateTextWidth(id);  // text fields keep no formatted copies, only widths
    return pendingBit;
}

const char16_t* CEntry::FillTextTailWithSearch(int id, int from, int offset)
{
    // The short way stores the tail straight from the other field and needs a pending bit, hence
    // an id below 64. What is left goes through FillTextWithSearch, which refuses fields that are
    // not text.
    if (id < 1 || id >= 64 || id == from || GetEntryFieldType(id) != kFieldText) {
        // Ids from 64 up keep a search copy of their own: made from a copy of the text.
        int bytes = 0;
        const void* value =
            id != from && GetEntryFieldType(from) == kFieldText ? m_data.PeekValue(from, &bytes) : nullptr;
        // The tail is copied out first, since `value` points into the store that is about to be
        // written. The offset counts units: with 12 bytes, offsets 0 to 5 are valid, and others
        // give an empty text rather than none.
        const std::u16string text = value && offset >= 0 && offset < bytes / 2
                                        ? std::u16string(static_cast<const char16_t*>(value) + offset)
                                        : std::u16string();
        return FillTextWithSearch(id, value ? text.c_str() : nullptr, int(text.size()));
    }
    const uint64_t pendingBit = BeginFill(id);
    const char16_t* stored = m_data.FillTextTail(id, from, offset);
    if (CEntryData* search = m_search.load(std::memory_order_relaxed))
        search->FillText(id, nullptr, 0);
    // The lower-case copy is made when first asked for.
    if (stored)
        m_searchPending.store(m_searchPending.load(std::memory_order_relaxed) | pendingBit, std::memory_order_relaxed);
    return stored;
}

// Makes the field's own value serve as its search form as it stands, without lower-casing, and
// drops any separate copy. Ids from 64 up have no same bit and are left alone. The bits change
// without read-modify-writes and the cache without its lock, so the entry must not be shared yet.
void CEntry::FillSearchAsField(int id)
{
    if (id < 1 || id >= 64)
        return;
    const uint64_t bit = uint64_t(1) << id;
    m_searchPending.store(m_searchPending.load(std::memory_order_relaxed) & ~bit, std::memory_order_relaxed);
    m_searchSame.store(m_searchSame.load(std::memory_order_relaxed) | bit, std::memory_order_relaxed);
    if (CEntryData* search = m_search.load(std::memory_order_relaxed))
        search->FillValue(id, nullptr, 0);
    FreeCached(true, id);
}

void CEntry::FillData(int id, const void* value)
{
    if (id < 1 || id > kMaxEntryField)
        return;
    KeepSearchCopy(id);
    int length = GetEntryValueLength(id, value);
    // Only a value that is there but has no length is refused; null goes on to FillValue.
    if (value && length == 0)
        return;  // the id takes no value
    m_data.FillValue(id, value, length);
    FreeCached(false, id);
    InvalidateTextWidth(id);
}

int CEntry::GetTextWidth(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return 0;
    int32_t* widths = m_widths.load(std::memory_order_acquire);
    if (!widths) {
        int32_t* made = new int32_t[kEntryFieldSlots];
        for (int i = 0; i < kEntryFieldSlots; ++i)
            made[i] = -1;
        // As in SearchStore, the loser of the race finds the winner's array in `widths` and
        // deletes its own.
        if (m_widths.compare_exchange_strong(widths, made, std::memory_order_acq_rel))
            widths = made;
        else
            delete[] made;
    }
    int32_t known = __atomic_load_n(&widths[id], __ATOMIC_RELAXED);
    if (known >= 0)
        return known;
    // Another thread may set the field meanwhile: the text is measured from a copy, and a width
    // measured while the field changed is not kept (the change's own reset may have come first).
    const uint64_t stamp = GetChangeStamp();
    std::u16string text;
    int width = CopyText(id, &text) ? GetMetadataHooks().MeasureText(text.c_str()) : 0;
    if (width < 0)
        width = 0;
    // The width is stored before the stamp is compared. The other way round, a change between the
    // two steps would reset the width first and the old one would then be stored for good.
    __atomic_store_n(&widths[id], width, __ATOMIC_RELAXED);
    if (GetChangeStamp() != stamp)
        __atomic_store_n(&widths[id], -1, __ATOMIC_RELAXED);
    return width;
}

bool CEntry::Serialize(uint8_t* buffer, int* size, bool bigEndian) { return m_data.Serialize(buffer, size, bigEndian); }

// Copies the fields by way of their serialized form. The other entry's search copies do not come
// along, and Deserialize keeps the search texts this entry had.
void CEntry::CopyFrom(CEntry* other)
{
    if (!other || other == this)
        return;
    int size = 0;
    if (!other->Serialize(nullptr, &size, false) || size < 1)
        return;
    // The other entry may grow between measuring and copying: measure again until it fits.
    for (int attempt = 0; attempt < 8 && size > 0; ++attempt) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        int written = size;
        if (other->Serialize(buffer.data(), &written, false)) {
            if (written > 0)
                Deserialize(buffer.data(), written, false);
            return;
        }
        if (written <= size)
            return;  // the entry emptied itself meanwhile
        // A failed call has put the size it needs into `written`: if 100 bytes were measured and
        // the entry has grown to 140, the next attempt has a buffer of 140. After 8 attempts this
        // entry stays as it was.
        size = written;
    }
}

bool CEntry::Deserialize(const uint8_t* bytes, int count, bool bigEndian)
{
    // The bytes may change any field, so every search form is detached from its field beforehand.
    for (int id = 1; id <= kMaxEntryField; ++id)
        KeepSearchCopy(id);
    bool ok = m_data.Deserialize(bytes, count, bigEndian);
    if (ok)
        FreeAllCaches();
    return ok;
}

int CEntry::GetId()
{
    int32_t id = 0;
    int count = 4;
    if (!m_data.CopyValue(kFieldEntryId, &id, &count))
        return -1;
    return id;
}

void CEntry::InvalidateTextWidth(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return;
    if (int32_t* widths = m_widths.load(std::memory_order_acquire))
        __atomic_store_n(&widths[id], -1, __ATOMIC_RELAXED);
}

void CEntry::OnFieldChanged(int, const void*, bool) {}

void CEntry::SetView(CEntryView* view) { m_view.store(view); }

CEntryView* CEntry::GetView() { return m_view.load(); }

CEntry* CEntry::GetSharedEntry() { return nullptr; }

void CEntry::FreeTextCache(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return;
    CLock& lock = m_data.GetLock();
    lock.Lock();
    FreeCached(false, id);
    lock.Unlock();
}

void CEntry::FreeSearchCache(int id)
{
    if (id < 0 || id > kMaxEntryField)
        return;
    CLock& lock = m_data.GetLock();
    lock.Lock();
    FreeCached(true, id);
    lock.Unlock();
}

// Drops the texts formatted from the fields and the widths. Texts cached from the search store
// stay.
void CEntry::FreeAllCaches()
{
    for (int id = 0; id <= kMaxEntryField; ++id) {
        FreeTextCache(id);
        InvalidateTextWidth(id);
    }
}

namespace {

// How a field's values compare and sort: one list of the fields for the comparison, the sort order and
// the sort number.
enum class FieldKind {
    kSignedPair,  // two signed values that are both there or compare equal
    kUnsigned,    // unsigned, absent as 0
    kSigned,      // signed, absent first
    kByte,        // one byte, absent first
    kUnordered,   // never ordered
    kNatural,     // text in natural order (or nothing, outside the fields)
};

// An id not listed, even one outside the fields, comes out as kNatural, so callers check the range
// themselves before treating it as text.
FieldKind KindOf(int id)
{
    switch (id) {
    case 28:
    case 29:
        return FieldKind::kSignedPair;
    case 1:
    case 5:
    case 12:
    case 15:
    case 26:
    case 27:
    case 31:
    case 34:
    case 48:
    case 58:
    case 61:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
        return FieldKind::kUnsigned;
    case 25:
    case 30:
    case 43:
    case 44:
    case 45:
    case 53:
    case 54:
    case 56:
    case 59:
        return FieldKind::kSigned;
    case 33:
    case 39:
    case 42:
    case 50:
    case 52:
    case 60:
        return FieldKind::kByte;
    case 16:
    case 18:
    case 32:
        return FieldKind::kUnordered;
    default:
        return FieldKind::kNatural;
    }
}

}  // namespace

int CompareFieldValues(int id, const void* a, const void* b)
{
    switch (KindOf(id)) {
    case FieldKind::kSignedPair:
        if (!a || !b)
            return 0;
        // Widened so the difference cannot overflow: 2147483647 and -1 differ by 2147483648, which
        // does not fit in 32 bits.
        return Sign((long long)ReadI32(a) - ReadI32(b));
    case FieldKind::kUnsigned: {
        // A missing value equals a stored 0, and a stored -1 counts as 4294967295 and so sorts
        // last.
        uint32_t x = a ? uint32_t(ReadI32(a)) : 0;
        uint32_t y = b ? uint32_t(ReadI32(b)) : 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldKind::kSigned:
        if (!a || !b)
            return a ? 1 : (b ? -1 : 0);
        return Sign((long long)ReadI32(a) - ReadI32(b));
    case FieldKind::kByte:
        if (!a || !b)
            return a ? 1 : (b ? -1 : 0);
        return Sign(int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b)));
    case FieldKind::kUnordered:
        return 0;
    case FieldKind::kNatural:
        break;
    }
    if (id < 1 || id > kMaxEntryField)
        return 0;
    return Sign(GetMetadataHooks().CompareNatural(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b)));
}

FieldOrder GetFieldOrder(int id)
{
    switch (KindOf(id)) {
    case FieldKind::kSignedPair:
        // No single number can stand for these: a missing value compares equal to both 5 and 9,
        // though 5 sorts before 9.
        return FieldOrder::kOther;
    case FieldKind::kNatural:
        return id >= 1 && id <= kMaxEntryField && GetEntryFieldType(id) == kFieldText ? FieldOrder::kText
                                                                                      : FieldOrder::kOther;
    default:
        return FieldOrder::kNumber;
    }
}

// Gives a number that orders values as CompareFieldValues does, so a sort can compare numbers
// alone. It has this meaning only for ids whose GetFieldOrder is kNumber; others fall to the
// default, which reads four bytes as a number.
uint64_t GetFieldSortNumber(int id, const void* value)
{
    switch (KindOf(id)) {
    // The shift makes the lowest value, -2147483648, come out as 1, so 0 is left for a missing
    // one; -1 gives 2147483648 and 0 gives 2147483649.
    case FieldKind::kSigned:
        // Absent first, then the signed values.
        return value ? uint64_t(int64_t(ReadI32(value)) + 0x80000000LL) + 1 : 0;
    case FieldKind::kByte:
        return value ? uint64_t(*static_cast<const uint8_t*>(value)) + 1 : 0;
    case FieldKind::kUnordered:
        return 0;
    default:
        // Unsigned, absent as 0.
        return value ? uint64_t(uint32_t(ReadI32(value))) : 0;
    }
}

int CompareEntriesByField(int id, CEntry* a, CEntry* b)
{
    if (!a || !b)
        return 0;
    return CompareFieldValues(id, a->GetRaw(id), b->GetRaw(id));
}

int CompareEntriesBySearchText(int id, CEntry* a, CEntry* b)
{
    if (!a || !b)
        return 0;
    return CompareFieldValues(id, a->GetSearchText(id), b->GetSearchText(id));
}

// Tells whether and by how much two fields differ, and is not an order to sort by: when just one
// side is missing the result is -1, whichever side it is.
int CompareFieldDifference(int id, CEntry* a, CEntry* b)
{
    const void* x = a ? a->GetRaw(id) : nullptr;
    const void* y = b ? b->GetRaw(id) : nullptr;
    if (!x && !y)
        return 0;
    if (!x || !y)
        return -1;
    switch (GetEntryFieldType(id)) {
    case kFieldText:
        return WStrCmp(static_cast<const char16_t*>(x), static_cast<const char16_t*>(y));
    case kFieldShortText:
        return Sign(strcmp(static_cast<const char*>(x), static_cast<const char*>(y)));
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
    case kFieldDuration:
    case kFieldUnused: {
        long long d = (long long)ReadI32(x) - ReadI32(y);
        // Limited to what an int holds: 2000000000 against -2000000000 differs by 4000000000 and
        // gives 2147483647.
        return d > 0x7FFFFFFF ? 0x7FFFFFFF : (d < -0x7FFFFFFF ? -0x7FFFFFFF : int(d));
    }
    case kFieldPercent: {
        float f, g;
        memcpy(&f, x, 4);
        memcpy(&g, y, 4);
        double d = double(f) - double(g);
        return d >= 2147483647.0 ? 0x7FFFFFFF : (d <= -2147483647.0 ? -0x7FFFFFFF : int(d));
    }
    case kFieldDecimal: {
        double f, g;
        memcpy(&f, x, 8);
        memcpy(&g, y, 8);
        double d = f - g;
        if (d != d)
            return -1;  // a NaN never equals anything
        // The limits come before the conversion because turning a double outside the range of int
        // into an int is undefined.
        return d >= 2147483647.0 ? 0x7FFFFFFF : (d <= -2147483647.0 ? -0x7FFFFFFF : int(d));
    }
    default:
        return -1;
    }
}
