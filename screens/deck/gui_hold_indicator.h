#pragma once
// CGUIHoldIndicator: a round lamp (with an optional message beside it) that lights when something
// went wrong in real time (an audio callback overran, a limiter clipped, a MIDI or USB dropout) and
// stays lit: red for the first second, amber for the next three, then it fades out during the fifth.
// A masked trigger (a dropout the user is not meant to see) only counts, except on the setup screen,
// where it lights green. The totals go to "DropoutCount.log" in the support folder when it is
// destroyed.
// Thread: Trigger and TriggerMasked from any thread (atomics, lock-free; a race may lose a count or a
// colour change, never more); the rest on the main thread.

#include "gui/gui_task_element.h"

#include <atomic>
#include <string>

class CGUIHoldIndicator : public CGUITaskElement {
public:
    static constexpr int kHoldCount = 5;
    static constexpr uint32_t kPeriodMs = 1000;
    static constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kAmber = 0xCC8800;
    // The log is started over once it is larger than this (it is appended to at every shut-down).
    static constexpr long kLogLimitBytes = 64 * 1024;

    CGUIHoldIndicator();
    CGUIHoldIndicator(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIHoldIndicator() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint*, uint32_t) override { return false; }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    float GetUrgency(uint32_t now) override;

    void Trigger();
    void TriggerMasked();

    int GetLitCount() const { return m_lit.load(std::memory_order_relaxed); }
    int GetUnmaskedCount() const { return m_unmasked.load(std::memory_order_relaxed); }
    int GetMaskedCount() const { return m_masked.load(std::memory_order_relaxed); }
    // The lamp colour of the last draw, and whether the lamp was painted.
    uint32_t GetLampColour() const { return m_lamp; }
    bool IsLampPainted() const { return m_painted; }

private:
    void Init();

    std::atomic<int> m_lit{0};
    int m_shown = 0;
    std::atomic<int> m_unmasked{0}, m_masked{0};
    std::atomic<bool> m_redPending{false}, m_greenPending{false};
    uint32_t m_periodStart = 0;
    uint32_t m_idle = 0, m_lamp = 0;
    bool m_painted = false;
    std::u16string m_message;
};
