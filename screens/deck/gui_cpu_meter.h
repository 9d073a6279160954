#pragma once
// CGUICPUMeter: the processor-load bar of the screen, a tracker bar with a green zone and a red one
// from 80 %: the whole machine's load from /proc/stat, read about every 50 ms, averaged over the last 16
// readings and smoothed (each run moves a tenth of the way to the mean); a level of 90 % or more is held
// on the bar for 5 s. Unlike a plain tracker it is not redrawn on every frame: it draws only when the bar
// looks different, in the first frame of each quarter second of the clock. Flashing buttons change phase
// in those same frames, so on a still screen the meter never adds a frame close to theirs (which would
// look like a moving picture) and lets the GUI tick slow down.
// About once a second it has the mixer read what the render lost to busy locks (silent deck and
// sample-slot blocks, dry FX chunks; the mixer logs each growth to Audio.log), and its tool tip shows
// the totals.
// Thread: main thread only.

#include "gui/gui_progress_bar.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct CPUTicks {
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

// The summed "cpu" line of /proc/stat. Returns: false when the text has none.
bool ParseCPUTicks(std::string_view procStat, CPUTicks* ticks);
// The load between two readings: (busy + system) / total; 0 when no tick passed.
float CPULoadBetween(const CPUTicks& before, const CPUTicks& after);

class CGUICPUMeter : public CGUITracker {
public:
    static constexpr float kRedZone = 0.8f, kPeakThreshold = 0.9f;
    // The bar is drawn at most once per step of the clock of this length (a flash's half period).
    static constexpr uint32_t kRedrawGapMs = 250;

    CGUICPUMeter();
    explicit CGUICPUMeter(int count, const char16_t* const* names, const char16_t* const* values);
    void Run() override;
    float GetUrgency(uint32_t now) override;
    ~CGUICPUMeter() override;
    // The first frame of each step of the clock marks the bar for drawing when its picture changed.
    void Update() override;
    void Draw() override;

    // One run with a given reading (Run takes it from /proc/stat).
    void Step(float load);
    float Measure();
    // Where the counters are read (tests).
    void SetStatPath(const std::string& path) { m_path = path; }
    // The summary of what the render lost to busy locks, shown as the last line of the tool tip.
    void ShowRenderMisses(const std::u16string& summary) { m_missSummary = summary; }
    // The help file's tool tip of the meter (when it has one) with the summary of the losses after it.
    CToolTipInfo* GetToolTip() override;

private:
    // What the bar shows, in whole pixels.
    int Picture(uint32_t now) const;
    std::string m_path = "/proc/stat";
    // The counters' file, kept open between readings, and the path it was opened from.
    std::FILE* m_file = nullptr;
    std::string m_openPath;
    CPUTicks m_previous;
    bool m_first = true;
    float m_ring[16] = {};
    int m_index = 0;
    uint32_t m_lastMeasure = 0;
    int m_drawnPicture = -1;
    uint32_t m_lastStep = UINT32_MAX;
    uint32_t m_lastMissUpdate = 0;
    std::u16string m_missSummary;
    // The tool tip last built, and what it was built from.
    std::unique_ptr<CToolTipInfo> m_missTip;
    const CToolTipInfo* m_missTipBase = nullptr;
    std::u16string m_missTipSummary;
};
