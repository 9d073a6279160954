// The tempo correlation display: the autocorrelation of an onset train peaks at its period, silence
// gives nothing (and no division by zero), the two curves drawn from the top and the bottom, and a
// redraw only when what the curves are made of changed.

#include "deck_screens_test_support.h"
#include "screens/deck/gui_tempo_display.h"
#include "synthetic_deck.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The search starts at lag 8 because an autocorrelation is highest near lag 0, where the signal
// meets itself. Subtracting begin() rather than begin() + 8 gives a true lag, and on a tie
// max_element returns the first maximum, so the period wins over an equal multiple of it.
int PeakLag(const std::vector<float>& lags)
{
    return int(std::max_element(lags.begin() + 8, lags.end()) - lags.begin());
}

TEST(TempoCorrelationTest, A120BpmOnsetTrainPeaksAtHalfASecond)
{
    // 100 sub-blocks a second: a beat every 50 sub-blocks at 120 BPM, every 40 at 150 BPM.
    for (int period : {50, 40, 37}) {
        std::vector<float> onsets(kTempoWindow, 0.0f);
        // The train starts at sub-block 3 instead of 0, so the peak has to come from the spacing
        // of the onsets and not from their place in the window.
        for (int i = 3; i < kTempoWindow; i += period)
            onsets[size_t(i)] = 1.0f;
        std::vector<float> lags(kTempoLags);
        ASSERT_TRUE(TempoAutocorrelation(onsets.data(), lags.data()));
        EXPECT_EQ(PeakLag(lags), period);
        EXPECT_FLOAT_EQ(lags[size_t(period)], 1.0f);
        // The second beat is a peak too, between the beats there is less.
        EXPECT_GT(lags[size_t(2 * period)], lags[size_t(period + period / 2)]);
    }
    // The lags start at 7 so that the zeros checked below can only have been written by the call,
    // even though it returns false.
    std::vector<float> silence(kTempoWindow, 0.0f), lags(kTempoLags, 7.0f);
    EXPECT_FALSE(TempoAutocorrelation(silence.data(), lags.data()));
    for (float v : lags)
        EXPECT_EQ(v, 0.0f);
}

class TempoDisplayTest : public GuiTest {};

TEST_F(TempoDisplayTest, CurvesHangFromTheTopAndRiseFromTheBottom)
{
    platform::PlatformCanvas canvas(260, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    FillRectWithColour(CBigRect(0, 0, 260, 60), 0x181A1E);
    CGUITempoDisplay display;
    display.SetBounds(2, 2, 256, 56);
    std::vector<float> onsets(kTempoWindow, 0.0f), deck1(kTempoLags), deck2(kTempoLags);
    // The two periods, 50 and 52 sub-blocks, are close but fall in different columns, so each
    // deck's peak can be checked at its own pixel.
    for (int i = 0; i < kTempoWindow; i += 50)
        onsets[size_t(i)] = 1.0f;
    TempoAutocorrelation(onsets.data(), deck1.data());
    // The buffer is shared by both trains; without clearing it, the onsets 50 apart would still be
    // there and mix into deck 2's curve.
    std::fill(onsets.begin(), onsets.end(), 0.0f);
    for (int i = 0; i < kTempoWindow; i += 52)
        onsets[size_t(i)] = 1.0f;
    TempoAutocorrelation(onsets.data(), deck2.data());
    BeginWindowDrawing();
    FillRectWithColour(display.GetBounds(), 0x22252B);
    // The last argument picks the edge: false hangs the curve from the top, true raises it from
    // the bottom.
    display.PaintCurve(deck1.data(), 0.6 * 2.0, CGUITempoDisplay::kDeck1Colour, false);
    display.PaintCurve(deck2.data(), 0.6 * 2.0, CGUITempoDisplay::kDeck2Colour, true);
    EndWindowDrawing();
    // Deck 1's peak at lag 50 is at column 41 (1.2 lags a column), drawn from the top row.
    EXPECT_EQ(canvas.GetPixel(2 + 41, 2) & 0xFFFFFF, CGUITempoDisplay::kDeck1Colour);
    // Lag 52 at 1.2 lags a column is 43.3, so column 43; the display covers rows 2 to 57, so 57 is
    // its bottom row.
    EXPECT_EQ(canvas.GetPixel(2 + 43, 57) & 0xFFFFFF, CGUITempoDisplay::kDeck2Colour);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "tempo_display.png", &actual), 20) << actual;
    // The platform layer was given a pointer to the local canvas, so it is shut down before the
    // canvas goes out of scope.
    ShutdownPlatformLayer();
}

// Onsets on the beat whose strength grows along the song, so that every window is different.
SubBlockContent GrowingBeats(int64_t s)
{
    SubBlockContent c = BeatContent(s);
    // Both channels get the same strength, replacing the constant 0.3 of BeatContent: beat 10, at
    // sub-block 1200, gets 0.31. The off-beat onsets stay as they were.
    if (s % 120 == 0)
        c.onset[0] = c.onset[8] = 0.3f + 0.001f * float(s / 120);
    return c;
}

