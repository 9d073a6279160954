// The smaller deck widgets: the platter view's marker and end-of-track blink and its picture, the key
// box, the master clock's squares, the quality bar, and pictures of the information cells.

#include "tests/support/null_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "deck_screens_test_support.h"
#include "gui/gui_flow_containers.h"
#include "metadata/song_info.h"
#include "screens/deck/gui_hardware_controls.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_key_info_display.h"
#include "screens/deck/gui_master_clock.h"
#include "deck/velocity_manager.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/key_notation.h"

#include <memory>

namespace {

TEST(PlatterViewTest, TheCueMarkerShortensByAFifthPerTurnAndVanishesBeyondFive)
{
    const int r = 99;
    // At 45 RPM a cue 40 s ahead is 30 turns away; 4 s ahead is 3 turns.
    const double far = 45.0 * 40000.0 / 60000.0, near = 45.0 * 4000.0 / 60000.0;
    EXPECT_EQ(ScratchPadMarkerLength(r, far, true), -1);
    EXPECT_EQ(ScratchPadMarkerLength(r, near, true), r - 3 * r / 5 + 1);
    EXPECT_EQ(ScratchPadMarkerLength(r, 0.0, true), r + 1);
    EXPECT_EQ(ScratchPadMarkerLength(r, -4.6, true), r - 5 * r / 5 + 1);
    EXPECT_EQ(ScratchPadMarkerLength(r, 12.0, false), r) << "no cue: a full-length bar";
}

TEST(PlatterViewTest, TheRimBlinksFasterAsTheEndNears)
{
    CEndWarning warning;
    warning.Reset(0);
    // A 3-minute song at 2:50: dark for 200 ms, lit for 200 + 800 x 10000 / 20000 = 600 ms.
    const double length = 180000.0, position = 170000.0;
    EXPECT_FALSE(warning.Update(true, position, length, 100));
    EXPECT_TRUE(warning.IsActive());
    EXPECT_TRUE(warning.Update(true, position, length, 200));
    EXPECT_TRUE(warning.IsBlinkOn());
    EXPECT_EQ(warning.GetPhaseLength(), 200u);
    EXPECT_TRUE(warning.Update(true, position, length, 400));
    EXPECT_FALSE(warning.IsBlinkOn());
    EXPECT_EQ(warning.GetPhaseLength(), 600u);
    EXPECT_FALSE(warning.Update(true, position, length, 999));
    EXPECT_TRUE(warning.Update(true, position, length, 1000));
    // A 50-second song never blinks; neither does a disabled warning or a song far from its end.
    EXPECT_FALSE(warning.Update(true, 45000.0, 50000.0, 5000));
    EXPECT_FALSE(warning.IsActive());
    EXPECT_FALSE(warning.Update(false, position, length, 6000));
    EXPECT_FALSE(warning.Update(true, 100000.0, length, 7000));
    EXPECT_FALSE(warning.IsActive());
}

class DeckWidgetsTest : public GuiTest {};

TEST_F(DeckWidgetsTest, ThePadPicture)
{
    platform::PlatformCanvas canvas(230, 110);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    FillRectWithColour(CBigRect(0, 0, 230, 110), 0xBFC1C1);
    CGUIScratchPad playing, empty;
    playing.SetBounds(5, 5, 100, 100);
    empty.SetBounds(120, 5, 100, 100);
    BeginWindowDrawing();
    // A third of the song played, a red cue 1.5 turns ahead.
    playing.Paint(0x2A4D8F, true, 1.0 / 3.0, true, 1.5 + 0.125, 0xCC2200, true, true);
    empty.Paint(0x181818, false, 0.0, false, 0.0, 0, false, true);
    EndWindowDrawing();
    // Corners keep the panel colour; the rim at 1 o'clock is lit, at 6 o'clock dark; the label shows.
    EXPECT_EQ(canvas.GetPixel(6, 6) & 0xFFFFFF, 0xBFC1C1u);
    EXPECT_EQ(canvas.GetPixel(5 + 60, 5 + 8) & 0xFFFFFF, 0x999999u);
    EXPECT_EQ(canvas.GetPixel(5 + 50, 5 + 95) & 0xFFFFFF, 0u);
    EXPECT_EQ(canvas.GetPixel(5 + 70, 5 + 45) & 0xFFFFFF, 0x2A4D8Fu);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "platter_view.png", &actual), 30) << actual;
    ShutdownPlatformLayer();
}

