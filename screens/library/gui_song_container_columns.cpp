// The track lists' columns: every ordinary list copies the main library list's columns, a change in
// one carries over to the main list, a crate may keep a column set of its own, and view mode 4 adds
// the art column.

#include "bus/app_message_ids.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/entry_data_table.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_song_container.h"

#include <algorithm>
#include <vector>

namespace {

// A column's settings by value, so that a model's columns can be removed and rebuilt from the
// copies without touching a freed column or holding two column locks at once.
struct ColumnCopy {
    int id;
    int width;
    int minWidth;
    int fitWidth;
    bool widthSet;
    bool optional;
    bool sort;
    bool reversed;
};

// Walks the list under its own lock and lets that lock go before returning, so callers may lock or
// change any model afterwards. A null list gives an empty result, which reads the same as a list
// without columns.
std::vector<ColumnCopy> CopyList(CContainerList* list)
{
    std::vector<ColumnCopy> out;
    if (!list)
        return out;
    list->Lock();
    for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
        auto* c = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
        out.push_back({c->GetId(), c->GetWidth(), c->GetMinWidth(), c->GetFitWidth(), c->IsWidthSet(), c->IsOptional(),
                       c->IsSortColumn(), c->IsSortReversed()});
    }
    list->Unlock();
    return out;
}

// Applies one saved column to the model: a user column present is removed first; the column is set
// with its saved width (added at the end when missing).
void ApplyColumn(CSongEntryDataTable* model, const ColumnCopy& c)
{
    // A list whose model isn't showing art doesn't take column 67 from a source that has it.
    if (c.id == 67 && !model->IsShowingArt())
        return;
    // An optional column is taken out so that it is added again at the end; applying the copies in
    // order thus gives the optional columns the source's order. A fixed column stays where it is
    // and only takes the settings below.
    if (model->HasColumn(c.id)) {
        CEntryDataColumn* existing = model->GetColumn(c.id);
        if (existing && existing->IsOptional())
            model->RemoveColumn(c.id);
    }
    if (!model->HasColumn(c.id))
        model->AddColumn(c.id);
    model->GetColumns()->Lock();
    if (CEntryDataColumn* column = model->GetColumn(c.id)) {
        column->SetMinWidth(c.minWidth);
        // The fit width is never left below the width: a fit of 80 with a width of 120 is stored
        // as 120, while a fit of 150 stays 150.
        column->SetFitWidth(std::max(c.fitWidth, c.width));
        column->SetWidth(c.width, c.widthSet);
        column->SetOptional(c.optional);
    }
    model->GetColumns()->Unlock();
}

// The direction can only be flipped, not set, so it is compared after the sort column is chosen
// and flipped just when it differs.
void SetSort(CSongEntryDataTable* model, int field, bool reversed)
{
    model->SetSortColumn(field);
    if (model->IsSortReversed() != reversed)
        model->ToggleSortDirection();
}

}  // namespace

// On the main library list both branches return at once, and only the snapshot at the end is
// refreshed. With the switch off, the Track Stack keeps the columns it has.
void CGUISongContainer::ApplyColumnSource()
{
    if (!m_songModel)
        return;
    // The setup screen's switch. Before that screen is loaded the switch is off (its setting is not kept
    // between runs), so the list is not asked for it then.
    constexpr const char16_t* kSwitchName = u"Custom Crate Columns Button";
    bool own = false;
    if (gLayoutManager && gLayoutManager->IsRegistered(kSwitchName)) {
        auto* toggle = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(kSwitchName));
        own = toggle && toggle->GetState();
    }
    if (own)
        UseOwnColumns();
    else if (!IsTrackStack())
        UseMainListColumns();
    if (GetMainLibraryList())
        GetMainLibraryList()->SaveColumnSnapshot();
}

void CGUISongContainer::UseOwnColumns()
{
    if (IsMainLibraryList() || !m_songModel)
        return;
    // Set even when no snapshot exists: the columns shown now then become the list's own set, and
    // later changes go to its snapshot instead of the main list.
    m_customColumns = true;
    const std::vector<ColumnCopy> saved = CopyList(GetColumnSnapshot());
    if (!saved.empty()) {
        m_songModel->RemoveAllColumns();
        m_songModel->SetDefaultColumns();
        // Field 6 is the sort column when no saved column is flagged as the sorting one.
        int sort = 6;
        bool reversed = false;
        for (const ColumnCopy& c : saved) {
            ApplyColumn(m_songModel, c);
            if (c.sort) {
                sort = c.id;
                reversed = c.reversed;
            }
        }
        SetSort(m_songModel, sort, reversed);
    }
    RebuildColumns();
    InvalidateColumnFit();
}

