/*
 * Builds and runs the library panel: the crate tree with album art under it on the left, the track
 * list on the right, and above that list at most one open area (import, review, prepare or DV57)
 * plus an optional browse area. Each tree row's element is a track-list widget;
 * ShowSelectedTrackList puts the selected row's widget into the one shared track-list panel.
 * UpdateDividers fits the two divider positions to the bounds, and LayoutAreas then places the
 * children from the divider rectangles. Changes collect as bits in m_dirtyParts, which Run turns
 * into one Draw. Controller input mostly becomes posted scroll messages that come back through
 * HandleMessage.
 */
#include "screens/library/gui_library_container.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "deck/deck_component.h"
#include "formats/audio_cd.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "foundation/record_manager.h"
#include "foundation/support_folder.h"
#include "gui/color_manager.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_hooks.h"
#include "gui/gui_panel.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "bus/controller_mode.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/song_database.h"
#include "library/entry_data_table.h"
#include "library/album_art_manager.h"
#include "library/finder_tree.h"
#include "library/library_container.h"
#include "screens/library/gui_song_container.h"
#include "library/song_list.h"
#include "screens/library/gui_browse_container.h"
#include "screens/library/gui_entry_data.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_library_art.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/library_panel_support.h"
#include "screens/library/library_track_lists.h"

#include <algorithm>
#include <cmath>

namespace {

// The constructor registers and the destructor unregisters by walking this one table, which keeps
// the two paired. A case added to HandleMessage needs its id here as well to be delivered through
// the dispatcher.
constexpr int kMessages[] = {
    kRetrieveSongContainer,
    kSaveWindowPreferences,
    kAddAudioCD,
    kRemoveAudioCD,
    kChangedSongDeck,
    kGetCrateSongContainer,
    kReadSongContainerProperties,
    kAddedCrate,
    kAddedSmartCrate,
    kRemoveCrate,
    kFocusOnCrate,
    kGetCenterOnSelectedSong,
    kFocusOnLibrarySelector,
    kFocusOnTrackList,
    kIsFocusOnTrackList,
    kIsFocusOnLibrarySelector,
    kIsFocusOnReviewList,
    kIsFocusOnImportPanel,
    kFocusOnBrowsePanel,
    kFocusOnImportPanel,
    kLocateTrackInRecordings,
    kScrollFocusedContainer,
    kLibraryBack,
    kLibraryForward,
    kLibrarySelect,
    kLibrarySelectA,
    kLibrarySelectB,
    kMidi_Library_Scroll_Stop,
    kDisconnectedMode,
    kSamplePlayerCustomized,
    kLoadSelectedSongToSampler,
    kScrollMode,
    kSuperTab,
    kSuperAntiTab,
    kOpenSelection,
    kClosePanel,
    kSetLastOpened,
    kToggleFinder,
    kLibraryChildSignal,
    kRequestHeight,
    kBrowseToggle,
};

// Null when there is no focus manager, so a comparison with a widget that may itself be null needs
// a null test first, as in IsHistoryFocused and GetActiveTrackList. Without it, null would equal
// null and count as focused.
CGUIElement* Focused() { return gKeyboardFocusManager ? gKeyboardFocusManager->GetFocusedElement() : nullptr; }

bool SameRect(const CBigRect& a, const CBigRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The visibility test matters because LayoutAreas gives bounds to the import, review and prepare
// areas even while they are closed. On bounds alone, a closed area would still catch the pointer.
bool Contains(CGUIElement* element, const GUIPoint& point)
{
    return element && element->IsVisible() && element->GetBounds().Contains(point);
}

}  // namespace

// Without a list of its own the panel falls back to the song database. If that is missing too,
// m_libraryList stays null and the "All..." row is built without a track list.
CGUILibraryContainer::CGUILibraryContainer(CCrateManager* crateManager, CLibraryTrackLists* trackLists,
                                           CSongList* libraryList)
    : m_crateManager(crateManager), m_trackLists(trackLists),
      m_libraryList(libraryList        ? libraryList
                    : gDatabaseManager ? gDatabaseManager->GetSongDatabase()
                                       : nullptr)
{
    SetName(u"Main Library");
    m_layoutModeManager.SetPanel(this);
    m_albumArt = std::make_unique<CGUILibraryArtDisplay>();
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    m_searchFields.fill(true);
    m_searchFields[10] = false;
    m_editConfirmation = std::make_unique<CGUIConfirmationPopupWindow>();
    m_editConfirmation->SetYesMessage(kPopupLibraryEditConfirmationYes);
    m_editConfirmation->SetNoMessage(kPopupLibraryEditConfirmationNo);

    const CBigRect small(0, 0, 88, 88);
    m_trackListPanel = std::make_unique<CGUIPanel>(small);
    m_trackListPanel->EnableVerticalScrollBar(true);
    m_trackListPanel->EnableHorizontalScrollBar(true);
    m_trackListPanel->SetResizable(true);
    // A drag scrolls a list only after resting at its edge: tracks carried across it leave it still.
    m_trackListPanel->SetAutoScrollDelay(400);
    m_trackListContainer = std::make_unique<CGUIVerticalFlowContainer>();
    m_trackListContainer->SetName(u"Main Track List Container");
    m_trackListContainer->SetBounds(0, 0, 88, 88);
    m_trackListContainer->AddChild(m_trackListPanel.get());
    // Focus id 2 means the track list on show. The panel holds it at first; ShowSelectedTrackList
    // passes it to each list it puts in.
    m_trackListPanel->SetFocusId(2);

    m_fileBrowser = std::make_unique<CGUIFinder>();
    m_fileBrowser->SetVisible(false);
    m_fileBrowser->SetToolTip(u"Import area");
    m_filesPanel = std::make_unique<CGUIPanel>(small);
    m_filesPanel->SetToolTip(u"Import area");
    m_filesPanel->SetResizable(true);
    m_filesPanel->EnableHorizontalScrollBar(true);
    m_filesPanel->SetContent(m_fileBrowser.get());

    m_historyPanel = std::make_unique<CGUIPanel>(small);
    m_historyPanel->EnableVerticalScrollBar(true);
    m_historyPanel->SetAutoScrollDelay(400);
    // These three containers belong to this panel until RegisterContainers hands them to the
    // layout manager; m_ownsContainers tells the destructor which of the two holds.
    m_historyContainer = new CGUIVerticalFlowContainer();
    m_historyContainer->SetName(u"Review Panel Container");
    m_filesContainer = new CGUIVerticalFlowContainer();
    m_filesContainer->SetName(u"Import Panel Container");
    m_secretElements = new CGUIVerticalFlowContainer();
    m_secretElements->SetName(u"Secret GUI Elements");
    m_historyContainer->AddChild(m_historyPanel.get());
    m_filesContainer->AddChild(m_filesPanel.get());

    m_preparePanel = std::make_unique<CGUIPanel>(small);
    m_preparePanel->EnableVerticalScrollBar(true);
    m_preparePanel->SetAutoScrollDelay(400);
    if (m_trackLists && m_crateManager && m_crateManager->GetTrackStack()) {
        m_prepareTrackList = m_trackLists->Create(m_crateManager->GetTrackStack(), 2);
        if (m_prepareTrackList) {
            // The stack is shown whole: the browse columns choose among the library's songs only.
            m_trackLists->SetBrowseFilterEnabled(m_prepareTrackList, false);
            m_prepareTrackList->SetToolTip(u"Prepare area");
            m_preparePanel->SetContent(m_prepareTrackList);
        }
    }

    m_crateTree = std::make_unique<CGUILibrarySelector>(crateManager);
    // The tree knows the elements of its rows only as void pointers, and these three callbacks
    // cast them back. A row's element must therefore have been stored as a CGUIScrolledWindow
    // pointer: a cast from void makes no adjustment for another base class. A list that is not a
    // CSubSongList resolves to null.
    m_crateTree->SetSongListResolver([this](void* element) -> CSubSongList* {
        if (!m_trackLists || !element)
            return nullptr;
        return dynamic_cast<CSubSongList*>(m_trackLists->GetSongList(static_cast<CGUIScrolledWindow*>(element)));
    });
    m_crateTree->SetTrackListVisibility(
        [](void* element, bool visible) { static_cast<CGUIScrolledWindow*>(element)->SetVisible(visible); });
    m_crateTree->SetTrackListDrop([this](void* element, CGUIDragonDrop* drag, const GUIPoint* point) {
        return m_trackLists && m_trackLists->Drop(static_cast<CGUIScrolledWindow*>(element), drag, point);
    });
    m_cratePanel = std::make_unique<CGUIPanel>(small);
    m_cratePanel->EnableVerticalScrollBar(true);
    m_cratePanel->SetResizable(true);
    m_cratePanel->SetContent(m_crateTree.get());
    m_cratePanel->SetVerticalAutoScrollSpeed(0.5);
    m_cratePanel->SetHorizontalAutoScrollSpeed(0.2);
    m_cratePanel->SetAutoScrollDelay(50);
    // With help on, each part of the panel explains itself.
    SetToolTip(u"Dragable bars");
    m_crateTree->SetToolTip(u"Library panel");
    m_albumArt->SetToolTip(u"Album art display area");

    int width = 200, height = 200;
    GetPreferenceInt(u"Library_Divider_Width", &width, 1);
    GetPreferenceInt(u"Library_Divider_Height", &height, 1);
    m_verticalPosition = width;
    m_horizontalPosition = height;
    m_savedHorizontalPosition = height;

    // Each call puts its item at the front, so adding them in reverse gives the order track list,
    // crate tree, prepare list. SetHistoryView later inserts the review list behind the last of
    // these.
    if (gKeyboardFocusManager) {
        if (m_prepareTrackList)
            gKeyboardFocusManager->AddItemFirst(m_prepareTrackList, true);
        gKeyboardFocusManager->AddItemFirst(m_crateTree.get(), true);
        gKeyboardFocusManager->AddItemFirst(m_trackListPanel.get(), true);
    }
    // The rows have to exist before LoadWindowPreferences, which matches stored layouts to rows by
    // name. The GetTrackListFor call after it finds the widget already made for the "All..." row
    // rather than making a second one.
    BuildLibraryRows();
    if (m_trackLists && m_libraryList)
        m_trackLists->SetMainLibraryList(GetTrackListFor(m_libraryList));
    LoadWindowPreferences();
    // Each Show method returns at once when its flag already has the wanted value. Setting the
    // flags to open first makes the closing branches really run, which hides and detaches the
    // panels and brings the flags to closed.
    m_filesOpen = m_historyOpen = m_prepareOpen = m_dv57Open = true;
    ShowFilesPanel(false);
    ShowHistoryPanel(false);
    ShowPreparePanel(false);
    ShowDV57Panel(false);
    m_lastScrollTime = -1;
    m_lastTrackListPanelHeight = m_trackListPanel->GetBounds().Height();
}

CGUILibraryContainer::~CGUILibraryContainer()
{
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    m_crateTree->Stop(false);
    // The focus chain has to let go of these widgets while they are still alive; the crate tree
    // and the track lists are destroyed further down.
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->ForgetItem(m_trackListPanel.get());
        gKeyboardFocusManager->ForgetItem(m_crateTree.get());
        gKeyboardFocusManager->ForgetItem(m_historyView);
        if (m_prepareTrackList)
            gKeyboardFocusManager->ForgetItem(m_prepareTrackList);
        for (CGUIScrolledWindow* list : m_libraryTrackLists)
            gKeyboardFocusManager->ForgetItem(list);
        for (CrateList& pair : m_crateTrackLists)
            gKeyboardFocusManager->ForgetItem(pair.trackList);
        for (AudioCDList& disc : m_audioCDLists)
            gKeyboardFocusManager->ForgetItem(disc.trackList);
        for (ImportedList& imported : m_importedLists)
            gKeyboardFocusManager->ForgetItem(imported.trackList);
    }
    SetPreferenceInt(u"Library_Divider_Width", m_verticalPosition, 1);
    SetPreferenceInt(u"Library_Divider_Height", m_horizontalPosition, 1);
    SynchronizePreferences();
    // Layout containers delete their children: the panels are the panel's own.
    m_trackListContainer->RemoveChild(m_trackListPanel.get());
    m_historyContainer->RemoveChild(m_historyPanel.get());
    m_filesContainer->RemoveChild(m_filesPanel.get());
    // The panels show content they do not own. They are emptied before the tree, the review list
    // and the track lists go, so that none is left holding a pointer to a destroyed widget.
    m_trackListPanel->SetContent(nullptr);
    m_preparePanel->SetContent(nullptr);
    m_cratePanel->SetContent(nullptr);
    m_filesPanel->SetContent(nullptr);
    m_historyPanel->SetContent(nullptr);
    m_historyView = nullptr;
    m_ownedHistoryView.reset();
    m_crateTree.reset();
    if (m_ownsContainers) {
        delete m_historyContainer;
        delete m_filesContainer;
        delete m_secretElements;
    }
    if (m_trackLists) {
        for (CrateList& pair : m_crateTrackLists)
            m_trackLists->Destroy(pair.trackList);
        // The disc's song list sits in the same entry and is freed with the vector after this
        // body, so it outlives the widget that shows it.
        for (AudioCDList& disc : m_audioCDLists)
            m_trackLists->Destroy(disc.trackList);
        // The rows belong to the import, which may have gone already: only the track lists are ours.
        for (ImportedList& imported : m_importedLists)
            m_trackLists->Destroy(imported.trackList);
        for (CGUIScrolledWindow* list : m_libraryTrackLists)
            m_trackLists->Destroy(list);
        if (m_prepareTrackList)
            m_trackLists->Destroy(m_prepareTrackList);
    }
    if (m_artSong)
        m_albumArt->SetSong(nullptr, 0);
}

