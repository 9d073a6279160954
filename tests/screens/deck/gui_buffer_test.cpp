// The scrolling waveform: column rendering, the incremental scroll against full renders, pitch,
// jumps, reverse play, overlays and the band colours of real analysis.

#include "foundation/drawing_utilities.h"
#include "deck/analysis/block_analysis.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/waveform_column.h"
#include "screens/deck/waveform_palette.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "controls/grid_edit_control.h"
#include "metadata/beat_grid_holder.h"
#include "foundation/preferences.h"
#include "gui/tool_tips.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"
#include "waveform_test_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

class TestBuffer : public CGUIBuffer {
public:
    explicit TestBuffer(CTurntableDecoder* decoder, bool horizontal = true)
        : CGUIBuffer(nullptr, horizontal), m_decoder(decoder)
    {
    }

protected:
    CTurntableDecoder* Decoder() override { return m_decoder; }

private:
    CTurntableDecoder* m_decoder;
};

uint32_t Pixel(const platform::PlatformCanvas& canvas, int x, int y) { return canvas.GetPixel(x, y) & 0xFFFFFF; }

int Red(uint32_t p) { return int(p >> 16) & 0xFF; }
int Green(uint32_t p) { return int(p >> 8) & 0xFF; }
int Blue(uint32_t p) { return int(p) & 0xFF; }

// One GUI tick: the update, then the draw (inside the draw task it draws every tick).
void Tick(CGUIBuffer& buffer)
{
    buffer.Update();
    BeginWindowDrawing();
    buffer.Draw();
    EndWindowDrawing();
}

// The waveform area of the canvas equals the one of `other`.
int CountDifferences(const platform::PlatformCanvas& a, const platform::PlatformCanvas& b)
{
    int n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            n += Pixel(a, x, y) != Pixel(b, x, y);
    return n;
}

// A fresh display drawn fully at the deck's current position, into its own canvas.
void RenderFresh(SyntheticDeck& deck, int width, int height, double velocity, platform::PlatformCanvas* out)
{
    ASSERT_TRUE(InitPlatformLayer(out));
    deck.decoder->SetVelocity(velocity);
    TestBuffer fresh(deck.decoder.get());
    fresh.SetBounds(0, 0, width, height);
    fresh.SetTrack(deck.song, deck.reader.get());
    fresh.SetSampleBuffer(deck.cache.get());
    Tick(fresh);
}

class GuiBufferTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        CGUIBuffer::SetWaveformView(0);
        CGUIBuffer::SetSharedDivisor(nullptr, 1);
    }
    void TearDown() override
    {
        CGUIBuffer::SetSharedDivisor(nullptr, 2);
        ScreensTest::TearDown();
    }
};

}  // namespace

// ---- Columns

TEST(WaveformColumnTest, DensityFillsItsLaneCentredAtEveryThickness)
{
    CWaveformPalette::Build();
    float bands[16] = {};
    WaveformColumnStyle style;
    style.colourMode = CWaveformPalette::kGrey;
    style.empty = 0x0A0B0C;
    const uint32_t silence = 0x0A0B0C;
    // (divisor, thickness): the natural 72 / n and the lanes the layouts give (taller and thinner).
    const int cases[][2] = {{1, 72}, {2, 36}, {4, 18}, {2, 140}, {2, 145}, {1, 97}, {4, 25}, {2, 30}};
    for (const auto& c : cases) {
        style.divisor = c[0];
        style.thickness = c[1];
        const int t = c[1];
        std::vector<uint32_t> column(size_t(t), 0xDEADBEEF);
        // Quiet samples (amplitude near 0: the two middle bins) light the lane's centre only.
        uint16_t bins[kLevels] = {};
        bins[35] = bins[36] = 4000;
        WaveformColumn::RenderDensity(column.data(), 1, bins, bands, style);
        int lit = 0, sum = 0;
        for (int j = 0; j < t; ++j)
            if (column[size_t(j)] != silence) {
                ++lit;
                sum += j;
            }
        ASSERT_GT(lit, 0) << t;
        EXPECT_NEAR(double(sum) / lit, (t - 1) / 2.0, 0.51) << "quiet samples off the centre of a lane of " << t;
        // Full-scale samples (the outermost bins) reach both edges: no strip of background at either.
        std::fill(std::begin(bins), std::end(bins), uint16_t(0));
        bins[0] = bins[71] = 4000;
        WaveformColumn::RenderDensity(column.data(), 1, bins, bands, style);
        EXPECT_NE(column[0], silence) << t;
        EXPECT_NE(column[size_t(t - 1)], silence) << t;
        // A rising histogram brightens from edge to edge, every pixel drawn.
        for (int i = 0; i < kLevels; ++i)
            bins[i] = uint16_t(16 * (i + 1));
        WaveformColumn::RenderDensity(column.data(), 1, bins, bands, style);
        for (int j = 1; j < t; ++j)
            EXPECT_GE(column[size_t(j)] & 0xFF, column[size_t(j - 1)] & 0xFF) << t << " pixel " << j;
        EXPECT_GT(column[size_t(t - 1)] & 0xFF, column[0] & 0xFF) << t;
    }
    // At the natural thickness 72 / n, pixel j is the mean of bins j n .. j n + n - 1.
    uint16_t bins[kLevels];
    for (int i = 0; i < kLevels; ++i)
        bins[i] = uint16_t(16 * (i + 1));
    std::vector<uint32_t> column(36);
    style.thickness = 36;
    style.divisor = 2;
    WaveformColumn::RenderDensity(column.data(), 1, bins, bands, style);
    EXPECT_EQ(column[0], CWaveformPalette::LookUpColor(1, (16 + 32) / 2, 0, 0, 0, silence));
    EXPECT_EQ(column[35], CWaveformPalette::LookUpColor(1, (16 * 71 + 16 * 72) / 2, 0, 0, 0, silence));
    // A silent span is the empty colour, not black.
    uint16_t silent[kLevels] = {};
    WaveformColumn::RenderDensity(column.data(), 1, silent, bands, style);
    EXPECT_EQ(column[10], silence);
}

