// The track overview strip: stretching, minute ticks, markers, loop, building from the cache, seeking.

#include "screens/deck/gui_buffer_overview.h"
#include "waveform_test_support.h"

#include "deck/virtual_player_manager.h"
#include "bus/app_message_ids.h"
#include "foundation/drawing_utilities.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_knob.h"
#include "gui/layout_manager.h"
#include "gui/offscreen_bitmap.h"
#include "metadata/song_overview.h"

#include "../../deck/decoder_test_support.h"

namespace {

class OverviewTest : public ScreensTest {
protected:
    void Bind(CGUIBufferOverview& strip, OneDeckManager& manager, int width, int height)
    {
        strip.SetVirtualPlayerManager(&manager);
        strip.SetDeckIndex(0);
        strip.SetBounds(0, 0, width, height);
    }
    void Show(CGUIBufferOverview& strip)
    {
        strip.Update();
        BeginWindowDrawing();
        strip.Draw();
        EndWindowDrawing();
    }
    // How many of the overview's 240 columns the strip has built.
    static int BuiltColumns(CGUIBufferOverview& strip)
    {
        int built = 0;
        for (int c = 0; c < 240; ++c)
            built += strip.IsColumnBuilt(c);
        return built;
    }
    uint32_t At(const platform::PlatformCanvas& c, int x, int y) { return c.GetPixel(x, y) & 0xFFFFFF; }
    uint32_t info() { return CColorManager::GetColor(CColorManager::FindColor(u"kRGBInfoDisplay")) & 0xFFFFFF; }
};

}  // namespace

TEST_F(OverviewTest, SevenMinuteTrackHasMinuteTicksAndThreeBeforeFive)
{
    SyntheticDeck deck(420.0);
    OneDeckManager manager(&deck);
    platform::PlatformCanvas canvas(420, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 420, 30);
    deck.song->GetOverview()->Clear();
    Show(strip);
    std::vector<int> ticks;
    const uint32_t plain = info();
    for (int x = 0; x < 420; ++x)
        if (At(canvas, x, 1) != plain)
            ticks.push_back(x);
    // The first columns carry the play head and the cue stamp region; look past them.
    std::vector<int> expected = {59, 119, 179, 239, 297, 298, 299, 359, 419};
    std::vector<int> seen;
    for (int x : ticks)
        if (x > 8)
            seen.push_back(x);
    EXPECT_EQ(seen, expected);
    ExpectMatchesGolden(canvas, "overview_ticks.png");
}

TEST_F(OverviewTest, StretchesEachOverviewColumnOverTwoPixelsAndDrawsMarkers)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    CSongOverview* overview = deck.song->GetOverview();
    ASSERT_NE(overview, nullptr);
    for (int c = 0; c < 240; ++c) {
        uint8_t cells[16];
        for (int k = 0; k < 16; ++k)
            cells[k] = uint8_t((c * 7 + k * 3) % 216 + (c % 2));  // varied codes, never 1 on purpose
        if (cells[0] == 1)
            cells[0] = 2;
        overview->SetColumn(cells, c);
    }
    platform::PlatformCanvas canvas(480, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 480, 40);
    strip.SetSeekEnabled(true);
    deck.SetPosition(20.0);
    deck.song->SetCuePoint(10000, 0xFF3030, CSongMarker::kCue, 0);
    Show(strip);
    // Column 2c shows overview column c, 2c + 1 the mean of c and c + 1 (image rows 4..35, 2 px a cell).
    const int y = 4 + 2 * 5;  // cell 5
    for (int c : {40, 41, 100}) {
        uint8_t a[16], b[16];
        overview->CopyColumn(c, a);
        overview->CopyColumn(c + 1, b);
        // Mixing with the tick white at weight 0 still scales by 65535 / 65536: a channel may lose 1.
        const uint32_t pa = CGUIBufferOverview::PaletteColour(a[5]), pb = CGUIBufferOverview::PaletteColour(b[5]);
        for (int shift : {16, 8, 0}) {
            EXPECT_NEAR(int(At(canvas, 2 * c, y) >> shift & 0xFF), int(pa >> shift & 0xFF), 1);
            EXPECT_NEAR(int(At(canvas, 2 * c + 1, y) >> shift & 0xFF),
                        ((pa >> shift & 0xFF) + (pb >> shift & 0xFF)) / 2, 1);
        }
    }
    // The last column whose ceil is 240 shows only the background.
    EXPECT_EQ(At(canvas, 479, y), info());
    // The cue at 10 s of 40 s: a triangle at x = 120 hanging from the far (bottom) edge, 10 deep in
    // the middle, 2 shallower a column out.
    const uint32_t cue = 0xFE2F2F;  // opaque stamp pixels: 255 x colour >> 8
    EXPECT_EQ(At(canvas, 120, 39), cue);
    EXPECT_EQ(At(canvas, 120, 30), cue);
    EXPECT_NE(At(canvas, 120, 28), cue);
    EXPECT_EQ(At(canvas, 118, 32), cue);
    EXPECT_NE(At(canvas, 118, 30), cue);
    // The play head at 20 s hangs from the top edge.
    const uint32_t head = CColorManager::GetColor(CColorManager::FindColor(u"kRGBTrackOverviewPlayhead")) & 0xFFFFFF;
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {16, 8, 0})
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 1)
                return false;
        return true;
    };
    EXPECT_TRUE(near(At(canvas, 240, 0), head));
    EXPECT_TRUE(near(At(canvas, 240, 9), head));
    ExpectMatchesGolden(canvas, "overview_markers.png");

    // Playing on redraws only the columns around the old and new play head.
    const int before = strip.GetColumnsDrawn();
    deck.SetPosition(20.2);
    Show(strip);
    EXPECT_EQ(strip.GetRedrawFlags(), 0);
    EXPECT_LE(strip.GetColumnsDrawn() - before, 26);
    EXPECT_GT(strip.GetColumnsDrawn() - before, 0);
    EXPECT_EQ(At(canvas, 120, 39), cue);
}