// The cue marker's edges lie 5.5 pixels either side of its centre line, the outermost pixel blended.
TEST_F(DeckWidgetsTest, TheCueMarkerIsElevenPixelsWide)
{
    platform::PlatformCanvas canvas(100, 100);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIScratchPad pad;
    pad.SetBounds(0, 0, 100, 100);
    BeginWindowDrawing();
    // The cue under the needle: a bar straight up from the centre (x = 50).
    pad.Paint(0x2A4D8F, true, 0.0, true, 0.0, 0xCC2200, true, false);
    EndWindowDrawing();
    for (int x : {45, 50, 54})
        EXPECT_EQ(canvas.GetPixel(x, 30) & 0xFFFFFF, 0xCC2200u) << x;
    const uint32_t edge = canvas.GetPixel(55, 30) & 0xFFFFFF;  // spans 5 to 6 from the line: half covered
    EXPECT_NE(edge, 0xCC2200u);
    EXPECT_NE(edge, 0x2A4D8Fu);
    EXPECT_EQ(canvas.GetPixel(56, 30) & 0xFFFFFF, 0x2A4D8Fu);
    ShutdownPlatformLayer();
}

// A change of the pad (here its platter speed) reaches the window's next frame: the pad is drawn again.
TEST_F(DeckWidgetsTest, AChangedPadIsDrawnByTheNextFrame)
{
    platform::PlatformCanvas canvas(120, 120);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto* root = MakeWidget<CGUIHorizontalFlowContainer>({{u"halign", u"LEFT"}, {u"background", u"102030"}});
    auto* pad = new CGUIScratchPad;
    root->AddChild(pad);
    root->SetBounds(0, 0, 120, 120);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    const CBigRect b = pad->GetBounds();
    ASSERT_GT(b.Width(), 80);
    const int x = b.left + b.Width() * 7 / 10, y = b.top + b.Height() * 45 / 100;
    const uint32_t record = canvas.GetPixel(x, y) & 0xFFFFFF;
    ASSERT_NE(record, 0x102030u);
    FillRectWithColour(b, 0xFFFFFF);  // stale pixels: only a redraw paints the record again
    pad->SetPlatterRPM(45.0);
    ASSERT_TRUE(root->IsAnyChildDirty());
    root->DrawChanged();
    EXPECT_EQ(canvas.GetPixel(x, y) & 0xFFFFFF, record);
    EndWindowDrawing();
    delete root;
    ShutdownPlatformLayer();
}

TEST_F(DeckWidgetsTest, TheKeyBoxTakesSpaceOnlyWithAKey)
{
    EXPECT_EQ(KeyDisplayText(u"Abm"), u"Abm");
    EXPECT_EQ(KeyDisplayText(u"Dbmaj"), u"Dbm");
    EXPECT_EQ(KeyDisplayText(nullptr), u"");
    CGUIKeyInfoDisplay key;
    key.SetBounds(10, 10, 0, 30);
    EXPECT_EQ(key.GetBounds().Width(), 0);
    EXPECT_FALSE(key.HasSong());
}

TEST(MasterClockTest, TheClockLightsTheBeatModuloFour)
{
    EXPECT_EQ(MasterClockSquare(0, 2), -1) << "nothing linked: no square";
    EXPECT_EQ(MasterClockSquare(1, -1), 3);
    EXPECT_EQ(MasterClockSquare(2, 0), 0);
    EXPECT_EQ(MasterClockSquare(1, 5), 1);
    EXPECT_EQ(MasterClockSquare(1, -6), 2);
    CGUIMasterTempoInfoDisplay clock;
    EXPECT_EQ(clock.GetLitSquare(), -1);
}