TEST(WaveformColumnTest, GridEditMarksBothEdgesOfAWideLane)
{
    CWaveformPalette::Build();
    uint16_t bins[kLevels] = {};
    bins[0] = bins[71] = 4000;
    float bands[16] = {};
    WaveformColumnStyle style;
    style.divisor = 2;
    style.thickness = 140;
    style.gridEdit = true;
    std::vector<uint32_t> column(140);
    for (bool fill : {false, true}) {
        if (fill)
            WaveformColumn::FillColumn(column.data(), 1, WaveformColumn::kOutOfRange, style);
        else
            WaveformColumn::RenderDensity(column.data(), 1, bins, bands, style);
        for (int j : {0, WaveformColumn::kGridEditEdge - 1, 139 - (WaveformColumn::kGridEditEdge - 1), 139})
            EXPECT_EQ(column[size_t(j)], WaveformColumn::kGridEditBackground) << j;
        EXPECT_NE(column[WaveformColumn::kGridEditEdge], WaveformColumn::kGridEditBackground);
        EXPECT_NE(column[70], WaveformColumn::kGridEditBackground);
    }
}

TEST(WaveformColumnTest, BandBarsAreMirroredPairsWithCappedLevels)
{
    WaveformColumnStyle style;
    style.thickness = 72;
    std::vector<uint32_t> column(72, 0xFFFFFF);
    float bands[16] = {};
    WaveformColumn::RenderBandBars(column.data(), 1, bands, style);
    // All silent: the second segment of each pair still shows its first pixel.
    for (int j = 0; j < 72; ++j) {
        const bool first = j == 12 || j == 36 || j == 60;
        EXPECT_EQ(column[j], first ? (j == 12 ? 0xAA9988u : j == 36 ? 0x999999u : 0x8899AAu) : 0u) << j;
    }
    // A huge low energy counts as 255: level 0.003 x 255 = 0.765, bar trunc(0.765 x 12 x 0.75) = 6.
    bands[0] = 100.0f;
    WaveformColumn::RenderBandBars(column.data(), 1, bands, style);
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(column[j], j >= 6 ? 0xAA9988u : 0u) << j;
}

TEST(WaveformColumnTest, ReductionsWeighPartialSubBlocks)
{
    CBandRecord records[3] = {};
    for (int r = 0; r < 3; ++r)
        records[r].bandLeft[0] = float(r + 1);  // 1, 2, 3
    records[0].bandRight[1] = -5.0f;
    float out[16];
    // [0.5, 2.5): half of 1, all of 2, half of 3 over 2.
    WaveformColumn::AverageBands(records, 3, 0.5, 2.0, out);
    EXPECT_FLOAT_EQ(out[0], (0.5f + 2.0f + 1.5f) / 2.0f);
    EXPECT_EQ(out[9], 0.0f);  // negative becomes 0
    // A span inside one sub-block.
    WaveformColumn::AverageBands(records, 1, 0.25, 0.5, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);

    CLevelRecord levels[3] = {};
    for (auto& r : levels)
        for (auto& h : r.halves)
            for (int i = 0; i < kLevels; ++i) {
                h.levelCount[i] = 1;
                h.levelPosition[i] = i < 36 ? 0.25f : 0.75f;
            }
    uint16_t bins[kLevels];
    // [0.25, 1.25) in halves: 0.5 .. 2.5, first half (0) counts positions >= 0.5, halves 1 in full,
    // half 2 counts positions <= 0.5; times 3.
    WaveformColumn::SumDensity(levels, 3, 0.25, 1.0, 3, bins);
    EXPECT_EQ(bins[0], 3 * (0 + 1 + 1));
    EXPECT_EQ(bins[71], 3 * (1 + 1 + 0));
    // A count that would overflow 16 bits stays at the top.
    WaveformColumn::SumDensity(levels, 3, 0.0, 2.0, 30000, bins);
    EXPECT_EQ(bins[5], 65535);
}

