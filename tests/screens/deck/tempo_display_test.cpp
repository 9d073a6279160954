// The tempo correlation display: the autocorrelation of an onset train peaks at its period, silence
// gives nothing (and no division by zero), and the two curves drawn from the top and the bottom.

#include "deck_screens_test_support.h"
#include "screens/deck/gui_tempo_display.h"

#include <algorithm>
#include <vector>

namespace {

int PeakLag(const std::vector<float>& lags)
{
    return int(std::max_element(lags.begin() + 8, lags.end()) - lags.begin());
}

TEST(TempoCorrelationTest, A120BpmOnsetTrainPeaksAtHalfASecond)
{
    // 100 sub-blocks a second: a beat every 50 sub-blocks at 120 BPM, every 40 at 150 BPM.
    for (int period : {50, 40, 37}) {
        std::vector<float> onsets(kTempoWindow, 0.0f);
        for (int i = 3; i < kTempoWindow; i += period)
            onsets[size_t(i)] = 1.0f;
        std::vector<float> lags(kTempoLags);
        ASSERT_TRUE(TempoAutocorrelation(onsets.data(), lags.data()));
        EXPECT_EQ(PeakLag(lags), period);
        EXPECT_FLOAT_EQ(lags[size_t(period)], 1.0f);
        // The second beat is a peak too, between the beats there is less.
        EXPECT_GT(lags[size_t(2 * period)], lags[size_t(period + period / 2)]);
    }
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
    for (int i = 0; i < kTempoWindow; i += 50)
        onsets[size_t(i)] = 1.0f;
    TempoAutocorrelation(onsets.data(), deck1.data());
    std::fill(onsets.begin(), onsets.end(), 0.0f);
    for (int i = 0; i < kTempoWindow; i += 52)
        onsets[size_t(i)] = 1.0f;
    TempoAutocorrelation(onsets.data(), deck2.data());
    BeginWindowDrawing();
    FillRectWithColour(display.GetBounds(), 0x22252B);
    display.PaintCurve(deck1.data(), 0.6 * 2.0, CGUITempoDisplay::kDeck1Colour, false);
    display.PaintCurve(deck2.data(), 0.6 * 2.0, CGUITempoDisplay::kDeck2Colour, true);
    EndWindowDrawing();
    // Deck 1's peak at lag 50 is at column 41 (1.2 lags a column), drawn from the top row.
    EXPECT_EQ(canvas.GetPixel(2 + 41, 2) & 0xFFFFFF, CGUITempoDisplay::kDeck1Colour);
    EXPECT_EQ(canvas.GetPixel(2 + 43, 57) & 0xFFFFFF, CGUITempoDisplay::kDeck2Colour);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "tempo_display.png", &actual), 20) << actual;
    ShutdownPlatformLayer();
}

}  // namespace
