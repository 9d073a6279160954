#include "screens/library/gui_entry_data_table.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "deck/deck_manager.h"
#include "foundation/threaded_task.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/large_memory.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scroll_bar.h"
#include "gui/gui_popup_menu.h"
#include "library/database_manager.h"
#include "library/entry_data_table.h"
#include "library/song_entry.h"
#include "metadata/entry_fields.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <map>
#include <unordered_map>
#include <string_view>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Text copies (of one sort, or of a sort-key dictionary), in blocks that never move. Kept copies
// (`growing`) take blocks that grow as they do, up to a huge page each, so that many copies fault
// their memory in huge pages; passing ones reuse the heap's.
class TextBlocks {
public:
    explicit TextBlocks(bool growing = false) : m_growing(growing) {}

    const char16_t* Copy(const char16_t* text) { return Copy(text, std::char_traits<char16_t>::length(text)); }

    // The first `length` units of `text` and a terminator.
    const char16_t* Copy(const char16_t* text, size_t length)
    {
        const size_t units = length + 1;
        // Blocks kept for reuse are filled first.
        while (m_current < m_blocks.size() && m_used + units > m_blocks[m_current].size()) {
            ++m_current;
            m_used = 0;
        }
        if (m_current == m_blocks.size()) {
            constexpr size_t kFirst = size_t(1) << 16;
            constexpr size_t kLargest = kHugePageBytes / sizeof(char16_t);
            const size_t grown =
                m_growing ? std::min(kLargest, kFirst << std::min<size_t>(m_blocks.size(), 8)) : kFirst;
            m_blocks.emplace_back().Grow(std::max(units, grown));
        }
        char16_t* copy = m_blocks[m_current].begin() + m_used;
        std::memcpy(copy, text, length * sizeof(char16_t));
        copy[length] = 0;
        m_used += units;
        return copy;
    }

    // Gives up every copy made, keeping the blocks for the next copies: memory a stretch of copies
    // after another would otherwise take and clear afresh each time.
    void Reuse()
    {
        m_current = 0;
        m_used = 0;
    }

private:
    std::vector<ZeroedArray<char16_t>> m_blocks;  // not written before the copies
    size_t m_current = 0;                         // the block copies go to
    size_t m_used = 0;                            // of that block
    bool m_growing;
};

// The values a sort compares, read from each record once per sort: text keys as their lower-case
// search copies, other keys as their stored bytes. Comparisons only read these copies: no
// allocation, no record lock. A key is read for the rows that need it, on helper threads when they
// are many (the records' value operations may run on any thread; the caller waits).
class SortKeys {
public:
    static constexpr size_t kThreaded = 20000;

    SortKeys(const std::vector<int>& chain, const std::vector<CEntry*>& entries) : m_entries(entries)
    {
        m_keys.resize(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            Key& key = m_keys[i];
            key.field = chain[i];
            const int type = GetEntryFieldType(key.field);
            key.text = type == kFieldText;
            key.unit = key.text || type == kFieldShortText ? 0 : GetEntryTypeUnitSize(type);
            if (!key.text && (key.unit <= 0 || key.unit > 8))
                key.never = true;  // no value of this type takes part in a comparison
        }
        const size_t threads = entries.size() < kThreaded ? 1 : std::clamp<size_t>(UsableCores(), 1, 4);
        m_blocks.resize(threads);
    }

    size_t Size() const { return m_keys.size(); }
    int Field(size_t i) const { return m_keys[i].field; }
    bool IsText(size_t i) const { return m_keys[i].text && !m_keys[i].never; }

    // The value of chain key `i` for `row` as CompareFieldValues takes it (null when absent).
    const void* Get(size_t i, uint32_t row)
    {
        Key& key = m_keys[i];
        if (key.never)
            return nullptr;
        Prepare(key);
        const void*& value = key.values[row];
        if (value == Unloaded())
            value = Load(key, row, m_blocks[0]);
        return value;
    }

    // Reads chain key `i` of every row in `rows` that was not read yet.
    void Load(size_t i, const uint32_t* rows, size_t count)
    {
        Key& key = m_keys[i];
        if (key.never)
            return;
        Prepare(key);
        // The records are read in the order they lie in memory, not in the rows' order: records made
        // one after another (a library as it loads) are then read as a stream the processor fetches
        // ahead, instead of a cache miss or more per record.
        std::vector<uint32_t> byAddress;
        if (count >= 4096) {
            byAddress.reserve(count);
            for (size_t k = 0; k < count; ++k)
                if (key.values[rows[k]] == Unloaded())
                    byAddress.push_back(rows[k]);
            std::sort(byAddress.begin(), byAddress.end(),
                      [&](uint32_t a, uint32_t b) { return std::less<const CEntry*>()(m_entries[a], m_entries[b]); });
            rows = byAddress.data();
            count = byAddress.size();
        }
        const size_t threads = count < kThreaded ? 1 : m_blocks.size();
        auto work = [&](size_t slice) {
            TextBlocks& blocks = m_blocks[slice];
            for (size_t k = count * slice / threads, end = count * (slice + 1) / threads; k < end; ++k) {
                const void*& value = key.values[rows[k]];
                if (value == Unloaded())
                    value = Load(key, rows[k], blocks);
            }
        };
        std::vector<std::thread> helpers;
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work, t);
        work(0);
        for (std::thread& helper : helpers)
            helper.join();
    }

private:
    struct Key {
        int field = 0;
        bool text = false;
        bool never = false;
        int unit = 0;
        std::vector<const void*> values;  // per row: Unloaded(), null (absent) or the copy
        std::vector<uint64_t> raw;        // per row, for keys that are not text
    };

    static const void* Unloaded()
    {
        static const char marker = 0;
        return &marker;
    }

    void Prepare(Key& key)
    {
        if (key.values.empty())
            key.values.assign(m_entries.size(), Unloaded());
        if (!key.text && key.raw.empty())
            key.raw.assign(m_entries.size(), 0);
    }

    const void* Load(Key& key, uint32_t row, TextBlocks& blocks)
    {
        CEntry* entry = m_entries[row];
        if (!entry)
            return nullptr;
        if (key.text) {
            const char16_t* text = entry->GetSearchText(key.field);
            return text ? blocks.Copy(text) : nullptr;
        }
        const void* stored = entry->GetRaw(key.field);
        if (!stored)
            return nullptr;
        std::memcpy(&key.raw[row], stored, size_t(key.unit));
        return &key.raw[row];
    }

    const std::vector<CEntry*>& m_entries;
    std::vector<Key> m_keys;
    std::vector<TextBlocks> m_blocks;  // one per loading thread
};

// A stable sort of one run of rows: short runs (most runs of ties) by insertion, without the
// buffer std::stable_sort allocates.
template <typename Less>
void StableSortRun(uint32_t* begin, uint32_t* end, Less less)
{
    if (end - begin > 24) {
        std::stable_sort(begin, end, less);
        return;
    }
    for (uint32_t* i = begin + 1; i < end; ++i) {
        const uint32_t value = *i;
        uint32_t* j = i;
        for (; j > begin && less(value, j[-1]); --j)
            *j = j[-1];
        *j = value;
    }
}

// Adds to `ties` each run of two or more places of [begin, end) whose neighbours are equal
// (`equal(i - 1, i)` for the places i after the first of the run).
template <typename Equal>
void AddTies(size_t begin, size_t end, Equal equal, std::vector<std::pair<size_t, size_t>>& ties)
{
    for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && equal(j - 1, j))
            ++j;
        if (j - i > 1)
            ties.emplace_back(i, j);
        i = j;
    }
}

// The rows of `order` in the runs `ties`, one run after another, into `tied`.
void CollectTied(const std::vector<uint32_t>& order, const std::vector<std::pair<size_t, size_t>>& ties,
                 std::vector<uint32_t>& tied)
{
    tied.clear();
    for (const auto& [begin, end] : ties)
        tied.insert(tied.end(), order.begin() + long(begin), order.begin() + long(end));
}

uint64_t HashText(const char16_t* text)
{
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (; *text; ++text)
        hash = (hash ^ *text) * 0x100000001B3ull;
    return hash ^ (hash >> 29);
}

bool SameText(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Ranks the text key `level` of `rows` (loaded): rows whose values compare equal share a rank, and
// ranks follow the key's order, so that the rows sort by comparing ranks instead of texts. Each
// distinct text is compared only among the distinct texts. Returns false, ranking nothing, when
// the rows hold so many distinct texts that sorting them would take more than `budget` comparisons.
bool RankTexts(SortKeys& keys, size_t level, const uint32_t* rows, size_t count, double budget,
               std::vector<uint32_t>& rank)
{
    const int field = keys.Field(level);
    size_t capacity = 16;
    while (capacity < count * 2)
        capacity *= 2;
    std::vector<uint32_t> slots(capacity, 0);  // distinct index + 1; 0 free
    std::vector<const char16_t*> distinct;
    std::vector<uint64_t> hashes;
    uint32_t absent = UINT32_MAX;  // the distinct index of the absent value
    for (size_t k = 0; k < count; ++k) {
        const auto* text = static_cast<const char16_t*>(keys.Get(level, rows[k]));
        uint32_t index;
        if (!text) {
            if (absent == UINT32_MAX) {
                absent = uint32_t(distinct.size());
                distinct.push_back(nullptr);
                hashes.push_back(0);
            }
            index = absent;
        } else {
            const uint64_t hash = HashText(text);
            size_t slot = size_t(hash) & (capacity - 1);
            for (;; slot = (slot + 1) & (capacity - 1)) {
                const uint32_t held = slots[slot];
                if (held == 0) {
                    index = uint32_t(distinct.size());
                    slots[slot] = index + 1;
                    distinct.push_back(text);
                    hashes.push_back(hash);
                    break;
                }
                if (hashes[held - 1] == hash && distinct[held - 1] && SameText(distinct[held - 1], text)) {
                    index = held - 1;
                    break;
                }
            }
        }
        rank[rows[k]] = index;
    }
    const double d = double(distinct.size());
    if (d > 2 && d * std::log2(d) > budget)
        return false;
    std::vector<uint32_t> order(distinct.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return CompareFieldValues(field, distinct[a], distinct[b]) < 0; });
    std::vector<uint32_t> ranks(distinct.size());
    uint32_t next = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && CompareFieldValues(field, distinct[order[i - 1]], distinct[order[i]]) != 0)
            ++next;
        ranks[order[i]] = next;
    }
    for (size_t k = 0; k < count; ++k)
        rank[rows[k]] = ranks[rank[rows[k]]];
    return true;
}

// Whether the comparison of `field` is a consistent order (an absent play time equals every time,
// so a sort by one can only go through the whole comparison at once).
bool IsConsistentSortField(int field) { return field != 28 && field != 29; }

}  // namespace

// The sort values of one table's rows, kept from sort to sort. Each row has a slot (its number kept
// in the row); per field, a slot holds the value read from the row's record with the record's change
// stamp at that time, so a value is read again only after its record changed. Texts are kept once
// per distinct text in the field's dictionary, which keeps its order too: a sort by a text compares
// the ranks of the rows' texts, and texts are compared only when new ones arrive.
// Thread: the table's (main).
class CRowSortCache {
public:
    // Drops what rows and texts no longer shown left behind, once it outweighs what is shown.
    void Trim(size_t rows)
    {
        if (m_slots.size() > 2 * rows + 4096) {
            m_slots.clear();
            m_fields.clear();
        }
        for (auto it = m_fields.begin(); it != m_fields.end();)
            it = it->second.dictionary.Size() > 2 * m_slots.size() + 4096 ? m_fields.erase(it) : std::next(it);
    }

    uint32_t SlotOf(CGUIEntryData* row, CEntry* entry)
    {
        uint32_t slot = row->GetSortSlot();
        if (slot < m_slots.size() && m_slots[slot].row == row) {
            if (m_slots[slot].entry != entry) {
                m_slots[slot].entry = entry;
                for (auto& [field, values] : m_fields) {
                    if (slot < values.slots.size())
                        values.slots[slot].stamp = 0;
                    else if (auto held = values.sparse.find(slot); held != values.sparse.end())
                        held->second.stamp = 0;
                }
            }
            return slot;
        }
        slot = uint32_t(m_slots.size());
        m_slots.push_back({row, entry});
        row->SetSortSlot(slot);
        return slot;
    }

    // For each row r of `rows` (its slot slots[r], which holds its record) the number that orders it
    // by `field` as CompareFieldValues does, into key[r]: numbers as GetFieldSortNumber gives them,
    // texts as the rank of the row's search copy among the field's texts; inverted when `reversed`.
    // Ranking texts not ranked before costs comparisons among them; when that would take more than
    // the `direct` comparisons of texts that sorting the rows' `runs` runs takes (or than comparing
    // their keys instead, where that pays and the runs are short), the texts are left unranked and
    // key[r] is the text's id, not inverted. Returns: ranks (numbers), or text ids to be compared by
    // their keys (KeyedTexts) or as texts (Texts).
    // A set `cancel` stops the reading early (the values read so far are kept); the keys are then
    // unfinished.
    enum class Order { kRanks, kTextKeys, kTexts };
    Order Keys(int field, bool reversed, const std::vector<uint32_t>& slots, const uint32_t* rows, size_t count,
               size_t runs, double direct, std::vector<uint64_t>& key, const std::atomic<bool>* cancel = nullptr)
    {
        Read(&field, 1, slots, rows, count, key.data(), cancel);
        if (cancel && cancel->load(std::memory_order_relaxed))
            return Order::kRanks;
        if (GetFieldOrder(field) == FieldOrder::kText) {
            Field& values = m_fields[field];
            // Keys cost the making of those not made yet (about kMakingKey comparisons of texts
            // each) and then compare at a fraction of a comparison of texts; ranking makes them too.
            // Only short runs are sorted by keys: many texts that begin alike (a long run of
            // "Track 01" … "Track 99") are ranked word by word, not compared whole.
            const Dictionary& dictionary = values.dictionary;
            const bool byKeys = dictionary.Keyable() && count <= kShortRun * runs &&
                                kMakingKey * double(dictionary.Unkeyed()) + direct / kKeyedComparison < direct;
            if (dictionary.RankingCost() > (byKeys ? direct / kKeyedComparison : direct))
                return byKeys && KeyedTexts(field) ? Order::kTextKeys : Order::kTexts;
            const LargeVector<uint32_t>& rank = values.dictionary.Ranks(field);
            for (size_t k = 0; k < count; ++k)
                key[rows[k]] = rank[key[rows[k]]];
        }
        if (reversed)
            for (size_t k = 0; k < count; ++k)
                key[rows[k]] = ~key[rows[k]];
        return Order::kRanks;
    }

