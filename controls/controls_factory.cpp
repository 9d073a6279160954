#include "controls/controls_factory.h"

#include <memory>

#include "controls/pitch_control.h"
#include "controls/playback_controls.h"

namespace {

// The controllers of one deck, destroyed with it.
class CDeckControllerSet : public CDeckControllers {
public:
    CDeckControllerSet(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
        : m_pitch(std::make_unique<CUserIOPitchControl>(deckSet, deckIndex, provider))
    {
    }

private:
    std::unique_ptr<CUserIOPitchControl> m_pitch;
};

// The controllers that serve every deck of the manager's set.
class CManagerControllerSet : public CDeckControllers {
public:
    CManagerControllerSet(int deckSet, CVirtualPlayerManager* provider)
        : m_playback(std::make_unique<CUserIOPlaybackControls>(deckSet, provider))
    {
    }

private:
    std::unique_ptr<CUserIOPlaybackControls> m_playback;
};

}  // namespace

CDeckControllers* CControlsFactory::CreateDeckControllers(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
{
    return new CDeckControllerSet(deckSet, deckIndex, provider);
}

CDeckControllers* CControlsFactory::CreateManagerControllers(int deckSet, CVirtualPlayerManager* provider)
{
    return new CManagerControllerSet(deckSet, provider);
}
