#include "deck/deck_controllers.h"

#include <atomic>

namespace {
CDeckControllerFactory g_createsNothing;
std::atomic<CDeckControllerFactory*> g_factory{nullptr};
}  // namespace

void SetDeckControllerFactory(CDeckControllerFactory* factory) { g_factory.store(factory, std::memory_order_release); }

CDeckControllerFactory& GetDeckControllerFactory()
{
    CDeckControllerFactory* factory = g_factory.load(std::memory_order_acquire);
    return factory != nullptr ? *factory : g_createsNothing;
}
