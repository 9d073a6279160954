/*
 * Turns button presses for one deck into three switchable display options and reports their
 * current values as outputs, with the same object registered as both the receiver and the output
 * source of each event.
 */
#include "controls/info_display_control.h"

#include "bus/userio_manager.h"

namespace {

constexpr int kEvents[] = {kTimeDisplayFormat, kExpandDeckPanel, kExpandOfflineVideoPanel};

}  // namespace

CUserIOInfoDisplayController::CUserIOInfoDisplayController(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    m_receiverDeck = deckIndex;
    for (int event : kEvents) {
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
        RegisterUserOutputController(event, this, deckIndex, deckSet);
    }
}

CUserIOInfoDisplayController::~CUserIOInfoDisplayController()
{
    // Undoes the constructor's registrations in reverse, with the same deck and deck set, so no
    // later event or output request reaches a destroyed object.
    for (int event : kEvents) {
        UnregisterUserOutputController(event, this, m_receiverDeck, m_receiverDeckSet);
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    }
}

bool CUserIOInfoDisplayController::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr || !record->GetBool())
        return false;
    switch (event) {
    case kTimeDisplayFormat:
        // The remainder of a negative number is negative in C++, so the second step brings it back
        // to 0 or 1: -1 gives -1, then 1; 3 gives 1 directly.
        if (record->absolute)
            m_timeFormat.store(((record->GetInt() % 2) + 2) % 2);
        else
            m_timeFormat.store((m_timeFormat.load() + 1) % 2);
        break;
    case kExpandDeckPanel:
        m_deckPanel.store(!m_deckPanel.load());
        break;
    case kExpandOfflineVideoPanel:
        m_videoPanel.store(!m_videoPanel.load());
        break;
    default:
        break;
    }
    return false;
}

UserIO_MessageData* CUserIOInfoDisplayController::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    int value = 0;
    switch (outputId) {
    case kTimeDisplayFormat:
        value = m_timeFormat.load();
        break;
    case kExpandDeckPanel:
        value = m_deckPanel.load();
        break;
    case kExpandOfflineVideoPanel:
        value = m_videoPanel.load();
        break;
    default:
        // An id outside the three options yields null and leaves the working message untouched.
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
