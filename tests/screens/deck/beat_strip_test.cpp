// The beat-matching strip and the waveform draw task.

#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_draw_task.h"
#include "waveform_test_support.h"

#include "gui/offscreen_bitmap.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

class TestStrip : public CGUIBeatBuffer {
public:
    explicit TestStrip(CTurntableDecoder* decoder) : m_decoder(decoder) {}

protected:
    CTurntableDecoder* Decoder() override { return m_decoder; }

private:
    CTurntableDecoder* m_decoder;
};

uint32_t StripPixel(CGUIBeatBuffer& strip, int x, int y)
{
    COffscreenBitmap* b = strip.GetOffscreen();
    return b->GetPixels()[size_t(y) * size_t(b->GetRowPixels()) + size_t(x)] & 0xFFFFFF;
}

void DrawOnce(CGUIElement& e)
{
    e.Update();
    BeginWindowDrawing();
    e.Draw();
    EndWindowDrawing();
}

// The x of every column whose bar starts with a full-intensity pixel at the top.
std::vector<int> BarColumns(CGUIBeatBuffer& strip)
{
    std::vector<int> xs;
    const int w = strip.GetOffscreen()->GetWidth();
    for (int x = 0; x < w; ++x) {
        const uint32_t top = StripPixel(strip, x, 0), below = StripPixel(strip, x, 8);
        if (top != StripPixel(strip, x, 30) && below != StripPixel(strip, x, 30) && top != 0x111111 && top != 0 &&
            top != 0xFFFFFF)
            xs.push_back(x);
    }
    return xs;
}

class BeatStripTest : public ScreensTest {
protected:
    void ScrollAgainstFreshStrips(int width);
};

}  // namespace

