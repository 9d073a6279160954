#pragma once
// CUserIONovationTouchStrip: one deck's touch strip on the Novation Twitch. The strip reports touch,
// an absolute needle-drop position in two 7-bit halves (0..511), a two-finger pinch, relative jog steps
// and a signed shuttle value in two halves; the decoder turns them into user-input events at
// configurable targets (touch, position with a scale, pinch with a scale, release) that the deck's other
// controllers act on, and computes the strip's LED bar. Its owner, the deck's Twitch performance
// control, re-targets it whenever the strip's function changes. The hardware mode decides which inputs
// count: 0 needle drop, 1 needle drop with a 250 ms hold delay, 16 jog, 32 and 34 shuttle (10-bit),
// 33 shuttle (9-bit).
//
// Thread: Handle runs on the thread that delivers the strip's events (the MIDI thread); the hold-delay
// task and the outputs run on the main thread. The fields both sides use are atomics.

#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "foundation/task.h"

#include <atomic>

class CUserIOTwitchControl;

class CUserIONovationTouchStrip : public CUserOutputController, public CDeckUserIOReceiver, public CTask {
public:
    static constexpr uint32_t kHoldDelayMs = 250;

    CUserIONovationTouchStrip(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIONovationTouchStrip() override;
    CUserIONovationTouchStrip(const CUserIONovationTouchStrip&) = delete;
    CUserIONovationTouchStrip& operator=(const CUserIONovationTouchStrip&) = delete;

    // ---- Configuration (the owner, main thread)
    void SetOwner(CUserIOTwitchControl* owner) { m_owner = owner; }
    // Sets the hardware mode and clears the touch and position targets (a finger on the strip lets
    // go of the old touch target first); mode 1 holds positions back after a touch and resends the
    // last one on release. The pinch and release targets stay.
    void SetStripMode(int mode);
    void SetTouchTarget(int event) { m_touchTarget.store(event); }
    void SetPositionTarget(int event, float scale);
    void SetPinchTarget(int event, float scale);
    void SetReleaseTarget(int event) { m_releaseTarget.store(event); }

    // Never consumes an event.
    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    bool IsFloatOutput(int outputId) override;

    // The hold-delay task: sends the held position once the delay passed, then on every pass until the
    // finger leaves.
    float GetPriority(uint32_t now) override;
    void Run() override;

    int GetStripMode() const { return m_mode.load(); }
    int GetTouchTarget() const { return m_touchTarget.load(); }
    int GetPositionTarget() const { return m_positionTarget.load(); }
    float GetPositionScale() const { return m_positionScale.load(); }
    int GetPinchTarget() const { return m_pinchTarget.load(); }
    float GetPinchScale() const { return m_pinchScale.load(); }
    int GetReleaseTarget() const { return m_releaseTarget.load(); }
    bool IsTouched() const { return m_touched.load(); }
    int GetLastPosition() const { return m_lastPosition.load(); }

    // The LED bar's value for the hardware mode and position target; false when the strip shows none.
    bool ComputeLED(int deck, float* value);

private:
    void SendFloat(int target, float value);
    void SendInt(int target, int value);
    // The needle-drop step: sends the position, or holds it back while the hold delay runs.
    void NeedleDrop(int position);

    int m_deck;
    CUserIOTwitchControl* m_owner = nullptr;
    std::atomic<int> m_mode{0};
    std::atomic<int> m_needleHigh{0};
    std::atomic<int> m_shuttleHigh{0};
    std::atomic<int> m_lastPosition{0};
    std::atomic<int> m_touchTarget{-1};
    std::atomic<int> m_positionTarget{-1};
    std::atomic<float> m_positionScale{0.0f};
    std::atomic<int> m_pinchTarget{-1};
    std::atomic<float> m_pinchScale{0.0f};
    std::atomic<int> m_releaseTarget{-1};
    std::atomic<bool> m_sendPositionOnRelease{false};
    std::atomic<bool> m_stopRequest{false};
    std::atomic<bool> m_touched{false};
    std::atomic<bool> m_pinched{false};
    std::atomic<bool> m_holdDelay{false};
    std::atomic<uint32_t> m_touchTime{0};
};
