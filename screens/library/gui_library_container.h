#pragma once
// The library panel, "Main Library": the crate tree on the left (over an optional album-art area),
// the shown track list on the right, and above it one side area at a time (files: the file browser;
// history; prepare: the "Track Stack"; or the DV57 mode that only reserves room), with a vertical and
// a horizontal divider the user drags. It gives every library song list and every crate a track
// list of its own, shows the one the crate tree selects, keeps each list's columns in "window.pref",
// moves the keyboard focus between crate tree, track list and areas for the library navigation
// messages, scrolls from controller buttons and knobs, and reports when it lacks the room for an
// open area.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_midi_assignable_control.h"
#include "screens/library/gui_library_layout_mode_manager.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

class CAudioCD;
class CCrate;
class CCrateManager;
class CGUIEditBox;
class CGUIBrowseContainer;
class CGUIConfirmationPopupWindow;
class CEntry;
class CGUIFinder;
class CGUILibraryArtDisplay;
class CGUILibrarySelector;
class CGUIPanel;
class CGUIScrolledWindow;
class CGUIVerticalFlowContainer;
class CLibraryContainer;
class CLibraryTrackLists;
class CSongInfo;
class CSongList;

class CGUILibraryContainer : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    enum DirtyPart : uint32_t {
        kDirtyArt = 0x4,
        kDirtyDividers = 0x8,
        kDirtyTrackList = 0x10,
        kDirtyCrates = 0x20,
        kDirtyFiles = 0x40,
        kDirtyHistory = 0x80,
        kDirtyPrepare = 0x100,
        kDirtyBrowse = 0x200,
        kDirtyAll = 0x3FC,
        kDirtyAllButCratesAndArt = kDirtyAll & ~(kDirtyArt | kDirtyCrates),
    };
    enum DragTarget {
        kDragNone = 0,
        kDragVertical = 1,
        kDragCrates = 2,
        kDragTrackList = 3,
        kDragArea = 4,
        kDragHorizontal = 5
    };
    static constexpr int kDividerThickness = 8;
    static constexpr int kAlbumArtHeight = 128;

    // `trackLists` makes the track lists (none: the panel shows no lists); `libraryList` is the song
    // list of "All..." (null: the song database's). None is owned.
    CGUILibraryContainer(CCrateManager* crateManager, CLibraryTrackLists* trackLists, CSongList* libraryList = nullptr);
    ~CGUILibraryContainer() override;

    // ---- Track lists and rows
    CGUIScrolledWindow* GetTrackListFor(CSongList* list);
    CGUIScrolledWindow* GetCrateTrackList(CSongList* crate);
    CGUIScrolledWindow* CreateCrateTrackList(CSongList* crate);
    void RemoveCrateTrackList(CSongList* crate);
    void BuildLibraryRows();
    void AddRow(CLibraryContainer* row);
    // A disc that went in becomes a row (kind 3, the disc's id, named after the disc) over a track
    // list of its tracks; a disc that went out takes its row and track list with it.
    void AddAudioCDRow(CAudioCD* cd);
    void RemoveAudioCDRow(CAudioCD* cd);
    void AddRowWithLayout(CLibraryContainer* row);
    void RemoveRow(CLibraryContainer* row);
    // A list taken over from an iTunes library becomes a row over a track list of its own (the row's
    // element until it is withdrawn); withdrawing it takes the row and the track list away.
    void AddImportedRow(CLibraryContainer* row, CSongList* list);
    void RemoveImportedRow(CLibraryContainer* row);
    void ShowSelectedTrackList();
    void SetSearchFields(const bool* fields);
    void SetSearchBox(CGUIEditBox* box);
    void SetSearchMenu(CGUIElement* menu) { m_searchMenu = menu; }
    void SetCenterOnSelectedSong(bool on) { m_centerOnSelectedSong = on; }
    CGUIScrolledWindow* GetActiveTrackList();
    // The active track list shows its current row once it has laid itself out in view mode `mode`.
    void ShowCurrentRowInMode(int mode);
    CGUIScrolledWindow* GetShownTrackList();
    CGUIScrolledWindow* GetLibraryTrackList();
    CGUIScrolledWindow* GetFocusedTrackList();
    CGUIScrolledWindow* GetPrepareTrackList() const { return m_prepareTrackList; }
    CSongInfo* GetSelectedSong();
    bool LocateSong(CSongInfo* song);
    void LocateTrackInRow(CSongInfo* song, const char16_t* rowName);
    CGUILibrarySelector* GetCrateTree() const { return m_crateTree.get(); }
    // The song list a crate-tree row shows, or null.
    CSongList* GetSongListOf(CLibraryContainer* row);
    CGUIFinder* GetFilesArea() const { return m_fileBrowser.get(); }
    CGUILibraryArtDisplay* GetAlbumArt() const { return m_albumArt.get(); }
    CGUILibraryLayoutModeManager* GetLayoutModeManager() { return &m_layoutModeManager; }

    // Registers "Review Panel Container", "Import Panel Container" and "Secret GUI Elements" with the
    // layout manager, which owns them from then on (call before the layout is loaded).
    void RegisterContainers(class CGUILayoutManager* manager);

    // ---- Column layouts in "window.pref"
    void SaveWindowPreferences();
    void LoadWindowPreferences();
    void LoadRowLayout(CLibraryContainer* row);
    // The file's path ("<support folder>/window.pref"; empty without a support folder). Tests set it.
    void SetWindowPreferencesPath(const std::u16string& path) { m_windowPrefPath = path; }

    // ---- Areas, focus and navigation
    void ShowFilesPanel(bool open);
    void ShowHistoryPanel(bool open);
    void ShowPreparePanel(bool open);
    void ShowDV57Panel(bool open);
    // The browse area above the track list (the "Browse Button"): made when opened, freed when closed;
    // closing drops every track list's browse filter.
    void ShowBrowseArea(bool open);
    CGUIBrowseContainer* GetBrowseArea() const { return m_browseArea.get(); }
    bool IsFilesPanelOpen() const { return m_filesOpen; }
    bool IsHistoryPanelOpen() const { return m_historyOpen; }
    bool IsPreparePanelOpen() const { return m_prepareOpen; }
    bool IsDV57PanelOpen() const { return m_dv57Open; }
    void CycleAreas();
    void CloseOpenArea();
    void FocusTrackList();
    void FocusLibrarySelector();
    void FocusPrepareList();
    void FocusLibraryRow();
    bool IsHistoryFocused();
    bool IsFilesAreaFocused();
    void NavigateHorizontal(bool right);
    void StartScrollRepeat(bool up, bool released);
    void StopContinuousScroll() { m_scrollSpeed = 0; }
    int GetScrollSpeed() const { return m_scrollSpeed; }
    // The history view placed in the history area (not owned; null for none).
    void SetHistoryView(CGUIScrolledWindow* view);
    // The same, and the panel deletes the view with itself.
    void AdoptHistoryView(CGUIScrolledWindow* view);
    CGUIScrolledWindow* GetSongReviewView() const { return m_historyView; }
    // The record of the history view's first selected row (null for none or without a view).
    CEntry* GetSelectedHistoryEntry() const;
    // The library song of the history view's first selected track (found by its path; null when the
    // library has none or nothing is selected).
    CSongInfo* GetReviewSelectedSong() const;
    // The import area's file browser loads its selection onto the deck. Returns: whether a song was
    // passed for loading.
    bool LoadImportSelection(int deck);

    // ---- Layout and dividers
    void LayoutAreas();
    bool UpdateDividers(bool clamp);
    int GetMinimumAreaHeight() const;
    void NotifySongListResized();
    void SetAlbumArtShown(bool shown);
    bool IsAlbumArtShown() const { return m_albumArtShown && !m_albumArtSuppressed; }
    bool IsAlbumArtSuppressed() const { return m_albumArtSuppressed; }
    int GetVerticalDividerPosition() const { return m_verticalPosition; }
    int GetHorizontalDividerPosition() const { return m_horizontalPosition; }
    void SetDividerPositions(int vertical, int horizontal);
    CBigRect GetVerticalDividerRect() const { return m_verticalRect; }
    CBigRect GetHorizontalDividerRect() const { return m_horizontalRect; }
    CGUIPanel* GetCratePanel() const { return m_cratePanel.get(); }
    CGUIPanel* GetTrackListPanel() const { return m_trackListPanel.get(); }
    CGUIElement* GetTrackListContainer() const;
    CGUIElement* GetFilesContainer() const;
    CGUIElement* GetHistoryContainer() const;
    CGUIPanel* GetPreparePanel() const { return m_preparePanel.get(); }
    uint32_t GetDirtyParts() const { return m_dirtyParts; }
    // The part of the album art: the crate column's bottom strip.
    CBigRect GetAlbumArtRect() const;
    // The drop-art hook: the album-art manager drops its pending requests when the track list redraws.

    // ---- Element
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool VerticalWheel(const GUIPoint*, int32_t) override { return false; }
    bool HorizontalWheel(const GUIPoint*, int32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override;
    void SetDirty(bool dirty) override;
    void Update() override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool) override {}
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void Detach(CGUILayoutContainer* container) override;
    void Attach(CGUILayoutContainer* container) override;
    CGUIElement* ElementAt(const GUIPoint* point) override;
    bool WantsFocus() override { return false; }
    void ReleaseFocus(CGUIElement* next) override;
    void FocusMoved(CGUIElement* next) override;
    bool IsDirty() override { return m_dirtyParts != 0; }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override { return 200; }
    int32_t GetLayoutHeight() override { return 100; }
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    // The knob input with its time (what MIDIInput reads from the message).
    void KnobInput(float value, uint32_t time);
    bool FindAssignableAt(const GUIPoint*, CGUIMIDIAssignableControl**, bool) override { return false; }
    CBigRect GetHighlightRect() override;

    bool Receive(int message, intptr_t value, void* sender) override { return HandleMessage(message, value, sender); }
    virtual bool HandleMessage(int message, intptr_t value, void* sender);

