/*
 * Keeps the facade in one atomic pointer; the release store pairs with the acquire load, so a
 * reader sees the facade as fully built.
 */
#include "filter/IGeneralFilter.h"

#include <atomic>

namespace {

std::atomic<IGeneralFilter*> g_instance{nullptr};

} // namespace

IGeneralFilter* GetGeneralFilterInstance()
{
    return g_instance.load(std::memory_order_acquire);
}

void SetGeneralFilterInstance(IGeneralFilter* facade)
{
    g_instance.store(facade, std::memory_order_release);
}

bool ClearGeneralFilterInstance(IGeneralFilter* facade)
{
    // Swaps in null only while facade is still current, so a late clear leaves a newer one in
    // place.
    return g_instance.compare_exchange_strong(facade, nullptr, std::memory_order_acq_rel);
}
