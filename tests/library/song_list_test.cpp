#include "library/song_list.h"

#include "bus/app_message_ids.h"
#include "library/song_entry.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SongListTest : public testing::Test {
protected:
    void SetUp() override { CArraySongList::SetShowSubListContents(false); }
    void TearDown() override { CArraySongList::SetShowSubListContents(false); }

    std::vector<CSongInfo*> Songs(CArraySongList& list)
    {
        std::vector<CSongInfo*> songs;
        for (CSongInfo* song = list.First(); song; song = list.Next())
            songs.push_back(song);
        return songs;
    }
    std::vector<int> Positions(CArraySongList& list)
    {
        list.Renumber();
        std::vector<int> positions;
        for (int i = 0; i < list.GetCount(); ++i)
            positions.push_back(list.EntryAt(i)->GetPosition());
        return positions;
    }
    // Drains the change log as the table observer does.
    void Drain(CSongList& list)
    {
        for (void* e = list.GetAddedEntries()->First(); e; e = list.GetAddedEntries()->Next())
            static_cast<CSongEntry*>(e)->Release();
        list.GetAddedEntries()->RemoveAll();
        for (void* e = list.GetRemovedEntries()->First(); e; e = list.GetRemovedEntries()->Next())
            static_cast<CSongEntry*>(e)->Release();
        list.GetRemovedEntries()->RemoveAll();
    }

    SongPool pool;
};

TEST_F(SongListTest, IterationSeekAndIndex)
{
    CArraySongList list;
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 5; ++i) {
        songs.push_back(pool.Make(u"/m/" + std::u16string(1, char16_t(u'a' + i)) + u".mp3"));
        ASSERT_TRUE(list.AddSong(songs.back(), true));
    }
    EXPECT_EQ(list.Seek(3), songs[3]);
    EXPECT_EQ(list.Seek(0), nullptr);
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(list.Last(), songs[4]);
    EXPECT_EQ(list.Previous(), songs[3]);
    EXPECT_EQ(Positions(list), (std::vector<int>{1, 2, 3, 4, 5}));

    // Present already (no duplicates, no inheritance): refused, nothing changes.
    list.ClearModified();
    EXPECT_FALSE(list.AddSong(songs[1], true));
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_FALSE(list.IsModified());

    CSongEntry stranger;
    EXPECT_EQ(list.IndexOf(&stranger), 0);
    EXPECT_EQ(list.IndexOf(list.FindEntry(songs[2])), 2);
}

TEST_F(SongListTest, ASongWhosePathChangedLeavesNoStaleEntry)
{
    CArraySongList list;
    CLibTestSong* song = pool.Make(u"/m/old.mp3");
    CLibTestSong* other = pool.Make(u"/m/other.mp3");
    list.AddSong(song, true);
    list.AddSong(other, true);
    const std::u16string moved = u"/m/new.mp3";
    auto* path = new char16_t[moved.size() + 1];
    std::copy(moved.c_str(), moved.c_str() + moved.size() + 1, path);
    song->SetPath(path);
    list.RemoveEntry(list.EntryAt(0), true);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(list.ContainsSong(song));
    EXPECT_FALSE(list.ContainsSong(pool.Make(u"/m/old.mp3")));
    EXPECT_TRUE(list.ContainsSong(other));
}

TEST_F(SongListTest, DuplicatesAreCountedPerPath)
{
    CArraySongList list;
    list.SetAllowDuplicates(true);
    CSongInfo* song = pool.Make(u"/m/dup.mp3");
    CSongInfo* samePath = pool.Make(u"/m/dup.mp3");
    CSongInfo* otherCase = pool.Make(u"/m/DUP.mp3");
    EXPECT_TRUE(list.AddSong(song, true));
    EXPECT_TRUE(list.AddSong(samePath, true));
    EXPECT_TRUE(list.AddSong(otherCase, true));
    EXPECT_EQ(list.GetSongCount(song), 2);
    EXPECT_EQ(list.GetSongCount(otherCase), 1);
    list.RemoveLastSong(song);
    EXPECT_EQ(list.GetSongCount(song), 1);
    EXPECT_EQ(list.FindEntry(song)->GetSong(), song);
    list.RemoveSong(samePath, true);  // every entry of the path
    EXPECT_FALSE(list.ContainsSong(song));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Positions(list), (std::vector<int>{1}));
}

