#pragma once
// The library panel's track lists made of the track list widget (CGUISongContainer) over a table model
// of the list's kind; the panel drives them through CLibraryTrackLists.
// Thread: main thread only.

#include "screens/library/library_track_lists.h"

class CSongContainerTrackLists : public CLibraryTrackLists {
public:
    CGUIScrolledWindow* Create(CSongList* list, int kind) override;
    void Destroy(CGUIScrolledWindow* trackList) override;
    CSongList* GetSongList(CGUIScrolledWindow* trackList) override;
    CEntryDataTable* GetTable(CGUIScrolledWindow* trackList) override;
    void SetMainLibraryList(CGUIScrolledWindow* trackList) override;
    void SetViewMode(CGUIScrolledWindow* trackList, int mode) override;
    void ShowCurrentRowInMode(CGUIScrolledWindow* trackList, int mode) override;
    void SetSearchFields(CGUIScrolledWindow* trackList, const bool* fields) override;
    void SetSearchBox(CGUIScrolledWindow* trackList, CGUIEditBox* box) override;
    void SetBrowseFilterEnabled(CGUIScrolledWindow* trackList, bool enabled) override;
    CSongInfo* GetCurrentSong(CGUIScrolledWindow* trackList) override;
    bool SelectSong(CGUIScrolledWindow* trackList, CSongInfo* song) override;
    void RemoveSong(CGUIScrolledWindow* trackList, CSongInfo* song) override;
    void MoveCursor(CGUIScrolledWindow* trackList, int rows) override;
    int GetCurrentRow(CGUIScrolledWindow* trackList) override;
    int GetRowCount(CGUIScrolledWindow* trackList) override;
    bool Drop(CGUIScrolledWindow* trackList, CGUIDragonDrop* drag, const GUIPoint* point) override;
    void LoadCurrentToSamplePlayer(CGUIScrolledWindow* trackList, int slot) override;
};

// The one instance the application's "Main Library" uses.
CLibraryTrackLists* GetSongContainerTrackLists();