// ---- The display

TEST_F(GuiBufferTest, DeckWithCuesAndLoopMatchesTheGolden)
{
    SyntheticDeck deck(40.0);
    deck.song->SetCuePoint(10500, 0xE03030, CSongMarker::kCue, 0);
    deck.song->SetCuePoint(9200, 0x30C0E0, CSongMarker::kCue, 1);
    deck.song->GetCuePoint(1)->SetEnd(9700);  // a cue region
    deck.song->SetCuePoint(11500, 0x40E040, CSongMarker::kCue, 2);
    deck.song->GetCuePoint(2)->SetEnd(11000);  // a region whose end precedes its start
    deck.reader->loopStartMs.store(10750.0);
    deck.reader->loopEndMs.store(11250.0);
    deck.reader->loopEngaged.store(true);
    deck.SetPosition(10.0);
    platform::PlatformCanvas canvas(480, 76);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 2, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    buffer.SetLabel(u"A", 0xF0A030);
    buffer.SetInsetEnabled(true);
    Tick(buffer);
    EXPECT_EQ(buffer.GetStats().fullRenders, 1);
    // The inset strip at the left edge in the label colour, its inner edge line in the background.
    EXPECT_EQ(Pixel(canvas, 2, 5), 0xF0A030u);
    EXPECT_EQ(Pixel(canvas, 14, 40), CColorManager::GetColor(0) & 0xFFFFFF);
    // The marker: black, white, black at the middle.
    EXPECT_EQ(Pixel(canvas, 239, 30), 0u);
    EXPECT_EQ(Pixel(canvas, 240, 30), 0xFFFFFFu);
    EXPECT_EQ(Pixel(canvas, 241, 30), 0u);
    ExpectMatchesGolden(canvas, "waveform_deck.png");

    // The band-bar view of the same place.
    CGUIBuffer::SetWaveformView(1);
    SendAppMessage(kUpdateWaveforms, 0, nullptr);
    Tick(buffer);
    ExpectMatchesGolden(canvas, "waveform_bands.png");
    CGUIBuffer::SetWaveformView(0);
}

// The inset label strip needs room: a waveform shorter than four strips shows the song there instead.
TEST_F(GuiBufferTest, AShortWaveformLeavesItsInsetStripOut)
{
    auto flat = [](int64_t) {
        SubBlockContent c;
        for (float& b : c.bands)
            b = 0.5f;
        c.amplitude = 0.6f;
        return c;
    };
    SyntheticDeck deck(40.0, flat);
    const struct {
        int length;
        bool strip;
    } cases[] = {{59, false}, {60, true}};
    for (const auto& c : cases) {
        platform::PlatformCanvas canvas(c.length, 72);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        TestBuffer buffer(deck.decoder.get());
        buffer.SetBounds(0, 0, c.length, 72);
        buffer.SetTrack(deck.song, deck.reader.get());
        buffer.SetSampleBuffer(deck.cache.get());
        buffer.SetLabel(u"A", 0xF0A030);
        buffer.SetInsetEnabled(true);
        Tick(buffer);
        EXPECT_EQ(Pixel(canvas, 2, 5) == 0xF0A030u, c.strip) << c.length;
        buffer.SetTrack(nullptr, nullptr);
        buffer.SetSampleBuffer(nullptr);
    }
}

