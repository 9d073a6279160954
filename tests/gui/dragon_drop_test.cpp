// Drag items: image sizes by kind and item count, the modal element while the item exists, the items
// discarded by kind, the reference that a started drag holds, and the files a drag offers other
// programs.

#include "gui/drop_source.h"
#include "gui/gui_dragon_drop.h"
#include "tests/support/temp_folder.h"
#include "toolkit3_hooks.h"
#include "toolkit3_support.h"

#include <cstdlib>
#include <fstream>

namespace {

// Counts its own discarding in an int that belongs to the test, which must outlive the item.
// Discard deletes the object, so a Record has to come from new and must not be used after it was
// discarded.
class Record : public CGUIDragItem {
public:
    explicit Record(int* discarded) : m_discarded(discarded) {}
    void Discard() override
    {
        ++*m_discarded;
        delete this;
    }

private:
    int* m_discarded;
};

// Takes the place of the window's drag loop: it notes what it was asked to track and reports
// success at once, without waiting for a mouse.
class DragHooks : public PointerHooks {
public:
    bool TrackDrag(CGUIDragonDrop* drag, int left, int top, int width, int height) override
    {
        // The hook receives a position and a size, while CBigRect is built from its four edges.
        tracked = CBigRect(left, top, left + width, top + height);
        refsWhileTracking = drag->GetRefCount();
        return true;
    }
    // Both coordinates are packed into one int so that a single comparison checks them: 40, 60
    // becomes 400060.
    void UpdateDragTarget(CGUIDragonDrop*, int x, int y) override { updated = x * 10000 + y; }
    CBigRect tracked;
    // Stays 0 until TrackDrag is called, so 0 also proves that the loop was never asked.
    int refsWhileTracking = 0;
    int updated = -1;
};

class DragTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The hooks go in after the base fixture is ready and come out before it is torn down.
        SetGUIHooks(&hooks);
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        GuiTest::TearDown();
    }
    DragHooks hooks;
};

TEST_F(DragTest, ImageSizesFollowKindAndCount)
{
    // Listed kinds take the width from SetDragWidth, with negative widths raised to 0, and 17
    // pixels of height for each item: 3 items give 51, and 40 items would give 680 but stop at
    // 500. An empty list is still one row high. kOneRow keeps the width of its bounds and is 16
    // high; kNone leaves the bounds of 7 by 9 alone.
    struct Case {
        int kind, items, width, expectedWidth, expectedHeight;
    } cases[] = {
        {CGUIDragonDrop::kTracks, 40, 300, 300, 500},  // 680 capped
        {CGUIDragonDrop::kTracks, 1, 300, 300, 17},
        {CGUIDragonDrop::kCrates, 0, 120, 120, 17},
        {CGUIDragonDrop::kHistoryEntries, 3, -5, 0, 51},
        {CGUIDragonDrop::kOneRow, 1, 0, 90, 16},
        {CGUIDragonDrop::kNone, 0, 0, 7, 9},
    };
    for (const Case& c : cases) {
        int discarded = 0;
        {
            // The inner block ends the drag's life before `discarded` is checked, because the
            // items are discarded when the drag is destroyed.
            CGUIDragonDrop drag(nullptr);
            drag.SetKind(c.kind);
            drag.SetBounds(0, 0, 7, 9);
            if (c.kind == CGUIDragonDrop::kOneRow)
                drag.SetBounds(0, 0, 90, 40);
            drag.SetDragWidth(c.width);
            // Tracks need real objects, since they will be discarded. The other kinds get made-up
            // addresses that nobody may dereference; steps of 8 keep them different, as AddItem
            // refuses a pointer it already holds.
            for (int i = 0; i < c.items; ++i)
                drag.AddItem(c.kind == CGUIDragonDrop::kTracks ? static_cast<void*>(new Record(&discarded))
                                                               : reinterpret_cast<void*>(intptr_t(0x1000 + i * 8)));
            drag.ComputeImageSize();
            const CBigRect b = drag.GetBounds();
            EXPECT_EQ(b.Width(), c.expectedWidth) << c.kind << "/" << c.items;
            EXPECT_EQ(b.Height(), c.expectedHeight) << c.kind << "/" << c.items;
            drag.SetDragWidth(999);  // computed once only
            drag.ComputeImageSize();
            EXPECT_EQ(drag.GetBounds().Width(), c.expectedWidth);
        }
        EXPECT_EQ(discarded, c.kind == CGUIDragonDrop::kTracks ? c.items : 0);
    }
}