    // Reads the values of the `fieldCount` fields `fields` of the rows `rows` (as for Keys) that
    // are not current, each record visited once for all of them: visiting a record costs its cache
    // misses, another field of it read in the same visit little more. Texts become dictionary ids.
    // With `key`, key[r] receives the first field's number or text id. A set `cancel` stops the
    // reading early (the values read so far are kept).
    void Read(const int* fields, size_t fieldCount, const std::vector<uint32_t>& slots, const uint32_t* rows,
              size_t count, uint64_t* key, const std::atomic<bool>* cancel = nullptr)
    {
        std::vector<Field*> values(fieldCount);
        std::vector<uint8_t> text(fieldCount);
        std::vector<uint8_t> plain(fieldCount);  // a text the record stores as it is
        for (size_t f = 0; f < fieldCount; ++f) {
            values[f] = &m_fields[fields[f]];
            text[f] = GetFieldOrder(fields[f]) == FieldOrder::kText;
            plain[f] = text[f] && GetEntryFieldType(fields[f]) == kFieldText;
            // A field read for a few rows of many (the rows a sort's last keys still find tied) keeps
            // their values aside, not in an array as long as the rows.
            Field& field = *values[f];
            if (field.slots.size() < m_slots.size() && (!field.slots.empty() || count * kSparse >= m_slots.size())) {
                field.slots.Grow(m_slots.size());
                for (const auto& [slot, held] : field.sparse)
                    if (slot < field.slots.size())
                        field.slots[slot] = held;
                field.sparse.clear();
            }
        }
        // The rows are read on helper threads when many were never read (the records' value
        // operations may run on any thread; the caller waits); rows read before only check their
        // stamps, which costs less than starting threads. Texts read afresh are copied aside and
        // entered into the dictionary afterwards, on this thread.
        const uint64_t changes = Checked();
        // The rows to look at as (slot, k), in the order of their slots when they are many: the
        // slots' values then lie one after another, and so do their records, which took their
        // slots in the order the list first showed them (as a library loads, records made one
        // after another): read as a stream the processor fetches ahead, instead of a cache miss or
        // more per row.
        std::vector<std::pair<uint32_t, uint32_t>> visit;
        visit.reserve(count);
        if (count >= 4096 && count * 8 >= m_slots.size()) {
            std::vector<uint32_t> bySlot(m_slots.size(), 0);  // k + 1; 0 when not asked for
            for (size_t k = 0; k < count; ++k)
                bySlot[slots[rows[k]]] = uint32_t(k + 1);
            for (uint32_t slot = 0; slot < bySlot.size(); ++slot)
                if (bySlot[slot])
                    visit.emplace_back(slot, bySlot[slot] - 1);
        }
        if (visit.size() != count) {  // few rows, or a row shown twice (one slot)
            visit.clear();
            for (size_t k = 0; k < count; ++k)
                visit.emplace_back(slots[rows[k]], uint32_t(k));
        }
        // Values checked since no store changed are current without reading their records again.
        auto current = [&](const Value& held) { return held.stamp && held.seen == changes; };
        size_t unread = 0;
        size_t kept = 0;
        for (const auto& [slot, k] : visit) {
            bool all = true;
            bool never = false;
            for (size_t f = 0; f < fieldCount; ++f) {
                const Value& held = values[f]->Add(slot);
                all = all && current(held);
                never = never || held.stamp == 0;
            }
            if (key && current(values[0]->At(slot)))
                key[rows[k]] = values[0]->At(slot).number;
            if (all)
                continue;
            unread += never;
            visit[kept++] = {slot, k};
        }
        visit.resize(kept);
        const size_t threads = unread < SortKeys::kThreaded ? 1 : std::clamp<size_t>(UsableCores(), 1, 4);
        // The rows are read, and their texts entered, a stretch at a time: the copies set aside stay
        // few (and in the cache) however long the list.
        constexpr size_t kStretch = size_t(1) << 14;
        std::vector<TextBlocks> blocks;
        std::vector<size_t> sizes(fieldCount);  // the dictionaries' sizes before
        for (size_t f = 0; f < fieldCount; ++f)
            sizes[f] = values[f]->dictionary.Size();
        // By (v - from) * fieldCount + f: 1 when a text was read afresh (absent included), and then
        // that text (its units and hash), or null. A text not read afresh leaves its place as an
        // earlier stretch left it: a stretch's places are written only where read.
        std::vector<Fresh> fresh;
        std::vector<uint8_t> read;
        auto work = [&](size_t part, size_t from, size_t to) {
            std::u16string copy;
            const size_t visits = to - from;
            for (size_t v = from + visits * part / threads, end = from + visits * (part + 1) / threads; v < end; ++v) {
                if (cancel && (v & 1023) == 0 && cancel->load(std::memory_order_relaxed))
                    break;
                const auto [slot, k] = visit[v];
                // The rows a few steps ahead are fetched while this one is read: their entries
                // and slot values eight rows ahead, their records (found through the entries
                // fetched before) four rows ahead.
                if (v + 8 < end) {
                    CEntry* ahead = m_slots[visit[v + 8].first].entry;
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
                    __builtin_prefetch(&values[0]->At(visit[v + 8].first));
                }
                if (v + 4 < end)
                    if (CEntry* ahead = m_slots[visit[v + 4].first].entry->GetFieldRecord(fields[0]))
                        ahead->PrefetchStores();
                if (v + 2 < end)
                    if (CEntry* ahead = m_slots[visit[v + 2].first].entry->GetFieldRecord(fields[0]))
                        ahead->PrefetchFields();
                CEntry* entry = m_slots[slot].entry;
                // The texts of one record are copied together, its store walked once.
                CEntry* together = nullptr;
                int ids[64];
                size_t of[64];
                int batched = 0;
                for (size_t f = 0; f < fieldCount; ++f) {
                    const int field = fields[f];
                    Value& held = values[f]->At(slot);
                    if (current(held))
                        continue;
                    // The stamp is read before the value: a change made in between moves it again.
                    CEntry* record = entry->GetFieldRecord(field);
                    const uint64_t stamp = record ? record->GetChangeStamp() : 0;
                    held.seen = changes;
                    if (stamp && held.stamp == stamp) {
                        if (key && f == 0)
                            key[rows[k]] = held.number;
                        continue;
                    }
                    if (text[f]) {
                        const size_t at = (v - from) * fieldCount + f;
                        read[at] = 1;
                        fresh[at] = {nullptr, 0, 0};
                        held.stamp = stamp;
                        if (record && plain[f] && (!together || record == together) && batched < 64) {
                            together = record;
                            ids[batched] = field;
                            of[batched++] = f;
                            continue;
                        }
                        bool present = false;
                        if (record) {
                            present = record->CopySearchTextUnkept(field, &copy);
                        } else if (const char16_t* own = entry->GetSearchText(field)) {
                            copy = own;
                            present = true;
                        }
                        if (present)
                            fresh[at] = {blocks[part].Copy(copy.data(), copy.size()), copy.size(),
                                         Dictionary::Hash(copy)};
                        continue;
                    }
                    uint64_t number;
                    if (record) {
                        uint8_t raw[8] = {};
                        number = GetFieldSortNumber(field, record->GetData().CopyPrefix(field, raw, 8) ? raw : nullptr);
                    } else {
                        number = GetFieldSortNumber(field, entry->GetRaw(field));
                    }
                    held = {stamp, number, changes};
                    if (key && f == 0)
                        key[rows[k]] = number;
                }
                if (batched) {
                    int offsets[64], lengths[64];
                    copy.clear();
                    together->AppendSearchTextsUnkept(ids, batched, &copy, offsets, lengths);
                    for (int i = 0; i < batched; ++i)
                        if (lengths[i] >= 0) {
                            const std::u16string_view units(copy.data() + offsets[i], size_t(lengths[i]));
                            fresh[(v - from) * fieldCount + of[i]] = {blocks[part].Copy(units.data(), units.size()),
                                                                      units.size(), Dictionary::Hash(units)};
                        }
                }
            }
        };
        for (size_t from = 0; from < visit.size(); from += kStretch) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                break;
            const size_t to = std::min(visit.size(), from + kStretch);
            blocks.resize(threads);
            for (TextBlocks& part : blocks)
                part.Reuse();  // the copies of the stretch before are entered
            fresh.resize((to - from) * fieldCount);
            read.assign((to - from) * fieldCount, 0);
            std::vector<std::thread> helpers;
            for (size_t t = 1; t < threads; ++t)
                helpers.emplace_back(work, t, from, to);
            work(0, from, to);
            for (std::thread& helper : helpers)
                helper.join();
            // Field by field in the order read, so that the copies are entered as they lie in their
            // blocks.
            for (size_t f = 0; f < fieldCount; ++f) {
                if (!text[f])
                    continue;
                Dictionary& dictionary = values[f]->dictionary;
                // Texts that are mostly new (titles, file names) make the table room for the rows
                // still to come at once, instead of growing it step by step.
                if (from > 0 && 2 * (dictionary.Size() - sizes[f]) > from)
                    dictionary.Reserve(dictionary.Size() + (visit.size() - from));
                for (size_t v = from; v < to; ++v) {
                    const size_t at = (v - from) * fieldCount + f;
                    // The table place of a text further on is fetched while this one is entered.
                    if (v + 16 < to && read[at + 16 * fieldCount] && fresh[at + 16 * fieldCount].units)
                        dictionary.Prefetch(fresh[at + 16 * fieldCount].hash);
                    if (!read[at])
                        continue;
                    const Fresh& copy = fresh[at];
                    const uint64_t id =
                        copy.units ? dictionary.Intern(std::u16string_view(copy.units, copy.length), copy.hash) : 0;
                    values[f]->At(visit[v].first).number = id;
                    if (key && f == 0)
                        key[rows[visit[v].second]] = id;
                }
            }
        }
    }

    // The texts of the dictionary of `field` by id (null for the absent text); valid until a text
    // is added to it.
    const char16_t* const* Texts(int field) { return m_fields[field].dictionary.Texts(); }

    class Dictionary;
    // The dictionary of `field` once every text of it has a sort key (keys are made for texts that
    // have none yet), so that its CompareKeys orders text ids as the comparison orders the texts;
    // null when a text has none.
    const Dictionary* KeyedTexts(int field)
    {
        Dictionary& dictionary = m_fields[field].dictionary;
        return dictionary.KeyAll() ? &dictionary : nullptr;
    }

    // What a text's sort key costs, in comparisons of two texts: its making, and a comparison of
    // two keys.
    static constexpr double kMakingKey = 2;
    static constexpr double kKeyedComparison = 8;
    // The longest average run sorted by keys.
    static constexpr size_t kShortRun = 256;

    // The distinct texts of one field; id 0 is the absent text.
    class Dictionary {
    public:
        Dictionary() : m_texts{nullptr}, m_lengths{0}, m_hashes{0} {}

        size_t Size() const { return m_texts.size(); }
        const char16_t* const* Texts() const { return m_texts.data(); }

        // About the comparisons Ranks would make: the new texts sorted among themselves, then merged.
        double RankingCost() const
        {
            const double added = double(m_texts.size() - std::min(m_order.size(), m_texts.size()));
            if (added == 0 && m_hooks == &GetMetadataHooks())
                return 0;
            const double cost = added * std::log2(added + 1) + 2.0 * double(m_texts.size());
            return m_keyed ? cost / kKeyedComparison : cost;
        }

        // The id of `text`, whose Hash is `hash`; a text not held yet is copied and gets the next id.
        uint32_t Intern(std::u16string_view text, uint64_t hash)
        {
            if (m_slots.size() < m_texts.size() * 2 + 16)
                Rehash(std::max<size_t>(64, m_slots.size() * 2));
            const uint64_t tag = hash & ~uint64_t(0xFFFFFFFF);
            for (size_t slot = size_t(hash) & (m_slots.size() - 1);; slot = (slot + 1) & (m_slots.size() - 1)) {
                const uint64_t held = m_slots[slot];
                if (held == 0) {
                    const uint32_t id = uint32_t(m_texts.size());
                    m_slots[slot] = tag | id;
                    m_texts.push_back(m_blocks.Copy(text.data(), text.size()));
                    m_lengths.push_back(uint32_t(text.size()));
                    m_hashes.push_back(hash);
                    return id;
                }
                const uint32_t id = uint32_t(held);
                if ((held & ~uint64_t(0xFFFFFFFF)) == tag && m_lengths[id] == text.size() &&
                    std::memcmp(m_texts[id], text.data(), text.size() * sizeof(char16_t)) == 0)
                    return id;
            }
        }

        // Makes room for `texts` texts in all.
        void Reserve(size_t texts)
        {
            size_t capacity = std::max<size_t>(64, m_slots.size());
            while (capacity < texts * 2 + 16)
                capacity *= 2;
            if (capacity > m_slots.size())
                Rehash(capacity);
            m_texts.reserve(texts);
            m_lengths.reserve(texts);
            m_hashes.reserve(texts);
        }

        // Fetches the table place where a text of hash `hash` is looked for.
        void Prefetch(uint64_t hash) const
        {
            if (!m_slots.empty())
                __builtin_prefetch(&m_slots[size_t(hash) & (m_slots.size() - 1)]);
        }

        // Four units at a step (file names and folders are long), then mixed so that both the
        // low bits (the table place) and the high half (the tag) depend on every unit.
        static uint64_t Hash(std::u16string_view text)
        {
            constexpr uint64_t kMultiplier = 0x9FB21C651E98DF25ull;
            uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
            const char16_t* units = text.data();
            size_t left = text.size();
            for (; left >= 4; left -= 4, units += 4) {
                uint64_t word;
                std::memcpy(&word, units, 8);
                hash = (hash ^ word) * kMultiplier;
                hash ^= hash >> 32;
            }
            uint64_t word = 0;
            std::memcpy(&word, units, left * sizeof(char16_t));
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
            hash *= 0xBF58476D1CE4E5B9ull;
            return hash ^ (hash >> 32);
        }

        // The rank of every id: ids whose texts compare equal share one, and ranks follow the
        // field's order. Texts added since the last call are sorted among themselves and merged in.
        const LargeVector<uint32_t>& Ranks(int field)
        {
            UseHooks();
            if (m_order.size() == m_texts.size())
                return m_rank;
            MakeKeys();
            LargeVector<uint32_t> added;
            added.reserve(m_texts.size() - m_order.size());
            for (uint32_t id = uint32_t(m_order.size()); id < m_texts.size(); ++id)
                added.push_back(id);
            // The texts' keys order them as the comparison does, at a fraction of its cost; texts
            // without keys are compared.
            if (m_keyed) {
                SortByKeys(added);
                return Place(added, [this](uint32_t a, uint32_t b) { return CompareKeys(a, b); });
            }
            auto compare = [&](uint32_t a, uint32_t b) { return CompareFieldValues(field, m_texts[a], m_texts[b]); };
            std::sort(added.begin(), added.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
            return Place(added, compare);
        }

        // Whether the texts may all have keys (none was found without one).
        bool Keyable() const { return m_keyed || m_hooks != &GetMetadataHooks(); }
        // The texts without a key yet.
        size_t Unkeyed() const
        {
            return m_hooks == &GetMetadataHooks() ? m_texts.size() - (m_keyStart.size() - 1) : m_texts.size();
        }
        // The first word of the key of `id` (keyed), for a first comparison; above every word of a
        // key for the absent text, which sorts after every text.
        uint64_t FirstWord(uint32_t id) const { return m_firstWords[id]; }

        // Makes the keys of the texts not keyed yet. Returns: whether every text has one.
        bool KeyAll()
        {
            UseHooks();
            MakeKeys();
            return m_keyed;
        }

        // The comparison's answer from the keys: -1, 0 or 1; the absent text after every text.
        int CompareKeys(uint32_t a, uint32_t b) const
        {
            if (!m_texts[a] || !m_texts[b])
                return m_texts[a] == m_texts[b] ? 0 : (m_texts[a] ? -1 : 1);
            const size_t words = std::max(m_keyStart[a + 1] - m_keyStart[a], m_keyStart[b + 1] - m_keyStart[b]);
            for (size_t depth = 0; depth < words; ++depth) {
                const uint64_t x = KeyWord(a, depth);
                const uint64_t y = KeyWord(b, depth);
                if (x != y)
                    return x < y ? -1 : 1;
            }
            return 0;
        }

    private:
        // The keys and ranks follow the hooks' sort keys: other hooks (a test's) start them anew.
        void UseHooks()
        {
            CMetadataHooks* hooks = &GetMetadataHooks();
            if (hooks != m_hooks) {
                m_hooks = hooks;
                m_order.clear();
                m_keyStart.assign(1, 0);
                m_keyWords.clear();
                m_firstWords.clear();
                m_keyed = true;
            }
        }

        // Merges the ids `added`, in order by `compare`, into the ids ranked before, and ranks them
        // all.
        template <typename Compare>
        const LargeVector<uint32_t>& Place(LargeVector<uint32_t>& added, Compare compare)
        {
            if (m_order.empty()) {
                m_order.swap(added);
            } else {
                LargeVector<uint32_t> merged(m_texts.size());
                std::merge(m_order.begin(), m_order.end(), added.begin(), added.end(), merged.begin(),
                           [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
                m_order.swap(merged);
            }
            m_rank.resize(m_texts.size());
            uint32_t next = 0;
            for (size_t i = 0; i < m_order.size(); ++i) {
                if (i > 0 && compare(m_order[i - 1], m_order[i]) != 0)
                    ++next;
                m_rank[m_order[i]] = next;
            }
            return m_rank;
        }

        // The hooks' sort keys of the texts not keyed yet, as big-endian words (the last filled up
        // with zero bytes); the absent text has none. A text without a key leaves the texts to
        // the comparison for good.
        void MakeKeys()
        {
            // Room for many new keys at once, a generous bound each (most keys take a byte a unit):
            // grown step by step, the words would be copied and their memory taken afresh at every
            // step. A few keys added later fit in the room left, or the room doubles.
            if (m_keyed && m_keyStart.size() - 1 < m_texts.size()) {
                auto room = [](auto& items, size_t count) {
                    if (count > items.capacity())
                        items.reserve(std::max(count, 2 * items.capacity()));
                };
                size_t words = m_keyWords.size();
                for (size_t id = m_keyStart.size() - 1; id < m_texts.size(); ++id)
                    words += (2 * size_t(m_lengths[id]) + 16) / 8;
                room(m_keyWords, words);
                room(m_keyStart, m_texts.size() + 1);
                room(m_firstWords, m_texts.size());
            }
            std::string bytes;
            for (size_t id = m_keyStart.size() - 1; m_keyed && id < m_texts.size(); ++id) {
                if (m_texts[id]) {
                    if (!m_hooks->NaturalSortKey(m_texts[id], &bytes)) {
                        m_keyed = false;
                        break;
                    }
                    const size_t length = bytes.size();
                    bytes.append(7, '\0');  // the last word filled up
                    for (size_t at = 0; at < length; at += 8) {
                        uint64_t word;
                        std::memcpy(&word, bytes.data() + at, 8);
                        m_keyWords.push_back(BigEndianWord(word));
                    }
                }
                m_keyStart.push_back(m_keyWords.size());
                m_firstWords.push_back(m_texts[id] ? KeyWord(uint32_t(id), 0) : UINT64_MAX);
            }
        }

        // The eight bytes of `word` as they lie in memory, the first the most significant.
        static uint64_t BigEndianWord(uint64_t word)
        {
            if constexpr (std::endian::native == std::endian::little)
                return __builtin_bswap64(word);
            return word;
        }

        // Word `depth` of the key of `id`; 0 past its end.
        uint64_t KeyWord(uint32_t id, size_t depth) const
        {
            const size_t at = m_keyStart[id] + depth;
            return at < m_keyStart[id + 1] ? m_keyWords[at] : 0;
        }

        // Sorts `ids` by their keys a word at a time: all by their first words, then each run of
        // equal words by the next, so that most ids are placed by comparing one number.
        void SortByKeys(LargeVector<uint32_t>& ids) const
        {
            LargeVector<std::pair<uint64_t, uint32_t>> items(ids.size());
            // The absent text, after every text, is placed apart.
            size_t n = 0;
            bool absent = false;
            for (uint32_t id : ids) {
                if (m_texts[id])
                    items[n++] = {m_firstWords[id], id};
                else
                    absent = true;
            }
            items.resize(n);
            std::vector<std::pair<size_t, size_t>> runs{{0, n}};
            for (size_t depth = 0; !runs.empty(); ++depth) {
                std::vector<std::pair<size_t, size_t>> ties;
                for (const auto& [begin, end] : runs) {
                    std::sort(items.begin() + long(begin), items.begin() + long(end));
                    for (size_t i = begin; i < end;) {
                        size_t j = i + 1;
                        bool longer = m_keyStart[items[i].second + 1] - m_keyStart[items[i].second] > depth + 1;
                        for (; j < end && items[j].first == items[i].first; ++j)
                            longer =
                                longer || m_keyStart[items[j].second + 1] - m_keyStart[items[j].second] > depth + 1;
                        // Keys that end here with equal words are equal.
                        if (j - i > 1 && longer)
                            ties.emplace_back(i, j);
                        i = j;
                    }
                }
                for (const auto& [begin, end] : ties)
                    for (size_t i = begin; i < end; ++i)
                        items[i].first = KeyWord(items[i].second, depth + 1);
                runs.swap(ties);
            }
            for (size_t i = 0; i < n; ++i)
                ids[i] = items[i].second;
            ids.resize(n);
            if (absent)
                ids.push_back(0);
        }

        void Rehash(size_t capacity)
        {
            m_slots.assign(capacity, 0);
            for (uint32_t id = 1; id < m_texts.size(); ++id) {
                if (id + 16 < m_texts.size())
                    __builtin_prefetch(&m_slots[size_t(m_hashes[id + 16]) & (capacity - 1)]);
                size_t slot = size_t(m_hashes[id]) & (capacity - 1);
                while (m_slots[slot])
                    slot = (slot + 1) & (capacity - 1);
                m_slots[slot] = (m_hashes[id] & ~uint64_t(0xFFFFFFFF)) | id;
            }
        }

        LargeVector<const char16_t*> m_texts;  // by id
        LargeVector<uint32_t> m_lengths;       // by id: units
        LargeVector<uint64_t> m_hashes;        // by id
        LargeVector<uint64_t> m_slots;         // open addressing: the hash's upper half and an id; 0 free
        TextBlocks m_blocks{true};
        LargeVector<uint32_t> m_order;  // the ids ranked so far, in order
        LargeVector<uint32_t> m_rank;   // by id
        CMetadataHooks* m_hooks = nullptr;
        LargeVector<uint64_t> m_keyWords;    // the keys, one after another
        LargeVector<size_t> m_keyStart{0};   // by id, and one more: where its key begins
        LargeVector<uint64_t> m_firstWords;  // by id: FirstWord
        bool m_keyed = true;                 // every text has a key
    };

private:
    struct Fresh {
        const char16_t* units;  // a copy, null when absent
        size_t length;
        uint64_t hash;  // Dictionary::Hash
    };
    struct Slot {
        const CGUIEntryData* row;
        CEntry* entry;
    };
    // Sixteen bytes: a first sort of a long list makes one for every row and field it reads, in
    // fresh memory.
    static constexpr int kSeenBits = 31;
    struct Value {
        uint64_t stamp;             // the record's stamp when read; 0 unread
        uint64_t number : 33;       // the sort number (a signed one takes 33 bits), or for texts the dictionary id
        uint64_t seen : kSeenBits;  // Checked() when the stamp was last checked; 0 never
    };
    static_assert(sizeof(Value) == 16);

    // The count of store changes as a value keeps it when its stamp is checked: counted from a
    // base, from 1 up. Once the count outgrows the value's bits, every value is checked afresh and
    // the count starts again, so that a count kept long ago never passes for the current one.
    uint64_t Checked()
    {
        const uint64_t changes = CEntryData::GetAnyChangeCount();
        if (changes <= m_checkBase || changes - m_checkBase >= (uint64_t(1) << kSeenBits)) {
            for (auto& [id, field] : m_fields) {
                for (Value& value : field.slots)
                    value.seen = 0;
                for (auto& [slot, value] : field.sparse)
                    value.seen = 0;
            }
            m_checkBase = changes - 1;
        }
        return changes - m_checkBase;
    }
    // The rows of a field read for fewer than one in kSparse rows are kept aside.
    static constexpr size_t kSparse = 64;
    struct Field {
        ZeroedArray<Value> slots;                    // by slot, once many rows were read (zero: unread)
        std::unordered_map<uint32_t, Value> sparse;  // by slot, before that
        Dictionary dictionary;

        // The value of `slot`, which is held (Add made it); any thread.
        Value& At(uint32_t slot) { return slot < slots.size() ? slots[slot] : sparse.find(slot)->second; }
        // The value of `slot`, made unread when not held yet; one thread.
        Value& Add(uint32_t slot)
        {
            return slot < slots.size() ? slots[slot] : sparse.try_emplace(slot, Value{0, 0, 0}).first->second;
        }
    };

    LargeVector<Slot> m_slots;
    std::map<int, Field> m_fields;
    uint64_t m_checkBase = 0;  // Checked() counts from it
};

namespace {

// Whether the run of a sort was called off; checked between the steps of a sort.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Whether many songs of a library usually share a value of `field` (an artist's, an album's, a
// genre's), so that a sort by it goes on to its next key for most rows.
bool IsSharedByManySongs(int field)
{
    switch (field) {
    case kFieldLocation:
    case kFieldArtist:
    case kFieldAlbum:
    case kFieldGenre:
    case kFieldBPMRounded:
    case kFieldGrouping:
    case kFieldLabel:
    case kFieldComposer:
    case kFieldYear:
    case kFieldRating:
    case kFieldTrackNumber:
    case kFieldKey:
    case kFieldLabelColor:
        return true;
    default:
        return false;
    }
}

// Sorts the rows [first, last) by key[row] when the keys lie in a range not much wider than their
// count (the ranks of texts many rows share: an artist's, a genre's), by counting them into place;
// rows with equal keys keep their order. Returns: false, changing nothing, for a wider range.
bool CountingSort(const std::vector<uint64_t>& key, uint32_t* first, uint32_t* last, std::vector<uint32_t>& counts,
                  std::vector<uint32_t>& placed)
{
    const size_t length = size_t(last - first);
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (const uint32_t* row = first; row < last; ++row) {
        low = std::min(low, key[*row]);
        high = std::max(high, key[*row]);
    }
    if (high - low >= 2 * length)
        return false;
    counts.assign(size_t(high - low) + 1, 0);
    for (const uint32_t* row = first; row < last; ++row)
        ++counts[size_t(key[*row] - low)];
    uint32_t at = 0;
    for (uint32_t& count : counts)
        at += std::exchange(count, at);
    placed.resize(length);
    for (const uint32_t* row = first; row < last; ++row)
        placed[counts[size_t(key[*row] - low)]++] = *row;
    std::copy(placed.begin(), placed.end(), first);
    return true;
}

// Runs of at least this many rows sort by radix.
constexpr size_t kRadixRun = size_t(1) << 14;

// Sorts `items` by their keys (first), items with equal keys kept in their order, eleven bits of the
// keys at a time from the lowest (a radix sort): for long runs whose keys lie too far apart to be
// counted into place (dates), a few passes over the items instead of a comparison
// sort's many. `spare` is a buffer of its own.
void RadixSort(std::vector<std::pair<uint64_t, uint32_t>>& items, std::vector<std::pair<uint64_t, uint32_t>>& spare)
{
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (const auto& item : items) {
        low = std::min(low, item.first);
        high = std::max(high, item.first);
    }
    constexpr int kDigitBits = 11;
    constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;
    std::vector<uint32_t> counts(size_t(1) << kDigitBits);
    spare.resize(items.size());
    const int width = int(std::bit_width(high - low));
    for (int shift = 0; shift < width; shift += kDigitBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const auto& item : items)
            ++counts[((item.first - low) >> shift) & kDigitMask];
        uint32_t at = 0;
        for (uint32_t& count : counts)
            at += std::exchange(count, at);
        for (const auto& item : items)
            spare[counts[((item.first - low) >> shift) & kDigitMask]++] = item;
        items.swap(spare);
    }
}

// Sorts `order` (indices of the rows, none without a record) by the chain of keys through the
// sort-key cache (`slots`: each row's slot there, which holds its record); every key's order flipped when
// `reversed`, ties kept in their order. Stops early, leaving `order` unfinished, once `cancel` is set.
void OrderByCachedKeys(CRowSortCache& cache, const std::vector<int>& chain, bool reversed,
                       const std::vector<uint32_t>& slots, std::vector<uint32_t>& order,
                       const std::atomic<bool>* cancel)
{
    const size_t n = order.size();
    // Level by level: the rows by the sort field, then each run of equal rows by the next key, read
    // only for the rows of such runs. Rows equal in every key keep their order (their index decides
    // last), as one stable sort by the whole chain would leave them.
    std::vector<uint64_t> key(n);
    // A row of a run sorted by text keys: its key's first word, the row, and its text's id.
    struct TextItem {
        uint64_t word;
        uint32_t row;
        uint32_t id;
    };
    std::vector<TextItem> textItems;
    std::vector<std::pair<uint64_t, uint32_t>> items;
    std::vector<std::pair<uint64_t, uint32_t>> spare;
    std::vector<uint32_t> counts;
    std::vector<uint32_t> placed;
    std::vector<std::pair<size_t, size_t>> runs{{0, n}};
    std::vector<uint32_t> tied = order;
    // Over many rows, the leading keys most rows reach (each key many songs share and the key after
    // it) are read in one visit of each record, not one visit per key.
    if (n >= 1024) {
        size_t together = 1;
        while (together < chain.size() && IsSharedByManySongs(chain[together - 1]))
            ++together;
        if (together > 1)
            cache.Read(chain.data(), together, slots, order.data(), n, nullptr, cancel);
    }
    for (size_t level = 0; level < chain.size() && !runs.empty() && !Cancelled(cancel); ++level) {
        double direct = 0;  // comparisons of sorting each run by comparing texts
        for (const auto& [begin, end] : runs)
            direct += double(end - begin) * std::log2(double(end - begin));
        const int field = chain[level];
        std::vector<std::pair<size_t, size_t>> ties;
        const CRowSortCache::Order sorted =
            cache.Keys(field, reversed, slots, tied.data(), tied.size(), runs.size(), direct, key, cancel);
        if (Cancelled(cancel))
            return;
        if (sorted == CRowSortCache::Order::kTextKeys) {
            // Texts in short runs, sorted within each run by their keys: by the keys' first words,
            // then (for the few rows whose first words are equal) the whole keys. One id is one text.
            const auto* keyed = cache.KeyedTexts(field);
            // The first words are looked up for all rows before any run is sorted: lookups that do
            // not wait on each other overlap their cache misses.
            textItems.resize(tied.size());
            size_t at = 0;
            for (const auto& [begin, end] : runs)
                for (size_t i = begin; i < end; ++i, ++at) {
                    const auto id = uint32_t(key[order[i]]);
                    const uint64_t word = keyed->FirstWord(id);
                    textItems[at] = {reversed ? ~word : word, order[i], id};
                }
            auto whole = [&](const TextItem& x, const TextItem& y) {
                if (x.id == y.id)
                    return 0;
                const int result = keyed->CompareKeys(x.id, y.id);
                return reversed ? -result : result;
            };
            at = 0;
            for (const auto& [begin, end] : runs) {
                if (Cancelled(cancel))
                    return;
                TextItem* const first = textItems.data() + at;
                TextItem* const last = first + (end - begin);
                at += end - begin;
                std::sort(first, last, [](const TextItem& x, const TextItem& y) {
                    return x.word != y.word ? x.word < y.word : x.row < y.row;
                });
                for (TextItem* i = first; i < last;) {
                    TextItem* j = i + 1;
                    while (j < last && j->word == i->word)
                        ++j;
                    if (j - i > 1)
                        std::sort(i, j, [&](const TextItem& x, const TextItem& y) {
                            const int result = whole(x, y);
                            return result != 0 ? result < 0 : x.row < y.row;
                        });
                    i = j;
                }
                for (size_t i = begin; i < end; ++i)
                    order[i] = first[i - begin].row;
                AddTies(
                    begin, end,
                    [&](size_t x, size_t y) {
                        const TextItem& a = first[x - begin];
                        const TextItem& b = first[y - begin];
                        return a.word == b.word && whole(a, b) == 0;
                    },
                    ties);
            }
            CollectTied(order, ties, tied);
            runs.swap(ties);
            continue;
        }
        if (sorted == CRowSortCache::Order::kTexts) {
            // Texts in few short runs: compared within each run, not ranked among all texts. One id
            // is one text.
            const char16_t* const* texts = cache.Texts(field);
            auto compare = [&](uint32_t a, uint32_t b) {
                if (key[a] == key[b])
                    return 0;
                const int result = CompareFieldValues(field, texts[key[a]], texts[key[b]]);
                return reversed ? -result : result;
            };
            for (size_t r = 0; r < runs.size(); ++r) {
                const auto [begin, end] = runs[r];
                if (Cancelled(cancel))
                    return;
                // The texts of a run a few runs on are fetched while this one is sorted.
                if (r + 4 < runs.size() && runs[r + 4].second - runs[r + 4].first <= 64)
                    for (size_t i = runs[r + 4].first; i < runs[r + 4].second; ++i)
                        __builtin_prefetch(texts[key[order[i]]]);
                std::sort(order.begin() + long(begin), order.begin() + long(end), [&](uint32_t a, uint32_t b) {
                    const int result = compare(a, b);
                    return result != 0 ? result < 0 : a < b;
                });
                AddTies(
                    begin, end, [&](size_t x, size_t y) { return compare(order[x], order[y]) == 0; }, ties);
            }
            CollectTied(order, ties, tied);
            runs.swap(ties);
            continue;
        }
        for (const auto& [begin, end] : runs) {
            if (end - begin >= 1024 && CountingSort(key, order.data() + begin, order.data() + end, counts, placed)) {
                AddTies(
                    begin, end, [&](size_t x, size_t y) { return key[order[x]] == key[order[y]]; }, ties);
                continue;
            }
            items.resize(end - begin);
            for (size_t i = begin; i < end; ++i)
                items[i - begin] = {key[order[i]], order[i]};
            // The rows of a run lie in the order of their indices (rows that tie on every key before
            // keep that order), so that a sort that keeps the order of equal keys orders as one by
            // (key, index).
            if (end - begin >= kRadixRun)
                RadixSort(items, spare);
            else
                std::sort(items.begin(), items.end());
            for (size_t i = begin; i < end; ++i)
                order[i] = items[i - begin].second;
            AddTies(
                begin, end, [&](size_t x, size_t y) { return items[x - begin].first == items[y - begin].first; }, ties);
        }
        CollectTied(order, ties, tied);
        runs.swap(ties);
    }
}

// Sorts `order` by the chain of keys read from the records (`allEntries`: no record is null), for
// keys the sort-key cache does not hold.
void OrderByKeys(const std::vector<int>& chain, bool reversed, const std::vector<CEntry*>& entries, bool allEntries,
                 std::vector<uint32_t>& order)
{
    const int field = chain[0];
    SortKeys keys(chain, entries);
    keys.Load(0, order.data(), order.size());
    auto compare = [&](size_t level, uint32_t a, uint32_t b) {
        const int result = CompareFieldValues(keys.Field(level), keys.Get(level, a), keys.Get(level, b));
        return reversed ? -result : result;
    };
    // A stable sort keeps rows that compare equal in their order, and stays within bounds even
    // where a field's comparison is not a consistent order.
    if (allEntries && IsConsistentSortField(field)) {
        // Level by level: the rows by the sort field, then each run of equal rows by the next
        // key, read only for the rows of such runs. With every key a consistent order this is
        // the order of one stable sort by the whole chain. A text key with many rows per run is
        // ranked first (each distinct text compared once among the distinct texts), and its runs
        // sorted by rank.
        std::vector<uint32_t> rank(order.size());
        std::vector<std::pair<size_t, size_t>> runs{{0, order.size()}};
        std::vector<uint32_t> tied = order;
        for (size_t level = 0;; ++level) {
            double direct = 0;  // comparisons of sorting each run by comparing texts
            for (const auto& [begin, end] : runs)
                direct += double(end - begin) * std::log2(double(end - begin));
            bool ranked = false;
            if (keys.IsText(level) && direct > 4.0 * double(tied.size())) {
                keys.Load(level, tied.data(), tied.size());
                ranked = RankTexts(keys, level, tied.data(), tied.size(), direct, rank);
            } else if (level > 0) {
                keys.Load(level, tied.data(), tied.size());
            }
            auto less = [&](uint32_t a, uint32_t b) {
                if (ranked)
                    return reversed ? rank[a] > rank[b] : rank[a] < rank[b];
                return compare(level, a, b) < 0;
            };
            for (const auto& [begin, end] : runs)
                StableSortRun(order.data() + begin, order.data() + end, less);
            std::vector<std::pair<size_t, size_t>> ties;
            for (const auto& [begin, end] : runs)
                AddTies(
                    begin, end,
                    [&](size_t x, size_t y) {
                        return ranked ? rank[order[x]] == rank[order[y]] : compare(level, order[x], order[y]) == 0;
                    },
                    ties);
            if (ties.empty() || level + 1 >= keys.Size())
                break;
            CollectTied(order, ties, tied);
            runs.swap(ties);
        }
    } else {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if (!entries[a] || !entries[b])
                return false;
            int result = 0;
            for (size_t level = 0; level < keys.Size() && result == 0; ++level)
                result = compare(level, a, b);
            return result < 0;
        });
    }
}

}  // namespace

