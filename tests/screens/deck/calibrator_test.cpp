// The timecode calibration scope: its size from the layout, zoom, where samples are plotted, the fade
// and grid of a draw, and that nothing is painted until samples arrive; a picture of a traced circle.

#include "deck_screens_test_support.h"
#include "foundation/drawing.h"
#include "screens/deck/gui_calibrator.h"
#include "tests/deck/decoder_test_support.h"
#include "deck/turntable_decoder.h"

#include <cmath>
#include <vector>

namespace {

class CalibratorTest : public GuiTest {
protected:
    uint32_t ScopeAt(CGUICalibrator& scope, int x, int y)
    {
        return scope.GetScopePixels()[size_t(y) * size_t(scope.GetScopeRowPixels()) + size_t(x)] & 0xFFFFFF;
    }
};

TEST_F(CalibratorTest, SizeComesFromTheLayoutAndZoomIsEightLessTheShift)
{
    CGUICalibrator plain;
    EXPECT_EQ(plain.GetBounds().Width(), 100);
    EXPECT_EQ(plain.GetBounds().Height(), 100);
    std::unique_ptr<CGUICalibrator> sized(
        MakeWidget<CGUICalibrator>({{u"key", u"scopeA"}, {u"width", u"160"}, {u"height", u"120"}}));
    EXPECT_EQ(sized->GetBounds().Width(), 160);
    EXPECT_EQ(sized->GetBounds().Height(), 120);
    EXPECT_EQ(sized->GetKey(), u"scopeA");
    EXPECT_EQ(plain.GetZoom(), 0);
    plain.SetZoom(3);
    EXPECT_EQ(plain.GetZoom(), 3);
    // Held to the shifts a 16-bit sample can take.
    plain.SetZoom(12);
    EXPECT_EQ(plain.GetZoom(), CGUICalibrator::kMaxZoom);
    plain.SetZoom(-40);
    EXPECT_EQ(plain.GetZoom(), CGUICalibrator::kMinZoom);
}

TEST_F(CalibratorTest, SamplesArePlottedLeftAcrossRightUpAndFadeWithEachDraw)
{
    platform::PlatformCanvas canvas(100, 100);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUICalibrator scope;
    scope.SetZoom(3);  // samples shifted right by 5 bits
    EXPECT_FALSE(scope.HasNewSamples());
    scope.Update();
    EXPECT_FALSE(scope.IsDirty());
    EXPECT_EQ(scope.GetUrgency(5000), -10.0f) << "nothing to draw without samples";
    BeginWindowDrawing();
    scope.Draw();
    EndWindowDrawing();
    EXPECT_EQ(canvas.GetPixel(50, 50) & 0xFFFFFF, 0u) << "painted before any sample arrived";

    const int16_t samples[] = {320, -640, 32767, 32767, -1632, 1632};  // the last two lie outside
    scope.AddSamples(samples, 3);
    EXPECT_TRUE(scope.HasNewSamples());
    EXPECT_EQ(ScopeAt(scope, 60, 70), CGUICalibrator::kTrace);  // (50 + 320/32, 50 + 640/32)
    EXPECT_EQ(ScopeAt(scope, 0, 0), 0u);
    scope.Update();
    EXPECT_TRUE(scope.IsDirty());
    BeginWindowDrawing();
    scope.Draw();
    EndWindowDrawing();
    EXPECT_EQ(ScopeAt(scope, 60, 70), 0x00F000u) << "a sixteenth less green";
    EXPECT_EQ(ScopeAt(scope, 0, 64), CGUICalibrator::kGrid) << "the grid every 32 pixels";
    EXPECT_EQ(canvas.GetPixel(60, 70) & 0xFFFFFF, 0x00F000u);
    ShutdownPlatformLayer();
}

TEST_F(CalibratorTest, ACircleOfTimecodeTracesRoundTheCentre)
{
    platform::PlatformCanvas canvas(200, 200);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUICalibrator scope;
    scope.SetSize(200, 200);
    scope.SetZoom(1);  // shift 7: full scale reaches 256 pixels from the centre
    scope.SetThreshold(-48.03f);
    std::vector<int16_t> samples;
    for (int i = 0; i < 720; ++i) {
        const double phase = i * M_PI / 360.0;
        samples.push_back(int16_t(9000 * std::cos(phase)));
        samples.push_back(int16_t(9000 * std::sin(phase)));
    }
    scope.AddSamples(samples.data(), int(samples.size() / 2));
    BeginWindowDrawing();
    scope.Draw();
    EndWindowDrawing();
    // The trace passes through (100 + 70, 100) and never through the centre.
    EXPECT_GT((canvas.GetPixel(170, 100) >> 8) & 0xFF, 0xE0u);
    EXPECT_EQ(canvas.GetPixel(100, 100) & 0xFFFFFF, 0u);
    std::string actual;
    EXPECT_LE(CompareWithGolden(canvas, "calibrator.png", &actual), 20) << actual;
    ShutdownPlatformLayer();
}

// The lines of text: the threshold always; with a decoder its vinyl type, the time where the deck
// stands (only after it moved) and the platter speed in revolutions per minute.
TEST_F(CalibratorTest, TheTextLinesShowTypeTimeSpeedAndThreshold)
{
    CGUICalibrator scope;
    scope.SetThreshold(-48.03f);
    CGUICalibrator::Lines lines = scope.MakeLines();
    EXPECT_EQ(lines.threshold, u"-48.0 dB threshold");
    EXPECT_TRUE(lines.type.empty() && lines.time.empty() && lines.speed.empty()) << "no decoder, no deck lines";

    SineSource source;
    CTurntableDecoder decoder;
    decoder.SetSource(&source, 44100.0, 300.0, 120.0, 1.0f);
    decoder.SetPlaying(true, false);
    decoder.SetPlayPositionSeconds(75.5);
    decoder.SetVelocity(1.5);
    float out[64];
    for (int i = 0; i < 20; ++i)
        decoder.Render(out, 32);
    scope.SetDecoder(&decoder);
    lines = scope.MakeLines();
    EXPECT_EQ(lines.type, u"CV01A");
    EXPECT_EQ(lines.time.substr(0, 6), u"01:15.") << std::string(lines.time.begin(), lines.time.end());
    EXPECT_EQ(lines.speed, u"50.0") << "1.5 times 33 1/3";
    EXPECT_TRUE(scope.MakeLines().time.empty()) << "the time shows again once the deck moves";
    decoder.Render(out, 32);
    EXPECT_FALSE(scope.MakeLines().time.empty());
}

}  // namespace
