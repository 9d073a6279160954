#pragma once
// The alphabet jump of a controller's touch strip: with Shift held, sliding along the strip jumps
// through the library list (the strip position becomes a fraction of the list, sent as kAlphabetJump);
// touching the very ends of the strip rotates the sort column instead (kPioneerSortRotateFwd at the top,
// kPioneerSortRotateRev at the bottom). It also lights the controller's jump and rotate indicators.
// The playback controls own one (through their hooks), feed it the strip position and call StripMoved.
// Thread: the thread that delivers user-input events; the shift mask is shared by every manager.

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "deck/virtual_player_manager.h"

#include <cstdint>

class CAlphabetJumpManager : public CUserOutputController, public CUserIOMessageReceiver {
public:
    // The strip range that jumps; outside it the strip's ends rotate the sort column.
    static constexpr float kRangeStart = 0.005f;
    static constexpr float kRangeEnd = 0.99f;
    // Rotations closer together than this send only the first; an indicator stays lit this long.
    static constexpr uint32_t kRotateRepeatMs = 201;
    static constexpr uint32_t kIndicatorMs = 1001;

    CAlphabetJumpManager(int deckSet, CVirtualPlayerManager* provider);
    ~CAlphabetJumpManager() override;
    CAlphabetJumpManager(const CAlphabetJumpManager&) = delete;
    CAlphabetJumpManager& operator=(const CAlphabetJumpManager&) = delete;

    void SetPosition(float position) { m_position = position; }
    float GetPosition() const { return m_position; }
    // Whether Shift counts as held for the strip (see the rule in the source).
    bool IsShiftActive();
    // A touched strip moved while the library is shown and Shift is active: sends the jump, or the
    // rotation when the touch began outside the range. Returns: the send's result; false when nothing
    // was sent.
    bool StripMoved(int deck, int deckSet);

    // Never consumes the event.
    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // Clears the process-wide shift mask (tests and a controller reset).
    static void ResetShiftMask();

private:
    bool Rotate(int event, int deck, int deckSet);

    float m_position = 0.0f;
    bool m_shiftState = false;
    bool m_touched[2] = {false, false};
    int m_lastOutputEvent;
    uint32_t m_lastJumpTime = 0;
    uint32_t m_lastActivityTime = 0;
    int m_lastEvent;
    bool m_shiftSeen = false;
    bool m_touchChanged = false;
    bool m_startedOutside = false;
};
