/*
 * Keeps the ordered columns of an entry table: which fields are shown, how wide, and which one
 * sorts. Layouts travel as name and value items: SaveLayout writes them, and LoadLayout starts
 * again from the default columns and applies the items in order. Columns are reference counted and
 * held by the live list and by a snapshot list, each with references of its own. Searches and
 * moves run under the column list's lock, while deletion messages go out after it is released. The
 * last part maps an older set of 26 column names to fields and text functions.
 */
#include "library/entry_data_table.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "metadata/entry.h"
#include "metadata/entry_fields.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exact, case-sensitive comparison. A null on either side is never equal, not even to another
// null, so ids without a name can't match anything.
bool SameText(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// The item value as a decimal integer; text that is no number reads as 0.
int ParseWidth(const CWideString& value)
{
    // Reading stops at the first character that is no digit, so "120px" gives 120 and "-5" gives
    // -5.
    const char16_t* text = value.GetString();
    long long width = 0;
    bool negative = false;
    if (*text == u'-') {
        negative = true;
        ++text;
    }
    for (; *text >= u'0' && *text <= u'9'; ++text)
        if (width < 1000000)
            width = width * 10 + (*text - u'0');
    return int(negative ? -width : width);
}

// The list hands its items back untyped, so the cast holds only while nothing but CEntryDataColumn
// pointers is put into the column lists.
CEntryDataColumn* At(const CContainerLinked* node)
{
    return static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
}

}  // namespace

// ---- CEntryDataColumn

const char16_t* CEntryDataColumn::GetName() const { return GetEntryFieldName(m_id); }

// Clamps to the range from minimum to fit width, the minimum being tested first. With a minimum of
// 20 and a fit of 200, 10 becomes 20 and 250 becomes 200.
void CEntryDataColumn::SetWidth(int width, bool explicitWidth)
{
    m_width = width < m_minWidth ? m_minWidth : (width < m_fitWidth ? width : m_fitWidth);
    m_widthSet = explicitWidth;
}

void CEntryDataColumn::SetFitWidth(int width)
{
    // The fit width never goes below the minimum, which keeps the range that SetWidth clamps to
    // from turning inside out.
    m_fitWidth = width < m_minWidth ? m_minWidth : width;
    // Only an automatic width shrinks with the fit. A width that was set explicitly stays, even
    // when it is now wider than the fit.
    if (m_width > m_fitWidth && !m_widthSet)
        m_width = m_fitWidth;
}

void CEntryDataColumn::SetMinWidth(int width)
{
    // Raising the minimum pulls the fit and the current width up with it, so minimum <= fit still
    // holds. Lowering it changes neither.
    m_minWidth = width;
    if (m_fitWidth < width)
        m_fitWidth = width;
    if (m_width < width)
        m_width = width;
}

// Returns the first matching id from 0 to 69. Zero doubles as "not found": null, "name" and
// unknown names all give it, so callers skip an item whose id is 0.
int FindEntryFieldByName(const char16_t* name)
{
    if (!name || SameText(name, u"name"))
        return 0;
    for (int id = 0; id < 70; ++id)
        if (SameText(GetEntryFieldName(id), name))
            return id;
    return 0;
}

// ---- CEntryDataTable

CEntryDataTable::CEntryDataTable()
{
    m_columns.SetUnique(false);
    m_savedColumns.SetUnique(false);
}

CEntryDataTable::~CEntryDataTable()
{
    // Each list holds its own reference to a column, so one that is in both the live list and the
    // snapshot is released twice here, once for each.
    for (CContainerList* list : {&m_columns, &m_savedColumns}) {
        for (void* item = list->First(); item; item = list->Next())
            static_cast<CEntryDataColumn*>(item)->Release();
        list->RemoveAll();
    }
}

const char16_t* CEntryDataTable::GetFieldName(int id) { return GetEntryFieldName(id); }