namespace {

// Every live table, so that the header cursor follows the table under the mouse.
std::mutex g_tablesLock;
std::vector<CGUIEntryDataTable*> g_tables;

const int kTableMessages[] = {
    kEditBoxReturn,
    kEditBoxEscape,
    kCloseMenu,
    kPopupLibraryEditConfirmationYes,
    kPopupLibraryEditConfirmationNo,
    kLibraryFontSizeChanged,
    kLibraryAlbumArtSizeChanged,
    kDeletingEntryDataTableColumn,
    kUpdateGUIEntryDataTableColumns,
    kUpdateEntryDataColumnsToColumnHeader,
    kUpdateSongContainerRowHeights,
    kScrollToBottomOfWindow,
};

constexpr uint16_t kKeyTab = 48;
constexpr uint16_t kKeyHome = 115;
constexpr uint16_t kKeyEnd = 119;
constexpr uint16_t kKeyPageUp = 116;
constexpr uint16_t kKeyPageDown = 121;
constexpr uint16_t kKeyLeft = 123;
constexpr uint16_t kKeyRight = 124;
constexpr uint16_t kKeyDown = 125;
constexpr uint16_t kKeyUp = 126;
constexpr uint16_t kKeySelectAll = 260;
constexpr uint16_t kKeyEdit = 263;
constexpr uint32_t kSecondaryClick = 0x80;

bool Has(uint32_t modifiers, uint32_t bit) { return (modifiers & bit) != 0; }

// Editing is refused only when a receiver answers that the library is protected.
bool QueryDeleteMode()
{
    uint8_t answer = 0;
    const bool answered = SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer), nullptr);
    return !answered || answer != 0;
}