TEST_F(BeatStripTest, EmptyStripIsBlackWithAWhiteMarker)
{
    platform::PlatformCanvas canvas(200, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestStrip strip(nullptr);
    strip.SetBounds(0, 0, 200, 40);
    DrawOnce(strip);
    for (int x : {0, 50, 98, 99, 101, 150, 199})
        EXPECT_EQ(StripPixel(strip, x, 20), 0u) << x;
    EXPECT_EQ(StripPixel(strip, 100, 0), 0xFFFFFFu);
    EXPECT_EQ(canvas.GetPixel(100, 39) & 0xFFFFFF, 0xFFFFFFu);
    // A size of 0 is ignored.
    strip.SetSize(0, 40);
    EXPECT_EQ(strip.GetOffscreen()->GetWidth(), 200);
}

TEST_F(BeatStripTest, OutsideTheSongIsDarkGreyAndAStoppedDeckUsesTheSlowestScale)
{
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(400, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    TestStrip strip(nullptr);  // no decoder: speed 0.25, half a sub-block per column
    strip.SetBounds(0, 0, 400, 40);
    strip.SetTrack(deck.song, deck.reader.get());
    strip.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(0.0);
    DrawOnce(strip);
    EXPECT_EQ(StripPixel(strip, 0, 20), CGUIBeatBuffer::kOutsideSong);
    EXPECT_EQ(StripPixel(strip, 198, 20), CGUIBeatBuffer::kOutsideSong);
    EXPECT_EQ(StripPixel(strip, 199, 20), 0u);
    EXPECT_EQ(StripPixel(strip, 200, 20), 0xFFFFFFu);
    EXPECT_NE(StripPixel(strip, 203, 20), CGUIBeatBuffer::kOutsideSong);
    // Beats every 120 sub-blocks, off-beats between: 120 columns apart at half a sub-block per column.
    std::vector<int> bars = BarColumns(strip);
    ASSERT_FALSE(bars.empty());
    EXPECT_LE(bars.front(), 203);
    for (int x : bars)
        EXPECT_TRUE(x <= 204 || (x >= 318 && x <= 324) || x >= 436) << x;
    // At the end of the song the columns past it are dark grey.
    deck.SetPosition(19.99);
    DrawOnce(strip);
    EXPECT_EQ(StripPixel(strip, 399, 20), CGUIBeatBuffer::kOutsideSong);
}

TEST_F(BeatStripTest, MatchingTempoGivesTheSameBeatSpacingAndReversedBarsGrowUp)
{
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(600, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    deck.decoder->SetVelocity(1.0);
    TestStrip strip(deck.decoder.get());
    strip.SetBounds(0, 0, 600, 40);
    strip.SetTrack(deck.song, deck.reader.get());
    strip.SetSampleBuffer(deck.cache.get());
    deck.SetPosition(5.0);
    DrawOnce(strip);
    // Speed 1: 2 sub-blocks a column, beats 60 columns apart.
    std::vector<int> bars = BarColumns(strip);
    ASSERT_GE(bars.size(), 8u);
    std::vector<int> starts;
    for (size_t i = 0; i < bars.size(); ++i)
        if (i == 0 || bars[i] - bars[i - 1] > 3)
            starts.push_back(bars[i]);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i] - starts[i - 1], 30, 1) << i;  // beat and off-beat alternate
    // The low beat is red, the high off-beat blue.
    const uint32_t first = StripPixel(strip, starts[0], 0), second = StripPixel(strip, starts[1], 0);
    EXPECT_NE((first >> 16) & 0xFF, (second >> 16) & 0xFF);

    strip.SetReversed(true);
    DrawOnce(strip);
    const int x = starts[0];
    EXPECT_EQ(StripPixel(strip, x, 39), first);
    ASSERT_TRUE(nuvio_test::WriteCanvasPng(canvas, ::testing::TempDir() + "screens_beat_strip.png"));
    const uint32_t info = CColorManager::GetColor(CColorManager::FindColor(u"kRGBInfoDisplay")) & 0xFFFFFF;
    EXPECT_EQ(StripPixel(strip, x, 0), info);
}

// A scrolling strip keeps the bars of columns whose records it drew before, and moves the pixels of
// columns that show what another showed; whatever happened to the records in between, each picture is
// the one a strip drawing for the first time would show (at an even width and at an odd one, whose
// last column is left to the background).
TEST_F(BeatStripTest, AScrollingStripDrawsWhatAFreshStripDraws)
{
    for (int width : {300, 301})
        ScrollAgainstFreshStrips(width);
}

void BeatStripTest::ScrollAgainstFreshStrips(int width)
{
    SCOPED_TRACE(width);
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(width, 12);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    deck.decoder->SetVelocity(1.037);  // a step of 2.074 sub-blocks: columns meet new records as they scroll
    bool reversed = false;
    auto bind = [&](TestStrip& strip) {
        strip.SetBounds(0, 0, width, 12);
        strip.SetReversed(reversed);
        strip.SetTrack(deck.song, deck.reader.get());
        strip.SetSampleBuffer(deck.cache.get());
    };
    auto pixels = [](CGUIBeatBuffer& strip) {
        COffscreenBitmap* b = strip.GetOffscreen();
        std::vector<uint32_t> out;
        for (int y = 0; y < b->GetHeight(); ++y)
            for (int x = 0; x < b->GetWidth(); ++x)
                out.push_back(StripPixel(strip, x, y));
        return out;
    };
    TestStrip strip(deck.decoder.get());
    bind(strip);
    double seconds = 5.0;
    deck.SetPosition(seconds);
    DrawOnce(strip);

    CScratchDynBuffer* cache = deck.cache.get();
    const int32_t block = int32_t(5.05 * 44100.0 / cache->GetFramesPerBlock());  // right of the marker
    auto rewrite = [&](CDynBufferBlock* record, float add) {
        for (int i = 0; i < record->GetSubBlockCount(); ++i) {
            record->Onsets()[i].fluxLeft[0] += add;
            record->Bands()[i].bandRight[6] += add;
        }
    };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"nothing but the scroll", [] {}},
        {"a block's records were rewritten in place",
         [&] {
             CDynBufferBlock* record = cache->GetRingRecord(block);
             cache->GetWriteLock().Lock();
             record->BeginWrite();
             rewrite(record, 0.4f);
             record->Publish(block);
             cache->GetWriteLock().Unlock();
         }},
        {"a block was swapped for a rewritten copy",
         [&] {
             cache->GetWriteLock().Lock();
             CDynBufferBlock* copy = cache->CheckOutBlock(block + 1);
             ASSERT_NE(copy, nullptr);
             rewrite(copy, 0.3f);
             cache->CommitBlock(block + 1, copy);
             cache->GetWriteLock().Unlock();
         }},
        {"a block went missing", [&] { cache->InvalidateBlock(cache->GetRingRecord(block)); }},
        {"the missing block came back with other records",
         [&] {
             CDynBufferBlock* record = cache->GetRingRecord(block);
             cache->GetWriteLock().Lock();
             rewrite(record, -0.2f);
             cache->StoreBlock(block, record);
             cache->GetWriteLock().Unlock();
         }},
        {"the deck sped up", [&] { deck.decoder->SetVelocity(1.21); }},
        // A step of exactly 2 sub-blocks: an even move scrolls whole columns, an odd one none.
        {"the deck played at normal speed", [&] { deck.decoder->SetVelocity(1.0); }},
        {"the strip was turned over",
         [&] {
             reversed = true;
             strip.SetReversed(true);
         }},
        {"the deck went back", [&] { seconds -= 0.1; }},
    };
    int kept = 0;
    for (const Change& change : changes) {
        change.apply();
        for (double move : {0.0171, 0.0046, 0.0125}) {
            seconds += move;
            deck.SetPosition(seconds);
            DrawOnce(strip);
            kept = std::max(kept, strip.GetKeptColumns());
            TestStrip fresh(deck.decoder.get());
            bind(fresh);
            DrawOnce(fresh);
            ASSERT_EQ(pixels(strip), pixels(fresh)) << change.what << ", at " << seconds << " s";
        }
    }
    EXPECT_GT(kept, width / 2) << "the strip scrolled whole columns";
}

