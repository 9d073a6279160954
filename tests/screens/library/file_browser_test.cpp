#include "foundation/drawing.h"
#include "gui/gui_dragon_drop.h"
#include "library/finder_tree.h"
#include "library_panel_test_support.h"
#include "platform/canvas.h"
#include "screens/library/gui_finder.h"
#include "screens/library/library_panel_support.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class FileBrowserTest : public LibraryPanelTest {
protected:
    void SetUp() override
    {
        LibraryPanelTest::SetUp();
        temp.UseAsHome();
        home = temp / "home";
        for (const char* folder : {"Music", "alpha", "zeta", ".hidden", "Music/Sets", "Music/Sets/Deep", "empty"})
            mkdir((home + "/" + folder).c_str(), 0700);
        for (const char* file : {"song.mp3", "track.wav", "notes.txt", "Music/a.mp3", "Music/b.aiff", "Music/c.ogg",
                                 "Music/Sets/mix.mp3", "zeta/z.mp3"})
            WriteTextFile(home + "/" + file, "x");
        ASSERT_TRUE(InitPlatformLayer(&canvas));  // text is measured for the column widths
        browser = std::make_unique<CGUIFinder>();
        // Every listing in these tests is waited for; the home folder's may still be on its way.
        browser->SetListingWait(CFinderTree::kWaitForListing);
        browser->DeliverListings(true);
        browser->SetViewRect(CBigRect(0, 0, 640, 200));
    }
    void TearDown() override
    {
        browser.reset();
        ShutdownPlatformLayer();
        LibraryPanelTest::TearDown();
    }
    std::vector<std::string> ColumnNames(int column)
    {
        std::vector<std::string> names;
        CFinderTree* tree = browser->GetColumnTree(column);
        for (int i = 0; i < tree->GetCount(); ++i)
            names.push_back(U8(tree->GetItemAt(i)->GetName()));
        return names;
    }
    // What the file system holds: folders and audio files, hidden ones left out, sorted.
    std::vector<std::string> Find(const std::string& folder)
    {
        const std::string command = "cd '" + folder +
                                    "' && find . -mindepth 1 -maxdepth 1 ! -name '.*' \\( -type d -o -name '*.mp3' "
                                    "-o -name '*.wav' -o -name '*.aiff' -o -name '*.ogg' \\) | cut -c3- | LC_ALL=C "
                                    "sort -f";
        std::vector<std::string> names;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, pipe)) {
                std::string name(line);
                name.erase(name.find_last_not_of('\n') + 1);
                names.push_back(name);
            }
            pclose(pipe);
        }
        return names;
    }
    // Clicks the row of a column (window coordinates from the column's content).
    void Click(int column, int row, uint32_t modifiers = 0, bool release = true)
    {
        CGUIFinderElement* element = browser->GetColumn(column);
        ASSERT_NE(element, nullptr);
        GUIPoint p;
        p.h = int16_t(element->GetViewRect().left + 20);
        p.v = int16_t(element->GetBounds().top + row * CGUIFinderElement::kRowHeight + 5);
        element->MouseDown(&p, modifiers);
        if (release)
            element->MouseUp(&p, modifiers);
    }
    int Selected(int column)
    {
        int n = 0;
        CFinderTree* tree = browser->GetColumnTree(column);
        for (int i = 0; i < tree->GetCount(); ++i)
            n += tree->GetItemAt(i)->IsSelected();
        return n;
    }

    TempFolder temp;
    platform::PlatformCanvas canvas{640, 200};
    std::string home;
    std::unique_ptr<CGUIFinder> browser;
};

TEST_F(FileBrowserTest, RootsThenColumnsListTheFolders)
{
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music"}));
    browser->AddDriveRoot(u"/media/USB/", u"USB");
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music", "USB"}));
    browser->RemoveDriveRoot(u"/media/USB/");
    browser->RemoveDriveRoot(u"/not/listed/");
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music"}));
    // The home folder is open in the next column: its listing is the file system's.
    ASSERT_EQ(browser->GetOpenColumnCount(), 2);
    EXPECT_EQ(ColumnNames(1), Find(home));
    // Music's sub-folders open column after column.
    Click(0, 1);
    EXPECT_EQ(ColumnNames(1), Find(home + "/Music"));
    Click(1, 3);  // "Sets"
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "Sets");
    ASSERT_EQ(browser->GetOpenColumnCount(), 3);
    EXPECT_EQ(ColumnNames(2), Find(home + "/Music/Sets"));
    // A file has no column after it.
    Click(1, 0);
    EXPECT_EQ(browser->GetOpenColumnCount(), 2);
}

