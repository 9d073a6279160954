/*
 * Runs CFinderTree over small folders made on disk and over sibling lists linked by hand, then
 * compares the children, the selection and the current item it leaves behind. The fixture puts its
 * own dispatcher into gMessageDispatcher, so the tree's filter query reaches a receiver whose
 * answer the test chooses. Tests that read a listing straight after opening a folder first set
 * kWaitForListing; the slow-listing test sets a wait of 0 and calls DeliverListing itself.
 * Selection tests use items of kind 77, because selecting an item of a folder kind replaces or
 * drops its children.
 */
#include "library/finder_tree.h"

#include "library/database_manager.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// Null becomes a visible text, so a missing name fails a comparison with readable output and is
// not mistaken for an empty one.
std::u16string Text(const char16_t* text) { return text ? text : u"<null>"; }

// Answers kQueuryFilterImport, clearing the filter flag when asked to.
class FilterReceiver : public CMessageReceiver {
public:
    // The value is the address of a bool owned by the sender, so the answer is written straight
    // into the sender's variable. With listEverything false nothing is written and the sender's
    // own preset stands.
    bool Receive(int, intptr_t value, void*) override
    {
        ++asked;
        if (listEverything)
            *reinterpret_cast<bool*>(value) = false;
        return true;
    }
    bool listEverything = false;
    int asked = 0;
};

// The global dispatcher is swapped in the constructor and put back in the destructor body, which
// runs before the members are destroyed, so the global does not point at a dead dispatcher between
// tests.
class FinderTest : public testing::Test {
protected:
    FinderTest()
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        dispatcher.Register(kQueuryFilterImport, &receiver);
    }
    ~FinderTest() override { gMessageDispatcher = saved; }

    // The temporary stream closes at the end of the statement, so the one-byte file is complete
    // before the next line can list the folder.
    void Touch(const std::string& name) { std::ofstream(folder / name) << "x"; }
    // mkdir makes one level at a time, so a parent such as "P" has to be created before "P/inner".
    void Folder(const std::string& name) { mkdir((folder / name).c_str(), 0700); }
    // Walks the sibling chain from the first child and checks each parent link on the way, so a
    // comparison of names also covers the links.
    std::vector<std::u16string> Children(CFinderItem* item)
    {
        std::vector<std::u16string> names;
        for (CFinderItem* child = item->GetFirstChild(); child; child = child->GetNext()) {
            names.push_back(Text(child->GetName()));
            EXPECT_EQ(child->GetParent(), item);
        }
        return names;
    }
    std::unique_ptr<CFinderItem> Root(int kind, const std::string& path)
    {
        auto root = std::make_unique<CFinderItem>(nullptr);
        root->SetKind(kind);
        // The setter hands back a buffer that the caller must free. No name is set here, so
        // GetName falls back to the path.
        delete[] root->SetPath(CWideString(path.c_str()).GetString());
        return root;
    }
    // A root with `count` file children "f0".."f<n-1>", linked in order.
    std::unique_ptr<CFinderItem> Siblings(int count, std::vector<CFinderItem*>* items)
    {
        auto root = std::make_unique<CFinderItem>(nullptr);
        root->SetKind(77);  // a kind that opening leaves alone
        CFinderItem* previous = nullptr;
        for (int i = 0; i < count; ++i) {
            auto* item = new CFinderItem(root.get());
            // The name is one character after "f": i = 3 gives "f3". From i = 10 on the character
            // is no longer a digit, so count should stay at 10 or below.
            std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i));
            delete[] item->SetName(name.c_str());
            item->SetKind(77);
            // The first item hangs on the root and each later one on its predecessor, so sibling
            // order equals index order, which the range and index checks rely on. The pointers in
            // `items` are borrowed and die with their items.
            if (previous)
                previous->LinkAfter(item);
            else
                root->SetFirstChild(item);
            previous = item;
            items->push_back(item);
        }
        return root;
    }
    // Keeps the tree's own order, newest addition first, which differs from sibling order; the
    // tests compare that order too.
    std::vector<CFinderItem*> Selection(CFinderTree& tree)
    {
        std::vector<CFinderItem*> items;
        for (int i = 0; i < tree.GetSelectionCount(); ++i)
            items.push_back(tree.GetSelectedAt(i));
        return items;
    }

    TempFolder folder;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    FilterReceiver receiver;
};

