#pragma once
// Test hook of the preferences store: forgets the in-memory contents without saving them, so the
// next call loads the file again, from the folder XDG_CONFIG_HOME names at that time.
// Thread: any; must not race with a test's own calls into the store.

void ResetPreferencesForTesting();

// Test hook: has the store write the changes it has not written yet at once, instead of after its
// usual short wait, and returns when its own writer has done so.
// Thread: any but the store's writer.
void WaitForPreferenceWritesForTesting();