// The ids are listed by hand, and a new text field has to be added here to count. Title (6) and
// artist (7) are in, while bpm (15) and size (11) fall to the default.
bool CEntryDataTable::IsAlphabeticColumn(int id)
{
    switch (id) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 35:
    case 36:
    case 37:
    case 38:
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

void CEntryDataTable::SetEntryData(CEntry* entry, int field, const void* data)
{
    // The table's lock is held across the change to the entry; a null entry changes nothing.
    Lock();
    if (entry)
        entry->SetData(field, data, true);
    Unlock();
}

void CEntryDataTable::SetEntryText(CEntry* entry, int field, const char16_t* text)
{
    Lock();
    if (entry)
        entry->SetText(field, text, true);
    Unlock();
}

// Takes no lock itself: callers hold the lock of m_columns, and the pointer stays good after
// unlocking only if something still holds a reference to the column.
CEntryDataColumn* CEntryDataTable::GetColumn(int id)
{
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext())
        if (At(node)->GetId() == id)
            return At(node);
    return nullptr;
}

bool CEntryDataTable::HasColumn(int id)
{
    m_columns.Lock();
    const bool has = GetColumn(id) != nullptr;
    m_columns.Unlock();
    return has;
}

void CEntryDataTable::AddColumn(int id)
{
    m_columns.Lock();
    // A field has at most one column here: adding an id that is present leaves its column, width
    // and position alone, though the table still counts as modified.
    if (!GetColumn(id)) {
        auto* column = new CEntryDataColumn(id);
        // This reference belongs to m_columns; RemoveColumn, RemoveAllColumns, SetColumns or the
        // destructor gives it back.
        column->AddRef();
        m_columns.AddTail(column);
    }
    m_columns.Unlock();
    m_modified = true;
}

// For a column that is already there only the width changes. The lock is released between the two
// steps, so they are not one atomic change.
void CEntryDataTable::AddColumnWithWidth(int id, int width, bool explicitWidth)
{
    AddColumn(id);
    SetColumnWidth(id, width, explicitWidth);
}

void CEntryDataTable::RemoveColumn(int id)
{
    m_columns.Lock();
    CEntryDataColumn* column = GetColumn(id);
    if (column)
        m_columns.Remove(column);
    m_columns.Unlock();
    if (!column)
        return;
    // Sent with the column already out of the list and the lock released, but before the list's
    // reference is given up, so the pointer in the message is still valid.
    SendAppMessage(kDeletingEntryDataTableColumn, reinterpret_cast<intptr_t>(column), this);
    column->Release();
    m_modified = true;
}

// Takes the first column each time instead of walking the list, because the lock is dropped for
// each message and the list may change meanwhile. Fixed columns go too, and the snapshot keeps its
// references.
void CEntryDataTable::RemoveAllColumns()
{
    for (;;) {
        m_columns.Lock();
        auto* column = static_cast<CEntryDataColumn*>(m_columns.First());
        if (column)
            m_columns.Remove(column);
        m_columns.Unlock();
        if (!column)
            return;
        SendAppMessage(kDeletingEntryDataTableColumn, reinterpret_cast<intptr_t>(column), this);
        column->Release();
    }
}

void CEntryDataTable::MoveColumnLocked(CEntryDataColumn* column, CEntryDataColumn* after)
{
    if (column == after)
        return;
    if (after)
        m_columns.InsertAfter(column, after);
    else
        m_columns.InsertAfter(column, nullptr);
}

void CEntryDataTable::MoveColumn(int id, int afterId)
{
    m_columns.Lock();
    CEntryDataColumn* column = GetColumn(id);
    if (column) {
        // An afterId without a column arrives as null and is passed on to InsertAfter as such.
        MoveColumnLocked(column, GetColumn(afterId));
        m_modified = true;
    }
    m_columns.Unlock();
}

// Replaces all columns with those of the given list, which keeps its own items and references.
// Unlike RemoveColumn it sends no deletion message for columns that drop out; null leaves the
// table as it is.
void CEntryDataTable::SetColumns(CContainerList* columns)
{
    if (!columns)
        return;
    m_columns.Lock();
    // The new list takes its references before the old one lets go: a column in both (a reorder)
    // must not be freed in between.
    std::vector<CEntryDataColumn*> old;
    for (void* item = m_columns.First(); item; item = m_columns.Next())
        old.push_back(static_cast<CEntryDataColumn*>(item));
    m_columns.RemoveAll();
    columns->Lock();
    for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext()) {
        At(node)->AddRef();
        m_columns.AddTail(At(node));
    }
    columns->Unlock();
    for (CEntryDataColumn* column : old)
        column->Release();
    m_columns.Unlock();
    m_modified = true;
}

