/*
 * Builds the sets of user-input controls that belong to a deck, a sample slot or a player manager.
 * The deck set number decides which set class is made and which of its controls exist; a control
 * that does not apply stays a null pointer. Each set owns its controls through unique_ptr, so
 * deleting the returned CDeckControllers object removes them together. The controls that depend on
 * the connected hardware receive the function ConnectedDeckCount instead of a fixed number.
 * GetPitchControl goes the other way and finds the pitch control inside a finished set.
 */
#include "controls/controls_factory.h"

#include <memory>

#include "controls/cue_point_control.h"
#include "controls/deck_view_control.h"
#include "controls/grid_edit_control.h"
#include "controls/info_display_control.h"
#include "controls/library_control.h"
#include "controls/looping_controller.h"
#include "controls/platter_controller.h"
#include "controls/tap_tempo_user_control.h"
#include "controls/pitch_control.h"
#include "controls/playback_controls.h"
#include "controls/sample_player_control.h"
#include "bus/userio_manager.h"
#include "controls/slicer_control.h"
#include "controls/song_load_controller.h"
#include "controls/sync_all_control.h"
#include "controls/sync_control.h"
#include "controls/twitch_control.h"
#include "controls/supported_controllers.h"
#include "deck/sample_player.h"

namespace {

// The decks of the connected controller, 0 without one.
int ConnectedDeckCount()
{
    // The lookup runs on each call, so the controls holding this function do not keep a count from
    // the time they were built.
    const SupportedControllerInfo* row = GetConnectedControllerInfo();
    return row != nullptr ? row->deckCount : 0;
}

// The controllers of one deck (or sample-player slot), destroyed with it: the pitch control, and for
// a deck its cue pads, looping, platter, sync, tap tempo, grid edit, info display, slicer and Twitch
// performance controls.
class CDeckControllerSet : public CDeckControllers {
public:
    // The pitch control is made for whatever deck set is passed, so it is the one member that is
    // not null in every set.
    CDeckControllerSet(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
        : m_pitch(std::make_unique<CUserIOPitchControl>(deckSet, deckIndex, provider))
    {
        // A sample slot gets sync besides pitch; its other pointers stay null, so code added to
        // this class must test them before use.
        if (deckSet == kSamplePlayerDecks)
            m_sync = std::make_unique<CUserIOSyncControl>(deckSet, deckIndex, provider, &ConnectedDeckCount);
        if (deckSet == kDefaultDecks) {
            m_slicer = std::make_unique<CUserIOSlicerControl>(deckSet, deckIndex, provider);
            m_cuePoints = std::make_unique<CUserIOCuePointControl>(deckSet, deckIndex, provider);
            m_looping = std::make_unique<CUserIOLoopingController>(deckSet, deckIndex, provider);
            m_platter = std::make_unique<CUserIOPlatterController>(deckSet, deckIndex, provider);
            m_sync = std::make_unique<CUserIOSyncControl>(deckSet, deckIndex, provider, &ConnectedDeckCount);
            m_tapTempo = std::make_unique<CUserIOTapTempoControl>(deckSet, deckIndex, provider);
            m_gridEdit = std::make_unique<CUserIOGridEditControl>(deckSet, deckIndex, provider);
            m_infoDisplay = std::make_unique<CUserIOInfoDisplayController>(deckSet, deckIndex, provider);
            m_twitch = std::make_unique<CUserIOTwitchControl>(deckSet, deckIndex, provider);
        }
    }

    CUserIOPitchControl* GetPitchControl() const { return m_pitch.get(); }

private:
    // Members are destroyed in the reverse of this order, whatever order the constructor body
    // filled them in: the Twitch control goes first and the pitch control last.
    std::unique_ptr<CUserIOPitchControl> m_pitch;
    std::unique_ptr<CUserIOCuePointControl> m_cuePoints;
    std::unique_ptr<CUserIOLoopingController> m_looping;
    std::unique_ptr<CUserIOPlatterController> m_platter;
    std::unique_ptr<CUserIOSlicerControl> m_slicer;
    std::unique_ptr<CUserIOSyncControl> m_sync;
    std::unique_ptr<CUserIOTapTempoControl> m_tapTempo;
    std::unique_ptr<CUserIOGridEditControl> m_gridEdit;
    std::unique_ptr<CUserIOInfoDisplayController> m_infoDisplay;
    std::unique_ptr<CUserIOTwitchControl> m_twitch;
};

// The controllers that serve every deck of the manager's set: playback, the deck view (connection)
// song loading and library navigation.
class CManagerControllerSet : public CDeckControllers {
public:
    CManagerControllerSet(int deckSet, CVirtualPlayerManager* provider)
        : m_playback(std::make_unique<CUserIOPlaybackControls>(deckSet, provider)),
          m_deckView(std::make_unique<CUserIOConnectionControl>(deckSet, provider, &ConnectedDeckCount)),
          m_songLoad(std::make_unique<CUserIOSongLoadController>(deckSet, provider)),
          m_library(std::make_unique<CUserIOLibraryControl>(deckSet, provider))
    {
    }

private:
    std::unique_ptr<CUserIOPlaybackControls> m_playback;
    std::unique_ptr<CUserIOConnectionControl> m_deckView;
    std::unique_ptr<CUserIOSongLoadController> m_songLoad;
    std::unique_ptr<CUserIOLibraryControl> m_library;
};

// The sample player manager's own controllers: output routing, master gain, ejecting slots and sync all.
class CSamplePlayerControllerSet : public CDeckControllers {
public:
    // Needs the concrete manager type, because the sample-player control takes a
    // CSamplePlayerManager; CreateManagerControllers passes only a non-null one.
    explicit CSamplePlayerControllerSet(CSamplePlayerManager* manager)
        : m_samplePlayer(std::make_unique<CUserIOSamplePlayerControl>(manager)),
          m_syncAll(
              std::make_unique<CUserIOSyncAllControl>(kSamplePlayerDecks, manager, CSamplePlayerManager::kSlotCount))
    {
    }

private:
    std::unique_ptr<CUserIOSamplePlayerControl> m_samplePlayer;
    std::unique_ptr<CUserIOSyncAllControl> m_syncAll;
};

}  // namespace

CUserIOPitchControl* GetPitchControl(CDeckControllers* controllers)
{
    // The cast gives null for a null argument and also for a manager's set, which is another
    // class, so both cases end in a null result.
    auto* set = dynamic_cast<CDeckControllerSet*>(controllers);
    return set != nullptr ? set->GetPitchControl() : nullptr;
}

CDeckControllers* CControlsFactory::CreateDeckControllers(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
{
    // No pointer is kept here: the caller owns the new set.
    return new CDeckControllerSet(deckSet, deckIndex, provider);
}

CDeckControllers* CControlsFactory::CreateManagerControllers(int deckSet, CVirtualPlayerManager* provider)
{
    if (deckSet == kSamplePlayerDecks) {
        // A provider that is null or not a CSamplePlayerManager yields no controllers, so the
        // caller must accept null for this deck set.
        auto* manager = dynamic_cast<CSamplePlayerManager*>(provider);
        return manager != nullptr ? new CSamplePlayerControllerSet(manager) : nullptr;
    }
    // Any deck set other than the sample player's gets the general manager controls, without a
    // check of the provider's type.
    return new CManagerControllerSet(deckSet, provider);
}
