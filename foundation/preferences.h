#pragma once
// Typed access to the program's settings in the domain "com.vorlan.dj.nuvio", by UTF-16 key. Every
// get and set takes a final persist argument: above 0 the call acts, otherwise it does nothing (a get
// then answers false and leaves its out values alone). The store has no defaults: each owner presets
// its variable with the built-in default and calls the getter. Fractions are stored as integers times
// 10000; booleans as 0 and 1. Per-deck keys end in the deck number from 1 ("%S%d"), per-slot keys in
// deck and slot ("%S%d_%d").
// Thread: any; the store serialises calls.

#include <cstdint>

inline constexpr const char* kPreferencesDomain = "com.vorlan.dj.nuvio";

// Start-up hook, called once at the very beginning of start-up: loads the domain's file.
void InitPreferences();

void SetPreferenceString(const char16_t* key, const char16_t* value, int persist);
void SetPreferenceInt32(const char16_t* key, int32_t value, int persist);
void SetPreferenceInt(const char16_t* key, int value, int persist);
// Null bytes remove the key.
void SetPreferenceData(const char16_t* key, const void* bytes, int length, int persist);

// The out text is a new array released with delete[].
bool GetPreferenceString(const char16_t* key, char16_t** outText, int persist);
bool GetPreferenceInt32(const char16_t* key, int32_t* outValue, int persist);
bool GetPreferenceInt(const char16_t* key, int* outValue, int persist);
// The bytes are a new array released with delete[], or null when the length is 0.
bool GetPreferenceData(const char16_t* key, uint8_t** outBytes, int* outLength, int persist);
bool RemovePreference(const char16_t* key, int persist);

// Writes pending changes to permanent storage (atomically). Always acts. Changes not synchronised are
// also written by the store itself about a second after they are made, off the caller's thread.
void SynchronizePreferences();

// A key made of a base key and a deck number from 1 ("%S%d"), or deck and slot ("%S%d_%d"), sized by
// its formatted length. Returns: a new array released with delete[].
char16_t* MakeDeckPreferenceKey(const char16_t* base, int deck);
char16_t* MakeSlotPreferenceKey(const char16_t* base, int deck, int slot);