// A container that paints over the strip's place and asks for a whole drawing (as a deck panel does
// for a dirty child on every tick) gets the same picture as a strip drawn whole, while only the
// columns around the play head are drawn again; a changed skin colour draws every column.
TEST_F(OverviewTest, AContainersWholeDrawingRedrawsOnlyWhatMoved)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    deck.reader->loopStartMs.store(10000.0);
    deck.reader->loopEndMs.store(10000.0);  // a loop in, waiting for its out: tinted up to the play head
    deck.song->SetCuePoint(5000, 0x3030FF, CSongMarker::kCue, 0);
    platform::PlatformCanvas canvas(400, 30), fresh(400, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 400, 30);
    deck.SetPosition(12.0);
    Show(strip);
    auto containerDraw = [&] {
        strip.Update();
        BeginWindowDrawing();
        FillRectWithColour(CBigRect(0, 0, 400, 30), 0x000000);
        strip.SetFullDraw(true);
        strip.Draw();
        strip.SetFullDraw(false);
        EndWindowDrawing();
    };
    for (double t = 12.05; t < 14.0; t += 0.05) {
        deck.SetPosition(t);
        const int before = strip.GetColumnsDrawn();
        containerDraw();
        EXPECT_LE(strip.GetColumnsDrawn() - before, 26) << t;
    }
    ASSERT_TRUE(InitPlatformLayer(&fresh));
    CGUIBufferOverview whole;
    Bind(whole, manager, 400, 30);
    Show(whole);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_EQ(At(canvas, x, y), At(fresh, x, y)) << x << "," << y;

    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SetColor(u"kRGBInfoDisplay", u"203040");
    const int before = strip.GetColumnsDrawn();
    containerDraw();
    EXPECT_EQ(strip.GetColumnsDrawn() - before, 400);
    EXPECT_EQ(At(canvas, 399, 29), 0x203040u);
}

TEST_F(OverviewTest, LoopRegionIsTintedAndReverseSwapsTheEdges)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    platform::PlatformCanvas canvas(400, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SetColor(u"kRGBTrackOverviewPlayhead", u"FFFFFF");
    CGUIBufferOverview strip(true);
    Bind(strip, manager, 400, 30);
    deck.reader->loopStartMs.store(10000.0);
    deck.reader->loopEndMs.store(20000.0);
    deck.reader->loopEngaged.store(true);
    deck.SetPosition(30.0);
    deck.song->SetCuePoint(5000, 0x3030FF, CSongMarker::kCue, 0);
    Show(strip);
    const uint32_t on = CColorManager::GetColor(CColorManager::FindColor(u"kRGBLoopOnColor")) & 0xFFFFFF;
    const uint32_t plain = info();
    auto mean = [](uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int shift : {16, 8, 0})
            out |= (((a >> shift & 0xFF) + (b >> shift & 0xFF)) / 2) << shift;
        return out;
    };
    // Row 1 lies outside the overview image.
    EXPECT_EQ(At(canvas, 150, 1), mean(plain, on));
    EXPECT_EQ(At(canvas, 90, 1), plain);
    EXPECT_EQ(At(canvas, 210, 1), plain);
    // Reverse: the cue hangs from the near (top) edge, the play head from the far edge.
    EXPECT_EQ(At(canvas, 50, 0), 0x2F2FFEu);
    const uint32_t head = CColorManager::GetColor(CColorManager::FindColor(u"kRGBTrackOverviewPlayhead")) & 0xFFFFFF;
    EXPECT_NE(At(canvas, 300, 29), At(canvas, 300, 1));
    EXPECT_NEAR(int(At(canvas, 300, 29) >> 8 & 0xFF), int(head >> 8 & 0xFF), 1);
}