TEST(MasterClockTest, TheSyncCellCountsEveryPlayerThatFollowsTheMaster)
{
    // Players without a deck (sample slots among them) count as much as the decks do.
    CVelocityManager a, b;
    EXPECT_EQ(LinkedPlayerCount(), 0);
    a.LinkTo(CVelocityManager::GetGhost());
    b.LinkTo(CVelocityManager::GetGhost());
    EXPECT_EQ(LinkedPlayerCount(), 2);
    a.LinkTo(&a);
    EXPECT_EQ(LinkedPlayerCount(), 1);
    b.LinkTo(&b);
}

TEST(QualityBarTest, TheBarShowsTheMeanSpeedCappedAtTheWidth)
{
    int end = -1, trusted = -1;
    QualityBarExtent(0.0, 1.0, 20, &end, &trusted);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(trusted, 0);
    QualityBarExtent(2.0, 1.0, 20, &end, &trusted);
    EXPECT_EQ(end, 20);
    QualityBarExtent(0.5, 0.5, 20, &end, &trusted);
    EXPECT_EQ(end, 10);
    EXPECT_EQ(trusted, 5);
}

}  // namespace

#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "gui/gui_confirmation_popups.h"
#include "screens/deck/gui_marker.h"
#include "screens/deck/deck_widget_support.h"
#include "tests/metadata/song_test_support.h"

namespace {

// One deck holding a song.
class SongDeck : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int) override { return nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CSongInfo* GetSongInfo(int index) override { return index == 0 ? song : nullptr; }
    CSongInfo* song = nullptr;
};

TEST(KeyNotationTest, KeysAreShownOnTheCamelotWheelOrByTheirNames)
{
    const struct {
        const char16_t* tag;
        const char16_t* camelot;
        const char16_t* named;
    } rows[] = {
        {u"Am", u"8A", u"Am"},
        {u"C", u"8B", u"C"},
        {u"F# minor", u"11A", u"F#m"},
        {u"Dbmaj", u"3B", u"Db"},
        {u"C#m", u"12A", u"C#m"},
        {u"Ebm", u"2A", u"Ebm"},
        {u"B", u"1B", u"B"},
        {u"Bbm", u"3A", u"Bbm"},
        {u"8A", u"8A", u"Am"},
        {u"12b", u"12B", u"E"},
        {u"1A", u"1A", u"G#m"},
        {u" Gm ", u"6A", u"Gm"},
        // No key: the tag's text as it is.
        {u"", u"", u""},
        {u"unknown", u"unknown", u"unknown"},
        {u"13A", u"13A", u"13A"},
        {u"Hm", u"Hm", u"Hm"},
        {u"Cmx", u"Cmx", u"Cmx"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KeyInNotation(row.tag, true), row.camelot) << "row " << (&row - rows);
        EXPECT_EQ(KeyInNotation(row.tag, false), row.named) << "row " << (&row - rows);
    }
}

// The setup screen's notation switch reaches the key box of a deck with a song: the text changes at the
// next frame, and a major key is never cut into a minor one ("Dbmaj" is "Db", not "Dbm").
TEST_F(DeckWidgetsTest, TheKeyBoxShowsTheKeyInTheChosenNotation)
{
    CLocalTestSong song(u"/nonexistent-folder/Keyed.mp3");
    auto* tag = new char16_t[6]{u'D', u'b', u'm', u'a', u'j', 0};  // the song takes it over
    song.SetKey(tag);
    SongDeck deck;
    deck.song = &song;
    std::unique_ptr<CGUIKeyInfoDisplay> display(MakeWidget<CGUIKeyInfoDisplay>({{u"deck_id", u"0"}}));
    CGUIKeyInfoDisplay& key = *display;
    key.SetVirtualPlayerManager(&deck);
    key.SetBounds(10, 10, 0, 30);
    SendAppMessage(kChangedSongDeck, 0, &deck);
    const struct {
        intptr_t camelot;
        const char16_t* shown;
    } steps[] = {{1, u"3B"}, {0, u"Db"}, {1, u"3B"}};
    for (const auto& step : steps) {
        SendAppMessage(kToggleKeyNotationType, step.camelot, nullptr);
        key.Update();
        EXPECT_EQ(key.GetKeyText(), step.shown) << "Camelot " << step.camelot;
        EXPECT_EQ(key.GetBounds().Width(), CGUIKeyInfoDisplay::kWidth);
    }
    SetCamelotKeyNotation(true);
}