private:
    struct CrateList {
        CSongList* crate;
        CGUIScrolledWindow* trackList;
    };
    struct AudioCDList {
        int id;
        std::unique_ptr<CSongList> songs;
        CGUIScrolledWindow* trackList;
    };
    struct ImportedList {
        CLibraryContainer* row;
        CGUIScrolledWindow* trackList;
    };
    bool AskFocus(int message);
    bool IsCrateTreeFocused();
    bool IsTrackListFocused();
    bool InCrateColumn(const GUIPoint& point) const;
    bool InArtArea(const GUIPoint& point) const;
    CGUIElement* OpenAreaElement() const;
    CGUIElement* AreaChildAt(const GUIPoint& point) const;
    CGUIElement* DropPanelAt(const GUIPoint& point) const;
    void SetContainerRect(CGUIElement* container, CGUIPanel* inner, const CBigRect& rect);
    bool IsRowWithLayout(const CLibraryContainer* row) const;
    void ApplyLayoutRecord(class CRecordManager* file, bool* any);
    void DrawDividerGrips();
    void ScrollFocused(int rows);
    void Focus(CGUIElement* element);
    void AreaChanged();

    CCrateManager* m_crateManager;
    CLibraryTrackLists* m_trackLists;
    CSongList* m_libraryList;
    int m_verticalPosition = 200;
    CBigRect m_verticalRect;
    int m_horizontalPosition = 200;
    CBigRect m_horizontalRect;
    int m_dragTarget = kDragNone;
    int m_focusArea = 2;
    GUIPoint m_lastMousePoint;
    uint32_t m_lastMouseModifiers = 0;
    // The question before a BPM edit or an edit of several tracks; the track lists wait for its answer.
    std::unique_ptr<CGUIConfirmationPopupWindow> m_editConfirmation;
    std::unique_ptr<CGUIPanel> m_cratePanel;
    std::unique_ptr<CGUILibrarySelector> m_crateTree;
    std::unique_ptr<CGUIVerticalFlowContainer> m_trackListContainer;
    std::unique_ptr<CGUIPanel> m_trackListPanel;
    bool m_filesOpen = false;
    std::unique_ptr<CGUIFinder> m_fileBrowser;
    std::unique_ptr<CGUIBrowseContainer> m_browseArea;
    std::unique_ptr<CGUIPanel> m_filesPanel;
    CGUIElement* m_searchMenu = nullptr;
    std::array<bool, 13> m_searchFields{};
    CGUIEditBox* m_searchBox = nullptr;
    CGUIElement* m_dropTargetPanel = nullptr;
    bool m_albumArtShown = false;
    bool m_albumArtSuppressed = false;
    std::unique_ptr<CGUILibraryArtDisplay> m_albumArt;
    std::vector<CGUIScrolledWindow*> m_libraryTrackLists;
    std::vector<CrateList> m_crateTrackLists;
    std::vector<AudioCDList> m_audioCDLists;
    std::vector<ImportedList> m_importedLists;
    bool m_prepareOpen = false;
    CGUIScrolledWindow* m_prepareTrackList = nullptr;
    std::unique_ptr<CGUIPanel> m_preparePanel;
    bool m_historyOpen = false;
    CGUIScrolledWindow* m_historyView = nullptr;
    std::unique_ptr<CGUIScrolledWindow> m_ownedHistoryView;
    std::unique_ptr<CGUIPanel> m_historyPanel;
    // The three registered containers: the panel's own until RegisterContainers hands them to the
    // layout manager (which frees the registered widgets it does not place).
    CGUIVerticalFlowContainer* m_historyContainer = nullptr;
    CGUIVerticalFlowContainer* m_filesContainer = nullptr;
    bool m_ownsContainers = true;
    bool m_dv57Open = false;
    CGUIVerticalFlowContainer* m_secretElements = nullptr;
    uint32_t m_dirtyParts = 0;
    bool m_switchPending = false;
    uint32_t m_switchRequestTime = 0;
    bool m_centerOnSelectedSong = false;
    bool m_drawnOnce = false;
    int m_scrollSpeed = 0;
    int m_scrollBaseSpeed = 0;
    int64_t m_lastScrollTime = -1;
    float m_knobLastValue = -1;
    int64_t m_knobLastTime = -1;
    float m_knobAnchorValue = -1;
    int64_t m_knobAnchorTime = -1;
    bool m_repeatUp = false;
    uint32_t m_lastStepTime = 0;
    uint32_t m_repeatStartTime = 0;
    bool m_repeating = false;
    int m_savedHorizontalPosition = 200;
    CGUILibraryLayoutModeManager m_layoutModeManager;
    int m_lastTrackListPanelHeight = 0;
    std::u16string m_windowPrefPath;
    CSongInfo* m_artSong = nullptr;
    bool m_askingBrowse = false;
};