void CEntryDataTable::SetColumnOptional(int id, bool optional)
{
    m_columns.Lock();
    if (CEntryDataColumn* column = GetColumn(id))
        column->SetOptional(optional);
    m_columns.Unlock();
}

void CEntryDataTable::SetColumnWidth(int id, int width, bool explicitWidth)
{
    m_columns.Lock();
    if (CEntryDataColumn* column = GetColumn(id)) {
        // Zero asks for the automatic width: the column takes its fit width and counts as not set
        // by hand. SaveLayout writes such a column as 0, so this survives a save and load.
        if (width == 0) {
            column->SetWidth(column->GetFitWidth(), false);
        } else {
            // The fit width is moved first, since SetWidth would otherwise cut the value down to
            // the old fit. An explicit 300 makes the fit 301 and the width 300, provided the
            // minimum is not larger.
            if (explicitWidth)
                column->SetFitWidth(width + 1);
            column->SetWidth(width, explicitWidth);
        }
    }
    m_columns.Unlock();
}

int CEntryDataTable::GetColumnWidth(int id)
{
    m_columns.Lock();
    CEntryDataColumn* column = GetColumn(id);
    const int width = column ? column->GetWidth() : 0;
    m_columns.Unlock();
    return width;
}

CEntryDataColumn* CEntryDataTable::SortColumnLocked()
{
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext())
        if (At(node)->IsSortColumn())
            return At(node);
    return nullptr;
}

// All flags are cleared before one is set, so at most one column sorts. An id without a column
// leaves none. The direction is kept in each column and isn't touched, so returning to a column
// brings back its earlier direction.
void CEntryDataTable::SetSortColumn(int id)
{
    m_columns.Lock();
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext())
        At(node)->SetIsSortColumn(false);
    if (CEntryDataColumn* column = GetColumn(id))
        column->SetIsSortColumn(true);
    m_columns.Unlock();
}

void CEntryDataTable::ClickSortColumn(int id)
{
    // An ordinary id acts like a click on a heading: the sorting column flips its direction,
    // another one becomes the sorting column. The value 70, one past the ids the name search
    // covers, steps to the next column instead.
    if (id != 70) {
        m_columns.Lock();
        CEntryDataColumn* column = GetColumn(id);
        const bool toggle = column && column->IsSortColumn();
        if (toggle)
            column->SetSortReversed(!column->IsSortReversed());
        m_columns.Unlock();
        if (!toggle)
            SetSortColumn(id);
        return;
    }
    m_columns.Lock();
    int index = 0, sortIndex = -1;
    CEntryDataColumn* next = nullptr;
    CEntryDataColumn* third = nullptr;
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext(), ++index) {
        if (index == 2)
            third = At(node);
        if (At(node)->IsSortColumn()) {
            sortIndex = index;
            if (node->GetNext())
                next = At(node->GetNext());
        }
    }
    // Steps to the right neighbour while the sorting column is at index 0 to 4, otherwise back to
    // index 2. With six or more columns, repeated calls go 2, 3, 4, 5, 2. With no sorting column,
    // or when it is last, index 2 is chosen as well.
    CEntryDataColumn* chosen = sortIndex >= 0 && sortIndex < 5 && next ? next : third;
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext())
        At(node)->SetIsSortColumn(At(node) == chosen);
    m_columns.Unlock();
}

// Returns 0 when no column sorts, the same value that stands for "no field" in the name search.
int CEntryDataTable::GetSortColumn()
{
    m_columns.Lock();
    CEntryDataColumn* column = SortColumnLocked();
    const int id = column ? column->GetId() : 0;
    m_columns.Unlock();
    return id;
}

bool CEntryDataTable::IsSortReversed()
{
    m_columns.Lock();
    CEntryDataColumn* column = SortColumnLocked();
    const bool reversed = column && column->IsSortReversed();
    m_columns.Unlock();
    return reversed;
}

void CEntryDataTable::ToggleSortDirection()
{
    m_columns.Lock();
    if (CEntryDataColumn* column = SortColumnLocked())
        column->SetSortReversed(!column->IsSortReversed());
    m_columns.Unlock();
}

