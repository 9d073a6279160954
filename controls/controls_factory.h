#pragma once
// The factory of the players' and their managers' controllers: each deck gets its pitch and slicer
// controls and each sample-player slot its pitch control; the deck manager gets the playback controls
// of its deck set and the sample player manager its sample-player control. The application installs one at start-up with
// SetDeckControllerFactory, before the deck manager is created.
// Thread: main.

#include "deck/deck_controllers.h"

class CUserIOPitchControl;

// The pitch control among a deck's (or sample slot's) controllers; null for other sets.
CUserIOPitchControl* GetPitchControl(CDeckControllers* controllers);

class CControlsFactory : public CDeckControllerFactory {
public:
    CDeckControllers* CreateDeckControllers(int deckSet, int deckIndex, CVirtualPlayerManager* provider) override;
    CDeckControllers* CreateManagerControllers(int deckSet, CVirtualPlayerManager* provider) override;
};