bool IsConfirmationPoppedUp()
{
    uint8_t answer = 0;
    SendAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&answer), nullptr);
    return answer != 0;
}

}  // namespace

bool CGUIEntryDataTable::IsEditableField(int field)
{
    switch (field) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 15:
    case 16:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 41:
    case 46:
    case 47:
    case 49:
    case 51:
        return true;
    default:
        return false;
    }
}

CGUIEntryDataTable::CGUIEntryDataTable(CEntryDataTable* model) : m_model(model), m_rowHeight(LibraryRowHeight())
{
    m_rows.reserve(100);
    m_displayRows.reserve(100);
    m_header = std::make_unique<CGUIColumnHeader>(this, model);
    const int L = LibraryRowHeight();
    m_tile.tile = m_tile.iconStrip = m_tile.art = m_tile.textA = m_tile.textB = CBigRect(0, 0, 100, L);
    {
        std::lock_guard<std::mutex> lock(g_tablesLock);
        g_tables.push_back(this);
    }
    for (int id : kTableMessages)
        RegisterForAppMessage(id, this);
    InvalidateLayout();
}

CGUIEntryDataTable::~CGUIEntryDataTable()
{
    CancelBackgroundSort();
    if (m_resizeCursorShown)
        GetLibraryScreenHooks().SetResizeHover(this, false);
    EndEdit(false, true);
    for (int id : kTableMessages)
        UnregisterFromAppMessage(id, this);
    if (!m_selection.empty())
        DeselectAll();
    m_header.reset();
    m_displayRows.clear();
    std::vector<CGUIEntryData*> rows;
    rows.swap(m_rows);
    for (CGUIEntryData* row : rows) {
        if (row->IsCollapsed())
            row->DeleteChildren();
        delete row;
    }
    std::lock_guard<std::mutex> lock(g_tablesLock);
    g_tables.erase(std::remove(g_tables.begin(), g_tables.end(), this), g_tables.end());
}

// ---- Rows

bool CGUIEntryDataTable::AddRow(CGUIEntryData* row)
{
    if (!row)
        return false;
    row->SetHeight(m_rowHeight);
    if (!row->GetOwnerTable())
        row->SetOwnerTable(this);
    m_rows.push_back(row);
    RequestSort();
    InvalidateScrollRange();
    InvalidateColumnFit();
    return true;
}

bool CGUIEntryDataTable::InsertRow(CGUIEntryData* row, CGUIEntryData* after)
{
    if (!row || (row->GetEntry() && ContainsEntry(row->GetEntry())))
        return false;
    row->SetHeight(m_rowHeight);
    auto at = after ? std::find(m_rows.begin(), m_rows.end(), after) : m_rows.end();
    m_rows.insert(at == m_rows.end() ? m_rows.begin() : at + 1, row);
    RequestSort();
    InvalidateScrollRange();
    InvalidateColumnFit();
    return true;
}

bool CGUIEntryDataTable::RemoveRow(CGUIEntryData* row)
{
    auto it = std::find(m_rows.begin(), m_rows.end(), row);
    if (!row || it == m_rows.end())
        return false;
    // The row's record must outlive the sort that reads it.
    if (m_backgroundSort) {
        CancelBackgroundSort();
        it = std::find(m_rows.begin(), m_rows.end(), row);
    }
    m_rows.erase(it);
    auto sel = std::find(m_selection.begin(), m_selection.end(), row);
    if (sel != m_selection.end()) {
        m_selection.erase(sel);
        row->SetSelected(false);
    }
    // The display list never keeps a pointer to a row that left the table.
    m_displayRows.erase(std::remove(m_displayRows.begin(), m_displayRows.end(), row), m_displayRows.end());
    if (m_editRow == row) {
        m_editRow = nullptr;
        EndEdit(false, false);
    }
    RequestSort();
    InvalidateScrollRange();
    return true;
}

bool CGUIEntryDataTable::ContainsEntry(CEntry* entry) { return FindRowForEntry(entry) != nullptr; }

CGUIEntryData* CGUIEntryDataTable::FindRowForEntry(CEntry* entry)
{
    if (!entry)
        return nullptr;
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        if ((*it)->GetEntry() == entry)
            return *it;
    return nullptr;
}

int CGUIEntryDataTable::IndexOfDisplayRow(CGUIEntryData* row) const
{
    auto it = std::find(m_displayRows.begin(), m_displayRows.end(), row);
    return it == m_displayRows.end() ? -1 : int(it - m_displayRows.begin());
}

void CGUIEntryDataTable::ApplyRowOrder()
{
    if (m_model)
        m_model->Lock();
    m_displayRows = m_rows;
    if (m_model)
        m_model->Unlock();
    SetDirty(true);
}

