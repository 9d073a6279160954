#include "library/browse_filter.h"

#include "library/song_entry.h"
#include "library/sort_order.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

CEntry* DefaultSongOf(void* row)
{
    auto* entry = static_cast<CSongEntry*>(row);
    return entry ? static_cast<CEntry*>(entry->GetSong()) : nullptr;
}

CEntry* SongOf(void* row, BrowseRowSong songOf) { return songOf ? songOf(row) : DefaultSongOf(row); }

int FieldOf(int type)
{
    switch (type) {
    case kBrowseGenre:
        return 9;
    case kBrowseArtist:
        return 7;
    case kBrowseAlbum:
        return 8;
    case kBrowseBpm:
        return 15;
    default:
        return 0;
    }
}

// The row's value for the type, or null.
const char16_t* ValueOf(int type, void* row, BrowseRowSong songOf)
{
    CEntry* song = row ? SongOf(row, songOf) : nullptr;
    if (!song)
        return nullptr;
    switch (type) {
    case kBrowseGenre:
    case kBrowseArtist:
    case kBrowseAlbum:
        return song->GetSearchText(FieldOf(type));
    case kBrowseBpm:
        return song->GetText(15);
    default:
        return nullptr;
    }
}

int CompareByText(int type, void* a, void* b, BrowseRowSong songOf)
{
    int result = CompareNatural(ValueOf(type, a, songOf), ValueOf(type, b, songOf));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The stored BPM, present or not.
bool StoredBpm(void* row, BrowseRowSong songOf, uint32_t* value)
{
    CEntry* song = row ? SongOf(row, songOf) : nullptr;
    const void* raw = song ? song->GetRaw(15) : nullptr;
    if (!raw)
        return false;
    std::memcpy(value, raw, sizeof *value);
    return true;
}

int CompareBpmKeys(bool hasA, uint32_t a, bool hasB, uint32_t b)
{
    // Rows without a stored BPM come after every row with one (a stored 0 included).
    if (hasA != hasB)
        return hasA ? -1 : 1;
    if (!hasA || a == b)
        return 0;
    return a < b ? -1 : 1;
}

bool IsChoiceAll(const char16_t* chosen)
{
    if (!chosen)
        return true;
    const char16_t* all = kBrowseAll;
    for (; *chosen && *all; ++chosen, ++all) {
        char16_t c = *chosen >= u'A' && *chosen <= u'Z' ? char16_t(*chosen + 32) : *chosen;
        char16_t d = *all >= u'A' && *all <= u'Z' ? char16_t(*all + 32) : *all;
        if (c != d)
            return false;
    }
    return *chosen == 0 && *all == 0;
}

bool EqualsNoneIgnoringCase(const char16_t* text) { return text && std::u16string_view(text) == kBrowseNone; }

// Whether `value` equals `wanted` or continues after it with white space only.
bool MatchesWanted(const char16_t* value, const std::u16string& wanted)
{
    size_t n = wanted.size();
    for (size_t i = 0; i < n; ++i) {
        if (value[i] != wanted[i])
            return false;  // also stops at value's terminator
    }
    for (const char16_t* p = value + n; *p; ++p) {
        if (!IsSpace(*p))
            return false;
    }
    return true;
}

}  // namespace

int CompareRowsByGenre(void* a, void* b, BrowseRowSong songOf) { return CompareByText(kBrowseGenre, a, b, songOf); }

int CompareRowsByArtist(void* a, void* b, BrowseRowSong songOf) { return CompareByText(kBrowseArtist, a, b, songOf); }

int CompareRowsByAlbum(void* a, void* b, BrowseRowSong songOf) { return CompareByText(kBrowseAlbum, a, b, songOf); }

int CompareRowsByBpm(void* a, void* b, BrowseRowSong songOf)
{
    uint32_t va = 0;
    uint32_t vb = 0;
    bool hasA = StoredBpm(a, songOf, &va);
    bool hasB = StoredBpm(b, songOf, &vb);
    return CompareBpmKeys(hasA, va, hasB, vb);
}

