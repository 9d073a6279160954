#pragma once
// CUserIOSamplePlayerControl: controllers and on-screen buttons route the four-slot sample player to
// its outputs, set its master gain, send a slot to the manager's output and eject a slot. The sample
// player manager owns exactly one (made with the manager's other controllers when it starts); it
// works on the sample player's deck set for every slot: a message's deck is the slot index and its
// property the index of a sample-player output.
//
// Thread: Handle runs on the sender's thread (main or MIDI), GetOutput on the main thread.

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"

class CSamplePlayerManager;

class CUserIOSamplePlayerControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    static constexpr int kOutputs = 6;
    static constexpr double kGainRangeDb = 24.0;

    explicit CUserIOSamplePlayerControl(CSamplePlayerManager* manager);
    ~CUserIOSamplePlayerControl() override;
    CUserIOSamplePlayerControl(const CUserIOSamplePlayerControl&) = delete;
    CUserIOSamplePlayerControl& operator=(const CUserIOSamplePlayerControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    // Returns: true when the event was consumed (every handled event, except the release of a button).
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

private:
    CSamplePlayerManager* m_manager;
};
