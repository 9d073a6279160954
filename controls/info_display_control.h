#pragma once
// CUserIOInfoDisplayController: three display options of one deck that buttons switch and the deck
// screens draw: elapsed or remaining time, the deck panel expanded, the offline video panel
// expanded. Nothing is stored in the preferences.
//
// Thread: Handle on the sender's thread, GetOutput on the main thread; the options are atomics.

#include <atomic>

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CUserIOInfoDisplayController : public CUserOutputController, public CDeckUserIOReceiver {
public:
    CUserIOInfoDisplayController(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOInfoDisplayController() override;
    CUserIOInfoDisplayController(const CUserIOInfoDisplayController&) = delete;
    CUserIOInfoDisplayController& operator=(const CUserIOInfoDisplayController&) = delete;

    // Never consumes an event; releases change nothing.
    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // 0 elapsed, 1 remaining.
    int GetTimeFormat() const { return m_timeFormat.load(); }
    bool IsDeckPanelExpanded() const { return m_deckPanel.load(); }
    bool IsVideoPanelExpanded() const { return m_videoPanel.load(); }

private:
    std::atomic<int> m_timeFormat{0};
    std::atomic<bool> m_deckPanel{false};
    std::atomic<bool> m_videoPanel{false};
};