// Hands the three layout containers to the manager, once: a null manager or a second call does
// nothing. The destructor still takes its panels out of the review and import containers, so the
// manager has to keep those alive until this panel is gone.
void CGUILibraryContainer::RegisterContainers(CGUILayoutManager* manager)
{
    if (!manager || !m_ownsContainers)
        return;
    manager->RegisterElement(m_historyContainer);
    manager->RegisterElement(m_filesContainer);
    manager->RegisterElement(m_secretElements);
    m_ownsContainers = false;
}

// ==== Track lists and rows

CGUIScrolledWindow* CGUILibraryContainer::GetTrackListFor(CSongList* list)
{
    if (!list || !m_trackLists)
        return nullptr;
    // One widget per song list: an existing one is found by asking each widget for its list, and
    // only a miss creates another. New ones go into m_libraryTrackLists, from which the destructor
    // destroys them.
    for (CGUIScrolledWindow* trackList : m_libraryTrackLists)
        if (m_trackLists->GetSongList(trackList) == list)
            return trackList;
    CGUIScrolledWindow* trackList = m_trackLists->Create(list, 0);
    if (!trackList)
        return nullptr;
    trackList->SetFocusId(2);
    trackList->SetToolTip(u"Track list");
    m_trackLists->SetViewMode(trackList, m_layoutModeManager.GetMode());
    m_libraryTrackLists.push_back(trackList);
    return trackList;
}

void CGUILibraryContainer::AddAudioCDRow(CAudioCD* cd)
{
    if (!cd || !m_trackLists)
        return;
    // The disc's records come from its table of contents (no audio is read).
    cd->ScanTracks();
    auto songs = std::make_unique<CArraySongList>();
    for (CSongInfo* track : cd->GetTrackList()) {
        songs->AddSong(track, false);
        track->Release();
    }
    // Shown like an imported list: numbered in disc order, with the library's columns.
    CGUIScrolledWindow* trackList = m_trackLists->Create(songs.get(), 1);
    if (!trackList)
        return;
    trackList->SetFocusId(2);
    trackList->SetToolTip(u"CD track list");
    m_trackLists->SetViewMode(trackList, m_layoutModeManager.GetMode());
    // The widget was created with the address of the song list. Moving the unique_ptr into the
    // entry does not move the list itself, so that address stays good, also when the vector grows.
    m_audioCDLists.push_back({cd->GetDriveId(), std::move(songs), trackList});
    auto* row = new CLibraryContainer;
    row->SetKind(CLibraryContainer::kAudioCD);
    // The drive id ties the row to its entry in m_audioCDLists; RemoveAudioCDRow finds both by it.
    row->SetId(cd->GetDriveId());
    row->SetName(CWideString(cd->GetVolumeName().c_str()));
    row->SetElement(trackList);
    AddRow(row);
    SendAppMessage(kUpdateLibrarySelectorRowDimensions, 0, this);
}

// Takes the disc down in order of dependence: the panel lets go of the widget, the row leaves the
// tree and is deleted, the focus chain forgets the widget and the widget is destroyed. The erase
// comes last, because it frees the song list the widget was showing. An unknown drive id matches
// nothing and just leaves the row dimensions to be updated.
void CGUILibraryContainer::RemoveAudioCDRow(CAudioCD* cd)
{
    if (!cd)
        return;
    const int id = cd->GetDriveId();
    for (int i = 0; i < m_crateTree->GetRowCount(); ++i) {
        CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
        if (row->GetKind() == CLibraryContainer::kAudioCD && row->GetId() == id) {
            // Checked while the row still exists, since the row is what names the widget; after
            // the delete below there is nothing left to compare with.
            if (m_trackListPanel->GetContent() == row->GetElement())
                m_trackListPanel->SetContent(nullptr);
            m_crateTree->RemoveRow(row);
            delete row;
            break;
        }
    }
    for (auto it = m_audioCDLists.begin(); it != m_audioCDLists.end(); ++it)
        if (it->id == id) {
            if (gKeyboardFocusManager)
                gKeyboardFocusManager->ForgetItem(it->trackList);
            if (m_trackLists)
                m_trackLists->Destroy(it->trackList);
            m_audioCDLists.erase(it);
            break;
        }
    SendAppMessage(kUpdateLibrarySelectorRowDimensions, 0, this);
}

CSongList* CGUILibraryContainer::GetSongListOf(CLibraryContainer* row)
{
    if (!row || !row->GetElement() || !m_trackLists)
        return nullptr;
    return m_trackLists->GetSongList(static_cast<CGUIScrolledWindow*>(row->GetElement()));
}

CGUIScrolledWindow* CGUILibraryContainer::GetCrateTrackList(CSongList* crate)
{
    for (const CrateList& pair : m_crateTrackLists)
        if (pair.crate == crate)
            return pair.trackList;
    return nullptr;
}

// Returns the widget the crate already has, so BuildLibraryRows can run again without making a
// second one. A new widget starts hidden and becomes visible when ShowSelectedTrackList picks its
// row.
CGUIScrolledWindow* CGUILibraryContainer::CreateCrateTrackList(CSongList* crate)
{
    if (!crate || !m_trackLists)
        return nullptr;
    if (CGUIScrolledWindow* existing = GetCrateTrackList(crate))
        return existing;
    CGUIScrolledWindow* trackList = m_trackLists->Create(crate, 2);
    if (!trackList)
        return nullptr;
    m_trackLists->SetViewMode(trackList, m_layoutModeManager.GetMode());
    trackList->SetVisible(false);
    trackList->SetFocusId(2);
    trackList->SetToolTip(u"Crate track list");
    m_crateTrackLists.push_back({crate, trackList});
    return trackList;
}

void CGUILibraryContainer::RemoveCrateTrackList(CSongList* crate)
{
    for (auto it = m_crateTrackLists.begin(); it != m_crateTrackLists.end(); ++it)
        if (it->crate == crate) {
            // The pointer is copied out first because the erase invalidates the iterator. The
            // panel then drops the widget before it is destroyed.
            CGUIScrolledWindow* trackList = it->trackList;
            m_crateTrackLists.erase(it);
            if (m_trackListPanel->GetContent() == trackList)
                m_trackListPanel->SetContent(nullptr);
            if (m_trackLists)
                m_trackLists->Destroy(trackList);
            return;
        }
}

void CGUILibraryContainer::AddRow(CLibraryContainer* row)
{
    if (!row)
        return;
    if (m_trackLists && row->GetElement())
        m_trackLists->SetViewMode(static_cast<CGUIScrolledWindow*>(row->GetElement()), m_layoutModeManager.GetMode());
    m_crateTree->AddRow(row);
}

void CGUILibraryContainer::AddRowWithLayout(CLibraryContainer* row)
{
    LoadRowLayout(row);
    AddRow(row);
}

void CGUILibraryContainer::RemoveRow(CLibraryContainer* row) { m_crateTree->RemoveRow(row); }

// Adds a row that stays the property of the import; just the track list made here is this panel's.
// A row that is already in the tree is ignored, and a row without a list is added with no tracks
// to show.
void CGUILibraryContainer::AddImportedRow(CLibraryContainer* row, CSongList* list)
{
    if (!row || m_crateTree->HasRow(row))
        return;
    if (list && m_trackLists) {
        // Imported lists number their tracks ("#"), as the source ordered them.
        if (CGUIScrolledWindow* trackList = m_trackLists->Create(list, 1)) {
            trackList->SetFocusId(2);
            trackList->SetToolTip(u"iTunes track list");
            m_importedLists.push_back({row, trackList});
            // The element has to be set before AddRowWithLayout, because LoadRowLayout does
            // nothing for a row that has none.
            row->SetElement(trackList);
        }
    }
    AddRowWithLayout(row);
}