// Natural order compares digit runs as numbers and ignores case, so "track 2" comes before "Track
// 10", although '1' sorts before '2' as a character. The filter drops notes.txt, and the two dot
// names stay hidden.
TEST_F(FinderTest, OpeningAFolderListsImportableFilesInNaturalOrder)
{
    Touch("Track 10.mp3");
    Touch("track 2.mp3");
    Touch("notes.txt");
    Touch("Set.M3U8");
    Touch(".hidden.mp3");
    Folder("Sub");
    Folder(".DRAVON");
    CFinderTree tree;
    tree.SetListingWait(CFinderTree::kWaitForListing);
    auto root = Root(kFinderFolder, folder.Path());
    tree.SelectItem(root.get(), true, true);
    EXPECT_EQ(Children(root.get()),
              (std::vector<std::u16string>{u"Set.M3U8", u"Sub", u"track 2.mp3", u"Track 10.mp3"}));
    EXPECT_EQ(receiver.asked, 1);
    // By the order just checked, the second child is the folder. Its sort key is in lower case
    // while its name keeps the capital.
    CFinderItem* sub = root->GetFirstChild()->GetNext();
    EXPECT_EQ(sub->GetKind(), kFinderFolder);
    EXPECT_TRUE(sub->IsExpandable());
    EXPECT_EQ(Text(sub->GetPath()), Text(CWideString((folder / "Sub").c_str()).GetString()));
    EXPECT_EQ(Text(sub->GetSortKey()), u"sub");
    EXPECT_EQ(sub->GetNext()->GetKind(), kFinderFile);
    EXPECT_FALSE(sub->GetNext()->IsExpandable());

    // A screen that lists every file.
    receiver.listEverything = true;
    // Expanding again replaces the old children: the result is five names, not the four old ones
    // plus five new.
    tree.ExpandItem(root.get(), true);
    EXPECT_EQ(Children(root.get()),
              (std::vector<std::u16string>{u"notes.txt", u"Set.M3U8", u"Sub", u"track 2.mp3", u"Track 10.mp3"}));

    // Only a drive root lists the library folder, and no other hidden entry.
    auto drive = Root(kFinderDrive, folder.Path() + "/");
    tree.ExpandItem(drive.get(), true);
    EXPECT_EQ(Children(drive.get()).front(), u".DRAVON");
    EXPECT_EQ(drive->GetKind(), kFinderDrive);
    // Six is the five names listed above plus .DRAVON; .hidden.mp3 stays out even with the filter
    // off.
    EXPECT_EQ(drive->GetChildCount(), 6);
}

TEST_F(FinderTest, EmptyFoldersAndPathsThatAreNoFolders)
{
    Folder("Empty");
    Touch("a.mp3");
    CFinderTree tree;
    tree.SetListingWait(CFinderTree::kWaitForListing);
    // The item starts with the wrong kind on purpose: expanding a path that turns out to be a
    // folder corrects the kind, even when the folder is empty.
    auto empty = Root(kFinderFile, folder / "Empty");
    tree.ExpandItem(empty.get(), true);
    EXPECT_EQ(empty->GetKind(), kFinderFolder);
    EXPECT_EQ(empty->GetFirstChild(), nullptr);

    auto file = Root(kFinderFile, folder / "a.mp3");
    tree.ExpandItem(file.get(), true);
    EXPECT_EQ(file->GetKind(), kFinderFile);
    EXPECT_EQ(file->GetFirstChild(), nullptr);

    // A path that cannot be opened leaves the item's kind as it was, so a special kind survives
    // while its folder is absent.
    auto missing = Root(kFinderMusic, folder / "missing");
    tree.ExpandItem(missing.get(), true);
    EXPECT_EQ(missing->GetKind(), kFinderMusic);
    EXPECT_EQ(missing->GetFirstChild(), nullptr);

    // Probing marks the children of the current item that are folders.
    Folder("P");
    Folder("P/inner");
    Touch("P/song.mp3");
    auto probe = Root(kFinderFolder, folder / "P");
    tree.SelectItem(probe.get(), true, true);
    ASSERT_EQ(probe->GetChildCount(), 2);
    CFinderItem* inner = probe->GetFirstChild();
    // Undoes what the listing found, so the later change back to a folder can come only from the
    // probe. `inner` stays valid because probing updates the existing children in place and does
    // not list them anew.
    inner->SetKind(kFinderFile);
    inner->SetExpandable(false);
    probe->SetKind(kFinderProbedFolder);
    tree.ExpandItem(probe.get(), false);
    EXPECT_EQ(inner->GetKind(), kFinderFolder);
    EXPECT_TRUE(inner->IsExpandable());
    EXPECT_EQ(inner->GetNext()->GetKind(), kFinderFile);
}