TEST_F(GuiBufferTest, CueShapeHasAnElevenPixelTipAndARim)
{
    auto flat = [](int64_t) {
        SubBlockContent c;
        for (float& b : c.bands)
            b = 0.5f;
        c.amplitude = 0.6f;
        return c;
    };
    SyntheticDeck deck(40.0, flat);
    platform::PlatformCanvas canvas(200, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 200, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(10.0);
    Tick(buffer);
    const uint32_t before = Pixel(canvas, 150, 13);
    // A cue exactly at the start of the column 40 pixels right of the marker (column = 2 sub-blocks).
    const double columnMs =
        2.0 * 1000.0 / 240.0 *
        (double(deck.cache->GetFramesPerBlock()) / 44100.0 * 240.0 / deck.cache->GetSubBlocksPerBlock());
    const int64_t centre = buffer.GetCentreColumn();
    const double cueMs = double(centre + 40) * columnMs + columnMs / 2;
    deck.song->SetCuePoint(int32_t(cueMs), 0xFF0000, CSongMarker::kCue, 0);
    SendAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(deck.song), nullptr);
    Tick(buffer);
    const int x = 100 + 40;
    for (int j = 0; j < 11; ++j) {
        EXPECT_EQ(Pixel(canvas, x, j), 0xFF0000u) << j;
        EXPECT_EQ(Pixel(canvas, x, 71 - j), 0xFF0000u) << j;
    }
    EXPECT_EQ(Pixel(canvas, x, 11), 0xFF0000u - ((0xFF0000u >> 3) & 0x1F1F1F));
    EXPECT_EQ(Pixel(canvas, x, 12), 0x7F0000u);
    EXPECT_EQ(Pixel(canvas, x, 13), 0u);
    // One column over: 9 solid pixels; seven over, only the rim's last two darken the waveform.
    EXPECT_EQ(Pixel(canvas, x + 1, 8), 0xFF0000u);
    EXPECT_NE(Pixel(canvas, x + 1, 9), 0xFF0000u);
    const uint32_t wave = Pixel(canvas, x + 7, 2);
    EXPECT_EQ(Pixel(canvas, x + 7, 0), (wave >> 1) & 0x7F7F7F);
    EXPECT_EQ(Pixel(canvas, x + 8, 0), Pixel(canvas, x + 8, 2));
    (void)before;
}

TEST_F(GuiBufferTest, IncrementalScrollEqualsAFullRenderForwardAndBackward)
{
    SyntheticDeck deck(40.0);
    // Overlays painted column by column while scrolling match those of a full render.
    deck.song->SetCuePoint(11000, 0xE03030, CSongMarker::kCue, 0);
    deck.song->SetCuePoint(12200, 0x30C0E0, CSongMarker::kCue, 1);
    deck.song->GetCuePoint(1)->SetEnd(12700);
    deck.reader->loopStartMs.store(10400.0);
    deck.reader->loopEndMs.store(10900.0);
    deck.reader->loopEngaged.store(true);
    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(10.0);
    Tick(buffer);
    ASSERT_EQ(buffer.GetStats().fullRenders, 1);
    double t = 10.0;
    for (int frame = 0; frame < 90; ++frame) {
        t += 1.0 / 60.0;
        deck.SetPosition(t);
        Tick(buffer);
    }
    EXPECT_EQ(buffer.GetStats().fullRenders, 1);
    EXPECT_GT(buffer.GetStats().scrollRenders, 80);
    EXPECT_GT(buffer.GetLastScrollDelta(), 0);
    {
        platform::PlatformCanvas fresh(480, 72);
        RenderFresh(deck, 480, 72, 1.0, &fresh);
        EXPECT_EQ(CountDifferences(canvas, fresh), 0);
    }
    // Backwards: negative steps render the leading (left) edge.
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    for (int frame = 0; frame < 90; ++frame) {
        t -= 1.3 / 60.0;
        deck.SetPosition(t);
        Tick(buffer);
        if (frame == 10) {
            EXPECT_LT(buffer.GetLastScrollDelta(), 0);
        }
    }
    EXPECT_EQ(buffer.GetStats().fullRenders, 1);
    platform::PlatformCanvas fresh(480, 72);
    RenderFresh(deck, 480, 72, 1.0, &fresh);
    EXPECT_EQ(CountDifferences(canvas, fresh), 0);
}

TEST_F(GuiBufferTest, AToolTipOverAScrollingWaveformLeavesNoTrail)
{
    // A tool tip over the waveform while the deck plays, forward and then backward.
    class PointedTips : public CToolTipManager {
    public:
        bool ReadPointer(int* x, int* y) override
        {
            *x = 200;
            *y = 10;
            return true;
        }
        CGUIElement* ElementAt(int, int) override { return under; }
        CGUIElement* under = nullptr;
    } tips;
    struct Installed {
        explicit Installed(CToolTipManager* m) : saved(gToolTipManager) { gToolTipManager = m; }
        ~Installed() { gToolTipManager = saved; }
        CToolTipManager* saved;
    } installed(&tips);
    auto info = std::make_unique<CToolTipInfo>(u"Waveform");
    info->SetWidth(80);
    info->AddLine(u"Drag to scratch", false);
    CToolTipInfo* tip = info.get();
    tips.AddToolTip(std::move(info));

    SyntheticDeck deck(40.0);
    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    const CBigRect window(0, 0, 480, 72);
    tips.SetScreenBounds(&window);
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    buffer.SetToolTipInfo(tip);
    tips.under = &buffer;
    double t = 10.0;
    deck.SetPosition(t);
    Tick(buffer);
    tips.SetActive(true);
    ASSERT_TRUE(tips.ShowToolTip(200, 10));
    ASSERT_TRUE(tips.IsShowing());
    const CBigRect box = tips.GetBox();
    ASSERT_GT(box.left, 0);
    ASSERT_LT(box.right, 480);

    for (double step : {1.0 / 60.0, -1.3 / 60.0}) {
        for (int frame = 0; frame < 40; ++frame) {
            t += step;
            deck.SetPosition(t);
            Tick(buffer);
        }
        platform::PlatformCanvas fresh(480, 72);
        RenderFresh(deck, 480, 72, 1.0, &fresh);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        int outsideTheTip = 0;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 480; ++x)
                if (x < box.left || x >= box.right || y < box.top || y >= box.bottom)
                    outsideTheTip += Pixel(canvas, x, y) != Pixel(fresh, x, y);
        EXPECT_EQ(outsideTheTip, 0) << (step > 0 ? "forward" : "backward");
    }
    tips.SetActive(false);
}

