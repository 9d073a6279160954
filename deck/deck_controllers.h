#pragma once
// The user-input controllers that belong to the decks and to the deck manager live in a layer above
// the decks. The application installs one factory at start-up, before the deck manager exists; each
// deck asks it for its controllers at the end of its construction and the deck manager for the
// manager's controllers. The owner deletes what it was given before it goes away, which unregisters
// every controller. Without a factory nothing is created.
// Thread: installed and called on the main thread.

class CVirtualPlayerManager;

// A set of controllers owned by one deck or one manager.
class CDeckControllers {
public:
    virtual ~CDeckControllers() = default;
};

class CDeckControllerFactory {
public:
    virtual ~CDeckControllerFactory() = default;

    // Returns: the controllers of deck `deckIndex` of `deckSet` (the caller owns them), or null.
    virtual CDeckControllers* CreateDeckControllers(int /*deckSet*/, int /*deckIndex*/,
                                                    CVirtualPlayerManager* /*provider*/) = 0;
    // Returns: the controllers that serve every deck of the manager's set (the caller owns them), or null.
    virtual CDeckControllers* CreateManagerControllers(int /*deckSet*/, CVirtualPlayerManager* /*provider*/) = 0;
};

// Installs `factory` (kept alive by the caller); null restores the factory that creates nothing.
void SetDeckControllerFactory(CDeckControllerFactory* factory);
CDeckControllerFactory& GetDeckControllerFactory();