void CGUISongContainer::UseMainListColumns()
{
    CGUISongContainer* main = GetMainLibraryList();
    if (IsMainLibraryList() || !main || !main->m_songModel || !m_songModel)
        return;
    m_customColumns = false;
    // Read before the columns are rebuilt; it is used only when no column of the main list is
    // flagged as sorting.
    const bool direction = m_songModel->IsSortReversed();
    m_songModel->RemoveAllColumns();
    m_songModel->SetDefaultColumns();
    const std::vector<ColumnCopy> columns = CopyList(main->m_songModel->GetColumns());
    int sort = 0;
    bool reversed = direction;
    for (const ColumnCopy& c : columns) {
        ApplyColumn(m_songModel, c);
        if (c.sort) {
            sort = c.id;
            reversed = c.reversed;
        }
    }
    // If the main list lacks "#", a sort by it carried over from another list leaves no column
    // flagged there. That is read back here as a sort by "#", in this list's former direction.
    if (sort == 0)
        sort = kColumnPosition;
    SetSort(m_songModel, sort, reversed);
    RebuildColumns();
    InvalidateColumnFit();
    // The columns now match the main list's, so no change is left to carry back to it.
    m_columnsChanged = false;
}

// A list with its own columns, or the main list, stores its snapshot and asks for the preferences
// to be saved. An ordinary list rebuilds the main list's columns from its own instead. A Track
// Stack without its own columns only has the change mark cleared.
void CGUISongContainer::OnColumnsChanged()
{
    if (!m_songModel)
        return;
    CGUISongContainer* main = GetMainLibraryList();
    if (m_customColumns || IsMainLibraryList()) {
        SaveColumnSnapshot();
        SendAppMessage(kSaveWindowPreferences, reinterpret_cast<intptr_t>(GetSongList()), this);
        if (IsMainLibraryList())
            SendAppMessage(kCustomCrateColumnsButton, 1, this);
        InvalidateColumnFit();
    } else if (!IsTrackStack() && main && main->m_songModel) {
        CSongEntryDataTable* target = main->m_songModel;
        target->RemoveAllColumns();
        target->SetDefaultColumns();
        int sort = 6;
        bool reversed = false;
        for (const ColumnCopy& c : CopyList(m_songModel->GetColumns())) {
            // The "#" column stays this list's own, but a sort by it is carried over with the rest.
            if (c.sort) {
                sort = c.id;
                reversed = c.reversed;
            }
            if (c.id != kColumnPosition)
                ApplyColumn(target, c);
        }
        SetSort(target, sort, reversed);
        main->RebuildColumns();
        main->FitColumnWidths();
        m_columnsChanged = false;
        SendAppMessage(kCustomCrateColumnsButton, 0, this);
    }
    m_columnsChanged = false;
}

// Touches widths only: order, sort and the choice of columns stay, and a column this list lacks is
// skipped. The main list's lock is released inside CopyList before this list's is taken, so the
// two are never held together here.
void CGUISongContainer::CopyMainListColumnWidths()
{
    CGUISongContainer* main = GetMainLibraryList();
    if (!main || main == this || !main->m_songModel || !m_songModel)
        return;
    const std::vector<ColumnCopy> columns = CopyList(main->m_songModel->GetColumns());
    CContainerList* own = m_songModel->GetColumns();
    own->Lock();
    for (const ColumnCopy& c : columns)
        if (CEntryDataColumn* column = m_songModel->GetColumn(c.id)) {
            column->SetMinWidth(c.minWidth);
            column->SetFitWidth(c.fitWidth);
            column->SetWidth(c.width, c.widthSet);
        }
    own->Unlock();
}

// A list that follows the main list stores nothing, so its snapshot still holds its own set for a
// later UseOwnColumns.
void CGUISongContainer::SaveColumnSnapshot()
{
    if (m_customColumns || IsMainLibraryList())
        CGUIEntryDataTable::SaveColumnSnapshot();
}

void CGUISongContainer::FitColumnWidths()
{
    // Widths are left alone until m_importSeen is set.
    if (!m_importSeen)
        return;
    if (!m_customColumns && !IsMainLibraryList() && !IsTrackStack())
        CopyMainListColumnWidths();
    CGUIEntryDataTable::FitColumnWidths();
}

void CGUISongContainer::ApplyColumnsMenu()
{
    CGUIEntryDataTable::ApplyColumnsMenu();
    // Kind 2 also covers the Track Stack, so the crate is tested before it is marked as changed.
    if (GetListKind() == 2)
        if (CCrate* crate = ShownCrate())
            crate->SetDirty(true);
    SaveColumnSnapshot();
    SendAppMessage(kSaveWindowPreferences, reinterpret_cast<intptr_t>(GetSongList()), this);
}

