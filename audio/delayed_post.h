#pragma once
// Posts an application message on the main thread after a delay, without blocking the caller: a
// main-thread timer (the task list) fires and posts it. A post for a message that is already waiting
// replaces the waiting one. Used for the stream's connect retries and backed-off restarts.
//
// Thread: main.

#include <cstdint>

// A delay of 0 or 1 ms posts at once.
void PostAppMessageAfter(int delayMs, int message, intptr_t value, void* sender);