// Appends to the caller's list: first "sort" or "rsort" with the sorting field's name, then each
// optional column in display order with its width. Fixed columns are left out, as LoadLayout gets
// them from SetDefaultColumns.
void CEntryDataTable::SaveLayout(CContainerList* items)
{
    if (!items)
        return;
    Lock();
    m_columns.Lock();
    auto append = [items](const char16_t* name, const CWideString& value) {
        auto* item = new CRecordItem(CWideString(name), value);
        // An item the list did not take still belongs to this code and must be deleted here.
        if (!items->AddTail(item))
            delete item;
    };
    if (CEntryDataColumn* sort = SortColumnLocked())
        if (const char16_t* name = sort->GetName())
            append(sort->IsSortReversed() ? u"rsort" : u"sort", CWideString(name));
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext()) {
        CEntryDataColumn* column = At(node);
        const char16_t* name = column->GetName();
        if (!column->IsOptional() || !name)
            continue;
        char width[16];
        // A width that was not set by hand is written as 0, which LoadLayout reads as "use the fit
        // width".
        std::snprintf(width, sizeof width, "%d", column->IsWidthSet() ? column->GetWidth() : 0);
        append(name, CWideString(width));
    }
    m_columns.Unlock();
    Unlock();
}

// Index of the last column that is not optional, or -1 when there is none. The caller holds the
// lock of m_columns.
int CEntryDataTable::LastFixedIndexLocked()
{
    int index = 0, last = -1;
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext(), ++index)
        if (!At(node)->IsOptional())
            last = index;
    return last;
}

void CEntryDataTable::MoveBehindPrevious(int id, int previous)
{
    m_columns.Lock();
    CEntryDataColumn* column = GetColumn(id);
    CEntryDataColumn* after = nullptr;
    // A negative previous means no item has been placed yet: the column then goes right behind the
    // last fixed one, so fixed columns stay in front.
    if (previous >= 0) {
        after = GetColumn(previous);
    } else {
        const int fixed = LastFixedIndexLocked();
        after = fixed >= 0 ? static_cast<CEntryDataColumn*>(m_columns.GetAt(fixed)) : nullptr;
    }
    if (column && column != after)
        m_columns.InsertAfter(column, after);
    m_columns.Unlock();
    m_modified = true;
}

void CEntryDataTable::LoadLayout(CRecordManager* file)
{
    if (!file)
        return;
    RemoveAllColumns();
    SetDefaultColumns();
    int previous = -1;  // none yet
    // New columns are appended, and ones that exist already, such as a default title, are moved
    // behind the item before. For artist then title, artist lands after the default title, then
    // title moves behind artist, giving the saved order.
    for (bool item = file->FirstItem(); item; item = file->NextItem()) {
        const CWideString name = file->GetName();
        const int id = FindEntryFieldByName(name.GetString());
        // Also passes over items whose name is no field; the sort items are looked up separately
        // below.
        if (id == 0)
            continue;
        const int width = ParseWidth(file->GetValue());
        if (!HasColumn(id)) {
            AddColumnWithWidth(id, width, width != 0);
        } else {
            SetColumnWidth(id, width, width != 0);
            MoveBehindPrevious(id, previous);
        }
        previous = id;
    }
    auto sortBy = [&](const char16_t* itemName) {
        if (!file->FindItem(CWideString(itemName)))
            return false;
        const int id = FindEntryFieldByName(file->GetValue().GetString());
        SetSortColumn(id ? id : kFieldTitle);
        return true;
    };
    // "sort" wins when both items exist. For "rsort" the direction is flipped after the column is
    // chosen; the columns were made anew above, so no earlier reversal is flipped back.
    if (!sortBy(u"sort") && sortBy(u"rsort"))
        ToggleSortDirection();
    SaveColumnSnapshot();
    m_modified = true;
}

void CEntryDataTable::LoadColumnItem(CRecordItem* item)
{
    m_modified = true;
    if (!item)
        return;
    const CWideString name = item->GetName();
    int id = 0;
    // A match at id 0 doesn't end the search, because 0 means "none found" here too.
    for (int i = 0; i < 70 && !id; ++i)
        if (SameText(GetEntryFieldName(i), name.GetString()))
            id = i;
    if (!id)
        return;
    const int width = ParseWidth(item->GetValue());
    // Removing and adding again puts the column at the end, so items loaded one after another end
    // up in their own order. The column object is a new one, and its old sort flag and optional
    // setting are gone.
    RemoveColumn(id);
    AddColumnWithWidth(id, width, width != 0);
    m_modified = true;
}

