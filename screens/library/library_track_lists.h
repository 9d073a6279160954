#pragma once
// How the library panel makes and drives its track lists: one per library song list, one per crate
// and one for the "Track Stack". The panel only knows a track list as a scrolled window; the track
// list widgets of this folder answer for them through this interface, installed by whoever builds
// the panel (tests install their own).
// Thread: main thread only.

class CEntryDataTable;
class CGUIDragonDrop;
class CGUIEditBox;
class CGUIScrolledWindow;
class CSongInfo;
class CSongList;
struct GUIPoint;

class CLibraryTrackLists {
public:
    virtual ~CLibraryTrackLists() = default;
    // A new track list showing `list` over a table model of `kind` (0 library, 1 imported, 2 crate or
    // "Track Stack"); null when none can be made.
    virtual CGUIScrolledWindow* Create(CSongList* list, int kind) = 0;
    // Deletes a track list made by Create (its table model released first).
    virtual void Destroy(CGUIScrolledWindow* trackList) = 0;
    virtual CSongList* GetSongList(CGUIScrolledWindow* trackList) = 0;
    // The column model, or null.
    virtual CEntryDataTable* GetTable(CGUIScrolledWindow* trackList) = 0;
    // The track list of the whole song database becomes the main library list (whose columns the
    // others copy).
    virtual void SetMainLibraryList(CGUIScrolledWindow* trackList) {}
    virtual void SetViewMode(CGUIScrolledWindow* trackList, int mode) {}
    // The current row is scrolled into view once the track list has laid itself out in view mode `mode`.
    virtual void ShowCurrentRowInMode(CGUIScrolledWindow* trackList, int mode) {}
    virtual void SetSearchFields(CGUIScrolledWindow* trackList, const bool* fields) {}
    virtual void SetSearchBox(CGUIScrolledWindow* trackList, CGUIEditBox* box) {}
    // Whether the browse columns filter the track list (the "Track Stack" list shows all its songs).
    virtual void SetBrowseFilterEnabled(CGUIScrolledWindow* trackList, bool enabled) {}
    virtual CSongInfo* GetCurrentSong(CGUIScrolledWindow* trackList) { return nullptr; }
    virtual bool SelectSong(CGUIScrolledWindow* trackList, CSongInfo* song) { return false; }
    virtual void RemoveSong(CGUIScrolledWindow* trackList, CSongInfo* song) {}
    // Moves the row cursor by `rows`; the current row and the row count for the end test.
    virtual void MoveCursor(CGUIScrolledWindow* trackList, int rows) {}
    virtual int GetCurrentRow(CGUIScrolledWindow* trackList) { return -1; }
    virtual int GetRowCount(CGUIScrolledWindow* trackList) { return 0; }
    virtual bool Drop(CGUIScrolledWindow* trackList, CGUIDragonDrop* drag, const GUIPoint* point) { return false; }
    virtual void LoadCurrentToSamplePlayer(CGUIScrolledWindow* trackList, int slot) {}
};