TEST_F(OverviewTest, BuildsMissingColumnsFromTheCache)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    deck.song->GetOverview()->Clear();
    platform::PlatformCanvas canvas(240, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 240, 30);
    Show(strip);
    const int built = BuiltColumns(strip);
    // The cache holds the first 30 s of the 40 s song: the columns of that stretch are built.
    EXPECT_GE(built, 175);
    EXPECT_LE(built, 181);
    EXPECT_FALSE(strip.IsColumnBuilt(239));
    EXPECT_TRUE(deck.song->GetOverview()->HasColumn(10));
    // A new song on the deck forgets what was built.
    SendAppMessage(kChangedSongDeck, 0, nullptr);
    EXPECT_FALSE(strip.IsColumnBuilt(10));
}

// Blocks decoded after a drawing extend the cache's run: the next drawing builds their columns, and
// a drawing with nothing new decoded builds none.
TEST_F(OverviewTest, ColumnsDecodedLaterAreBuiltByTheNextDrawing)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    deck.song->GetOverview()->Clear();
    platform::PlatformCanvas canvas(240, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 240, 30);
    Show(strip);
    const int before = BuiltColumns(strip);
    Show(strip);
    EXPECT_EQ(BuiltColumns(strip), before);
    CScratchDynBuffer& cache = *deck.cache;
    auto store = [&](int32_t from, int32_t to) {
        cache.GetWriteLock().Lock();
        for (int32_t b = from; b < to; ++b) {
            CDynBufferBlock* slot = cache.GetRingRecord(b);
            slot->BeginWrite();
            slot->EnsureStorage();
            slot->Clear();
            for (int32_t i = 0; i < cache.GetSubBlocksPerBlock(); ++i)
                SyntheticDeck::FillLevels(slot->Levels()[i], 0.5f);
            cache.StoreBlock(b, slot);
        }
        cache.GetWriteLock().Unlock();
    };
    int32_t first = 0, end = 0;
    cache.GetContiguousRange(&first, &end);
    store(end, end + 4);
    int32_t grownEnd = 0;
    cache.GetContiguousRange(&first, &grownEnd);
    ASSERT_EQ(grownEnd, end + 4);
    Show(strip);
    const int grown = BuiltColumns(strip);
    EXPECT_GT(grown, before);

    // Blocks decoded apart from the play head's run are not part of it until the play head moves
    // there.
    store(grownEnd + 8, grownEnd + 20);
    Show(strip);
    EXPECT_EQ(BuiltColumns(strip), grown);
    cache.SetPlayBlockForTest(grownEnd + 12);
    store(grownEnd + 20, grownEnd + 21);  // the cache's loaded range follows the play head
    Show(strip);
    EXPECT_GT(BuiltColumns(strip), grown);
}

// With auto fill off the strip shows the song's own overview and builds nothing; switched on again it
// fills the missing columns.
TEST_F(OverviewTest, AutoFillOffBuildsNoColumn)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    deck.song->GetOverview()->Clear();
    platform::PlatformCanvas canvas(240, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    strip.SetAutoFill(false);
    Bind(strip, manager, 240, 30);
    Show(strip);
    EXPECT_FALSE(strip.IsColumnBuilt(10));
    EXPECT_FALSE(deck.song->GetOverview()->HasColumn(10));
    strip.SetAutoFill(true);
    Show(strip);
    EXPECT_TRUE(strip.IsColumnBuilt(10));
    EXPECT_TRUE(deck.song->GetOverview()->HasColumn(10));
}

