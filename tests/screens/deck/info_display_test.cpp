// The deck information cell: its texts for the numbers a DJ reads, load errors, anti-trainspotter
// mode, and the cells drawn into a golden picture.

#include "tests/support/null_hooks.h"
#include "bus/app_message_ids.h"
#include "deck_screens_test_support.h"
#include "screens/deck/gui_info_display.h"
#include "bus/user_output.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"

namespace {

TEST(InfoDisplayTextTest, NumbersAreWrittenAsTheDJReadsThem)
{
    EXPECT_EQ(InfoTimeText(-3.04, true), u"-00:03.0");
    EXPECT_EQ(InfoTimeText(-0.04, true), u"00:00.0");
    EXPECT_EQ(InfoTimeText(-3.04, false), u"00:03.0");
    EXPECT_EQ(InfoTimeText(61.96, false), u"01:02.0");
    EXPECT_EQ(InfoTimeText(599.96, false), u"10:00.0");
    EXPECT_EQ(InfoAutoLoopText(0.25), u"1/4");
    EXPECT_EQ(InfoAutoLoopText(4), u"4");
    EXPECT_EQ(InfoFractionText(0.75), u"1");
    EXPECT_EQ(InfoFractionText(0), u"0");
    EXPECT_EQ(InfoFractionText(0.125), u"1/8");
    EXPECT_EQ(InfoFractionText(3.5), u"3");
    EXPECT_EQ(InfoPercentText(0.00004), u"0.00");
    EXPECT_EQ(InfoPercentText(0.125), u"+12.50");
    EXPECT_EQ(InfoPercentText(-0.08), u"-8.00");
    EXPECT_EQ(InfoRangeText(8), u"\u00B18");
    EXPECT_EQ(InfoLoopSlotText(9, 0), u"A");
    EXPECT_EQ(InfoLoopSlotText(2, 0), u"3");
    EXPECT_EQ(InfoLoopSlotText(9, 4), u"4");
    EXPECT_EQ(InfoBpmText(128.0, 1.0), u"128");
    EXPECT_EQ(InfoBpmText(120.0, 1.08), u"129");
    EXPECT_EQ(InfoBpmText(0.0, 1.0), u"-");  // not analysed (yet): no tempo of 0
}

}  // namespace

#include "bus/userio_message_data.h"
#include "foundation/wstr.h"
#include "tests/metadata/song_test_support.h"

