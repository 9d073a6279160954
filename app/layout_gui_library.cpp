// The application object's library operations on "Main Library" (CGUILibraryContainer), and the
// library's hooks that add and withdraw the iTunes import's sources in its crate tree.

#include "app/layout_gui.h"
#include "app/scratch.h"
#include "app/startup.h"
#include "gui/gui_edit_box.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/library_hooks.h"
#include "online/analytics.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_layout_mode_manager.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/gui_song_review_manager.h"
#include "screens/library/library_panel_factory.h"
#include "screens/library/song_container_track_lists.h"

// Connects the application object and the library code to the "Main Library" widget in both
// directions. Calls from the application object look the widget up through the layout manager and
// pass the request on; calls from the library code arrive through a hooks object and go to the
// same widget, the crate manager, analytics or the application object. Nothing here keeps a
// pointer to the widget, so a request made while it cannot be found is dropped or answers null or
// an empty list. Registration comes first, then the layout load, then binding the search box;
// removal detaches the hooks.
extern CCrateManager* gCrateManager;

namespace {

// Looks the widget up afresh on each call. The result is null without a layout manager, when the
// name is not found, or when the element has another type, so callers test it before use.
CGUILibraryContainer* MainLibrary()
{
    return gLayoutManager ? dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library")) : nullptr;
}

class CApplicationLibraryHooks : public CLibraryHooks {
public:
    void ShowContainer(CLibraryContainer* container, CSongList* list) override
    {
        if (CGUILibraryContainer* library = MainLibrary())
            library->AddImportedRow(container, list);
    }
    void WithdrawContainer(CLibraryContainer* container) override
    {
        if (CGUILibraryContainer* library = MainLibrary())
            library->RemoveImportedRow(container);
    }
    bool IsSongInAnyCrate(CSongInfo* song) override { return gCrateManager && gCrateManager->IsSongInAnyCrate(song); }
    bool AddSongToCrate(const CWideString& fullName, CSongInfo* song) override
    {
        return gCrateManager && gCrateManager->AddSongToCrate(fullName, song);
    }
    void SendAnalyticsEvent(const char* category, const char* action, const char* label, int value) override
    {
        if (gAnalytics != nullptr)
            gAnalytics->SendEvent(category, action, label, value);
    }
    // Callers get a non-null name even before the application object exists.
    const char16_t* GetHardwareName() override
    {
        const char16_t* name = gScratch ? gScratch->GetHardwareName() : nullptr;
        return name ? name : u"Disconnected";
    }
};

// Has static storage because SetLibraryHooks is given its address; it outlives the screens that
// come and go.
CApplicationLibraryHooks g_libraryHooks;
// Closes a panel when the library lacks the room for an open area (made with the library panel).
CGUIViewControllerNuvio* g_viewController = nullptr;

}  // namespace

void InstallLibraryScreenHooks() { SetLibraryHooks(&g_libraryHooks); }

// A repeated call makes no second controller or panel, since each is checked for first. The
// controller is made even when there is no layout manager.
void RegisterLibraryScreenPanels()
{
    if (!g_viewController)
        g_viewController = new CGUIViewControllerNuvio;
    if (!gLayoutManager || gLayoutManager->IsRegistered(u"Main Library"))
        return;
    // The layout places it by its id; from then on its container owns it.
    auto* library = new CGUILibraryContainer(gCrateManager, GetSongContainerTrackLists());
    library->RegisterContainers(gLayoutManager);
    gLayoutManager->RegisterElement(library);
    // The history view is built only when its manager already exists; it is filled from the
    // history before the container adopts it.
    if (gSongReviewManager) {
        auto* history = new CGUISongReviewManager(gSongReviewManager);
        history->LoadFromHistory();
        library->AdoptHistoryView(history);
    }
}
void BindLibraryScreenPanels()
{
    CGUILibraryContainer* library = MainLibrary();
    if (!library)
        return;
    // A non-null library already proves that gLayoutManager is set, so it is not tested again
    // here.
    if (auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box")))
        library->SetSearchBox(search);
}

// The hooks are detached before the controller is deleted. Clearing the pointer lets a later
// registration make a new one and makes a second removal delete null, which does nothing.
void RemoveLibraryScreenHooks()
{
    SetLibraryHooks(nullptr);
    delete g_viewController;
    g_viewController = nullptr;
}

CGUIElement* CreateLibraryWidget(const char16_t* tag, int count, const char16_t* const* names,
                                 const char16_t* const* values)
{
    return CreateLibraryPanelWidget(tag, count, names, values, gCrateManager);
}

void CLayoutScratchGUI::LibraryFocusTrackList()
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->FocusTrackList();
}