TEST_F(FileBrowserTest, AFolderThatListsSlowlyOpensItsColumnWhenTheListingArrives)
{
    browser->SetListingWait(0);  // every listing arrives on a later tick
    Click(0, 1);                 // Music
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "Music");
    EXPECT_EQ(browser->GetOpenColumnCount(), 1);
    ASSERT_TRUE(browser->DeliverListings(true));
    ASSERT_EQ(browser->GetOpenColumnCount(), 2);
    EXPECT_EQ(ColumnNames(1), Find(home + "/Music"));

    // Home is clicked, then Music again before home answered: only Music's column opens.
    Click(0, 0);
    EXPECT_EQ(browser->GetOpenColumnCount(), 1);
    Click(0, 1);
    ASSERT_TRUE(browser->DeliverListings(true));
    EXPECT_FALSE(browser->DeliverListings(true));
    EXPECT_EQ(ColumnNames(1), Find(home + "/Music"));
    EXPECT_EQ(browser->GetCurrentColumn(), 0);
}

TEST_F(FileBrowserTest, ArrowsMoveBetweenColumns)
{
    Click(0, 0);  // home: alpha, empty, Music, song.mp3, track.wav, zeta
    browser->KeyDown(124, 0, nullptr);
    EXPECT_EQ(browser->GetCurrentColumn(), 1);
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "alpha");
    browser->KeyDown(125, 0, nullptr);
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "empty");
    // An empty folder opens no column; right arrow changes nothing.
    const int open = browser->GetOpenColumnCount();
    browser->KeyDown(124, 0, nullptr);
    EXPECT_EQ(browser->GetOpenColumnCount(), open);
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "empty");
    browser->KeyDown(123, 0, nullptr);
    EXPECT_EQ(browser->GetCurrentColumn(), 0);
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "home");
}

TEST_F(FileBrowserTest, APlainClickOnAMultiSelectionResolvesOnRelease)
{
    Click(0, 0);
    browser->KeyDown(124, 0, nullptr);
    Click(1, 0);
    Click(1, 2, kModShift);
    EXPECT_EQ(Selected(1), 3);
    Click(1, 1, 0, false);  // pressed, not released: the three stay selected (a drag may start)
    EXPECT_EQ(Selected(1), 3);
    CGUIFinderElement* element = browser->GetColumn(1);
    GUIPoint p;
    p.h = int16_t(element->GetViewRect().left + 20);
    p.v = int16_t(element->GetBounds().top + CGUIFinderElement::kRowHeight + 5);
    element->MouseUp(&p, 0);
    EXPECT_EQ(Selected(1), 1);
    EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), "empty");
}

TEST_F(FileBrowserTest, AFileDraggedFromAColumnGoesToTheWindowsDragLoopAndIsFreedOnce)
{
    DragLoopHooks hooks;
    SetGUIHooks(&hooks);
    Click(0, 1);            // Music
    Click(1, 0, 0, false);  // a.mp3 pressed
    CGUIFinderElement* column = browser->GetColumn(1);
    GUIPoint p;
    p.h = int16_t(column->GetViewRect().left + 40);
    p.v = int16_t(column->GetBounds().top + 15);
    column->MouseDrag(&p);
    EXPECT_EQ(hooks.tracked, 1);
    EXPECT_EQ(hooks.kind, CGUIDragonDrop::kFiles);
    SetGUIHooks(nullptr);
}

// Every selected item travels as what it is: a playlist as a playlist (a track list imports it), a
// folder as a folder (it is scanned), an audio file as a song.
TEST_F(FileBrowserTest, ADraggedPlaylistFolderAndSongTravelAsWhatTheyAre)
{
    WriteTextFile(home + "/alpha/set.m3u8", "#EXTM3U\n");
    mkdir((home + "/alpha/sub").c_str(), 0700);
    WriteTextFile(home + "/alpha/v.mp3", "x");
    struct Kinds : DragLoopHooks {
        bool TrackDrag(CGUIDragonDrop* drag, int x, int y, int w, int h) override
        {
            for (DragonDropFile* file : drag->GetFiles())
                kinds.push_back(file->kind);
            return DragLoopHooks::TrackDrag(drag, x, y, w, h);
        }
        std::vector<int> kinds;
    } hooks;
    SetGUIHooks(&hooks);
    Click(0, 0);  // home
    const std::vector<std::string> names = ColumnNames(1);
    const int alpha = int(std::find(names.begin(), names.end(), "alpha") - names.begin());
    ASSERT_LT(alpha, int(names.size()));
    Click(1, alpha);
    ASSERT_EQ(ColumnNames(2), (std::vector<std::string>{"set.m3u8", "sub", "v.mp3"}));
    CGUIFinderElement* column = browser->GetColumn(2);
    column->KeyDown(260, 0, nullptr);  // every item
    Click(2, 0, 0, false);
    GUIPoint p;
    p.h = int16_t(column->GetViewRect().left + 40);
    p.v = int16_t(column->GetBounds().top + 15);
    column->MouseDrag(&p);
    EXPECT_EQ(hooks.kinds,
              (std::vector<int>{DragonDropFile::kPlaylist, DragonDropFile::kFolder, DragonDropFile::kAudioFile}));
    SetGUIHooks(nullptr);
}

