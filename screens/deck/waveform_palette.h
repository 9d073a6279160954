#pragma once
// CWaveformPalette: the brightness table shared by every scrolling waveform and the pixel colour of a
// density-view sample. The table has 512 rows of 256 entries: row j scales the ramp 2 i + 50 by
// (j / 128)^0.22, so row 0 is black, row 128 runs 50, 52, ... and every entry is clamped to 255.
// Thread: Build on the main thread before the first draw; LookUpColor from the main thread.

#include <cstdint>

class CWaveformPalette {
public:
    static constexpr int kRows = 512;
    static constexpr int kEntries = 256;

    // Colour modes of a display.
    enum Mode { kThreeBand = 0, kGrey = 1, kAlternative = 2 };

    // Fills the table (once; later calls find it built).
    static void Build();
    static uint8_t Entry(int row, int entry) { return s_table[row][entry]; }
    // The row of a brightness: min(511, (brightness + 15) / 16).
    static int RowOf(uint32_t brightness) { return brightness >= 8161u ? kRows - 1 : int((brightness + 15) / 16); }
    // 0xRRGGBB of a pixel: three-band mode takes red, green and blue from the low, mid and high
    // intensities; grey uses entry 51 for all three; the alternative palette entries 255, 51 and 102.
    // A result of 0 (silence) becomes `empty`.
    static uint32_t LookUpColor(int mode, uint32_t brightness, int low, int mid, int high, uint32_t empty)
    {
        const uint8_t* row = s_table[RowOf(brightness)];
        uint32_t colour;
        switch (mode) {
        case kGrey:
            colour = uint32_t(row[51]) * 0x010101u;
            break;
        case kAlternative:
            colour = uint32_t(row[255]) << 16 | uint32_t(row[51]) << 8 | row[102];
            break;
        default:
            colour = uint32_t(row[low]) << 16 | uint32_t(row[mid]) << 8 | row[high];
            break;
        }
        return colour ? colour : empty;
    }

private:
    static uint8_t s_table[kRows][kEntries];
    static bool s_built;
};
