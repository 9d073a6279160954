#pragma once
// The system's millisecond clock: a tick that counts milliseconds since system start and wraps to 0
// after 1,999,999,999. Intervals are differences of two ticks taken with MillisecondsBetween, which
// stays right across the wrap.
// Thread: any, the audio and MIDI threads included (no locks, no allocation).

#include <cstdint>

inline constexpr uint32_t kMillisecondWrap = 2000000000u;

// Returns: the current tick, 0 to kMillisecondWrap - 1.
uint32_t GetMilliseconds() noexcept;

// Returns: the milliseconds from tick `from` to tick `to`, counted forward across the wrap.
inline uint32_t MillisecondsBetween(uint32_t from, uint32_t to) noexcept
{
    return to >= from ? to - from : to + (kMillisecondWrap - from);
}

// Returns: the milliseconds from tick `from` to tick `to` the shorter way round the wrap, negative
// when `to` lies before `from` (a tick taken just after `to` was read).
inline int32_t SignedMillisecondsBetween(uint32_t from, uint32_t to) noexcept
{
    const uint32_t forward = MillisecondsBetween(from, to);
    return forward <= kMillisecondWrap / 2 ? int32_t(forward) : -int32_t(kMillisecondWrap - forward);
}

// Replaces the system clock with `source` (null restores it). Tests and simulations drive time with
// it; `source` must return ticks below kMillisecondWrap.
void SetMillisecondSource(uint32_t (*source)());
