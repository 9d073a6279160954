// Pictures of the track list: 10,000 tracks in the classic list and the grid, compared with golden
// PNGs, with the number of rows drawn (only the visible lines and their spares); the status icons'
// order of precedence and the label dot.

#include "../../support/golden.h"
#include "bus/app_message_ids.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_song_entry_data.h"

#include <cstring>
#include <vector>

namespace {

// Draws track lists onto a pixel canvas and checks the result against golden pictures, drawn-row
// counts or single pixels. The two ten-thousand-track tests install a canvas of their own size,
// fill the table through MakeTenThousand and then call Draw; the order matters because the row
// count read afterwards belongs to the last drawing. The BPM and cell tests build small tables and
// read pixels back, so they clear the canvas to black before drawing. The TrackRowTest cases need
// no table and call static helpers of CGUISongEntryData directly.
class TrackListDrawingTest : public LibraryScreenTest {
protected:
    void MakeTenThousand(int width, int height)
    {
        static const char16_t* const kArtists[] = {u"Nightfall", u"Aurora Lane", u"Kode Nine", u"Marla Vox",
                                                   u"Delta Sun"};
        static const char16_t* const kGenres[] = {u"Deep House", u"Techno", u"Drum & Bass", u"Disco", u"Ambient"};
        std::vector<SongSpec> specs;
        specs.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            char16_t bpm[16];
            std::u16string number;
            // Puts the decimal digits in front one at a time, lowest first: 305 gives "5", "05",
            // "305". The exit test follows the insert, so 0 still yields "0".
            for (int n = i;; n /= 10) {
                number.insert(number.begin(), char16_t(u'0' + n % 10));
                if (n < 10)
                    break;
            }
            const int b = 90 + (i * 7) % 60;
            bpm[0] = char16_t(u'0' + b / 100 % 10);
            bpm[1] = char16_t(u'0' + b / 10 % 10);
            bpm[2] = char16_t(u'0' + b % 10);
            bpm[3] = 0;
            (void)bpm;
            // Artist and genre both follow i % 5, so an artist keeps the same genre throughout,
            // while the albums run from A to Z and start again.
            specs.push_back({u"Track " + number, kArtists[i % 5],
                             u"Album " + std::u16string(1, char16_t(u'A' + i % 26)), i % 12 + 1, nullptr,
                             kGenres[i % 5]});
        }
        MakeTable(specs, 0, width, height);
        CEntryDataTable* model = table->GetModel();
        model->AddColumnWithWidth(kFieldArtist, 110, true);
        model->AddColumnWithWidth(kFieldGenre, 90, true);
        model->AddColumnWithWidth(kFieldBPMRounded, 50, true);
        table->SortByColumn(kFieldTitle);
        // The sort has to be settled here, because the lines below address songs by their row, not
        // by the order of specs.
        table->ProcessPending();
        SendAppMessage(kImportFinished, 0, nullptr);  // the library's columns fit from now on
        table->ProcessPending();
        // Rows 0, 3, 6 and so on get 128.00 and 124.00 in turn. Rows 1, 2, 4 and 5, marked below,
        // are not multiples of three and get no BPM here.
        for (int i = 0; i < 10000; i += 3)
            table->GetSongAtIndex(i)->SetBPMText(NewText(i % 2 ? u"124.00" : u"128.00"));
        // The marked rows lie at the top of the list, where both pictures can show them; row 3,
        // between them, becomes the selected one.
        table->GetSongAtIndex(1)->SetMissing(true);
        table->GetSongAtIndex(2)->SetLabelColor(0xFF9999, false);
        table->GetSongAtIndex(4)->SetLabelColor(0x99FFFF, false);
        table->GetSongAtIndex(5)->SetReadOnly(true);
        table->SetFocus(true);
        table->SelectIndex(3);
    }
    void Draw()
    {
        FillRectWithColour(CBigRect(0, 0, canvas->Width(), canvas->Height()), 0x000000);
        BeginWindowDrawing();
        table->Draw();
        EndWindowDrawing();
    }
};

