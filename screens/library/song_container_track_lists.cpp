/*
 * Puts the panel's track list interface onto CGUISongContainer: each call casts the scrolled
 * window back to that class and forwards to it. The adapter keeps no state of its own, so one
 * shared instance can drive all the lists. A list starts in Create and must end in Destroy, which
 * detaches its model before deleting it.
 */
#include "screens/library/song_container_track_lists.h"

#include "library/entry_data_table.h"
#include "screens/library/gui_song_container.h"

namespace {

// The cast is unchecked: the pointer must be a list made by Create, or another CGUISongContainer.
// Null stays null.
CGUISongContainer* List(CGUIScrolledWindow* trackList) { return static_cast<CGUISongContainer*>(trackList); }

}  // namespace

CGUIScrolledWindow* CSongContainerTrackLists::Create(CSongList* list, int kind)
{
    // Each list gets a table model of its own, so two lists over the same songs don't share one.
    auto* view = new CGUISongContainer(new CSongEntryDataTable(kind));
    view->SetSongList(list);
    return view;
}

void CSongContainerTrackLists::Destroy(CGUIScrolledWindow* trackList)
{
    // Null is accepted here and in the two getters below; the calls that forward directly need a
    // real list.
    if (!trackList)
        return;
    // The detach has to come first, since it is a call on the object the next line deletes.
    List(trackList)->DetachModel();
    delete List(trackList);
}

CSongList* CSongContainerTrackLists::GetSongList(CGUIScrolledWindow* trackList)
{
    return trackList ? List(trackList)->GetSongList() : nullptr;
}

CEntryDataTable* CSongContainerTrackLists::GetTable(CGUIScrolledWindow* trackList)
{
    return trackList ? List(trackList)->GetSongModel() : nullptr;
}

void CSongContainerTrackLists::SetMainLibraryList(CGUIScrolledWindow* trackList)
{
    // The main list is set through a static call of the class, so it applies to the track lists as
    // a group and not to this adapter.
    CGUISongContainer::SetMainLibraryList(List(trackList));
}

void CSongContainerTrackLists::SetViewMode(CGUIScrolledWindow* trackList, int mode)
{
    List(trackList)->SetViewMode(mode);
}

void CSongContainerTrackLists::ShowCurrentRowInMode(CGUIScrolledWindow* trackList, int mode)
{
    List(trackList)->ShowCurrentRowInMode(mode);
}

void CSongContainerTrackLists::SetSearchFields(CGUIScrolledWindow* trackList, const bool* fields)
{
    List(trackList)->SetSearchFields(fields);
}

void CSongContainerTrackLists::SetSearchBox(CGUIScrolledWindow* trackList, CGUIEditBox* box)
{
    List(trackList)->SetSearchBox(box);
}

void CSongContainerTrackLists::SetBrowseFilterEnabled(CGUIScrolledWindow* trackList, bool enabled)
{
    List(trackList)->SetBrowseFilterEnabled(enabled);
}

CSongInfo* CSongContainerTrackLists::GetCurrentSong(CGUIScrolledWindow* trackList)
{
    return List(trackList)->GetCurrentSong();
}

bool CSongContainerTrackLists::SelectSong(CGUIScrolledWindow* trackList, CSongInfo* song)
{
    return List(trackList)->SelectSong(song);
}

void CSongContainerTrackLists::RemoveSong(CGUIScrolledWindow* trackList, CSongInfo* song)
{
    List(trackList)->RemoveSongFromList(song);
}

void CSongContainerTrackLists::MoveCursor(CGUIScrolledWindow* trackList, int rows)
{
    List(trackList)->MoveCursor(rows);
}

int CSongContainerTrackLists::GetCurrentRow(CGUIScrolledWindow* trackList)
{
    return List(trackList)->GetCurrentIndex();
}

// Counts the rows shown, the count that belongs with the row index from GetCurrentRow when testing
// for the end.
int CSongContainerTrackLists::GetRowCount(CGUIScrolledWindow* trackList) { return List(trackList)->GetShownCount(); }

bool CSongContainerTrackLists::Drop(CGUIScrolledWindow* trackList, CGUIDragonDrop* drag, const GUIPoint* point)
{
    return List(trackList)->Drop(drag, point);
}

void CSongContainerTrackLists::LoadCurrentToSamplePlayer(CGUIScrolledWindow* trackList, int slot)
{
    List(trackList)->LoadCurrentToSamplePlayer(slot);
}

CLibraryTrackLists* GetSongContainerTrackLists()
{
    // Built at the first call and kept until the program exits; callers share this pointer and
    // must not delete it.
    static CSongContainerTrackLists lists;
    return &lists;
}
