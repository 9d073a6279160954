#include "deck/sync_message_display.h"

#include "bus/app_utils.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "deck/sample_player.h"

namespace {
constexpr int kDecks = 4;
constexpr int kMessageMs = 3000;
}  // namespace

CSyncMessageDisplay::CSyncMessageDisplay()
{
    m_states[0].assign(kDecks, 0);
    m_states[1].assign(GetSamplePlayerPlayerManager() ? CSamplePlayerManager::kSlotCount : 0, 0);
    // One registration per player: each then hands over its current state at the next publication,
    // so the display knows where every player stands before the first change.
    for (int set = 0; set < 2; ++set)
        for (int player = 0; player < static_cast<int>(m_states[set].size()); ++player)
            RegisterFor(kDeckSyncState, player, set);
}

// The base view leaves every registration it made.
CSyncMessageDisplay::~CSyncMessageDisplay() = default;

int CSyncMessageDisplay::CountSyncing() const
{
    int count = 0;
    for (const std::vector<int>& states : m_states)
        for (int state : states)
            count += IsSyncing(state) ? 1 : 0;
    return count;
}

void CSyncMessageDisplay::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->event != kDeckSyncState || record->deckSet < 0 || record->deckSet > 1)
        return;
    std::vector<int>& states = m_states[record->deckSet];
    if (record->deck < 0 || record->deck >= static_cast<int>(states.size()))
        return;
    states[record->deck] = record->GetInt();
    int syncing = CountSyncing();
    if (!m_armed) {
        m_armed = syncing == 0;
        return;
    }
    if (syncing == 1) {
        m_armed = false;
        SetStatusBarText(u"Sync mode activated and tempo set. Press sync on other decks to match", false, 0,
                         kMessageMs);
    }
}