// A folder that takes longer to list than the tree waits (a hung network share, say) leaves the
// selection working at once; its listing reaches it later, and only while it is still what the tree
// opened.
TEST_F(FinderTest, ASlowListingArrivesLaterAndOnlyForTheFolderStillOpen)
{
    Folder("A");
    Touch("A/a.mp3");
    Folder("B");
    Touch("B/b1.mp3");
    Touch("B/b2.mp3");
    CFinderTree tree;
    tree.SetListingWait(0);  // nothing is waited for: every listing arrives later
    auto a = Root(kFinderFolder, folder / "A");
    auto b = Root(kFinderFolder, folder / "B");

    // With no wait the selection changes at once, while the child list stays empty until
    // DeliverListing fills it.
    tree.SelectItem(a.get(), true, true);
    EXPECT_EQ(tree.GetCurrentItem(), a.get());
    EXPECT_EQ(tree.GetListingItem(), a.get());
    EXPECT_EQ(a->GetFirstChild(), nullptr);
    // The user moves on before A answers: A's listing is dropped, B's arrives.
    tree.SelectItem(b.get(), true, true);
    EXPECT_EQ(tree.GetListingItem(), b.get());
    ASSERT_TRUE(tree.DeliverListing(true));
    EXPECT_EQ(Children(b.get()), (std::vector<std::u16string>{u"b1.mp3", u"b2.mp3"}));
    EXPECT_EQ(a->GetFirstChild(), nullptr);
    EXPECT_FALSE(tree.IsListing());
    // B's listing was used up by the first delivery and A's was dropped, so nothing is left to
    // deliver.
    EXPECT_FALSE(tree.DeliverListing(true));

    // Opening without a scan, emptying the selection, or destroying the folder drops the listing.
    for (int way = 0; way < 3; ++way) {
        // A fresh item each round starts with no children, so a null first child afterwards shows
        // that the dropped listing never reached it.
        auto c = Root(kFinderFolder, folder / "A");
        tree.SelectItem(c.get(), true, true);
        ASSERT_EQ(tree.GetListingItem(), c.get()) << way;
        if (way == 0)
            tree.SelectItem(b.get(), false, true);
        else if (way == 1)
            tree.SelectItem(nullptr, false, true);
        else
            c.reset();
        EXPECT_FALSE(tree.IsListing()) << way;
        EXPECT_FALSE(tree.DeliverListing(true)) << way;
        // In the third round the item itself was destroyed, so there is nothing to look at.
        if (c) {
            EXPECT_EQ(c->GetFirstChild(), nullptr) << way;
        }
    }

    // A probe of the current folder's children arrives the same way.
    Folder("B/inner");
    tree.SelectItem(b.get(), true, true);
    ASSERT_TRUE(tree.DeliverListing(true));
    ASSERT_EQ(b->GetChildCount(), 3);
    // The children are b1.mp3, b2.mp3 and inner, in that order, so two steps from the first reach
    // the folder.
    CFinderItem* inner = b->GetFirstChild()->GetNext()->GetNext();
    ASSERT_EQ(Text(inner->GetName()), u"inner");
    inner->SetKind(kFinderFile);
    b->SetKind(kFinderProbedFolder);
    tree.ExpandItem(b.get(), false);
    // The probe's answer is still pending here, so the kind changes with the delivery and not with
    // the ExpandItem call.
    EXPECT_EQ(inner->GetKind(), kFinderFile);
    ASSERT_TRUE(tree.DeliverListing(true));
    EXPECT_EQ(inner->GetKind(), kFinderFolder);
    EXPECT_EQ(b->GetFirstChild()->GetKind(), kFinderFile);
}