// The task draws its children on every tick; a strip whose picture would not change (same position,
// same speed, nothing asked) leaves the window alone, so a screen at rest draws nothing.
TEST_F(BeatStripTest, DrawTaskDrawsChildrenThatChangedAndFullOnce)
{
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(480, 200);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBuffer::SetSharedDivisor(nullptr, 1);
    CGUIBufferDrawTask task;
    auto* strip = new TestStrip(deck.decoder.get());
    strip->SetResizable(false);
    strip->SetSize(480, 30);
    auto* buffer = new CGUIBuffer;
    task.AddChild(buffer);
    task.AddChild(strip);
    task.SetBounds(10, 10, 480, 150);
    buffer->SetBounds(10, 10, 480, 72);
    strip->SetBounds(10, 90, 480, 30);
    task.Attach(nullptr);
    buffer->SetTrack(deck.song, deck.reader.get());
    buffer->SetSampleBuffer(deck.cache.get());
    strip->SetTrack(deck.song, deck.reader.get());
    strip->SetSampleBuffer(deck.cache.get());
    deck.SetPosition(3.0);
    EXPECT_EQ(task.GetUrgency(0), 1.0f);
    task.Update();
    task.Run();
    EXPECT_EQ(strip->GetRenders(), 1);
    EXPECT_EQ(buffer->GetStats().fullRenders, 1);
    // Nothing changed: nothing rendered and nothing handed to the window.
    canvas.Flush();
    const uint64_t presents = canvas.GetPresentCount();
    for (int tick = 0; tick < 3; ++tick) {
        task.Update();
        task.Run();
    }
    EXPECT_EQ(strip->GetRenders(), 1);
    EXPECT_EQ(buffer->GetStats().fullRenders, 1);
    canvas.Flush();
    EXPECT_EQ(canvas.GetPresentCount(), presents) << "a deck at rest redraws nothing";
    // The deck moved: the strip shows the new position, which it got from its reader through the task.
    deck.SetPosition(3.5);
    task.Update();
    task.Run();
    EXPECT_EQ(strip->GetRenders(), 2);
    EXPECT_DOUBLE_EQ(strip->GetPlayPosition(), 3.5 * 44100.0);
    // A full redraw of the task makes every child draw fully once.
    task.SetFullDraw(true);
    task.Run();
    EXPECT_EQ(buffer->GetStats().fullRenders, 2);
    EXPECT_EQ(strip->GetRenders(), 3);
    task.Run();
    EXPECT_EQ(buffer->GetStats().fullRenders, 2);
    EXPECT_EQ(strip->GetRenders(), 3);
    // An emptied deck's strip is drawn empty once, then left alone.
    strip->SetTrack(nullptr, nullptr);
    strip->SetSampleBuffer(nullptr);
    for (int tick = 0; tick < 3; ++tick) {
        task.Update();
        task.Run();
    }
    EXPECT_EQ(StripPixel(*strip, 240, 10), 0xFFFFFFu) << "the empty strip's marker";
    canvas.Flush();
    const uint64_t emptied = canvas.GetPresentCount();
    task.Update();
    task.Run();
    canvas.Flush();
    EXPECT_EQ(canvas.GetPresentCount(), emptied);
    // Hidden: nothing drawn.
    task.Hide();
    task.Run();
    EXPECT_EQ(strip->GetRenders(), 3);
    task.Detach(nullptr);
    EXPECT_EQ(task.GetUrgency(0), -10.0f);
    CGUIBuffer::SetSharedDivisor(nullptr, 2);
}

// The task draws its children itself on every tick: a dirty waveform in it does not make the window
// around it redraw (which would repaint every panel on every tick).
TEST_F(BeatStripTest, DirtyChildrenOfTheDrawTaskLeaveTheWindowClean)
{
    platform::PlatformCanvas canvas(480, 200);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIVerticalFlowContainer window;
    auto* task = new CGUIBufferDrawTask;
    auto* buffer = new CGUIBuffer;
    task->AddChild(buffer);
    window.AddChild(task);
    window.SetBounds(0, 0, 480, 200);
    window.Attach(nullptr);
    task->Run();
    window.Draw();
    EXPECT_FALSE(window.IsAnyChildDirty());
    buffer->SetDirty(true);
    task->Update();
    EXPECT_FALSE(window.IsAnyChildDirty());
    task->Run();
    EXPECT_FALSE(buffer->IsDirty()) << "the task drew it";
    window.Detach(nullptr);
}
