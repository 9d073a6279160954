#pragma once
// CGUIProgressBar: a horizontal bar filled from the left in proportion to a fraction. Background work
// sets its value from its own threads (track analysis, scans, imports, the exit wait) while the main
// thread draws it; in task mode only a change of the filled length in pixels marks it dirty, so
// fine-grained progress causes at most one redraw per pixel. CGUIProgressBarWithText draws a line of
// text over the bar, which any thread may also change; as the window's "Task Status Bar" it shows the
// status notices and the progress of background work (track analysis, tag reading) that reports to
// it as a task progress bar and text.
// CGUITracker: a horizontal bar meter of up to four coloured zones with a five-second peak hold.
// Thread: main thread, except SetProgress and SetMessage (any thread).

#include "bus/message_dispatcher.h"
#include "foundation/task.h"
#include "gui/gui_task_element.h"

#include <mutex>
#include <string>

class CGUIProgressBar : public CGUITaskElement, public CMessageReceiver, public CTaskProgressBar {
public:
    CGUIProgressBar();
    CGUIProgressBar(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIProgressBar() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    void Draw() override;
    // Clearing the mark keeps it while a worker's change arrived after the last drawing began, so
    // that the change is drawn next time.
    void SetDirty(bool dirty) override;
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override { return GetMinWidth(); }
    int32_t GetLayoutHeight() override { return GetMinHeight(); }
    virtual int32_t GetMinWidth() { return m_minimumWidth; }
    virtual int32_t GetMinHeight() { return m_minimumHeight; }
    virtual void SetBackgroundColor(uint32_t rgb) { m_backgroundColour = rgb; }
    virtual void SetBarColor(uint32_t rgb) { m_barColour = rgb; }
    virtual void SetBarColorIndex(int index);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // Any thread. Values below 0 become 0 and above 100 become 100 (drawing shows at most a full bar).
    void SetProgress(float fraction);
    float GetProgress();
    // A background task's progress from 0 to 1 (any thread).
    void SetProgressFraction(float fraction) override { SetProgress(fraction); }
    void SetTaskMode(bool taskMode) { m_taskMode = taskMode; }
    // The bar drawn into `rect` moved by (dx, dy), without the lock (the caller holds it or owns the bar).
    void DrawInRect(int dx, int dy, const CBigRect& rect);
    uint32_t GetBarColor() const { return m_barColour; }
    uint32_t GetBackgroundColor() const { return m_backgroundColour; }

protected:
    // Any thread: notes a change for the drawing and marks the bar dirty. Pre: m_lock is held.
    void NoteChangeLocked();

    float m_progress = 0.0f;
    int m_drawnLength = 0;
    bool m_taskMode = false;
    int m_minimumWidth = 32;
    int m_minimumHeight = 16;
    std::mutex m_lock;
    // A value or text changed since the last drawing began (guarded by m_lock).
    bool m_changedSinceDraw = false;
    uint32_t m_barColour = 0x666666;
    uint32_t m_backgroundColour = 0;
    int m_backgroundIndex;
    int m_barIndex;
};

class CGUIProgressBarWithText : public CGUIProgressBar, public CTaskProgressText {
public:
    CGUIProgressBarWithText();
    CGUIProgressBarWithText(int count, const char16_t* const* names, const char16_t* const* values);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Draw() override;
    // A press is handled when the bar has an event, so that the event is sent.
    bool MouseDown(const GUIPoint*, uint32_t) override { return m_event != kUnknown; }
    // Any thread: replaces the text and marks the bar dirty when it changed.
    void SetMessage(const char16_t* text);
    bool SetShownText(const char16_t* text) override
    {
        SetMessage(text);
        return true;
    }
    std::u16string GetMessage();
    // A background task's state line (any thread). While a notice shows it waits behind it.
    void SetProgressText(const char16_t* text) override;
    // The status line's notice (any thread): shown over the task's state line; null ends it and the
    // state line shows again.
    void ShowNotice(const char16_t* text);
    // Main thread: the text's colour (a change marks the bar dirty).
    void SetTextColor(uint32_t rgb);
    uint32_t GetTextColor() const { return m_textColour; }

private:
    std::mutex m_textLock;
    std::u16string m_text;
    std::mutex m_noticeLock;  // taken before m_textLock, which is taken before m_lock
    std::u16string m_progressText;
    bool m_noticeShown = false;
    uint32_t m_textColour = 0xFFFFFF;
    int m_textColourIndex;
    int m_alignment = 12;
    int m_inset = 2;
};

class CGUITracker : public CGUITaskElement {
public:
    CGUITracker();
    CGUITracker(int count, const char16_t* const* names, const char16_t* const* values);

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    void Update() override { SetDirty(true); }

    // Indexes outside 0..3 are ignored.
    void SetZone(int index, uint32_t rgb, float threshold, bool partial);
    void SetZoneCount(int count) { m_zoneCount = std::min(std::max(count, 0), 4); }
    void SetValue(float level);
    void SetPeakHold(bool hold) { m_peakHold = hold; }
    void SetPeakThreshold(float threshold) { m_peakThreshold = threshold; }
    float GetPeak() const { return m_peak; }
    float GetValue() const { return m_value; }
    // The level the bar shows at `now`: the held peak while it lasts, else the value.
    float GetShownLevel(uint32_t now) const;

private:
    float m_value = 0.0f;
    float m_peak = -1.0f;
    bool m_peakHold = true;
    uint32_t m_zoneColour[4] = {};
    float m_zoneThreshold[4] = {};
    bool m_zonePartial[4] = {true, true, true, true};
    int m_zoneCount = 1;
    uint32_t m_peakTime = 0;
    float m_peakThreshold = 1.0f;
};