TEST_F(FileBrowserTest, AFolderUnderADragSpringsOpenAfter750ms)
{
    Click(0, 1);  // Music: a.mp3, b.aiff, c.ogg, Sets
    CGUIFinderElement* column = browser->GetColumn(1);
    GUIPoint p;
    p.h = int16_t(column->GetViewRect().left + 20);
    p.v = int16_t(column->GetBounds().top + 3 * CGUIFinderElement::kRowHeight + 5);
    browser->DragEnter(nullptr, &p);  // the columns after the entered one are made again
    browser->DragWithin(nullptr, &p);
    column = browser->GetColumn(1);
    ASSERT_TRUE(column->IsDragOver());
    g_testNow += 700;
    browser->Run();
    EXPECT_EQ(browser->GetOpenColumnCount(), 2);
    g_testNow += 60;
    browser->Run();
    ASSERT_EQ(browser->GetOpenColumnCount(), 3);
    EXPECT_EQ(ColumnNames(2), (std::vector<std::string>{"Deep", "mix.mp3"}));
    browser->DragLeave(nullptr, &p);
}

TEST_F(FileBrowserTest, ADragPassingOverTheColumnsLeavesTheOpenFoldersAsTheyWere)
{
    Click(0, 1);  // Music
    Click(1, 3);  // "Sets"
    Click(2, 1);  // "mix.mp3"
    ASSERT_EQ(browser->GetOpenColumnCount(), 3);
    // The first row of each column, where the pointer passes.
    GUIPoint points[3];
    for (int column = 0; column < 3; ++column) {
        CGUIFinderElement* element = browser->GetColumn(column);
        points[column].h = int16_t(element->GetViewRect().left + 20);
        points[column].v = int16_t(element->GetBounds().top + 5);
    }
    GUIPoint p = points[2];
    browser->DragEnter(nullptr, &p);
    for (int column : {2, 1, 0, 1, 2}) {
        p = points[column];
        browser->DragWithin(nullptr, &p);
        EXPECT_EQ(browser->GetCurrentColumn(), column);
    }
    browser->DragLeave(nullptr, &p);
    ASSERT_EQ(browser->GetOpenColumnCount(), 3);
    EXPECT_EQ(U8(browser->GetColumnTree(0)->GetCurrentItem()->GetName()), "Music");
    EXPECT_EQ(U8(browser->GetColumnTree(1)->GetCurrentItem()->GetName()), "Sets");
    EXPECT_EQ(U8(browser->GetColumnTree(2)->GetCurrentItem()->GetName()), "mix.mp3");
}

TEST_F(FileBrowserTest, DrawsColumnsOnTheRowBackground)
{
    Click(0, 0);
    browser->KeyDown(124, 0, nullptr);
    browser->KeyDown(125, 0, nullptr);
    browser->KeyDown(125, 0, nullptr);  // Music, opened in the third column
    browser->Draw();
    nuvio_test::ExpectCanvasMatches(canvas, "tests/screens/library/golden/file_browser.png", "file_browser.png", 40);
    // Right of the last column: the unselected row background.
    EXPECT_EQ(canvas.GetPixel(635, 100) & 0xFFFFFF, PanelColour(u"kRGBSongUnselectedBG"));
}

}  // namespace

// A drive that comes or goes (an import from a stick adds one) rebuilds the first column: the folders
// the user opened and the files selected in the deepest one stay as they were.
TEST_F(FileBrowserTest, ADriveThatComesOrGoesKeepsTheOpenedFoldersAndSelection)
{
    Click(0, 1);  // Music
    ASSERT_EQ(ColumnNames(1), Find(home + "/Music"));
    Click(1, 3);  // "Sets"
    ASSERT_EQ(U8(browser->GetCurrentItem()->GetName()), "Sets");
    Click(2, 1);  // "mix.mp3"
    ASSERT_EQ(U8(browser->GetCurrentItem()->GetName()), "mix.mp3");
    Click(2, 0, kModShift);  // "Deep" too
    ASSERT_EQ(Selected(2), 2);
    const std::string current = U8(browser->GetCurrentItem()->GetName());
    const auto expectKept = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(browser->GetOpenColumnCount(), 3);
        EXPECT_EQ(U8(browser->GetColumnTree(0)->GetCurrentItem()->GetName()), "Music");
        EXPECT_EQ(U8(browser->GetColumnTree(1)->GetCurrentItem()->GetName()), "Sets");
        EXPECT_EQ(ColumnNames(2), Find(home + "/Music/Sets"));
        EXPECT_EQ(Selected(2), 2);
        EXPECT_EQ(U8(browser->GetCurrentItem()->GetName()), current);
    };
    browser->AddDriveRoot(u"/media/USB/", u"USB");
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music", "USB"}));
    expectKept("a drive added");
    browser->RemoveDriveRoot(u"/media/USB/");
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music"}));
    expectKept("a drive that is not open removed");
    // The open drive goes: the browser cannot stay in it and falls back to a root.
    browser->AddDriveRoot(u"/media/STICK/", u"STICK");
    Click(0, 2);
    ASSERT_EQ(U8(browser->GetCurrentItem()->GetName()), "STICK");
    browser->RemoveDriveRoot(u"/media/STICK/");
    EXPECT_EQ(ColumnNames(0), (std::vector<std::string>{"home", "Music"}));
    ASSERT_NE(browser->GetColumnTree(0)->GetCurrentItem(), nullptr);
}