TEST_F(DragTest, ModalWhileItExistsAndItemsListedOnce)
{
    Swatch previous(10, 10);
    // The drag takes over as modal element in its constructor and remembers the one it replaced,
    // so a known element is put there first.
    hooks.modal = &previous;
    auto* drag = new CGUIDragonDrop(&previous);
    EXPECT_EQ(hooks.modal, drag);
    EXPECT_EQ(drag->GetSource(), &previous);
    drag->SetKind(CGUIDragonDrop::kMemoryBlocks);
    // This kind owns plain malloc memory. Refusing the second AddItem matters beyond the count: a
    // block listed twice would be freed twice.
    void* block = std::malloc(16);
    EXPECT_TRUE(drag->AddItem(block));
    EXPECT_FALSE(drag->AddItem(block));
    EXPECT_EQ(drag->GetCount(), 1);
    drag->ReleaseModal();
    EXPECT_EQ(hooks.modal, &previous);
    drag->MakeModal();
    EXPECT_EQ(hooks.modal, drag);

    // A started drag holds a reference while it is tracked; the last release deletes it (and frees the
    // block), which also gives the modal element back.
    hooks.MoveTo(40, 60);
    // The image is placed at the mouse plus this offset: 40 - 5 = 35 for the left edge and 60 + 3
    // = 63 for the top.
    drag->SetDragOffset(-5, 3);
    drag->SetDragWidth(200);
    // The drag begins with no references, so the one taken for tracking is the only one, and its
    // release deletes the object before StartDrag returns. From here on `drag` must not be
    // touched; the checks below read the hooks alone.
    EXPECT_TRUE(drag->StartDrag());
    EXPECT_EQ(hooks.refsWhileTracking, 1);
    EXPECT_EQ(hooks.updated, 40 * 10000 + 60);
    EXPECT_EQ(hooks.tracked.left, 35);
    EXPECT_EQ(hooks.tracked.top, 63);
    EXPECT_EQ(hooks.tracked.Width(), 200);
    EXPECT_EQ(hooks.modal, &previous);
}

// A library record that stands for a file.
class FileRecord : public CGUIDragItem {
public:
    // The record keeps its own copy of the path, so the pointer from GetFilePath is good for as
    // long as the record lives.
    explicit FileRecord(std::u16string path) : m_path(std::move(path)) {}
    const char16_t* GetFilePath() override { return m_path.c_str(); }

private:
    std::u16string m_path;
};

// Turns each char into one char16_t without decoding, which gives the right text for ASCII paths
// only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(DragTest, OtherProgramsGetTheFilesOfTracksAndDroppedFiles)
{
    TempFolder folder;
    const std::string a = folder / "a b.mp3", flac = folder / "c.flac", missing = folder / "gone.wav";
    std::ofstream(a) << "x";
    std::ofstream(flac) << "x";
    // The URIs carry escaped paths, so the space in "a b.mp3" is expected as %20.
    const std::string uriA = "file://" + folder.Path() + "/a%20b.mp3", uriC = "file://" + folder.Path() + "/c.flac";
    struct Case {
        int kind;
        std::vector<std::string> expected;
    } cases[] = {
        {CGUIDragonDrop::kTracks, {uriA, uriC}},  // the missing file in between is skipped
        {CGUIDragonDrop::kFiles, {uriA, uriC}},   // and so is the folder
        {CGUIDragonDrop::kCrates, {}},
        {CGUIDragonDrop::kOneRow, {}},
    };
    int discarded = 0;
    for (const Case& c : cases) {
        CGUIDragonDrop drag(nullptr);
        drag.SetKind(c.kind);
        if (c.kind == CGUIDragonDrop::kFiles) {
            // Items are handed over as void*. Converting to the base class first fixes which
            // address is stored, so that it can be cast back to a CGUIDragItem.
            drag.AddItem(static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kAudioFile, Wide(a).c_str())));
            drag.AddItem(
                static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kFolder, Wide(folder.Path()).c_str())));
            drag.AddItem(
                static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kAudioFile, Wide(missing).c_str())));
            drag.AddItem(
                static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kAudioFile, Wide(flac).c_str())));
        } else if (c.kind == CGUIDragonDrop::kTracks) {
            for (const std::string& path : {a, missing, flac})
                drag.AddItem(static_cast<CGUIDragItem*>(new FileRecord(Wide(path))));
            drag.AddItem(static_cast<CGUIDragItem*>(new Record(&discarded)));  // no file: nothing offered
        } else {
            // An invented address is enough here, and it shows that collecting files leaves the
            // items of these kinds alone.
            drag.AddItem(reinterpret_cast<void*>(intptr_t(0x1000)));
        }
        // The comparison also covers the order: files are offered in the order in which they were
        // added.
        EXPECT_EQ(CollectDragURIs(&drag), c.expected) << c.kind;
    }
}

TEST_F(DragTest, WithoutAPlatformDragTheWindowTracksIt)
{
    CDropSource source;
    EXPECT_FALSE(source.StartDrag(nullptr, CBigRect(0, 0, 10, 10), GUIPoint{}));
    EXPECT_EQ(hooks.refsWhileTracking, 0);  // the window's loop was not asked
    auto* drag = new CGUIDragonDrop(nullptr);
    // This reference belongs to the test and keeps the drag alive after StartDrag. While it is
    // tracked the count is therefore 2, this one and the one held for the drag itself.
    drag->AddRef();
    EXPECT_TRUE(source.StartDrag(drag, CBigRect(5, 6, 25, 46), GUIPoint{}));
    EXPECT_EQ(hooks.refsWhileTracking, 2);
    EXPECT_EQ(hooks.tracked.left, 5);
    EXPECT_EQ(hooks.tracked.top, 6);
    EXPECT_EQ(hooks.tracked.Width(), 20);
    EXPECT_EQ(hooks.tracked.Height(), 40);
    // Gives up the test's reference, the last one left, which deletes the drag.
    drag->Release();
}

}  // namespace