TEST_F(FinderTest, ClickingTogglingAndIndexing)
{
    std::vector<CFinderItem*> f;
    auto root = Siblings(5, &f);
    CFinderTree tree;
    tree.SelectItem(f[1], true, true);
    tree.SelectItem(f[3], true, true);
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{f[3]}));
    EXPECT_FALSE(f[1]->IsSelected());
    // Index and count refer to the current item's place among its siblings, not to the selection,
    // which holds one item here.
    EXPECT_EQ(tree.GetIndex(), 3);
    EXPECT_EQ(tree.GetCount(), 5);
    EXPECT_EQ(tree.GetItemAt(0), f[0]);
    EXPECT_EQ(tree.GetItemAt(5), nullptr);
    EXPECT_EQ(tree.GetItemAt(-1), nullptr);

    // A null second argument turns SelectRange into a toggle. Starting from {f3}, adding f0 and
    // then f4 at the front gives {f4, f0, f3}.
    tree.SelectRange(f[0], nullptr);  // toggle on: front and current
    tree.SelectRange(f[4], nullptr);
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{f[4], f[0], f[3]}));
    EXPECT_EQ(tree.GetCurrentItem(), f[4]);
    // Toggling the current item off makes the most recently added remaining item current.
    tree.SelectRange(f[4], nullptr);
    EXPECT_EQ(tree.GetCurrentItem(), f[0]);
    EXPECT_FALSE(f[4]->IsSelected());
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{f[0], f[3]}));
    // Toggling another item off leaves the current one.
    tree.SelectRange(f[3], nullptr);
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{f[0]}));
    tree.DeselectItem(f[0]);
    EXPECT_EQ(tree.GetCurrentItem(), nullptr);
    EXPECT_EQ(tree.GetSelectionCount(), 0);
    // Positions are looked up from the current item, so without one even index 0 gives null
    // although the siblings still exist.
    EXPECT_EQ(tree.GetItemAt(0), nullptr);
}

TEST_F(FinderTest, RangesRunInSiblingOrderAndEndAtTheLaterItem)
{
    std::vector<CFinderItem*> f;
    auto root = Siblings(6, &f);
    CFinderTree tree;
    tree.SelectItem(f[4], true, true);
    // The walk goes from f1 up to f4 whichever end is named first. Each item is added at the
    // front, so the result reads f4, f3, f2, f1 and the last one added is current.
    tree.SelectRange(f[4], f[1]);
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{f[4], f[3], f[2], f[1]}));
    EXPECT_EQ(tree.GetCurrentItem(), f[4]);
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(f[size_t(i)]->IsSelected()) << i;

    // Forward from the item, and to the last sibling when the other is no sibling.
    tree.SelectItem(f[0], true, true);
    tree.SelectRange(f[0], f[2]);
    EXPECT_EQ(tree.GetCurrentItem(), f[2]);
    EXPECT_EQ(Selection(tree)[0], f[2]);
    // An item without siblings is never met on the walk, so the range runs from f3 to the end of
    // the list, f5.
    CFinderItem stranger(nullptr);
    tree.SelectRange(f[3], &stranger);
    EXPECT_EQ(tree.GetCurrentItem(), f[5]);
}

TEST_F(FinderTest, DestroyingASelectedItemEmptiesTheSelection)
{
    // Declared before the root so that it is destroyed after it: items may still hold songs when
    // the root goes away.
    SongPool songs;
    std::vector<CFinderItem*> f;
    auto root = Siblings(3, &f);
    CLibTestSong* song = songs.Make(u"/m/a.mp3");
    f[2]->SetKind(kFinderFile);
    f[2]->SetSongInfo(song);
    // One reference belongs to the pool and one to the item. The use count checked below is
    // separate and follows the current item.
    EXPECT_EQ(song->GetRefCount(), 2);
    CFinderTree tree;
    tree.SelectItem(f[0], false, true);
    tree.SelectItem(f[2], false, false);
    EXPECT_EQ(song->GetUseCount(), 1);  // the current file item holds a use
    tree.SelectItem(f[1], false, false);
    EXPECT_EQ(song->GetUseCount(), 0);
    tree.SelectItem(f[2], false, false);
    EXPECT_EQ(song->GetUseCount(), 1);

    // f[0] is not the current item, yet removing it empties the whole selection and so gives back
    // the use held through f[2]. The pointer f[0] is dead after this call.
    f[0]->Remove();
    EXPECT_EQ(tree.GetCurrentItem(), nullptr);
    EXPECT_EQ(tree.GetSelectionCount(), 0);
    EXPECT_EQ(song->GetUseCount(), 0);
    EXPECT_EQ(root->GetFirstChild(), f[1]);
    EXPECT_EQ(f[1]->GetPrevious(), nullptr);

    // Opening a folder whose selected children go away keeps the folder selected.
    tree.SelectItem(f[1], false, true);
    tree.SelectItem(f[2], false, false);
    // With a folder kind, selecting the root drops its two children even without a scan, so f[1]
    // and f[2] must not be used afterwards. The song's count falling to 1 shows that f[2] let go
    // of it.
    root->SetKind(kFinderFolder);
    tree.SelectItem(root.get(), false, false);
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    EXPECT_EQ(Selection(tree), (std::vector<CFinderItem*>{root.get()}));
    EXPECT_EQ(song->GetRefCount(), 1);
}

