#pragma once
// A record of the services start-up creates and shut-down deletes, in order, for whoever wants to
// watch (tests). Without an observer nothing is recorded.
// Thread: main.

using ServiceLogFunction = void (*)(const char* name, bool created);

void SetServiceLog(ServiceLogFunction function);
// Reports that the service `name` was just created (true) or deleted (false).
void NoteService(const char* name, bool created);