TEST_F(GuiBufferTest, PitchKeepsThePixelSpeedWithOneFullRedrawPerChange)
{
    SyntheticDeck deck(40.0);
    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    double t = 5.0;
    auto play = [&](double velocity, int frames) {
        int64_t start = buffer.GetCentreColumn();
        for (int i = 0; i < frames; ++i) {
            t += velocity / 60.0;
            deck.SetPosition(t);
            Tick(buffer);
        }
        return buffer.GetCentreColumn() - start;
    };
    deck.decoder->SetVelocity(1.0);
    deck.SetPosition(t);
    Tick(buffer);
    const int64_t normal = play(1.0, 120);
    const int fullBefore = buffer.GetStats().fullRenders;
    deck.decoder->SetVelocity(1.5);
    ASSERT_DOUBLE_EQ(deck.decoder->GetVelocity(), 1.5);
    Tick(buffer);
    const int64_t faster = play(1.5, 120);
    EXPECT_EQ(buffer.GetStats().fullRenders, fullBefore + 1);
    EXPECT_DOUBLE_EQ(buffer.GetColumnScale(), 1.5);
    // Two seconds of screen time scroll the same number of pixels (within a column of rounding).
    EXPECT_NEAR(double(faster), double(normal), 1.0);
    EXPECT_NEAR(double(normal), 2.0 * 240.0 / 2.0, 2.0);
    // The picture equals a full render at the new velocity.
    platform::PlatformCanvas fresh(480, 72);
    RenderFresh(deck, 480, 72, 1.5, &fresh);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    EXPECT_EQ(CountDifferences(canvas, fresh), 0);
}

TEST_F(GuiBufferTest, JumpOfMoreThanAScreenIsOneFullRedraw)
{
    SyntheticDeck deck(40.0);
    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(4.0);
    Tick(buffer);
    buffer.ResetStats();
    deck.SetPosition(25.0);  // 21 s = 2520 columns away
    Tick(buffer);
    EXPECT_EQ(buffer.GetStats().fullRenders, 1);
    EXPECT_EQ(buffer.GetStats().scrollRenders, 0);
    EXPECT_EQ(buffer.GetStats().columnsRendered, 480);
    Tick(buffer);  // nothing moved: nothing rendered
    EXPECT_EQ(buffer.GetStats().columnsRendered, 480);
    platform::PlatformCanvas fresh(480, 72);
    RenderFresh(deck, 480, 72, 1.0, &fresh);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    EXPECT_EQ(CountDifferences(canvas, fresh), 0);
}

TEST_F(GuiBufferTest, VerticalDisplayAndEmptyDeck)
{
    SyntheticDeck deck(40.0);
    platform::PlatformCanvas canvas(72, 300);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get(), false);
    buffer.SetBounds(0, 0, 72, 300);
    // No song: the ring is the info-display colour with the marker.
    Tick(buffer);
    const uint32_t info = CColorManager::GetColor(CColorManager::FindColor(u"kRGBInfoDisplay")) & 0xFFFFFF;
    EXPECT_EQ(Pixel(canvas, 30, 10), info);
    EXPECT_EQ(Pixel(canvas, 30, 150), 0xFFFFFFu);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(0.1);  // the start of the song lies above the marker
    Tick(buffer);
    // Columns before the song are dark grey, across the whole row.
    EXPECT_EQ(Pixel(canvas, 5, 20), WaveformColumn::kOutOfRange);
    EXPECT_EQ(Pixel(canvas, 66, 20), WaveformColumn::kOutOfRange);
    EXPECT_NE(Pixel(canvas, 36, 200), WaveformColumn::kOutOfRange);
    double t = 0.1;
    for (int i = 0; i < 30; ++i) {
        t += 1.0 / 60.0;
        deck.SetPosition(t);
        Tick(buffer);
    }
    platform::PlatformCanvas fresh(72, 300);
    ASSERT_TRUE(InitPlatformLayer(&fresh));
    TestBuffer other(deck.decoder.get(), false);
    other.SetBounds(0, 0, 72, 300);
    other.SetTrack(deck.song, deck.reader.get());
    other.SetSampleBuffer(deck.cache.get());
    Tick(other);
    EXPECT_EQ(CountDifferences(canvas, fresh), 0);
    // Ejecting: the display lets go of the song and draws the empty background.
    buffer.SetTrack(nullptr, nullptr);
    buffer.SetSampleBuffer(nullptr);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Tick(buffer);
    EXPECT_EQ(Pixel(canvas, 30, 10), info);
    EXPECT_EQ(buffer.GetSongInfo(), nullptr);
}