void CGUIEntryDataTable::SortRows()
{
    if (!m_model)
        return;
    // The anchor (the current row) and the cursor stay on their rows in the new order.
    CGUIEntryData* const anchorRow = GetDisplayRow(m_anchorIndex);
    CGUIEntryData* const cursorRow = GetDisplayRow(m_cursorIndex);
    OrderRows();
    if (!anchorRow && !cursorRow)
        return;
    for (int i = 0, n = int(m_displayRows.size()); i < n; ++i) {
        if (m_displayRows[size_t(i)] == anchorRow)
            m_anchorIndex = i;
        if (m_displayRows[size_t(i)] == cursorRow)
            m_cursorIndex = i;
    }
}

void CGUIEntryDataTable::OrderRows()
{
    // A sort asked for now replaces one running on the worker.
    CancelBackgroundSort();
    m_sortQueued = false;
    const int field = m_model->GetSortColumn();
    const bool reversed = m_model->IsSortReversed();
    if (field > 0 && field <= kMaxEntryField && !m_rows.empty()) {
        const std::vector<int> chain = SortChain(field);
        std::vector<CEntry*> entries(m_rows.size());
        bool allEntries = true;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            entries[i] = m_rows[i] ? m_rows[i]->GetEntry() : nullptr;
            allEntries = allEntries && entries[i];
        }
        std::vector<uint32_t> order(m_rows.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (allEntries && IsCachedChain(chain)) {
            const std::vector<uint32_t> slots = SortSlots(entries);
            OrderByCachedKeys(*m_sortCache, chain, reversed, slots, order, nullptr);
        } else {
            OrderByKeys(chain, reversed, entries, allEntries, order);
        }
        ApplySortedOrder(order);
        return;
    }
    ApplyRowOrder();
    m_needRowOrder = false;
}

std::vector<int> CGUIEntryDataTable::SortChain(int field)
{
    std::vector<int> chain{field};
    for (int key = FirstSortTieBreakField(field); key && chain.size() < 8; key = NextSortTieBreakField(key, field))
        chain.push_back(key);
    return chain;
}

bool CGUIEntryDataTable::IsCachedChain(const std::vector<int>& chain)
{
    return std::all_of(chain.begin(), chain.end(), [](int key) { return GetFieldOrder(key) != FieldOrder::kOther; });
}

std::vector<uint32_t> CGUIEntryDataTable::SortSlots(const std::vector<CEntry*>& entries)
{
    if (!m_sortCache)
        m_sortCache = std::make_unique<CRowSortCache>();
    const size_t n = m_rows.size();
    m_sortCache->Trim(n);
    std::vector<uint32_t> slots(n);
    for (size_t i = 0; i < n; ++i)
        slots[i] = m_sortCache->SlotOf(m_rows[i], entries[i]);
    return slots;
}

void CGUIEntryDataTable::ApplySortedOrder(const std::vector<uint32_t>& order)
{
    std::vector<CGUIEntryData*> sorted(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        sorted[i] = m_rows[order[i]];
    ShowReordered(sorted, order);
}

void CGUIEntryDataTable::ShowReordered(std::vector<CGUIEntryData*>& sorted, const std::vector<uint32_t>& order)
{
    m_rows.swap(sorted);
    const Reorder reorder{sorted, order};
    m_reorder = &reorder;
    ApplyRowOrder();
    m_reorder = nullptr;
    m_needRowOrder = false;
}

// ---- Sorting on a worker

// One sort run on a worker: the rows as they were when it began, their records (kept alive by the
// rows, which the table does not delete while it runs) and their slots in the sort-key cache, which
// the worker holds alone until the table takes it back.
struct CGUIEntryDataTable::BackgroundSort {
    int field = 0;
    bool reversed = false;
    std::vector<int> chain;
    std::vector<CGUIEntryData*> rows;
    std::vector<CEntry*> entries;
    std::vector<uint32_t> slots;
    std::vector<uint32_t> order;
    std::vector<CGUIEntryData*> sorted;
    bool missingEntries = false;
    std::unique_ptr<CRowSortCache> cache;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread worker;

    ~BackgroundSort()
    {
        if (worker.joinable())
            worker.join();
    }
};

bool CGUIEntryDataTable::StartBackgroundSort()
{
    if (!m_model)
        return false;
    const int field = m_model->GetSortColumn();
    const bool reversed = m_model->IsSortReversed();
    if (m_backgroundSort) {
        // The rows are sorted again once the running sort ends; a sort by another key or direction
        // ends the running one first, so that the latest request is the order shown.
        if (m_backgroundSort->field != field || m_backgroundSort->reversed != reversed)
            m_backgroundSort->cancel.store(true);
        m_sortQueued = true;
        return false;
    }
    m_sortQueued = false;
    if (field <= 0 || field > kMaxEntryField || m_rows.empty()) {
        SortRows();
        return true;
    }
    std::vector<int> chain = SortChain(field);
    if (!IsCachedChain(chain)) {
        // Keys read straight from the records are read only while the table waits.
        SortRows();
        return true;
    }
    auto job = std::make_unique<BackgroundSort>();
    job->field = field;
    job->reversed = reversed;
    job->chain = std::move(chain);
    job->rows.swap(m_spareRows);
    job->rows.assign(m_rows.begin(), m_rows.end());
    if (!m_sortCache)
        m_sortCache = std::make_unique<CRowSortCache>();
    job->cache = std::move(m_sortCache);
    // The worker reads the rows' records and slots: the rows are not deleted, nor their records
    // changed, while it runs (CancelBackgroundSort first), and the slots are the cache's, which the
    // worker holds.
    BackgroundSort* run = job.get();
    run->worker = std::thread([run] {
        const size_t n = run->rows.size();
        run->entries.resize(n);
        run->slots.resize(n);
        run->cache->Trim(n);
        // Each row is visited once for its record and its slot.
        bool allEntries = true;
        for (size_t i = 0; i < n; ++i) {
            CGUIEntryData* row = run->rows[i];
            run->entries[i] = row ? row->GetEntry() : nullptr;
            if (run->entries[i])
                run->slots[i] = run->cache->SlotOf(row, run->entries[i]);
            else
                allEntries = false;
        }
        if (allEntries) {
            run->order.resize(n);
            for (uint32_t i = 0; i < n; ++i)
                run->order[i] = i;
            OrderByCachedKeys(*run->cache, run->chain, run->reversed, run->slots, run->order, &run->cancel);
            // The rows in their new order, ready to be shown.
            run->sorted.resize(n);
            for (size_t i = 0; i < n && !Cancelled(&run->cancel); ++i)
                run->sorted[i] = run->rows[run->order[i]];
        } else {
            run->missingEntries = true;
        }
        // What the table does not take back is freed here, not on the GUI thread.
        std::vector<CEntry*>().swap(run->entries);
        std::vector<uint32_t>().swap(run->slots);
        run->done.store(true, std::memory_order_release);
    });
    m_backgroundSort = std::move(job);
    return false;
}

namespace {
constexpr int kSortBufferNice = 19;
}  // namespace

struct CGUIEntryDataTable::BufferMaker {
    SortBuffers buffers;
    std::atomic<bool> done{false};
    std::thread worker;

    ~BufferMaker()
    {
        if (worker.joinable())
            worker.join();
    }
};

void CGUIEntryDataTable::PrepareSortBuffers()
{
    if (m_bufferMaker) {
        if (!m_bufferMaker->done.load(std::memory_order_acquire))
            return;
        m_bufferMaker->worker.join();
        TakeSortBuffers(m_bufferMaker->buffers);
        m_bufferMaker.reset();
        return;
    }
    // While a sort runs, the spare buffer is its copy of the rows.
    if (m_backgroundSort || !SortsInBackground() || !WantsSortBuffers())
        return;
    // With room for the rows a library grows by before its next sort.
    const size_t length = m_rows.size() + m_rows.size() / 8;
    m_bufferMaker = std::make_unique<BufferMaker>();
    BufferMaker* make = m_bufferMaker.get();
    make->worker = std::thread([make, length] {
        // Work done ahead of need: on a busy core the GUI thread (a key typed, a redraw) goes first.
        LowerThisThreadPriority(kSortBufferNice);
        SortBuffers& b = make->buffers;
        // Filled once, so that every page is written here, then emptied (the pages stay).
        b.rows.resize(length);
        b.moreRows.resize(length);
        b.slots.resize(length);
        b.moreSlots.resize(length);
        b.rows.clear();
        b.moreRows.clear();
        b.slots.clear();
        b.moreSlots.clear();
        make->done.store(true, std::memory_order_release);
    });
}

void CGUIEntryDataTable::TakeSortBuffers(SortBuffers& buffers)
{
    if (buffers.rows.capacity() > m_spareRows.capacity())
        m_spareRows.swap(buffers.rows);
}

bool CGUIEntryDataTable::PollBackgroundSort()
{
    PrepareSortBuffers();
    if (!m_backgroundSort) {
        if (m_sortQueued)
            return StartBackgroundSort();
        return false;
    }
    if (!m_backgroundSort->done.load(std::memory_order_acquire))
        return false;
    std::unique_ptr<BackgroundSort> job = std::move(m_backgroundSort);
    job->worker.join();
    m_sortCache = std::move(job->cache);
    bool applied = false;
    m_spareRows.swap(job->rows);
    if (job->missingEntries) {
        // Rows without a record sort through their rows, while the table waits.
        m_sortQueued = false;
        SortRows();
        return true;
    }
    // The order applies when it is the one asked for and the rows it sorted are still the rows, in
    // their order; rows added since follow them, until the next sort places them.
    if (!job->cancel.load() && m_model && m_model->GetSortColumn() == job->field &&
        m_model->IsSortReversed() == job->reversed && m_rows.size() >= m_spareRows.size() &&
        std::equal(m_spareRows.begin(), m_spareRows.end(), m_rows.begin())) {
        job->sorted.insert(job->sorted.end(), m_rows.begin() + long(m_spareRows.size()), m_rows.end());
        ShowReordered(job->sorted, job->order);
        applied = true;
    } else {
        m_sortQueued = true;
    }
    if (m_sortQueued)
        applied = StartBackgroundSort() || applied;
    return applied;
}

void CGUIEntryDataTable::CancelBackgroundSort()
{
    if (!m_backgroundSort)
        return;
    m_backgroundSort->cancel.store(true);
    if (m_backgroundSort->worker.joinable())
        m_backgroundSort->worker.join();
    m_sortCache = std::move(m_backgroundSort->cache);
    m_spareRows.swap(m_backgroundSort->rows);
    m_backgroundSort.reset();
    m_sortQueued = true;
}

bool CGUIEntryDataTable::IsBackgroundSortPending() const { return m_backgroundSort != nullptr || m_sortQueued; }

// ---- Columns

EntryTableColumns CGUIEntryDataTable::CopyColumns()
{
    EntryTableColumns out;
    if (!m_model)
        return out;
    CContainerList* list = m_model->GetColumns();
    list->Lock();
    out.reserve(size_t(list->GetCount()));
    for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
        auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
        out.push_back({column->GetId(), column->GetWidth(), column->IsOptional()});
    }
    list->Unlock();
    return out;
}

void CGUIEntryDataTable::RebuildColumns()
{
    SetTextStyle(10);
    m_header->SyncWithModel();
    SpreadColumnWidths();
    SyncMenuTicks();
    SetDirty(true);
    m_sortAfterRebuild = true;
}

void CGUIEntryDataTable::HeaderOrderToModel()
{
    if (!m_model)
        return;
    // The header's order for the columns it shows; a column the model gained since the header last
    // synchronised keeps its place at the end instead of being dropped.
    std::vector<CEntryDataColumn*> model;
    CContainerList* columns = m_model->GetColumns();
    columns->Lock();
    for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext())
        model.push_back(static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem()));
    columns->Unlock();
    CContainerList order;
    for (CGUIEntryDataColumn* cell = m_header->FirstCell(); cell; cell = m_header->NextCell(cell))
        if (cell->GetColumn() && std::find(model.begin(), model.end(), cell->GetColumn()) != model.end())
            order.AddTail(cell->GetColumn());
    for (CEntryDataColumn* column : model)
        if (!order.Find(column))
            order.AddTail(column);
    m_model->SetColumns(&order);
    InvalidateScrollRange();
}

CContainerList* CGUIEntryDataTable::GetColumnSnapshot() { return m_model ? m_model->GetSavedColumns() : nullptr; }

CGUIEntryData* CGUIEntryDataTable::NextSelected(CGUIEntryData* row) const
{
    auto it = std::find(m_selection.begin(), m_selection.end(), row);
    return it == m_selection.end() || it + 1 == m_selection.end() ? nullptr : *(it + 1);
}

void CGUIEntryDataTable::SaveColumnSnapshot()
{
    if (m_model)
        m_model->SaveColumnSnapshot();
}

CGUIPopupMenu* CGUIEntryDataTable::GetColumnsMenu() { return m_header->GetMenu(); }

int CGUIEntryDataTable::FieldIdFromName(const char16_t* name)
{
    if (!name)
        return 0;
    const std::u16string_view text(name);
    for (int id = 1; id <= kMaxEntryField; ++id)
        if (const char16_t* n = GetEntryFieldName(id); n && text == n)
            return id;
    return 0;
}

void CGUIEntryDataTable::SyncMenuTicks()
{
    CGUIPopupMenu* menu = GetColumnsMenu();
    if (!menu || !m_model)
        return;
    const int count = menu->GetItemCount();
    for (int i = 0; i < count; ++i) {
        std::u16string text;
        bool ticked = false;
        if (!menu->GetItem(i, &text, &ticked))
            continue;
        const int field = FieldIdFromName(text.c_str());
        if (field)
            menu->SetItemTicked(text.c_str(), m_model->HasColumn(field));
    }
    if (IsTileMode(m_viewMode))
        InvalidateLayout();
}

void CGUIEntryDataTable::MarkMenuColumns()
{
    CGUIPopupMenu* menu = GetColumnsMenu();
    if (!menu || !m_model)
        return;
    for (int i = 0, n = menu->GetItemCount(); i < n; ++i) {
        std::u16string text;
        bool ticked = false;
        if (menu->GetItem(i, &text, &ticked))
            if (const int field = FieldIdFromName(text.c_str()))
                m_model->SetColumnOptional(field, true);
    }
}

void CGUIEntryDataTable::ApplyColumnsMenu()
{
    CGUIPopupMenu* menu = GetColumnsMenu();
    if (!menu || !m_model)
        return;
    for (int i = 0, n = menu->GetItemCount(); i < n; ++i) {
        std::u16string text;
        bool ticked = false;
        if (!menu->GetItem(i, &text, &ticked))
            continue;
        const int field = FieldIdFromName(text.c_str());
        if (!field)
            continue;
        if (field == kColumnArt) {
            if (ticked != m_artColumnShown && m_relayoutOnArt)
                InvalidateLayout();
            m_artColumnShown = ticked;
        }
        const bool has = m_model->HasColumn(field);
        if (ticked && !has)
            m_model->AddColumn(field);
        else if (!ticked && has)
            m_model->RemoveColumn(field);
        m_model->SetColumnOptional(field, true);
    }
    InvalidateColumnFit();
    InvalidateScrollRange();
    if (IsTileMode(m_viewMode))
        InvalidateLayout();
    OnColumnsApplied();
}

