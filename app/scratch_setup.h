#pragma once
// The application object's setup messages (scratch_setup.cpp): the setup screen's values and switches
// and the turntable-style deck controls (input modes, play direction, velocity and fine sliders, pitch,
// key shift, velocity ranges, braking, fader start, timecode calibration, vinyl scrolling, audio and
// library switches), and the polling tasks' passes.
// Thread: main.

#include "app/scratch_part.h"

#include <atomic>
#include <memory>

class CScratchSetup : public CScratchPart {
public:
    // The owner's fine-slider switch and last fine values, and the link's pending event and its task.
    CScratchSetup(CScratch& app, bool& useFineSlider, float (&lastFine)[2], std::atomic<int>& pendingHardwareEvent,
                  std::unique_ptr<CPollingTask>& hardwareTask);

    // Answers whether it knew the message and leaves the handler's result in *result.
    bool ReceiveSetupMessage(int message, intptr_t value, void* sender, bool* result);
    bool IsSortCuesChronological() const { return m_sortCues; }

private:
    // One handler per section, each answering like ReceiveSetupMessage.
    bool ReceiveInputModeMessage(int message, intptr_t value, void* sender,
                                 bool* result);  // input modes and play direction
    bool ReceiveVelocityMessage(int message, intptr_t value, void* sender,
                                bool* result);  // velocity, fine slider and pitch
    bool ReceiveTimecodeMessage(int message, intptr_t value, void* sender,
                                bool* result);  // timecode input calibration and vinyl settings
    bool ReceiveSetupScreenMessage(int message, intptr_t value, void* sender,
                                   bool* result);  // setup screen values and switches
    void ReverseInputControls();
    // The output buffer's value beside its slider: the frames the slider stands at.
    void ShowBufferFrames();
    void OnPollingTask(CPollingTask* task);
    void OnVelocitySlider(int deck);
    void OnFineSlider(int deck);
    void OnRangeButton(int message, int deck);

    bool& m_useFineSlider;
    float (&m_lastFine)[2];
    std::atomic<int>& m_pendingHardwareEvent;
    std::unique_ptr<CPollingTask>& m_hardwareTask;
    bool m_sortCues = false;
};
