#include "deck/deck_controllers.h"

#include <atomic>

namespace {
// The factory before the application installs its own and after it removes it (start-up, shut-down,
// and tools and tests that run the decks alone): it creates nothing.
class CNotInstalled final : public CDeckControllerFactory {
public:
    CDeckControllers* CreateDeckControllers(int /*deckSet*/, int /*deckIndex*/,
                                            CVirtualPlayerManager* /*provider*/) override
    {
        return nullptr;
    }
    CDeckControllers* CreateManagerControllers(int /*deckSet*/, CVirtualPlayerManager* /*provider*/) override
    {
        return nullptr;
    }
};
CNotInstalled g_createsNothing;
std::atomic<CDeckControllerFactory*> g_factory{nullptr};
}  // namespace

void SetDeckControllerFactory(CDeckControllerFactory* factory) { g_factory.store(factory, std::memory_order_release); }

CDeckControllerFactory& GetDeckControllerFactory()
{
    CDeckControllerFactory* factory = g_factory.load(std::memory_order_acquire);
    return factory != nullptr ? *factory : g_createsNothing;
}
