/*
 * Answers a wrapping millisecond tick from the monotonic clock, or from a replacement function
 * kept in an atomic pointer that is loaded once, so the pointer tested is the pointer called.
 */
#include "foundation/clock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t (*)()> g_source{nullptr};
}

uint32_t GetMilliseconds() noexcept
{
    if (uint32_t(*source)() = g_source.load(std::memory_order_acquire))
        return source();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms % kMillisecondWrap);
}

void SetMillisecondSource(uint32_t (*source)()) { g_source.store(source, std::memory_order_release); }
