/*
 * Turns touches and moves on a controller's strip into jump or rotate events and answers the
 * controller's indicator queries. Handle records touches per deck and collects Shift in a mask
 * shared by the whole process. The owner is expected to call SetPosition before StripMoved, which
 * reads the stored position and either sends a jump or goes through Rotate. Both leave the event
 * and its time behind, and GetOutput uses these to light an indicator for a while.
 */
#include "library/alphabet_jump_manager.h"

#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/clock.h"

#include <atomic>

namespace {

// Bit d is set while the shift of deck d is held; any release clears every bit.
std::atomic<uint32_t> g_shiftMask{0};

constexpr int kReceivedEvents[] = {kShift, kTouchSearchStrip};
constexpr int kOutputs[] = {kPioneerSortRotateFwd, kPioneerSortRotateRev, kAlphabetJump};

}  // namespace

// Both last events start as kNumUserIOMessages, which stands for no event, so the rotate
// indicators stay dark until something has been sent.
CAlphabetJumpManager::CAlphabetJumpManager(int deckSet, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CUserIOMessageReceiver(deckSet, provider),
      m_lastOutputEvent(kNumUserIOMessages), m_lastEvent(kNumUserIOMessages)
{
    for (int event : kReceivedEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, -1, deckSet);
}

CAlphabetJumpManager::~CAlphabetJumpManager()
{
    // The arguments have to match those of the registration; the deck sets come from the two base
    // classes because the constructor's parameter is gone by now.
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, -1, m_outputDeckSet);
    for (int event : kReceivedEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
}

void CAlphabetJumpManager::ResetShiftMask() { g_shiftMask.store(0, std::memory_order_relaxed); }

bool CAlphabetJumpManager::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    if (event == kTouchSearchStrip) {
        // Only the strips of the first two decks are tracked.
        if (record->deck != 0 && record->deck != 1)
            return false;
        bool touched = record->GetInt() != 0;
        m_touched[record->deck] = touched;
        if (!m_touched[0] && !m_touched[1])
            m_lastOutputEvent = kNumUserIOMessages;
        // A touch arms the flag and a release disarms it, so only the first move of a new touch
        // decides where that touch began.
        m_touchChanged = touched;
    } else if (event == kShift) {
        // Deck 33 shares bit 1 with deck 1 (33 % 32). The test for a negative deck keeps the shift
        // count valid; such a record clears the mask instead.
        if (record->GetInt() == 1 && record->deck >= 0)
            g_shiftMask.fetch_or(1u << (record->deck % 32), std::memory_order_relaxed);
        else
            g_shiftMask.store(0, std::memory_order_relaxed);
    }
    return false;
}

// While a strip is touched Shift is what the mask says. Otherwise the state stored at the last output
// read decides: after a release it stays off; while it is on, the first question latches whether a
// shift is down and answers yes, later ones follow the mask.
bool CAlphabetJumpManager::IsShiftActive()
{
    bool held = g_shiftMask.load(std::memory_order_relaxed) != 0;
    if (m_touched[0] || m_touched[1])
        return held;
    if (!m_shiftState)
        return false;
    if (m_shiftSeen)
        return held;
    m_shiftSeen = held;
    return true;
}

bool CAlphabetJumpManager::StripMoved(int deck, int deckSet)
{
    bool inside = m_position >= kRangeStart && m_position <= kRangeEnd;
    // A touch that lands inside and slides out to 0.995 sends nothing, while one that lands at
    // 0.995 rotates. The answer holds until the next touch.
    if (m_touchChanged) {
        m_startedOutside = !inside;
        m_touchChanged = false;
    }
    if (inside) {
        uint32_t now = GetMilliseconds();
        m_lastJumpTime = m_lastActivityTime = now;
        m_lastEvent = m_lastOutputEvent = kAlphabetJump;
        // Stretches the inner range to 0..1: position 0.4975 gives 0.4925 / 0.985 = 0.5, the
        // middle of the list.
        float fraction = (m_position - kRangeStart) / (kRangeEnd - kRangeStart);
        return SendUserIOFloat(kAlphabetJump, deck, fraction, deckSet, false);
    }
    if (m_startedOutside)
        return Rotate(m_position < kRangeStart ? kPioneerSortRotateRev : kPioneerSortRotateFwd, deck, deckSet);
    return false;
}

bool CAlphabetJumpManager::Rotate(int event, int deck, int deckSet)
{
    SendUserIOInt(kAlphabetJumpDeselect, deck, 1, deckSet, true);
    uint32_t now = GetMilliseconds();
    // Measured before the time is overwritten. A suppressed call renews the time too: calls at 0,
    // 100 and 250 ms give gaps of 100 and 150, so both later ones are held back. A recent jump
    // holds a rotation back in the same way.
    uint32_t elapsed = MillisecondsBetween(m_lastJumpTime, now);
    m_lastJumpTime = m_lastActivityTime = now;
    m_lastEvent = m_lastOutputEvent = event;
    SendUserIOInt(kTouchSearchStrip, deck, 1, kDefaultDecks, true);
    if (elapsed < kRotateRepeatMs)
        return true;
    return SendUserIOInt(event, deck, 1, kDefaultDecks, true);
}

UserIO_MessageData* CAlphabetJumpManager::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    uint32_t now = GetMilliseconds();
    m_lastActivityTime = now;
    // Stored for every query, even for an id that is answered with null below, because
    // IsShiftActive falls back on this state once no strip is touched.
    m_shiftState = IsShiftActive();
    int value;
    if (outputId == kAlphabetJump)
        value = IsShiftActive() ? 1 : 0;
    else if (outputId == kPioneerSortRotateFwd || outputId == kPioneerSortRotateRev)
        value = m_lastEvent == outputId && MillisecondsBetween(m_lastJumpTime, now) < kIndicatorMs ? 1 : 0;
    else
        return nullptr;
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