// Undoes AddImportedRow. The row leaves the tree but is not deleted, and its element is cleared
// because the widget it names is about to be destroyed. A row that came without a track list is
// finished once it is out of the tree.
void CGUILibraryContainer::RemoveImportedRow(CLibraryContainer* row)
{
    if (!row)
        return;
    auto it = std::find_if(m_importedLists.begin(), m_importedLists.end(),
                           [row](const ImportedList& imported) { return imported.row == row; });
    if (it != m_importedLists.end() && m_trackListPanel->GetContent() == it->trackList)
        m_trackListPanel->SetContent(nullptr);
    m_crateTree->RemoveRow(row);
    if (it == m_importedLists.end())
        return;
    CGUIScrolledWindow* trackList = it->trackList;
    // The widget's pointer was taken just above; from here on the iterator is no longer valid. The
    // panel is tested again after RemoveRow, so the list cannot still be its content when it is
    // destroyed.
    m_importedLists.erase(it);
    row->SetElement(nullptr);
    if (m_trackListPanel->GetContent() == trackList)
        m_trackListPanel->SetContent(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ForgetItem(trackList);
    if (m_trackLists)
        m_trackLists->Destroy(trackList);
}

// Rebuilds the library and crate rows from the crate manager while keeping the track-list widgets
// of crates that still exist. Those widgets are found again through CreateCrateTrackList, so a
// rebuild does not throw away their state.
void CGUILibraryContainer::BuildLibraryRows()
{
    m_trackListPanel->SetContent(nullptr);
    // Row 0 is taken each time because the rest move up. Only row objects of the kinds from
    // kLibraryList to kAudioCD are deleted; rows of other kinds are merely taken out, since they
    // have owners elsewhere.
    while (m_crateTree->GetRowCount() > 0) {
        CLibraryContainer* container = m_crateTree->GetRow(0)->GetContainer();
        const int kind = container->GetKind();
        m_crateTree->RemoveRow(container);
        if (kind >= CLibraryContainer::kLibraryList && kind <= CLibraryContainer::kAudioCD)
            delete container;
    }
    auto* all = new CLibraryContainer;
    all->SetName(CWideString(u"All..."));
    all->SetKind(CLibraryContainer::kLibraryList);
    all->SetElement(m_libraryList ? GetTrackListFor(m_libraryList) : nullptr);
    AddRow(all);
    if (!m_crateManager)
        return;
    // The manager's lock is held from the copy to the last row, so the crates in the copied list
    // keep their names and tracks while the rows are made from them.
    m_crateManager->Lock();
    const std::vector<CCrate*> crates = m_crateManager->CopyCrateList();
    // Drops the widgets of crates that are no longer listed. The crate is compared by address
    // alone, without reading from it. Erase returns the next entry, so the loop steps forward only
    // when nothing was erased.
    for (auto it = m_crateTrackLists.begin(); it != m_crateTrackLists.end();) {
        if (std::find(crates.begin(), crates.end(), it->crate) == crates.end()) {
            CGUIScrolledWindow* trackList = it->trackList;
            it = m_crateTrackLists.erase(it);
            if (m_trackLists)
                m_trackLists->Destroy(trackList);
        } else {
            ++it;
        }
    }
    for (CCrate* crate : crates) {
        auto* row = new CLibraryContainer;
        row->SetName(crate->GetShortName());
        row->SetKind(CLibraryContainer::kCrate);
        row->SetElement(CreateCrateTrackList(crate));
        AddRow(row);
    }
    m_crateManager->Unlock();
}

// Brings the shared track-list panel into line with the tree's selection. Without a selected row
// it changes nothing but the scroll position; a row without a track list empties the panel. It
// does not lay anything out, so callers that may have changed sizes call LayoutAreas afterwards.
void CGUILibraryContainer::ShowSelectedTrackList()
{
    m_crateTree->ScrollToSelected();
    CLibraryContainer* row = m_crateTree->GetSelectedContainer();
    if (!row)
        return;
    // All lists are hidden first so that the one shown until now does not stay visible; the chosen
    // one is made visible again below.
    m_crateTree->HideAllTrackLists();
    m_dirtyParts |= kDirtyDividers | kDirtyTrackList;
    auto* trackList = static_cast<CGUIScrolledWindow*>(row->GetElement());
    if (trackList) {
        if (m_trackLists)
            m_trackLists->SetSearchFields(trackList, m_searchFields.data());
        m_trackListPanel->SetContent(trackList);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->SetElementForId(2, trackList);
        trackList->SetDeferDraw(true);
        // A list is attached only when this panel is attached itself, and only once; a list shown
        // earlier may still be attached from then.
        if (!trackList->IsAttached() && IsAttached())
            trackList->Attach(m_trackListContainer.get());
        if (!trackList->IsVisible())
            trackList->SetVisible(true);
    } else {
        m_trackListPanel->SetContent(nullptr);
    }
    SendAppMessage(kUpdateColumnsMenu, reinterpret_cast<intptr_t>(trackList), this);
    if (trackList && m_trackLists)
        m_trackLists->SetSearchBox(trackList, m_searchBox);
    if (m_searchBox && m_searchBox->IsAttached())
        m_searchBox->SetVisible(true);
    if (m_searchMenu && m_searchMenu->IsAttached())
        m_searchMenu->SetVisible(true);
    // Each row gets its own set of browse choices the first time it is shown, so coming back to a
    // row brings back what was chosen there. ShowBrowseArea does the same for a row selected
    // before the area opened.
    if (!row->GetBrowseData())
        row->SetBrowseData(new CBrowseSelections);
    if (m_browseArea) {
        // The list's own choices, kept by the columns' next filling.
        m_browseArea->SetBrowseData(row->GetBrowseData());
        // The arguments are not in storage order: values 0, 2, 3 and then 1. ShowBrowseArea passes
        // them the same way, and the two have to stay alike.
        if (auto* chosen = dynamic_cast<CBrowseSelections*>(row->GetBrowseData()))
            m_browseArea->RestoreSelections(chosen->values[0].c_str(), chosen->values[2].c_str(),
                                            chosen->values[3].c_str(), chosen->values[1].c_str());
    }
    SendAppMessage(kChangeBrowseList, 0, this);
    SendAppMessage(kFilterCurrentSongContainer, 0, this);
}

// Reads 13 flags, so the caller's array must be at least that long; null is ignored. Only the list
// on show takes them now. Another list gets them when ShowSelectedTrackList brings it in.
void CGUILibraryContainer::SetSearchFields(const bool* fields)
{
    if (!fields)
        return;
    std::copy(fields, fields + 13, m_searchFields.begin());
    if (CGUIScrolledWindow* shown = GetShownTrackList(); shown && m_trackLists)
        m_trackLists->SetSearchFields(shown, m_searchFields.data());
}

void CGUILibraryContainer::SetSearchBox(CGUIEditBox* box)
{
    m_searchBox = box;
    ShowSelectedTrackList();
    LayoutAreas();
}

// Goes by the tree's selection, not by what the panel contains. The two can differ for a moment:
// while a switch is pending in Run, the selection has already moved but the panel still shows the
// earlier list.
CGUIScrolledWindow* CGUILibraryContainer::GetShownTrackList()
{
    CLibraryContainer* row = m_crateTree->GetSelectedContainer();
    return row ? static_cast<CGUIScrolledWindow*>(row->GetElement()) : nullptr;
}

// The prepare list is the active one only while it has the focus. In every other case the selected
// row's list is meant, even if the focus is somewhere else entirely, so commands such as loading
// to the sampler still find a list.
CGUIScrolledWindow* CGUILibraryContainer::GetActiveTrackList()
{
    if (m_prepareTrackList && Focused() == m_prepareTrackList)
        return m_prepareTrackList;
    return GetShownTrackList();
}

void CGUILibraryContainer::ShowCurrentRowInMode(int mode)
{
    if (CGUIScrolledWindow* list = GetActiveTrackList(); list && m_trackLists)
        m_trackLists->ShowCurrentRowInMode(list, mode);
}

CGUIScrolledWindow* CGUILibraryContainer::GetLibraryTrackList()
{
    for (int i = 0; i < m_crateTree->GetRowCount(); ++i) {
        CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
        if (row->GetKind() == CLibraryContainer::kLibraryList && row->GetElement())
            return static_cast<CGUIScrolledWindow*>(row->GetElement());
    }
    return nullptr;
}

// Returns null unless the focus is on a track list. The cast holds because the focused element has
// just been found equal to one of two CGUIScrolledWindow pointers.
CGUIScrolledWindow* CGUILibraryContainer::GetFocusedTrackList()
{
    CGUIElement* focused = Focused();
    if (focused && (focused == m_prepareTrackList || focused == GetActiveTrackList()))
        return static_cast<CGUIScrolledWindow*>(focused);
    return nullptr;
}

CSongInfo* CGUILibraryContainer::GetSelectedSong()
{
    CGUIScrolledWindow* shown = GetShownTrackList();
    return shown && m_trackLists ? m_trackLists->GetCurrentSong(shown) : nullptr;
}

// Looks in the list on show first, so the tree's selection stays put if the song is there. Failing
// that it tries the "All..." list, and switches the tree to that row only when the song was found.
// The focus moves only on success.
bool CGUILibraryContainer::LocateSong(CSongInfo* song)
{
    if (!song || !m_trackLists)
        return false;
    bool found = false;
    if (CGUIScrolledWindow* shown = GetShownTrackList())
        found = m_trackLists->SelectSong(shown, song);
    if (!found) {
        CGUIScrolledWindow* library = GetLibraryTrackList();
        if (library && library != GetShownTrackList() && m_trackLists->SelectSong(library, song)) {
            m_crateTree->SelectFirstLibraryRow();
            found = true;
        }
    }
    if (found)
        FocusTrackList();
    return found;
}

// Selects a row by name and then the song in it. An area value of 2 sends later keys to the crate
// tree, and it stays set even when no row has that name.
void CGUILibraryContainer::LocateTrackInRow(CSongInfo* song, const char16_t* rowName)
{
    if (!song || !rowName || !*rowName)
        return;
    m_focusArea = 2;
    if (!m_crateTree->SelectByName(rowName))
        return;
    // Has to run before the focus call: until then the panel's content is still the previous row's
    // list.
    ShowSelectedTrackList();
    Focus(m_trackListPanel->GetContent());
    if (CGUIScrolledWindow* active = GetActiveTrackList(); active && m_trackLists)
        m_trackLists->SelectSong(active, song);
}

// ==== window.pref

bool CGUILibraryContainer::IsRowWithLayout(const CLibraryContainer* row) const
{
    // The number is a set of bits, one per row kind. In binary it is 111110001, so kinds 0 and 4
    // to 8 are in it. Shifting by the kind brings its bit to the bottom: kind 4 gives 497 >> 4 =
    // 31, which is odd and so true, while kind 2 gives 124 and so false. The kind must not be
    // negative.
    const int kind = row->GetKind();
    return (497 >> kind) & 1;
}

// Writes one record for each row that keeps a layout, plus one for the prepare list. If neither
// the support folder nor the file is available it gives up quietly and the layouts are not stored.
void CGUILibraryContainer::SaveWindowPreferences()
{
    if (m_windowPrefPath.empty()) {
        const CWideString support = GetSupportFolderPath();
        if (support.GetLength() == 0)
            return;
        m_windowPrefPath = std::u16string(support.GetString()) + u"/window.pref";
    }
    CRecordManager file{CWideString(m_windowPrefPath.c_str())};
    if (!file.OpenForWrite())
        return;
    // A record is the name followed by whatever items the table saves. A row without a track list
    // still gets a record, holding its name alone.
    auto write = [&](const CWideString& name, CGUIScrolledWindow* trackList) {
        file.WriteBeginRecord();
        file.WriteItem(CWideString(u"name"), name);
        CEntryDataTable* table = trackList && m_trackLists ? m_trackLists->GetTable(trackList) : nullptr;
        if (table) {
            CContainerList items;
            table->SaveLayout(&items);
            for (CContainerLinked* node = const_cast<CContainerLinked*>(items.GetHeadNode()); node;
                 node = node->GetNext()) {
                auto* item = static_cast<CRecordItem*>(node->GetItem());
                file.WriteItem(item->GetName(), item->GetValue());
            }
            // The items were made by SaveLayout and are left to the caller, so they are deleted
            // here. This is a second pass because the first still needs their names and values for
            // the file.
            for (CContainerLinked* node = const_cast<CContainerLinked*>(items.GetHeadNode()); node;
                 node = node->GetNext())
                delete static_cast<CRecordItem*>(node->GetItem());
        }
        file.WriteEndRecord();
    };
    for (int i = 0; i < m_crateTree->GetRowCount(); ++i) {
        CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
        if (IsRowWithLayout(row))
            write(row->GetName(), static_cast<CGUIScrolledWindow*>(row->GetElement()));
    }
    // The track stack is no row of the tree, so it is written separately under its full name.
    // LoadWindowPreferences looks for that same full name; rows go by their own name.
    if (m_crateManager && m_crateManager->GetTrackStack())
        write(m_crateManager->GetTrackStack()->GetFullName(), m_prepareTrackList);
    file.CloseWrite();
}

// Reads the stored layouts and gives each to the rows of the same name. Position in the file plays
// no part, and two rows with one name both take the layout.
void CGUILibraryContainer::LoadWindowPreferences()
{
    if (m_windowPrefPath.empty()) {
        const CWideString support = GetSupportFolderPath();
        if (support.GetLength() > 0)
            m_windowPrefPath = std::u16string(support.GetString()) + u"/window.pref";
    }
    bool any = false;
    if (!m_windowPrefPath.empty()) {
        CRecordManager file{CWideString(m_windowPrefPath.c_str())};
        if (file.OpenForRead()) {
            while (file.ReadRecord()) {
                // Counts records read, not records matched. One readable record is enough to keep
                // every table from being reset below, even if no row had its name.
                any = true;
                if (!file.FindItem(CWideString(u"name")))
                    continue;
                const std::u16string name = file.GetValue().GetString();
                for (int i = 0; i < m_crateTree->GetRowCount(); ++i) {
                    CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
                    auto* trackList = static_cast<CGUIScrolledWindow*>(row->GetElement());
                    if (!IsRowWithLayout(row) || !trackList || name != row->GetName().GetString() || !m_trackLists)
                        continue;
                    if (CEntryDataTable* table = m_trackLists->GetTable(trackList))
                        table->LoadLayout(&file);
                    // The view mode is applied again after the stored columns, so the list ends up
                    // in the mode the panel is using.
                    m_trackLists->SetViewMode(trackList, m_layoutModeManager.GetMode());
                }
                if (m_crateManager && m_crateManager->GetTrackStack() && m_prepareTrackList && m_trackLists &&
                    name == m_crateManager->GetTrackStack()->GetFullName().GetString())
                    if (CEntryDataTable* table = m_trackLists->GetTable(m_prepareTrackList))
                        table->LoadLayout(&file);
            }
            file.CloseRead();
        }
    }
    // Default columns are for the case where the file is missing or empty. With any stored record,
    // rows that found no match keep the columns they were created with.
    if (any || !m_trackLists)
        return;
    for (int i = 0; i < m_crateTree->GetRowCount(); ++i) {
        CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
        auto* trackList = static_cast<CGUIScrolledWindow*>(row->GetElement());
        if (IsRowWithLayout(row) && trackList)
            if (CEntryDataTable* table = m_trackLists->GetTable(trackList))
                table->ResetColumns();
    }
}

// Reads the layout for one row added after the start-up pass, so it goes through the file again.
// The element must be set already. The search does not stop at a match, so with two records of one
// name the later one has the last word.
void CGUILibraryContainer::LoadRowLayout(CLibraryContainer* row)
{
    if (!row || !IsRowWithLayout(row) || !m_trackLists || !row->GetElement())
        return;
    CEntryDataTable* table = m_trackLists->GetTable(static_cast<CGUIScrolledWindow*>(row->GetElement()));
    if (!table)
        return;
    bool any = false;
    if (!m_windowPrefPath.empty()) {
        CRecordManager file{CWideString(m_windowPrefPath.c_str())};
        if (file.OpenForRead()) {
            while (file.ReadRecord()) {
                any = true;
                if (file.FindItem(CWideString(u"name")) &&
                    std::u16string(file.GetValue().GetString()) == row->GetName().GetString())
                    table->LoadLayout(&file);
            }
            file.CloseRead();
        }
    }
    // As in LoadWindowPreferences, defaults apply only if the file had no records at all, not when
    // this row's name was missing from it.
    if (!any)
        table->ResetColumns();
}

// ==== Areas

void CGUILibraryContainer::AreaChanged()
{
    // Shared last step of opening and closing an area. The focus is checked before the layout
    // because the focused widget may have just been hidden.
    m_dirtyParts |= kDirtyAllButCratesAndArt;
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ValidateFocus();
    LayoutAreas();
}

// Opening one area closes the other three. This does not recurse further, because closing never
// opens anything and a closed area returns at the first test.
void CGUILibraryContainer::ShowFilesPanel(bool open)
{
    if (m_filesOpen == open)
        return;
    SendAppMessage(kFilesPanelAboutToOpenOrClose, open, nullptr);
    // Set before the others are closed: each of those closings runs a layout, which then already
    // counts with an open area.
    m_filesOpen = open;
    if (open) {
        ShowHistoryPanel(false);
        ShowPreparePanel(false);
        ShowDV57Panel(false);
        m_fileBrowser->SetVisible(true);
        m_filesPanel->SetVisible(true);
        m_filesContainer->SetVisible(true);
        if (IsAttached()) {
            m_filesPanel->Attach(GetParent());
            m_filesContainer->Attach(GetParent());
        }
        // Before the first SetSize there is no width to fit the dividers to, so this waits for it;
        // SetSize calls UpdateDividers itself.
        if (m_bounds.Width() > 0)
            UpdateDividers(true);
    } else {
        m_filesPanel->SetVisible(false);
        m_filesPanel->Detach(GetParent());
        m_filesContainer->SetVisible(false);
        m_filesContainer->Detach(GetParent());
    }
    AreaChanged();
}

void CGUILibraryContainer::ShowHistoryPanel(bool open)
{
    if (m_historyOpen == open)
        return;
    SendAppMessage(kHistoryPanelAboutToOpenOrClose, open, this);
    m_historyOpen = open;
    if (open) {
        ShowFilesPanel(false);
        ShowPreparePanel(false);
        ShowDV57Panel(false);
        m_historyContainer->SetVisible(true);
        m_historyPanel->SetVisible(true);
        if (IsAttached()) {
            m_historyContainer->Attach(GetParent());
            m_historyPanel->Attach(GetParent());
        }
        if (m_bounds.Width() > 0)
            UpdateDividers(true);
    } else {
        m_historyPanel->SetVisible(false);
        m_historyPanel->Detach(GetParent());
        m_historyContainer->SetVisible(false);
        m_historyContainer->Detach(GetParent());
    }
    AreaChanged();
}

void CGUILibraryContainer::ShowPreparePanel(bool open)
{
    if (m_prepareOpen == open)
        return;
    SendAppMessage(kPreparePanelAboutToOpenOrClose, open, this);
    m_prepareOpen = open;
    if (open) {
        ShowFilesPanel(false);
        ShowHistoryPanel(false);
        ShowDV57Panel(false);
        m_preparePanel->SetVisible(true);
        if (IsAttached())
            m_preparePanel->Attach(GetParent());
        CCrate* stack = m_crateManager ? m_crateManager->GetTrackStack() : nullptr;
        // The count is read under the crate's own lock. The focus moves to the prepare list only
        // when it holds something; an empty one leaves the focus where it was, so the keys keep
        // working on the current list.
        if (stack) {
            stack->Lock();
            const int count = stack->GetCount();
            stack->Unlock();
            if (count > 0)
                FocusPrepareList();
        }
        if (m_bounds.Width() > 0)
            UpdateDividers(true);
    } else {
        m_preparePanel->SetVisible(false);
        m_preparePanel->Detach(GetParent());
    }
    AreaChanged();
}

// No panel is shown or hidden here: the area is just space above the track list. Opening it makes
// UpdateDividers use a fixed height; closing it makes the same call go back to the saved height.
// That is why the call stands outside the branch, unlike in the other Show methods.
void CGUILibraryContainer::ShowDV57Panel(bool open)
{
    if (m_dv57Open == open)
        return;
    m_dv57Open = open;
    if (open) {
        ShowFilesPanel(false);
        ShowHistoryPanel(false);
        ShowPreparePanel(false);
    }
    UpdateDividers(true);
    AreaChanged();
}

// From nothing open, repeated calls alternate between the import area and nothing. An open prepare
// area goes to review and then to nothing. With DV57 open the last branch applies, and opening the
// import area closes it.
void CGUILibraryContainer::CycleAreas()
{
    if (m_filesOpen) {
        ShowFilesPanel(false);
    } else if (m_prepareOpen) {
        ShowPreparePanel(false);
        ShowHistoryPanel(true);
    } else if (m_historyOpen) {
        ShowHistoryPanel(false);
    } else {
        ShowFilesPanel(true);
    }
}

// Closes whichever of the import, review and prepare areas is open and turns its button off as
// well, since the Show methods do not touch the buttons. DV57 is left open.
void CGUILibraryContainer::CloseOpenArea()
{
    auto buttonOff = [](const char16_t* name) {
        if (gLayoutManager)
            gLayoutManager->SetButtonState(name, false);
    };
    if (m_filesOpen) {
        ShowFilesPanel(false);
        buttonOff(u"Import Button");
    } else if (m_historyOpen) {
        ShowHistoryPanel(false);
        buttonOff(u"Recently Played Button");
    } else if (m_prepareOpen) {
        ShowPreparePanel(false);
        buttonOff(u"Prepare Button");
    }
}

void CGUILibraryContainer::SetHistoryView(CGUIScrolledWindow* view)
{
    if (view == m_historyView)
        return;
    // The history view follows the prepare list (or the crate tree) in the focus chain.
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->ForgetItem(m_historyView);
        if (view)
            gKeyboardFocusManager->InsertItemAfter(
                view, m_prepareTrackList ? static_cast<CGUIElement*>(m_prepareTrackList) : m_crateTree.get(), true);
    }
    m_historyView = view;
    if (view)
        view->SetToolTip(u"Review area");
    m_historyPanel->SetContent(view);
}