void CGUIEntryDataTable::ApplyMenuNow()
{
    ApplyColumnsMenu();
    m_needMenuApply = false;
}

void CGUIEntryDataTable::FitColumnWidths()
{
    if (!m_model)
        return;
    SetTextStyle(10);
    const int S = ArtSize();
    // The widest cell text of each column, measured outside the column list's lock (the rows cache
    // their widths per record and field).
    EntryTableColumns columns = CopyColumns();
    std::vector<int> widest(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) {
        const int id = columns[c].id;
        if (id == kColumnArt || id == kColumnStatusIcons || id == kColumnPlayedDot)
            continue;
        int w = 0;
        for (CGUIEntryData* row : m_rows) {
            if (m_fontChanged)
                row->InvalidateCellWidth(id);
            w = std::max(w, row->GetCellTextWidth(id) + 18);
        }
        widest[c] = m_rows.empty() ? 0 : w;
    }
    CContainerList* list = m_model->GetColumns();
    list->Lock();
    for (size_t c = 0; c < columns.size(); ++c) {
        CEntryDataColumn* column = m_model->GetColumn(columns[c].id);
        if (!column)
            continue;
        const int id = columns[c].id;
        if (id == kColumnArt) {
            column->SetMinWidth(S);
            column->SetFitWidth(S);
            column->SetWidth(S, false);
        } else if (id == kColumnStatusIcons || id == kColumnPlayedDot) {
            column->SetFitWidth(column->GetMinWidth());
            if (!column->IsWidthSet())
                column->SetWidth(column->GetMinWidth(), false);
        } else if (widest[c] > 0) {
            column->SetFitWidth(widest[c]);
            if (!column->IsWidthSet())
                column->SetWidth(widest[c], false);
        }
        m_columnNeeds[id] = widest[c] > 0 ? widest[c] : column->GetMinWidth();
    }
    list->Unlock();
    m_fontChanged = false;
    SpreadColumnWidths();
}

namespace {

// Text columns that share out the width the view has to spare.
bool IsSpreadingColumn(int id)
{
    switch (id) {
    case kFieldLocation:
    case kFieldFileName:
    case kFieldTitle:
    case kFieldArtist:
    case kFieldAlbum:
    case kFieldGenre:
    case kFieldComment:
    case kFieldGrouping:
    case kFieldRemixer:
    case kFieldLabel:
    case kFieldComposer:
        return true;
    default:
        return false;
    }
}

}  // namespace

void CGUIEntryDataTable::SpreadColumnWidths()
{
    if (!m_model || !m_header)
        return;
    if (IsListLikeMode(m_viewMode)) {
        CContainerList* list = m_model->GetColumns();
        list->Lock();
        // The columns take what their texts need; the rest of the view's width goes to the text
        // columns the user has not sized, in proportion to their needs, so the list fills the view.
        std::vector<CEntryDataColumn*> spreading;
        std::vector<int> needs;
        int total = 1;  // the header's right edge
        int weights = 0;
        for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
            auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
            if (!column->IsWidthSet() && IsSpreadingColumn(column->GetId())) {
                // Before the rows were measured a column needs its title's width.
                const auto known = m_columnNeeds.find(column->GetId());
                const int need = std::max(column->GetMinWidth(), known != m_columnNeeds.end() ? known->second : 0);
                spreading.push_back(column);
                needs.push_back(need);
                total += need;
                weights += need;
            } else {
                total += column->GetWidth();
            }
        }
        int extra = std::max(0, m_view.Width() - total);
        for (size_t i = 0; i < spreading.size(); ++i) {
            const int share = i + 1 == spreading.size() ? extra : int(int64_t(extra) * needs[i] / std::max(1, weights));
            weights -= needs[i];
            extra -= share;
            spreading[i]->SetFitWidth(needs[i] + share);
            spreading[i]->SetWidth(needs[i] + share, false);
        }
        list->Unlock();
    }
    m_header->LayoutCells();
}

// ---- Geometry

int CGUIEntryDataTable::GetHeaderHeight() const { return m_header ? m_header->GetHeaderHeight() : 0; }

int CGUIEntryDataTable::ArtSize() const { return LibraryArtSize(m_viewMode); }

float CGUIEntryDataTable::GetScrollStep() { return float(m_viewMode == 0 ? m_rowHeight * 2 : m_rowHeight); }

int CGUIEntryDataTable::GetContentHeight()
{
    const int count = int(m_displayRows.size());
    if (m_tilesPerRow < 2)
        return GetHeaderHeight() + m_rowHeight * count;
    const int lines = count / m_tilesPerRow + (count % m_tilesPerRow ? 1 : 0);
    return GetHeaderHeight() + m_rowHeight * lines;
}

int CGUIEntryDataTable::GetContentWidth()
{
    if (IsTileMode(m_viewMode))
        return m_view.Width();
    return m_header ? m_header->GetTotalWidth() : 0;
}

void CGUIEntryDataTable::UpdateScrollRange()
{
    SetTextStyle(10);
    if (m_model)
        m_model->Lock();
    const int width = std::max(GetContentWidth(), m_view.Width());
    const int height = std::max(GetContentHeight(), m_view.Height());
    if (m_model)
        m_model->Unlock();
    SetSize(width, height);
    UpdateScrollBars();
    SetDirty(true);
}

void CGUIEntryDataTable::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    if (m_header)
        m_header->PlaceAt(m_bounds.left, m_view.top, m_view.Width());
    if (IsListLikeMode(m_viewMode))
        m_tileWidth = std::max(1, m_bounds.Width());
    PlaceEditBox();
}

void CGUIEntryDataTable::SetBoundsAndTileWidth(int32_t x, int32_t y, int32_t width, int32_t height)
{
    CGUIElement::SetBounds(x, y, width, height);
    if (IsListLikeMode(m_viewMode))
        m_tileWidth = std::max(1, m_bounds.Width());
}

void CGUIEntryDataTable::SetViewRect(const CBigRect& rect)
{
    const bool widthChanged = rect.Width() != m_view.Width();
    CGUIScrolledWindow::SetViewRect(rect);
    if (widthChanged)
        SpreadColumnWidths();
    if (m_header)
        m_header->PlaceAt(m_bounds.left, rect.top, rect.Width());
    UpdateScrollRange();
    m_needLayout = true;
    ProcessPending();
}

void CGUIEntryDataTable::PlaceHeader()
{
    // The header stays at the top of the view and moves sideways with the content, however the
    // content was scrolled.
    const CBigRect b = m_header->GetBounds();
    if (b.left != m_bounds.left || b.top != m_view.top || b.Width() < m_view.Width())
        m_header->PlaceAt(m_bounds.left, m_view.top, m_view.Width());
}

void CGUIEntryDataTable::MoveTo(int32_t x, int32_t y)
{
    CGUIScrolledWindow::MoveTo(x, y);
    if (m_header)
        PlaceHeader();
    PlaceEditBox();
}

bool CGUIEntryDataTable::HitTest(const GUIPoint* point) { return point && m_view.EnclosesPoint(*point); }

void CGUIEntryDataTable::Relayout()
{
    if (m_model)
        m_model->Lock();
    const int L = LibraryRowHeight();
    const int S = ArtSize();
    m_tilesPerRow = 1;
    m_tileWidth = std::max(1, int(m_bounds.Width()));
    m_header->SetDisplayMode(m_viewMode);
    if (m_viewMode == 0 || m_viewMode == 4) {
        m_rowHeight = m_viewMode == 0 ? L : S;
        m_tile.tile = CBigRect(0, 0, m_tileWidth, m_rowHeight);
    } else if (m_viewMode == 1) {
        // The list mode: one tile per line, as tall as the title and artist lines (at least one line).
        m_rowHeight = std::max(2 * L, L);
        m_tileWidth = std::max(1, GetContentWidth());
        m_tile.tile = CBigRect(0, 0, m_tileWidth, m_rowHeight);
        m_tile.iconStrip = CBigRect(0, 0, 0, m_rowHeight);
        m_tile.art = CBigRect(0, 0, 0, 0);
        m_tile.textA = CBigRect(4, 0, m_tileWidth, 2 * L);
        m_tile.textB = CBigRect(4, 2 * L, m_tileWidth, m_rowHeight);
    } else {
        const EntryTableColumns columns = CopyColumns();
        int H = 0, T = 0, X = 0, lines = 0;
        for (const EntryTableColumn& c : columns) {
            if (!c.optional)
                H += L;
            else if (c.id == kFieldTitle || c.id == kFieldArtist) {
                T += L;
                X += L;
            } else {
                ++lines;
                X += L;
            }
        }
        const int W = GetContentWidth();
        if (m_viewMode == 2) {
            const int q = W / std::max(1, S + 16 + 9 * L);
            m_tilesPerRow = q >= 2 ? q : 1;
            m_tileWidth = std::max(1, W / m_tilesPerRow);
            m_rowHeight = std::max({T + lines * L, H, S});
            m_tile.tile = CBigRect(0, 0, m_tileWidth, m_rowHeight);
            m_tile.iconStrip = CBigRect(0, 0, 16, H);
            m_tile.art = CBigRect(16, m_rowHeight / 2 - S / 2, S + 16, m_rowHeight / 2 + S / 2);
            m_tile.textA = CBigRect(S + 16, 0, m_tileWidth, T);
            m_tile.textB = CBigRect(S + 16, T, m_tileWidth, m_rowHeight);
        } else {
            const int B = std::max(6 * L + 40, S + 32);
            const int q = W / B;
            m_tilesPerRow = q >= 2 ? q : 1;
            m_tileWidth = std::max(1, B + std::max(0, (W - B * m_tilesPerRow) / m_tilesPerRow));
            m_rowHeight = S + X + 4;
            m_tile.tile = CBigRect(0, 0, m_tileWidth, m_rowHeight);
            m_tile.iconStrip = CBigRect(0, 0, 16, H);
            m_tile.art = CBigRect(m_tileWidth / 2 - S / 2, 0, S / 2 + m_tileWidth / 2, std::max(H, S));
            m_tile.textA = CBigRect(4, m_tile.art.bottom, m_tileWidth - 4, m_tile.art.bottom + T);
            m_tile.textB = CBigRect(4, m_tile.textA.bottom, m_tileWidth - 4, m_rowHeight - 4);
        }
    }
    m_tile.columnsPerLine = 1;
    for (CGUIEntryData* row : m_rows)
        row->SetHeight(m_rowHeight);
    if (m_model)
        m_model->Unlock();
    InvalidateScrollRange();
}

void CGUIEntryDataTable::SetViewMode(int mode)
{
    EndEdit(false, true);
    m_viewMode = mode;
    InvalidateScrollRange();
    InvalidateLayout();
}

bool CGUIEntryDataTable::GetRowRect(int index, CBigRect* out)
{
    index = std::max(index, -1);
    const int tiles = std::max(1, m_tilesPerRow);
    // Floor division keeps index -1 on the band above the first row.
    const int line = index < 0 ? -1 : index / tiles;
    const int column = index < 0 ? 0 : index % tiles;
    const int top = m_bounds.top + GetHeaderHeight() + line * m_rowHeight;
    const int left = m_bounds.left + column * m_tileWidth;
    *out = CBigRect(left, top, left + m_tileWidth, top + m_rowHeight);
    return true;
}

int CGUIEntryDataTable::IndexAt(const GUIPoint* point)
{
    if (!point || m_rowHeight <= 0)
        return point ? 0 : -1;
    const int y = point->v - GetHeaderHeight() - m_bounds.top;
    if (m_viewMode != 2 && m_viewMode != 3)
        return y < 0 ? -1 : y / m_rowHeight;
    if (point->h < m_bounds.left && y < m_rowHeight)
        return -1;
    if (y < 0)
        return -1;
    int index = (y / m_rowHeight) * m_tilesPerRow;
    if (m_tileWidth != 0)
        index += std::min((point->h - m_bounds.left) / m_tileWidth, m_tilesPerRow - 1);
    return index;
}

CGUIEntryData* CGUIEntryDataTable::RowAt(const GUIPoint* point) { return GetDisplayRow(IndexAt(point)); }

bool CGUIEntryDataTable::IsSongVisible(CSongInfo* song)
{
    if (!song || m_needRowOrder)
        return false;
    const int rowHeight = std::max(1, m_rowHeight);
    const int tiles = std::max(1, m_tilesPerRow);
    const int headerHeight = GetHeaderHeight();
    const int firstLine = std::max(0, (m_view.top - (m_bounds.top + headerHeight)) / rowHeight);
    const int lines = (m_view.Height() - headerHeight) / rowHeight + 2;
    const int first = firstLine * tiles;
    const int last = std::min(GetDisplayCount(), first + lines * tiles);
    for (int index = first; index < last; ++index)
        if (m_displayRows[size_t(index)]->GetRowSong() == song)
            return true;
    return false;
}

int CGUIEntryDataTable::CellAt(const GUIPoint* point, int* offset, CBigRect* rect)
{
    if (!point || !m_model)
        return 0;
    const int index = IndexAt(point);
    if (index < 0)
        return 0;
    const int tiles = std::max(1, m_tilesPerRow);
    const int ox = m_bounds.left + (index % tiles) * m_tileWidth;
    const int oy = m_bounds.top + GetHeaderHeight() + (index / tiles) * m_rowHeight;
    const GUIPoint local{int16_t(point->v - oy), int16_t(point->h - ox)};
    const EntryTableColumns columns = CopyColumns();
    int x = 0, line = 0;
    for (const EntryTableColumn& column : columns) {
        CBigRect cell;
        bool has = CGUIEntryData::GetCellRect(&cell, column, m_viewMode, line, x, m_tile);
        if (IsListLikeMode(m_viewMode))
            ++line;
        else if (column.optional && column.id != kFieldTitle && column.id != kFieldArtist)
            ++line;
        if (has && local.h >= cell.left && local.h < cell.right && local.v >= cell.top && local.v < cell.bottom) {
            if (offset)
                *offset = local.h - x;
            if (rect) {
                *rect = cell;
                rect->Offset(ox, oy);
            }
            return column.id;
        }
        x += column.width;
    }
    return 0;
}