// A lane a layout squeezes to nothing takes its new place and draws nothing there, instead of its old
// picture over what now lies where it was; given room again it draws at its new size.
TEST_F(GuiBufferTest, ALaneSqueezedToNothingDrawsNothingWhereItWas)
{
    SyntheticDeck deck(40.0);
    platform::PlatformCanvas canvas(200, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get(), true);
    buffer.SetBounds(0, 0, 200, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(1.0);
    Tick(buffer);
    ASSERT_NE(Pixel(canvas, 30, 36), 0xFFFFFFu) << "the lane is drawn";
    BeginWindowDrawing();
    FillRectWithColour(CBigRect(0, 0, 200, 72), 0xFFFFFF);  // the decks drawn over its old place
    EndWindowDrawing();

    buffer.SetBounds(0, 0, 200, 0);
    EXPECT_EQ(buffer.GetBounds().Height(), 0);
    buffer.SetFullDraw(true);  // as its container's next whole drawing asks
    Tick(buffer);
    for (int y : {5, 36, 66})
        EXPECT_EQ(Pixel(canvas, 30, y), 0xFFFFFFu) << "row " << y;

    buffer.SetBounds(0, 40, 200, 30);
    Tick(buffer);
    EXPECT_EQ(Pixel(canvas, 30, 20), 0xFFFFFFu);
    EXPECT_NE(Pixel(canvas, 30, 55), 0xFFFFFFu) << "drawn again at its new size";
}

TEST_F(GuiBufferTest, SongIsHeldWhileShown)
{
    SyntheticDeck deck(10.0);
    const int before = deck.song->GetRefCount();
    {
        TestBuffer buffer(deck.decoder.get());
        buffer.SetTrack(deck.song, deck.reader.get());
        EXPECT_EQ(deck.song->GetRefCount(), before + 1);
        buffer.SetTrack(nullptr, nullptr);
        EXPECT_EQ(deck.song->GetRefCount(), before);
        buffer.SetTrack(deck.song, deck.reader.get());
    }
    EXPECT_EQ(deck.song->GetRefCount(), before);
}

TEST_F(GuiBufferTest, MissingBlocksArePaintedEmptyAndRenderedAgain)
{
    // A 200 s song whose cache holds only the minute around 20 s.
    SyntheticDeck deck(200.0, BeatContent, 20.0);
    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(49.5);  // the cache ends near 50 s: the right half is missing
    Tick(buffer);
    EXPECT_TRUE(buffer.NeedsFullRedraw());
    EXPECT_EQ(Pixel(canvas, 470, 30), WaveformColumn::kOutOfRange);
    Tick(buffer);
    EXPECT_EQ(buffer.GetStats().fullRenders, 2);
}

// ---- Real analysis of sines made by sox: low is red, high is blue.

namespace {

std::vector<float> SoxSine(int frequency, double seconds)
{
    const std::string path = ::testing::TempDir() + "screens_sine_" + std::to_string(frequency) + ".f32";
    const std::string command = "sox -q -n -r 44100 -c 1 -b 32 -e floating-point -t raw " + path + " synth " +
                                std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol 0.7";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    std::remove(path.c_str());
    return samples;
}

}  // namespace

TEST_F(GuiBufferTest, LowAndHighSinesGiveTheBandColours)
{
    for (int frequency : {60, 9000}) {
        SCOPED_TRACE(frequency);
        const std::vector<float> sine = SoxSine(frequency, 4.0);
        ASSERT_GT(sine.size(), 44100u * 3) << "sox missing?";
        SyntheticDeck deck(4.0);
        // Replace the synthetic records by the analysis of the sine.
        int32_t table[255];
        CBlockAnalysis::PrepareTables();
        CBlockAnalysis::BuildBandTable(44100, table);
        const int32_t frames = deck.cache->GetFramesPerBlock();
        deck.cache->GetWriteLock().Lock();
        for (int32_t b = 0; int64_t(b + 1) * frames <= int64_t(sine.size()); ++b) {
            CDynBufferBlock* slot = deck.cache->GetRingRecord(b);
            slot->BeginWrite();
            slot->EnsureStorage();
            for (int32_t f = 0; f < frames; ++f)
                slot->Left()[f] = slot->Right()[f] = sine[size_t(b) * size_t(frames) + size_t(f)];
            CBlockAnalysis::ComputeBands(table, slot);
            CBlockAnalysis::ComputeLevels(slot);
            deck.cache->StoreBlock(b, slot);
        }
        deck.cache->GetWriteLock().Unlock();
        platform::PlatformCanvas canvas(200, 72);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        TestBuffer buffer(deck.decoder.get());
        buffer.SetBounds(0, 0, 200, 72);
        buffer.SetTrack(deck.song, deck.reader.get());
        buffer.SetSampleBuffer(deck.cache.get());
        deck.SetPosition(2.0);
        Tick(buffer);
        // The brightest pixel of a column near the marker.
        uint32_t brightest = 0;
        for (int y = 0; y < 72; ++y) {
            const uint32_t p = Pixel(canvas, 80, y);
            if (Red(p) + Green(p) + Blue(p) > Red(brightest) + Green(brightest) + Blue(brightest))
                brightest = p;
        }
        if (frequency == 60) {
            EXPECT_GT(Red(brightest), Blue(brightest) + 40) << std::hex << brightest;
            EXPECT_GT(Red(brightest), Green(brightest)) << std::hex << brightest;
        } else {
            EXPECT_GT(Blue(brightest), Red(brightest) + 40) << std::hex << brightest;
            EXPECT_GT(Blue(brightest), Green(brightest)) << std::hex << brightest;
        }
    }
}

TEST_F(GuiBufferTest, LayoutAttributesAndSizes)
{
    CGUIBuffer::SetSharedDivisor(nullptr, 2);
    const char16_t* names[] = {u"deck_id", u"horizontal", u"label", u"color"};
    const char16_t* values[] = {u"2", u"false", u"C", u"FF8000"};
    CGUIBuffer vertical(4, names, values);
    EXPECT_FALSE(vertical.IsHorizontal());
    EXPECT_EQ(vertical.GetDeckIndex(), 2);
    EXPECT_EQ(vertical.GetLayoutWidth(), 36);
    EXPECT_EQ(vertical.GetLayoutHeight(), 60);
    CGUIBuffer horizontal(0, nullptr, nullptr);
    EXPECT_TRUE(horizontal.IsHorizontal());
    EXPECT_EQ(horizontal.GetLayoutWidth(), 60);
    EXPECT_EQ(horizontal.GetLayoutHeight(), 36);
    // Sizes below 1 are ignored.
    horizontal.SetSize(0, 20);
    EXPECT_EQ(horizontal.GetRing(), nullptr);
    CGUIBuffer::SetSharedDivisor(nullptr, 1);
}

// The display's settings and the EQ knobs of its deck, with the bus and a private settings folder.
class GuiBufferSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder.UseAsHome();
        nuvio_test::CreateBusSingletons();
        CGUIBuffer::SetWaveformView(0);
    }
    void TearDown() override
    {
        ShutdownPlatformLayer();
        CGUIBuffer::SetWaveformView(0);
        nuvio_test::DeleteBusSingletons();
    }
    TempFolder m_folder;
};