TEST_F(TrackListDrawingTest, TenThousandTracksInTheClassicListDrawOnlyTheVisibleLines)
{
    canvas = std::make_unique<platform::PlatformCanvas>(560, 200);
    // The fixture's canvas has just been replaced, so the platform layer must be given the new one
    // before anything draws. The test keeps ownership.
    ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    MakeTenThousand(560, 200);
    Draw();
    // 200 px: a 15 px header and 10 whole lines of 17, plus 3 spare lines.
    EXPECT_EQ(table->GetLastDrawnRowCount(), 13);
    nuvio_test::ExpectCanvasMatches(*canvas, "tests/screens/library/golden/track_list_classic.png",
                                    "track_list_classic.png", 40);
}

TEST_F(TrackListDrawingTest, TenThousandTracksInTheGridDrawOnlyTheVisibleTiles)
{
    canvas = std::make_unique<platform::PlatformCanvas>(520, 420);
    ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    MakeTenThousand(520, 420);
    table->SetViewMode(3);
    // The tile layout has to be brought up to date before drawing and before the tiles per row are
    // read.
    table->ProcessPending();
    Draw();
    const int tiles = table->GetTilesPerRow();
    ASSERT_EQ(tiles, 3);
    // Integer division gives the whole lines, and 2 more are spare. With a 20 px header and 100 px
    // tiles, for instance, 400 / 100 + 2 makes 6 lines, or 18 entries, since the count is of tiles
    // and not of lines.
    const int lines = (420 - table->GetHeaderHeight()) / table->GetRowHeight() + 2;
    EXPECT_EQ(table->GetLastDrawnRowCount(), lines * tiles);
    nuvio_test::ExpectCanvasMatches(*canvas, "tests/screens/library/golden/track_list_grid.png", "track_list_grid.png",
                                    60);
}

// The states are added one after another and none is cleared, so each new icon proves that its
// state outranks those set before it: unsupported, beat grid locked, missing from iTunes, missing,
// read-only.
TEST(TrackRowTest, StatusIconsFollowTheirOrderOfPrecedence)
{
    auto* made = new CScreenTestSong(u"/music/a.mp3");
    made->AddRef();
    CScreenTestSong& song = *made;
    // A song with no special state has a null icon, so this is compared as a pointer; building a
    // std::u16string from null would be undefined.
    EXPECT_EQ(CGUISongEntryData::StatusIconFor(&song), nullptr);
    song.SetReadOnly(true);
    EXPECT_EQ(std::u16string(CGUISongEntryData::StatusIconFor(&song)), u"iLocked.png");
    song.SetMissing(true);
    EXPECT_EQ(std::u16string(CGUISongEntryData::StatusIconFor(&song)), u"iMissing.png");
    song.SetFromiTunes(true);
    EXPECT_EQ(std::u16string(CGUISongEntryData::StatusIconFor(&song)), u"iTunesMissing.png");
    song.SetBeatGridLocked(true, false);
    EXPECT_EQ(std::u16string(CGUISongEntryData::StatusIconFor(&song)), u"iBeatgridLocked.png");
    song.SetUnsupported(true, nullptr, nullptr);
    EXPECT_EQ(std::u16string(CGUISongEntryData::StatusIconFor(&song)), u"iunsupported.png");
    made->Release();
}

TEST(TrackRowTest, TheLabelDotIsTheLabelLess666666AndAnAntiAliasedDisc)
{
    // The subtraction runs over the whole number, with borrows between the channels: 0 - 0x666666
    // keeps 0x99999A in its low 24 bits, where a subtraction per channel would give 0x9A9A9A.
    EXPECT_EQ(CGUISongEntryData::DotColourFor(0), 0x99999Au);
    EXPECT_EQ(CGUISongEntryData::DotColourFor(0xFF9999), 0x993333u);
    uint32_t pixels[256];
    CGUISongEntryData::RenderDiscPixels(pixels, 8, 0xFF0000, 0x000000);
    EXPECT_EQ(pixels[7 * 16 + 7], 0xFF0000u);  // the centre
    EXPECT_EQ(pixels[0], 0x000000u);           // a corner
    // The edge of the disc (radius 4) is mixed: neither colour.
    const uint32_t edge = pixels[7 * 16 + 11];
    // Red is 0xFF in the disc and 0 in the background, so a value strictly between them shows a
    // blend.
    EXPECT_GT(edge >> 16, 0u);
    EXPECT_LT(edge >> 16, 0xFFu);
}