void CGUIEntryDataTable::ScrollIndexIntoView(int index, bool centre)
{
    const int tiles = std::max(1, m_tilesPerRow);
    const int top = m_bounds.top + GetHeaderHeight() + (index / tiles) * m_rowHeight;
    if (centre)
        CenterVertically(top, top + m_rowHeight);
    else if (top >= m_view.top + GetHeaderHeight())
        EnsureVisible(top, top + m_rowHeight);
    else
        EnsureVisible(top - GetHeaderHeight(), top + m_rowHeight - GetHeaderHeight());
}

void CGUIEntryDataTable::ScrollRowIntoView(CGUIEntryData* row, bool centre)
{
    const int index = IndexOfDisplayRow(row);
    if (index >= 0)
        ScrollIndexIntoView(index, centre);
}

// ---- Deferred work

void CGUIEntryDataTable::ProcessPending()
{
    m_retiredEditBox.reset();
    bool columnsChanged = false;
    if (m_model) {
        m_model->Lock();
        columnsChanged = m_model->IsModified();
        if (columnsChanged)
            m_model->SetModified(false);
        m_model->Unlock();
    }
    if (columnsChanged)
        RebuildColumns();
    const bool laidOut = m_needLayout;
    if (m_needLayout) {
        m_needLayout = false;
        Relayout();
    }
    if (m_needRowOrder) {
        m_needRowOrder = false;
        ApplyRowOrder();
    }
    if (m_sortAfterRebuild) {
        SortRows();
        m_sortAfterRebuild = false;
    }
    if (IsAttached() && m_needMenuApply)
        ApplyMenuNow();
    if (m_needColumnFit) {
        m_needColumnFit = false;
        FitColumnWidths();
    }
    if (m_needScrollRange) {
        m_needScrollRange = false;
        UpdateScrollRange();
    }
    if (m_ensureSelection) {
        if (m_selection.empty() || m_forceSelect) {
            const int count = int(m_displayRows.size());
            m_anchorIndex = count == 0 ? 0 : std::clamp(m_anchorIndex, 0, count - 1);
            SelectIndex(m_anchorIndex);
        }
        m_forceSelect = false;
        m_ensureSelection = false;
    }
    // Rows that came, went or sorted anew while a cell is edited: the box stays over its row, and
    // the moves of Control-Up and Control-Down start from where that row is now.
    // Looked up only when the row left its place, not on every pass over a long list.
    const bool editRowMoved = m_editBox && m_editRow &&
                              !(m_editRowIndex >= 0 && size_t(m_editRowIndex) < m_displayRows.size() &&
                                m_displayRows[size_t(m_editRowIndex)] == m_editRow);
    if (editRowMoved) {
        const int index = IndexOfDisplayRow(m_editRow);
        if (index >= 0 && index != m_editRowIndex) {
            m_editRowIndex = index;
            PlaceEditBox();
            SetDirty(true);
        }
    }
    if (laidOut && m_showCurrentInMode == m_viewMode) {
        m_showCurrentInMode = -1;
        EnsureIndexVisible(m_anchorIndex);
    }
}

void CGUIEntryDataTable::Activate()
{
    ProcessPending();
    CGUIScrolledWindow::Attach(nullptr);
}

void CGUIEntryDataTable::Deactivate() { Detach(nullptr); }

void CGUIEntryDataTable::Show()
{
    ProcessPending();
    CGUIScrolledWindow::Show();
}

void CGUIEntryDataTable::Detach(CGUILayoutContainer* parent)
{
    CGUIScrolledWindow::Detach(parent);
    if (m_resizeCursorShown && !IsAttached()) {
        GetLibraryScreenHooks().SetResizeHover(this, false);
        m_resizeCursorShown = false;
    }
}

void CGUIEntryDataTable::Update()
{
    ProcessPending();
    if (!m_mouseCaptured && !m_clickResolved && m_pendingClick &&
        MillisecondsBetween(m_pendingTime, GetMilliseconds()) > uint32_t(GetDoubleClickMilliseconds())) {
        m_mouseCaptured = true;
        MouseUp(&m_pendingPoint, 0);
        m_mouseCaptured = false;
        m_clickResolved = true;
    }
    int x = 0, y = 0;
    GetGUIHooks().GetMousePosition(&x, &y);
    m_lastMouse.h = int16_t(x);
    m_lastMouse.v = int16_t(y);
    UpdateHeaderCursor();
}

// The left-right arrows over a column edge of the header, the arrow elsewhere over the table; a table
// that showed the arrows gives them back when the pointer leaves it, so they never stay behind.
void CGUIEntryDataTable::UpdateHeaderCursor()
{
    const bool shown = IsVisible() && IsAttached();
    const bool inHeader = shown && m_header && m_header->HitTest(&m_lastMouse);
    const bool overTable = inHeader || (shown && m_view.Contains(m_lastMouse));
    if (!overTable && !m_resizeCursorShown)
        return;
    const bool edge = inHeader && m_header->DividerAt(&m_lastMouse) != nullptr;
    GetLibraryScreenHooks().SetResizeHover(this, edge);
    m_resizeCursorShown = edge;
}

bool CGUIEntryDataTable::IsDirty()
{
    if ((m_header && m_header->IsDirty()) || (m_editBox && m_editBox->IsDirty()))
        return true;
    return CGUIScrolledWindow::IsDirty();
}

// ---- Selection

void CGUIEntryDataTable::SendSelectionChanged() { SendAppMessage(kSelectionChanged, 0, this); }

void CGUIEntryDataTable::DeselectAll()
{
    for (CGUIEntryData* row : m_selection)
        row->SetSelected(false);
    m_selection.clear();
    SetDirty(true);
    SendSelectionChanged();
}

void CGUIEntryDataTable::SelectIndex(int index)
{
    CGUIEntryData* row = GetDisplayRow(index);
    if (!row)
        return;
    for (CGUIEntryData* r : m_selection)
        r->SetSelected(false);
    m_selection.clear();
    m_anchorIndex = m_cursorIndex = index;
    SelectRow(row);
}

void CGUIEntryDataTable::SelectRow(CGUIEntryData* row)
{
    if (!row || row->IsSelected())
        return;
    row->SetSelected(true);
    m_selection.push_back(row);
    SetDirty(true);
    SendSelectionChanged();
}

void CGUIEntryDataTable::DeselectRow(CGUIEntryData* row)
{
    if (!row || !row->IsSelected())
        return;
    row->SetSelected(false);
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), row), m_selection.end());
    SetDirty(true);
    SendSelectionChanged();
}

void CGUIEntryDataTable::SelectRange(int a, int b)
{
    if (a == b)
        return;
    for (CGUIEntryData* r : m_selection)
        r->SetSelected(false);
    m_selection.clear();
    const int lo = std::min(a, b), hi = std::max(a, b);
    for (int i = std::max(lo, 0); i <= hi; ++i) {
        CGUIEntryData* row = GetDisplayRow(i);
        if (!row)
            break;
        row->SetSelected(true);
        m_selection.push_back(row);
    }
    m_anchorIndex = a;
    m_cursorIndex = b;
    SetDirty(true);
    SendSelectionChanged();
}

void CGUIEntryDataTable::PutCursorOnSelection()
{
    CGUIEntryData* atCursor = GetDisplayRow(m_cursorIndex);
    if (atCursor && atCursor->IsSelected())
        return;
    for (int i = 0, n = int(m_displayRows.size()); i < n; ++i)
        if (m_displayRows[size_t(i)]->IsSelected()) {
            m_cursorIndex = i;
            return;
        }
}

void CGUIEntryDataTable::MoveCursor(int n)
{
    if (n == 0 || m_displayRows.empty())
        return;
    if (m_selection.empty()) {
        SelectIndex(0);
        EnsureIndexVisible(0);
        return;
    }
    for (CGUIEntryData* r : m_selection)
        r->SetSelected(false);
    m_selection.clear();
    const int count = int(m_displayRows.size());
    int index = std::clamp(m_cursorIndex, 0, count - 1);
    const int step = n > 0 ? 1 : -1;
    for (int i = 0; i < std::abs(n); ++i) {
        const int next = index + step;
        if (next < 0 || next >= count)
            break;
        index = next;
    }
    m_anchorIndex = m_cursorIndex = index;
    CGUIEntryData* row = m_displayRows[size_t(index)];
    row->SetSelected(true);
    m_selection.push_back(row);
    SetDirty(true);
    EnsureIndexVisible(m_cursorIndex);
    SendSelectionChanged();
}

void CGUIEntryDataTable::ExtendSelection(int n)
{
    if (n == 0 || m_displayRows.empty())
        return;
    if (m_selection.empty()) {
        SelectIndex(0);
        return;
    }
    const int count = int(m_displayRows.size());
    const int step = n > 0 ? 1 : -1;
    int index = std::clamp(m_cursorIndex, 0, count - 1);
    for (int i = 0; i < std::abs(n); ++i) {
        const int next = index + step;
        if (next < 0 || next >= count)
            break;
        CGUIEntryData* nextRow = m_displayRows[size_t(next)];
        if (nextRow->IsSelected()) {
            CGUIEntryData* current = m_displayRows[size_t(index)];
            current->SetSelected(false);
            m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), current), m_selection.end());
        } else {
            nextRow->SetSelected(true);
            m_selection.push_back(nextRow);
        }
        index = next;
    }
    m_cursorIndex = std::max(index, 0);
    SetDirty(true);
    EnsureIndexVisible(m_cursorIndex);
    SendSelectionChanged();
}

void CGUIEntryDataTable::ClickSelect(const GUIPoint* point, uint32_t modifiers)
{
    const int index = IndexAt(point);
    CGUIEntryData* row = GetDisplayRow(index);
    if (!row)
        return;
    const bool control = Has(modifiers, kModControl) || Has(modifiers, kModCommand);
    const bool shift = Has(modifiers, kModShift);
    if (!control && !shift) {
        for (CGUIEntryData* r : m_selection)
            r->SetSelected(false);
        m_selection.clear();
        SelectRow(row);
        m_anchorIndex = m_cursorIndex = index;
    } else if (shift && !control) {
        if (!m_selection.empty()) {
            SelectRange(m_anchorIndex, index);
        } else {
            DeselectAll();
            SelectRow(row);
        }
    } else if (row->IsSelected()) {
        if (m_selection.size() > 1)
            DeselectRow(row);
    } else {
        SelectRow(row);
    }
}

CSongInfo* CGUIEntryDataTable::FirstSelectedSongInfo()
{
    CGUIEntryData* row = FirstSelected();
    CEntry* entry = row ? row->GetEntry() : nullptr;
    if (!entry)
        return nullptr;
    const char16_t* path = entry->GetText(kFieldFullPath);
    if (path && gDatabaseManager)
        if (CSongInfo* song = gDatabaseManager->FindSongInfo(path))
            return song;
    if (auto* songEntry = dynamic_cast<CSongEntry*>(entry))
        return songEntry->GetSong();
    return dynamic_cast<CSongInfo*>(entry);
}

// ---- Mouse

bool CGUIEntryDataTable::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_clickResolved = false;
    m_mouseCaptured = false;
    m_pendingClick = false;
    if (!point)
        return false;
    if (m_editBox) {
        if (m_editBox->HitTest(point))
            return m_editBox->MouseDown(point, modifiers);
        EndEdit(true, true);
        return true;
    }
    if (m_header && m_header->HitTest(point)) {
        m_mouseCaptured = true;
        m_skipNextFocusSelect = true;
        m_header->MouseDown(point, modifiers);
        return true;
    }
    m_pressPoint = *point;
    m_modifiers = modifiers;
    CGUIEntryData* row = RowAt(point);
    if (!row)
        return true;
    if (row->IsSelected()) {
        m_pendingClick = true;
        m_pendingPoint = *point;
        m_pendingTime = GetMilliseconds();
    } else {
        ClickSelect(point, modifiers);
        m_mouseCaptured = true;
    }
    int offset = 0;
    const int column = CellAt(point, &offset, nullptr);
    row->CellMouseDown(column, offset, modifiers);
    return true;
}

bool CGUIEntryDataTable::MouseDrag(const GUIPoint* point)
{
    if (!point)
        return false;
    if (m_editBox && m_editBox->MouseDrag(point))
        return true;
    if (m_dropActive)
        SetDirty(true);
    m_columnDropX = -1;
    if (m_header && !m_header->IsDraggingColumn()) {
        if (!m_header->MouseDrag(point)) {
            m_pendingClick = false;
            return false;
        }
    }
    if (m_header && m_header->IsDraggingColumn()) {
        m_header->MouseDrag(point);
        CGUIEntryDataColumn* after = m_header->InsertionCellFor(point);
        m_columnDropX = after ? after->GetBounds().right : m_header->GetBounds().left;
        SetDirty(true);
    }
    InvalidateScrollRange();
    return true;
}

bool CGUIEntryDataTable::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    // A release after a press on a row that was already selected keeps the whole selection: the click
    // is resolved once the double-click interval has passed without a second click (Update), so that a
    // double click edits every selected row.
    if (!m_mouseCaptured)
        return false;
    m_clickResolved = true;
    m_columnDropX = -1;
    if (point && m_header &&
        (m_header->HitTest(point) || m_header->IsDraggingColumn() || m_header->IsResizing() ||
         m_header->HasPressedCell())) {
        const bool resized = m_header->IsResizing();
        m_header->MouseUp(point, modifiers);
        if (m_header->TakeChanged()) {
            HeaderOrderToModel();
            if (SortsInBackground())
                StartBackgroundSort();
            else
                SortRows();
            OnColumnsApplied();
        }
        if (resized)
            SpreadColumnWidths();  // the other text columns take up what the resized one gave back
        m_mouseCaptured = false;
        return true;
    }
    if (m_pendingClick) {
        m_pendingClick = false;
        ClickSelect(point, m_modifiers);
    }
    m_mouseCaptured = false;
    CGUIEntryData* row = point ? RowAt(point) : nullptr;
    if (!row)
        return false;
    int offset = 0;
    const int column = CellAt(point, &offset, nullptr);
    return row->CellMouseUp(column, offset);
}

bool CGUIEntryDataTable::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    // The header has no double click: the second of two quick clicks on it is one more press (a
    // second click on the sort column turns its direction again).
    if (point && m_header && m_header->HitTest(point))
        return MouseDown(point, modifiers);
    m_clickResolved = true;
    m_pendingClick = false;
    CGUIEntryData* row = point ? RowAt(point) : nullptr;
    if (!row)
        return false;
    if (m_selection.size() == 1)
        ClickSelect(point, modifiers);
    m_mouseCaptured = false;
    CBigRect cell;
    const int column = CellAt(point, nullptr, &cell);
    const int field = row->EditFieldForColumn(column);
    if (column && CanEditField(field)) {
        if (!QueryDeleteMode())
            return false;
        m_editRowIndex = IndexAt(point);
        BeginEdit(row, column, field, &cell);
    }
    return false;
}