void CGUISongContainer::SetViewMode(int mode)
{
    if (!m_songModel)
        return;
    CGUIEntryDataTable::SetViewMode(mode);
    if (mode == 4) {
        m_songModel->SetShowArt(true);
        // Choosing mode 4 again must not add a second art column.
        if (!m_songModel->HasColumn(kColumnArt)) {
            m_songModel->AddColumnWithWidth(kColumnArt, 50, false);
            m_songModel->SetColumnOptional(kColumnArt, false);
            // After the last of the leading fixed columns.
            int previous = 0;
            // With fixed columns 36 and 6 followed by optional column 7, the loop ends with 6, and
            // the art column goes between 6 and 7. The art column itself is passed over, as it has
            // just been made fixed.
            for (const ColumnCopy& c : CopyList(m_songModel->GetColumns()))
                if (!c.optional && c.id != kColumnArt)
                    previous = c.id;
            m_songModel->MoveColumn(kColumnArt, previous);
        }
    } else {
        if (m_songModel->HasColumn(kColumnArt))
            m_songModel->RemoveColumn(kColumnArt);
        // With this off, ApplyColumn also refuses column 67 when columns are copied in later.
        m_songModel->SetShowArt(false);
    }
    RebuildColumns();
    InvalidateColumnFit();
}

// Only records the wish: the rows are sorted later, and IsSortPending reports true until then.
// Unlike SortByField, it doesn't check that the column exists, nor does it save a snapshot or mark
// the columns as changed.
void CGUISongContainer::SetSortField(int fieldId)
{
    if (m_songModel)
        m_songModel->SetSortColumn(fieldId);
    m_sortDue = true;
}

void CGUISongContainer::SetSortReversed(bool reversed)
{
    if (m_songModel && m_songModel->IsSortReversed() != reversed)
        m_songModel->ToggleSortDirection();
    m_sortDue = true;
}

// Acts as a click on the column header, which may turn the direction round; SortByField is the
// call that keeps it.
void CGUISongContainer::SortByColumn(int fieldId)
{
    if (!m_songModel)
        return;
    m_songModel->ClickSortColumn(fieldId);
    SaveColumnSnapshot();
    HeaderOrderToModel();
    OnColumnsApplied();
    m_sortDue = true;
}

bool CGUISongContainer::SortByField(int fieldId)
{
    // A column the list lacks would leave it with no sort column at all.
    if (!m_songModel || !m_songModel->HasColumn(fieldId))
        return false;
    m_songModel->SetSortColumn(fieldId);
    SaveColumnSnapshot();
    HeaderOrderToModel();
    // Marks the columns as changed, since the sort is part of what OnColumnsChanged carries to the
    // main list.
    OnColumnsApplied();
    m_sortDue = true;
    return true;
}

// Changes the model alone; the caller has to see to the header, the widths and the sort.
void CGUISongContainer::ResetColumns()
{
    if (!m_songModel)
        return;
    m_songModel->RemoveAllColumns();
    m_songModel->SetDefaultColumns();
}

void CGUISongContainer::SaveColumnLayout(CContainerList* items)
{
    if (m_songModel && items)
        m_songModel->SaveLayout(items);
}

void CGUISongContainer::LoadColumnLayout(CRecordManager* file)
{
    if (m_songModel && file) {
        m_songModel->LoadLayout(file);
        // The layout read may bring another sort column or direction, so the rows must be sorted
        // again.
        m_sortDue = true;
        InvalidateColumnFit();
    }
}

void CGUISongContainer::AddStoredColumn(CRecordItem* item)
{
    if (m_songModel && item)
        m_songModel->LoadColumnItem(item);
}

void CGUISongContainer::SetDefaultLayout()
{
    if (!m_songModel)
        return;
    m_songModel->RemoveAllColumns();
    m_songModel->ResetColumns();
    InvalidateColumnFit();
}

void CGUISongContainer::ApplyStoredLayout(CCrate* crate)
{
    if (!m_songModel || !crate)
        return;
    const std::vector<std::pair<CWideString, CWideString>> columns = crate->GetLayoutItems();
    CWideString sortName;
    bool reversed = false;
    const bool sorted = crate->GetStoredSort(&sortName, &reversed);
    // A stored sort without columns is enough to go on: the list then gets the default columns
    // with that sort.
    if (columns.empty() && !sorted)
        return;
    ResetColumns();
    for (const auto& [name, width] : columns) {
        CRecordItem item(name, width);
        AddStoredColumn(&item);
    }
    // A name that matches no field gives 0 and, like a missing sort, falls back to field 6.
    const int field = sorted ? FindEntryFieldByName(sortName.GetString()) : 0;
    SetSortField(field ? field : 6);
    SetSortReversed(reversed);
    // The crate's own set, whichever source the list shows now.
    CGUIEntryDataTable::SaveColumnSnapshot();
    // Must follow the snapshot: with the switch off, this replaces the columns just loaded with
    // the main list's, and the crate's set survives only in the snapshot. With the switch on,
    // UseOwnColumns builds the columns from that snapshot.
    ApplyColumnSource();
}