// A BPM that rounds to 0 is shown as no BPM at all: the bpm cell of the list and the bpm line of the
// tiles look the same as for a track that has no BPM.
TEST_F(TrackListDrawingTest, ABpmOfZeroIsDrawnLikeNoBpmInEveryViewMode)
{
    for (int mode : {0, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "view mode " << mode);
        MakeTable({{u"Ibiza Sunrise", u"Marla Vox", u"Album A"}}, 0, 600, 200);
        table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 50, true);
        table->SetViewMode(mode);
        table->ProcessPending();
        // Redraws everything and returns the pixels row by row without their top byte, so equal
        // indexes in two snapshots mean the same place on the canvas.
        auto snapshot = [&] {
            FillRectWithColour(CBigRect(0, 0, canvas->Width(), canvas->Height()), 0x000000);
            BeginWindowDrawing();
            table->Draw();
            EndWindowDrawing();
            std::vector<uint32_t> pixels;
            for (int y = 0; y < canvas->Height(); ++y)
                for (int x = 0; x < canvas->Width(); ++x)
                    pixels.push_back(canvas->GetPixel(x, y) & 0xFFFFFF);
            return pixels;
        };
        const std::vector<uint32_t> withoutBpm = snapshot();
        songs[0]->SetBPMText(NewText(u"0.4"));
        table->ProcessPending();
        CEntry* entry = table->GetDisplayRow(0)->GetEntry();
        // Makes sure a BPM of 0 really is stored. If the field were still empty, the two pictures
        // would match without testing anything.
        ASSERT_NE(entry->GetRaw(kFieldBPMRounded), nullptr);
        // Starts at -1 so that the 0 checked below can come only from the entry.
        int32_t stored = -1;
        std::memcpy(&stored, entry->GetRaw(kFieldBPMRounded), sizeof stored);
        ASSERT_EQ(stored, 0);
        const std::vector<uint32_t> withZero = snapshot();
        size_t differing = 0;
        for (size_t i = 0; i < withZero.size(); ++i)
            differing += withZero[i] != withoutBpm[i];
        EXPECT_EQ(differing, 0u) << "a BPM of 0 put text on screen";
        // The table goes before the list it shows, and the songs are released last. Emptying the
        // vector makes songs[0] the new track in the next view mode.
        table.reset();
        list.reset();
        for (CSongInfo* song : songs)
            song->Release();
        songs.clear();
    }
}

// A cell's text keeps 4 px from the divider on its left and is clipped 4 px before the next one,
// with and without a divider, short and too long for the cell.
TEST_F(TrackListDrawingTest, ACellsTextIsInsetFourPixelsFromBothEdges)
{
    MakeTable({{u"Ibiza Sunrise", u"Marla Vox", u"Album A"},
               {u"Wide Wide Wide Wide Wide Wide Wide Wide Wide Wide Wide", u"Nightfall", u"Album B"}});
    struct Case {
        int row;
        bool divider;
        bool clipped;
    } cases[] = {{0, true, false}, {0, false, false}, {1, true, true}, {1, false, true}};
    const int left = 20, top = 10, width = 90, height = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", divider " << c.divider);
        FillRectWithColour(CBigRect(0, 0, canvas->Width(), canvas->Height()), 0x000000);
        BeginWindowDrawing();
        // The cell is drawn directly and not through the table's Draw, so the test sets the text
        // style itself.
        SetTextStyle(10);
        CGUIEntryData* row = table->GetDisplayRow(c.row);
        ASSERT_NE(row, nullptr);
        row->DrawCell(kFieldTitle, left, top, width, height, 0x000000, 0xFFFFFF, false, false, true, c.divider);
        EndWindowDrawing();
        int first = -1, last = -1;
        // Starts one pixel in, so a divider at x = 20 is not taken for text, and runs to the
        // canvas edge, so text spilling out of the cell is noticed.
        for (int x = left + 1; x < canvas->Width(); ++x)
            for (int y = top; y < top + height; ++y)
                if ((canvas->GetPixel(x, y) & 0xFFFFFF) != 0) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0) << "no text was drawn";
        EXPECT_GE(first, left + 4);
        EXPECT_LE(first, left + 6);  // and no further in than the glyph's own bearing
        // The cell ends at 20 + 90 = 110, so the last lit column must lie below 106; for the long
        // title it must also reach at least 102.
        EXPECT_LT(last, left + width - 4);
        if (c.clipped) {
            EXPECT_GE(last, left + width - 8);  // the long title runs up to the clip
        }
    }
}

}  // namespace