namespace {

struct Keyed {
    void* row;
    const char16_t* value;
    uint32_t bpm;
    bool hasBpm;
};

// The same order as a stable sort by CompareNatural, with far fewer text comparisons: a browse
// column holds few distinct values over many rows, so only the distinct values are sorted, and the
// rows then follow their value's rank (rows of one rank keep their order).
void SortByText(std::vector<Keyed>* keyed)
{
    std::unordered_map<std::u16string_view, int> ids;
    std::vector<const char16_t*> distinct;
    std::vector<int> idOf(keyed->size());
    for (size_t i = 0; i < keyed->size(); ++i) {
        const char16_t* value = (*keyed)[i].value;
        if (!value) {
            idOf[i] = -1;
            continue;
        }
        auto [it, added] = ids.emplace(std::u16string_view(value), int(distinct.size()));
        if (added)
            distinct.push_back(value);
        idOf[i] = it->second;
    }
    std::vector<int> order(distinct.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&distinct](int a, int b) { return CompareNatural(distinct[size_t(a)], distinct[size_t(b)]) < 0; });
    // Values the order calls equal share a rank; rows without a value come last.
    std::vector<int> rank(distinct.size());
    int next = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && CompareNatural(distinct[size_t(order[i - 1])], distinct[size_t(order[i])]) != 0)
            ++next;
        rank[size_t(order[i])] = next;
    }
    int ranks = order.empty() ? 1 : next + 2;
    std::vector<size_t> start(size_t(ranks) + 1, 0);
    for (int id : idOf)
        ++start[size_t(id < 0 ? ranks - 1 : rank[size_t(id)]) + 1];
    for (size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    std::vector<Keyed> sorted(keyed->size());
    for (size_t i = 0; i < keyed->size(); ++i) {
        int id = idOf[i];
        sorted[start[size_t(id < 0 ? ranks - 1 : rank[size_t(id)])]++] = (*keyed)[i];
    }
    keyed->swap(sorted);
}

}  // namespace

std::vector<std::u16string> BuildBrowseValueList(int type, CArrayContainerList* rows, BrowseRowSong songOf)
{
    std::vector<std::u16string> values{kBrowseAll};
    if (!rows)
        return values;
    int count = rows->GetCount();
    // Each row's value is read once; the rows are sorted by it (stable) and put back in that order.
    std::vector<Keyed> keyed(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        void* row = rows->GetAt(i);
        keyed[size_t(i)].row = row;
        keyed[size_t(i)].value = ValueOf(type, row, songOf);
        keyed[size_t(i)].hasBpm = type == kBrowseBpm && StoredBpm(row, songOf, &keyed[size_t(i)].bpm);
    }
    if (type == kBrowseBpm) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return CompareBpmKeys(a.hasBpm, a.bpm, b.hasBpm, b.bpm) < 0;
        });
    } else if (type >= kBrowseGenre && type <= kBrowseAlbum) {
        SortByText(&keyed);
    }
    rows->RemoveAll();
    for (const Keyed& k : keyed)
        rows->AddTail(k.row);

    // A value is shown once, spelled as first met, however its spellings with trailing white space
    // sort among other values.
    std::unordered_set<std::u16string_view> shown;
    std::u16string_view last;  // rows of one value follow each other: only a new one is looked up
                               // (a blank value is never shown)
    for (const Keyed& k : keyed) {
        const char16_t* value = k.value;
        if (!value || type < kBrowseGenre || type > kBrowseBpm || (type == kBrowseBpm && !k.hasBpm)) {
            values.emplace_back(kBrowseNone);
            break;  // rows without a value sort last: every later row would give the same
        }
        std::u16string_view trimmed(value);
        while (!trimmed.empty() && IsSpace(trimmed.back()))
            trimmed.remove_suffix(1);
        if (trimmed == last)
            continue;
        last = trimmed;
        if (IsBlankText(value) || !shown.insert(trimmed).second)
            continue;
        values.emplace_back(value);
    }
    return values;
}

void SelectBrowseRows(int type, const char16_t* chosen, CArrayContainerList* rows, CArrayContainerList* output,
                      BrowseRowSong songOf)
{
    if (!rows || !output)
        return;
    int count = rows->GetCount();
    if (IsChoiceAll(chosen)) {
        for (int i = 0; i < count; ++i)
            output->AddTail(rows->GetAt(i));
        return;
    }
    if (count == 0)
        return;
    bool none = std::u16string_view(chosen) == kBrowseNone || IsBlankText(chosen);
    std::u16string wanted(chosen);
    while (!wanted.empty() && IsSpace(wanted.back()))
        wanted.pop_back();
    for (int i = 0; i < count; ++i) {
        void* row = rows->GetAt(i);
        const char16_t* value = ValueOf(type, row, songOf);
        bool match;
        if (none)
            match = !value || IsBlankText(value) || EqualsNoneIgnoringCase(value);
        else
            match = value && MatchesWanted(value, wanted);
        if (match)
            output->AddTail(row);
    }
}

void FilterBrowseList(int type, const char16_t* chosen, CArrayContainerList* rows, BrowseRowSong songOf)
{
    if (!rows || rows->GetCount() == 0)
        return;
    CArrayContainerList selected(rows->GetCount());
    SelectBrowseRows(type, chosen, rows, &selected, songOf);
    rows->RemoveAll();
    for (int i = 0; i < selected.GetCount(); ++i)
        rows->AddTail(selected.GetAt(i));
}