// The snapshot shares the column objects instead of copying them: it remembers which columns there
// were and their order, but a later width change shows in both lists.
void CEntryDataTable::SaveColumnSnapshot()
{
    m_columns.Lock();
    m_savedColumns.Lock();
    // Releasing the old snapshot first is fine for columns still shown: m_columns is locked and
    // holds its own reference to each of them.
    for (void* item = m_savedColumns.First(); item; item = m_savedColumns.Next())
        static_cast<CEntryDataColumn*>(item)->Release();
    m_savedColumns.RemoveAll();
    for (const CContainerLinked* node = m_columns.GetHeadNode(); node; node = node->GetNext()) {
        At(node)->AddRef();
        m_savedColumns.AddTail(At(node));
    }
    m_savedColumns.Unlock();
    m_columns.Unlock();
}

// ---- CSongEntryDataTable

CSongEntryDataTable::CSongEntryDataTable(int kind) : m_kind(kind)
{
    SetDefaultColumns();
    // Kind 0 keeps the plain defaults. Other kinds ask for a column list by message, and
    // AdoptColumns empties the answered list into the table.
    if (kind == 0)
        return;
    CContainerList columns;
    columns.SetUnique(false);
    if (SendAppMessage(kGetDefaultColumns, reinterpret_cast<intptr_t>(&columns), this))
        AdoptColumns(&columns);
    // Whatever an answer left behind is released with the list.
    for (void* item = columns.First(); item; item = columns.Next())
        static_cast<CEntryDataColumn*>(item)->Release();
}

void CSongEntryDataTable::SetDefaultColumns()
{
    struct Default {
        int id;
        int width;
        bool optional;
        bool wanted;
    };
    const Default defaults[] = {
        {kFieldStatus, 16, false, true},        {kFieldLabelColor, 16, false, true}, {34, 16, false, m_kind != 0},
        {kFieldArtState, 50, false, m_showArt}, {kFieldTitle, 250, true, true},
    };
    for (const Default& column : defaults) {
        // Columns already present are skipped, so calling this again only fills gaps. Title is the
        // one optional default, which lets it be saved and reordered with a layout; the others
        // stay fixed.
        if (!column.wanted || HasColumn(column.id))
            continue;
        AddColumnWithWidth(column.id, column.width, false);
        SetColumnOptional(column.id, column.optional);
    }
}

// Removes nothing: it adds the missing defaults and then the four usual song columns at fit width
// (width 0). Extra columns and existing widths remain.
void CSongEntryDataTable::ResetColumns()
{
    SetDefaultColumns();
    for (int id : {kFieldArtist, kFieldAlbum, kFieldLengthText, kFieldComment})
        if (!HasColumn(id))
            AddColumnWithWidth(id, 0, false);
}

// Drains the given list and releases each reference it held. Only a column's id, its place and its
// sort flag are taken over; new columns get their fit width. If several are flagged as sorting,
// the last one wins, and with none it is the title.
void CSongEntryDataTable::AdoptColumns(CContainerList* columns)
{
    if (!columns)
        return;
    int sortId = kFieldTitle;
    int previous = -1;
    for (;;) {
        auto* column = static_cast<CEntryDataColumn*>(columns->First());
        if (!column)
            break;
        columns->Remove(column);
        const int id = column->GetId();
        if (id != 0) {
            if (HasColumn(id)) {
                MoveBehindPrevious(id, previous);
            } else {
                AddColumnWithWidth(id, 0, false);
            }
            previous = id;
            if (column->IsSortColumn())
                sortId = id;
        }
        column->Release();
    }
    // Column 34 goes behind the label colour column wherever the adopted list had put it.
    if (HasColumn(34))
        MoveColumn(34, kFieldLabelColor);
    SetSortColumn(sortId);
    SaveColumnSnapshot();
}

// ---- CSongColumn