void CGUILibraryContainer::AdoptHistoryView(CGUIScrolledWindow* view)
{
    // Comes before the reset: it takes the previous view out of the focus chain and the panel, and
    // only then does the reset delete an owned one.
    SetHistoryView(view);
    m_ownedHistoryView.reset(view);
}

CEntry* CGUILibraryContainer::GetSelectedHistoryEntry() const
{
    // The view may be null or some other kind of widget; dynamic_cast gives null for both, and the
    // answer is then null too.
    auto* view = dynamic_cast<CGUIEntryDataTable*>(m_historyView);
    CGUIEntryData* row = view ? view->FirstSelected() : nullptr;
    return row ? row->GetEntry() : nullptr;
}

CSongInfo* CGUILibraryContainer::GetReviewSelectedSong() const
{
    auto* view = dynamic_cast<CGUIEntryDataTable*>(m_historyView);
    return view ? view->FirstSelectedSongInfo() : nullptr;
}

bool CGUILibraryContainer::LoadImportSelection(int deck)
{
    return m_fileBrowser && m_fileBrowser->LoadCurrentToDeck(deck) != nullptr;
}

// ==== Focus

void CGUILibraryContainer::Focus(CGUIElement* element)
{
    if (gKeyboardFocusManager && element)
        gKeyboardFocusManager->SetFocus(element);
}

void CGUILibraryContainer::FocusTrackList()
{
    Focus(m_trackListPanel->GetContent());
    PostAppMessage(kFocusedOnSongContainer, reinterpret_cast<intptr_t>(this), this);
}

void CGUILibraryContainer::FocusLibrarySelector()
{
    Focus(m_crateTree.get());
    PostAppMessage(kFocusedOnLibrarySelector, reinterpret_cast<intptr_t>(this), this);
}

void CGUILibraryContainer::FocusPrepareList() { Focus(m_preparePanel->GetContent()); }

void CGUILibraryContainer::FocusLibraryRow()
{
    m_crateTree->SelectFirstLibraryRow();
    Focus(m_trackListPanel->GetContent());
}

bool CGUILibraryContainer::IsHistoryFocused() { return m_historyView && Focused() == m_historyView; }

bool CGUILibraryContainer::IsFilesAreaFocused()
{
    // The focus is tested for null on its own, because the lookup by id may find nothing, and two
    // nulls would otherwise pass for a focused finder.
    return m_filesOpen && gKeyboardFocusManager && Focused() &&
           Focused() == gKeyboardFocusManager->FindElementById(CGUIFinder::kFocusId);
}

// Puts a yes-or-no question to whoever handles the message, passing the address of a local flag as
// its value. The answer stays false if nobody writes to it. It has to be SendAppMessage: a posted
// message would arrive after the flag is gone.
bool CGUILibraryContainer::AskFocus(int message)
{
    bool answer = false;
    SendAppMessage(message, reinterpret_cast<intptr_t>(&answer), this);
    return answer;
}

bool CGUILibraryContainer::IsCrateTreeFocused() { return Focused() == m_crateTree.get(); }

bool CGUILibraryContainer::IsTrackListFocused()
{
    CGUIElement* focused = Focused();
    return focused && (focused == GetActiveTrackList() || (m_prepareTrackList && focused == m_prepareTrackList));
}

// Left or right from a controller. A browse column, or an import column that can still move that
// way, gets the matching arrow key; the crate tree folds or unfolds; otherwise the focus steps
// along the chain.
void CGUILibraryContainer::NavigateHorizontal(bool right)
{
    const bool browse = AskFocus(kIsFocusOnBrowsePanel);
    bool possible = false;
    if (!browse && AskFocus(kIsFocusOnImportPanel)) {
        CFinderItem* item = m_fileBrowser->GetCurrentItem();
        // Right needs an item with something inside it; left needs a second open column to go back
        // from. Otherwise the step leaves the import area.
        possible = right ? (item && item->GetFirstChild()) : m_fileBrowser->GetOpenColumnCount() > 1;
        if (!possible && IsCrateTreeFocused())
            possible = false;
    }
    if (!browse && !possible) {
        if (IsCrateTreeFocused()) {
            CGUILibrarySelectorElement* row = m_crateTree->GetSelectedRow();
            // A row that is childless or already open has nothing to unfold, so right moves the
            // focus onward. A collapsed row is opened by right, while left toggles it either way.
            // With no selected row, left does nothing.
            if (right && (!row || !row->HasChildren() || !row->IsCollapsed())) {
                if (gKeyboardFocusManager)
                    gKeyboardFocusManager->FocusNext(true);
            } else if (row) {
                if (right)
                    row->SetCollapsed(false);
                else
                    row->ToggleCollapsed();
            }
            return;
        }
        // Right stops at a track list; left goes on to the previous item in the chain.
        if (right && IsTrackListFocused())
            return;
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->FocusNext(right);
        return;
    }
    if (CGUIElement* focused = Focused())
        focused->KeyDown(right ? 124 : 123, 0, nullptr);
}

// A press steps once immediately and leaves further steps to Run. A release counts only for the
// direction now repeating: after pressing up, then down, letting go of up leaves down running.
void CGUILibraryContainer::StartScrollRepeat(bool up, bool released)
{
    if (!released) {
        m_repeatUp = up;
        m_repeating = true;
        m_repeatStartTime = m_lastStepTime = GetMilliseconds();
        PostAppMessage(up ? kMidi_Library_Up : kMidi_Library_Down, 1, this);
    } else if (up == m_repeatUp) {
        m_repeating = false;
    }
}

void CGUILibraryContainer::ScrollFocused(int rows)
{
    const bool track = AskFocus(kIsFocusOnTrackList);
    const bool crate = !track && AskFocus(kIsFocusOnLibrarySelector);
    const bool browse = !track && !crate && AskFocus(kIsFocusOnBrowsePanel);
    const bool history = IsHistoryFocused();
    const bool files = IsFilesAreaFocused();
    // Nothing in the library has the focus, so the track list takes it first and the step is not
    // lost. For this reason Focused() is read only after these messages.
    if (!track && !crate && !browse && !history && !files) {
        SendAppMessage(kAcceptTapTempo, 0, this);
        SendAppMessage(kFocusOnTrackList, 0, this);
    }
    CGUIElement* focused = Focused();
    if (focused && focused == m_crateTree.get()) {
        CGUILibrarySelectorElement* row = m_crateTree->GetSelectedRow();
        // The ends are found among visible rows, since rows inside a collapsed parent still count
        // in GetRowCount. With ten rows of which 7 to 9 are hidden, the last visible one is 6, and
        // a step down from there posts the stop message instead of moving.
        int firstVisible = -1, lastVisible = -1;
        for (int i = 0; i < m_crateTree->GetRowCount(); ++i)
            if (!m_crateTree->GetRow(i)->IsHidden()) {
                if (firstVisible < 0)
                    firstVisible = i;
                lastVisible = i;
            }
        const bool atFirst = row && firstVisible >= 0 && m_crateTree->GetRow(firstVisible) == row;
        const bool atLast = row && lastVisible >= 0 && m_crateTree->GetRow(lastVisible) == row;
        if ((atFirst && rows < 0) || (atLast && rows > 0))
            PostAppMessage(kMidi_Library_Scroll_Stop, 0, this);
        else
            m_crateTree->MoveSelection(rows, 1);
        return;
    }
    if (files) {
        // The finder gets a single arrow key however many rows were asked for: 126 for up, which
        // includes 0, and 125 for down.
        m_fileBrowser->KeyDown(rows <= 0 ? 126 : 125, 0, nullptr);
        return;
    }
    if (history) {
        if (m_trackLists)
            m_trackLists->MoveCursor(m_historyView, rows);
        return;
    }
    if (focused && m_trackLists && (focused == m_prepareTrackList || focused == GetActiveTrackList())) {
        auto* list = static_cast<CGUIScrolledWindow*>(focused);
        const int current = m_trackLists->GetCurrentRow(list);
        const int count = m_trackLists->GetRowCount(list);
        // At either end the stop message goes out, which ends continuous scrolling started by a
        // knob. In an empty list the count is 0, so a current row of 0 or -1 meets both tests and
        // nothing moves.
        if ((current <= 0 && rows < 0) || (current >= count - 1 && rows > 0))
            PostAppMessage(kMidi_Library_Scroll_Stop, 0, this);
        else
            m_trackLists->MoveCursor(list, rows);
    }
}

// ==== Dividers and layout

namespace {

// What the track list keeps below an area and the browse area stacked over it: its header, three rows
// and its scroll bar; the two above it shrink first, each down to its header and a row.
constexpr int kUsefulTrackList = 92;
constexpr int kSmallestBrowseArea = 42;
constexpr int kSmallestStackedArea = 40;
// The track list under an area alone keeps at least its header and two rows.
constexpr int kSmallestTrackList = 52;

}  // namespace

// The least height of the open area above the horizontal divider. With the browse area squeezed in
// below, the import, review and prepare areas may all shrink to the same small height. DV57 alone
// gives 0, since UpdateDividers fixes its height.
int CGUILibraryContainer::GetMinimumAreaHeight() const
{
    if (m_browseArea && !m_dv57Open && (m_prepareOpen || m_historyOpen || m_filesOpen))
        return kSmallestStackedArea;
    if (m_prepareOpen)
        return 70;
    if (m_historyOpen)
        return 94;
    if (m_filesOpen)
        return 75;
    return 0;
}

// Only stores the positions. They are fitted to the bounds and take effect with the next
// UpdateDividers and LayoutAreas.
void CGUILibraryContainer::SetDividerPositions(int vertical, int horizontal)
{
    m_verticalPosition = vertical;
    m_horizontalPosition = m_savedHorizontalPosition = horizontal;
}

// Fits the divider positions to the bounds if asked, rebuilds the two rectangles, and returns
// whether either changed so that callers can skip a needless layout. The height starts from the
// saved value each time, so a limit forced by a small window or the browse area does not stick:
// the user's height returns when there is room. The vertical position has no saved copy and is
// changed in place.
bool CGUILibraryContainer::UpdateDividers(bool clamp)
{
    if (!m_dv57Open)
        m_horizontalPosition = m_savedHorizontalPosition;
    const int half = kDividerThickness / 2;
    const int width = m_bounds.Width(), height = m_bounds.Height();
    if (clamp && width > 0 && height > 0) {
        // Keeps room for the right-hand side. At a width of 1000 a divider at 800 leaves 200, less
        // than 256, so it moves to 744; with DV57 open it moves to 124. Positions under 90 are
        // raised to 90 instead.
        const int minimumWidth = m_dv57Open ? 876 : 256;
        if (m_verticalPosition <= 89)
            m_verticalPosition = 90;
        else if (width - m_verticalPosition < minimumWidth)
            m_verticalPosition = width - minimumWidth;
        if (m_dv57Open) {
            m_horizontalPosition = 234 + half;
        } else {
            // The open area keeps its own minimum first: on a short screen the track list below
            // gives up rows rather than the area not opening at all. With the browse area stacked
            // under it as well, the area gives up height first, down to its header and a row.
            const int minimum = half + GetMinimumAreaHeight();
            // Height to be left under the divider's centre. With the browse area open that is 42 +
            // 92 + half, so at a height of 400 the divider goes no lower than 266 - half. The
            // area's own minimum is applied afterwards and therefore wins when both cannot be met.
            const int below = m_browseArea ? kSmallestBrowseArea + kUsefulTrackList + half : 110 - half;
            if (height - m_horizontalPosition < below)
                m_horizontalPosition = height - below;
            if (m_horizontalPosition < minimum)
                m_horizontalPosition = minimum;
        }
    }
    bool changed = false;
    // Compares just the left edge and the height; a change of the top alone goes unnoticed.
    // SetSize and MoveTo set the remaining edges themselves for that reason.
    if (m_verticalRect.left != m_bounds.left + m_verticalPosition - half || m_verticalRect.Height() != height) {
        m_verticalRect = CBigRect(m_bounds.left + m_verticalPosition - half, m_bounds.top,
                                  m_bounds.left + m_verticalPosition + half, m_bounds.bottom);
        changed = true;
    }
    if (changed || m_horizontalRect.top != m_bounds.top + m_horizontalPosition - half) {
        m_horizontalRect = CBigRect(m_verticalRect.right, m_bounds.top + m_horizontalPosition - half, m_bounds.right,
                                    m_bounds.top + m_horizontalPosition + half);
        changed = true;
    }
    return changed;
}

