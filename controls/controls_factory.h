#pragma once
// The factory of the decks' and the deck manager's controllers: each deck gets its pitch control, the
// deck manager the playback controls of its deck set. The application installs one at start-up with
// SetDeckControllerFactory, before the deck manager is created.
// Thread: main.

#include "deck/deck_controllers.h"

class CControlsFactory : public CDeckControllerFactory {
public:
    CDeckControllers* CreateDeckControllers(int deckSet, int deckIndex, CVirtualPlayerManager* provider) override;
    CDeckControllers* CreateManagerControllers(int deckSet, CVirtualPlayerManager* provider) override;
};