TEST_F(SongListTest, MovingEntries)
{
    CArraySongList list;
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 4; ++i) {
        songs.push_back(pool.Make(u"/m/" + std::u16string(1, char16_t(u'a' + i)) + u".mp3"));
        list.AddSong(songs.back(), true);
    }
    CSongEntry* a = list.FindEntry(songs[0]);
    CSongEntry* c = list.FindEntry(songs[2]);
    EXPECT_FALSE(list.MoveEntry(a, a));
    EXPECT_TRUE(list.MoveEntry(a, c));  // a goes right after c
    EXPECT_EQ(Songs(list), (std::vector<CSongInfo*>{songs[1], songs[2], songs[0], songs[3]}));
    EXPECT_TRUE(list.MoveEntry(list.FindEntry(songs[3]), nullptr));
    EXPECT_EQ(Songs(list), (std::vector<CSongInfo*>{songs[3], songs[1], songs[2], songs[0]}));

    // A fresh entry for a song the list lacks: taken over, put first, everything renumbered.
    CSongInfo* fresh = pool.Make(u"/m/fresh.mp3");
    auto* entry = new CSongEntry;
    entry->SetSong(fresh);
    EXPECT_TRUE(list.MoveEntry(entry, nullptr));
    EXPECT_EQ(list.EntryAt(0), entry);
    EXPECT_EQ(Positions(list), (std::vector<int>{1, 2, 3, 4, 5}));

    list.Reverse();
    EXPECT_EQ(list.EntryAt(4), entry);
    for (int i = 0; i < 1200; ++i)
        ASSERT_TRUE(list.AddSong(pool.Make(u"/r/" + std::u16string(1, char16_t(0x4000 + i))), true));
    EXPECT_EQ(list.GetCount(), 1205);
    EXPECT_EQ(list.Seek(1204)->GetPath(), std::u16string(u"/r/") + char16_t(0x4000 + 1199));
}