// The key box follows the deck's song: an edited key shows without a deck change, a song without a key
// (or no song) closes the box to no width, and a change to another song leaves it alone.
TEST_F(DeckWidgetsTest, TheKeyBoxFollowsTheSongsKeyAndClosesWithoutOne)
{
    SetCamelotKeyNotation(true);
    CLocalTestSong keyed(u"/nonexistent-folder/Keyed.mp3");
    CLocalTestSong plain(u"/nonexistent-folder/Plain.mp3");
    keyed.SetKey(new char16_t[3]{u'A', u'm', 0});
    SongDeck deck;
    std::unique_ptr<CGUIKeyInfoDisplay> display(MakeWidget<CGUIKeyInfoDisplay>({{u"deck_id", u"0"}}));
    CGUIKeyInfoDisplay& key = *display;
    key.SetVirtualPlayerManager(&deck);
    key.SetBounds(10, 10, 0, 30);
    auto load = [&](CSongInfo* song) {
        deck.song = song;
        SendAppMessage(kChangedSongDeck, 0, &deck);
        key.Update();
    };
    auto edited = [&](CSongInfo* song) {
        SendAppMessage(kChangedSongInfo, MessageValue(song), nullptr);
        key.Update();
    };
    load(&keyed);
    EXPECT_EQ(key.GetKeyText(), u"8A");
    EXPECT_EQ(key.GetBounds().Width(), CGUIKeyInfoDisplay::kWidth);
    keyed.SetKey(new char16_t[4]{u'F', u'#', u'm', 0});
    edited(&keyed);
    EXPECT_EQ(key.GetKeyText(), u"11A");
    plain.SetKey(new char16_t[2]{u'C', 0});
    edited(&plain);  // not the deck's song
    EXPECT_EQ(key.GetKeyText(), u"11A");
    plain.SetKey(new char16_t[1]{0});
    load(&plain);
    EXPECT_EQ(key.GetBounds().Width(), 0);
    EXPECT_EQ(key.GetKeyText(), u"");
    load(&keyed);
    EXPECT_EQ(key.GetBounds().Width(), CGUIKeyInfoDisplay::kWidth);
    load(nullptr);
    EXPECT_EQ(key.GetBounds().Width(), 0);
    EXPECT_FALSE(key.HasSong());
}

TEST_F(DeckWidgetsTest, CueRowsFollowThePageAndPickedColoursAreWritten)
{
    for (int number = 0; number < 12; ++number)
        EXPECT_EQ(CueRowVisible(number, 5), number >= 5 && number <= 9) << number;

    CLocalTestSong song(u"/nonexistent-folder/Cue.mp3");
    SongDeck deck;
    deck.song = &song;
    std::vector<CGUIMarker*> rows;
    for (int number = 0; number < 10; ++number) {
        const std::u16string text = FormatText("%d", number);
        auto* row = MakeWidget<CGUIMarker>({{u"number", text.c_str()}, {u"deck_id", u"0"}});
        row->SetVirtualPlayerManager(&deck);
        rows.push_back(row);
    }
    UserIO_MessageData* page = NewUserIOIntMessage(kCuePointOffset, 0, 0, 5, 0);
    for (CGUIMarker* row : rows) {
        row->SetDirty(false);
        row->OnOutput(page);
        EXPECT_EQ(row->IsDirty(), row->GetNumber() < 5) << "only a row that comes or goes redraws";
    }
    for (CGUIMarker* row : rows) {
        EXPECT_EQ(row->IsVisible(), row->GetNumber() >= 5) << row->GetNumber();
        EXPECT_EQ(row->TakesUpSpace(), row->GetNumber() >= 5);
        // The same page again (each new view of the output gets it once more) costs no drawing.
        row->SetDirty(false);
        row->OnOutput(page);
        EXPECT_FALSE(row->IsDirty()) << row->GetNumber();
    }
    delete page;

    // Row 6 stands for cue 6: unset, no time and the empty colour; a pick does nothing.
    CGUIMarker* row = rows[6];
    EXPECT_EQ(row->GetTimeText(), u"");
    EXPECT_FALSE(row->PickColour(CGUIMarker::kSwatches[4]));
    ASSERT_NE(song.GetCuePoint(6), nullptr);
    song.GetCuePoint(6)->SetStart(83400);
    EXPECT_EQ(row->GetTimeText(), u"01:23.4");
    Watch(kSongMarkerChanged);
    EXPECT_TRUE(row->PickColour(CGUIMarker::kSwatches[4]));
    EXPECT_EQ(song.GetCuePoint(6)->GetColor(), 0x88CC00u);
    EXPECT_EQ(row->GetSwatchColour(), 0x88CC00u);
    EXPECT_EQ(log.Count(kSongMarkerChanged), 1);
    for (CGUIMarker* r : rows)
        delete r;
}