TEST_F(OverviewTest, ClickSeeksTheDeck)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    SineSource source;
    deck.decoder->SetSource(&source, 44100.0, 40.0, 0.0, 1.0f);
    platform::PlatformCanvas canvas(400, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBufferOverview strip;
    Bind(strip, manager, 400, 30);
    strip.SetBounds(10, 5, 400, 30);
    Show(strip);
    GUIPoint point;
    point.h = 10 + 300;
    point.v = 15;
    EXPECT_FALSE(strip.MouseDown(&point, 0));
    float out[100];
    deck.decoder->Render(out, 50);
    EXPECT_NEAR(deck.decoder->GetPlayPosition(), 30.0, 0.01);
    // Dragging past the end clamps to the end; seeking off: nothing.
    point.h = 10 + 500;
    strip.MouseDrag(&point);
    deck.decoder->Render(out, 50);
    EXPECT_NEAR(deck.decoder->GetPlayPosition(), 40.0, 0.01);
    strip.SetSeekEnabled(false);
    point.h = 10 + 100;
    strip.MouseDown(&point, 0);
    deck.decoder->Render(out, 50);
    EXPECT_NEAR(deck.decoder->GetPlayPosition(), 40.0, 0.01);
    deck.decoder->SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
}

// A controller's track search knob seeks the deck of its side: its rest (0 to 2) does nothing, 5 is the
// song's start, 122 and above its end; the other side's knob leaves the deck alone.
TEST_F(OverviewTest, TrackSearchKnobSeeksItsDeck)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    SineSource source;
    deck.decoder->SetSource(&source, 44100.0, 40.0, 0.0, 1.0f);
    platform::PlatformCanvas canvas(400, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUILayoutManager layout(CBigRect(0, 0, 400, 100));
    gLayoutManager = &layout;
    CGUIKnob knobA, knobB;
    knobA.SetName(u"Track Search Slider A");
    knobB.SetName(u"Track Search Slider B");
    for (CGUIKnob* knob : {&knobA, &knobB}) {
        knob->SetRange(0.0f, 127.0f);
        layout.RegisterElement(knob);
    }
    CGUIBufferOverview strip;
    Bind(strip, manager, 400, 30);
    Show(strip);
    const struct {
        float knob;
        int message;
        double seconds;  // where the deck is afterwards
    } kCases[] = {
        {30.0f, kTrackSearchSliderA, 40.0 * 25.0 / 117.0},
        {2.0f, kTrackSearchSliderA, 40.0 * 25.0 / 117.0},
        {5.0f, kTrackSearchSliderA, 0.0},
        {63.5f, kTrackSearchSliderA, 20.0},
        {127.0f, kTrackSearchSliderA, 40.0},
        {63.5f, kTrackSearchSliderB, 40.0},
    };
    float out[100];
    for (const auto& c : kCases) {
        (c.message == kTrackSearchSliderA ? knobA : knobB).SetValue(c.knob);
        SendAppMessage(c.message, 0, nullptr);
        deck.decoder->Render(out, 50);
        EXPECT_NEAR(deck.decoder->GetPlayPosition(), c.seconds, 0.01) << c.knob;
    }
    gLayoutManager = nullptr;
    deck.decoder->SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
}

// Playing on redraws the columns around the play head from what they showed before, or afresh where
// the overview changed: either way the strip matches a full redraw of the same state, pixel for pixel.
TEST_F(OverviewTest, PlayHeadRedrawsMatchAFullRedraw)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    CSongOverview* overview = deck.song->GetOverview();
    // The cache holds the first 30 s, which every strip builds its overview columns from; the columns
    // past 33 s are set here.
    auto fill = [&](int seed) {
        for (int c = 200; c < 240; ++c) {
            uint8_t cells[16];
            for (int k = 0; k < 16; ++k)
                cells[k] = uint8_t((c * 7 + k * 3 + seed) % 216);
            overview->SetColumn(cells, c);
        }
    };
    fill(0);
    platform::PlatformCanvas canvas(480, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto pixels = [&] {
        std::vector<uint32_t> all;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 480; ++x)
                all.push_back(At(canvas, x, y));
        return all;
    };
    struct Step {
        const char* what;
        double position;
        int seed;  // the overview's contents
    } steps[] = {
        {"first draw", 35.0, 0},
        {"a small move", 35.1, 0},
        {"the overview changes under the play head", 35.2, 5},
        {"a move within the same columns", 35.21, 5},
        {"a jump", 37.0, 5},
    };
    CGUIBufferOverview playing;
    Bind(playing, manager, 480, 40);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        fill(step.seed);
        deck.SetPosition(step.position);
        Show(playing);
        std::vector<uint32_t> shown = pixels();
        // A strip that has never drawn before draws every column.
        CGUIBufferOverview fresh;
        Bind(fresh, manager, 480, 40);
        Show(fresh);
        if (step.seed == 0) {
            EXPECT_EQ(shown, pixels());
        } else {
            // Where the overview changed, only the play head's columns were redrawn: compare those.
            const int head = int(step.position / 40.0 * 480.0);
            std::vector<uint32_t> full = pixels();
            for (int y = 0; y < 40; ++y)
                for (int x = std::max(0, head - 6); x <= std::min(479, head + 6); ++x)
                    EXPECT_EQ(shown[size_t(y * 480 + x)], full[size_t(y * 480 + x)]) << x << "," << y;
        }
        // The next step draws the playing strip on top again.
        Show(playing);
    }
}

