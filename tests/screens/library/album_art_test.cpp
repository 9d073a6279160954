// Album art in the library screens: the track list's art cells and the library panel's art area draw
// through the album-art manager, wait for pictures decoded on its worker, and draw again when
// kAlbumArtReady names a song they show.

#include "library/album_art_manager.h"
#include "library/song_art.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_library_art.h"

#include <map>

namespace {

// A manager without a thread whose pictures are plain colours (none: no art).
class ColourArtManager : public CAlbumArtManager {
public:
    ColourArtManager() : CAlbumArtManager(false) {}
    std::map<CSongInfo*, uint32_t> colours;

protected:
    SongArtResult LoadImage(CSongInfo* song, platform::DecodedImage* out) override
    {
        auto it = colours.find(song);
        if (it == colours.end())
            return SongArtResult::kNoArt;
        out->width = out->height = 40;
        out->pixels.assign(40 * 40, it->second);
        return SongArtResult::kDecoded;
    }
};

class AlbumArtScreenTest : public LibraryScreenTest {
protected:
    void SetUp() override
    {
        LibraryScreenTest::SetUp();
        gAlbumArtManager = &manager;
    }
    void TearDown() override
    {
        gAlbumArtManager = nullptr;
        LibraryScreenTest::TearDown();
    }
    void DrawTable()
    {
        BeginWindowDrawing();
        table->Draw();
        EndWindowDrawing();
    }
    // The centre of the art cell of display row `index` (view mode 4).
    GUIPoint ArtCellCentre(int index)
    {
        int x = 0, w = 0;
        for (const EntryTableColumn& c : table->CopyColumns()) {
            if (c.id == kColumnArt) {
                w = c.width;
                break;
            }
            x += c.width;
        }
        CBigRect row;
        table->GetRowRect(index, &row);
        return GUIPoint{int16_t((row.top + row.bottom) / 2), int16_t(row.left + x + w / 2)};
    }
    uint32_t PixelAt(const GUIPoint& p) { return canvas->GetPixel(p.h, p.v) & 0xFFFFFF; }

    ColourArtManager manager;
};

TEST_F(AlbumArtScreenTest, ArtCellsWaitForTheWorkerAndOnlyVisibleRowsDrawAgain)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 40; ++i)
        specs.push_back(
            {u"Song " + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(size_t(i / 26), u'z'), u"Artist"});
    MakeTable(specs, 2, 600, 200);
    table->SetViewMode(4);
    table->ProcessPending();
    CSongInfo* first = table->GetSongAtIndex(0);
    CSongInfo* second = table->GetSongAtIndex(1);
    CSongInfo* last = table->GetSongAtIndex(39);
    manager.colours[first] = 0xFF0000;  // the second has no art

    DrawTable();
    const uint32_t background = PixelAt(ArtCellCentre(0));
    EXPECT_TRUE(manager.IsWaiting(first));  // nothing decoded on the main thread
    EXPECT_TRUE(manager.IsWaiting(second));
    EXPECT_FALSE(manager.IsWaiting(last));  // far below the view
    EXPECT_EQ(manager.GetDecodeCount(), 0);

    manager.LoadRequests(100);
    table->SetDirty(false);
    DeliverFrame();  // kAlbumArtReady for the visible rows
    EXPECT_TRUE(table->IsDirty());
    DrawTable();
    EXPECT_EQ(PixelAt(ArtCellCentre(0)), 0xFF0000u);
    EXPECT_NE(PixelAt(ArtCellCentre(1)), 0xFF0000u);
    EXPECT_NE(PixelAt(ArtCellCentre(1)), background);  // the default picture of a song without art
    EXPECT_EQ(CAlbumArtManager::GetArtState(second), CAlbumArtManager::kArtNone);
    EXPECT_EQ(manager.GetRequestCount(), 0);  // a song without art is not asked for again

    // A picture ready for a song out of view draws nothing again; one in view does.
    table->SetDirty(false);
    PostAppMessage(kAlbumArtReady, reinterpret_cast<intptr_t>(last), &manager);
    DeliverFrame();
    EXPECT_FALSE(table->IsDirty());
    PostAppMessage(kAlbumArtReady, reinterpret_cast<intptr_t>(first), &manager);
    DeliverFrame();
    EXPECT_TRUE(table->IsDirty());
}

TEST_F(AlbumArtScreenTest, TheLibraryArtAreaHoldsThenShowsThePictureOrThePlaceholder)
{
    MakeTable({{u"One", u"A"}, {u"Two", u"B"}});
    CSongInfo* withArt = songs[0];
    CSongInfo* without = songs[1];
    manager.colours[withArt] = 0x00FF00;
    CGUILibraryArtDisplay art;
    art.SetBounds(10, 10, 128, 128);
    auto draw = [&] {
        BeginWindowDrawing();
        art.Draw();
        EndWindowDrawing();
    };

    art.SetSong(withArt, 1000);
    EXPECT_FALSE(art.Tick(1499));  // a selection moving faster than the hold asks for nothing
    draw();
    EXPECT_EQ(art.GetShown(), CGUILibraryArtDisplay::Shown::kHolding);
    EXPECT_FALSE(manager.IsWaiting(withArt));
    EXPECT_TRUE(art.Tick(1500));
    draw();
    EXPECT_EQ(art.GetShown(), CGUILibraryArtDisplay::Shown::kPending);
    EXPECT_TRUE(manager.IsWaiting(withArt));

    // The track list dropped the waiting requests: the area asks again.
    manager.ClearRequests();
    art.RequestAgain();
    EXPECT_TRUE(manager.IsWaiting(withArt));
    manager.LoadRequests(10);
    art.SetDirty(false);
    DeliverFrame();
    EXPECT_TRUE(art.IsDirty());
    draw();
    EXPECT_EQ(art.GetShown(), CGUILibraryArtDisplay::Shown::kPicture);
    EXPECT_EQ(canvas->GetPixel(74, 74) & 0xFFFFFF, 0x00FF00u);

    art.SetSong(without, 2000);
    EXPECT_TRUE(art.Tick(2600));
    draw();
    manager.LoadRequests(10);
    DeliverFrame();
    draw();
    EXPECT_EQ(art.GetShown(), CGUILibraryArtDisplay::Shown::kNoArt);
    EXPECT_NE(canvas->GetPixel(74, 74) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(art.GetSong(), without);
}

}  // namespace