namespace {

class InfoDisplayDrawTest : public GuiTest {};

CGUIInfoDisplay* Cell(const char16_t* type, int x, int y, int w, int h)
{
    auto* cell = MakeWidget<CGUIInfoDisplay>(
        {{u"display_type", type}, {u"background", u"1B1E23"}, {u"text_color", u"E8E8E8"}, {u"bottom_line", u"true"}});
    cell->SetBounds(x, y, w, h);
    return cell;
}

void Output(CGUIInfoDisplay* cell, float value)
{
    UserIO_MessageData* record = NewUserIOFloatMessage(999, 0, 0, value, 0);
    cell->OnOutput(record);
    delete record;
}

TEST_F(InfoDisplayDrawTest, CellsOfADeckPanel)
{
    platform::PlatformCanvas canvas(330, 150);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    FillRectWithColour(CBigRect(0, 0, 330, 150), 0x0B0C0E);
    CLocalTestSong song(u"/nonexistent-folder/Midnight Run.mp3");
    song.SetTextField(WStrDup(u"Midnight Run"), 6);
    song.SetTextField(WStrDup(u"The Night Owls"), 7);
    CLocalTestSong missing(u"/nonexistent-folder/Gone.mp3");
    missing.CheckMissing();
    ASSERT_TRUE(missing.IsMissing());

    std::vector<CGUIInfoDisplay*> cells;
    cells.push_back(Cell(u"kSongTitle", 4, 4, 200, 34));
    cells.back()->SetSong(&song);
    cells.push_back(Cell(u"kArtist", 4, 42, 200, 34));
    cells.back()->SetSong(&song);
    cells.push_back(Cell(u"kSongTitle", 4, 80, 200, 34));
    cells.back()->SetSong(&missing);
    cells.push_back(Cell(u"kAutoLoopValue", 210, 4, 56, 32));
    cells.back()->SetAutoLoopValue(0.25);
    cells.push_back(Cell(u"kUserIODisplayPercent", 270, 4, 56, 32));
    Output(cells.back(), 0.125f);
    cells.push_back(Cell(u"kPlaybackModeIndicator", 210, 40, 56, 32));
    cells.push_back(Cell(u"kUserIODisplayTextSwitch", 270, 40, 56, 32));
    Output(cells.back(), 1.0f);
    cells.push_back(Cell(u"kLoopSlotIndicator", 210, 76, 56, 32));
    cells.push_back(Cell(u"kUserIODisplayFraction", 270, 76, 56, 32));
    Output(cells.back(), 0.5f);
    BeginWindowDrawing();
    for (CGUIInfoDisplay* cell : cells)
        cell->Draw();
    EndWindowDrawing();

    EXPECT_EQ(cells[0]->GetTexts(), std::vector<std::u16string>{u"Midnight Run"});
    EXPECT_EQ(cells[2]->GetTexts(), std::vector<std::u16string>{u"File Not Found"});
    EXPECT_EQ(cells[3]->GetTexts().back(), u"1/4");
    EXPECT_EQ(cells[4]->GetTexts().back(), u"+12.50");
    EXPECT_EQ(cells[7]->GetTexts().back(), u"A");
    EXPECT_EQ(cells[8]->GetTexts().back(), u"1/2");
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "info_display.png", &actual), 40) << actual;
    for (CGUIInfoDisplay* cell : cells)
        delete cell;
    ShutdownPlatformLayer();
}

// A deck panel with an elapsed and a remaining time cell shows both, each under its own header; the
// time-format output switches a bound cell between them.
TEST_F(InfoDisplayDrawTest, ElapsedAndRemainingTimeCellsEachShowTheirTime)
{
    CLocalTestSong song(u"/nonexistent-folder/Long Mix.mp3");
    song.SetSampleRateValue(44100.0);
    song.SetSampleCount(44100.0 * 75.5);
    CGUIInfoDisplay* elapsed = Cell(u"kElapsedTime", 1, 1, 100, 34);
    CGUIInfoDisplay* remaining = Cell(u"kRemainingTime", 1, 40, 100, 34);
    auto* bound =
        MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kPlayTime"}, {u"userio_output", u"kTimeDisplayFormat"}});
    for (CGUIInfoDisplay* cell : {elapsed, remaining, bound})
        cell->SetSong(&song);
    EXPECT_EQ(elapsed->GetTexts(), (std::vector<std::u16string>{u"TIME ELAPSED", u"00:00.0"}));
    EXPECT_EQ(remaining->GetTexts(), (std::vector<std::u16string>{u"TIME REMAINING", u"01:15.5"}));
    EXPECT_EQ(bound->GetTexts().front(), u"TIME ELAPSED");
    Output(bound, 1.0f);
    EXPECT_EQ(bound->GetTexts(), (std::vector<std::u16string>{u"TIME REMAINING", u"-01:15.5"}));
    for (CGUIInfoDisplay* cell : {elapsed, remaining, bound})
        cell->SetSong(nullptr);
    delete elapsed;
    delete remaining;
    delete bound;
}

// A cell that follows an output redraws when the value it shows changes, not for the same value again.
TEST_F(InfoDisplayDrawTest, OnlyAChangedOutputRedrawsTheCell)
{
    CGUIInfoDisplay* cell = Cell(u"kUserIODisplayRange", 1, 1, 56, 30);
    const struct {
        float value;
        bool redraws;
    } steps[] = {{8.0f, true}, {8.0f, false}, {16.0f, true}, {16.0f, false}};
    for (const auto& step : steps) {
        cell->SetDirty(false);
        Output(cell, step.value);
        EXPECT_EQ(cell->IsDirty(), step.redraws) << step.value;
    }
    EXPECT_EQ(cell->GetTexts().back(), u"\u00B116");
    delete cell;
}

