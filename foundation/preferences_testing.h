#pragma once
// Test hook of the preferences store: forgets the in-memory contents without saving them, so the
// next call loads the file again, from the folder XDG_CONFIG_HOME names at that time.
// Thread: any; must not race with a test's own calls into the store.

void ResetPreferencesForTesting();
