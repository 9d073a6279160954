/*
 * Checks the waveform colour table against worked values: how a row ramps and saturates, how a
 * brightness maps to a row, and what colour each of the three modes makes from them.
 */
#include "screens/deck/waveform_palette.h"

#include <gtest/gtest.h>

TEST(WaveformPalette, TableRowsFollowTheRamp)
{
    CWaveformPalette::Build();
    for (int i = 0; i < CWaveformPalette::kEntries; ++i)
        EXPECT_EQ(CWaveformPalette::Entry(0, i), 0);
    EXPECT_EQ(CWaveformPalette::Entry(128, 0), 50);
    EXPECT_EQ(CWaveformPalette::Entry(128, 1), 52);
    // 2 * 102 + 50 is 254; the next entry would be 256 and is held at 255.
    EXPECT_EQ(CWaveformPalette::Entry(128, 102), 254);
    EXPECT_EQ(CWaveformPalette::Entry(128, 103), 255);
    EXPECT_EQ(CWaveformPalette::Entry(511, 255), 255);
}

TEST(WaveformPalette, BrightnessRowsAndModes)
{
    CWaveformPalette::Build();
    EXPECT_EQ(CWaveformPalette::RowOf(0), 0);
    EXPECT_EQ(CWaveformPalette::RowOf(1), 1);
    // Brightness is divided by 16 and rounded up: 8160 gives exactly 510, 8161 already 511, the
    // last row, where larger values stay.
    EXPECT_EQ(CWaveformPalette::RowOf(8160), 510);
    EXPECT_EQ(CWaveformPalette::RowOf(8161), 511);
    EXPECT_EQ(CWaveformPalette::RowOf(0xFFFFFFFFu), 511);
    // Silence takes the empty colour in every mode.
    EXPECT_EQ(CWaveformPalette::LookUpColor(0, 0, 200, 200, 200, 0x123456), 0x123456u);
    EXPECT_EQ(CWaveformPalette::LookUpColor(1, 0, 200, 200, 200, 0x123456), 0x123456u);
    // Row 128: entry i is 2 i + 50.
    const uint32_t b = 128 * 16;
    // Mode 0 looks up each channel by itself: 10, 0 and 100 become 70, 50 and 250.
    EXPECT_EQ(CWaveformPalette::LookUpColor(0, b, 10, 0, 100, 1), uint32_t(70 << 16 | 50 << 8 | 250));
    EXPECT_EQ(CWaveformPalette::LookUpColor(1, b, 10, 0, 100, 1), 152u * 0x010101u);
    EXPECT_EQ(CWaveformPalette::LookUpColor(2, b, 10, 0, 100, 1), uint32_t(255 << 16 | 152 << 8 | 254));
}