// Cells that show no value of their own still draw their header: a title-only cell and a sync cell.
TEST_F(InfoDisplayDrawTest, AHeaderOnlyCellShowsItsHeader)
{
    platform::PlatformCanvas canvas(200, 80);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    std::vector<CGUIInfoDisplay*> cells;
    for (const char16_t* type : {u"kUserIODisplayTitle", u"kSyncIndicator"}) {
        cells.push_back(MakeWidget<CGUIInfoDisplay>(
            {{u"display_type", type}, {u"background", u"1B1E23"}, {u"header_text", u"FILTER"}}));
        cells.back()->SetBounds(4, 4 + 36 * int(cells.size() - 1), 120, 32);
    }
    BeginWindowDrawing();
    for (CGUIInfoDisplay* cell : cells)
        cell->Draw();
    EndWindowDrawing();
    for (CGUIInfoDisplay* cell : cells) {
        const CBigRect b = cell->GetBounds();
        int lit = 0;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x)
                lit += (canvas.GetPixel(x, y) & 0xFFFFFF) != 0x1B1E23u;
        EXPECT_GT(lit, 20) << "nothing drawn over the background";
        delete cell;
    }
    ShutdownPlatformLayer();
}

}  // namespace

#include "synthetic_deck.h"

namespace {

// A deck that plays on past its song's end (until the end is far enough behind it to stop) shows the
// end: elapsed stops at the length and remaining at zero, in every time cell.
TEST_F(InfoDisplayDrawTest, TimeCellsStopAtTheSongsEnd)
{
    SyntheticDeck deck(30.0);
    OneDeckManager manager(&deck);
    CGUIInfoDisplay* elapsed = Cell(u"kElapsedTime", 1, 1, 100, 34);
    CGUIInfoDisplay* remaining = Cell(u"kRemainingTime", 1, 40, 100, 34);
    auto* down =
        MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kPlayTime"}, {u"userio_output", u"kTimeDisplayFormat"}});
    for (CGUIInfoDisplay* cell : {elapsed, remaining, down}) {
        cell->SetVirtualPlayerManager(&manager);
        cell->SetDeckIndex(0);
        cell->SetSong(deck.song);
    }
    Output(down, 1.0f);
    const struct {
        double seconds;
        const char16_t *elapsed, *remaining, *down;
    } rows[] = {
        {29.5, u"00:29.5", u"00:00.5", u"-00:00.5"},
        {30.0, u"00:30.0", u"00:00.0", u"00:00.0"},
        {35.3, u"00:30.0", u"00:00.0", u"00:00.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        deck.SetPosition(row.seconds);
        EXPECT_EQ(elapsed->GetTexts().back(), row.elapsed);
        EXPECT_EQ(remaining->GetTexts().back(), row.remaining);
        EXPECT_EQ(down->GetTexts().back(), row.down);
    }
    for (CGUIInfoDisplay* cell : {elapsed, remaining, down}) {
        cell->SetSong(nullptr);
        delete cell;
    }
}

// A time cell is marked for drawing when the play position reaches another tenth of a second (or the
// time-format output turns it around), and not while the position moves within the tenth it shows.
TEST_F(InfoDisplayDrawTest, ATimeCellIsMarkedWhenTheTenthItShowsChanges)
{
    platform::PlatformCanvas canvas(110, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    SyntheticDeck deck(75.5);
    OneDeckManager manager(&deck);
    auto* cell =
        MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kPlayTime"}, {u"userio_output", u"kTimeDisplayFormat"}});
    cell->SetBounds(1, 1, 100, 34);
    cell->SetVirtualPlayerManager(&manager);
    cell->SetDeckIndex(0);
    cell->SetSong(deck.song);
    auto draw = [&] {
        BeginWindowDrawing();
        cell->Draw();
        EndWindowDrawing();
    };
    deck.SetPosition(10.0);
    draw();
    struct Case {
        double seconds;
        float format;  // the time-format output: 1 counts down
        bool marked;
        const char* why;
    };
    const Case cases[] = {
        {10.02, 0.0f, false, "within 00:10.0"},
        {10.04, 0.0f, false, "still 00:10.0"},
        {10.06, 0.0f, true, "00:10.1"},
        {10.09, 0.0f, false, "within 00:10.1 as drawn"},
        {10.095, 1.0f, true, "counting down: -01:05.4"},
        {10.11, 1.0f, false, "still -01:05.4"},
        {9.0, 1.0f, true, "a jump back: -01:06.5"},
    };
    for (const Case& c : cases) {
        deck.SetPosition(c.seconds);
        if (c.format != 0.0f)
            Output(cell, c.format);
        cell->SetDirty(false);
        cell->Update();
        EXPECT_EQ(cell->IsDirty(), c.marked) << c.why;
        if (cell->IsDirty())
            draw();
    }
    cell->SetSong(nullptr);
    delete cell;
    ShutdownPlatformLayer();
}

TEST_F(InfoDisplayDrawTest, AntiTrainspotterModeTogglesOnlyTitleAndArtist)
{
    CGUIInfoDisplay* title = Cell(u"kSongTitle", 1, 1, 100, 20);
    CGUIInfoDisplay* bpm = Cell(u"kBpm", 1, 30, 100, 20);
    SendAppMessage(kToggleStealthMode, 0, nullptr);
    EXPECT_TRUE(title->IsStealthMode());
    EXPECT_FALSE(bpm->IsStealthMode());
    SendAppMessage(kToggleStealthMode, 0, nullptr);
    EXPECT_FALSE(title->IsStealthMode());
    delete title;
    delete bpm;
}

}  // namespace

#include "deck/deck_hooks.h"
#include "deck/virtual_player_manager.h"
#include "bus/app_hooks.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "tests/support/bus_singletons.h"

namespace {

// The bus and a deck manager of the default decks asking `hooks`, for as long as it lives.
class DecksOnTheBus {
public:
    explicit DecksOnTheBus(CDeckHooks* hooks)
    {
        nuvio_test::CreateBusSingletons();
        SetDeckHooks(hooks);
        gDeckManager = new CDeckManager(kDefaultDecks);
    }
    ~DecksOnTheBus()
    {
        delete gDeckManager;
        gDeckManager = nullptr;
        SetDeckHooks(nullptr);
        nuvio_test::DeleteBusSingletons();
    }
    DecksOnTheBus(const DecksOnTheBus&) = delete;
    DecksOnTheBus& operator=(const DecksOnTheBus&) = delete;
};

// A song a deck refused shows why: an unsupported one its message and detail, a damaged one its
// corrupt message.
TEST(InfoDisplayRefusalTest, ARefusedSongShowsItsReason)
{
    CNullDeckHooks hooks;
    DecksOnTheBus decks(&hooks);
    CLocalTestSong damaged(u"/nonexistent-folder/Damaged.mp3");
    damaged.SetCorrupt(true, u"Corrupt file: This mp3 contains no valid frames");
    CLocalTestSong folder(u"/nonexistent-folder/Folder.mp3");
    folder.SetUnsupported(true, u"Unsupported file: This is not a regular file", nullptr);
    CLocalTestSong old(u"/nonexistent-folder/Old.mp3");
    old.SetUnsupported(true, nullptr, nullptr);
    struct Case {
        CSongInfo* song;
        std::u16string title, artist;
    } cases[] = {
        {&damaged, u"File Requires", u"Corrupt file: This mp3 contains no valid frames"},
        {&folder, u"File Requires", u"Unsupported file: This is not a regular file"},
        {&old, u"File Requires A Newer", u"Version of Dravon"},
    };
    for (const Case& c : cases) {
        auto* title = MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kSongTitle"}, {u"deck_id", u"0"}});
        auto* artist = MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kArtist"}, {u"deck_id", u"0"}});
        void* decoder = static_cast<CTurntableDecoder*>(gDeckManager->GetDeckDecoder(0));
        title->Receive(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(c.song), decoder);
        artist->Receive(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(c.song), decoder);
        EXPECT_EQ(title->GetTexts(), std::vector<std::u16string>{c.title});
        EXPECT_EQ(artist->GetTexts(), std::vector<std::u16string>{c.artist});
        delete title;
        delete artist;
    }
}

// A refused load onto a deck that plays a song leaves the header saying what plays; the refusal and its
// reason go to the status bar, once.
TEST(InfoDisplayRefusalTest, ARefusalOnAPlayingDeckGoesToTheStatusBar)
{
    CStatusTextAppHooks status;
    SetAppHooks(&status);
    CNullDeckHooks hooks;
    DecksOnTheBus decks(&hooks);
    CLocalTestSong playing(u"/nonexistent-folder/Playing.mp3");
    playing.SetTitle(WStrDup(u"Playing"));
    CLocalTestSong damaged(u"/nonexistent-folder/Damaged.wav");
    damaged.SetCorrupt(true, u"Corrupt file: This song contains no audio data");
    auto* title = MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kSongTitle"}, {u"deck_id", u"0"}});
    auto* artist = MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kArtist"}, {u"deck_id", u"0"}});
    title->SetSong(&playing);
    artist->SetSong(&playing);
    void* decoder = static_cast<CTurntableDecoder*>(gDeckManager->GetDeckDecoder(0));
    title->Receive(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(&damaged), decoder);
    artist->Receive(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(&damaged), decoder);
    EXPECT_EQ(title->GetTexts(), std::vector<std::u16string>{u"Playing"});
    EXPECT_EQ(status.texts, std::vector<std::u16string>{u"Corrupt file: This song contains no audio data"});
    title->Receive(kMissingSongDeck, 0, static_cast<CVirtualPlayerManager*>(gDeckManager));
    EXPECT_EQ(title->GetTexts(), std::vector<std::u16string>{u"Playing"});
    EXPECT_EQ(status.texts.size(), 2u);
    delete title;
    delete artist;
    SetAppHooks(nullptr);
}

// The pitch pickup of deck 1's pitch control, as the application's deck hooks report it.
class PickupHooks : public CNullDeckHooks {
public:
    int GetPitchPickupDirection(int deck) override { return deck == 1 ? direction : 0; }
    int direction = 0;
};

TEST(InfoDisplayNavigatorTest, TheArrowFollowsThePickupOfItsDecksPitchFader)
{
    PickupHooks hooks;
    DecksOnTheBus decks(&hooks);
    EXPECT_EQ(gDeckManager->GetPitchNavigatorDirection(4), 0) << "beyond the decks";
    {
        std::unique_ptr<CGUIInfoDisplay> navigator(
            MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kPitchNavigator"}, {u"deck_id", u"1"}}));
        std::unique_ptr<CGUIInfoDisplay> otherDeck(
            MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kPitchNavigator"}, {u"deck_id", u"0"}}));
        for (int direction : {1, -1, 0, -1}) {
            hooks.direction = direction;
            navigator->SetDirty(false);
            navigator->Update();
            EXPECT_EQ(navigator->GetPitchDirection(), direction);
            EXPECT_TRUE(navigator->IsDirty()) << direction;
            otherDeck->Update();
            EXPECT_EQ(otherDeck->GetPitchDirection(), 0);
        }
        // Unchanged: no redraw.
        navigator->SetDirty(false);
        navigator->Update();
        EXPECT_FALSE(navigator->IsDirty());
    }
}

}  // namespace

#include "deck/velocity_manager.h"
#include "deck/virtual_player_manager.h"

namespace {

// The tempo cell reads the deck's playback speed from its velocity manager while the deck plays on
// its own: a pitched-up deck shows the pitched tempo although no speed was measured yet.
TEST(InfoDisplayTempoTest, TheTempoFollowsTheDecksPlaybackSpeed)
{
    OneDecoderDeck deck;
    CLocalTestSong song(u"/nonexistent-folder/Pitched.mp3");
    song.SetBPM(120.0);
    std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kBpm"}}));
    cell->SetVirtualPlayerManager(&deck);
    cell->SetDeckIndex(0);
    cell->SetSong(&song);
    EXPECT_EQ(cell->GetTexts().back(), u"120");
    deck.decoder.GetVelocityManager().SetPitch(1.08);
    ASSERT_TRUE(CVelocityManager::BeginBuffer());
    ASSERT_TRUE(CVelocityManager::EndBuffer(0.0));
    EXPECT_EQ(cell->GetTexts().back(), u"129");
    cell->SetSong(nullptr);
}

// The pitch fader, a bend or sync change the tempo heard without a message to the cell: it redraws when
// the number it shows changes, and not while it stays.
TEST_F(InfoDisplayDrawTest, TheTempoCellRedrawsWhenTheTempoHeardChanges)
{
    platform::PlatformCanvas canvas(110, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    OneDecoderDeck deck;
    CLocalTestSong song(u"/nonexistent-folder/Pitched.mp3");
    song.SetBPM(120.0);
    CGUIInfoDisplay* cell = Cell(u"kBpm", 1, 1, 100, 24);
    cell->SetVirtualPlayerManager(&deck);
    cell->SetDeckIndex(0);
    cell->SetSong(&song);
    const struct {
        double pitch;
        bool redraws;
        const char16_t* shown;
    } steps[] = {{1.0, false, u"120"}, {1.08, true, u"129"}, {1.081, false, u"129"}, {0.95, true, u"114"}};
    BeginWindowDrawing();
    cell->Draw();
    EndWindowDrawing();
    for (const auto& step : steps) {
        deck.decoder.GetVelocityManager().SetPitch(step.pitch);
        ASSERT_TRUE(CVelocityManager::BeginBuffer());
        ASSERT_TRUE(CVelocityManager::EndBuffer(0.0));
        cell->Update();
        EXPECT_EQ(cell->IsDirty(), step.redraws) << step.pitch;
        EXPECT_EQ(cell->GetTexts().back(), step.shown) << step.pitch;
        BeginWindowDrawing();
        cell->Draw();
        EndWindowDrawing();
    }
    cell->SetSong(nullptr);
    delete cell;
    ShutdownPlatformLayer();
}

}  // namespace

namespace {

// The beat-grid editor's deck, as the application answers it.
class GridEditHooks : public CNullDeckHooks {
public:
    int GetGridEditDeck() override { return gridEditDeck; }
    int gridEditDeck = -1;
};

// The columns (left, right) where `rect` of the canvas holds anything but `background`; (-1, -1) for none.
std::pair<int, int> Ink(const platform::PlatformCanvas& canvas, const CBigRect& rect, uint32_t background)
{
    int left = -1, right = -1;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            if ((canvas.GetPixel(x, y) & 0xFFFFFF) != background) {
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

// The grid-lock cell of a deck whose song's grid is locked lights while the beat-grid editor edits that
// deck, and only then: the deck's auto play (on by itself for the computer output) lights nothing.
TEST(InfoDisplayGridLockTest, TheGridLockCellLightsForTheGridEditDeckOnly)
{
    GridEditHooks hooks;
    DecksOnTheBus decks(&hooks);
    platform::PlatformCanvas canvas(60, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CLocalTestSong song(u"/nonexistent-folder/Locked.mp3");
    song.SetBeatGridLocked(true, false);
    std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>(
        {{u"display_type", u"kGridEditModeIndicator"}, {u"deck_id", u"0"}, {u"background", u"1B1E23"}}));
    cell->SetBounds(0, 0, 60, 40);
    cell->SetSong(&song);
    auto lit = [&] {
        cell->Update();
        BeginWindowDrawing();
        cell->Draw();
        EndWindowDrawing();
        return (canvas.GetPixel(1, 1) & 0xFFFFFF) == 0x036A97u;
    };
    SendAppMessage(kAutoButtonA, 1, nullptr);
    EXPECT_FALSE(lit()) << "auto play on deck A lights the grid lock";
    hooks.gridEditDeck = 0;
    cell->SetDirty(false);
    cell->Update();
    EXPECT_TRUE(cell->IsDirty()) << "the grid-edit deck's change redraws the cell";
    EXPECT_TRUE(lit());
    hooks.gridEditDeck = 1;
    EXPECT_FALSE(lit()) << "another deck is edited";
    cell->SetSong(nullptr);
    ShutdownPlatformLayer();
}

// With cues and loops unified, the saved-loop cell names the loop by the cue that plays it.
TEST(InfoDisplayLoopSlotTest, TheLoopSlotCellShowsTheCueOfTheLoopInUnifiedMode)
{
    CNullDeckHooks hooks;
    DecksOnTheBus decks(&hooks);
    CLocalTestSong song(u"/nonexistent-folder/Loops.mp3");
    std::unique_ptr<CGUIInfoDisplay> cell(
        MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kLoopSlotIndicator"}, {u"deck_id", u"0"}}));
    cell->SetVirtualPlayerManager(gDeckManager);
    cell->SetDeckIndex(0);
    cell->SetSong(&song);
    const int slot = gDeckManager->GetCurrentLoopSlot(0);
    song.SetLoopLink(2, slot);
    const std::u16string plain = InfoLoopSlotText(slot, 0);
    EXPECT_EQ(cell->GetTexts().back(), plain) << "unified mode off: the slot";
    SendAppMessage(kUnifiedCuesAndLoopsMode, 1, nullptr);
    ASSERT_TRUE(gDeckManager->IsUnifiedCuesAndLoopsMode());
    EXPECT_EQ(cell->GetTexts().back(), u"3") << "the loop is cue 3's";
    song.SetLoopLink(2, -1);
    EXPECT_EQ(cell->GetTexts().back(), plain) << "a loop of no cue keeps its slot";
    SendAppMessage(kUnifiedCuesAndLoopsMode, 0, nullptr);
    cell->SetSong(nullptr);
}

// The word cells' headers: a text switch centres its header, a repeat cell keeps the cell's alignment;
// a pitch-range cell on a screen without a velocity slider shows its header as a header and no value.
TEST_F(InfoDisplayDrawTest, WordCellHeadersAndTheRangeHeaderStandWhereTheyBelong)
{
    platform::PlatformCanvas canvas(200, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    const uint32_t background = 0x1B1E23;
    auto draw = [&](std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
        std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>(attributes));
        cell->SetBounds(0, 0, 200, 40);
        BeginWindowDrawing();
        cell->Draw();
        EndWindowDrawing();
        return std::vector<std::u16string>(cell->GetTexts());
    };
    const CBigRect headerBand(0, 0, 200, 10);
    draw({{u"display_type", u"kUserIODisplayTextSwitch"}, {u"header_text", u"FX"}, {u"background", u"1B1E23"}});
    auto [left, right] = Ink(canvas, headerBand, background);
    EXPECT_GT(left, 60) << "the switch's header is centred";
    EXPECT_LT(right, 140);
    draw({{u"display_type", u"kLoopingModeIndicator"}, {u"halign", u"RIGHT"}, {u"background", u"1B1E23"}});
    std::tie(left, right) = Ink(canvas, headerBand, background);
    EXPECT_GT(left, 100) << "REPEAT keeps to the right as its cell does";

    const auto texts = draw({{u"display_type", u"kPitchRangeIndicator"}, {u"background", u"1B1E23"}});
    EXPECT_EQ(texts, std::vector<std::u16string>{u"RANGE"});
    EXPECT_GE(Ink(canvas, headerBand, background).first, 0) << "RANGE in the header band";
    EXPECT_EQ(Ink(canvas, CBigRect(0, 12, 200, 39), background).first, -1) << "and nothing drawn as its value";
    ShutdownPlatformLayer();
}

}  // namespace

#include "gui/gui_widgets.h"
#include "gui/skin_images.h"

namespace {

// A sample slot's title keeps out of its eject icon's corner: a long title ends before the icon instead of
// running on under and beside it.
TEST_F(InfoDisplayDrawTest, ALongTitleEndsBeforeTheIcon)
{
    platform::PlatformCanvas canvas(160, 24);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    const uint32_t background = 0x000000;
    CLocalTestSong song(u"/nonexistent-folder/Long.mp3");
    song.SetTextField(WStrDup(u"An Extremely Long Song Title That Never Fits Its Cell"), 6);
    std::unique_ptr<CGUIImage> eject(new CGUIImage(FindSkinImage(u"bTESSEL_Eject.png"), 1, background));
    ASSERT_TRUE(eject->HasImage());
    std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>(
        {{u"display_type", u"kSongTitle"}, {u"background", u"000000"}, {u"text_color", u"FFFFFF"}}));
    cell->SetBounds(0, 0, 160, 24);
    cell->SetSong(&song);
    cell->SetIcon(eject.get());
    BeginWindowDrawing();
    cell->Draw();
    EndWindowDrawing();
    const CBigRect icon = eject->GetBounds();
    ASSERT_GT(icon.Width(), 0);
    EXPECT_GE(Ink(canvas, CBigRect(0, 0, icon.left - 2, 24), background).first, 0) << "the title is drawn";
    EXPECT_EQ(Ink(canvas, CBigRect(icon.left - 2, 0, icon.left, 24), background).first, -1) << "a gap before the icon";
    EXPECT_EQ(Ink(canvas, CBigRect(icon.right, 0, 160, 24), background).first, -1) << "nothing beside the icon";
    EXPECT_EQ(Ink(canvas, CBigRect(icon.left, icon.bottom, icon.right, 24), background).first, -1)
        << "nothing under the icon";
    cell->SetSong(nullptr);
    ShutdownPlatformLayer();
}

// A deck whose song is missing shows it in still texts: the cells stay undrawn until something they show
// changes, however long the error stands (an idle window draws nothing).
TEST_F(InfoDisplayDrawTest, ALoadErrorCostsNoDrawingWhileItStands)
{
    CLocalTestSong missing(u"/nonexistent-folder/Gone.mp3");
    missing.CheckMissing();
    ASSERT_TRUE(missing.IsMissing());
    for (const char16_t* type : {u"kSongTitle", u"kArtist", u"kBpm", u"kUserIODisplayRange"}) {
        std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>({{u"display_type", type}}));
        cell->SetSong(&missing);
        const std::vector<std::u16string> shown = cell->GetTexts();
        cell->SetDirty(false);
        for (int second = 0; second < 3; ++second) {
            g_testNow += 1001;
            cell->Update();
            EXPECT_FALSE(cell->IsDirty()) << cell->GetType() << " redrawn after " << second + 1 << " s";
            EXPECT_EQ(cell->GetTexts(), shown);
        }
        cell->SetSong(nullptr);
    }
}

// A master-deck cell (background and icon only) redraws when its icon changes, not at every poll.
TEST_F(InfoDisplayDrawTest, AMasterDeckCellRedrawsForItsIconOnly)
{
    std::unique_ptr<CGUIInfoDisplay> cell(MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kMasterDeck"}}));
    std::unique_ptr<CGUIImage> icon(new CGUIImage(FindSkinImage(u"bTESSEL_Eject.png"), 1, 0));
    cell->SetDirty(false);
    for (int poll = 0; poll < 3; ++poll) {
        g_testNow += 17;
        cell->Update();
        EXPECT_FALSE(cell->IsDirty()) << "poll " << poll;
    }
    cell->SetIcon(icon.get());
    EXPECT_TRUE(cell->IsDirty()) << "a new icon";
    cell->SetIcon(nullptr);
}

}  // namespace