// Two synthetic decks stopped in the middle of 40-second songs; a deck can be emptied.
class TwoDeckManager : public CVirtualPlayerManager {
public:
    TwoDeckManager()
    {
        for (auto& deck : m_decks)
            deck = std::make_unique<SyntheticDeck>(40.0, GrowingBeats, 15.0);
    }
    // Null for an index out of range or an emptied deck. The decoder, cache and song getters all
    // go through here, so one flag hides the three together.
    SyntheticDeck* Deck(int index) const
    {
        return index >= 0 && index < 2 && !m_empty[index] ? m_decks[index].get() : nullptr;
    }
    // Only hides the deck from the getters; the SyntheticDeck itself stays alive, so pointers
    // taken from it earlier remain valid.
    void Empty(int index) { m_empty[index] = true; }
    CTurntableDecoder* GetDecoder(int index) override { return Deck(index) ? Deck(index)->decoder.get() : nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CScratchDynBuffer* GetDynBuffer(int index) override { return Deck(index) ? Deck(index)->cache.get() : nullptr; }
    CSongInfo* GetSongInfo(int index) override { return Deck(index) ? Deck(index)->song : nullptr; }

private:
    std::unique_ptr<SyntheticDeck> m_decks[2];
    bool m_empty[2] = {false, false};
};

// Runs one display against the two decks through the registered player manager. The manager is
// registered before the display is made, and TearDown destroys the display while the manager and
// platform layer are still in place.
class TempoDisplayTickTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        SetPlayerManagers(&manager, nullptr);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        display = std::make_unique<CGUITempoDisplay>();
        display->SetBounds(2, 2, 256, 56);
    }
    void TearDown() override
    {
        display.reset();
        ShutdownPlatformLayer();
        SetPlayerManagers(nullptr, nullptr);
        GuiTest::TearDown();
    }
    // One GUI tick: Update, then Draw when it asked for one. Returns: whether it drew.
    bool Tick()
    {
        display->Update();
        if (!display->IsDirty())
            return false;
        Draw(*display);
        return true;
    }
    static void Draw(CGUITempoDisplay& d)
    {
        BeginWindowDrawing();
        d.Draw();
        EndWindowDrawing();
    }
    std::vector<uint32_t> Picture() const
    {
        // Covers exactly the display's bounds, 256 by 56 pixels row by row, with the alpha byte
        // masked off so that only colour is compared.
        std::vector<uint32_t> pixels;
        for (int y = 2; y < 58; ++y)
            for (int x = 2; x < 258; ++x)
                pixels.push_back(canvas.GetPixel(x, y) & 0xFFFFFF);
        return pixels;
    }
    // What a display drawing the decks afresh shows.
    std::vector<uint32_t> FreshPicture()
    {
        // Draws over the same canvas as the display under test, so a caller must take its own
        // Picture first.
        CGUITempoDisplay fresh;
        fresh.SetBounds(2, 2, 256, 56);
        Draw(fresh);
        return Picture();
    }
    int Count(uint32_t colour) const
    {
        const std::vector<uint32_t> p = Picture();
        // Counts exact matches only; a pixel blended with the background is not counted.
        return int(std::count(p.begin(), p.end(), colour));
    }

    TwoDeckManager manager;
    platform::PlatformCanvas canvas{260, 60};
    std::unique_ptr<CGUITempoDisplay> display;
};

}  // namespace

TEST_F(TempoDisplayTickTest, StoppedDecksAreDrawnOnceAndAChangeIsDrawnAsAFreshDisplayWould)
{
    ASSERT_TRUE(Tick()) << "the first tick with songs draws their curves";
    EXPECT_GT(Count(CGUITempoDisplay::kDeck1Colour), 0);
    EXPECT_GT(Count(CGUITempoDisplay::kDeck2Colour), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Tick()) << "stopped decks: nothing to redraw on tick " << i;

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // Stays valid through all the changes, since the manager owns the deck and only deck 1 is
    // emptied.
    CScratchDynBuffer* cache2 = manager.Deck(1)->cache.get();
    // The changes add up: each is applied to the state the one before left. Emptying deck 1 comes
    // last so that the others run with both curves on screen.
    const Change changes[] = {
        {"deck 2's play position moved a block", [&] { cache2->SetPlayBlockForTest(cache2->GetPlayBlock() + 1); }},
        {"an onset under deck 2's window was rewritten in place",
         [&] {
             // Read after the first change, so this is the moved play block. The record remains
             // the same object, so the display must notice new contents and not just a different
             // record.
             const int32_t block = cache2->GetPlayBlock();
             CDynBufferBlock* record = cache2->GetRingRecord(block);
             cache2->GetWriteLock().Lock();
             record->BeginWrite();
             record->Onsets()[0].fluxLeft[0] += 2.0f;
             record->Publish(block);
             cache2->GetWriteLock().Unlock();
         }},
        {"a block under deck 2's window was swapped for a rewritten copy",
         [&] {
             // The block after the play block, so this change does not touch the record rewritten
             // above.
             const int32_t block = cache2->GetPlayBlock() + 1;
             cache2->GetWriteLock().Lock();
             CDynBufferBlock* copy = cache2->CheckOutBlock(block);
             ASSERT_NE(copy, nullptr);
             copy->Onsets()[1].fluxRight[2] += 1.5f;
             cache2->CommitBlock(block, copy);
             cache2->GetWriteLock().Unlock();
         }},
        {"deck 1 was emptied", [&] { manager.Empty(0); }},
    };
    for (const Change& change : changes) {
        change.apply();
        ASSERT_TRUE(Tick()) << change.what;
        // Copied before FreshPicture paints over the canvas.
        const std::vector<uint32_t> drawn = Picture();
        EXPECT_EQ(drawn, FreshPicture()) << change.what;
        // A second tick without a change must stay idle, which shows that the redraw took in the
        // whole change and the display does not keep repainting.
        EXPECT_FALSE(Tick()) << "after: " << change.what;
    }
    EXPECT_EQ(Count(CGUITempoDisplay::kDeck1Colour), 0) << "an empty deck leaves no curve behind";
    EXPECT_GT(Count(CGUITempoDisplay::kDeck2Colour), 0);
}