// Places an area's container and insets the panel inside it by 3 pixels on each side: 200 by 100
// outside gives 194 by 94 inside, and tiny sizes stop at 0. An unchanged rectangle returns early,
// which avoids marking everything for redrawing.
void CGUILibraryContainer::SetContainerRect(CGUIElement* container, CGUIPanel* inner, const CBigRect& rect)
{
    if (SameRect(container->GetBounds(), rect))
        return;
    container->SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
    if (inner)
        inner->SetBounds(rect.left + 3, rect.top + 3, std::max(0, rect.Width() - 6), std::max(0, rect.Height() - 6));
    m_dirtyParts |= kDirtyAllButCratesAndArt;
}

// The right edge comes from the vertical divider, so this is right only after UpdateDividers. The
// 8 pixels above it are a gap that LayoutAreas also takes off the crate panel.
CBigRect CGUILibraryContainer::GetAlbumArtRect() const
{
    return CBigRect(m_bounds.left, m_bounds.bottom - kAlbumArtHeight, m_verticalRect.left, m_bounds.bottom);
}

// The existence of m_browseArea is itself the open flag: opening creates the object and closing
// destroys it, so users of the pointer must test it each time.
void CGUILibraryContainer::ShowBrowseArea(bool open)
{
    if (open == (m_browseArea != nullptr))
        return;
    if (open) {
        m_browseArea = std::make_unique<CGUIBrowseContainer>();
        m_browseArea->InsertIntoFocusChain(m_crateTree.get());
        if (CLibraryContainer* row = m_crateTree->GetSelectedContainer()) {
            if (!row->GetBrowseData())
                row->SetBrowseData(new CBrowseSelections);
            m_browseArea->SetBrowseData(row->GetBrowseData());
            if (auto* chosen = dynamic_cast<CBrowseSelections*>(row->GetBrowseData()))
                m_browseArea->RestoreSelections(chosen->values[0].c_str(), chosen->values[2].c_str(),
                                                chosen->values[3].c_str(), chosen->values[1].c_str());
        }
    } else {
        // The focus is moved off a browse column before the columns are destroyed. The closing
        // message below goes out after the reset, so receivers already find the area gone.
        if (gKeyboardFocusManager)
            for (int i = 0; i < 4; ++i)
                if (Focused() == m_browseArea->GetColumn(i))
                    Focus(m_trackListPanel.get());
        m_browseArea->RemoveFromFocusChain();
        m_browseArea.reset();
        SendAppMessage(kBrowseWindowClosed, 0, this);
    }
    // The divider moves for the browse area and back to where the user left it.
    UpdateDividers(true);
    LayoutAreas();
    m_dirtyParts |= kDirtyAllButCratesAndArt;
    // The columns are filled once the area has its size and its restored choices, and the track
    // list is then filtered by them.
    if (m_browseArea) {
        m_browseArea->FillColumns();
        m_browseArea->FilterTrackList(nullptr);
    }
}

// Places every child from the bounds and the divider rectangles, which must be current. The order
// is crate column, then the place left for tracks, then the browse area cut from its top, then the
// area above. It does nothing while the panel has no size.
void CGUILibraryContainer::LayoutAreas()
{
    const int width = m_bounds.Width(), height = m_bounds.Height();
    if (width <= 0 || height <= 0)
        return;
    if (m_albumArtShown) {
        // The art gives way when the height left over it falls below GetLayoutHeight(), and comes
        // back by itself when there is room again. SetAlbumArtShown holds the user's wish; this
        // holds whether it fits.
        const bool suppressed = (height - 8 - kAlbumArtHeight) < GetLayoutHeight();
        if (suppressed != m_albumArtSuppressed) {
            m_albumArtSuppressed = suppressed;
            m_dirtyParts |= kDirtyCrates | kDirtyArt;
        }
    }
    CBigRect crates(m_bounds.left, m_bounds.top, m_verticalRect.left, m_bounds.bottom);
    if (IsAlbumArtShown())
        crates.bottom -= kAlbumArtHeight + 8;
    if (!SameRect(m_cratePanel->GetBounds(), crates)) {
        m_cratePanel->SetBounds(crates.left, crates.top, crates.Width(), crates.Height());
        m_dirtyParts |= kDirtyAll;
    }
    const bool areaOpen = m_filesOpen || m_historyOpen || m_prepareOpen || m_dv57Open;
    CBigRect tracks(m_verticalRect.right, m_bounds.top, m_bounds.right, m_bounds.bottom);
    if (areaOpen) {
        // The track list below keeps at least its header and two rows; with the browse area over it,
        // several rows and the browse area's header and a row.
        const int wanted = m_browseArea ? kSmallestBrowseArea + kUsefulTrackList : kSmallestTrackList;
        const int needed = m_browseArea ? kSmallestBrowseArea + kSmallestTrackList : kSmallestTrackList;
        if (m_horizontalRect.top - m_bounds.top < GetMinimumAreaHeight() ||
            m_bounds.bottom - m_horizontalRect.bottom < wanted) {
            // Gives up if refitting moved nothing and there is still too little room, or if either
            // side is too small after moving. The track list and areas then keep the bounds they
            // had, and the message tells the rest of the program.
            if ((!UpdateDividers(true) && m_bounds.bottom - m_horizontalRect.bottom < needed) ||
                m_horizontalRect.top - m_bounds.top < GetMinimumAreaHeight() ||
                m_bounds.bottom - m_horizontalRect.bottom < needed) {
                SendAppMessage(kTooLittleSpaceToDrawLibrary, 0, nullptr);
                return;
            }
        }
        tracks = CBigRect(m_verticalRect.right, m_horizontalRect.bottom, m_bounds.right, m_bounds.bottom);
    }
    if (m_browseArea) {
        // The browse area takes the top third of the track list's place (90 to 220 pixels), but leaves
        // the track list several rows: it shrinks first, down to its header and a row.
        int h = std::clamp(tracks.Height() / 3, std::min(90, tracks.Height() / 2), 220);
        h = std::min(h, tracks.Height() - kUsefulTrackList);
        h = std::max(h, std::min(kSmallestBrowseArea, tracks.Height() - kSmallestTrackList));
        h = std::max(h, 0);
        const CBigRect browse(tracks.left + 3, tracks.top + 3, tracks.right - 3, tracks.top + h);
        if (!SameRect(m_browseArea->GetBounds(), browse))
            m_browseArea->SetBounds(browse.left, browse.top, std::max(0, browse.Width()), std::max(0, browse.Height()));
        tracks.top += h;
    }
    m_trackListContainer->SetBounds(tracks.left, tracks.top, tracks.Width(), tracks.Height());
    m_trackListPanel->SetBounds(tracks.left + 3, tracks.top + 3, std::max(0, tracks.Width() - 6),
                                std::max(0, tracks.Height() - 6));
    m_dirtyParts |= kDirtyAllButCratesAndArt;
    m_horizontalRect.left = m_verticalRect.right;
    // The place above the horizontal divider. The three areas get it whether open or closed, so
    // one that opens later is already placed.
    const CBigRect area(m_verticalRect.right, m_bounds.top, m_bounds.right, m_horizontalRect.top);
    SetContainerRect(m_filesContainer, m_filesPanel.get(), area);
    SetContainerRect(m_historyContainer, m_historyPanel.get(), area);
    if (!SameRect(m_preparePanel->GetBounds(), area)) {
        m_preparePanel->SetBounds(area.left, area.top, area.Width(), area.Height());
        m_dirtyParts |= kDirtyAllButCratesAndArt;
    }
    if (m_dirtyParts)
        NotifySongListResized();
}

void CGUILibraryContainer::NotifySongListResized()
{
    // Only a change of height is announced; a list that merely gets wider or narrower sends
    // nothing.
    const int height = m_trackListPanel->GetBounds().Height();
    if (height == m_lastTrackListPanelHeight)
        return;
    m_lastTrackListPanelHeight = height;
    SendAppMessage(kLibrarySongListResized, 1, nullptr);
}

void CGUILibraryContainer::SetAlbumArtShown(bool shown)
{
    if (shown == m_albumArtShown)
        return;
    m_albumArtShown = shown;
    // Art that was suppressed was not on screen, so turning it off leaves nothing to repaint.
    // Turning it on needs no bit here: the crate panel shrinks in LayoutAreas, which marks
    // everything.
    if (!shown && !m_albumArtSuppressed)
        m_dirtyParts |= kDirtyCrates | kDirtyArt;
    // Cleared so that a later SetAlbumArtShown(true) starts without an old verdict; LayoutAreas
    // decides afresh from the height of that moment.
    if (!shown)
        m_albumArtSuppressed = false;
    LayoutAreas();
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // A new size may leave parts of the old picture uncovered, so the old rectangle is wiped
    // first. m_drawnOnce is dropped with it, so several size changes between two draws wipe just
    // once.
    if (m_drawnOnce && IsAttached() && m_bounds.Width() > 0 &&
        (width != m_bounds.Width() || height != m_bounds.Height())) {
        FillRectWithColour(m_bounds, PanelColour(u"kRGBBackground"));
        m_drawnOnce = false;
    }
    // The base class's MoveTo is used, not this class's own: SetSize right after it updates the
    // dividers and lays out, and the own version would lay out once more with the old size.
    CGUIElement::MoveTo(x, y);
    SetSize(width, height);
    m_dirtyParts |= kDirtyCrates | kDirtyArt;
}

void CGUILibraryContainer::SetSize(int32_t width, int32_t height)
{
    // A negative size is refused: the bounds stay as they were, the lack of space is announced,
    // and the pending redraw is dropped so that Run does not draw for it.
    if (width < 0 || height < 0) {
        SendAppMessage(kTooLittleSpaceToDrawLibrary, 0, nullptr);
        m_dirtyParts = 0;
        return;
    }
    CGUIElement::SetSize(width, height);
    UpdateDividers(true);
    LayoutAreas();
    // UpdateDividers misses a change in these edges when the left edge and height stay the same,
    // so they are brought in line here.
    m_verticalRect.top = m_bounds.top;
    m_verticalRect.bottom = m_bounds.bottom;
    m_horizontalRect.left = m_verticalRect.right;
    m_horizontalRect.right = m_bounds.right;
}

void CGUILibraryContainer::MoveTo(int32_t x, int32_t y)
{
    // The distance has to be taken before the base class changes m_bounds; afterwards both would
    // be 0 and the dividers would stay behind.
    const int dx = x - m_bounds.left, dy = y - m_bounds.top;
    CGUIElement::MoveTo(x, y);
    m_verticalRect.Offset(dx, dy);
    m_horizontalRect.Offset(dx, dy);
    m_verticalRect.bottom = m_bounds.bottom;
    m_horizontalRect.left = m_verticalRect.right;
    m_horizontalRect.right = m_bounds.right;
    LayoutAreas();
}

// ==== Drawing

void CGUILibraryContainer::SetDirty(bool dirty)
{
    // Code from outside can mark only the panel as a whole, so every part is set or cleared
    // together. Inside the class the bits are set directly when a single part changed.
    m_dirtyParts = dirty ? uint32_t(kDirtyAll) : 0u;
    CGUIElement::SetDirty(dirty);
}

CGUIElement* CGUILibraryContainer::OpenAreaElement() const
{
    if (m_filesOpen)
        return m_filesContainer;
    if (m_historyOpen)
        return m_historyContainer;
    if (m_prepareOpen)
        return m_preparePanel.get();
    return nullptr;
}

void CGUILibraryContainer::DrawDividerGrips()
{
    // Grips in the scroll-bar colour: black squares would vanish on the dark background.
    const uint32_t grip = PanelColour(u"kRGBScrollBarBarColor");
    auto grips = [grip](const CBigRect& rect, bool vertical) {
        // Three 2 by 2 squares along the middle of the divider, 8 pixels apart. For a vertical one
        // centred on (100, 200) their corners are (99, 192), (99, 200) and (99, 208).
        const int cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
        for (int d : {-8, 0, 8}) {
            const int x = vertical ? cx - 1 : cx + d, y = vertical ? cy + d : cy - 1;
            FillRectWithColour(CBigRect(x, y, x + 2, y + 2), grip);
        }
    };
    const uint32_t background = PanelColour(u"kRGBBackground");
    FillRectWithColour(m_verticalRect, background);
    grips(m_verticalRect, true);
    if (m_filesOpen || m_historyOpen || m_prepareOpen || m_dv57Open) {
        FillRectWithColour(m_horizontalRect, background);
        grips(m_horizontalRect, false);
    }
}

