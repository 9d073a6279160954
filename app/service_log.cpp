/*
 * Hands each service report straight to one observer.
 */
#include "app/service_log.h"

namespace {
ServiceLogFunction g_log = nullptr;
}

// Replaces any earlier observer; null stops the reports.
void SetServiceLog(ServiceLogFunction function) { g_log = function; }

void NoteService(const char* name, bool created)
{
    if (g_log)
        g_log(name, created);
}