TEST_F(FinderTest, ItemTextsAndLinks)
{
    CFinderItem item(nullptr);
    EXPECT_EQ(item.GetName(), nullptr);
    delete[] item.SetPath(u"/a/b");
    EXPECT_EQ(Text(item.GetName()), u"/a/b");
    char16_t* old = item.SetName(u"b");
    // The path shown as a fallback name is not handed back as an old name, so the caller does not
    // free the path's buffer by mistake.
    EXPECT_EQ(old, nullptr);
    old = item.SetName(u"c");
    EXPECT_EQ(Text(old), u"b");
    delete[] old;
    EXPECT_EQ(Text(item.GetPath()), u"/a/b");
    EXPECT_EQ(CFinderTree::CompareItemsByName(&item, nullptr), 0);
    EXPECT_FALSE(CFinderTree::IsImportableFile(nullptr));
    for (const char16_t* name : {u"a.mp3", u"b.WAV", u"c.ogg", u"d.aiff", u"e.m4a", u"f.m3u", u"g.M3U8"})
        EXPECT_TRUE(CFinderTree::IsImportableFile(name)) << Text(name).size();
    // "m3u" without a dot is refused: the name needs a real extension, not just matching letters.
    for (const char16_t* name : {u"a.txt", u"b.mov", u"m3u", u"c.jpg"})
        EXPECT_FALSE(CFinderTree::IsImportableFile(name)) << Text(name).size();

    // LinkBefore makes the new item its parent's first child.
    auto* child = new CFinderItem(nullptr);
    item.SetFirstChild(child);
    auto* before = new CFinderItem(nullptr);
    EXPECT_EQ(child->LinkBefore(before), nullptr);
    EXPECT_EQ(item.GetFirstChild(), before);
    EXPECT_EQ(before->GetParent(), &item);
    EXPECT_EQ(child->GetFirstSibling(), before);
    EXPECT_EQ(before->GetLastSibling(), child);
    // Called on the second child, this also deletes the one before it and clears the parent's
    // first child, so both local pointers are dead.
    child->DeleteWithSiblings();
    EXPECT_EQ(item.GetFirstChild(), nullptr);
}

// With "Import AAC Files" off the browser offers M4A and AAC files no more, as a drop refuses them.
TEST_F(FinderTest, TheAACSettingHidesM4AAndAACFromImport)
{
    CDatabaseManager manager;
    CDatabaseManager* savedManager = gDatabaseManager;
    // IsImportableFile is static and takes the setting from the global manager, so the test's
    // manager must be installed first. The checks are EXPECTs, which do not return early, so the
    // line restoring the global is still reached before this manager is destroyed.
    gDatabaseManager = &manager;
    manager.SetM4AAllowed(false);
    for (const char16_t* name : {u"e.m4a", u"f.AAC"})
        EXPECT_FALSE(CFinderTree::IsImportableFile(name)) << Text(name).size();
    for (const char16_t* name : {u"a.mp3", u"f.m3u"})
        EXPECT_TRUE(CFinderTree::IsImportableFile(name)) << Text(name).size();
    manager.SetM4AAllowed(true);
    EXPECT_TRUE(CFinderTree::IsImportableFile(u"e.m4a"));
    gDatabaseManager = savedManager;
}

}  // namespace