void CLayoutScratchGUI::LibraryFocusCrates()
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->FocusLibrarySelector();
}

void CLayoutScratchGUI::LibraryLoadSelectedToDeck(int deck)
{
    // An active list that is not a CGUISongContainer is ignored, as is having none.
    if (CGUILibraryContainer* library = MainLibrary())
        if (auto* list = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList()))
            list->LoadCurrentToDeck(deck, false);
}

void CLayoutScratchGUI::LibraryLocateSong(CSongInfo* song)
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->LocateSong(song);
}

void CLayoutScratchGUI::LibrarySaveState()
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->SaveWindowPreferences();
}

void CLayoutScratchGUI::LibraryShowPanel(int panel, bool shown)
{
    CGUILibraryContainer* library = MainLibrary();
    if (!library)
        return;
    switch (panel) {
    case kFilesPanel:
        library->ShowFilesPanel(shown);
        break;
    case kHistoryPanel:
        library->ShowHistoryPanel(shown);
        break;
    case kPreparePanel:
        library->ShowPreparePanel(shown);
        break;
    case kHardwarePanel:
        library->ShowDV57Panel(shown);
        break;
    default:
        break;
    }
}

void CLayoutScratchGUI::LibrarySetSearchColumns(const bool* columns, int count)
{
    CGUILibraryContainer* library = MainLibrary();
    // Only the pointer is passed on, without its length, so the count has to be checked here: 12
    // flags change nothing, 13 go through.
    if (!library || !columns || count < 13)
        return;
    library->SetSearchFields(columns);
}

void CLayoutScratchGUI::LibraryShowAlbumArt(bool shown)
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->SetAlbumArtShown(shown);
}

void CLayoutScratchGUI::LibraryCenterOnSelectedSong(bool on)
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->SetCenterOnSelectedSong(on);
}

void CLayoutScratchGUI::LibraryMIDIScroll(float position, uint32_t tick)
{
    if (CGUILibraryContainer* library = MainLibrary())
        library->KnobInput(position, tick);
}

CDeckSourceList* CLayoutScratchGUI::GetLibraryTrackList()
{
    CGUILibraryContainer* library = MainLibrary();
    if (library == nullptr)
        return nullptr;
    // The list the library shows (or the prepare list while it has the focus), else the whole library's.
    if (auto* shown = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList()))
        return shown;
    // Also reached when the active list is of another type; the result can still be null.
    return dynamic_cast<CGUISongContainer*>(library->GetLibraryTrackList());
}

// Copies the song pointers under the list's lock, so entry 0 is display row 0 and so on. The
// vector is a snapshot: later changes to the list do not reach it. Null, another list type and a
// failed lock all give an empty vector, just like a list with no rows.
std::vector<CSongInfo*> CLayoutScratchGUI::GetShownSongs(CDeckSourceList* list)
{
    std::vector<CSongInfo*> songs;
    auto* tracks = dynamic_cast<CGUISongContainer*>(list);
    if (tracks == nullptr || !tracks->LockList())
        return songs;
    const int count = int(tracks->GetDisplayRows().size());
    songs.reserve(size_t(count));
    for (int index = 0; index < count; ++index)
        songs.push_back(tracks->GetSongAtIndex(index));
    // Reached only after LockList succeeded, which keeps lock and unlock paired.
    tracks->UnlockList();
    return songs;
}