TEST_F(GuiBufferSettingsTest, EQKnobsOfTheDisplaysDeckAreKeptAndRedrawIt)
{
    platform::PlatformCanvas canvas(200, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    const char16_t* names[] = {u"deck_id"};
    const char16_t* values[] = {u"1"};
    CGUIBuffer buffer(1, names, values);
    buffer.SetBounds(0, 0, 200, 60);
    Tick(buffer);
    ASSERT_FALSE(buffer.IsDirty());
    ASSERT_FALSE(buffer.GetFullDraw());

    // Another deck's knob reaches nothing; the deck's own knobs are kept doubled, per band.
    SendUserIOFloat(kDeckEQHi, 0, 0.25f, 0, true);
    EXPECT_EQ(buffer.GetEQ(0), 0.0f);
    buffer.Update();
    EXPECT_FALSE(buffer.IsDirty());
    const struct {
        int event, band;
        float value;
    } cases[] = {{kDeckEQHi, 0, 0.25f}, {kDeckEQMid, 1, 0.5f}, {kDeckEQLo, 2, 1.0f}};
    for (const auto& c : cases) {
        SendUserIOFloat(c.event, 1, c.value, 0, true);
        EXPECT_EQ(buffer.GetEQ(c.band), c.value * 2.0f) << c.event;
    }
    // The next tick draws the whole display again, once.
    buffer.Update();
    EXPECT_TRUE(buffer.IsDirty());
    EXPECT_TRUE(buffer.GetFullDraw());
    Tick(buffer);
    EXPECT_FALSE(buffer.IsDirty());
    EXPECT_FALSE(buffer.GetFullDraw());

    // The display never takes the event from the knob's other receivers.
    UserIO_MessageData* record = NewUserIOFloatMessage(kDeckEQLo, 0, 1, 0.1f, 0);
    EXPECT_FALSE(buffer.Handle(kDeckEQLo, record));
    delete record;
}

TEST_F(GuiBufferSettingsTest, TheWaveformViewIsStoredWhenTheDisplayGoes)
{
    int stored = -1;
    {
        CGUIBuffer buffer(u"A", true);
        EXPECT_EQ(buffer.GetZoom(), 2);  // the zoom is never stored: the built-in one stands
        CGUIBuffer::SetWaveformView(1);
    }
    ASSERT_TRUE(GetPreferenceInt(u"Waveform_View", &stored, 1));
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(GetPreferenceInt(u"Abuffer_zoom", &stored, 1));

    // Read back at the next start, from the file.
    ResetPreferencesForTesting();
    CGUIBuffer::SetWaveformView(0);
    CGUIBuffer::LoadWaveformView();
    EXPECT_EQ(CGUIBuffer::GetWaveformView(), 1);

    // Back to view 0: stored as 0.
    CGUIBuffer::SetWaveformView(0);
    {
        CGUIBuffer buffer;
    }
    ResetPreferencesForTesting();
    ASSERT_TRUE(GetPreferenceInt(u"Waveform_View", &stored, 1));
    EXPECT_EQ(stored, 0);
}

TEST_F(GuiBufferSettingsTest, DraggingAFrozenGridEditViewSlidesTheViewNotTheDeck)
{
    SyntheticDeck deck(40.0);
    OneDeckManager manager(&deck);
    deck.decoder->SetSong(deck.song, deck.cache.get(), deck.reader.get());
    deck.decoder->SetPlayPositionSeconds(10.0);
    CUserIOGridEditControl::ResetProcessState();
    SetBeatGridModeEnabled(true);
    CUserIOGridEditControl grid(kDefaultDecks, 0, &manager);
    UserIO_MessageData* press = NewUserIOIntMessage(kGridEditFreezeMode, kDefaultDecks, 0, 1, 0);
    grid.HandleEvent(kGridEditFreezeMode, press);
    delete press;
    ASSERT_TRUE(CUserIOGridEditControl::IsFreezeMode());
    const double frozen = CUserIOGridEditControl::GetFrozenPosition();

    platform::PlatformCanvas canvas(480, 72);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestBuffer buffer(deck.decoder.get());
    buffer.SetDeckIndex(0);
    buffer.SetBounds(0, 0, 480, 72);
    buffer.SetTrack(deck.song, deck.reader.get());
    buffer.SetSampleBuffer(deck.cache.get());
    Tick(buffer);
    EXPECT_DOUBLE_EQ(buffer.GetPlayPosition(), frozen * 44100.0);

    // Ten pixels toward the start: 20 sub-blocks (two per column) later, the platter untouched.
    const double subBlockSeconds =
        double(deck.cache->GetFramesPerBlock()) / deck.cache->GetSubBlocksPerBlock() / 44100.0;
    const double platter = deck.decoder->GetPlayPosition();
    GUIPoint p{30, 240};
    buffer.MouseDown(&p, 0);
    p.h = 230;
    buffer.MouseDrag(&p);
    EXPECT_FALSE(deck.decoder->IsScratching());
    buffer.MouseUp(&p, 0);
    EXPECT_NEAR(CUserIOGridEditControl::GetFrozenPosition(), frozen + 20.0 * subBlockSeconds, 1e-9);
    EXPECT_DOUBLE_EQ(deck.decoder->GetPlayPosition(), platter);
    Tick(buffer);
    EXPECT_DOUBLE_EQ(buffer.GetPlayPosition(), CUserIOGridEditControl::GetFrozenPosition() * 44100.0);

    // Out of freeze mode the same drag scratches the deck.
    CUserIOGridEditControl::ResetProcessState();
    p.h = 240;
    buffer.MouseDown(&p, 0);
    EXPECT_TRUE(deck.decoder->IsScratching());
    buffer.MouseUp(&p, 0);
    EXPECT_FALSE(deck.decoder->IsScratching());

    SetBeatGridModeEnabled(false);
    deck.decoder->SetSong(nullptr, nullptr, nullptr);
}