namespace {

struct LegacyColumn {
    const char16_t* name;
    int field;
};
// The row index is the legacy id, and GetValueFunction has a table in the same order, so both must
// change together. Field 0 means no entry field. Rows 6 and 23 have empty names and can't be found
// by name.
constexpr LegacyColumn kLegacyColumns[26] = {
    {u"filename", 4},    {u"song", 6},     {u"artist", 7},    {u"album", 8},    {u"genre", 9},
    {u"bpm", 15},        {u"", 0},         {u"length", 10},   {u"size", 11},    {u"bitrate", 13},
    {u"sampling", 14},   {u"comment", 17}, {u"location", 3},  {u"track", 26},   {u"#", 34},
    {u"label color", 0}, {u"status", 0},   {u"grouping", 19}, {u"remixer", 20}, {u"label", 21},
    {u"composer", 22},   {u"year", 23},    {u"added", 25},    {u"", 0},         {u"video track", 37},
    {u"key", 51},
};

}  // namespace

void CSongColumn::SetWidth(int width)
{
    if (width < m_minWidth)
        width = m_minWidth;
    if (width > m_fitWidth)
        width = m_fitWidth;
    m_width = width;
    // A width at the fit limit counts as automatic. With a fit of 200, asking for 250 gives 200
    // and automatic, while 120 stays as a chosen width.
    m_automatic = width == m_fitWidth || width == 0;
}

void CSongColumn::SetMinWidth(int width)
{
    m_minWidth = width;
    if (m_fitWidth < width)
        m_fitWidth = width;
    // A width that is now too small isn't raised, as CEntryDataColumn does it, but goes back to
    // automatic, stored as 0.
    if (m_width < width) {
        m_automatic = true;
        m_width = 0;
    }
}

void CSongColumn::ResetFitWidth()
{
    // Must be tested before the fit width is overwritten below: a column that was at its fit
    // becomes automatic, while a narrower chosen width is kept. The fit then starts again from the
    // minimum.
    if (m_width == 0 || m_width == m_fitWidth) {
        m_automatic = true;
        m_width = 0;
    } else {
        m_automatic = false;
    }
    m_fitWidth = m_minWidth;
}

void CSongColumn::SetName(const CWideString& name)
{
    m_name = name;
    // The legacy id is derived from the name, and the title, field and value function all depend
    // on it, so the two are set together.
    m_legacyId = GetLegacyColumnId(name.GetString());
}

// Legacy ids 15 and 16, "label color" and "status", get an empty heading; the others show their
// name.
CWideString CSongColumn::GetTitle() const { return m_legacyId == 15 || m_legacyId == 16 ? CWideString() : m_name; }

int CSongColumn::GetFieldId() const { return m_legacyId < 26 ? kLegacyColumns[m_legacyId].field : 0; }

SongEntryTextFunction CSongColumn::GetValueFunction() const
{
    static constexpr SongEntryTextFunction kFunctions[26] = {
        GetFileNameText, GetTitleText,  GetArtistText,         GetAlbumText,   GetGenreText,      GetBpmText,
        GetFileNameText, GetLengthText, GetSizeText,           GetBitrateText, GetSampleRateText, GetCommentText,
        GetLocationText, GetTrackText,  GetPositionColumnText, nullptr,        nullptr,           GetGroupingText,
        GetRemixerText,  GetLabelText,  GetComposerText,       GetYearText,    GetAddedText,      GetFileNameText,
        GetField37Text,  GetKeyText,
    };
    // Null for an unknown column and for "label color" and "status", which have no text, so
    // callers must check before calling it.
    return m_legacyId >= 0 && m_legacyId < 26 ? kFunctions[m_legacyId] : nullptr;
}

// 26, one past the last row, means "no legacy column". Empty names return early; otherwise they
// would match the unnamed row 6.
int CSongColumn::GetLegacyColumnId(const char16_t* name)
{
    if (!name || !*name)
        return 26;
    for (int id = 0; id < 26; ++id)
        if (SameText(kLegacyColumns[id].name, name))
            return id;
    return 26;
}

// An id out of range gives an empty text, never null; the unnamed rows 6 and 23 look the same to
// the caller.
const char16_t* CSongColumn::GetLegacyColumnName(int id) { return id >= 0 && id < 26 ? kLegacyColumns[id].name : u""; }