TEST_F(SongListTest, ChangeLogKeepsOneReferencePerLoggedEntry)
{
    CArraySongList list;
    CSongInfo* song = pool.Make(u"/m/log.mp3");
    list.AddSong(song, true);
    CSongEntry* entry = list.FindEntry(song);
    EXPECT_EQ(list.GetAddedEntries()->GetCount(), 1);
    EXPECT_EQ(entry->GetRefCount(), 2);
    list.RemoveSong(song, true);
    // Added and removed before the observer looked: only in the removed log, with one reference.
    EXPECT_EQ(list.GetAddedEntries()->GetCount(), 0);
    ASSERT_EQ(list.GetRemovedEntries()->GetCount(), 1);
    EXPECT_EQ(list.GetRemovedEntries()->GetAt(0), entry);
    EXPECT_EQ(entry->GetRefCount(), 1);
    // The logged entry keeps the song alive for the observer.
    EXPECT_EQ(entry->GetSong(), song);
    Drain(list);

    list.AddSong(song, true);
    list.RemoveAll();
    EXPECT_TRUE(list.IsReset());
    EXPECT_EQ(list.GetAddedEntries()->GetCount(), 0);
    EXPECT_EQ(list.GetRemovedEntries()->GetCount(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

// Removals before the observer looks leave the added log in logging order, whichever place the
// removed entries had, and a song added again after its removal is logged anew.
TEST_F(SongListTest, ChangeLogKeepsLoggingOrderAcrossRemovals)
{
    CArraySongList list;
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 6; ++i) {
        songs.push_back(pool.Make(u"/c/" + std::u16string(1, char16_t(u'a' + i)) + u".mp3"));
        list.AddSong(songs.back(), true);
    }
    std::vector<CSongEntry*> first;
    for (CSongInfo* song : songs)
        first.push_back(list.FindEntry(song));
    list.RemoveSong(songs[0], true);
    list.RemoveSong(songs[3], true);
    list.RemoveSong(songs[5], true);
    list.AddSong(songs[3], true);
    CSongEntry* again = list.FindEntry(songs[3]);
    std::vector<CSongEntry*> added, removed;
    list.Lock();
    list.DrainChanges(&added, &removed);
    list.Unlock();
    EXPECT_EQ(added, (std::vector<CSongEntry*>{first[1], first[2], first[4], again}));
    EXPECT_EQ(removed, (std::vector<CSongEntry*>{first[0], first[3], first[5]}));
    for (CSongEntry* entry : added)
        entry->Release();
    for (CSongEntry* entry : removed)
        entry->Release();
    EXPECT_EQ(list.GetAddedEntries()->GetCount(), 0);
    EXPECT_EQ(list.GetRemovedEntries()->GetCount(), 0);

    // The same through the log itself, and a reset drops what is left with its references.
    list.RemoveSong(songs[1], true);
    list.AddSong(songs[0], true);
    list.RemoveSong(songs[4], true);
    CArrayContainerList* log = list.GetAddedEntries();
    ASSERT_EQ(log->GetCount(), 1);
    EXPECT_EQ(log->GetAt(0), list.FindEntry(songs[0]));
    EXPECT_EQ(list.GetRemovedEntries()->GetCount(), 2);
    list.AddSong(songs[5], true);
    list.RemoveSong(songs[0], true);
    list.SetReset(true);
    EXPECT_EQ(list.GetAddedEntries()->GetCount(), 0);
    EXPECT_EQ(list.GetRemovedEntries()->GetCount(), 0);
    EXPECT_EQ(list.FindEntry(songs[5])->GetRefCount(), 1);  // only the list's own
}

TEST_F(SongListTest, TreesRefuseCyclesAndKeepDepths)
{
    CArraySongList root, child, grandchild;
    EXPECT_TRUE(child.SetParent(&root));
    EXPECT_TRUE(grandchild.SetParent(&child));
    EXPECT_EQ(grandchild.GetDepth(), 2);
    EXPECT_FALSE(root.SetParent(&grandchild));
    EXPECT_FALSE(root.SetParent(&root));
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_EQ(root.CountAllChildren(), 2);
    EXPECT_TRUE(grandchild.IsDescendantOf(&root));
    EXPECT_TRUE(root.HasDescendant(&grandchild));
    EXPECT_TRUE(grandchild.SetParent(&root));
    EXPECT_EQ(grandchild.GetDepth(), 1);
    EXPECT_EQ(root.CountChildren(), 2);
}

TEST_F(SongListTest, ParentsCountTheSongsOfTheirSubLists)
{
    CArraySongList::SetShowSubListContents(true);
    CArraySongList root, parent, left, right;
    parent.SetParent(&root);
    left.SetParent(&parent);
    right.SetParent(&parent);
    CSongInfo* song = pool.Make(u"/m/shared.mp3");

    ASSERT_TRUE(left.AddSong(song, true));
    for (CArraySongList* ancestor : {&parent, &root}) {
        ASSERT_NE(ancestor->FindEntry(song), nullptr);
        EXPECT_TRUE(ancestor->FindEntry(song)->GetListFlag());
        EXPECT_EQ(ancestor->FindEntry(song)->GetSourceCount(), 1);
    }
    // Added to the list again: nothing changes, up the tree either.
    EXPECT_FALSE(left.AddSong(song, true));
    EXPECT_EQ(root.FindEntry(song)->GetSourceCount(), 1);

    ASSERT_TRUE(right.AddSong(song, true));
    EXPECT_EQ(parent.FindEntry(song)->GetSourceCount(), 2);
    EXPECT_EQ(root.FindEntry(song)->GetSourceCount(), 2);

    CContainerList songs;
    songs.AddTail(song);
    right.RemoveSongs(&songs, true);
    EXPECT_EQ(parent.FindEntry(song)->GetSourceCount(), 1);
    EXPECT_EQ(root.FindEntry(song)->GetSourceCount(), 1);

    // Added to a list that holds it only as inherited: it becomes its own, one row.
    ASSERT_TRUE(parent.AddSong(song, true));
    EXPECT_FALSE(parent.FindEntry(song)->GetListFlag());
    EXPECT_EQ(parent.GetCount(), 1);

    left.RemoveSongs(&songs, true);
    EXPECT_EQ(root.GetCount(), 1);  // the parent's own membership is still counted
    parent.RemoveSongs(&songs, true);
    EXPECT_EQ(root.GetCount(), 0);  // the count fell below 1: the inherited entry went

    // RemoveSong (a delete in a sub-list's table) takes the list's count out of its ancestors too: the
    // song stays above while a sibling holds it, and goes with the last holder.
    left.AddSong(song, true);
    right.AddSong(song, true);
    left.RemoveSong(song, true);
    ASSERT_NE(root.FindEntry(song), nullptr);
    EXPECT_EQ(root.FindEntry(song)->GetSourceCount(), 1);
    right.RemoveSong(song, true);
    EXPECT_EQ(parent.FindEntry(song), nullptr);
    EXPECT_EQ(root.FindEntry(song), nullptr);

    // Replacing a song a sub-list holds leaves its ancestors showing the new song as inherited, not
    // as a song of their own.
    CSongInfo* moved = pool.Make(u"/m/moved.mp3");
    left.AddSong(song, true);
    root.ReplaceSong(song, moved);
    EXPECT_EQ(parent.FindEntry(song), nullptr);
    ASSERT_NE(parent.FindEntry(moved), nullptr);
    EXPECT_TRUE(parent.FindEntry(moved)->GetListFlag());
    EXPECT_EQ(root.GetCount(), 1);
}

// A song a list holds itself stays there when a sub-list and that sub-list's own sub-list lose it:
// only entries it shows for its sub-lists go with their last holder.
TEST_F(SongListTest, RemovingFromASubTreeKeepsAnAncestorsOwnSong)
{
    CArraySongList::SetShowSubListContents(true);
    CArraySongList root, parent, child;
    parent.SetParent(&root);
    child.SetParent(&parent);
    CSongInfo* song = pool.Make(u"/m/kept.mp3");
    for (CArraySongList* list : {&root, &parent, &child})
        ASSERT_TRUE(list->AddSong(song, true));
    ASSERT_FALSE(root.FindEntry(song)->GetListFlag());

    CContainerList songs;
    songs.AddTail(song);
    parent.RemoveSongs(&songs, true);
    EXPECT_FALSE(child.ContainsSong(song));
    EXPECT_FALSE(parent.ContainsSong(song));
    ASSERT_TRUE(root.ContainsSong(song)) << "the root's own song went with its sub-lists' copies";
    EXPECT_FALSE(root.FindEntry(song)->GetListFlag());

    // A song the root only shows for its sub-lists stays while another sub-list still holds it.
    CArraySongList sibling;
    sibling.SetParent(&root);
    CSongInfo* shared = pool.Make(u"/m/shared.mp3");
    for (CArraySongList* list : {&parent, &child, &sibling})
        ASSERT_TRUE(list->AddSong(shared, true));
    ASSERT_TRUE(root.FindEntry(shared)->GetListFlag());
    CContainerList more;
    more.AddTail(shared);
    parent.RemoveSongs(&more, true);
    EXPECT_FALSE(parent.ContainsSong(shared));
    EXPECT_TRUE(root.ContainsSong(shared)) << "the sibling still holds it";
    sibling.RemoveSongs(&more, true);
    EXPECT_FALSE(root.ContainsSong(shared)) << "no sub-list holds it any more";
    sibling.SetParent(nullptr);
}

TEST_F(SongListTest, InheritedEntriesStayPutAndFollowTheTree)
{
    CArraySongList::SetShowSubListContents(true);
    CArraySongList parent, child, other;
    child.SetParent(&parent);
    CSongInfo* own = pool.Make(u"/m/own.mp3");
    CSongInfo* inherited = pool.Make(u"/m/inh.mp3");
    parent.AddSong(own, true);
    child.AddSong(inherited, true);
    EXPECT_FALSE(parent.MoveEntry(parent.FindEntry(inherited), nullptr));
    EXPECT_EQ(Positions(parent), (std::vector<int>{1, 2}));

    // Moving the child to another parent takes its songs along.
    child.SetParent(&other);
    EXPECT_FALSE(parent.ContainsSong(inherited));
    EXPECT_TRUE(other.ContainsSong(inherited));

    // Switching the setting off drops inherited entries.
    other.Receive(kParentCratesShowSubcrateContentsChanged, 0, nullptr);
    EXPECT_FALSE(other.ContainsSong(inherited));
    EXPECT_TRUE(child.ContainsSong(inherited));
}

TEST_F(SongListTest, ReplaceSongAndDriveRemovalThroughTheTree)
{
    CArraySongList parent, child;
    child.SetParent(&parent);
    CSongInfo* a = pool.Make(u"/d1/a.mp3", 3);
    CSongInfo* b = pool.Make(u"/d2/b.mp3", 4);
    CSongInfo* c = pool.Make(u"/d1/c.mp3", 3);
    CSongInfo* moved = pool.Make(u"/d2/a.mp3", 4);
    for (CArraySongList* list : {&parent, &child}) {
        list->AddSong(a, true);
        list->AddSong(b, true);
    }
    parent.AddSong(c, true);
    EXPECT_TRUE(parent.ReplaceSong(a, moved));
    EXPECT_EQ(Songs(parent), (std::vector<CSongInfo*>{moved, b, c}));
    EXPECT_EQ(Songs(child), (std::vector<CSongInfo*>{moved, b}));
    parent.RemoveDriveSongs(3);
    EXPECT_EQ(Songs(parent), (std::vector<CSongInfo*>{moved, b}));
}

}  // namespace