// The window's frames: a dirty strip that its container did not paint over copies to the window only
// the columns (rows, standing) it drew again, around the old and the new play head; after every
// frame, whatever changed, the window shows what a strip drawn whole in that state shows.
TEST_F(OverviewTest, FramesCopyOnlyWhatChangedAndMatchAWholeDrawing)
{
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "a vertical strip" : "a horizontal strip");
        SyntheticDeck deck(40.0);
        OneDeckManager manager(&deck);
        deck.song->SetCuePoint(5000, 0x3030FF, CSongMarker::kCue, 0);
        // The container's strip at (10, 5); a strip drawn whole for each frame beside it.
        const int W = vertical ? 30 : 400, H = vertical ? 400 : 30, wholeX = vertical ? 50 : 10,
                  wholeY = vertical ? 5 : 45;
        platform::PlatformCanvas canvas(420, 420);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        const char16_t* names[] = {u"halign", u"background"};
        const char16_t* values[] = {u"LEFT", u"102030"};
        std::unique_ptr<CGUIHorizontalFlowContainer> root(new CGUIHorizontalFlowContainer(2, names, values));
        auto* strip = new CGUIBufferOverview;
        strip->SetVirtualPlayerManager(&manager);
        strip->SetDeckIndex(0);
        root->AddChild(strip);
        root->SetBounds(10, 5, W, H);
        root->Attach(nullptr);
        strip->SetBounds(10, 5, W, H);
        deck.SetPosition(12.0);
        BeginWindowDrawing();
        root->Draw();
        EndWindowDrawing();
        const CBigRect place = strip->GetBounds();
        ASSERT_TRUE(place.left == 10 && place.top == 5 && place.Width() == W && place.Height() == H);

        auto setLoop = [&](double startMs, double endMs, bool engaged) {
            deck.reader->loopStartMs.store(startMs);
            deck.reader->loopEndMs.store(endMs);
            deck.reader->loopEngaged.store(engaged);
        };
        struct Step {
            const char* what;
            double position;
            std::function<void()> change;
            bool onlyPlayHead;  // the frame copies only the columns around the play head
        } steps[] = {
            {"play on", 12.05, nullptr, true},
            {"play on across a column", 12.2, nullptr, true},
            {"a loop in, waiting for its out", 12.3, [&] { setLoop(12000.0, 12000.0, false); }, false},
            {"play on in the growing loop", 12.45, nullptr, true},
            {"the loop out", 12.5, [&] { setLoop(12000.0, 12500.0, true); }, false},
            {"play on past the loop", 13.0, nullptr, true},
            {"a cue point added", 13.05,
             [&] {
                 deck.song->SetCuePoint(30000, 0xFF3030, CSongMarker::kCue, 1);
                 SendAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(deck.song), deck.song);
             },
             false},
            {"play on", 13.1, nullptr, true},
            {"the container drawn whole over stale pixels", 13.15,
             [&] {
                 BeginWindowDrawing();
                 FillRectWithColour(place, 0xFFFFFF);
                 EndWindowDrawing();
                 root->CGUIElement::SetDirty(true);
             },
             false},
            {"play on", 13.2, nullptr, true},
            {"a jump", 30.0, nullptr, true},
            {"the loop off", 30.05, [&] { setLoop(-1.0, -1.0, false); }, false},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            deck.SetPosition(step.position);
            if (step.change)
                step.change();
            canvas.Flush();
            root->Update();
            BeginWindowDrawing();
            root->DrawChanged();
            EndWindowDrawing();
            const platform::PlatformRect copied = canvas.GetDirty().Bounds();
            if (step.onlyPlayHead) {
                EXPECT_LE(canvas.GetDirty().Area(), 2 * 13 * std::min(W, H));
                EXPECT_GT(canvas.GetDirty().Area(), 0);
            } else {
                EXPECT_EQ(canvas.GetDirty().Area(), place.Width() * place.Height());
            }
            EXPECT_TRUE(copied.left >= place.left && copied.right <= place.right && copied.top >= place.top &&
                        copied.bottom <= place.bottom);

            CGUIBufferOverview whole;
            Bind(whole, manager, W, H);
            whole.SetBounds(wholeX, wholeY, W, H);
            Show(whole);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(At(canvas, place.left + x, place.top + y), At(canvas, wholeX + x, wholeY + y))
                        << x << "," << y;
        }
    }
}