void CGUIEntryDataTable::AutoScrollDrag()
{
    if (!m_header || (!m_header->IsDraggingColumn() && !m_header->IsResizing()))
        return;
    int overshoot = 0;
    if (m_lastMouse.h < m_view.left)
        overshoot = m_view.left - m_lastMouse.h;
    else if (m_lastMouse.h > m_view.right)
        overshoot = m_view.right - m_lastMouse.h;
    if (overshoot == 0)
        return;
    m_columnDropX = -1;
    m_header->MouseDrag(&m_lastMouse);
    if (m_horizontalBar)
        m_horizontalBar->ScrollBy(overshoot, 0);
}

// ---- Keys

void CGUIEntryDataTable::LoadLastSelectedToDeck(int side)
{
    CGUIEntryData* row = LastSelected();
    CEntry* entry = row ? row->GetEntry() : nullptr;
    if (!entry || !gDeckManager)
        return;
    CSongInfo* song = nullptr;
    if (const char16_t* path = entry->GetText(kFieldFullPath); path && gDatabaseManager)
        song = gDatabaseManager->FindSongInfo(path);
    if (!song) {
        if (auto* songEntry = dynamic_cast<CSongEntry*>(entry))
            song = songEntry->GetSong();
        else
            song = dynamic_cast<CSongInfo*>(entry);
    }
    if (!song)
        return;
    gDeckManager->LoadSongToDeck(gDeckManager->GetActiveDeck(side), song, nullptr, false, nullptr, false);
}

bool CGUIEntryDataTable::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    m_pendingKey = key;
    m_pendingKeyModifiers = modifiers;
    if (m_editBox) {
        bool handled = false;
        if (EditKeyDown(key, modifiers, text, &handled))
            return handled;
    }
    return TableKeyDown(key, modifiers);
}

bool CGUIEntryDataTable::TableKeyDown(uint16_t key, uint16_t modifiers)
{
    const bool shift = Has(modifiers, kModShift);
    const bool control = Has(modifiers, kModControl) || Has(modifiers, kModCommand);
    const bool option = Has(modifiers, kModOption);
    const int count = int(m_displayRows.size());
    switch (key) {
    case kKeyHome:
    case kKeyEnd: {
        PutCursorOnSelection();
        const int target = key == kKeyHome ? 0 : std::max(0, count - 1);
        const int anchor = m_anchorIndex;
        m_cursorIndex = target;
        if (shift)
            SelectRange(anchor, target);
        else
            SelectIndex(target);
        EnsureIndexVisible(m_cursorIndex);
        return true;
    }
    case kKeyPageUp:
    case kKeyPageDown: {
        const int before = m_cursorIndex;
        PutCursorOnSelection();
        const int anchor = m_anchorIndex;
        const int e = m_rowHeight > 0 ? (m_view.Height() - GetHeaderHeight()) / m_rowHeight : 1;
        const int step = key == kKeyPageUp ? m_tilesPerRow * (1 - e) : m_tilesPerRow * (e - 1);
        if (key == kKeyPageDown && m_cursorIndex < before)
            m_cursorIndex = before;
        MoveCursor(step);
        if (shift)
            SelectRange(anchor, m_cursorIndex);
        EnsureIndexVisible(m_cursorIndex);
        return true;
    }
    case kKeyLeft:
    case kKeyRight:
        PutCursorOnSelection();
        if (m_selection.empty())
            return false;
        if (shift || control) {
            if (!option)
                LoadLastSelectedToDeck(key == kKeyLeft ? 0 : 1);
            return true;
        }
        LastSelected()->SetCollapsed(key == kKeyLeft);
        if (m_tilesPerRow < 2) {
            if (m_horizontalBar)
                m_horizontalBar->ScrollBy(key == kKeyLeft ? 50 : -50, 0);
            else
                ScrollBy(key == kKeyLeft ? 50 : -50, 0);
            InvalidateScrollRange();
        } else if (shift) {
            ExtendSelection(key == kKeyLeft ? -1 : 1);
        } else {
            MoveCursor(key == kKeyLeft ? -1 : 1);
        }
        return true;
    case kKeyDown:
    case kKeyUp:
        PutCursorOnSelection();
        if (shift) {
            ExtendSelection(key == kKeyDown ? m_tilesPerRow : -m_tilesPerRow);
        } else if (control && !option) {
            if (!m_selection.empty())
                LoadLastSelectedToDeck(key == kKeyUp ? 0 : 1);
        } else {
            MoveCursor(key == kKeyDown ? m_tilesPerRow : -m_tilesPerRow);
        }
        return true;
    case kKeySelectAll:
        if (count > 0)
            SelectRange(0, count - 1);
        if (count == 1)
            SelectIndex(0);
        return true;
    case kKeyEdit:
        if (!m_editBox && !m_selection.empty()) {
            const int column = DefaultEditColumn();
            CGUIEntryData* row = FirstSelected();
            const int field = row->EditFieldForColumn(column);
            if (column && CanEditField(field))
                BeginEdit(row, column, field, nullptr);
        }
        return true;
    default:
        return false;
    }
}

bool CGUIEntryDataTable::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (!m_editBox)
        return false;
    const bool taken = m_editBox->CharInput(character, modifiers, text);
    if (m_editBox->IsDirty())
        SetDirty(true);
    return taken;
}

void CGUIEntryDataTable::SetFocus(bool focus)
{
    if (focus != m_focused)
        SetDirty(true);
    m_focused = focus;
    if (m_skipNextFocusSelect) {
        m_skipNextFocusSelect = false;
        return;
    }
    const bool popup = IsConfirmationPoppedUp();
    if (focus || popup) {
        if (m_editBox)
            return;
        m_ensureSelection = true;
        EnsureRowVisible(FirstSelected());
        if (focus)
            SendAppMessage(kFocusedOnSongContainer, reinterpret_cast<intptr_t>(this), this);
    } else {
        EndEdit(false, true);
    }
}

void CGUIEntryDataTable::ReleaseFocus(CGUIElement* next)
{
    if (m_editBox)
        m_editBox->ReleaseFocus(next);
}

// ---- Messages

bool CGUIEntryDataTable::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kEditBoxReturn:
    case kEditBoxEscape:
        if (!m_editBox || MessageObject<CGUIEditBox>(value) != m_editBox.get())
            return false;
        EndEdit(message == kEditBoxReturn, true);
        SetDirty(true);
        return true;
    case kCloseMenu:
        if (!GetColumnsMenu() || MessageObject<CGUIPopupMenu>(value) != GetColumnsMenu())
            return false;
        EndEdit(true, true);
        InvalidateColumnsMenu();
        return true;
    case kPopupLibraryEditConfirmationYes:
    case kPopupLibraryEditConfirmationNo:
        if (m_confirmKind == 0)
            return false;
        AnswerConfirmation(message == kPopupLibraryEditConfirmationYes);
        return true;
    case kLibraryFontSizeChanged:
    case kLibraryAlbumArtSizeChanged:
        m_fontChanged = true;
        m_header->RemeasureCells();
        InvalidateColumnFit();
        InvalidateLayout();
        InvalidateScrollRange();
        SetDirty(true);
        return false;
    case kDeletingEntryDataTableColumn:
        if (sender != m_model)
            return false;
        m_header->RemoveColumn(MessageObject<CEntryDataColumn>(value));
        return false;
    case kUpdateGUIEntryDataTableColumns:
        if (MessageObject<CEntryDataTable>(value) != m_model)
            return false;
        RebuildColumns();
        SetDirty(true);
        return true;
    case kUpdateEntryDataColumnsToColumnHeader:
        if (MessageObject<CGUIColumnHeader>(value) != m_header.get())
            return false;
        HeaderOrderToModel();
        return true;
    case kUpdateSongContainerRowHeights:
        if (MessageObject<CGUIColumnHeader>(value) != m_header.get())
            return false;
        InvalidateLayout();
        return true;
    case kScrollToBottomOfWindow:
        if (MessageObject<CGUIEntryDataTable>(value) != this)
            return false;
        EnsureVisible(m_bounds.bottom - 1, m_bounds.bottom + 1);
        return true;
    default:
        return false;
    }
}

// ---- Drawing

void CGUIEntryDataTable::DrawContent(const CBigRect& view)
{
    m_drawnRows = 0;
    if (!m_model)
        return;
    switch (m_viewMode) {
    case 1:
    case 2:
        DrawListTiles(view);
        break;
    case 3:
        DrawGridTiles(view);
        break;
    default:
        DrawListRows(view);
        break;
    }
}

void CGUIEntryDataTable::DrawListRows(const CBigRect& clipIn)
{
    if (m_needRowOrder)
        return;
    CBigRect clip = clipIn;
    PushClipRect(&clip);
    SetTextStyle(10);
    const int headerHeight = GetHeaderHeight();
    const uint32_t divider = LibraryColour(u"kRGBTextDividingLine");
    if (m_header) {
        PlaceHeader();
        m_header->SetDisplayMode(m_viewMode);
        m_header->Draw();
        DrawLibraryHLine(m_view.top + headerHeight - 1, clip.left, clip.right,
                         LibraryColour(u"kRGBScrollBarTrackColor"));
        clip.top += headerHeight;
        PushClipRect(&clip);
    }
    const EntryTableColumns columns = CopyColumns();
    const int totalWidth = m_header ? m_header->GetTotalWidth() : 0;
    m_model->Lock();
    const int rowHeight = std::max(1, m_rowHeight);
    const int first = std::max(0, (m_view.top - (m_bounds.top + headerHeight)) / rowHeight);
    const int lines = (m_view.Height() - headerHeight) / rowHeight + 3;
    int y = m_bounds.top + headerHeight + first * rowHeight;
    const CBigRect tileRect(0, 0, m_tileWidth, rowHeight);
    const uint32_t even = LibraryColour(u"kRGBSongUnselectedBG"), odd = LibraryColour(u"kRGBSongUnselectedBGOdd");
    for (int index = first; index < first + lines; ++index, y += rowHeight) {
        const uint32_t zebra = (index & 1) ? odd : even;
        uint32_t fill = zebra;
        if (CGUIEntryData* row = GetDisplayRow(index)) {
            row->DrawRow(m_bounds.left, y, tileRect, columns, m_focused, (index & 1) != 0);
            ++m_drawnRows;
            if (row->IsSelected())
                fill = LibraryColour(m_focused ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
        } else {
            FillLibraryRect(CBigRect(m_view.left, y, m_view.right, y + rowHeight), zebra);
            int x = m_bounds.left;
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c > 0)
                    DrawLibraryVLine(x, y, y + rowHeight - 1, divider);
                x += columns[c].width;
            }
        }
        if (totalWidth < m_view.Width()) {
            const int right = m_bounds.left + totalWidth - 1;
            FillLibraryRect(CBigRect(right, y, m_view.right, y + rowHeight), fill);
            DrawLibraryVLine(right, y, y + rowHeight - 1, divider);
        }
    }
    m_model->Unlock();
    if (m_editBox)
        m_editBox->Draw();
    if (m_header)
        PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (m_dropActive)
        DrawRowDropMarker();
    if (m_columnDropX >= 0) {
        DrawLibraryVLine(m_columnDropX - 1, m_view.top, m_view.bottom, 0x333333);
        DrawLibraryVLine(m_columnDropX, m_view.top, m_view.bottom, 0x666666);
        DrawLibraryVLine(m_columnDropX + 1, m_view.top, m_view.bottom, 0x333333);
    }
}

void CGUIEntryDataTable::DrawListTiles(const CBigRect& clip) { DrawGridTiles(clip); }

void CGUIEntryDataTable::DrawGridTiles(const CBigRect& clipIn)
{
    CBigRect clip = clipIn;
    PushClipRect(&clip);
    FillLibraryRect(clip, LibraryColour(u"kRGBUnselectedBG"));
    SetTextStyle(10);
    const int headerHeight = GetHeaderHeight();
    if (m_header) {
        PlaceHeader();
        m_header->SetDisplayMode(m_viewMode);
        m_header->Draw();
        clip.top += headerHeight;
        PushClipRect(&clip);
    }
    if (!m_needRowOrder) {
        const EntryTableColumns columns = CopyColumns();
        m_model->Lock();
        const int rowHeight = std::max(1, m_rowHeight);
        const int tiles = std::max(1, m_tilesPerRow);
        const int firstLine = std::max(0, (m_view.top - (m_bounds.top + headerHeight)) / rowHeight);
        const int first = firstLine * tiles;
        const int last = first + ((m_view.Height() - headerHeight) / rowHeight + 2) * tiles;
        int y = m_bounds.top + headerHeight + firstLine * rowHeight;
        for (int index = first, column = 0; index < last; ++index) {
            CGUIEntryData* row = GetDisplayRow(index);
            if (!row)
                break;
            const int x = m_bounds.left + column * m_tileWidth;
            if (m_viewMode == 3)
                row->DrawGridTile(x, y, columns, m_focused, m_tile);
            else
                row->DrawListTile(x, y, columns, m_focused, m_tile);
            ++m_drawnRows;
            if (++column >= tiles) {
                column = 0;
                y += rowHeight;
            }
        }
        m_model->Unlock();
    }
    if (m_editBox)
        m_editBox->Draw();
    if (m_header)
        PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (m_dropActive)
        DrawRowDropMarker();
    if (m_columnDropX >= 0) {
        const int bottom = m_view.top + headerHeight;
        DrawLibraryVLine(m_columnDropX - 1, m_view.top, bottom, 0x333333);
        DrawLibraryVLine(m_columnDropX, m_view.top, bottom, 0x666666);
        DrawLibraryVLine(m_columnDropX + 1, m_view.top, bottom, 0x333333);
    }
}

int CGUIEntryDataTable::DropBoundaryIndex(const GUIPoint* point)
{
    if (!point)
        return -1;
    GUIPoint p = *point;
    p.h = int16_t(p.h - m_tileWidth / 2);
    return std::max(-1, std::min(IndexAt(&p), int(m_displayRows.size()) - 1));
}

void CGUIEntryDataTable::DrawRowDropMarker()
{
    CBigRect r;
    GetRowRect(DropBoundaryIndex(&m_lastMouse), &r);
    if (m_viewMode != 2 && m_viewMode != 3) {
        const int right = std::max(r.right, m_view.right);
        DrawLibraryHLine(r.bottom - 1, r.left, right, 0x333333);
        DrawLibraryHLine(r.bottom, r.left, right, 0x666666);
        DrawLibraryHLine(r.bottom + 1, r.left, right, 0x333333);
    } else {
        DrawLibraryVLine(r.right - 1, r.top, r.bottom, 0x333333);
        DrawLibraryVLine(r.right, r.top, r.bottom, 0x666666);
        DrawLibraryVLine(r.right + 1, r.top, r.bottom, 0x333333);
    }
}
