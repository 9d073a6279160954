#pragma once
// CGUILevelMeter: an audio level as a column (or row) of LED segments or as a plain bar, from the
// peak meters of audio-graph components (the master meter), the bound deck's decoder, or values a
// panel pushes in (recording, sample players). As a controller-output control it gives the LED values
// of a controller's level meter.
// Thread: main thread only (the peaks it reads are atomics the audio thread writes).

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"
#include "gui/midi_out_capable_control.h"
#include "gui/offscreen_bitmap.h"

#include <memory>

class CAudioProcessingComponent;

// The lit segments of a meter of `segments` for a level in dB shown from -floor to +top.
int LevelMeterLitSegments(double levelDB, int segments, double top, double floor);

class CGUILevelMeter : public CGUITaskElement,
                       public CDeckComponent,
                       public CMessageReceiver,
                       public CMIDIOutCapableControl {
public:
    static constexpr int kSegmentPitch = 8;
    static constexpr float kNoPeak = -10000.0f;

    CGUILevelMeter();
    CGUILevelMeter(int count, const char16_t* const* names, const char16_t* const* values);
    // The recording panel's form: vertical strips on `background`.
    explicit CGUILevelMeter(uint32_t background);
    ~CGUILevelMeter() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void SetDirty(bool dirty) override { CGUITaskElement::SetDirty(dirty); }
    void Update() override;
    void Attach(CGUILayoutContainer* parent) override;
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    float GetUrgency(uint32_t now) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    void RefreshOutput() { SetOutputState(kMIDIOutMultiValue); }
    // Bound to a controller's output, the meter shows its bars there as an LED bar from then on.
    void OnOutputMapped(bool mapped) override
    {
        if (mapped)
            RefreshOutput();
    }
    // The value of controller LED `index` of `count` (see the class comment).
    uint8_t GetOutputValue(int index, int count) override { return GetLEDValue(index, count); }
    uint8_t GetLEDValue(int index, int count);

    void SetMeterComponent(CAudioProcessingComponent* component);
    void SetChannelComponent(CAudioProcessingComponent* component, bool right);
    void SetRecordingManager(void* recorder);
    void SetScaleTop(double dB);
    void SetScaleFloor(double dB);
    void SetStereo(bool on);
    void SetLevel(double value);
    void SetLeftLevel(double fraction);
    void SetRightLevel(double fraction);
    void SetClip(bool on);

    int GetSegments() const { return m_segments; }
    int GetLeftLit() const { return m_leftLit; }
    int GetRightLit() const { return m_rightLit; }
    // Test and panel access to the reading step.
    void SetLEDCount(int count) { m_ledCount = count; }

private:
    void Init();
    void RebuildStrips();
    void ResetLast() { m_lastLeft = m_lastRight = -1; }
    void DrawBar(int lit, bool secondColumn);

    bool m_drawBars = false, m_stereo = false, m_horizontal = false;
    uint32_t m_backgroundColour = 0;
    int m_backgroundIndex = -1;
    int m_ledCount = 8;
    int m_segments = 0;
    int m_leftLit = 0, m_rightLit = 0;
    int m_lastLeft = 1, m_lastRight = 1;
    CAudioProcessingComponent* m_stereoSource = nullptr;
    CAudioProcessingComponent* m_leftSource = nullptr;
    CAudioProcessingComponent* m_rightSource = nullptr;
    void* m_recorder = nullptr;
    double m_level = 0.0, m_leftLevel = 0.0, m_rightLevel = 0.0;
    bool m_clip = false;
    double m_top = 0.0, m_floor = 30.0;
    std::unique_ptr<COffscreenBitmap> m_off, m_on;
};