// A song arriving on the deck reaches the cue rows as a change of the row, not of its cells: the next
// frame draws the row whole, so the swatch is filled with the cue's colour and the time is written.
// (Without a key on the song nothing else redraws the deck panel afterwards.)
TEST_F(DeckWidgetsTest, ANewSongRedrawsTheCueRowWithItsSwatchFilled)
{
    platform::PlatformCanvas canvas(200, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CLocalTestSong song(u"/nonexistent-folder/No Key.mp3");
    ASSERT_NE(song.GetCuePoint(0), nullptr);
    song.GetCuePoint(0)->SetStart(4200);
    song.GetCuePoint(0)->SetColor(0xCC0000);
    SongDeck deck;
    auto* root = MakeWidget<CGUIHorizontalFlowContainer>({{u"halign", u"LEFT"}, {u"background", u"102030"}});
    auto* row = MakeWidget<CGUIMarker>({{u"number", u"0"}, {u"deck_id", u"0"}, {u"background", u"102030"}});
    row->SetVirtualPlayerManager(&deck);
    root->AddChild(row);
    root->SetBounds(0, 0, 200, 40);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    ASSERT_EQ(row->GetChildren().size(), 5u);
    const CBigRect swatch = row->GetChildren()[2]->GetBounds();
    const int x = (swatch.left + swatch.right) / 2, y = (swatch.top + swatch.bottom) / 2;
    ASSERT_GT(swatch.Width(), 6);
    EXPECT_EQ(canvas.GetPixel(x, y) & 0xFFFFFF, row->GetSwatchColour() & 0xFFFFFF) << "no song: the empty colour";

    deck.song = &song;
    SendAppMessage(kChangedSongDeck, 0, &deck);
    ASSERT_TRUE(root->IsAnyChildDirty());
    root->DrawChanged();
    EXPECT_EQ(canvas.GetPixel(x, y) & 0xFFFFFF, 0xCC0000u);
    const CBigRect time = row->GetChildren()[3]->GetBounds();
    int written = 0;
    for (int ty = time.top; ty < time.bottom; ++ty)
        for (int tx = time.left; tx < time.right; ++tx)
            written += (canvas.GetPixel(tx, ty) & 0xFFFFFF) != 0x102030u;
    EXPECT_GT(written, 20) << "the cue's time is written";
    EndWindowDrawing();
    delete root;
    ShutdownPlatformLayer();
}

// A click on the swatch of a set cue opens the colour picker at the click; the swatch picked there
// becomes the cue's colour and is queued to be written. The swatch of an unset cue opens nothing.
TEST_F(DeckWidgetsTest, TheSwatchOfASetCueOpensThePickerThatRecolours)
{
    platform::PlatformCanvas canvas(300, 200);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CLocalTestSong song(u"/nonexistent-folder/Picker.mp3");
    ASSERT_NE(song.GetCuePoint(0), nullptr);
    song.GetCuePoint(0)->SetStart(4200);
    song.GetCuePoint(0)->SetColor(0xCC0000);
    SongDeck deck;
    deck.song = &song;
    auto* root = MakeWidget<CGUIHorizontalFlowContainer>({{u"halign", u"LEFT"}});
    auto* set = MakeWidget<CGUIMarker>({{u"number", u"0"}, {u"deck_id", u"0"}});
    auto* unset = MakeWidget<CGUIMarker>({{u"number", u"1"}, {u"deck_id", u"0"}});
    for (CGUIMarker* row : {set, unset}) {
        row->SetVirtualPlayerManager(&deck);
        root->AddChild(row);
    }
    root->SetBounds(0, 0, 300, 40);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    EndWindowDrawing();
    // Clicked as the window does: the press and the release go to the element the layout finds
    // under the pointer.
    auto clickSwatch = [&](CGUIMarker* row) {
        const CBigRect swatch = row->GetChildren()[2]->GetBounds();
        const GUIPoint point{int16_t((swatch.top + swatch.bottom) / 2), int16_t((swatch.left + swatch.right) / 2)};
        CGUIElement* target = root->ChildElementAt(&point);
        ASSERT_NE(target, nullptr);
        target->MouseDown(&point, 0);
        target->MouseUp(&point, 0);
    };

    clickSwatch(unset);
    EXPECT_FALSE(unset->GetColourPicker()->IsOpen());
    clickSwatch(set);
    CGUIColorPicker* picker = set->GetColourPicker();
    ASSERT_TRUE(picker->IsOpen());
    // The second swatch of the first row (0xcc4400), 2 pixels inside its cell.
    const CBigRect grid = picker->GetPopupRect();
    const GUIPoint pick{int16_t(grid.top + 5), int16_t(grid.left + CGUIColorPicker::kCellWidth + 5)};
    Watch(kSongMarkerChanged);
    EXPECT_TRUE(picker->MouseDown(&pick, 0));
    EXPECT_FALSE(picker->IsOpen());
    EXPECT_EQ(song.GetCuePoint(0)->GetColor() & 0xFFFFFF, 0xCC4400u);
    EXPECT_EQ(set->GetSwatchColour() & 0xFFFFFF, 0xCC4400u);
    EXPECT_TRUE(unset->IsDirty()) << "every cue row redraws";
    EXPECT_EQ(log.Count(kSongMarkerChanged), 2) << "the pick and the row's announcement with the song";
    // A quick second click on the swatch opens the picker as the first did.
    const CBigRect swatch = set->GetChildren()[2]->GetBounds();
    const GUIPoint point{int16_t((swatch.top + swatch.bottom) / 2), int16_t((swatch.left + swatch.right) / 2)};
    CGUIElement* target = root->ChildElementAt(&point);
    target->DoubleClick(&point, 0);
    target->MouseUp(&point, 0);
    EXPECT_TRUE(picker->IsOpen());
    delete root;
    ShutdownPlatformLayer();
}

}  // namespace

