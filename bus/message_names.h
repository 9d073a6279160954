#pragma once
// The one table of message and event names that layout and mapping documents use: the user-input
// events first (ids 0..408), then the application messages (ids 0..1310). No name occurs twice, so
// a name resolves to an event when it is one.
// Thread: any (read-only data).

#include <cstdint>

struct MessageNameEntry {
    const char16_t* name;
    int32_t id;
};

extern const MessageNameEntry kMessageNameTable[];
extern const int kMessageNameTableCount;
extern const MessageNameEntry kMessageNamesSorted[];
extern const int kMessageNamesSortedCount;

// Returns: the id of `name` (exact comparison), or kUnknown (1309) for a null or unknown name.
int32_t MessageIdFromName(const char16_t* name);