// Repaints the parts whose bits are set and then clears them all. The import area is the
// exception: while open it is drawn in every pass. GetFullDraw turns any pass into a complete one.
void CGUILibraryContainer::Draw()
{
    if (GetFullDraw())
        m_dirtyParts = kDirtyAll;
    if ((m_dirtyParts & kDirtyCrates) && m_crateTree)
        m_cratePanel->Draw();
    if ((m_dirtyParts & kDirtyArt) && IsAlbumArtShown()) {
        const CBigRect art = GetAlbumArtRect();
        FillRectWithColour(CBigRect(art.left, art.top - 8, art.right, art.top), CColorManager::GetColor(0));
        FillRectWithColour(art, 0x000000);
        // The square is as wide as it is high and is centred on the crate column. In a narrower
        // column both sides would stick out, and the clip rectangle cuts them off; passing null
        // afterwards ends the clipping.
        PushClipRect(&art);
        const int centre = (art.left + art.right) / 2;
        m_albumArt->SetBounds(centre - kAlbumArtHeight / 2, art.top, kAlbumArtHeight, kAlbumArtHeight);
        m_albumArt->Draw();
        PushClipRect(nullptr);
    }
    if ((m_dirtyParts & kDirtyTrackList) && gAlbumArtManager) {
        // The track list asks again for the pictures of the rows it draws now.
        gAlbumArtManager->ClearRequests();
        // The request of the art area was dropped along with the others, and no track row need be
        // showing that song, so it is renewed here.
        if (IsAlbumArtShown())
            m_albumArt->RequestAgain();
    }
    if (m_filesOpen) {
        m_filesContainer->SetDirty(true);
        m_filesPanel->Draw();
    } else if (m_historyOpen && (m_dirtyParts & kDirtyHistory)) {
        m_historyPanel->SetDirty(true);
        m_historyPanel->Draw();
    } else if (m_prepareOpen && (m_dirtyParts & kDirtyPrepare)) {
        m_preparePanel->SetDirty(true);
        m_preparePanel->Draw();
    }
    if (m_dirtyParts & kDirtyTrackList) {
        m_trackListPanel->SetDirty(true);
        if (m_trackListPanel->GetContent())
            m_trackListPanel->Draw();
        else
            FillRectWithColour(m_trackListContainer->GetBounds(), PanelColour(u"kRGBSongUnselectedBG"));
    }
    if (m_browseArea && (m_dirtyParts & kDirtyBrowse)) {
        const CBigRect b = m_browseArea->GetBounds();
        // LayoutAreas sets the browse area in by 3 pixels at the left, top and right but not at
        // the bottom, so the background is filled over those three margins.
        FillRectWithColour(CBigRect(b.left - 3, b.top - 3, b.right + 3, b.bottom), PanelColour(u"kRGBBackground"));
        m_browseArea->SetDirty(true);
        m_browseArea->Draw();
    }
    if (m_dirtyParts & kDirtyDividers)
        DrawDividerGrips();
    m_dirtyParts = 0;
    m_drawnOnce = true;
    CGUIElement::SetDirty(false);
}

void CGUILibraryContainer::Update()
{
    // With any bit set a Draw is due anyway, so the children are not asked until it has cleared
    // the bits. Of the areas above the track list, just the open one is polled.
    if (m_dirtyParts)
        return;
    m_cratePanel->Update();
    if (m_cratePanel->IsDirty() || m_crateTree->IsDirty())
        m_dirtyParts |= kDirtyCrates;
    m_trackListPanel->Update();
    if (m_trackListPanel->IsDirty() || (m_trackListPanel->GetContent() && m_trackListPanel->GetContent()->IsDirty()))
        m_dirtyParts |= kDirtyTrackList;
    if (m_filesOpen) {
        m_filesContainer->Update();
        m_fileBrowser->Update();
        if (m_filesPanel->IsDirty() || m_fileBrowser->IsDirty())
            m_dirtyParts |= kDirtyFiles;
    } else if (m_historyOpen) {
        // The history view does its pending work (row order, scroll range) on its update.
        m_historyPanel->Update();
        if (m_historyPanel->IsDirty() || (m_historyView && m_historyView->IsDirty()))
            m_dirtyParts |= kDirtyHistory;
    } else if (m_prepareOpen) {
        if (m_preparePanel->IsDirty())
            m_dirtyParts |= kDirtyPrepare;
    }
    if (IsAlbumArtShown() && m_albumArt->IsDirty())
        m_dirtyParts |= kDirtyArt;
    if (m_browseArea) {
        m_browseArea->Update();
        if (m_browseArea->IsDirty())
            m_dirtyParts |= kDirtyBrowse;
    }
}

// ==== Mouse

bool CGUILibraryContainer::HitTest(const GUIPoint* point) { return point && m_bounds.Contains(*point); }

bool CGUILibraryContainer::InArtArea(const GUIPoint& point) const
{
    if (!IsAlbumArtShown())
        return false;
    CBigRect art = GetAlbumArtRect();
    // The gap of 8 pixels over the art counts as art, so a click in it does not fall through to
    // the crate tree.
    art.top -= 8;
    return art.Contains(point);
}

bool CGUILibraryContainer::InCrateColumn(const GUIPoint& point) const
{
    // Checks the horizontal position but not the vertical one, so the caller must already know
    // that the point lies in the panel.
    return point.h >= m_bounds.left && point.h < m_verticalRect.left && !InArtArea(point);
}

// Finds what lies under the pointer on the right besides the track list. For the import and review
// areas the outer container is tested but the inner panel returned, so their 3 pixel border still
// belongs to them.
CGUIElement* CGUILibraryContainer::AreaChildAt(const GUIPoint& point) const
{
    if (m_browseArea && m_browseArea->GetBounds().Contains(point))
        return m_browseArea.get();
    if (m_filesOpen && Contains(m_filesContainer, point))
        return m_filesPanel.get();
    if (m_historyOpen && Contains(m_historyContainer, point))
        return m_historyPanel.get();
    if (m_prepareOpen && Contains(m_preparePanel.get(), point))
        return m_preparePanel.get();
    return nullptr;
}

// Decides what the press belongs to and keeps it in m_dragTarget, which steers MouseDrag and
// MouseUp until the button is released. m_focusArea, set for the lists but not for dividers or
// art, outlasts the release and steers the keys.
bool CGUILibraryContainer::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_lastMousePoint = *point;
    m_lastMouseModifiers = modifiers;
    if (InArtArea(*point)) {
        m_dragTarget = kDragNone;
        return false;
    }
    if (m_verticalRect.Contains(*point)) {
        m_dragTarget = kDragVertical;
        return false;
    }
    const bool areaOpen = m_filesOpen || m_historyOpen || m_prepareOpen || m_dv57Open;
    if (areaOpen && m_horizontalRect.Contains(*point)) {
        m_dragTarget = kDragHorizontal;
        return false;
    }
    if (InCrateColumn(*point)) {
        m_focusArea = m_dragTarget = kDragCrates;
        Focus(m_crateTree.get());
        m_cratePanel->MouseDown(point, modifiers);
        // The click may have moved the selection, so the track list follows at once here, without
        // the delay that Run applies to a pending switch.
        ShowSelectedTrackList();
        LayoutAreas();
        m_dirtyParts |= kDirtyCrates;
        return false;
    }
    if (m_trackListPanel->HitTest(point)) {
        m_trackListPanel->MouseDown(point, modifiers);
        m_focusArea = m_dragTarget = kDragTrackList;
        return false;
    }
    if (CGUIElement* child = AreaChildAt(*point)) {
        child->MouseDown(point, modifiers);
        m_focusArea = m_dragTarget = kDragArea;
    }
    return false;
}

bool CGUILibraryContainer::MouseDrag(const GUIPoint* point)
{
    switch (m_dragTarget) {
    case kDragVertical:
        // The position is kept relative to the panel, so it survives a move of the window.
        // UpdateDividers limits it, and a drag past the limit changes no rectangle and causes no
        // layout.
        m_verticalPosition = point->h - m_bounds.left;
        if (UpdateDividers(true)) {
            LayoutAreas();
            m_dirtyParts |= kDirtyAll;
        }
        break;
    case kDragCrates:
        m_cratePanel->MouseDrag(point);
        m_dirtyParts |= kDirtyCrates;
        break;
    case kDragTrackList:
        m_trackListPanel->MouseDrag(point);
        m_dirtyParts |= kDirtyTrackList;
        break;
    case kDragArea:
        // The child is looked up under the present pointer, so a drag that has left the area is
        // not passed on to it.
        if (CGUIElement* child = AreaChildAt(*point))
            child->MouseDrag(point);
        break;
    case kDragHorizontal:
        m_horizontalPosition = point->v - m_bounds.top;
        // Must be stored before UpdateDividers, which starts from the saved height and would
        // otherwise undo the drag. With DV57 open the saved height is left alone, and
        // UpdateDividers puts the fixed height back.
        if (!m_dv57Open)
            m_savedHorizontalPosition = m_horizontalPosition;
        if (UpdateDividers(true)) {
            LayoutAreas();
            m_dirtyParts |= kDirtyAllButCratesAndArt;
        }
        break;
    default:
        break;
    }
    return false;
}

bool CGUILibraryContainer::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    switch (m_dragTarget) {
    case kDragVertical:
    case kDragHorizontal:
        if (UpdateDividers(true)) {
            LayoutAreas();
            // Moving the vertical divider changes the crate column and the art too; the horizontal
            // one touches the right-hand side alone. The target is reset only after this has read
            // it.
            m_dirtyParts |= m_dragTarget == kDragVertical ? uint32_t(kDirtyAll) : uint32_t(kDirtyAllButCratesAndArt);
        }
        break;
    case kDragCrates:
        m_cratePanel->MouseUp(point, modifiers);
        m_dirtyParts |= kDirtyCrates;
        break;
    case kDragTrackList:
        m_trackListPanel->MouseUp(point, modifiers);
        m_dirtyParts |= kDirtyTrackList;
        break;
    case kDragArea:
        if (CGUIElement* child = AreaChildAt(*point))
            child->MouseUp(point, modifiers);
        break;
    default:
        break;
    }
    m_dragTarget = kDragNone;
    m_lastMouseModifiers = 0;
    return true;
}

bool CGUILibraryContainer::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    m_lastMousePoint = *point;
    m_lastMouseModifiers = modifiers;
    if (m_verticalRect.Contains(*point))
        return false;
    if (InCrateColumn(*point)) {
        m_focusArea = m_dragTarget = kDragCrates;
        // The track list follows only if the crate panel took the double click, unlike a single
        // press, after which it is always brought up to date.
        if (m_cratePanel->DoubleClick(point, modifiers)) {
            ShowSelectedTrackList();
            LayoutAreas();
            m_dirtyParts |= kDirtyCrates;
        }
    } else if (m_trackListPanel->HitTest(point)) {
        m_trackListPanel->DoubleClick(point, modifiers);
        m_focusArea = m_dragTarget = kDragTrackList;
    } else if (CGUIElement* child = AreaChildAt(*point)) {
        child->DoubleClick(point, modifiers);
        m_focusArea = m_dragTarget = kDragArea;
    }
    return false;
}

bool CGUILibraryContainer::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // Goes by the part last used with the mouse or set by LocateTrackInRow, not by the keyboard
    // focus. For any value but 2 the panel's content gets the key, and with no content the key
    // counts as unhandled. CharInput follows the same rule.
    if (m_focusArea == 2)
        return m_crateTree->KeyDown(key, modifiers, text);
    CGUIScrolledWindow* content = m_trackListPanel->GetContent();
    return content && content->KeyDown(key, modifiers, text);
}

bool CGUILibraryContainer::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (m_focusArea == 2)
        return m_crateTree->CharInput(character, modifiers, text);
    CGUIScrolledWindow* content = m_trackListPanel->GetContent();
    return content && content->CharInput(character, modifiers, text);
}

void CGUILibraryContainer::ReleaseFocus(CGUIElement* next)
{
    m_cratePanel->ReleaseFocus(next);
    m_trackListPanel->ReleaseFocus(next);
}

void CGUILibraryContainer::FocusMoved(CGUIElement* next)
{
    m_cratePanel->FocusMoved(next);
    m_trackListPanel->FocusMoved(next);
}

// ==== Drag and drop

CGUIElement* CGUILibraryContainer::DropPanelAt(const GUIPoint& point) const
{
    // The crate zone ends 12 pixels before the divider, which leaves a strip there that is no drop
    // target. CanAcceptDrop has to use the same zone.
    CBigRect crateZone(m_bounds.left, m_bounds.top, m_verticalRect.left - 12, m_bounds.bottom);
    if (IsAlbumArtShown())
        crateZone.bottom -= kAlbumArtHeight + 8;
    if (crateZone.Contains(point))
        return m_cratePanel.get();
    if (Contains(m_trackListPanel.get(), point))
        return m_trackListPanel.get();
    if (m_historyOpen && Contains(m_historyPanel.get(), point))
        return m_historyPanel.get();
    // The finder itself is returned here, not its panel as in the other cases; DragLeave compares
    // with the finder accordingly.
    if (m_filesOpen && Contains(m_filesPanel.get(), point))
        return m_fileBrowser.get();
    if (m_prepareOpen && Contains(m_preparePanel.get(), point))
        return m_preparePanel.get();
    return nullptr;
}

bool CGUILibraryContainer::CanAcceptDrop(CGUIDragonDrop*, const GUIPoint* point)
{
    CBigRect crateZone(m_bounds.left, m_bounds.top, m_verticalRect.left - 12, m_bounds.bottom);
    if (IsAlbumArtShown())
        crateZone.bottom -= kAlbumArtHeight + 8;
    // The zone covers the whole right-hand side, so a drop there is accepted whichever area is
    // open. The album art is the one place on the left outside the crate zone that also accepts.
    const CBigRect trackZone(m_verticalRect.right, m_bounds.top, m_bounds.right, m_bounds.bottom);
    if (crateZone.Contains(*point) || trackZone.Contains(*point))
        return true;
    if ((m_historyOpen && Contains(m_historyPanel.get(), *point)) ||
        (m_prepareOpen && Contains(m_preparePanel.get(), *point)))
        return true;
    return IsAlbumArtShown() && m_albumArt->GetBounds().Contains(*point);
}