#include "gui/gui_hooks.h"
#include "gui/layout_manager.h"
#include "screens/deck/deck_widget_factory.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_tap_tempo_control.h"

namespace {

// The hooks the application installs: the toolkit's unknown tags go to this folder's factory.
class ScreensHooks : public CNullGUIHooks {
public:
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return CreateDeckScreenWidget(tag, count, names, values);
    }
    bool IsWidgetTag(const char16_t* tag) override { return IsDeckScreenWidgetTag(tag); }
};

TEST_F(DeckWidgetsTest, TheLayoutDocumentBuildsDeckWidgetsByTag)
{
    ScreensHooks hooks;
    SetGUIHooks(&hooks);
    {
        CGUILayoutManager manager(CBigRect(0, 0, 400, 300));
        manager.LoadText("<CGUIVerticalFlowContainer id=\"Base Panel\">"
                         "<CGUILevelMeter id=\"Level A\" draw_bars=\"true\" deck_id=\"0\"/>"
                         "<CGUIInfoDisplay id=\"Title A\" display_type=\"kSongTitle\" deck_id=\"0\"/>"
                         "<CGUIScratchPad id=\"Pad A\" deck_id=\"0\"/>"
                         "<CGUITapTempoControl id=\"Tap Tempo A\" deck_id=\"0\"/>"
                         "</CGUIVerticalFlowContainer>");
        EXPECT_NE(dynamic_cast<CGUILevelMeter*>(manager.FindElement(u"Level A")), nullptr) << manager.GetLoadError();
        EXPECT_NE(dynamic_cast<CGUIInfoDisplay*>(manager.FindElement(u"Title A")), nullptr);
        EXPECT_NE(dynamic_cast<CGUIScratchPad*>(manager.FindElement(u"Pad A")), nullptr);
        EXPECT_NE(dynamic_cast<CGUITapTempoControl*>(manager.FindElement(u"Tap Tempo A")), nullptr);
    }
    SetGUIHooks(nullptr);
    EXPECT_EQ(CreateDeckScreenWidget(u"CGUINoSuchWidget", 0, nullptr, nullptr), nullptr);
}

}  // namespace

