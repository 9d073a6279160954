#include "controls/controls_factory.h"

#include <memory>

#include "controls/deck_view_control.h"
#include "controls/pitch_control.h"
#include "controls/playback_controls.h"
#include "controls/sample_player_control.h"
#include "bus/userio_manager.h"
#include "controls/slicer_control.h"
#include "controls/sync_control.h"
#include "controls/twitch_control.h"
#include "controls/supported_controllers.h"
#include "deck/sample_player.h"

namespace {

// The decks of the connected controller, 0 without one.
int ConnectedDeckCount()
{
    const SupportedControllerInfo* row = GetConnectedControllerInfo();
    return row != nullptr ? row->deckCount : 0;
}

// The controllers of one deck (or sample-player slot), destroyed with it: the pitch control, and for
// a deck its slicer, sync and Twitch performance controls.
class CDeckControllerSet : public CDeckControllers {
public:
    CDeckControllerSet(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
        : m_pitch(std::make_unique<CUserIOPitchControl>(deckSet, deckIndex, provider))
    {
        if (deckSet == kDefaultDecks) {
            m_slicer = std::make_unique<CUserIOSlicerControl>(deckSet, deckIndex, provider);
            m_sync = std::make_unique<CUserIOSyncControl>(deckSet, deckIndex, provider, &ConnectedDeckCount);
            m_twitch = std::make_unique<CUserIOTwitchControl>(deckSet, deckIndex, provider);
        }
    }

private:
    std::unique_ptr<CUserIOPitchControl> m_pitch;
    std::unique_ptr<CUserIOSlicerControl> m_slicer;
    std::unique_ptr<CUserIOSyncControl> m_sync;
    std::unique_ptr<CUserIOTwitchControl> m_twitch;
};

// The controllers that serve every deck of the manager's set: playback, and the deck view.
class CManagerControllerSet : public CDeckControllers {
public:
    CManagerControllerSet(int deckSet, CVirtualPlayerManager* provider)
        : m_playback(std::make_unique<CUserIOPlaybackControls>(deckSet, provider)),
          m_deckView(std::make_unique<CDeckViewControl>(deckSet, provider, &ConnectedDeckCount))
    {
    }

private:
    std::unique_ptr<CUserIOPlaybackControls> m_playback;
    std::unique_ptr<CDeckViewControl> m_deckView;
};

// The sample player manager's own controller: output routing, master gain and ejecting slots.
class CSamplePlayerControllerSet : public CDeckControllers {
public:
    explicit CSamplePlayerControllerSet(CSamplePlayerManager* manager)
        : m_samplePlayer(std::make_unique<CUserIOSamplePlayerControl>(manager))
    {
    }

private:
    std::unique_ptr<CUserIOSamplePlayerControl> m_samplePlayer;
};

}  // namespace

CDeckControllers* CControlsFactory::CreateDeckControllers(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
{
    return new CDeckControllerSet(deckSet, deckIndex, provider);
}

CDeckControllers* CControlsFactory::CreateManagerControllers(int deckSet, CVirtualPlayerManager* provider)
{
    if (deckSet == kSamplePlayerDecks) {
        auto* manager = dynamic_cast<CSamplePlayerManager*>(provider);
        return manager != nullptr ? new CSamplePlayerControllerSet(manager) : nullptr;
    }
    return new CManagerControllerSet(deckSet, provider);
}