// Passes the drop to what lies under the pointer. Dragged crates are meant for the crate tree; the
// track list, review and prepare areas ignore them. The result is true in every case, also when
// nothing took the drop.
bool CGUILibraryContainer::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    const bool crate = drag && drag->GetKind() == CGUIDragonDrop::kCrates;
    if (DropPanelAt(*point) == m_cratePanel.get()) {
        m_crateTree->Drop(drag, point);
        return true;
    }
    if (Contains(m_trackListPanel.get(), *point) && !crate) {
        // The drop goes straight to the list shown, not through the panel, and an empty panel
        // swallows it.
        if (CGUIScrolledWindow* content = m_trackListPanel->GetContent(); content && m_trackLists)
            m_trackLists->Drop(content, drag, point);
        return true;
    }
    if (m_historyOpen && Contains(m_historyContainer, *point) && !crate)
        m_historyPanel->Drop(drag, point);
    else if (m_filesOpen && Contains(m_filesContainer, *point))
        m_fileBrowser->Drop(drag, point);
    else if (m_prepareOpen && Contains(m_preparePanel.get(), *point)) {
        if (m_prepareTrackList && m_trackLists && !crate)
            m_trackLists->Drop(m_prepareTrackList, drag, point);
    } else if (IsAlbumArtShown() && m_albumArt->GetBounds().Contains(*point))
        m_albumArt->Drop(drag, point);
    return true;
}

void CGUILibraryContainer::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    // The panels pass the drag on to what they show and scroll it while the pointer rests at an edge.
    m_dropTargetPanel = DropPanelAt(*point);
    if (m_dropTargetPanel)
        m_dropTargetPanel->DragEnter(drag, point);
}

void CGUILibraryContainer::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    CGUIElement* panel = DropPanelAt(*point);
    // Over a divider or gap there is no panel, and the last one stays remembered. It gets its
    // DragLeave when the pointer enters another panel or leaves the library.
    if (!panel)
        return;
    if (panel != m_dropTargetPanel) {
        if (m_dropTargetPanel)
            m_dropTargetPanel->DragLeave(drag, point);
        m_dropTargetPanel = panel;
        panel->DragEnter(drag, point);
    }
    panel->DragWithin(drag, point);
}

void CGUILibraryContainer::DragLeave(CGUIDragonDrop* drag, const GUIPoint* point)
{
    CGUIElement* panel = m_dropTargetPanel;
    // Forgotten before anything else, so the next drag starts without a target on every path out
    // of here.
    m_dropTargetPanel = nullptr;
    if (!panel)
        return;
    // An area may have closed while the drag was over it, so an area's panel is told of the
    // leaving only if it is still open.
    if (panel == m_cratePanel.get() || panel == m_trackListPanel.get() ||
        (panel == m_historyPanel.get() && m_historyOpen) || (panel == m_fileBrowser.get() && m_filesOpen) ||
        (panel == m_preparePanel.get() && m_prepareOpen))
        panel->DragLeave(drag, point);
}

// ==== Attachment and hit tests

void CGUILibraryContainer::Attach(CGUILayoutContainer* container)
{
    // Closed areas are left out here; their Show methods attach them on opening, once IsAttached
    // is true. Detach has no such conditions and goes through them all.
    if (m_cratePanel->IsVisible())
        m_cratePanel->Attach(container);
    if (m_trackListContainer->IsVisible())
        m_trackListContainer->Attach(container);
    if (m_filesOpen && m_filesContainer->IsVisible())
        m_filesContainer->Attach(container);
    if (m_prepareOpen && m_preparePanel->IsVisible())
        m_preparePanel->Attach(container);
    if (m_historyOpen && m_historyContainer->IsVisible()) {
        m_historyPanel->Attach(container);
        m_historyContainer->Attach(container);
    }
    CGUIMIDIAssignableControl::Attach(container);
}

void CGUILibraryContainer::Detach(CGUILayoutContainer* container)
{
    m_cratePanel->Detach(container);
    m_trackListContainer->Detach(container);
    m_filesContainer->Detach(container);
    m_preparePanel->Detach(container);
    m_historyPanel->Detach(container);
    m_historyContainer->Detach(container);
    CGUIMIDIAssignableControl::Detach(container);
}

CGUIElement* CGUILibraryContainer::ElementAt(const GUIPoint* point)
{
    // The order settles overlaps: the art comes before the crate column it sits in, and the
    // divider before the areas beside it. The horizontal divider matches nothing and ends in the
    // last return, so both dividers answer with the panel itself and its tool tip.
    if (InArtArea(*point))
        return m_albumArt.get();
    if (m_verticalRect.Contains(*point))
        return this;
    if (CGUIElement* child = AreaChildAt(*point))
        return child->ElementAt(point);
    if (InCrateColumn(*point))
        return m_cratePanel->ElementAt(point);
    if (Contains(m_trackListContainer.get(), *point))
        return m_trackListContainer->ElementAt(point);
    return this;
}

CBigRect CGUILibraryContainer::GetHighlightRect()
{
    if (CGUIScrolledWindow* active = GetActiveTrackList())
        return active->GetViewRect();
    return m_bounds;
}

CGUIElement* CGUILibraryContainer::GetTrackListContainer() const { return m_trackListContainer.get(); }
CGUIElement* CGUILibraryContainer::GetFilesContainer() const { return m_filesContainer; }
CGUIElement* CGUILibraryContainer::GetHistoryContainer() const { return m_historyContainer; }

// ==== Task and controller input

void CGUILibraryContainer::Run()
{
    const uint32_t now = GetMilliseconds();
    // Each signal from the tree restarts the 200 ms wait, so running quickly over many rows brings
    // in only the list of the row where it stops.
    if (m_switchPending && MillisecondsBetween(m_switchRequestTime, now) > 200) {
        m_switchPending = false;
        ShowSelectedTrackList();
        LayoutAreas();
    }
    // After the first 250 ms of holding, another step is posted whenever more than 25 ms have gone
    // by since the last one.
    if (m_repeating && MillisecondsBetween(m_repeatStartTime, now) > 250 &&
        MillisecondsBetween(m_lastStepTime, now) > 25) {
        PostAppMessage(m_repeatUp ? kMidi_Library_Up : kMidi_Library_Down, 1, this);
        m_lastStepTime = now;
    }
    // The speed is in rows per second, negative for up. The time moves on only when a whole row is
    // due, so short intervals add up: at 20 rows per second, 30 ms give 0.6 and nothing happens,
    // while 60 ms give 1.2 and one row is posted. A time of -1 means the count has not begun.
    if (m_scrollSpeed != 0) {
        if (m_lastScrollTime < 0) {
            m_lastScrollTime = now;
        } else {
            const double seconds = double(MillisecondsBetween(uint32_t(m_lastScrollTime), now)) / 1000.0;
            const int rows = int(m_scrollSpeed * seconds);
            if (rows != 0) {
                m_lastScrollTime = now;
                PostAppMessage(kScrollFocusedContainer, rows, this);
            }
        }
    }
    if (m_browseArea) {
        // The "Browse Button" went off (another area's button turns it off): the area closes.
        bool open = true;
        // The flag starts as true and the return value is tested as well, so the area closes only
        // on a definite answer that the panel is closed, not when nobody replies.
        if (SendAppMessage(kIsBrowsePanelOpen, reinterpret_cast<intptr_t>(&open), this) && !open)
            ShowBrowseArea(false);
    }
    if (IsAlbumArtShown()) {
        CSongInfo* song = GetSelectedSong();
        // The art follows the selection by this comparison alone. No selected song gives null,
        // which is passed on too and clears the square. Setting the song starts the hold, and the
        // Tick below ends it in a later pass.
        if (song != m_artSong) {
            m_artSong = song;
            m_albumArt->SetSong(song, now);
            m_dirtyParts |= kDirtyArt;
        }
        if (m_albumArt->Tick(now))
            m_dirtyParts |= kDirtyArt;
    }
    SetTimeStamp(now);
    if (IsVisible() && IsAttached() && m_dirtyParts) {
        FlushDrawing();
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
    }
}