#include "gui/gui_dragon_drop.h"

namespace {

// The window's drag loop as the application runs it: the pointer is over the window, and what each
// drag carries is noted while it runs.
class DeckDragHooks : public CNullGUIHooks {
public:
    void GetMousePosition(int* x, int* y) override
    {
        *x = 20;
        *y = 20;
    }
    bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
    {
        ++tracked;
        kind = drag->GetKind();
        songs = drag->GetSongs();
        source = drag->GetSourceDecoder();
        return true;
    }
    int tracked = 0;
    int kind = -1;
    std::vector<CSongInfo*> songs;
    CTurntableDecoder* source = nullptr;
};

class DeckWithSong : public OneDecoderDeck {
public:
    CSongInfo* GetSongInfo(int index) override { return index == 0 ? song : nullptr; }
    CSongInfo* song = nullptr;
};

// A deck's title cell and its platter drag the loaded song out with the deck it comes from (a deck it
// is dropped on can double it); a click that shakes a few pixels drags nothing, nor does an empty deck.
TEST(DeckSongDragTest, TheTitleCellAndThePlatterDragTheDecksSong)
{
    DeckWithSong deck;
    CLocalTestSong song(u"/nonexistent-folder/Gamma Tone.mp3");
    std::unique_ptr<CGUIInfoDisplay> title(MakeWidget<CGUIInfoDisplay>({{u"display_type", u"kSongTitle"}}));
    title->SetVirtualPlayerManager(&deck);
    title->SetDeckIndex(0);
    auto pad = std::make_unique<CGUIScratchPad>();
    pad->Deck().SetVirtualPlayerManager(&deck);
    pad->Deck().SetDeckIndex(0);
    CGUIElement* widgets[] = {title.get(), pad.get()};
    for (CGUIElement* widget : widgets) {
        SCOPED_TRACE(widget == pad.get() ? "platter" : "title cell");
        widget->SetBounds(100, 100, 120, 40);
        DeckDragHooks hooks;
        SetGUIHooks(&hooks);
        GUIPoint press{.v = 120, .h = 150}, shaken{.v = 123, .h = 154}, away{.v = 120, .h = 200};
        deck.song = nullptr;
        title->SetSong(nullptr);
        widget->MouseDown(&press, 0);
        EXPECT_FALSE(widget->MouseDrag(&away));
        EXPECT_EQ(hooks.tracked, 0) << "an empty deck";
        deck.song = &song;
        title->SetSong(&song);
        widget->MouseDown(&press, 0);
        widget->MouseDrag(&shaken);
        EXPECT_EQ(hooks.tracked, 0) << "a click";
        widget->MouseDrag(&away);
        EXPECT_EQ(hooks.tracked, 1);
        EXPECT_EQ(hooks.kind, CGUIDragonDrop::kTracks);
        EXPECT_EQ(hooks.songs, std::vector<CSongInfo*>{&song});
        EXPECT_EQ(hooks.source, &deck.decoder);
        widget->MouseUp(&away, 0);
        SetGUIHooks(nullptr);
    }
    title->SetSong(nullptr);

    // On the screen the press goes to what the layout finds under the pointer: the platter itself.
    std::unique_ptr<CGUIHorizontalFlowContainer> root(MakeWidget<CGUIHorizontalFlowContainer>({{u"halign", u"LEFT"}}));
    auto* placed = new CGUIScratchPad();
    placed->Deck().SetVirtualPlayerManager(&deck);
    placed->Deck().SetDeckIndex(0);
    root->AddChild(placed);
    root->SetBounds(0, 0, 300, 200);
    placed->SetBounds(100, 100, 120, 40);
    const GUIPoint onPad{.v = 120, .h = 150};
    EXPECT_EQ(root->ChildElementAt(&onPad), placed);
}

}  // namespace
