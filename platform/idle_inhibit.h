#pragma once
// Keeps the machine from going idle (screen blank, idle sleep) while the program runs: an "idle"
// inhibitor lock taken from logind on the system bus and held until released. Reporting activity asks
// for the lock when it is not held; after a refusal (no system bus, no logind) it asks again at most
// once a minute, so a tick that reports activity never waits on the bus more than that.
//
// Thread: any; calls are serialised by an internal lock.

namespace platform {

// Returns: true while the lock is held.
bool PlatformReportUserActivity();
// Gives the lock back (the program ends).
void PlatformReleaseIdleInhibitor();

}  // namespace platform
