#pragma once
// CUserIOTwitchControl: one deck's performance layer on the Novation Twitch. Four mode buttons choose
// what the eight pads do (0 hot cues, 1 to 3 slicer plain/looped/following, 4 auto loops, 5 saved
// loops, 7 loop rolls); SWIPE and DROP choose what the touch strip does (0 slicer settings, 1 nudge,
// 2 scratch, 3 needle drop, 4 seek, 5 grid adjust, 6 loop range and length). It owns the deck's touch
// strip decoder and re-targets it whenever the strip function changes, and acts on the deck mostly by
// sending the user-input events that the deck's cue, loop and slicer controllers handle. It publishes
// the button lamps, the pad colours and the loop range shown on the controller.
//
// Thread: Handle runs on the thread that delivers user-input events; outputs, the deck's auto-loop
// length view and the application messages on the main thread. No locks of its own.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "controls/twitch_touch_strip.h"
#include "deck/deck_component.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CUserIOTwitchControl : public CUserOutputController,
                             public CDeckUserIOReceiver,
                             public CUserOutputMessageReceiver,
                             public CMessageReceiver {
public:
    enum StripFunction {
        kStripSlicer = 0,
        kStripNudgeFunction = 1,
        kStripScratchFunction = 2,
        kStripNeedleDrop = 3,
        kStripSeekFunction = 4,
        kStripGridAdjust = 5,
        kStripLoop = 6
    };

    CUserIOTwitchControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOTwitchControl() override;
    CUserIOTwitchControl(const CUserIOTwitchControl&) = delete;
    CUserIOTwitchControl& operator=(const CUserIOTwitchControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    bool IsFloatOutput(int outputId) override;
    // kAutoLoopLength of the deck, in beats.
    void OnOutput(UserIO_MessageData* record) override;
    // kConnectedMode: back to hot cues with the nudge strip.
    bool Receive(int message, intptr_t value, void* sender) override;

    // The roll range in mode 7, else the auto-loop range.
    int GetLoopRange() const;
    int GetPerformanceMode() const { return m_mode.load(); }
    int GetStripFunction() const { return m_strip.load(); }
    int GetAppliedStripFunction() const { return m_applied.load(); }
    int GetAutoLoopRange() const { return m_autoLoopRange.load(); }
    int GetLoopLengthExponent() const { return m_loopExponent.load(); }
    CUserIONovationTouchStrip& GetTouchStrip() { return *m_touchStrip; }

private:
    void ApplyStripFunction();
    void SaveModes();
    void SelectStripForMode(bool forced);
    void ToggleDrop();
    void ApplySlicer();
    void SetMode(int mode, bool forced);
    void ReleaseLoopIntoSlicer(CTurntableDecoder* decoder);
    void HandlePad(int pad, bool pressed);
    void SendInt(int event, int value, int property = 0);
    void ClearTouchStrip();
    bool IsTwitchMode() const;

    int m_deck;
    std::unique_ptr<CUserIONovationTouchStrip> m_touchStrip;
    std::atomic<int> m_mode{0};
    int m_padModes[8] = {};
    std::atomic<int> m_strip{kStripNudgeFunction};
    std::atomic<int> m_applied{kStripNudgeFunction};
    std::atomic<int> m_previousStrip{kStripNudgeFunction};
    std::atomic<int> m_lastLoopStep{0};
    std::atomic<int> m_loopExponent{-1};
    std::atomic<int> m_autoLoopRange{2};
    std::atomic<int> m_rollRange{-1};
    int m_rollPadRanges[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::mutex m_sliceLock;         // the held-slice list; never held while sending
    std::vector<int> m_heldSlices;  // newest first
    std::atomic<bool> m_gridAdjust{false};
    std::atomic<bool> m_dropHeld{false};
};
