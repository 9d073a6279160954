#pragma once
// CGUICPUMeter: the processor-load bar of the screen: the whole machine's load from /proc/stat, read
// about every 50 ms, averaged over the last 16 readings and smoothed (each run moves a tenth of the
// way to the mean); it draws only when the bar looks different, at most four times a second. Green up to 80 %, red above; a value above 90 % is held on the bar for 5 s.
// About once a second it has the mixer read what the render lost to busy locks (silent deck and
// sample-slot blocks, dry FX chunks; the mixer logs each growth to Audio.log), and its tool tip shows
// the totals.
// Thread: main thread only.

#include "gui/gui_task_element.h"

#include <cstdint>
#include <memory>
#include <string>

struct CPUTicks {
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

// The summed "cpu" line of /proc/stat. Returns: false when the text has none.
bool ParseCPUTicks(const std::string& procStat, CPUTicks* ticks);
// The load between two readings: (busy + system) / total; 0 when no tick passed.
float CPULoadBetween(const CPUTicks& before, const CPUTicks& after);

class CGUICPUMeter : public CGUITaskElement {
public:
    static constexpr float kRedZone = 0.8f, kPeakThreshold = 0.9f;
    static constexpr uint32_t kPeakHoldMs = 5000;
    // The shortest time between two pictures of the bar.
    static constexpr uint32_t kRedrawGapMs = 250;

    CGUICPUMeter();
    explicit CGUICPUMeter(int count, const char16_t* const* names, const char16_t* const* values);
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }

    // One run with a given reading (Run takes it from /proc/stat).
    void Step(float load);
    // Sets the shown level (0..1); a level above 90 % is held as the peak for 5 s. The next run moves
    // on from it. The bar is marked for drawing when its picture changes, at most every 250 ms.
    void SetValue(float level);
    float Measure();
    float GetValue() const { return m_value; }
    float GetPeak() const { return m_peak; }
    // Where the counters are read (tests).
    void SetStatPath(const std::string& path) { m_path = path; }
    // The summary of what the render lost to busy locks, shown as the last line of the tool tip.
    void ShowRenderMisses(const std::u16string& summary) { m_missSummary = summary; }
    // The help file's tool tip of the meter (when it has one) with the summary of the losses after it.
    CToolTipInfo* GetToolTip() override;

private:
    // What the bar shows, in whole pixels (bar end and peak mark).
    int Picture() const;
    std::string m_path = "/proc/stat";
    CPUTicks m_previous;
    bool m_first = true;
    float m_ring[16] = {};
    int m_index = 0;
    float m_value = 0.0f;
    float m_peak = 0.0f;
    uint32_t m_peakTime = 0;
    uint32_t m_lastMeasure = 0;
    int m_drawnPicture = -1;
    uint32_t m_lastDirty = 0;
    uint32_t m_lastMissUpdate = 0;
    std::u16string m_missSummary;
    // The tool tip last built, and what it was built from.
    std::unique_ptr<CToolTipInfo> m_missTip;
    const CToolTipInfo* m_missTipBase = nullptr;
    std::u16string m_missTipSummary;
};