// A held repeat asks for the highest value. Pending work gives the seconds since Run last set the
// time stamp, less 0.01: 30 ms give 0.02, and the value passes zero after 10 ms. A held picture
// counts as work, or Tick would not be reached in time. With nothing to do it is -10.
float CGUILibraryContainer::GetUrgency(uint32_t now)
{
    if (m_repeating)
        return 10.0f;
    if ((IsVisible() && (m_dirtyParts || (IsAlbumArtShown() && m_albumArt->IsHolding()))) || m_switchPending ||
        m_scrollSpeed != 0)
        return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUILibraryContainer::MIDIInput(float value, uint32_t, const MIDIMessageRecord*)
{
    KnobInput(value, GetMilliseconds());
}

// Turns an absolute knob, running from 0 to 1, into scrolling. In mid-range it posts rows in
// proportion to the movement. Run into either end, it starts continuous scrolling, which Run
// carries on until the knob is turned back or a stop message comes. A value of -1 means nothing is
// known yet.
void CGUILibraryContainer::KnobInput(float value, uint32_t time)
{
    if (m_knobAnchorValue != -1) {
        int64_t dt = int64_t(time) - m_knobAnchorTime;
        // Two values can arrive within one millisecond; a gap of 0 would divide by zero.
        if (dt == 0)
            dt = 1;
        const double rate = (value - m_knobAnchorValue) / double(dt);
        if ((value < 0.01f || value > 0.99f) && rate != 0) {
            // The faster the knob reached the end, the faster the list scrolls. From 0.5 to 1.0 in
            // 250 ms the rate is 0.002 per millisecond, which gives a speed of about 64 rows per
            // second; towards 0 it comes out negative. The timer is reset so that no earlier time
            // counts.
            m_scrollSpeed = m_scrollBaseSpeed = int(rate * 80 * 400);
            m_lastScrollTime = -1;
            return;
        }
    }
    // True when the knob has turned round: with the anchor at 0.2 and the last value at 0.5, a new
    // value of 0.4 lies between them. The anchor then moves to 0.4, as it does after 100 ms, so
    // the rate always describes a recent movement in one direction.
    const bool between = m_knobAnchorValue != -1 && m_knobLastValue != -1 &&
                         ((value > std::min(m_knobAnchorValue, m_knobLastValue) &&
                           value < std::max(m_knobAnchorValue, m_knobLastValue)));
    if (m_knobAnchorValue == -1 || int64_t(time) - m_knobAnchorTime > 100 || between) {
        m_knobAnchorValue = value;
        m_knobAnchorTime = time;
    }
    if (m_scrollSpeed != 0) {
        // Turning back from the end slows the scrolling. A base speed of 64 at 0.9 gives 64 * 0.3
        // * 2, or 38, and at 0.6 or less it stops; the lower end mirrors this around 0.4. It is
        // worked out from the base speed, so repeated values do not slow it further.
        if (m_scrollSpeed > 0)
            m_scrollSpeed = value > 0.6f ? int(m_scrollBaseSpeed * (value - 0.6f) * 2) : 0;
        else
            m_scrollSpeed = value < 0.4f ? int(m_scrollBaseSpeed * (0.4f - value) * 2) : 0;
    } else {
        // One row for each 0.03 of travel: from 0.40 to 0.50 makes 3 rows. A smaller move returns
        // before the last value is stored, so slow turning adds up until it is worth a row. The
        // very first value is only recorded.
        const int rows = m_knobLastValue == -1 ? 0 : int((value - m_knobLastValue) / 0.03f);
        if (m_knobLastValue != -1 && rows == 0)
            return;
        if (rows != 0)
            PostAppMessage(kScrollFocusedContainer, rows, this);
    }
    m_knobLastValue = value;
    m_knobLastTime = time;
}

void CGUILibraryContainer::MIDIStep(int32_t direction, uint32_t steps)
{
    const uint32_t now = GetMilliseconds();
    const int64_t dt = int64_t(MillisecondsBetween(m_lastStepTime, now));
    m_lastStepTime = now;
    // The factor depends on the time since the last step: over 30 ms it is 1, at 30 ms it is 2, at
    // 20 ms 3 and at 0 ms 5. The time is shared with the repeat in Run.
    int64_t amount = steps;
    // Quick steps speed up, except on a DDJ-S1, whose browse encoder already sends its own.
    if (!gLayoutManager || gLayoutManager->GetControllerMode() != ControllerMode::kDDJS1)
        amount *= dt > 30 ? 1 : (50 - dt) / 10;
    // Direction 1 scrolls up, hence the negative row count; 0 scrolls down, and other values are
    // ignored.
    if (direction == 1)
        amount = -amount;
    else if (direction != 0)
        return;
    PostAppMessage(kScrollFocusedContainer, intptr_t(amount), this);
}

// ==== Messages

bool CGUILibraryContainer::HandleMessage(int message, intptr_t value, void* sender)
{
    // Returning false leaves a message for its other receivers. Messages that ask something carry
    // the address for the answer in their value, so those cases test it for null before writing.
    switch (message) {
    case kChangedSongDeck:
        // A song that reaches a deck leaves the prepare list. The value is the deck, and the
        // message is passed on because others follow deck changes too.
        if (gDeckManager && m_prepareTrackList && m_trackLists)
            if (CSongInfo* song = gDeckManager->GetSongInfo(int(value)))
                m_trackLists->RemoveSong(m_prepareTrackList, song);
        return false;
    case kRemoveCrate: {
        auto* crate = MessageObject<CSongList>(value);
        // Goes backwards because each removal moves the later rows up. The rows are matched
        // through their widgets, so the crate's track list may be destroyed only after this loop.
        for (int i = m_crateTree->GetRowCount() - 1; i >= 0; --i) {
            CLibraryContainer* row = m_crateTree->GetRow(i)->GetContainer();
            auto* trackList = static_cast<CGUIScrolledWindow*>(row->GetElement());
            if (!trackList || !m_trackLists || m_trackLists->GetSongList(trackList) != crate)
                continue;
            m_crateTree->RemoveRow(row);
            delete row;
        }
        RemoveCrateTrackList(crate);
        LayoutAreas();
        return true;
    }
    case kAddedCrate:
    case kAddedSmartCrate: {
        auto* list = MessageObject<CSongList>(value);
        if (!list)
            return true;
        auto* crate = dynamic_cast<CCrate*>(list);
        if (message == kAddedCrate) {
            if (!crate || !m_crateManager)
                return true;
            // The message may be handled after the crate has gone from the manager, so a plain
            // crate gets a row only if it is still listed. Smart crates are not checked against
            // that list.
            const std::vector<CCrate*> crates = m_crateManager->CopyCrateList();
            if (std::find(crates.begin(), crates.end(), crate) == crates.end())
                return true;
        }
        auto* row = new CLibraryContainer;
        row->SetName(crate ? crate->GetShortName() : CWideString(u"Smart Crate"));
        row->SetKind(message == kAddedCrate ? CLibraryContainer::kCrate : CLibraryContainer::kSmartCrate);
        row->SetElement(GetCrateTrackList(list) ? GetCrateTrackList(list) : CreateCrateTrackList(list));
        AddRow(row);
        m_dirtyParts |= kDirtyAll;
        LayoutAreas();
        return true;
    }
    case kFocusOnCrate:
        if (CLibraryContainer* row =
                m_crateTree->FindContainerForSongList(dynamic_cast<CSubSongList*>(MessageObject<CSongList>(value))))
            m_crateTree->ScrollToContainer(row);
        m_dirtyParts |= kDirtyAll;
        return true;
    case kReadSongContainerProperties: {
        // A crate's layout was read from its file: its track list takes it. The crate is compared by
        // address only; a crate gone meanwhile has no track list here any more.
        for (const CrateList& pair : m_crateTrackLists) {
            auto* crate = dynamic_cast<CCrate*>(pair.crate);
            if (!crate || !MessageCarries(value, crate))
                continue;
            if (auto* list = WidgetFor<CGUISongContainer>(pair.trackList, u"ApplyStoredLayout"))
                list->ApplyStoredLayout(crate);
            return true;
        }
        return false;
    }
    case kGetCrateSongContainer: {
        // The crate (its song list the sender) asks for the model of its track list.
        auto* trackList = dynamic_cast<CGUIEntryDataTable*>(GetCrateTrackList(static_cast<CSongList*>(sender)));
        // The value may be null when the sender only wants to know whether a model exists; the
        // return value answers that by itself.
        CEntryDataTable* model = trackList ? trackList->GetModel() : nullptr;
        if (value)
            *MessageObject<CEntryDataTable*>(value) = model;
        return model != nullptr;
    }
    case kLibraryChildSignal:
        if (sender != m_crateTree.get())
            return false;
        if (m_searchBox)
            m_searchBox->Clear();
        // A non-zero value asks for the delayed switch, which Run completes; until then just the
        // tree scrolls. Zero shows the new list straight away. The search text is cleared on both
        // paths.
        if (value) {
            m_switchPending = true;
            m_switchRequestTime = GetMilliseconds();
            m_crateTree->ScrollToSelected();
        } else {
            ShowSelectedTrackList();
            LayoutAreas();
        }
        return true;
    case kRequestHeight:
        if (sender != m_crateTree.get() || !value)
            return false;
        *MessageObject<int>(value) = m_bounds.Height();
        return true;
    case kRetrieveSongContainer:
        if (value)
            *reinterpret_cast<CGUIScrolledWindow**>(value) = GetShownTrackList();
        return m_crateTree->GetSelectedContainer() != nullptr;
    case kAddAudioCD:
        AddAudioCDRow(MessageObject<CAudioCD>(value));
        return false;
    case kRemoveAudioCD:
        RemoveAudioCDRow(MessageObject<CAudioCD>(value));
        return false;
    case kGetCenterOnSelectedSong:
        if (value)
            *MessageObject<bool>(value) = m_centerOnSelectedSong;
        return true;
    case kLocateTrackInRecordings:
        if (IsVisible() && IsAttached())
            LocateTrackInRow(MessageObject<CSongInfo>(value), u"Recorded");
        return true;
    case kLoadSelectedSongToSampler:
        if (CGUIScrolledWindow* active = GetActiveTrackList(); active && m_trackLists)
            m_trackLists->LoadCurrentToSamplePlayer(active, int(value));
        return true;
    case kSamplePlayerCustomized:
        UpdateDividers(true);
        LayoutAreas();
        m_dirtyParts |= kDirtyAllButCratesAndArt;
        return true;
    case kClosePanel:
        if (value != reinterpret_cast<intptr_t>(this))
            return false;
        CloseOpenArea();
        return true;
    case kSetLastOpened:
    case kScrollMode:
        return false;
    case kFocusOnLibrarySelector:
        FocusLibrarySelector();
        return true;
    case kFocusOnTrackList:
        FocusTrackList();
        return true;
    case kBrowseToggle: {
        // The browse panel's state is kept elsewhere and is asked for here. The flag starts as
        // false, so without an answer the area closes, the opposite of the check in Run.
        bool open = false;
        SendAppMessage(kIsBrowsePanelOpen, reinterpret_cast<intptr_t>(&open), this);
        ShowBrowseArea(open);
        return false;
    }
    case kFocusOnBrowsePanel:
        if (!m_browseArea) {
            bool open = false;
            SendAppMessage(kIsBrowsePanelOpen, reinterpret_cast<intptr_t>(&open), this);
            if (open)
                ShowBrowseArea(true);
        }
        if (m_browseArea) {
            Focus(m_browseArea->GetColumn(0));
            return true;
        }
        // No browse area exists: answering with kOpenBrowsePanel once ends the exchange.
        if (!m_askingBrowse) {
            m_askingBrowse = true;
            SendAppMessage(kOpenBrowsePanel, 0, this);
            m_askingBrowse = false;
        }
        return false;
    case kFocusOnImportPanel:
        // The import area is opened by whoever handles this message, so m_filesOpen is read again
        // afterwards; the focus moves only if it did open.
        if (!m_filesOpen)
            SendAppMessage(kFinderMode, 0, this);
        if (m_filesOpen && gKeyboardFocusManager)
            Focus(gKeyboardFocusManager->FindElementById(CGUIFinder::kFocusId));
        return false;
    case kIsFocusOnTrackList:
        if (value)
            *MessageObject<bool>(value) = IsTrackListFocused();
        return true;
    case kIsFocusOnLibrarySelector:
        if (value)
            *MessageObject<bool>(value) = IsCrateTreeFocused();
        return true;
    case kIsFocusOnImportPanel:
        if (value)
            *MessageObject<bool>(value) =
                Focused() && m_fileBrowser->GetColumnOf(dynamic_cast<CGUIFinderElement*>(Focused())) >= 0;
        return true;
    case kIsFocusOnReviewList:
        if (!value)
            return false;
        *MessageObject<bool>(value) = IsHistoryFocused();
        return true;
    case kToggleFinder:
        ShowFilesPanel(!m_filesOpen);
        if (gLayoutManager)
            gLayoutManager->SetButtonState(u"Import Button", m_filesOpen);
        return true;
    case kOpenSelection: {
        const bool crate = AskFocus(kIsFocusOnLibrarySelector);
        AskFocus(kIsFocusOnBrowsePanel);
        AskFocus(kIsFocusOnImportPanel);
        CGUILibrarySelectorElement* row = m_crateTree->GetSelectedRow();
        // On a crate with children, opening the selection folds or unfolds it. Anywhere else it
        // acts like the forward tab, with the value passed along.
        if (crate && row && row->HasChildren())
            row->ToggleCollapsed();
        else
            SendAppMessage(kSuperTab, value, this);
        return true;
    }
    case kSuperTab:
    case kSuperAntiTab: {
        const bool forward = message == kSuperTab;
        // Tells whether the focused part can still take the step within itself: backwards or not
        // yet in the last column for browsing, an item with contents or a second open column for
        // the finder. If so it gets an arrow key; if not, the focus leaves for the next or
        // previous part.
        bool move = false;
        if (AskFocus(kIsFocusOnBrowsePanel)) {
            int last = 0;
            SendAppMessage(kGetIsLastBrowseColumn, reinterpret_cast<intptr_t>(&last), this);
            move = !forward || last == 0;
        } else if (IsFilesAreaFocused()) {
            CFinderItem* item = m_fileBrowser->GetCurrentItem();
            move = forward ? (item && item->GetFirstChild()) : m_fileBrowser->GetOpenColumnCount() > 1;
        }
        // A value of 0 has the message claimed without moving anything.
        if (!value)
            return true;
        if (move) {
            if (CGUIElement* focused = Focused())
                focused->KeyDown(forward ? 124 : 123, 0, nullptr);
        } else if (gKeyboardFocusManager) {
            gKeyboardFocusManager->FocusNext(forward);
        }
        return true;
    }
    case kScrollFocusedContainer:
        ScrollFocused(int(value));
        return true;
    case kMidi_Library_Scroll_Stop:
        StopContinuousScroll();
        return true;
    case kLibraryBack: {
        const bool track = AskFocus(kIsFocusOnTrackList);
        const bool crate = !track && AskFocus(kIsFocusOnLibrarySelector);
        const bool browse = !track && !crate && AskFocus(kIsFocusOnBrowsePanel);
        if (crate) {
            m_crateTree->ToggleSelectedCollapsed();
            return true;
        }
        // IsTrackListFocused also counts the prepare list, so it is singled out here. From the
        // main list, back goes to the open area, if there is one; from the prepare list it skips
        // both branches and goes to the crate tree.
        if (track && !(m_prepareTrackList && Focused() == m_prepareTrackList)) {
            if (m_filesOpen) {
                SendAppMessage(kFocusOnImportPanel, 0, this);
                return true;
            }
            if (m_historyOpen) {
                Focus(m_historyView);
                return true;
            }
            if (m_prepareOpen) {
                FocusPrepareList();
                return true;
            }
        } else if (!track) {
            if (browse) {
                SendAppMessage(kBrowseColumnPrev, 0, this);
                return true;
            }
            // From the review list the step falls through to the crate tree. In the finder, a
            // column other than the first is asked to go back one, and from the first the step
            // goes on to the tree.
            if (!(m_historyOpen && IsHistoryFocused())) {
                if (!m_filesOpen)
                    return true;
                CGUIElement* files =
                    gKeyboardFocusManager ? gKeyboardFocusManager->FindElementById(CGUIFinder::kFocusId) : nullptr;
                if (!files || files != m_fileBrowser->GetColumn(0)) {
                    SendAppMessage(kChildSignal, 1, files);
                    return true;
                }
            }
        }
        SendAppMessage(kFocusOnLibrarySelector, 0, this);
        return true;
    }
    case kLibraryForward: {
        const bool track = AskFocus(kIsFocusOnTrackList);
        const bool crate = !track && AskFocus(kIsFocusOnLibrarySelector);
        const bool browse = !track && !crate && AskFocus(kIsFocusOnBrowsePanel);
        // Forward from the tree visits the open area first and goes to the track list only when
        // none is open, the mirror image of going back.
        if (crate) {
            if (m_filesOpen) {
                SendAppMessage(kFocusOnImportPanel, 0, this);
                return true;
            }
            if (m_historyOpen) {
                Focus(m_historyView);
                return true;
            }
            if (m_prepareOpen) {
                FocusPrepareList();
                return true;
            }
        } else if (browse) {
            int column = 0;
            SendAppMessage(kGetCurrentFocusBrowseColumn, reinterpret_cast<intptr_t>(&column), this);
            // Columns up to 2 still have one after them; from the last the step falls through to
            // the track list.
            if (column <= 2) {
                SendAppMessage(kBrowseColumnNext, 0, this);
                return true;
            }
        } else if (!IsHistoryFocused() && !(m_prepareTrackList && Focused() == m_prepareTrackList)) {
            if (!m_filesOpen)
                return true;
            CGUIElement* before =
                gKeyboardFocusManager ? gKeyboardFocusManager->FindElementById(CGUIFinder::kFocusId) : nullptr;
            // The finder does not report whether it had a further column, so the element behind
            // its focus id is compared before and after. If it is unchanged there was none, and
            // the focus goes on to the track list.
            SendAppMessage(kChildSignal, 2, before);
            CGUIElement* after =
                gKeyboardFocusManager ? gKeyboardFocusManager->FindElementById(CGUIFinder::kFocusId) : nullptr;
            if (after != before)
                return true;
        }
        SendAppMessage(kFocusOnTrackList, 0, this);
        return true;
    }
    case kLibrarySelect:
    case kLibrarySelectA:
    case kLibrarySelectB: {
        const bool track = AskFocus(kIsFocusOnTrackList);
        const bool crate = !track && AskFocus(kIsFocusOnLibrarySelector);
        const bool browse = !track && !crate && AskFocus(kIsFocusOnBrowsePanel);
        if (track) {
            intptr_t deck = value;
            if (message != kLibrarySelect) {
                // The A and B variants name their deck through the sender, which must therefore be
                // a CGUIElement; one that is not a deck component is ignored. The plain variant
                // carries the deck in its value.
                auto* component = dynamic_cast<CDeckComponent*>(static_cast<CGUIElement*>(sender));
                if (!component)
                    return true;
                deck = component->GetDeckIndex();
            }
            SendAppMessage(kLoadSong, deck, this);
        } else if (crate) {
            SendAppMessage(kFocusOnTrackList, 0, this);
        } else if (browse) {
            int column = 0;
            SendAppMessage(kGetCurrentFocusBrowseColumn, reinterpret_cast<intptr_t>(&column), this);
            SendAppMessage(column <= 2 ? kBrowseColumnNext : kFocusOnTrackList, 0, this);
        }
        // The A and B variants are claimed in any case; the plain one only if some part of the
        // library had the focus, so that others can use it otherwise.
        return message != kLibrarySelect || track || crate || browse;
    }
    case kDisconnectedMode:
        return true;
    default:
        return false;
    }
}
